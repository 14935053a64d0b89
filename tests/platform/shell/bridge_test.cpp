// The page bridge through a real WebKitGTK view: commands, byte answers, failures,
// channels, events and the refusal of calls from anywhere but the app's own top frame.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "base/config/config.hpp"
#include "../../support/shell_fixture.hpp"
#include "../../support/temp_dir.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/plugins.hpp"

namespace kivo::test {
namespace {

constexpr const char* kPage = "<!doctype html><html><body>kivo test page</body></html>";

class BridgeTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    pages_["/index.html"] = kPage;
    pages_["/data.json"] = R"({"ok":true})";
    // The real permission table of the application.
    allow_ = config::build_context().allow_plugin_command;
    command_ = [this](shell::Invocation& call) {
      {
        std::lock_guard lock(mu_);
        seen_.insert(call.name);
      }
      if (call.name == "echo") {
        call.responder->resolve(Json{{"args", call.args}, {"window", call.window}});
        return true;
      }
      if (call.name == "store") {
        // Reads its arguments whole, so a key given twice anywhere in them refuses it. Writes
        // what it was given, so a refused call shows by the file it never wrote.
        if (args::refuse_repeats(call)) return true;
        std::ofstream(store_.path() / "stored.json") << call.args.dump();
        call.responder->resolve(call.args);
        return true;
      }
      if (call.name == "marks") {
        // Answers the members the bridge marked as holding a key given twice.
        Json marked = Json::array();
        for (const auto& [member, key] : call.repeated) marked.push_back({member, key});
        call.responder->resolve(Json{{"args", call.args}, {"repeated", marked}});
        return true;
      }
      if (call.name == "bytes") {
        call.responder->resolve_bytes({0, 1, 2, 254, 255});
        return true;
      }
      if (call.name == "big_bytes") {
        shell::Bytes b(64 * 1024);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
        call.responder->resolve_bytes(std::move(b));
        return true;
      }
      if (call.name == "text") {
        // Answers the text it is given as the answer's JSON text, as it stands.
        call.responder->resolve_json_text(call.args.value("text", ""));
        return true;
      }
      if (call.name == "raw_sum") {
        int sum = 0;
        for (auto b : call.raw.value_or(shell::Bytes{})) sum += b;
        call.responder->resolve(Json{{"len", call.raw ? call.raw->size() : 0}, {"sum", sum}});
        return true;
      }
      if (call.name == "fail") {
        call.responder->reject("it broke: {\"not\": json}");
        return true;
      }
      if (call.name == "keep") {
        // Holds the channel for the test to send on later, as a terminal session holds its own.
        auto channel = shell::Channel::from_arg(call, call.args["onData"]);
        if (!channel) {
          call.responder->reject("no channel");
          return true;
        }
        {
          std::lock_guard lock(mu_);
          kept_.push_back(*channel);
        }
        call.responder->resolve(true);
        return true;
      }
      if (call.name == "ordered") {
        // A message whose members keep the order they were put in.
        auto channel = shell::Channel::from_arg(call, call.args["onData"]);
        if (!channel) {
          call.responder->reject("no channel");
          return true;
        }
        channel->send(nlohmann::ordered_json{{"type", "done"}, {"account", {{"id", "a"}, {"host", "h"}}}});
        call.responder->resolve(true);
        return true;
      }
      if (call.name == "stream") {
        auto channel = shell::Channel::from_arg(call, call.args["onData"]);
        if (!channel) {
          call.responder->reject("no channel");
          return true;
        }
        int n = call.args.value("n", 0);
        // Sent from a pool thread, as the streaming areas do.
        runtime::spawn([channel = *channel, n, responder = call.responder] {
          for (int i = 0; i < n; ++i) channel.send(Json{{"i", i}});
          responder->resolve(n);
        });
        return true;
      }
      return false;
    };
  }

  bool seen(const std::string& name) {
    std::lock_guard lock(mu_);
    return seen_.count(name) > 0;
  }

  std::optional<shell::Channel> kept(std::size_t i) {
    std::lock_guard lock(mu_);
    if (i >= kept_.size()) return std::nullopt;
    return kept_[i];
  }

  std::mutex mu_;
  std::set<std::string> seen_;
  std::vector<shell::Channel> kept_;
  testing::TempDir store_;
};

