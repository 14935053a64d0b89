// The updater's agent actions: "app.updates" for every agent, "headless.updates" for a
// copy of the application that runs headless.
#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "base/agent_actions.hpp"
#include "platform/runtime/runtime.hpp"
#include "updates/updates.hpp"

namespace kivo::updates {
namespace {

namespace aa = agent_actions;
using json = nlohmann::json;

// An update check that outlasts this answers with the status as it is.
constexpr std::chrono::milliseconds kUpdateCheckWait{30'000};
// After "app.info" (10), before "app.windows" (30).
constexpr int kRank = 20;

const char* kUpdaterNotLoaded = "the updater is not loaded yet; try again in a moment";

// Runs `work` on a thread of its own and waits at most `limit` for it; the work goes on
// in the background when the time runs out.
void run_bounded(std::function<void()> work, std::chrono::milliseconds limit) {
  // The task owns a share of the promise, so work that ends after the limit still has something to
  // set once this function has returned. A future taken from a promise does not block in its
  // destructor, unlike one from std::async, so leaving early really ends the wait.
  auto finished = std::make_shared<std::promise<void>>();
  auto future = finished->get_future();
  runtime::spawn_blocking([work = std::move(work), finished] {
    work();
    finished->set_value();
  });
  future.wait_for(limit);
}

aa::Answer status(shell::App& app) {
  auto s = status_json(app);
  if (!s) return aa::failed(kUpdaterNotLoaded);
  // Parentheses, not braces: with braces nlohmann::json may wrap the document in an array of one
  // element.
  return json(*s);
}

aa::Answer app_updates(const aa::Call& call) {
  bool check_first = TRY(aa::flag_arg("app.updates", call.args, "check"));
  shell::App& app = call.app;
  // Tested before the check starts, so an updater that is not loaded answers at once instead of
  // after a wait of up to 30 seconds.
  if (!status_json(app)) return aa::failed(kUpdaterNotLoaded);
  // The check may outlive this call, so it captures nothing local: `app` refers to the App itself,
  // which must live until the check ends. Whether it finished or not, the status is read afresh
  // afterwards.
  if (check_first) run_bounded([&app] { check(app); }, kUpdateCheckWait);
  return status(app);
}

// A missing `op`, or one that is not a string, means "status"; an unknown string is an error.
aa::Answer headless_updates(const aa::Call& call) {
  const json& args = call.args;
  std::string op = "status";
  if (args.is_object())
    if (auto it = args.find("op"); it != args.end() && it->is_string()) op = it->get<std::string>();
  if (op == "status") return status(call.app);
  if (op == "check") {
    // Runs on the calling thread without the 30-second limit of app_updates, so the answer comes
    // only when check() returns.
    check(call.app);
    return status(call.app);
  }
  if (op == "install") {
    bool force = false;
    // The key must be known to exist before args["force"] is read: on a const json, operator[]
    // with a missing key is undefined behaviour. The text "true" counts as well as the boolean;
    // other values leave `force` false.
    if (args.is_object() && args.contains("force")) {
      const auto& f = args["force"];
      force = (f.is_boolean() && f.get<bool>()) || (f.is_string() && f.get<std::string>() == "true");
    }
    auto busy = busy_terminals(call.app);
    // Busy terminals are looked at before the update itself: with two busy and no `force` the
    // answer is {"busy":2} and nothing is started, even when no update is ready. With `force`, or
    // none busy, readiness decides.
    if (busy > 0 && !force) return json{{"busy", busy}};
    if (!update_ready(call.app)) return aa::failed("no update is ready");
    headless_action(call.app);
    return json{{"installing", true}};
  }
  return aa::failed(fmt::format("unknown op {}", op));
}

}  // namespace

void register_agent_actions() {
  aa::add({.id = "app.updates",
           .descriptor = aa::descriptor(
               "app.updates", "Update state", true, false,
               "kivo self-updates: running `version`, `active` / `inactiveReason` (dev runs and apps outside an "
               "installed package do not update), `channel`, `autoDownload`, `phase` (idle, checking, upToDate, "
               "available, downloading, ready, installing, error), `available {version, notes, date, required}`, "
               "download `progress`, `lastCheck` (unix ms), `error`, `whenIdle` (restart when idle armed), "
               "`whatsNew` (notes of the version just installed, shown once), `installedNotes` (notes of the last "
               "version kivo installed), `needsMove`. `check: true` checks now and waits up to 30 s (Help \u203a "
               "Check for Updates). Download with app.updateDownload; change channel / auto-download with "
               "settings.set. Restarting to update is the user's (it ends this session): tell them when `phase` is "
               "`ready`.",
               aa::schema({{"check", aa::prop("boolean", "Check for an update first (waits up to 30 s)")}}),
               "{ version, active, inactiveReason, channel, autoDownload, phase, available, progress, lastCheck, "
               "error, whenIdle, whatsNew, installedNotes, needsMove }"),
           .effect = "read",
           .rank = kRank,
           .body = app_updates});
  // Registered without a descriptor, effect or rank, unlike the action above.
  aa::add({.id = "headless.updates", .headless_only = true, .body = headless_updates});
}

}  // namespace kivo::updates
