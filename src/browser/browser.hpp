#pragma once
// The built-in browser: tabs, profiles and the browser command groups.
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo::browser {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

// The browser's tabs, profiles and sessions.
struct BrowserState {};

// Closes the browser tabs hosted in a window that is going away.
void release_window(shell::App& app, const std::string& label);

}  // namespace kivo::browser
