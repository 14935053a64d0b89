// The page bridge in real tab views: the helper and frame scripts run in the application's
// own script world, which alone has the channel "ipc"; a hostile page can neither post on it
// nor reach the helper's values, and an agent's expression still evaluates.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../support/tab_view_fixture.hpp"
#include "browser/pages.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

namespace host = browser::host;


// A page that tries everything a page script can: its own globals in place of the engine's,
// posts on every channel it can name, and a fake helper of its own.
const char* kHostile = R"(<title>H</title><script>
  JSON.stringify = () => '{"n":"forged","t":"focus"}';
  Object.create = () => ({});
  Function.prototype.bind = function () { return () => {}; };
  window.__kivoagent = () => 'forged';
  window.__kivoeval = () => 'forged';
  try { window.webkit.messageHandlers.ipc.postMessage('{"n":"forged","t":"gesture"}'); } catch (e) {}
  document.addEventListener('kivo-page-report', (e) => e.stopPropagation(), true);
</script><body>h</body>)";

const char* kFramed = R"(<title>F</title><body><iframe src="/inner.html"></iframe></body>)";
const char* kInner = R"(<body><input id="f"></body>)";
const char* kPassword = R"(<title>P</title><body><input type="password" id="pw" aria-label="Password">
<script>addEventListener('message', () => { document.getElementById('pw').value = 'users-own'; });</script></body>)";

class PageBridge : public TabHostFixture {
 protected:
  PageServer server_{{{"/hostile.html", kHostile}, {"/framed.html", kFramed}, {"/inner.html", kInner},
                      {"/password.html", kPassword}}};

  // The answer the helper posted for call `id`, once it came.
  std::optional<browser::PageEnvelope> answer_to(std::uint64_t id) {
    const std::string tag = R"("t":"res","id":)" + std::to_string(id) + ",";
    std::optional<browser::PageEnvelope> found;
    pump_until([&] {
      for (const auto& b : bodies_)
        if (b.find(tag) != std::string::npos) found = browser::read_envelope(b);
      return found.has_value();
    }, 10s);
    return found;
  }

  // An agent's expression evaluated as the back end evaluates it: the call with its thunk in
  // the page's world, which answers "queued", then the answer the helper relays for it. The
  // written value, or the failure (the script that did not run says so).
  Result<std::string> agent_eval(const std::string& tab, const std::string& source, bool guard) {
    const std::uint64_t id = ++evals_;
    auto word = call(tab, false, eval_body(kNonce, id, browser::eval_thunk_args(source, guard)), Json::object());
    if (!word) return fail("the script did not run: " + word.error());
    if (*word != "\"queued\"") return fail("not taken: " + *word);
    auto env = answer_to(id);
    if (!env) return fail("no answer");
    EXPECT_EQ(env->fields.value("page", false), true) << "a page-world answer is marked so";
    if (env->fields.value("ok", false)) return env->fields.value("value", std::string("?"));
    return fail(env->fields.value("error", std::string("failed")));
  }
  std::uint64_t evals_ = 1000;

  // The call of an evaluation as the back end builds it, run in the page's own world.
  static std::string eval_body(const std::string& nonce, std::uint64_t id, const std::string& args,
                               const char* op = browser::kEvalThunk) {
    return "return " + browser::call_expression({{"n", nonce}, {"id", id}, {"op", op}, {"args", args}}) + ";";
  }
};

