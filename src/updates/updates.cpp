/*
 * Keeps one shared update status and moves it from check to download to install, telling the
 * windows about each of these steps as it goes. A background loop calls check, which asks the
 * release host and may go on to download; install_now later takes the downloaded package, verifies
 * it, installs it and may relaunch. The status, pending release, package bytes and memo sit
 * together behind inner_mutex, which is held for short reads and writes and released before
 * network work, installs and emits. Start-up must load the memo and preferences before the state
 * is registered, and the scheduler starts only after that.
 */
#include "platform/json/json.hpp"
#include "updates/updates.hpp"

#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/config/config.hpp"
#include "base/dirs.hpp"
#include "base/headless.hpp"
#include "platform/crypto/random.hpp"
#include "platform/diag.hpp"
#include "platform/proc.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/runtime.hpp"
#include "pty/pty.hpp"
#include "settings/settings.hpp"

extern char** environ;

namespace kivo::updates {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// How long a headless install waits before starting, so the agent's answer leaves first.
constexpr std::chrono::milliseconds kHeadlessInstallDelay{300};
// Progress events at most this often, however small the chunks are.
constexpr std::chrono::milliseconds kProgressEvery{250};
// The private folder (under the data directory) where verified packages wait for dpkg.
constexpr const char* kStagingFolder = "update-staging";

// An empty optional becomes an explicit JSON null instead of a missing key, so readers find the
// same members in every document.
template <typename T, typename F>
OJson opt(const std::optional<T>& v, F&& f) {
  return v ? f(*v) : OJson(nullptr);
}
OJson notes_json(const Notes& n) { return OJson{{"version", n.version}, {"notes", n.notes}}; }

// Null means "no notes" and is no error. Any other wrong shape sets `bad`, which is never cleared
// here, so one flag can collect the verdict over several calls.
std::optional<Notes> notes_from(const Json& v, bool& bad) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object() || !v.contains("version") || !v["version"].is_string() || !v.contains("notes") ||
      !v["notes"].is_string()) {
    bad = true;
    return std::nullopt;
  }
  return Notes{v["version"].get<std::string>(), v["notes"].get<std::string>()};
}

// A system clock set before 1970 would give a negative count; it is reported as 0.
std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

std::shared_ptr<UpdatesState> state_of(shell::App& app) { return app.try_state<UpdatesState>(); }

// Takes inner_mutex itself, and std::mutex is not recursive, so a caller must have released it.
// The same holds for emit, which calls this.
OJson status_copy(const UpdatesState& st) {
  std::lock_guard lock(st.inner_mutex);
  return st.inner.status.to_json();
}

// Accepts 16 to 64 characters of lowercase hex and dashes. The 36-character ids of new_install_id
// pass; an id with uppercase letters does not, and apply_memo_rules replaces it.
bool valid_install_id(const std::string& id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  return true;
}

}  // namespace

// A replacement in the state wins over the terminal state. With neither, the list is empty, which
// the scheduler counts as idle.
std::vector<std::string> busy_programs(shell::App& app) {
  if (auto st = state_of(app); st && st->busy_programs) return st->busy_programs(app);
  if (auto pty = app.try_state<pty::PtyState>()) return pty->busy_programs();
  return {};
}

const char* to_string(Phase phase) {
  switch (phase) {
    case Phase::Idle: return "idle";
    case Phase::Checking: return "checking";
    case Phase::UpToDate: return "upToDate";
    case Phase::Available: return "available";
    case Phase::Downloading: return "downloading";
    case Phase::Ready: return "ready";
    case Phase::Installing: return "installing";
    case Phase::Error: return "error";
  }
  // Reached only by a value outside the enumerators, for instance one made by a cast.
  return "idle";
}

OJson Memo::to_json() const {
  return OJson{{"installId", install_id ? OJson(*install_id) : OJson(nullptr)},
               {"lastRunVersion", last_run_version ? OJson(*last_run_version) : OJson(nullptr)},
               {"installedNotes", opt(installed_notes, notes_json)},
               {"whatsNew", opt(whats_new, notes_json)},
               {"moveDeclined", move_declined}};
}

