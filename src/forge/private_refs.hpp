#pragma once
// The private pull-request refs that reading a pull request in the user's own clone leaves
// under "refs/kivo/{style}/{number}/...", and their pruning: counting them, telling which
// belong to pull requests no longer in use, and deleting those. Only refs under
// "refs/kivo/" are ever written or deleted here; branches, worktrees and files never are.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::forge {

namespace local_diff {

// How a code host names a pull request's head on the server, and the middle segment of
// the private refs that hold what was fetched of it.
enum class RefStyle : std::uint8_t { Pr = 0, Mr = 1, Az = 2, Bb = 3, BbDc = 4 };

// "pr", "mr", "az", "bb" or "bbdc".
std::string_view tag(RefStyle style);
std::optional<RefStyle> style_from_tag(std::string_view tag);
// "refs/kivo/{tag}/{number}": the prefix every private ref of one pull request shares.
std::string prefix(RefStyle style, std::uint64_t number);

using PrivateRef = std::pair<RefStyle, std::uint64_t>;

// The distinct (style, number) pairs that have private refs, in the order git lists the
// refs. Never fails: a git failure gives an empty list.
std::vector<PrivateRef> list_private(const std::filesystem::path& repo);
// The pairs named by `for-each-ref` output (one ref name a line); lines that are not a
// private pull-request ref are skipped.
std::vector<PrivateRef> parse_private(std::string_view refnames);
// Deletes every private ref of one pull request; the first failed deletion stops and is
// answered (refs already deleted stay deleted). No refs at all is a success.
Status cleanup(const std::filesystem::path& repo, RefStyle style, std::uint64_t number);

}  // namespace local_diff

// A repository's remote linked to a project on a code host; a pull request of that
// project is named by the key "{host}/{project}#{number}".
struct RepoLink {
  std::string host;
  std::string project;
};

// The pairs for which no link's key with the pair's number is in `in_use`, in their given
// order. The style plays no part: with no links, or an empty set, every pair is stale.
std::vector<local_diff::PrivateRef> stale_refs(const std::vector<local_diff::PrivateRef>& refs,
                                               const std::vector<RepoLink>& links, const std::set<std::string>& in_use);

namespace lists {

// The answer of the prune: whether the keys in use were known, how many pull requests
// have private refs, how many of those are stale and how many were deleted.
struct PruneResult {
  bool ready = false;
  std::uint64_t prs = 0;
  std::uint64_t removable = 0;
  std::uint64_t removed = 0;
};

// Counts, and unless `dry_run` deletes, the stale private refs of one repository. Without
// a set of keys in use nothing can be told stale: the answer is not ready and nothing goes.
// Blocking (runs git); never fails.
PruneResult prune_repo(const std::filesystem::path& repo, const std::vector<RepoLink>& links,
                       const std::optional<std::set<std::string>>& in_use, bool dry_run);

}  // namespace lists

}  // namespace kivo::forge
