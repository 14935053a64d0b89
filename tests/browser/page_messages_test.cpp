// Page messages against the real browser state: what the intake accepts and refuses, what
// each kind changes, the answers of page calls, and what closing a tab or a window ends.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/downloads.hpp"
#include "browser/page_tools.hpp"
#include "browser/pages.hpp"
#include "browser/tabs.hpp"
#include "platform/crypto/hash.hpp"

namespace kivo::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kNonce = "00112233445566778899aabbccddeeff";
const std::string kOther = "ffeeddccbbaa99887766554433221100";

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::string env(const std::string& nonce, const std::string& t, const std::string& rest = "") {
  return R"({"n":")" + nonce + R"(","t":")" + t + "\"" + (rest.empty() ? "" : "," + rest) + "}";
}

class PageMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    vars.set("XDG_DATA_HOME", (home / "data").string());
    vars.set("XDG_CONFIG_HOME", (home / "config").string());
    vars.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    ASSERT_TRUE(ensure_loaded(app).has_value());
    add("bt000000000000a1", kNonce, "main", model::SessionSpec::profile("default"), "profile:default");
    add("bt000000000000b2", kOther, "main", model::SessionSpec::profile("default"), "profile:default");
  }
  void TearDown() override { ASSERT_TRUE(pump_until([&] { return state(app).jobs() == 0; })); }

  void add(const std::string& id, const std::string& nonce, const std::string& window, model::SessionSpec session,
           const std::string& container) {
    model::TabInfo info;
    info.id = id;
    info.window = window;
    info.session = session;
    info.url = "https://example.com/";
    auto lock = state(app).lock();
    state(app).inner().tabs.insert_or_assign(id, TabRec::make(info, nonce, container, now_ms()));
    state(app).inner().order.push_back(id);
  }
  TabRec& rec(const std::string& id) { return state(app).inner().tabs.at(id); }
  void post(const std::string& body, const std::string& tab = "bt000000000000a1") {
    on_page_message(app, tab, "https://example.com/", body);
  }
  std::vector<json> events(const std::string& name) {
    std::lock_guard lock(app.events_mutex);
    std::vector<json> out;
    for (const auto& [n, p] : app.events)
      if (n == name) out.push_back(p);
    return out;
  }
  // The events of one name sent to one window.
  std::vector<json> window_events(const std::string& window, const std::string& name) {
    std::lock_guard lock(app.events_mutex);
    std::vector<json> out;
    for (const auto& e : app.to_windows)
      if (e.window == window && e.event == name) out.push_back(e.payload);
    return out;
  }
  // A page call registered as page_call_js registers it, answered by hand.
  std::future<Result<std::string>> pending(std::uint64_t id, const std::string& tab, const std::string& op = "eval") {
    std::promise<Result<std::string>> p;
    auto f = p.get_future();
    auto lock = state(app).lock();
    state(app).inner().pending.emplace(id, PendingCall{tab, op, std::move(p)});
    return f;
  }

  testing::TempDir home;
  testing::EnvGuard vars;
  testing::WindowlessApp app;
};