TEST_F(BridgeTest, InvokeRoundTripsJsonBytesAndRawArguments) {
  start();
  auto& w = open("main", "index.html");

  Json echoed = run_js(w, "return await window.__KIVO_INTERNALS__.invoke('echo', {a: 1, s: 'x\\u2028y', nested: {n: null}});");
  EXPECT_EQ(echoed, (Json{{"args", {{"a", 1}, {"s", "x\u2028y"}, {"nested", {{"n", nullptr}}}}}, {"window", "main"}}));

  Json noArgs = run_js(w, "return await window.__KIVO_INTERNALS__.invoke('echo');");
  EXPECT_EQ(noArgs["args"], Json::object());

  Json bytes = run_js(w, R"(
    const b = await window.__KIVO_INTERNALS__.invoke('bytes');
    return [b instanceof ArrayBuffer, Array.from(new Uint8Array(b))];)");
  EXPECT_EQ(bytes, (Json{true, {0, 1, 2, 254, 255}}));

  Json raw = run_js(w, R"(
    const I = window.__KIVO_INTERNALS__;
    return [await I.invoke('raw_sum', new Uint8Array([5, 6, 7])),
            await I.invoke('raw_sum', new Uint8Array([1, 2, 3, 4]).subarray(1, 3)),
            await I.invoke('raw_sum', new ArrayBuffer(0))];)");
  EXPECT_EQ(raw, (Json{{{"len", 3}, {"sum", 18}}, {{"len", 2}, {"sum", 5}}, {{"len", 0}, {"sum", 0}}}));
}

TEST_F(BridgeTest, FailuresArriveAsTheBackEndsText) {
  start();
  auto& w = open("main", "index.html");
  // Each row: the command and the exact text the promise rejects with.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no_such_cmd", "Command no_such_cmd not found"},
      {"fail", "it broke: {\"not\": json}"},
      {"plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:notification|notify", "Command plugin:notification|notify not allowed by ACL"},
      {"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
      {"plugin:event|emit", "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing "
                            "required key event"},
  };
  for (const auto& [cmd, text] : cases) {
    Json got = run_js(w, "try { await window.__KIVO_INTERNALS__.invoke(" + Json(cmd).dump() +
                             ", {}); return 'resolved'; } catch (e) { return [typeof e, e]; }");
    EXPECT_EQ(got, (Json{"string", text})) << cmd;
  }
}

TEST_F(BridgeTest, InternalsAreFrozenAndCarryTheWindowLabel) {
  start();
  auto& w = open("second", "index.html");
  Json got = run_js(w, R"(
    const I = window.__KIVO_INTERNALS__;
    let replaced = true;
    try { window.__KIVO_INTERNALS__ = {}; replaced = window.__KIVO_INTERNALS__ !== I; } catch (e) { replaced = false; }
    let patched = true;
    try { I.invoke = null; patched = I.invoke === null; } catch (e) { patched = false; }
    return [I.metadata.currentWindow.label, Object.isFrozen(I), replaced, patched,
            JSON.stringify(I).includes('@NONCE') , Object.keys(I).sort()];)");
  EXPECT_EQ(got[0], "second");
  EXPECT_EQ(got[1], true);
  EXPECT_EQ(got[2], false);
  EXPECT_EQ(got[3], false);
  EXPECT_EQ(got[4], false);
  EXPECT_EQ(got[5], (Json{"emit", "emitTo", "invoke", "listen", "metadata", "transformCallback", "unlisten",
                          "unregisterCallback"}));
}

TEST_F(BridgeTest, SchemeAnswersCarryTheirHeaders) {
  start();
  auto& w = open("main", "index.html");
  Json got = run_js(w, R"(
    const r = await fetch('/data.json');
    const missing = await fetch('/nope.txt');
    return [r.status, r.headers.get('content-type'), r.headers.get('access-control-allow-origin'),
            await r.json(), missing.status];)");
  EXPECT_EQ(got, (Json{200, "application/json", shell::kAppOrigin, {{"ok", true}}, 404}));
}

