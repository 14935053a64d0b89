// The action back end: the road of one agent call, the registered agent actions, the
// action listing and the recording of every finished call.
#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include "base/agent_actions.hpp"
#include "base/headless.hpp"
#include "control/control.hpp"
#include "control/core/internal.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/threads.hpp"

namespace kivo::control {

using json = nlohmann::json;
using protocol::RpcError;
using protocol::RpcResult;

static_assert(agent_actions::kFailed == protocol::kFailed);
static_assert(agent_actions::kInvalidParams == protocol::kInvalidParams);

namespace {

std::unexpected<RpcError> failed(std::string message) {
  return std::unexpected(RpcError::make(protocol::kFailed, std::move(message)));
}

json filter(const json& list, const std::optional<std::string>& prefix) {
  if (!prefix || prefix->empty()) return list;
  json out = json::array();
  for (const auto& d : list)
    if (d.is_object() && d.contains("id") && d["id"].is_string() &&
        d["id"].get_ref<const std::string&>().starts_with(*prefix))
      out.push_back(d);
  return out;
}

// The registered action behind `id`, when the back end answers it itself now: actions
// for headless mode only count while it is on.
std::shared_ptr<const agent_actions::Action> own_action(std::string_view id) {
  auto action = agent_actions::find(id);
  if (action && action->headless_only && !headless::on()) return nullptr;
  return action;
}

RpcResult<json> run_action(const agent_actions::Action& action, shell::App& app, const json& args,
                           const protocol::Caller& caller) {
  agent_actions::Call call{app, args, caller.to_json(), caller.label(), caller.window, caller.pty};
  auto answer = action.body(call);
  if (!answer) return std::unexpected(RpcError::make(answer.error().code, std::move(answer.error().message)));
  return std::move(*answer);
}

// The effect class a finished call is recorded under: the window's word for it, else the
// registered action's own.
std::optional<std::string> entry_effect(const std::string& action, const std::optional<activity::Meta>& meta) {
  auto effect = activity::clean_effect(meta ? meta->effect : std::nullopt);
  if (!effect) {
    if (auto own = agent_actions::find(action)) effect = own->effect;
  }
  return effect;
}

// A read is kept in the audit ring only; every other call also goes to the activity log file.
bool is_read(const std::string& action, const std::optional<activity::Meta>& meta) {
  auto effect = entry_effect(action, meta);
  return effect && *effect == "read";
}

}  // namespace

AppBackend::AppBackend(shell::App& app) : app_(&app) {
  static std::once_flag own;
  std::call_once(own, register_agent_actions);
}

void AppBackend::record_with(shell::App& app, const protocol::Caller& caller, const protocol::CallParams& params,
                             const std::optional<std::string>& window, const Outcome& outcome,
                             std::chrono::steady_clock::time_point started,
                             const std::optional<std::string>& call_id, const std::optional<activity::Meta>& meta) {
  auto& st = app.state<ControlState>();
  AuditEntry e;
  e.effect = entry_effect(params.action, meta);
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
    if (meta->summary) e.summary = activity::redact_text(activity::plain_line(*meta->summary));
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
  auto action = own_action(id);
  if (action && action->headless_only) {
    runtime::spawn_blocking([&app, action, args = params.args, caller, done] {
      done(run_action(*action, app, args, caller));
    });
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
    // The record goes to a file; the connection's thread only answers.
    runtime::spawn_blocking([&app, caller, params, started, refusal = *refusal] {
      record_with(app, caller, params, std::nullopt, std::unexpected(refusal), started, std::nullopt, std::nullopt);
    });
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
  if (action) {
    runtime::spawn_blocking([&app, action, armed, caller, params, started, done] {
      auto result = run_action(*action, app, params.args, caller);
      if (armed->exchange(false) && action->logged)
        record_with(app, caller, params, std::nullopt, result, started, std::nullopt, std::nullopt);
      done(std::move(result));
    });
    return;
  }
  auto route = [&app, armed, caller, params, timeout, cancel, done, started] {
    detail::pick_window(app, caller, params.window, params.action, cancel,
                        [&app, armed, caller, params, timeout, cancel, done, started](RpcResult<std::string> window) {
      if (!window) {
        auto refuse = [&app, armed, caller, params, done, started, error = window.error()] {
          if (armed->exchange(false))
            record_with(app, caller, params, std::nullopt, std::unexpected(error), started, std::nullopt,
                        std::nullopt);
          done(std::unexpected(error));
        };
        // The record goes to the activity log file: on the pool.
        if (runtime::on_blocking_thread()) return refuse();
        return runtime::spawn_blocking(std::move(refuse));
      }
      std::string call_id = fmt::format("c{}", app.state<ControlState>().next_id());
      detail::ui_call(app, *window, call_id, params.action, params.args, caller, timeout, cancel,
                      [&app, armed, caller, params, done, started, w = *window, call_id](
                          Outcome outcome, std::optional<activity::Meta> meta) {
                        auto settle = [&app, armed, caller, params, done, started, w, call_id](
                                          Outcome outcome, std::optional<activity::Meta> meta) {
                          if (armed->exchange(false))
                            record_with(app, caller, params, w, outcome, started, call_id, meta);
                          done(std::move(outcome));
                        };
                        // The window's answer may arrive on a thread that must not block: a
                        // record that goes to the activity log file is written on the pool,
                        // a read's record (memory only) and its answer go at once.
                        if (is_read(params.action, meta)) return settle(std::move(outcome), std::move(meta));
                        runtime::spawn_blocking(
                            [settle = std::move(settle), outcome = std::move(outcome), meta = std::move(meta)]() mutable {
                              settle(std::move(outcome), std::move(meta));
                            });
                      });
    });
  };
  // An unnamed call from outside a terminal is given to an attached window from memory, so
  // it is sent on from the connection's own thread. A named window (whose absence is checked
  // against the main thread's window list) and a terminal's caller are picked on the pool.
  if (!params.window && !caller.pty) return route();
  runtime::spawn_blocking(std::move(route));
}

void AppBackend::list(const protocol::Caller& caller, const protocol::ListParams& params, server::Cancel cancel,
                      server::Completion done) {
  shell::App& app = *app_;
  runtime::spawn_blocking([&app, caller, params, cancel, done] {
    json natives = agent_actions::descriptors();
    auto prefix = params.prefix;
    // A listing waits for a window like a call does (up to 10 s while kivo is starting); without
    // one, or when the window's interface does not answer, the native actions are still listed,
    // with the reason beside them.
    detail::pick_window(app, caller, params.window, "__list", cancel,
                        [&app, caller, cancel, done, natives, prefix](RpcResult<std::string> window) mutable {
      if (!window) return done(json{{"actions", filter(natives, prefix)}, {"warning", window.error().message}});
      std::string call_id = fmt::format("c{}", app.state<ControlState>().next_id());
      // A fixed limit, not the caller's: the interface answers from its registry at once.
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