TEST_F(PageMessages, TheEnvelopeIsReadStrictly) {
  struct Case {
    std::string body;
    bool read;
  } cases[] = {
      {env(kNonce, "nav", R"("extra":1)"), true},
      {R"({"t":"nav"})", false},
      {env(kNonce, "Nav"), false},
      {env(kNonce, "app"), false},
      {env(kNonce, "nav", R"("n":"x")"), false},  // a key twice
      {env(kNonce, "nav") + " \n", true},
      {env(kNonce, "nav") + " x", false},
      {env(kNonce, "console", R"("level":"log")"), false},
      {env(kNonce, "console", R"("level":"log","text":"a","stack":null)"), true},
      {env(kNonce, "dictationHello"), true},
      {env(kNonce, "dictationHello", R"("popup":false)"), true},
      {env(kNonce, "dictationHello", R"("popup":"yes")"), false},
      {env(kNonce, "edits"), false},
      {env(kNonce, "dictation", R"("e":"blur")"), true},
      {env(kNonce, "dictation", R"("code":"KeyZ","alt":true)"), false},  // no report kind
      {env(kNonce, "dictation", R"("e":"down","code":"KeyZ","alt":"yes")"), false},
      {env(kNonce, "dictation", R"("e":"down","code":"KeyZ","code":"KeyX")"), false},
      {env(kNonce, "dictation", R"("e":"down","Code":"KeyZ")"), true},  // names are case-sensitive; others are ignored
      {env(kNonce, "res", R"("id":1,"ok":"true")"), false},
      {env(kNonce, "res", R"("id":-1,"ok":true)"), false},
      {env(kNonce, "res", R"("id":1,"ok":true,"value":{"a":[1,{"a":2,"a":3}]})"), true},
      // Kinds outside the page protocol's are dropped.
      {env(kNonce, "nets", R"("list":[])"), false},
      {env(kNonce, "title", R"("text":"A page")"), false},
      {env(kNonce, "ask", R"("what":"geolocation")"), false},
      // A network record's null member means the member is not given; another kind's does not.
      {env(kNonce, "net", R"("rid":"a-1","phase":"res","url":"http://h/","status":null,"reqHeaders":null,"left":null)"), true},
      {env(kNonce, "net", R"("rid":null,"phase":"res")"), false},
      {env(kNonce, "net", R"("rid":"a-1","phase":"res","status":"200")"), false},
      {R"([1])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_envelope(c.body).has_value(), c.read) << c.body;
  EXPECT_TRUE(browser_key_name("tab-9"));
  EXPECT_FALSE(browser_key_name("tab-10"));
  EXPECT_FALSE(browser_key_name("Tab-1"));
  EXPECT_TRUE(browser_key_name("bookmarks-manager"));
}

TEST_F(PageMessages, KindsChangeTheTabAndRefusedBodiesLeaveNoTrace) {
  post(env(kNonce, "console", R"("level":"trace","text":"one","source":"","stack":"s")"));
  post(env(kOther, "console", R"("level":"error","text":"other nonce")"));
  post(env(kNonce, "console", R"("level":"error","text":"wrong tab")"), "bt000000000000b2");
  post(env(kNonce, "console", R"("level":"error","text":")" + std::string(kMaxPageMessage, 'x') + "\"}"));
  post(env(kNonce, "edits", R"("on":true)"));
  post(env(kNonce, "unload", R"("on":true)"));
  post(env(kNonce, "key", R"("k":"new-tab")"));
  post(env(kNonce, "key", R"("k":"foo")"));
  auto& a = rec("bt000000000000a1");
  ASSERT_EQ(a.console.size(), 1u);
  EXPECT_EQ(a.console[0].level, "log");
  EXPECT_EQ(a.console[0].source, std::nullopt);
  EXPECT_EQ(a.console[0].stack, std::optional<std::string>("s"));
  EXPECT_TRUE(rec("bt000000000000b2").console.empty());
  EXPECT_TRUE(a.edits);
  EXPECT_TRUE(a.unload_guard);
  EXPECT_EQ(events("browser:key"), (std::vector<json>{{{"tab", "bt000000000000a1"}, {"key", "new-tab"}}}));
  post(env(kNonce, "post"));
  EXPECT_FALSE(a.edits);
  EXPECT_NE(a.last_post_at, 0u);

  // While an agent's input runs, and 1.5 s after, the page's input reports are not the user's:
  // keys, focus, gestures, dictation keys and window keys are dropped. Everything else passes:
  // the console, and unsent text, which is in the page whoever typed it.
  window_keys::store(app, "main", {window_keys::WinKey{"KeyB", true, false, false, false, "column", false}});
  for (int phase = 0; phase < 2; phase++) {
    SCOPED_TRACE(phase == 0 ? "while the input runs" : "just after it");
    if (phase == 0) {
      a.agent_inputs = 1;
    } else {
      a.agent_inputs = 0;
      a.agent_input_until = now_ms() + 1500;
    }
    state(app).inner().page_focus.reset();
    a.edits = false;
    const auto console_lines = a.console.size();
    const auto window_keys_before = window_events("main", "browser:window-key").size();
    post(env(kNonce, "gesture"));
    post(env(kNonce, "focus"));
    post(env(kNonce, "key", R"("k":"reload")"));
    post(env(kNonce, "dictation", R"("e":"blur")"));
    post(env(kNonce, "edits", R"("on":true)"));
    post(env(kNonce, "winKey", R"("k":"column")"));
    post(env(kNonce, "console", R"("level":"log","text":"during","stack":null)"));
    EXPECT_EQ(a.gesture_at, 0u);
    EXPECT_FALSE(state(app).inner().page_focus.has_value());
    EXPECT_TRUE(window_events("main", "browser:focus").empty());
    EXPECT_EQ(events("browser:key").size(), 1u);
    EXPECT_TRUE(a.edits) << "text an agent typed still counts as unsent";
    EXPECT_EQ(window_events("main", "browser:window-key").size(), window_keys_before);
    EXPECT_EQ(a.console.size(), console_lines + 1);
  }
  a.agent_input_until = 0;
  post(env(kNonce, "gesture"));
  EXPECT_NE(a.gesture_at, 0u);
  const auto window_keys_after = window_events("main", "browser:window-key").size();
  post(env(kNonce, "winKey", R"("k":"column")"));
  EXPECT_EQ(window_events("main", "browser:window-key").size(), window_keys_after + 1);
}

// A page's icon is kept as it names it, over https or plain http; anything else clears it.
TEST_F(PageMessages, APagesIconIsStoredOverHttpsOrPlainHttp) {
  auto& a = rec("bt000000000000a1");
  struct Case {
    std::string href;
    std::optional<std::string> favicon;
  } cases[] = {
      {"https://a.example/i.png", "https://a.example/i.png"},
      {" http://a.example/i.ico ", "http://a.example/i.ico"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      {"ftp://a.example/i.ico", std::nullopt},
      {"http://a.example/again.ico", "http://a.example/again.ico"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    post(env(kNonce, "icon", R"("href":")" + c.href + "\""));
    EXPECT_EQ(a.info.favicon, c.favicon) << c.href;
  }
}

// A post from a view that shows no address ("/"), or from one whose address reads as a URI
// without an origin, is read as any other: a camera or microphone hint is filed under the
// frame's origin ("null" for an opaque one) and records nothing where the address gives no
// origin at all. A post whose address is no URI at all is dropped before anything reads it,
// even an answer the tab waits for.
TEST_F(PageMessages, APostWhoseAddressIsNoUriIsDroppedAndAnyOtherIsRead) {
  auto& a = rec("bt000000000000a1");
  const std::string frames_on = R"({"kivoframeedits":true,"n":")" + frames::frame_nonce(kNonce) + R"(","f":"ab12"})";
  struct Case {
    const char* address;
    bool read;
    const char* origin;  // the origin a camera hint is filed under; none: not recorded
  };
  const Case cases[] = {
      {"/", true, nullptr},
      {"http://", true, nullptr},
      {"about:blank", true, "null"},
      {"https://a.example/p?off=50%", true, "https://a.example"},  // a stray "%" stays in a URL as it was typed
      {"data:text/html,<input>", true, "null"},
      {"", false, nullptr},
      {"not an address", false, nullptr},
      {"example.com/p", false, nullptr},  // no scheme and not from the root
      {"https://a.example:99999/", false, nullptr},
      {"https://[zz]/", false, nullptr},
      {"https://a.example/\x01", false, nullptr},
  };
  std::size_t lines = 0;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    a.info.favicon.reset();
    a.frame_edits.clear();
    state(app).inner().perm_hints.erase("bt000000000000a1");
    const std::string href = "https://a.example/i" + std::to_string(++n) + ".png";
    on_page_message(app, "bt000000000000a1", c.address, env(kNonce, "icon", R"("href":")" + href + "\""));
    EXPECT_EQ(a.info.favicon, c.read ? std::optional<std::string>(href) : std::nullopt);
    on_page_message(app, "bt000000000000a1", c.address, frames_on);
    EXPECT_EQ(a.frame_edits, c.read ? std::set<std::string>{std::string(c.address) + " ab12"} : std::set<std::string>{});
    on_page_message(app, "bt000000000000a1", c.address, env(kNonce, "console", R"("level":"log","text":"x","stack":null)"));
    if (c.read) lines++;
    EXPECT_EQ(a.console.size(), lines);
    on_page_message(app, "bt000000000000a1", c.address, R"({"kivopermhint":["camera"]})");
    auto& hints = state(app).inner().perm_hints;
    EXPECT_EQ(hints.contains("bt000000000000a1"), c.origin != nullptr);
    if (c.origin && hints.contains("bt000000000000a1")) EXPECT_EQ(hints.at("bt000000000000a1").origin, c.origin);
  }
  // Even an answer to a call the tab waits for goes unread from a post that gave no URI.
  auto call = pending(41, "bt000000000000a1");
  on_page_message(app, "bt000000000000a1", "no uri", env(kNonce, "res", R"("id":41,"ok":true,"value":1)"));
  EXPECT_EQ(call.wait_for(0ms), std::future_status::timeout);
  on_page_message(app, "bt000000000000a1", "https://example.com/", env(kNonce, "res", R"("id":41,"ok":true,"value":1)"));
  EXPECT_EQ(call.get(), Result<std::string>("1"));
  state(app).inner().perm_hints.erase("bt000000000000a1");
  on_page_message(app, "bt000000000000a1", "about:blank", R"({"kivopermhint":["camera"]})");
  EXPECT_EQ(state(app).inner().perm_hints.at("bt000000000000a1").origin, "null") << "an opaque origin is filed as such";
  on_page_message(app, "bt000000000000a1", "https://ok.example/p", R"({"kivopermhint":["camera"]})");
  EXPECT_EQ(state(app).inner().perm_hints.at("bt000000000000a1").origin, "https://ok.example");
}

// A frame's unsent text is keyed by the address its post came with, up to its first "#", and
// its id's letters and digits (16 at most): the report that clears it meets the one that set
// it whatever the top page did in between, and two frames at one address stay apart.
TEST_F(PageMessages, AFrameReportIsKeyedByItsFramesAddressWithoutTheFragment) {
  auto& a = rec("bt000000000000a1");
  const auto token = frames::frame_nonce(kNonce);
  auto report = [&](bool on, const std::string& address, const std::string& f) {
    on_page_message(app, "bt000000000000a1", address,
                    R"({"kivoframeedits":)" + std::string(on ? "true" : "false") + R"(,"n":")" + token +
                        R"(","f":")" + f + R"("})");
  };
  struct Case {
    const char* address;
    const char* f;
    const char* key;
  };
  const Case cases[] = {
      {"https://pay.example/form", "ab-12_cd", "https://pay.example/form ab12cd"},
      {"https://pay.example/form#card", "ab-12_cd", "https://pay.example/form ab12cd"},
      {"https://pay.example/form?step=2#a#b", "Z9", "https://pay.example/form?step=2 Z9"},
      {"about:srcdoc", "0123456789abcdefXYZ", "about:srcdoc 0123456789abcdef"},
      {"data:text/html,<input>#x", "k", "data:text/html,<input> k"},
      {"/", "q", "/ q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    a.frame_edits.clear();
    report(true, c.address, c.f);
    EXPECT_EQ(a.frame_edits, std::set<std::string>{c.key});
    report(false, c.address, c.f);
    EXPECT_TRUE(a.frame_edits.empty());
  }
  // Two frames at one address are two entries; one's clearing leaves the other's.
  report(true, "https://pay.example/form", "one");
  report(true, "https://pay.example/form#x", "two");
  EXPECT_EQ(a.frame_edits, (std::set<std::string>{"https://pay.example/form one", "https://pay.example/form two"}));
  report(false, "https://pay.example/form", "one");
  EXPECT_EQ(a.frame_edits, (std::set<std::string>{"https://pay.example/form two"}));
  // A hint from a data: frame is filed under the opaque origin "null"; a frame's own origin
  // is, whatever the top page shows.
  on_page_message(app, "bt000000000000a1", "data:text/html,<video>", R"({"kivopermhint":["camera"]})");
  EXPECT_EQ(state(app).inner().perm_hints.at("bt000000000000a1").origin, "null");
  on_page_message(app, "bt000000000000a1", "https://cam.example:8443/call#room", R"({"kivopermhint":["microphone"]})");
  EXPECT_EQ(state(app).inner().perm_hints.at("bt000000000000a1").origin, "https://cam.example:8443");
}

// A body of exactly the largest size is still read; one byte more is dropped unread.
TEST_F(PageMessages, ABodyOfTheLargestSizeIsReadAndOneByteMoreIsNot) {
  auto sized = [&](std::size_t n) {
    std::string head = R"({"n":")" + std::string(kNonce) + R"(","t":"console","level":"log","text":")";
    return head + std::string(n - head.size() - 2, 'p') + "\"}";
  };
  ASSERT_EQ(sized(kMaxPageMessage).size(), kMaxPageMessage);
  post(sized(kMaxPageMessage + 1));
  EXPECT_TRUE(rec("bt000000000000a1").console.empty());
  post(sized(kMaxPageMessage));
  EXPECT_EQ(rec("bt000000000000a1").console.size(), 1u);
}

