// The interface's show command on a real tab view: when the tab's record names another window
// than the one the view is shown in, the record, the interfaces and the page's window keys
// follow the view.
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/env_guard.hpp"
#include "../support/tab_view_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "browser/browser.hpp"
#include "browser/page_tools.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

namespace host = browser::host;
namespace window_keys = browser::window_keys;

class TabShow : public TabHostFixture {
 protected:
  void SetUp() override {
    vars_.set("XDG_DATA_HOME", (home_ / "data").string());
    vars_.set("XDG_CONFIG_HOME", (home_ / "config").string());
    vars_.set("HOME", home_.path().string());
    builder_.manage(std::make_shared<browser::BrowserState>());
    TabHostFixture::SetUp();
    if (IsSkipped()) return;
    browser::tab_commands(table_);
  }

  // Registers the tab in the browser's records, in `window`, as an open would.
  void record(const std::string& id, const std::string& window) {
    browser::model::TabInfo info;
    info.id = id;
    info.window = window;
    info.session = browser::model::SessionSpec::profile("default");
    info.url = server_.url("/page.html");
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    st.inner().tabs.insert_or_assign(id, browser::TabRec::make(info, kNonce, "profile-test", browser::now_ms()));
    st.inner().order.push_back(id);
  }

  Result<shell::Reply> show(const std::string& window, const Json& args) {
    shell::Invocation call;
    call.name = "browser_tab_show";
    call.app = app_;
    call.window = window;
    call.args = {{"args", args}};
    return table_.at("browser_tab_show").body(call);
  }

  // The page's answers to the window-key table it was given (calls nobody waits for).
  long answers_to_pushes() const {
    return std::count_if(bodies_.begin(), bodies_.end(), [](const auto& b) {
      return b.find(R"("t":"res","id":0,"ok":true,"value":{"ok":true})") != std::string::npos;
    });
  }

  kivo::testing::TempDir home_;
  kivo::testing::EnvGuard vars_;
  shell::CommandTable table_;
  PageServer server_{{{"/page.html", "<title>P</title><body>p</body>"}}};
};

TEST_F(TabShow, AShowInTheWindowOfTheViewBringsTheRecordThereAndGivesThePageThatWindowsKeys) {
  // The view stands in "main" while the tab's record still names "w2": the show from "main"
  // is where the record learns the window the page is now seen in.
  const std::string tab = "bt00000000000501";
  open_tab(tab, server_.url("/page.html"));
  record(tab, "w2");
  auto& main = *app_->window("main");
  run_js(main, "window.seen = []; window.__KIVO_INTERNALS__.listen('browser:tab', (e) => window.seen.push(e.payload)); return 0");

  window_keys::store(*app_, "main", {window_keys::WinKey{"KeyB", true, false, false, false, "main-key", false}});
  window_keys::store(*app_, "w2", {window_keys::WinKey{"KeyJ", true, false, false, false, "w2-key", false}});
  // Only the window the record names gives the page its table.
  ASSERT_TRUE(pump_until([&] { return answers_to_pushes() == 1; }, 10s));

  auto box = Json{{"id", tab}, {"x", 10}, {"y", 10}, {"w", 200}, {"h", 150}, {"visible", true}, {"focus", false}};
  auto shown = show("main", box);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(host::window_of(tab), std::optional<std::string>("main"));
  EXPECT_EQ(browser::tab_info(*app_, tab)->window, "main");
  // The page is handed the table of the window it now stands in, and the window is told.
  EXPECT_TRUE(pump_until([&] { return answers_to_pushes() == 2; }, 10s)) << "the shown page got no window keys";
  Json seen;
  ASSERT_TRUE(pump_until([&] {
    seen = run_js(main, "return window.seen");
    return seen.is_array() && !seen.empty();
  }, 10s));
  EXPECT_EQ(seen.back()["id"], tab);
  EXPECT_EQ(seen.back()["window"], "main");

  // Showing it again where it already is moves nothing, so tells nothing again.
  ASSERT_TRUE(show("main", box).has_value());
  pump_for(500ms);
  EXPECT_EQ(answers_to_pushes(), 2);
  EXPECT_EQ(run_js(main, "return window.seen.length"), seen.size());
  // A show from a window the view is not in is refused, and the record stays.
  EXPECT_FALSE(show("w2", box).has_value());
  EXPECT_EQ(browser::tab_info(*app_, tab)->window, "main");
  host::close_view(tab);
}

}  // namespace
}  // namespace kivo::test
