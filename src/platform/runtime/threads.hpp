#pragma once
// Which of the runtime's pools the calling thread belongs to, and the check that keeps
// the task pool from waiting. The task pool has only a few threads and serves every
// socket and timer; one of them waiting for the blocking pool or the main thread stalls
// them all, so a wait from there is a fault of the caller.
#include <string_view>

namespace kivo::runtime {

// Whether the calling thread runs tasks of the task pool (command routing, sockets, timers)
// or a socket loop; neither may wait.
bool on_task_thread();
// Whether the calling thread runs work of the blocking pool.
bool on_blocking_thread();

// Called by every helper that waits for another thread (another pool, the main thread)
// before it waits. On a task-pool thread the wait is a fault: it is reported on standard
// error, and with KIVO_STRICT_THREADS=1 (set for the tests) the process aborts so that
// the fault cannot go unnoticed.
void check_may_wait(std::string_view what);

}  // namespace kivo::runtime