TEST_F(PageMessages, NetworkRecordsGoInInOrderAndABadRecordIsDropped) {
  const std::string start = R"("rid":"abc123-1","phase":"start","kind":"fetch","method":"post",)"
                            R"("url":"http://h/api?token=abc","reqBody":"{\"password\":\"x\"}","page":"http://h/page?token=abc")";
  const std::string end = R"("rid":"abc123-1","phase":"end","status":200,"ms":3,"resBody":"ok")";
  const std::string other = R"("rid":"abc123-2","phase":"start","kind":"xhr","url":"http://h/b","mime":null)";
  post(env(kNonce, "net", start));
  // A record with a member of the wrong type is dropped alone.
  post(env(kNonce, "net", R"("rid":"abc123-3","phase":"start","url":"http://h/c","status":"200")"));
  post(env(kNonce, "net", other));
  post(env(kNonce, "net", end));
  // A record with the wrong nonce, or for another tab, changes nothing.
  post(env(kOther, "net", other));
  post(env(kNonce, "net", other), "bt000000000000b2");
  const auto& log = rec("bt000000000000a1").net;
  ASSERT_EQ(log.entries.size(), 2u);
  const auto& first = log.entries[0];
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.url, "http://h/api?token=%28redacted%29");
  EXPECT_EQ(first.page, std::optional<std::string>("http://h/page?token=%28redacted%29"));
  EXPECT_EQ(first.req_body, std::optional<std::string>(R"j({"password":"(redacted)"})j"));
  EXPECT_EQ(first.state, "done");
  EXPECT_EQ(first.status, std::optional<std::uint16_t>(200));
  EXPECT_EQ(first.res_body, std::optional<std::string>("ok"));
  EXPECT_EQ(log.entries[1].url, "http://h/b");
  EXPECT_EQ(log.entries[1].page, std::nullopt);
  EXPECT_EQ(log.entries[1].state, "pending");
  EXPECT_TRUE(rec("bt000000000000b2").net.entries.empty());
}

TEST_F(PageMessages, AKeyOfTheMessageGivenTwiceDropsItAndARepeatInsideAnAnswerReadsAsItsLast) {
  // The message's own keys, of the envelope or of its kind: the whole message is dropped.
  post(env(kOther, "console", R"("n":")" + std::string(kNonce) + R"(","level":"warn","text":"a")"));
  post(env(kNonce, "console", R"("level":"warn","text":"a","text":"b")"));
  post(env(kNonce, "net", R"("rid":"abc123-4","phase":"res","url":"http://h/d","url":"http://h/e")"));
  EXPECT_TRUE(rec("bt000000000000a1").console.empty());
  EXPECT_TRUE(rec("bt000000000000a1").net.entries.empty());
  // Inside an answer's value, as the caller receives it, a repeated key keeps its last value.
  auto call = pending(31, "bt000000000000a1", "storage");
  post(env(kNonce, "res", R"("id":31,"ok":true,"value":{"a":1},"value":{"b":[2,3]})"));
  post(env(kNonce, "res", R"("id":31,"ok":true,"value":{"b":1,"b":[2,3]})"));
  EXPECT_EQ(call.get(), Result<std::string>(R"({"b":[2,3]})"));
}

TEST_F(PageMessages, FrameReportsNeedTheFrameTokenAndAreFiledUnderTheFramesAddress) {
  auto token = frames::frame_nonce(kNonce);
  // The first 16 bytes of the SHA-256 digest of the label and the nonce, in lowercase hexadecimal.
  const auto digest = crypto::sha256_hex(std::string("kivo frame token v1\n") + kNonce);
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token, digest.substr(0, 32));
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, frames::frame_nonce(kOther));
  EXPECT_EQ(frames::frame_nonce(""), "");
  // The frame's address comes with the post; the report names none.
  auto report = [&](bool on, const std::string& n, const std::string& f, const std::string& frame) {
    on_page_message(app, "bt000000000000a1", frame,
                    R"({"kivoframeedits":)" + std::string(on ? "true" : "false") + R"(,"n":")" + n + R"(","f":")" + f +
                        R"("})");
  };
  // A report with a fourth field (an address a frame might claim) is no report.
  on_page_message(app, "bt000000000000a1", "https://f.example/x",
                  R"({"kivoframeedits":true,"n":")" + token + R"(","f":"uu","u":"https://claimed.example/other"})");
  EXPECT_TRUE(rec("bt000000000000a1").frame_edits.empty());
  report(true, token, "ab-12_cd", "https://f.example/x#frag");
  report(true, digest, "yy", "https://f.example/y");                // the whole digest is no token
  report(true, token.substr(0, 31), "yw", "https://f.example/y");     // nor is a shorter piece of it
  report(true, kNonce, "zz", "https://f.example/y");  // the tab's own nonce is no frame token
  EXPECT_EQ(rec("bt000000000000a1").frame_edits, (std::set<std::string>{"https://f.example/x ab12cd"}));
  // At most 64 frames of a tab are kept: the 65th distinct one is not added, one already in
  // is kept again, and a frame that reports false makes room.
  for (int i = 0; i < 63; i++) report(true, token, "f" + std::to_string(i), "https://f.example/");
  EXPECT_EQ(rec("bt000000000000a1").frame_edits.size(), 64u);
  report(true, token, "late", "https://f.example/");
  report(true, token, "f0", "https://f.example/");
  EXPECT_EQ(rec("bt000000000000a1").frame_edits.size(), 64u);
  EXPECT_FALSE(rec("bt000000000000a1").frame_edits.count("https://f.example/ late"));
  report(false, token, "ab12cd", "https://f.example/x");
  EXPECT_FALSE(rec("bt000000000000a1").frame_edits.count("https://f.example/x ab12cd"));
  report(true, token, "late", "https://f.example/");
  EXPECT_TRUE(rec("bt000000000000a1").frame_edits.count("https://f.example/ late"));
  EXPECT_EQ(rec("bt000000000000a1").frame_edits.size(), 64u);

  // The hint is filed under the posting frame's origin, whatever origin the body names (other
  // keys are ignored).
  on_page_message(app, "bt000000000000a1", "https://top.example/page#x",
                  R"({"kivopermhint":["camera","geolocation","microphone"],"u":"https://cam.example/p"})");
  auto hint = state(app).inner().perm_hints.at("bt000000000000a1");
  EXPECT_EQ(hint.origin, "https://top.example");
  EXPECT_EQ(hint.kinds, (std::vector<std::string>{"camera", "microphone"}));
  on_page_message(app, "bt000000000000a1", "data:text/html,x", R"({"kivopermhint":["camera"]})");
  EXPECT_EQ(state(app).inner().perm_hints.at("bt000000000000a1").origin, "null")
      << "a frame of an opaque origin replaces the earlier hint";
}

TEST_F(PageMessages, FrameReportsComeBeforeTheWebAppAndOutLinksGoOutWhateverTheirAddress) {
  // The web-app runtime would take any body that names its kind; a frame's reports are read
  // as frame reports first, and only what is neither reaches the runtime.
  std::mutex seen_mutex;
  std::vector<std::string> offered, routed;
  WebAppHooks hooks;
  hooks.page_message = [&](shell::App&, const std::string&, std::string_view body) {
    std::lock_guard lock(seen_mutex);
    offered.emplace_back(body);
    return true;
  };
  hooks.keeps_link = [&](shell::App&, const model::TabInfo&, const std::string& url) {
    std::lock_guard lock(seen_mutex);
    routed.push_back(url);
    return true;  // kept in the tab: no other program is asked to open it
  };
  set_webapp_hooks(hooks);
  struct Reset {
    ~Reset() { set_webapp_hooks({}); }
  } reset;
  auto token = frames::frame_nonce(kNonce);
  // A frame-edits body ends at the frame reports, read or not (one with a fourth field is not);
  // a hint reads whatever other keys it has, and a recorded one ends there.
  post(R"({"kivopermhint":["camera"],"t":"app"})");
  post(R"({"kivopermhint":["camera"],"n":")" + std::string(kNonce) + R"(","t":"focus"})");
  EXPECT_FALSE(state(app).inner().page_focus) << "a recorded hint is not read as the page's envelope";
  // A hint that is not recorded (a kind that is no text), and a body with the hint's prefix
  // that is no hint (no list of kinds), go on: to the web-app runtime, and to the envelope
  // reading. A data: frame's hint is recorded and ends there.
  on_page_message(app, "bt000000000000a1", "data:text/html,x", R"({"kivopermhint":["camera"],"t":"app"})");
  EXPECT_EQ(state(app).inner().perm_hints.at("bt000000000000a1").origin, "null");
  post(R"({"kivopermhint":[1],"t":"app"})");
  post(R"({"kivopermhint":"camera","t":"app"})");
  post(R"({"kivopermhint":"camera","n":")" + std::string(kNonce) + R"(","t":"focus"})");
  EXPECT_EQ(state(app).inner().page_focus, std::optional<std::string>("bt000000000000a1"))
      << "a body that is no hint is read as an envelope";
  post(R"({"kivoframeedits":true,"n":")" + token + R"(","f":"app1","t":"app"})");
  post(R"({"kivoframeedits":true,"n":")" + token + R"(","f":"app2"})");
  post(R"({"t":"app","x":1})");
  {
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(offered, (std::vector<std::string>{R"({"kivopermhint":[1],"t":"app"})",
                                                 R"({"kivopermhint":"camera","t":"app"})", R"({"t":"app","x":1})"}));
  }
  EXPECT_EQ(state(app).inner().perm_hints.at("bt000000000000a1").kinds, (std::vector<std::string>{"camera"}));
  EXPECT_EQ(rec("bt000000000000a1").frame_edits, (std::set<std::string>{"https://example.com/ app2"}));

  // An out-link is routed as the page gave it, also an empty or a very long one.
  const std::string longer = "https://far.example/" + std::string(9000, 'a');
  post(env(kNonce, "outLink", R"("url":"")"));
  post(env(kNonce, "outLink", R"("url":")" + longer + R"(")"));
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(seen_mutex);
    return routed.size() == 2;
  }));
  std::lock_guard lock(seen_mutex);
  std::sort(routed.begin(), routed.end());
  EXPECT_EQ(routed, (std::vector<std::string>{"", longer}));
}

