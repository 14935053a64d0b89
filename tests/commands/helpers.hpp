#pragma once
// Small helpers shared by the settings, secrets, notification and command tests: a fresh
// temporary folder, environment restored at the end (both from tests/support), and child
// processes with a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"

extern char** environ;

namespace kivo::testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

struct RunResult {
  int exit_code = -1;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs `argv` with `extra_env` added to this process's environment, feeding `input` on
// standard input; kills it when it outlives `seconds`.
inline RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                     const std::string& input = "", int seconds = 20) {
  RunResult r;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  std::string out_path = (dir / ("kivo-run-out-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()))).string();
  std::string err_path = out_path + ".err";
  std::string in_path = out_path + ".in";
  spit(in_path, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Variables of `extra_env` replace the inherited ones of the same name.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    bool replaced = false;
    for (auto& x : extra_env)
      if (v.starts_with(x.substr(0, x.find('=') + 1))) replaced = true;
    if (!replaced) env.push_back(v);
  }
  for (auto& e : extra_env) env.push_back(e);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    r.err = "cannot start " + argv[0];
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  std::filesystem::remove(in_path);
  return r;
}

}  // namespace kivo::testing

namespace kivo::testing {

// A session bus of this test process's own, so test processes that run side by side (as
// ctest may run them) never share a Secret Service or a notification server. Started
// before main by a static object in each test program that needs it; child processes of
// the test inherit it (and whatever bus address their parent chose for them).
class PrivateBus {
 public:
  static void start_once() {
    static bool done = false;
    if (done) return;
    done = true;
    if (std::getenv("KIVO_TEST_BUS_READY")) return;
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    if (address.empty()) {
      ::kill(pid, SIGTERM);
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("KIVO_TEST_BUS_READY", "1", 1);
    bus_pid() = pid;
    std::atexit([] {
      if (bus_pid() > 0) ::kill(bus_pid(), SIGTERM);
    });
  }

 private:
  static pid_t& bus_pid() {
    static pid_t pid = -1;
    return pid;
  }
};

struct PrivateBusStarter {
  PrivateBusStarter() { PrivateBus::start_once(); }
};

}  // namespace kivo::testing
