#pragma once
// The core command group: projects, files, settings, key-value entries, secrets and notifications.
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo::core_cmds {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

}  // namespace kivo::core_cmds
