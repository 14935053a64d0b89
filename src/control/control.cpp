// The "control_" command group of the interface.
#include "control/control.hpp"

#include <functional>
#include <map>

#include <fmt/format.h>

#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"
#include "control/agents/commands.hpp"
#include "control/core/internal.hpp"
#include "platform/runtime/runtime.hpp"

namespace kivo::control {

using json = nlohmann::json;

namespace {

using shell::Invocation;
using shell::Place;
using shell::Reply;

ControlState& state_of(const Invocation& call) { return call.app->state<ControlState>(); }

Result<Reply> status(const Invocation& call) { return shell::ordered_reply(status_of(*call.app)); }

Result<Reply> rotate(const Invocation& call) {
  apply_external(*call.app);
  return shell::ordered_reply(status_of(*call.app));
}

Result<Reply> pause(const Invocation& call) {
  auto paused = TRY(args::required<bool>(call, "paused"));
  return shell::ordered_reply(control_pause(*call.app, call.window, paused));
}

Result<Reply> reply(const Invocation& call) {
  auto r = TRY(args::required<json>(call, "reply"));
  auto settled = control_reply(*call.app, call.window, r);
  if (!settled && !settled.error().starts_with("no pending agent call"))
    return fail(args::invalid(call.name, "reply", settled.error()));
  TRY_VOID(settled);
  return json(nullptr);
}

Result<Reply> audit(const Invocation& call) {
  auto limit = TRY(args::optional<std::uint64_t>(call, "limit"));
  std::uint64_t count = std::min<std::uint64_t>(limit.value_or(kAuditDefault), activity::kRingSize);
  auto& st = state_of(call);
  auto out = nlohmann::ordered_json::array();
  std::lock_guard lock(st.ring_mutex);
  std::size_t from = st.ring.size() > count ? st.ring.size() - count : 0;
  for (std::size_t i = from; i < st.ring.size(); ++i) out.push_back(st.ring[i].to_json());
  return shell::ordered_reply(out);
}

Result<Reply> attach(const Invocation& call) {
  auto front = TRY(args::optional<bool>(call, "front"));
  control_attach(*call.app, call.window, front.value_or(true));
  return json(nullptr);
}

Result<Reply> detach(const Invocation& call) {
  control_detach(*call.app, call.window);
  return json(nullptr);
}

Result<Reply> actions_changed(const Invocation& call) {
  state_of(call).generation.fetch_add(1);
  return json(nullptr);
}

bool action_id_ok(const std::string& id) {
  if (id.size() > kMaxActionId) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'))
      return false;
  return true;
}

Result<Reply> activity_push(const Invocation& call) {
  const json e = TRY(args::required<json>(call, "entry"));
  auto bad = [&](const std::string& why) { return fail(args::invalid(call.name, "entry", why)); };
  if (!e.is_object()) return bad("invalid type: expected an object");
  if (!e.contains("action")) return bad("missing field `action`");
  if (!e["action"].is_string()) return bad("invalid type for `action`: expected a string");
  auto meta = activity::Meta::from_json(e);
  if (!meta) return bad(meta.error());
  std::string action = e["action"].get<std::string>();
  if (!action_id_ok(action)) return fail("bad action id");
  auto& st = state_of(call);
  push_entry(*call.app, user_entry(st, action, call.window, meta->summary, meta->target, meta->effect, meta->undo));
  return json(nullptr);
}

Result<Reply> activity_clear(const Invocation& call) {
  auto& st = state_of(call);
  {
    std::lock_guard lock(st.ring_mutex);
    st.ring.clear();
  }
  activity::clear(st.dir);
  (void)undo::clear(st.dir);
  call.app->emit("control:activity-cleared", json::object());
  return json(nullptr);
}

Result<Reply> configure(const Invocation& call) {
  auto raw = TRY(args::required<json>(call, "patch"));
  auto patch = ConfigPatch::from_json(raw);
  if (!patch) return fail(args::invalid(call.name, "patch", patch.error()));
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
  TRY_VOID(save_config(st.dir, after));
  // The notice of a file that could not be read ends with the first save that succeeds,
  // whatever the server start after it does.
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
    return fail(started.error());
  }
  app.emit_ordered("control:config", after.to_json());
  return shell::ordered_reply(status_of(app));
}

Result<Reply> window_ready(const Invocation& call) {
  auto label = TRY(args::required<std::string>(call, "label"));
  auto timeout = TRY(args::optional<std::uint64_t>(call, "timeoutMs"));
  auto& st = state_of(call);
  std::uint64_t wait = timeout ? std::min(*timeout, kWindowReadyMaxMs) : kWindowReadyDefaultMs;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
  for (;;) {
    auto seen = st.attach_count();
    if (detail::contains(st.attached_copy(), label)) return json(true);
    if (std::chrono::steady_clock::now() >= deadline) return json(false);
    st.wait_attached(seen, deadline);
  }
}

Result<Reply> undo_put(const Invocation& call) {
  auto raw = TRY(args::required<json>(call, "record"));
  auto record = undo::NewRecord::from_json(raw);
  if (!record) return fail(args::invalid(call.name, "record", record.error()));
  auto& st = state_of(call);
  TRY_VOID(undo::put(st.dir, *record, detail::now_ms()));
  call.app->emit("control:undo-kept", json{{"token", record->token}});
  return json(nullptr);
}

Result<Reply> undo_get(const Invocation& call) {
  auto token = TRY(args::required<std::string>(call, "token"));
  auto current = TRY(args::optional<std::string>(call, "current"));
  auto loaded = undo::get(state_of(call).dir, token, current, detail::now_ms());
  if (!loaded) return json(nullptr);
  return shell::ordered_reply(loaded->to_json());
}

Result<Reply> undo_forget(const Invocation& call) {
  auto token = TRY(args::required<std::string>(call, "token"));
  undo::forget(state_of(call).dir, token);
  call.app->emit("control:undo-forgotten", json{{"token", token}});
  return json(nullptr);
}

Result<Reply> undo_tokens(const Invocation& call) { return json(undo::tokens(state_of(call).dir, detail::now_ms())); }

}  // namespace

