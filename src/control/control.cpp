// The "control_" command group of the interface.
#include "control/control.hpp"

#include <functional>
#include <map>

#include <fmt/format.h>

#include "platform/shell/args.hpp"
#include "control/agents/commands.hpp"
#include "control/core/internal.hpp"
#include "platform/runtime/runtime.hpp"

namespace kivo::control {

using json = nlohmann::json;

namespace {

using Body = void (*)(shell::Invocation&);

ControlState& state_of(shell::Invocation& call) { return call.app->state<ControlState>(); }

void answer(shell::Invocation& call, const Status& done, json value = nullptr) {
  if (done) call.responder->resolve(std::move(value));
  else call.responder->reject(done.error());
}

// A task body: the invocation is copied into a blocking-pool task that answers when done.
void as_task(shell::Invocation& call, void (*body)(shell::Invocation&)) {
  runtime::spawn_blocking([call, body]() mutable { body(call); });
}

void status(shell::Invocation& call) { call.responder->resolve(status_of(*call.app)); }

void rotate(shell::Invocation& call) {
  apply_external(*call.app);
  call.responder->resolve(status_of(*call.app));
}

void pause(shell::Invocation& call) {
  auto paused = args::required<bool>(call, "paused");
  if (args::rejected(call, paused)) return;
  call.responder->resolve(control_pause(*call.app, call.window, *paused));
}

void reply(shell::Invocation& call) {
  auto r = args::required<json>(call, "reply");
  if (args::rejected(call, r)) return;
  auto settled = control_reply(*call.app, call.window, *r);
  if (!settled && !settled.error().starts_with("no pending agent call"))
    return call.responder->reject(args::invalid(call.name, "reply", settled.error()));
  answer(call, settled);
}

void audit(shell::Invocation& call) {
  auto limit = args::optional<std::uint64_t>(call, "limit");
  if (args::rejected(call, limit)) return;
  std::uint64_t count = std::min<std::uint64_t>(limit->value_or(kAuditDefault), activity::kRingSize);
  auto& st = state_of(call);
  json out = json::array();
  std::lock_guard lock(st.ring_mutex);
  std::size_t from = st.ring.size() > count ? st.ring.size() - count : 0;
  for (std::size_t i = from; i < st.ring.size(); ++i) out.push_back(json::parse(st.ring[i].line()));
  call.responder->resolve(std::move(out));
}

void attach(shell::Invocation& call) {
  control_attach(*call.app, call.window);
  call.responder->resolve(nullptr);
}

void detach(shell::Invocation& call) {
  control_detach(*call.app, call.window);
  call.responder->resolve(nullptr);
}

void actions_changed(shell::Invocation& call) {
  state_of(call).generation.fetch_add(1);
  call.responder->resolve(nullptr);
}

bool action_id_ok(const std::string& id) {
  if (id.size() > kMaxActionId) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'))
      return false;
  return true;
}

void activity_push(shell::Invocation& call) {
  auto entry = args::required<json>(call, "entry");
  if (args::rejected(call, entry)) return;
  const json& e = *entry;
  auto bad = [&](const std::string& why) { call.responder->reject(args::invalid(call.name, "entry", why)); };
  if (!e.is_object()) return bad("invalid type: expected an object");
  if (!e.contains("action")) return bad("missing field `action`");
  if (!e["action"].is_string()) return bad("invalid type for `action`: expected a string");
  auto meta = activity::Meta::from_json(e);
  if (!meta) return bad(meta.error());
  std::string action = e["action"].get<std::string>();
  if (!action_id_ok(action)) return call.responder->reject("bad action id");
  auto& st = state_of(call);
  push_entry(*call.app, user_entry(st, action, call.window, meta->summary, meta->target, meta->effect, meta->undo));
  call.responder->resolve(nullptr);
}

void activity_clear(shell::Invocation& call) {
  auto& st = state_of(call);
  {
    std::lock_guard lock(st.ring_mutex);
    st.ring.clear();
  }
  activity::clear(st.dir);
  (void)undo::clear(st.dir);
  call.app->emit("control:activity-cleared", json::object());
  call.responder->resolve(nullptr);
}

void configure(shell::Invocation& call) {
  auto raw = args::required<json>(call, "patch");
  if (args::rejected(call, raw)) return;
  auto patch = ConfigPatch::from_json(*raw);
  if (!patch) return call.responder->reject(args::invalid(call.name, "patch", patch.error()));
  shell::App& app = *call.app;
  auto& st = state_of(call);
  Config before, after;
  {
    std::lock_guard lock(st.config_mutex);
    before = st.config;
    if (patch->enabled) st.config.enabled = *patch->enabled;
    if (patch->external) st.config.external = *patch->external;
    if (patch->confirm) st.config.confirm = *patch->confirm;
    after = st.config;
  }
  if (auto saved = save_config(st.dir, after); !saved) return call.responder->reject(saved.error());
  {
    std::lock_guard lock(st.notice_mutex);
    st.config_notice.reset();
  }
  if (before.confirm != after.confirm) st.generation.fetch_add(1);
  if (before.enabled == after.enabled) {
    if (before.external != after.external) apply_external(app);
  } else if (!after.enabled) {
    stop(app);
  } else if (auto started = start(app); !started) {
    {
      std::lock_guard lock(st.running_mutex);
      st.running.error = started.error();
    }
    return call.responder->reject(started.error());
  }
  app.emit("control:config", json::parse(after.to_json().dump()));
  call.responder->resolve(status_of(app));
}

void window_ready(shell::Invocation& call) {
  auto label = args::required<std::string>(call, "label");
  if (args::rejected(call, label)) return;
  auto timeout = args::optional<std::uint64_t>(call, "timeoutMs");
  if (args::rejected(call, timeout)) return;
  auto& st = state_of(call);
  std::uint64_t wait = *timeout ? std::min(**timeout, kWindowReadyMaxMs) : kWindowReadyDefaultMs;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
  for (;;) {
    auto seen = st.attach_count();
    if (detail::contains(st.attached_copy(), *label)) return call.responder->resolve(true);
    if (std::chrono::steady_clock::now() >= deadline) return call.responder->resolve(false);
    st.wait_attached(seen, deadline);
  }
}

void undo_put(shell::Invocation& call) {
  auto raw = args::required<json>(call, "record");
  if (args::rejected(call, raw)) return;
  auto record = undo::NewRecord::from_json(*raw);
  if (!record) return call.responder->reject(args::invalid(call.name, "record", record.error()));
  auto& st = state_of(call);
  auto stored = undo::put(st.dir, *record, detail::now_ms());
  if (!stored) return call.responder->reject(stored.error());
  call.app->emit("control:undo-kept", json{{"token", record->token}});
  call.responder->resolve(nullptr);
}

void undo_get(shell::Invocation& call) {
  auto token = args::required<std::string>(call, "token");
  if (args::rejected(call, token)) return;
  auto current = args::optional<std::string>(call, "current");
  if (args::rejected(call, current)) return;
  auto loaded = undo::get(state_of(call).dir, *token, *current, detail::now_ms());
  call.responder->resolve(loaded ? json::parse(loaded->to_json().dump()) : json(nullptr));
}

void undo_forget(shell::Invocation& call) {
  auto token = args::required<std::string>(call, "token");
  if (args::rejected(call, token)) return;
  undo::forget(state_of(call).dir, *token);
  call.app->emit("control:undo-forgotten", json{{"token", *token}});
  call.responder->resolve(nullptr);
}

void undo_tokens(shell::Invocation& call) {
  call.responder->resolve(undo::tokens(state_of(call).dir, detail::now_ms()));
}

struct Command {
  Body body;
  // On the blocking pool, answering from there: bodies that write files (the endpoint
  // file, the activity log, undo records), settle an agent call (which records it) or
  // wait. The others answer from memory on the routing thread.
  bool task;
};

const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> table = {
      {"control_status", {status, false}},
      {"control_configure", {configure, true}},
      {"control_rotate", {rotate, true}},
      {"control_pause", {pause, true}},
      {"control_reply", {reply, true}},
      {"control_audit", {audit, false}},
      {"control_attach", {attach, false}},
      {"control_detach", {detach, false}},
      {"control_window_ready", {window_ready, true}},
      {"control_actions_changed", {actions_changed, false}},
      {"control_activity_push", {activity_push, true}},
      {"control_activity_clear", {activity_clear, true}},
      {"control_undo_put", {undo_put, true}},
      {"control_undo_get", {undo_get, true}},
      {"control_undo_forget", {undo_forget, true}},
      {"control_undo_tokens", {undo_tokens, true}},
  };
  return table;
}

}  // namespace

bool handler(shell::Invocation& call) {
  const auto& table = commands();
  auto it = table.find(call.name);
  if (it == table.end()) return agent_commands::handler(call);
  if (it->second.task) as_task(call, it->second.body);
  else it->second.body(call);
  return true;
}

}  // namespace kivo::control
