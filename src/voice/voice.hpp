#pragma once
// Voice dictation: capture, recognition and the dictation command group.
#include <atomic>
#include <mutex>
#include <string>

#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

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

// The local speech engine's shared parts that the exit sequence touches.
namespace local {
// Once set, the engine loads no model.
inline std::atomic<bool> CLOSED{false};
// Held while the engine transcribes or unloads an idle model.
inline std::timed_mutex BUSY;
// Lets go of the loaded model (under the cache's own lock).
inline void clear_cache() {}
}  // namespace local

}  // namespace kivo::voice
