#pragma once
// The shape of a command: a body that reads its arguments and answers once, and a group's
// table naming, for each of its commands, the body and where it runs. platform/shell/places.hpp
// holds the matcher that runs a table.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::shell {

struct Invocation;

enum class Place {
  // Answered at once on the thread that routed the call when that is a task-pool thread (a
  // call routed on the main thread is handed to the task pool): only for bodies that
  // neither block nor wait for another thread.
  Inline,
  // Answered before the matcher returns, on whichever thread delivered the call, the main
  // thread too: only for bodies that take no more than a short lock, neither block nor wait
  // for another thread, and whose caller counts on the answer being given by then.
  AtOnce,
  // A task of its own on the task pool: work that neither blocks nor waits, but takes a
  // while (building a large answer in memory, say).
  Task,
  // A job of the blocking pool, which answers from there: files, processes, git, the
  // keychain, HTTP, and anything that waits for the main thread (call_on_main), always
  // with no lock held while it waits.
  Blocking,
  // The GTK main thread, which owns every window and web view: bodies that read or change
  // them. They must neither block nor wait; one that has to wait for the user (a dialog)
  // keeps the call's responder and answers Deferred.
  Main,
};

// A JSON answer already written as compact JSON text: large answers skip building a value.
struct JsonText {
  std::string text;
  // When set, the text to answer instead of `text`: one its keeper holds on to (a kept
  // listing), handed over without a copy.
  std::shared_ptr<const std::string> shared;
};
// An answer whose object members go out in the order they were added, where a plain JSON
// value would write its keys sorted; text that is no valid UTF-8 becomes replacement characters.
inline JsonText ordered_reply(const nlohmann::ordered_json& value) {
  return JsonText{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), nullptr};
}
// The body kept the call's responder and answers through it later (when a dialog closes).
struct Deferred {};
// What a command body answers: a JSON value, JSON text, bytes, or nothing yet.
using Reply = std::variant<nlohmann::json, JsonText, std::vector<std::uint8_t>, Deferred>;

// One command body: reads its arguments with TRY (the failure text is the answer) and
// answers once, by returning.
using Body = Result<Reply> (*)(const Invocation&);

struct Command {
  Body body;
  Place place;
};

// A command group's table: name → body and place. Names are compared whole and
// case-sensitively.
using CommandTable = std::map<std::string_view, Command, std::less<>>;

}  // namespace kivo::shell
