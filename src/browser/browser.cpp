#include "browser/browser.hpp"

namespace kivo::browser {

bool handler(shell::Invocation&) { return false; }

void release_window(shell::App&, const std::string&) {}

}  // namespace kivo::browser
