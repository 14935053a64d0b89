#pragma once
// The common ground of the tests that drive a real shell application: GTK windows with
// WebKit views whose pages report back to the test through a test command (what they
// hear, and the answers of the commands they call through the real page bridge), and a
// GTK loop pumped until a condition holds or a deadline passes. Each test program derives
// its one application per process from `PageApp`, adding the state and commands it tests.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/shell.hpp"
#include "shell_fixture.hpp"

namespace kivo::testing {

using Json = nlohmann::json;

// Seconds any wait of a harness may take before the test fails instead of hanging.
inline constexpr int kWaitSeconds = 20;

// A test page. It reports {"label", "ready": true} once loaded, {"label", "event",
// "payload"} for every event named in `events`, and {"label", "call", "ok", "value" or
// "error"} for each command started with window.__call(tag, name, args); window.__callText
// reports the value as the page's JSON text ("text"), which keeps the order of its members.
// `extra` is script the page runs before it defines window.__call.
inline std::string report_page(std::initializer_list<std::string_view> events, std::string_view extra = "") {
  std::string names;
  for (auto name : events) {
    if (!names.empty()) names += ", ";
    names += "'" + std::string(name) + "'";
  }
  std::string page = R"HTML(<!doctype html><html><body><script>
(function () {
  var K = window.__KIVO_INTERNALS__;
  var label = K.metadata.currentWindow.label;
  function report(r) { r.label = label; return K.invoke('test_report', r); }
  [)HTML";
  page += names;
  page += R"HTML(].forEach(function (name) {
    K.listen(name, function (e) { report({ event: e.event, payload: e.payload === undefined ? null : e.payload }); });
  });
)HTML";
  page += extra;
  page += R"HTML(  window.__call = function (tag, name, args) {
    K.invoke(name, args).then(function (v) { report({ call: tag, ok: true, value: v === undefined ? null : v }); },
                              function (e) { report({ call: tag, ok: false, error: String(e) }); });
  };
  window.__callText = function (tag, name, args) {
    K.invoke(name, args).then(function (v) { report({ call: tag, ok: true, text: JSON.stringify(v) }); },
                              function (e) { report({ call: tag, ok: false, error: String(e) }); });
  };
  report({ ready: true });
})();
</script></body></html>)HTML";
  return page;
}

class PageApp {
 public:
  shell::App& app() { return *app_; }
  bool ok() const { return app_ != nullptr; }
  const std::string& error() const { return error_; }

  // Runs the GTK loop until `done` holds or the time is up; answers whether it held.
  bool pump_until(const std::function<bool()>& done, int seconds = kWaitSeconds) {
    return test::pump_until(done, std::chrono::seconds(seconds));
  }

  // Runs the GTK loop for `ms` milliseconds.
  void pump_for(int ms) { test::pump_for(std::chrono::milliseconds(ms)); }

  // Forgets every report received so far.
  void clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

  std::vector<Json> reports() {
    std::lock_guard lock(mutex_);
    return {reports_.begin(), reports_.end()};
  }

  // The events of `name` that `label`'s page received.
  std::vector<Json> events(const std::string& label, const std::string& name) {
    std::vector<Json> out;
    for (auto& r : reports())
      if (r.value("label", "") == label && r.value("event", "") == name) out.push_back(r["payload"]);
    return out;
  }

  // How often the page of `label` reported that it is ready (once per load).
  int ready_count(const std::string& label) {
    int n = 0;
    for (auto& r : reports())
      if (r.value("ready", false) && r.value("label", "") == label) ++n;
    return n;
  }

  // Whether the page of `label` has reported that it is ready.
  bool ready(const std::string& label) { return ready_count(label) > 0; }

  // How many ready reports came from all pages together.
  int ready_total() {
    int n = 0;
    for (auto& r : reports())
      if (r.value("ready", false)) ++n;
    return n;
  }

  // Starts a command from the page of `label` and answers its tag (empty when there is no
  // such window); `answer` waits for it. The arguments are a script expression, so they
  // can be what JSON cannot say (an ArrayBuffer, say).
  std::string start_js(const std::string& label, const std::string& name, const std::string& args_js) {
    std::string tag = std::to_string(++next_tag_);
    shell::Window* w = app_->window(label);
    if (!w) return "";
    w->eval("window.__call(" + Json(tag).dump() + "," + Json(name).dump() + "," + args_js + ")");
    return tag;
  }
  std::string start(const std::string& label, const std::string& name, const Json& args) {
    return start_js(label, name, args.dump());
  }

