// Loads that end without a page, on real tab views: what the tab shows afterwards follows what
// the view still shows a moment later, the failure stays readable for whoever took a mark
// before the load, and the load's waiters are let go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "../support/env_guard.hpp"
#include "../support/tab_view_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "browser/agent/dispatch.hpp"
#include "browser/browser.hpp"
#include "browser/page_tools.hpp"
#include "browser/pages.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

namespace host = browser::host;
using namespace std::chrono_literals;

constexpr const char* kRefused = "http://kivoasset.localhost/";
constexpr const char* kRefusal = "kivo does not open this address in its browser";

class LoadFailures : public TabHostFixture {
 protected:
  void SetUp() override {
    vars_.set("XDG_DATA_HOME", (home_ / "data").string());
    vars_.set("XDG_CONFIG_HOME", (home_ / "config").string());
    vars_.set("HOME", home_.path().string());
    builder_.manage(std::make_shared<browser::BrowserState>());
    TabHostFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(browser::ensure_loaded(*app_).has_value());
    browser::tab_commands(table_);
    browser::page_commands(table_);
  }

  // The views outlive the test's application unless closed: their handlers would call into it.
  void TearDown() override {
    for (const auto& id : opened_) host::close_view(id);
    TabHostFixture::TearDown();
  }

  Result<shell::Reply> run(const std::string& name, const Json& args) {
    shell::Invocation call;
    call.name = name;
    call.app = app_;
    call.window = "main";
    call.args = args;
    return table_.at(name).body(call);
  }

  // Opens a tab the way the interface does and waits for its first load to end.
  std::string open(const std::string& url) {
    // A clean session: a profile's web data would outlive this test's home in the engine.
    auto opened = run("browser_tab_open", {{"args", {{"url", url}, {"session", {{"kind", "clean"}}}}}});
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
    if (!opened) return "";
    Json reply;
    if (auto* t = std::get_if<shell::JsonText>(&*opened)) reply = Json::parse(t->text);
    else if (auto* j = std::get_if<nlohmann::json>(&*opened)) reply = *j;
    auto id = reply.value("id", std::string());
    if (id.empty()) return id;
    opened_.push_back(id);
    EXPECT_TRUE(pump_until([&] { return !browser::tab_info(*app_, id)->loading; }, 20s)) << url;
    return id;
  }

  // A record for the view `id` opened by the fixture, as an open would make it, then `more`.
  void record(const std::string& id, const std::string& url, const std::function<void(browser::TabRec&)>& more) {
    browser::model::TabInfo info;
    info.id = id;
    info.window = "main";
    info.session = browser::model::SessionSpec::profile("default");
    info.url = url;
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    auto rec = browser::TabRec::make(info, kNonce, "profile-test", browser::now_ms());
    more(rec);
    st.inner().tabs.insert_or_assign(id, std::move(rec));
    st.inner().order.push_back(id);
  }

  // A task waiting for the tab's next load to end, as `wait_load_after` registers it.
  std::future<void> waiter(const std::string& id, std::uint64_t mark) {
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    browser::Inner::LoadWaiter w{mark, {}};
    auto done = w.signal.get_future();
    st.inner().load_waiters[id].push_back(std::move(w));
    return done;
  }

  browser::TabRec rec_of(const std::string& id) {
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    return st.inner().tabs.at(id);
  }

  kivo::testing::TempDir home_;
  kivo::testing::EnvGuard vars_;
  shell::CommandTable table_;
  std::vector<std::string> opened_;
  PageServer server_{{{"/page.html", "<title>P</title><body>p</body>"}}};
};

