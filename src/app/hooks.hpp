#pragma once
// The window shell's three hooks: the application menu, every window's events, and the
// event loop's final exit.
#include <chrono>
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo {

// Bounded waits of the exit sequence.
// The local speech engine gets this long to finish a transcription before its model is let go.
inline constexpr std::chrono::seconds kDictationExitWait{3};
inline constexpr std::chrono::milliseconds kDictationExitPoll{10};
// Terminal process groups get this long to go after their hang-up.
inline constexpr std::chrono::milliseconds kTerminalExitWait{2500};

// Hands a picked menu item to the windows area.
void menu_event_hook(shell::App& app, const std::string& id);

// Keeps the focus order, notes the paths of each window's latest native drop and, when a
// window is destroyed, makes every area let go of what it held for that window. Other window
// events are not acted on here.
void window_event_hook(shell::App& app, const std::string& label, shell::WindowEvent& event);

// At the final exit: marks the process as exiting, installs a waiting update, stops the
// control plane, dictation and the terminals, each with a bounded wait.
void run_event_hook(shell::App& app, shell::RunEvent& event);

}  // namespace kivo
