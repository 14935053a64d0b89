#include "platform/runtime/task.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/diag.hpp"
#include "platform/runtime/runtime.hpp"

namespace kivo::runtime {

void spawn_task(asio::io_context& io, std::function<Task<>()> make) {
  asio::co_spawn(asio::make_strand(io), std::move(make), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      diag::warn("async task failed: {}", e.what());
    } catch (...) {
      diag::warn("async task failed");
    }
  });
}

void spawn_task(std::function<Task<>()> make) { spawn_task(io(), std::move(make)); }

Task<> sleep_until(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

Task<> on_blocking(std::function<void()> work) {
  auto ex = co_await asio::this_coro::executor;
  auto start = [ex, work = std::move(work)](auto handler) mutable {
    // The pool keeps copyable jobs; the task's resumption is not, so it is shared.
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    spawn_blocking([ex, work = std::move(work), resume] {
      try {
        work();
      } catch (const std::exception& e) {
        diag::warn("blocking step of an async task failed: {}", e.what());
      } catch (...) {
        diag::warn("blocking step of an async task failed");
      }
      auto to = asio::get_associated_executor(*resume, ex);
      asio::post(to, std::move(*resume));
    });
  };
  // The starter is a named local, not a temporary of the co_await: GCC 12 destroys a
  // temporary that async_initiate takes by reference twice, and the second destruction of
  // its copy of the task's executor released the strand under the task while it still ran.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(start), asio::use_awaitable);
}

struct Notify::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool notified = false;  // under the Notify's mutex
};

void Notify::notify() {
  std::lock_guard lock(mutex_);
  if (!waiter_) {
    pending_ = true;
    return;
  }
  auto waiter = std::move(waiter_);
  waiter_.reset();
  waiter->notified = true;
  // The timer belongs to the waiting task's strand; its cancel runs there too.
  asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

Task<bool> Notify::wait_until(Clock::time_point deadline) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
    kept = std::exchange(pending_, false);
    if (!kept) {
      waiter->timer.expires_at(deadline);
      waiter_ = waiter;
    }
  }
  if (kept) co_return true;
  std::error_code ec;
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(mutex_);
  if (waiter_ == waiter) waiter_.reset();
  co_return waiter->notified;
}

}  // namespace kivo::runtime