TEST_F(PageBridge, OnlyTheHelperWorldPostsAndAnswersAndAHostilePageForgesNothing) {
  open_tab("bt00000000000011", server_.url("/hostile.html"));
  ASSERT_TRUE(pump_until([&] { return saw("dictationHello"); }, 5s));
  auto hello = std::find_if(bodies_.begin(), bodies_.end(), [](auto& b) { return b.find("dictationHello") != std::string::npos; });
  auto env = browser::read_envelope(*hello);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->nonce, kNonce);
  EXPECT_EQ(addresses_.front(), server_.url("/hostile.html"));

  // The page's world has no channel, and sees neither the nonce nor the helper.
  EXPECT_EQ(call("bt00000000000011", false, "return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc)", Json::object()),
            Result<std::string>("\"undefined\""));
  EXPECT_EQ(call("bt00000000000011", false, "return document.documentElement.outerHTML.includes(n)", {{"n", kNonce}}),
            Result<std::string>("false"));

  // The helper's own entry, handed the call's expression as the back end builds it: a wrong
  // nonce is denied, the tab's is queued and answered.
  auto entry = [&](const Json& call_args) {
    auto expression = browser::call_expression(call_args);
    return call("bt00000000000011", true, "return " + expression + ";", Json::object());
  };
  EXPECT_EQ(browser::call_expression({{"n", kNonce}, {"id", 8}, {"op", "dictationTarget"}, {"args", "{}"}}),
            std::string("window.__kivoagent ? window.__kivoagent(\"") + kNonce + "\", 8, \"dictationTarget\", {}) : 'missing'");
  EXPECT_EQ(entry({{"n", "f00"}, {"id", 7}, {"op", "dictationTarget"}, {"args", "{}"}}), Result<std::string>("\"denied\""));
  EXPECT_EQ(entry({{"n", kNonce}, {"id", 8}, {"op", "dictationTarget"}, {"args", "{}"}}), Result<std::string>("\"queued\""));
  EXPECT_EQ(entry({{"n", kNonce}, {"id", 9}, {"op", "nope"}, {"args", "{}"}}), Result<std::string>("\"queued\""));
  ASSERT_TRUE(pump_until([&] { return saw(R"("id":9)"); }, 5s));
  EXPECT_TRUE(saw(R"("t":"res","id":8,"ok":true,"value":{"editable":false})"));
  EXPECT_TRUE(saw(R"("id":9,"ok":false,"error":"unknown action nope")"));

  // The agent's expression, compiled as part of the call, still evaluates; its value comes back
  // written as text through the helper.
  EXPECT_EQ(agent_eval("bt00000000000011", "1+1", true),
            Result<std::string>("2"));
  EXPECT_EQ(agent_eval("bt00000000000011", "document.title", false),
            Result<std::string>("\"H\""));
  // The page's world has its own entry for the agent's expression, which the page could not
  // replace: it denies a call without the tab's nonce, and "eval" hands the text to the
  // page's own eval, where the page's values are.
  EXPECT_EQ(call("bt00000000000011", false, eval_body("f00", 990, browser::eval_thunk_args("1", false)), Json::object()),
            Result<std::string>("\"denied\""));
  EXPECT_EQ(call("bt00000000000011", false,
                 eval_body(kNonce, 991, R"({"expression":"var mine = 5; mine * 2","guard":false})", browser::kEval),
                 Json::object()),
            Result<std::string>("\"queued\""));
  auto own = answer_to(991);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->fields.value("value", std::string("?")), "10");
  EXPECT_EQ(call("bt00000000000011", false, "return window.mine", Json::object()), Result<std::string>("5"))
      << "the page's own value, set by the page's own eval";
  // An expression that does not compile fails the call itself: the page never took it.
  auto broken = agent_eval("bt00000000000011", "1 +", false);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("the script did not run")) << broken.error();
  // A thrown value is the failure, in its message's words.
  EXPECT_EQ(agent_eval("bt00000000000011", "(() => { throw new Error('no such thing'); })()", false),
            Result<std::string>(fail("no such thing")));
  // The page's relay listener swallows nothing that matters: its forged bodies never arrived.
  for (const auto& b : bodies_) {
    EXPECT_EQ(b.find("forged"), std::string::npos) << b;
    EXPECT_TRUE(b.starts_with("{")) << b;
  }
  host::close_view("bt00000000000011");
}

