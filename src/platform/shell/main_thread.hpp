#pragma once
// Running work on the GTK main thread, which owns every GTK and WebKit object.
#include <functional>
#include <future>
#include <type_traits>

#include "platform/runtime/threads.hpp"

namespace kivo::shell {

// Queues `fn` to run on the main thread and returns at once.
void post(std::function<void()> fn);

// Whether the calling thread is the main thread.
bool on_main_thread();

// Runs `fn` on the main thread and waits for its result. On the main thread it runs `fn`
// directly. Never call it while holding a lock that the main thread may take, and never
// from a task-pool thread (bodies that need the main thread run on the blocking pool).
template <typename F>
auto call_on_main(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  runtime::check_may_wait("call_on_main");
  std::packaged_task<R()> task(std::forward<F>(fn));
  auto future = task.get_future();
  auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
  post([shared] { (*shared)(); });
  return future.get();
}

}  // namespace kivo::shell
