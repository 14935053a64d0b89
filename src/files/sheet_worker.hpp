#pragma once
// The spreadsheet worker: the executable started with "--kivo-sheet-worker 1" reads
// workbooks in a child process with capped memory and lifetime, so a hostile or huge file
// cannot take the desktop down with it. The application side starts one worker per read,
// hands it the request, waits with a time limit and a cancel flag, and decodes its reply.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "files/sheet.hpp"
#include "platform/expected.hpp"
#include "platform/runtime/slots.hpp"

namespace kivo::sheet_worker {

inline constexpr std::string_view kMarker = "@@KIVO-SHEET-v1@@";
inline constexpr std::size_t kRequestCap = 65536;
inline constexpr std::size_t kOutputCap = 100663296;  // 96 MiB
inline constexpr int kWaitSeconds = 15;                // the application's limit
inline constexpr int kLifeSeconds = 20;                // the worker's own limit
inline constexpr int kHandedFd = 3;                    // the worker's descriptor of the file

struct WorkerRequest {
  std::string path;
  std::string label;
  std::optional<std::string> sheet;
  std::uint32_t start_row = 0;
  std::uint32_t max_rows = 0;
  std::uint32_t max_cols = 0;
  // When set, the worker is handed this open descriptor as its kHandedFd and `path` names it
  // there ("/proc/self/fd/3"), so that the file read is the one opened, whatever has been
  // renamed or swapped since. It is not part of the request's text.
  int fd = -1;
};

// The message of a read that ended without a usable reply: killed at the time limit,
// cancelled, or answered with something that is not a reply.
std::string malformed(std::string_view label);
// The request as the compact JSON the worker reads; fails on a path that is not UTF-8.
Result<std::string> encode(const WorkerRequest& request);
// Reads a request as the worker does; fails on anything malformed.
Result<WorkerRequest> decode(std::string_view text);
// The reply line for a result: "\n" marker JSON "\n".
std::string reply_line(const Result<sheet::SheetView>& reply);
// Finds and decodes the reply in a worker's whole output; none when it is missing or bad.
std::optional<Result<sheet::SheetView>> find_reply(std::string_view output);

using Flag = std::shared_ptr<std::atomic<bool>>;

// One registration in the cancel registry; its destruction ends it.
class Registered {
 public:
  Registered(std::string key, Flag flag) : key_(std::move(key)), flag_(std::move(flag)) {}
  ~Registered();
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
  const std::string& key() const { return key_; }

 private:
  std::string key_;
  Flag flag_;
};

// A new flag, registered under "{window}:{id}" when an id is given and not empty.
std::pair<Flag, std::unique_ptr<Registered>> register_request(std::string_view window_label,
                                                              const std::optional<std::string>& request_id);
// Sets the flag registered under `key`; false when nothing is.
bool cancel(const std::string& key);

// Worker processes at once in the whole process: each may hold a large workbook in memory.
inline constexpr std::size_t SLOTS = 2;
// At most SLOTS worker processes run at once; further reads wait in arrival order without
// holding a thread.
runtime::Slots& slots();

// Runs one worker to completion for `request`.
Result<sheet::SheetView> run(const WorkerRequest& request, const Flag& cancel);

// The worker executable to start; the running one unless a test points elsewhere.
void set_executable_for_tests(std::filesystem::path exe);

// The worker process's whole life; answers its exit code. Switches the allocator cap on first.
int worker_main();

}  // namespace kivo::sheet_worker

namespace kivo::sheet {

// Checks the project file and reads it through a worker.
Result<SheetView> read_sheet_cancellable(const std::filesystem::path& root, std::string_view path,
                                         const std::optional<std::string>& sheet, std::uint32_t start_row,
                                         std::uint32_t max_rows, std::uint32_t max_cols,
                                         const sheet_worker::Flag& cancel);

}  // namespace kivo::sheet
