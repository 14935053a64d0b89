// The small commands: performance figures, platform capabilities, the home folder,
// notifications and dropped paths. The table in core_cmds.cpp says where each runs.
#include <glib.h>

#include <chrono>
#include <filesystem>

#include "base/dirs.hpp"
#include "base/headless.hpp"
#include "base/perf.hpp"
#include "control/control.hpp"
#include "files/external.hpp"
#include "commands/pipeline.hpp"
#include "notify/notify.hpp"
#include "platform/regex.hpp"

namespace kivo::core_cmds {
namespace {

// One dropped file: {"names": [...], "size": n} or [names, size]. Answers the reason of a
// malformed entry, or nothing.
std::optional<std::string> dropped_file_error(const Json& entry) {
  const Json* names = nullptr;
  const Json* size = nullptr;
  if (entry.is_object()) {
    auto n = entry.find("names");
    if (n == entry.end()) return "missing field `names`";
    auto s = entry.find("size");
    if (s == entry.end()) return "missing field `size`";
    names = &*n;
    size = &*s;
  } else if (entry.is_array()) {
    if (entry.size() != 2) return fmt::format("invalid length {}, expected struct DroppedFile with 2 elements", entry.size());
    names = &entry[0];
    size = &entry[1];
  } else {
    return args::invalid_type(entry, "struct DroppedFile");
  }
  if (!names->is_array()) return args::invalid_type(*names, "a sequence");
  for (const auto& name : *names)
    if (!name.is_string()) return args::invalid_type(name, "a string");
  if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<std::int64_t>() >= 0))
    return args::invalid_type(*size, "u64");
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json app_perf_value() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto setup = perf::setup_ms();
  out["setupMs"] = setup ? nlohmann::ordered_json(*setup) : nlohmann::ordered_json(nullptr);
  double uptime = 0;
  if (auto start = perf::run_at()) {
    auto elapsed = std::chrono::steady_clock::now() - *start;
    if (elapsed.count() > 0) {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
      auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
      uptime = (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
    }
  }
  out["uptimeMs"] = uptime;
  return out;
}

nlohmann::ordered_json platform_caps_value() {
  return nlohmann::ordered_json{{"os", "linux"},
                                {"defaultBrowser", false},
                                {"pageSnapshots", false},
                                {"passThroughClip", false},
                                {"cookieCopy", false},
                                {"quickLook", false},
                                {"osDropPaths", false},
                                {"moveTabsBetweenWindows", false},
                                {"terminalJobStatus", true},
                                {"headless", false}};
}


Result<Reply> app_perf(const shell::Invocation& call) { return shell::ordered_reply(app_perf_value()); }

// The same ten flags in every mode, headless included.
Result<Reply> platform_caps(const shell::Invocation& call) { return shell::ordered_reply(platform_caps_value()); }

Result<Reply> path_home(const shell::Invocation& call) {
  auto home = extref::path_home();
  return home ? Result<Json>(Json(*home)) : Result<Json>(fail(home.error()));
}

Result<Reply> notify_user(const shell::Invocation& call) {
  auto title = TRY(required<std::string>(call, "title"));
  auto body = TRY(required<std::string>(call, "body"));
  auto key = TRY(optional<std::string>(call, "key"));
  auto terminal = TRY(optional<std::string>(call, "terminalId"));
  auto state = call.app ? call.app->try_state<notify::NotifyState>() : nullptr;
  if (!state) return fail("notification failed: the notification registry is not set up");
  // The service's answer arrives later on this thread's main context; the call waits for it
  // without holding the thread.
  notify::notify_user(*call.app, call.window, *state, title, body, key, terminal,
                      [responder = call.responder, hold = call.hold](Status posted) {
                        if (posted) responder->resolve(nullptr);
                        else responder->reject(posted.error());
                      });
  return shell::Deferred{};
}

Result<Reply> retract_notification(const shell::Invocation& call) {
  auto key = TRY(required<std::string>(call, "key"));
  auto state = call.app ? call.app->try_state<notify::NotifyState>() : nullptr;
  if (state) notify::retract_notification(*call.app, call.window, *state, key);
  return Json(nullptr);
}

// The longest text one match looks at; the interface sends only the newest part of more.
constexpr std::size_t kMaxMatchText = 4u << 20;

Result<Reply> text_match(const shell::Invocation& call) {
  auto pattern = TRY(required<std::string>(call, "pattern"));
  auto text = TRY(required<std::string>(call, "text"));
  if (text.size() > kMaxMatchText) return fail(fmt::format("text is longer than {} bytes", kMaxMatchText));
  auto matched = TRY(regex::search(pattern, text));
  return Json{{"matched", matched}};
}

// The files the page saw dropped are read whole and checked, and answered with no paths: no
// drag source on this platform tells which paths were dropped, so the page reads the dropped
// files' bytes instead. Nothing is recorded for the calling window.
Result<Reply> drag_dropped_paths(const shell::Invocation& call) {
  auto files = TRY(present(call, "files"));
  if (files.is_null()) return fail(args::missing(call.name, "files"));
  if (!files.is_array())
    return fail(args::invalid(call.name, "files", args::invalid_type(files, "a sequence")));
  std::vector<dragdrop::DroppedFile> dropped;
  for (const auto& entry : files) {
    if (auto reason = dropped_file_error(entry)) return fail(args::invalid(call.name, "files", *reason));
    const Json& names = entry.is_object() ? entry["names"] : entry[0];
    const Json& size = entry.is_object() ? entry["size"] : entry[1];
    dragdrop::DroppedFile f;
    for (const auto& n : names) f.names.push_back(n.get<std::string>());
    f.size = size.get<std::uint64_t>();
    dropped.push_back(std::move(f));
  }
  return Json(Json::array());
}

}  // namespace kivo::core_cmds
