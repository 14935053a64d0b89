// "app.info" reads the running state, the configuration and the pause as one picture: the
// running-state lock is held while the answer is built, and the configuration's and the
// pause's own locks are taken inside it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/agent_actions.hpp"
#include "control/control.hpp"
#include "control/core/state.hpp"

namespace kivo::control {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace aa = agent_actions;

// While another thread holds `inner`, "app.info" (run here, on the main thread, so that its
// window list needs no event loop) waits for it; meanwhile the running-state lock must stay
// taken for a steady 200 ms, which it does only when `inner` is asked for under it.
bool running_lock_held_while_waiting_for(ControlState& st, std::mutex& inner, testing::WindowlessApp& app) {
  std::promise<void> locked;
  std::atomic<bool> answered{false};
  std::atomic<bool> held{false};
  std::thread other([&] {
    std::unique_lock hold(inner);
    locked.set_value();
    auto steady_since = std::chrono::steady_clock::now();
    bool was_held = false;
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      bool now_held = !st.running_mutex.try_lock();
      if (!now_held) st.running_mutex.unlock();
      if (now_held && !was_held) steady_since = std::chrono::steady_clock::now();
      was_held = now_held;
      if (now_held && std::chrono::steady_clock::now() - steady_since >= 200ms) {
        held = true;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    hold.unlock();
  });
  locked.get_future().wait();
  json args;
  aa::Call call{app, args, json{{"kind", "external"}}, "Agent (outside kivo)", std::nullopt, std::nullopt};
  auto answer = aa::find("app.info")->body(call);
  answered = answer.has_value() && (*answer)["app"] == "kivo";
  other.join();
  return held && answered;
}

TEST(AppInfo, HoldsTheRunningStateLockWhileItReadsTheConfigurationAndThePause) {
  testing::TempDir dir;
  testing::WindowlessApp app;
  auto state = std::make_shared<ControlState>(dir.path() / "control");
  app.manage(state);
  register_agent_actions();
  ASSERT_TRUE(aa::find("app.info"));
  EXPECT_TRUE(running_lock_held_while_waiting_for(*state, state->config_mutex, app)) << "the configuration";
  EXPECT_TRUE(running_lock_held_while_waiting_for(*state, state->pause_mutex, app)) << "the pause";
}

}  // namespace
}  // namespace kivo::control
