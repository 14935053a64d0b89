#include "voice/voice.hpp"

namespace kivo::voice {

bool handler(shell::Invocation&) { return false; }

}  // namespace kivo::voice
