// Start-up pieces that act on the whole process: timing marks, the display environment,
// the immediate exit and the signal state handed to children.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/oscompat.hpp"
#include "base/perf.hpp"
#include "child_process.hpp"
#include "platform/proc.hpp"

using kivo::testing::ChildChecks;
using kivo::testing::in_child;

// POSIX leaves this declaration to the program; posix_spawn below needs it to pass the environment
// on.
extern char** environ;

namespace {

// Marks belong to the process and cannot be set twice, so only a new child is sure to see them
// unset first.
TEST(Perf, MarksAreSetOnce) {
  auto out = in_child([] {
    ChildChecks t;
    t.expect(!kivo::perf::run_at() && !kivo::perf::setup_ms(), "unset at first");
    kivo::perf::mark_run_at();
    auto first = kivo::perf::run_at();
    // Lets the clock move on, so that a second mark overwriting the first would give a different
    // time and be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kivo::perf::mark_run_at();
    t.expect(first && kivo::perf::run_at() == first, "RUN_AT keeps its first value");
    kivo::perf::set_setup_ms(12.5);
    kivo::perf::set_setup_ms(99);
    t.expect(kivo::perf::setup_ms() == 12.5, "SETUP_MS keeps its first value");
    return t.failures;
  });
  EXPECT_EQ(out.exit_code, 0) << out.err;
}

// Each variable is filled in on its own and only when absent. An empty string counts as present:
// the row with two empty values expects them to stay empty, while the last row gets "x11" and
// keeps its "0".
TEST(OsCompat, DisplayEnvironment) {
  struct Case {
    const char* gdk;  // null: absent
    const char* dmabuf;
    std::string want_gdk, want_dmabuf;
  } cases[] = {
      {nullptr, nullptr, "x11", "1"},
      {"wayland", nullptr, "wayland", "1"},
      {"", "", "", ""},
      {nullptr, "0", "x11", "0"},
  };
  for (const auto& c : cases) {
    auto out = in_child([&] {
      ChildChecks t;
      if (c.gdk) ::setenv("GDK_BACKEND", c.gdk, 1); else ::unsetenv("GDK_BACKEND");
      if (c.dmabuf) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf, 1); else ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
      kivo::oscompat::linux_display_env();
      const char* gdk = std::getenv("GDK_BACKEND");
      const char* dmabuf = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
      // The null check comes first because comparing a std::string with a null pointer is
      // undefined.
      t.expect(gdk && c.want_gdk == gdk, "GDK_BACKEND");
      t.expect(dmabuf && c.want_dmabuf == dmabuf, "WEBKIT_DISABLE_DMABUF_RENDERER");
      return t.failures;
    });
    EXPECT_EQ(out.exit_code, 0) << out.err;
  }
}

TEST(OsCompat, ExitNowSkipsExitHandlers) {
  auto out = in_child([] {
    // Writes the 11 bytes straight to the descriptor, so no unflushed buffer could hide that the
    // handler ran. If exit_now returned, the 0 below would replace the expected 7.
    std::atexit([] { ::write(STDERR_FILENO, "handler ran", 11); });
    kivo::oscompat::exit_now(7);
    return 0;
  });
  EXPECT_EQ(out.exit_code, 7);
  EXPECT_EQ(out.err, "");
}

// The signal lines of /proc/<child>/status, as the child itself reports them.
std::string signal_lines(const std::string& status) {
  std::string out;
  size_t pos = 0;
  while (pos < status.size()) {
    size_t end = status.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then moves past the size and
    // the loop stops.
    if (end == std::string::npos) end = status.size();
    std::string line = status.substr(pos, end - pos);
    if (line.starts_with("SigIgn:") || line.starts_with("SigBlk:")) out += line + "\n";
    pos = end + 1;
  }
  return out;
}

// Nothing blocked and nothing ignored. The order follows the kernel's, which lists SigBlk before
// SigIgn, since signal_lines keeps lines as they come. Caught signals are left out because exec
// resets handlers anyway.
constexpr const char* kClean = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";

// Reads what a child wrote to the pipe until it closes.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  // An interrupted read is tried again without appending anything. Zero means that every write end
  // is closed, which ends the loop.
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Spawns cat /proc/self/status with posix_spawn, with or without the prepared attributes.
std::string spawn_status(bool prepared) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (prepared) kivo::proc::prepare_spawnattr(&attr);
  char cat[] = "/bin/cat", file[] = "/proc/self/status";
  char* argv[] = {cat, file, nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, "/bin/cat", &actions, &attr, argv, environ), 0);
  ::close(fds[1]);
  // The parent has just closed its own write end; while that was open, read would never report the
  // end and this call would hang. Reading comes before waitpid so that a child blocked on a full
  // pipe can finish.
  std::string out = drain(fds[0]);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return signal_lines(out);
}

// Puts the test process into the state of the desktop: SIGPIPE ignored, a handler
// installed, a signal blocked; restores the previous state at the end.
class ParentSignals {
 public:
  // Covers the three ways a parent's state can differ: ignored signals and the blocked mask
  // survive both fork and exec, a handler survives fork only. Each call stores the previous state
  // for the destructor.
  ParentSignals() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old_pipe_);
    ::sigaction(SIGHUP, &ign, &old_hup_);
    struct sigaction handler {};
    handler.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &handler, &old_usr1_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &block, &old_mask_);
  }
  ~ParentSignals() {
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
    ::sigaction(SIGHUP, &old_hup_, nullptr);
    ::sigaction(SIGUSR1, &old_usr1_, nullptr);
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  struct sigaction old_pipe_, old_hup_, old_usr1_;
  sigset_t old_mask_;
};

TEST(Proc, PosixSpawnChildrenStartClean) {
  ParentSignals parent;
  // The control for the next check: if the parent's state did not reach a plain child, a clean
  // result would prove nothing about prepare_spawnattr.
  EXPECT_NE(spawn_status(false), kClean) << "the parent's state should reach an unprepared child";
  EXPECT_EQ(spawn_status(true), kClean);
}

TEST(Proc, ForkedChildrenStartClean) {
  ParentSignals parent;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Must come before exec, which carries ignored and blocked signals over into the new program.
    kivo::proc::reset_child_signals();
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    // Before exec: the parent's handler must be gone too, so a signal arriving now
    // cannot run parent code in the child.
    struct sigaction now {};
    ::sigaction(SIGUSR1, nullptr, &now);
    if (now.sa_handler != SIG_DFL) ::_exit(3);
    ::execl("/bin/cat", "cat", "/proc/self/status", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out = drain(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Tells the failures apart: 3 means the handler was still installed, 127 that cat could not be
  // started.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(signal_lines(out), kClean);
}

TEST(Proc, GlibSpawnChildrenStartClean) {
  ParentSignals parent;
  gchar* argv[] = {const_cast<gchar*>("/bin/cat"), const_cast<gchar*>("/proc/self/status"), nullptr};
  gchar* out = nullptr;
  gint status = -1;
  GError* error = nullptr;
  // GLib runs the setup function in the child just before exec, which is where the signals are
  // reset. It collects stdout itself, so no pipe is needed, and the returned text belongs to the
  // caller.
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, kivo::proc::child_setup(), nullptr, &out, nullptr,
                           &status, &error))
      << (error ? error->message : "");
  EXPECT_EQ(signal_lines(out), kClean);
  g_free(out);
}

}  // namespace
