// The web-app runtime against a list on disk and the browser's tab events: which data store an
// app's tab uses, which tab is an app's live one, which page is remembered as the app's last,
// when the list is written, and the badge a tab's title gives.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/agent.hpp"
#include "browser/browser.hpp"
#include "webapps/agent.hpp"
#include "webapps/running.hpp"
#include "webapps/webapps.hpp"

namespace kivo::webapps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using browser::model::SessionSpec;
using nlohmann::json;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class WebAppRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(state);
    fs::create_directories(home / "data");
    json apps = json::array();
    apps.push_back({{"id", "wmail"}, {"name", "Mail"}, {"startUrl", "https://mail.example/app/"},
                    {"scope", "https://mail.example/app/"}, {"icon", "data:image/png;base64,AAAAAAAA"}});
    apps.push_back({{"id", "wchat"}, {"name", "Chat"}, {"startUrl", "https://chat.example/"},
                    {"session", {{"kind", "profile"}, {"id", "work"}}}, {"icon", "data:image/png;base64,AAAAAAAA"}});
    std::ofstream(file()) << json{{"version", 2}, {"apps", apps}}.dump();
    install(app);
    ASSERT_TRUE(ensure_loaded(app));
  }
  // The background write refers to the app: it ends before the app does.
  void TearDown() override {
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(state->mutex);
      return !state->inner.save_pending;
    }));
  }

  fs::path file() const { return home / "data" / "webapps.json"; }
  std::optional<std::string> stored_last(const std::string& id) {
    std::ifstream in(file());
    auto doc = json::parse(in, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    for (const auto& a : doc["apps"])
      if (a["id"] == id && a.contains("lastUrl")) return a["lastUrl"].get<std::string>();
    return std::nullopt;
  }
  std::optional<std::string> last_in_memory(const std::string& id) {
    std::lock_guard lock(state->mutex);
    auto* a = state->inner.file.find(id);
    return a ? a->last_url : std::nullopt;
  }
  std::optional<std::string> live(const std::string& id) {
    std::lock_guard lock(state->mutex);
    auto it = state->inner.tabs.find(id);
    return it == state->inner.tabs.end() ? std::nullopt : std::optional(it->second);
  }
  void report(const std::string& tab, const std::string& app_id, const std::string& url, const std::string& title = "") {
    browser::model::TabInfo info;
    info.id = tab;
    info.window = "main";
    info.session = SessionSpec::app(app_id);
    info.url = url;
    info.title = title;
    app.emit("browser:tab", info.to_json());
  }
  std::vector<json> badges() { return app.sent("webapps:badge"); }

  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
  std::shared_ptr<WebAppsState> state = std::make_shared<WebAppsState>();
};

TEST_F(WebAppRuntime, AnAppTabKeepsItsDataInTheAppsOwnStoreOrInItsProfiles) {
  struct Case {
    SessionSpec given, store;
  } cases[] = {
      {SessionSpec::profile("p1"), SessionSpec::profile("p1")},
      {SessionSpec::project("/src/x"), SessionSpec::project("/src/x")},
      {SessionSpec::window("main"), SessionSpec::window("main")},
      {SessionSpec::clean(), SessionSpec::clean()},
      {SessionSpec::app("wmail"), SessionSpec::app("wmail")},
      {SessionSpec::app("wchat"), SessionSpec::profile("work")},
      {SessionSpec::app("wgone"), SessionSpec::app("wgone")},
  };
  for (const auto& c : cases) EXPECT_EQ(store_session(app, c.given), c.store) << c.given.text();
}

