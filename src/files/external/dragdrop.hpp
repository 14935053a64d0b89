#pragma once
// Files dropped onto windows, and the navigation guard of every application view; the
// pieces every copy or write from outside a project goes through: cleaned names,
// collision-free names, the destination folder inside the project, size and count caps,
// and byte writes into a project folder. Everything but the guard blocks on the file
// system: call it from the blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "files/fsops.hpp"
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::dragdrop {

// What was dropped onto each window, behind one lock: the paths of the latest native drop
// per window label, with the monotonic time it happened.
struct DropGrants {
  struct Drop {
    std::vector<std::string> paths;
    std::chrono::steady_clock::time_point at;
  };
  // Remembers the paths of a native drop onto window `label`, replacing the one before.
  void record(const std::string& label, std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    drops_[label] = Drop{std::move(paths), std::chrono::steady_clock::now()};
  }
  // The latest drop onto the window, or nothing.
  std::optional<Drop> latest(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = drops_.find(label);
    if (it == drops_.end()) return std::nullopt;
    return it->second;
  }
  // Forgets everything dropped onto a window that is going away.
  void release_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    drops_.erase(label);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Drop> drops_;
};

// One file the page saw in a drop: its name in the spellings it may have, and its size.
struct DroppedFile {
  std::vector<std::string> names;
  std::uint64_t size = 0;
};

// Matches the files the page saw against the paths of the window's latest drop: a path
// matches when its last component is one of the names and, for a regular file, its size is
// the described size (a folder matches by name). Each path is used once, in the drop's
// order. Answers {path, isDir} per matched file, in the order of `files`.
nlohmann::json match_dropped(const std::vector<std::string>& paths, const std::vector<DroppedFile>& files);

// What a dropped path could open as: the nearest git root at or above it (at most
// kGitRootLevels levels up), the path relative to it, its parent folder, and whether the
// parent and the path itself may be opened as projects.
inline constexpr int kGitRootLevels = 9;
Result<nlohmann::json> open_target(const std::filesystem::path& path);

// Offered every navigation of every application view; false cancels it.
bool nav_guard(shell::App& app, const std::string& window, const std::string& uri);

// One written file at most this big: dropped content is held whole in memory, and the
// interface refuses larger items before reading them.
inline constexpr std::uint64_t kMaxWriteBytes = 67108864;
inline constexpr const char* kTooLarge = "file too large (more than 64 MB)";

// Names tried per item before giving up: enough for any real folder, and a bound on the
// work one call can do in a folder full of numbered copies.
inline constexpr std::size_t kMaxCandidates = 10000;

// A cleaned name keeps at most this many characters (Unicode scalar values), well below
// what file systems accept for one component.
inline constexpr std::size_t kMaxNameChars = 200;
inline constexpr const char* kDroppedFile = "Dropped file";

// One copy job visits at most this many entries and copies at most this many bytes of
// regular files, so a drop of a huge folder is refused before anything is written.
inline constexpr std::uint64_t kMaxJobEntries = 20000;
inline constexpr std::uint64_t kMaxJobBytes = 2147483648;

// A name safe as one path component: separators, ":" and control characters become "-",
// surrounding white space and leading dots go, at most kMaxNameChars characters are kept;
// nothing left gives "Dropped file".
std::string sanitize_name(std::string_view name);

// The names tried in `dir` for a wanted `name`: the name itself, then "{stem} {n}{ext}"
// ("report.pdf", "report 2.pdf", ...). A stem that already ends in " {n}" with n >= 2 goes
// on from n + 1 ("notes 7.txt" -> "notes 8.txt"). Computed on demand; callers stop after
// kMaxCandidates.
class Candidates {
 public:
  Candidates(std::filesystem::path dir, std::string_view name);
  // The i-th name (0 is the wanted name itself) and its path in the folder.
  std::string name(std::size_t i) const;
  std::filesystem::path operator[](std::size_t i) const { return dir_ / name(i); }

 private:
  std::filesystem::path dir_;
  std::string wanted_, stem_, ext_;
  std::uint64_t start_ = 2;
};
Candidates candidates(const std::filesystem::path& dir, std::string_view name);

// Writes `bytes` as a new file under the first free candidate of `name` in `dir`, never
// replacing anything (exclusive creation, mode 0666 under the umask), flushed to disk.
// A failed write leaves no file behind. All candidates taken: "no free name".
std::expected<std::filesystem::path, fsops::FsError> create_unique_file(const std::filesystem::path& dir,
                                                                        std::string_view name,
                                                                        std::span<const std::uint8_t> bytes);

// The canonical folder `dir` names inside the canonical `root`, created with its missing
// parents. Errors: "path outside project", "{dir} is not a folder", "cannot create {dir}:
// {reason}", "cannot open {dir}: {reason}".
Result<std::filesystem::path> dest_dir(const std::filesystem::path& root, std::string_view dir);

// Stores `bytes` as a new file under the cleaned `name` in project folder `dir`; answers
// its project-relative path.
Result<std::string> write_bytes(const std::filesystem::path& root, std::string_view dir, std::string_view name,
                                std::span<const std::uint8_t> bytes);

// Writes the project file `dir`/`name` atomically, replacing it when it exists; `name` must
// be a plain file name and is not cleaned. Answers the project-relative path.
Result<std::string> replace_bytes(const std::filesystem::path& root, std::string_view dir, std::string_view name,
                                  std::span<const std::uint8_t> bytes);

// The running totals of one copy job, shared by all its sources.
struct Counters {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
};

// Adds the weight of `path` (links followed at the top; links, pipes, sockets and devices
// inside folders skipped) to the job's counters, refusing what passes the caps: "too many
// files (more than 20000)", "too large to copy (more than 2 GB)".
Status measure(const std::filesystem::path& path, Counters& counters);

}  // namespace kivo::dragdrop
