// The update command group: eight commands named "updates_…".
#include <functional>
#include <future>
#include <string_view>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "updates/updates.hpp"

namespace kivo::updates {
namespace {

using Json = nlohmann::json;
using shell::Place;
using shell::Reply;

std::shared_ptr<UpdatesState> state(const shell::Invocation& call) { return call.app->try_state<UpdatesState>(); }

Result<bool> flag(const shell::Invocation& call, std::string_view key) {
  const auto& a = call.args;
  if (!a.is_object()) return fail(fmt::format("invalid args `{}` for command `{}`: expected an object of arguments", key, call.name));
  auto it = a.find(key);
  if (it != a.end()) TRY_VOID(args::unrepeated(call, key));
  if (it == a.end() || it->is_null())
    return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, call.name,
                            call.name, key));
  if (!it->is_boolean())
    return fail(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a boolean", key, call.name,
                            it->type_name()));
  return it->get<bool>();
}

Result<Reply> status_body(const shell::Invocation& call) {
  auto s = status_json(*call.app);
  if (!s) return Json(nullptr);
  return shell::ordered_reply(*s);
}

Result<Reply> check_body(const shell::Invocation& call) {
  check(*call.app);
  return status_body(call);
}

Result<Reply> download_body(const shell::Invocation& call) {
  download(*call.app);
  return Json(nullptr);
}

// Answers the call from the blocking pool with what `work` gives: the bodies below run where
// the call was routed, and hand over only their file and installer work, which never runs on
// the task pool.
Reply answer_from_blocking(const shell::Invocation& call, std::function<Result<Json>()> work) {
  runtime::spawn_blocking([responder = call.responder, hold = call.hold, work = std::move(work)] {
    auto out = work();
    if (!responder) return;
    if (out) responder->resolve(std::move(*out));
    else responder->reject(std::move(out).error());
  });
  return shell::Deferred{};
}

Result<Reply> install_body(const shell::Invocation& call) {
  auto force = flag(call, "force");
  if (!force) return fail(force.error());
  auto when_idle = flag(call, "whenIdle");
  if (!when_idle) return fail(when_idle.error());
  auto st = state(call);
  auto busy = busy_programs(*call.app);
  if (!*force && !busy.empty()) {
    if (*when_idle && st) {
      {
        std::lock_guard lock(st->inner_mutex);
        st->inner.status.when_idle = true;
      }
      emit(*call.app);
      st->wake();
    }
    return Json{{"busy", busy.size()}, {"programs", busy}, {"scheduled", *when_idle}};
  }
  // The install verifies the package and runs the installer: it answers once that has ended,
  // as the command does, from the blocking pool.
  return answer_from_blocking(call, [app = call.app]() -> Result<Json> {
    if (auto done = install_now(*app, true); !done) return fail(done.error());
    return Json{{"busy", 0}, {"programs", Json::array()}, {"scheduled", false}};
  });
}

Result<Reply> cancel_idle_body(const shell::Invocation& call) {
  if (auto st = state(call)) {
    {
      std::lock_guard lock(st->inner_mutex);
      st->inner.status.when_idle = false;
    }
    emit(*call.app);
  }
  return Json(nullptr);
}

// Changes the memo in memory where the call runs; the file is saved, the status announced and
// null answered in that order from the blocking pool.
template <typename F>
Result<Reply> change_memo(const shell::Invocation& call, F&& change) {
  auto st = state(call);
  if (!st) return Json(nullptr);
  Memo copy;
  {
    std::lock_guard lock(st->inner_mutex);
    change(st->inner);
    copy = st->inner.memo;
  }
  return answer_from_blocking(call, [app = call.app, copy = std::move(copy)]() -> Result<Json> {
    save_memo(*app, copy);
    emit(*app);
    return Json(nullptr);
  });
}

Result<Reply> move_declined_body(const shell::Invocation& call) {
  return change_memo(call, [](Inner& in) {
    in.memo.move_declined = true;
    in.status.needs_move = false;
  });
}

Result<Reply> whats_new_seen_body(const shell::Invocation& call) {
  return change_memo(call, [](Inner& in) {
    in.memo.whats_new.reset();
    in.status.whats_new.reset();
  });
}

Result<Reply> move_to_applications_body(const shell::Invocation&) {
  if (headless::on()) {
    diag::raw(fmt::format("kivo headless: not doing {}\n", "Move to Applications"));
    return fail("not in background mode");
  }
  // Moving the application into a system applications folder exists on another operating
  // system only; the answer names what it needs.
  return fail("only on macOS");
}

}  // namespace

// Five commands run where the call was routed (the install and the two memo commands hand
// their installer and file work to the blocking pool and answer from there); the check and
// the download are tasks of the blocking pool (network and files), the move refusal a task.
const shell::CommandTable& commands() {
  static const shell::CommandTable t = {
      {"updates_status", {&status_body, Place::Inline}},
      {"updates_check", {&check_body, Place::Blocking}},
      {"updates_download", {&download_body, Place::Blocking}},
      {"updates_install", {&install_body, Place::Inline}},
      {"updates_cancel_idle", {&cancel_idle_body, Place::Inline}},
      {"updates_move_declined", {&move_declined_body, Place::Inline}},
      {"updates_whats_new_seen", {&whats_new_seen_body, Place::Inline}},
      {"updates_move_to_applications", {&move_to_applications_body, Place::Task}},
  };
  return t;
}

namespace {
// Keeps the answer of a body that answers later.
class Waiting final : public shell::Responder {
 public:
  std::promise<Result<Json>> answer;
  void resolve(Json value) override { answer.set_value(std::move(value)); }
  void resolve_bytes(shell::Bytes) override { answer.set_value(fail("bytes answered")); }
  void reject(std::string message) override { answer.set_value(fail(std::move(message))); }
};
}  // namespace

Result<Json> call_body(const shell::Invocation& call) {
  auto it = commands().find(call.name);
  if (it == commands().end()) return fail(fmt::format("Command {} not found", call.name));
  auto waiting = std::make_shared<Waiting>();
  auto later = waiting->answer.get_future();
  shell::Invocation here = call;
  here.responder = waiting;
  auto reply = TRY(it->second.body(here));
  if (std::holds_alternative<shell::Deferred>(reply)) return later.get();
  if (auto* text = std::get_if<shell::JsonText>(&reply)) return kivo::json::parse_text(text->text);
  return std::get<Json>(std::move(reply));
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

}  // namespace kivo::updates
