#pragma once
// Application updates: the shared update status, checks against the release host, signed
// downloads, installs with relaunch, the background scheduler and the update command group.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/runtime/task.hpp"
#include "platform/shell/places.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::updates {

using OJson = nlohmann::ordered_json;

inline constexpr const char* kStateEvent = "updates:state";
inline constexpr const char* kMemoKey = "updates";
inline constexpr const char* kNotInstalled = "not running from an installed app";
inline constexpr const char* kNoUpdateReady = "no update is ready";

enum class Phase { Idle, Checking, UpToDate, Available, Downloading, Ready, Installing, Error };
const char* to_string(Phase phase);

struct Notes {
  std::string version;
  std::string notes;
  friend bool operator==(const Notes&, const Notes&) = default;
};

struct Memo {
  std::optional<std::string> install_id;
  std::optional<std::string> last_run_version;
  std::optional<Notes> installed_notes;
  std::optional<Notes> whats_new;
  bool move_declined = false;
  friend bool operator==(const Memo&, const Memo&) = default;
  OJson to_json() const;
  // The memo of a stored document; the empty memo when it does not have the memo's shape.
  static Memo from_json(const nlohmann::json& value);
};

struct Available {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  bool required = false;
};

struct Progress {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
};

struct UpdateStatus {
  std::string version;
  bool active = false;
  std::optional<std::string> inactive_reason;
  std::string channel = "stable";
  bool auto_download = true;
  Phase phase = Phase::Idle;
  std::optional<Available> available;
  std::optional<Progress> progress;
  std::optional<std::int64_t> last_check;
  std::optional<std::string> error;
  bool when_idle = false;
  std::optional<Notes> whats_new;
  std::optional<Notes> installed_notes;
  bool needs_move = false;
  OJson to_json() const;
};

// A release the host offered: what the download and the install need of it.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // already in the status's text form
  nlohmann::json raw;
  std::string url;
  std::string signature;
  std::vector<std::pair<std::string, std::string>> headers;  // the check's own headers
};

// How the running copy was installed, and so how an update is put in place.
enum class InstallKind {
  None,
  Deb,         // a Debian package: the new package goes through dpkg
  Rpm,         // an RPM package: the new package goes through rpm
  AppImage,    // an AppImage file: the new image replaces the file the user started
  Executable,  // a bare executable file replaced in place (private test installs)
};
const char* bundle_name(InstallKind kind);

// Where the updater talks to and what it installs into. The desktop's values come from the
// build; only tests replace them (see `install_with`).
struct Platform {
  std::string endpoint;   // the URL template with its four placeholders
  std::string pubkey;     // the minisign public key (file text, or that text in Base64)
  std::string version;    // the running version
  std::string arch = "x86_64";
  InstallKind kind = InstallKind::None;
  std::filesystem::path executable;  // the installed executable (what a relaunch starts)
  bool allow_http = false;           // plain http, for loopback test servers only
  std::string ca_file;               // the test server's certificate authority (headless runs only)
  std::chrono::milliseconds timeout{30000};
  // Deb installs: an own package database and root (tests), and whether to go through pkexec.
  std::optional<std::filesystem::path> dpkg_admindir, dpkg_instdir;
  bool use_pkexec = true;
  // Rpm installs: an own root for rpm (tests), whose database lies inside it.
  std::optional<std::filesystem::path> rpm_root;
  // Where verified packages wait to be installed (a private 0700 folder of the user).
  std::filesystem::path staging;
};

// Names of the variables a headless run may take its release host from (see
// `apply_headless_env`); a desktop run never reads them.
inline constexpr const char* kEnvEndpoint = "KIVO_UPDATE_ENDPOINT";
inline constexpr const char* kEnvPubkey = "KIVO_UPDATE_PUBKEY";
inline constexpr const char* kEnvCa = "KIVO_UPDATE_CA";
inline constexpr const char* kEnvExecutable = "KIVO_UPDATE_EXECUTABLE";

