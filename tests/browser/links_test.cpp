// Where links go (the built-in browser or the system's) and the book of app-link questions.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "browser/external.hpp"
#include "browser/links.hpp"
#include "browser/model/page_dialog.hpp"
#include "browser/passkeys.hpp"
#include "browser/permissions.hpp"
#include "browser/windows.hpp"
#include "platform/shell/plugins.hpp"

namespace kivo::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
  }
  void links(const json& section) {
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "settings.json") << json{{"links", section}}.dump();
  }
  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
};

TEST_F(Links, TargetsFollowTheAddressAndTheSettings) {
  struct Case {
    json settings;
    const char* url;
    const char* target;
    const char* want;
  } cases[] = {
      {json::object(), "https://example.com/", "default", "builtin"},
      {{{"localhostIn", "system"}, {"openIn", "builtin"}}, "http://localhost:3000/", "default", "system"},
      {{{"openIn", "builtin"}}, "http://localhost:3000/", "default", "builtin"},
      {{{"localhostIn", "system"}}, "https://app.test/", "default", "system"},
      {{{"localhostIn", "system"}}, "http://api.localhost/", "default", "system"},
      {{{"localhostIn", "system"}}, "http://localhost.example/", "default", "builtin"},
      {{{"localhostIn", "other"}, {"openIn", "system"}}, "http://127.0.0.1/", "default", "system"},
      {{{"openIn", "System"}}, "https://example.com/", "default", "builtin"},
      {json::object(), "mailto:someone", "default", "system"},
      {json::object(), "ftp://host/file", "default", "system"},
      {json::object(), "HTTP://EXAMPLE.COM/", "default", "system"},
      {{{"openIn", "system"}}, "mailto:someone", "builtin", "builtin"},
      {json::object(), "https://example.com/", "system", "system"},
  };
  for (const auto& c : cases) {
    links(c.settings);
    EXPECT_EQ(resolve_link_target(app, c.url, c.target), c.want) << c.url << " " << c.settings.dump();
  }
}

// The announcement goes out as a plain object: its text holds the keys in sorted order.
TEST_F(Links, AnAgentsLinkIsAnnouncedQuietlyWithSortedKeys) {
  model::TabInfo tab;
  tab.id = "bt00000000000001";
  const std::string record = tab.to_json().dump();
  const std::pair<bool, std::string> cases[] = {
      {true, R"({"agent":true,"first":false,"reveal":false,"select":false,"tab":)" + record + "}"},
      {false, R"({"reveal":true,"select":true,"tab":)" + record + "}"},
  };
  for (const auto& [by_agent, text] : cases) EXPECT_EQ(link_opened(tab, by_agent).dump(), text) << by_agent;
}

