#pragma once
// The application's one asynchronous runtime: a task pool for command bodies and network
// work (an Asio io_context run by a few threads), a blocking pool for file, git and
// process work, timers and cancellation. Created on first use; lives until the process ends.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>

namespace kivo::runtime {

// The io_context of the task pool, for sockets and timers of areas that speak Asio.
asio::io_context& io();

// One of a few event loops with one thread each, taken in turn, for socket servers whose
// every step is short (reading a line, answering it, handing the rest on). Everything of
// a connection placed on one runs on that loop's thread: a ready socket is served by the
// thread that saw it ready, with no hand-off to another thread, and slow tasks of the task
// pool cannot delay it. Nothing that blocks or waits may run there.
asio::io_context& reactor();

// Runs `task` on the task pool.
void spawn(std::function<void()> task);

// Runs `work` on the blocking pool (file, git and process work).
void spawn_blocking(std::function<void()> work);

// A cancellation flag shared between a caller and its work.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true); }
  bool cancelled() const { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A timer that runs `fn` on the task pool after `delay` unless cancelled first.
class Timer {
 public:
  Timer() = default;
  void cancel();
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  friend Timer after(std::chrono::milliseconds delay, std::function<void()> fn);
  struct State;
  std::shared_ptr<State> state_;
};
Timer after(std::chrono::milliseconds delay, std::function<void()> fn);

}  // namespace kivo::runtime
