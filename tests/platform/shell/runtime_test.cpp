// The runtime's pools, timers and channel, and the main-thread queue.
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>

#include "../../support/shell_fixture.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/slots.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/threads.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::test {
namespace {

TEST(Runtime, PoolsRunWorkOffTheMainThread) {
  runtime::Chan<bool> done;
  runtime::spawn([&] { done.send(!shell::on_main_thread()); });
  runtime::spawn_blocking([&] { done.send(!shell::on_main_thread()); });
  // A throwing task does not take its pool down.
  runtime::spawn([] { throw std::runtime_error("boom"); });
  runtime::spawn([&] { done.send(true); });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(done.recv_for(5s), std::optional<bool>(true));
}

TEST(Runtime, TimersFireUnlessCancelled) {
  runtime::Chan<int> fired;
  auto kept = runtime::after(20ms, [&] { fired.send(1); });
  auto cancelled = runtime::after(50ms, [&] { fired.send(2); });
  cancelled.cancel();
  EXPECT_EQ(fired.recv_for(5s), std::optional<int>(1));
  EXPECT_EQ(fired.recv_for(200ms), std::nullopt);
}

TEST(Runtime, ChannelKeepsOrderAndDrainsAfterClose) {
  runtime::Chan<int> ch;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) ch.send(i);
    ch.close();
  });
  int expected = 0;
  while (auto v = ch.recv()) EXPECT_EQ(*v, expected++);
  producer.join();
  EXPECT_EQ(expected, 1000);
  EXPECT_FALSE(ch.send(5));
}

TEST(MainThread, PostsRunInOrderAndCallOnMainWaits) {
  ASSERT_TRUE(shell::on_main_thread());
  std::vector<int> order;
  std::atomic<int> answer{0};
  // From a blocking-pool thread (task-pool threads never wait); its posts keep their order.
  runtime::spawn_blocking([&] {
    for (int i = 0; i < 100; ++i) shell::post([&order, i] { order.push_back(i); });
    answer = shell::call_on_main([] { return shell::on_main_thread() ? 42 : -1; });
  });
  ASSERT_TRUE(pump_until([&] { return answer.load() != 0; }, 5s));
  EXPECT_EQ(answer.load(), 42);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  // On the main thread it runs at once.
  EXPECT_EQ(shell::call_on_main([] { return 7; }), 7);
}

// Waiters for the main thread once its loop has ended: the one queued before the end and
// one posting after it both hear that the request was dropped (or, told apart, that the
// main thread is unavailable for the one the closed queue refused), and neither hangs. The app's
// run ends the process, so it runs in a child of its own.
class MainThreadEndDeathTest : public ShellFixture {};

TEST_F(MainThreadEndDeathTest, WaitsQueuedAtOrAfterTheLoopsEndAnswerDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto& app = start();
        auto answers = std::make_shared<runtime::Chan<std::string>>();
        // Each wait asks both ways: the plain form, and the one that tells a request the
        // queue refused apart from one it dropped.
        auto ask = [answers] {
          runtime::spawn_blocking([answers] {
            auto r = shell::try_call_on_main([] { return 1; });
            auto told = shell::hand_to_main([] { return 1; });
            answers->send((r ? "ran" : r.error()) + " | " + (told ? "ran" : told.error()));
          });
        };
        builder_.run(&app, [&, answers](shell::App& a, shell::RunEvent& ev) {
          if (ev.kind == shell::RunEventKind::Ready) {
            // Queued while the loop is still to run, then the loop ends before its turn.
            ask();
            std::this_thread::sleep_for(200ms);
            a.exit(0);
          } else if (ev.kind == shell::RunEventKind::Exit) {
            auto before = answers->recv_for(5s);
            ask();  // posted after the loop ended
            auto after = answers->recv_for(5s);
            // A Result-answering body is not wrapped twice, and on the main thread it runs.
            Result<int> direct = shell::try_call_on_main([]() -> Result<int> { return 5; });
            std::fprintf(stderr, "before=%s after=%s direct=%d\n", before.value_or("<none>").c_str(),
                         after.value_or("<none>").c_str(), direct ? *direct : -1);
            std::fflush(stderr);
            std::_Exit(0);
          }
        });
      },
      ::testing::ExitedWithCode(0),
      "before=main thread dropped the request \\| main thread (dropped the request|unavailable: the main loop has ended) "
      "after=main thread dropped the request \\| main thread unavailable: the main loop has ended direct=5");
}

