#pragma once
// Installed web apps: their runtime and command group.
#include <string>

#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::webapps {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();

// Installed web apps and their open windows.
struct WebAppsState {};

// Subscribes the web-app runtime to the browser's tab events.
void install(shell::App& app);

}  // namespace kivo::webapps