TEST_F(WebAppRuntime, APageInsideTheAppIsRememberedOnceAndWrittenAtOnceOffTheReportingThread) {
  // The list keeps the mode it has: the store gives it none of its own.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto reported = std::chrono::steady_clock::now();
  report("bt1", "wmail", "https://mail.example/app/inbox");
  EXPECT_EQ(live("wmail"), "bt1");
  EXPECT_EQ(last_in_memory("wmail"), "https://mail.example/app/inbox");
  ASSERT_TRUE(wait_until([&] { return stored_last("wmail") == "https://mail.example/app/inbox"; }));
  // Written at once, not after a pause that a crash could fall into.
  EXPECT_LT(std::chrono::steady_clock::now() - reported, 380ms);
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The same address again writes nothing.
  fs::remove(file());
  report("bt1", "wmail", "https://mail.example/app/inbox");
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(fs::exists(file()));

  // Each new page inside the app is written as it comes.
  for (const auto* page : {"https://mail.example/app/sent", "https://mail.example/app/drafts"}) {
    reported = std::chrono::steady_clock::now();
    report("bt1", "wmail", page);
    ASSERT_TRUE(wait_until([&] { return stored_last("wmail") == page; })) << page;
    EXPECT_LT(std::chrono::steady_clock::now() - reported, 380ms) << page;
  }
  // A quit writes what is still queued, and nothing is left for later.
  report("bt1", "wmail", "https://mail.example/app/archive");
  save_pending_blocking(app);
  EXPECT_EQ(stored_last("wmail"), "https://mail.example/app/archive");
}

// A session given as it is changes nothing of what the page left; another one forgets the
// last page and the page's badge and colour, so the app starts afresh in its new session.
TEST_F(WebAppRuntime, AnotherSessionForgetsTheLastPageAndThePagesState) {
  app.manage(std::make_shared<browser::BrowserState>());
  report("bt1", "wmail", "https://mail.example/app/inbox");
  report("bt2", "wchat", "https://chat.example/room");
  ASSERT_EQ(last_in_memory("wchat"), "https://chat.example/room");
  auto events = [&] { return app.sent("webapps:badge").size() + app.sent("webapps:theme").size(); };
  auto before = events();
  Patch same;
  same.session = model::AppSession::own_store();
  auto kept = update_live(app, "wmail", same);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->last_url, "https://mail.example/app/inbox");
  EXPECT_EQ(events(), before);
  auto moved = update_live(app, "wchat", same);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(moved->session.own);
  EXPECT_FALSE(moved->last_url);
  EXPECT_EQ(app.sent("webapps:badge").back(), (json{{"app", "wchat"}, {"count", nullptr}}));
  EXPECT_EQ(app.sent("webapps:theme").back(), (json{{"app", "wchat"}, {"color", nullptr}}));
}

TEST_F(WebAppRuntime, PagesOutsideTheAppOrWithSignInDetailsAreNotRemembered) {
  for (const char* url : {"https://mail.example/other", "https://id.example/app/", "https://u:pw@mail.example/app/x",
                          "https://u@mail.example/app/x", "about:blank"}) {
    report("bt1", "wmail", url);
    EXPECT_EQ(live("wmail"), "bt1") << url;
    EXPECT_EQ(last_in_memory("wmail"), std::nullopt) << url;
  }
  // An app that is not installed still gets its live tab.
  report("bt9", "wgone", "https://gone.example/");
  EXPECT_EQ(live("wgone"), "bt9");
}

TEST_F(WebAppRuntime, TheTitlesCountIsTheBadgeWhileTheTabIsInsideTheApp) {
  report("bt1", "wmail", "https://mail.example/app/", "Inbox (3) | Mail");
  report("bt1", "wmail", "https://mail.example/app/", "Inbox (3) | Mail");  // unchanged: not sent again
  report("bt1", "wmail", "https://mail.example/app/", "\u2022 Mail");
  report("bt1", "wmail", "https://id.example/login", "Inbox (5)");  // a sign-in page shows none
  auto sent = badges();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (json{{"app", "wmail"}, {"count", 3}}));
  EXPECT_EQ(sent[1], (json{{"app", "wmail"}, {"count", 0}}));
  EXPECT_EQ(sent[2], (json{{"app", "wmail"}, {"count", nullptr}}));
}

TEST_F(WebAppRuntime, ClosingTheLiveTabClearsTheBadgeAndClosingAnotherSendsNothing) {
  report("bt1", "wmail", "https://mail.example/app/", "(2) Mail");
  report("bt2", "wmail", "https://mail.example/app/", "(2) Mail");
  EXPECT_EQ(live("wmail"), "bt2") << "the tab that reported last is the live one";
  auto before = badges().size();
  for (const json& payload : {json{{"id", "bt1"}}, json{{"id", 7}}, json::object(), json("bt2")})
    app.emit("browser:tab-closed", payload);
  EXPECT_EQ(badges().size(), before);
  EXPECT_EQ(live("wmail"), "bt2");
  {
    // The page of the live tab had reported a count of its own.
    std::lock_guard lock(state->mutex);
    state->inner.page_badges["wmail"] = PageBadge{PageBadge::Kind::Count, 9};
  }
  app.emit("browser:tab-closed", json{{"id", "bt2"}});
  EXPECT_EQ(live("wmail"), std::nullopt);
  ASSERT_EQ(badges().size(), before + 1);
  EXPECT_EQ(badges().back(), (json{{"app", "wmail"}, {"count", nullptr}}));
  // Opened again, the app shows its title's count, not what the closed page had reported.
  report("bt3", "wmail", "https://mail.example/app/", "(4) Mail");
  EXPECT_EQ(badges().back(), (json{{"app", "wmail"}, {"count", 4}}));
}

