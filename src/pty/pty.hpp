#pragma once
// Terminals: sessions, their state and the terminal command group.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "platform/shell/shell.hpp"

namespace kivo::pty {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

// Every terminal session of the application, behind one lock.
struct PtyState {
  // Foreground programs of the sessions busy with something other than their shell.
  std::vector<std::string> busy_programs() const { return {}; }

  // The window owning a terminal session ("pty-3") and whether its input is still open;
  // nothing for an unknown session. No session exists until the terminals are built.
  struct Owner {
    std::string window;
    bool open = false;
  };
  std::optional<Owner> owner_of(const std::string& session) const { return std::nullopt; }
};

// Ends the terminal sessions owned by a window that is going away.
void release_window(shell::App& app, const std::string& label);

// At exit: takes every session out of PtyState and hangs each one up (returns at once).
inline void hang_up_all(shell::App&) {}

}  // namespace kivo::pty

namespace kivo::procgroup {

// Process-group hang-ups still running, with a signal on every change of the count.
struct Pending {
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t count = 0;
};
inline Pending PENDING;

// Adds `delta` to the count (never below 0) and wakes every waiter.
inline void pending_add(std::int64_t delta) {
  {
    std::lock_guard lock(PENDING.mutex);
    PENDING.count = std::max<std::int64_t>(0, PENDING.count + delta);
  }
  PENDING.changed.notify_all();
}

}  // namespace kivo::procgroup

namespace kivo::pty {

}  // namespace kivo::pty