TEST_F(LoadFailures, ARefusedNavigationOverALivePageNamesThePageAgainAndTellsTheFailureToWhoeverWaited) {
  auto page = server_.url("/page.html");
  auto id = open(page);
  ASSERT_FALSE(id.empty());
  {
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    st.inner().tabs.at(id).user_load_at = st.inner().tabs.at(id).user_load_mark = 0;
  }
  auto mark = browser::load_mark(*app_, id);
  auto done = waiter(id, mark);
  auto before = rec_of(id).loads_ended;
  auto sent = run("browser_navigate", {{"id", id}, {"input", kRefused}});
  ASSERT_TRUE(sent.has_value()) << sent.error();
  // The user's own load, marked as such.
  EXPECT_GT(rec_of(id).user_load_at, 0u);
  EXPECT_GT(rec_of(id).user_load_mark, 0u);
  // The refusal is told a moment later, once the view shows what it will show: the load ends
  // then (the tab may read as not loading before the navigation has even begun).
  ASSERT_TRUE(pump_until([&] { return rec_of(id).loads_ended > before && !browser::tab_info(*app_, id)->loading; }, 10s));
  auto info = *browser::tab_info(*app_, id);
  EXPECT_EQ(info.url, page);
  EXPECT_EQ(info.load_error, std::nullopt);
  EXPECT_EQ(rec_of(id).loads_ended, before + 1);
  EXPECT_EQ(done.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(browser::agent::load_error_after(*app_, id, mark), std::optional<std::string>(kRefusal));
  // Whoever took the mark after the failure sees none.
  EXPECT_EQ(browser::agent::load_error_after(*app_, id, browser::load_mark(*app_, id)), std::nullopt);
}

TEST_F(LoadFailures, ARefusedNavigationInAnEmptyTabShowsTheRefusalUnderTheRefusedAddress) {
  auto id = open("about:blank");
  ASSERT_FALSE(id.empty());
  // A failure the tab showed before stays until the refusal says what the tab shows.
  {
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    st.inner().tabs.at(id).info.load_error = "an older failure";
  }
  auto done = waiter(id, browser::load_mark(*app_, id));
  const auto before = rec_of(id).loads_ended;
  ASSERT_TRUE(run("browser_navigate", {{"id", id}, {"input", kRefused}}).has_value());
  EXPECT_EQ(browser::tab_info(*app_, id)->load_error, std::optional<std::string>("an older failure"));
  // Judged once the refused load has ended (the tab may read as not loading before it has begun).
  ASSERT_TRUE(pump_until([&] { return rec_of(id).loads_ended > before && !browser::tab_info(*app_, id)->loading; }, 10s));
  auto info = *browser::tab_info(*app_, id);
  EXPECT_EQ(info.url, kRefused);
  EXPECT_EQ(info.load_error, std::optional<std::string>(kRefusal));
  EXPECT_EQ(done.wait_for(0s), std::future_status::ready);
}

TEST_F(LoadFailures, TheUsersNavigationIsMarkedAsTheUsersEvenWhenItsTextLoadsNothing) {
  auto id = open("about:blank");
  ASSERT_FALSE(id.empty());
  {
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    st.inner().tabs.at(id).user_load_at = st.inner().tabs.at(id).user_load_mark = 0;
  }
  EXPECT_FALSE(run("browser_navigate", {{"id", id}, {"input", "   "}}).has_value());
  EXPECT_GT(rec_of(id).user_load_at, 0u);
  EXPECT_GT(rec_of(id).user_load_mark, 0u);
}

TEST_F(LoadFailures, AStopIsNeverShownYetAnEarlierMarkReadsItAndTheViewsAddressIsTheTabs) {
  // A stop on a view showing about:blank names about:blank and shows nothing.
  const std::string id = "bt00000000000701";
  open_tab(id, "about:blank");
  record(id, "https://was.example/", [](browser::TabRec& rec) {
    rec.info.loading = true;
    rec.info.load_error = "an older failure";
    rec.loads_begun = rec.engine_load = 1;
  });
  auto done = waiter(id, 0);
  browser::on_load_failed(*app_, id, browser::kLoadStopped);
  // Nothing happens before the wait.
  EXPECT_TRUE(browser::tab_info(*app_, id)->loading);
  ASSERT_TRUE(pump_until([&] { return !browser::tab_info(*app_, id)->loading; }, 10s));
  auto info = *browser::tab_info(*app_, id);
  EXPECT_EQ(info.url, "about:blank");
  EXPECT_EQ(info.load_error, std::nullopt);
  EXPECT_TRUE(pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 5s));
  EXPECT_EQ(rec_of(id).loads_ended, 1u);
  EXPECT_EQ(browser::agent::load_error_after(*app_, id, 0), std::optional<std::string>(browser::kLoadStopped));
  EXPECT_EQ(browser::agent::load_error_after(*app_, id, 1), std::nullopt);
  host::close_view(id);
}

