#pragma once
// The desktop application's start-up: environment, window shell, configuration, state
// objects, router and hooks, in a fixed order, then the event loop.
#include <optional>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo {

// Assembles and runs the desktop application; ends the process itself.
[[noreturn]] void run(int argc, char** argv);

// Creates the main window from the kept main-window settings unless a window "main"
// exists. Fails with "no main window in the config" or "cannot create the window: {}".
Status open_main_window(shell::App& app);

// The first configured window's settings, kept when start-up empties the configuration's
// window list; nothing before that or when the configuration lists no window.
std::optional<shell::WindowSettings> kept_main_window();

// Keeps `settings` as the main window's (the first call wins). Start-up calls it; tests too.
void keep_main_window(shell::WindowSettings settings);

}  // namespace kivo
