/*
 * Builds the JSON descriptors that describe the application's own actions to callers. Small
 * helpers make one argument, wrap arguments into an object schema and join that with the fixed
 * members, and native_descriptors appends the results one by one. No state is kept between calls,
 * so a caller may change the array it gets. The `tool` flag set here decides whether list_tools in
 * tools.cpp offers an action as a typed tool by default; the others stay reachable through
 * kivo_run.
 */
#include "control/protocol/native_descriptors.hpp"

#include <string>
#include <utility>

namespace kivo::control::protocol {
namespace {

using json = nlohmann::json;

// typed_tool hands this object on whole as a tool's input schema, so `properties` is present even
// when an action takes no arguments. No `required` list is written, which leaves every argument
// optional.
json schema(json properties = json::object()) {
  return {{"type", "object"}, {"properties", std::move(properties)}};
}

// A null description leaves the key out rather than writing a JSON null.
json prop(const char* type, const char* description = nullptr) {
  // The double braces matter: a list of pairs that each start with a string becomes an object,
  // here {"type": "integer"} for an integer argument.
  json p = {{"type", type}};
  if (description) p["description"] = description;
  return p;
}

// Group and source are the same for all entries. No `confirm` or `destructive` member is written,
// and typed_tool reads a missing flag as false, so these tools carry a false destructive hint.
json descriptor(const char* id, const char* title, bool read_only, bool tool, const char* description,
                json params, const char* returns = nullptr) {
  json d = {{"id", id},           {"title", title},           {"group", "App"},
            {"readOnly", read_only}, {"description", description}, {"params", std::move(params)},
            {"source", "native"}};
  // Written only when true, since is_true in tools.cpp takes an absent key for false.
  if (tool) d["tool"] = true;
  if (returns) d["returns"] = returns;
  return d;
}

}  // namespace

json native_descriptors() {
  // The bounds are added to a named value because prop only knows type and description. The
  // default is told in words, with no `default` key in the schema.
  json limit_audit = prop("integer", "Default 50");
  limit_audit["minimum"] = 1;
  limit_audit["maximum"] = 500;
  json limit_activity = prop("integer", "Default 50");
  limit_activity["minimum"] = 1;
  limit_activity["maximum"] = 2000;

  json list = json::array();
  // kivo_status calls this action first and takes `version`, `caller` and `windows` from its
  // answer.
  list.push_back(descriptor(
      "app.info", "kivo app info", true, true,
      "The running kivo app: its version, the control protocol version, the open windows, and how kivo "
      "identifies this caller.",
      schema()));
  // Not marked as a tool, yet a call by its tool name still works, because call_on searches the
  // whole listing for names it has not stored.
  list.push_back(descriptor(
      "app.updates", "Update state", true, false,
      "kivo self-updates: running `version`, `active` / `inactiveReason` (dev runs and apps outside "
      "Applications do not update), `channel`, `autoDownload`, `phase` (idle, checking, upToDate, available, "
      "downloading, ready, installing, error), `available {version, notes, date, required}`, download "
      "`progress`, `lastCheck` (unix ms), `error`, `whenIdle` (restart when idle armed), `whatsNew` (notes of "
      "the version just installed, shown once), `installedNotes` (notes of the last version kivo installed), "
      "`needsMove`. `check: true` checks now and waits up to 30 s (Help \u203a Check for Updates). Download "
      "with app.updateDownload; change channel / auto-download with settings.set. Restarting to update is the "
      "user's (it ends this session): tell them when `phase` is `ready`.",
      schema({{"check", prop("boolean", "Check for an update first (waits up to 30 s)")}}),
      "{ version, active, inactiveReason, channel, autoDownload, phase, available, progress, lastCheck, error, "
      "whenIdle, whatsNew, installedNotes, needsMove }"));
  list.push_back(descriptor(
      "app.windows", "List kivo windows", true, false,
      "The open kivo windows, each with `label`, `title`, `focused`, its default target, `kind` (main for a "
      "regular window, view for a separate view window) and `fullScreen`. Pass a window's label as `window` "
      "to actions.call (the `window` argument of `kivo_run`) to act in that window.",
      schema()));
  list.push_back(descriptor("control.audit", "Agent action log", true, false,
                            "The most recent agent actions kivo ran (who, what, result), newest last.",
                            schema({{"limit", limit_audit}})));
  list.push_back(descriptor(
      "activity.list", "Read the activity log", true, true,
      "kivo's Activity log (what agents and the user did, newest last), the same the user sees in kivo's "
      "Activity panel: `entries` [{id, at (unix ms), actor (agent | user), who, area, action, summary, target "
      "{kind, id, label, app}, effect (view | change | irreversible | external), ok, error, text}] and "
      "`paused` (agents paused: {by, who, at}, else null). Summaries and errors are redacted. Reads are left "
      "out unless `reads: true`.",
      schema({{"limit", limit_activity},
              {"actor", prop("string", "\"user\", \"agents\", or part of an agent's name (\"claude\")")},
              {"area", prop("string", "files, terminal, browser, webapps, git, pulls, boards, workspace, views, kivo")},
              {"since", prop("integer", "Unix ms")},
              {"reads", prop("boolean", "Include reads")},
              {"failed", prop("boolean", "Only failed calls")}}),
      "{ entries: [...], paused }"));
  // Not read-only, as it changes what other agents can do. The error code is plain text here, so
  // it has to be kept in step by hand with the code that is sent.
  list.push_back(descriptor(
      "activity.pause", "Pause all agents", false, false,
      "Pauses every agent connected to kivo, this one included (an orchestrator stopping its workers, say): "
      "their calls fail with code -32009 \"paused\" until activity.resume or the user resumes. Returns {paused}.",
      schema()));
  list.push_back(descriptor("activity.resume", "Resume agents", false, false,
                            "Resumes agents an agent paused with activity.pause. A pause the kivo user made is "
                            "theirs to lift: refused (-32003), tell the user what you need.",
                            schema()));
  list.push_back(descriptor("control.whoami", "Who am I", true, false,
                            "How kivo identifies this caller (terminal or external, window, role).", schema()));
  return list;
}

}  // namespace kivo::control::protocol
