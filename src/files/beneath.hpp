#pragma once
// Opening a path that resolution already placed inside a project, so that nothing swapped
// in between (a folder replaced by a link) can lead the open out of the project.
#include <filesystem>
#include <string_view>

#include "files/fsops.hpp"

namespace kivo::fsops::beneath {

// Opens `path` (inside the canonical `root`) relative to the root with the kernel refusing
// any step that leaves it (openat2 with RESOLVE_BENEATH); links are followed only while
// they stay below the root, and with `no_links` not at all. Where openat2 is missing, each
// component is opened with O_NOFOLLOW instead. Answers the descriptor or the errno.
std::expected<int, FsError> open(const std::filesystem::path& root, const std::filesystem::path& path, int flags,
                                 unsigned mode = 0, bool no_links = false);

// As open(), below the root's descriptor `rootfd` (O_PATH is enough; it stays open), for
// `rel`: names joined by "/" with no ".", ".." or empty one, "" for the root itself. For
// walks that open many folders of one root.
std::expected<int, FsError> open_in(int rootfd, std::string_view rel, int flags, bool no_links = false);

// The folder holding `path`, opened the same way, and the last name; for operations that
// act on a name inside a folder (create, rename).
struct Parent {
  int fd = -1;
  std::string name;
};
std::expected<Parent, FsError> open_parent(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace kivo::fsops::beneath
