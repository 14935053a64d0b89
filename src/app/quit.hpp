#pragma once
// Quit rounds: windows flush their state before the application ends.

namespace kivo::quit {

// The quit rounds and the windows' answers.
struct QuitState {};

}  // namespace kivo::quit
