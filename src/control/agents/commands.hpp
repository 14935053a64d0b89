#pragma once
// The agent connection commands of the "control_" group: list the coding agents, show the
// plan of a connect, connect, remove, and the AGENTS.md note of a project.
#include "platform/shell/shell.hpp"

namespace kivo::control::agent_commands {

// Answers true when the name is one of these commands (and then owns the call).
bool handler(shell::Invocation& call);

}  // namespace kivo::control::agent_commands
