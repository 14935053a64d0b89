#pragma once
// Bitbucket Data Center pull requests in the provider-neutral model: list rows, the detail
// with its merge base, the change probe, changed files, JSON diffs as unified text, the
// conversations from the activity stream, review submission with its checked approval, and
// the version-guarded decline and reopen.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forge/model/review.hpp"
#include "forge/model/submit_progress.hpp"
#include "forge/model/thread.hpp"
#include "forge/pr/since.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"
#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"

namespace kivo::forge::bitbucket_dc {

using model::SubmitProgress;

std::optional<model::PrSummary> map_summary(const Json& pr, std::string_view host, std::string_view account_id);
// The same reading of a value of a read document.
std::optional<model::PrSummary> map_summary(kivo::json::Value pr, std::string_view host, std::string_view account_id);
// The account's share of the inbox from the host's dashboard: two requests, one page each.
FResult<bitbucket::Sections> inbox(const BitbucketDc& dc, const std::optional<std::vector<std::string>>& projects,
                                   std::string_view login);
// `login` is the signed-in user, for the mine filter.
FResult<bitbucket::ListPage> list(const BitbucketDc& dc, const bitbucket::ListRequest& request, std::string_view login);
// The user name of a login (a user slug): the host's "name", or the login itself when unknown.
FResult<std::string> username(const BitbucketDc& dc, std::string_view login);
// Reviewers to choose from: people matching the query, service users left out.
FResult<std::vector<model::User>> people_candidates(const BitbucketDc& dc, bool reviewers, std::string_view query);
FResult<model::PrDetail> detail(const BitbucketDc& dc, const model::PrKey& key, std::string_view login);
FResult<bool> changed(const BitbucketDc& dc, const model::PrKey& key, const std::optional<ci::Since>& since);
FResult<std::vector<model::PrFile>> files(const BitbucketDc& dc, const model::PrKey& key,
                                          const std::map<std::string, std::string>& marks);
// With `only_own`, only the conversations holding a comment of the account are built.
FResult<std::vector<model::Thread>> threads(const BitbucketDc& dc, const model::PrKey& key, std::string_view login,
                                            bool only_own = false);
// Conversations from activities read in the stream's order: an activity of a conversation
// already built is skipped, so the newest one read first wins. With `only_own`, only those
// holding a comment of the account.
class ThreadBuilder {
 public:
  ThreadBuilder(std::string_view login, bool only_own) : login_(login), only_own_(only_own) {}
  void add(kivo::json::Value activity);
  // Ordered by the conversations' ids.
  std::vector<model::Thread> take() &&;

 private:
  std::string_view login_;
  bool only_own_;
  std::map<std::uint64_t, model::Thread> threads_;
};
std::vector<model::Thread> build_threads(const std::vector<kivo::json::Value>& activities, std::string_view login,
                                         bool only_own = false);
// The address of the activity page after the one whose raw text is `text` (read from `url`),
// as the text seems to name it before it is read: a hint the full reading confirms.
std::optional<std::string> guess_next_page(std::string_view text, std::string_view url);
FResult<std::uint64_t> comment_id(std::string_view text);

struct DiffText {
  std::string text;
  bool truncated = false;
};
// The whole pull request's diff, or one file's part of it (a moved file with its old path).
FResult<DiffText> api_diff(const BitbucketDc& dc, const model::PrKey& key, const std::optional<std::string>& path);
FResult<std::optional<std::string>> src_path(const BitbucketDc& dc, const model::PrKey& key, std::string_view path);
FResult<DiffText> commit_diff(const BitbucketDc& dc, const model::PrKey& key, std::string_view sha);

// Comments: a general one, a reply into a thread, or one on a line of the diff the user saw
// (base and head of that diff); edits and deletions carry the comment's current version.
FResult<model::CommentAdded> add_comment(const BitbucketDc& dc, const model::PrKey& key, std::string_view body,
                                         model::CommentMode mode, const std::optional<model::Anchor>& anchor,
                                         const std::optional<std::string>& reply_to, std::string_view base,
                                         std::string_view head);
FResult<void> edit_comment(const BitbucketDc& dc, const model::PrKey& key, std::string_view id, std::string_view body);
FResult<void> delete_comment(const BitbucketDc& dc, const model::PrKey& key, std::string_view id);
FResult<std::uint64_t> comment_version(const BitbucketDc& dc, const model::PrKey& key, std::uint64_t id);

// A file's bytes at a commit: its size, and its text unless it is binary (a zero byte among
// the first 8,000) or larger than 2 MiB.
struct Blob {
  std::uint64_t size = 0;
  bool binary = false;
  std::optional<std::string> text;
};
FResult<Blob> blob(const BitbucketDc& dc, const model::PrKey& key, std::string_view path, std::string_view ref);

std::string json_diff_to_unified(const Json& answer);
bool diff_truncated(const Json& answer);

// Review submission: a summary written once across retries, then the verdict; an approval is
// checked against the head the user reviewed and withdrawn when it landed elsewhere.
FResult<void> submit_review(const BitbucketDc& dc, const model::PrKey& key, std::string_view login,
                            model::ReviewEvent event, std::string_view body, std::string_view head,
                            SubmitProgress& progress);
FResult<void> post_summary(const BitbucketDc& dc, const model::PrKey& key, std::string_view login,
                           std::string_view body, SubmitProgress& progress);
FResult<Json> set_status(const BitbucketDc& dc, const model::PrKey& key, std::string_view user, std::string_view status);
FResult<bool> auto_merge_pending(const BitbucketDc& dc, const model::PrKey& key);
FResult<std::string> verdict_marker(const BitbucketDc& dc, const model::PrKey& key, std::string_view login,
                                    std::string_view head);
std::pair<std::string, std::optional<std::string>> parse_marker(std::string_view marker);
FResult<bool> reconcile(const BitbucketDc& dc, const model::PrKey& key, std::string_view login, std::string_view marker);

enum class StateChange { Ready, Draft, Close, Reopen };
// Done (nothing) or not confirmed (the reason), or a failure.
FResult<std::optional<std::string>> set_state(const BitbucketDc& dc, const model::PrKey& key, StateChange change);

}  // namespace kivo::forge::bitbucket_dc
