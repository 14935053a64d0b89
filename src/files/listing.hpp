#pragma once
// Listing a project as a tree: the whole project in one parallel walk within fixed caps,
// or the immediate contents of one folder. Ignored entries are listed and marked, never
// hidden; ignored folders are not descended into and are marked lazy.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::watcher {
class IgnoreMatcher;
}

namespace kivo::project {

// Non-root entries the whole-tree walk visits at most; past this the project is far too
// big to show as one tree and the walk stops.
inline constexpr std::size_t kWalkCap = 200000;
// Deepest level listed; folders at this depth are lazy (opened on demand).
inline constexpr int kDepthLimit = 12;
// Entries one whole-tree listing keeps: what the interface can hold in one tree.
inline constexpr std::size_t kResultCap = 50000;
// Entries one folder listing keeps.
inline constexpr std::size_t kFolderCap = 5000;

struct FileEntry {
  std::string path;  // project-relative, "/"-separated
  std::string name;
  bool is_dir = false;
  std::string kind;  // "dir", "code", "markdown", "html", "image", "canvas", "other"
  std::uint64_t size = 0;
  bool ignored = false;
  bool lazy = false;
};

struct Listing {
  std::vector<FileEntry> entries;
  bool truncated = false;
};

// The entry with its kind from the name's extension.
FileEntry entry_for(std::string path, std::string name, bool is_dir, std::uint64_t size, bool ignored,
                    bool lazy);

// The kind alone ("dir" for a directory).
std::string_view kind_for(std::string_view name, bool is_dir);

// Depth-first tree order: folders before files among siblings, names compared ignoring
// case with the exact text as tie-break.
void sort_tree(std::vector<FileEntry>& entries);

// The whole project under the canonical `root`, the walk stopping after `walk_cap` non-root
// entries (tests give a small cap to reach it). Never fails.
Listing list(const std::filesystem::path& root, std::size_t walk_cap = kWalkCap);

// The immediate contents of the folder `rel`, marked with `matcher`.
Result<Listing> list_dir(const std::filesystem::path& root, std::string_view rel,
                         watcher::IgnoreMatcher& matcher);

// The compact JSON of a listing: {"entries":[{"path","name","isDir","kind","size"[,"ignored"]
// [,"lazy"]}...],"truncated":bool}, keys in that order.
std::string to_json(const Listing& listing);

}  // namespace kivo::project
