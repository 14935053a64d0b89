// The schemes as real pages use them: two application windows load project images with
// <img> from the project-file scheme, and frame the prototype shell, hand it documents and
// check what a prototype inside it can reach.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "../support/page_app.hpp"
#include "files/app_state.hpp"
#include "base/config/config.hpp"
#include "platform/shell/gtk_access.hpp"
#include "platform/shell/shell.hpp"
#include "schemes/schemes.hpp"
#include "support.hpp"

namespace kivo::assets {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The page is served under the application's own content policy, which allows no inline
// script: its script comes from the app origin like the interface's.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script src="/page.js"></script></body></html>)HTML";

constexpr const char* kPageScript = R"JS((function () {
  var K = window.__KIVO_INTERNALS__;
  var label = K.metadata.currentWindow.label;
  function report(r) { r.label = label; return K.invoke('test_report', r); }
  window.__img = function (tag, url) {
    var img = new Image();
    img.onload = function () { report({ tag: tag, loaded: true, width: img.naturalWidth, height: img.naturalHeight }); };
    img.onerror = function () { report({ tag: tag, loaded: false }); };
    img.src = url;
  };
  // What a prototype reports to the top window (it posts {probe: tag, ...}) goes back to
  // the test under that tag.
  window.addEventListener('message', function (e) {
    if (e.data && typeof e.data.probe === 'string') report({ tag: e.data.probe, probe: e.data });
  });
  var frames = {};
  // Frames the prototype shell as the interface does and sends it `docs` once it is ready.
  // Each "loaded" report carries how many frames the shell holds at that moment.
  window.__proto = function (tag, docs) {
    var f = document.createElement('iframe');
    frames[tag] = f;
    window.addEventListener('message', function (e) {
      if (e.source !== f.contentWindow || !e.data) return;
      if (e.data.type === 'kivo-shell-ready') {
        report({ tag: tag, ready: e.data.v });
        docs.forEach(function (d) { f.contentWindow.postMessage(d, '*'); });
      } else if (e.data.type === 'kivo-shell-loaded') {
        // A revision JSON cannot carry still leaves a trace: NaN and Infinity become null.
        var rev = e.data.rev === undefined ? 'missing' : e.data.rev;
        report({ tag: tag, loadedRev: rev, frames: f.contentWindow.length });
      }
    });
    f.src = 'kivoproto://localhost/shell/v1';
    document.body.appendChild(f);
  };
  window.__send = function (tag, doc) { frames[tag].contentWindow.postMessage(doc, '*'); };
  report({ ready: true });
})();
)JS";

class Pages : public testing::PageApp {
 public:
  static Pages& get() {
    static Pages* p = new Pages();
    return *p;
  }
  std::shared_ptr<AppState> state() { return state_; }

  // Runs `script` in `label`'s page and waits for the first report with `tag` that
  // satisfies `done`.
  std::optional<Json> run(const std::string& label, const std::string& script, const std::string& tag,
                          const std::function<bool(const Json&)>& done = [](const Json&) { return true; }) {
    app_->window(label)->eval(script);
    std::optional<Json> got;
    pump_until([&] {
      for (auto& r : reports())
        if (r.value("tag", "") == tag && r.value("label", "") == label && done(r)) {
          got = r;
          return true;
        }
      return false;
    });
    return got;
  }

 private:
  Pages() {
    state_ = std::make_shared<AppState>();
    static shell::Builder builder;
    builder.manage(state_);
    builder.scheme("kivoasset", &assets::handle);
    builder.scheme("kivoproto", &proto_scheme::handle);
    builder.command_handler(recording([](shell::Invocation&) { return false; }));
    auto ctx = context([](const std::string& uri, const std::string&) {
      if (uri.ends_with("/page.js")) {
        std::string script = kPageScript;
        return shell::SchemeResponse{200, {{"Content-Type", "text/javascript"}},
                                     shell::Bytes(script.begin(), script.end())};
      }
      return html(kPage, {{"Content-Security-Policy", config::csp_header()}});
    });
    if (!build(builder, std::move(ctx))) return;
    for (const char* label : {"main", "w2"})
      if (!open(small_window(label))) return;
    if (!pump_until([&] { return ready_total() >= 2; })) fail("the test pages did not load");
  }

