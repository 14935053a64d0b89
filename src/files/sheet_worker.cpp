#include "files/sheet_worker.hpp"

#include "base/alloc_cap.hpp"
#include "platform/diag.hpp"

namespace kivo::sheet_worker {

int worker_main() {
  // Before anything else allocates, so every byte of the worker is counted.
  alloc_cap::switch_on();
  diag::warn("the spreadsheet worker is not built yet");
  return 1;
}

}  // namespace kivo::sheet_worker
