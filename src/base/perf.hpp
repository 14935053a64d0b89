#pragma once
// Process-wide timing marks: when the desktop application's start-up began and how long
// its setup step took. Both are written once and read for the uptime report.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace kivo::perf {

// A value written at most once and then read from any thread without locking.
template <typename T>
class SetOnce {
 public:
  // Stores `value` unless a value was stored before; answers whether this call stored it.
  bool set(T value) {
    int expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) return false;
    value_ = value;
    state_.store(kReady, std::memory_order_release);
    return true;
  }
  std::optional<T> get() const {
    if (state_.load(std::memory_order_acquire) != kReady) return std::nullopt;
    return value_;
  }

 private:
  static constexpr int kEmpty = 0, kWriting = 1, kReady = 2;
  std::atomic<int> state_{kEmpty};
  T value_{};
};

using Instant = std::chrono::steady_clock::time_point;

// The monotonic instant at which start-up began (first thing the entry records).
extern SetOnce<Instant> RUN_AT;
// How long the setup step took, in milliseconds (fractions kept).
extern SetOnce<double> SETUP_MS;

// Records the current instant in RUN_AT; later calls change nothing.
void mark_run_at();
std::optional<Instant> run_at();

void set_setup_ms(double ms);
std::optional<double> setup_ms();

}  // namespace kivo::perf
