#pragma once
// The in-app control core: actions, the control server and its command group.
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo::control {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

// The control plane's configuration, connections and pending interface calls.
struct ControlState {};

// Loads the activity log and starts the control server.
void install(shell::App& app);

// Forgets what a closing window held: terminal grants, pending calls, ready state.
void release_window(shell::App& app, const std::string& label);

// Stops the control server and removes the endpoint file this process wrote.
void stop(shell::App& app);

}  // namespace kivo::control