TEST_F(WebAppRuntime, TabsOfOtherSessionsAreNotTheAppsAndAReadOnlyListIsNeverWrittenButRemembers) {
  browser::model::TabInfo info;
  info.id = "bt3";
  info.session = SessionSpec::profile("wmail");
  info.url = "https://mail.example/app/x";
  app.emit("browser:tab", info.to_json());
  app.emit("browser:tab", json("not a tab"));
  EXPECT_EQ(live("wmail"), std::nullopt);

  {
    std::lock_guard lock(state->mutex);
    state->inner.read_only = "read only";
  }
  auto text = [&] {
    std::ifstream in(file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto was = text();
  report("bt1", "wmail", "https://mail.example/app/kept");
  EXPECT_EQ(live("wmail"), "bt1");
  // The address is kept for this run, so the app reopens there; the file is left alone.
  EXPECT_EQ(last_in_memory("wmail"), "https://mail.example/app/kept");
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(text(), was);
}

TEST(InstallAddress, TypedTextBecomesAWebAddressOrSaysWhyNot) {
  struct Row {
    const char* typed;
    const char* address;  // empty: refused with `error`
    const char* error;
  } rows[] = {
      {"  example.com  ", "https://example.com/", ""},
      {"localhost:3000", "http://localhost:3000/", ""},
      {"https://mail.example/inbox?x=1", "https://mail.example/inbox?x=1", ""},
      {"ftp://host/file", "", "only http(s) sites can be installed"},
      {"about:blank", "", "only http(s) sites can be installed"},
      {"https://me@mail.example/", "", "only http(s) sites can be installed"},
      {"https://me:secret@mail.example/", "", "only http(s) sites can be installed"},
      {"hello world", "", "\u201Chello world\u201D is not a web address"},
      {"   ", "", "enter the site's address"},
      {"", "", "enter the site's address"},
  };
  for (const auto& r : rows) {
    auto got = install_url(r.typed);
    if (*r.address) {
      ASSERT_TRUE(got) << r.typed << ": " << got.error();
      EXPECT_EQ(*got, r.address) << r.typed;
    } else {
      ASSERT_FALSE(got) << r.typed << " gave " << *got;
      EXPECT_EQ(got.error(), r.error) << r.typed;
    }
  }
}

// The catalogue agents read: the own actions with their exact arguments, then the browser's
// page actions with `app` in place of `tab`.
TEST(AgentSchema, OwnActionsThenThePageActionsOfTheBrowser) {
  auto cat = agent::schema();
  ASSERT_TRUE(cat.is_array());
  ASSERT_EQ(cat.size(), 47u);
  EXPECT_EQ(cat, agent::schema());
  const json app = {{"description", "Web app id or name (from `list`)"}, {"type", "string"}};
  const json session = {{"description", R"({"kind":"own"} or {"kind":"profile","id":"<browser profile id>"})"}, {"type", "object"}};
  const json login = {{"description", R"({"tab":"<browser tab id>"} or {"profile":"<browser profile id>"})"}, {"type", "object"}};
  const json str = {{"type", "string"}}, boolean = {{"type", "boolean"}}, integer = {{"type", "integer"}};
  struct Own {
    const char* action;
    json properties;
    json required;
  } own[] = {
      {"list", json::object(), json::array()},
      {"catalog", json::object(), json::array()},
      {"install",
       {{"url", str}, {"catalog", str}, {"site", str}, {"name", str},
        {"account", {{"description", "Label for a second account of the same service"}, {"type", "string"}}},
        {"startUrl", str}, {"scope", str},
        {"icon", {{"description", "http(s) image address or data:image/…;base64 URL"}, {"type", "string"}}},
        {"session", session}, {"loginFrom", login}},
       json::array()},
      {"update",
       {{"app", app}, {"name", str}, {"account", str},
        {"icon", {{"description", "http(s) image address, data:image/…;base64 URL, or \"\" for a letter icon"}, {"type", "string"}}},
        {"startUrl", str}, {"scope", str}, {"notifications", boolean}, {"background", boolean}, {"restoreLast", boolean},
        {"zoomPercent", {{"maximum", 500}, {"minimum", 25}, {"type", "number"}}}, {"session", session}, {"loginFrom", login},
        {"refresh", {{"description", "true: read the name and icon from the site again (a name / icon in the same call wins)"}, {"type", "boolean"}}},
        {"restartAboveMb",
         {{"description",
           "Start the hidden page again in a fresh process (still signed in) when it uses more than this many MB (0: never; "
           "\"auto\": 1 GB on 16 GB computers, else 1.5 GB; at least 256)"}}}},
       {"app"}},
      {"clearData", {{"app", app}}, {"app"}},
      {"open", {{"app", app}}, {"app"}},
      {"close", {{"app", app}}, {"app"}},
      {"state", {{"app", app}}, {"app"}},
      {"navigate", {{"app", app}, {"url", str}}, {"app", "url"}},
      {"back", {{"app", app}}, {"app"}},
      {"forward", {{"app", app}}, {"app"}},
      {"reload", {{"app", app}, {"hard", boolean}}, {"app"}},
      {"stop", {{"app", app}}, {"app"}},
      {"home", {{"app", app}}, {"app"}},
      {"read", {{"app", app}, {"maxChars", integer}}, {"app"}},
      {"handoff", {{"app", app}, {"message", str}, {"timeoutMs", integer}}, {"app", "message"}},
      {"dialog",
       {{"app", app}, {"accept", boolean}, {"text", str}, {"username", str}, {"password", str},
        {"files", {{"items", str}, {"type", "array"}}}, {"mute", boolean}},
       {"app", "accept"}},
  };
  for (std::size_t i = 0; i < std::size(own); ++i) {
    const auto& e = cat[i];
    EXPECT_EQ(e["action"], own[i].action) << i;
    EXPECT_EQ(e.size(), 3u) << own[i].action;
    EXPECT_EQ(e["inputSchema"], json({{"properties", own[i].properties}, {"required", own[i].required}, {"type", "object"}}))
        << own[i].action;
  }
  EXPECT_EQ(cat[0]["description"], "List the web apps installed in kivo (Linear, Jira, …) with their state and unread counts.");
  EXPECT_EQ(cat[7]["description"],
            "URL, title, unread count, whether the page is inside the app's scope, loadError when its page could not load, "
            "the app's settings and its manifest shortcuts.");
  // The page actions: the browser's entries word for word, `tab` given way to `app`.
  const char* pages[] = {"readText", "click",   "hover",     "type",    "press",   "selectOption", "fill",
                         "check",    "scroll",  "drag",      "upload",  "drop",    "wait",         "find",
                         "findInPage", "inspect", "frames",  "eval",    "screenshot", "console",   "network",
                         "har",      "pdf",     "perf",      "storage", "cookies", "accessibility", "audit",
                         "links",    "release"};
  auto browser_cat = browser::agent::schema();
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    const auto& e = cat[17 + i];
    ASSERT_EQ(e["action"], pages[i]);
    std::string carried = std::string(pages[i]) == "readText" ? "read" : pages[i];
    const json* from = nullptr;
    for (const auto& b : browser_cat)
      if (b["action"] == carried) from = &b;
    ASSERT_TRUE(from) << carried;
    EXPECT_EQ(e["description"], (*from)["description"]) << pages[i];
    EXPECT_EQ(e["inputSchema"]["properties"]["app"], app) << pages[i];
    EXPECT_FALSE(e["inputSchema"]["properties"].contains("tab")) << pages[i];
    EXPECT_EQ(e["inputSchema"]["required"][0], "app") << pages[i];
    for (const auto& r : e["inputSchema"]["required"]) EXPECT_NE(r, "tab") << pages[i];
  }
}

TEST(RestartCeiling, FollowsTheAppsSettingOrTheMachinesMemory) {
  constexpr std::uint64_t MiB = 1'048'576, GiB16 = 17'179'869'184ull;
  struct Row {
    std::optional<std::uint64_t> mb;
    std::uint64_t ram;
    std::optional<std::uint64_t> bytes;
  } rows[] = {
      {0, GiB16 * 2, std::nullopt},      // never restarted
      {1, 0, 256 * MiB},                 // below the floor
      {255, GiB16, 256 * MiB},
      {256, GiB16, 256 * MiB},
      {1024, GiB16, 1024 * MiB},
      {std::nullopt, GiB16, 1024 * MiB},  // exactly 16 GiB is not more
      {std::nullopt, GiB16 + 1, 1536 * MiB},
      {std::nullopt, 8 * 1024 * MiB, 1024 * MiB},
      {std::nullopt, 0, 1536 * MiB},  // memory that could not be read
      {UINT64_MAX, GiB16, UINT64_MAX},
  };
  for (const auto& r : rows) {
    auto c = ceiling_of(r.mb, r.ram);
    EXPECT_TRUE(c.known);
    EXPECT_EQ(c.bytes, r.bytes) << r.mb.value_or(99999) << " " << r.ram;
  }
}

TEST_F(WebAppRuntime, TheCeilingOfAnInstalledAppIsItsSettingAndAnUnknownAppHasNone) {
  {
    std::lock_guard lock(state->mutex);
    state->inner.file.find("wmail")->restart_above_mb = 100;
  }
  auto mail = restart_ceiling(app, "wmail", 8ull << 30);
  EXPECT_TRUE(mail.known);
  EXPECT_EQ(mail.bytes, 256ull << 20);
  auto chat = restart_ceiling(app, "wchat", 32ull << 30);
  EXPECT_TRUE(chat.known);
  EXPECT_EQ(chat.bytes, 1536ull << 20);
  EXPECT_FALSE(restart_ceiling(app, "wgone", 0).known);
  EXPECT_FALSE(restart_ceiling(app, "WMAIL", 0).known);
}

// The agent surface's routing refusals, and the own actions on an app that is not running:
// nothing of these needs a page.
TEST(AgentSettings, AnAppsRecordAsAgentsSeeIt) {
  model::WebApp a;
  a.id = "w1";
  a.name = "Mail";
  a.start_url = "https://mail.example/inbox";
  a.scope = "https://mail.example/";
  a.icon = "data:image/png;base64,AAAA";
  auto s = agent::settings(a);
  EXPECT_EQ(s.dump(), R"({"account":null,"background":false,"hasIcon":true,"name":"Mail","notifications":true,)"
                      R"("restartAboveMb":"auto","restoreLast":true,"scope":"https://mail.example/",)"
                      R"("session":{"kind":"own"},"startUrl":"https://mail.example/inbox","zoomPercent":100})");
  a.account = "Work";
  a.icon = "https://mail.example/icon.png";
  a.restart_above_mb = 0;
  a.session = model::AppSession::profile("p1");
  s = agent::settings(a);
  EXPECT_EQ(s["name"], "Mail \u00B7 Work");
  EXPECT_EQ(s["account"], "Work");
  EXPECT_EQ(s["hasIcon"], true);
  EXPECT_EQ(s["restartAboveMb"], 0);
  EXPECT_EQ(s["session"], json({{"kind", "profile"}, {"id", "p1"}}));
  EXPECT_EQ(s.size(), 11u);
  const std::pair<double, std::int64_t> zooms[] = {
      {1.0, 100}, {0.25, 25}, {5.0, 500}, {1.125, 113}, {-1.125, -113}, {std::nan(""), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()}, {-1e300, std::numeric_limits<std::int64_t>::min()}};
  for (auto [zoom, percent] : zooms) {
    a.zoom = zoom;
    EXPECT_EQ(agent::settings(a)["zoomPercent"].get<std::int64_t>(), percent) << zoom;
  }
  // Just below 2^63 the number converts rather than saturating.
  a.zoom = 9.21e16;
  auto near = agent::settings(a)["zoomPercent"].get<std::int64_t>();
  EXPECT_GT(near, 9'200'000'000'000'000'000);
  EXPECT_LT(near, std::numeric_limits<std::int64_t>::max());
}

TEST_F(WebAppRuntime, AgentActionsRouteByExactNameAndAnswerForAnAppNotRunning) {
  struct Case {
    json action;
    std::string error;
  };
  std::vector<Case> cases = {
      {json::array({"list"}), "bad action: expected an object"},
      {json("list"), "bad action: expected an object"},
      {json(nullptr), "bad action: expected an object"},
      {{{"action", 5}}, "bad action: missing \"action\""},
      {{{"action", "  "}}, "bad action: missing \"action\""},
      {{{"action", "Open"}, {"app", "Mail"}}, "unknown web app action \u201COpen\u201D \u2014 see webapps_agent_schema"},
      {{{"action", "close"}}, "\"app\" is required"},
      {{{"action", "state"}, {"app", " "}}, "\"app\" is required"},
      {{{"action", "open"}}, "\"app\" (id or name) is required"},
      {{{"action", "stop"}, {"app", ""}}, "\"app\" (id or name) is required"},
      {{{"action", "clearData"}}, "\"app\" (id or name) is required"},
      {{{"action", "reload"}, {"hard", true}}, "\"app\" (id or name) is required"},
      {{{"action", "click"}, {"ref", "e1"}}, "\"app\" (id or name) is required"},
      {{{"action", "state"}, {"app", "Nope"}}, "no web app \u201CNope\u201D \u2014 list them with webapps.list"},
  };
  for (const auto& c : cases) {
    auto r = agent::dispatch(app, c.action, "Codex");
    ASSERT_FALSE(r) << c.action.dump();
    EXPECT_EQ(r.error(), c.error) << c.action.dump();
  }
  // Stopping an app that is not running stops nothing; its name is found with spaces around it.
  auto stop = agent::dispatch(app, {{"action", "stop"}, {"app", "  mail "}}, "");
  ASSERT_TRUE(stop) << stop.error();
  EXPECT_EQ(*stop, json({{"app", "wmail"}, {"running", false}, {"stopped", false}}));
  auto st = agent::dispatch(app, {{"action", "state"}, {"app", "web:wmail"}}, "");
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->at("running"), false);
  EXPECT_TRUE(st->at("url").is_null());
  EXPECT_TRUE(st->at("title").is_null());
  EXPECT_TRUE(st->at("inScope").is_null());
  EXPECT_FALSE(st->contains("loadError"));
  EXPECT_FALSE(st->contains("dialog"));
  EXPECT_FALSE(st->contains("shared"));
  EXPECT_EQ(st->at("shortcuts"), json::array());
}

}  // namespace
}  // namespace kivo::webapps

