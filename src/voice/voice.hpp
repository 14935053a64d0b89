#pragma once
// Voice dictation: capture, recognition and the dictation command group.
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo::voice {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

// The running dictation session, if any.
struct VoiceState {};

}  // namespace kivo::voice