// The link arguments come as a record or as its four fields in order, a null element leaving
// its field out. This run's opener skips the desktop's handler, as a headless run does, so the
// accepted links (all system ones) count as opened and are listed as the router recorded them.
TEST_F(Links, TheLinkArgumentsAreARecordOrItsFourFieldsInOrder) {
  auto opener = shell::plugins::opener([](std::string_view) { return true; }, [](std::string_view) { return Status{}; });
  ASSERT_TRUE(opener->init(app).has_value());
  shell::CommandTable table;
  link_commands(table);
  auto link_args = [&](const json& args) -> std::string {
    shell::Invocation call;
    call.name = "browser_link_open";
    call.app = &app;
    call.args = json{{"args", args}};
    auto r = table.at("browser_link_open").body(call);
    return r ? std::string("accepted") : r.error();
  };
  const std::string refusal = "invalid args `args` for command `browser_link_open`: ";
  const std::string url = "https://example.com/";
  struct Case {
    json args;
    std::string want;
  } cases[] = {
      {json::array({"https://example.com/a", "system", nullptr, "agent"}), "accepted"},
      {json::array({"mailto:b@example.com", nullptr, nullptr, nullptr}), "accepted"},
      {json{{"url", "mailto:c@example.com"}}, "accepted"},
      {json{{"url", "https://example.com/d"}, {"target", "system"}, {"session", nullptr}, {"source", "browser"}}, "accepted"},
      {json::array({url, nullptr, nullptr}), refusal + "invalid length 3, expected struct LinkArgs with 4 elements"},
      {json::array(), refusal + "invalid length 0, expected struct LinkArgs with 4 elements"},
      {json::array({url, nullptr, nullptr, nullptr, nullptr}), refusal + "invalid length 5, expected fewer elements in array"},
      {json::array({5, nullptr, nullptr, nullptr}), refusal + "invalid type: integer `5`, expected a string"},
      {json::array({url, 7, nullptr, nullptr}), refusal + "invalid type: integer `7`, expected a string"},
      {json::array({url, nullptr, nullptr, true}), refusal + "invalid type: boolean `true`, expected a string"},
      {json{{"target", "system"}}, refusal + "missing field `url`"},
      {json(url), refusal + R"(invalid type: string `"https://example.com/"`, expected struct LinkArgs)"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_args(c.args), c.want) << c.args.dump();
  // A session is read by the session record's own reader in either form, with the same words.
  auto in_array = link_args(json::array({url, nullptr, "clean", nullptr}));
  EXPECT_NE(in_array, "accepted");
  EXPECT_EQ(in_array, link_args(json{{"url", url}, {"session", "clean"}}));
  // Only the accepted links were recorded, each with its target and source or their defaults.
  std::vector<std::array<std::string, 3>> listed;
  for (const auto& l : recent_links(app)) listed.push_back({l.url, l.target, l.source});
  const std::vector<std::array<std::string, 3>> want = {
      {"https://example.com/a", "system", "agent"},
      {"mailto:b@example.com", "system", "ui"},
      {"mailto:c@example.com", "system", "ui"},
      {"https://example.com/d", "system", "browser"},
  };
  EXPECT_EQ(listed, want);
  // System links open no tab, so none was announced.
  EXPECT_TRUE(app.sent("browser:open").empty());
}

// A dialog's answer and a dialog record are read from their keyed form only; the members in
// order are refused as any other value that is not an object.
TEST_F(Links, TheDialogRecordsRefuseTheArrayForm) {
  auto answer = [](const json& v) -> std::string {
    auto r = page_dialog::Answer::read(v);
    return r ? std::string("accepted") : r.error();
  };
  auto dialog = [](const json& v) -> std::string {
    auto r = page_dialog::PageDialog::read(v);
    return r ? std::string("accepted") : r.error();
  };
  const json full_dialog = json::array({1, "alert", "m", "o", nullptr, false, json::array(), false, false, false, false, 1});
  struct Case {
    std::function<std::string(const json&)> read;
    json value;
    std::string error;
  } cases[] = {
      {answer, json::array({true}), "invalid type: sequence, expected struct Answer"},
      {answer, json::array({true, nullptr, nullptr, nullptr, nullptr, false}), "invalid type: sequence, expected struct Answer"},
      {answer, json(true), "invalid type: boolean `true`, expected struct Answer"},
      {dialog, full_dialog, "invalid type: sequence, expected struct PageDialog"},
      {dialog, json::array(), "invalid type: sequence, expected struct PageDialog"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.value), c.error) << c.value.dump();
}

// Recent links are links that were opened: a refused one is not among them.
TEST_F(Links, ARefusedSystemLinkIsNotRemembered) {
  for (const char* url : {"ftp://ann:secret@host/file", "file:///etc/passwd", "javascript:alert(1)"}) {
    auto got = open_link(app, url, "default", "ui", std::nullopt, std::nullopt);
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error(), "only http(s) and mailto links open in the system browser") << url;
  }
  EXPECT_TRUE(recent_links(app).empty());
}

// A link is listed before it is opened: one whose opening then fails stays in the list,
// with its address and where it was meant to go.
TEST_F(Links, ALinkThatFailsToOpenIsStillRemembered) {
  // No system opener in this run: the opening fails.
  auto got = open_link(app, "https://example.com/broken", "system", "ui", std::nullopt, std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "the system opener is not available in this run");
  auto listed = recent_links(app);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].url, "https://example.com/broken");
  EXPECT_EQ(listed[0].target, "system");
  EXPECT_EQ(listed[0].source, "ui");
}