TEST_F(PageMessages, AnswersCompleteOnlyTheirOwnTabsCalls) {
  auto mine = pending(5, "bt000000000000a1");
  auto theirs = pending(6, "bt000000000000b2");
  post(env(kNonce, "res", R"("id":6,"ok":true,"value":1)"));
  EXPECT_EQ(theirs.wait_for(0s), std::future_status::timeout) << "a page cannot complete another tab's call";
  post(env(kNonce, "res", R"("id":5,"ok":true)"));
  EXPECT_EQ(mine.get(), Result<std::string>("null"));
  auto failed = pending(7, "bt000000000000a1");
  post(env(kNonce, "res", R"("id":7,"ok":false,"value":3)"));
  EXPECT_EQ(failed.get(), Result<std::string>(fail("failed")));

  // A new document settles what waited on the old one.
  auto eval = pending(8, "bt000000000000a1", "eval");
  auto click = pending(9, "bt000000000000a1", "click");
  {
    auto lock = state(app).lock();
    on_document_start(state(app).inner(), rec("bt000000000000a1"), "https://example.com/next", now_ms());
  }
  EXPECT_EQ(eval.get(), Result<std::string>(fail("the page navigated to https://example.com/next")));
  EXPECT_EQ(json::parse(*click.get()), (json{{"navigated", true}, {"url", "https://example.com/next"}}));
  // An address with a sign-in is named without its password.
  auto signed_in = pending(10, "bt000000000000a1", "eval");
  {
    auto lock = state(app).lock();
    on_document_start(state(app).inner(), rec("bt000000000000a1"), "https://ann:secret@example.com/in", now_ms());
  }
  auto text = signed_in.get();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().find("secret"), std::string::npos) << text.error();
  EXPECT_NE(text.error().find("ann@example.com/in"), std::string::npos) << text.error();
}

