// Muting a tab and moving tabs, as a window sends the commands: the record's checks and
// updates are the task pool's and need no turn of the main thread; only the step of a live
// view goes there, and nothing waits for it: the answer follows once the main thread took it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../support/browser_tabs.hpp"
#include "../support/env_guard.hpp"
#include "../support/responder_recorder.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using testing::Answer;
using testing::record_answers;

constexpr const char* kAsleep = "bt000000000000d1";
constexpr const char* kAwake = "bt000000000000d2";  // its record says awake; no view behind it

class TabMediaMove : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    ASSERT_TRUE(ensure_loaded(app).has_value());
    testing::put_tab(app, kAsleep, "https://ann:secret@a.example/", [](TabRec& rec) {
      rec.info.asleep = true;
      rec.info.window = "main";
    });
    testing::put_tab(app, kAwake, "https://b.example/", [](TabRec& rec) {
      rec.info.window = "main";
      rec.info.camera = "on";
    });
  }
  void TearDown() override { test::pump_for(50ms); }

  // Hands the call to the matcher on this test's thread, the main thread, and waits for the
  // answer, `wait` at most, without turning the main loop.
  std::shared_ptr<Answer> send(const std::string& name, json args, std::chrono::milliseconds wait = 2s) {
    shell::Invocation c;
    c.name = name;
    c.args = std::move(args);
    c.window = "main";
    c.app = &app;
    auto answer = record_answers(c);
    EXPECT_TRUE(handler(c));
    answer->sleep_until_answered(1, wait);
    return answer;
  }
  model::TabInfo record(const std::string& id) { return *tab_info(app, id); }
  std::size_t told() { return app.sent("browser:tab").size(); }

  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
};

TEST_F(TabMediaMove, RecordWorkAnswersWithoutTheMainThread) {
  const std::string asleep = kAsleep, awake = kAwake;
  struct Case {
    const char* name;
    json args;
    std::optional<std::string> error;  // none: it succeeds
    std::size_t told;                  // "browser:tab" events
  };
  const Case cases[] = {
      {"browser_tab_mute", {{"id", "bt000000000000ff"}}, "no tab bt000000000000ff — list them with browser.tabs", 0},
      {"browser_tab_mute", {{"id", awake}}, "pass audio, camera or microphone (true: mute, false: unmute)", 0},
      {"browser_tab_mute", {{"id", awake}, {"microphone", true}},
       "the page does not use the microphone now — nothing to mute", 0},
      {"browser_tab_mute", {{"id", asleep}, {"camera", false}}, "the page does not use the camera now — nothing to mute",
       0},
      {"browser_tab_mute", {{"id", asleep}, {"audio", true}}, std::nullopt, 1},
      {"browser_tabs_move", {{"ids", {asleep}}, {"window", "w9"}}, std::nullopt, 1},
      {"browser_tabs_move", {{"ids", json::array()}, {"window", "w9"}}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto before = told();
    auto answer = send(c.name, c.args);
    ASSERT_TRUE(answer->answered()) << "answered with the main loop standing still";
    std::lock_guard lock(answer->mutex);
    EXPECT_EQ(answer->error, c.error);
    EXPECT_EQ(told(), before + c.told);
  }
  auto slept = record(asleep);
  EXPECT_TRUE(slept.muted);
  EXPECT_EQ(slept.window, "w9");
  EXPECT_EQ(slept.url, "https://ann@a.example/") << "published without the password";
  EXPECT_FALSE(record(awake).muted);
}

TEST_F(TabMediaMove, AViewsStepWaitsForTheMainThreadAndAFailureThereChangesNothing) {
  const std::string asleep = kAsleep, awake = kAwake;
  struct Case {
    const char* name;
    json args;
    std::string error;
    std::size_t told;
  };
  const Case cases[] = {
      {"browser_tab_mute", {{"id", awake}, {"audio", true}, {"camera", true}}, "no tab " + awake, 0},
      // The sleeping tab moves first, then the live one's view has no window to go to.
      {"browser_tabs_move", {{"ids", {asleep, awake, asleep}}, {"window", "w2"}}, "no window w2", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto before = told();
    auto answer = send(c.name, c.args, 300ms);
    EXPECT_FALSE(answer->answered()) << "the view's step is the main thread's";
    ASSERT_TRUE(answer->turn_until_answered(1, 5s));
    test::pump_for(20ms);
    std::lock_guard lock(answer->mutex);
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->error, std::optional<std::string>(c.error));
    EXPECT_EQ(told(), before + c.told);
  }
  auto live = record(awake);
  EXPECT_FALSE(live.muted);
  EXPECT_EQ(live.camera, std::optional<std::string>("on"));
  EXPECT_EQ(live.window, "main");
  EXPECT_EQ(record(asleep).window, "w2") << "moved before the live tab's refusal, and only once";
}

}  // namespace
}  // namespace kivo::browser
