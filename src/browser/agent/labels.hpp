#pragma once
// The words the user sees for an agent's work on a tab: one label per action, and the
// announcement that marks the tab as driven.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/shell.hpp"

namespace kivo::browser::agent {

// White-space runs made one space, trimmed; longer than `n` characters: the first `n` and "…".
std::string clip(std::string_view text, std::size_t n);

// Phrases of the labels, from an action's arguments (an argument counts when present and
// not null).
std::string element_phrase(const nlohmann::json& args);
std::string field_phrase(const nlohmann::json& args);
std::string wait_subject(const nlohmann::json& args);

// The label of action `name` with its arguments `args` (the action object); empty for the
// actions nothing is announced for. `finds_in_page` tells a find-bar search of `find`.
std::string describe(std::string_view name, const nlohmann::json& args, bool finds_in_page);

// Marks the tab as the agent's current one, records the label in its agent state and
// announces it ("browser:tab", then "browser:open").
void announce(shell::App& app, const std::string& tab, const std::string& actor, const std::string& label);

}  // namespace kivo::browser::agent
