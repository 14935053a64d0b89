// The browser agent dispatcher against a browser state on disk without windows: sharing
// with agents, tab targets, labels, tab rows, take-over and hand-off, and the refusals the
// frame and the tab branches answer before any page is touched.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <functional>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/agent/dispatch.hpp"
#include "browser/agent/labels.hpp"
#include "browser/agent/policy.hpp"
#include "browser/agent/rows.hpp"
#include "browser/agent_input.hpp"
#include "browser/browser.hpp"
#include "browser/downloads.hpp"
#include "browser/frames/frames.hpp"
#include "browser/pages.hpp"
#include "browser/sleep.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::browser::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using model::SessionSpec;

constexpr const char* kScreenshotRefused =
    "page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an "
    "outline with element refs) instead";
constexpr const char* kHidden = "(hidden: the user does not share this signed-in session with agents)";

class AgentDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    ASSERT_TRUE(ensure_loaded(app).has_value());
  }
  void TearDown() override {
    for (int i = 0; i < 2000 && state(app).jobs() > 0; i++) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void settings_text(const std::string& text) {
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "settings.json") << text;
  }
  void settings(const json& doc) { settings_text(doc.dump()); }
  // A tab record without a view: enough for everything that is decided before a page is.
  void add_tab(const std::string& id, SessionSpec session, const std::string& url = "http://127.0.0.1:9/a.html",
               const std::string& title = "A") {
    auto& st = state(app);
    auto lock = st.lock();
    model::TabInfo info;
    info.id = id;
    info.window = "main";
    info.session = std::move(session);
    info.url = url;
    info.title = title;
    st.inner().tabs.insert_or_assign(id, TabRec::make(info, "nonce", "c", now_ms()));
    st.inner().order.push_back(id);
  }
  Result<json> run(const json& action, const std::string& by = "") { return dispatch(app, action, by); }
  model::TabInfo tab(const std::string& id) { return *tab_info(app, id); }

  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
};

TEST_F(AgentDispatch, SharingFollowsTheTwoSettingsAndFailsClosed) {
  struct Case {
    std::optional<std::string> doc;
    bool default_shared, work_shared, seven_shared;
  };
  std::vector<Case> cases = {
      {std::nullopt, true, true, true},
      {R"({"browser":{"shareWithAgents":false,"notSharedWithAgents":[]}})", false, false, false},
      {R"({"browser":{"notSharedWithAgents":["work",7]}})", true, false, true},
      {R"({"browser":{"shareWithAgents":true}})", true, true, true},
      // A document that cannot be read, or holds the wrong types, shares nothing.
      {R"({"browser":{"notSharedWithAgents":"work"}})", false, false, false},
      {R"({"browser":{"shareWithAgents":"yes"}})", false, false, false},
      {R"({"browser":[]})", false, false, false},
      {R"({not json)", false, false, false},
  };
  for (const auto& c : cases) {
    if (c.doc) settings_text(*c.doc);
    else fs::remove(home / "config" / "settings.json");
    SCOPED_TRACE(c.doc.value_or("(no document)"));
    EXPECT_EQ(shared_with_agents(app, "default"), c.default_shared);
    EXPECT_EQ(shared_with_agents(app, "work"), c.work_shared);
    EXPECT_EQ(shared_with_agents(app, "7"), c.seven_shared);
    // Clean, project and window sessions are always open.
    EXPECT_TRUE(session_open_to_agents(app, SessionSpec::clean()));
    EXPECT_TRUE(session_open_to_agents(app, SessionSpec::project("/p")));
  }
}

