#include "browser/browser.hpp"

#include "platform/shell/places.hpp"

namespace kivo::browser {

// The group has no commands yet; its table is where they go.
const shell::CommandTable& commands() {
  static const shell::CommandTable t;
  return t;
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

void release_window(shell::App&, const std::string&) {}

}  // namespace kivo::browser
