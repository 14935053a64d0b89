// Pop-up windows of tab views in a real window under Xvfb: the registry keeps each under an id
// that only grows, its sweep forgets pop-ups whose page closed itself or whose window went, gives
// up hidden ones that never decided, and a sign-in window that wanders off its opener's site
// hands the address on and closes.
#include <gtest/gtest.h>

#include "../support/tab_view_fixture.hpp"
#include "browser/pages.hpp"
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
  void open_tab(const std::string& path, host::WindowAnswer answer, host::Scripts scripts = {}) {
    answer_ = answer;
    // The view outlives this call and loads again later: the flag lives as long as it does.
    auto loaded = std::make_shared<bool>(false);
    host::NewTab tab;
    tab.id = kTab;
    tab.window = "main";
    tab.url = server_.url(path);
    tab.nonce = std::string(32, 'b');
    tab.container = {"clean-popups", {}, true, true};
    tab.scripts = std::move(scripts);
    tab.events.message = [this](const std::string& address, const std::string& body) {
      messages_.emplace_back(address, body);
    };
    tab.events.load = [loaded](bool finished, const std::string&) {
      if (finished) *loaded = true;
    };
    tab.events.new_window = [this](const std::string& uri, const host::WindowFeatures&) {
      asked_.push_back(uri);
      return answer_;
    };
    tab.events.plain_window = [this](const std::string& uri, bool) { plain_.push_back(uri); };
    tab.events.popups = [this](std::size_t n) { counts_.push_back(n); };
    tab.events.popup_opener = [this] {
      host::PopupOpener o;
      o.in_scope = [](const std::string& uri) { return uri.starts_with("http://127.0.0.1:"); };
      o.leave = [this](const std::string& uri) { left_.push_back(uri); };
      return o;
    };
    ASSERT_TRUE(host::create(*app_, std::move(tab)).has_value());
    ASSERT_TRUE(pump_until([&] { return *loaded; }, 20s)) << path;
  }

  // The shown windows whose title starts with `prefix`; "127.0.0.1 — " stands for a window
  // of that site opened by a page of it, titled "127.0.0.1 — 127.0.0.1".
  static std::vector<GtkWindow*> shown(const std::string& prefix) {
    std::vector<GtkWindow*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      const char* raw = gtk_window_get_title(w);
      std::string title = raw ? raw : "";
      bool site = prefix == "127.0.0.1 — " && !title.starts_with("Sign in") &&
                  (title == "127.0.0.1" || title.ends_with(" — 127.0.0.1"));
      if (raw && (site || (prefix != "127.0.0.1 — " && title.starts_with(prefix))) && gtk_widget_get_visible(GTK_WIDGET(w)))
        out.push_back(w);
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
      {"/twice.html", "<title>twice</title><script>window.open('/child.html?1', '_blank', 'width=400,height=400');"
                      " window.open('/child.html?2', '_blank', 'width=420,height=420')</script>"},
      {"/opens-child.html", "<title>opener</title><script>window.open('/child.html', '_blank', 'width=500,height=600')</script>"},
      {"/opens-hop.html", "<title>opener</title><script>window.open('/hop-away.html', '_blank', 'width=500,height=600')</script>"},
      {"/hop-away.html", "<title>away</title><script>setTimeout(() => { location.href = location.href.replace('127.0.0.1',"
                         " '127.0.0.2').replace('hop-away', 'child') }, 300)</script>"},
      {"/opens-later.html", "<title>opener</title><script>window.open('/later.html', '_blank', 'width=500,height=600')</script>"},
      {"/later.html", "<title>later</title><body>later<script>setTimeout(() => window.open('/child.html', '_blank',"
                      " 'width=400,height=400'), 1500)</script></body>"},
      {"/hop.html", "<title>hop</title><script>const w = window.open('about:blank');"
                    " setTimeout(() => { w.location = location.href.replace('127.0.0.1', '127.0.0.2')"
                    ".replace('hop', 'child') }, 300)</script>"},
  }};
  // The bodies posted on the tab's channel whose text holds `part`, with the address each came from.
  std::vector<std::pair<std::string, std::string>> posted(const std::string& part) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : messages_)
      if (m.second.find(part) != std::string::npos) out.push_back(m);
    return out;
  }

  host::WindowAnswer answer_ = host::WindowAnswer::Refuse;
  std::vector<std::pair<std::string, std::string>> messages_;
  std::vector<std::string> asked_, plain_, left_;
  std::vector<std::size_t> counts_;
};

