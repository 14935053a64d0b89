#pragma once
// The watcher of one open project: inotify on the project tree (and on repository metadata
// folders outside it), debounced into batches that become "fs:changed" records, "git:changed"
// announcements and invalidations of the nested-repository cache.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/watcher/ignore.hpp"
#include "files/watcher/own_writes.hpp"
#include "platform/expected.hpp"

namespace kivo::watcher {

// Age a notice must reach before it goes out: the notices of one save coalesce.
inline constexpr std::chrono::milliseconds kDebounce{200};
// How often pending notices are looked at; every one then due goes out in one batch.
inline constexpr std::chrono::milliseconds kTick{100};
// Entries of one record's "ignored" list.
inline constexpr std::size_t kIgnoredCap = 256;
inline constexpr const char* kRegisterThread = "kivo-watch-register";

// The record of "fs:changed".
struct FsChanged {
  std::string root;
  std::vector<std::string> paths;
  std::vector<std::string> ignored;         // sent only when not empty
  std::optional<std::string> origin;        // sent only when present
  bool rescan = false;                      // sent only when true
  std::optional<std::string> unwatched;     // sent only when present
};
// Compact JSON with the keys in the order root, paths, ignored, origin, rescan, unwatched.
std::string to_json(const FsChanged& change);

// What a notifier event was.
enum class EventKind { Access, CreateFile, CreateFolder, CreateOther, ModifyData, ModifyMeta, Rename,
                       RemoveFile, RemoveFolder, RemoveOther, Other };

struct Event {
  EventKind kind = EventKind::Other;
  std::vector<std::filesystem::path> paths;  // absolute
  bool rescan = false;                       // the kernel queue overflowed
};

// Where the watcher's effects go. All are called on the watcher's own thread.
struct Sinks {
  std::function<void(const FsChanged&)> changed;  // publish "fs:changed"
  std::function<void()> git_changed;              // publish "git:changed" {root}
  std::function<void()> invalidate_layout;        // the nested-repository cache
};

// Repository metadata folders outside `root` that must be watched as well (a linked
// worktree's or a submodule checkout's ".git" file names them).
std::vector<std::filesystem::path> external_git_dirs(const std::filesystem::path& root);

// Whether a change at these components below a metadata folder alters the repository state.
bool is_meta_rest(const std::vector<std::string>& components);

// Whether a change can alter the set of nested repositories and submodules.
bool path_changes_layout(std::string_view rel, EventKind kind, const std::filesystem::path& abs);

// Turns batches of events into the three effects. Owned by the watcher's thread; public
// so that its rules can be exercised without a kernel notifier.
class BatchHandler {
 public:
  BatchHandler(std::filesystem::path root, std::string root_text, std::vector<std::filesystem::path> git_dirs,
               std::shared_ptr<OwnWrites> own, Sinks sinks);
  // Answers the files left out of this batch because one of our writes of them is still
  // being made: the notifier hands them in again a moment later, to be judged once the
  // write has ended.
  std::vector<std::filesystem::path> handle_events(const std::vector<Event>& events);
  void handle_errors();

 private:
  // What a batch's overflow marks say: whether any came, and whether one may hide a change
  // the page must hear of (outside the metadata folders and not ignored).
  struct Rescan {
    bool seen = false;
    bool matters = false;
  };
  // The paths of a batch sorted for the page: changed ones, and ignored ones worth naming.
  struct Sorted {
    std::set<std::string> changed;
    std::set<std::string> ignored;
    std::vector<std::filesystem::path> held;  // being written by us now
  };

  // The passes of handle_events, in order.
  Rescan weigh_rescans(const std::vector<Event>& events);
  bool touches_repository(const std::vector<Event>& events) const;
  bool changes_layout(const std::vector<Event>& events) const;
  void forget_ignore_rules_on_change(const std::vector<const std::filesystem::path*>& paths);
  Sorted sort_paths(const std::vector<const std::filesystem::path*>& paths);
  bool worth_naming_ignored(const std::string& rel) const;

  std::filesystem::path root_;
  std::string root_text_;
  std::vector<std::filesystem::path> git_dirs_;
  IgnoreMatcher matcher_;
  std::shared_ptr<OwnWrites> own_;
  Sinks sinks_;
};

// The handle kept in the project's entry; dropping the last one stops the watcher.
class ProjectWatcher {
 public:
  virtual ~ProjectWatcher() = default;
  // For tests and diagnostics: directories currently watched.
  virtual std::size_t watch_count() const = 0;
  // Whether the registration thread has finished adding the initial watches.
  virtual bool registered() const = 0;
};

// Starts watching the canonical `root`. Returns before the watches are added (a thread
// named "kivo-watch-register" adds them). Failure: "cannot start watcher: {reason}".
Result<std::shared_ptr<ProjectWatcher>> start(const std::filesystem::path& root, std::string root_text,
                                              std::shared_ptr<OwnWrites> own, Sinks sinks);

}  // namespace kivo::watcher