// The helper relays the page world's answer to an evaluation marked as the page's: anything on
// the page can fire that relay, so such an answer ends an evaluation and no other call.
TEST_F(PageMessages, AnAnswerFromThePagesOwnWorldEndsOnlyAnEvaluation) {
  auto click = pending(21, "bt000000000000a1", "click");
  auto storage = pending(22, "bt000000000000a1", "storage");
  auto eval = pending(23, "bt000000000000a1", kEvalThunk);
  post(env(kNonce, "res", R"("id":21,"ok":true,"value":"done","page":true)"));
  post(env(kNonce, "res", R"("id":22,"ok":false,"error":"forged","page":true)"));
  post(env(kNonce, "res", R"("id":23,"ok":true,"value":"2","page":true)"));
  EXPECT_EQ(eval.get(), Result<std::string>("\"2\""));
  EXPECT_EQ(click.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(storage.wait_for(0s), std::future_status::timeout);
  // The helper's own answer, unmarked, still ends them.
  post(env(kNonce, "res", R"("id":21,"ok":true,"value":{"clicked":true})"));
  EXPECT_EQ(click.get(), Result<std::string>(R"({"clicked":true})"));
}

TEST_F(PageMessages, ACrashedPageFailsItsCallsEndsItsLoadAndKeepsTheTitleItHad) {
  auto mine = pending(12, "bt000000000000a1");
  auto theirs = pending(13, "bt000000000000b2");
  auto mark = load_mark(app, "bt000000000000a1");
  std::uint64_t ended = 0;
  {
    auto lock = state(app).lock();
    auto& r = rec("bt000000000000a1");
    r.info.loading = true;
    r.info.title = "Green page";
    ended = r.loads_ended;
  }
  std::thread waiter([&] { wait_load_after(app, "bt000000000000a1", mark, 30s); });
  ASSERT_TRUE(pump_until([&] {
    auto lock = state(app).lock();
    return state(app).inner().load_waiters.count("bt000000000000a1") == 1;
  }));
  {
    // A dialog the page showed goes with its process.
    auto lock = state(app).lock();
    rec("bt000000000000a1").engine_dialog = TabRec::EngineDialog{"alert", "hello"};
  }
  // The engine empties the title as the process dies, then tells of the crash.
  set_tab_title(app, "bt000000000000a1", "");
  {
    auto lock = state(app).lock();
    on_page_crashed(state(app).inner(), rec("bt000000000000a1"));
    auto& r = rec("bt000000000000a1");
    EXPECT_TRUE(r.info.crashed);
    EXPECT_FALSE(r.info.loading);
    EXPECT_EQ(r.info.title, "Green page");
    EXPECT_FALSE(r.engine_dialog);
    EXPECT_EQ(r.loads_ended, ended + 1);
    EXPECT_EQ(r.load_failure, std::optional<std::string>(kPageCrashed));
  }
  EXPECT_EQ(mine.get(), Result<std::string>(fail(kPageCrashed)));
  EXPECT_EQ(theirs.wait_for(0s), std::future_status::timeout) << "another tab's call is not its crash's";
  waiter.join();
  // An empty title the engine gives the crashed tab afterwards is its dead page's, not a
  // title: the crash panel keeps naming the page. A real title is the tab's title.
  set_tab_title(app, "bt000000000000a1", "");
  EXPECT_EQ(tab_info(app, "bt000000000000a1")->title, "Green page");
  set_tab_title(app, "bt000000000000a1", "Blue page");
  EXPECT_EQ(tab_info(app, "bt000000000000a1")->title, "Blue page");
  // A page call made after the crash is answered at once that the page crashed.
  EXPECT_EQ(page_call_js(app, Target{}, "bt000000000000a1", "eval", "1", 30s, false), Result<std::string>(fail(kPageCrashed)));
  EXPECT_EQ(page_eval_expression(app, "bt000000000000a1", "1", false, 30s), Result<std::string>(fail(kPageCrashed)));
  EXPECT_EQ(page_call_in(app, Target{}, "bt000000000000a1", kEval, json{{"expression", "1"}}, 30s),
            Result<std::string>(fail(kPageCrashed)));
  // A tab that crashed while showing its page ends no load a second time.
  {
    auto lock = state(app).lock();
    on_page_crashed(state(app).inner(), rec("bt000000000000a1"));
    EXPECT_EQ(rec("bt000000000000a1").loads_ended, ended + 1);
  }
}

TEST_F(PageMessages, ClosingATabFailsItsCallsAtOnceAndEndsItsLoadWaits) {
  auto call = pending(11, "bt000000000000a1");
  auto mark = load_mark(app, "bt000000000000a1");
  std::thread waiter([&] { wait_load_after(app, "bt000000000000a1", mark, 30s); });
  ASSERT_TRUE(pump_until([&] {
    auto lock = state(app).lock();
    return state(app).inner().load_waiters.count("bt000000000000a1") == 1;
  }));
  {
    auto lock = state(app).lock();
    state(app).inner().page_focus = "bt000000000000a1";
    state(app).inner().agent_tab = "bt000000000000a1";
  }
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(forget_tab_as(app, "bt000000000000a1", {}));
  {
    // Neither the keyboard nor an agent's next unnamed action points at the closed tab.
    auto lock = state(app).lock();
    EXPECT_FALSE(state(app).inner().page_focus);
    EXPECT_FALSE(state(app).inner().agent_tab);
  }
  EXPECT_EQ(call.get(), Result<std::string>(fail("the tab was closed")));
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(tab_info(app, "bt000000000000a1"));
  EXPECT_FALSE(forget_tab_as(app, "bt000000000000a1", {}));
  // A wait on a tab that is gone returns at once.
  wait_load_after(app, "bt000000000000a1", 0, 30s);
  EXPECT_EQ(page_call_in(app, {}, "bt000000000000a1", "x", json::object(), 1s), Result<std::string>(fail("no tab bt000000000000a1")));
}

// A closing tab takes its staged downloads with it: a finished one's file goes at once, one
// still running is only marked; both rows read "canceled" and are told, in the book's order.
// What the user kept, and another tab's, stay. So it goes for an id that names no open tab.
TEST_F(PageMessages, ClosingATabDiscardsItsStagedDownloadsAndTellsTheirRows) {
  const std::string tab = "bt000000000000a1";
  auto staged = home / "staged";
  std::filesystem::create_directories(staged);
  auto file = [&](const std::string& name) {
    auto p = staged / name / "f.bin";
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  };
  struct Case {
    std::string id, tab;
    bool kept, finished, row;
    bool file_left;    // the staged file is still there after the close
    std::string state; // the row's state after it ("" when it has none)
  } cases[] = {
      {"s1", tab, false, true, true, false, "canceled"},
      {"s2", tab, false, false, true, true, "canceled"},
      {"s3", tab, true, true, true, true, "confirm"},
      {"s4", "bt000000000000b2", false, true, true, true, "confirm"},
      {"s5", tab, false, true, false, false, ""},
      {"s6", "bt00000000000099", false, true, true, false, "canceled"},
  };
  {
    auto lock = state(app).lock();
    auto& in = state(app).inner();
    for (const auto& c : cases) {
      in.staged.records[c.id] = downloads::Staged{c.tab, "https://example.com/" + c.id, file(c.id), c.kept, c.finished, false};
      if (!c.row) continue;
      downloads::DownloadItem row;
      row.id = c.id;
      row.tab = c.tab;
      row.state = "confirm";
      in.downloads.rows.push_back(row);
    }
    in.perm_hints[tab] = PermHint{"https://example.com", {"camera"}, now_ms()};
  }
  ASSERT_TRUE(forget_tab_as(app, tab, {}));
  EXPECT_FALSE(forget_tab_as(app, "bt00000000000099", {})) << "no such tab: its downloads still go";
  std::vector<std::string> told;
  for (const auto& e : events("browser:download-item")) {
    EXPECT_EQ(e.value("state", ""), "canceled");
    told.push_back(e.value("id", ""));
  }
  EXPECT_EQ(told, (std::vector<std::string>{"s1", "s2", "s6"}));
  auto lock = state(app).lock();
  auto& in = state(app).inner();
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(staged / c.id / "f.bin"), c.file_left) << c.id;
    auto* row = in.downloads.find(c.id);
    EXPECT_EQ(row ? row->state : "", c.state) << c.id;
  }
  EXPECT_TRUE(in.staged.records.at("s2").discarded) << "a running download's file is left to its own end";
  EXPECT_EQ(in.staged.records.count("s1"), 0u);
  EXPECT_EQ(in.perm_hints.count(tab), 0u);
}