// A headless copy driven by a test harness may be pointed at a loopback release host: an
// https endpoint on 127.0.0.1, ::1 or localhost, its public key and the certificate
// authority of its certificate, and a private executable that stands for the installed
// app (a copy run from the build belongs to no package, so it would not update at all).
// Outside headless mode nothing is read and `p` stays as the build made it. Variables
// that do not pass the checks are ignored with one "updates: " line on standard error.
void apply_headless_env(Platform& p, bool headless, const std::function<const char*(const char*)>& getenv);

// The outcome of asking the host.
struct CheckOutcome {
  std::optional<Release> release;  // none: no newer release
};

// The release host exchange and the installers (blocking; run on the blocking pool).
Result<CheckOutcome> fetch_release(const Platform& platform, const std::vector<std::pair<std::string, std::string>>& headers);
using ProgressFn = std::function<void(std::size_t len, std::optional<std::uint64_t> total)>;
Result<std::shared_ptr<const std::vector<std::uint8_t>>> fetch_package(const Platform& platform, const Release& release,
                                                                        const ProgressFn& progress);
Status verify_package(const Platform& platform, const Release& release, const std::vector<std::uint8_t>& bytes);
Status install_package(const Platform& platform, const std::vector<std::uint8_t>& bytes);
// The install kind of the running process and the file an update replaces and a relaunch
// starts. `getenv` reads the process environment (std::getenv in the application).
std::pair<InstallKind, std::filesystem::path> detect_install(const std::function<const char*(const char*)>& getenv);
// Which package database owns the installed file `exe`: dpkg's is asked first, then rpm's
// (a system may carry both tools, and only one of them owns the file). `owns` runs one
// query and answers whether it succeeded; None when neither owns it.
InstallKind package_kind(const std::filesystem::path& exe,
                         const std::function<bool(const std::vector<std::string>& argv)>& owns);
// Whether `a` is a newer semantic version than `b`.
bool newer(std::string_view a, std::string_view b);
// RFC 3339 date text in the status's form ("2024-01-02 3:04:05.0 +00:00:00"); none when unreadable.
std::optional<std::string> status_date(std::string_view rfc3339);

struct Inner {
  UpdateStatus status;
  std::optional<Release> update;
  Memo memo;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  bool downloading = false;
};

struct UpdatesState {
  // Notify-one wake-up of the scheduler: remembers one wake-up when nobody waits.
  void wake();
  // Waits until `deadline` or a wake-up; true when woken (and the wake-up is used up).
  runtime::Task<bool> wait_until(std::chrono::steady_clock::time_point deadline);

  mutable std::mutex inner_mutex;
  Inner inner;
  std::mutex check_lock;

  Platform platform;
  std::filesystem::path data_dir;    // empty when unknown
  std::filesystem::path config_dir;  // empty when unknown
  // Starts the quit sequence that ends with `after`; false when it did not take the request.
  std::function<bool(std::function<void()> after)> quit_request;
  // Ends the process after an install (tests replace it).
  std::function<void(shell::App&)> relaunch;
  // Memos are numbered as they are handed to be stored; one older than the memo already
  // stored is dropped, so a write that lost the race to a later one never replaces it.
  std::atomic<std::uint64_t> memo_taken{0};
  std::mutex memo_store_mutex;
  std::uint64_t memo_stored = 0;  // under memo_store_mutex
  // The number of busy terminals' programs (tests replace it; empty list when unknown).
  std::function<std::vector<std::string>(shell::App&)> busy_programs;

  bool install_waiting() const;

 private:
  runtime::Notify wake_;
};

// The command group's matcher: true when it knows the name (and then owns the call).
bool handler(shell::Invocation& call);

// The group's commands.
const shell::CommandTable& commands();
// Runs one command's body where the caller stands (tests).
Result<nlohmann::json> call_body(const shell::Invocation& call);

