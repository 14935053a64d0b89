// What a tab's record changes announce to the windows while a load runs and after it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/tabs.hpp"

namespace kivo::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kTab = "bt000000000000a1";

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class TabAnnouncements : public ::testing::Test {
 protected:
  void SetUp() override {
    vars.set("XDG_DATA_HOME", (home / "data").string());
    vars.set("XDG_CONFIG_HOME", (home / "config").string());
    vars.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    ASSERT_TRUE(ensure_loaded(app).has_value());
    model::TabInfo info;
    info.id = kTab;
    info.window = "main";
    info.session = model::SessionSpec::profile("default");
    info.url = "https://example.com/";
    info.title = "Example";
    info.content_type = "text/html";
    auto lock = state(app).lock();
    state(app).inner().tabs.insert_or_assign(kTab, TabRec::make(info, "00112233445566778899aabbccddeeff", "profile:default", now_ms()));
    state(app).inner().order.push_back(kTab);
  }
  void TearDown() override { ASSERT_TRUE(pump_until([&] { return state(app).jobs() == 0; })); }

  std::vector<json> records() {
    std::lock_guard lock(app.events_mutex);
    std::vector<json> out;
    for (const auto& [n, p] : app.events)
      if (n == "browser:tab") out.push_back(p);
    return out;
  }
  void change(const std::function<void(TabRec&)>& f) { update_tab(app, kTab, f); }
  void start_load(const std::string& url) {
    change([&](TabRec& r) {
      r.info.url = url;
      r.info.loading = true;
    });
  }

  testing::TempDir home;
  testing::EnvGuard vars;
  testing::WindowlessApp app;
};

TEST_F(TabAnnouncements, DuringALoadThePagesOwnDetailsWaitForTheFinishWhichCarriesThem) {
  start_load("https://example.com/next");
  ASSERT_EQ(records().size(), 1u) << "the load's start goes out at once";
  EXPECT_TRUE(records()[0]["loading"].get<bool>());
  // The steps of the page's load that only tell of the new document.
  const std::vector<std::function<void(TabRec&)>> steps = {
      [](TabRec& r) { r.info.title = ""; },
      [](TabRec& r) { r.info.content_type.reset(); },
      [](TabRec& r) { r.info.can_go_back = true; },
      [](TabRec& r) { r.info.content_type = "application/json"; },
      [](TabRec& r) { r.info.title = "Next"; },
  };
  for (std::size_t i = 0; i < steps.size(); i++) {
    change(steps[i]);
    EXPECT_EQ(records().size(), 1u) << "step " << i;
  }
  change([](TabRec& r) { r.info.loading = false; });
  auto all = records();
  ASSERT_EQ(all.size(), 2u);
  const auto& finish = all[1];
  EXPECT_FALSE(finish["loading"].get<bool>());
  EXPECT_EQ(finish["title"], "Next");
  EXPECT_EQ(finish["contentType"], "application/json");
  EXPECT_TRUE(finish["canGoBack"].get<bool>());
  // Once loaded, a page's new title is news at once.
  change([](TabRec& r) { r.info.title = "Next, renamed"; });
  ASSERT_EQ(records().size(), 3u);
  EXPECT_EQ(records()[2]["title"], "Next, renamed");
  // Nothing kept back is left to come later.
  std::this_thread::sleep_for(400ms);
  pump_until([] { return true; });
  EXPECT_EQ(records().size(), 3u);
}

TEST_F(TabAnnouncements, AChangeBeyondThePagesDetailsGoesOutAtOnceWithWhatWasKeptBack) {
  start_load("https://example.com/next");
  change([](TabRec& r) { r.info.title = "Next"; });
  ASSERT_EQ(records().size(), 1u);
  change([](TabRec& r) { r.info.zoom = 1.5; });
  auto all = records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[1]["loading"].get<bool>());
  EXPECT_EQ(all[1]["title"], "Next");
  EXPECT_EQ(all[1]["zoom"], 1.5);
}

TEST_F(TabAnnouncements, ALongLoadTellsOfItsTitleAMomentLaterWithoutWaitingForItsEnd) {
  start_load("https://example.com/slow");
  auto asked = std::chrono::steady_clock::now();
  change([](TabRec& r) { r.info.title = "Slow page"; });
  ASSERT_EQ(records().size(), 1u);
  ASSERT_TRUE(pump_until([&] { return records().size() == 2; }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 200ms);
  auto late = records()[1];
  EXPECT_TRUE(late["loading"].get<bool>());
  EXPECT_EQ(late["title"], "Slow page");
  // A second change waits again, and the finish still goes out at once.
  change([](TabRec& r) { r.info.content_type = "text/plain"; });
  change([](TabRec& r) { r.info.loading = false; });
  ASSERT_EQ(records().size(), 3u);
  EXPECT_EQ(records()[2]["contentType"], "text/plain");
  std::this_thread::sleep_for(400ms);
  pump_until([] { return true; });
  EXPECT_EQ(records().size(), 3u) << "the finished load's wait has nothing left to say";
}

TEST_F(TabAnnouncements, AnEarlierLoadsWaitDoesNotAnnounceTheNextLoadsDetailsEarly) {
  // The first load keeps a title back and finishes at once; the next load keeps its own back.
  start_load("https://example.com/one");
  change([](TabRec& r) { r.info.title = "One"; });
  change([](TabRec& r) { r.info.loading = false; });
  ASSERT_EQ(records().size(), 2u);
  std::this_thread::sleep_for(150ms);
  start_load("https://example.com/two");
  auto kept = std::chrono::steady_clock::now();
  change([](TabRec& r) { r.info.title = "Two"; });
  ASSERT_EQ(records().size(), 3u);
  // The first wait's time comes and goes; only the second one's own time announces it.
  ASSERT_TRUE(pump_until([&] { return records().size() == 4; }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - kept, 200ms);
  EXPECT_EQ(records()[3]["title"], "Two");
}

}  // namespace
}  // namespace kivo::browser
