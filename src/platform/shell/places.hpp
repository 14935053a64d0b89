#pragma once
// Where a command body runs. Every command group keeps one table naming, for each of its
// commands, the body and its place; the group's matcher hands the call over with run_at.
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::shell {

enum class Place {
  // Answered at once on the thread that routed the call, a task-pool thread: only for
  // bodies that neither block nor wait for another thread.
  Inline,
  // A task of its own on the task pool: work that neither blocks nor waits, but takes a
  // while (building a large answer in memory, say).
  Task,
  // A job of the blocking pool, which answers from there: files, processes, git, the
  // keychain, HTTP, and anything that waits for the main thread (call_on_main), always
  // with no lock held while it waits.
  Blocking,
};

// Runs `body(call)` at `place`. The call moves into the task or job when it leaves the
// calling thread.
template <typename Body>
void run_at(Place place, shell::Invocation& call, Body body) {
  switch (place) {
    case Place::Inline:
      body(call);
      return;
    case Place::Task:
      runtime::spawn([body, call = std::move(call)]() mutable { body(call); });
      return;
    case Place::Blocking:
      runtime::spawn_blocking([body, call = std::move(call)]() mutable { body(call); });
      return;
  }
}

}  // namespace kivo::shell
