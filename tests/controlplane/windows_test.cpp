// Interface calls through real windows: an application under Xvfb with the control plane
// listening on its real socket, pages that answer "control:call" with control_reply, and an
// agent connection on another thread.
#include <unistd.h>

#include <fmt/format.h>

#include <future>
#include <set>

#include "../control/support.hpp"
#include "../support/shell_fixture.hpp"
#include "control/control.hpp"

namespace kivo::control {
namespace {

using kivo::test::pump_until;
using kivo::test::run_js;
using nlohmann::json;
using namespace std::chrono_literals;

// The smallest window bridge: records calls and withdrawals, answers "echo" at once, answers
// "load" with the engine's own failure to import a module the page cannot load (as the
// interface's bridge answers any failure), answers the listing request "__list" with
// `window.listReply` (none when it is null), and leaves every other action waiting.
constexpr const char* kPage = R"(<!doctype html><script>
const k = window.__KIVO_INTERNALS__;
window.calls = []; window.cancels = [];
window.listReply = {ok: true, result: {actions: [
  {id: 'app.custom', title: 'Custom', source: 'ui'}, {title: 'No id', source: 'ui'}, {id: 7, source: 'ui'},
  {id: 'view.split', title: 'Split', source: 'ui'}]}, meta: {summary: 'listed', effect: 'change'}};
k.listen('control:call', (e) => {
  window.calls.push(e.payload);
  if (e.payload.action === '__list' && window.listReply)
    k.invoke('control_reply', {reply: Object.assign({callId: e.payload.callId}, window.listReply)});
  if (e.payload.action === 'echo')
    k.invoke('control_reply', {reply: {callId: e.payload.callId, ok: true, result: e.payload.args,
                                       meta: {summary: 'echoed', effect: 'view', target: {kind: 'file', id: 'a'}}}});
  if (e.payload.action === 'load')
    import('/gone-module.js').then(
      () => k.invoke('control_reply', {reply: {callId: e.payload.callId, ok: true, result: 'loaded'}}),
      (failure) => k.invoke('control_reply', {reply: {callId: e.payload.callId, ok: false,
                                                      error: {code: -32000, message: String(failure.message)}}}));
});
k.listen('control:cancel', (e) => window.cancels.push(e.payload.callId));
k.invoke('control_attach', {});
</script>)";

class ControlWindows : public kivo::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    pages_["/agent.html"] = kPage;
    // The same page attaching as a window that starts without the keyboard does.
    std::string quiet = kPage;
    const std::string plain = "k.invoke('control_attach', {});";
    quiet.replace(quiet.find(plain), plain.size(), "k.invoke('control_attach', {front: false});");
    pages_["/quiet.html"] = quiet;
    command_ = [](shell::Invocation& call) { return handler(call); };
    window_hook_ = [](shell::App& app, const std::string& label, shell::WindowEvent& ev) {
      if (ev.kind == shell::WindowEventKind::Destroyed) release_window(app, label);
    };
    shell::App& app = start();
    state_ = std::make_shared<ControlState>(dir_.path());
    app.manage(state_);
    ASSERT_TRUE(control::start(app));
    std::string token = discovery::random_token();
    state_->tokens->insert(token, server::Grant{std::nullopt, std::nullopt, protocol::CallerKind::external});
    std::string endpoint = *state_->running.endpoint;
    client_ = std::make_unique<test::LineClient>(test::LineClient::unix_socket(endpoint.substr(5)));
    client_->set_timeout(30s);
    client_->send_json({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "hello"},
                        {"params", {{"protocolVersion", 1}, {"client", "probe"}, {"token", token}}}});
    auto hello = client_->read_json();
    ASSERT_TRUE(hello.contains("result")) << hello.dump();
  }

  void TearDown() override {
    if (app_) control::stop(*app_);
  }

  shell::Window& window(const std::string& label) {
    shell::Window& w = open(label, "/agent.html");
    EXPECT_TRUE(pump_until([&] { auto a = state_->attached_copy(); return std::find(a.begin(), a.end(), label) != a.end(); }, 10s));
    return w;
  }

  // Sends one call from another thread while this one keeps the windows running.
  std::future<json> call(json params) {
    int id = next_++;
    return std::async(std::launch::async, [this, id, params] {
      client_->send_json({{"jsonrpc", "2.0"}, {"id", id}, {"method", "actions.call"}, {"params", params}});
      return client_->read_json();
    });
  }

  // Sends one "actions.list" (or any other request) from another thread.
  std::future<json> request(std::string method, json params) {
    int id = next_++;
    return std::async(std::launch::async, [this, id, method, params] {
      client_->send_json({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
      return client_->read_json();
    });
  }

  json list(json params) {
    auto f = request("actions.list", std::move(params));
    return wait(f);
  }

  std::string version() {
    auto f = request("actions.version", json::object());
    return wait(f)["result"]["version"].get<std::string>();
  }

  json wait(std::future<json>& f) {
    EXPECT_TRUE(pump_until([&] { return f.wait_for(0s) == std::future_status::ready; }, 30s));
    return f.get();
  }

  test::TempDir dir_;
  std::shared_ptr<ControlState> state_;
  std::unique_ptr<test::LineClient> client_;
  int next_ = 1;
};

// The native descriptors with an id that begins with `prefix`, in their order.
json natives(const std::string& prefix = "") {
  json out = json::array();
  for (const auto& d : agent_actions::descriptors())
    if (d["id"].get<std::string>().starts_with(prefix)) out.push_back(d);
  return out;
}

TEST_F(ControlWindows, AListingPutsTheWindowsDescriptorsAfterTheNativeOnesAndKeepsThoseOfThePrefix) {
  shell::Window& main = window("main");
  const json ui = run_js(main, "return window.listReply.result.actions;");
  auto all = natives();
  for (const auto& d : ui) all.push_back(d);
  json app_prefixed = natives("app.");
  app_prefixed.push_back(ui[0]);
  struct Case {
    json params;
    json actions;
  };
  // Without a prefix (or with an empty one) nothing is dropped, not even descriptors without
  // a string id; with one, only objects whose string id begins with it stay.
  const std::vector<Case> cases = {
      {nullptr, all},
      {json::object(), all},
      {{{"prefix", ""}}, all},
      {{{"prefix", nullptr}, {"window", "main"}}, all},
      {{{"prefix", "app."}}, app_prefixed},
      {{{"prefix", "view.s"}}, json::array({ui[3]})},
      {{{"prefix", "App."}}, json::array()},
  };
  const std::size_t recorded = [&] {
    std::lock_guard lock(state_->ring_mutex);
    return state_->ring.size();
  }();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.params.dump());
    json answer = list(tc.params);
    EXPECT_EQ(answer["result"], (json{{"actions", tc.actions}})) << answer.dump().substr(0, 400);
  }
  std::set<std::string> app_ids;
  for (const auto& d : app_prefixed) app_ids.insert(d["id"].get<std::string>());
  EXPECT_TRUE(app_ids.contains("app.info") && app_ids.contains("app.windows")) << app_prefixed.dump();
  // Each listing asked the window with a call id of its own and no arguments; the window's
  // meta is ignored and no listing is recorded.
  json asked = run_js(main, "return window.calls.filter((c) => c.action === '__list');");
  ASSERT_EQ(asked.size(), cases.size());
  std::set<std::string> ids;
  for (const auto& c : asked) {
    EXPECT_EQ(c["args"], json::object());
    EXPECT_TRUE(c["callId"].get<std::string>().starts_with("c")) << c.dump();
    ids.insert(c["callId"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), cases.size());
  std::lock_guard lock(state_->ring_mutex);
  EXPECT_EQ(state_->ring.size(), recorded);
}

