#pragma once
// Windows and the application menu: the window command group.
#include <string>
#include <optional>
#include <algorithm>
#include "platform/shell/shell.hpp"

namespace kivo::windows {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

// Window bookkeeping shared by the window commands.
struct WindowState {};

// The label of the window to bring forward, or none when no window is open.
std::optional<std::string> front_window(shell::App& app);

// Centres a window whose position lies on no monitor.
void ensure_on_screen(shell::Window& window);

}  // namespace kivo::windows
