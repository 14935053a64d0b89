// Which windows take interface calls, how a call reaches one of them and how its answer,
// its time limit or the window's end come back.
#include <fmt/format.h>

#include "control/control.hpp"
#include "control/core/internal.hpp"
#include "platform/diag.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/startup.hpp"

namespace kivo::control {

using json = nlohmann::json;
using protocol::RpcError;

namespace detail {

std::string join(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.append(sep);
    out.append(list[i]);
  }
  return out;
}

namespace {

std::vector<std::string> without(std::vector<std::string> list, const std::string& label) {
  std::erase(list, label);
  return list;
}

std::optional<Pending> take_pending(ControlState& st, const std::string& call_id) {
  std::lock_guard lock(st.pending_mutex);
  auto it = st.pending.find(call_id);
  if (it == st.pending.end()) return std::nullopt;
  Pending p = std::move(it->second);
  st.pending.erase(it);
  return p;
}

}  // namespace

void fail_pending(ControlState& st, const std::string& label, std::string_view reason) {
  std::vector<Pending> gone;
  {
    std::lock_guard lock(st.pending_mutex);
    for (auto it = st.pending.begin(); it != st.pending.end();) {
      if (it->second.window == label) {
        gone.push_back(std::move(it->second));
        it = st.pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (gone.empty()) return;
  auto remaining = st.attached_copy();
  for (auto& p : gone) p.reply(std::unexpected(window_gone(label, std::string(reason), remaining)), std::nullopt);
}

namespace {

struct Picker : std::enable_shared_from_this<Picker> {
  shell::App* app;
  std::shared_ptr<ControlState> st;
  protocol::Caller caller;
  std::optional<std::string> named;
  std::string action;
  server::Cancel cancel;
  PickDone done;
  std::atomic<bool> finished{false};
  std::mutex timer_mutex;
  runtime::Timer timer;

  void finish(protocol::RpcResult<std::string> result) {
    if (finished.exchange(true)) return;
    {
      std::lock_guard lock(timer_mutex);
      timer.cancel();
    }
    done(std::move(result));
  }

  void attempt() {
    if (finished.load()) return;
    // Interest first, then the look: an attachment in between still wakes this picker.
    // A new look asks the main thread for the window list: the blocking pool does that.
    st->on_attach([self = shared_from_this()] { runtime::spawn_blocking([self] { self->attempt(); }); });
    std::optional<protocol::RpcResult<std::string>> chosen;
    {
      std::lock_guard lock(st->attached_mutex);
      chosen = choose(nullptr);
    }
    if (!chosen && named) {
      // The named window is not attached. Whether it is open is the main thread's to say, and
      // the main thread takes the attached-windows lock when a window closes: it is asked with
      // no lock held, and the list is looked at again under the lock with its answer.
      auto open = app->window_labels();
      std::lock_guard lock(st->attached_mutex);
      chosen = choose(&open);
    }
    if (chosen) finish(std::move(*chosen));
  }

  // The window for the call, with the attached-windows lock held; nothing while it waits. For
  // a named window that is not attached, `open` (the open windows, when known) says whether
  // to wait for it or to fail.
  std::optional<protocol::RpcResult<std::string>> choose(const std::vector<std::string>* open) {
    const std::vector<std::string>& attached = st->attached;
    if (named) {
      if (contains(attached, *named)) return *named;
      if (!open || contains(*open, *named)) return std::nullopt;
      return std::unexpected(
          RpcError::invalid_params(fmt::format("no kivo window `{}` (open: {})", *named, join(attached, ", "))));
    }
    if (attached.empty()) return std::nullopt;
    if (caller.pty) {
      if (auto owner = st->links.owner_of(*app, *caller.pty); owner && contains(attached, owner->window))
        return owner->window;
    }
    if (caller.window && contains(attached, *caller.window)) return *caller.window;
    for (const auto& label : attached)
      if (!st->links.is_view(*app, label)) return label;
    return attached.front();
  }
};

struct CallOp {
  std::mutex mutex;
  runtime::Timer timer;
  void cancel_timer() {
    std::lock_guard lock(mutex);
    timer.cancel();
  }
};

}  // namespace

void warn(const std::string& message) { diag::raw("kivo control: " + message + "\n"); }

void pick_window(shell::App& app, const protocol::Caller& caller, std::optional<std::string> named,
                 std::string_view action, server::Cancel cancel, PickDone done) {
  auto picker = std::make_shared<Picker>();
  picker->app = &app;
  picker->st = app.try_state<ControlState>();
  picker->caller = caller;
  picker->named = std::move(named);
  picker->action = std::string(action);
  picker->cancel = cancel;
  picker->done = std::move(done);
  // The start-up trace shows when an agent's call began to wait for a window.
  startup::note("agent call waits for a window");
  {
    std::lock_guard lock(picker->timer_mutex);
    // Timers fire on the task pool; what follows a pick (recording the call, looking the
    // window up on the main thread) runs on the blocking pool.
    picker->timer = runtime::after(kPickWindowWait, [picker] {
      runtime::spawn_blocking([picker] {
        picker->finish(std::unexpected(RpcError::make(
            protocol::kUnreachable, "no kivo window is ready (kivo is starting, or all its windows are closed)")));
      });
    });
  }
  cancel.on_cancel([picker] {
    if (picker->finished.exchange(true)) return;
    std::lock_guard lock(picker->timer_mutex);
    picker->timer.cancel();
  });
  picker->attempt();
}

void ui_call(shell::App& app, const std::string& label, const std::string& call_id, const std::string& action,
             const json& args, const protocol::Caller& caller, std::chrono::milliseconds timeout,
             server::Cancel cancel, ReplyFn done) {
  auto st = app.try_state<ControlState>();
  auto op = std::make_shared<CallOp>();
  {
    std::lock_guard lock(st->pending_mutex);
    st->pending[call_id] = Pending{label, [op, done](Outcome outcome, std::optional<activity::Meta> meta) {
                                     op->cancel_timer();
                                     done(std::move(outcome), std::move(meta));
                                   }};
  }
  auto opt = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
  json payload = {{"action", action},
                  {"args", args},
                  {"callId", call_id},
                  {"caller",
                   {{"kind", protocol::to_string(caller.kind)},
                    {"label", caller.label()},
                    {"client", opt(caller.client)},
                    {"pty", opt(caller.pty)},
                    {"role", opt(caller.role)}}},
                  {"timeoutMs", timeout.count()}};
  shell::App* a = &app;
  // The delivery itself, on the main thread, says when the event cannot reach a page that
  // would take it: the window is not open, its page's web process has ended, or it shows no
  // page of the interface. No answer can come from such a window, so the call ends at once
  // rather than at its time limit. A page that is reloading still shows the interface's
  // address and takes the event; a reload that loses it is answered by its own rule.
  app.emit_to_checked(label, "control:call", payload, [st, op, label, call_id, done](const std::string& why) {
    if (!take_pending(*st, call_id)) return;
    op->cancel_timer();
    done(std::unexpected(window_gone(label, fmt::format("could not be reached ({})", why),
                                     without(st->attached_copy(), label))),
         std::nullopt);
  });
  {
    std::lock_guard lock(op->mutex);
    op->timer = runtime::after(timeout, [a, st, label, call_id, action, done] {
      if (!take_pending(*st, call_id)) return;
      a->emit_to(label, "control:cancel", json{{"callId", call_id}});
      // Answering records the call in the activity log, a file: not on the timer's thread.
      runtime::spawn_blocking([action, done] {
        done(std::unexpected(RpcError::make(protocol::kTimedOut, fmt::format("`{}` did not finish in time", action))),
             std::nullopt);
      });
    });
  }
  cancel.on_cancel([a, st, op, label, call_id] {
    if (!take_pending(*st, call_id)) return;
    op->cancel_timer();
    a->emit_to(label, "control:cancel", json{{"callId", call_id}});
  });
}

}  // namespace detail

RpcError window_gone(const std::string& label, const std::string& reason, const std::vector<std::string>& others) {
  if (others.empty())
    return RpcError::make(protocol::kUnreachable,
                          fmt::format("the kivo window `{}` {} and no other kivo window is open", label, reason));
  return RpcError::make(protocol::kWindowGone,
                        fmt::format("window `{}` {}; app.windows lists the open ones ({}): pass `window` to target one",
                                    label, reason, detail::join(others, ", ")));
}

RpcError page_lost(const std::string& label, const std::vector<std::string>& others) {
  if (others.empty())
    return RpcError::make(protocol::kUnreachable, fmt::format("the kivo window `{}` reloaded during the call, so {}",
                                                              label, protocol::kMayHaveRun));
  return RpcError::make(protocol::kWindowGone,
                        fmt::format("window `{}` reloaded during the call, so {} (app.windows lists the open ones: {})",
                                    label, protocol::kMayHaveRun, detail::join(others, ", ")));
}

namespace {

// Whether a failed answer is the page failing to load one of its own modules. The interface's
// modules come from the executable and load unless the document is going away, so this is a
// page that reloads under a running call: the call ends as one the reload cut off.
bool module_load_failed(const RpcError& error) {
  if (error.code != protocol::kFailed) return false;
  const std::string_view m = error.message;
  return m.find("Importing a module script failed") != std::string_view::npos ||
         m.find("dynamically imported module") != std::string_view::npos;
}

}  // namespace

void control_attach(shell::App& app, const std::string& window, bool front) {
  auto& st = app.state<ControlState>();
  {
    std::lock_guard lock(st.attached_mutex);
    if (front) {
      std::erase(st.attached, window);
      st.attached.insert(st.attached.begin(), window);
    } else if (std::find(st.attached.begin(), st.attached.end(), window) == st.attached.end()) {
      st.attached.push_back(window);
    }
  }
  st.notify_attached();
}

void control_detach(shell::App& app, const std::string& window) {
  auto& st = app.state<ControlState>();
  std::lock_guard lock(st.attached_mutex);
  std::erase(st.attached, window);
}

Status control_reply(shell::App& app, const std::string& window, const json& reply) {
  auto& st = app.state<ControlState>();
  auto bad = [](std::string why) { return fail(std::move(why)); };
  if (!reply.is_object()) return bad("invalid type: expected a reply object");
  auto id = reply.find("callId");
  if (id == reply.end()) return bad("missing field `callId`");
  if (!id->is_string()) return bad("invalid type for `callId`: expected a string");
  auto ok = reply.find("ok");
  if (ok == reply.end()) return bad("missing field `ok`");
  if (!ok->is_boolean()) return bad("invalid type for `ok`: expected a boolean");
  std::optional<RpcError> error;
  if (auto e = reply.find("error"); e != reply.end() && !e->is_null()) {
    auto read = RpcError::from_json(*e);
    if (!read) return bad(read.error());
    error = *read;
  }
  std::optional<activity::Meta> meta;
  if (auto m = reply.find("meta"); m != reply.end() && !m->is_null()) meta = TRY(activity::Meta::from_json(*m));
  const std::string call_id = id->get<std::string>();
  std::optional<Pending> pending;
  {
    std::lock_guard lock(st.pending_mutex);
    auto it = st.pending.find(call_id);
    if (it == st.pending.end() || it->second.window != window)
      return fail(fmt::format("no pending agent call {}", call_id));
    pending = std::move(it->second);
    st.pending.erase(it);
  }
  if (!ok->get<bool>() && error && module_load_failed(*error)) {
    auto others = st.attached_copy();
    std::erase(others, window);
    pending->reply(std::unexpected(page_lost(window, others)), std::move(meta));
    return {};
  }
  Outcome outcome = ok->get<bool>()
                        ? Outcome(reply.value("result", json()))
                        : Outcome(std::unexpected(error ? *error : RpcError::make(protocol::kFailed, "the action failed")));
  pending->reply(std::move(outcome), std::move(meta));
  return {};
}

void release_window(shell::App& app, const std::string& label) {
  auto st = app.try_state<ControlState>();
  if (!st) return;
  // Terminal sessions are looked up outside the token lock, then the grants are judged.
  std::vector<std::string> sessions;
  st->tokens->retain([&](const std::string&, server::Grant& g) {
    if (g.pty) sessions.push_back(*g.pty);
    return true;
  });
  std::map<std::string, Links::TerminalOwner> owners;
  for (const auto& s : sessions)
    if (auto o = st->links.owner_of(app, s)) owners.emplace(s, *o);
  st->tokens->retain([&](const std::string&, server::Grant& g) {
    if (g.pty) {
      if (auto it = owners.find(*g.pty); it != owners.end())
        return !(it->second.window == label && !it->second.open);
    }
    return !(g.window && *g.window == label);
  });
  {
    std::lock_guard lock(st->attached_mutex);
    std::erase(st->attached, label);
  }
  detail::fail_pending(*st, label, "closed during the call");
}

std::optional<std::string> proto_key(const json& value, const std::string& path) {
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto hit = proto_key(value[i], fmt::format("{}[{}]", path, i))) return hit;
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::string child = fmt::format("{}.{}", path, it.key());
      if (it.key() == "__proto__") return child;
      if (auto hit = proto_key(it.value(), child)) return hit;
    }
  }
  return std::nullopt;
}

}  // namespace kivo::control
