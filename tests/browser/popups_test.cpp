// Pop-up windows of tab views in a real window under Xvfb: the registry keeps each under an id
// that only grows, its sweep forgets pop-ups whose page closed itself or whose window went, gives
// up hidden ones that never decided, and a sign-in window that wanders off its opener's site
// hands the address on and closes.
#include <gtest/gtest.h>

#include "../support/tab_view_fixture.hpp"
#include "browser/webkit/popups.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

namespace host = browser::host;

class Popups : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    pages_["/index.html"] = "<html><body>interface</body></html>";
    start();
    open("main", "/index.html", false);
  }

  void TearDown() override {
    if (!IsSkipped()) {
      host::close_popups_of(kTab);
      host::close_view(kTab);
      pump_for(50ms);
    }
    ShellFixture::TearDown();
  }

  // Opens the tab on `path`; every window its page asks for gets `answer`.
  void open_tab(const std::string& path, host::WindowAnswer answer) {
    answer_ = answer;
    bool loaded = false;
    host::NewTab tab;
    tab.id = kTab;
    tab.window = "main";
    tab.url = server_.url(path);
    tab.nonce = std::string(32, 'b');
    tab.container = {"clean-popups", {}, true, true};
    tab.events.load = [&loaded](bool finished, const std::string&) {
      if (finished) loaded = true;
    };
    tab.events.new_window = [this](const std::string& uri) {
      asked_.push_back(uri);
      return answer_;
    };
    tab.events.plain_window = [this](const std::string& uri) { plain_.push_back(uri); };
    tab.events.popups = [this](std::size_t n) { counts_.push_back(n); };
    tab.events.popup_opener = [this] {
      host::PopupOpener o;
      o.in_scope = [](const std::string& uri) { return uri.starts_with("http://127.0.0.1:"); };
      o.leave = [this](const std::string& uri) { left_.push_back(uri); };
      return o;
    };
    ASSERT_TRUE(host::create(*app_, std::move(tab)).has_value());
    ASSERT_TRUE(pump_until([&] { return loaded; }, 20s)) << path;
  }

  // The pop-up windows on screen whose title starts with `prefix`.
  static std::vector<GtkWindow*> shown(const std::string& prefix) {
    std::vector<GtkWindow*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      const char* title = gtk_window_get_title(w);
      if (title && std::string(title).starts_with(prefix) && gtk_widget_get_visible(GTK_WIDGET(w))) out.push_back(w);
    }
    g_list_free(all);
    return out;
  }

  static constexpr const char* kTab = "bt00000000000071";
  PageServer server_{{
      {"/sized.html", "<title>sized</title><script>window.open('/closing.html', '_blank', 'width=500,height=600')</script>"},
      {"/closing.html", "<title>closing</title><body>bye<script>setTimeout(() => window.close(), 800)</script></body>"},
      {"/plain.html", "<title>plain</title><script>window.open('/child.html')</script>"},
      {"/child.html", "<title>child</title><body>child</body>"},
      {"/blank.html", "<title>blank</title><script>window.__a = !!window.open(''); window.__b = !!window.open('')</script>"},
      {"/stay.html", "<title>stay</title><script>const w = window.open('about:blank');"
                     " setTimeout(() => { w.location = '/child.html' }, 300)</script>"},
      {"/hop.html", "<title>hop</title><script>const w = window.open('about:blank');"
                    " setTimeout(() => { w.location = location.href.replace('127.0.0.1', '127.0.0.2')"
                    ".replace('hop', 'child') }, 300)</script>"},
  }};
  host::WindowAnswer answer_ = host::WindowAnswer::Refuse;
  std::vector<std::string> asked_, plain_, left_;
  std::vector<std::size_t> counts_;
};

TEST_F(Popups, ASizedWindowShowsAtItsSizeAndIsForgottenOnceItsPageClosesIt) {
  open_tab("/sized.html", host::WindowAnswer::UnlessPlain);
  ASSERT_EQ(host::popups_of(kTab).size(), 1u);
  ASSERT_TRUE(pump_until([&] { return !shown("127.0.0.1 — ").empty(); }, 10s)) << "the pop-up never showed";
  int w = 0, h = 0;
  gtk_window_get_size(shown("127.0.0.1 — ").front(), &w, &h);
  EXPECT_EQ(w, 500);
  EXPECT_EQ(h, 600);
  EXPECT_TRUE(plain_.empty());
  EXPECT_FALSE(host::popup_waiting(kTab)) << "a shown pop-up waits for nothing";
  // window.close() takes the view out of its box; the sweep forgets the pop-up and its window.
  ASSERT_TRUE(pump_until([&] { return host::popups_of(kTab).empty(); }, 10s));
  EXPECT_TRUE(shown("127.0.0.1 — ").empty());
  EXPECT_EQ(counts_.front(), 1u);
  EXPECT_EQ(counts_.back(), 0u);
}

