#pragma once
// The core command group: projects, files, settings, key-value entries, secrets and notifications.
#include <string>

#include "platform/shell/places.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::core_cmds {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise, leaving the call untouched. Short commands are answered before
// it returns; every other one runs as its own job on the blocking pool.
bool handler(shell::Invocation& call);
// The group's commands.
const shell::CommandTable& commands();

}  // namespace kivo::core_cmds
