#pragma once
// Terminals: sessions in pseudo-terminals, their registry and the terminal command group.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"
#include "pty/pipeline.hpp"
#include "pty/process.hpp"
#include "pty/procgroup.hpp"

namespace kivo::pty {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();

// One terminal session, shared by the registry, its threads and a command for one call.
struct Session {
  std::string root;
  std::string cwd;
  std::unique_ptr<PtyProcess> process;
  std::shared_ptr<Outlet> outlet;

  std::string owner() const;
  std::optional<std::string> workspace() const;
  void set_owner(std::string label);

  mutable std::mutex owner_mutex;
  std::string owner_label;
  mutable std::mutex workspace_mutex;
  std::optional<std::string> workspace_id;

  bool handed_off() const;
};

// Processes left running after their terminal was closed.
struct KeptRecord {
  std::string owner;
  std::vector<procgroup::KeptProcess> processes;
  std::uint32_t sid = 0;
};

// Times the terminals keep. Fixed in the application; tests shorten them.
struct Timings {
  // A hand-off's reaper wakes this long after it, and ends sessions handed off for at least
  // `handoff_limit`: a window move takes seconds, a minute and a half means nobody adopts.
  std::chrono::milliseconds reaper_sleep{91'000};
  std::chrono::milliseconds handoff_limit{90'000};
  // Kept processes are looked at this often; their end is announced within that time.
  std::chrono::milliseconds kept_poll{2'000};
  // SIGHUP to SIGKILL, for sessions and for kept processes.
  std::chrono::milliseconds grace{1'500};
  // pty_kill waits this long for the hang-up's list of kept processes: the grace plus the
  // settle time plus room for a loaded machine.
  std::chrono::milliseconds kill_wait{4'500};
};

// What the terminals need of the control plane, set by the application at start-up so that
// this area does not depend on it. Every member may be empty (the control plane is off).
struct ControlLink {
  // The PATH of a terminal, given the login shell's PATH.
  std::function<std::string(shell::App&, const std::string& path)> terminal_path;
  // Changes a terminal's environment for the start-up hooks that keep `kivo` on PATH.
  std::function<void(shell::App&, const std::string& shell, std::map<std::string, std::string>& env)> shell_env;
  // Adds the control variables for a window's terminal; answers the token it registered.
  std::function<std::optional<std::string>(shell::App&, const std::string& window,
                                            std::map<std::string, std::string>& env)>
      inject_env;
  std::function<void(shell::App&, const std::string& token, const std::string& session)> bind;
  std::function<void(shell::App&, const std::string& session, const std::string& window)> rebind;
  std::function<void(shell::App&, const std::string& token)> revoke;
  // The login shell's tool path (may take as long as the shell's start-up the first time).
  std::function<std::string()> user_path;
};

// Every terminal session of the application.
class PtyState {
 public:
  PtyState() = default;
  explicit PtyState(Timings timings) : timings(timings) {}

  const Timings timings;
  ControlLink control;

  void insert(const std::string& id, std::shared_ptr<Session> session);
  // The session when `window` owns it; "no terminal session {id}" otherwise.
  Result<std::shared_ptr<Session>> get(const std::string& id, const std::string& window) const;
  // The session whoever owns it.
  std::shared_ptr<Session> find(const std::string& id) const;

  // The window owning a terminal session ("pty-3") and whether the session is handed off
  // (open for another window to adopt); nothing for an unknown session.
  struct Owner {
    std::string window;
    bool open = false;
  };
  std::optional<Owner> owner_of(const std::string& id) const;

  // One row per session ({"id","root","cwd","title","alive","windowLabel","workspace",
  // "busy","program"}, in that order), by session number.
  nlohmann::ordered_json list() const;
  // Foreground programs of the busy sessions ("" when unknown), by session number.
  std::vector<std::string> busy_programs() const;

  void keep(const std::string& id, const std::string& owner, bool keep_flag, std::uint32_t sid,
            std::vector<procgroup::KeptProcess> processes);
  std::optional<KeptRecord> take_kept(const std::string& id, const std::string& window);
  std::optional<KeptRecord> kept_copy(const std::string& id) const;
  void drop_kept(const std::string& id);

  // Removes and answers the sessions for which `pick` holds (under the sessions lock).
  std::vector<std::shared_ptr<Session>> remove_if(const std::function<bool(const std::string&, Session&)>& pick);
  // Removes one session when `window` owns it. Nothing for an unknown id; the error for
  // another window's session.
  Result<std::shared_ptr<Session>> remove_owned(const std::string& id, const std::string& window);

  std::string next_session_id() { return "pty-" + std::to_string(next_id_.fetch_add(1) + 1); }

 private:
  mutable std::mutex sessions_mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::atomic<std::uint64_t> next_id_{0};
  mutable std::mutex kept_mutex_;
  std::map<std::string, KeptRecord> kept_;
};

// The number of a session id ("pty-12" gives 12), 0 when it has none.
std::uint64_t id_number(std::string_view id);

// Folder and shell of a new terminal.
Result<std::string> resolve_cwd(const std::string& root, const std::optional<std::string>& requested);
struct ShellChoice {
  std::string program;
  std::vector<std::string> args;
};
ShellChoice default_shell();
ShellCommand shell_command(const std::string& shell, const std::vector<std::string>& args, const std::string& cwd);

// Opens a terminal for `window` (the body of pty_spawn, given the channel as a sink).
struct SpawnArgs {
  std::string root;
  std::optional<std::string> cwd;
  std::uint16_t cols = 80, rows = 24;
  std::optional<std::string> workspace;
  // The key the window takes the shell's command reports with. The shell starts with it in
  // kMarkEnv, which its start-up files move into a variable of their own that is not exported.
  std::optional<std::string> mark;
};
// The environment variable that carries a new shell's mark key.
inline constexpr const char* kMarkEnv = "KIVO_MARK";
// Whether a mark key is one a window may give: 16 to 128 lower-case hexadecimal digits.
bool valid_mark(std::string_view mark);
Result<nlohmann::ordered_json> spawn(shell::App& app, const std::string& window, const SpawnArgs& args, Sink sink);

// Ends a window's terminal and answers {"keptRunning": [...]} (the body of pty_kill).
Result<nlohmann::ordered_json> kill(shell::App& app, const std::string& window, const std::string& id);
// Stops a closed terminal's kept processes (the body of pty_stop_kept): {"stopped": [...],
// "keptRunning": [...]}.
nlohmann::ordered_json stop_kept(shell::App& app, const std::string& window, const std::string& id);
// Hands a session off (the body of pty_handoff): the units delivered so far.
Result<std::uint64_t> handoff(shell::App& app, const std::string& window, const std::string& id);
// Adopts a handed-off session (the body of pty_adopt), delivering to `sink` from now on.
struct AdoptArgs {
  std::string id;
  std::optional<std::string> workspace;
  bool retag = false;
};
Result<nlohmann::ordered_json> adopt(shell::App& app, const std::string& window, const AdoptArgs& args, Sink sink);
Status write(shell::App& app, const std::string& window, const std::string& id, const std::string& data);
Status resize(shell::App& app, const std::string& window, const std::string& id, std::uint16_t cols,
              std::uint16_t rows);
Status ack(shell::App& app, const std::string& window, const std::string& id, std::uint64_t units);

// Starts the watcher that announces "pty:kept-gone" to `window` once the record of `id`
// has no process left.
void watch_kept(shell::App& app, const std::string& window, const std::string& id);

// Ends the terminal sessions owned by a window that is going away (not those handed off).
void release_window(shell::App& app, const std::string& label);

// At exit: takes every session out of PtyState and hangs each one up (returns at once).
void hang_up_all(shell::App& app);

// Event sent to a window when the last kept process of one of its closed terminals is gone.
inline constexpr const char* kKeptGoneEvent = "pty:kept-gone";

}  // namespace kivo::pty