  std::shared_ptr<AppState> state_;
};

TEST(SchemePages, OnlyTheWindowHoldingTheProjectSeesItsImages) {
  auto& pages = Pages::get();
  ASSERT_TRUE(pages.ok()) << pages.error();
  testing::TempDir scratch;
  fs::path root = scratch.path() / "proj";
  testing::spit(root / "img/pic.png", testing::png_2x3());
  pages.state()->hold(root.string(), "main");
  // The shell's scheme requests do not carry the application: the handler reads the
  // registry it was given.
  attach(pages.state());

  std::string url = testing::asset_url(root / "img/pic.png") + "?v=1";
  auto mine = pages.run("main", "window.__img('a', " + Json(url).dump() + ")", "a");
  ASSERT_TRUE(mine);
  EXPECT_TRUE((*mine)["loaded"]) << mine->dump();
  EXPECT_EQ((*mine)["width"], 2);
  EXPECT_EQ((*mine)["height"], 3);

  auto other = pages.run("w2", "window.__img('b', " + Json(url).dump() + ")", "b");
  ASSERT_TRUE(other);
  EXPECT_FALSE((*other)["loaded"]) << other->dump();

  pages.state()->hold(root.string(), "w2");
  auto now = pages.run("w2", "window.__img('c', " + Json(url + "2").dump() + ")", "c");
  ASSERT_TRUE(now);
  EXPECT_TRUE((*now)["loaded"]) << now->dump();
}

std::string doc(int rev, const std::string& html) {
  return Json{{"type", "kivo-shell-doc"}, {"rev", rev}, {"html", html}}.dump();
}

// The revisions the shell reported as loaded under `tag`, in order.
Json loaded_revs(Pages& pages, const std::string& tag) {
  Json out = Json::array();
  for (auto& r : pages.reports())
    if (r.value("tag", "") == tag && r.contains("loadedRev")) out.push_back(r["loadedRev"]);
  return out;
}

auto loaded(int rev) {
  return [rev](const Json& r) { return r.contains("loadedRev") && r["loadedRev"] == rev; };
}

// Long enough for a small document the shell had wrongly taken to load and be reported.
constexpr int kQuietSeconds = 1;

TEST(SchemePages, ThePrototypeShellShowsTheDocumentItIsSent) {
  auto& pages = Pages::get();
  ASSERT_TRUE(pages.ok()) << pages.error();
  // Messages the shell must ignore, sent on their own so that no later document can hide
  // one that was wrongly taken.
  std::string ignored = R"JS([
    { type: 'kivo-shell-doc', rev: 'not a number', html: '<p>ignored</p>' },
    { type: 'kivo-shell-doc', rev: NaN, html: '<p>ignored</p>' },
    { type: 'kivo-shell-doc', rev: Infinity, html: '<p>ignored</p>' },
    { type: 'kivo-shell-doc', html: '<p>ignored</p>' },
    { type: 'kivo-shell-doc', rev: 3, html: 42 },
    { type: 'kivo-shell-doc', rev: 4 },
    { type: 'kivo-shell-page', rev: 5, html: '<p>ignored</p>' },
    { rev: 6, html: '<p>ignored</p>' },
    'kivo-shell-doc',
    null
  ])JS";
  auto ready = pages.run("main", "window.__proto('p', " + ignored + ")", "p",
                         [](const Json& r) { return r.contains("ready"); });
  ASSERT_TRUE(ready) << "the shell never said it was ready";
  EXPECT_EQ((*ready)["ready"], 1);
  EXPECT_FALSE(pages.pump_until([&] { return !loaded_revs(pages, "p").empty(); }, kQuietSeconds))
      << loaded_revs(pages, "p").dump();

  std::string first = R"JS({ type: 'kivo-shell-doc', rev: 7, html: '<!doctype html><p>hello</p>', scheme: 'dark' })JS";
  auto done = pages.run("main", "window.__send('p', " + first + ")", "p", loaded(7));
  ASSERT_TRUE(done) << "the shell never reported the loaded document";
  EXPECT_EQ((*done)["frames"], 1);
  // Another document replaces the one on view: the shell still holds one frame.
  auto next = pages.run("main", "window.__send('p', " + doc(8, "<p>again</p>") + ")", "p", loaded(8));
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["frames"], 1);
  EXPECT_EQ(loaded_revs(pages, "p"), Json::array({7, 8}));
}

