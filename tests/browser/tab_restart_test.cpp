// Restarting a tab: its discard comes first, and asks for no refusal, so a tab on screen is
// restarted as a hidden one is; the wake's failure is then the answer, as the wake gave it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "../support/browser_tabs.hpp"
#include "../support/env_guard.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "browser/sleep.hpp"

namespace kivo::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class TabRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    sleep::commands(table);
  }
  void TearDown() override {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (state(app).jobs() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(state(app).jobs(), 0u);
  }
  // The command as the interface sends it, from a thread of its own: its main-thread steps
  // run on this test's thread, which keeps the main loop turning meanwhile.
  Result<shell::Reply> restart(const std::string& id) {
    shell::Invocation call;
    call.name = "browser_tab_restart";
    call.app = &app;
    call.args = {{"id", id}};
    std::optional<Result<shell::Reply>> got;
    std::thread caller([&] { got = table.at("browser_tab_restart").body(call); });
    EXPECT_TRUE(test::pump_until([&] { return got.has_value(); }, 20s));
    caller.join();
    return *got;
  }
  struct Marks {
    bool asleep, waking, discarding, on_screen;
  };
  Marks record(const std::string& id) {
    auto& st = state(app);
    auto lock = st.lock();
    const auto& rec = st.inner().tabs.at(id);
    return {rec.info.asleep, rec.info.waking, rec.discarding, rec.visible};
  }
  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
  shell::CommandTable table;
};

TEST_F(TabRestart, ATabOnScreenRestartsAsAHiddenOneDoes) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  struct Case {
    const char* id;
    bool on_screen;
    bool store;          // whether the record has a web-data container
    const char* answer;  // the restart's failure text
    bool asleep;         // after the restart
    std::size_t told;    // "browser:tab" events the restart sends
  };
  // These records have no view: the discard goes through. Without a web-data container the
  // wake then fails for want of a store and tells nothing; with one it fails on the main
  // thread, as its step found no window for the view, and that step's own text is the answer.
  const Case cases[] = {
      {"bt00000000000071", true, false, "tab bt00000000000071 cannot wake (no store)", true, 1},
      {"bt00000000000072", false, false, "tab bt00000000000072 cannot wake (no store)", true, 1},
      {"bt00000000000073", false, true, "no kivo window", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    testing::put_tab(app, c.id, "https://meet.example/room", [&](TabRec& rec) {
      rec.visible = c.on_screen;
      rec.info.session = model::SessionSpec::profile("default");
      if (c.store) rec.container_rec = model::Container{"profile:default", home / "data" / "default", false};
    });
    auto events = app.sent("browser:tab").size();
    auto answer = restart(c.id);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.answer);
    auto rec = record(c.id);
    EXPECT_EQ(rec.asleep, c.asleep);
    EXPECT_FALSE(rec.waking);
    EXPECT_FALSE(rec.discarding) << "the discard's mark is let go";
    // The finished discard tells of the sleep (the wake refused for want of a store changes
    // nothing and tells nothing; one that failed later tells that the tab stopped waking).
    EXPECT_EQ(app.sent("browser:tab").size() - events, c.told);
  }
  // An unknown tab is named as the discard names it.
  auto unknown = restart("bt0000000000007f");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "no tab bt0000000000007f");
}