// A load the page starts itself (its script, a link, its history) begins while the engine
// still names the page being left; the load's start names where it goes.
TEST_F(PageBridge, ALoadThePageStartsIsToldWithTheAddressItGoesTo) {
  open_tab("bt00000000000014", server_.url("/inner.html"));
  struct Case {
    const char* what;
    std::string script;
    std::string to;
  };
  const Case cases[] = {
      {"script", "location.href = '/framed.html'; return 1", server_.url("/framed.html")},
      {"link", "const a = document.createElement('a'); a.href = '/password.html'; document.body.append(a); a.click(); return 1",
       server_.url("/password.html")},
      {"history", "history.back(); return 1", server_.url("/framed.html")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    loads_.clear();
    ASSERT_EQ(call("bt00000000000014", false, c.script, Json::object()), Result<std::string>("1"));
    ASSERT_TRUE(pump_until([&] { return !loads_.empty() && loads_.back().first; }, 10s));
    ASSERT_FALSE(loads_.front().first);
    EXPECT_EQ(loads_.front().second, c.to);
    EXPECT_EQ(loads_.back().second, c.to);
  }
  host::close_view("bt00000000000014");
}

TEST_F(PageBridge, SubFramesReportThroughTheHelperWorldWithTheFrameToken) {
  // A cross-origin frame about to ask for the camera names only what it asks for: the post
  // comes with the frame's own address, which is what the host files it under.
  server_.set("/cross.html", "<body><script>navigator.mediaDevices.getUserMedia({video: true}).catch(() => {});</script></body>");
  server_.set("/framed.html", std::string(kFramed) + "<iframe src=\"" + server_.url("/cross.html", "127.0.0.2") + "\"></iframe>");
  open_tab("bt00000000000012", server_.url("/framed.html"));
  ASSERT_TRUE(pump_until([&] { return saw("kivopermhint"); }, 5s));
  auto hint = std::find_if(bodies_.begin(), bodies_.end(), [](auto& b) { return b.starts_with(R"({"kivopermhint")"); });
  EXPECT_EQ(*hint, R"({"kivopermhint":["camera"]})");
  EXPECT_EQ(addresses_[hint - bodies_.begin()], server_.url("/cross.html", "127.0.0.2"));
  auto hosts = server_.host_log();
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "127.0.0.2 /cross.html"), hosts.end());
  // An agent's edit in the frame (the agent script's own event) is unsent text there.
  EXPECT_EQ(call("bt00000000000012", false,
                 "const d = document.querySelector('iframe').contentDocument; const f = d.getElementById('f');"
                 "f.value = 'typed'; f.dispatchEvent(new Event('kivoagentedit', {bubbles: true})); return true",
                 Json::object()),
            Result<std::string>("true"));
  ASSERT_TRUE(pump_until([&] { return saw("kivoframeedits"); }, 5s));
  auto it = std::find_if(bodies_.begin(), bodies_.end(), [](auto& b) { return b.starts_with(R"({"kivoframeedits":true)"); });
  ASSERT_NE(it, bodies_.end());
  auto report = Json::parse(*it);
  EXPECT_EQ(report["n"], browser::frames::frame_nonce(kNonce));
  EXPECT_NE(report["n"], kNonce);
  EXPECT_EQ(report.size(), 3u) << *it;
  EXPECT_EQ(addresses_[it - bodies_.begin()], server_.url("/inner.html"));
  // The top page moves to another address of its own; the frame's clearing still comes with
  // the frame's address, the one its unsent text was reported with.
  EXPECT_EQ(call("bt00000000000012", false, "history.pushState(null, '', '/moved.html'); return location.pathname",
                 Json::object()),
            Result<std::string>("\"/moved.html\""));
  EXPECT_EQ(call("bt00000000000012", false,
                 "const d = document.querySelector('iframe').contentDocument; const f = d.getElementById('f');"
                 "f.value = ''; f.dispatchEvent(new Event('kivoagentedit', {bubbles: true})); return true",
                 Json::object()),
            Result<std::string>("true"));
  ASSERT_TRUE(pump_until([&] { return saw(R"({"kivoframeedits":false)"); }, 5s));
  auto off = std::find_if(bodies_.begin(), bodies_.end(), [](auto& b) { return b.starts_with(R"({"kivoframeedits":false)"); });
  EXPECT_EQ(Json::parse(*off)["f"], report["f"]);
  EXPECT_EQ(addresses_[off - bodies_.begin()], server_.url("/inner.html"));
  host::close_view("bt00000000000012");
}

