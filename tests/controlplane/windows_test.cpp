// Interface calls through real windows: an application under Xvfb with the control plane
// listening on its real socket, pages that answer "control:call" with control_reply, and an
// agent connection on another thread.
#include <future>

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
// interface's bridge answers any failure), and leaves every other action waiting.
constexpr const char* kPage = R"(<!doctype html><script>
const k = window.__KIVO_INTERNALS__;
window.calls = []; window.cancels = [];
k.listen('control:call', (e) => {
  window.calls.push(e.payload);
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
    command_ = [](shell::Invocation& call) { return handler(call); };
    window_hook_ = [](shell::App& app, const std::string& label, shell::WindowEvent& ev) {
      if (ev.kind == shell::WindowEventKind::Destroyed) release_window(app, label);
      if (ev.kind == shell::WindowEventKind::PageCommitted) release_page(app, label);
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

  json wait(std::future<json>& f) {
    EXPECT_TRUE(pump_until([&] { return f.wait_for(0s) == std::future_status::ready; }, 30s));
    return f.get();
  }

  test::TempDir dir_;
  std::shared_ptr<ControlState> state_;
  std::unique_ptr<test::LineClient> client_;
  int next_ = 1;
};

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

TEST_F(ControlWindows, AReloadedPageEndsItsPendingCallsAtOnceAndTakesNewOnesWhenItAttachesAgain) {
  shell::Window& main = window("main");
  shell::Window& second = window("w2");
  // The limit is far beyond the test's waits: only the reload can end the call.
  auto hung = call({{"action", "hang"}, {"window", "main"}, {"timeoutMs", 120000}});
  ASSERT_TRUE(pump_until([&] { return run_js(main, "return window.calls.length;") == 1; }, 10s));
  main.eval("location.reload()");
  json gone = wait(hung);
  EXPECT_EQ(gone["error"], (json{{"code", -32006},
                                 {"message", "window `main` reloaded during the call, so the call may have run: check "
                                             "whether it took effect before retrying it (app.windows lists the open "
                                             "ones: w2)"}}))
      << gone.dump();
  // The reloaded page takes the next call once its bridge has attached again.
  auto echo = call({{"action", "echo"}, {"args", {{"z", 3}}}, {"window", "main"}});
  EXPECT_EQ(wait(echo)["result"], (json{{"z", 3}}));
  // An attach of a page that stays (as on every focus gain) leaves its calls waiting.
  auto kept = call({{"action", "hang"}, {"window", "w2"}, {"timeoutMs", 120000}});
  ASSERT_TRUE(pump_until([&] { return run_js(second, "return window.calls.length;") == 1; }, 10s));
  run_js(second, "await window.__KIVO_INTERNALS__.invoke('control_attach', {}); return 1;");
  {
    std::lock_guard lock(state_->pending_mutex);
    EXPECT_EQ(state_->pending.size(), 1u);
  }
  EXPECT_NE(kept.wait_for(0s), std::future_status::ready);
  // With no other window attached the reload's error says so.
  main.destroy();
  second.eval("location.reload()");
  json alone = wait(kept);
  EXPECT_EQ(alone["error"], (json{{"code", -32005},
                                  {"message", "the kivo window `w2` reloaded during the call, so the call may have "
                                              "run: check whether it took effect before retrying it"}}))
      << alone.dump();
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

TEST_F(ControlWindows, ACallToAnAttachedLabelWithoutAWindowAnswersAtOnce) {
  window("main");
  // A label still listed as attached when its window is already gone (the window closed
  // between being picked and being sent the call).
  control_attach(*app_, "ghost");
  auto f = call({{"action", "echo"}, {"window", "ghost"}, {"timeoutMs", 20000}});
  json gone = wait(f);
  EXPECT_EQ(gone["error"], (json{{"code", -32006},
                                 {"message", "window `ghost` could not be reached (it is not open); app.windows lists "
                                             "the open ones (main): pass `window` to target one"}}))
      << gone.dump();
  // The calls after it still reach the open window.
  auto echo = call({{"action", "echo"}, {"args", {{"y", 2}}}, {"window", "main"}});
  EXPECT_EQ(wait(echo)["result"], (json{{"y", 2}}));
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
