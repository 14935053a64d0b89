#pragma once
// Application updates: checks, downloads, installs and the update command group.
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo::updates {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

// Reads the update preferences and starts the update scheduler.
void install(shell::App& app);

}  // namespace kivo::updates
