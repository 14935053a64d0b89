#pragma once
// Pull requests read from the user's own clone: fetching a pull request's head (and, when it
// is missing, its base branch) into the private refs under "refs/kivo/", the diff from the
// merge base to the head, and a file's content at a commit. Every fetch runs without hooks or
// tags, with names checked and placed after "--"; every path is taken literally. Blocking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forge/http/error.hpp"
#include "forge/model/caps.hpp"
#include "forge/model/pr.hpp"
#include "forge/private_refs.hpp"

namespace kivo::forge::local_diff {

// Where the host keeps a pull request's head: "refs/pull/{n}/head" and the like; "" for
// Bitbucket Cloud, whose heads are fetched from the source branch.
std::string server_head(RefStyle style, std::uint64_t number);
// The style that the capabilities' local head ref names, or nothing.
std::optional<RefStyle> style_of(const model::Capabilities& caps);

// 7 to 64 hexadecimal digits.
bool commit_id_ok(std::string_view sha);
// owner/name with 1 to 128 plain characters each, neither starting with "-" or ".".
bool valid_full_name(std::string_view name);

// The ten arguments of every fetch: no hooks, no tags, no FETCH_HEAD, no submodules.
std::vector<std::string> fetch_args(std::string_view remote, std::string_view src, std::string_view dst);
FResult<void> fetch(const std::filesystem::path& repo, std::string_view remote, std::string_view src, std::string_view dst);
std::optional<std::string> rev_parse(const std::filesystem::path& repo, std::string_view rev);
bool has_commit(const std::filesystem::path& repo, std::string_view sha);
bool is_ancestor(const std::filesystem::path& repo, std::string_view ancestor, std::string_view descendant);

// What a head fetch is told of the pull request, as its metadata gives it: the head commit
// when it is known, the source branch where heads are fetched by branch (Bitbucket Cloud, and
// Azure DevOps for a branch of the same repository), the fork for Bitbucket Cloud's pull
// requests from another repository.
struct HeadFacts {
  std::optional<std::string> expected, source, fork;
};
HeadFacts head_facts(RefStyle style, const std::string& head_sha, const std::string& head_ref,
                     const std::optional<std::string>& head_repo, bool cross_repo);

// Brings the pull request's head into the clone and answers its full id.
FResult<std::string> fetch_head(const std::filesystem::path& repo, std::string_view remote, RefStyle style,
                                std::uint64_t number, const std::optional<std::string>& expected,
                                const std::optional<std::string>& source_branch, const std::optional<std::string>& fork);

// Makes sure the commit `head` is in the clone, fetching the pull request's head only when it
// is missing; a head that moved on at the host may still leave it absent, which is an error.
FResult<void> ensure_head(const std::filesystem::path& repo, std::string_view remote, RefStyle style, std::uint64_t number,
                          std::string_view head, const std::optional<std::string>& source_branch,
                          const std::optional<std::string>& fork);

struct LocalDiffReq {
  std::filesystem::path repo;
  std::string remote;
  std::string base;
  std::string head;
  std::string base_branch;
  std::uint64_t number = 0;
  std::optional<std::string> merge_base;
  std::optional<std::string> path;
  std::optional<std::string> source_branch;
  std::optional<std::string> fork;
  RefStyle style = RefStyle::Pr;
};

// Diff output beyond this is cut and reported truncated; larger blobs are only sized.
inline constexpr std::size_t kDiffCap = 2'097'152;
inline constexpr std::uint64_t kBlobLimit = 2'097'152;
inline constexpr std::size_t kBinaryProbe = 8'000;

FResult<model::PrDiff> local_diff(const LocalDiffReq& req);

// One commit against its first parent (a root commit against nothing), from the clone.
FResult<model::PrDiff> commit_diff(const std::filesystem::path& repo, std::string_view sha);

// A range from the reviewed commit `from` (named in full) to the newer `to`: refused unless
// `from` is an ancestor of `to`.
FResult<void> check_range(const std::filesystem::path& repo, std::string_view from, std::string_view to);
// The files the range changes, in git's order, with numstat's line counts.
FResult<std::vector<model::PrFile>> range_files(const std::filesystem::path& repo, std::string_view from,
                                                std::string_view to);

struct PrBlob {
  std::optional<std::string> text;  // none when binary or too large
  bool binary = false;
  std::uint64_t size = 0;
};
model::OJson to_json(const PrBlob& blob);
// The file at the commit, or nothing when the commit has no such path.
FResult<std::optional<PrBlob>> blob(const std::filesystem::path& repo, std::string_view sha, std::string_view path);
// A blob's bytes as the answer tells them: binary when a NUL byte is among the first 8,000.
PrBlob blob_of_bytes(std::string_view bytes);

}  // namespace kivo::forge::local_diff