TEST_F(ControlWindows, AListingTheWindowCannotAnswerGivesTheNativeActionsWithTheReason) {
  shell::Window& main = window("main");
  struct Case {
    const char* reply;  // the window's answer to "__list", as JavaScript
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"{ok: false, error: {code: -32000, message: 'the registry is not loaded'}}", "the registry is not loaded"},
      // An answer without an "actions" array adds nothing and is no failure.
      {"{ok: true, result: {actions: 'none'}}", std::nullopt},
      {"{ok: true, result: ['app.custom']}", std::nullopt},
      {"{ok: true, result: null}", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.reply);
    run_js(main, std::string("window.listReply = ") + tc.reply + "; return 1;");
    json answer = list(json::object());
    json want = {{"actions", natives()}};
    if (tc.warning) want["warning"] = *tc.warning;
    EXPECT_EQ(answer["result"], want) << answer.dump().substr(0, 400);
  }
  // A window named that does not exist: at once, the window error as the warning.
  auto started = std::chrono::steady_clock::now();
  json named = list({{"prefix", "app."}, {"window", "nowhere"}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(named["result"],
            (json{{"actions", natives("app.")}, {"warning", "no kivo window `nowhere` (open: main)"}}));
}

TEST_F(ControlWindows, AListingWhileAgentsArePausedStillListsEverything) {
  window("main");
  {
    std::lock_guard lock(state_->pause_mutex);
    state_->pause = activity::Pause{"user", "You", 1};
  }
  json answer = list({{"prefix", "view."}});
  EXPECT_EQ(answer["result"]["actions"].size(), natives("view.").size() + 1) << answer.dump();
  EXPECT_FALSE(answer["result"].contains("warning")) << answer.dump();
}

// The slow ends of a listing: no window attaches within 10 s, or the window never answers
// "__list" within its fixed 20 s. Both still answer the native actions.
TEST_F(ControlWindows, AListingWithoutAWindowAnswersTheNativeActionsAfterTenSeconds) {
  auto started = std::chrono::steady_clock::now();
  json answer = list(json::object());
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 9500ms);
  EXPECT_LT(waited, 15s);
  EXPECT_EQ(answer["result"], (json{{"actions", natives()},
                                    {"warning", "no kivo window is ready (kivo is starting, or all its windows are "
                                                "closed)"}}));
}