// The list of recent links is a ring: the newest hundred, oldest first, each without the
// password its address carried. The opener here skips the desktop's handler, as a headless
// run does, so every system link counts as opened.
TEST_F(Links, RecentLinksKeepTheNewestHundredWithoutPasswords) {
  auto opener = shell::plugins::opener([](std::string_view) { return true; }, [](std::string_view) { return Status{}; });
  ASSERT_TRUE(opener->init(app).has_value());
  auto first = open_link(app, "https://ann:secret@example.com/0", "system", "browser", std::nullopt, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(first->has_value());
  auto one = recent_links(app);
  ASSERT_EQ(one.size(), 1u);
  std::string text;
  one[0].write(text);
  EXPECT_EQ(text, R"({"url":"https://ann@example.com/0","target":"system","source":"browser","at":)" +
                      std::to_string(one[0].at) + "}");
  for (int i = 1; i <= 100; i++)
    ASSERT_TRUE(open_link(app, "mailto:n" + std::to_string(i) + "@example.com", "default", "ui", std::nullopt, std::nullopt))
        << i;
  auto all = recent_links(app);
  ASSERT_EQ(all.size(), kMaxLinks);
  EXPECT_EQ(all.front().url, "mailto:n1@example.com");
  EXPECT_EQ(all.back().url, "mailto:n100@example.com");
  EXPECT_EQ(all.back().target, "system");
  EXPECT_EQ(all.back().source, "ui");
}

// What the desktop's handler says when it cannot open a link is the failure, word for word:
// the same text GLib gives for that link, for an app link's launch, a system link of the
// link router and the opener itself. The schemes here are ones no desktop entry takes.
TEST_F(Links, TheSystemHandlersFailureIsPassedOnAsItStands) {
  auto opener = shell::plugins::opener([](std::string_view) { return false; }, [](std::string_view) { return Status{}; });
  ASSERT_TRUE(opener->init(app).has_value());
  auto glib_says = [](const std::string& url) {
    GError* error = nullptr;
    EXPECT_FALSE(g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) << url;
    std::string message = error ? error->message : "";
    if (error) g_error_free(error);
    return message;
  };
  struct Case {
    std::string url;
    std::function<Status()> open;
  };
  std::vector<Case> cases = {
      {"x-kivo-unclaimed://join?id=1", [&] { return external::launch(app, "x-kivo-unclaimed://join?id=1"); }},
      {"x-kivo-unclaimed:note", [&] { return shell::plugins::open_with_system(app, "x-kivo-unclaimed:note", "a link"); }},
  };
  // A mail link goes through the link router to the system; only where no mail program is set
  // (this machine's case), since one that is would be started.
  if (GAppInfo* mail = g_app_info_get_default_for_uri_scheme("mailto")) g_object_unref(mail);
  else
    cases.push_back({"mailto:nobody@example.com", [&]() -> Status {
                       TRY(open_link(app, "mailto:nobody@example.com", "system", "ui", std::nullopt, std::nullopt));
                       return {};
                     }});
  for (const auto& c : cases) {
    auto want = glib_says(c.url);
    ASSERT_FALSE(want.empty()) << c.url;
    auto got = c.open();
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error(), want) << c.url;
  }
}

// The link command loads no browser data of its own: with a data folder that cannot hold the
// browser's, a system link still opens (this run's opener skips the desktop's handler, as a
// headless run does), and only a built-in tab, whose opener needs that data, answers its failure.
TEST_F(Links, ASystemLinkOpensWhateverTheBrowserDataSays) {
  fs::create_directories(home / "data");
  std::ofstream(home / "data" / "browser") << "not a folder";
  auto opener = shell::plugins::opener([](std::string_view) { return true; }, [](std::string_view) { return Status{}; });
  ASSERT_TRUE(opener->init(app).has_value());
  shell::CommandTable table;
  link_commands(table);
  auto open = [&](const json& args) -> std::string {
    shell::Invocation call;
    call.name = "browser_link_open";
    call.app = &app;
    call.args = json{{"args", args}};
    auto r = table.at("browser_link_open").body(call);
    if (!r) return r.error();
    return std::holds_alternative<json>(*r) ? std::get<json>(*r).dump() : "a tab";
  };
  std::error_code ec;
  fs::create_directories(home / "data" / "browser", ec);
  ASSERT_TRUE(ec);
  struct Case {
    json args;
    std::string want;
  } cases[] = {
      {{{"url", "https://example.com/a"}, {"target", "system"}}, "null"},
      {{{"url", "mailto:ann@example.com"}}, "null"},
      {{{"url", "https://example.com/b"}, {"target", "builtin"}}, "cannot create browser data: " + ec.message()},
  };
  for (const auto& c : cases) EXPECT_EQ(open(c.args), c.want) << c.args.dump();
  auto listed = recent_links(app);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].target, "system");
  EXPECT_EQ(listed[1].url, "mailto:ann@example.com");
  EXPECT_EQ(listed[2].target, "builtin");
  EXPECT_TRUE(app.sent("browser:open").empty());
}

