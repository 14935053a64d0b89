#pragma once
// The review commands of the code-host group: drafts, the outbox, comments, conversations,
// the pending review and its submission. The group's table takes these in.
#include <string>

#include "platform/expected.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::outbox {

using TextBody = Result<std::string> (*)(const shell::Invocation&);

// Name → body, every one run on the blocking pool (files and host requests).
const std::vector<std::pair<std::string_view, TextBody>>& bodies();
// The same as the group's table takes them in.
const shell::CommandTable& table();

}  // namespace kivo::forge::outbox
