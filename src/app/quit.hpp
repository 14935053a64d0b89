#pragma once
// Quit rounds: before the application ends at a request, every window that listens gets
// the event "app:flush" with the round's number and answers with what it could not save;
// the browser saves first; a quit from the menu asks the user when terminals are busy or
// changes could not be saved. Also the SIGTERM watcher and its two timers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/shell/shell.hpp"

namespace kivo::quit {

inline constexpr const char* kFlushEvent = "app:flush";
inline constexpr const char* kQuestionTitle = "Quit kivo?";
// Windows get this long to answer, counted after the browser's save.
inline constexpr std::chrono::seconds kAnswerWait{3};
// A SIGTERM that could not start its own round exits this long after it arrived.
inline constexpr std::chrono::seconds kSigtermFallback{3};
// After this long a SIGTERM whose exit has not begun ends the process with kHardExitStatus.
inline constexpr std::chrono::seconds kSigtermHardLimit{8};
// 128 + SIGTERM, the status a killed process would have had.
inline constexpr int kHardExitStatus = 143;

// Set by the run-event hook as the very first step of the final exit; never reset.
extern std::atomic<bool> EXITING;

// The round in progress.
struct Round {
  std::uint64_t id = 0;
  std::set<std::string> pending;        // asked and not answered yet
  std::vector<std::string> collected;   // answers, in arrival order
};

// A round just begun: its number and the windows asked, in byte order.
struct Begun {
  std::uint64_t id = 0;
  std::vector<std::string> labels;
};

class QuitState {
 public:
  // Starts a round unless one is in progress.
  std::optional<Begun> begin();
  // The window listens to "app:flush" from now on.
  void ready(const std::string& label);
  // A window's answer; dropped unless it belongs to the round in progress and the window
  // was still pending. Wakes the waiter either way.
  void answer(const std::string& label, std::uint64_t round, std::vector<std::string> unsaved);
  // Blocks until round `round` has every answer or `limit` passed; the answers sorted and
  // without duplicates, or nothing when that round is no longer in progress.
  std::vector<std::string> wait(std::uint64_t round, std::chrono::nanoseconds limit);
  // Discards round `round` when it is the one in progress.
  void end(std::uint64_t round);
  // The window is gone or cannot be reached: no round waits for it any more.
  void forget(const std::string& label);

  std::uint64_t rounds_begun() const;
  std::vector<std::string> ready_windows() const;
  bool in_progress() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> ready_;
  std::optional<Round> current_;
  std::uint64_t rounds_begun_ = 0;
};

// What happens once a round is over.
struct ExitApp {};  // after the user's confirmation (when one is needed), exit with 0
using Continuation = std::function<void()>;  // run without any confirmation
using Then = std::variant<ExitApp, Continuation>;

// Starts a round and returns at once; the waiting happens on a detached thread. False when
// a round was already in progress (`then` is dropped without running). Without a
// registered QuitState, `then` is carried out at once.
bool request(shell::App& app, Then then);

// The confirmation text for the busy terminals' programs (an empty name: not known) and
// the unsaved entries; nothing when there is nothing to confirm.
std::optional<std::string> question(const std::vector<std::string>& busy, const std::vector<std::string>& unsaved);

// Asks the user (from a thread other than the main thread) with the native dialog; true
// for "Quit".
bool confirm(shell::App& app, const std::string& text);

// Starts the SIGTERM watcher (once). A SIGTERM starts a round that ends with exit code 0;
// the watcher runs on a thread of its own so that a blocked main loop cannot stop it.
void watch_sigterm(shell::App& app);

// Asks the application to exit with 0; shared by the continuation and the fallback thread.
class ExitAction {
 public:
  explicit ExitAction(shell::App& app) : app_(&app) {}
  void run();

 private:
  shell::App* app_;
  std::atomic<bool> ran_{false};
};

// The fallback: a detached thread that sleeps `delay` and then runs `action`.
void after_sigterm(std::shared_ptr<ExitAction> action, std::chrono::nanoseconds delay);
// The hard limit: a detached thread that sleeps `delay` and then, unless EXITING is set,
// writes why and ends the process with kHardExitStatus.
void hard_exit_after(std::chrono::nanoseconds delay);
[[noreturn]] void hard_exit(std::chrono::seconds waited);

}  // namespace kivo::quit