  // Waits for the answer of the call `tag` ({"ok", "value"} or {"ok", "error"}).
  Json answer(const std::string& tag, const std::string& name) {
    std::optional<Json> got;
    bool done = pump_until([&] {
      for (auto& r : reports())
        if (r.value("call", "") == tag) {
          got = r;
          return true;
        }
      return false;
    });
    if (!done || tag.empty()) return Json{{"ok", false}, {"error", "timed out waiting for " + name}};
    return *got;
  }

  // Calls a command from `label`'s page through the real bridge and waits for its answer.
  Json call(const std::string& label, const std::string& name, const Json& args) {
    return call_js(label, name, args.dump());
  }

  // The same with the arguments given as a script expression.
  Json call_js(const std::string& label, const std::string& name, const std::string& args_js) {
    if (!app_->window(label)) {
      ++next_tag_;
      return Json{{"ok", false}, {"error", "no window " + label}};
    }
    return answer(start_js(label, name, args_js), name);
  }

  // Calls a command as `call` does and answers the value as the page received it, written as
  // JSON text by the page (members in the order they arrived), or "error: …".
  std::string call_text(const std::string& label, const std::string& name, const Json& args) {
    shell::Window* w = app_->window(label);
    if (!w) return "error: no window " + label;
    std::string tag = std::to_string(++next_tag_);
    w->eval("window.__callText(" + Json(tag).dump() + "," + Json(name).dump() + "," + args.dump() + ")");
    Json got = answer(tag, name);
    if (!got.value("ok", false)) return "error: " + got.value("error", std::string("no answer"));
    return got.value("text", std::string());
  }

 protected:
  PageApp() = default;
  ~PageApp() = default;
  PageApp(const PageApp&) = delete;
  PageApp& operator=(const PageApp&) = delete;

  // A command handler that keeps the pages' reports and hands every other command to `next`.
  shell::CommandHandler recording(shell::CommandHandler next) {
    return [this, next = std::move(next)](shell::Invocation& inv) {
      if (inv.name != "test_report") return next(inv);
      {
        std::lock_guard lock(mutex_);
        reports_.push_back(inv.args);
      }
      inv.responder->resolve(nullptr);
      return true;
    };
  }

  // An HTML answer of the asset server.
  static shell::SchemeResponse html(const std::string& page,
                                    std::vector<std::pair<std::string, std::string>> more_headers = {}) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "text/html; charset=utf-8"}};
    for (auto& h : more_headers) headers.push_back(std::move(h));
    return shell::SchemeResponse{200, std::move(headers), shell::Bytes(page.begin(), page.end())};
  }

  // The application's identity, with `serve` answering for the app origin.
  static shell::Context context(decltype(shell::Context::serve_asset) serve) {
    shell::Context ctx;
    ctx.identifier = "com.tarnwick.kivo";
    ctx.product_name = "kivo";
    ctx.version = "0.0.0";
    ctx.serve_asset = std::move(serve);
    return ctx;
  }

  // The same, serving `page` for every path.
  static shell::Context context(std::string page) {
    return context([page = std::move(page)](const std::string&, const std::string&) { return html(page); });
  }

  // A small window showing the app origin's index page.
  static shell::WindowSettings small_window(const std::string& label) {
    shell::WindowSettings s;
    s.label = label;
    s.width = 320;
    s.height = 240;
    return s;
  }

  // Builds the application; on failure keeps the error and answers false.
  bool build(shell::Builder& builder, shell::Context ctx) {
    auto built = builder.build(std::move(ctx));
    if (!built) return fail(built.error());
    app_ = *built;
    return true;
  }

  // Opens a window; on failure keeps the error, drops the application and answers false.
  bool open(const shell::WindowSettings& s) {
    if (auto w = app_->create_window(s); !w) return fail(w.error());
    return true;
  }

  bool fail(std::string error) {
    error_ = std::move(error);
    app_ = nullptr;
    return false;
  }

  shell::App* app_ = nullptr;

 private:
  std::string error_;
  std::mutex mutex_;
  std::deque<Json> reports_;
  int next_tag_ = 0;
};

}  // namespace kivo::testing
