// The agent actions the control core answers itself: the app's facts, its windows, the
// activity log and the agents' pause, and the headless-mode screenshot.
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "base/agent_actions.hpp"
#include "base/headless.hpp"
#include "control/control.hpp"
#include "control/core/internal.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/utf8.hpp"

namespace kivo::control {

using json = nlohmann::json;
namespace aa = agent_actions;

namespace {

// An absent value becomes JSON null rather than a missing key, so app.info answers with an
// `endpoint` member whether or not the control server has one.
json opt_json(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// Plain json keeps the members of an object sorted by name, so the field order that to_json wrote
// is lost in this conversion; only names and values carry over.
json to_plain(const nlohmann::ordered_json& o) { return json(o); }

// Listing positions of the app's own actions; the updater's "app.updates" takes 20.
enum Rank : int { kInfo = 10, kWindows = 30, kAudit = 40, kActivityList = 50, kPause = 60, kResume = 70, kWhoami = 80 };

// Answers in two stages: windows_json runs with no lock held, then running_mutex is held to the
// end so that `endpoint` and `cli` describe the same state of the server. Because the
// configuration's and the pause's locks are taken inside it, code holding either of those must not
// ask for running_mutex, or the two threads could block each other.
aa::Answer app_info(const aa::Call& call) {
  auto& st = call.app.state<ControlState>();
  // The window list waits on the main thread for titles and screen states, and the main
  // thread takes the running-state lock itself (the control plane's stop as the app exits):
  // asked under that lock, the two would wait on each other for good. It is built first.
  json windows = windows_json(call.app);
  json o;
  std::lock_guard lock(st.running_mutex);
  o["app"] = "kivo";
  o["version"] = call.app.context().version;
  o["protocolVersion"] = protocol::PROTOCOL_VERSION;
  o["pid"] = ::getpid();
  o["endpoint"] = opt_json(st.running.endpoint);
  // A file name may hold any bytes, while JSON text must be UTF-8 and nlohmann's dump throws by
  // default on anything else, so the path goes through utf8::lossy first.
  o["cli"] = st.running.shim ? json(utf8::lossy(st.running.shim->native())) : json(nullptr);
  o["windows"] = std::move(windows);
  o["caller"] = call.caller;
  // The configuration's and the pause's own locks, each taken briefly inside this one.
  o["confirm"] = std::string(to_string(st.config_copy().confirm));
  o["paused"] = activity::pause_json(st.pause_copy());
  return o;
}

// Copies the last `count` entries of the ring, oldest of them first, under ring_mutex so that
// push_entry cannot add or drop entries during the loop. Unlike activity_list it applies no
// filter.
aa::Answer control_audit(const aa::Call& call) {
  auto& st = call.app.state<ControlState>();
  // No argument check: a `limit` that is not a whole number of zero or more reads as the default.
  std::uint64_t count = activity::kDefaultRows;
  if (call.args.is_object())
    if (auto it = call.args.find("limit"); it != call.args.end()) {
      // The JSON parser stores 50 as unsigned and -1 as signed, but arguments built in code may
      // hold 50 as signed too, hence the second branch. The values -1, 2.5 and "50" fail both
      // tests and leave the default in place.
      if (it->is_number_unsigned()) count = it->get<std::uint64_t>();
      else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) count = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  // A limit of 0 becomes 1, and one beyond the ring's capacity becomes kRingSize.
  count = std::clamp<std::uint64_t>(count, 1, activity::kRingSize);
  json out = json::array();
  std::lock_guard lock(st.ring_mutex);
  // Compared before subtracting because both numbers are unsigned: with 120 entries and a count of
  // 50 the loop covers positions 70 to 119, but with 30 entries the difference would wrap round,
  // so it starts at 0.
  std::size_t from = st.ring.size() > count ? st.ring.size() - count : 0;
  for (std::size_t i = from; i < st.ring.size(); ++i) out.push_back(to_plain(st.ring[i].to_json()));
  return out;
}

// Arguments that the filter cannot be built from are refused as invalid parameters before any lock
// is taken, where control_audit would fall back to its default.
aa::Answer activity_list(const aa::Call& call) {
  auto& st = call.app.state<ControlState>();
  auto f = activity::Filter::from_json(call.args);
  if (!f) return aa::invalid_params(fmt::format("activity.list: {}", f.error()));
  json rows;
  {
    // Held only while the rows are picked. The pause is read afterwards under its own lock, so the
    // two locks are not nested here.
    std::lock_guard lock(st.ring_mutex);
    rows = activity::rows(st.ring, *f);
  }
  return json{{"entries", std::move(rows)}, {"paused", activity::pause_json(st.pause_copy())}};
}

// Stores a pause made by "agent", the mark that lets activity_resume lift it again; set_paused
// then updates the menu and tells the windows.
aa::Answer activity_pause(const aa::Call& call) {
  auto& st = call.app.state<ControlState>();
  // A pause already in force is reported as it stands, with its own maker and time. Overwriting a
  // user's pause with an agent's would let agents resume themselves.
  if (auto current = st.pause_copy()) return json{{"paused", activity::pause_json(current)}, {"already", true}};
  activity::Pause p{"agent", call.caller_label, detail::now_ms()};
  set_paused(call.app, p);
  return json{{"paused", activity::pause_json(p)}};
}

// Lifting a pause that is not there counts as success, marked with `already`, so a caller may
// repeat the call without handling an error.
aa::Answer activity_resume(const aa::Call& call) {
  auto& st = call.app.state<ControlState>();
  auto current = st.pause_copy();
  if (!current) return json{{"paused", nullptr}, {"already", true}};
  if (current->by == "user")
    return std::unexpected(aa::Failure{
        protocol::kPausedByUser,
        "the kivo user paused agents, and only they can resume them (kivo's Activity panel or View \u203a Pause All "
        "Agents). Tell the user what you need to continue."});
  set_paused(call.app, std::nullopt);
  return json{{"paused", nullptr}};
}

// Checks the path, then the window, then captures the image, and opens the file last, so a failure
// in an earlier step leaves an existing file at that path untouched.
aa::Answer headless_screenshot(const aa::Call& call) {
  // Reads one string argument; arguments that are no object, a missing key and a value of another
  // type all come back as nullopt. A `window` of 5 therefore means "main", while a `path` of 5 is
  // refused.
  auto str = [&](const char* key) -> std::optional<std::string> {
    if (!call.args.is_object()) return std::nullopt;
    auto it = call.args.find(key);
    if (it == call.args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto path = str("path");
  if (!path || path->size() < 4 || !path->starts_with("/") || !path->ends_with(".png"))
    return aa::failed("path: an absolute .png path is required");
  std::string label = str("window").value_or("main");
  shell::App& app = call.app;
  // Windows are looked up on the main thread. Only the yes or no is brought back, not the pointer,
  // which the main thread could invalidate later.
  bool open = shell::call_on_main([&] { return app.window(label) != nullptr; });
  if (!open) return aa::failed(fmt::format("no window {}", label));
  auto image = headless::capture(label);
  if (!image) return aa::failed(image.error());
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
  // Closed before the stream is tested because closing flushes the buffer: a full disk may show
  // only at this point, and the test below then catches it.
  out.close();
  if (!out) return aa::failed(fmt::format("cannot write {}: {}", *path, std::strerror(errno)));
  return json{{"path", *path}, {"window", label}};
}

// Describes the `limit` argument to agents. The bounds are only stated here; control_audit clamps
// the number itself.
json limit(int maximum) {
  json p = aa::prop("integer", "Default 50");
  p["minimum"] = 1;
  p["maximum"] = maximum;
  return p;
}

}  // namespace

// Builds three lists of equal length and order (labels, kinds, native facts) and joins them by
// index. Call it without holding a control lock, since it waits for the main thread.
json windows_json(shell::App& app) {
  auto& st = app.state<ControlState>();
  auto labels = st.attached_copy();
  std::vector<bool> views;
  for (const auto& l : labels) views.push_back(st.links.is_view(app, l));
  // Titles and screen states live on the main thread; no control lock is held while asking.
  auto native = shell::call_on_main([&] {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& l : labels) {
      shell::Window* w = app.window(l);
      // A label whose window has gone since the copy was taken still gets a row, with an empty
      // title. Skipping it would shift the later rows and give their windows the wrong titles.
      if (!w) out.emplace_back("", false);
      else out.emplace_back(w->title(), w->is_fullscreen());
    }
    return out;
  });
  json list = json::array();
  // The first attached label is reported as the focused window, so the order of attached_copy
  // carries meaning and must survive any change to this loop.
  for (std::size_t i = 0; i < labels.size(); ++i)
    list.push_back({{"label", labels[i]},
                    {"title", native[i].first},
                    {"focused", i == 0},
                    {"kind", views[i] ? "view" : "main"},
                    {"fullScreen", native[i].second}});
  return list;
}

// Ties each id to its body and to the text an agent reads about it, so a change in a body's answer
// may need a change in its descriptor. The initializers are designated, and C++ wants them in
// declaration order: `logged`, where given, stands between `effect` and `rank`.
void register_agent_actions() {
  aa::add({.id = "app.info",
           .descriptor = aa::descriptor(
               "app.info", "kivo app info", true, true,
               "The app's version, protocol version, windows, and how kivo identifies this caller.",
               aa::schema()),
           .effect = "read",
           .rank = kInfo,
           .body = app_info});
  aa::add({.id = "app.windows",
           .descriptor = aa::descriptor(
               "app.windows", "List kivo windows", true, false,
               "The open kivo windows, each with `label`, `title`, `focused`, its default target, `kind` (main for "
               "a regular window, view for a separate view window) and `fullScreen`. Pass a window's label as "
               "`window` to actions.call (the `window` argument of `kivo_run`) to act in that window.",
               aa::schema()),
           .effect = "read",
           .rank = kWindows,
           .body = [](const aa::Call& call) -> aa::Answer { return windows_json(call.app); }});
  aa::add({.id = "control.audit",
           .descriptor = aa::descriptor("control.audit", "Agent action log", true, false,
                                        "The most recent agent actions kivo ran (who, what, result), newest last.",
                                        aa::schema({{"limit", limit(500)}})),
           .effect = "read",
           .logged = false,
           .rank = kAudit,
           .body = control_audit});
  aa::add({.id = "activity.list",
           .descriptor = aa::descriptor(
               "activity.list", "Read the activity log", true, true,
               "kivo's Activity log (what agents and the user did, newest last), the same the user sees in kivo's "
               "Activity panel: `entries` [{id, at (unix ms), actor (agent | user), who, area, action, summary, "
               "target {kind, id, label, app}, effect (view | change | irreversible | external), ok, error, text}] "
               "and `paused` (agents paused: {by, who, at}, else null). Summaries and errors are redacted. Reads "
               "are left out unless `reads: true`.",
               aa::schema({{"limit", limit(2000)},
                           {"actor", aa::prop("string", "\"user\", \"agents\", or part of an agent's name (\"claude\")")},
                           {"area", aa::prop("string", "files, terminal, browser, webapps, git, pulls, boards, "
                                                       "workspace, views, kivo")},
                           {"since", aa::prop("integer", "Unix ms")},
                           {"reads", aa::prop("boolean", "Include reads")},
                           {"failed", aa::prop("boolean", "Only failed calls")}}),
               "{ entries: [...], paused }"),
           .effect = "read",
           .logged = false,
           .rank = kActivityList,
           .body = activity_list});
  aa::add({.id = "activity.pause",
           .descriptor = aa::descriptor(
               "activity.pause", "Pause all agents", false, false,
               "Pauses every agent connected to kivo, this one included (an orchestrator stopping its workers, "
               "say): their calls fail with code -32009 \"paused\" until activity.resume or the user resumes. "
               "Returns {paused}.",
               aa::schema()),
           .effect = "change",
           .rank = kPause,
           .body = activity_pause});
  aa::add({.id = "activity.resume",
           .descriptor = aa::descriptor("activity.resume", "Resume agents", false, false,
                                        "Resumes agents an agent paused with activity.pause. A pause the kivo user "
                                        "made is theirs to lift: refused (-32003), tell the user what you need.",
                                        aa::schema()),
           .effect = "change",
           .rank = kResume,
           .body = activity_resume});
  aa::add({.id = "control.whoami",
           .descriptor = aa::descriptor("control.whoami", "Who am I", true, false,
                                        "How kivo identifies this caller (terminal or external, window, role).",
                                        aa::schema()),
           .effect = "read",
           .rank = kWhoami,
           .body = [](const aa::Call& call) -> aa::Answer {
             return json{{"caller", call.caller}, {"label", call.caller_label}};
           }});
  // Given no descriptor, effect or rank, which keep their defaults. With no schema declared here,
  // headless_screenshot checks its arguments itself.
  aa::add({.id = "headless.screenshot", .headless_only = true, .body = headless_screenshot});
}

}  // namespace kivo::control