// WebKit reads a scheme answer by the type the handler gives, not by the address: a frame
// at an address without an extension, or with one that suggests another type, still loads
// as the HTML it is, in the charset the answer names.
TEST_F(BridgeTest, SchemeAnswersAreReadAsTheTypeTheyName) {
  // No charset declaration in the document: only the answer's Content-Type names UTF-8.
  std::string body =
      "<!doctype html><title>caf\xc3\xa9</title><script>parent.postMessage({ path: location.pathname, title: "
      "document.title, charset: document.characterSet, type: document.contentType }, '*');</script>";
  schemes_.emplace_back("kivotest",
                        [body](const shell::SchemeRequest&, std::shared_ptr<shell::SchemeResponder> responder) {
                          responder->respond({200,
                                              {{"Content-Type", "text/html; charset=utf-8"}},
                                              shell::Bytes(body.begin(), body.end())});
                        });
  pages_["/typed.html"] =
      "<!doctype html><html><body>"
      "<script>window.results = []; window.addEventListener('message', (e) => results.push(e.data));</script>"
      "<iframe src=\"kivotest://x/shell/v1\"></iframe><iframe src=\"kivotest://x/notes.txt\"></iframe>"
      "</body></html>";
  start();
  auto& w = open("main", "typed.html");
  Json got = run_js(w, R"(
    const until = Date.now() + 15000;
    while (window.results.length < 2 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
    return window.results.sort((a, b) => a.path.localeCompare(b.path));)");
  Json want = Json::array();
  for (const char* path : {"/notes.txt", "/shell/v1"})
    want.push_back({{"path", path}, {"title", "caf\xc3\xa9"}, {"charset", "UTF-8"}, {"type", "text/html"}});
  EXPECT_EQ(got, want);
}

TEST_F(BridgeTest, ChannelDeliversMessagesInOrder) {
  start();
  auto& w = open("main", "index.html");
  Json got = run_js(w, R"(
    const I = window.__KIVO_INTERNALS__;
    const seen = [];
    const id = I.transformCallback((m) => seen.push(m.i));
    const answer = await I.invoke('stream', { onData: { __channel: id }, n: 100 });
    const until = Date.now() + 10000;
    while (seen.length < 100 && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
    I.unregisterCallback(id);
    return { answer, seen };)");
  EXPECT_EQ(got["answer"], 100);
  Json expected = Json::array();
  for (int i = 0; i < 100; ++i) expected.push_back(i);
  EXPECT_EQ(got["seen"], expected);
}

// A channel written as text ("__CHANNEL__:" and its number) is the same channel; any other
// text is none.
TEST_F(BridgeTest, AChannelWrittenAsTextDeliversToo) {
  start();
  auto& w = open("main", "index.html");
  Json got = run_js(w, R"(
    const I = window.__KIVO_INTERNALS__;
    const seen = [];
    const id = I.transformCallback((m) => seen.push(m.i));
    const answer = await I.invoke('stream', { onData: '__CHANNEL__:' + id, n: 3 });
    const until = Date.now() + 10000;
    while (seen.length < 3 && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
    I.unregisterCallback(id);
    const refused = [];
    for (const text of ['__CHANNEL__:', '__CHANNEL__:1x', '__CHANNEL__:-1', 'CHANNEL:1', String(id)])
      refused.push(await I.invoke('stream', { onData: text, n: 1 }).then(() => 'taken', (e) => String(e)));
    return { answer, seen, refused };)");
  EXPECT_EQ(got["answer"], 3);
  EXPECT_EQ(got["seen"], Json::array({0, 1, 2}));
  EXPECT_EQ(got["refused"], Json::array({"no channel", "no channel", "no channel", "no channel", "no channel"})) << got.dump();
}

TEST_F(BridgeTest, AnOrderedMessageKeepsItsMembersInOrder) {
  start();
  auto& w = open("main", "index.html");
  Json got = run_js(w, R"(
    const I = window.__KIVO_INTERNALS__;
    let seen = null;
    const id = I.transformCallback((m) => { seen = m; });
    await I.invoke('ordered', { onData: { __channel: id } });
    const until = Date.now() + 10000;
    while (!seen && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
    I.unregisterCallback(id);
    return seen && [Object.keys(seen), Object.keys(seen.account)];)");
  EXPECT_EQ(got, Json::parse(R"([["type","account"],["id","host"]])")) << got.dump();
}

// A reloaded page numbers its channels from the start again: what the back end still sends on
// a channel of the document before must not reach the new document's handler of that number.
TEST_F(BridgeTest, AChannelOfTheDocumentBeforeAReloadReachesNothing) {
  start();
  auto& w = open("main", "index.html");
  const char* keep = R"(
    const I = window.__KIVO_INTERNALS__;
    window.seen = [];
    const id = I.transformCallback((m) => window.seen.push(m.from));
    await I.invoke('keep', { onData: { __channel: id } });
    return id;)";
  Json before = run_js(w, keep);
  WebKitWebView* view = shell::gtk::view(w);
  webkit_web_view_reload(view);
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
  // The new document is there once the old one's globals are gone and the bridge is back.
  Json fresh;
  for (int i = 0; i < 50 && fresh != true; ++i) {
    fresh = run_js(w, "return typeof window.__KIVO_INTERNALS__ === 'object' && window.seen === undefined;");
    if (fresh != true) pump_for(100ms);
  }
  ASSERT_EQ(fresh, true);
  Json after = run_js(w, keep);
  // The same number in both documents: the back end tells them apart by the document alone.
  ASSERT_EQ(before, after);
  auto old_channel = kept(0);
  auto new_channel = kept(1);
  ASSERT_TRUE(old_channel && new_channel);
  old_channel->send(Json{{"from", "the page before"}});
  new_channel->send(Json{{"from", "this page"}});
  old_channel->send(Json{{"from", "the page before"}});
  Json seen = run_js(w, R"(
    const until = Date.now() + 5000;
    while (window.seen.length < 1 && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
    // Messages are delivered in the order sent: one sent after the last counted is in by now.
    await new Promise((r) => setTimeout(r, 200));
    return window.seen;)");
  EXPECT_EQ(seen, Json::array({"this page"}));
}

TEST_F(BridgeTest, EventsReachAllWindowsOneLabelAndBackEndListeners) {
  auto& app = start();
  auto& a = open("main", "index.html");
  auto& b = open("other", "index.html");
  const char* install = R"(
    window.got = [];
    const I = window.__KIVO_INTERNALS__;
    I.listen('ping', (e) => window.got.push(['ping', e.payload]));
    I.listen('only', (e) => window.got.push(['only', e.payload]));
    const gone = I.listen('gone', (e) => window.got.push(['gone', e.payload]));
    I.unlisten(gone);
    return true;)";
  run_js(a, install);
  run_js(b, install);

  std::mutex mu;
  std::vector<Json> backend;
  app.listen("from-page", [&](const Json& payload) {
    std::lock_guard lock(mu);
    backend.push_back(payload);
  });
  auto dropped = app.listen("ping", [&](const Json&) { ADD_FAILURE() << "unlistened listener called"; });
  app.unlisten(dropped);

  app.emit("ping", Json{{"n", 1}});
  app.emit_to("other", "only", "for other");
  app.emit("gone", 1);
  run_js(a, "await window.__KIVO_INTERNALS__.emit('from-page', 42); "
            "await window.__KIVO_INTERNALS__.emitTo('main', 'only', 'to main'); return true;");
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(mu);
    return !backend.empty();
  }));
  pump_for(300ms);

  EXPECT_EQ(backend, std::vector<Json>{42});
  EXPECT_EQ(run_js(a, "return window.got;"), Json::parse(R"([["ping",{"n":1}],["only","to main"]])"));
  EXPECT_EQ(run_js(b, "return window.got;"), Json::parse(R"([["ping",{"n":1}],["only","for other"]])"));
}