TEST(PopupTitle, NamesTheSiteShownAndTheOpener) {
  EXPECT_EQ(host::popup_title("https://accounts.example.test/login?x=1", "Mail"), "accounts.example.test — Mail");
  EXPECT_EQ(host::popup_title("http://127.0.0.1:8080/a", "127.0.0.1"), "127.0.0.1 — 127.0.0.1");
  EXPECT_EQ(host::popup_title("about:blank", "example.test"), "Sign in — example.test");
  EXPECT_EQ(host::popup_title("", "Browser"), "Sign in — Browser");
}

TEST(PopupSize, ARequestedSizeIsHeldWithinTheLimits) {
  const std::pair<double, int> widths[] = {{100, 320}, {320, 320}, {480, 480}, {1600, 1600}, {5000, 1600}};
  for (auto [asked, got] : widths) EXPECT_EQ(host::popup_width(asked), got) << asked;
  const std::pair<double, int> heights[] = {{5000, 1200}, {2000, 1200}, {1200, 1200}, {520, 520}, {10, 320}};
  for (auto [asked, got] : heights) EXPECT_EQ(host::popup_height(asked), got) << asked;
}

TEST_F(Popups, ASizedWindowShowsAtItsSizeAndIsForgottenOnceItsPageClosesIt) {
  open_tab("/sized.html", host::WindowAnswer::UnlessPlain);
  ASSERT_EQ(host::popups_of(kTab).size(), 1u);
  ASSERT_TRUE(pump_until([&] { return !shown("127.0.0.1 — ").empty(); }, 10s)) << "the pop-up never showed";
  // The window names the site it shows and its opener's site (never the page's own title);
  // its only child is a vertical box that holds the web view and nothing else.
  auto* popup = shown("127.0.0.1 — ").front();
  EXPECT_EQ(std::string(gtk_window_get_title(popup)), "127.0.0.1 — 127.0.0.1");
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(popup));
  ASSERT_TRUE(box && GTK_IS_BOX(box));
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(box)), GTK_ORIENTATION_VERTICAL);
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), 0);
  GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
  ASSERT_EQ(g_list_length(kids), 1u);
  EXPECT_TRUE(WEBKIT_IS_WEB_VIEW(kids->data));
  g_list_free(kids);
  int w = 0, h = 0;
  gtk_window_get_size(shown("127.0.0.1 — ").front(), &w, &h);
  EXPECT_EQ(w, 500);
  EXPECT_EQ(h, 600);
  EXPECT_TRUE(plain_.empty());
  EXPECT_FALSE(host::popup_waiting(kTab)) << "a shown pop-up waits for nothing";
  // window.close() takes the view out of its box; the sweep finds the box empty and forgets
  // the pop-up and its window.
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

// Stand-ins of a tab's page scripts: the helper-world one reports on the channel, from every
// document it runs in, whether the page-world one ran there too and whether it is a pop-up.
host::Scripts reporting_scripts() {
  host::Scripts s;
  s.helper =
      "document.addEventListener('DOMContentLoaded', () => window.webkit.messageHandlers.ipc.postMessage("
      "JSON.stringify({t: 'report', top: window.top === window, popup: !!window.opener,"
      " pw: document.documentElement.dataset.pw || null, ch: document.documentElement.dataset.ch || null,"
      " at: location.host + location.pathname})));"
      "window.__kivoCall = (what) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({t: 'called', what}));";
  s.pageworld = "document.documentElement.dataset.pw = 'ran';"
                "document.documentElement.dataset.ch = String(!!(window.webkit && window.webkit.messageHandlers &&"
                " window.webkit.messageHandlers.ipc));";
  return s;
}

