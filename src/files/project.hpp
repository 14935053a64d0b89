#pragma once
// Project roots and the resolution of project-relative paths. Every path the interface
// names inside a project passes through here before a file is touched; nothing that
// leaves the root, also through symbolic links, gets through.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace kivo::project {

inline constexpr const char* kOutside = "path outside project";

// What project_open answers for an opened root: {"root", "name"}.
struct ProjectInfo {
  std::string root;  // the root as UTF-8, invalid bytes replaced by U+FFFD
  std::string name;  // its last component when that is a plain name, else the whole root
};

// The canonical directory the user's chosen `path` names, or the refusal: not absolute,
// cannot be canonicalised, not a directory, or the file-system root, a system folder or
// the home folder itself.
Result<std::filesystem::path> validate_root(std::string_view path);

// The spelling on disk of a path that differs from it only by letter case; otherwise (also
// through a link, or when it cannot be canonicalised) the path unchanged.
std::filesystem::path on_disk_case(const std::filesystem::path& path);

// Whether the two paths are equal after full Unicode lower-casing.
bool same_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b);

// The "/"-separated project-relative form of `path` under the canonical `root` ("" for
// the root itself), or nothing when it is not inside the root or holds "." or "..".
std::optional<std::string> to_rel(const std::filesystem::path& root, const std::filesystem::path& path);

ProjectInfo info_for(const std::filesystem::path& root);

// Build and tool folders that listings, the ignore matcher and the watcher never walk.
bool is_skipped_name(std::string_view name);

// A path's text as UTF-8, invalid bytes replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// realpath(3): every link resolved; the error number is kept for the caller.
Result<std::filesystem::path, int> real_path(const std::filesystem::path& p);

// Whether `path` equals `root` or lies below it, compared component by component
// (/a/b contains /a/b/c but not /a/bc).
bool inside(const std::filesystem::path& root, const std::filesystem::path& path);

// Whether two paths have equal components ("/usr" and "/usr/" are the same).
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The path to act on for `rel` ("/" and "\" both separate; "" and "." name the root) under
// the canonical `root`. Links are resolved in every component but the last, which stays as
// named so that a link itself can be moved, deleted or tested; a last component that is a
// link must still point inside the root. Error: "path outside project".
Result<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view rel);

// Like resolve, but a link in the last position gives its canonical target (the path
// whose content is read or written). A dangling link fails.
Result<std::filesystem::path> resolve_content(const std::filesystem::path& root, std::string_view rel);

// For a symbolic link whose target does not exist: whether that target would lie inside
// the root, judged by its nearest existing ancestor.
bool dangling_target_inside(const std::filesystem::path& root, const std::filesystem::path& link);

}  // namespace kivo::project