TEST_F(ControlWindows, AListingTheWindowLeavesUnansweredEndsAfterTwentySeconds) {
  shell::Window& main = window("main");
  run_js(main, "window.listReply = null; return 1;");
  auto started = std::chrono::steady_clock::now();
  // The caller's own time limit plays no part in a listing.
  json answer = list({{"prefix", "app."}, {"timeoutMs", 1000}});
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 19500ms);
  EXPECT_LT(waited, 26s);
  EXPECT_EQ(answer["result"], (json{{"actions", natives("app.")}, {"warning", "`__list` did not finish in time"}}));
}

TEST_F(ControlWindows, TheActionsVersionMovesWithWindowsAndRegistryChangesOnly) {
  const std::string pid = std::to_string(::getpid());
  const std::string at_start = version();
  EXPECT_EQ(at_start, pid + ":0:0");
  shell::Window& main = window("main");
  const std::string one = version();
  EXPECT_EQ(one, pid + ":0:1");
  // Calls and listings leave it alone.
  auto echo = call({{"action", "echo"}, {"args", {{"x", 1}}}});
  wait(echo);
  list(json::object());
  EXPECT_EQ(version(), one);
  // A registry change, a second window, and a window closing each move it.
  run_js(main, "await window.__KIVO_INTERNALS__.invoke('control_actions_changed', {}); return 1;");
  EXPECT_EQ(version(), pid + ":1:1");
  shell::Window& second = window("w2");
  EXPECT_EQ(version(), pid + ":1:2");
  second.destroy();
  ASSERT_TRUE(pump_until([&] { return state_->attached_copy().size() == 1; }, 10s));
  EXPECT_EQ(version(), pid + ":1:1");
}