TEST_F(Links, AnOutLinkOfAGoneTabIsRefused) {
  auto [kind, outcome] = route_out_link(app, "bt0000000000000f", "https://example.com/", "page");
  EXPECT_EQ(kind, "tab");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "tab gone");
}

// The refused schemes are exactly these 49 names, in this order.
TEST(AppLinks, TheRefusedSchemesAreTheFortyNineNames) {
  const std::vector<std::string> want = {
      "http", "https", "about", "blob", "data", "file", "filesystem", "javascript", "vbscript", "view-source",
      "kivo", "kivoasset", "kivoproto", "kivo-app", "ipc", "asset", "smb", "afp", "nfs", "cifs", "ftp", "ftps",
      "sftp", "webdav", "dav", "davs", "vnc", "rdp", "ssh", "telnet", "disk", "disks", "nntp", "news",
      "x-man-page", "help", "applescript", "x-apple-helpbook", "ms-msdt", "search-ms", "search", "ms-officecmd",
      "shell", "mk", "ms-its", "its", "hcp", "ms-help", "res"};
  EXPECT_EQ(want.size(), 49u);
  EXPECT_EQ(external::refused_schemes(), want);
  EXPECT_EQ(std::string(shell::kAppScheme), "kivo-app");
}

TEST(AppLinks, SchemesOfAppLinks) {
  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {"zoommtg://zoom.us/join?confno=1", "zoommtg"},
      {"SLACK://open", "slack"},
      {"HTTPS://example.com/", "error https: links are not opened from pages"},
      {"KIVO://x", "error kivo: links are not opened from pages"},
      {"not a link", "error not a link"},
      {"zoommtg:" + std::string(8192 - 8, 'a'), "zoommtg"},
      {"zoommtg:" + std::string(8193 - 8, 'a'), "error the link is too long"},
  };
  for (const auto& c : cases) {
    auto got = external::app_scheme(c.url);
    EXPECT_EQ(got ? *got : "error " + got.error(), c.want) << c.url.substr(0, 40);
  }
}

