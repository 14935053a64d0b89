// The action back end: the road of one agent call, the native and headless-mode actions,
// the action listing and the recording of every finished call.
#include <gtk/gtk.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "browser/browser.hpp"
#include "control/control.hpp"
#include "control/core/internal.hpp"
#include "control/protocol/native_descriptors.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/gtk_access.hpp"
#include "platform/shell/main_thread.hpp"
#include "updates/updates.hpp"
#include "workspaces/workspaces.hpp"

namespace kivo::control {

using json = nlohmann::json;
using protocol::RpcError;
using protocol::RpcResult;

namespace {

constexpr std::string_view kNative[] = {"app.info",      "app.windows",    "app.updates",     "activity.list",
                                        "activity.pause", "activity.resume", "control.audit", "control.whoami"};
constexpr std::string_view kHeadless[] = {"headless.screenshot", "headless.updates", "headless.memory"};

const char* kUpdaterNotLoaded = "the updater is not loaded yet; try again in a moment";

std::unexpected<RpcError> failed(std::string message) {
  return std::unexpected(RpcError::make(protocol::kFailed, std::move(message)));
}

json opt_json(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

json to_plain(const nlohmann::ordered_json& o) { return json::parse(o.dump()); }

json filter(const json& list, const std::optional<std::string>& prefix) {
  if (!prefix || prefix->empty()) return list;
  json out = json::array();
  for (const auto& d : list)
    if (d.is_object() && d.contains("id") && d["id"].is_string() &&
        d["id"].get_ref<const std::string&>().starts_with(*prefix))
      out.push_back(d);
  return out;
}

// Runs `work` on a thread of its own and waits at most `limit` for it; the work goes on
// in the background when the time runs out.
void run_bounded(std::function<void()> work, std::chrono::milliseconds limit) {
  auto finished = std::make_shared<std::promise<void>>();
  auto future = finished->get_future();
  runtime::spawn_blocking([work = std::move(work), finished] {
    work();
    finished->set_value();
  });
  future.wait_for(limit);
}

}  // namespace

bool is_native(std::string_view id) {
  for (auto n : kNative)
    if (id == n) return true;
  return false;
}

bool is_headless_action(std::string_view id) {
  for (auto n : kHeadless)
    if (id == n) return true;
  return false;
}

RpcResult<bool> flag_arg(std::string_view action, const json& args, std::string_view name) {
  if (args.is_null()) return false;
  if (!args.is_object()) return std::unexpected(RpcError::invalid_params(fmt::format("{}: args must be an object", action)));
  for (auto it = args.begin(); it != args.end(); ++it)
    if (it.key() != name)
      return std::unexpected(RpcError::invalid_params(
          fmt::format("{}: unknown argument {} (expected: {})", action, it.key(), name)));
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(RpcError::invalid_params(fmt::format("{}: {} must be boolean", action, name)));
  return it->get<bool>();
}

json AppBackend::windows_json(shell::App& app) {
  auto labels = app.state<ControlState>().attached_copy();
  std::vector<bool> views;
  for (const auto& l : labels) views.push_back(workspaces::is_satellite(app, l));
  // Titles and screen states live on the main thread; no control lock is held while asking.
  auto native = shell::call_on_main([&] {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& l : labels) {
      shell::Window* w = app.window(l);
      if (!w) {
        out.emplace_back("", false);
        continue;
      }
      GtkWindow* top = shell::gtk::toplevel(*w);
      const char* title = top ? gtk_window_get_title(top) : nullptr;
      GdkWindow* gdk = top ? gtk_widget_get_window(GTK_WIDGET(top)) : nullptr;
      bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
      out.emplace_back(title ? title : "", full);
    }
    return out;
  });
  json list = json::array();
  for (std::size_t i = 0; i < labels.size(); ++i)
    list.push_back({{"label", labels[i]},
                    {"title", native[i].first},
                    {"focused", i == 0},
                    {"kind", views[i] ? "view" : "main"},
                    {"fullScreen", native[i].second}});
  return list;
}

RpcResult<json> AppBackend::native(const std::string& id, const json& args, shell::App& app,
                                   const protocol::Caller& caller) {
  auto& st = app.state<ControlState>();
  if (id == "app.info") {
    json windows = windows_json(app);
    json o;
    {
      std::lock_guard lock(st.running_mutex);
      o["endpoint"] = opt_json(st.running.endpoint);
      o["cli"] = st.running.shim ? json(st.running.shim->string()) : json(nullptr);
    }
    o["app"] = "kivo";
    o["version"] = app.context().version;
    o["protocolVersion"] = protocol::PROTOCOL_VERSION;
    o["pid"] = ::getpid();
    o["windows"] = windows;
    o["caller"] = caller.to_json();
    o["confirm"] = std::string(to_string(st.config_copy().confirm));
    o["paused"] = activity::pause_json(st.pause_copy());
    return o;
  }
  if (id == "app.windows") return windows_json(app);
  if (id == "app.updates") {
    bool check = TRY(flag_arg("app.updates", args, "check"));
    if (!updates::status_json(app)) return failed(kUpdaterNotLoaded);
    if (check) run_bounded([&app] { updates::check(app); }, kUpdateCheckWait);
    auto status = updates::status_json(app);
    if (!status) return failed(kUpdaterNotLoaded);
    return *status;
  }
  if (id == "control.audit") {
    std::uint64_t count = activity::kDefaultRows;
    if (args.is_object()) {
      auto f = activity::Filter::from_json(json{{"limit", args.value("limit", json())}});
      if (!f) return std::unexpected(RpcError::invalid_params(fmt::format("control.audit: {}", f.error())));
      if (f->limit) count = *f->limit;
    }
    count = std::clamp<std::uint64_t>(count, 1, activity::kRingSize);
    json out = json::array();
    std::lock_guard lock(st.ring_mutex);
    std::size_t from = st.ring.size() > count ? st.ring.size() - count : 0;
    for (std::size_t i = from; i < st.ring.size(); ++i) out.push_back(to_plain(st.ring[i].to_json()));
    return out;
  }
  if (id == "activity.list") {
    auto f = activity::Filter::from_json(args);
    if (!f) return std::unexpected(RpcError::invalid_params(fmt::format("activity.list: {}", f.error())));
    json rows;
    {
      std::lock_guard lock(st.ring_mutex);
      rows = activity::rows(st.ring, *f);
    }
    return json{{"entries", rows}, {"paused", activity::pause_json(st.pause_copy())}};
  }
  if (id == "control.whoami") return json{{"caller", caller.to_json()}, {"label", caller.label()}};
  if (id == "activity.pause") {
    if (auto current = st.pause_copy()) return json{{"paused", activity::pause_json(current)}, {"already", true}};
    activity::Pause p{"agent", caller.label(), detail::now_ms()};
    set_paused(app, p);
    return json{{"paused", activity::pause_json(p)}};
  }
  if (id == "activity.resume") {
    auto current = st.pause_copy();
    if (!current) return json{{"paused", nullptr}, {"already", true}};
    if (current->by == "user")
      return std::unexpected(RpcError::make(
          protocol::kPausedByUser,
          "the kivo user paused agents, and only they can resume them (kivo's Activity panel or View \u203a Pause All "
          "Agents). Tell the user what you need to continue."));
    set_paused(app, std::nullopt);
    return json{{"paused", nullptr}};
  }
  return std::unexpected(RpcError::make(protocol::kUnknownAction, fmt::format("unknown action {}", id)));
}

RpcResult<json> AppBackend::headless_action(const std::string& id, const json& args, shell::App& app) {
  auto str = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (id == "headless.screenshot") {
    auto path = str("path");
    if (!path || path->size() < 4 || !path->starts_with("/") || !path->ends_with(".png"))
      return failed("path: an absolute .png path is required");
    std::string label = str("window").value_or("main");
    bool open = shell::call_on_main([&] { return app.window(label) != nullptr; });
    if (!open) return failed(fmt::format("no window {}", label));
    auto image = headless::capture();
    if (!image) return failed(image.error());
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
    out.close();
    if (!out) return failed(fmt::format("cannot write {}: {}", *path, std::strerror(errno)));
    return json{{"path", *path}, {"window", label}};
  }
  std::string op = str("op").value_or("status");
  if (id == "headless.updates") {
    auto status = [&]() -> RpcResult<json> {
      auto s = updates::status_json(app);
      if (!s) return failed(kUpdaterNotLoaded);
      return *s;
    };
    if (op == "status") return status();
    if (op == "check") {
      updates::check(app);
      return status();
    }
    if (op == "install") {
      bool force = false;
      if (args.is_object() && args.contains("force")) {
        const auto& f = args["force"];
        force = (f.is_boolean() && f.get<bool>()) || (f.is_string() && f.get<std::string>() == "true");
      }
      auto busy = updates::busy_terminals(app);
      if (busy > 0 && !force) return json{{"busy", busy}};
      if (!updates::update_ready(app)) return failed("no update is ready");
      updates::headless_action(app);
      return json{{"installing", true}};
    }
    return failed(fmt::format("unknown op {}", op));
  }
  // headless.memory
  if (auto loaded = browser::ensure_loaded(app); !loaded) return failed(loaded.error());
  if (op == "status") {
    auto report = browser::memory::refresh(app);
    if (!report) return failed(report.error());
    return *report;
  }
  if (op == "tick") {
    auto first = browser::memory::refresh(app);
    if (!first) return failed(first.error());
    std::string pressure = first->value("pressure", "");
    int level = (pressure == "warn" || pressure == "warning") ? 1 : pressure == "critical" ? 2 : 0;
    browser::lifecycle::tick(app, level);
    auto second = browser::memory::refresh(app);
    if (!second) return failed(second.error());
    return *second;
  }
  if (op == "pressure") return failed("a fake memory pressure exists only in debug builds");
  return failed(fmt::format("unknown op {} (status | tick | pressure)", op));
}

void AppBackend::record_with(shell::App& app, const protocol::Caller& caller, const protocol::CallParams& params,
                             const std::optional<std::string>& window, const Outcome& outcome,
                             std::chrono::steady_clock::time_point started,
                             const std::optional<std::string>& call_id, const std::optional<activity::Meta>& meta) {
  auto& st = app.state<ControlState>();
  AuditEntry e;
  e.effect = activity::clean_effect(meta ? meta->effect : std::nullopt);
  if (!e.effect) {
    const auto& a = params.action;
    if (a == "app.info" || a == "app.updates" || a == "app.windows" || a == "control.audit" ||
        a == "activity.list" || a == "control.whoami")
      e.effect = "read";
    else if (a == "activity.pause" || a == "activity.resume")
      e.effect = "change";
  }
  e.id = st.next_id();
  e.at = detail::now_ms();
  e.caller = caller.label();
  e.caller_kind = std::string(protocol::to_string(caller.kind));
  e.pty = caller.pty;
  e.action = params.action;
  e.args = bound_chars(protocol::compact(summarize_args(params.action, params.args)));
  e.window = window;
  if (!outcome) {
    e.ok = false;
    e.error = activity::redact_text(outcome.error().message);
  }
  e.ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  e.call_id = call_id;
  if (meta) {
    if (meta->summary) e.summary = activity::redact_text(*meta->summary);
    if (meta->target) e.target = activity::clean_target(*meta->target);
    if (meta->undo) e.undo = activity::clean_undo(*meta->undo);
  }
  e.actor = "agent";
  push_entry(app, std::move(e));
}

void AppBackend::call(const protocol::Caller& caller, const protocol::CallParams& params,
                      std::chrono::milliseconds timeout, server::Cancel cancel, server::Completion done) {
  auto started = std::chrono::steady_clock::now();
  const std::string& id = params.action;
  if (id.size() >= 2 && id.starts_with("__"))
    return done(std::unexpected(RpcError::make(protocol::kUnknownAction, fmt::format("unknown action {}", id))));
  shell::App& app = *app_;
  if (headless::on() && is_headless_action(id)) {
    runtime::spawn_blocking([&app, id, args = params.args, done] { done(headless_action(id, args, app)); });
    return;
  }
  auto& st = app.state<ControlState>();
  std::optional<RpcError> refusal;
  {
    std::lock_guard lock(st.pause_mutex);
    refusal = activity::pause_gate(st.pause, id);
  }
  if (!refusal) {
    if (auto path = proto_key(params.args, "args"))
      refusal = RpcError::invalid_params(
          fmt::format("{}: `__proto__` is not allowed in arguments (send plain JSON objects)", *path));
  }
  if (refusal) {
    record_with(app, caller, params, std::nullopt, std::unexpected(*refusal), started, std::nullopt, std::nullopt);
    return done(std::unexpected(*refusal));
  }
  // Exactly one of the normal ends and the abandonment records the call.
  auto armed = std::make_shared<std::atomic<bool>>(true);
  cancel.on_cancel([&app, armed, caller, params, started] {
    if (!armed->exchange(false)) return;
    // The connection's thread hears the hang-up; the record goes to a file.
    runtime::spawn_blocking([&app, caller, params, started] {
      record_with(app, caller, params, std::nullopt,
                  failed("cancelled: the agent hung up or cancelled before kivo answered (the action may have run)"),
                  started, std::nullopt, std::nullopt);
    });
  });
  if (is_native(id)) {
    runtime::spawn_blocking([&app, armed, caller, params, started, done] {
      auto result = native(params.action, params.args, app, caller);
      if (armed->exchange(false) && params.action != "control.audit" && params.action != "activity.list")
        record_with(app, caller, params, std::nullopt, result, started, std::nullopt, std::nullopt);
      done(std::move(result));
    });
    return;
  }
  runtime::spawn_blocking([&app, armed, caller, params, timeout, cancel, done, started] {
    detail::pick_window(app, caller, params.window, cancel,
                        [&app, armed, caller, params, timeout, cancel, done, started](RpcResult<std::string> window) {
      if (!window) {
        if (armed->exchange(false))
          record_with(app, caller, params, std::nullopt, std::unexpected(window.error()), started, std::nullopt,
                      std::nullopt);
        return done(std::unexpected(window.error()));
      }
      std::string call_id = fmt::format("c{}", app.state<ControlState>().next_id());
      detail::ui_call(app, *window, call_id, params.action, params.args, caller, timeout, cancel,
                      [&app, armed, caller, params, done, started, w = *window, call_id](
                          Outcome outcome, std::optional<activity::Meta> meta) {
                        if (armed->exchange(false))
                          record_with(app, caller, params, w, outcome, started, call_id, meta);
                        done(std::move(outcome));
                      });
    });
  });
}

void AppBackend::list(const protocol::Caller& caller, const protocol::ListParams& params, server::Cancel cancel,
                      server::Completion done) {
  shell::App& app = *app_;
  auto prefix = params.prefix;
  runtime::spawn_blocking([&app, caller, params, cancel, done, prefix] {
    detail::pick_window(app, caller, params.window, cancel, [&app, caller, cancel, done, prefix](RpcResult<std::string> window) {
      json natives = protocol::native_descriptors();
      if (!window) return done(json{{"actions", filter(natives, prefix)}, {"warning", window.error().message}});
      std::string call_id = fmt::format("c{}", app.state<ControlState>().next_id());
      detail::ui_call(app, *window, call_id, "__list", json::object(), caller, kListTimeout, cancel,
                      [natives, done, prefix](Outcome outcome, std::optional<activity::Meta>) mutable {
                        if (!outcome)
                          return done(json{{"actions", filter(natives, prefix)}, {"warning", outcome.error().message}});
                        if (outcome->is_object() && outcome->contains("actions") && (*outcome)["actions"].is_array())
                          for (const auto& d : (*outcome)["actions"]) natives.push_back(d);
                        done(json{{"actions", filter(natives, prefix)}});
                      });
    });
  });
}

std::string AppBackend::actions_version() {
  auto& st = app_->state<ControlState>();
  std::size_t attached;
  {
    std::lock_guard lock(st.attached_mutex);
    attached = st.attached.size();
  }
  return fmt::format("{}:{}:{}", ::getpid(), st.generation.load(), attached);
}

}  // namespace kivo::control