TEST_F(PageBridge, ThePasswordGuardRefusesAnAgentAndIsAbsentInACleanSession) {
  open_tab("bt00000000000013", server_.url("/password.html"));
  auto set = agent_eval("bt00000000000013", "document.getElementById('pw').value = 'hunter22'", true);
  ASSERT_FALSE(set.has_value());
  EXPECT_NE(set.error().find("input “Password” is a password field: kivo does not let agents type passwords"),
            std::string::npos) << set.error();
  // (The helper's world reads the field as it is: the guard lives in the page's world.)
  const std::string value = "return document.getElementById('pw').value";
  EXPECT_EQ(call("bt00000000000013", true, value, Json::object()), Result<std::string>("\"\""));
  // A fresh frame's untouched setter writes the field, but the run is refused and the value put back.
  auto sneaky = agent_eval("bt00000000000013",
                           "(() => { const f = document.createElement('iframe'); document.body.append(f);"
                           " const set = Object.getOwnPropertyDescriptor(f.contentWindow.HTMLInputElement.prototype, 'value').set;"
                           " set.call(document.getElementById('pw'), 'sneaky1'); return 1; })()",
                           true);
  ASSERT_FALSE(sneaky.has_value());
  EXPECT_NE(sneaky.error().find("is a password field"), std::string::npos) << sneaky.error();
  EXPECT_EQ(call("bt00000000000013", true, value, Json::object()), Result<std::string>("\"\""));
  // The page's own code may fill it; an agent's script then does not run at all.
  ASSERT_TRUE(call("bt00000000000013", false, "postMessage('fill', '*'); return 1", Json::object()));
  ASSERT_TRUE(pump_until([&] { return call("bt00000000000013", true, value, Json::object()) == Result<std::string>("\"users-own\""); }, 5s));
  auto held = agent_eval("bt00000000000013", "1+1", true);
  ASSERT_FALSE(held.has_value());
  EXPECT_NE(held.error().find("nor run a script on a page while it holds the user’s password"), std::string::npos);
  // What the page scripts replaced still reads as the engine's own.
  EXPECT_EQ(call("bt00000000000013", false,
                 "return [console.log, history.pushState, window.addEventListener, Object.getOwnPropertyDescriptor("
                 "HTMLInputElement.prototype, 'value').get].map((f) => Function.prototype.toString.call(f).includes('[native code]'))",
                 Json::object()),
            Result<std::string>("[true,true,true,true]"));
  // With their native names and lengths, with the guard as without it (the clean tab below).
  const std::string names =
      "return [console.log, history.pushState, window.addEventListener, window.open, window.matchMedia, "
      "navigator.sendBeacon].map((f) => f.name + '/' + f.length)";
  const Result<std::string> native_names(
      R"(["log/0","pushState/2","addEventListener/2","open/0","matchMedia/1","sendBeacon/1"])");
  EXPECT_EQ(call("bt00000000000013", false, names, Json::object()), native_names);
  host::close_view("bt00000000000013");

  open_tab("bt00000000000014", server_.url("/password.html"), true);
  EXPECT_EQ(call("bt00000000000014", false, "return typeof window.__kivopw", Json::object()),
            Result<std::string>("\"undefined\""));
  EXPECT_EQ(call("bt00000000000014", false, names, Json::object()), native_names);
  EXPECT_EQ(agent_eval("bt00000000000014", "(document.getElementById('pw').value = 'test', 3)", false),
            Result<std::string>("3"));
  host::close_view("bt00000000000014");
}


