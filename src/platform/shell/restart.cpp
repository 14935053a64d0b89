// The second half of a restart: the program is started again only once this process is
// gone, so that the new copy finds the single-instance name, the control socket and the
// locks free, and reads an installed update rather than the file this process runs from.
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/shell/internal.hpp"

namespace kivo::shell::impl {

namespace {

// The arguments this process was started with, its own name left out.
std::vector<std::string> start_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> args;
  for (std::size_t pos = 0; pos < all.size();) {
    auto end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// How long the waiter waits for this process to end before it gives up.
constexpr int kWaitTicks = 30 * 50;  // 30 s in steps of 20 ms

}  // namespace

void start_after_exit(const std::filesystem::path& executable) {
  if (executable.empty()) return;
  // Everything the waiter needs is made here: after fork only async-signal-safe calls.
  std::string exe = executable.string();
  std::vector<std::string> args = start_arguments();
  std::vector<char*> argv;
  argv.push_back(exe.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t self = ::getpid();
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

  pid_t waiter = ::fork();
  if (waiter != 0) return;  // this process goes on to end; a failed fork starts nothing
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of this process's files stays open in the new copy (a lock held through an
  // inherited descriptor would never be let go).
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
    for (long fd = 3; fd < max_fd; ++fd) ::close(static_cast<int>(fd));
  // Once this process has ended the waiter belongs to another parent.
  struct timespec tick {0, 20 * 1000 * 1000};
  for (int i = 0; i < kWaitTicks && ::getppid() == self; ++i) ::nanosleep(&tick, nullptr);
  if (::getppid() != self) ::execv(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace kivo::shell::impl
