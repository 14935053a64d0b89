#include "platform/shell/main_thread.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include <glib.h>

#include "platform/diag.hpp"
#include "platform/glib.hpp"

namespace kivo::shell {
namespace {

// One FIFO for everything posted to the main thread. GLib does not promise that idle
// sources of equal priority run in the order they were added, and per-call channels and
// events rely on that order, so posts are queued here and drained by a single source.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
  bool closed = false;
};

MainQueue& queue() {
  static MainQueue* q = new MainQueue();  // lives until _exit; posts may race static teardown
  return *q;
}

// Work items drained per dispatch before yielding back to the loop, so input and drawing
// are not starved by a flood of posts.
constexpr std::size_t kDrainBatch = 256;

gboolean drain(gpointer) {
  auto& q = queue();
  for (std::size_t n = 0; n < kDrainBatch; ++n) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q.mutex);
      if (q.items.empty()) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(q.items.front());
      q.items.pop_front();
    }
    try {
      fn();
    } catch (const std::exception& e) {
      diag::warn("main-thread task failed: {}", e.what());
    } catch (...) {
      diag::warn("main-thread task failed");
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool post(std::function<void()> fn) {
  auto& q = queue();
  bool schedule = false;
  {
    std::unique_lock lock(q.mutex);
    if (q.closed) {
      // Destroyed outside the lock: a task's captures may post again when they go.
      lock.unlock();
      fn = nullptr;
      return false;
    }
    q.items.push_back(std::move(fn));
    if (!q.scheduled) q.scheduled = schedule = true;
  }
  if (schedule) {
    glib::Owned<GSource, g_source_unref> source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), drain, nullptr, nullptr);
    g_source_attach(source.get(), g_main_context_default());
  }
  return true;
}

void close_main_queue() {
  auto& q = queue();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(q.mutex);
    q.closed = true;
    dropped.swap(q.items);
  }
  // Destroying the tasks breaks their promises, which is what their waiters hear.
  dropped.clear();
}

bool main_queue_empty() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  return q.items.empty();
}

namespace {
thread_local int immediate_depth = 0;
}

ImmediateEvents::ImmediateEvents() { ++immediate_depth; }
ImmediateEvents::~ImmediateEvents() { --immediate_depth; }
bool immediate_events() { return immediate_depth > 0; }

bool on_main_thread() {
  // GTK runs on the process's initial thread, whose thread id equals the process id.
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

}  // namespace kivo::shell
