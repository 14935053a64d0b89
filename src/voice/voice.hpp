#pragma once
// Voice dictation: capture, recognition and the dictation command group.
#include <atomic>
#include <mutex>
#include <string>

#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"
#include "voice/local.hpp"

namespace kivo::voice {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();

// The running dictation session, if any.
struct VoiceState {};

// Retires the dictation session of a window that is going away (on a thread of its own).
inline void release_window(shell::App&, const std::string& label) {}

// At exit: ends the running session and cancels the final transcription in flight.
inline void stop_session(shell::App&) {}


}  // namespace kivo::voice