TEST_F(AgentDispatch, OpenRefusesAProfileTheUserDoesNotShare) {
  settings({{"browser", {{"shareWithAgents", false}}}});
  auto r = run({{"action", "open"}, {"url", "http://127.0.0.1:9/a.html"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "the user does not share the signed-in profile “Default” with agents — use a clean or guest tab "
            "({\"kind\":\"clean\"}), or ask them to share it in Settings › Browser › Agents");
  r = run({{"action", "open"}, {"url", "http://127.0.0.1:9/a.html"}, {"profile", "nope"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no browser profile “nope” — list them with browser.profiles");
  // An address with a password never reaches a tab outside a clean session.
  settings(json::object());
  r = run({{"action", "open"}, {"url", "https://u:pw@example.com/"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "the sign-in in this address (example.com) is a password field: kivo does not let agents type passwords "
            "(only in clean sessions, for testing) — ask the user to sign in with browser.handoff {message: \"Sign in, "
            "then press Done\"}");
}

// The permissions a session's sites were given are read and forgotten only where the user
// shares that session with agents: a web app's session as much as a profile's.
TEST_F(AgentDispatch, SitePermissionsFollowTheSharingOfTheirSession) {
  const std::string app_refusal =
      "the user does not share the web app “w1” with agents — ask them to share it in Settings › Browser › Agents";
  const std::string profile_refusal =
      "the user does not share the signed-in profile “Default” with agents — use a clean or guest tab "
      "({\"kind\":\"clean\"}), or ask them to share it in Settings › Browser › Agents";
  struct Case {
    json withheld;
    json session;
    std::string refusal;  // empty: listed
  };
  std::vector<Case> cases = {
      {json::array({"app:w1"}), {{"kind", "app"}, {"id", "w1"}}, app_refusal},
      {json::array({"app:w2"}), {{"kind", "app"}, {"id", "w1"}}, ""},
      {json::array({"default"}), {{"kind", "profile"}, {"id", "default"}}, profile_refusal},
      {json::array({"default"}), {{"kind", "clean"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session.dump() + " withheld " + c.withheld.dump());
    settings({{"browser", {{"notSharedWithAgents", c.withheld}}}});
    for (const char* action : {"sitePermissions", "sitePermissionsReset"}) {
      auto r = run({{"action", action}, {"session", c.session}});
      if (c.refusal.empty()) {
        ASSERT_TRUE(r) << action << ": " << r.error();
        EXPECT_EQ(r->at("permissions"), json::array()) << action;
      } else {
        ASSERT_FALSE(r) << action;
        EXPECT_EQ(r.error(), c.refusal) << action;
      }
    }
  }
}

TEST_F(AgentDispatch, AResetOfOneSiteTrimsItsOriginAndWritesTheStore) {
  auto session = SessionSpec::profile("default");
  fs::path file;
  {
    auto lock = state(app).lock();
    auto& in = state(app).inner();
    auto key = model::container_for(session, in.profiles, in.env(), in.window_runs, 0).value().key;
    for (const char* origin : {"http://a.test", "http://a.test in http://top.test", "http://b.test"})
      in.permissions.decided[model::Permissions::key(key, origin, "camera")] = true;
    file = in.browser_dir / "permissions.json";
  }
  // Unicode white space at either end (a no-break space, an em space) is no part of the origin.
  auto r = run({{"action", "sitePermissionsReset"}, {"session", session.to_json()}, {"origin", "\u00a0http://a.test//\u2003"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("reset"), 2);
  EXPECT_EQ(r->at("permissions"), json::array({{{"allow", true}, {"kind", "camera"}, {"origin", "http://b.test"}}}));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("http://b.test"), std::string::npos) << text;
  EXPECT_EQ(text.find("http://a.test"), std::string::npos) << text;
}

TEST_F(AgentDispatch, TabsHideTheSessionsTheUserWithholds) {
  settings({{"browser", {{"notSharedWithAgents", {"default"}}}}});
  EXPECT_EQ(*run({{"action", "tabs"}}), json::parse(R"({"tabs":[]})"));
  add_tab("t1", SessionSpec::profile("default"));
  add_tab("t2", SessionSpec::clean(), "http://127.0.0.1:9/b.html", "B");
  {
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().tabs.at("t1").info.load_error = "boom";
    st.inner().tabs.at("t1").info.zoom = 1.125;
    st.inner().tabs.at("t1").info.passkey = nlohmann::ordered_json{{"origin", "https://bank.example"}, {"op", "create"}};
    st.inner().tabs.at("t2").info.passkey = nlohmann::ordered_json{{"origin", "http://127.0.0.1:9"}, {"op", "Create"}};
  }
  auto note = [](const char* what) {
    return std::string("the page asked ") + what +
           "; this kivo build cannot use passkeys or security keys (the browser engine on Linux does not carry out "
           "passkey requests). Choose another sign-in method on the page, or hand the step to the user "
           "(browser.handoff)";
  };
  auto rows = run({{"action", "tabs"}})->at("tabs");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], json({{"agentPaused", false},
                           {"id", "t1"},
                           {"loading", false},
                           {"passkey", {{"note", note("to add a passkey")}, {"op", "create"}}},
                           {"popups", json::array()},
                           {"session", {{"kind", "profile"}, {"id", "default"}}},
                           {"title", kHidden},
                           {"url", kHidden},
                           {"window", "main"},
                           {"zoomPercent", 113.0}}));
  EXPECT_EQ(rows[1]["url"], "http://127.0.0.1:9/b.html");
  EXPECT_EQ(rows[1]["title"], "B");
  // Only "create", exactly, is adding a passkey; a shared tab names the asking site.
  EXPECT_EQ(rows[1]["passkey"], json({{"note", note("to sign in with a passkey or security key")},
                                      {"op", "Create"},
                                      {"origin", "http://127.0.0.1:9"}}));
  // The frame refuses to drive the withheld tab, and names the profile.
  auto r = run({{"action", "back"}, {"tab", "t1"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("the user does not share the signed-in profile “Default” with agents"));
}

TEST_F(AgentDispatch, TargetsNameATabAPopupOrTheLastOneUsed) {
  EXPECT_EQ(resolve_target(app, std::nullopt).error(), "no browser tab is open — open one with browser.open {url}");
  add_tab("t3", SessionSpec::clean());
  add_tab("a.popup1", SessionSpec::clean());
  add_tab("t4", SessionSpec::clean());
  struct Case {
    std::string arg, tab;
    std::optional<std::uint64_t> popup;
  };
  for (const auto& c : std::vector<Case>{{"t3", "t3", {}},
                                         {"t3.popup2", "t3", 2},
                                         {"t3.popup+1", "t3", 1},
                                         {"a.popup1", "a.popup1", {}},
                                         {"a.popup1.popup2", "a.popup1", 2}}) {
    auto t = resolve_target(app, c.arg);
    ASSERT_TRUE(t) << c.arg;
    EXPECT_EQ(t->tab, c.tab) << c.arg;
    EXPECT_EQ(t->popup, c.popup) << c.arg;
  }
  for (std::string bad : {"t3.popup", "t3.popup-1", "t3.popupx", "t9.popup1", "t3.popup99999999999999999999999"})
    EXPECT_EQ(resolve_target(app, bad).error(), "no tab " + bad + " — list them with browser.tabs");
  // Naming none: the agent's last tab, else the shown one, else the newest.
  EXPECT_EQ(resolve_target(app, std::nullopt)->tab, "t4");
  {
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().shown_tab = "t3";
    st.inner().agent_tab = "gone";
  }
  EXPECT_EQ(resolve_target(app, std::nullopt)->tab, "t3");
  // A tab-only action on a pop-up is refused with both ids.
  auto r = run({{"action", "navigate"}, {"tab", "t3.popup2"}, {"url", "http://x/"}});
  EXPECT_EQ(r.error(),
            "pop-up t3.popup2 takes page actions only (snapshot, click, hover, type, press, selectOption, check, scroll, "
            "wait for selector / text, eval, links, close) — pass its tab t3 for the rest");
  // Closing a pop-up answers that it is closed, noted on its tab.
  r = run({{"action", "close"}, {"tab", "t3.popup2"}});
  EXPECT_EQ(r.error(), "pop-up t3.popup2 is closed — browser.tabs lists each tab's open pop-ups");
  EXPECT_EQ(tab("t3").agent.last, "✕ pop-up t3.popup2 is closed — browser.tabs lists each tab's open pop-ups");
}

TEST_F(AgentDispatch, TheUsersOwnSelectShowsTheTabAndLeavesNoAgentMark) {
  add_tab("t1", SessionSpec::clean());
  // An agent's select is a step of the agent's, shown in the view that holds the tab.
  ASSERT_TRUE(run({{"action", "select"}, {"tab", "t1"}}, "Codex"));
  EXPECT_TRUE(tab("t1").agent.active);
  EXPECT_EQ(tab("t1").agent.by, "Codex");
  EXPECT_EQ(tab("t1").agent.log, (std::vector<std::string>{"Show tab"}));
  // The user's (a "Show it" in Activity) shows the tab the same way and changes nothing of the agent's.
  ASSERT_TRUE(dispatch(app, {{"action", "select"}, {"tab", "t1"}}, "You", {}, true));
  EXPECT_EQ(tab("t1").agent.by, "Codex");
  EXPECT_EQ(tab("t1").agent.last, "Show tab");
  EXPECT_EQ(tab("t1").agent.log.size(), 1u);
  auto selects = app.sent("browser:select-tab");
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_EQ(selects[0], json({{"tab", "t1"}}));
  EXPECT_EQ(selects[1], json({{"tab", "t1"}}));
  EXPECT_EQ(app.sent("browser:open").size(), 1u);
}

TEST_F(AgentDispatch, TakeOverStopsDrivingUntilTheUserLetsGo) {
  add_tab("t1", SessionSpec::clean());
  ASSERT_TRUE(browser_agent_takeover(app, "t1", true));
  EXPECT_TRUE(tab("t1").agent.paused);
  EXPECT_FALSE(tab("t1").agent.active);
  EXPECT_EQ(tab("t1").agent.last, "You took over");
  EXPECT_EQ(run({{"action", "navigate"}, {"tab", "t1"}, {"url", "http://127.0.0.1:9/b"}}).error(),
            "the user took over this tab — ask them to hand it back (“Let agent continue”), or open a new tab");
  // Reading goes on; release still hands the tab back, without the tab wrapping.
  auto state_answer = run({{"action", "state"}, {"tab", "t1"}});
  ASSERT_TRUE(state_answer) << state_answer.error();
  EXPECT_EQ(state_answer->at("tab"), "t1");
  EXPECT_EQ(state_answer->at("result").at("agent"), json({{"active", false}, {"handoff", nullptr}, {"paused", true}}));
  EXPECT_EQ(*run({{"action", "release"}, {"tab", "t1.popup3"}}), json({{"released", "t1"}}));
  EXPECT_EQ(tab("t1").agent.last, "Handed back to you");
  ASSERT_TRUE(browser_agent_takeover(app, "t1", false));
  EXPECT_EQ(tab("t1").agent.last, "Agent may continue");
  EXPECT_FALSE(tab("t1").agent.active);
  EXPECT_EQ(browser_agent_takeover(app, "nope", true).error(), "no tab nope");
  EXPECT_EQ(browser_agent_handoff(app, "t1", true).error(), "no hand-off is waiting on tab t1");
}

// Each answer from the tab's banner announces the tab once, also when it leaves the record as
// it was (the hand-off answer is kept beside it), and never with the address's password.
TEST_F(AgentDispatch, EveryBannerAnswerAnnouncesTheTab) {
  add_tab("t1", SessionSpec::clean(), "http://me:secret@127.0.0.1:9/a.html");
  {
    auto lock = state(app).lock();
    state(app).inner().tabs.at("t1").info.agent.handoff = "Sign in, then press Done";
  }
  struct Case {
    const char* what;
    std::function<Status()> answer;
    const char* last;
  };
  std::vector<Case> cases = {
      {"resume on a tab never driven", [&] { return browser_agent_takeover(app, "t1", false); }, "Agent may continue"},
      {"resume again", [&] { return browser_agent_takeover(app, "t1", false); }, "Agent may continue"},
      {"done", [&] { return browser_agent_handoff(app, "t1", true); }, "Agent may continue"},
      {"done again", [&] { return browser_agent_handoff(app, "t1", true); }, "Agent may continue"},
      {"dismissed", [&] { return browser_agent_handoff(app, "t1", false); }, "Agent may continue"},
      {"take over", [&] { return browser_agent_takeover(app, "t1", true); }, "You took over"},
      {"take over again", [&] { return browser_agent_takeover(app, "t1", true); }, "You took over"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = app.sent("browser:tab").size();
    ASSERT_TRUE(c.answer());
    auto told = app.sent("browser:tab");
    ASSERT_EQ(told.size(), before + 1);
    EXPECT_EQ(told.back().at("id"), "t1");
    EXPECT_EQ(told.back().at("url"), "http://me@127.0.0.1:9/a.html");
    EXPECT_EQ(told.back().at("agent").at("last"), c.last);
    EXPECT_EQ(told.back().at("agent").at("handoff"), "Sign in, then press Done");
    EXPECT_FALSE(told.back().at("agent").at("active").get<bool>());
  }
  {
    auto lock = state(app).lock();
    EXPECT_EQ(state(app).inner().tabs.at("t1").handoff_answer, std::optional<bool>(false));
  }
  // A refused answer announces nothing.
  auto before = app.sent("browser:tab").size();
  EXPECT_FALSE(browser_agent_takeover(app, "nope", false));
  EXPECT_FALSE(browser_agent_handoff(app, "nope", true));
  EXPECT_EQ(app.sent("browser:tab").size(), before);
}

// What the interface asks before it puts a call to the user is the dispatcher's own answer
// before any branch runs, step for step: the same words, in the same order of checks (a
// pop-up's rule before the take-over, the take-over before the sharing), and nothing for a
// call that reaches its branch. Asking touches no tab.
TEST_F(AgentDispatch, TheRefusalBeforeTheBranchIsTheDispatchersOwn) {
  settings({{"browser", {{"notSharedWithAgents", {"default"}}}}});
  add_tab("mine", SessionSpec::clean());
  add_tab("held", SessionSpec::profile("default"));
  add_tab("free", SessionSpec::clean());
  ASSERT_TRUE(browser_agent_takeover(app, "mine", true));
  ASSERT_TRUE(browser_agent_takeover(app, "held", true));
  const std::string taken = "the user took over this tab — ask them to hand it back (“Let agent continue”), or open a new tab";
  const std::string withheld =
      "the user does not share the signed-in profile “Default” with agents — use a clean or guest tab "
      "({\"kind\":\"clean\"}), or ask them to share it in Settings › Browser › Agents";
  struct Case {
    json action;
    std::optional<std::string> refusal;
  };
  std::vector<Case> cases = {
      {{{"action", "click"}, {"tab", "mine"}, {"selector", "#go"}}, taken},
      {{{"action", "type"}, {"tab", "mine"}, {"selector", "#q"}, {"value", "x"}}, taken},
      {{{"action", "press"}, {"tab", "mine"}, {"key", "Enter"}}, taken},
      {{{"action", "navigate"}, {"tab", "mine"}, {"url", "http://127.0.0.1:9/b"}}, taken},
      {{{"action", "eval"}, {"tab", "mine"}, {"expression", "1"}}, taken},
      {{{"action", "close"}, {"tab", "mine"}}, taken},
      // Taken over and not shared: the take-over is what the user did last, and is said first.
      {{{"action", "click"}, {"tab", "held"}, {"selector", "#go"}}, taken},
      {{{"action", "snapshot"}, {"tab", "held"}}, withheld},
      // A tab-only action on a pop-up of a taken-over tab: the pop-up's rule comes first.
      {{{"action", "navigate"}, {"tab", "mine.popup2"}, {"url", "http://x/"}},
       "pop-up mine.popup2 takes page actions only (snapshot, click, hover, type, press, selectOption, check, scroll, "
       "wait for selector / text, eval, links, close) — pass its tab mine for the rest"},
      {{{"action", "click"}, {"tab", "nope"}}, "no tab nope — list them with browser.tabs"},
      {{{"action", "click"}, {"tab", 5}}, "bad action: invalid type: integer `5`, expected a string"},
      {{{"action", "storageState"}, {"tab", "mine"}, {"op", "dump"}}, "op is save or load (got “dump”)"},
      // A screenshot is refused before its tab is looked at.
      {{{"action", "screenshot"}, {"tab", "mine"}}, kScreenshotRefused},
      {{{"action", "screenshot"}, {"tab", "held"}, {"fullPage", true}}, kScreenshotRefused},
      // What only reads the tab, hands it back or needs no tab reaches its branch.
      {{{"action", "snapshot"}, {"tab", "mine"}}, std::nullopt},
      {{{"action", "state"}, {"tab", "mine"}}, std::nullopt},
      {{{"action", "release"}, {"tab", "held"}}, std::nullopt},
      {{{"action", "tabs"}}, std::nullopt},
      {{{"action", "click"}, {"tab", "free"}, {"selector", "#go"}}, std::nullopt},
  };
  // The interface's question about the files an action hands over: a call refused before its
  // branch names no file to put to the user, and its answer is that list and nothing else.
  shell::CommandTable table;
  agent_commands(table);
  const std::string outside = (home / "elsewhere.txt").string();
  std::ofstream(outside) << "x";
  auto files_answer = [&](const json& action) -> json {
    shell::Invocation call;
    call.name = "browser_agent_files";
    call.app = &app;
    call.args = {{"files", {outside}}, {"action", action}};
    auto reply = table.at("browser_agent_files").body(call);
    if (!reply) return reply.error();
    if (auto* v = std::get_if<json>(&*reply)) return *v;
    if (auto* t = std::get_if<shell::JsonText>(&*reply)) return json::parse(t->text);
    return "not a JSON answer";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.dump());
    auto asked = refusal_before_branch(app, c.action);
    EXPECT_EQ(asked, c.refusal);
    if (c.refusal) {
      EXPECT_EQ(files_answer(c.action), (json{{"outside", json::array()}}));
      EXPECT_EQ(run(c.action).error(), *c.refusal);
    } else {
      EXPECT_EQ(files_answer(c.action), (json{{"outside", {outside}}}));
    }
  }
  // Asking and being refused left the tabs as they were: no mark, no note.
  for (const char* id : {"mine", "held"}) {
    EXPECT_EQ(tab(id).agent.last, "You took over") << id;
    EXPECT_TRUE(tab(id).agent.paused) << id;
  }
  // Handed back, the tab's driving actions reach their branch again.
  ASSERT_TRUE(browser_agent_takeover(app, "mine", false));
  EXPECT_EQ(refusal_before_branch(app, {{"action", "click"}, {"tab", "mine"}, {"selector", "#go"}}), std::nullopt);
}

// Every screenshot that reads is refused before anything else: with no tab open, for a tab
// that does not exist, with a format or a frame's element that would be refused later, and with
// no arguments at all; nothing is noted or announced. One that does not read is a bad action.
TEST_F(AgentDispatch, AScreenshotIsRefusedBeforeItsTabOrArgumentsAreLookedAt) {
  std::vector<json> actions = {
      {{"action", "screenshot"}},
      {{"action", "screenshot"}, {"tab", "nope"}},
      {{"action", "screenshot"}, {"format", "gif"}},
      {{"action", "screenshot"}, {"ref", "f2e3"}, {"annotate", true}},
      {{"action", "screenshot"}, {"region", {{"x", 5000}, {"y", 0}, {"w", 0}, {"h", 10}}}, {"width", -1}},
  };
  // Before any tab is open a click is answered with the way to open one; a screenshot is not.
  EXPECT_EQ(run({{"action", "click"}, {"selector", "#go"}}).error(), "no browser tab is open — open one with browser.open {url}");
  for (const auto& a : actions) {
    SCOPED_TRACE(a.dump());
    EXPECT_EQ(run(a).error(), kScreenshotRefused);
    EXPECT_EQ(refusal_before_branch(app, a), std::optional<std::string>(kScreenshotRefused));
  }
  add_tab("t1", SessionSpec::clean());
  for (const auto& a : actions) {
    SCOPED_TRACE(a.dump());
    EXPECT_EQ(run(a).error(), kScreenshotRefused);
    json on_tab = a;
    on_tab["tab"] = "t1";
    EXPECT_EQ(run(on_tab).error(), kScreenshotRefused);
  }
  EXPECT_TRUE(tab("t1").agent.log.empty());
  EXPECT_FALSE(tab("t1").agent.active);
  EXPECT_EQ(run({{"action", "screenshot"}, {"region", {1, 2, 3}}}).error(),
            "bad action: invalid length 3, expected struct Box4 with 4 elements");
}

// A hand-off waits for the user's answer, a take-over, a withdrawal or the tab's closing, and
// says which it was; the request is shown (clipped) on the tab while it waits.
TEST_F(AgentDispatch, HandOffAnswersHowTheStepEnded) {
  add_tab("t1", SessionSpec::profile("default"));
  auto empty = run({{"action", "handoff"}, {"tab", "t1"}, {"message", " \n\t "}});
  EXPECT_EQ(empty.error(),
            "message: say what the user should do (e.g. “Sign in with your security key, then press Done”)");
  EXPECT_FALSE(tab("t1").agent.handoff.has_value());

  auto close_tab = [&] {
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().tabs.erase("t1");
  };
  struct Case {
    const char* what;
    std::function<void()> user;
    bool done;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"done", [&] { ASSERT_TRUE(browser_agent_handoff(app, "t1", true)); }, true, "the user pressed Done"},
      {"dismissed", [&] { ASSERT_TRUE(browser_agent_handoff(app, "t1", false)); }, false, "the user dismissed it"},
      {"taken over", [&] { ASSERT_TRUE(browser_agent_takeover(app, "t1", true)); }, false, "the user took over the tab"},
      {"withdrawn", [&] { update_tab(app, "t1", [](TabRec& rec) { rec.info.agent.handoff.reset(); }); }, false,
       "the request was withdrawn"},
      {"closed", close_tab, false, "the tab was closed"},
  };
  const std::string long_message(400, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> shown;
    std::thread user([&] {
      for (int i = 0; i < 5000 && !shown; i++) {
        if (auto info = tab_info(app, "t1"); info && info->agent.handoff) shown = info->agent.handoff;
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (shown) c.user();
    });
    auto r = run({{"action", "handoff"}, {"tab", "t1"}, {"message", long_message}, {"timeoutMs", 600000u}}, "Codex");
    user.join();
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(*shown, std::string(300, 'x') + "…");
    const auto& result = r->at("result");
    EXPECT_EQ(result.at("done"), c.done);
    EXPECT_EQ(result.at("reason"), c.reason);
    if (std::string(c.what) == "closed") {
      EXPECT_FALSE(result.contains("page"));
      continue;
    }
    EXPECT_EQ(result.at("page"), json({{"url", "http://127.0.0.1:9/a.html"}, {"title", "A"}}));
    auto after = tab("t1");
    EXPECT_FALSE(after.agent.handoff.has_value());
    EXPECT_EQ(after.agent.by, "Codex");
    EXPECT_EQ(after.agent.last, c.done ? "You finished the step" : "Hand-off ended");
    if (after.agent.paused) ASSERT_TRUE(browser_agent_takeover(app, "t1", false));
  }
}

TEST_F(AgentDispatch, RefusalsBeforeAnyPageIsTouched) {
  add_tab("t1", SessionSpec::clean());
  struct Case {
    json action;
    std::string error;
  };
  std::vector<Case> cases = {
      {{{"action", "navigate"}, {"url", 5}}, "bad action: invalid type: integer `5`, expected a string"},
      {{{"action", "back"}, {"tab", "t1"}}, "no page to go back to in this tab"},
      {{{"action", "forward"}, {"tab", "t1"}}, "no page to go forward to in this tab"},
      {{{"action", "viewport"}, {"tab", "t1"}, {"zoomPercent", 24.9}}, "zoomPercent must be 25–500 (got 24.9)"},
      {{{"action", "viewport"}, {"tab", "t1"}, {"zoomPercent", 600}}, "zoomPercent must be 25–500 (got 600)"},
      // Far out of range, the value is still echoed in its shortest digits, written out without an exponent.
      {{{"action", "viewport"}, {"tab", "t1"}, {"zoomPercent", 1e300}}, "zoomPercent must be 25–500 (got 1" + std::string(300, '0') + ")"},
      {{{"action", "viewport"}, {"tab", "t1"}, {"zoomPercent", -2.5e-7}}, "zoomPercent must be 25–500 (got -0.00000025)"},
      {{{"action", "viewport"}, {"tab", "t1"}, {"zoomPercent", 500.5}}, "zoomPercent must be 25–500 (got 500.5)"},
      {{{"action", "mute"}, {"tab", "t1"}}, "pass audio, camera or microphone (true: mute, false: unmute)"},
      {{{"action", "mute"}, {"tab", "t1"}, {"camera", true}}, "the page does not use the camera now — nothing to mute"},
      {{{"action", "dialog"}, {"tab", "t1"}, {"accept", true}}, "no dialog is open in tab t1"},
      {{{"action", "storageState"}, {"op", "dump"}}, "op is save or load (got “dump”)"},
      {{{"action", "navigate"}, {"tab", "nope"}, {"url", "x"}}, "no tab nope — list them with browser.tabs"},
      {{{"action", "savePage"}, {"tab", "t1"}, {"format", "HTML"}}, "format is webarchive or html (got “HTML”)"},
      {{{"action", "savePage"}, {"tab", "t1"}, {"format", "PDF"}}, "format is webarchive or html (got “PDF”)"},
      {{{"action", "pdf"}, {"tab", "t1"}, {"paginated", false}, {"margin", 0}},
       "paper, landscape and margin are for paginated: true"},
      {{{"action", "pdf"}, {"tab", "t1"}, {"paper", "b5"}}, "paper is a4, letter, legal, a3, a5 (got “b5”)"},
      {{{"action", "storage"}, {"tab", "t1"}, {"area", "Local"}}, "area is local, session or both (got “Local”)"},
      {{{"action", "unroute"}, {"tab", "t1"}, {"id", 7u}}, "no route 7 in this tab"},
      {{{"action", "storageState"}, {"tab", "t1"}, {"op", "load"}, {"state", "[1]"}},
       "pass state: {cookies: [...], origins: [...]} (Playwright's storage state)"},
      {{{"action", "downloadKeep"}, {"id", "d1"}}, "no download d1 — list them with browser.downloads"},
      {{{"action", "downloadWait"}, {"id", "d1"}}, "no download d1 — list them with browser.downloads"},
      {{{"action", "downloadResume"}, {"id", "d1"}}, "no download d1 — list them with browser.downloads"},
  };
  for (const auto& c : cases) {
    auto r = run(c.action);
    ASSERT_FALSE(r) << c.action.dump();
    EXPECT_EQ(r.error(), c.error) << c.action.dump();
  }
  // Direct refusals are not noted on the tab, a refused answer to a dialog included, and an
  // action without a branch is not announced.
  const auto& log = tab("t1").agent.log;
  EXPECT_NE(std::find(log.begin(), log.end(), "Answer the page's dialog: OK"), log.end());
  for (const auto& line : log) {
    EXPECT_NE(line.rfind("✕", 0), 0u) << line;
    EXPECT_EQ(line.find("Perf"), std::string::npos) << line;
  }
}

// The request wait reads the tab's network log from the last driving action when that was at
// most 30 s ago, else from now; each finished request goes to one wait only.
TEST_F(AgentDispatch, RequestWaitsCountFromTheLastDrivingActionAndTakeEachRequestOnce) {
  add_tab("t1", SessionSpec::clean());
  auto log = [&](auto&& edit) {
    auto lock = state(app).lock();
    edit(state(app).inner().tabs.at("t1"));
  };
  auto request = [](const char* rid, const char* url, const char* phase) {
    return json{{"rid", rid}, {"phase", phase}, {"kind", "fetch"}, {"method", "GET"}, {"url", url}, {"status", 200}};
  };
  log([&](TabRec& rec) {
    rec.net.record(request("r1", "http://h/API/one", "start"), now_ms());
    rec.net.record(request("r1", "http://h/API/one", "end"), now_ms());
  });
  auto wait_for = [&](const char* pattern) {
    return run({{"action", "wait"}, {"tab", "t1"}, {"request", pattern}, {"timeoutMs", 0u}});
  };
  // Never driven: only requests after the wait began count.
  auto none = wait_for("/api");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "timed out waiting for a request to “/api” after 0 ms");
  // A driving action a moment ago: the requests it started count, even finished ones, one per wait.
  log([&](TabRec& rec) {
    rec.acted_at = now_ms();
    rec.net_mark = 0;
    rec.net.record(request("r2", "http://h/api/two", "start"), now_ms());
    rec.net.record(request("r2", "http://h/api/two", "end"), now_ms());
    rec.net.record(request("r3", "http://h/api/three", "start"), now_ms());
  });
  auto first = wait_for("/Api");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->at("result").at("ok"), true);
  EXPECT_EQ(first->at("result").at("request").at("id"), 1);
  auto second = wait_for("/api");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->at("result").at("request").at("url"), "http://h/api/two");
  // The third is still pending: it does not count.
  EXPECT_FALSE(wait_for("/api"));
  // 31 s after the last driving action, the log's newest entry is where counting starts.
  log([&](TabRec& rec) {
    rec.net.record(request("r3", "http://h/api/three", "end"), now_ms());
    rec.acted_at = now_ms() - 31000;
  });
  EXPECT_FALSE(wait_for("/api"));
}

// The console, network and HAR actions answer from the logs the tab keeps, so a sleeping tab
// is not woken for them (this one has no store to wake with: a wake would fail). A clear
// empties a log once its answer is made, a request that is not found included, and the
// console's counter goes on from where it was.
TEST_F(AgentDispatch, LogReadsAnswerFromTheKeptLogsOfASleepingTab) {
  add_tab("t1", SessionSpec::profile("default"));
  {
    auto lock = state(app).lock();
    auto& rec = state(app).inner().tabs.at("t1");
    rec.info.asleep = true;
    for (std::uint64_t i = 1; i <= 3; i++) {
      ConsoleLine line;
      line.seq = i;
      line.level = i == 2 ? "error" : "log";
      line.text = "line " + std::to_string(i);
      line.at = 1000 + i;
      if (i == 2) line.stack = "f@http://127.0.0.1:9/a.js:1:1";
      rec.console.push_back(line);
    }
    rec.console_seq = 3;
    for (int i = 0; i < 60; i++) {
      auto rid = "r" + std::to_string(i);
      json request{{"rid", rid}, {"kind", "fetch"}, {"method", "GET"}, {"url", "http://h/api/" + std::to_string(i)}};
      request["phase"] = "start";
      rec.net.record(request, now_ms());
      request["phase"] = "end";
      request["status"] = 200;
      rec.net.record(request, now_ms());
    }
  }
  auto result = [&](const json& action) {
    auto r = run(action);
    EXPECT_TRUE(r) << action.dump() << ": " << r.error();
    return r ? r->at("result") : json();
  };
  auto lines = [](const json& answer) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& l : answer.at("lines")) out.emplace_back(l.at("text"), l.contains("stack"));
    return out;
  };
  using Lines = std::vector<std::pair<std::string, bool>>;

  auto stacked = result({{"action", "console"}, {"tab", "t1"}, {"stack", true}});
  EXPECT_EQ(lines(stacked), (Lines{{"line 1", false}, {"line 2", true}, {"line 3", false}}));
  auto cleared = result({{"action", "console"}, {"tab", "t1"}, {"clear", true}});
  EXPECT_EQ(lines(cleared), (Lines{{"line 1", false}, {"line 2", false}, {"line 3", false}}));
  EXPECT_EQ(cleared.at("kept"), 3);
  EXPECT_EQ(cleared.at("shown"), 3);
  EXPECT_EQ(cleared.at("next"), 3);
  auto after = result({{"action", "console"}, {"tab", "t1"}});
  EXPECT_EQ(after, (json{{"kept", 0}, {"lines", json::array()}, {"next", 3}, {"shown", 0}}));

  // Without a limit the request list keeps the log's own default; the HAR export asks for 500.
  auto listed = result({{"action", "network"}, {"tab", "t1"}});
  EXPECT_EQ(listed.at("requests").size(), 50u);
  EXPECT_EQ(listed.at("next"), 60);
  EXPECT_EQ(listed.at("dropped"), 0);
  EXPECT_EQ(listed.at("pending"), 0);
  EXPECT_EQ(listed.at("detail"), "browser.network {id} gives one request with headers and bodies");
  EXPECT_EQ(result({{"action", "har"}, {"tab", "t1"}}).at("log").at("entries").size(), 60u);
  EXPECT_EQ(result({{"action", "har"}, {"tab", "t1"}, {"limit", 7u}}).at("log").at("entries").size(), 7u);
  // One request by id: the other filters do not apply to it.
  EXPECT_EQ(result({{"action", "network"}, {"tab", "t1"}, {"id", 5u}, {"url", "/nothing-like-it"}}).at("url"),
            "http://h/api/4");

  auto missing = run({{"action", "network"}, {"tab", "t1"}, {"id", 999u}, {"clear", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no request 999 in this tab (kept: the last 500)");
  EXPECT_EQ(tab("t1").agent.last, "✕ no request 999 in this tab (kept: the last 500)");
  // An id past what a double holds exactly is named as it was given.
  EXPECT_EQ(run({{"action", "network"}, {"tab", "t1"}, {"id", 9007199254740993u}}).error(),
            "no request 9007199254740993 in this tab (kept: the last 500)");
  EXPECT_EQ(result({{"action", "network"}, {"tab", "t1"}}).at("requests"), json::array());

  EXPECT_TRUE(tab("t1").asleep);
}

// An agent's sleep is announced before it runs, and announcing marks the tab as one an agent
// uses: that mark is the agent's own and must not hide what the user would lose. Each tab
// below was last shown long ago; the reason it keeps is refused all the same, and the tab
// stays awake. Only the first reason counts, so one shown a moment ago still sleeps.
TEST_F(AgentDispatch, AnAgentsSleepIsRefusedForWhatTheUserWouldLoseDespiteItsOwnMark) {
  settings({{"browser", {{"keepAwakeSites", {"kept.example"}}}}});
  const auto long_ago = sleep::clock_now() - 7'200'000;
  struct Case {
    const char* what;
    std::function<void(TabRec&, Inner&)> set;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"kept awake", [](TabRec& r, Inner&) { r.info.keep_awake = true; }, "you keep it awake"},
      {"unsent text", [](TabRec& r, Inner&) { r.edits = true; }, "unsent text"},
      {"unsent text in a frame", [](TabRec& r, Inner&) { r.frame_edits.insert("http://127.0.0.1:9/f.html 2"); },
       "unsent text"},
      {"a form's result", [](TabRec& r, Inner&) { r.posted = true; }, "the result of a form"},
      {"inspector", [](TabRec& r, Inner&) { r.inspector_open = true; }, "Web Inspector open"},
      {"downloading",
       [](TabRec& r, Inner& in) {
         downloads::DownloadItem d;
         d.id = "d-" + r.info.id;
         d.tab = r.info.id;
         d.name = "f.bin";
         d.state = "downloading";
         in.downloads.push(d);
       },
       "downloading"},
      {"a page dialog", [](TabRec& r, Inner&) { r.info.dialog = page_dialog::PageDialog{1, page_dialog::DialogKind::Confirm, "Go?", "https://a.example"}; },
       "waiting for your answer"},
      {"an engine dialog", [](TabRec& r, Inner&) { r.engine_dialog = TabRec::EngineDialog{"alert", "hi"}; },
       "waiting for your answer"},
      {"a sign-in window", [](TabRec& r, Inner&) { r.popups = 1; }, "a sign-in window is open"},
      {"a kept site", [](TabRec& r, Inner&) { r.info.url = "https://www.kept.example/x"; }, "a site you keep awake"},
      {"full screen", [](TabRec& r, Inner&) { r.fullscreen = true; }, "full screen"},
      {"on screen", [](TabRec& r, Inner&) { r.visible = true; }, "on screen"},
      // Allowed: nothing but the agent's own mark, a soft reason, or a first reason that does not refuse.
      {"only the agent's mark", [](TabRec&, Inner&) {}, std::nullopt},
      {"pinned", [](TabRec& r, Inner&) { r.info.pinned = true; }, std::nullopt},
      {"shown a moment ago", [](TabRec& r, Inner&) { r.shown_at = sleep::clock_now() - 20'000; }, std::nullopt},
      // A reason the request may override does not hide a later one that refuses it.
      {"shown a moment ago, kept awake",
       [](TabRec& r, Inner&) {
         r.info.keep_awake = true;
         r.shown_at = sleep::clock_now() - 20'000;
       },
       "you keep it awake"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto id = "s" + std::to_string(n++);
    add_tab(id, SessionSpec::clean());
    {
      auto lock = state(app).lock();
      auto& in = state(app).inner();
      auto& rec = in.tabs.at(id);
      rec.shown_at = long_ago;
      rec.hidden_since = long_ago;
      rec.created_at = long_ago;
      c.set(rec, in);
    }
    auto r = run({{"action", "sleep"}, {"tab", id}});
    if (c.refusal) {
      ASSERT_FALSE(r) << c.what << ": " << r->dump();
      EXPECT_EQ(r.error(), "this tab stays awake: " + *c.refusal) << c.what;
      EXPECT_FALSE(tab(id).asleep) << c.what;
      EXPECT_EQ(tab(id).agent.last, "✕ this tab stays awake: " + *c.refusal) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(r->at("result"), (json{{"asleep", true}, {"freedMb", 0}})) << c.what;
      EXPECT_TRUE(tab(id).asleep) << c.what;
    }
  }

  // A web app's tab: its own session kind.
  add_tab("w1", SessionSpec::app("notes"));
  {
    auto lock = state(app).lock();
    state(app).inner().tabs.at("w1").shown_at = long_ago;
  }
  EXPECT_EQ(sleep::sleep_refusal(app, "w1", sleep::Asker::Agent), "a web app (Quit it to free its memory)");

  // The user's own request reads the tab as it is: an agent that used it a minute ago comes first.
  add_tab("u1", SessionSpec::clean());
  {
    auto lock = state(app).lock();
    auto& rec = state(app).inner().tabs.at("u1");
    rec.shown_at = long_ago;
    rec.info.keep_awake = true;
    rec.agent_used_at = sleep::clock_now() - 60'000;
  }
  EXPECT_EQ(sleep::sleep_refusal(app, "u1"), std::nullopt);
  EXPECT_EQ(sleep::sleep_refusal(app, "u1", sleep::Asker::Agent), "you keep it awake");
}

TEST_F(AgentDispatch, EventWaitsAnswerAnOpenDialogAndNameWhatTheyWaitedFor) {
  add_tab("t1", SessionSpec::clean());
  struct Case {
    json args;
    std::string error;
  };
  std::vector<Case> cases = {
      {{{"popup", true}}, "timed out waiting for a pop-up after 0 ms"},
      {{{"popup", false}, {"download", true}}, "timed out waiting for a pop-up or a download after 0 ms"},
      {{{"dialog", true}, {"download", true}}, "timed out waiting for a dialog or a download after 0 ms"},
  };
  for (const auto& c : cases) {
    json action = {{"action", "wait"}, {"tab", "t1"}, {"timeoutMs", 0u}};
    action.update(c.args);
    auto r = run(action);
    ASSERT_FALSE(r) << action.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // A dialog already open when the wait begins ends it at once.
  {
    auto lock = state(app).lock();
    state(app).inner().tabs.at("t1").info.dialog = page_dialog::PageDialog{
        .id = 1, .kind = page_dialog::DialogKind::Confirm, .message = "Sure?", .origin = "http://a.test"};
  }
  auto r = run({{"action", "wait"}, {"tab", "t1"}, {"dialog", true}, {"timeoutMs", 0u}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("result").at("ok"), true);
  EXPECT_EQ(r->at("result").at("dialog").at("kind"), "confirm");
  EXPECT_EQ(r->at("result").at("dialog").at("message"), "Sure?");

  // A download that starts during the wait ends it with its row as browser.downloads shows it:
  // one of a signed-in session the user does not share is masked, the tab's own is not.
  settings({{"browser", {{"notSharedWithAgents", {"work"}}}}});
  add_tab("t2", SessionSpec::clean());
  for (auto [id, session, hidden] : std::vector<std::tuple<std::string, std::optional<SessionSpec>, bool>>{
           {"d1", SessionSpec::profile("work"), true}, {"d2", std::nullopt, false}}) {
    SCOPED_TRACE(id);
    std::thread starter([&, id = id, session = session] {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      downloads::DownloadItem d;
      d.id = id;
      d.tab = "t2";
      d.url = "http://127.0.0.1:9/f.txt";
      d.name = "f.txt";
      d.state = "downloading";
      d.session = session;
      auto lock = state(app).lock();
      state(app).inner().downloads.push(d);
    });
    auto got = run({{"action", "wait"}, {"tab", "t2"}, {"download", true}, {"timeoutMs", 10000u}});
    starter.join();
    ASSERT_TRUE(got) << got.error();
    const auto& row = got->at("result").at("download");
    EXPECT_EQ(row.at("id"), id);
    EXPECT_EQ(row.at("url"), hidden ? json(kHidden) : json("http://127.0.0.1:9/f.txt"));
    EXPECT_EQ(row.at("name"), hidden ? json(kHidden) : json("f.txt"));
  }
}

TEST_F(AgentDispatch, TabStateCountsTheTabsDownloadsThatAreStillUnderWay) {
  add_tab("t1", SessionSpec::clean());
  {
    auto lock = state(app).lock();
    auto& list = state(app).inner().downloads;
    int n = 0;
    for (auto [tab, st] : std::vector<std::pair<const char*, const char*>>{
             {"t1", "confirm"}, {"t1", "downloading"}, {"t1", "done"}, {"t1", "failed"}, {"t2", "downloading"},
             {"gone", "confirm"}, {"gone", "downloading"}, {"gone", "done"}}) {
      downloads::DownloadItem d;
      d.id = "d" + std::to_string(++n);
      d.tab = tab;
      d.url = "http://h/f" + std::to_string(n);
      d.name = "f";
      d.state = st;
      list.push(d);
    }
  }
  auto st = run({{"action", "state"}, {"tab", "t1"}});
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->at("result").at("pendingDownloads"), 2);
  EXPECT_EQ(st->at("result").at("capabilities"),
            json({{"frames", false}, {"isolatedWorld", false}, {"nativeInput", false}, {"popups", false}, {"screenshot", false}}));
  // A tab that closed meanwhile: nulls, zoom 100, and its downloads still count.
  auto gone = tab_state(app, "gone");
  EXPECT_EQ(gone.at("pendingDownloads"), 2);
  EXPECT_EQ(gone.at("zoomPercent"), 100);
  for (const char* key : {"url", "title", "loading", "canGoBack", "canGoForward", "agent", "focused"})
    EXPECT_TRUE(gone.at(key).is_null()) << key;
  EXPECT_FALSE(gone.contains("loadError"));
}

// This platform names no tab's web process and reads neither the installed memory nor the
// pressure: the report has no figure of its own, and the budget is that of an unknown memory
// size whatever the machine has.
TEST_F(AgentDispatch, TheMemoryReportHasNoFiguresAndTheBudgetOfAnUnknownMemory) {
  add_tab("t1", SessionSpec::clean());
  add_tab("t2", SessionSpec::app("mail"));
  add_tab("t3", SessionSpec::clean());
  {
    auto lock = state(app).lock();
    state(app).inner().tabs.at("t3").info.asleep = true;
  }
  struct Case {
    json browser;
    std::uint64_t budget;
  };
  std::vector<Case> cases = {
      {json::object(), 2'576'980'377ull},
      {{{"memorySaver", "maximum"}}, 1'546'188'226ull},
      {{{"tabBudgetMb", 1024}}, 1'073'741'824ull},
      {{{"tabBudgetMb", 1024}, {"memorySaver", "maximum"}}, 644'245'094ull},
      {{{"tabBudgetMb", 255}}, 2'576'980'377ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser.dump());
    settings({{"browser", c.browser}});
    auto r = memory::refresh_report(app);
    EXPECT_EQ(r.budget, c.budget);
    EXPECT_EQ(r.ram, 0u);
    EXPECT_EQ(r.kivo, 0u);
    EXPECT_EQ(r.browser, 0u);
    EXPECT_EQ(r.apps, 0u);
    EXPECT_EQ(r.freed, 0u);
    EXPECT_EQ(r.asleep, 1u);
    EXPECT_EQ(r.pressure, "normal");
    ASSERT_EQ(r.tabs.size(), 3u);
    for (const auto& row : r.tabs) {
      EXPECT_FALSE(row.footprint) << row.id;
      EXPECT_EQ(row.cpu, 0.0f) << row.id;
      EXPECT_FALSE(row.freed) << row.id;
    }
    EXPECT_EQ(r.tabs[1].app, std::optional<std::string>("mail"));
    EXPECT_EQ(r.tabs[2].state, memory::TabState::Asleep);
    // The published form has the report's ten members and no other, in their order.
    std::vector<std::string> keys;
    auto published = r.to_json();
    for (const auto& [key, value] : published.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"tabs", "browser", "apps", "kivo", "asleep", "freed", "pressure", "budget",
                                              "ram", "at"}));
    // The agents' answer follows it.
    auto agent = run({{"action", "memory"}});
    ASSERT_TRUE(agent) << agent.error();
    for (const char* key : {"browserMb", "webAppsMb", "kivoMb", "freedMb", "ramMb"}) EXPECT_EQ(agent->at(key), 0) << key;
    EXPECT_EQ(agent->at("budgetMb"), (c.budget + 524'288) >> 20);
    EXPECT_EQ(agent->at("summary"), "browser 0 MB · web apps 0 MB · 1 asleep");
    for (const auto& row : agent->at("tabs")) {
      EXPECT_TRUE(row.at("memoryMb").is_null()) << row;
      EXPECT_EQ(row.at("cpuPercent"), 0.0) << row;
    }
  }
}

// The platform's pressure signal kept in the browser state is cleared by each reading, and
// the reading is normal here: a report taken after a signal was left still says "normal".
TEST_F(AgentDispatch, ThePressureReadingClearsTheSignalAndReadsNormal) {
  add_tab("t1", SessionSpec::clean());
  auto leave = [&](std::uint64_t level) {
    auto lock = state(app).lock();
    state(app).inner().lifecycle.pressure = level;
  };
  auto signal = [&] {
    auto lock = state(app).lock();
    return state(app).inner().lifecycle.pressure;
  };
  for (std::uint64_t level : {1u, 2u, 7u}) {
    SCOPED_TRACE(level);
    leave(level);
    EXPECT_EQ(lifecycle::pressure(app), 0);
    EXPECT_EQ(signal(), 0u);
    leave(level);
    EXPECT_EQ(memory::refresh_report(app).pressure, "normal");
    EXPECT_EQ(signal(), 0u) << "the report reads the pressure on its way";
  }
}

TEST_F(AgentDispatch, MemoryFiguresAreWholeMebibytesAndHideWhatIsNotShared) {
  EXPECT_EQ(*run({{"action", "tabs"}}), json({{"tabs", json::array()}}));
  settings({{"browser", {{"notSharedWithAgents", {"work"}}}}});
  add_tab("t1", SessionSpec::clean(), "http://127.0.0.1:9/c.html", "C");
  add_tab("t2", SessionSpec::profile("work"), "http://127.0.0.1:9/w.html", "W");
  add_tab("t3", SessionSpec::clean(), "http://127.0.0.1:9/u.html", "");
  add_tab("t4", SessionSpec::clean());
  memory::Report report;
  auto row = [](const char* id, std::optional<std::uint64_t> footprint, float cpu) {
    memory::TabRow r;
    r.id = id;
    r.window = "main";
    r.footprint = footprint;
    r.cpu = cpu;
    return r;
  };
  report.tabs = {row("t1", 524'288, 12.34f), row("t2", 524'287, 0.05f), row("app-page", 1'572'864, NAN), row("t3", std::nullopt, 0)};
  report.tabs[0].why = "it plays sound";
  report.tabs[1].shared = true;
  report.tabs[2].app = "chat";
  report.tabs[2].freed = 2 * 1'048'576;
  report.browser = 1'610'612'736;
  report.apps = 536'870'912;
  report.asleep = 2;
  auto m = memory_json(app, report);
  EXPECT_EQ(m.at("summary"), "browser 1.5 GB · web apps 512 MB · 2 asleep");
  EXPECT_EQ(m.at("browserMb"), 1536);
  const auto& rows = m.at("tabs");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], json({{"cpuPercent", 12.3}, {"id", "t1"}, {"keptAwake", "it plays sound"}, {"memoryMb", 1},
                           {"state", "background"}, {"title", "C"}, {"url", "http://127.0.0.1:9/c.html"}}));
  EXPECT_EQ(rows[1], json({{"cpuPercent", 0.1}, {"id", "t2"}, {"memoryMb", 0}, {"sharedProcess", true},
                           {"state", "background"}, {"title", kHidden}, {"url", kHidden}}));
  EXPECT_EQ(rows[2], json({{"app", "chat"}, {"cpuPercent", nullptr}, {"freedMb", 2}, {"id", "app-page"}, {"memoryMb", 2},
                           {"state", "background"}, {"title", kHidden}, {"url", kHidden}}));
  EXPECT_TRUE(rows[3].at("memoryMb").is_null());
  // A shared tab without a title shows an empty one, not the notice.
  EXPECT_EQ(rows[3].at("title"), "");
  report.browser = 1'073'741'824;
  EXPECT_EQ(memory_json(app, report).at("summary"), "browser 1.0 GB · web apps 512 MB · 2 asleep");
  memory::Report empty;
  EXPECT_EQ(memory_json(app, empty).at("summary"), "browser 0 MB · web apps 0 MB · 0 asleep");
  EXPECT_EQ(memory_json(app, empty).at("tabs"), json::array());
  // The answer has these keys and no other, each figure a whole number.
  memory::Report figures;
  figures.kivo = 5 * 1'048'576;
  figures.ram = 8ull << 30;
  figures.budget = 1ull << 30;
  figures.freed = 2 * 1'048'576;
  figures.asleep = 1;
  for (const auto* r : {&figures, &empty}) {
    auto m = memory_json(app, *r);
    std::vector<std::string> keys;
    for (const auto& [key, value] : m.items()) {
      keys.push_back(key);
      if (key.size() > 2 && key.substr(key.size() - 2) == "Mb") EXPECT_TRUE(value.is_number_unsigned()) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"asleep", "browserMb", "budgetMb", "freedMb", "kivoMb", "pressure", "ramMb",
                                              "summary", "tabs", "webAppsMb"}));
  }
  EXPECT_EQ(memory_json(app, figures),
            json({{"asleep", 1}, {"browserMb", 0}, {"budgetMb", 1024}, {"freedMb", 2}, {"kivoMb", 5}, {"pressure", "normal"},
                  {"ramMb", 8192}, {"summary", "browser 0 MB · web apps 0 MB · 1 asleep"}, {"tabs", json::array()},
                  {"webAppsMb", 0}}));

  // The tab list takes its figures from the kept report, each only when the report has it.
  {
    auto lock = state(app).lock();
    state(app).inner().last_report = report;
    state(app).inner().tabs.at("t4").info.asleep = true;
    state(app).inner().last_report->tabs.push_back(row("t4", 9'000'000, 0));
  }
  auto listed = run({{"action", "tabs"}});
  ASSERT_TRUE(listed) << listed.error();
  std::map<std::string, json> by_id;
  for (const auto& r : listed->at("tabs")) by_id[r.at("id").get<std::string>()] = r;
  EXPECT_EQ(by_id["t1"].at("memoryMb"), 1);
  EXPECT_EQ(by_id["t1"].at("keptAwake"), "it plays sound");
  EXPECT_FALSE(by_id["t3"].contains("memoryMb"));
  EXPECT_FALSE(by_id["t3"].contains("keptAwake"));
  EXPECT_FALSE(by_id["t4"].contains("memoryMb"));
  // Of two rows with one id the later one counts; a row without figures adds nothing.
  {
    auto lock = state(app).lock();
    state(app).inner().last_report->tabs.push_back(row("t1", 3 * 1'048'576, 0));
  }
  EXPECT_EQ(memory_of_tabs(app).at("t1").footprint, 3u * 1'048'576);
  EXPECT_FALSE(memory_of_tabs(app).at("t1").why);
  EXPECT_EQ(with_memory(json{{"id", "x"}}, row("x", std::nullopt, 0)), json({{"id", "x"}}));
  EXPECT_EQ(with_memory(json{{"id", "x"}}, std::nullopt), json({{"id", "x"}}));
  EXPECT_EQ(with_memory(json{{"asleep", true}, {"id", "x"}}, row("x", 1'048'576, 0)), json({{"asleep", true}, {"id", "x"}}));
  {
    auto lock = state(app).lock();
    state(app).inner().last_report.reset();
  }
  EXPECT_TRUE(memory_of_tabs(app).empty());
}

// The address and network waits read the tab's own records: a matching address ends at once
// whatever is in flight; quiet never holds on the first look; old or non-fetch requests do not count.
TEST_F(AgentDispatch, TabWaitsReadTheAddressAndTheRequestsInFlight) {
  add_tab("t1", SessionSpec::clean(), "http://127.0.0.1:9/Path/a.html?q=1");
  auto start = [&](const char* rid, const char* kind, std::uint64_t started) {
    auto lock = state(app).lock();
    state(app).inner().tabs.at("t1").net.record(
        json{{"rid", rid}, {"phase", "start"}, {"kind", kind}, {"method", "GET"}, {"url", "http://h/x"}, {"started", started}},
        started);
  };
  auto wait = [&](json extra) {
    json action = {{"action", "wait"}, {"tab", "t1"}, {"timeoutMs", 0u}};
    action.update(extra);
    return run(action);
  };
  start("r1", "fetch", now_ms());
  auto at_once = wait({{"url", "a.html?q"}});
  ASSERT_TRUE(at_once) << at_once.error();
  EXPECT_EQ(at_once->at("result"), json({{"ok", true}, {"url", "http://127.0.0.1:9/Path/a.html?q=1"}}));
  EXPECT_EQ(wait({{"url", "path"}}).error(), "timed out waiting for URL to contain “path” (now http://127.0.0.1:9/Path/a.html?q=1)");
  EXPECT_EQ(wait({{"url", "Path"}, {"networkIdle", 0u}}).error(),
            "timed out waiting for the network to go quiet (1 requests in flight)");
  {
    auto lock = state(app).lock();
    state(app).inner().tabs.at("t1").net.clear();
  }
  // A fetch started 30 s ago and an image still loading leave the network quiet.
  start("r2", "fetch", now_ms() - 30'000);
  start("r3", "img", now_ms());
  EXPECT_EQ(wait({{"networkIdle", 50u}}).error(), "timed out waiting for the network to go quiet (0 requests in flight)");
  auto quiet = wait({{"networkIdle", 50u}, {"timeoutMs", 2000u}});
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(quiet->at("result").at("ok"), true);
}

TEST_F(AgentDispatch, AnOpenDialogIsSummedUpAndEveryAnswerChecked) {
  add_tab("t1", SessionSpec::profile("default"));
  auto open_dialog = [&](const nlohmann::ordered_json& d) {
    auto lock = state(app).lock();
    state(app).inner().tabs.at("t1").info.dialog = page_dialog::PageDialog::read(json(d)).value();
  };
  const std::string refusal = "page dialogs cannot be answered on Linux in this version of kivo";
  fs::create_directories(home / "dir");
  std::ofstream(home / "f.txt") << "x";
  const std::string file = (home / "f.txt").string(), dir = (home / "dir").string();
  struct Case {
    nlohmann::ordered_json dialog;
    json summary;
    std::vector<std::pair<json, std::string>> answers;  // extra arguments, error
  };
  std::vector<Case> cases = {
      {{{"id", 1}, {"kind", "alert"}, {"message", "Hi"}, {"origin", "http://a.test"}, {"count", 1}},
       {{"answer", "browser.dialog {accept, …}"}, {"kind", "alert"}, {"message", "Hi"}, {"origin", "http://a.test"}},
       {{json::object(), refusal},
        {{{"text", ""}}, "text answers a prompt dialog; this one is a alert"},
        {{{"text", "x"}, {"files", {"/x"}}}, "text answers a prompt dialog; this one is a alert"},
        {{{"mute", true}, {"accept", false}}, refusal}}},
      {{{"id", 2}, {"kind", "prompt"}, {"message", "Name?"}, {"origin", "http://a.test"}, {"defaultText", "Ann"}, {"count", 2}},
       {{"answer", "browser.dialog {accept, …}"}, {"defaultText", "Ann"}, {"kind", "prompt"}, {"message", "Name?"},
        {"origin", "http://a.test"}},
       {{{{"text", "Bo"}}, refusal}, {{{"username", "u"}}, "username / password answer a sign-in (auth) dialog; this one is a prompt"}}},
      {{{"id", 3}, {"kind", "auth"}, {"message", ""}, {"origin", "http://a.test"}, {"retry", true}, {"count", 1}},
       {{"answer", "browser.dialog {accept, …}"}, {"kind", "auth"}, {"message", ""}, {"origin", "http://a.test"}, {"retry", true}},
       {{{{"password", "pw"}, {"username", "u"}},
         "the sign-in of http://a.test is a password field: kivo does not let agents type passwords (only in clean "
         "sessions, for testing) — ask the user to sign in with browser.handoff {message: \"Sign in, then press Done\"}"},
        {{{"password", "pw"}, {"accept", false}}, refusal},
        {{{"password", ""}}, "a sign-in needs username (and password) — or accept: false to cancel it"},
        {{{"mute", true}, {"accept", false}}, "mute applies to alert / confirm / prompt; this one is a auth"}}},
      {{{"id", 4}, {"kind", "file"}, {"message", ""}, {"origin", "http://a.test"}, {"directories", true}, {"count", 1}},
       {{"accept", json::array()}, {"answer", "browser.dialog {accept, …}"}, {"kind", "file"}, {"message", ""},
        {"multiple", false}, {"origin", "http://a.test"}},
       {{json::object(), "pass files: [absolute paths] — or accept: false to cancel the chooser"},
        {{{"files", {"relative.txt"}}}, "relative.txt is not an absolute path"},
        {{{"files", {file, file}}}, "this chooser takes one file (got 2)"},
        {{{"files", {file + ".gone"}}}, "no such file " + file + ".gone"},
        {{{"files", {dir}}}, refusal}}},
  };
  for (const auto& c : cases) {
    open_dialog(c.dialog);
    SCOPED_TRACE(c.dialog.dump());
    auto st = run({{"action", "state"}, {"tab", "t1"}});
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->at("result").at("dialog"), c.summary);
    auto tabs = run({{"action", "tabs"}});
    ASSERT_TRUE(tabs) << tabs.error();
    EXPECT_EQ(tabs->at("tabs").at(0).at("dialog"), c.summary);
    for (const auto& [extra, error] : c.answers) {
      json action = {{"action", "dialog"}, {"tab", "t1"}, {"accept", true}};
      action.update(extra);
      auto opens = app.sent("browser:open").size();
      auto r = run(action);
      ASSERT_FALSE(r) << action.dump();
      EXPECT_EQ(r.error(), error) << action.dump();
      // The answer is announced before it is tried, whether or not it can be given; its
      // refusal is answered directly and leaves no failure note after the label.
      EXPECT_EQ(app.sent("browser:open").size(), opens + 1) << action.dump();
      const auto& log = tab("t1").agent.log;
      ASSERT_FALSE(log.empty()) << action.dump();
      EXPECT_EQ(log.back(), describe("dialog", action, false)) << action.dump();
      EXPECT_EQ(tab("t1").agent.last, describe("dialog", action, false)) << action.dump();
    }
  }
}

TEST_F(AgentDispatch, LabelsNameWhatTheAgentDoes) {
  struct Case {
    json action;
    std::string label;
  };
  std::vector<Case> cases = {
      {{{"action", "click"}, {"role", "button"}, {"name", "OK"}}, "Click “OK” (button)"},
      {{{"action", "click"}, {"role", "button"}, {"name", "OK"}, {"ref", "e4"}}, "Click e4"},
      {{{"action", "click"}, {"role", "link"}, {"text", "Next"}}, "Click “Next”"},
      {{{"action", "click"}, {"role", "link"}}, "Click the link"},
      {{{"action", "click"}, {"role", "link"}, {"selector", "a.next"}}, "Click a.next"},
      {{{"action", "click"}, {"role", "tab"}, {"name", "Files"}, {"selector", "#t"}}, "Click “Files” (tab)"},
      {{{"action", "click"}, {"name", "Files"}}, "Click "},
      {{{"action", "drop"}, {"selector", "#zone"}}, "Drop onto #zone"},
      {{{"action", "wait"}, {"state", "visible"}, {"url", "u"}}, "Wait for an element to be visible"},
      {{{"action", "wait"}, {"request", "/api"}, {"stable", 500}}, "Wait for the page to settle"},
      {{{"action", "wait"}}, "Wait for load"},
      {{{"action", "click"}, {"at", {{"x", 10.6}, {"y", -3}}}}, "Click at (11, -3)"},
      {{{"action", "hover"}, {"text", "Menu"}, {"ref", "e4"}}, "Hover “Menu”"},
      {{{"action", "type"}, {"value", "héllo"}, {"ref", "e2"}}, "Type 5 characters into e2"},
      {{{"action", "type"}, {"value", "x"}, {"ref", ""}, {"selector", "#a"}}, "Type 1 characters into "},
      {{{"action", "fill"}, {"fields", json::array({1})}}, "Fill 1 field"},
      {{{"action", "fill"}, {"fields", json::array()}}, "Fill 0 fields"},
      {{{"action", "press"}, {"keys", {"Control", "a"}}}, "Press Control, a"},
      {{{"action", "wait"}, {"url", "u"}, {"text", "Done"}}, "Wait for Done"},
      {{{"action", "wait"}, {"popup", false}}, "Wait for a pop-up"},
      {{{"action", "wait"}, {"gone", true}}, "Wait for load"},
      {{{"action", "viewport"}, {"zoomPercent", 150.4}}, "Zoom to 150%"},
      {{{"action", "viewport"}}, ""},
      {{{"action", "emulate"}, {"offline", false}}, "Emulate online"},
      {{{"action", "emulate"}, {"deviceScaleFactor", 0}}, "Emulate the screen's pixel ratio"},
      {{{"action", "emulate"}, {"deviceScaleFactor", 1.5}}, "Emulate pixel ratio 1.5"},
      {{{"action", "emulate"}, {"deviceScaleFactor", 1e20}}, "Emulate pixel ratio 100000000000000000000"},
      {{{"action", "emulate"}, {"deviceScaleFactor", 2.5e-7}}, "Emulate pixel ratio 0.00000025"},
      {{{"action", "emulate"}}, ""},
      {{{"action", "mute"}, {"audio", true}, {"microphone", false}}, "Mute the sound, Unmute the microphone"},
      {{{"action", "cookies"}, {"op", "set"}, {"name", "sid"}, {"httpOnly", true}}, "Cookies: set HttpOnly sid"},
      {{{"action", "route"}, {"url", "**/api"}}, "Route fulfill/block **/api"},
      {{{"action", "reload"}, {"hard", true}}, "Hard reload"},
      {{{"action", "open"}, {"url", "https://me:pw@Example.com"}}, "Open https://me@example.com/"},
      {{{"action", "navigate"}, {"url", "https://:pw@example.com/a"}}, "Go to https://example.com/a"},
      {{{"action", "navigate"}, {"url", "example.com"}}, "Go to example.com"},
      {{{"action", "dialog"}, {"accept", false}}, "Answer the page's dialog: Cancel"},
      {{{"action", "state"}}, ""},
      {{{"action", "release"}}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(c.action.at("action").get<std::string>(), c.action, false), c.label) << c.action.dump();
  std::string message(200, 'x');
  message[10] = '\n';
  auto label = describe("handoff", {{"action", "handoff"}, {"message", message}}, false);
  EXPECT_EQ(label, "Asks you: " + std::string(10, 'x') + " " + std::string(109, 'x') + "…");
  EXPECT_EQ(clip("  a \t\n b  ", 10), "a b");
  EXPECT_EQ(clip("ééééé", 3), "ééé…");
}

TEST_F(AgentDispatch, AnnouncingMarksTheTabAndCountsTheFirstTime) {
  add_tab("t1", SessionSpec::clean());
  auto r = run({{"action", "viewport"}, {"tab", "t1"}}, "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"tab", "t1"}, {"result", {{"zoomPercent", 100.0}}}}));
  // Reading the zoom announces nothing; a labelled action marks the tab as the agent's.
  EXPECT_TRUE(app.sent("browser:open").empty());
  announce(app, "t1", "Codex", "Reload");
  announce(app, "t1", "", "Back");
  auto opens = app.sent("browser:open");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_TRUE(opens[0]["first"].get<bool>());
  EXPECT_FALSE(opens[1]["first"].get<bool>());
  EXPECT_EQ(opens[0]["by"], "Codex");
  EXPECT_FALSE(opens[0]["select"].get<bool>());
  EXPECT_EQ(tab("t1").agent.by, "Codex");
  EXPECT_EQ(tab("t1").agent.log, (std::vector<std::string>{"Reload", "Back"}));
  auto& st = state(app);
  {
    auto lock = st.lock();
    EXPECT_EQ(st.inner().agent_tab, "t1");
  }
  // A gone tab still moves the agent's tab and announces a null record, but no tab record.
  auto tab_events = app.sent("browser:tab").size();
  announce(app, "gone", "Codex", "Reload");
  EXPECT_TRUE(app.sent("browser:open").back()["tab"].is_null());
  EXPECT_TRUE(app.sent("browser:open").back()["first"].get<bool>());
  EXPECT_EQ(app.sent("browser:tab").size(), tab_events);
  {
    auto lock = st.lock();
    EXPECT_EQ(st.inner().agent_tab, "gone");
  }
}

TEST_F(AgentDispatch, AnnouncingRevealsOnceKeepsFiftyStepsAndHidesTheSignIn) {
  settings({{"browser", {{"revealOnAgent", true}}}});
  add_tab("t1", SessionSpec::clean(), "http://ann:secret@127.0.0.1:9/a.html");
  for (int i = 1; i <= 51; i++) announce(app, "t1", "Codex", "Step " + std::to_string(i));
  auto opens = app.sent("browser:open");
  ASSERT_EQ(opens.size(), 51u);
  EXPECT_TRUE(opens[0]["reveal"].get<bool>());
  EXPECT_FALSE(opens[1]["reveal"].get<bool>());
  EXPECT_FALSE(opens[1]["first"].get<bool>());
  EXPECT_TRUE(opens[0]["agent"].get<bool>());
  auto t = tab("t1");
  ASSERT_EQ(t.agent.log.size(), 50u);
  EXPECT_EQ(t.agent.log.front(), "Step 2");
  EXPECT_EQ(t.agent.last, "Step 51");
  EXPECT_EQ(t.url.find("secret"), std::string::npos) << t.url;
  EXPECT_EQ(opens.back()["tab"]["url"].get<std::string>().find("secret"), std::string::npos);
  auto& st = state(app);
  auto lock = st.lock();
  EXPECT_GT(st.inner().tabs.at("t1").agent_used_at, 0u);
}

TEST_F(AgentDispatch, TheTargetQueryTellsTheSessionAndWhetherConsentIsNeeded) {
  settings({{"browser", {{"notSharedWithAgents", {"default"}}}}});
  auto open = target_session(app, {{"action", "open"}, {"url", "http://x/"}});
  ASSERT_TRUE(open) << open.error();
  // The five keys in their sorted order, the session's kind first.
  EXPECT_EQ(open->dump(),
            R"({"needsConsent":true,"profile":"default","profileName":"Default","session":{"kind":"profile","id":"default"},"tab":null})");
  EXPECT_EQ(target_session(app, {{"action", "tabs"}})->dump(),
            R"({"needsConsent":false,"profile":null,"profileName":null,"session":null,"tab":null})");
  using ojson = nlohmann::ordered_json;
  add_tab("t1", SessionSpec::clean());
  auto click = *target_session(app, {{"action", "click"}, {"tab", "t1"}, {"ref", "e1"}});
  EXPECT_EQ(click["tab"], "t1");
  EXPECT_EQ(click["session"], ojson({{"kind", "clean"}}));
  EXPECT_FALSE(click["needsConsent"].get<bool>());
  EXPECT_TRUE(click["profile"].is_null() && click["profileName"].is_null());
  EXPECT_EQ(click.size(), 5u);
  EXPECT_TRUE(target_session(app, {{"action", "fly"}}).error().starts_with("bad action: "));
  // History names its profile, else the default one.
  auto history = *target_session(app, {{"action", "history"}, {"profile", "work"}});
  EXPECT_EQ(history["session"], ojson({{"kind", "profile"}, {"id", "work"}}));
  EXPECT_TRUE(history["profileName"].is_null());
  // A link for kivo's own browser opens in the default profile, which may need consent; one
  // for the system browser uses no session of kivo's.
  for (auto [target, session] : std::vector<std::pair<json, ojson>>{
           {nullptr, {{"kind", "profile"}, {"id", "default"}}},
           {"builtin", {{"kind", "profile"}, {"id", "default"}}},
           {"system", nullptr}}) {
    json action = {{"action", "openLink"}, {"url", "https://example.test/"}};
    if (!target.is_null()) action["target"] = target;
    auto link = *target_session(app, action);
    EXPECT_EQ(link["session"], session) << action.dump();
    EXPECT_EQ(link["needsConsent"], !session.is_null()) << action.dump();
  }
  // A tab action whose tab does not resolve answers no tab and no session.
  auto lost = *target_session(app, {{"action", "click"}, {"tab", "t9"}});
  EXPECT_TRUE(lost["tab"].is_null());
  EXPECT_TRUE(lost["session"].is_null());
}

TEST_F(AgentDispatch, ProfilesListTheSessionKindsButNotApps) {
  EXPECT_EQ(*run({{"action", "profiles"}}),
            json::parse(R"({"default":"default","profiles":[{"color":"#4f8cff","id":"default","name":"Default"}],)"
                        R"("sessions":["profile","project","window","clean"]})"));
  EXPECT_EQ(*profile_row(app, "default"), json({{"color", "#4f8cff"}, {"default", true}, {"id", "default"}, {"name", "Default"}}));
  EXPECT_EQ(history_profile_of(app, "").value(), "default");
  EXPECT_EQ(history_profile_of(app, "x").error(), "no browser profile “x” — list them with browser.profiles");
}

// Profile changes check everything before the first change; an unknown id changes nothing.
TEST_F(AgentDispatch, ProfileActionsCheckBeforeTheyChangeAnything) {
  auto added = run({{"action", "profileAdd"}, {"name", "Work"}, {"color", "#112233"}});
  ASSERT_TRUE(added) << added.error();
  auto id = added->at("id").get<std::string>();
  EXPECT_EQ(*added, json({{"color", "#112233"}, {"default", false}, {"id", id}, {"name", "Work"}}));
  const std::string unknown = "no browser profile “nope” — list them with browser.profiles";
  struct Case {
    json extra;
    std::string error;  // empty: succeeds
    json row;           // the profile's row afterwards
  };
  std::vector<Case> cases = {
      {{{"default", false}},
       "pass name, color (#rrggbb) or default: true (to stop being the default, make another profile the default)",
       {{"color", "#112233"}, {"default", false}, {"id", id}, {"name", "Work"}}},
      {{{"name", "Home"}, {"color", "blue"}}, "a profile color is #rrggbb",
       {{"color", "#112233"}, {"default", false}, {"id", id}, {"name", "Work"}}},
      {{{"color", "#AABBCC"}}, "", {{"color", "#aabbcc"}, {"default", false}, {"id", id}, {"name", "Work"}}},
      {{{"name", "Home"}, {"default", true}}, "", {{"color", "#aabbcc"}, {"default", true}, {"id", id}, {"name", "Home"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    json action = {{"action", "profileUpdate"}, {"id", id}};
    action.update(c.extra);
    auto r = run(action);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.row);
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(*profile_row(app, id), c.row);
  }
  EXPECT_EQ(run({{"action", "profileUpdate"}, {"id", "nope"}, {"name", "X"}}).error(), unknown);
  EXPECT_EQ(run({{"action", "profileRemove"}, {"id", "nope"}}).error(), unknown);
  EXPECT_EQ(run({{"action", "profiles"}})->at("profiles").size(), 2u);
  // A web app's session is refused whatever it names.
  EXPECT_EQ(run({{"action", "clearData"}, {"session", {{"kind", "app"}, {"id", "x"}}}}).error(),
            "a web app's data is cleared with webapps.clearData {app}");
  auto removed = run({{"action", "profileRemove"}, {"id", "default"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, json({{"default", id},
                            {"profiles", {{{"color", "#aabbcc"}, {"id", id}, {"name", "Home"}}}},
                            {"removed", "default"}}));
}

// A download's row hides what names the user's download unless its session, its own or its
// open tab's, is shared; one whose session cannot be told is out of the agent's reach.
TEST_F(AgentDispatch, DownloadRowsFollowTheirSessionsSharing) {
  settings({{"browser", {{"notSharedWithAgents", {"default"}}}}});
  add_tab("t1", SessionSpec::profile("default"));
  add_tab("t2", SessionSpec::clean());
  auto item = [](std::string id, std::string tab, std::optional<SessionSpec> session) {
    downloads::DownloadItem d;
    d.id = std::move(id);
    d.tab = std::move(tab);
    d.url = "http://127.0.0.1:9/f.txt";
    d.name = "f.txt";
    d.state = "downloading";
    d.received = 3;
    d.started_at = 1000;
    d.session = std::move(session);
    return d;
  };
  {
    auto lock = state(app).lock();
    auto& list = state(app).inner().downloads;
    list.push(item("d1", "t1", std::nullopt));                    // the unshared tab's session
    list.push(item("d2", "gone", std::nullopt));                  // its tab closed: no session
    list.push(item("d3", "gone", SessionSpec::clean()));          // its own session
    list.push(item("d4", "t2", std::nullopt));                    // the clean tab's session
  }
  auto rows = run({{"action", "downloads"}});
  ASSERT_TRUE(rows) << rows.error();
  std::map<std::string, json> by_id;
  for (const auto& r : rows->at("downloads")) by_id[r.at("id").get<std::string>()] = r;
  ASSERT_EQ(by_id.size(), 4u);
  for (const auto& [id, hidden] : std::vector<std::pair<std::string, bool>>{{"d1", true}, {"d2", true}, {"d3", false}, {"d4", false}}) {
    SCOPED_TRACE(id);
    const auto& r = by_id[id];
    EXPECT_EQ(r.at("url"), hidden ? json(kHidden) : json("http://127.0.0.1:9/f.txt"));
    EXPECT_EQ(r.at("name"), hidden ? json(kHidden) : json("f.txt"));
    // Not saved yet: null when shared, hidden as well when not.
    EXPECT_EQ(r.at("path"), hidden ? json(kHidden) : json(nullptr));
    EXPECT_EQ(r.at("state"), "downloading");
    EXPECT_EQ(r.at("received"), 3);
    EXPECT_EQ(r.at("startedAt"), 1000);
    EXPECT_TRUE(r.at("total").is_null());
    EXPECT_FALSE(r.contains("resumable"));
  }
  EXPECT_EQ(*download_session(app, item("x", "t2", std::nullopt)), SessionSpec::clean());
  for (const char* action : {"downloadKeep", "downloadCancel", "downloadResume", "downloadWait"})
    EXPECT_EQ(run({{"action", action}, {"id", "d2"}}).error(), "no download d2 — list them with browser.downloads")
        << action;
  // The clean tab's download is reached through its tab's session.
  EXPECT_EQ(run({{"action", "downloadKeep"}, {"id", "d4"}}).error(),
            "download d4 is downloading: only a download waiting for “Download” (state confirm) can be kept");
  // A click lists only its own tab's downloads from its start on, added to an object answer
  // or made an object of a null one; any other answer is left as it is.
  auto since = downloads_since(app, "t2", 1000);
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0].at("id"), "d4");
  EXPECT_TRUE(downloads_since(app, "t2", 1001).empty());
  EXPECT_EQ(with_downloads(json{{"clicked", true}}, since), json({{"clicked", true}, {"downloads", since}}));
  EXPECT_EQ(with_downloads(json(nullptr), since), json({{"downloads", since}}));
  EXPECT_EQ(with_downloads(json(nullptr), {}), json(nullptr));
  EXPECT_EQ(with_downloads(json("done"), since), json("done"));
  EXPECT_EQ(with_downloads(json::array({1}), since), json::array({1}));
  EXPECT_EQ(with_downloads(json{{"clicked", true}}, {}), json({{"clicked", true}}));
}

// What each download action allows in each state, and where a wait stops: a staged or ended
// download is no longer running and answers at once; a running one past the limit names it.
TEST_F(AgentDispatch, DownloadActionsFollowTheDownloadsState) {
  {
    auto lock = state(app).lock();
    auto& list = state(app).inner().downloads;
    for (auto [id, st] : std::vector<std::pair<std::string, std::string>>{
             {"run", "downloading"}, {"staged", "confirm"}, {"done", "done"}, {"failed", "failed"}}) {
      downloads::DownloadItem d;
      d.id = id;
      d.tab = "gone";
      d.url = "http://127.0.0.1:9/f.txt";
      d.name = "f.txt";
      d.state = st;
      d.session = SessionSpec::clean();
      list.push(std::move(d));
    }
  }
  struct Case {
    json action;
    const char* error;  // nullptr: answered with the row, in the state given
    const char* state;
  };
  std::vector<Case> cases = {
      {{{"action", "downloadKeep"}, {"id", "run"}},
       "download run is downloading: only a download waiting for “Download” (state confirm) can be kept", nullptr},
      {{{"action", "downloadCancel"}, {"id", "done"}},
       "download done is done: only a running or staged download can be canceled", nullptr},
      {{{"action", "downloadResume"}, {"id", "done"}},
       "download done is done: only a failed download can be resumed", nullptr},
      {{{"action", "downloadResume"}, {"id", "failed"}},
       "download failed kept no place to go on from — download it again", nullptr},
      {{{"action", "downloadWait"}, {"id", "run"}, {"timeoutMs", 0u}},
       "download run is still downloading after 0 ms — wait again, or cancel it with browser.downloadCancel", nullptr},
      {{{"action", "downloadWait"}, {"id", "staged"}, {"timeoutMs", 0u}}, nullptr, "confirm"},
      {{{"action", "downloadWait"}, {"id", "done"}, {"timeoutMs", 0u}}, nullptr, "done"},
      {{{"action", "downloadWait"}, {"id", "failed"}}, nullptr, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.dump());
    auto r = run(c.action);
    if (c.error) {
      EXPECT_EQ(r ? r->dump() : r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->at("download").at("state"), c.state);
      EXPECT_EQ(r->at("download").at("name"), "f.txt");
    }
  }
}

// After a load, one wait serves the title and the download the load may have become: a tab
// with a title answers at once; one without waits its twenty looks and no more; a download's
// row found ends the wait when the caller answers the download, and otherwise the title still
// gets its looks; a download the view has begun keeps the wait going until its row shows.
TEST_F(AgentDispatch, ALoadSettlesInOneWaitForItsTitleAndItsDownload) {
  using Clock = std::chrono::steady_clock;
  auto ms_of = [](auto f) {
    auto t0 = Clock::now();
    auto r = f();
    return std::pair{r, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()};
  };
  // The bounds tell no wait (well under one wait of about 1 s) from one wait (well under two),
  // with room for a busy machine.
  constexpr long kNoWait = 900, kOneWait = 1950;
  auto push_row = [&](const char* id, const char* tab, const char* name, const char* st, std::uint64_t started) {
    auto lock = state(app).lock();
    downloads::DownloadItem d;
    d.id = id;
    d.tab = tab;
    d.name = name;
    d.state = st;
    d.started_at = started;
    state(app).inner().downloads.push(d);
  };
  const auto since = now_ms();
  add_tab("titled", SessionSpec::clean());
  add_tab("untitled", SessionSpec::clean(), "http://127.0.0.1:9/u.html", "");
  add_tab("gone", SessionSpec::clean(), "http://127.0.0.1:9/g.html", "");

  auto [none, quick] = ms_of([&] { return settle_load(app, "titled", 0, since, "", true); });
  EXPECT_EQ(none, std::nullopt);
  EXPECT_LT(quick, kNoWait);
  // Still showing the page it showed before a navigation: the same twenty looks.
  auto [same, stayed] = ms_of([&] { return settle_load(app, "titled", 0, since, "http://127.0.0.1:9/a.html", true); });
  EXPECT_EQ(same, std::nullopt);
  EXPECT_GE(stayed, 950);
  EXPECT_LT(stayed, kOneWait);
  auto [empty, waited] = ms_of([&] { return settle_load(app, "untitled", 0, since, "", false); });
  EXPECT_EQ(empty, std::nullopt);
  EXPECT_GE(waited, 950);
  EXPECT_LT(waited, kOneWait);
  {
    auto lock = state(app).lock();
    state(app).inner().tabs.erase("gone");
  }
  EXPECT_LT(ms_of([&] { return settle_load(app, "gone", 0, since, "", false); }).second, kNoWait);

  // A row of this tab's view, begun since the load started.
  push_row("d1", "untitled", "f.bin", "confirm", since);
  const json row{{"id", "d1"}, {"name", "f.bin"}, {"state", "confirm"}};
  auto [answered, at_once] = ms_of([&] { return settle_load(app, "untitled", 0, since, "", true); });
  EXPECT_EQ(answered, row);
  EXPECT_LT(at_once, kNoWait);
  auto [beside, titled_wait] = ms_of([&] { return settle_load(app, "untitled", 0, since, "", false); });
  EXPECT_EQ(beside, row);
  EXPECT_GE(titled_wait, 950);
  EXPECT_LT(titled_wait, kOneWait);
  // An older row is another load's.
  EXPECT_EQ(settle_load(app, "untitled", 0, since + 60'000, "", true), std::nullopt);

  // Begun but not yet named: the row gets up to forty looks, and is answered when it comes.
  add_tab("naming", SessionSpec::clean(), "http://127.0.0.1:9/n.html", "Named");
  const auto begun = now_ms();
  note_download_begun("naming");
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    push_row("d2", "naming", "late.bin", "downloading", begun);
  });
  auto [late_row, late_ms] = ms_of([&] { return settle_load(app, "naming", 0, begun, "", true); });
  late.join();
  EXPECT_EQ(late_row, (json{{"id", "d2"}, {"name", "late.bin"}, {"state", "downloading"}}));
  EXPECT_GE(late_ms, 1250);
  EXPECT_LT(late_ms, 1300 + kOneWait);
}

// A download that leaves the list while it is waited for (pushed out by newer rows, say) ends
// the wait as an unknown download: its row as found would still read "downloading".
TEST_F(AgentDispatch, DownloadWaitEndsAsUnknownWhenTheListDropsIt) {
  {
    auto lock = state(app).lock();
    downloads::DownloadItem d;
    d.id = "d1";
    d.tab = "gone";
    d.url = "http://127.0.0.1:9/f.txt";
    d.name = "f.txt";
    d.state = "downloading";
    d.received = 5;
    d.started_at = 1000;
    d.session = SessionSpec::clean();
    state(app).inner().downloads.push(std::move(d));
  }
  std::thread dropper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto lock = state(app).lock();
    state(app).inner().downloads.rows.clear();
  });
  auto r = run({{"action", "downloadWait"}, {"id", "d1"}, {"timeoutMs", 10000u}});
  dropper.join();
  EXPECT_EQ(r ? r->dump() : r.error(), "no download d1 — list them with browser.downloads");
  // The next call knows it no more.
  EXPECT_EQ(run({{"action", "downloadWait"}, {"id", "d1"}}).error(), "no download d1 — list them with browser.downloads");
}

// Blocking reports and switches: the site comes from exactly one of site and tab, a tab of
// an unshared signed-in session gives no site away, and its report shows the hidden notice.
TEST_F(AgentDispatch, BlockingActionsRefuseBeforeAnyChange) {
  settings({{"browser", {{"notSharedWithAgents", {"default"}}}}});
  add_tab("t1", SessionSpec::profile("default"), "https://mail.example.org/inbox");
  add_tab("t2", SessionSpec::clean(), "about:blank");
  const std::string both = "pass site (a host like example.com) or tab, not both";
  struct Case {
    json action;
    std::string error;
  };
  std::vector<Case> cases = {
      {{{"action", "blockingSite"}, {"on", false}}, both},
      {{{"action", "blockingSite"}, {"on", false}, {"site", "a.example"}, {"tab", "t2"}}, both},
      {{{"action", "blockingSite"}, {"on", false}, {"tab", "t9"}}, "no tab t9 — list them with browser.tabs"},
      {{{"action", "blockingSite"}, {"on", false}, {"tab", "t1"}},
       "the user does not share this tab's signed-in session with agents — pass the site instead"},
      {{{"action", "blockingSite"}, {"on", false}, {"tab", "t2"}}, "tab t2 shows no web page"},
      {{{"action", "blocking"}, {"tab", "t9"}}, "no tab t9 — list them with browser.tabs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.dump());
    auto r = run(c.action);
    EXPECT_EQ(r ? r->dump() : r.error(), c.error);
  }
  auto report = run({{"action", "blocking"}, {"tab", "t1"}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->at("tab").at("url"), kHidden);
  EXPECT_EQ(report->at("tab").at("site"), kHidden);
  // The same site named as a site is the agent's to switch.
  auto switched = run({{"action", "blockingSite"}, {"on", false}, {"site", "mail.example.org"}});
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->at("site"), "mail.example.org");
  EXPECT_EQ(switched->at("on"), false);
  EXPECT_EQ(switched->at("reloadedTabs"), json::array());
}

// A storage state is refused before any tab for save and for an op of another spelling; a
// signed-in session is refused before the state is looked at; a guest session keeps the
// cookies of other sites out and says so.
TEST_F(AgentDispatch, StorageStateLoadsOnlyIntoCleanOrGuestSessions) {
  add_tab("p1", SessionSpec::profile("default"));
  add_tab("g1", SessionSpec::project("/p"), "http://127.0.0.1:9/a.html");
  add_tab("c1", SessionSpec::clean(), "about:blank");
  const std::string profile_refused =
      "storageState load writes only into a clean or guest session (a signed-in profile's and a web app's sign-ins are "
      "the user's) — open the site with session {kind: \"clean\"} or a project / window guest session, then load";
  const json other_site = {{"cookies", {{{"name", "c"}, {"value", "d"}, {"domain", "other.test"}, {"path", "/"}}}},
                           {"origins", {{{"origin", "http://other.test"}, {"localStorage", {{{"name", "a"}, {"value", "b"}}}}}}}};
  struct Case {
    json action;
    std::string error;
  };
  std::vector<Case> cases = {
      {{{"action", "storageState"}, {"tab", "nope"}, {"op", "save"}},
       "storageState save is refused: kivo never exports a site's cookies or storage as a sign-in session (a hard limit) "
       "— work in the session the user shares with agents, or load a state you made yourself into a clean tab"},
      {{{"action", "storageState"}, {"tab", "nope"}, {"op", "Load"}}, "op is save or load (got “Load”)"},
      {{{"action", "storageState"}, {"tab", "p1"}, {"op", "load"}}, profile_refused},
      {{{"action", "storageState"}, {"tab", "c1"}, {"op", "load"}},
       "pass state: {cookies: [...], origins: [...]} (Playwright's storage state)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.dump());
    auto r = run(c.action);
    EXPECT_EQ(r ? r->dump() : r.error(), c.error);
  }
  // Errors are answered, not noted on the tab.
  EXPECT_EQ(tab("c1").agent.last, "Storage state: load");
  // A load that passes its checks ends with the cookie store's refusal, with or without cookies
  // to write, in a guest session and on a page without an origin alike: nothing is half loaded.
  const std::string unwritable = "writing HttpOnly cookies is not available on Linux in this version of kivo";
  auto guest = run({{"action", "storageState"}, {"tab", "g1"}, {"op", "load"}, {"state", other_site}});
  EXPECT_EQ(guest ? guest->dump() : guest.error(), unwritable);
  auto blank = run({{"action", "storageState"}, {"tab", "c1"}, {"op", "load"}, {"state", {{"cookies", json::array()}, {"origins", json::array()}}}});
  EXPECT_EQ(blank ? blank->dump() : blank.error(), unwritable);
  // A state the plan refuses is told before the store is asked, and no refusal is noted.
  auto malformed = run({{"action", "storageState"}, {"tab", "c1"}, {"op", "load"}, {"state", 5}});
  ASSERT_FALSE(malformed);
  EXPECT_NE(malformed.error(), unwritable);
  EXPECT_EQ(tab("g1").agent.last, "Storage state: load");
}

// A page dialog blocks the page script of the page it belongs to, not the other page of the
// tab, and not an action that runs no page script.
TEST_F(AgentDispatch, APageDialogBlocksOnlyItsOwnPagesScripts) {
  add_tab("t1", SessionSpec::clean());
  const std::string blocked =
      "the page shows an alert “Hi” and waits for it — answer it with browser.dialog {accept, …} first";
  struct Case {
    bool popup_dialog;
    std::string kind;
    json action;
    bool refused;
  };
  std::vector<Case> cases = {
      {false, "alert", {{"action", "snapshot"}, {"tab", "t1"}}, true},
      {false, "alert", {{"action", "snapshot"}, {"tab", "t1.popup1"}}, false},
      {true, "alert", {{"action", "snapshot"}, {"tab", "t1.popup1"}}, true},
      {true, "alert", {{"action", "snapshot"}, {"tab", "t1"}}, false},
      {false, "alert", {{"action", "state"}, {"tab", "t1"}}, false},
      {false, "auth", {{"action", "snapshot"}, {"tab", "t1"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.dump() + " " + c.kind + (c.popup_dialog ? " in the pop-up" : ""));
    {
      auto lock = state(app).lock();
      state(app).inner().tabs.at("t1").info.dialog =
          page_dialog::PageDialog::read(json{{"id", 1}, {"kind", c.kind}, {"message", "Hi"}, {"origin", "http://a.test"},
                                             {"popup", c.popup_dialog}, {"count", 1}})
              .value();
    }
    auto r = run(c.action);
    if (c.refused) {
      EXPECT_EQ(r.error(), blocked);
    } else if (!r) {
      EXPECT_NE(r.error(), blocked);
    }
  }
}

}  // namespace
}  // namespace kivo::browser::agent

namespace kivo::browser::agent {
namespace {

constexpr const char* kNative =
    "native input is not available on Linux in this version of kivo — pass input: \"dom\" (or mode: \"dom\") for in-page simulation";

TEST_F(AgentDispatch, InputRefusalsComeBeforeThePageAndOnlyPageFailuresAreNoted) {
  add_tab("t1", SessionSpec::clean());
  struct Case {
    json action;
    std::string error;
  };
  const std::vector<Case> direct = {
      {{{"action", "click"}, {"tab", "t1"}, {"ref", "e1"}, {"input", "native"}}, kNative},
      {{{"action", "click"}, {"tab", "t1"}, {"ref", "e1"}, {"input", "Native"}},
       "input must be auto, native or dom (got “Native”)"},
      {{{"action", "check"}, {"tab", "t1"}, {"ref", "e1"}, {"checked", true}, {"input", "native"}}, kNative},
      {{{"action", "selectOption"}, {"tab", "t1"}, {"ref", "e1"}, {"values", {"a"}}, {"input", "native"}}, kNative},
      {{{"action", "check"}, {"tab", "t1"}, {"ref", "e1"}}, "bad action: missing field `checked`"},
      {{{"action", "selectOption"}, {"tab", "t1"}, {"ref", "e1"}, {"values", {"a"}}, {"input", "native"}}, kNative},
      {{{"action", "type"}, {"tab", "t1"}, {"value", "x"}, {"mode", "keys"}}, kNative},
      {{{"action", "type"}, {"tab", "t1"}, {"value", "x"}, {"mode", "Keys"}},
       "mode must be auto, keys, insert, paste or dom (got “Keys”)"},
      {{{"action", "press"}, {"tab", "t1"}, {"key", "Enter"}, {"input", "native"}}, kNative},
      {{{"action", "scroll"}, {"tab", "t1"}, {"dy", 600}, {"input", "native"}}, kNative},
      {{{"action", "scroll"}, {"tab", "t1"}, {"dy", 600}, {"to", nullptr}, {"input", "native"}}, kNative},
      {{{"action", "drag"}, {"tab", "t1"}, {"from", "e12"}, {"input", "bogus"}},
       "from and to are elements: {ref} / {role, name} / {text} / {selector}"},
      {{{"action", "drag"}, {"tab", "t1"}, {"from", {{"ref", "e1"}}}, {"to", "e14"}},
       "from and to are elements: {ref} / {role, name} / {text} / {selector}"},
      {{{"action", "drag"}, {"tab", "t1"}, {"from", {{"ref", "e1"}}}, {"input", "native"}}, kNative},
      {{{"action", "upload"}, {"tab", "t1"}, {"ref", "e1"}, {"files", {"/a"}}, {"input", "native"}}, kNative},
  };
  for (const auto& c : direct) {
    auto r = run(c.action);
    ASSERT_FALSE(r) << c.action.dump();
    EXPECT_EQ(r.error(), c.error) << c.action.dump();
  }
  for (const auto& line : tab("t1").agent.log) EXPECT_NE(line.rfind("✕", 0), 0u) << line;
  // These reach their own checks after the input choice (or without one) and are noted.
  const std::vector<Case> noted = {
      {{{"action", "press"}, {"tab", "t1"}}, R"(pass key ("Enter", "Meta+Enter") or keys (["ArrowDown", "Enter"]))"},
      {{{"action", "upload"}, {"tab", "t1"}, {"ref", "e1"}, {"files", json::array()}}, "pass files: [absolute paths]"},
      {{{"action", "upload"}, {"tab", "t1"}, {"ref", "e1"}, {"files", {"docs/a.txt"}}}, "docs/a.txt is not an absolute path"},
      {{{"action", "drop"}, {"tab", "t1"}, {"ref", "e1"}}, "pass files (absolute paths), data (text) or html"},
      {{{"action", "fill"}, {"tab", "t1"}, {"fields", json::array()}}, "pass fields: [{ref (or role + name, selector), value}]"},
  };
  for (const auto& c : noted) {
    auto r = run(c.action);
    ASSERT_FALSE(r) << c.action.dump();
    EXPECT_EQ(r.error(), c.error) << c.action.dump();
    EXPECT_EQ(tab("t1").agent.log.back(), "✕ " + c.error) << c.action.dump();
  }
  auto hostname = run({{"action", "upload"}, {"tab", "t1"}, {"ref", "e1"}, {"files", {"/etc/hostname"}}});
  ASSERT_FALSE(hostname);
  EXPECT_EQ(hostname.error().rfind("/etc/hostname is outside every open project", 0), 0u) << hostname.error();
}

TEST_F(AgentDispatch, AnInputActionHoldsTheTabAndItStaysDrivenAMomentAfter) {
  add_tab("t1", SessionSpec::clean());
  auto rec = [&] {
    auto& st = state(app);
    auto lock = st.lock();
    const auto& r = st.inner().tabs.at("t1");
    return std::pair{r.agent_inputs, r.agent_input_until};
  };
  auto site = agent_input::Site::main(app, "t1", std::nullopt);
  {
    agent_input::Held first(site);
    {
      agent_input::Held second(site);
      EXPECT_EQ(rec().first, 2u);
    }
    EXPECT_EQ(rec(), (std::pair<std::uint32_t, std::uint64_t>{1, 0}));
  }
  auto [inputs, until] = rec();
  EXPECT_EQ(inputs, 0u);
  EXPECT_GE(until, now_ms() + 1000);
  EXPECT_LE(until, now_ms() + 1500);
  // A later time already set is kept; a drop at zero changes nothing.
  agent_input::let_go(app, "t1", 0);
  EXPECT_EQ(rec().second, until);
  agent_input_start(app, "t1");
  agent_input::let_go(app, "t1", 1);
  EXPECT_EQ(rec().second, until);
  agent_input::let_go(app, "gone", now_ms());
  EXPECT_EQ(site.view(agent_input::Site::Step::Key).error(), kNative);
  EXPECT_FALSE(site.view(agent_input::Site::Step::Hold).value().has_value());
  auto popup = agent_input::Site::main(app, "t1", 2);
  EXPECT_EQ(popup.view(agent_input::Site::Step::Wheel).error(),
            "pop-up t1.popup2 is closed — browser.tabs lists each tab's open pop-ups");
  EXPECT_EQ(agent_input::Site::main(app, "t9", std::nullopt).view(agent_input::Site::Step::PressRelease).error(),
            "no tab t9");
}

// A web app's ceiling that cannot be read for a moment keeps its tab's last restart: only a
// tab no longer asked about (closed, asleep, not an app's) loses it.
TEST_F(AgentDispatch, AnUnknownCeilingKeepsTheTabsLastRestart) {
  add_tab("app1", SessionSpec::app("wmail"));
  add_tab("app2", SessionSpec::app("wgone"));
  add_tab("plain", SessionSpec::clean());
  {
    auto lock = state(app).lock();
    auto& in = state(app).inner();
    for (const char* id : {"app1", "app2", "plain"}) in.lifecycle.restarted[id] = 1234;
  }
  auto before = webapp_hooks_now();
  auto hooks = before;
  hooks.restart_ceiling = [](shell::App&, const std::string& id, std::uint64_t) -> std::optional<std::uint64_t> {
    if (id == "wmail") return std::uint64_t{0};  // never restarted
    return std::nullopt;                         // not known right now
  };
  set_webapp_hooks(hooks);
  lifecycle::tick(app, 0);
  set_webapp_hooks(before);
  auto lock = state(app).lock();
  const auto& restarted = state(app).inner().lifecycle.restarted;
  EXPECT_EQ(restarted.count("app1"), 1u);
  EXPECT_EQ(restarted.count("app2"), 1u) << "an unknown ceiling keeps the mark";
  EXPECT_EQ(restarted.count("plain"), 0u) << "a tab that is no app's has none";
}

// A load that starts gives the page a fresh frame registry, numbered from f1 again, and
// ends a passkey notice unless the address it reports is of the notice's origin.
TEST_F(AgentDispatch, ALoadStartRenumbersFramesAndTestsThePasskeyOnTheReportedAddress) {
  add_tab("t1", SessionSpec::profile("default"), "https://bank.example/login");
  host::Events ev;
  {
    auto lock = state(app).lock();
    ev = new_view_for(app, state(app).inner(), state(app).inner().tabs.at("t1"), std::nullopt).events;
  }
  // The registry is the process's: the tab's entry starts and ends this test empty.
  auto reset = [] {
    auto& r = frames::registry();
    std::lock_guard lock(r.lock);
    r.regs.erase("t1");
  };
  auto assign = [] {
    auto& r = frames::registry();
    std::lock_guard lock(r.lock);
    return r.regs["t1"].assign(std::nullopt, "e7", "probe", "https://ads.example/");
  };
  reset();
  EXPECT_EQ(assign(), 1u);
  ev.load(false, "https://bank.example/login");
  EXPECT_EQ(assign(), 1u) << "the cross-origin frame of the reloaded page is f1 again";
  reset();

  struct Case {
    const char* address;  // as the view reports it
    bool kept;
  };
  const Case cases[] = {
      {"https://bank.example/next", true},
      {"https://other.example/", false},
      {"http://bank.example/next", false},
      {"", false},  // no address: nothing says the load stays on the notice's origin
      {"not an address", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    {
      auto lock = state(app).lock();
      auto& info = state(app).inner().tabs.at("t1").info;
      info.url = "https://bank.example/login";
      info.passkey = nlohmann::ordered_json{{"origin", "https://bank.example"}, {"op", "get"}};
    }
    ev.load(false, c.address);
    EXPECT_EQ(tab("t1").passkey.has_value(), c.kept);
  }
}

// The engine's reports of a tab's loads, as its view gives them: a navigation during a slow
// load first hears the old load cancelled (and ended), then its own load start and end.
TEST_F(AgentDispatch, OnlyLoadsBegunAfterTheMarkAnswerWaitsAndLoadErrors) {
  add_tab("t1", SessionSpec::profile("default"));
  host::Events ev;
  {
    auto lock = state(app).lock();
    ev = new_view_for(app, state(app).inner(), state(app).inner().tabs.at("t1"), std::nullopt).events;
  }
  const std::string a = "http://127.0.0.1:9/slow.html", b = "http://127.0.0.1:9/b.html";
  ev.load(false, a);
  auto mark = load_mark(app, "t1");
  EXPECT_EQ(mark, 1u);
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    wait_load_after(app, "t1", mark, std::chrono::seconds(30));
    waited = true;
  });
  auto waiting = [&] {
    auto lock = state(app).lock();
    return state(app).inner().load_waiters.count("t1") == 1;
  };
  for (int i = 0; i < 1000 && !waiting(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(waiting());
  ev.failed(a, "Load request cancelled", true);
  ev.load(true, b);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waited) << "the cancelled load began before the mark";
  EXPECT_FALSE(load_error_after(app, "t1", mark));
  EXPECT_FALSE(load_ended_after(app, "t1", mark));
  // An earlier mark sees that load's failure.
  EXPECT_EQ(load_error_after(app, "t1", 0), std::optional<std::string>("Load request cancelled"));
  ev.load(false, b);
  EXPECT_EQ(load_mark(app, "t1"), 2u);
  ev.load(true, b);
  waiter.join();
  EXPECT_TRUE(load_ended_after(app, "t1", mark));
  EXPECT_FALSE(load_error_after(app, "t1", mark)) << "the load begun after the mark loaded";
  EXPECT_EQ(tab("t1").url, b);

  // A load begun after the mark that fails is the answer, a blank document after it included.
  mark = load_mark(app, "t1");
  ev.load(false, "http://127.0.0.1:9/gone.html");
  ev.failed("http://127.0.0.1:9/gone.html", "Could not connect", false);
  ev.load(true, "");
  ev.load(false, "about:blank");
  ev.load(true, "about:blank");
  EXPECT_EQ(load_error_after(app, "t1", mark), std::optional<std::string>("Could not connect"));
  // A wait from the newest mark has nothing to wait for yet; a wait from an older one is over.
  EXPECT_FALSE(load_ended_after(app, "t1", load_mark(app, "t1")));
  wait_load_after(app, "t1", mark, std::chrono::seconds(30));

  // A wait on the load in progress takes the mark below it; with none running, the newest.
  EXPECT_EQ(running_load_mark(app, "t1"), load_mark(app, "t1"));
  ev.load(false, b);
  auto running = running_load_mark(app, "t1");
  EXPECT_EQ(running, load_mark(app, "t1") - 1);
  ev.failed(b, "Load request cancelled", true);
  EXPECT_EQ(load_error_after(app, "t1", running), std::optional<std::string>("Load request cancelled"));
  EXPECT_EQ(running_load_mark(app, "t1"), load_mark(app, "t1"));
}

// A tab whose wake has made its view and is on the page it woke with: making sure it is awake
// waits for that load to end, not for a later one that never comes.
TEST_F(AgentDispatch, EnsuringAWakingTabIsAwakeWaitsForTheLoadItWokeWith) {
  add_tab("t1", SessionSpec::profile("default"));
  host::Events ev;
  {
    auto lock = state(app).lock();
    auto& rec = state(app).inner().tabs.at("t1");
    rec.info.waking = true;
    ev = new_view_for(app, state(app).inner(), rec, std::nullopt).events;
  }
  const std::string a = "http://127.0.0.1:9/a.html";
  ev.load(false, a);
  ASSERT_TRUE(tab("t1").loading);
  std::atomic<bool> done{false};
  std::thread waker([&] {
    EXPECT_TRUE(sleep::ensure_awake(app, "t1").has_value());
    done = true;
  });
  auto waiting = [&] {
    auto lock = state(app).lock();
    return state(app).inner().load_waiters.count("t1") == 1;
  };
  for (int i = 0; i < 1000 && !waiting() && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(waiting()) << "it should wait for the load in progress";
  EXPECT_FALSE(done);
  auto ended = std::chrono::steady_clock::now();
  ev.load(true, a);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(5)) << "waited past the load's end";
}

// A load the engine could not make keeps its address and reason on the tab, whatever the view
// names once the engine ends it (the page it showed before, nothing, a blank page, the address
// itself), and is no visit; the next load that starts clears the reason.
TEST_F(AgentDispatch, AFailedLoadKeepsItsAddressAndReasonWhateverTheViewShowsAfter) {
  const std::string before = "http://127.0.0.1:9/a.html", down = "http://127.0.0.1:1/down";
  const std::string reason = "Could not connect to 127.0.0.1: Connection refused";
  int n = 0;
  for (const std::string& shown : {before, std::string(), std::string("about:blank"), down}) {
    SCOPED_TRACE("the view names \"" + shown + "\"");
    const std::string id = "t" + std::to_string(++n);
    add_tab(id, SessionSpec::profile("default"), before);
    host::Events ev;
    {
      auto lock = state(app).lock();
      ev = new_view_for(app, state(app).inner(), state(app).inner().tabs.at(id), std::nullopt).events;
    }
    auto visited = [&] {
      auto lock = state(app).lock();
      return state(app).inner().tabs.at(id).title_url;
    };
    ev.load(false, before);
    ev.load(true, before);
    // The page before is a visit, recorded before the next load.
    for (int i = 0; i < 500 && visited() != before; i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(visited(), before);
    ev.load(false, down);
    ev.failed(down, reason, false);
    ev.load(true, shown);
    auto t = tab(id);
    EXPECT_EQ(t.url, down);
    EXPECT_FALSE(t.loading);
    EXPECT_EQ(t.load_error, std::optional<std::string>(reason));
    // The address that never loaded is no visit.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(visited(), before);
    ev.load(false, before);
    EXPECT_EQ(tab(id).load_error, std::nullopt) << "a new load starts without the old reason";
    // A load the engine cancelled (the page's own window.stop()) that leaves the view on a page
    // names that live page, not a failure over it.
    ev.load(true, before);
    ev.load(false, down);
    ev.failed(down, "Load request cancelled", true);
    ev.load(true, before);
    EXPECT_EQ(tab(id).url, before);
    EXPECT_EQ(tab(id).load_error, std::nullopt);
  }
}

}  // namespace
}  // namespace kivo::browser::agent
