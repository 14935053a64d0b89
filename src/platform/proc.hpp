#pragma once
// Child processes start with a clean signal state: every signal at its default action and
// nothing blocked. The desktop ignores SIGPIPE and its threads block signals for their own
// reasons; a child inheriting that (a shell, git, an agent) would misbehave, for instance
// keep writing into a closed pipe instead of ending. Every spawn of the application goes
// through one of the helpers here.
#include <glib.h>
#include <spawn.h>
#include <sys/types.h>

#include <expected>

namespace kivo::proc {

// For the child side of fork(), before exec: sets every signal whose disposition is not
// the default (ignored, or caught by the parent's handlers) back to SIG_DFL and empties
// the signal mask. Async-signal-safe.
void reset_child_signals() noexcept;

// Adds POSIX_SPAWN_SETSIGDEF for every signal and POSIX_SPAWN_SETSIGMASK with an empty
// mask to an initialised attribute object, keeping its other flags.
void prepare_spawnattr(posix_spawnattr_t* attr);

// A child-setup function for g_spawn_* and GSubprocessLauncher that calls
// reset_child_signals (pass nullptr as its user data).
GSpawnChildSetupFunc child_setup();

// Forks and execs `argv[0]` (a path) with `argv` and `envp`, standard input from /dev/null
// and standard output and error onto `out_fd` and `err_fd`. Answers the child's pid once
// the exec happened, or the errno of what failed: the exec's own reason (the child is reaped
// then) or that of making the pipe or the fork. The caller keeps `out_fd` and `err_fd` and
// closes them afterwards; `argv` and `envp` are made before the call, as the child calls
// only async-signal-safe functions.
std::expected<pid_t, int> spawn_piped(char* const argv[], char* const envp[], int out_fd, int err_fd);

}  // namespace kivo::proc
