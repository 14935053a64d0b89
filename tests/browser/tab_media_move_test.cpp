// Muting a tab and moving tabs, as a window sends the commands: the record's checks and
// updates are the task pool's and need no turn of the main thread; only the step of a live
// view goes there, and nothing waits for it: the answer follows once the main thread took it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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

// The main queue stays closed for good once the loop has ended, so this runs in a child.
class TabMediaMoveDeathTest : public TabMediaMove {
 protected:
  // Every command whose view step is the main thread's, sent once that step cannot be handed
  // over any more: each is answered once, at once, with the reason, and no record changes.
  [[noreturn]] void send_after_the_end() {
    const std::string awake = kAwake;
    shell::close_main_queue();
    const std::pair<const char*, json> calls[] = {
        {"browser_tab_show", {{"args", {{"id", awake}, {"visible", true}, {"focus", true}}}}},
        {"browser_tab_show", {{"args", {{"id", awake}, {"visible", false}}}}},
        {"browser_pages_set_hidden", {{"ids", {awake}}, {"hidden", true}}},
        {"browser_tab_mute", {{"id", awake}, {"audio", true}}},
        {"browser_tabs_move", {{"ids", {awake}}, {"window", "w2"}}},
    };
    std::string out;
    auto before = told();
    for (const auto& [name, args] : calls) {
      auto answer = send(name, args, 5s);
      std::this_thread::sleep_for(20ms);
      std::lock_guard lock(answer->mutex);
      out += std::string(name) + ":" + std::to_string(answer->count) + ":" + answer->error.value_or("none") + "|";
    }
    bool shown = false, focused = false;
    {
      auto& st = state(app);
      auto lock = st.lock();
      shown = st.inner().tabs.at(awake).visible;
      focused = st.inner().shown_tab.has_value();
    }
    auto after = record(awake);
    std::fprintf(stderr, "%s shown=%d focused=%d muted=%d window=%s told=%zu\n", out.c_str(), shown ? 1 : 0,
                 focused ? 1 : 0, after.muted ? 1 : 0, after.window.c_str(), told() - before);
    std::fflush(stderr);
    std::_Exit(0);
  }
};

TEST_F(TabMediaMoveDeathTest, AViewsStepOnceTheLoopHasEndedAnswersTheMainThreadUnavailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string gone = ":1:main thread unavailable: the main loop has ended\\|";
  EXPECT_EXIT(send_after_the_end(), ::testing::ExitedWithCode(0),
              "browser_tab_show" + gone + "browser_tab_show" + gone + "browser_pages_set_hidden" + gone +
                  "browser_tab_mute" + gone + "browser_tabs_move" + gone +
                  " shown=0 focused=0 muted=0 window=main told=0");
}

}  // namespace
}  // namespace kivo::browser
