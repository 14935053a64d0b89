#pragma once
// The inbox: what waits for the user across every connected account, in five fixed
// sections. Each provider answers its own account's share (GitHub and GitLab here, the
// others in their provider folders); the command runs the accounts side by side, folds
// their sections into one inbox and reports per account whether its share came.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/http/error.hpp"
#include "forge/model/pr.hpp"
#include "platform/json/writer.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::dispatch {
struct Forge;
}  // namespace kivo::forge::dispatch

namespace kivo::forge::github {
struct GitHub;
}
namespace kivo::forge::gitea {
struct Gitea;
}  // namespace kivo::forge::gitea
namespace kivo::forge::bitbucket {
struct Bitbucket;
}  // namespace kivo::forge::bitbucket
namespace kivo::forge::azure {
struct Azure;
}  // namespace kivo::forge::azure
namespace kivo::forge::bitbucket_dc {
struct BitbucketDc;
}  // namespace kivo::forge::bitbucket_dc
namespace kivo::forge::gitlab {
struct GitLab;
}

namespace kivo::forge::model {

struct InboxNote {
  std::string text;
  std::optional<std::uint64_t> at;
  bool operator==(const InboxNote&) const = default;
};

struct InboxSection {
  std::string id;
  std::vector<PrSummary> items;
  std::uint64_t total = 0;
  bool truncated = false;
  std::vector<InboxNote> notes;
  bool operator==(const InboxSection&) const = default;
};

// {"id", "items", "total", "truncated", "notes"?}: notes only when there are some.
void write(json::Writer& w, const InboxSection& s);
OJson to_json(const InboxSection& s);

}  // namespace kivo::forge::model

namespace kivo::forge::inbox {

// The five section ids, in their fixed order.
inline constexpr std::string_view kSections[] = {"needsReview", "returned", "approved", "waiting", "drafts"};

// The five sections, empty.
std::vector<model::InboxSection> empty_sections();

// One list of sections per account, in account order, folded into the five sections: totals
// added, truncation or-ed, notes and pull requests kept once (the first account's copy wins),
// unknown section ids dropped, and each section's items sorted newest update first (stably).
std::vector<model::InboxSection> merge_sections(std::vector<std::vector<model::InboxSection>> lists);

// GitHub's search chunks: " repo:{name}" pieces packed into chunks of at most 189 bytes
// (a longer piece is left out); one empty chunk when there is no repository list.
std::vector<std::string> repo_chunks(const std::optional<std::vector<std::string>>& repos);
// The GraphQL document of one chunk's five searches.
std::string github_query(bool with_total_comments);

// One account's share on GitHub: one GraphQL request with five searches per chunk.
FResult<std::vector<model::InboxSection>> github_inbox(const github::GitHub& gh,
                                                       const std::optional<std::vector<std::string>>& repos);
// One account's share on GitLab: the merge requests awaiting the user's review and the
// user's own, the latter sorted by their merge status.
FResult<std::vector<model::InboxSection>> gitlab_inbox(const gitlab::GitLab& gl,
                                                       const std::optional<std::vector<std::string>>& repos,
                                                       std::string_view login);

// The other hosts' shares, each from its own client (`force` skips what a client keeps
// between reads).
FResult<std::vector<model::InboxSection>> gitea_inbox(const gitea::Gitea& gt,
                                                      const std::optional<std::vector<std::string>>& repos);
FResult<std::vector<model::InboxSection>> dc_inbox(const bitbucket_dc::BitbucketDc& dc,
                                                   const std::optional<std::vector<std::string>>& repos,
                                                   std::string_view login);
FResult<std::vector<model::InboxSection>> bitbucket_inbox(const bitbucket::Bitbucket& bb,
                                                          const std::optional<std::vector<std::string>>& repos, bool force);
FResult<std::vector<model::InboxSection>> azure_inbox(const azure::Azure& az,
                                                      const std::optional<std::vector<std::string>>& repos, bool force);

// A login as a form-urlencoded value.
std::string form_encode(std::string_view text);

// The command: `scope` {"kind": "all" | "everywhere" | "project", "root"?} and `force`.
Result<std::string> pr_inbox(const shell::Invocation& call);

}  // namespace kivo::forge::inbox