TEST(SchemePages, ADocumentSentWhileAnotherLoadsReplacesItUnseen) {
  auto& pages = Pages::get();
  ASSERT_TRUE(pages.ok()) << pages.error();
  std::string docs = "[" + doc(1, "<p>shown</p>") + "]";
  ASSERT_TRUE(pages.run("main", "window.__proto('q', " + docs + ")", "q", loaded(1)));
  // Both messages reach the shell before the first of the two documents can have loaded.
  pages.run("main",
            "window.__send('q', " + doc(2, "<p>second</p>") + "); window.__send('q', " + doc(3, "<p>third</p>") + ")",
            "q", loaded(3));
  // One more round trip, so a late report of the replaced document would have come by now.
  auto last = pages.run("main", "window.__send('q', " + doc(4, "<p>fourth</p>") + ")", "q", loaded(4));
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["frames"], 1);
  EXPECT_EQ(loaded_revs(pages, "q"), Json::array({1, 3, 4}));
}

TEST(SchemePages, APrototypeCannotReachTheApplication) {
  auto& pages = Pages::get();
  ASSERT_TRUE(pages.ok()) << pages.error();
  testing::TempDir scratch;
  fs::path root = scratch.path() / "proto";
  testing::spit(root / "pic.png", testing::png_2x3());
  pages.state()->hold(root.string(), "main");
  attach(pages.state());
  std::string asset = testing::asset_url(root / "pic.png");
  // The window itself may show the project's image; the prototype inside it may not.
  auto own = pages.run("main", "window.__img('own', " + Json(asset).dump() + ")", "own");
  ASSERT_TRUE(own);
  EXPECT_TRUE((*own)["loaded"]) << own->dump();

  // Also tries to hand its parent, the shell, a document of its own: only the shell's
  // parent may do that.
  std::string probe = R"HTML(<!doctype html><script>
function img(src) {
  return new Promise(function (done) {
    var i = new Image();
    i.onload = function () { done(true); };
    i.onerror = function () { done(false); };
    i.src = src;
  });
}
parent.postMessage({ type: 'kivo-shell-doc', rev: 99, html: '<p>hijack</p>' }, '*');
var ipc = new Promise(function (done) {
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivoIpc;
  if (!h) return done('no handler');
  h.postMessage({ n: '', c: 'test_report', a: JSON.stringify({ tag: 'leak' }) })
    .then(function () { done('answered'); }, function (e) { done(String(e && e.message || e)); });
});
var app = fetch('kivo-app://localhost/index.html').then(function () { return true; }, function () { return false; });
var gif = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
Promise.all([img(@ASSET@), img(gif), app, ipc])
  .then(function (r) {
    top.postMessage({ probe: 'reach', internals: typeof window.__KIVO_INTERNALS__, origin: self.origin,
                      asset: r[0], data: r[1], app: r[2], ipc: r[3] }, '*');
  });
</script>)HTML";
  probe.replace(probe.find("@ASSET@"), 7, Json(asset).dump());
  auto reach = pages.run("main", "window.__proto('r', [" + doc(1, probe) + "])", "reach");
  ASSERT_TRUE(reach) << "the prototype never reported";
  const Json& r = (*reach)["probe"];
  EXPECT_EQ(r["internals"], "undefined");
  EXPECT_EQ(r["origin"], "null") << "the prototype must have no origin of its own";
  EXPECT_FALSE(r["asset"]) << "the shell's policy must keep project files out";
  EXPECT_TRUE(r["data"]) << "inline images are allowed";
  EXPECT_FALSE(r["app"]) << "a prototype must not read the application's pages";
  std::string ipc = r["ipc"];
  EXPECT_TRUE(ipc == "no handler" || ipc.starts_with("Command refused")) << ipc;

  // A later document still loads; the prototype's own document never did.
  ASSERT_TRUE(pages.run("main", "window.__send('r', " + doc(2, "<p>next</p>") + ")", "r", loaded(2)));
  EXPECT_EQ(loaded_revs(pages, "r"), Json::array({1, 2}));
  for (auto& report : pages.reports()) EXPECT_NE(report.value("tag", ""), "leak");
}


