#pragma once
// Asynchronous tasks on the runtime's task pool: coroutines that wait for timers, wake-ups
// and work of the blocking pool without holding a thread while they wait. A task that
// spends its life waiting (a scheduler) costs a coroutine frame, not a thread, and a step of
// it that blocks (a network request, an install) goes to the blocking pool, so the task
// pool's few threads never wait.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

namespace kivo::runtime {

template <typename T = void>
using Task = asio::awaitable<T>;

using Clock = std::chrono::steady_clock;

// Starts the task `make` answers on `io` (the task pool when none is given), on a strand of
// its own, so that its steps never run two at a time. The handle is dropped: nothing joins or
// cancels the task; it runs until it ends by itself. An exception that leaves it is named on
// standard error.
void spawn_task(std::function<Task<>()> make);
void spawn_task(asio::io_context& io, std::function<Task<>()> make);

// Waits until `deadline` (monotonic clock).
Task<> sleep_until(Clock::time_point deadline);

// Runs `work` on the blocking pool and resumes the task once it has ended. An exception of
// `work` is named on standard error and the task goes on.
Task<> on_blocking(std::function<void()> work);

// A notify-one wake-up for one waiting task: `notify` wakes the task waiting in `wait_until`,
// or, when none waits, is kept for the next wait. At most one is kept: however many arrive
// while nobody waits, they wake the next wait once. Any thread may notify.
class Notify {
 public:
  void notify();
  // Waits until `deadline` or a notification, whichever comes first; true when notified (the
  // notification is used up). When both are ready at once, either may win.
  Task<bool> wait_until(Clock::time_point deadline);

 private:
  struct Waiter;
  std::mutex mutex_;
  bool pending_ = false;
  std::shared_ptr<Waiter> waiter_;
};

}  // namespace kivo::runtime
