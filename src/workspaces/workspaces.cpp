// The "ws_" command group: reads each call's arguments, runs its document work on the
// blocking pool, announces a change, then answers.
#include "workspaces/workspaces.hpp"

#include <future>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"
#include "platform/runtime/blocking.hpp"
#include "settings/settings.hpp"

namespace kivo::workspaces {
namespace {

using Body = void (*)(shell::Invocation&);
using shell::Place;

// Runs the document work of a body. The bodies that call it run on the blocking pool (see
// the table), so the work runs right there; an exception becomes a failure text.
template <typename F>
auto blocking(F work) -> std::invoke_result_t<F> {
  return runtime::run_blocking(std::move(work));
}

// A key that must be present; null is a value of its own here (an entry that removes).
Result<Json> present(const shell::Invocation& call, std::string_view key) {
  if (!call.args.is_object() || !call.args.contains(key)) return fail(args::missing(call.name, key));
  return call.args.at(std::string(key));
}

void answer(shell::Invocation& call, Result<Json> outcome) {
  if (outcome) call.responder->resolve(std::move(*outcome));
  else call.responder->reject(std::move(outcome).error());
}

// Whether a window with the label is open. Asks the main thread: call with no lock held.
bool window_open(shell::App& app, const std::string& label) {
  auto labels = app.window_labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Answers an edited catalogue, announcing it first when it was saved.
void answer_edit(shell::Invocation& call, Result<Edited> edited) {
  if (!edited) return answer(call, fail(edited.error()));
  if (edited->changed) emit_changed(*call.app, call.window, edited->catalog);
  answer(call, std::move(edited->catalog));
}

#define WS_ARG(var, expr)                           \
  auto var = (expr);                                \
  if (args::rejected(call, var)) return

#define WS_DIR(var)                                 \
  auto var = data_dir(*call.app);                   \
  if (args::rejected(call, var)) return

void ws_load(shell::Invocation& call) {
  WS_DIR(dir);
  answer(call, blocking([dir = *dir] { return load(dir); }));
}

void ws_catalog_load(shell::Invocation& call) {
  WS_DIR(dir);
  answer(call, blocking([dir = *dir]() -> Result<Json> {
    std::lock_guard lock(DOCS);
    return load_catalog(dir);
  }));
}

void ws_legacy_session(shell::Invocation& call) {
  WS_DIR(dir);
  answer(call, blocking([dir = *dir] { return settings::kv_load(dir, kLegacySessionKey); }));
}

void ws_init(shell::Invocation& call) {
  WS_ARG(catalog, present(call, "catalog"));
  WS_ARG(session, present(call, "session"));
  WS_DIR(dir);
  auto out = blocking([dir = *dir, c = std::move(*catalog), s = std::move(*session)] { return init(dir, c, s); });
  if (out && out->is_object() && out->value("created", false) == true)
    emit_changed(*call.app, call.window, out->value("catalog", Json()));
  answer(call, std::move(out));
}

void ws_catalog_create(shell::Invocation& call) {
  WS_ARG(entry, present(call, "entry"));
  WS_DIR(dir);
  answer_edit(call, blocking([dir = *dir, e = std::move(*entry)] { return create(dir, e); }));
}

void ws_catalog_patch(shell::Invocation& call) {
  WS_ARG(id, args::required<std::string>(call, "id"));
  WS_ARG(p, present(call, "patch"));
  WS_DIR(dir);
  answer_edit(call, blocking([dir = *dir, id = *id, p = std::move(*p)] { return patch(dir, id, p); }));
}

void ws_catalog_delete(shell::Invocation& call) {
  WS_ARG(id, args::required<std::string>(call, "id"));
  WS_DIR(dir);
  auto state = call.app->try_state<WsState>();
  if (!state) return answer(call, fail("workspace state is not registered"));
  // The open windows are taken before any lock: asking the main thread under one could stall it.
  auto labels = call.app->window_labels();
  auto exists = [labels](const std::string& l) { return std::find(labels.begin(), labels.end(), l) != labels.end(); };
  auto deleted = blocking([dir = *dir, state, caller = call.window, id = *id, exists]() -> Result<Deleted> {
    return delete_workspace(dir, *state, caller, id, exists);
  });
  if (!deleted) return answer(call, fail(deleted.error()));
  // The catalogue was saved even when the session step failed: the other windows must not
  // keep a workspace that is gone, so they hear of it before the failure is answered.
  if (deleted->saved_catalog) {
    emit_changed(*call.app, call.window, *deleted->saved_catalog);
    return answer(call, fail(deleted->outcome.error()));
  }
  answer_edit(call, std::move(deleted->outcome));
}

void ws_catalog_member_op(shell::Invocation& call) {
  WS_ARG(id, args::required<std::string>(call, "id"));
  WS_ARG(op, present(call, "op"));
  WS_DIR(dir);
  answer_edit(call, blocking([dir = *dir, id = *id, op = std::move(*op)] { return member_op(dir, id, op); }));
}

void ws_catalog_order(shell::Invocation& call) {
  WS_ARG(ids, args::required<std::vector<std::string>>(call, "ids"));
  WS_DIR(dir);
  answer_edit(call, blocking([dir = *dir, ids = std::move(*ids)] { return order(dir, ids); }));
}

void ws_catalog_last_used(shell::Invocation& call) {
  WS_ARG(id, args::required<std::string>(call, "id"));
  WS_DIR(dir);
  answer_edit(call, blocking([dir = *dir, id = *id] { return last_used(dir, id); }));
}

void ws_catalog_backfill_web_apps(shell::Invocation& call) {
  WS_ARG(installed, args::required<std::vector<std::string>>(call, "installed"));
  WS_DIR(dir);
  answer_edit(call,
              blocking([dir = *dir, installed = std::move(*installed)] { return backfill_web_apps(dir, installed); }));
}

Result<Json> null_on_success(Status s) {
  if (!s) return fail(s.error());
  return Json(nullptr);
}

void ws_arrangement_put(shell::Invocation& call) {
  WS_ARG(id, args::required<std::string>(call, "id"));
  WS_ARG(entry, present(call, "entry"));
  WS_ARG(adopted, args::optional<bool>(call, "adopted"));
  WS_DIR(dir);
  answer(call, blocking([dir = *dir, label = call.window, id = *id, e = std::move(*entry), a = adopted->value_or(false)] {
           return null_on_success(arrangement_put(dir, label, id, e, a));
         }));
}

void ws_window_put(shell::Invocation& call) {
  WS_ARG(entry, present(call, "entry"));
  WS_DIR(dir);
  answer(call, blocking([dir = *dir, label = call.window, e = std::move(*entry)] {
           return null_on_success(window_put(dir, label, e));
         }));
}

void ws_window_close(shell::Invocation& call) {
  WS_DIR(dir);
  answer(call, blocking([dir = *dir, label = call.window] { return null_on_success(window_close(dir, label)); }));
}

void ws_session_prune(shell::Invocation& call) {
  WS_DIR(dir);
  answer(call, blocking([dir = *dir]() -> Result<Json> { return Json(TRY(prune(dir))); }));
}

void ws_show(shell::Invocation& call) {
  WS_ARG(id, args::required<std::string>(call, "id"));
  WS_ARG(satellite, args::optional<bool>(call, "satellite"));
  WS_DIR(dir);
  auto state = call.app->try_state<WsState>();
  if (!state) return answer(call, fail("workspace state is not registered"));
  // A window closing while its show was on the way must not leave an entry behind.
  if (!window_open(*call.app, call.window)) return answer(call, Json(nullptr));
  auto changed = blocking([dir = *dir, state, label = call.window, id = *id, sat = satellite->value_or(false)] {
    return show(dir, *state, label, id, sat);
  });
  if (!changed) return answer(call, fail(changed.error()));
  if (*changed) emit_presence(*call.app, call.window);
  answer(call, Json(nullptr));
}

void ws_report(shell::Invocation& call) {
  WS_ARG(mounted, args::required<std::vector<std::string>>(call, "mounted"));
  WS_ARG(activity, present(call, "activity"));
  auto state = call.app->try_state<WsState>();
  if (!state) return answer(call, fail("workspace state is not registered"));
  if (!window_open(*call.app, call.window)) return answer(call, Json(nullptr));
  bool changed = false;
  {
    std::lock_guard lock(state->mutex);
    changed = state->presence.report(call.window, *mounted, *activity);
  }
  if (changed) emit_presence(*call.app, call.window);
  answer(call, Json(nullptr));
}

void ws_presence(shell::Invocation& call) {
  auto state = call.app->try_state<WsState>();
  if (!state) return answer(call, fail("workspace state is not registered"));
  Json snapshot;
  {
    std::lock_guard lock(state->mutex);
    snapshot = state->presence.snapshot();
  }
  answer(call, std::move(snapshot));
}

#undef WS_ARG
#undef WS_DIR

struct Entry {
  Body body;
  Place place;
};

// Every body but the presence snapshot reads or writes the documents, or asks the main
// thread which windows are open; those run on the blocking pool and answer from there.
const std::map<std::string_view, Entry>& table() {
  static const std::map<std::string_view, Entry> t = {
      {"ws_load", {&ws_load, Place::Blocking}},
      {"ws_catalog_load", {&ws_catalog_load, Place::Blocking}},
      {"ws_legacy_session", {&ws_legacy_session, Place::Blocking}},
      {"ws_init", {&ws_init, Place::Blocking}},
      {"ws_catalog_create", {&ws_catalog_create, Place::Blocking}},
      {"ws_catalog_patch", {&ws_catalog_patch, Place::Blocking}},
      {"ws_catalog_delete", {&ws_catalog_delete, Place::Blocking}},
      {"ws_catalog_member_op", {&ws_catalog_member_op, Place::Blocking}},
      {"ws_catalog_order", {&ws_catalog_order, Place::Blocking}},
      {"ws_catalog_last_used", {&ws_catalog_last_used, Place::Blocking}},
      {"ws_catalog_backfill_web_apps", {&ws_catalog_backfill_web_apps, Place::Blocking}},
      {"ws_arrangement_put", {&ws_arrangement_put, Place::Blocking}},
      {"ws_window_put", {&ws_window_put, Place::Blocking}},
      {"ws_window_close", {&ws_window_close, Place::Blocking}},
      {"ws_session_prune", {&ws_session_prune, Place::Blocking}},
      {"ws_show", {&ws_show, Place::Blocking}},
      {"ws_report", {&ws_report, Place::Blocking}},
      {"ws_presence", {&ws_presence, Place::Inline}},
  };
  return t;
}

}  // namespace

bool handler(shell::Invocation& call) {
  auto it = table().find(call.name);
  if (it == table().end()) return false;
  shell::run_at(it->second.place, call, it->second.body);
  return true;
}

}  // namespace kivo::workspaces
