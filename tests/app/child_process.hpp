#pragma once
// Runs a piece of a test in a forked child, for code that changes process-wide state
// (environment, signal handlers, the allocator cap, set-once values) or ends the process.
// The child's standard error is captured; a child that hangs is killed by its own alarm.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace kivo::testing {

struct ChildOutcome {
  pid_t pid = -1;
  int exit_code = -1;  // -1 when the child ended by a signal
  int signal = 0;
  std::string err;
};

// Writes "FAIL: {what}" to the child's standard error and counts the failure; allocates
// nothing, so it may be used where the heap is capped.
struct ChildChecks {
  int failures = 0;
  void expect(bool ok, const char* what) {
    if (ok) return;
    ++failures;
    ::write(STDERR_FILENO, "FAIL: ", 6);
    ::write(STDERR_FILENO, what, std::strlen(what));
    ::write(STDERR_FILENO, "\n", 1);
  }
};

// Seconds before a stuck child is ended by SIGALRM.
inline constexpr unsigned kChildTimeout = 30;

template <typename Body>
ChildOutcome in_child(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    ::alarm(kChildTimeout);
    int code = body();
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildOutcome out;
  out.pid = pid;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.err.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

}  // namespace kivo::testing
