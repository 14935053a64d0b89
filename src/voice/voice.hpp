#pragma once
// Voice dictation: capture, recognition and the dictation command group.
#include <string>

#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"
#include "voice/local.hpp"
#include "voice/session.hpp"

namespace kivo::voice {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();

// Retires the dictation session of a window that is going away (on a thread of its own).
void release_window(shell::App& app, const std::string& label);

// At exit: ends the running session and cancels the final transcription in flight.
void stop_session(shell::App& app);

}  // namespace kivo::voice