TEST_F(ControlWindows, ACallAnsweredByTheWindowReturnsItsValueAndIsRecorded) {
  window("main");
  auto f = call({{"action", "echo"}, {"args", {{"x", 1}, {"apiToken", "t"}}}});
  json answer = wait(f);
  EXPECT_EQ(answer["result"], (json{{"apiToken", "t"}, {"x", 1}})) << answer.dump();
  std::lock_guard lock(state_->ring_mutex);
  ASSERT_FALSE(state_->ring.empty());
  const AuditEntry& e = state_->ring.back();
  EXPECT_EQ(e.action, "echo");
  EXPECT_EQ(e.args, R"j({"apiToken":"(redacted)","x":1})j");
  EXPECT_EQ(e.window, "main");
  EXPECT_TRUE(e.call_id && e.call_id->starts_with("c"));
  EXPECT_EQ(e.summary, "echoed");
  EXPECT_EQ(e.effect, "view");
  EXPECT_EQ(e.target, (json{{"id", "a"}, {"kind", "file"}}));
  EXPECT_EQ(e.caller, "probe (outside kivo)");
}

TEST_F(ControlWindows, ACallMadeBeforeAnyWindowAttachedGoesToTheWindowThatAttaches) {
  auto f = call({{"action", "browser.open"}, {"args", {{"url", "http://127.0.0.1:9/"}}}, {"timeoutMs", 2000}});
  shell::Window& main = window("main");
  ASSERT_TRUE(pump_until([&] { return run_js(main, "return window.calls.length;") == 1; }, 10s));
  EXPECT_EQ(run_js(main, "return window.calls[0].action;"), "browser.open");
  EXPECT_EQ(wait(f)["error"]["code"], -32004);
  // The call's audit entry reaches the windows from the main thread: let it go out while the
  // application still stands.
  kivo::test::pump_for(200ms);
}

// The picker asks which windows are detached views while it holds the attached-windows lock,
// so the list it chose from is the list as it stands; it skips view windows, and takes the
// first attached window when every one of them is a view.
TEST_F(ControlWindows, ThePickerSkipsViewWindowsWithTheAttachedListLocked) {
  shell::Window& main = window("main");
  shell::Window& second = window("w2");
  ASSERT_EQ(state_->attached_copy(), (std::vector<std::string>{"w2", "main"}));
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> asked;
    int unlocked = 0;
    std::set<std::string> views;
  };
  auto seen = std::make_shared<Seen>();
  auto st = state_;
  state_->links.is_view_window = [seen, st](shell::App&, const std::string& label) {
    // Another thread gets the lock exactly when the picker does not hold it.
    bool free = std::async(std::launch::async, [st] {
                  bool got = st->attached_mutex.try_lock();
                  if (got) st->attached_mutex.unlock();
                  return got;
                }).get();
    std::lock_guard lock(seen->mutex);
    seen->asked.push_back(label);
    if (free) ++seen->unlocked;
    return seen->views.count(label) > 0;
  };
  struct Case {
    std::set<std::string> views;
    const char* chosen;
  } cases[] = {{{}, "w2"}, {{"w2"}, "main"}, {{"w2", "main"}, "w2"}};
  for (const auto& c : cases) {
    {
      std::lock_guard lock(seen->mutex);
      seen->views = c.views;
      seen->asked.clear();
    }
    int main_before = run_js(main, "return window.calls.length;").get<int>();
    int second_before = run_js(second, "return window.calls.length;").get<int>();
    auto f = call({{"action", "echo"}, {"args", {{"n", 1}}}});
    EXPECT_EQ(wait(f)["result"], (json{{"n", 1}})) << c.chosen;
    shell::Window& chosen = std::string(c.chosen) == "main" ? main : second;
    shell::Window& other = &chosen == &main ? second : main;
    EXPECT_EQ(run_js(chosen, "return window.calls.length;").get<int>(), (&chosen == &main ? main_before : second_before) + 1)
        << c.chosen;
    EXPECT_EQ(run_js(other, "return window.calls.length;").get<int>(), &other == &main ? main_before : second_before)
        << c.chosen;
    std::lock_guard lock(seen->mutex);
    EXPECT_FALSE(seen->asked.empty()) << c.chosen;
    EXPECT_EQ(seen->unlocked, 0) << c.chosen;
  }
  state_->links.is_view_window = nullptr;
}

