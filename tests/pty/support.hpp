#pragma once
// Real shells in real pseudo-terminals, their events collected for the tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty/pty.hpp"

namespace kivo::testing {

// Seconds a wait may take before the test fails instead of hanging.
inline constexpr int kPtyWait = 20;

// Starts a plain process (no terminal) in a process group of its own, or in a session of
// its own when `own_session`.
inline pid_t spawn_plain(std::vector<std::string> args, bool own_session = false) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  if (own_session) {
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  } else {
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ), 0);
  ::posix_spawnattr_destroy(&attr);
  return pid;
}

// Kills the process's group and reaps it.
inline void end_plain(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
}

// Collects a session's events in order.
class Events {
 public:
  pty::Sink sink() {
    return [this](const pty::PtyEvent& e) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
      }
      cv_.notify_all();
    };
  }
  std::vector<pty::PtyEvent> copy() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // All data so far, joined.
  std::string text() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (auto& e : events_)
      if (e.kind == pty::PtyEvent::Kind::data) out += e.data;
    return out;
  }
  std::uint64_t units() { return pty::utf16_len(text()); }
  bool wait_for(const std::function<bool(const std::vector<pty::PtyEvent>&)>& done, int seconds = kPtyWait) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return done(events_); });
  }
  bool wait_text(const std::string& needle, int seconds = kPtyWait) {
    return wait_for(
        [&](const auto& evs) {
          std::string all;
          for (auto& e : evs)
            if (e.kind == pty::PtyEvent::Kind::data) all += e.data;
          return all.find(needle) != std::string::npos;
        },
        seconds);
  }
  bool wait_exit(int seconds = kPtyWait) {
    return wait_for(
        [](const auto& evs) { return !evs.empty() && evs.back().kind == pty::PtyEvent::Kind::exit; }, seconds);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<pty::PtyEvent> events_;
};

// A command that runs `script` under /bin/sh -c (the test's own fixed text) in `cwd`.
inline pty::ShellCommand sh(const std::string& script, const std::string& cwd = "/tmp") {
  auto c = pty::shell_command("/bin/sh", {"-c", script}, cwd);
  c.env["PS1"] = "$ ";
  return c;
}

// Same for bash with job control on, as in an interactive terminal.
inline pty::ShellCommand bash_interactive(const std::string& cwd = "/tmp") {
  auto c = pty::shell_command("/bin/bash", {"--norc", "--noprofile", "-i"}, cwd);
  c.env["PS1"] = "READY$ ";
  c.env["HISTFILE"] = "/dev/null";
  return c;
}

// Polls `done` every 20 ms until it holds or `seconds` pass.
inline bool eventually(const std::function<bool()>& done, int seconds = kPtyWait) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline bool running(pid_t pid) { return ::kill(pid, 0) == 0 && !procgroup::zombie(pid); }

}  // namespace kivo::testing
