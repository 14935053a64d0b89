// Web apps' page messages against the real browser state and the runtime's hook into the
// tab host: what a page's badge, notifications, theme colour and keys become, what the
// nonce check swallows, and what is left to the browser; and the scripts an app tab gets.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/pages.hpp"
#include "browser/tabs.hpp"
#include "browser/windows.hpp"
#include "webapps/bridge.hpp"
#include "webapps/running.hpp"
#include "webapps/webapps.hpp"

namespace kivo::webapps {
namespace {

namespace fs = std::filesystem;
using browser::model::SessionSpec;
using nlohmann::json;

const std::string kMailTab = "bt000000000000a1";
const std::string kChatTab = "bt000000000000b2";
const std::string kMailNonce = "00112233445566778899aabbccddeeff";
const std::string kChatNonce = "ffeeddccbbaa99887766554433221100";

std::string msg(const std::string& nonce, const std::string& rest) {
  return R"({"n":")" + nonce + R"(","t":"app",)" + rest + "}";
}

class AppPageMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<browser::BrowserState>());
    app.manage(state);
    fs::create_directories(home / "data");
    json apps = json::array();
    apps.push_back({{"id", "wmail"}, {"name", "Mail"}, {"account", "Work"}, {"startUrl", "https://mail.example/app/"},
                    {"scope", "https://mail.example/app/"}});
    apps.push_back({{"id", "wchat"}, {"name", "Chat"}, {"startUrl", "https://chat.example/"}, {"notifications", false}});
    std::ofstream(home / "data" / "webapps.json") << json{{"version", 2}, {"apps", apps}}.dump();
    ASSERT_TRUE(browser::ensure_loaded(app).has_value());
    install(app);
    ASSERT_TRUE(ensure_loaded(app));
    add(kMailTab, kMailNonce, "wmail", "https://mail.example/app/inbox", "Inbox (3)");
    add(kChatTab, kChatNonce, "wchat", "https://chat.example/", "Chat");
  }

  // The browser's background loads (history, tab-state clean-up) hold the state; the app
  // must outlive them.
  void TearDown() override {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (browser::state(app).jobs() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(browser::state(app).jobs(), 0);
  }

  void add(const std::string& id, const std::string& nonce, const std::string& app_id, const std::string& url,
           const std::string& title) {
    browser::model::TabInfo info;
    info.id = id;
    info.window = "main";
    info.session = SessionSpec::app(app_id);
    info.url = url;
    info.title = title;
    auto& st = browser::state(app);
    auto lock = st.lock();
    st.inner().tabs.insert_or_assign(id, browser::TabRec::make(info, nonce, "app-" + app_id, browser::now_ms()));
    st.inner().order.push_back(id);
  }
  void post(const std::string& body, const std::string& tab = kMailTab) {
    browser::on_page_message(app, tab, "https://mail.example/app/inbox", body);
  }
  std::vector<json> sent(const std::string& name) { return app.sent(name); }

  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
  std::shared_ptr<WebAppsState> state = std::make_shared<WebAppsState>();
};