// Starts the quit sequence (the application core's) and runs `after` at its end; false when
// it did not take the request.
using QuitRequest = std::function<bool(shell::App&, std::function<void()> after)>;

// Reads the update preferences and starts the update scheduler (setup step, main thread).
// `quit_request` is what a relaunch after an install goes through; it is in place before the
// scheduler starts.
void install(shell::App& app, QuitRequest quit_request);
// Adds "app.updates" and "headless.updates" to the agent actions (start-up).
void register_agent_actions();

// What a test puts in place of the build's values before the state is registered.
struct Overrides {
  Platform platform;
  std::filesystem::path data_dir, config_dir;
  bool start_scheduler = false;
  std::function<void(shell::App&)> relaunch;
  std::function<std::vector<std::string>(shell::App&)> busy_programs;
  // Asked for the install kind at the point of the start where the product asks the platform
  // (empty: the kind given in `platform` stands).
  std::function<void(Platform&)> ask_kind;
};
// Registers the update state with `overrides` (tests only); answers the state.
std::shared_ptr<UpdatesState> install_with(shell::App& app, Overrides overrides);

// The update status as JSON, its members in the order of the record, or nothing while the
// updater is not loaded.
std::optional<OJson> status_json(shell::App& app);
// Emits the status to every window.
void emit(shell::App& app);
// (autoDownload, beta) from the settings document.
std::pair<bool, bool> read_prefs(shell::App& app);
void save_memo(shell::App& app, const Memo& memo);
// Runs one update check (and the download it decides on) to its end. Blocking.
void check(shell::App& app);
// Downloads the pending update. Blocking.
void download(shell::App& app);
// The programs of the busy terminals, by session number; empty without terminal state.
std::vector<std::string> busy_programs(shell::App& app);
// The number of terminals running a program.
std::size_t busy_terminals(shell::App& app);
// Whether a downloaded update waits to be installed.
bool update_ready(shell::App& app);
// Starts the delayed install of a headless agent's request (300 ms later, then relaunch).
void headless_action(shell::App& app);
// Installs the downloaded update, starting the application again only with `relaunch`.
Status install_now(shell::App& app, bool relaunch);
// Ends this process and starts the installed executable again.
void relaunch_app(shell::App& app);

// Applies the start-up memo rules for the running version `version`; true when the memo
// changed and must be saved. `fresh_id` makes a new install id.
bool apply_memo_rules(Memo& memo, const std::string& version, const std::function<std::string()>& fresh_id);
std::string new_install_id();

// The scheduler's clock, waits and steps, replaceable so that its timing can be checked.
// Every wait and every step that blocks is awaited: the scheduler is one task of the
// asynchronous runtime and holds no thread while it waits.
struct SchedulerEnv {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Waits until the deadline or a wake-up; true when woken.
  std::function<runtime::Task<bool>(std::chrono::steady_clock::time_point)> wait_until;
  // Waits until the deadline whatever arrives; a wake-up meanwhile stays pending.
  std::function<runtime::Task<>(std::chrono::steady_clock::time_point)> sleep_until;
  std::function<runtime::Task<>()> check;
  std::function<bool()> when_idle;
  std::function<std::size_t()> busy;
  std::function<runtime::Task<>()> install;
  // Ends the loop (tests); checked before each wait.
  std::function<bool()> stop;
};
inline constexpr std::chrono::seconds kFirstCheckDelay{10};
inline constexpr std::chrono::seconds kCheckPeriod{14400};
inline constexpr std::chrono::seconds kIdleCycle{5};
inline constexpr std::chrono::seconds kIdleBeforeInstall{15};
runtime::Task<> run_loop(SchedulerEnv env);
// The scheduler of the registered update state: the loop above with the monotonic clock, the
// state's wake-up, and the check and the install on the blocking pool. Never ends.
runtime::Task<> run_loop(shell::App& app);

}  // namespace kivo::updates
