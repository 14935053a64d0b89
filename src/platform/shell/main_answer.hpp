#pragma once
// Answering a command from the GTK main thread without any thread waiting for it: the body
// runs on the task pool, reads its arguments there and hands the step that needs the main
// thread (which windows are open, say) to it; the main thread does that step and answers the
// call. No pool thread is held while the main thread is busy.
#include <memory>
#include <utility>

#include "platform/shell/command_table.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/places.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::shell {

// Queues `work` (answering Result<Reply>) on the main thread and answers `call` with its
// outcome from there; returns Deferred at once. Events that `work` emits reach the pages
// before its answer. When the main loop has ended and drops `work` unrun, the call is
// answered "main thread dropped the request". `work` must neither block nor wait.
template <typename F>
Reply answer_from_main(const Invocation& call, F work) {
  struct Pending {
    Invocation call;
    bool answered = false;
    ~Pending() {
      if (!answered && call.responder) call.responder->reject(kMainDropped);
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->call.name = call.name;
  pending->call.window = call.window;
  pending->call.app = call.app;
  pending->call.responder = call.responder;
  pending->call.hold = call.hold;
  post([pending, work = std::move(work)]() mutable {
    Result<Reply> outcome = [&] {
      ImmediateEvents now;
      return work();
    }();
    pending->answered = true;
    answer(pending->call, std::move(outcome));
  });
  return Deferred{};
}

}  // namespace kivo::shell
