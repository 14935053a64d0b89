#pragma once
// A command's answer given later, by whichever thread has it: a body that runs on the task
// pool hands what waits (a wake, the engine's word on a script, a read of other programs'
// files) to the place where it may wait, keeps the call here and returns Deferred, so no
// task-pool thread ever waits.
#include <atomic>
#include <memory>
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/places.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::browser {

// Holds one call until it is answered. The first answer counts and later ones are dropped;
// a keeper let go without any answer (its main-thread turn was dropped when the main loop
// ended, say) answers "main thread dropped the request".
class Later {
 public:
  explicit Later(const shell::Invocation& call) {
    call_.name = call.name;
    call_.window = call.window;
    call_.app = call.app;
    call_.responder = call.responder;
    call_.hold = call.hold;
  }
  ~Later() {
    if (!answered_.exchange(true) && call_.responder) call_.responder->reject(shell::kMainDropped);
  }
  Later(const Later&) = delete;
  Later& operator=(const Later&) = delete;

  void answer(Result<shell::Reply> outcome) {
    if (answered_.exchange(true)) return;
    shell::answer(call_, std::move(outcome));
  }
  shell::App& app() const { return *call_.app; }

 private:
  shell::Invocation call_;
  std::atomic<bool> answered_ = false;
};

inline std::shared_ptr<Later> later(const shell::Invocation& call) { return std::make_shared<Later>(call); }

// Runs `work` (answering Result<Reply>) as a job of the blocking pool, which answers `call`
// from there; returns Deferred at once.
template <typename F>
shell::Reply answer_on_blocking(const shell::Invocation& call, F work) {
  runtime::spawn_blocking([keep = later(call), work = std::move(work)]() mutable { keep->answer(work()); });
  return shell::Deferred{};
}

}  // namespace kivo::browser
