#pragma once
// A terminal's child: the shell started in a new pseudo-terminal as leader of its own
// session, the session's four threads, and ending it.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/expected.hpp"
#include "platform/runtime/channel.hpp"
#include "pty/pipeline.hpp"
#include "pty/procgroup.hpp"

namespace kivo::pty {

// What to start: the program, its whole argument list (argument 0 included), the folder
// and the complete environment. Nothing passes through a shell's command-line parser.
struct ShellCommand {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;
};

// The master side of a pseudo-terminal.
class Master {
 public:
  explicit Master(int fd) : fd_(fd) {}
  ~Master();
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;
  int fd() const { return fd_; }
  // Resizes the terminal; the system's error text on failure.
  Status resize(std::uint16_t cols, std::uint16_t rows);
  // The terminal's foreground process group, when it answers.
  std::optional<pid_t> foreground() const;

 private:
  int fd_;
};

using InputChan = runtime::Chan<std::string>;

// Grace given to a hung-up session before what ignores the hang-up is killed.
inline constexpr std::chrono::milliseconds kHangupGrace{1500};

class PtyProcess {
 public:
  PtyProcess() = default;
  // Dropping the process ends its session.
  ~PtyProcess() { kill(); }
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Hangs up the session (once) and releases the terminal. Never waits for processes.
  // `done` receives the jobs left running; it is called with an empty list at once when no
  // hang-up runs, and dropped uncalled when the hang-up thread cannot start.
  void kill(procgroup::KeptDone done = {}, std::chrono::milliseconds grace = kHangupGrace);

  std::optional<std::uint32_t> pid;
  std::shared_ptr<SessionMeta> meta;
  std::mutex master_mutex;
  std::unique_ptr<Master> master;
  std::mutex writer_mutex;
  std::shared_ptr<InputChan> writer;
  std::mutex killer_mutex;
  std::optional<pid_t> killer;  // the child, signalled alone when there is no leader
  std::shared_ptr<procgroup::Leader> leader;
  std::shared_ptr<Flow> flow;
  std::atomic<bool> killed{false};
};

// Opens a pseudo-terminal of the given size, starts the command in it and the session's
// threads "pty-read", "pty-wait", "pty-emit" and "pty-write". Events go to `sink`.
Result<std::unique_ptr<PtyProcess>> spawn_process_with_flow(const ShellCommand& command, std::uint16_t cols,
                                                            std::uint16_t rows, std::shared_ptr<Flow> flow, Sink sink);

}  // namespace kivo::pty
