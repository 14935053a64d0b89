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
#include <utility>

namespace kivo::watcher {

class OwnWrites {
 public:
  // A record is trusted this long after the write: long enough for a slow notifier, short
  // enough that another program's later change is not mistaken for ours.
  static constexpr std::chrono::seconds kWindow{10};

  // Records `path` with its size and modification time right now; nothing when it cannot
  // be examined.
  void record(const std::filesystem::path& path);

  // Whether a change seen at `path` is our own recent write: the file still has the size
  // and time recorded. A record that no longer matches goes.
  bool is_own(const std::filesystem::path& path);

  // Whether one of our writes of `path` is still being made (for less than the window). The
  // watcher can see the new file before `record` has run, so it judges such a change once
  // the write has ended: judged at once, a slow save of ours would be told as an outside
  // change, and taken for ours unseen, another program's change made meanwhile would be lost.
  bool being_written(const std::filesystem::path& path);

  // Marks `path` as being written by us until the returned token goes.
  class Writing {
   public:
    Writing(OwnWrites& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}
    Writing(Writing&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    Writing& operator=(Writing&&) = delete;
    ~Writing();

   private:
    OwnWrites* owner_;
    std::string key_;
  };
  [[nodiscard]] Writing writing(const std::filesystem::path& path);

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds
    std::chrono::steady_clock::time_point at;
  };
  struct Pending {
    int count = 0;
    std::chrono::steady_clock::time_point since;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> records_;  // keyed by the path with its components normalised
  std::map<std::string, Pending> writing_;
};

}  // namespace kivo::watcher
