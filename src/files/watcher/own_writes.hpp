#pragma once
// The application's own recent writes, so that the watcher can leave out the echo of a
// save a window already announced itself. One per process, held by AppState.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kivo::watcher {

class OwnWrites {
 public:
  // A record is trusted this long after the write: long enough for a slow notifier, short
  // enough that another program's later change is not mistaken for ours.
  static constexpr std::chrono::seconds kWindow{10};

  // Records `path` with its size and modification time right now; nothing when it cannot
  // be examined.
  void record(const std::filesystem::path& path);

  // Whether a change seen at `path` is our own recent write (same size and time).
  bool is_own(const std::filesystem::path& path);

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> records_;  // keyed by the path with its components normalised
};

}  // namespace kivo::watcher
