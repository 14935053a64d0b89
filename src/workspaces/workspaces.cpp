// The "ws_" command group: reads each call's arguments, runs its document work on the
// blocking pool, announces a change, then answers.
#include "workspaces/workspaces.hpp"

#include <future>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/main_answer.hpp"
#include "platform/shell/places.hpp"
#include "platform/runtime/blocking.hpp"
#include "settings/settings.hpp"

namespace kivo::workspaces {
namespace {

using shell::Place;
using shell::Reply;

// Runs the document work of a body. The bodies that call it run on the blocking pool (see
// the table), so the work runs right there; an exception becomes a failure text.
template <typename F>
auto blocking(F work) -> std::invoke_result_t<F> {
  return runtime::run_blocking(std::move(work));
}

// A key that must be present; null is a value of its own here (an entry that removes).
Result<Json> present(const shell::Invocation& call, std::string_view key) {
  if (!call.args.is_object() || !call.args.contains(key)) return fail(args::missing(call.name, key));
  TRY_VOID(args::unrepeated(call, key));
  return call.args.at(std::string(key));
}


// Whether a window with the label is open. Asks the main thread: call with no lock held.
bool window_open(shell::App& app, const std::string& label) {
  auto labels = app.window_labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Answers an edited catalogue, announcing it first when it was saved.
Result<Reply> answer_edit(const shell::Invocation& call, Result<Edited> edited) {
  if (!edited) return fail(edited.error());
  if (edited->changed) emit_changed(*call.app, call.window, edited->catalog);
  return std::move(edited->catalog);
}

Result<Reply> ws_load(const shell::Invocation& call) {
  auto dir = TRY(data_dir(*call.app));
  return blocking([dir] { return load(dir); });
}

Result<Reply> ws_catalog_load(const shell::Invocation& call) {
  auto dir = TRY(data_dir(*call.app));
  return blocking([dir]() -> Result<Json> {
    std::lock_guard lock(DOCS);
    return load_catalog(dir);
  });
}

Result<Reply> ws_legacy_session(const shell::Invocation& call) {
  auto dir = TRY(data_dir(*call.app));
  return blocking([dir] { return settings::kv_load(dir, kLegacySessionKey); });
}

Result<Reply> ws_init(const shell::Invocation& call) {
  auto catalog = TRY(present(call, "catalog"));
  auto session = TRY(present(call, "session"));
  auto dir = TRY(data_dir(*call.app));
  auto out = blocking([dir, c = std::move(catalog), s = std::move(session)] { return init(dir, c, s); });
  if (!out) return fail(std::move(out).error());
  if (out->is_object() && out->value("created", false) == true)
    emit_changed(*call.app, call.window, out->value("catalog", Json()));
  // Written as text, so the answer's members keep their order: catalog, session, created,
  // then what a creating start adds.
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  for (const char* key : {"catalog", "session", "created", "catalogUnreadable", "keptAside"})
    if (auto it = out->find(key); it != out->end()) answer[key] = *it;
  return shell::JsonText{answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Result<Reply> ws_catalog_create(const shell::Invocation& call) {
  auto entry = TRY(present(call, "entry"));
  auto dir = TRY(data_dir(*call.app));
  return answer_edit(call, blocking([dir, e = std::move(entry)] { return create(dir, e); }));
}

Result<Reply> ws_catalog_patch(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto p = TRY(present(call, "patch"));
  auto dir = TRY(data_dir(*call.app));
  return answer_edit(call, blocking([dir, id, p = std::move(p)] { return patch(dir, id, p); }));
}

Result<Reply> ws_catalog_delete(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto dir = TRY(data_dir(*call.app));
  auto state = call.app->try_state<WsState>();
  if (!state) return fail("workspace state is not registered");
  // The open windows are taken before any lock: asking the main thread under one could stall it.
  auto labels = call.app->window_labels();
  auto exists = [labels](const std::string& l) { return std::find(labels.begin(), labels.end(), l) != labels.end(); };
  auto deleted = blocking([dir, state, caller = call.window, id, exists]() -> Result<Deleted> {
    return delete_workspace(dir, *state, caller, id, exists);
  });
  if (!deleted) return fail(deleted.error());
  // The catalogue was saved even when the session step failed: the other windows must not
  // keep a workspace that is gone, so they hear of it before the failure is answered.
  if (deleted->saved_catalog) {
    emit_changed(*call.app, call.window, *deleted->saved_catalog);
    return fail(deleted->outcome.error());
  }
  return answer_edit(call, std::move(deleted->outcome));
}

Result<Reply> ws_catalog_member_op(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto op = TRY(present(call, "op"));
  auto dir = TRY(data_dir(*call.app));
  return answer_edit(call, blocking([dir, id, op = std::move(op)] { return member_op(dir, id, op); }));
}

Result<Reply> ws_catalog_order(const shell::Invocation& call) {
  auto ids = TRY(args::required<std::vector<std::string>>(call, "ids"));
  auto dir = TRY(data_dir(*call.app));
  return answer_edit(call, blocking([dir, ids = std::move(ids)] { return order(dir, ids); }));
}

Result<Reply> ws_catalog_last_used(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto dir = TRY(data_dir(*call.app));
  return answer_edit(call, blocking([dir, id] { return last_used(dir, id); }));
}

Result<Reply> ws_catalog_backfill_web_apps(const shell::Invocation& call) {
  auto installed = TRY(args::required<std::vector<std::string>>(call, "installed"));
  auto dir = TRY(data_dir(*call.app));
  return answer_edit(call,
                     blocking([dir, installed = std::move(installed)] { return backfill_web_apps(dir, installed); }));
}

Result<Json> null_on_success(Status s) {
  if (!s) return fail(s.error());
  return Json(nullptr);
}

Result<Reply> ws_arrangement_put(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto entry = TRY(present(call, "entry"));
  auto adopted = TRY(args::optional<bool>(call, "adopted"));
  auto dir = TRY(data_dir(*call.app));
  return blocking([dir, label = call.window, id, e = std::move(entry), a = adopted.value_or(false)] {
           return null_on_success(arrangement_put(dir, label, id, e, a));
         });
}

Result<Reply> ws_window_put(const shell::Invocation& call) {
  auto entry = TRY(present(call, "entry"));
  auto dir = TRY(data_dir(*call.app));
  return blocking([dir, label = call.window, e = std::move(entry)] {
           return null_on_success(window_put(dir, label, e));
         });
}

Result<Reply> ws_window_close(const shell::Invocation& call) {
  auto dir = TRY(data_dir(*call.app));
  return blocking([dir, label = call.window] { return null_on_success(window_close(dir, label)); });
}

Result<Reply> ws_session_prune(const shell::Invocation& call) {
  auto dir = TRY(data_dir(*call.app));
  return blocking([dir]() -> Result<Json> { return Json(TRY(prune(dir))); });
}

Result<Reply> ws_show(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto satellite = TRY(args::optional<bool>(call, "satellite"));
  auto dir = TRY(data_dir(*call.app));
  auto state = call.app->try_state<WsState>();
  if (!state) return fail("workspace state is not registered");
  // A window closing while its show was on the way must not leave an entry behind.
  if (!window_open(*call.app, call.window)) return Json(nullptr);
  auto changed = blocking([dir, state, label = call.window, id, sat = satellite.value_or(false)] {
    return show(dir, *state, label, id, sat);
  });
  if (!changed) return fail(changed.error());
  if (*changed) emit_presence(*call.app, call.window);
  return Json(nullptr);
}

Result<Reply> ws_report(const shell::Invocation& call) {
  auto mounted = TRY(args::required<std::vector<std::string>>(call, "mounted"));
  auto activity = TRY(present(call, "activity"));
  auto state = call.app->try_state<WsState>();
  if (!state) return fail("workspace state is not registered");
  // Which windows are open is the main thread's to say; the check and the report are done
  // there, so no worker waits on it, and a window destroyed meanwhile (its entry removed on
  // the main thread too) cannot get an entry back from a late report.
  return shell::answer_from_main(call, [app = call.app, state, label = call.window, mounted = std::move(mounted),
                                        activity = std::move(activity)]() -> Result<Reply> {
    if (!window_open(*app, label)) return Json(nullptr);
    bool changed = false;
    {
      std::lock_guard lock(state->mutex);
      changed = state->presence.report(label, mounted, activity);
    }
    if (changed) emit_presence(*app, label);
    return Json(nullptr);
  });
}

Result<Reply> ws_presence(const shell::Invocation& call) {
  auto state = call.app->try_state<WsState>();
  if (!state) return fail("workspace state is not registered");
  Json snapshot;
  {
    std::lock_guard lock(state->mutex);
    snapshot = state->presence.snapshot();
  }
  return snapshot;
}

}  // namespace

// Every body but the presence snapshot and report reads or writes the documents (ws_show
// also asks the main thread which windows are open); those run on the blocking pool and
// answer from there. The report is a task whose main-thread step answers it.
const shell::CommandTable& commands() {
  static const shell::CommandTable t = {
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
      {"ws_report", {&ws_report, Place::Task}},
      {"ws_presence", {&ws_presence, Place::Inline}},
  };
  return t;
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

}  // namespace kivo::workspaces