// All or nothing: one member of the wrong type discards the whole memo, install id included, and
// apply_memo_rules then makes a new id. Missing members are fine, and so is null, except for
// "moveDeclined": {"moveDeclined": null} yields the empty memo.
Memo Memo::from_json(const Json& v) {
  Memo m;
  if (!v.is_object()) return {};
  bool bad = false;
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!v.contains(key) || v[key].is_null()) return std::nullopt;
    if (!v[key].is_string()) {
      bad = true;
      return std::nullopt;
    }
    return v[key].get<std::string>();
  };
  m.install_id = text("installId");
  m.last_run_version = text("lastRunVersion");
  if (v.contains("installedNotes")) m.installed_notes = notes_from(v["installedNotes"], bad);
  if (v.contains("whatsNew")) m.whats_new = notes_from(v["whatsNew"], bad);
  if (v.contains("moveDeclined")) {
    if (v["moveDeclined"].is_boolean()) m.move_declined = v["moveDeclined"].get<bool>();
    else bad = true;
  }
  if (bad) return {};
  return m;
}

// The ordered JSON type keeps members in the order they are assigned here, so moving a line
// changes the output.
OJson UpdateStatus::to_json() const {
  OJson o;
  o["version"] = version;
  o["active"] = active;
  o["inactiveReason"] = inactive_reason ? OJson(*inactive_reason) : OJson(nullptr);
  o["channel"] = channel;
  o["autoDownload"] = auto_download;
  o["phase"] = to_string(phase);
  o["available"] = opt(available, [](const Available& a) {
    return OJson{{"version", a.version},
                 {"notes", a.notes ? OJson(*a.notes) : OJson(nullptr)},
                 {"date", a.date ? OJson(*a.date) : OJson(nullptr)},
                 {"required", a.required}};
  });
  o["progress"] = opt(progress, [](const Progress& p) {
    return OJson{{"done", p.done}, {"total", p.total ? OJson(*p.total) : OJson(nullptr)}};
  });
  o["lastCheck"] = last_check ? OJson(*last_check) : OJson(nullptr);
  o["error"] = error ? OJson(*error) : OJson(nullptr);
  o["whenIdle"] = when_idle;
  o["whatsNew"] = opt(whats_new, notes_json);
  o["installedNotes"] = opt(installed_notes, notes_json);
  o["needsMove"] = needs_move;
  return o;
}

// ---------------------------------------------------------------------------------------
// State.

void UpdatesState::wake() { wake_.notify(); }

runtime::Task<bool> UpdatesState::wait_until(std::chrono::steady_clock::time_point deadline) {
  return wake_.wait_until(deadline);
}

// Stricter than update_ready, which looks at the bytes alone: here the release they belong to must
// be present too.
bool UpdatesState::install_waiting() const {
  std::lock_guard lock(inner_mutex);
  return inner.bytes && inner.update;
}