TEST_F(PageMessages, ANavigationTheViewRefusesKeepsTheNewAddressAndStopsLoading) {
  const std::string id = "bt000000000000a1";
  // Text that resolves to nothing changes nothing and tells nobody.
  EXPECT_EQ(navigate(app, id, "   "), Result<std::string>(fail("empty address")));
  EXPECT_TRUE(events("browser:tab").empty());
  EXPECT_EQ(navigate(app, "bt00000000000099", "https://example.org/"), Result<std::string>(fail("no tab bt00000000000099")));
  EXPECT_TRUE(events("browser:tab").empty());
  // This tab has no view: the load is refused after the record said it loads.
  EXPECT_EQ(navigate(app, id, "https://ann:secret@example.org/x"), Result<std::string>(fail("no tab " + id)));
  auto sent = events("browser:tab");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["loading"], true);
  EXPECT_EQ(sent[1]["loading"], false);
  for (const auto& e : sent) EXPECT_EQ(e["url"].get<std::string>().find("secret"), std::string::npos) << e["url"];
  auto lock = state(app).lock();
  EXPECT_FALSE(rec(id).info.loading);
  EXPECT_EQ(rec(id).info.url.find("example.org/x") != std::string::npos, true) << rec(id).info.url;
  EXPECT_EQ(rec(id).info.url.find("secret"), std::string::npos);
  // A navigation made for somebody else (an agent, a link, a web app) is no load of the user's.
  EXPECT_EQ(rec(id).user_load_at, 0u);
}

