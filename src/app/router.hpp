#pragma once
// The command router: every application command of the interface reaches exactly one
// command group, chosen by the prefix of its name.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/shell.hpp"

namespace kivo {

// Hands the invocation to its group's matcher and answers the matcher's answer: true when
// the group knows the name (and owns the call), false when it does not. Never waits for a
// command body.
bool route_command(shell::Invocation& invocation);

namespace router {

using Matcher = bool (*)(shell::Invocation&);

// One row of the routing table: a name passes when it starts with `prefix`, or equals one
// of `exact`; the last row has no test and takes every other name.
struct Row {
  std::string_view group;
  std::string_view prefix;
  std::vector<std::string_view> exact;
  Matcher matcher = nullptr;
};

// The groups of the twelve rows, in table order. Tests put their own in place.
struct Matchers {
  Matcher git, pty, windows, forge, browser, control, voice, webapps, workspaces, updates, openfile, core;
};
Matchers default_matchers();

// The routing table over the given matchers, tested top to bottom.
std::vector<Row> make_table(const Matchers& matchers);

// The row that decides `name` (the first whose test passes; the last row otherwise).
const Row& row_for(const std::vector<Row>& table, std::string_view name);

// Routes through a given table.
bool route(const std::vector<Row>& table, shell::Invocation& invocation);

}  // namespace router

}  // namespace kivo