// Builds a random (version 4) UUID. Byte 6 gets 4 as its high half (0xAB becomes 0x4B) and byte 8
// gets the top bits 10 (0xFF becomes 0xBF). The 32 hex digits are then cut into groups of 8, 4, 4,
// 4 and 12.
std::string new_install_id() {
  auto b = crypto::random_bytes(16);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string hex;
  for (auto c : b) hex += fmt::format("{:02x}", c);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

// Decides whether this start is the first one after an update. With last run 1.0, installed notes
// for 1.1 and 1.1 now running, the notes become whats_new. On a first run there is no last
// version, so nothing is announced. A second start of the same version changes nothing and returns
// false.
bool apply_memo_rules(Memo& memo, const std::string& v, const std::function<std::string()>& fresh_id) {
  bool changed = false;
  if (!memo.install_id || !valid_install_id(*memo.install_id)) {
    memo.install_id = fresh_id();
    changed = true;
  }
  if (memo.last_run_version != v) {
    if (memo.last_run_version && memo.installed_notes && memo.installed_notes->version == v)
      memo.whats_new = memo.installed_notes;
    // Notes left over from another version are dropped: if 1.2 arrives by another way while
    // whats_new still describes 1.1, nothing is shown for 1.2.
    if (memo.whats_new && memo.whats_new->version != v) memo.whats_new.reset();
    memo.last_run_version = v;
    changed = true;
  }
  return changed;
}

// Exceptions end here, so a failed notification cannot break off the check, download or install
// that reported its progress.
void emit(shell::App& app) {
  auto st = state_of(app);
  if (!st) return;
  try {
    app.emit_ordered(kStateEvent, status_copy(*st));
  } catch (...) {
  }
}

std::optional<OJson> status_json(shell::App& app) {
  auto st = state_of(app);
  if (!st) return std::nullopt;
  return status_copy(*st);
}

namespace {

// Returns (auto download, beta). An unknown folder, unreadable settings or a missing "updates"
// object gives the defaults (true, false). Beyond that each key falls back alone, so a bad
// "autoDownload" does not affect the channel.
std::pair<bool, bool> read_prefs_in(const fs::path& dir) {
  if (dir.empty()) return {true, false};
  auto read = settings::read_settings(dir);
  if (!read.ok()) return {true, false};
  auto it = read.document.find("updates");
  if (it == read.document.end() || !it->is_object()) return {true, false};
  bool auto_download = true;
  if (auto a = it->find("autoDownload"); a != it->end() && a->is_boolean()) auto_download = a->get<bool>();
  bool beta = false;
  // Only the exact text "beta" selects the beta channel; any other string means stable.
  if (auto c = it->find("channel"); c != it->end() && c->is_string()) beta = c->get<std::string>() == "beta";
  return {auto_download, beta};
}

}  // namespace

std::pair<bool, bool> read_prefs(shell::App& app) {
  auto st = state_of(app);
  fs::path dir;
  if (st) dir = st->config_dir;
  else if (auto d = kivo::config_dir(app)) dir = *d;
  return read_prefs_in(dir);
}

namespace {

// The lock covers both the comparison and the write, so two saves cannot overlap. If memo 2 is
// stored first and memo 1 arrives late, 1 < 2 and memo 1 is dropped. The number is recorded before
// the write, and a failed write is only logged.
void store_memo(UpdatesState& st, const Memo& memo, std::uint64_t number) {
  std::lock_guard lock(st.memo_store_mutex);
  if (number < st.memo_stored) return;
  st.memo_stored = number;
  if (auto saved = settings::kv_save_ordered(st.data_dir, kMemoKey, memo.to_json()); !saved)
    diag::raw(fmt::format("updates: {}\n", saved.error()));
}

}  // namespace

void save_memo(shell::App& app, const Memo& memo) {
  auto st = state_of(app);
  if (!st || st->data_dir.empty()) return;
  store_memo(*st, memo, ++st->memo_taken);
}

// ---------------------------------------------------------------------------------------
// Check and download.

void check(shell::App& app) {
  auto st = state_of(app);
  if (!st) return;
  {
    // An inactive copy leaves before its status changes or the host is contacted.
    std::lock_guard lock(st->inner_mutex);
    if (!st->inner.status.active) return;
  }
  // One check at a time. The lock is held to the end of the function, so a second caller also
  // waits for a download this check starts. It is taken before inner_mutex and kept apart from it,
  // so the status stays readable during the request.
  std::lock_guard checking(st->check_lock);
  auto [auto_download, beta] = read_prefs(app);
  std::string install_id;
  {
    std::lock_guard lock(st->inner_mutex);
    auto& s = st->inner.status;
    install_id = st->inner.memo.install_id.value_or("");
    s.channel = beta ? "beta" : "stable";
    s.auto_download = auto_download;
    // A running download or a waiting package stays visible as the phase while the host is asked.
    if (s.phase != Phase::Downloading && s.phase != Phase::Ready) s.phase = Phase::Checking;
    s.error.reset();
  }
  emit(app);

  std::vector<std::pair<std::string, std::string>> headers{{"X-Kivo-Install", install_id},
                                                           {"X-Kivo-Channel", beta ? "beta" : "stable"}};
  auto outcome = fetch_release(st->platform, headers);

  bool start_download = false;
  {
    std::lock_guard lock(st->inner_mutex);
    auto& in = st->inner;
    auto& s = in.status;
    s.last_check = now_ms();
    // Read after the request, not before it: a download may have started or finished while the
    // host was answering.
    bool d = in.downloading, b = static_cast<bool>(in.bytes);
    // A failed check costs nothing already gained: a waiting package keeps phase Ready, with the
    // error shown beside it. Only with no download and no package does the phase become Error.
    if (!outcome) {
      s.phase = d ? Phase::Downloading : b ? Phase::Ready : Phase::Error;
      s.error = outcome.error();
    } else if (!outcome->release) {
      // The host offers nothing newer, so the pending release and its package go too. A download
      // still running finds `update` empty when it ends and discards its result.
      s.phase = Phase::UpToDate;
      in.bytes.reset();
      in.update.reset();
      s.available.reset();
      s.progress.reset();
    } else {
      Release& r = *outcome->release;
      // Only a JSON true counts; a missing member or the string "true" means not required. A
      // required release is downloaded even when automatic download is off.
      bool required = r.raw.contains("required") && r.raw["required"].is_boolean() && r.raw["required"].get<bool>();
      // Copied out of `r` before `r` is moved into the pending release below.
      Available av{r.version, r.notes, r.date, required};
      // The same version again keeps the release already held and its package. A download starts
      // only if none is running and no package is waiting, so repeated checks do not fetch it
      // twice.
      if (in.update && in.update->version == r.version) {
        s.phase = d ? Phase::Downloading : b ? Phase::Ready : Phase::Available;
        start_download = !d && !b && (auto_download || required);
      } else {
        // For a different version the held package is out of date and is dropped. A running
        // download is not interrupted or doubled: it notices the new version at its end and
        // fetches again.
        s.phase = d ? Phase::Downloading : Phase::Available;
        in.bytes.reset();
        s.progress.reset();
        in.update = std::move(r);
        start_download = !d && (auto_download || required);
      }
      s.available = std::move(av);
    }
  }
  emit(app);
  if (start_download) download(app);
}

// Fetches the pending release and repeats while a check has replaced that release in the meantime.
// Returns at once when a download is running, a package is already waiting or nothing is pending.
void download(shell::App& app) {
  auto st = state_of(app);
  if (!st) return;
  while (true) {
    Release release;
    {
      std::lock_guard lock(st->inner_mutex);
      auto& in = st->inner;
      // Testing and setting `downloading` under one lock lets only one of several callers go on to
      // fetch.
      if (in.downloading || in.bytes || !in.update) return;
      in.downloading = true;
      // A copy, because a check may replace the pending release while the fetch runs without the
      // lock.
      release = *in.update;
      in.status.phase = Phase::Downloading;
      in.status.progress = Progress{};
    }
    emit(app);

    auto last = std::chrono::steady_clock::now();
    std::uint64_t done = 0;
    auto result = fetch_package(st->platform, release, [&](std::size_t len, std::optional<std::uint64_t> total) {
      // Bytes are counted before the time test, so skipped chunks are not lost. Chunks of 10 at
      // 100 ms and 20 at 260 ms cause one event, at 260 ms, with done = 30.
      done += len;
      auto now = std::chrono::steady_clock::now();
      if (now - last < kProgressEvery) return;
      last = now;
      {
        std::lock_guard lock(st->inner_mutex);
        st->inner.status.progress = Progress{done, total};
      }
      emit(app);
    });

    bool again = false;
    {
      std::lock_guard lock(st->inner_mutex);
      auto& in = st->inner;
      in.downloading = false;
      in.status.progress.reset();
      // The release was withdrawn during the fetch, so the result is dropped whether or not the
      // fetch succeeded.
      if (!in.update) {
        in.status.phase = Phase::UpToDate;
      } else if (in.update->version != release.version) {
        // These bytes belong to a replaced version and are not kept. If 1.2 was being fetched when
        // a check found 1.3, the loop goes round for 1.3, even when fetching 1.2 failed.
        if (result) in.status.phase = Phase::Available;
        else {
          in.status.phase = Phase::Error;
          in.status.error = "download failed: " + result.error();
        }
        again = true;
      } else if (result) {
        in.bytes = *result;
        in.status.phase = Phase::Ready;
      } else {
        in.status.phase = Phase::Error;
        in.status.error = "download failed: " + result.error();
      }
    }
    emit(app);
    if (!again) return;
  }
}

// ---------------------------------------------------------------------------------------
// Install and relaunch.

std::size_t busy_terminals(shell::App& app) {
  return busy_programs(app).size();
}

bool update_ready(shell::App& app) {
  auto st = state_of(app);
  if (!st) return false;
  std::lock_guard lock(st->inner_mutex);
  return static_cast<bool>(st->inner.bytes);
}

// Takes the package out of the state, installs it, and puts it back on failure. A second caller
// meanwhile finds no bytes and gets kNoUpdateReady.
Status install_now(shell::App& app, bool relaunch) {
  auto st = state_of(app);
  if (!st) return fail(kNoUpdateReady);
  Release release;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  Memo memo;
  {
    std::lock_guard lock(st->inner_mutex);
    auto& in = st->inner;
    if (!in.update || !in.bytes) return fail(kNoUpdateReady);
    release = *in.update;
    bytes = std::move(in.bytes);
    in.bytes.reset();
    in.status.phase = Phase::Installing;
    // Cleared before the attempt and not set again on failure, so the scheduler does not keep
    // repeating an install that fails.
    in.status.when_idle = false;
    // The notes must be stored before the install, because a relaunch ends this process. After a
    // failed install they do no harm at the next start: apply_memo_rules uses them only when their
    // version is the one running.
    in.memo.installed_notes = Notes{release.version, release.notes.value_or("")};
    memo = in.memo;
  }
  save_memo(app, memo);
  emit(app);

  // The package is checked again right before it is handed over: what is installed is
  // exactly what the signature covers.
  // The installer runs processes and writes files: never on the GTK main thread (the exit
  // hook calls from there), so the work goes to the blocking pool and is waited for.
  Status done = runtime::run_blocking([&]() -> Status {
    TRY_VOID(verify_package(st->platform, release, *bytes));
    return install_package(st->platform, *bytes);
  });
  if (!done) {
    {
      std::lock_guard lock(st->inner_mutex);
      // With the bytes back in the state, the install can be tried again without another download.
      st->inner.bytes = bytes;
      st->inner.status.phase = Phase::Ready;
      st->inner.status.error = "install failed: " + done.error();
    }
    emit(app);
    return fail(done.error());
  }
  if (relaunch) {
    // Runs at the end of the quit sequence if that takes the request; otherwise the relaunch
    // happens directly. It holds `app` by reference, so `app` must live until then.
    auto again = [&app] { relaunch_app(app); };
    if (!st->quit_request || !st->quit_request(again)) relaunch_app(app);
  }
  return {};
}

namespace {
// Starts `argv` detached, with a clean signal state; failures are ignored.
void spawn_detached(const std::vector<std::string>& argv) {
  // The array only points into the strings of `argv`, which must outlive the spawn call. It has to
  // end in a null pointer, and `argv` must not be empty because its first entry is the program
  // path.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  proc::prepare_spawnattr(&attr);
  // These flags make the signal defaults and mask held in `attr` take effect, and give the child
  // its own session. The call replaces the whole flag set, so flags needed later must be added
  // here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  (void)posix_spawn(&pid, argv[0].c_str(), nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
}
}  // namespace

// A replacement in the state decides alone; otherwise a run with windows restarts through the
// shell, and a headless run spawns its successor and exits.
void relaunch_app(shell::App& app) {
  auto st = state_of(app);
  if (st && st->relaunch) {
    st->relaunch(app);
    return;
  }
  // The installed path: the program this process started from may be the replaced file.
  fs::path exe = st ? st->platform.executable : fs::path();
  if (!headless::on()) {
    // With windows, the window shell restarts: the loop ends, the exit steps run, and the
    // same program starts again with this process's arguments once it has ended.
    app.restart(exe);
    return;
  }
  // Headless, a fresh copy starts bare a second later, when this process (and its
  // single-instance claim) is gone.
  if (!exe.empty()) spawn_detached({"/bin/sh", "-c", "sleep 1; exec \"$0\"", exe.string()});
  // The successor must be spawned before this exit. Its path reaches the shell as $0 and not as
  // script text, so spaces or quotes in it need no escaping. With no known path the process just
  // ends.
  app.exit(0);
}

// The timer callback only hands the install to the blocking pool, since install_now waits for
// processes and files. The request has been answered by then, so an error goes to the log.
void headless_action(shell::App& app) {
  runtime::after(kHeadlessInstallDelay, [&app] {
    runtime::spawn_blocking([&app] {
      if (auto done = install_now(app, true); !done) diag::raw(fmt::format("updates: {}\n", done.error()));
    });
  });
}

// ---------------------------------------------------------------------------------------
// Scheduler.

runtime::Task<> run_loop(SchedulerEnv env) {
  using clock = std::chrono::steady_clock;
  // The first delay is a plain sleep: a wake-up in it is kept, so the check due at its end
  // is followed by the one the wake-up asked for.
  co_await env.sleep_until(env.now() + kFirstCheckDelay);
  if (env.stop && env.stop()) co_return;
  // Makes the first check due as soon as the first delay is over, about 10 seconds after the
  // start.
  auto next_check = env.now();
  std::optional<clock::time_point> idle_since;
  while (!(env.stop && env.stop())) {
    if (env.now() >= next_check) {
      co_await env.check();
      // Counted from the end of the check, so a check that includes a long download is still
      // followed by the full 14400 seconds.
      next_check = env.now() + kCheckPeriod;
    }
    clock::time_point deadline;
    if (env.when_idle()) {
      // One busy terminal starts the idle count over. If all are idle from second 100, passes
      // every 5 seconds lead to the install at second 115. The cast drops fractions, so 14.9
      // seconds count as 14 and are not enough.
      if (env.busy() > 0) {
        idle_since.reset();
      } else {
        auto now = env.now();
        if (!idle_since) idle_since = now;
        if (std::chrono::duration_cast<std::chrono::seconds>(now - *idle_since) >= kIdleBeforeInstall) {
          idle_since.reset();
          co_await env.install();
        }
      }
      // Short cycles are needed to notice terminals becoming busy or idle. The check time is
      // tested on every pass, so regular checks go on in this mode.
      deadline = env.now() + kIdleCycle;
    } else {
      idle_since.reset();
      // With no idle install requested, the loop sleeps right up to the next check; the maximum
      // keeps the deadline from lying in the past.
      deadline = std::max(next_check, env.now());
    }
    if (env.stop && env.stop()) co_return;
    // A wake-up makes a check due on the next pass, which also reads the idle request afresh. A
    // plain timeout leaves the schedule alone.
    if (co_await env.wait_until(deadline)) next_check = env.now();
  }
}

runtime::Task<> run_loop(shell::App& app) {
  auto st = state_of(app);
  if (!st) co_return;
  SchedulerEnv env;
  env.now = [] { return std::chrono::steady_clock::now(); };
  // The captured pointer shares ownership, so the state lives as long as the loop uses it.
  env.wait_until = [st](std::chrono::steady_clock::time_point deadline) { return st->wait_until(deadline); };
  env.sleep_until = [](std::chrono::steady_clock::time_point deadline) { return runtime::sleep_until(deadline); };
  // The check and the install block on the network, on files and on processes: they run on
  // the blocking pool while the task waits for them.
  env.check = [&app] { return runtime::on_blocking([&app] { check(app); }); };
  env.when_idle = [st] {
    std::lock_guard lock(st->inner_mutex);
    return st->inner.status.when_idle;
  };
  env.busy = [&app] { return busy_terminals(app); };
  // The result is dropped because install_now puts an install failure into the status. When no
  // package is ready it returns before clearing when_idle, so the request stands until one
  // arrives.
  env.install = [&app] { return runtime::on_blocking([&app] { (void)install_now(app, true); }); };
  co_await run_loop(std::move(env));
}

// ---------------------------------------------------------------------------------------
// Start-up.

namespace {

// Start-up in its order: the memo (and its rules) before the install kind is asked, the
// preferences read before the state is registered, so that nothing looking the state up ever
// sees a status the preferences have not filled in yet.
std::shared_ptr<UpdatesState> build_state(shell::App& app, Platform platform, std::function<void(Platform&)> ask_kind,
                                          fs::path data_dir, fs::path config_dir, QuitRequest quit_request = {}) {
  auto st = std::make_shared<UpdatesState>();
  // In place before the state is registered: whoever finds the state finds its quit request.
  if (quit_request)
    st->quit_request = [&app, request = std::move(quit_request)](std::function<void()> after) {
      return request(app, std::move(after));
    };
  st->data_dir = std::move(data_dir);
  st->config_dir = std::move(config_dir);
  // Copied now because `platform` is moved into the state further down, while the status still
  // needs the version.
  const std::string version = platform.version;

  Memo memo;
  if (!st->data_dir.empty()) {
    // A missing or unreadable memo leaves the empty one, which the rules below treat as a first
    // run with a new install id.
    if (auto loaded = settings::kv_load(st->data_dir, kMemoKey); loaded && !loaded->is_null())
      memo = Memo::from_json(*loaded);
  }
  // A changed memo is stored here, before the install kind is asked: a small write, done in
  // the start's own order.
  if (apply_memo_rules(memo, version, new_install_id) && !st->data_dir.empty()) store_memo(*st, memo, ++st->memo_taken);

  if (ask_kind) ask_kind(platform);
  st->platform = std::move(platform);
  if (st->platform.staging.empty() && !st->data_dir.empty()) st->platform.staging = st->data_dir / kStagingFolder;

  auto [auto_download, beta] = read_prefs_in(st->config_dir);

  // Written without inner_mutex: nobody else can reach the state until app.manage registers it
  // below.
  auto& s = st->inner.status;
  s.version = version;
  s.active = st->platform.kind != InstallKind::None;
  // An inactive copy is still registered, so its status can be asked for and gives this reason.
  if (!s.active) s.inactive_reason = kNotInstalled;
  s.whats_new = memo.whats_new;
  s.installed_notes = memo.installed_notes;
  s.auto_download = auto_download;
  s.channel = beta ? "beta" : "stable";
  st->inner.memo = memo;
  app.manage(st);
  return st;
}

// The scheduler is one task of the asynchronous runtime; it is never joined or cancelled and
// ends with the process.
void start_scheduler(shell::App& app) {
  runtime::spawn_task([&app] { return run_loop(app); });
}

}  // namespace

void install(shell::App& app, QuitRequest quit_request) {
  const auto& cfg = config::get();
  Platform p;
  p.version = cfg.version();
  p.endpoint = std::string(config::kUpdateEndpoint);
  p.pubkey = std::string(config::kUpdaterPubkey);
  // Passed as a function so that detection runs inside build_state, after the memo is stored. The
  // headless settings come after detection and so can replace what it found.
  auto ask_kind = [](Platform& p) {
    auto [kind, exe] = detect_install([](const char* name) { return std::getenv(name); });
    p.kind = kind;
    p.executable = exe;
    apply_headless_env(p, headless::on(), [](const char* name) { return std::getenv(name); });
  };
  fs::path data, conf;
  // A folder that cannot be determined stays empty: without the data folder no memo is loaded or
  // saved, and without the config folder the default preferences apply.
  if (auto d = kivo::data_dir(app)) data = *d;
  if (auto c = kivo::config_dir(app)) conf = *c;
  auto st = build_state(app, std::move(p), ask_kind, data, conf, std::move(quit_request));
  if (st->inner.status.active) start_scheduler(app);
}

std::shared_ptr<UpdatesState> install_with(shell::App& app, Overrides o) {
  auto st = build_state(app, std::move(o.platform), std::move(o.ask_kind), o.data_dir, o.config_dir);
  // Both replacements must be in place before the scheduler starts, since its task may call them.
  st->relaunch = std::move(o.relaunch);
  st->busy_programs = std::move(o.busy_programs);
  if (o.start_scheduler && st->inner.status.active) start_scheduler(app);
  return st;
}

}  // namespace kivo::updates
