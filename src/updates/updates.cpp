#include "updates/updates.hpp"

namespace kivo::updates {

bool handler(shell::Invocation&) { return false; }

void install(shell::App&) {}

}  // namespace kivo::updates