TEST_F(ControlWindows, AWindowClosedDuringTheCallAnswersAtOnce) {
  shell::Window& main = window("main");
  shell::Window& second = window("w2");
  // Named: the call goes to main although w2 attached last.
  auto first = call({{"action", "hang"}, {"window", "main"}});
  ASSERT_TRUE(pump_until([&] { return run_js(main, "return window.calls.length;") == 1; }, 10s));
  main.destroy();
  json gone = wait(first);
  EXPECT_EQ(gone["error"], (json{{"code", -32006},
                                 {"message", "window `main` closed during the call; app.windows lists the open ones "
                                             "(w2): pass `window` to target one"}}));
  // Unnamed: the only window left takes it; closing it leaves no other window.
  auto last = call({{"action", "hang"}});
  ASSERT_TRUE(pump_until([&] { return run_js(second, "return window.calls.length;") == 1; }, 10s));
  EXPECT_EQ(run_js(second, "return window.cancels.length;"), 0);
  second.destroy();
  json alone = wait(last);
  EXPECT_EQ(alone["error"], (json{{"code", -32005},
                                  {"message", "the kivo window `w2` closed during the call and no other kivo window "
                                              "is open"}}));
  auto named = call({{"action", "echo"}, {"window", "nowhere"}});
  EXPECT_EQ(wait(named)["error"], (json{{"code", -32602}, {"message", "no kivo window `nowhere` (open: )"}}));
}

// A reload keeps the window's label and its place among the attached windows. The reloaded
// page never heard of the call the old one took: that call ends at its own time limit, the
// withdrawal then sent finds nothing to abort there, and the next call reaches the new page.
TEST_F(ControlWindows, ACallWhosePageReloadsEndsAtItsTimeLimitAndTheReloadedPageTakesTheNext) {
  shell::Window& main = window("main");
  window("w2");
  auto hung = call({{"action", "hang"}, {"window", "main"}, {"timeoutMs", 3000}});
  ASSERT_TRUE(pump_until([&] { return run_js(main, "return window.calls.length;") == 1; }, 10s));
  const auto reloaded = std::chrono::steady_clock::now();
  main.eval("location.reload()");
  ASSERT_TRUE(pump_until([&] { return run_js(main, "return window.calls.length;") == 0; }, 10s));
  // The new page's bridge attaches again: the window comes first, and never left the list.
  EXPECT_TRUE(pump_until([&] { return state_->attached_copy() == std::vector<std::string>{"main", "w2"}; }, 10s));
  {
    std::lock_guard lock(state_->pending_mutex);
    EXPECT_EQ(state_->pending.size(), 1u);
  }
  json late = wait(hung);
  EXPECT_EQ(late["error"], (json{{"code", -32004}, {"message", "`hang` did not finish in time"}})) << late.dump();
  EXPECT_GE(std::chrono::steady_clock::now() - reloaded, 2s);
  ASSERT_TRUE(pump_until([&] { return run_js(main, "return window.cancels.length;") == 1; }, 10s));
  EXPECT_EQ(run_js(main, "return window.calls.length;"), 0);
  auto echo = call({{"action", "echo"}, {"args", {{"z", 3}}}, {"window", "main"}});
  EXPECT_EQ(wait(echo)["result"], (json{{"z", 3}}));
}