TEST_F(Popups, AWindowAskedForWithoutFeaturesIsPlainItsPopUpClosesBeforeTheFallbackRuns) {
  open_tab("/plain.html", host::WindowAnswer::UnlessPlain);
  std::size_t open_when_plain = 99;
  ASSERT_TRUE(pump_until([&] {
    if (!plain_.empty() && open_when_plain == 99) open_when_plain = host::popups_of(kTab).size();
    return !plain_.empty();
  }, 10s));
  EXPECT_EQ(plain_, std::vector<std::string>{server_.url("/child.html")});
  EXPECT_EQ(open_when_plain, 0u) << "the fallback never sees the pop-up";
  EXPECT_TRUE(shown("127.0.0.1 — ").empty());
}

TEST_F(Popups, OneHiddenBlankWindowPerTabAtATimeGivenUpAfterItsWaitWithIdsThatOnlyGrow) {
  open_tab("/blank.html", host::WindowAnswer::BlankPopup);
  auto ids = host::popups_of(kTab);
  ASSERT_EQ(ids.size(), 1u) << "the second blank window is refused while the first waits";
  EXPECT_TRUE(host::popup_waiting(kTab));
  EXPECT_TRUE(shown("Sign in — ").empty()) << "a blank window stays hidden until it is a sign-in";
  // The sweep keeps it within its wait and gives it up after.
  EXPECT_TRUE(host::sweep_popups(std::chrono::steady_clock::now()));
  EXPECT_EQ(host::popups_of(kTab), ids);
  host::sweep_popups(std::chrono::steady_clock::now() + host::kPopupDecisionWait + 1s);
  EXPECT_TRUE(host::popups_of(kTab).empty());
  EXPECT_FALSE(host::popup_waiting(kTab));
  // With none waiting, the next blank window opens again, under a new id.
  host::close_view(kTab);
  open_tab("/blank.html", host::WindowAnswer::BlankPopup);
  auto again = host::popups_of(kTab);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_GT(again.front(), ids.front());
}

TEST_F(Popups, APopUpWhoseWindowWentIsForgottenByTheNextSweep) {
  open_tab("/stay.html", host::WindowAnswer::Popup);
  ASSERT_TRUE(pump_until([&] { return !shown("Sign in — ").empty() || !shown("127.0.0.1 — ").empty(); }, 10s));
  ASSERT_EQ(host::popups_of(kTab).size(), 1u);
  // On its opener's site it stays, titled after the page it shows.
  ASSERT_TRUE(pump_until([&] { return !shown("127.0.0.1 — ").empty(); }, 10s));
  pump_for(500ms);
  EXPECT_EQ(host::popups_of(kTab).size(), 1u);
  EXPECT_TRUE(left_.empty());
  // Its window goes (as with its parent window): the registry follows within a tick.
  gtk_widget_destroy(GTK_WIDGET(shown("127.0.0.1 — ").front()));
  ASSERT_TRUE(pump_until([&] { return host::popups_of(kTab).empty(); }, 2s));
  EXPECT_EQ(counts_.back(), 0u);
}

TEST_F(Popups, ASignInWindowThatLeavesTheOpenersSiteHandsTheAddressOnAndCloses) {
  open_tab("/hop.html", host::WindowAnswer::Popup);
  ASSERT_TRUE(pump_until([&] { return !left_.empty(); }, 10s));
  EXPECT_TRUE(left_.front().starts_with("http://127.0.0.2:")) << left_.front();
  EXPECT_TRUE(left_.front().ends_with("/child.html")) << left_.front();
  ASSERT_TRUE(pump_until([&] { return host::popups_of(kTab).empty(); }, 5s));
  auto log = server_.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "/child.html"), 0) << "the other site's page never loads in the pop-up";
}

}  // namespace
}  // namespace kivo::test