// A reload of a tab that failed its load goes to its stored address only through its view: a
// tab without one is no tab at once, and nothing says it started loading.
TEST_F(PageMessages, AReloadOfATabWithoutAViewIsNoTabAndTellsNobody) {
  const std::string id = "bt000000000000a1";
  {
    auto lock = state(app).lock();
    rec(id).info.load_error = "the server did not answer";
  }
  for (const char* what : {"reload", "hardReload"}) {
    EXPECT_EQ(go(app, id, what), Status(fail("no tab " + id))) << what;
    EXPECT_TRUE(events("browser:tab").empty()) << what;
    auto lock = state(app).lock();
    EXPECT_FALSE(rec(id).info.loading) << what;
    EXPECT_EQ(rec(id).info.url, "https://example.com/") << what;
    EXPECT_EQ(rec(id).info.load_error, "the server did not answer") << what;
  }
}

// A user's load admits one download of its own and then the page's next one is staged; the
// load stays the user's all the same, for the agent's-tab test and the memory saver read it.
TEST_F(PageMessages, AUserLoadAdmitsOneDownloadAndStaysTheUsersLoad) {
  const std::string id = "bt000000000000a1";
  const auto now = now_ms();
  {
    auto lock = state(app).lock();
    rec(id).info.opened_by = "agent";
    rec(id).user_load_at = rec(id).user_load_mark = now;
  }
  const auto folder = home / "Downloads";
  auto own = on_download_start(app, id, "https://example.com/a.txt", "a.txt", folder);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->dest, folder / "a.txt");
  auto page = on_download_start(app, id, "https://example.com/b.txt", "b.txt", folder);
  ASSERT_TRUE(page);
  EXPECT_NE(page->dest.parent_path(), folder) << page->dest;
  EXPECT_EQ(page->dest.parent_path().parent_path().filename(), "downloads-pending");
  auto lock = state(app).lock();
  EXPECT_EQ(rec(id).user_load_mark, 0u);
  EXPECT_EQ(rec(id).user_load_at, now);
  EXPECT_FALSE(rec(id).agents_tab());
}

TEST_F(PageMessages, AClosingWindowClosesItsGuestTabsAndRetiresTheirContainer) {
  std::string key;
  {
    auto lock = state(app).lock();
    state(app).inner().window_runs["w2"] = "1a2b3c4d";
    key = "window:w2:1a2b3c4d";
    EXPECT_FALSE(window_run_ended(state(app).inner(), key));
    EXPECT_TRUE(window_run_ended(state(app).inner(), "window:w2:00000000"));
    EXPECT_TRUE(window_run_ended(state(app).inner(), "window:w3:1a2b3c4d"));
    EXPECT_FALSE(window_run_ended(state(app).inner(), "profile:default"));
  }
  for (auto id : {"bt000000000000c1", "bt000000000000c2", "bt000000000000c3"})
    add(id, kNonce, "w2", model::SessionSpec::window("w2"), key);
  std::filesystem::path dir;
  {
    auto lock = state(app).lock();
    auto e = state(app).inner().env();
    dir = model::dir_of(e.base, e.secret, key);
  }
  std::filesystem::create_directories(dir / "data");
  std::ofstream(dir / "data" / "cookies") << "guest";
  window_keys::store(app, "w2", {window_keys::WinKey{"KeyB", true, false, false, false, "column", false}});
  auto knows = [&] {
    auto lock = state(app).lock();
    return state(app).inner().window_keys.knows("w2", "column");
  };
  ASSERT_TRUE(knows());
  release_window(app, "w2");
  // The window's keys go with it: a page cannot announce them any more.
  EXPECT_FALSE(knows());
  auto closed = events("browser:tab-closed");
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<json>{{{"id", "bt000000000000c1"}}, {{"id", "bt000000000000c2"}}, {{"id", "bt000000000000c3"}}}));
  // The guest run's container is retired: its stored data goes.
  ASSERT_TRUE(pump_until([&] { return !std::filesystem::exists(dir); }));
  EXPECT_TRUE(tab_info(app, "bt000000000000a1")) << "another window's tabs stay";
  auto lock = state(app).lock();
  EXPECT_FALSE(state(app).inner().window_runs.count("w2"));
}

