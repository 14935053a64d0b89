// The SIGTERM watcher. The signal handler only writes one byte into a pipe; a thread of
// its own reads the pipe and starts the quit, so neither the handler nor the watcher needs
// the main loop: a hung main thread still ends within the hard limit.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/quit.hpp"
#include "base/headless.hpp"
#include "platform/diag.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::quit {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_started{false};

void on_sigterm(int) {
  int saved = errno;
  char byte = 1;
  // A full pipe already holds a wake-up for the watcher; losing this byte changes nothing
  // the watcher could do differently except start one more pair of timers.
  [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

// Tests only: keeps the main thread busy from the moment a SIGTERM arrives, so that the
// hard limit can be seen to work without the main loop. Read in headless runs only, so a
// variable left in a user's environment cannot change how the desktop application ends.
bool block_main_for_tests() {
  if (!headless::on()) return false;
  const char* v = std::getenv("KIVO_TEST_BLOCK_MAIN_ON_SIGTERM");
  return v && *v && std::strcmp(v, "0") != 0;
}

void on_one_sigterm(shell::App& app) {
  if (block_main_for_tests()) shell::post([] { std::this_thread::sleep_for(std::chrono::minutes(1)); });
  auto action = std::make_shared<ExitAction>(app);
  bool started = request(app, Continuation([action] { action->run(); }));
  if (!started) after_sigterm(action, kSigtermFallback);
  hard_exit_after(kSigtermHardLimit);
}

void cannot_watch(const char* why) {
  diag::warn("cannot watch SIGTERM ({}); a kill does not save open edits first", why);
}

}  // namespace

void watch_sigterm(shell::App& app) {
  if (g_started.exchange(true)) return;
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return cannot_watch(std::strerror(errno));
  shell::App* handle = &app;
  try {
    std::thread([handle] {
      for (;;) {
        char buf[64];
        ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // Each signal gets its own request and timers, as a kill repeated by a user would.
        for (ssize_t i = 0; i < n; ++i) on_one_sigterm(*handle);
      }
    }).detach();
  } catch (const std::exception& e) {
    return cannot_watch(e.what());
  }
  struct sigaction sa {};
  sa.sa_handler = &on_sigterm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &sa, nullptr) != 0) cannot_watch(std::strerror(errno));
}

}  // namespace kivo::quit