namespace kivo::webapps {
namespace {

// A link clicked in an app's tab stays there when the app holds it, by its own scope or an
// extra one (wildcards included, which the tab's navigation scope cannot say), or when it is
// a sign-in page; never in a tab of another session.
TEST_F(WebAppRuntime, AnAppsTabKeepsTheLinksTheAppHoldsAndSignInPages) {
  {
    std::lock_guard lock(state->mutex);
    state->inner.file.find("wmail")->extra_scopes = {"https://*.files.example/"};
  }
  auto tab = [](SessionSpec session) {
    browser::model::TabInfo info;
    info.id = "bt1";
    info.session = std::move(session);
    return info;
  };
  struct Case {
    SessionSpec session;
    const char* url;
    bool kept;
  } cases[] = {
      {SessionSpec::app("wmail"), "https://mail.example/app/inbox", true},
      {SessionSpec::app("wmail"), "https://a.b.files.example/doc", true},
      {SessionSpec::app("wmail"), "https://acme.okta.com/sso", true},
      {SessionSpec::app("wmail"), "https://mail.example/other", false},
      {SessionSpec::app("wmail"), "https://news.example/", false},
      {SessionSpec::app("wgone"), "https://mail.example/app/inbox", false},
      {SessionSpec::profile("default"), "https://mail.example/app/inbox", false},
      {SessionSpec::clean(), "https://acme.okta.com/sso", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keeps_link(app, tab(c.session), c.url), c.kept) << c.session.text() << " " << c.url;
  // The hook the browser's out-link router asks is this one.
  auto hooks = browser::webapp_hooks_now();
  ASSERT_TRUE(hooks.keeps_link);
  EXPECT_TRUE(hooks.keeps_link(app, tab(SessionSpec::app("wmail")), "https://x.files.example/"));
}

}  // namespace
}  // namespace kivo::webapps
