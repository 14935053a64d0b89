#pragma once
// A session bus of the tests' own (a real dbus-daemon), so that test programs run side by
// side never share a Secret Service, a notification server or an application instance.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace kivo::testing {

class PrivateBus {
 public:
  // Starts the daemon; address() is empty when it could not be started.
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // A process group of its own: the services it starts on demand (the accessibility bus and
    // its registry among them) end with it, instead of outliving the test and holding its
    // output open.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    int rc = posix_spawnp(&pid_, argv[0], &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
  ~PrivateBus() {
    if (pid_ <= 0 || ::getpid() != owner_) return;
    ::kill(-pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

  // One bus for the whole test program, started once and named in DBUS_SESSION_BUS_ADDRESS
  // so that the code under test and every child process use it. A child test program
  // started by a test keeps the bus its parent chose for it.
  static void start_for_process() {
    static bool done = false;
    if (done) return;
    done = true;
    if (std::getenv("KIVO_TEST_BUS_READY")) return;
    static PrivateBus bus;
    if (bus.address().empty()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::setenv("KIVO_TEST_BUS_READY", "1", 1);
  }

 private:
  pid_t owner_ = ::getpid();  // forked children never end the bus of their parent
  pid_t pid_ = -1;
  std::string address_;
};

// Declared at namespace scope in a test program, it starts that program's bus before main.
struct PrivateBusStarter {
  PrivateBusStarter() { PrivateBus::start_for_process(); }
};

}  // namespace kivo::testing
