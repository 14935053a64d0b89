#pragma once
// Files opened from other applications: the opened-file command group.
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo::openfile {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

// Files opened from other applications and waiting for a window.
struct OpenFiles {};

}  // namespace kivo::openfile
