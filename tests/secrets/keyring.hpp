#pragma once
// A real Secret Service for tests: gnome-keyring-daemon on the test's session bus, with
// its keyrings in a scratch folder and the login keyring unlocked from standard input (so
// no prompt can ever appear). One per test process; stopped when the process's tests end.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.hpp"

extern char** environ;

namespace kivo::testing {

class Keyring {
 public:
  static Keyring& get() {
    static Keyring* k = new Keyring();
    return *k;
  }

  // Starts the daemon once; answers an error text, empty on success.
  std::string start() {
    if (started_) return error_;
    started_ = true;
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return error_ = "no session bus (run under dbus-run-session)";
    auto data = home_ / ".local/share";
    auto run = home_ / "run";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    int in[2];
    if (::pipe(in) != 0) return error_ = "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
      env.push_back(v);
    }
    env.push_back("HOME=" + home_.path().string());
    env.push_back("XDG_DATA_HOME=" + data.string());
    env.push_back("XDG_CONFIG_HOME=" + (home_ / ".config").string());
    env.push_back("XDG_RUNTIME_DIR=" + run.string());
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const char* argv[] = {"gnome-keyring-daemon", "--replace", "--foreground", "--unlock", "--components=secrets",
                          nullptr};
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
      ::close(in[1]);
      return error_ = "cannot start gnome-keyring-daemon";
    }
    const char password[] = "kivo-test-password";
    (void)!::write(in[1], password, sizeof password - 1);
    ::close(in[1]);
    if (!wait_for_owner()) return error_ = "gnome-keyring-daemon did not take org.freedesktop.secrets";
    return error_;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  // The keyring lives as long as the process, so its home is removed when the process ends.
  Keyring() { remove_at_exit(home_.path()); }

  // Seconds the daemon may take to claim its bus name.
  static constexpr int kStartSeconds = 15;

  bool wait_for_owner() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
          g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000,
          nullptr, nullptr);
      if (reply) {
        guint32 owner = 0;
        g_variant_get(reply, "(u)", &owner);
        g_variant_unref(reply);
        if (static_cast<pid_t>(owner) == pid_) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  TempDir home_;
  pid_t pid_ = -1;
  bool started_ = false;
  std::string error_;
};

// Stops the daemon when the test process's tests are over.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Keyring::get().stop(); }
};

}  // namespace kivo::testing
