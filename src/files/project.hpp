#pragma once
// Project roots and the resolution of project-relative paths. Every path the interface
// names inside a project passes through here before a file is touched; nothing that
// leaves the root, also through symbolic links, gets through.
#include <filesystem>
#include <string_view>

#include "platform/expected.hpp"

namespace kivo::project {

inline constexpr const char* kOutside = "path outside project";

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