TEST(MainThread, ResultFormAnswersTheBodysValueOrFailure) {
  Result<int> value{0};
  Result<int> failure{0};
  Status nothing = fail("unset");
  std::atomic<bool> done{false};
  runtime::spawn_blocking([&] {
    value = shell::try_call_on_main([] { return shell::on_main_thread() ? 42 : -1; });
    failure = shell::try_call_on_main([]() -> Result<int> { return fail("no tab bt00"); });
    nothing = shell::try_call_on_main([] {});
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }, 5s));
  EXPECT_EQ(value, Result<int>(42));
  EXPECT_EQ(failure, Result<int>(fail("no tab bt00")));
  EXPECT_TRUE(nothing.has_value());
}

TEST(Runtime, ThreadsKnowTheirPool) {
  EXPECT_FALSE(runtime::on_task_thread());
  EXPECT_FALSE(runtime::on_blocking_thread());
  runtime::Chan<std::pair<bool, bool>> seen;
  runtime::spawn([&] { seen.send({runtime::on_task_thread(), runtime::on_blocking_thread()}); });
  EXPECT_EQ(seen.recv_for(5s), std::optional(std::pair(true, false)));
  runtime::spawn_blocking([&] { seen.send({runtime::on_task_thread(), runtime::on_blocking_thread()}); });
  EXPECT_EQ(seen.recv_for(5s), std::optional(std::pair(false, true)));
  runtime::after(1ms, [&] { seen.send({runtime::on_task_thread(), runtime::on_blocking_thread()}); });
  EXPECT_EQ(seen.recv_for(5s), std::optional(std::pair(true, false)));
}

// The blocking pool runs as many jobs at once as it has threads, and the ones past that in
// the order they came, as soon as a thread is free.
TEST(Runtime, TheBlockingPoolRunsItsThreadsAtOnceAndQueuesTheRestInOrder) {
  constexpr int kExtra = 5;
  std::mutex lock;
  std::condition_variable cv;
  int may_end = 0;  // how many of the jobs holding the threads may still end
  std::atomic<int> running{0};
  runtime::Chan<int> started, ended;
  for (unsigned i = 0; i < runtime::kBlockingThreads; ++i)
    runtime::spawn_blocking([&, i] {
      ++running;
      started.send(static_cast<int>(i));
      {
        std::unique_lock l(lock);
        cv.wait(l, [&] { return may_end > 0; });
        --may_end;
      }
      --running;
      ended.send(static_cast<int>(i));
    });
  for (unsigned i = 0; i < runtime::kBlockingThreads; ++i) ASSERT_TRUE(started.recv_for(10s)) << "only " << i << " ran at once";
  std::vector<int> order;
  std::mutex order_lock;
  for (int i = 0; i < kExtra; ++i)
    runtime::spawn_blocking([&, i] {
      {
        std::lock_guard g(order_lock);
        order.push_back(i);
      }
      ended.send(100 + i);
    });
  // Every thread is taken: the jobs past them wait.
  EXPECT_FALSE(ended.recv_for(100ms));
  // One thread comes free, and it alone takes the waiting jobs, one after another: with two
  // free at once, the job taken second could start first and the order would say nothing.
  {
    std::lock_guard l(lock);
    may_end = 1;
  }
  cv.notify_all();
  for (int i = 0; i < 1 + kExtra; ++i) ASSERT_TRUE(ended.recv_for(10s));
  {
    std::lock_guard g(order_lock);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  }
  {
    std::lock_guard l(lock);
    may_end = static_cast<int>(runtime::kBlockingThreads);
  }
  cv.notify_all();
  for (unsigned i = 1; i < runtime::kBlockingThreads; ++i) ASSERT_TRUE(ended.recv_for(10s));
  EXPECT_EQ(running.load(), 0);
}

