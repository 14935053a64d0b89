/*
 * Runs a quit round from request to exit. While the ready windows flush, a detached thread does
 * the blocking saves, gathers the windows' answers, and then runs a continuation or, where there
 * is something to lose, asks the user before exiting. QuitState joins the two sides: answers and
 * forgotten windows shrink the pending set that the thread waits on, and ending the round frees
 * the slot for the next. One mutex guards that state, and round numbers keep late answers out of a
 * newer round. The SIGTERM exits at the end run on delayed threads of their own.
 */
#include "app/quit.hpp"

#include <algorithm>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "base/oscompat.hpp"
#include "browser/browser.hpp"
#include "platform/diag.hpp"
#include "platform/shell/dialogs.hpp"
#include "platform/shell/main_thread.hpp"
#include "pty/pty.hpp"
#include "webapps/running.hpp"

namespace kivo::quit {

std::atomic<bool> EXITING{false};

namespace {

// Terminal programs named in the question; the rest are counted.
constexpr std::size_t kNamedPrograms = 4;
// Unsaved entries named in the question; the rest are counted.
constexpr std::size_t kNamedUnsaved = 3;

// Starts a detached thread; a thread that cannot be started is reported, not thrown.
template <typename F>
bool detached(const char* what, F&& fn) {
  // The std::thread constructor throws std::system_error when no thread can be started; false lets
  // the caller finish the work another way.
  try {
    std::thread(std::forward<F>(fn)).detach();
    return true;
  } catch (const std::exception& e) {
    diag::warn("cannot start the {} thread: {}", what, e.what());
    return false;
  }
}

void carry_out(shell::App& app, Then& then) {
  if (auto* next = std::get_if<Continuation>(&then)) {
    // Calling an empty std::function would throw, so an empty continuation does nothing.
    if (*next) (*next)();
  } else {
    app.exit(0);
  }
}

void quit_thread(shell::App* app, Then then, std::uint64_t round) {
  auto state = app->try_state<QuitState>();
  // Windows can answer while these two saves block, so the wait below may find the pending set
  // already empty.
  if (app->try_state<browser::BrowserState>()) browser::save_all_blocking(*app);
  webapps::save_pending_blocking(*app);
  auto unsaved = state->wait(round, kAnswerWait);
  if (std::holds_alternative<Continuation>(then)) {
    // The round ends before the continuation runs, so code called from there can begin a round of
    // its own.
    state->end(round);
    carry_out(*app, then);
    return;
  }
  std::vector<std::string> busy;
  if (auto pty = app->try_state<pty::PtyState>()) busy = pty->busy_programs();
  bool confirmed = true;
  if (auto text = question(busy, unsaved)) {
    if (headless::on()) headless::skip("the quit confirmation (quitting)");
    else confirmed = confirm(*app, *text);
  }
  // The round stays in progress while the dialog is open, so a second request is refused instead
  // of stacking another question. After a refusal by the user, this frees the slot for a later
  // quit.
  state->end(round);
  if (confirmed) carry_out(*app, then);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// QuitState.

std::optional<Begun> QuitState::begin() {
  std::lock_guard lock(mutex_);
  if (current_) return std::nullopt;
  Round round;
  round.id = ++rounds_begun_;
  // A copy, so a window that becomes ready during the round is not waited for. Numbers start at 1,
  // which leaves the default 0 matching no begun round.
  round.pending = ready_;
  Begun begun{round.id, std::vector<std::string>(ready_.begin(), ready_.end())};
  current_ = std::move(round);
  return begun;
}

void QuitState::ready(const std::string& label) {
  std::lock_guard lock(mutex_);
  ready_.insert(label);
}

void QuitState::answer(const std::string& label, std::uint64_t round, std::vector<std::string> unsaved) {
  {
    std::lock_guard lock(mutex_);
    // erase returns 0 for a window that was not asked or has already answered, so a repeated
    // answer adds nothing. The number is tested first: an answer to round 1 arriving in round 2
    // leaves the window pending.
    if (current_ && current_->id == round && current_->pending.erase(label)) {
      for (auto& entry : unsaved) current_->collected.push_back(std::move(entry));
    }
  }
  changed_.notify_all();
}

std::vector<std::string> QuitState::wait(std::uint64_t round, std::chrono::nanoseconds limit) {
  // One fixed deadline, so wake-ups for single answers do not extend the wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  while (current_ && current_->id == round) {
    // Every wake-up, spurious ones included, tests the round and its pending set again. At the
    // deadline the answers so far are returned, and silent windows leave no trace in them.
    if (!current_->pending.empty() && std::chrono::steady_clock::now() < deadline) {
      changed_.wait_until(lock, deadline);
      continue;
    }
    std::vector<std::string> out = current_->collected;
    // std::unique drops only adjacent equals, hence the sort: b, a, b becomes a, b.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  return {};
}

void QuitState::end(std::uint64_t round) {
  std::lock_guard lock(mutex_);
  if (current_ && current_->id == round) current_.reset();
}

void QuitState::forget(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    ready_.erase(label);
    // Without this a closed window would hold the round until its deadline. Entries it already
    // delivered stay collected.
    if (current_) current_->pending.erase(label);
  }
  changed_.notify_all();
}

std::uint64_t QuitState::rounds_begun() const {
  std::lock_guard lock(mutex_);
  return rounds_begun_;
}

std::vector<std::string> QuitState::ready_windows() const {
  std::lock_guard lock(mutex_);
  return {ready_.begin(), ready_.end()};
}

bool QuitState::in_progress() const {
  std::lock_guard lock(mutex_);
  return current_.has_value();
}

// ---------------------------------------------------------------------------------------
// Requests.

bool request(shell::App& app, Then then) {
  auto state = app.try_state<QuitState>();
  if (!state) {
    carry_out(app, then);
    return true;
  }
  auto begun = state->begin();
  if (!begun) return false;
  // "app:flush" goes out only now that the round's pending set is fixed, so no answer can
  // arrive before its round exists. A window that cannot be reached is not waited for.
  for (const auto& label : begun->labels) {
    std::weak_ptr<QuitState> weak = state;
    app.emit_to_checked(label, kFlushEvent, shell::Json(begun->id), [weak, label](const std::string&) {
      if (auto s = weak.lock()) s->forget(label);
    });
  }
  std::uint64_t round = begun->id;
  shell::App* handle = &app;
  // Shared with the thread's lambda, so the action is still here to carry out if the thread cannot
  // start.
  auto shared_then = std::make_shared<Then>(std::move(then));
  if (!detached("quit", [handle, shared_then, round] { quit_thread(handle, std::move(*shared_then), round); })) {
    // Without its thread the round would never end and every later quit would be dropped.
    state->end(round);
    carry_out(app, *shared_then);
  }
  return true;
}

std::optional<std::string> question(const std::vector<std::string>& busy, const std::vector<std::string>& unsaved) {
  std::vector<std::string> sentences;
  if (!busy.empty()) {
    std::vector<std::pair<std::string, std::size_t>> groups;
    std::size_t unknown = 0;
    for (const auto& name : busy) {
      if (name.empty()) {
        ++unknown;
        continue;
      }
      // The linear search keeps programs in the order they were first seen.
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
      if (it == groups.end()) groups.emplace_back(name, 1);
      else ++it->second;
    }
    std::string names;
    for (std::size_t i = 0; i < groups.size() && i < kNamedPrograms; ++i) {
      if (!names.empty()) names += ", ";
      names += groups[i].second > 1 ? fmt::format("{} ×{}", groups[i].first, groups[i].second) : groups[i].first;
    }
    // Adds distinct programs past the fourth to terminals without a known name. For vim, vim, an
    // empty name and top this is 0 + 1, giving "4 terminals are running: vim ×2, top and 1 more.
    // They stop."
    std::size_t hidden = (groups.size() > kNamedPrograms ? groups.size() - kNamedPrograms : 0) + unknown;
    if (hidden > 0 && !names.empty()) names += fmt::format(" and {} more", hidden);
    std::size_t n = busy.size();
    std::string clause;
    if (n == 1) clause = names.empty() ? "A terminal is running a program" : fmt::format("A terminal is running {}", names);
    else clause = names.empty() ? fmt::format("{} terminals are running programs", n)
                                : fmt::format("{} terminals are running: {}", n, names);
    sentences.push_back(fmt::format("{}. {}", clause, n == 1 ? "It stops." : "They stop."));
  }
  if (!unsaved.empty()) {
    std::string names;
    for (std::size_t i = 0; i < unsaved.size() && i < kNamedUnsaved; ++i) {
      if (!names.empty()) names += ", ";
      const std::string& entry = unsaved[i];
      auto slash = entry.rfind('/');
      // Shows only the last path component: docs/a.txt becomes a.txt.
      names += slash == std::string::npos ? entry : entry.substr(slash + 1);
    }
    if (unsaved.size() > kNamedUnsaved) names += fmt::format(" and {} more", unsaved.size() - kNamedUnsaved);
    sentences.push_back(fmt::format("Changes to {} could not be saved and are lost.", names));
  }
  if (sentences.empty()) return std::nullopt;
  std::string out = sentences.front();
  for (std::size_t i = 1; i < sentences.size(); ++i) out += " " + sentences[i];
  return out;
}

bool confirm(shell::App& app, const std::string& text) {
  // A promise cannot be copied, so both lambdas share it through a pointer.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  // The dialog lives on the main thread without a nested loop: the event loop keeps
  // running while the user decides, and only this thread waits.
  shell::post([&app, text, answer] {
    shell::ask(app, shell::Question{.title = kQuestionTitle, .text = text, .accept = "Quit"},
               [answer](bool quit) { answer->set_value(quit); });
  });
  // On the main thread this would block the very loop that has to show the dialog.
  return future.get();
}

// ---------------------------------------------------------------------------------------
// Exit paths.

void ExitAction::run() {
  // exchange returns the old value, so of two racing callers just one requests the exit.
  if (ran_.exchange(true)) return;
  app_->exit(0);
}

void after_sigterm(std::shared_ptr<ExitAction> action, std::chrono::nanoseconds delay) {
  // The lambda's own shared pointer keeps the action alive through the sleep.
  detached("SIGTERM fallback", [action = std::move(action), delay] {
    // sleep_until on the monotonic clock resumes after an interruption for what is left.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + delay);
    action->run();
  });
}

void hard_exit_after(std::chrono::nanoseconds delay) {
  auto started = detached("SIGTERM timer", [delay] {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + delay);
    // An exit that has already begun is left to finish.
    if (EXITING.load()) return;
    hard_exit(std::chrono::duration_cast<std::chrono::seconds>(delay));
  });
  (void)started;
}

void hard_exit(std::chrono::seconds waited) {
  diag::warn("SIGTERM: the app did not quit within {}s; exiting now", waited.count());
  oscompat::exit_now(kHardExitStatus);
}

}  // namespace kivo::quit