TEST_F(Popups, APopUpRunsItsOpenersPageScriptsAndItsPagesPostAsTheOpenerTab) {
  open_tab("/opens-child.html", host::WindowAnswer::UnlessPlain, reporting_scripts());
  ASSERT_TRUE(pump_until([&] { return posted("\"popup\":true").size() == 1; }, 10s)) << "the pop-up's page never reported";
  auto body = posted("\"popup\":true").front().second;
  EXPECT_NE(body.find("/child.html\""), std::string::npos) << "the pop-up's own page: " << body;
  EXPECT_NE(body.find("\"pw\":\"ran\""), std::string::npos) << "the page-world script ran in the pop-up: " << body;
  EXPECT_NE(body.find("\"top\":true"), std::string::npos) << body;
  EXPECT_NE(body.find("\"ch\":\"false\""), std::string::npos) << "the page's own world has no channel: " << body;
  // The tab's own page reported too, as its own.
  ASSERT_EQ(posted("\"popup\":false").size(), 1u);
  EXPECT_NE(posted("\"popup\":false").front().second.find("/opens-child.html\""), std::string::npos);
  // Calls into the tab's pop-ups reach their helper world, and its answer comes back on the tab's channel.
  host::call_in_popups(kTab, "window.__kivoCall(what + ' ' + location.pathname)", nlohmann::json{{"what", "into the pop-up"}});
  ASSERT_TRUE(pump_until([&] { return !posted("into the pop-up").empty(); }, 5s));
  EXPECT_EQ(posted("into the pop-up").size(), 1u) << "the pop-up's page only, not the tab's";
  EXPECT_NE(posted("into the pop-up").front().second.find("into the pop-up /child.html"), std::string::npos);
}

TEST_F(Popups, APopUpThatGoesToAnotherSiteStillRunsTheTabsScripts) {
  open_tab("/opens-hop.html", host::WindowAnswer::Popup, reporting_scripts());
  ASSERT_TRUE(pump_until([&] {
    for (const auto& [address, body] : posted("\"popup\":true"))
      if (body.find("\"pw\":\"ran\"") != std::string::npos && body.find("\"at\":\"127.0.0.2:") != std::string::npos)
        return true;
    return false;
  }, 10s)) << "no report from the other site's page in the pop-up";
}

TEST_F(Popups, APageThatAsksToCloseItsPopUpClosesTheOneShowingItsAddressElseTheNewest) {
  open_tab("/twice.html", host::WindowAnswer::Popup);
  ASSERT_TRUE(pump_until([&] { return host::popups_of(kTab).size() == 2; }, 10s));
  auto ids = host::popups_of(kTab);
  auto showing = [&](const std::string& url) {
    for (const auto& p : host::popup_views_of(kTab)) {
      const char* uri = webkit_web_view_get_uri(p.view);
      if (uri && uri == url) return true;
    }
    return false;
  };
  ASSERT_TRUE(pump_until([&] { return showing(server_.url("/child.html?1")) && showing(server_.url("/child.html?2")); }, 10s));
  // The first one's page asks: it goes, not the newer one, and only after its page had a moment.
  host::close_popup_of(kTab, server_.url("/child.html?1"));
  pump_for(60ms);
  EXPECT_EQ(host::popups_of(kTab).size(), 2u) << "closed before the delay";
  ASSERT_TRUE(pump_until([&] { return host::popups_of(kTab).size() == 1; }, 2s));
  EXPECT_EQ(host::popups_of(kTab), std::vector<std::uint64_t>{ids.back()});
  // An address no pop-up shows closes the newest; with none left nothing happens.
  host::close_popup_of(kTab, "http://elsewhere.invalid/");
  ASSERT_TRUE(pump_until([&] { return host::popups_of(kTab).empty(); }, 2s));
  host::close_popup_of(kTab, "");
  pump_for(300ms);
  EXPECT_TRUE(host::popups_of(kTab).empty());
}