TEST_F(PageMessages, AnOpenMarksTheUsersNavigationAndMovesMutesAndClosesTellTheirRecords) {
  // Asleep opens register without a view; the marks of who asked are the record's.
  struct Case {
    std::string opener;
    bool activated;
    bool gesture;
    bool user_nav;
    bool user_load;
    bool load_mark;  // what admits a download by the first load
  } cases[] = {
      {"page", true, true, true, false, true},
      {"page", true, false, true, false, false},
      {"page", false, false, false, false, false},
      {"link", false, false, true, true, true},
      {"user", false, false, false, true, true},
      {"user", false, true, false, true, true},
      {"agent", true, false, true, false, false},
  };
  std::string last;
  for (const auto& c : cases) {
    auto req = OpenRequest::make("https://open.example/", model::SessionSpec::profile("default"), "main", c.opener);
    req.user_activated = c.activated;
    req.user_gesture = c.gesture;
    req.asleep = true;
    auto opened = open_tab(app, req);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->asleep);
    EXPECT_FALSE(opened->loading);
    auto lock = state(app).lock();
    const auto& r = rec(opened->id);
    EXPECT_EQ(r.user_nav_at != 0, c.user_nav) << c.opener << " " << c.activated;
    EXPECT_EQ(r.user_load_at != 0, c.user_load) << c.opener << " " << c.activated;
    EXPECT_EQ(r.user_load_mark != 0, c.load_mark) << c.opener << " " << c.activated << " " << c.gesture;
    last = opened->id;
  }

  // A sleeping tab moved to the window it is in, or muted as it already is, is still told.
  auto told = [&] {
    std::lock_guard lock(app.events_mutex);
    return std::count_if(app.events.begin(), app.events.end(), [](const auto& e) { return e.first == "browser:tab"; });
  };
  auto before = told();
  ASSERT_TRUE(move_tab(app, last, "main"));
  EXPECT_EQ(told(), before + 1);
  ASSERT_TRUE(set_tab_media(app, last, true, std::nullopt, std::nullopt));
  ASSERT_TRUE(set_tab_media(app, last, true, std::nullopt, std::nullopt));
  EXPECT_EQ(told(), before + 3);
  EXPECT_TRUE(tab_info(app, last)->muted);

  // The closing record says where the tab stood; whether it was pinned is the tab's own mark,
  // whatever the closer said. The event names the tab alone.
  std::filesystem::path dir;
  {
    auto lock = state(app).lock();
    dir = state(app).inner().browser_dir / "tabstate";
  }
  tabstate::Meta saved;
  saved.id = last;
  saved.url = "https://open.example/";
  saved.session = model::SessionSpec::profile("default");
  saved.saved_at = now_ms();
  ASSERT_TRUE(tabstate::write(dir, saved, std::nullopt, std::nullopt));
  tabstate::Closing closing;
  closing.pinned = true;
  closing.index = 2;
  closing.closed_by = "agent";
  ASSERT_TRUE(close_tab_as(app, last, closing));
  EXPECT_EQ(events("browser:tab-closed"), (std::vector<json>{{{"id", last}}}));
  ASSERT_TRUE(pump_until([&] {
    auto meta = tabstate::read_meta(dir, last);
    return meta && meta->closed_at;
  }));
  auto meta = tabstate::read_meta(dir, last);
  EXPECT_FALSE(meta->closing.pinned) << "the tab itself was never pinned";
  EXPECT_EQ(meta->closing.index, std::optional<std::uint32_t>(2));
  EXPECT_EQ(meta->closing.closed_by, std::optional<std::string>("agent"));
  EXPECT_EQ(close_tab_as(app, last, {}), Status(fail("no tab " + last)));
}

TEST(PageScripts, ThePlacesAreFilledAndACleanSessionHasNoGuard) {
  model::NavScope scope{"https://app.example", "/x", {"https://b.example"}};
  std::string scope_text;
  scope.write(scope_text);
  auto s = page_scripts(kNonce, scope_text, false, false);
  for (const auto* place : {"__KIVO_NONCE__", "__KIVO_SCOPE__", "__KIVO_BROWSER_TAB__", "__KIVO_PASSKEYS__"})
    EXPECT_EQ(s.helper.find(place), std::string::npos) << place;
  EXPECT_NE(s.helper.find(kNonce), std::string::npos);
  // The page reads the scope in its own key order, not sorted.
  EXPECT_NE(s.helper.find(R"({"origin":"https://app.example","pathPrefix":"/x","also":["https://b.example"]})"),
            std::string::npos);
  auto quoted = [](const std::string& text, const std::string& word) {
    return text.find("\"" + word + "\"") != std::string::npos || text.find("`" + word + "`") != std::string::npos;
  };
  EXPECT_TRUE(quoted(s.helper, "false"));
  // The frames carry the token, never the nonce; the page's world carries the nonce, which its
  // entry for an agent's expression checks, and never the token.
  EXPECT_EQ(s.frames.find(kNonce), std::string::npos);
  EXPECT_NE(s.frames.find(frames::frame_nonce(kNonce)), std::string::npos);
  EXPECT_NE(s.pageworld.find(kNonce), std::string::npos);
  EXPECT_EQ(s.pageworld.find("__KIVO_NONCE__"), std::string::npos);
  EXPECT_EQ(s.pageworld.find(frames::frame_nonce(kNonce)), std::string::npos);
  // The page's world watches passkeys as the helper does: this system does none itself.
  EXPECT_EQ(s.pageworld.find("__KIVO_PASSKEYS__"), std::string::npos);
  EXPECT_TRUE(quoted(s.pageworld, "observe"));
  EXPECT_TRUE(quoted(s.helper, "observe"));
  EXPECT_EQ(s.pwguard.find(kNonce), std::string::npos);
  EXPECT_TRUE(quoted(s.pwguard, "page"));
  EXPECT_EQ(s.pwguard.find("__KIVO_PWG_MODE__"), std::string::npos);
  auto bare = page_scripts(kNonce, "", true, true);
  EXPECT_EQ(bare.helper.find("`null`"), std::string::npos) << "no quotes are left around null";
  EXPECT_EQ(bare.helper.find("\"null\""), std::string::npos);
  EXPECT_TRUE(bare.pwguard.empty());
}

// The agent page script stands in the helper before the helper's places are filled: each place
// is filled wherever it stands then, the agent script's text included, and every marker gets
// the script.
TEST(PageScripts, TheAgentScriptGoesInFirstAndThePlacesAreFilledEverywhere) {
  const std::string helper = "a(/*__KIVO_AGENT_JS__*/); b(/*__KIVO_AGENT_JS__*/); c('__KIVO_SCOPE__', \"__KIVO_PASSKEYS__\");";
  const std::string agent = "k(\"__KIVO_NONCE__\", \"__KIVO_BROWSER_TAB__\");";
  auto text = helper_script(helper, agent, kNonce, "", false, "observe");
  const std::string wrapped = "var KIVO_AGENT = (function () { var __kivohost = {};\nk(\"" + std::string(kNonce) +
                              "\", \"false\");\nreturn __kivohost.api; })();";
  EXPECT_EQ(text, "a(" + wrapped + "); b(" + wrapped + "); c(null, \"observe\");");
}

}  // namespace
}  // namespace kivo::browser
