#pragma once
// Repository paths inside a project: checking relative paths from the interface,
// resolving a repository folder, and the test for a repository's top folder.
#include <cstdint>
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

// A private folder made in the system's temporary place for one run of git, removed with all
// it holds when it goes.
class PrivateDir {
 public:
  static Result<PrivateDir> make(std::string_view prefix);
  PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateDir& operator=(PrivateDir&&) = delete;
  PrivateDir(const PrivateDir&) = delete;
  ~PrivateDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Copies what is left to read of `in` to `out`; more than `max` bytes fail with `too_large`.
// A failure names `what`.
Status copy_bytes(int in, int out, std::uint64_t max, std::string_view what, std::string_view too_large);

}  // namespace kivo::git
