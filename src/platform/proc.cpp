#include "platform/proc.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivo::proc {

void reset_child_signals() noexcept {
  struct sigaction current;
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    if (::sigaction(sig, nullptr, &current) != 0) continue;  // not a valid signal number
    bool is_default = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
    if (!is_default) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void prepare_spawnattr(posix_spawnattr_t* attr) {
  sigset_t all;
  sigfillset(&all);
#ifdef __GLIBC__
  // sigfillset leaves out the C library's two internal signals (32 and 33), and its spawn
  // sets every signal outside the "default" set that it blocks internally to ignored.
  // Without these bits every child would start with both ignored.
  static_assert(sizeof(all.__val[0]) * 8 >= 33);
  all.__val[0] |= (1ul << (32 - 1)) | (1ul << (33 - 1));
#endif
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(attr, &all);
  ::posix_spawnattr_setsigmask(attr, &none);
  short flags = 0;
  ::posix_spawnattr_getflags(attr, &flags);
  ::posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

namespace {
void setup_child(gpointer) { reset_child_signals(); }
}  // namespace

GSpawnChildSetupFunc child_setup() { return &setup_child; }

std::expected<pid_t, int> spawn_piped(char* const argv[], char* const envp[], int out_fd, int err_fd) {
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The child writes why exec failed into this pipe; a successful exec closes it unwritten.
  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    if (devnull >= 0) ::close(devnull);
    return std::unexpected(e);
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    for (int fd : {devnull, exec_pipe[0], exec_pipe[1]})
      if (fd >= 0) ::close(fd);
    return std::unexpected(e);
  }
  if (pid == 0) {
    reset_child_signals();
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::execve(argv[0], argv, envp);
    int e = errno;
    (void)!::write(exec_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  if (devnull >= 0) ::close(devnull);
  ::close(exec_pipe[1]);
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(exec_pipe[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(exec_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(exec_error);
  }
  return pid;
}

}  // namespace kivo::proc
