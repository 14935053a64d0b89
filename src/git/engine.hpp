#pragma once
// The git engine's reads: status, history, changes and diffs, references. Every call
// blocks on git; callers run them on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "git/records.hpp"
#include "platform/expected.hpp"

namespace kivo::git {

using Path = std::filesystem::path;

// Diff output is cut at this many bytes: it bounds the memory and the size of one answer.
inline constexpr std::size_t kDiffCap = 2'097'152;

// One diff request.
struct DiffSpec {
  struct Worktree { std::optional<std::string> path; };
  struct Index { std::optional<std::string> path; };
  struct Untracked { std::string path; };
  struct Commit { std::string sha; std::optional<std::string> path; };
  struct Stash { std::uint32_t index = 0; std::optional<std::string> path; };
  std::variant<Worktree, Index, Untracked, Commit, Stash> kind;
};

Result<GitStatus> status_of(const Path& dir, bool ignore_submodule_dirt);
Result<GitStatus> status_impl(const Path& dir);
Result<std::pair<std::string, std::string>> upstream_of(const Path& dir, const std::string& branch);
std::optional<std::string> current_branch(const Path& dir);

Result<std::vector<Commit>> log_impl(const Path& dir, const std::optional<std::string>& rev,
                                     const std::optional<std::string>& path, std::uint64_t skip, std::uint64_t limit);
Result<CommitDetail> commit_detail_impl(const Path& dir, const std::string& sha);

Result<std::vector<FileChange>> changes_between(const Path& dir, const std::optional<std::string>& from,
                                                const std::string& to);
Result<std::vector<std::string>> parents_of(const Path& dir, const std::string& rev);
Result<DiffResult> diff_impl(const Path& dir, const DiffSpec& spec);

Result<std::vector<Branch>> branches_impl(const Path& dir);
Result<std::vector<Remote>> remotes_impl(const Path& dir);
Result<std::vector<Stash>> stashes_impl(const Path& dir);
Result<std::vector<FileChange>> stash_files_impl(const Path& dir, std::uint32_t index);
Result<std::vector<Tag>> tags_impl(const Path& dir);

}  // namespace kivo::git
