#include "voice/voice.hpp"

#include "platform/shell/places.hpp"

namespace kivo::voice {

// The group has no commands yet; its table is where they go.
const shell::CommandTable& commands() {
  static const shell::CommandTable t;
  return t;
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

}  // namespace kivo::voice
