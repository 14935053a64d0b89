#pragma once
// The agent connection commands of the "control_" group: list the coding agents, show the
// plan of a connect, connect, remove, and the AGENTS.md note of a project.
#include "platform/shell/command_table.hpp"

namespace kivo::control::agent_commands {

// Their part of the group's command table.
const shell::CommandTable& commands();

}  // namespace kivo::control::agent_commands
