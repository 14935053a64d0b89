#include "control/control.hpp"

namespace kivo::control {

bool handler(shell::Invocation&) { return false; }

void install(shell::App&) {}
void release_window(shell::App&, const std::string&) {}
void stop(shell::App&) {}

}  // namespace kivo::control
