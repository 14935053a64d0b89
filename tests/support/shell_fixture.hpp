#pragma once
// A real window shell under Xvfb for the tests: one application per test, pages served
// from a map, and helpers that run the GTK loop until something happens or a timer fails
// the test.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/shell/gtk_access.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Runs the default main context until `done` holds; false when `timeout` passed first.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    bool any = false;
    while (g_main_context_iteration(nullptr, FALSE)) any = true;
    if (!any) std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, span + 1s);
}

struct JsOutcome {
  bool done = false;
  Json value;
  std::string error;
};

// Runs `body` as an async function in the top frame of the window's page and answers its
// result as JSON (the awaited value). Fails the test on a timer.
inline Json run_js(shell::Window& window, const std::string& body, std::chrono::milliseconds timeout = 30s) {
  // Heap-held: after a timeout WebKit may still call back into it.
  auto* out = new JsOutcome();
  webkit_web_view_call_async_javascript_function(
      shell::gtk::view(window), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* obj, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<JsOutcome*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (!v) {
          o->error = err ? err->message : "failed";
          g_clear_error(&err);
        } else {
          char* text = jsc_value_to_json(v, 0);
          o->value = text ? Json::parse(text, nullptr, false) : Json();
          g_free(text);
          g_object_unref(v);
        }
        o->done = true;
      },
      out);
  bool finished = pump_until([&] { return out->done; }, timeout);
  EXPECT_TRUE(finished) << "script did not finish: " << body;
  if (!finished) return Json("<timeout>");
  EXPECT_EQ(out->error, "") << body;
  Json value = std::move(out->value);
  delete out;
  return value;
}

inline bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// Run before the bridge takes its copy of the JSON writer: lets a test hand the bridge an
// argument text as it is. The page's writer never gives a key twice, but the message channel
// itself carries any text.
inline constexpr const char* kRawArgumentsScript = R"(
  (function () {
    const stringify = JSON.stringify;
    JSON.stringify = function (value, ...rest) {
      if (value && typeof value.__rawArguments === 'string') return value.__rawArguments;
      return stringify.call(this, value, ...rest);
    };
  })();)";

// One application with a page map; tests fill `pages` and the hooks before start().
class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  }

  // Builds the application with the test's pages, command handler and permission check.
  shell::App& start() {
    shell::Context ctx;
    ctx.identifier = "com.tarnwick.kivo.test";
    ctx.product_name = "kivo";
    ctx.version = "1.1.3";
    auto pages = pages_;
    ctx.serve_asset = [pages](const std::string& uri, const std::string&) {
      std::string path = uri.substr(std::string(shell::kAppOrigin).size());
      if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
      auto it = pages.find(path);
      if (it == pages.end()) return shell::SchemeResponse{404, {{"Content-Type", "text/plain"}}, {}};
      std::string type = path.ends_with(".json") ? "application/json" : "text/html; charset=utf-8";
      return shell::SchemeResponse{200,
                                   {{"Content-Type", type}, {"Access-Control-Allow-Origin", shell::kAppOrigin}},
                                   shell::Bytes(it->second.begin(), it->second.end())};
    };
    ctx.allow_plugin_command = allow_;
    ctx.plugins = plugin_settings_;
    if (command_) builder_.command_handler(command_);
    if (window_hook_) builder_.on_window_event(window_hook_);
    for (auto& p : plugins_) builder_.plugin(std::move(p));
    plugins_.clear();
    for (auto& [name, handler] : schemes_) builder_.scheme(name, handler);
    auto app = builder_.build(std::move(ctx));
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error());
    app_ = *app;
    return *app_;
  }

  // Opens a window on `path` and waits until the bridge exists there (or `expect_bridge`
  // is false and the page has loaded).
  shell::Window& open(const std::string& label, const std::string& path, bool expect_bridge = true) {
    shell::WindowSettings s;
    s.label = label;
    s.url = path;
    s.width = 400;
    s.height = 300;
    auto w = app_->create_window(s);
    EXPECT_TRUE(w.has_value());
    shell::Window& window = **w;
    WebKitWebView* view = shell::gtk::view(window);
    bool ok = pump_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); });
    EXPECT_TRUE(ok) << "page did not load: " << path;
    if (expect_bridge) {
      // The first load may still be committing when the view reports it; ask a few times.
      Json kind;
      for (int i = 0; i < 50; ++i) {
        kind = run_js(window, "return typeof window.__KIVO_INTERNALS__;");
        if (kind == "object") break;
        pump_for(100ms);
      }
      EXPECT_EQ(kind, "object");
    }
    return window;
  }

  std::map<std::string, std::string> pages_;
  shell::CommandHandler command_;
  std::function<std::optional<Json>(const std::string&, const std::string&)> allow_;
  std::vector<std::pair<std::string, shell::SchemeHandler>> schemes_;
  std::function<void(shell::App&, const std::string&, shell::WindowEvent&)> window_hook_;
  std::vector<std::unique_ptr<shell::Plugin>> plugins_;
  std::map<std::string, Json> plugin_settings_;
  shell::Builder builder_;
  shell::App* app_ = nullptr;
};

}  // namespace kivo::test
