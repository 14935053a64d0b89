/*
 * Writes timestamped trace lines for the process's start-up while the trace is on. Steps stop
 * being written once the first page command has set g_done; commands, answers, events and notes go
 * on after that.
 */
#include "platform/startup.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/diag.hpp"

namespace kivo::startup {
bool tracing() {
  // The environment is read once, at the first call; setting the variable later changes nothing in
  // this process.
  static const bool on = std::getenv("KIVO_STARTUP_TRACE") != nullptr;
  return on;
}

namespace {

std::atomic<bool> g_done{false};

void trace(std::string_view name) {
  if (!tracing()) return;
  auto wall = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  diag::raw(fmt::format("kivo startup {:.3f} {}\n", wall, name));
}

}  // namespace

void step(std::string_view name) {
  if (g_done.load(std::memory_order_acquire)) return;
  trace(name);
}

void page_command(std::string_view command) {
  if (g_done.load(std::memory_order_acquire)) {
    // Every call of the page passes here: its name is written out only when traced.
    if (tracing()) trace(fmt::format("command {}", command));
    return;
  }
  step(fmt::format("first page message (command {})", command));
  // Raised after the step above, which would write nothing once the flag is set.
  g_done.store(true, std::memory_order_release);
}

void page_answer(std::string_view command) {
  if (tracing()) trace(fmt::format("answer {}", command));
}

void note(std::string_view what) {
  if (tracing()) trace(what);
}

void page_event(std::string_view event) {
  if (tracing()) trace(fmt::format("event {}", event));
}

}  // namespace kivo::startup
