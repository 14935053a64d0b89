// Opening a tab checks its window before it reads a saved record or looks up the tab it
// copies: with no window open, that is the failure, and nothing is registered.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"

namespace kivo::browser {
namespace {

using namespace std::chrono_literals;

class TabOpenOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    ASSERT_TRUE(ensure_loaded(app).has_value());
  }
  // From a thread of its own, as a command's task opens; the main-thread steps run on this
  // test's thread, which keeps the main loop turning meanwhile.
  Result<model::TabInfo> open(const OpenRequest& req) {
    std::optional<Result<model::TabInfo>> got;
    std::thread caller([&] { got = open_tab(app, req); });
    EXPECT_TRUE(test::pump_until([&] { return got.has_value(); }, 20s));
    caller.join();
    return *got;
  }

  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
};

TEST_F(TabOpenOrder, NoWindowIsTheFailureBeforeASavedRecordOrACopysSource) {
  const std::string gone = "bt0000000000dead";
  struct Case {
    const char* name;
    std::string window;
    bool asleep;
    bool duplicate;
    bool restore;
    std::string error;
  };
  const Case cases[] = {
      {"copy of a closed tab, no window", "", false, true, false, "no kivo window"},
      {"asleep copy of a closed tab, no window", "", true, true, false, "no kivo window"},
      {"copy of a closed tab into a named window", "main", false, true, false,
       "no tab " + gone + " — list them with browser.tabs"},
      {"restore, no window", "", false, false, true, "no kivo window"},
      {"asleep restore, no window", "", true, false, true, "no kivo window"},
      {"plain open, no window", "", false, false, false, "no kivo window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRequest req;
    req.url = "https://a.example/";
    req.window = c.window;
    req.asleep = c.asleep;
    if (c.duplicate) req.duplicate_of = gone;
    if (c.restore) {
      req.session = model::SessionSpec::profile("default");
      req.restore_from = "bt0000000000beef";
    }
    std::uint64_t seq_before;
    {
      auto lock = state(app).lock();
      seq_before = state(app).inner().clean_seq;
    }
    auto opened = open(req);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.error);
    auto lock = state(app).lock();
    EXPECT_TRUE(state(app).inner().tabs.empty());
    EXPECT_TRUE(state(app).inner().order.empty());
    EXPECT_EQ(state(app).inner().clean_seq, seq_before) << "no container was chosen";
  }
}

}  // namespace
}  // namespace kivo::browser