// A foreign web page shown in an application view (here from a loopback HTTP server) asks
// for a project image and frames the prototype shell. The window holds the project, so
// only the page's origin stands between it and the files: it must not get the image. The
// shell is the same static page for everyone, so it loads.
constexpr const char* kForeignPage = R"HTML(<!doctype html><html><body><script>
var r = {};
function report() { if ('asset' in r && 'proto' in r) document.title = JSON.stringify(r); }
var img = new Image();
img.onload = function () { r.asset = true; report(); };
img.onerror = function () { r.asset = false; report(); };
img.src = @ASSET@;
var frame = document.createElement('iframe');
var quiet = setTimeout(function () { r.proto = false; report(); }, 5000);
window.addEventListener('message', function (e) {
  if (e.source === frame.contentWindow && e.data && e.data.type === 'kivo-shell-ready') {
    clearTimeout(quiet);
    r.proto = true;
    report();
  }
});
frame.src = 'kivoproto://localhost/shell/v1';
document.body.appendChild(frame);
</script></body></html>)HTML";

TEST(SchemePages, AForeignPageInAnApplicationViewGetsNothing) {
  auto& pages = Pages::get();
  ASSERT_TRUE(pages.ok()) << pages.error();
  testing::TempDir scratch;
  fs::path root = scratch.path() / "held";
  testing::spit(root / "pic.png", testing::png_2x3());
  pages.state()->hold(root.string(), "foreign");
  attach(pages.state());

  std::string page = kForeignPage;
  page.replace(page.find("@ASSET@"), 7, Json(testing::asset_url(root / "pic.png")).dump());
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server, nullptr,
      +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
        auto* body = static_cast<std::string*>(data);
        soup_server_message_set_status(msg, 200, nullptr);
        soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, body->data(),
                                         body->size());
      },
      &page, nullptr);
  GError* err = nullptr;
  ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) << err->message;
  GSList* uris = soup_server_get_uris(server);
  ASSERT_NE(uris, nullptr);
  int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  shell::WindowSettings s;
  s.label = "foreign";
  s.url = "http://127.0.0.1:" + std::to_string(port) + "/page.html";
  s.width = 320;
  s.height = 240;
  auto window = pages.app().create_window(s);
  ASSERT_TRUE(window) << window.error();
  WebKitWebView* view = shell::gtk::view(**window);
  Json got;
  bool reported = pages.pump_until([&] {
    const char* title = webkit_web_view_get_title(view);
    if (!title || title[0] != '{') return false;
    got = Json::parse(title, nullptr, false);
    return true;
  });
  (*window)->destroy();
  pages.pump_for(100);
  g_object_unref(server);
  pages.state()->release(root.string(), "foreign");
  ASSERT_TRUE(reported) << "the foreign page never reported";
  EXPECT_EQ(got, (Json{{"asset", false}, {"proto", true}}));

  // The application's own page in another window still gets the same image.
  pages.state()->hold(root.string(), "main");
  std::string url = testing::asset_url(root / "pic.png") + "?after";
  auto mine = pages.run("main", "window.__img('after', " + Json(url).dump() + ")", "after");
  ASSERT_TRUE(mine);
  EXPECT_TRUE((*mine)["loaded"]) << mine->dump();
  pages.state()->release(root.string(), "main");
}

}  // namespace
}  // namespace kivo::assets
