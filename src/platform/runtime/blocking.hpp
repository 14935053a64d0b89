#pragma once
// Running a piece of file, git or process work on the blocking pool and having its result.
#include <exception>
#include <future>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "platform/expected.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/threads.hpp"

namespace kivo::runtime {

// Runs `work` (answering a Result) on the calling thread; a job that throws fails with
// "background task failed: {}".
template <typename F>
auto run_here(F& work) -> std::invoke_result_t<F> {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(fmt::format("background task failed: {}", e.what()));
  } catch (...) {
    return fail("background task failed: unknown failure");
  }
}

// Runs `work` (answering a Result) on the blocking pool and has its result. On a thread of
// the blocking pool it runs right there: waiting for a sibling job would hold two threads
// for one piece of work, and with every thread waiting the pool would stall. A task-pool
// thread must never call it (see check_may_wait): command bodies that block are placed on
// the blocking pool by their group's table instead. A job that throws or is dropped fails
// with "background task failed: {}".
template <typename F>
auto run_blocking(F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_blocking_thread()) return run_here(work);
  check_may_wait("run_blocking");
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  spawn_blocking([promise, work = std::move(work)]() mutable { promise->set_value(run_here(work)); });
  try {
    return future.get();
  } catch (const std::exception& e) {
    return fail(fmt::format("background task failed: {}", e.what()));
  }
}

}  // namespace kivo::runtime
