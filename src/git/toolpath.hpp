#pragma once
// The login shell's tool path, learned once in the background.

namespace kivo::toolpath {

// Starts resolving the login shell's tool path on a detached thread; returns at once.
void warm_up();

}  // namespace kivo::toolpath
