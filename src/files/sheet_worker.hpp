#pragma once
// The spreadsheet worker: the executable started with "--kivo-sheet-worker 1" reads
// workbooks in a child process with capped memory, so a hostile or huge file cannot take
// the desktop down with it.

namespace kivo::sheet_worker {

// Runs the worker and answers its exit code. Switches the allocator cap on first.
int worker_main();

}  // namespace kivo::sheet_worker