TEST_F(AppPageMessages, ABadgeIsPublishedOnceAndWinsOverTheTitleUntilTheNextDocument) {
  post(msg(kMailNonce, R"("op":"doc")"));
  ASSERT_EQ(sent("webapps:badge").size(), 1u);
  EXPECT_EQ(sent("webapps:badge")[0], (json{{"app", "wmail"}, {"count", 3}}));  // the title's count
  post(msg(kMailNonce, R"("op":"badge","count":5)"));
  post(msg(kMailNonce, R"("op":"badge","count":5)"));
  ASSERT_EQ(sent("webapps:badge").size(), 2u);
  EXPECT_EQ(sent("webapps:badge")[1], (json{{"app", "wmail"}, {"count", 5}}));
  // Both a count and clear clear; a flag is the dot; the next document falls back to the title.
  post(msg(kMailNonce, R"("op":"badge","count":7,"clear":true)"));
  EXPECT_EQ(sent("webapps:badge").back(), (json{{"app", "wmail"}, {"count", nullptr}}));
  post(msg(kMailNonce, R"("op":"badge","flag":true)"));
  EXPECT_EQ(sent("webapps:badge").back(), (json{{"app", "wmail"}, {"count", 0}}));
  post(msg(kMailNonce, R"("op":"doc")"));
  EXPECT_EQ(sent("webapps:badge").back(), (json{{"app", "wmail"}, {"count", 3}}));
  // A tab that went to a sign-in page outside the app shows no badge, whatever was reported.
  post(msg(kMailNonce, R"("op":"badge","count":8)"));
  add(kMailTab, kMailNonce, "wmail", "https://accounts.example/signin", "Inbox (3)");
  post(msg(kMailNonce, R"("op":"badge","count":8)"));
  EXPECT_EQ(sent("webapps:badge").back(), (json{{"app", "wmail"}, {"count", nullptr}}));
  // An app's first refresh publishes even when it shows no badge.
  post(msg(kChatNonce, R"("op":"doc")"), kChatTab);
  EXPECT_EQ(sent("webapps:badge").back(), (json{{"app", "wchat"}, {"count", nullptr}}));
}

TEST_F(AppPageMessages, TwentyNotificationsAMinuteTaggedOnesIncluded) {
  for (int i = 0; i < 21; i++) post(msg(kMailNonce, R"("op":"notify","title":"Mail )" + std::to_string(i) + R"(","body":"<b>hi</b>")"));
  auto shown = sent("webapps:notify");
  ASSERT_EQ(shown.size(), 20u);
  EXPECT_EQ(shown[0], (json{{"app", "wmail"}, {"name", "Mail · Work"}, {"title", "Mail 0"}, {"body", "<b>hi</b>"},
                            {"tag", ""}, {"replace", false}, {"window", "main"}}));
  // A tag seen within the minute replaces its notice, and the replacement counts like any
  // other: once the window is full, a reused tag shows nothing either.
  state->inner.notify_limits.clear();
  const auto before = sent("webapps:notify").size();
  post(msg(kMailNonce, R"("op":"notify","title":"Thread","tag":"t1")"));
  post(msg(kMailNonce, R"("op":"notify","title":"Thread again","tag":"t1")"));
  shown = sent("webapps:notify");
  EXPECT_EQ(shown.back()["title"], "Thread again");
  EXPECT_EQ(shown.back()["replace"], true);
  for (int i = 0; i < 20; i++) post(msg(kMailNonce, R"("op":"notify","title":"x")"));
  post(msg(kMailNonce, R"("op":"notify","title":"Thread once more","tag":"t1")"));
  post(msg(kMailNonce, R"("op":"notify","title":"Other","tag":"t2")"));
  shown = sent("webapps:notify");
  EXPECT_EQ(shown.size(), before + 20);
  EXPECT_EQ(shown.back()["title"], "x");
  // An app whose notifications are off shows none, whatever its page believes.
  post(msg(kChatNonce, R"("op":"notify","title":"Hello")"), kChatTab);
  EXPECT_EQ(sent("webapps:notify").size(), shown.size());
}

