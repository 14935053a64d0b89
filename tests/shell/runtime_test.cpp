// The runtime's pools, timers and channel, and the main-thread queue.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <thread>

#include "harness.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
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
  // From several pool threads at once; each thread's posts keep their order.
  runtime::spawn([&] {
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

}  // namespace
}  // namespace kivo::test
