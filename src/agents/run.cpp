// Running an agent's own program (for example `claude plugin install`) with a time limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "agents/bridge.hpp"
#include "platform/proc.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace kivo::agents::bridge {

namespace {

// How often a running program's end is checked.
constexpr std::chrono::milliseconds kPoll{25};

std::string lossy(const std::string& bytes) {
  return utf8::lossy(bytes);
}

std::string joined(const Argv& argv) {
  std::string out;
  for (std::size_t i = 0; i < argv.size(); ++i) out += (i ? " " : "") + argv[i];
  return out;
}

// Reads one pipe to its end, keeping at most kRunOutputCap bytes; the rest is drained and
// dropped so that the program never blocks on a full pipe.
void drain(int fd, std::string* sink) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t room = kRunOutputCap > sink->size() ? kRunOutputCap - sink->size() : 0;
      sink->append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
}

// The signal's own name ("SIGKILL"), which stays the same in every language, or nothing
// for a number the C library has no name for (the real-time signals).
std::string signal_name(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? fmt::format("SIG{}", abbrev) : std::string();
}

std::string describe(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string name = signal_name(WTERMSIG(status));
    return name.empty() ? fmt::format("signal: {}", WTERMSIG(status))
                        : fmt::format("signal: {} ({})", WTERMSIG(status), name);
  }
  return fmt::format("status {}", status);
}

// Kills the program through its process descriptor, which names this child and no other
// even if its number were reused, or by its number where the system has no descriptors.
void kill_program(pid_t pid, int pidfd) {
  if (pidfd >= 0)
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  else
    ::kill(pid, SIGKILL);
}

}  // namespace

Text run(const Paths& paths, const Argv& argv) { return run_for(paths, argv, kRunLimit); }

Text run_for(const Paths& paths, const Argv& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return std::unexpected(std::string("no command to run"));
  auto program = paths.which(argv[0]);
  if (!program) return std::unexpected(fmt::format("`{}` was not found on the PATH", argv[0]));
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return std::unexpected(fmt::format("cannot run {}: {}", argv[0], std::strerror(errno)));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::unexpected(fmt::format("cannot run {}: {}", argv[0], std::strerror(e)));
  }
  // Everything is prepared before fork: the child only calls async-signal-safe functions.
  std::vector<std::string> words = argv;
  words[0] = program->string();
  std::vector<char*> cargv;
  for (auto& w : words) cargv.push_back(w.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env_words;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env_words.emplace_back(*e);
  env_words.push_back("PATH=" + paths.search_path);
  std::vector<char*> cenv;
  for (auto& w : env_words) cenv.push_back(w.data());
  cenv.push_back(nullptr);
  auto spawned = proc::spawn_piped(cargv.data(), cenv.data(), out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!spawned) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::unexpected(fmt::format("cannot run {}: {}", argv[0], std::strerror(spawned.error())));
  }
  const pid_t pid = *spawned;
  // Taken before the first poll: the child is not reaped until this thread reaps it.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto out = std::make_shared<std::string>();
  auto err = std::make_shared<std::string>();
  std::thread out_reader([fd = out_pipe[0], out] { drain(fd, out.get()); });
  std::thread err_reader([fd = err_pipe[0], err] { drain(fd, err.get()); });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) {
      int e = errno;
      if (pidfd >= 0) ::close(pidfd);
      out_reader.detach();
      err_reader.detach();
      return std::unexpected(fmt::format("cannot run {}: {}", argv[0], std::strerror(e)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_program(pid, pidfd);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (pidfd >= 0) ::close(pidfd);
      // Readers end once every holder of the pipes is gone; they own their buffers.
      out_reader.detach();
      err_reader.detach();
      return std::unexpected(fmt::format("`{}` did not finish within {} s", joined(argv),
                                         std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    }
    std::this_thread::sleep_for(kPoll);
  }
  if (pidfd >= 0) ::close(pidfd);
  // What the program started and left running is its own business; the readers end when
  // the last holder of the pipes closes them.
  out_reader.join();
  err_reader.join();
  std::string combined(text::trim(lossy(*out) + "\n" + lossy(*err)));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return combined;
  return std::unexpected(
      fmt::format("`{}` failed: {}", joined(argv), combined.empty() ? "exit " + describe(status) : combined));
}

Text command(const Paths& paths, const Argv& run_argv, const Argv& undo, std::vector<Item>& items) {
  auto r = run(paths, run_argv);
  if (!r) return r;
  items.push_back(CommandItem{run_argv, undo});
  return r;
}

void run_undo(const Paths& paths, const Argv& argv, std::vector<std::string>& notes) {
  if (argv.empty()) return;
  auto r = run(paths, argv);
  if (r) return;
  std::string l = r.error();
  for (auto& c : l)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view gone : {"not found", "not installed", "no mcp server", "does not exist", "already"})
    if (l.find(gone) != std::string::npos) return;
  notes.push_back(r.error());
}

}  // namespace kivo::agents::bridge
