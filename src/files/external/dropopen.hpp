#pragma once
// What a dropped path could be opened as: the repository around it, its parent folder or
// the folder itself, each only when it may be a project. Broad folders (the file-system
// root and its direct children, temporary folders, the home folder, the folders above it
// and its standard folders) are never offered. Blocks on the file system: call it from
// the blocking pool.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kivo::dropopen {

// A repository is looked for in the dropped folder (or the dropped file's folder) and at
// most this many folders in all, going up: far enough for any real project layout, and
// never a walk up a whole deep tree.
inline constexpr int kRepoSearchDepth = 9;

struct DropOpenTarget {
  std::optional<std::string> git_root;
  std::optional<std::string> rel;
  std::string parent;
  bool parent_openable = false;
  bool self_openable = false;
};
// {"gitRoot", "rel", "parent", "parentOpenable", "selfOpenable"}, in this order.
nlohmann::ordered_json to_json(const DropOpenTarget& target);

// Too broad to open or copy as a project.
bool is_broad(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);
// Not broad, and accepted as a project root.
bool openable(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);
// The drop-open answer for a canonical path; never fails.
DropOpenTarget target(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);

}  // namespace kivo::dropopen
