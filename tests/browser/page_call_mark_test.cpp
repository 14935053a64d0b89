// The time of a tab's last page call, on a real view: a call the page took is marked when its
// wait ends, whatever that wait gave; a call the page refused never began its wait and leaves
// the mark as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/tab_view_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "browser/browser.hpp"
#include "browser/pages.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

namespace host = browser::host;
using namespace std::chrono_literals;

class PageCallMark : public TabHostFixture {
 protected:
  void SetUp() override {
    vars_.set("XDG_DATA_HOME", (home_ / "data").string());
    vars_.set("XDG_CONFIG_HOME", (home_ / "config").string());
    vars_.set("HOME", home_.path().string());
    builder_.manage(std::make_shared<browser::BrowserState>());
    TabHostFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(browser::ensure_loaded(*app_).has_value());
  }
  void TearDown() override {
    for (const auto& id : opened_) host::close_view(id);
    TabHostFixture::TearDown();
  }

  // The view's tab record, holding `nonce`: the page's helper takes only calls that carry its own.
  void record(const std::string& id, const std::string& nonce) {
    browser::model::TabInfo info;
    info.id = id;
    info.window = "main";
    info.session = browser::model::SessionSpec::profile("default");
    info.url = server_.url("/page.html");
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    st.inner().tabs.insert_or_assign(id, browser::TabRec::make(info, nonce, "profile-test", browser::now_ms()));
    st.inner().order.push_back(id);
  }
  std::uint64_t mark_of(const std::string& id) {
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    return st.inner().tabs.at(id).last_call_at;
  }
  // From a thread of its own, as an agent's action calls; the main-thread steps run on this
  // test's thread, which keeps the main loop turning meanwhile.
  Result<std::string> eval(const std::string& id) {
    std::optional<Result<std::string>> got;
    std::thread caller([&] { got = browser::page_eval_expression(*app_, id, "1 + 1", false, 1s); });
    EXPECT_TRUE(pump_until([&] { return got.has_value(); }, 20s));
    caller.join();
    return *got;
  }

  kivo::testing::TempDir home_;
  kivo::testing::EnvGuard vars_;
  std::vector<std::string> opened_;
  PageServer server_{{{"/page.html", "<title>P</title><body>p</body>"}}};
};

TEST_F(PageCallMark, OnlyACallThePageTookMarksTheTabsLastPageCall) {
  struct Case {
    const char* id;
    bool own_nonce;   // the record's nonce is the one the view's helper holds
    std::string error;
    bool marked;
  };
  // The view's page messages go to the fixture, not to the tab: a call it took is never
  // answered and ends by its limit.
  const Case cases[] = {
      {"bt00000000000301", false, "the page did not take the call (\"denied\")", false},
      {"bt00000000000302", true, "evalThunk timed out after 1s (the page may still be loading)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    open_tab(c.id, server_.url("/page.html"));
    opened_.push_back(c.id);
    record(c.id, c.own_nonce ? kNonce : "ffffffffffffffffffffffffffffffff");
    auto before = browser::now_ms();
    auto answer = eval(c.id);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
    if (c.marked) EXPECT_GE(mark_of(c.id), before);
    else EXPECT_EQ(mark_of(c.id), 0u);
  }
}

}  // namespace
}  // namespace kivo::test
