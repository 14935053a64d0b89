#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "platform/diag.hpp"
#include "platform/runtime/threads.hpp"

namespace kivo::runtime {
namespace {

enum class Role { Other, Task, Blocking };
thread_local Role t_role = Role::Other;

// Command bodies mostly wait on sockets or hand work to the blocking pool, so a few
// threads keep the pool responsive without competing with the web processes for cores.
constexpr unsigned kTaskThreadsMin = 2;
constexpr unsigned kTaskThreadsMax = 4;

// Runs a task and keeps an escaping exception from ending the process: the pool outlives
// any one command, and a failed task has already lost its caller's answer anyway.
void run_guarded(const std::function<void()>& task, const char* where) {
  try {
    task();
  } catch (const std::exception& e) {
    diag::warn("{} task failed: {}", where, e.what());
  } catch (...) {
    diag::warn("{} task failed", where);
  }
}

// Runs a loop of the task pool's kind until it is stopped; a handler that throws is named
// on standard error and the loop goes on.
void run_loop(asio::io_context& io, const char* what) {
  t_role = Role::Task;
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      diag::warn("{}: {}", what, e.what());
    }
  }
}

struct TaskPool {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
  std::vector<std::thread> threads;

  TaskPool() {
    unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, kTaskThreadsMin, kTaskThreadsMax);
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] { run_loop(io, "task pool"); });
      threads.back().detach();
    }
  }
};

// Both pools live until the process ends: the process leaves through _exit, and joining
// pool threads from static destructors would race with work still running.
TaskPool& task_pool() {
  static TaskPool* pool = new TaskPool();
  return *pool;
}

// The blocking pool hands a job to the thread that went idle last. Its caches (the kept
// contexts of the code hosts, their connections, the allocator's free lists) are the ones
// the job before left warm, and its processor is the one most likely still awake: a page
// asking one command after another is served by one thread, not by each of the pool's in
// turn. Threads are started as jobs need them, up to the cap; past it, jobs wait in the
// order they came.
class BlockingPool {
 public:
  explicit BlockingPool(unsigned cap) : cap_(cap) {}

  void post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->job = std::move(job);
      lock.unlock();
      w->wake.notify_one();
      return;
    }
    if (started_ < cap_) {
      // A worker lives as long as the pool, which the process never ends.
      auto* w = new Worker;
      w->job = std::move(job);
      try {
        std::thread([this, w] { run(*w); }).detach();
        ++started_;
        return;
      } catch (const std::system_error& e) {
        job = std::move(w->job);
        delete w;
        // Without a thread of its own the job waits for one that runs already.
        if (started_ == 0) throw;
        diag::warn("blocking pool: {}", e.what());
      }
    }
    queue_.push_back(std::move(job));
  }

 private:
  struct Worker {
    std::condition_variable wake;
    std::function<void()> job;
  };

  void run(Worker& w) {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::function<void()> job;
      if (w.job) {
        job = std::move(w.job);
        w.job = nullptr;
      } else if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
      } else {
        idle_.push_back(&w);
        w.wake.wait(lock, [&] { return static_cast<bool>(w.job); });
        continue;
      }
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  const unsigned cap_;
  std::mutex mutex_;
  unsigned started_ = 0;
  std::vector<Worker*> idle_;  // the one idle longest first
  std::deque<std::function<void()>> queue_;
};

BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool(kBlockingThreads);
  return *pool;
}

}  // namespace

// One thread per loop: with a concurrency hint of one the loop takes no locks against
// other threads of its own and never wakes a second thread to watch the sockets. Loops
// live until the process ends, so a late answer posted to one always finds it.
struct LoopSeat::Loop {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
  std::size_t seats = 0;  // guarded by the loops' mutex

  Loop() {
    std::thread([this] { run_loop(io, "socket loop"); }).detach();
  }
};

namespace {

struct SocketLoops {
  std::mutex mutex;
  std::vector<std::unique_ptr<LoopSeat::Loop>> loops;
};

SocketLoops& socket_loops() {
  static SocketLoops* loops = new SocketLoops();
  return *loops;
}

}  // namespace

asio::io_context& io() { return task_pool().io; }

LoopSeat::LoopSeat(Loop& loop) : loop_(loop) {}

LoopSeat::~LoopSeat() {
  std::lock_guard lock(socket_loops().mutex);
  --loop_.seats;
}

asio::io_context& LoopSeat::io() const { return loop_.io; }

std::unique_ptr<LoopSeat> take_socket_loop() {
  auto& all = socket_loops();
  std::lock_guard lock(all.mutex);
  LoopSeat::Loop* best = nullptr;
  for (auto& loop : all.loops)
    if (!best || loop->seats < best->seats) best = loop.get();
  if ((!best || best->seats > 0) && all.loops.size() < kMaxSocketLoops) {
    // Without a thread to spare the new peer shares a loop, as past the cap.
    try {
      auto loop = std::make_unique<LoopSeat::Loop>();
      best = all.loops.emplace_back(std::move(loop)).get();
    } catch (const std::system_error& e) {
      if (!best) throw;
      diag::warn("socket loop: {}", e.what());
    }
  }
  ++best->seats;
  return std::make_unique<LoopSeat>(*best);
}

void spawn(std::function<void()> task) {
  asio::post(io(), [task = std::move(task)] { run_guarded(task, "async"); });
}

void spawn_blocking(std::function<void()> work) {
  blocking_pool().post([work = std::move(work)] {
    // The pool's threads are its own; each job marks the thread it runs on.
    t_role = Role::Blocking;
    run_guarded(work, "blocking");
  });
}

bool on_task_thread() { return t_role == Role::Task; }

bool on_blocking_thread() { return t_role == Role::Blocking; }

void check_may_wait(std::string_view what) {
  if (t_role != Role::Task) return;
  static const bool strict = [] {
    const char* v = std::getenv("KIVO_STRICT_THREADS");
    return v && std::strcmp(v, "1") == 0;
  }();
  if (strict) {
    diag::warn("{} waited on a task-pool thread; blocking work belongs on the blocking pool", what);
    std::abort();
  }
  // Outside the tests the wait goes ahead (the answer is late, not lost); one line per
  // kind of wait is enough to find it.
  static std::mutex mutex;
  static std::set<std::string, std::less<>> seen;
  std::lock_guard lock(mutex);
  if (seen.insert(std::string(what)).second)
    diag::warn("{} waited on a task-pool thread; blocking work belongs on the blocking pool", what);
}

struct Timer::State {
  explicit State(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  std::atomic<bool> cancelled{false};
};

void Timer::cancel() {
  if (!state_) return;
  state_->cancelled.store(true);
  // The timer object is not thread-safe; its cancel runs on the pool like its wait.
  asio::post(io(), [state = state_] { state->timer.cancel(); });
}

Timer after(std::chrono::milliseconds delay, std::function<void()> fn) {
  Timer t;
  t.state_ = std::make_shared<Timer::State>(io());
  auto state = t.state_;
  asio::post(io(), [state, delay, fn = std::move(fn)]() mutable {
    state->timer.expires_after(delay);
    state->timer.async_wait([state, fn = std::move(fn)](const std::error_code& ec) {
      if (ec || state->cancelled.load()) return;
      run_guarded(fn, "timer");
    });
  });
  return t;
}

}  // namespace kivo::runtime
