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

// Whether the window is a separate view window (a satellite of another window). No window
// is one until the workspace sessions are built.
inline bool is_satellite(shell::App&, const std::string&) { return false; }

// Removes a window's presence entry; true when there was one.
inline bool remove_presence(shell::App&, const std::string& label) { return false; }

// Tells every window ("workspaces:changed") that the presence of `label` changed.
inline void emit_presence(shell::App&, const std::string& label) {}

}  // namespace kivo::workspaces
