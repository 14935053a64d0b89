// The terminal command group and the ways a session ends: closing, a window going away,
// a hand-off nobody adopted, and application exit.
#include <future>
#include <map>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"
#include "platform/diag.hpp"
#include "platform/runtime/runtime.hpp"
#include "pty/pty.hpp"

namespace kivo::pty {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Shared by `with_app` and `state_of`, so a call without an application and an application without
// a registry fail with the same text, e.g. "state not managed for field `state` on command
// `pty_kill`".
std::string missing_state(std::string_view command) {
  return fmt::format("state not managed for field `state` on command `{}`", command);
}

// Turns an absent registry into a failure the caller can pass on with TRY. The functions that
// return no Result call `try_state` themselves and treat an absent registry as nothing to do.
Result<std::shared_ptr<PtyState>> state_of(shell::App& app, std::string_view command) {
  auto state = app.try_state<PtyState>();
  if (!state) return fail(missing_state(command));
  return state;
}

// Ends removed sessions outside every registry lock.
void end_all(std::vector<std::shared_ptr<Session>> sessions) {
  for (auto& s : sessions) {
    s->process->kill();
    // Gives up this list's reference before the next session is killed, instead of holding all of
    // them until the loop ends.
    s.reset();
  }
}

// Sweeps the whole registry, not just the session whose hand-off scheduled it. An adopted session
// has no `detached_since` any more and is passed over.
void reap_handed_off(shell::App& app) {
  auto state = app.try_state<PtyState>();
  if (!state) return;
  auto now = Clock::now();
  auto limit = state->timings.handoff_limit;
  end_all(state->remove_if([&](const std::string&, Session& s) {
    // `handoff` sets the stamp and `adopt` clears it under this same mutex, so the test sees a
    // hand-off either still open or already adopted.
    std::lock_guard lock(s.outlet->mutex);
    auto since = s.outlet->detached_since;
    // A stamp taken after `now` was read is skipped before the subtraction. With a limit of 30 s,
    // say, a session detached 29 s ago stays and one detached exactly 30 s ago ends.
    return since && *since <= now && now - *since >= limit;
  }));
}

}  // namespace

// Takes the session out of the registry first, then starts the kill and waits a bounded time for
// the list of processes that survived it. An id with no session to remove answers an empty list,
// not a failure.
Result<Ordered> kill(shell::App& app, const std::string& window, const std::string& id) {
  auto state = TRY(state_of(app, "pty_kill"));
  auto session = TRY(state->remove_owned(id, window));
  if (!session) return Ordered{{"keptRunning", Ordered::array()}};
  // Shared because the callback may run after the wait below has given up; the promise must still
  // exist then.
  auto promise = std::make_shared<std::promise<std::vector<procgroup::KeptProcess>>>();
  auto future = promise->get_future();
  // Copied now, since `session` is released before the number is needed for `keep`.
  std::optional<std::uint32_t> pid = session->process->pid;
  session->process->kill([promise](std::vector<procgroup::KeptProcess> list) { promise->set_value(std::move(list)); },
                         state->timings.grace);
  // Leaves the callback as the sole holder of the promise. If it is destroyed without running, the
  // future becomes ready with a broken promise and the wait ends early, instead of lasting the
  // full `kill_wait`.
  promise.reset();
  session.reset();
  std::vector<procgroup::KeptProcess> list;
  // When the time runs out, `list` stays empty and the call answers with that.
  if (future.wait_for(state->timings.kill_wait) == std::future_status::ready) {
    try {
      list = future.get();
    } catch (const std::future_error&) {
      // The hang-up thread could not start: nothing is reported as kept.
    }
  }
  state->keep(id, window, pid.has_value(), pid.value_or(0), list);
  // Without a pid or without survivors there is nothing to poll for, so no watcher thread starts.
  if (pid && !list.empty()) watch_kept(app, window, id);
  return Ordered{{"keptRunning", procgroup::to_json(list)}};
}

// An absent registry, or no record for this id and window, gives the same two-list answer as a
// real stop, with both lists empty.
Ordered stop_kept(shell::App& app, const std::string& window, const std::string& id) {
  Ordered empty{{"stopped", Ordered::array()}, {"keptRunning", Ordered::array()}};
  auto state = app.try_state<PtyState>();
  if (!state) return empty;
  auto record = state->take_kept(id, window);
  if (!record) return empty;
  auto result = procgroup::stop_kept(record->sid, record->processes, state->timings.grace);
  return Ordered{{"stopped", procgroup::to_json(result.stopped)}, {"keptRunning", procgroup::to_json(result.running)}};
}