// The page that asks usually closes its own window at once: the registry may forget it before
// the delay is over, and the newest other pop-up must not go in its place.
TEST_F(Popups, APopUpGoneBeforeTheDelayIsTheOneClosedNotTheNewest) {
  open_tab("/twice.html", host::WindowAnswer::Popup);
  ASSERT_TRUE(pump_until([&] { return host::popups_of(kTab).size() == 2; }, 10s));
  auto ids = host::popups_of(kTab);
  auto view_showing = [&](const std::string& url) -> WebKitWebView* {
    for (const auto& p : host::popup_views_of(kTab)) {
      const char* uri = webkit_web_view_get_uri(p.view);
      if (uri && uri == url) return p.view;
    }
    return nullptr;
  };
  ASSERT_TRUE(pump_until([&] { return view_showing(server_.url("/child.html?1")) && view_showing(server_.url("/child.html?2")); }, 10s));
  host::close_popup_of(kTab, server_.url("/child.html?1"));
  // The engine takes the view out of its window, as window.close() does, and the sweep forgets it.
  gtk_widget_destroy(GTK_WIDGET(view_showing(server_.url("/child.html?1"))));
  host::sweep_popups(std::chrono::steady_clock::now());
  ASSERT_EQ(host::popups_of(kTab), std::vector<std::uint64_t>{ids.back()});
  pump_for(host::kPopupCloseDelay + 300ms);
  EXPECT_EQ(host::popups_of(kTab), std::vector<std::uint64_t>{ids.back()}) << "the other pop-up stays open";
}

// A pop-up's page that closes its window with window.close() tells the tab's channel first,
// with the address it shows; its window goes.
TEST_F(Popups, APopUpsPageThatClosesItselfReportsItsAddressFirst) {
  auto s = browser::page_scripts(std::string(32, 'b'), "", true, false);
  open_tab("/sized.html", host::WindowAnswer::UnlessPlain, {s.helper, s.frames, s.pageworld, s.pwguard});
  ASSERT_TRUE(pump_until([&] { return !posted(R"("t":"close")").empty(); }, 10s)) << "no close report";
  auto closes = posted(R"("t":"close")");
  ASSERT_EQ(closes.size(), 1u);
  auto env = browser::read_envelope(closes.front().second);
  ASSERT_TRUE(env) << closes.front().second;
  EXPECT_EQ(env->nonce, std::string(32, 'b'));
  EXPECT_EQ(env->fields.value("href", std::string()), server_.url("/closing.html"));
  ASSERT_TRUE(pump_until([&] { return host::popups_of(kTab).empty(); }, 10s));
}

TEST_F(Popups, AWindowAskedForFromAPopUpWhoseTabsViewIsGoneIsNotOpened) {
  open_tab("/opens-later.html", host::WindowAnswer::Popup);
  ASSERT_TRUE(pump_until([&] { return host::popups_of(kTab).size() == 1; }, 10s));
  auto first = host::popups_of(kTab);
  testing::internal::CaptureStderr();
  host::close_view(kTab);  // the tab's view goes (as when it sleeps); its pop-up stays
  pump_until([&] { return asked_.size() >= 2; }, 10s);
  pump_for(300ms);
  auto err = testing::internal::GetCapturedStderr();
  ASSERT_GE(asked_.size(), 2u) << "the pop-up's page never asked";
  EXPECT_EQ(asked_.back(), server_.url("/child.html")) << "its tab's router was asked";
  EXPECT_NE(err.find("[webapps] sign-in popup not opened: the opener tab is gone\n"), std::string::npos) << err;
  EXPECT_EQ(host::popups_of(kTab), first) << "no further pop-up";
}

}  // namespace
}  // namespace kivo::test
