#pragma once
// Processes of a terminal's session: reading the process table, the shell's leader and its
// holds, the hang-up of a whole session and the jobs that outlive it.
//
// Nothing here signals a process outside the given terminal session, and nothing signals a
// process whose identity (pid, start time, session) is not confirmed just before.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::procgroup {

// Process-group hang-ups still running, with a signal on every change of the count.
struct Pending {
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t count = 0;
};
inline Pending PENDING;

// Adds `delta` to the count (never below 0) and wakes every waiter.
void pending_add(std::int64_t delta);

// The whole of /proc/<pid>/<name>, or nothing when it cannot be read (the process may
// have ended meanwhile).
std::optional<std::string> proc_file(pid_t pid, const char* name);

// The start time of a process in clock ticks after boot (field 22 of its stat line), 0
// when it cannot be read.
std::uint64_t start_time(pid_t pid);
// True when the process exists and is a zombie.
bool zombie(pid_t pid);
// The process ids listed in /proc, in directory order.
std::vector<pid_t> all_pids();
// Every live process of session `sid` but its leader, pid 1 and this process, as
// (pid, process group) pairs in /proc order.
std::vector<std::pair<pid_t, pid_t>> members(pid_t sid);

// A job left running after its terminal ended.
struct KeptProcess {
  std::int32_t pid = 0;
  std::string command;
  std::uint64_t start = 0;
  bool operator==(const KeptProcess&) const = default;
};
// {"pid", "command"}, in that order; the start time stays inside.
nlohmann::ordered_json to_json(const KeptProcess& p);
nlohmann::ordered_json to_json(const std::vector<KeptProcess>& list);

// Longest command text kept for a process, in characters; longer ones end in an ellipsis.
inline constexpr std::size_t kCommandChars = 300;

// Describes a process: its command line (or comm name, or "?"), its start time.
KeptProcess kept(pid_t pid);
// Whether `p` still runs as the same process in session `sid`.
bool alive_in_session(const KeptProcess& p, std::uint32_t sid);

// The shell of a terminal. While a hold exists the shell is not reaped, so its pid (also
// its group and session id) cannot be reused while a hang-up signals that session.
class Hold;
class Leader : public std::enable_shared_from_this<Leader> {
 public:
  explicit Leader(pid_t id) : id_(id) {}
  pid_t id() const { return id_; }
  // A hold, or nothing once the shell has been reaped.
  std::optional<Hold> hold();
  // The waiter's side: waits until no hold exists, runs `reap` and marks the shell reaped,
  // all under the leader's lock so that no hold can begin in between.
  void reap_when_free(const std::function<void()>& reap);
  bool reaped() const;

 private:
  friend class Hold;
  void release();
  const pid_t id_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::size_t holds_ = 0;
  bool reaped_ = false;
};

class Hold {
 public:
  Hold(Hold&& other) noexcept : leader_(std::move(other.leader_)) {}
  Hold& operator=(Hold&&) = delete;
  Hold(const Hold&) = delete;
  ~Hold() {
    if (leader_) leader_->release();
  }
  pid_t id() const { return leader_ ? leader_->id() : 0; }

 private:
  friend class Leader;
  explicit Hold(std::shared_ptr<Leader> leader) : leader_(std::move(leader)) {}
  std::shared_ptr<Leader> leader_;
};

using KeptDone = std::function<void(std::vector<KeptProcess>)>;

// Hangs up the session led by `id`: SIGHUP to the shell's group and to the foreground
// group's members now, SIGKILL to what is left of both after `grace`, then reports the
// session's other survivors to `done` from the thread "kivo-hangup". Returns false (and
// drops `done` uncalled) when the thread cannot be started.
bool hang_up_session(Hold hold, pid_t id, std::optional<pid_t> fg, std::chrono::milliseconds grace, KeptDone done);

// Stops kept processes of session `sid`: SIGTERM, up to `grace`, then SIGKILL and up to
// 500 ms. Answers the processes it found alive (stopped) and those still running after.
struct StopResult {
  std::vector<KeptProcess> stopped;
  std::vector<KeptProcess> running;
};
StopResult stop_kept(std::uint32_t sid, const std::vector<KeptProcess>& list, std::chrono::milliseconds grace);

// Polling of the hang-up and the stop: often enough to end promptly, rare enough to cost
// one /proc scan per period.
inline constexpr std::chrono::milliseconds kGracePoll{20};
inline constexpr std::chrono::milliseconds kSettlePoll{10};
// Killed groups vanish within this; what is left then is reported as it is.
inline constexpr std::chrono::milliseconds kSettle{500};

}  // namespace kivo::procgroup
