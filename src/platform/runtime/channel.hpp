#pragma once
// A small typed channel between threads: many senders, one or more receivers, FIFO order.
// Closing wakes every waiting receiver; messages sent before the close are still received.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace kivo::runtime {

template <typename T>
class Chan {
 public:
  // Queues `value`; false when the channel is closed (the value is dropped).
  // The wake-up is given under the lock: a receiver that takes the value may end the
  // channel's life at once, and must not find the sender still about to touch it.
  bool send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(value));
    cv_.notify_one();
    return true;
  }

  // Waits for the next value; nothing once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  // Like recv, but gives up after `timeout`.
  std::optional<T> recv_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace kivo::runtime