// The shell tells a window's own page each time the window gains or loses the keyboard
// focus; the other windows' pages hear nothing of it.
TEST_F(BridgeTest, FocusChangesReachTheWindowsOwnPage) {
  start();
  auto& a = open("main", "index.html");
  auto& b = open("other", "index.html");
  const char* install = R"(
    window.focusSeen = [];
    window.__KIVO_INTERNALS__.listen('kivo://focus-changed', (e) => window.focusSeen.push(e.payload));
    return true;)";
  run_js(a, install);
  run_js(b, install);
  a.focus();
  ASSERT_TRUE(pump_until([&] { return run_js(a, "return window.focusSeen;") == Json::parse(R"([{"focused":true}])"); }));
  b.focus();
  ASSERT_TRUE(pump_until([&] {
    return run_js(a, "return window.focusSeen;") == Json::parse(R"([{"focused":true},{"focused":false}])") &&
           run_js(b, "return window.focusSeen;") == Json::parse(R"([{"focused":true}])");
  }));
}

// A burst sent with emit_all reaches every window and every back-end listener as that many
// events, in order, between the events sent before and after it.
TEST_F(BridgeTest, ABurstOfEventsArrivesWholeAndInOrder) {
  auto& app = start();
  auto& a = open("main", "index.html");
  auto& b = open("other", "index.html");
  const char* install = R"(
    window.got = [];
    window.__KIVO_INTERNALS__.listen('entry', (e) => window.got.push(e.payload));
    return true;)";
  run_js(a, install);
  run_js(b, install);
  std::vector<Json> backend;
  app.listen("entry", [&](const Json& payload) { backend.push_back(payload); });
  std::vector<Json> burst;
  for (int i = 1; i <= 500; ++i) burst.push_back(Json{{"id", i}, {"text", "line \"" + std::to_string(i) + "\"\n"}});
  app.emit("entry", Json{{"id", 0}});
  app.emit_all("entry", burst);
  app.emit_all("entry", {});
  app.emit("entry", Json{{"id", 501}});
  Json want = Json::array();
  want.push_back(Json{{"id", 0}});
  for (const auto& e : burst) want.push_back(e);
  want.push_back(Json{{"id", 501}});
  ASSERT_TRUE(pump_until([&] { return run_js(a, "return window.got.length;") == 502; }, 10s));
  EXPECT_EQ(run_js(a, "return window.got;"), want);
  EXPECT_EQ(run_js(b, "return window.got;"), want);
  EXPECT_EQ(Json(backend), want);
}