// The next job goes to the thread that went idle last, whose caches the job before it left
// warm, not to the one idle longest.
TEST(Runtime, TheBlockingPoolHandsAJobToTheThreadIdleLast) {
  // A thread only says it is idle by being handed a job, so nothing can be waited on: the
  // threads of the jobs before this test (and of each step below) are given time to get back
  // to the pool. A thread preempted between its job's end and its return there made 20 ms too
  // short on a loaded machine; the job then went to the other thread, rightly.
  constexpr auto kBackToPool = 200ms;
  std::this_thread::sleep_for(kBackToPool);
  runtime::Chan<std::thread::id> first_went, second_went, next_ran;
  runtime::Chan<bool> first_go, second_go;
  runtime::Chan<bool> both;
  runtime::spawn_blocking([&] {
    both.send(true);
    first_go.recv_for(10s);
    first_went.send(std::this_thread::get_id());
  });
  runtime::spawn_blocking([&] {
    both.send(true);
    second_go.recv_for(10s);
    second_went.send(std::this_thread::get_id());
  });
  ASSERT_TRUE(both.recv_for(10s));
  ASSERT_TRUE(both.recv_for(10s));
  first_go.send(true);
  auto first = first_went.recv_for(10s);
  // The first thread is back in the pool before the second leaves its job, so the second is
  // the one that went idle last.
  std::this_thread::sleep_for(kBackToPool);
  second_go.send(true);
  auto second = second_went.recv_for(10s);
  ASSERT_TRUE(first && second);
  ASSERT_NE(*first, *second);
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(kBackToPool);
    runtime::spawn_blocking([&] { next_ran.send(std::this_thread::get_id()); });
    EXPECT_EQ(next_ran.recv_for(10s), second);
  }
}

TEST(Runtime, SocketLoopsGiveEachSeatALoopOfItsOwnUpToTheCap) {
  // Seats held at once sit on distinct loops, each run by a thread of its own on which
  // waiting counts as a fault.
  std::vector<std::unique_ptr<runtime::LoopSeat>> seats;
  for (int i = 0; i < 3; ++i) seats.push_back(runtime::take_socket_loop());
  std::set<asio::io_context*> loops;
  runtime::Chan<std::pair<std::thread::id, bool>> seen;
  for (auto& seat : seats) {
    loops.insert(&seat->io());
    asio::post(seat->io(), [&] { seen.send({std::this_thread::get_id(), runtime::on_task_thread()}); });
  }
  EXPECT_EQ(loops.size(), 3u);
  std::set<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    auto s = seen.recv_for(5s);
    ASSERT_TRUE(s);
    EXPECT_NE(s->first, std::this_thread::get_id());
    EXPECT_TRUE(s->second);
    threads.insert(s->first);
  }
  EXPECT_EQ(threads.size(), 3u);

  // A loop whose seat was given back is free again: the next seat goes to a free loop, not
  // to one still taken.
  seats.pop_back();
  auto again = runtime::take_socket_loop();
  EXPECT_NE(&again->io(), &seats[0]->io());
  EXPECT_NE(&again->io(), &seats[1]->io());
  seats.push_back(std::move(again));

  // Past the cap, seats share the loops, spread evenly.
  while (seats.size() < runtime::kMaxSocketLoops + 10) seats.push_back(runtime::take_socket_loop());
  std::map<asio::io_context*, int> per_loop;
  for (auto& seat : seats) ++per_loop[&seat->io()];
  EXPECT_EQ(per_loop.size(), runtime::kMaxSocketLoops);
  for (auto& [loop, n] : per_loop) EXPECT_LE(n, 2);
}

// Many more blocking jobs than the pool has threads, each asking run_blocking for more
// work: were each to wait for a sibling job, every thread would wait and none would run.
TEST(Runtime, RunBlockingOnTheBlockingPoolRunsInPlace) {
  constexpr int kJobs = 64;
  runtime::Chan<std::string> results;
  for (int i = 0; i < kJobs; ++i) {
    runtime::spawn_blocking([&results, i] {
      auto here = std::this_thread::get_id();
      Result<std::string> r = runtime::run_blocking([&]() -> Result<std::string> {
        if (std::this_thread::get_id() != here) return fail("moved to another thread");
        std::this_thread::sleep_for(5ms);
        return std::to_string(i);
      });
      results.send(r ? *r : r.error());
    });
  }
  std::set<std::string> got;
  for (int i = 0; i < kJobs; ++i) {
    auto r = results.recv_for(10s);
    ASSERT_TRUE(r) << "job " << i << " never answered";
    got.insert(*r);
  }
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kJobs));
  EXPECT_FALSE(got.contains("moved to another thread"));
  // A throwing job fails with its reason, wherever it ran.
  auto thrown = runtime::run_blocking([]() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "background task failed: boom");
}