TEST_F(AppPageMessages, ThemeColoursAreCleanedAndEveryReportIsSent) {
  struct Case {
    const char* given;
    json published;
  } cases[] = {{R"("#3366FF")", "#3366ff"}, {R"(" #abc ")", "#abc"}, {R"x("rgb(1,2,3)")x", nullptr}, {R"("red")", nullptr},
               {"null", nullptr}, {R"("#3366FF")", "#3366ff"}};
  for (const auto& c : cases) post(msg(kMailNonce, std::string(R"("op":"theme","color":)") + c.given));
  auto themes = sent("webapps:theme");
  ASSERT_EQ(themes.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); i++)
    EXPECT_EQ(themes[i], (json{{"app", "wmail"}, {"color", cases[i].published}})) << cases[i].given;
}

TEST_F(AppPageMessages, AnotherTabsNonceIsSwallowedAndUnreadableTextsGoToTheBrowser) {
  // The chat tab's nonce on the mail tab's channel: nothing happens, and the browser does not see it.
  EXPECT_TRUE(on_page_message(app, kMailTab, msg(kChatNonce, R"("op":"badge","count":9)")));
  EXPECT_TRUE(on_page_message(app, "bt0000000000dead", msg(kMailNonce, R"("op":"badge","count":9)")));
  EXPECT_TRUE(sent("webapps:badge").empty());
  for (const char* text : {
           R"({"n":"x","t":"app","op":"badge","count":-1})",
           R"({"n":"x","t":"app","op":"open","force":"true"})",
           R"({"n":"x","t":"app","op":"badge","count":1.5})",
           R"({"n":"x","t":"app","t":"app","op":"doc"})",
           R"({"n":"x","t": "app","op":"doc"})",
           R"({"t":"console","text":"{\"t\":\"app\"}","n":"x"})",
       })
    EXPECT_FALSE(on_page_message(app, kMailTab, text)) << text;
  // Keys: the three find keys reach the interface with the tab; others do nothing.
  post(msg(kMailNonce, R"("op":"key","k":"find-next")"));
  post(msg(kMailNonce, R"("op":"key","k":"reload")"));
  ASSERT_EQ(sent("webapps:key").size(), 1u);
  EXPECT_EQ(sent("webapps:key")[0], (json{{"app", "wmail"}, {"tab", kMailTab}, {"key", "find-next"}}));
}

TEST_F(AppPageMessages, AnAppTabGetsItsModeAndItsScriptsWithTheNonceOnlyInItsOwnWorld) {
  auto chat = tab_mode(app, SessionSpec::app("wchat"));
  ASSERT_TRUE(chat);
  EXPECT_EQ(*chat, (TabMode{"wchat", "Chat", {"https://chat.example/"}, false, false}));
  auto mail = tab_mode(app, SessionSpec::app("wmail"));
  ASSERT_TRUE(mail);
  EXPECT_EQ(*mail, (TabMode{"wmail", "Mail · Work", {"https://mail.example/app/"}, true, true}));
  auto [own, page] = app_script(*chat, kChatNonce);
  EXPECT_NE(own.find(kChatNonce), std::string::npos);
  EXPECT_EQ(own.find("__KIVO_"), std::string::npos);
  EXPECT_NE(own.find(R"({"notifications":false,"scopes":["https://chat.example/"]})"), std::string::npos);
  EXPECT_EQ(page.find(kChatNonce), std::string::npos);
  EXPECT_EQ(page.find("__KIVO_"), std::string::npos);
  EXPECT_FALSE(tab_mode(app, SessionSpec::profile("default")));
  EXPECT_FALSE(tab_mode(app, SessionSpec::app("wgone")));
  EXPECT_FALSE(tab_mode(app, SessionSpec::app("WCHAT")));
}

TEST_F(AppPageMessages, WindowsAnAppsPageAsksForWithoutAGesture) {
  using browser::host::WindowAnswer;
  auto mode = *tab_mode(app, SessionSpec::app("wmail"));
  struct Row {
    std::string url;
    WindowAnswer answer;
    bool blocked;
  } rows[] = {
      {"https://elsewhere.example/x", WindowAnswer::Refuse, true},
      {"about:blank ", WindowAnswer::Refuse, true},
      {"https://me:secret@mail.example/app/x", WindowAnswer::Refuse, true},  // not a web address
      {"", WindowAnswer::BlankPopup, false},                                   // filled by script
      {"about:blank", WindowAnswer::BlankPopup, false},
      {"https://accounts.google.com/o/oauth2/auth", WindowAnswer::Popup, false},  // a sign-in window
      {"https://mail.example/app/compose", WindowAnswer::UnlessPlain, false},     // a page of the app
  };
  std::size_t blocked = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(route_window_open(app, kMailTab, mode, r.url), r.answer) << r.url;
    if (r.blocked) {
      ASSERT_EQ(sent("webapps:window-blocked").size(), ++blocked) << r.url;
      EXPECT_EQ(sent("webapps:window-blocked").back(),
                (json{{"app", "wmail"}, {"name", "Mail · Work"}, {"tab", kMailTab}, {"url", r.url}}));
    }
  }
  EXPECT_EQ(browser::blocked_windows_since(app, kMailTab, 0).size(), blocked);
  EXPECT_TRUE(sent("browser:window-blocked").empty());
}

TEST_F(AppPageMessages, AfterAGestureABlankWindowIsASignInPopUpWithoutTheMark) {
  using browser::host::WindowAnswer;
  auto mode = *tab_mode(app, SessionSpec::app("wmail"));
  {
    auto& st = browser::state(app);
    auto lock = st.lock();
    st.inner().tabs.at(kMailTab).gesture_at = browser::now_ms();
  }
  EXPECT_EQ(route_window_open(app, kMailTab, mode, ""), WindowAnswer::Popup);
  EXPECT_EQ(route_window_open(app, kMailTab, mode, "about:blank"), WindowAnswer::Popup);
  EXPECT_EQ(route_window_open(app, kMailTab, mode, "https://mail.example/app/x"), WindowAnswer::UnlessPlain);
  EXPECT_TRUE(sent("webapps:window-blocked").empty());
}

TEST_F(AppPageMessages, AnAppOpensSixWindowsInTenSecondsAndTheSeventhIsRefusedQuietly) {
  using browser::host::WindowAnswer;
  auto mode = *tab_mode(app, SessionSpec::app("wmail"));
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(route_window_open(app, kMailTab, mode, "https://mail.example/app/" + std::to_string(i)),
              WindowAnswer::UnlessPlain);
  EXPECT_EQ(route_window_open(app, kMailTab, mode, "https://mail.example/app/7"), WindowAnswer::Refuse);
  EXPECT_TRUE(sent("webapps:window-blocked").empty());
  // A browser tab's windows count under a key of their own, apart from the app's.
  EXPECT_TRUE(allow_open(app, "tab:" + kMailTab));
}

TEST_F(AppPageMessages, TheOpenAllowanceStartsAgainOnlyMoreThanTenSecondsAfterItBegan) {
  const std::uint64_t t = 9'000'000;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(allow_open(app, "tab:bt1", t + i)) << i;
  EXPECT_FALSE(allow_open(app, "tab:bt1", t + 9'999));
  EXPECT_TRUE(allow_open(app, "tab:bt2", t + 9'999));
  // Exactly 10,000 ms after the start is still the same window (and the attempt counts).
  EXPECT_FALSE(allow_open(app, "tab:bt1", t + 10'000));
  EXPECT_TRUE(allow_open(app, "tab:bt1", t + 10'001));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(allow_open(app, "tab:bt1", t + 10'002 + i)) << i;
  EXPECT_FALSE(allow_open(app, "tab:bt1", t + 10'010));
}

TEST_F(AppPageMessages, ABrowserTabsWindowsCountInTheAppsAllowanceUnderItsTabKey) {
  using browser::host::WindowAnswer;
  const std::string tab = "bt000000000000c3";
  {
    browser::model::TabInfo info;
    info.id = tab;
    info.window = "main";
    info.session = SessionSpec::profile("default");
    info.url = "https://site.example/";
    auto& st = browser::state(app);
    auto lock = st.lock();
    auto rec = browser::TabRec::make(info, kChatNonce, "profile:default", browser::now_ms());
    rec.gesture_at = browser::now_ms();
    st.inner().tabs.insert_or_assign(tab, std::move(rec));
    st.inner().order.push_back(tab);
  }
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(browser::route_tab_window_open(app, tab, "https://site.example/" + std::to_string(i)),
              WindowAnswer::UnlessPlain) << i;
  EXPECT_EQ(browser::route_tab_window_open(app, tab, "https://site.example/7"), WindowAnswer::Refuse);
  EXPECT_TRUE(sent("browser:window-blocked").empty());
  EXPECT_TRUE(browser::blocked_windows_since(app, tab, 0).empty());
  // The allowance the tab used is the one kept under its key.
  EXPECT_FALSE(allow_open(app, "tab:" + tab));
  EXPECT_TRUE(allow_open(app, tab));
}

}  // namespace
}  // namespace kivo::webapps
