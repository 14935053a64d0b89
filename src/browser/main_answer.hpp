#pragma once
// Answering a command from the GTK main thread without any thread waiting for it: the body
// runs on the task pool, reads its arguments there and hands its view work to the main
// thread, which does it and answers the call. A body whose every step is quick (a lock, a
// setting of a view, an event) so never holds a pool thread while the main thread is busy.
#include <memory>
#include <utility>

#include "platform/shell/command_table.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/places.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::browser {

// Queues `work` (answering Result<Reply>) on the main thread and answers `call` with its
// outcome from there; returns Deferred at once. Events that `work` emits reach the pages
// before its answer, as they do from a pool thread. When the main loop has ended and drops
// `work` unrun, the call is answered "main thread dropped the request". `work` must neither
// block nor wait: it runs on the main thread, so main-thread steps inside it run in place.
template <typename F>
shell::Reply answer_on_main(const shell::Invocation& call, F work) {
  struct Pending {
    shell::Invocation call;
    bool answered = false;
    ~Pending() {
      if (!answered && call.responder) call.responder->reject(shell::kMainDropped);
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->call.name = call.name;
  pending->call.window = call.window;
  pending->call.app = call.app;
  pending->call.responder = call.responder;
  pending->call.hold = call.hold;
  shell::post([pending, work = std::move(work)]() mutable {
    Result<shell::Reply> outcome = [&] {
      shell::ImmediateEvents now;
      return work();
    }();
    pending->answered = true;
    shell::answer(pending->call, std::move(outcome));
  });
  return shell::Deferred{};
}

}  // namespace kivo::browser
