#pragma once
// The application's one asynchronous runtime: a task pool for command bodies and network
// work (an Asio io_context run by a few threads), socket loops for servers that answer
// many short requests, a blocking pool for file, git and process work, timers and
// cancellation. Created on first use; lives until the process ends.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>

namespace kivo::runtime {

// The io_context of the task pool, for sockets and timers of areas that speak Asio.
asio::io_context& io();

// Socket loops. A peer that calls and waits for each answer is served fastest by a thread
// of its own: the kernel hands the turn between the two directly, where a thread serving
// many peers pays to wake each of them. Up to this many connections get a loop of their
// own, far more than the agents of one desk keep open at once; past it they share, so a
// flood of connections cannot make a flood of threads. An idle loop waits in the kernel
// and costs a thread's stack.
inline constexpr std::size_t kMaxSocketLoops = 64;

// A place on one of the socket loops: event loops with one thread each, for socket
// servers whose every step is short (reading a line, answering it, handing the rest on).
// Everything of a connection placed on a loop runs on that loop's thread: a ready socket is
// served by the thread that saw it ready, with no hand-off to another thread, and slow
// tasks of the task pool cannot delay it. Nothing that blocks or waits may run there.
// The loop counts the place as taken until the seat is destroyed.
class LoopSeat {
 public:
  struct Loop;
  explicit LoopSeat(Loop& loop);
  ~LoopSeat();
  LoopSeat(const LoopSeat&) = delete;
  LoopSeat& operator=(const LoopSeat&) = delete;
  asio::io_context& io() const;

 private:
  Loop& loop_;
};

// Takes a loop no connection uses, starting one while there are fewer than the cap (so a
// busy peer and its loop work in step, as a thread serving one peer would), and otherwise
// the loop with the fewest connections.
std::unique_ptr<LoopSeat> take_socket_loop();

// Runs `task` on the task pool.
void spawn(std::function<void()> task);

// File, git and process work blocks for long stretches; this many threads of the blocking
// pool keep one slow repository from holding up the others.
inline constexpr unsigned kBlockingThreads = 16;

// Runs `work` on the blocking pool (file, git and process work): on the thread that went
// idle last, else on a new one while there are fewer than kBlockingThreads, else after the
// jobs that came before it.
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