// Polls from a detached thread until none of the recorded processes is alive in its session, then
// tells the window once. It also ends, silently, when the registry is gone.
void watch_kept(shell::App& app, const std::string& window, const std::string& id) {
  try {
    std::thread([app = &app, window, id] {
      ::pthread_setname_np(::pthread_self(), "pty-kept-watch");
      for (;;) {
        // The lookup sits in its own scope so that the registry reference is dropped before the
        // sleep; the watcher does not keep the registry alive while it waits. It is looked up
        // afresh afterwards.
        auto poll = [&]() -> std::optional<std::chrono::milliseconds> {
          auto state = app->try_state<PtyState>();
          if (!state) return std::nullopt;
          return state->timings.kept_poll;
        }();
        if (!poll) return;
        std::this_thread::sleep_for(*poll);
        auto state = app->try_state<PtyState>();
        if (!state) return;
        auto record = state->kept_copy(id);
        if (record) {
          bool alive = false;
          for (const auto& p : record->processes)
            if (procgroup::alive_in_session(p, record->sid)) {
              alive = true;
              break;
            }
          // One live process is enough to go round again: with three recorded and two gone, the
          // record stays whole and no event is sent.
          if (alive) continue;
          state->drop_kept(id);
        }
        // Also reached when the record had already disappeared, so the window hears of the end in
        // that case too.
        app->emit_to(window, kKeptGoneEvent, Json{{"id", id}});
        return;
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Only the watching is lost: the record stays and `kill` still returns its list, but this call
    // sends no event.
    diag::warn("cannot watch kept processes: {}", e.code().message());
  }
}

// Marks the session as detached and schedules a sweep that ends it if nobody adopts it in time.
// The session stays in the registry under its old owner until `adopt` changes that.
Result<std::uint64_t> handoff(shell::App& app, const std::string& window, const std::string& id) {
  auto state = TRY(state_of(app, "pty_handoff"));
  auto session = TRY(state->get(id, window));
  std::uint64_t sent;
  {
    std::lock_guard lock(session->outlet->mutex);
    // A repeated hand-off keeps the first stamp, so it does not extend the limit: after calls at 0
    // s and 10 s, the time still counts from 0 s.
    if (!session->outlet->detached_since) session->outlet->detached_since = Clock::now();
    // Read under the same lock as the stamp, so the returned count belongs to the moment of
    // detaching.
    sent = session->outlet->sent;
  }
  auto sleep = state->timings.reaper_sleep;
  try {
    std::thread([app = &app, sleep] {
      ::pthread_setname_np(::pthread_self(), "pty-reaper");
      std::this_thread::sleep_for(sleep);
      reap_handed_off(*app);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread of its own, the reaper runs from a timer: the session still ends.
    runtime::after(sleep, [app = &app] { runtime::spawn_blocking([app] { reap_handed_off(*app); }); });
  }
  return sent;
}

// Moves a session to the calling window: checks the right to it, replays held events into the new
// sink, then restarts the counts. The lookup goes by id alone, because the caller is normally not
// the owner yet.
Result<Ordered> adopt(shell::App& app, const std::string& window, const AdoptArgs& args, Sink sink) {
  auto state = TRY(state_of(app, "pty_adopt"));
  auto session = state->find(args.id);
  if (!session) return fail("no terminal session " + args.id);
  std::uint64_t replayed = 0;
  {
    // Held from the check to the new sink, so two windows cannot both take one hand-off: the first
    // clears the stamp, and the second then finds another owner and fails.
    std::lock_guard lock(session->outlet->mutex);
    auto& outlet = *session->outlet;
    // The current owner may adopt again without a hand-off, for instance to replace its sink.
    if (!outlet.detached_since && session->owner() != window)
      return fail(fmt::format("terminal session {} was not handed over", args.id));
    session->set_owner(window);
    {
      // Taken inside the outlet lock; code that needs both must keep this order to avoid a
      // deadlock.
      std::lock_guard ws(session->workspace_mutex);
      std::optional<std::string> given = args.workspace;
      if (given && given->empty()) given.reset();
      // An untagged session takes the given workspace; a tagged one changes only with `retag`.
      // Tagged "a" and given "b", it stays "a" unless `retag` is set, and `retag` without a value
      // clears nothing.
      if (!session->workspace_id) session->workspace_id = given;
      else if (args.retag && given) session->workspace_id = given;
    }
    // Held events go out before the sink is installed in the outlet, so the window gets the
    // backlog in order, ahead of anything sent through the outlet later.
    while (!outlet.held.empty()) {
      PtyEvent event = std::move(outlet.held.front());
      outlet.held.pop_front();
      // Only data events count, in UTF-16 units: "a" followed by one emoji outside the basic plane
      // adds 3.
      if (event.kind == PtyEvent::Kind::data) replayed += utf16_len(event.data);
      if (sink) sink(event);
    }
    outlet.sink = std::move(sink);
    outlet.detached_since.reset();
    // The count restarts with what this window was given, and the flow control below is reset to
    // the same number. After a replay of 500 units both stand at 500, so the new window's
    // acknowledgements start from a matching figure.
    outlet.sent = replayed;
  }
  if (auto& flow = session->process->flow) flow->reset(replayed);
  Ordered answer;
  answer["id"] = args.id;
  answer["root"] = session->root;
  answer["cwd"] = session->cwd;
  auto title = session->process->meta->title_copy();
  answer["title"] = title ? Ordered(*title) : Ordered(nullptr);
  answer["alive"] = session->process->meta->alive.load();
  auto ws = session->workspace();
  answer["workspace"] = ws ? Ordered(*ws) : Ordered(nullptr);
  // Optional hook, run last, when the outlet lock is released and the new owner is set.
  if (state->control.rebind) state->control.rebind(app, args.id, window);
  return answer;
}

Status write(shell::App& app, const std::string& window, const std::string& id, const std::string& data) {
  auto state = TRY(state_of(app, "pty_write"));
  auto session = TRY(state->get(id, window));
  auto& process = *session->process;
  std::lock_guard lock(process.writer_mutex);
  // A missing writer and a refused send give the same failure; the mutex keeps the writer from
  // changing between the test and the send.
  if (!process.writer || !process.writer->send(data)) return fail("terminal is closed");
  return {};
}

Status resize(shell::App& app, const std::string& window, const std::string& id, std::uint16_t cols,
              std::uint16_t rows) {
  auto state = TRY(state_of(app, "pty_resize"));
  auto session = TRY(state->get(id, window));
  auto& process = *session->process;
  std::lock_guard lock(process.master_mutex);
  // Unlike a write, a resize of a terminal that has no master any more counts as done.
  if (!process.master) return {};
  auto done = process.master->resize(cols, rows);
  if (!done) return fail(fmt::format("resize failed: {}", done.error()));
  return {};
}

Status ack(shell::App& app, const std::string& window, const std::string& id, std::uint64_t units) {
  auto state = TRY(state_of(app, "pty_ack"));
  auto session = TRY(state->get(id, window));
  // A process without flow control accepts the acknowledgement and ignores it.
  if (auto& flow = session->process->flow) flow->ack(units);
  return {};
}

// A handed-off session still carries the old window's label, so it is spared here; either `adopt`
// takes it or the reaper ends it.
void release_window(shell::App& app, const std::string& label) {
  auto state = app.try_state<PtyState>();
  if (!state) return;
  end_all(state->remove_if([&](const std::string&, Session& s) { return s.owner() == label && !s.handed_off(); }));
}

// Ends every session whatever its owner, handed-off ones included, and does not collect surviving
// processes as `kill` does.
void hang_up_all(shell::App& app) {
  auto state = app.try_state<PtyState>();
  if (!state) return;
  end_all(state->remove_if([](const std::string&, Session&) { return true; }));
}

// ---------------------------------------------------------------------------------------
// The command group.

namespace {


Result<std::uint16_t> u16_arg(const shell::Invocation& call, std::string_view key) {
  return args::required<std::uint16_t>(call, key);
}

// The per-call channel argument, made into a sink that drops what it cannot send.
Result<Sink> channel_arg(const shell::Invocation& call, std::string_view key) {
  const Json& a = call.args;
  auto it = a.is_object() ? a.find(key) : a.end();
  // The object test comes first, so `it` is dereferenced only when it points at a member. An
  // explicit null counts as missing.
  if (!a.is_object() || it == a.end() || it->is_null()) return fail(args::missing(call.name, key));
  TRY_VOID(args::unrepeated(call, key));
  auto channel = shell::Channel::from_arg(call, *it);
  if (!channel)
    return fail(args::invalid(call.name, key, fmt::format("invalid type: {}, expected a channel", args::kind_of(*it))));
  return Sink([channel = *channel](const PtyEvent& event) { channel.send(event.to_json()); });
}

// All arguments, the mark and the channel are checked before `spawn` runs, so a bad call starts no
// process.
Result<shell::Reply> body_spawn(const shell::Invocation& call) {
  SpawnArgs a;
  a.root = TRY(args::required<std::string>(call, "root"));
  a.cwd = TRY(args::optional<std::string>(call, "cwd"));
  a.cols = TRY(u16_arg(call, "cols"));
  a.rows = TRY(u16_arg(call, "rows"));
  a.workspace = TRY(args::optional<std::string>(call, "workspace"));
  a.mark = TRY(args::optional<std::string>(call, "mark"));
  if (a.mark && !valid_mark(*a.mark))
    return fail(args::invalid(call.name, "mark", "expected 16 to 128 lower-case hexadecimal digits"));
  Sink sink = TRY(channel_arg(call, "onData"));
  return shell::ordered_reply(TRY(spawn(*call.app, call.window, a, std::move(sink))));
}

Result<shell::Reply> body_write(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto data = TRY(args::required<std::string>(call, "data"));
  TRY_VOID(write(*call.app, call.window, id, data));
  return Json(nullptr);
}

Result<shell::Reply> body_resize(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto cols = TRY(u16_arg(call, "cols"));
  auto rows = TRY(u16_arg(call, "rows"));
  TRY_VOID(resize(*call.app, call.window, id, cols, rows));
  return Json(nullptr);
}

Result<shell::Reply> body_ack(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  // The argument is called "bytes" on the wire but is handed on as the unit count that `ack`
  // takes.
  auto units = TRY(args::required<std::uint64_t>(call, "bytes"));
  TRY_VOID(ack(*call.app, call.window, id, units));
  return Json(nullptr);
}

Result<shell::Reply> body_kill(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  return shell::ordered_reply(TRY(kill(*call.app, call.window, id)));
}

// Lists the registry without regard to the calling window.
Result<shell::Reply> body_list(const shell::Invocation& call) {
  auto state = TRY(state_of(*call.app, call.name));
  return shell::ordered_reply(state->list());
}

Result<shell::Reply> body_handoff(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  return Json(TRY(handoff(*call.app, call.window, id)));
}

Result<shell::Reply> body_adopt(const shell::Invocation& call) {
  AdoptArgs a;
  a.id = TRY(args::required<std::string>(call, "id"));
  a.workspace = TRY(args::optional<std::string>(call, "workspace"));
  a.retag = TRY(args::optional<bool>(call, "retag")).value_or(false);
  Sink sink = TRY(channel_arg(call, "onData"));
  return shell::ordered_reply(TRY(adopt(*call.app, call.window, a, std::move(sink))));
}

Result<shell::Reply> body_stop_kept(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  // Checked only for its failure: `stop_kept` itself would answer empty lists for an absent
  // registry, which would look like success.
  TRY(state_of(*call.app, call.name));
  return shell::ordered_reply(stop_kept(*call.app, call.window, id));
}

// Every body needs the application's terminal registry; a call without an application
// fails before its arguments are read.
template <Result<shell::Reply> (*body)(const shell::Invocation&)>
Result<shell::Reply> with_app(const shell::Invocation& call) {
  // The bodies dereference `call.app` unchecked and rely on this test, so each table entry must go
  // through `with_app`.
  if (!call.app) return fail(missing_state(call.name));
  return body(call);
}

}  // namespace

// At once, on whichever thread delivers the call (the main thread for a page's calls): a
// lookup, one short lock and a channel send or a count. Input must not pass through the
// task pool, whose several threads would let one call overtake another, so keystrokes and
// pasted chunks reach the shell in the order they were sent; the writer thread owns the
// blocking write to the terminal. On the blocking pool: bodies that start processes,
// signal and wait for them.
const shell::CommandTable& commands() {
  using shell::Place;
  // Built once, on the first call. The body is a template argument, so each wrapper is a plain
  // function whose address fits in the table.
  static const shell::CommandTable t = {
      {"pty_spawn", {&with_app<&body_spawn>, Place::Blocking}},
      {"pty_write", {&with_app<&body_write>, Place::AtOnce}},
      {"pty_resize", {&with_app<&body_resize>, Place::AtOnce}},
      {"pty_ack", {&with_app<&body_ack>, Place::AtOnce}},
      {"pty_kill", {&with_app<&body_kill>, Place::Blocking}},
      {"pty_list", {&with_app<&body_list>, Place::AtOnce}},
      {"pty_handoff", {&with_app<&body_handoff>, Place::AtOnce}},
      {"pty_adopt", {&with_app<&body_adopt>, Place::AtOnce}},
      {"pty_stop_kept", {&with_app<&body_stop_kept>, Place::Blocking}},
  };
  return t;
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

}  // namespace kivo::pty
