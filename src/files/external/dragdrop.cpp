#include "files/external/dragdrop.hpp"

namespace kivo::dragdrop {

bool nav_guard(shell::App&, const std::string&, const std::string&) { return true; }

}  // namespace kivo::dragdrop