// An event sent where ImmediateEvents stands leaves for the pages at once, ahead of what the
// main thread does next, but never ahead of what was posted before it; elsewhere an event
// waits for its turn of the loop.
TEST_F(BridgeTest, AnImmediateEventLeavesAtOnceYetKeepsItsPlace) {
  auto& app = start();
  auto& a = open("main", "index.html");
  run_js(a, "window.got = []; window.__KIVO_INTERNALS__.listen('e', (e) => window.got.push(e.payload)); return true;");
  pump_for(100ms);
  ASSERT_TRUE(shell::main_queue_empty());
  {
    shell::ImmediateEvents now;
    app.emit("e", 1);
  }
  a.eval("window.got.push('after 1');");
  // Posted before the event: the event keeps its place behind it.
  shell::post([&a] { a.eval("window.got.push('posted');"); });
  {
    shell::ImmediateEvents now;
    app.emit("e", 2);
  }
  a.eval("window.got.push('after 2');");
  app.emit("e", 3);
  a.eval("window.got.push('after 3');");
  ASSERT_TRUE(pump_until([&] { return run_js(a, "return window.got.length;") == 7; }));
  EXPECT_EQ(run_js(a, "return window.got;"), Json::parse(R"([1,"after 1","after 2","after 3","posted",2,3])"));
}

// A frame inside the page, same-origin or not, must not reach the back end: it has no
// bridge of its own, and posting to the message handler directly lacks the page's nonce.
TEST_F(BridgeTest, FramesInsideThePageCannotInvoke) {
  const char* frame_script = R"(
      const results = {};
      results.ownBridge = typeof window.__KIVO_INTERNALS__;
      try { results.parentBridge = typeof window.parent.__KIVO_INTERNALS__.invoke; }
      catch (e) { results.parentBridge = 'blocked'; }
      const post = (msg) => {
        try {
          return window.webkit.messageHandlers.kivoIpc.postMessage(msg).then(() => 'accepted', () => 'refused');
        } catch (e) {
          return Promise.resolve('refused');
        }
      };
      Promise.all([post({ n: 'guess', c: 'echo', a: '{}' }), post({ c: 'echo', a: '{}' }), post('echo')])
        .then((r) => { results.direct = r; window.parent.postMessage(JSON.stringify(results), '*'); });
  )";
  std::string srcdoc_frame = std::string("<script>") + frame_script + "</script>";
  auto escape = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
  };
  pages_["/frames.html"] =
      "<!doctype html><html><body>"
      "<script>window.results = []; window.addEventListener('message', (e) => results.push(JSON.parse(e.data)));</script>"
      "<iframe id=same srcdoc=\"" + escape(srcdoc_frame) + "\"></iframe>"
      "<iframe id=sandboxed sandbox=allow-scripts srcdoc=\"" + escape(srcdoc_frame) + "\"></iframe>"
      "<iframe id=foreign src=\"kivotest://frame/page.html\"></iframe>"
      "</body></html>";
  schemes_.emplace_back("kivotest", [srcdoc_frame](const shell::SchemeRequest&,
                                                   std::shared_ptr<shell::SchemeResponder> responder) {
    std::string body = "<!doctype html><html><body>" + srcdoc_frame + "</body></html>";
    responder->respond({200, {{"Content-Type", "text/html"}}, shell::Bytes(body.begin(), body.end())});
  });
  start();
  auto& w = open("main", "frames.html");
  Json got = run_js(w, R"(
    const until = Date.now() + 15000;
    while (window.results.length < 3 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
    // The page itself still can.
    const own = await window.__KIVO_INTERNALS__.invoke('echo', {}).then(() => 'accepted', () => 'refused');
    return { results: window.results, own };)");
  ASSERT_EQ(got["results"].size(), 3u) << got.dump();
  for (const auto& r : got["results"]) {
    EXPECT_EQ(r["ownBridge"], "undefined") << r.dump();
    EXPECT_EQ(r["direct"], (Json{"refused", "refused", "refused"})) << r.dump();
  }
  EXPECT_EQ(got["own"], "accepted");
  // Only the page's own call reached the command handler.
  pump_for(100ms);
  std::lock_guard lock(mu_);
  EXPECT_EQ(seen_, std::set<std::string>{"echo"});
}