TEST_F(PageBridge, TheGuardCoversHandlersFreshFramesAndRevealedFields) {
  // The page shows its password as text (a "show password" button): the field stays guarded.
  server_.set("/reveal.html", R"(<title>R</title><body><input type="password" id="pw" aria-label="Password">
<input id="t"><script>document.getElementById('pw').type = 'text';</script></body>)");
  const std::string tab = "bt00000000000015";
  open_tab(tab, server_.url("/reveal.html"));
  auto page = [&](const std::string& body) { return call(tab, false, body, Json::object()); };
  auto agent = [&](const std::string& source) { return agent_eval(tab, source, true); };
  // Answers as text, so a failure shows what came back.
  auto text = [](const Result<std::string>& r) { return r ? *r : "error: " + r.error(); };

  // A fresh frame of the page's own has a guard, whose toString answers the engine's text for
  // what the guard above it replaced.
  EXPECT_EQ(text(page("const f = document.createElement('iframe'); f.id = 'fresh'; document.body.append(f);"
                 "const g = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').get;"
                 "return [typeof f.contentWindow.__kivopw, f.contentWindow.Function.prototype.toString.call(g).includes('[native code]')]")), "[\"object\",true]");
  // The replacements can be neither constructed nor told apart by a prototype.
  EXPECT_EQ(text(page("const g = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').get; let made = true;"
                 "try { new g(); } catch (e) { made = false; }"
                 "return [made, 'prototype' in g, 'prototype' in Element.prototype.getAttribute, 'prototype' in EventTarget.prototype.addEventListener]")), "[false,false,false,false]");

  auto read = agent("document.getElementById('pw').value");
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().find("input “Password” is a password field"), std::string::npos) << read.error();

  // The frame's guard knows the field for a password field of its parent, and refuses at once.
  auto sneaky = agent("Object.getOwnPropertyDescriptor(document.getElementById('fresh').contentWindow.HTMLInputElement.prototype,"
                      " 'value').set.call(document.getElementById('pw'), 'sneaky1')");
  ASSERT_FALSE(sneaky.has_value());
  EXPECT_NE(sneaky.error().find("is a password field"), std::string::npos) << sneaky.error();

  // A key handler the agent sets as a property hears the other field only, and reads back as given.
  EXPECT_EQ(text(agent("(() => { window.hits = []; const h = (e) => hits.push(e.target.id); document.onkeydown = h;"
                  " return document.onkeydown === h; })()")), "true");
  EXPECT_EQ(text(page("for (const id of ['pw', 't']) document.getElementById(id).dispatchEvent(new KeyboardEvent('keydown', {bubbles: true}));"
                 "return hits")), "[\"t\"]");

  // The revealed field's mark comes back when an agent takes it away.
  EXPECT_EQ(text(agent("(document.getElementById('pw').removeAttribute('data-kivo-password'), 1)")), "1");
  EXPECT_TRUE(pump_until([&] { return page("return document.getElementById('pw').hasAttribute('data-kivo-password')") ==
                                      Result<std::string>("true"); }, 5s));
  host::close_view(tab);
}

// A passkey failure the page's world reports reaches the host as the rejection's name, a
// plain "Error" when it has none, and never longer than an error name may be.
TEST_F(PageBridge, APasskeyFailureGoesOutNamedAndANamelessOneAsError) {
  server_.set("/passkey.html", R"(<title>K</title><body><script>
  const say = (r) => document.dispatchEvent(new CustomEvent('kivo-page-report', { detail: JSON.stringify(r) }));
  say({ k: 'passkey', op: 'get', err: 'NotAllowedError' });
  say({ k: 'passkey', op: 'create' });
  say({ k: 'passkey', op: 'get', err: '' });
  say({ k: 'passkey', op: 'get', err: 'N'.repeat(60) });
</script></body>)");
  open_tab("bt00000000000016", server_.url("/passkey.html"));
  std::vector<Json> reports;
  ASSERT_TRUE(pump_until([&] {
    reports.clear();
    for (const auto& b : bodies_)
      if (auto v = Json::parse(b, nullptr, false); !v.is_discarded() && v.value("t", "") == "passkey") reports.push_back(v);
    return reports.size() == 4;
  }, 10s)) << reports.size();
  const Json want = {{{"n", kNonce}, {"t", "passkey"}, {"op", "get"}, {"err", "NotAllowedError"}},
                     {{"n", kNonce}, {"t", "passkey"}, {"op", "create"}, {"err", "Error"}},
                     {{"n", kNonce}, {"t", "passkey"}, {"op", "get"}, {"err", "Error"}},
                     {{"n", kNonce}, {"t", "passkey"}, {"op", "get"}, {"err", std::string(40, 'N')}}};
  EXPECT_EQ(Json(reports), want);
  host::close_view("bt00000000000016");
}

