#pragma once
// Running a piece of file, git or process work on the blocking pool and waiting for its
// result from a task.
#include <exception>
#include <future>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "platform/expected.hpp"
#include "platform/runtime/runtime.hpp"

namespace kivo::runtime {

// Runs `work` (answering a Result) on the blocking pool and waits for it. A job that
// throws or is dropped fails with "background task failed: {}".
template <typename F>
auto run_blocking(F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  spawn_blocking([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(fail(fmt::format("background task failed: {}", e.what())));
    } catch (...) {
      promise->set_value(fail("background task failed: unknown failure"));
    }
  });
  try {
    return future.get();
  } catch (const std::exception& e) {
    return fail(fmt::format("background task failed: {}", e.what()));
  }
}

}  // namespace kivo::runtime
