#pragma once
// Files opened from other applications: the opened-file command group.
#include <string>

#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::openfile {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();

// Files opened from other applications and waiting for a window.
struct OpenFiles {};

}  // namespace kivo::openfile