// A tab whose wake has not settled is not put back to sleep, by any of the paths that
// discard it: each answers that the tab is waking and leaves it as it was. One that another
// discard is dropping waits for that one to end, then answers as the tab then is (asleep:
// nothing more freed; still awake: its own discard).
TEST_F(TabRestart, ADiscardRefusesAWakingTabAndOneAnotherDiscardHandles) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  auto discard = [&](const std::string& id, std::optional<Result<std::uint64_t>>& got) {
    return std::thread([&, id] { got = sleep::discard_tab(app, id); });
  };
  auto set = [&](const std::string& id, auto change) {
    auto lock = state(app).lock();
    change(state(app).inner().tabs.at(id));
  };
  auto command = [&](const char* name, const std::string& id) -> Status {
    shell::Invocation call;
    call.name = name;
    call.app = &app;
    call.args = {{"id", id}};
    std::optional<Result<shell::Reply>> got;
    std::thread caller([&] { got = table.at(name).body(call); });
    EXPECT_TRUE(test::pump_until([&] { return got.has_value(); }, 20s));
    caller.join();
    if (!*got) return fail(got->error());
    return {};
  };

  const std::pair<const char*, std::function<Status(const std::string&)>> paths[] = {
      {"discard",
       [&](const std::string& id) -> Status {
         std::optional<Result<std::uint64_t>> got;
         auto t = discard(id, got);
         EXPECT_TRUE(test::pump_until([&] { return got.has_value(); }, 20s));
         t.join();
         if (!*got) return fail(got->error());
         return {};
       }},
      {"browser_tab_sleep", [&](const std::string& id) { return command("browser_tab_sleep", id); }},
      {"browser_tab_restart", [&](const std::string& id) { return command("browser_tab_restart", id); }},
  };
  for (const auto& [path, run] : paths) {
    SCOPED_TRACE(path);
    const std::string id = "bt00000000000081";
    {
      auto lock = state(app).lock();
      state(app).inner().tabs.erase(id);
    }
    testing::put_tab(app, id, "https://meet.example/a", [](TabRec& rec) {
      rec.info.waking = true;
      rec.footprint = 4096;
    });
    auto events = app.sent("browser:tab").size();
    auto answer = run(id);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "the tab is waking up — try again in a moment");
    auto rec = record(id);
    EXPECT_FALSE(rec.asleep);
    EXPECT_TRUE(rec.waking);
    EXPECT_FALSE(rec.discarding);
    {
      auto lock = state(app).lock();
      EXPECT_EQ(state(app).inner().tabs.at(id).footprint, 4096u) << "nothing was freed";
    }
    EXPECT_EQ(app.sent("browser:tab").size(), events) << "a refused discard tells nothing";
  }

  // Once settled, the same tab sleeps.
  set("bt00000000000081", [](TabRec& rec) { rec.info.waking = false; });
  std::optional<Result<std::uint64_t>> slept;
  auto settled = discard("bt00000000000081", slept);
  EXPECT_TRUE(test::pump_until([&] { return slept.has_value(); }, 20s));
  settled.join();
  ASSERT_TRUE(slept->has_value()) << slept->error();
  EXPECT_EQ(**slept, 4096u);
  EXPECT_TRUE(record("bt00000000000081").asleep);

  // A tab another discard is handling is refused the same way and left as it is: two discards
  // never save and drop one page.
  testing::put_tab(app, "bt00000000000082", "https://meet.example/b", [](TabRec& rec) {
    rec.discarding = true;
    rec.footprint = 2048;
  });
  std::optional<Result<std::uint64_t>> second;
  auto refused = discard("bt00000000000082", second);
  EXPECT_TRUE(test::pump_until([&] { return second.has_value(); }, 20s));
  refused.join();
  ASSERT_FALSE(second->has_value());
  EXPECT_EQ(second->error(), "the tab is waking up — try again in a moment");
  auto rec = record("bt00000000000082");
  EXPECT_FALSE(rec.asleep);
  EXPECT_TRUE(rec.discarding) << "the mark stays the other discard's";
  {
    auto lock = state(app).lock();
    EXPECT_EQ(state(app).inner().tabs.at("bt00000000000082").footprint, 2048u) << "nothing was freed";
  }
}

// The refusal reads the keep-awake preferences in the same hold of the browser lock as the
// tab: a site the user begins to keep awake while the request waits for the lock refuses it.
TEST_F(TabRestart, TheSleepRefusalReadsTheSettingsUnderTheBrowserLock) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  testing::put_tab(app, "bt00000000000091", "https://kept.example/page");
  std::optional<std::optional<std::string>> refusal;
  std::thread asker;
  {
    auto lock = state(app).lock();
    asker = std::thread([&] { refusal = sleep::sleep_refusal(app, "bt00000000000091"); });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(refusal.has_value()) << "it waits for the lock";
    std::filesystem::create_directories(home / "config");
    std::ofstream(home / "config" / "settings.json") << json{{"browser", {{"keepAwakeSites", {"kept.example"}}}}}.dump();
  }
  asker.join();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal, std::optional<std::string>("a site you keep awake"));
}

// Sleeping a tab asks only why it must stay awake: before the browser has loaded no tab is
// open, so the answer names the missing tab, not the browser data that could not be made.
TEST_F(TabRestart, ASleepBeforeTheBrowserLoadedNamesTheMissingTab) {
  std::filesystem::create_directories(home / "data");
  std::ofstream(home / "data" / "browser") << "in the way";
  shell::Invocation call;
  call.name = "browser_tab_sleep";
  call.app = &app;
  call.args = {{"id", "bt0000000000007e"}};
  auto answer = table.at("browser_tab_sleep").body(call);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "this tab stays awake: no tab bt0000000000007e — list them with browser.tabs");
  auto lock = state(app).lock();
  EXPECT_FALSE(state(app).inner().loaded);
}

}  // namespace
}  // namespace kivo::browser