// A page that cannot load one of its modules is a page going away under the call: the call
// ends as one a reload cut off, not with the engine's words as the action's failure.
TEST_F(ControlWindows, APageThatCannotLoadItsModuleEndsTheCallAsAReloadWould) {
  window("main");
  auto loading = call({{"action", "load"}, {"window", "main"}, {"timeoutMs", 120000}});
  json cut = wait(loading);
  EXPECT_EQ(cut["error"], (json{{"code", -32005},
                                {"message", "the kivo window `main` reloaded during the call, so the call may have "
                                            "run: check whether it took effect before retrying it"}}))
      << cut.dump();
  // With another window attached, the answer points at it, as a reload's does.
  window("w2");
  auto again = call({{"action", "load"}, {"window", "main"}, {"timeoutMs", 120000}});
  json other = wait(again);
  EXPECT_EQ(other["error"]["code"], -32006) << other.dump();
  EXPECT_EQ(other["error"]["message"], "window `main` reloaded during the call, so the call may have run: check whether "
                                       "it took effect before retrying it (app.windows lists the open ones: w2)");
}

// A window whose page starts without the keyboard attaches behind the windows already there:
// the calls naming no window still go to the one attached (or focused) before it, and
// "app.windows" still reports that one as focused, until the new window attaches on a focus.
TEST_F(ControlWindows, AWindowAttachingWithoutTheKeyboardGoesBehindTheOthers) {
  shell::Window& main = window("main");
  shell::Window& second = open("w2", "/quiet.html");
  ASSERT_TRUE(pump_until([&] { return state_->attached_copy().size() == 2; }, 10s));
  EXPECT_EQ(state_->attached_copy(), (std::vector<std::string>{"main", "w2"}));
  auto listed = [&] {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& w : windows_json(*app_)) out.emplace_back(w["label"].get<std::string>(), w["focused"].get<bool>());
    return out;
  };
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, bool>>{{"main", true}, {"w2", false}}));
  auto echo = call({{"action", "echo"}, {"args", {{"n", 1}}}});
  EXPECT_EQ(wait(echo)["result"], (json{{"n", 1}}));
  EXPECT_EQ(run_js(main, "return window.calls.filter((c) => c.action === 'echo').length;"), 1);
  EXPECT_EQ(run_js(second, "return window.calls.filter((c) => c.action === 'echo').length;"), 0);
  // Attaching again without the keyboard keeps its place; with it (a focus), it comes first.
  run_js(main, "await window.__KIVO_INTERNALS__.invoke('control_attach', {front: false}); return 1;");
  EXPECT_EQ(state_->attached_copy(), (std::vector<std::string>{"main", "w2"}));
  run_js(second, "await window.__KIVO_INTERNALS__.invoke('control_attach', {}); return 1;");
  EXPECT_EQ(state_->attached_copy(), (std::vector<std::string>{"w2", "main"}));
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, bool>>{{"w2", true}, {"main", false}}));
}

TEST_F(ControlWindows, ACallToAnAttachedLabelWithoutAWindowAnswersAtOnce) {
  window("main");
  // A label still listed as attached when its window is already gone (the window closed
  // between being picked and being sent the call).
  control_attach(*app_, "ghost");
  auto f = call({{"action", "echo"}, {"window", "ghost"}, {"timeoutMs", 20000}});
  json gone = wait(f);
  EXPECT_EQ(gone["error"], (json{{"code", -32006},
                                 {"message", "window `ghost` could not be reached (the window is not open); app.windows lists "
                                             "the open ones (main): pass `window` to target one"}}))
      << gone.dump();
  // The calls after it still reach the open window.
  auto echo = call({{"action", "echo"}, {"args", {{"y", 2}}}, {"window", "main"}});
  EXPECT_EQ(wait(echo)["result"], (json{{"y", 2}}));
}

