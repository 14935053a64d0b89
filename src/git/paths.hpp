#pragma once
// Repository paths inside a project: checking relative paths from the interface,
// resolving a repository folder, and the test for a repository's top folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::git {

// The segments of a relative path ("/" and "\" separate; "" and "." dropped).
// Errors: "invalid path" (NUL), "path outside project" (absolute, or any "..").
Result<std::vector<std::string>> normalize_rel(std::string_view rel);

// The canonical folder of repository `repo` inside the canonical project `root`.
Result<std::filesystem::path> resolve_repo(const std::filesystem::path& root, std::string_view repo);

// `path` below `base` as "/"-joined normal components; "" for the base itself or a path
// outside it.
std::string rel_string(const std::filesystem::path& base, const std::filesystem::path& path);

// Whether `dir` holds a ".git" folder or file (not a link).
bool is_repo_dir(const std::filesystem::path& dir);

// Every path non-empty ("empty path") and passing normalize_rel.
Status check_paths(const std::vector<std::string>& paths);

// Whether `path` is `base` or lies below it, component by component.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace kivo::git
