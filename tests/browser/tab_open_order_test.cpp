// Opening a tab checks its window before it reads a saved record or looks up the tab it
// copies: with no window open, that is the failure, and nothing is registered. Two opens of
// one reused id give one tab. An open waits for the main thread once, to make its view.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/env_guard.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "browser/tabs.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser {
namespace {

using namespace std::chrono_literals;

// An open of a copy of `source` or a restore, into `window` (none: the default window).
OpenRequest open_request(const std::string& window, bool asleep, bool duplicate, bool restore, const std::string& source) {
  OpenRequest req;
  req.url = "https://a.example/";
  req.window = window;
  req.asleep = asleep;
  if (duplicate) req.duplicate_of = source;
  if (restore) {
    req.session = model::SessionSpec::profile("default");
    req.restore_from = "bt0000000000beef";
  }
  return req;
}

// Which of a test's opening threads this is (0: none of them).
thread_local int opener = 0;

class TabOpenOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    ASSERT_TRUE(ensure_loaded(app).has_value());
  }
  void TearDown() override { set_window_profile(nullptr); }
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
    const OpenRequest req = open_request(c.window, c.asleep, c.duplicate, c.restore, gone);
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

// Two opens ask for the same reused id, and both have looked for an open tab with it before
// either registers one (the window-profile question, asked between the two, holds each until
// then; the first then registers, the second after it): the second hands back the tab the
// first registered, woken first when it asks for an awake tab, and the id has one tab.
TEST_F(TabOpenOrder, TwoOpensOfOneReusedIdGiveOneTab) {
  std::atomic<bool> second_looked = false;
  std::string id;
  auto until = [](const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  };
  set_window_profile([&](shell::App& a, const std::string&) -> std::optional<std::string> {
    if (opener == 1) until([&] { return second_looked.load(); });
    if (opener == 2) {
      second_looked = true;
      until([&] { return tab_info(a, id).has_value(); });
    }
    return std::nullopt;
  });
  struct Case {
    const char* name;
    std::string id;
    bool second_asleep;
    std::optional<std::string> second_error;  // none: it answers the first one's tab
  };
  const Case cases[] = {
      {"a restore batch and another both asleep", "bt00000000000c01", true, std::nullopt},
      // The tab is handed to the wake, whose failure here (this run has no window) is the answer.
      {"a restore batch and a wake", "bt00000000000c02", false, "no kivo window"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id = c.id;
    second_looked = false;
    auto request = [&](bool asleep) {
      OpenRequest req;
      req.url = "https://a.example/";
      req.window = "main";
      req.reuse_id = c.id;
      req.asleep = asleep;
      return req;
    };
    std::optional<Result<model::TabInfo>> first, second;
    std::atomic<int> finished = 0;
    std::thread one([&] {
      opener = 1;
      first = open_tab(app, request(true));
      finished++;
    });
    std::thread two([&] {
      opener = 2;
      second = open_tab(app, request(c.second_asleep));
      finished++;
    });
    EXPECT_TRUE(test::pump_until([&] { return finished.load() == 2; }, 20s));
    one.join();
    two.join();
    ASSERT_TRUE(first && *first) << (first ? first->error() : "no answer");
    EXPECT_EQ((*first)->id, c.id);
    EXPECT_TRUE((*first)->asleep);
    ASSERT_TRUE(second.has_value());
    if (c.second_error) {
      ASSERT_FALSE(*second) << "answered tab " << (*second)->id;
      EXPECT_EQ(second->error(), *c.second_error);
    } else {
      ASSERT_TRUE(*second) << second->error();
      EXPECT_EQ((*second)->id, c.id);
      EXPECT_TRUE((*second)->asleep);
    }
    ids.push_back(c.id);
    auto lock = state(app).lock();
    const auto& in = state(app).inner();
    EXPECT_EQ(in.order, ids);
    EXPECT_EQ(in.tabs.size(), ids.size());
    EXPECT_TRUE(in.tabs.count(c.id));
  }
}


// A window shell with one window, "main", that no view can be put into: the turn that makes
// a view answers "no window main", so the open ends there.
class OneLabelApp : public testing::WindowlessApp {
 public:
  std::vector<std::string> window_labels() const override { return {"main"}; }
};

// An open waits for the main thread once, for the turn that makes its view (and chooses the
// window when none was asked for); an asleep open that names its window never waits for it.
TEST(TabOpenWaits, AnOpenWaitsForTheMainThreadOnlyToMakeItsView) {
  testing::TempDir home;
  testing::EnvGuard env;
  env.set("XDG_DATA_HOME", (home / "data").string());
  env.set("XDG_CONFIG_HOME", (home / "config").string());
  env.set("HOME", home.path().string());
  OneLabelApp app;
  app.manage(std::make_shared<BrowserState>());
  ASSERT_TRUE(ensure_loaded(app).has_value());
  const std::string source = "bt00000000000d01";
  {
    model::TabInfo info;
    info.id = source;
    info.window = "main";
    info.url = "https://source.example/";
    info.title = "Source";
    info.session = model::SessionSpec::profile("default");
    auto lock = state(app).lock();
    state(app).inner().tabs.insert_or_assign(source, TabRec::make(info, "nonce", "profile:default", now_ms()));
    state(app).inner().order.push_back(source);
  }
  struct Case {
    const char* name;
    std::string window;
    bool asleep;
    bool duplicate;
    bool restore;
    int turns;
    std::string error;  // empty: the open succeeds
  };
  const Case cases[] = {
      {"restore, no window", "", false, false, true, 1, "no window main"},
      {"copy, no window", "", false, true, false, 1, "no window main"},
      {"copy into a named window", "main", false, true, false, 1, "no window main"},
      {"plain open, no window", "", false, false, false, 1, "no window main"},
      {"asleep copy into a named window", "main", true, true, false, 0, ""},
      {"asleep restore into a named window", "main", true, false, true, 0, ""},
      {"asleep copy, no window", "", true, true, false, 1, ""},
  };
  std::vector<std::string> kept{source};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenRequest req = open_request(c.window, c.asleep, c.duplicate, c.restore, source);
    std::atomic<bool> done = false;
    std::optional<Result<model::TabInfo>> got;
    std::thread caller([&] {
      got = open_tab(app, req);
      done = true;
    });
    // Each stretch in which the main thread has work queued is one wait of the open.
    int turns = 0;
    auto end = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < end) {
      if (shell::main_queue_empty()) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      turns++;
      while (!shell::main_queue_empty()) g_main_context_iteration(nullptr, FALSE);
    }
    caller.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(turns, c.turns);
    if (c.error.empty()) {
      ASSERT_TRUE(*got) << got->error();
      EXPECT_EQ((*got)->window, "main");
      EXPECT_EQ((*got)->title, c.duplicate ? "Source" : "");
      kept.push_back((*got)->id);
    } else {
      ASSERT_FALSE(*got);
      EXPECT_EQ(got->error(), c.error);
    }
    auto lock = state(app).lock();
    EXPECT_EQ(state(app).inner().order, kept) << "a tab whose view was not made is forgotten";
  }
}

}  // namespace
}  // namespace kivo::browser
