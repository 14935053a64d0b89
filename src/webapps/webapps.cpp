#include "webapps/webapps.hpp"

#include "platform/shell/places.hpp"

namespace kivo::webapps {

// The group has no commands yet; its table is where they go.
const shell::CommandTable& commands() {
  static const shell::CommandTable t;
  return t;
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

void install(shell::App&) {}

}  // namespace kivo::webapps
