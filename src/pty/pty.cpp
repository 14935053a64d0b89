/*
 * Declines every call and does nothing when a window is released.
 */
#include "pty/pty.hpp"

namespace kivo::pty {

bool handler(shell::Invocation&) { return false; }

void release_window(shell::App&, const std::string&) {}

}  // namespace kivo::pty