// A page that is not on the app origin gets no bridge and its posts are refused.
TEST_F(BridgeTest, PagesOffTheAppOriginAreRefused) {
  schemes_.emplace_back("kivotest", [](const shell::SchemeRequest&, std::shared_ptr<shell::SchemeResponder> responder) {
    std::string body = "<!doctype html><html><body>foreign</body></html>";
    responder->respond({200, {{"Content-Type", "text/html"}}, shell::Bytes(body.begin(), body.end())});
  });
  start();
  auto& w = open("main", "kivotest://x/page.html", false);
  Json got = run_js(w, R"(
    const bridge = typeof window.__KIVO_INTERNALS__;
    const direct = await window.webkit.messageHandlers.kivoIpc.postMessage({ n: 'x', c: 'echo', a: '{}' })
        .then(() => 'accepted', () => 'refused');
    return [bridge, direct];)");
  EXPECT_EQ(got, (Json{"undefined", "refused"}));
  EXPECT_FALSE(seen("echo"));
}

// Script in the page may put setters on Object.prototype; building the bridge's message
// must never run them, or the setter gets the message and its nonce, and with it the
// power to call any command from a frame.
TEST_F(BridgeTest, SettersOnObjectPrototypeNeverSeeTheNonce) {
  start();
  auto& w = open("main", "index.html");
  Json got = run_js(w, R"(
    const I = window.__KIVO_INTERNALS__;
    const keys = ['n', 'c', 'a', 'b'];
    const stolen = [];
    for (const key of keys) {
      Object.defineProperty(Object.prototype, key, {
        configurable: true,
        set(v) {
          if (this && typeof this.n === 'string') stolen.push(this.n);
          Object.defineProperty(this, key, { value: v, writable: true, enumerable: true, configurable: true });
        },
      });
    }
    let answers;
    try {
      answers = [await I.invoke('echo', { x: 1 }), await I.invoke('raw_sum', new Uint8Array([1, 2]))];
    } finally {
      for (const key of keys) delete Object.prototype[key];
    }
    let direct = 'nothing to try';
    if (stolen.length) {
      direct = await window.webkit.messageHandlers.kivoIpc.postMessage({ n: stolen[0], c: 'stolen', a: '{}' })
          .then(() => 'accepted', () => 'refused');
    }
    return { stolen: stolen.length, direct, answers };)");
  EXPECT_EQ(got["stolen"], 0) << got.dump();
  EXPECT_EQ(got["direct"], "nothing to try");
  EXPECT_EQ(got["answers"], (Json{{{"args", {{"x", 1}}}, {"window", "main"}}, {{"len", 2}, {"sum", 3}}}));
  EXPECT_FALSE(seen("stolen"));
}

