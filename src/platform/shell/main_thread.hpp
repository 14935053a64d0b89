#pragma once
// Running work on the GTK main thread, which owns every GTK and WebKit object.
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/expected.hpp"
#include "platform/runtime/threads.hpp"

namespace kivo::shell {

// The answer of a wait for the main thread whose task never ran: its loop had ended, or
// ended before the task's turn came.
inline constexpr const char* kMainDropped = "main thread dropped the request";

// Why a request could not be handed to the main thread at all: its queue was closed when
// the main loop returned.
inline constexpr const char* kMainLoopEnded = "the main loop has ended";

// Queues `fn` to run on the main thread and returns at once, answering whether it was
// queued. After the main loop has ended, `fn` is dropped unrun (destroyed on the calling
// thread) and the answer is false.
bool post(std::function<void()> fn);

// Ends the queue when the main loop has returned: what is still queued is dropped unrun,
// and so is everything posted later, so no waiter stays blocked on a loop that is gone.
void close_main_queue();

// Whether the calling thread is the main thread.
bool on_main_thread();

// Whether nothing posted waits for its turn on the main thread.
bool main_queue_empty();

// While one stands on the main thread, an event emitted there reaches the pages at once,
// rather than a turn of the main loop later behind whatever else is ready, whenever nothing
// posted waits before it (so events and answers still arrive in the order they were sent).
// Elsewhere an event emitted on the main thread (one from a command's body, say) reaches the
// pages after what the thread does next in that turn, the body's answer included.
class ImmediateEvents {
 public:
  ImmediateEvents();
  ~ImmediateEvents();
  ImmediateEvents(const ImmediateEvents&) = delete;
  ImmediateEvents& operator=(const ImmediateEvents&) = delete;
};

// Whether an ImmediateEvents stands on the calling thread.
bool immediate_events();

// Runs `fn` on the main thread and waits for its result. On the main thread it runs `fn`
// directly. Never call it while holding a lock that the main thread may take, and never
// from a task-pool thread (bodies that need the main thread run on the blocking pool).
template <typename F>
auto call_on_main(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  runtime::check_may_wait("call_on_main");
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto future = task->get_future();
  // The queue holds the only reference, so a task it drops breaks the promise.
  post([task = std::move(task)] { (*task)(); });
  return future.get();
}

template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<std::expected<T, std::string>> : std::true_type {};
template <typename T>
inline constexpr bool is_result_v = is_result<T>::value;

namespace detail {
// Runs `fn` on the main thread and answers its Result, or `unposted` (given the reason) when
// the request could not be queued, or "main thread dropped the request" when it was queued
// but never ran.
template <typename F, typename Unposted>
auto result_on_main(F&& fn, Unposted unposted) {
  using R = std::invoke_result_t<F>;
  if constexpr (is_result_v<R>) {
    if (on_main_thread()) return R(fn());
    runtime::check_may_wait("call_on_main");
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    if (!post([task = std::move(task)] { (*task)(); })) return R(fail(unposted(kMainLoopEnded)));
    try {
      return future.get();
    } catch (const std::future_error&) {
      return R(fail(kMainDropped));
    }
  } else {
    return result_on_main(
        [f = std::forward<F>(fn)]() mutable -> Result<R> {
          if constexpr (std::is_void_v<R>) {
            f();
            return {};
          } else {
            return f();
          }
        },
        unposted);
  }
}
}  // namespace detail

// Like call_on_main, but answers "main thread dropped the request" instead of throwing
// when the task is dropped unrun, queued or not. A `fn` that itself answers a Result is not
// wrapped twice.
template <typename F>
auto try_call_on_main(F&& fn) {
  return detail::result_on_main(std::forward<F>(fn), [](std::string_view) { return std::string(kMainDropped); });
}

// The same, for a caller that tells the two ways apart: a request that cannot be handed to
// the main thread answers "main thread unavailable: {reason}", one queued but dropped unrun
// "main thread dropped the request".
template <typename F>
auto hand_to_main(F&& fn) {
  return detail::result_on_main(std::forward<F>(fn), [](std::string_view reason) {
    return std::string("main thread unavailable: ") + std::string(reason);
  });
}

}  // namespace kivo::shell
