#pragma once
// Terminals: sessions, their state and the terminal command group.
#include <string>
#include <vector>
#include "platform/shell/shell.hpp"

namespace kivo::pty {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

// Every terminal session of the application, behind one lock.
struct PtyState {
  // Foreground programs of the sessions busy with something other than their shell.
  std::vector<std::string> busy_programs() const { return {}; }
};

// Ends the terminal sessions owned by a window that is going away.
void release_window(shell::App& app, const std::string& label);

}  // namespace kivo::pty