// On the blocking pool, answering from there: the settings' save and the server's start,
// the wait for a window, and the undo records, whose file work may take a while (an undo
// body that throws still answers). The others are quick: they take the control state's
// locks only briefly, and their little file work (the endpoint file's few lines, a line of
// the activity log, clearing the log and the undo records) is done before they answer, so a
// page finds the rotated token, the pause and the pushed or cleared activity in force as
// soon as its call returns. `control_reply` hands the settling of a call whose record goes
// to the activity log to the blocking pool. The agent connection commands join the first.
const shell::CommandTable& commands() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t = {
        {"control_status", {status, Place::Inline}},
        {"control_configure", {configure, Place::Blocking}},
        {"control_rotate", {rotate, Place::Inline}},
        {"control_pause", {pause, Place::Inline}},
        {"control_reply", {reply, Place::Inline}},
        {"control_audit", {audit, Place::Inline}},
        {"control_attach", {attach, Place::Inline}},
        {"control_detach", {detach, Place::Inline}},
        {"control_window_ready", {window_ready, Place::Blocking}},
        {"control_actions_changed", {actions_changed, Place::Inline}},
        {"control_activity_push", {activity_push, Place::Inline}},
        {"control_activity_clear", {activity_clear, Place::Inline}},
        {"control_undo_put", {agent_commands::guarded<&undo_put>, Place::Blocking}},
        {"control_undo_get", {agent_commands::guarded<&undo_get>, Place::Blocking}},
        {"control_undo_forget", {agent_commands::guarded<&undo_forget>, Place::Blocking}},
        {"control_undo_tokens", {agent_commands::guarded<&undo_tokens>, Place::Blocking}},
    };
    for (const auto& [name, command] : agent_commands::commands()) t.emplace(name, command);
    return t;
  }();
  return table;
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

}  // namespace kivo::control