// Answers, events and channel messages cross as JSON text parsed by the page: texts that
// would matter to a script parser, and large answers, arrive as they were sent.
TEST_F(BridgeTest, AnswersEventsAndChannelMessagesKeepTheirValues) {
  auto& app = start();
  auto& w = open("main", "index.html");
  Json tricky = {{"s", "</script><!-- \"quoted\" \\ back\u2028line\u2029para\ttab\x01"}, {"n", -1.5}, {"big", 1e300},
                 {"list", {nullptr, true, false, "", Json::object(), Json::array()}},
                 {"__proto__", {{"polluted", true}}}, {"\u00e9\u4e2d", "\xf0\x9f\x98\x80"}};
  run_js(w, R"(
    window.got = [];
    const I = window.__KIVO_INTERNALS__;
    I.listen('tricky', (e) => window.got.push(e.payload));
    return true;)");
  app.emit("tricky", tricky);
  Json echoed = run_js(w, R"(
    const I = window.__KIVO_INTERNALS__;
    const seen = [];
    const id = I.transformCallback((m) => seen.push(m));
    const a = await I.invoke('echo', { t: 1 });
    await I.invoke('stream', { onData: { __channel: id }, n: 2 });
    const until = Date.now() + 10000;
    while ((seen.length < 2 || window.got.length < 1) && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
    const big = [];
    for (let i = 0; i < 20000; i++) big.push({ name: 'entry-' + i, size: i, dir: i % 7 === 0 });
    const back = await I.invoke('echo', { big });
    return { polluted: ({}).polluted === true, seen, bigSame: back.args.big.length === big.length &&
                back.args.big.every((e, i) => e.name === big[i].name && e.size === big[i].size && e.dir === big[i].dir),
             // As text: the test's own way back drops a key named __proto__.
             eventText: JSON.stringify(window.got[0]), a };)");
  EXPECT_EQ(Json::parse(echoed.value("eventText", "null")), tricky);
  EXPECT_EQ(echoed["polluted"], false);
  EXPECT_EQ(echoed["seen"], (Json{{{"i", 0}}, {{"i", 1}}}));
  EXPECT_EQ(echoed["bigSame"], true);
  EXPECT_EQ(echoed["a"], (Json{{"args", {{"t", 1}}}, {"window", "main"}}));
}

// Large answers arrive as the same values, each to its own call, a key named __proto__ as a
// member, bytes as bytes; and an answer's text that is not JSON is refused, never run.
TEST_F(BridgeTest, LargeAnswersKeepTheirValuesAndNeverRunAsScript) {
  start();
  auto& w = open("main", "index.html");
  Json got = run_js(w, R"(
    const I = window.__KIVO_INTERNALS__;
    const pad = (n) => Array.from({ length: n }, (_, i) => ({ name: 'f' + i, s: '</script> "q" \\ \u2028\u2029 \u00e9 \u{1f600} \u0001' }));
    const calls = [1, 2, 3, 4, 5].map((k) => I.invoke('echo', { k, list: pad(100 * k) }));
    const answers = await Promise.all(calls);
    const each = answers.map((a, i) => a.args.k === i + 1 && a.args.list.length === 100 * (i + 1) &&
                             a.args.list.every((e, j) => e.name === 'f' + j && e.s === pad(1)[0].s));
    // A key named __proto__ stays a member, as JSON.parse makes it.
    const proto = JSON.parse('{"__proto__": {"polluted": true}, "list": ' + JSON.stringify(pad(200)) + '}');
    const back = (await I.invoke('echo', proto)).args;
    const b = new Uint8Array(await I.invoke('big_bytes'));
    let bytesSame = b.length === 64 * 1024;
    for (let i = 0; i < b.length && bytesSame; i++) bytesSame = b[i] === ((i * 7 + 3) & 0xff);
    // Would close the call and run a statement if it were written into a script as it is.
    const hostile = '{"a":1}]);window.ran=1;([{"b":"' + 'x'.repeat(20000) + '"}';
    let refused = false;
    try { await I.invoke('text', { text: hostile }); } catch (e) { refused = true; }
    await new Promise((r) => setTimeout(r, 50));
    return { each, ownProto: Object.prototype.hasOwnProperty.call(back, '__proto__'),
             plainPrototype: Object.getPrototypeOf(back) === Object.prototype, polluted: back.polluted === true,
             bytesSame, refused, ran: window.ran === 1 };)");
  EXPECT_EQ(got["each"], (Json{true, true, true, true, true}));
  EXPECT_EQ(got["ownProto"], true);
  EXPECT_EQ(got["plainPrototype"], true);
  EXPECT_EQ(got["polluted"], false);
  EXPECT_EQ(got["bytesSame"], true);
  EXPECT_EQ(got["refused"], true);
  EXPECT_EQ(got["ran"], false);
}

// A key given twice anywhere in the arguments of a command that reads them whole refuses the
// call before its body runs, naming the argument that holds it; the same key in different
// objects is fine.
TEST_F(BridgeTest, AKeyGivenTwiceRefusesACallThatReadsItsArgumentsWhole) {
  plugins_.push_back(shell::plugins::init_script("raw-arguments", kRawArgumentsScript));
  start();
  auto& w = open("main", "index.html");
  struct Case {
    const char* what;
    const char* text;
    const char* refusal;  // empty when the call goes through
  };
  const std::vector<Case> cases = {
      {"at the top level", R"({"path":"a","text":"x","path":"b"})",
       "invalid args `path` for command `store`: duplicate field `path`"},
      {"in a record", R"({"root":"/r","spec":{"kind":"worktree","path":"","kind":"index"}})",
       "invalid args `spec` for command `store`: duplicate field `kind`"},
      {"in an array element", R"({"items":[{"id":1},{"id":2,"name":"x","id":3}]})",
       "invalid args `items` for command `store`: duplicate field `id`"},
      {"deep in records and arrays", R"({"a":{"b":[[{"c":{"d":1,"e":null,"d":{"f":2}}}]]},"z":0})",
       "invalid args `a` for command `store`: duplicate field `d`"},
      {"written once plainly and once escaped", R"({"req":{"key":1,"k\u0065y":2}})",
       "invalid args `req` for command `store`: duplicate field `key`"},
      {"with an empty name", R"({"m":{"":1,"":2}})", "invalid args `m` for command `store`: duplicate field ``"},
      {"text that is not JSON", R"({"a":1,)", "invalid args for command `store`: not JSON"},
      {"the same key in sibling objects", R"({"items":[{"id":1},{"id":2}],"spec":{"id":3,"sub":{"id":4}}})", ""},
      {"the same key in an object and in its members", R"({"id":1,"child":{"id":2,"child":{"id":3}}})", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(store_.path() / "stored.json");
    Json got = run_js(w, std::string("try { return ['resolved', await window.__KIVO_INTERNALS__.invoke('store', "
                                     "{ __rawArguments: ") +
                             Json(c.text).dump() + " })]; } catch (e) { return ['rejected', e]; }");
    const bool written = std::filesystem::exists(store_.path() / "stored.json");
    if (*c.refusal) {
      EXPECT_EQ(got, (Json{"rejected", c.refusal})) << c.what;
      EXPECT_FALSE(written) << c.what;
    } else {
      EXPECT_EQ(got, (Json{"resolved", Json::parse(c.text)})) << c.what;
      EXPECT_TRUE(written) << c.what;
    }
  }
  // The page's ordinary calls are untouched by the script.
  EXPECT_EQ(run_js(w, "return await window.__KIVO_INTERNALS__.invoke('echo', {a: {a: 1}});"),
            (Json{{"args", {{"a", {{"a", 1}}}}}, {"window", "main"}}));
}

// The shell's own commands read their arguments whole: a key given twice refuses a call of
// one the window may call, naming the argument; a name the shell does not know, or one the
// window may not call, is answered as it would be with any other arguments.
TEST_F(BridgeTest, AKeyGivenTwiceRefusesOnlyAShellCommandTheWindowMayCall) {
  plugins_.push_back(shell::plugins::init_script("raw-arguments", kRawArgumentsScript));
  start();
  auto& w = open("main", "index.html");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plugin:event|emit", "invalid args `event` for command `plugin:event|emit`: duplicate field `event`"},
      {"plugin:no|such", "Command plugin:no|such not allowed by ACL"},
      {"plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL"},
  };
  for (const auto& [name, text] : cases) {
    Json got = run_js(w, "try { await window.__KIVO_INTERNALS__.invoke(" + Json(name).dump() +
                             ", { __rawArguments: '{\"event\":\"a\",\"event\":\"b\"}' }); return 'resolved'; } "
                             "catch (e) { return [typeof e, e]; }");
    EXPECT_EQ(got, (Json{"string", text})) << name;
  }
}

// The bridge hands a call whose arguments give a key twice to its command, the later value in
// place and each argument that holds a repeat marked with the first repeated key in it; a name
// no command knows is answered as unknown, whatever its arguments.
TEST_F(BridgeTest, AKeyGivenTwiceIsMarkedOnItsArgumentAndAnUnknownNameStaysUnknown) {
  plugins_.push_back(shell::plugins::init_script("raw-arguments", kRawArgumentsScript));
  start();
  auto& w = open("main", "index.html");
  auto invoke = [&](const char* name, const std::string& text) {
    return run_js(w, std::string("try { return ['resolved', await window.__KIVO_INTERNALS__.invoke('") + name +
                         "', { __rawArguments: " + Json(text).dump() + " })]; } catch (e) { return ['rejected', e]; }");
  };
  struct Case {
    const char* text;
    Json args;
    Json repeated;
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","url":"x","url":"y"})", {{"id", "a"}, {"url", "y"}}, Json::array({Json::array({"url", "url"})})},
      {R"({"args":{"url":1,"url":2},"id":"b","id":"c"})", {{"args", {{"url", 2}}}, {"id", "c"}},
       Json::array({Json::array({"args", "url"}), Json::array({"id", "id"})})},
      // One mark per argument: the first repeat in it.
      {R"({"m":{"k":1,"k":2,"j":3,"j":4},"m":5})", {{"m", 5}}, Json::array({Json::array({"m", "k"})})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invoke("marks", c.text), (Json{"resolved", {{"args", c.args}, {"repeated", c.repeated}}})) << c.text;
  EXPECT_EQ(invoke("nope", R"({"id":"a","id":"b"})"), (Json{"rejected", "Command nope not found"}));
  EXPECT_EQ(invoke("marks", R"({"a":1,)"), (Json{"rejected", "invalid args for command `marks`: not JSON"}));
}

}  // namespace
}  // namespace kivo::test