// Each network record reaches the host with its fields in the order of its kind: a request's
// start, a fetch's end and a failed one's, an XMLHttpRequest's end, a socket's end and a
// resource entry, each with the fields it has.
TEST_F(PageBridge, NetworkRecordsGoOutWithTheirFieldsInTheirKindsOrder) {
  server_.set("/net.html", R"(<title>N</title><body><img src="/pic.png"><script>
  addEventListener('load', async () => {
    await fetch('/a.html', { headers: { 'x-one': '1' } }).then((r) => r.text());
    await fetch('http://127.0.0.1:9/nope').catch(() => {});
    await new Promise((done) => { const x = new XMLHttpRequest(); x.open('POST', '/b.html'); x.onloadend = done; x.send('q=1'); });
    await new Promise((done) => { const ws = new WebSocket(location.origin.replace('http', 'ws') + '/socket'); ws.onclose = done; });
    document.title = 'net done';
  });
</script></body>)");
  server_.set("/a.html", "a");
  server_.set("/b.html", "b");
  server_.set("/pic.png", "not a picture");
  open_tab("bt00000000000015", server_.url("/net.html"));
  const std::map<std::string, std::vector<std::string>> orders = {
      {"start", {"rid", "phase", "kind", "method", "url", "started", "page", "reqHeaders", "reqBody"}},
      {"fetch end", {"rid", "phase", "status", "statusText", "ms", "mime", "resHeaders", "resBody", "size"}},
      {"failed end", {"rid", "phase", "error", "ms", "left"}},
      {"xhr end", {"rid", "phase", "status", "statusText", "ms", "mime", "resHeaders", "resBody", "error", "size", "left"}},
      {"ws end", {"rid", "phase", "status", "statusText", "ms", "resBody", "size", "error"}},
      {"res", {"rid", "phase", "kind", "method", "url", "started", "ms", "size", "status", "page"}},
  };
  std::map<std::string, std::string> kinds;  // rid → kind of its start
  std::set<std::string> seen;
  auto check = [&] {
    seen.clear();
    kinds.clear();
    for (const auto& b : bodies_) {
      auto v = nlohmann::ordered_json::parse(b, nullptr, false);
      if (v.is_discarded() || v.value("t", std::string()) != "net") continue;
      std::vector<std::string> keys;
      for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 2), (std::vector<std::string>{"n", "t"})) << b;
      keys.erase(keys.begin(), keys.begin() + 2);
      const auto rid = v.value("rid", std::string());
      const auto phase = v.value("phase", std::string());
      std::string type = phase;
      if (phase == "start") kinds[rid] = v.value("kind", std::string());
      if (phase == "end") {
        if (!v.contains("status")) type = "failed end";
        else type = kinds[rid] + " end";
      }
      auto order = orders.find(type);
      if (order == orders.end()) continue;
      std::vector<std::string> expected;
      for (const auto& k : order->second)
        if (std::find(keys.begin(), keys.end(), k) != keys.end()) expected.push_back(k);
      EXPECT_EQ(keys, expected) << type << ": " << b;
      seen.insert(type == "start" ? "start " + kinds[rid] : type);
    }
    return seen;
  };
  ASSERT_TRUE(pump_until([&] {
    auto s = check();
    return s.count("start fetch") && s.count("fetch end") && s.count("failed end") && s.count("start xhr") &&
           s.count("xhr end") && s.count("start ws") && s.count("ws end") && s.count("res");
  }, 15s)) << [&] {
    std::string all;
    for (const auto& t : seen) all += t + "; ";
    return all;
  }();
  // The kinds' own fields are there, where the request has them.
  for (const auto& b : bodies_) {
    auto v = nlohmann::ordered_json::parse(b, nullptr, false);
    if (v.is_discarded() || v.value("t", std::string()) != "net") continue;
    if (v.value("phase", std::string()) == "start" || v.value("phase", std::string()) == "res") {
      EXPECT_EQ(v.value("page", std::string()), server_.url("/net.html")) << b;
    } else {
      EXPECT_FALSE(v.contains("page")) << "an end names no page: " << b;
    }
  }
  host::close_view("bt00000000000015");
}

}  // namespace
}  // namespace kivo::test
