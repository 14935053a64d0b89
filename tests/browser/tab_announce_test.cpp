// What a tab's record changes announce to the windows while a load runs and after it: every
// change, at once, with the whole record.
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

TEST_F(TabAnnouncements, EachChangeOfALoadingTabGoesOutAtOnceWithTheWholeRecordAfterIt) {
  start_load("https://example.com/next");
  ASSERT_EQ(records().size(), 1u) << "the load's start goes out at once";
  EXPECT_TRUE(records()[0]["loading"].get<bool>());
  // The steps of the page's load that tell of the new document, each checked in the record
  // that announces it, together with what the steps before it left.
  struct Step {
    const char* what;
    std::function<void(TabRec&)> change;
    std::function<void(const json&)> check;
  };
  const std::vector<Step> steps = {
      {"empty title", [](TabRec& r) { r.info.title = ""; }, [](const json& t) { EXPECT_EQ(t["title"], ""); }},
      {"type gone", [](TabRec& r) { r.info.content_type.reset(); },
       [](const json& t) {
         EXPECT_FALSE(t.contains("contentType"));
         EXPECT_EQ(t["title"], "");
       }},
      {"history", [](TabRec& r) { r.info.can_go_back = true; },
       [](const json& t) { EXPECT_TRUE(t["canGoBack"].get<bool>()); }},
      {"type", [](TabRec& r) { r.info.content_type = "application/json"; },
       [](const json& t) {
         EXPECT_EQ(t["contentType"], "application/json");
         EXPECT_TRUE(t["canGoBack"].get<bool>());
       }},
      {"title", [](TabRec& r) { r.info.title = "Next"; },
       [](const json& t) {
         EXPECT_EQ(t["title"], "Next");
         EXPECT_TRUE(t["loading"].get<bool>());
       }},
      {"finish", [](TabRec& r) { r.info.loading = false; },
       [](const json& t) {
         EXPECT_FALSE(t["loading"].get<bool>());
         EXPECT_EQ(t["title"], "Next");
         EXPECT_EQ(t["contentType"], "application/json");
       }},
  };
  for (std::size_t i = 0; i < steps.size(); i++) {
    change(steps[i].change);
    auto all = records();
    ASSERT_EQ(all.size(), i + 2) << steps[i].what;
    EXPECT_EQ(all.back()["url"], "https://example.com/next") << steps[i].what;
    steps[i].check(all.back());
  }
  // A report that changes nothing of the record is announced all the same, with the record as
  // it stands, and nothing else comes later.
  change([](TabRec& r) { r.info.title = "Next"; });
  std::this_thread::sleep_for(400ms);
  pump_until([] { return true; });
  auto all = records();
  ASSERT_EQ(all.size(), steps.size() + 2);
  EXPECT_EQ(all.back(), all[all.size() - 2]);
}

TEST_F(TabAnnouncements, TwoChangesInARowGiveTwoRecords) {
  start_load("https://example.com/next");
  change([](TabRec& r) { r.info.title = "Next"; });
  change([](TabRec& r) { r.info.zoom = 1.5; });
  auto all = records();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1]["title"], "Next");
  EXPECT_EQ(all[1]["zoom"], 1.0);
  EXPECT_TRUE(all[2]["loading"].get<bool>());
  EXPECT_EQ(all[2]["title"], "Next");
  EXPECT_EQ(all[2]["zoom"], 1.5);
}

}  // namespace
}  // namespace kivo::browser
