#pragma once
// A real shell application for the workspace commands: two GTK windows with WebKit views
// whose pages listen to "workspaces:changed" and call commands through the real page
// bridge, the real window-event hook, and a data directory of its own. One application
// per test process.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "app/hooks.hpp"
#include "workspaces/workspaces.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::testing::ws {

using Json = nlohmann::json;

// Each page reports: {"label", "ready": true}, {"label", "event", "payload"} and
// {"label", "call", "ok", "value" or "error"}.
inline constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
(function () {
  var K = window.__KIVO_INTERNALS__;
  var label = K.metadata.currentWindow.label;
  function report(r) { r.label = label; return K.invoke('test_report', r); }
  ['workspaces:changed'].forEach(function (name) {
    K.listen(name, function (e) { report({ event: e.event, payload: e.payload === undefined ? null : e.payload }); });
  });
  window.__call = function (tag, name, args) {
    K.invoke(name, args).then(function (v) { report({ call: tag, ok: true, value: v === undefined ? null : v }); },
                              function (e) { report({ call: tag, ok: false, error: String(e) }); });
  };
  report({ ready: true });
})();
</script></body></html>)HTML";

// Seconds any wait of the harness may take before the test fails instead of hanging.
inline constexpr int kWaitSeconds = 20;

class AppHarness {
 public:
  // The process's application, built on first use with windows "main" and "w2".
  static AppHarness& get() {
    static AppHarness* h = new AppHarness();
    return *h;
  }

  shell::App& app() { return *app_; }
  bool ok() const { return app_ != nullptr; }
  const std::string& error() const { return error_; }

  // Runs the GTK loop until `done` holds or the time is up; answers whether it held.
  bool pump_until(const std::function<bool()>& done, int seconds = kWaitSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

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

  // Calls a command from `label`'s page through the real bridge and waits for its answer
  // ({"ok", "value"} or {"ok", "error"}).
  Json call(const std::string& label, const std::string& name, const Json& args) {
    return call_js(label, name, args.dump());
  }

  // The same with the arguments given as a script expression (an ArrayBuffer, say).
  Json call_js(const std::string& label, const std::string& name, const std::string& args_js) {
    std::string tag = std::to_string(++next_tag_);
    shell::Window* w = app_->window(label);
    if (!w) return Json{{"ok", false}, {"error", "no window " + label}};
    w->eval("window.__call(" + Json(tag).dump() + "," + Json(name).dump() + "," + args_js + ")");
    std::optional<Json> answer;
    bool got = pump_until([&] {
      for (auto& r : reports())
        if (r.value("call", "") == tag) {
          answer = r;
          return true;
        }
      return false;
    });
    if (!got) return Json{{"ok", false}, {"error", "timed out waiting for " + name}};
    return *answer;
  }

 private:
  AppHarness() {
    static shell::Builder builder;
    char tmpl[] = "/tmp/kivo-ws-app-XXXXXX";
    if (::mkdtemp(tmpl)) {
      home_ = tmpl;
      ::setenv("XDG_DATA_HOME", tmpl, 1);
    }
    builder.manage(std::make_shared<workspaces::WsState>());
    builder.on_window_event(&window_event_hook);
    builder.command_handler([this](shell::Invocation& inv) {
      if (inv.name == "test_report") {
        {
          std::lock_guard lock(mutex_);
          reports_.push_back(inv.args);
        }
        inv.responder->resolve(nullptr);
        return true;
      }
      return workspaces::handler(inv);
    });
    shell::Context ctx;
    ctx.identifier = "com.tarnwick.kivo";
    ctx.product_name = "kivo";
    ctx.version = "0.0.0";
    ctx.serve_asset = [](const std::string&, const std::string&) {
      std::string page = kPage;
      return shell::SchemeResponse{200,
                                   {{"Content-Type", "text/html; charset=utf-8"}},
                                   shell::Bytes(page.begin(), page.end())};
    };
    auto built = builder.build(std::move(ctx));
    if (!built) {
      error_ = built.error();
      return;
    }
    app_ = *built;
    for (const char* label : {"main", "w2"}) {
      if (auto opened = open_window(label); !opened) {
        error_ = opened.error();
        app_ = nullptr;
        return;
      }
    }
  }

 public:
  // The folder the application keeps its documents in ("{data}/{identifier}/store").
  std::string store() const { return home_ + "/com.tarnwick.kivo/store"; }

  // Opens a window with the test page and waits until its page is ready.
  Status open_window(const std::string& label) {
    auto before = ready_count(label);
    shell::WindowSettings s;
    s.label = label;
    s.url = "index.html";
    s.width = 320;
    s.height = 240;
    auto w = app_->create_window(s);
    if (!w) return std::unexpected(w.error());
    if (!pump_until([&] { return ready_count(label) > before; })) return std::unexpected("the test page did not load");
    return {};
  }

  // Destroys a window and waits until the shell no longer lists it.
  bool destroy_window(const std::string& label) {
    if (auto* w = app_->window(label)) w->destroy();
    return pump_until([&] {
      auto labels = app_->window_labels();
      return std::find(labels.begin(), labels.end(), label) == labels.end();
    });
  }

 private:
  int ready_count(const std::string& label) {
    int n = 0;
    for (auto& r : reports())
      if (r.value("ready", false) && r.value("label", "") == label) ++n;
    return n;
  }

  shell::App* app_ = nullptr;
  std::string error_;
  std::string home_;
  std::mutex mutex_;
  std::deque<Json> reports_;
  int next_tag_ = 0;
};

}  // namespace kivo::testing::ws
