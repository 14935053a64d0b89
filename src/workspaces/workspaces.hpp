#pragma once
// The workspace catalogue and window sessions: the workspace command group.
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo::workspaces {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

// Workspaces shown by each window and the catalogue's cache.
struct WsState {};

}  // namespace kivo::workspaces