// A page's history change re-reads the view's address, except while the tab shows a failed
// load: the view still holds the page from before, and the tab names the address that failed
// (its panel and its Retry are about that one), not whatever the old page does with its own.
// Run in a child of its own: the visit check the report starts outlives the test otherwise.
TEST_F(LoadFailures, AHistoryChangeUnderAFailedLoadLeavesTheFailedAddressShown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string id = "bt00000000000702";
  const auto page = server_.url("/page.html");
  const std::string failed = "https://failed.example/";
  auto run_reports = [&] {
    open_tab(id, page);
    record(id, failed, [](browser::TabRec& rec) {
      rec.info.load_error = "the server did not answer";
      rec.info.can_go_back = true;
    });
    const std::string nav = std::string(R"({"n":")") + kNonce + R"(","t":"nav"})";
    std::string seen;
    // Shown as failed: nothing changes. Loading again (the failure no longer shown): the view's.
    for (bool loading : {false, true}) {
      {
        auto& st = browser::state(*app_);
        auto lock = st.lock();
        st.inner().tabs.at(id).info.loading = loading;
      }
      browser::on_page_message(*app_, id, page, nav);
      auto info = *browser::tab_info(*app_, id);
      seen += std::string(loading ? "loading" : "failed") + "=" + (info.url == page ? "page" : info.url) +
              (info.can_go_back ? " back " : " no-back ");
    }
    std::fprintf(stderr, "%s\n", seen.c_str());
    std::fflush(stderr);
    std::_Exit(0);
  };
  EXPECT_EXIT(run_reports(), ::testing::ExitedWithCode(0), "failed=https://failed.example/ back loading=page no-back ");
}

TEST_F(LoadFailures, WithoutAViewNothingChangesAndWithoutARecordTheWaitersAreStillLetGo) {
  // A record whose view has gone: nothing recorded, nobody let go.
  const std::string gone = "bt00000000000702";
  record(gone, "https://a.example/", [](browser::TabRec& rec) {
    rec.info.loading = true;
    rec.stopping = true;
  });
  auto kept = waiter(gone, 0);
  std::atomic<int> told{0};
  auto listener = app_->listen("browser:tab", [&](const shell::Json& tab) {
    if (tab.value("id", std::string()) == gone) ++told;
  });
  browser::on_load_failed(*app_, gone, kRefusal);
  // A view without a record: its waiters hear the end.
  const std::string bare = "bt00000000000703";
  open_tab(bare, server_.url("/page.html"));
  auto freed = waiter(bare, 0);
  browser::on_load_failed(*app_, bare, kRefusal);
  ASSERT_TRUE(pump_until([&] { return freed.wait_for(0s) == std::future_status::ready; }, 5s));
  pump_for(300ms);
  EXPECT_EQ(kept.wait_for(0s), std::future_status::timeout);
  auto rec = rec_of(gone);
  EXPECT_TRUE(rec.info.loading);
  EXPECT_EQ(rec.info.load_error, std::nullopt);
  EXPECT_EQ(rec.loads_ended, 0u);
  EXPECT_EQ(rec.load_failure, std::nullopt);
  // The stop it may have ended is over, but nothing the tab shows changed: no record goes out.
  EXPECT_FALSE(rec.stopping);
  EXPECT_EQ(told.load(), 0);
  app_->unlisten(listener);
  host::close_view(bare);
}

}  // namespace
}  // namespace kivo::test