// Ends the page of an attached window's view: its web process, or its interface (the view
// goes to a page of another origin). Either way the window stays open and attached.
void end_web_process(shell::Window& w) {
  WebKitWebView* view = shell::gtk::view(w);
  bool ended = false;
  // Connected after the window's own handler, so it runs once the window has noted the end.
  gulong id = g_signal_connect(view, "web-process-terminated",
                               G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer flag) {
                                 *static_cast<bool*>(flag) = true;
                                 return FALSE;
                               }),
                               &ended);
  webkit_web_view_terminate_web_process(view);
  EXPECT_TRUE(pump_until([&] { return ended; }, 10s));
  g_signal_handler_disconnect(view, id);
}

void leave_interface(shell::Window& w) {
  WebKitWebView* view = shell::gtk::view(w);
  webkit_web_view_load_uri(view, "about:blank");
  EXPECT_TRUE(pump_until([&] { return w.url() == "about:blank" && !webkit_web_view_is_loading(view); }, 10s));
}

// A window whose page cannot take the call answers at once with the delivery's reason, not at
// the call's time limit, and keeps nothing pending.
TEST_F(ControlWindows, AWindowWhosePageCannotTakeTheCallAnswersAtOnce) {
  window("other");
  struct Case {
    std::string label;
    void (*end)(shell::Window&);
    std::string reason;
    std::string others;
  };
  const std::vector<Case> cases = {
      {"crashed", end_web_process, "its page has gone away", "other"},
      {"foreign", leave_interface, "it does not show kivo's interface", "crashed, other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.end(window(c.label));
    const auto sent = std::chrono::steady_clock::now();
    auto f = call({{"action", "echo"}, {"window", c.label}, {"timeoutMs", 20000}});
    json gone = wait(f);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    EXPECT_EQ(gone["error"], (json{{"code", -32006},
                                   {"message", fmt::format("window `{}` could not be reached ({}); app.windows lists the "
                                                           "open ones ({}): pass `window` to target one",
                                                           c.label, c.reason, c.others)}}))
        << gone.dump();
    std::lock_guard lock(state_->pending_mutex);
    EXPECT_TRUE(state_->pending.empty());
  }
  // The window that can answer still does.
  auto echo = call({{"action", "echo"}, {"args", {{"x", 1}}}, {"window", "other"}});
  EXPECT_EQ(wait(echo)["result"], (json{{"x", 1}}));
}

TEST_F(ControlWindows, TheOnlyWindowWithAnEndedPageAnswersThatNoOtherIsOpen) {
  end_web_process(window("main"));
  // No window named: the attached window is chosen, and cannot take the call.
  auto f = call({{"action", "echo"}, {"timeoutMs", 20000}});
  json gone = wait(f);
  EXPECT_EQ(gone["error"], (json{{"code", -32005},
                                 {"message", "the kivo window `main` could not be reached (its page has gone away) and "
                                             "no other kivo window is open"}}))
      << gone.dump();
}

TEST_F(ControlWindows, AnUnansweredCallTimesOutIsWithdrawnAndALateReplyIsRefused) {
  shell::Window& main = window("main");
  auto f = call({{"action", "hang"}, {"timeoutMs", 300}});
  json answer = wait(f);
  EXPECT_EQ(answer["error"], (json{{"code", -32004}, {"message", "`hang` did not finish in time"}}));
  ASSERT_TRUE(pump_until([&] { return run_js(main, "return window.cancels.length;") == 1; }, 10s));
  json late = run_js(main, R"(
    const id = window.cancels[0];
    try {
      await window.__KIVO_INTERNALS__.invoke('control_reply', {reply: {callId: id, ok: true}});
      return 'accepted';
    } catch (e) { return [id, String(e && e.message || e)]; })");
  ASSERT_TRUE(late.is_array()) << late.dump();
  EXPECT_EQ(late[1], "no pending agent call " + late[0].get<std::string>());
}

}  // namespace
}  // namespace kivo::control