TEST(AppLinks, TheBookAgesAndLimitsItsEntries) {
  external::Book b;
  const std::uint64_t t = 1'000'000;
  EXPECT_EQ(b.add({"zoommtg:a", "zoommtg", std::string("bt1"), std::nullopt, t}), "x1");
  EXPECT_EQ(b.add({"zoommtg:b", "zoommtg", std::nullopt, std::nullopt, t}), "x2");
  // A question is pending for bt1: nothing more is asked from it.
  EXPECT_FALSE(b.may_ask(std::string("bt1"), 0, t + 1));
  EXPECT_TRUE(b.may_ask(std::string("bt2"), 0, t + 1));
  // A question of exactly 120,000 ms is gone.
  EXPECT_TRUE(b.take("x2", t + 119'999).has_value());
  EXPECT_FALSE(b.take("x1", t + 120'000).has_value());
  // A decline holds the tab back until a newer gesture.
  b.declined["bt1"] = t + 200'000;
  EXPECT_FALSE(b.may_ask(std::string("bt1"), t + 150'000, t + 201'000));
  EXPECT_TRUE(b.may_ask(std::string("bt1"), t + 200'500, t + 201'000));
  EXPECT_TRUE(b.may_ask(std::string("bt1"), 0, t + 210'000));
  // One launch per tab within 2 s.
  EXPECT_TRUE(b.may_launch("bt1", t));
  EXPECT_FALSE(b.may_launch("bt1", t + 1'999));
  EXPECT_TRUE(b.may_launch("bt1", t + 2'000));
  // Sixteen pending questions fill the book.
  for (int i = 0; i < 16; ++i) b.add({"zoommtg:c", "zoommtg", std::nullopt, std::nullopt, t + 300'000});
  EXPECT_FALSE(b.may_ask(std::nullopt, 0, t + 300'001));
}

TEST(AppLinks, ANavigationIsTheUsersWhenItsNoteSaysSo) {
  external::Book b;
  const std::uint64_t t = 5'000'000;
  // A script navigation 1,200 ms after a click counts; 1,600 ms only with a recent user load.
  b.notes["bt1"] = {"zoommtg:a", t, false};
  EXPECT_TRUE(b.user_started("bt1", "zoommtg:a", t - 1'200, 0, t));
  b.notes["bt1"] = {"zoommtg:a", t, false};
  EXPECT_FALSE(b.user_started("bt1", "zoommtg:a", t - 1'600, 0, t));
  b.notes["bt1"] = {"zoommtg:a", t, false};
  EXPECT_TRUE(b.user_started("bt1", "zoommtg:a", t - 1'600, t - 9'000, t));
  // The note of a click counts by itself; a note for another address stays.
  b.notes["bt1"] = {"zoommtg:a", t, true};
  EXPECT_FALSE(b.user_started("bt1", "zoommtg:b", 0, 0, t));
  EXPECT_TRUE(b.user_started("bt1", "zoommtg:a", 0, 0, t));
  EXPECT_FALSE(b.user_started("bt1", "zoommtg:a", 0, 0, t));
}

TEST(AppLinks, TheQuestionKeepsItsKeysInOrder) {
  auto q = external::ask("x3", std::nullopt, "zoommtg:a", "zoommtg", std::nullopt, false);
  EXPECT_EQ(q.dump(),
            R"({"id":"x3","tab":null,"url":"zoommtg:a","scheme":"zoommtg","app":null,"missing":false,"origin":null,"session":null,"canRemember":false})");
}

}  // namespace
}  // namespace kivo::browser

namespace kivo::browser {
namespace {

TEST(PageWindows, TheGestureDecidesTheWindow) {
  struct Case {
    const char* url;
    bool sized, gesture, identity;
    WindowMode want;
  } cases[] = {
      {"https://a.example/x", false, false, false, WindowMode::Blocked},
      {"", false, false, false, WindowMode::BlankPopup},
      {"about:blank", false, false, false, WindowMode::BlankPopup},
      {"https://accounts.example/signin", false, false, true, WindowMode::Popup},
      {"https://a.example/x", false, true, false, WindowMode::Tab},
      {"https://a.example/x", true, true, false, WindowMode::Popup},
      {"https://ann:pw@a.example/x", true, true, false, WindowMode::Tab},
      {"about:blank", true, true, false, WindowMode::Popup},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tab_new_window(c.url, c.sized, c.gesture, c.identity), c.want) << c.url << c.sized << c.gesture;
  const std::uint64_t now = 1'000'000;
  EXPECT_TRUE(gesture_recent(now - 10'000, now));
  EXPECT_FALSE(gesture_recent(now - 10'001, now));
  EXPECT_FALSE(gesture_recent(0, now));
  EXPECT_FALSE(gesture_recent(now + 1, now));
}

TEST(PageWindows, BlockedWindowsKeepTheNewestEightForAMinute) {
  Inner in;
  const std::uint64_t t = 5'000'000;
  for (int i = 0; i < 10; ++i) note_blocked_window(in, "bt1", "https://a.example/" + std::to_string(i), t + i);
  ASSERT_EQ(in.blocked_windows["bt1"].size(), 8u);
  EXPECT_EQ(in.blocked_windows["bt1"].front().url, "https://a.example/2");
  // A block 60,000 ms after the first remaining one drops it (and every older one).
  note_blocked_window(in, "bt2", "https://b.example/", t + 2 + 60'000);
  EXPECT_EQ(in.blocked_windows["bt1"].front().url, "https://a.example/3");
  note_blocked_window(in, "bt2", "https://b.example/", t + 200'000);
  EXPECT_EQ(in.blocked_windows.count("bt1"), 0u);
}

// The router takes the features the page asked for: a size makes a wanted web window or a
// blank one a pop-up, where without one a web window waits to prove itself plain. A request
// without a gesture is decided whatever its size.
TEST_F(Links, AWindowRequestsSizeDecidesItsAnswer) {
  for (auto [id, gesture] : {std::pair{"bt00000000000e01", true}, {"bt00000000000e02", false}}) {
    model::TabInfo info;
    info.id = id;
    info.window = "main";
    info.url = "https://opener.example/";
    info.session = model::SessionSpec::profile("default");
    auto rec = TabRec::make(info, "n", "profile:default", now_ms());
    if (gesture) rec.gesture_at = now_ms();
    auto lock = state(app).lock();
    state(app).inner().tabs.emplace(id, std::move(rec));
  }
  using A = host::WindowAnswer;
  struct Case {
    const char* tab;
    const char* url;
    bool sized;
    A want;
  } cases[] = {
      {"bt00000000000e01", "https://a.example/x", false, A::UnlessPlain},
      {"bt00000000000e01", "https://a.example/x", true, A::Popup},
      {"bt00000000000e01", "about:blank", true, A::Popup},
      {"bt00000000000e02", "about:blank", false, A::BlankPopup},
      {"bt00000000000e02", "about:blank", true, A::BlankPopup},
      {"bt00000000000e09", "https://a.example/x", true, A::Refuse},  // the opener is gone
  };
  for (const auto& c : cases) {
    host::WindowFeatures features;
    if (c.sized) features.size = std::pair{500.0, 600.0};
    EXPECT_EQ(route_tab_window_open(app, c.tab, c.url, features), c.want) << c.tab << " " << c.url << " " << c.sized;
  }
}

}  // namespace
}  // namespace kivo::browser

namespace kivo::browser {
namespace {

class Permission : public Links {
 protected:
  void tab(const std::string& id, const std::string& url) {
    model::TabInfo info;
    info.id = id;
    info.url = url;
    info.session = model::SessionSpec::profile("default");
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().tabs.emplace(id, TabRec::make(info, "n", "profile:default", now_ms()));
  }
};

TEST_F(Permission, DecisionsComeFromTheRememberedAnswersAndTheOriginsKind) {
  tab("bt1", "https://meet.example/room");
  tab("bt2", "data:text/html,hi");
  using D = model::PermissionDecision;
  EXPECT_EQ(decide_permission(app, "bt1", "camera")->decision, D::Ask);
  EXPECT_EQ(decide_permission(app, "bt1", "autoplay")->decision, D::EngineDefault);
  EXPECT_EQ(decide_permission(app, "bt1", "other")->decision, D::Deny);
  // A page without an origin of its own is refused without a question.
  EXPECT_EQ(decide_permission(app, "bt2", "geolocation")->decision, D::Deny);
  EXPECT_FALSE(decide_permission(app, "bt9", "camera"));
  {
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().permissions.decided[model::Permissions::key("profile:default", "https://meet.example", "camera")] = true;
    st.inner().perm_hints["bt1"] = PermHint{"https://video.example", {"camera", "microphone"}, now_ms()};
  }
  // The sub-frame that announced the camera asks: its own answer is missing, so it is asked.
  auto framed = decide_permission(app, "bt1", "camera");
  EXPECT_EQ(framed->decision, D::Ask);
  EXPECT_EQ(framed->label, "https://video.example in https://meet.example");
  EXPECT_EQ(framed->top, "https://meet.example");
  // The hint keeps the microphone for the next request, then is gone.
  EXPECT_EQ(decide_permission(app, "bt1", "microphone")->origin, "https://video.example");
  EXPECT_EQ(decide_permission(app, "bt1", "camera")->decision, D::Allow);
}

}  // namespace
}  // namespace kivo::browser

namespace kivo::browser {
namespace {

TEST(Passkeys, AFailedRequestBecomesANoticeOnlyForTheFourErrorsOnWebPages) {
  struct Case {
    const char* op;
    const char* err;
    const char* address;
    const char* want;  // "op origin" or ""
  } cases[] = {
      {"get", "NotAllowedError", "https://bank.example/login", "signIn https://bank.example"},
      {"create", "SecurityError", "http://127.0.0.1:8080/x", "create http://127.0.0.1:8080"},
      {"get", "AbortError", "https://bank.example/", ""},
      {"get", "InvalidStateError", "https://bank.example/", ""},
      {"get", "", "https://bank.example/", ""},
      {"get", "NotAllowedError", "file:///tmp/a.html", ""},
      {"get", "NotAllowedError", "data:text/html,x", ""},
      {"get", "NotAllowedError", "not a url", ""},
      {"store", "UnknownError", "https://bank.example/", ""},
  };
  for (const auto& c : cases) {
    auto n = passkeys::admit(false, c.op, c.err, c.address, std::nullopt, 42);
    EXPECT_EQ(n ? n->op + " " + n->origin : "", c.want) << c.op << " " << c.err << " " << c.address;
  }
  EXPECT_FALSE(passkeys::admit(true, "get", "NotAllowedError", "https://bank.example/", std::nullopt, 42));
  auto n = passkeys::admit(false, "get", "NotAllowedError", "https://bank.example/", std::nullopt, 42);
  EXPECT_EQ(n->to_json().dump(), R"({"origin":"https://bank.example","op":"signIn","at":42})");
}

}  // namespace
}  // namespace kivo::browser