// Waiting on a task-pool thread, for the blocking pool or for the main thread, ends the
// process when the check is strict (as in the tests), and is reported once otherwise.
// Slots go to requests in the order they came, a request taken back never runs, and the
// waiting ones hold no thread: with far more waiters than the blocking pool has threads,
// other work of the pool still runs at once.
TEST(Runtime, SlotsAreGrantedInArrivalOrderAndWaitersHoldNoThread) {
  runtime::Slots slots(2);
  std::mutex lock;
  std::vector<int> order;
  std::vector<runtime::Slots::Permit> held;
  runtime::Chan<int> granted;
  constexpr int kWaiters = 64;
  std::vector<runtime::Slots::Ticket> tickets;
  for (int i = 0; i < kWaiters; ++i)
    tickets.push_back(slots.acquire([&, i](runtime::Slots::Permit p) {
      std::lock_guard g(lock);
      order.push_back(i);
      held.push_back(std::move(p));
      granted.send(i);
    }));
  EXPECT_EQ(granted.recv_for(5s).has_value(), true);
  EXPECT_EQ(granted.recv_for(5s).has_value(), true);
  EXPECT_EQ(slots.waiting(), static_cast<std::size_t>(kWaiters - 2));
  runtime::Chan<bool> other;
  runtime::spawn_blocking([&] { other.send(true); });
  EXPECT_EQ(other.recv_for(5s), std::optional<bool>(true));

  EXPECT_TRUE(slots.withdraw(tickets[2]));
  EXPECT_FALSE(slots.withdraw(tickets[2]));
  EXPECT_FALSE(slots.withdraw(tickets[0]));
  // Releasing slots one at a time lets the rest through in their order.
  for (int done = 2; done < kWaiters - 1; ++done) {
    {
      std::lock_guard g(lock);
      held.erase(held.begin());
    }
    ASSERT_TRUE(granted.recv_for(5s).has_value()) << done;
  }
  std::lock_guard g(lock);
  // The first two were granted at once and ran side by side; every later one in turn.
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kWaiters - 1));
  EXPECT_EQ(std::min(order[0], order[1]), 0);
  EXPECT_EQ(std::max(order[0], order[1]), 1);
  std::vector<int> expected;
  for (int i = 3; i < kWaiters; ++i) expected.push_back(i);
  EXPECT_EQ(std::vector<int>(order.begin() + 2, order.end()), expected);
  EXPECT_EQ(slots.waiting(), 0u);
  held.clear();
}

