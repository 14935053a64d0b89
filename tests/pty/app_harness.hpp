#pragma once
// A real shell application for the terminal commands: two windows whose pages call the
// pty_ commands through the real page bridge, with per-call channels that report every
// terminal event back to the test.
#include <algorithm>
#include <atomic>

#include "../support/page_app.hpp"
#include "files/app_state.hpp"
#include "platform/shell/main_thread.hpp"
#include "pty/pty.hpp"

namespace kivo::testing {

// Shortened times: a hand-off reaper wakes after 1.5 s and ends what was handed off for a
// second; kept processes are looked at every 300 ms.
inline pty::Timings test_timings() {
  pty::Timings t;
  t.reaper_sleep = std::chrono::milliseconds(1500);
  t.handoff_limit = std::chrono::milliseconds(1000);
  t.kept_poll = std::chrono::milliseconds(300);
  return t;
}

// What the tests' control link saw.
struct LinkLog {
  std::mutex mutex;
  std::vector<std::string> issued, bound, revoked, rebound;
  std::vector<std::string> copy(std::vector<std::string>& v) {
    std::lock_guard lock(mutex);
    return v;
  }
};

class PtyApp : public PageApp {
 public:
  static PtyApp& get() {
    static PtyApp* h = new PtyApp();
    return *h;
  }

  std::shared_ptr<pty::PtyState> state() { return app().try_state<pty::PtyState>(); }
  LinkLog& link() { return log_; }

  // Opens a project for a window.
  void open_project(const std::string& root, const std::string& label) {
    app().state<AppState>().hold(root, label);
  }

  // Starts `name` from `label`'s page with a fresh channel as "onData"; answers the tag
  // under which both the answer and the channel's events are reported. With `as_text` the
  // answer is reported as the page's JSON text ("text"), members in the order they came.
  std::string open_stream(const std::string& label, const std::string& name, const Json& args, bool as_text = false) {
    std::string tag = "s" + std::to_string(++streams_);
    shell::Window* w = app().window(label);
    if (!w) return "";
    w->eval("window.__open(" + Json(tag).dump() + "," + Json(name).dump() + "," + args.dump() + "," +
            (as_text ? "true" : "false") + ")");
    return tag;
  }

  // The member names of each event of the channel `tag` as the page received it, in order.
  std::vector<std::vector<std::string>> stream_keys(const std::string& tag) {
    std::vector<std::vector<std::string>> out;
    for (auto& r : stream_reports(tag)) out.push_back(r.value("keys", std::vector<std::string>{}));
    return out;
  }

  // The events that arrived on the channel `tag`, in the page's order: each report is a
  // command of its own, and commands may reach the test on different threads, so the page
  // numbers them.
  std::vector<Json> stream(const std::string& tag) {
    std::vector<Json> out;
    for (auto& r : stream_reports(tag)) out.push_back(r["ev"]);
    return out;
  }
  // The page's reports of the channel `tag`, in the page's order.
  std::vector<Json> stream_reports(const std::string& tag) {
    std::vector<Json> picked;
    for (auto& r : reports())
      if (r.value("stream", "") == tag) picked.push_back(r);
    std::stable_sort(picked.begin(), picked.end(),
                     [](const Json& a, const Json& b) { return a.value("seq", 0ull) < b.value("seq", 0ull); });
    return picked;
  }
  std::string text(const std::string& tag) {
    std::string out;
    for (auto& e : stream(tag))
      if (e.value("type", "") == "data") out += e.value("data", "");  // long ones: their last 64 characters
    return out;
  }
  std::uint64_t units(const std::string& tag) {
    std::uint64_t n = 0;
    for (auto& e : stream(tag))
      if (e.value("type", "") == "data") n += e.value("units", 0ull);
    return n;
  }
  bool wait_text(const std::string& tag, const std::string& needle, int seconds = kWaitSeconds) {
    return pump_until([&] { return text(tag).find(needle) != std::string::npos; }, seconds);
  }
  std::optional<Json> exit_event(const std::string& tag) {
    auto evs = stream(tag);
    if (!evs.empty() && evs.back().value("type", "") == "exit") return evs.back();
    return std::nullopt;
  }

 private:
  PtyApp() {
    static shell::Builder builder;
    builder.manage(std::make_shared<AppState>());
    auto state = std::make_shared<pty::PtyState>(test_timings());
    state->control.inject_env = [this](shell::App&, const std::string& window, std::map<std::string, std::string>& env) {
      std::string token = "token-" + std::to_string(++tokens_);
      env["KIVO_CONTROL_TOKEN"] = token;
      env["KIVO_TERMINAL"] = "1";
      std::lock_guard lock(log_.mutex);
      log_.issued.push_back(window + ":" + token);
      return std::optional<std::string>(token);
    };
    state->control.bind = [this](shell::App&, const std::string& token, const std::string& session) {
      std::lock_guard lock(log_.mutex);
      log_.bound.push_back(token + ":" + session);
    };
    state->control.revoke = [this](shell::App&, const std::string& token) {
      std::lock_guard lock(log_.mutex);
      log_.revoked.push_back(token);
    };
    state->control.rebind = [this](shell::App&, const std::string& session, const std::string& window) {
      std::lock_guard lock(log_.mutex);
      log_.rebound.push_back(session + ":" + window);
    };
    builder.manage(state);
    builder.command_handler(recording(&pty::handler));
    const char* extra = R"JS(
  window.__open = function (tag, name, args, asText) {
    args.onData = { __channel: K.transformCallback(function (ev) {
      var r = { type: ev.type };
      if (ev.type === 'data') { r.units = ev.data.length; r.data = ev.data.length > 8192 ? ev.data.slice(-64) : ev.data; }
      if (ev.type === 'exit') r.code = ev.code;
      if (ev.type === 'fg') { r.name = ev.name; r.shell = ev.shell; r.keys = Object.keys(ev).join(','); }
      window.__seq = (window.__seq || 0) + 1;
      report({ stream: tag, ev: r, keys: Object.keys(ev), seq: window.__seq });
    }) };
    (asText ? window.__callText : window.__call)(tag, name, args);
  };
)JS";
    if (!build(builder, context(report_page({"pty:kept-gone"}, extra)))) return;
    for (const char* label : {"main", "w2"})
      if (!open(small_window(label))) return;
    if (!pump_until([&] { return ready_total() >= 2; })) fail("the test pages did not load");
  }

  LinkLog log_;
  std::atomic<int> tokens_{0};
  int streams_ = 0;
};

}  // namespace kivo::testing
