#pragma once
// The agent connection commands of the "control_" group: list the coding agents, show the
// plan of a connect, connect, remove, and the AGENTS.md note of a project.
#include "platform/runtime/blocking.hpp"
#include "platform/shell/command_table.hpp"

namespace kivo::control::agent_commands {

// Their part of the group's command table.
const shell::CommandTable& commands();

// A body of the group's table that runs on the blocking pool, as the table runs it: one that
// throws answers "background task failed: {}", where the pool would only log it and the page
// would never be answered. The undo record commands use it too.
template <shell::Body body>
Result<shell::Reply> guarded(const shell::Invocation& call) {
  return runtime::run_blocking([&call] { return body(call); });
}

}  // namespace kivo::control::agent_commands