TEST(RuntimeDeathTest, WaitsOnATaskThreadAreFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    void (*wait)();
  };
  const Case cases[] = {
      {"run_blocking", [] { (void)runtime::run_blocking([]() -> Result<int> { return 1; }); }},
      {"call_on_main", [] { (void)shell::call_on_main([] { return 1; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto wait_on_task_thread = [&](const char* strict) {
      ::setenv("KIVO_STRICT_THREADS", strict, 1);
      runtime::Chan<bool> done;
      runtime::spawn([&] {
        c.wait();
        done.send(true);
      });
      // The main thread answers call_on_main in the lenient case.
      pump_until([&] { return done.try_recv().has_value(); }, 5s);
      std::exit(0);
    };
    std::string line = std::string(c.what) + " waited on a task-pool thread";
    EXPECT_DEATH(wait_on_task_thread("1"), line);
    EXPECT_EXIT(wait_on_task_thread("0"), ::testing::ExitedWithCode(0), line);
  }
}


// A task of the runtime runs its steps on the task pool and its blocking work on the blocking
// pool, and while it waits (a timer, a wake-up, the blocking work) it holds no thread: far more
// tasks than the pool has threads wait at once and the pool still serves other work.
TEST(Runtime, TasksWaitWithoutHoldingAThread) {
  constexpr int kTasks = 64;
  std::vector<std::unique_ptr<runtime::Notify>> wakes;
  for (int i = 0; i < kTasks; ++i) wakes.push_back(std::make_unique<runtime::Notify>());
  struct Seen {
    bool task_thread = false, blocking_thread = false, woken = false, slept = false;
  };
  runtime::Chan<Seen> done;
  for (int i = 0; i < kTasks; ++i)
    runtime::spawn_task([&, i]() -> runtime::Task<> {
      Seen seen;
      auto t0 = runtime::Clock::now();
      co_await runtime::sleep_until(t0 + 20ms);
      seen.slept = runtime::Clock::now() - t0 >= 20ms;
      co_await runtime::on_blocking([&] { seen.blocking_thread = runtime::on_blocking_thread(); });
      seen.task_thread = runtime::on_task_thread();
      seen.woken = co_await wakes[i]->wait_until(runtime::Clock::now() + 60s);
      done.send(seen);
    });
  // Every task now waits for its wake-up, and the task pool still runs a plain job.
  std::this_thread::sleep_for(200ms);
  runtime::Chan<bool> plain;
  runtime::spawn([&] { plain.send(true); });
  EXPECT_EQ(plain.recv_for(5s), std::optional<bool>(true));
  EXPECT_EQ(done.try_recv().has_value(), false) << "no task ended before its wake-up";
  for (auto& w : wakes) w->notify();
  for (int i = 0; i < kTasks; ++i) {
    auto seen = done.recv_for(5s);
    ASSERT_TRUE(seen) << i;
    EXPECT_TRUE(seen->slept && seen->blocking_thread && seen->task_thread && seen->woken) << i;
  }
}

// An executor that counts its live copies, to see that a task's steps give back every copy
// of its executor they take: one released twice frees the task's strand under it.
std::atomic<int> g_counted_executors{0};

template <typename Inner>
struct CountedExecutor {
  Inner inner;
  explicit CountedExecutor(Inner i) noexcept : inner(std::move(i)) { ++g_counted_executors; }
  CountedExecutor(const CountedExecutor& o) noexcept : inner(o.inner) { ++g_counted_executors; }
  CountedExecutor(CountedExecutor&& o) noexcept : inner(std::move(o.inner)) { ++g_counted_executors; }
  CountedExecutor& operator=(const CountedExecutor&) = default;
  CountedExecutor& operator=(CountedExecutor&&) = default;
  ~CountedExecutor() noexcept { --g_counted_executors; }
  template <typename P>
  auto query(const P& p) const -> decltype(asio::query(inner, p)) {
    return asio::query(inner, p);
  }
  template <typename P>
  auto require(const P& p) const -> CountedExecutor<std::decay_t<decltype(asio::require(inner, p))>> {
    return CountedExecutor<std::decay_t<decltype(asio::require(inner, p))>>(asio::require(inner, p));
  }
  template <typename P>
  auto prefer(const P& p) const -> CountedExecutor<std::decay_t<decltype(asio::prefer(inner, p))>> {
    return CountedExecutor<std::decay_t<decltype(asio::prefer(inner, p))>>(asio::prefer(inner, p));
  }
  template <typename F>
  void execute(F&& f) const noexcept {
    asio::execution::execute(inner, std::forward<F>(f));
  }
  bool operator==(const CountedExecutor& o) const noexcept { return inner == o.inner; }
  bool operator!=(const CountedExecutor& o) const noexcept { return inner != o.inner; }
};

TEST(Runtime, ATaskStepOnTheBlockingPoolGivesBackItsExecutor) {
  runtime::Chan<bool> done;
  {
    asio::any_io_executor ex(CountedExecutor<asio::io_context::executor_type>(runtime::io().get_executor()));
    asio::co_spawn(
        ex,
        [&]() -> runtime::Task<> {
          for (int i = 0; i < 3; ++i) co_await runtime::on_blocking([] {});
          done.send(true);
        },
        asio::detached);
  }
  ASSERT_EQ(done.recv_for(5s), std::optional<bool>(true));
  // The task's last copies go when its frame ends, just after it sent.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (g_counted_executors.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(g_counted_executors.load(), 0);
}

// A wake-up that comes while nobody waits is kept for the next wait, once however many come;
// a wait with none kept ends at its deadline, not woken.
TEST(Runtime, AWakeUpIsKeptOnceForTheNextWait) {
  runtime::Notify wake;
  runtime::Chan<std::vector<bool>> done;
  wake.notify();
  wake.notify();
  runtime::spawn_task([&]() -> runtime::Task<> {
    std::vector<bool> woken;
    woken.push_back(co_await wake.wait_until(runtime::Clock::now() + 5s));
    woken.push_back(co_await wake.wait_until(runtime::Clock::now() + 30ms));
    done.send(woken);
  });
  EXPECT_EQ(done.recv_for(5s), std::optional(std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kivo::test
