#include "forge/forge.hpp"

namespace kivo::forge {

bool handler(shell::Invocation&) { return false; }

void release_window(shell::App&, const std::string&) {}

}  // namespace kivo::forge
