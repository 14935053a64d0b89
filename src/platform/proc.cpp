#include "platform/proc.hpp"

#include <signal.h>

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

}  // namespace kivo::proc
