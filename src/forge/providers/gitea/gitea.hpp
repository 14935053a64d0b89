#pragma once
// The Gitea client (Forgejo servers speak the same API): one account's view of the shared
// request path for one operation, its REST addresses under "https://{host}/api/v1", and the
// readers of its answers. The value borrows everything it knows of the account (the shared
// client, the credentials, the host, the id and the server's feature words) and keeps
// nothing between calls.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/http/http.hpp"
#include "forge/model/key.hpp"
#include "forge/model/pr.hpp"
#include "forge/model/review.hpp"
#include "forge/model/thread.hpp"
#include "forge/model/workflow.hpp"
#include "forge/providers/common.hpp"
#include "forge/state_hosts/state_hosts.hpp"

namespace kivo::forge::meta {
struct IssueRef;
struct LabelOptions;
}  // namespace kivo::forge::meta

namespace kivo::forge::gitea {

// The host-independent records of checks, commits and the timeline.
using model::Check;
using model::ChecksResult;
using model::PrCommit;
using model::TimelineEvent;

using Json = nlohmann::json;




// One changed file as the diff or the file list tells it.
struct DiffFile {
  std::string path;
  std::optional<std::string> old_path;
  std::string status = "modified";
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  bool binary = false;
};

// The list page of pull requests.
struct ListRequest {
  std::string project;
  std::string state = "open";  // "open", "closed", "merged", "all"
  std::string query;
  std::optional<std::string> author;  // a login; "me" resolved by the caller
  std::optional<std::string> cursor;
};
struct ListPage {
  std::vector<model::PrSummary> items;
  std::optional<std::string> next;
  std::string query_syntax;
  std::string author_filter;
};

// The merge request handed over by the workflow command.
struct MergeAsk {
  std::string method;  // "merge", "squash", "rebase", "ff"
  std::string head_sha;
  std::optional<std::string> title;
  std::optional<std::string> message;
};
enum class MergeSendKind { Merged, Accepted, Unconfirmed };
struct MergeSend {
  MergeSendKind kind = MergeSendKind::Accepted;
  std::string text;  // the hash (merged) or why the outcome is open
};

// One section of the inbox.
struct InboxSection {
  std::string id;
  std::vector<model::PrSummary> items;
  std::uint64_t total = 0;
  bool truncated = false;
};

// A new comment as the outbox sends it.
struct NewComment {
  std::string head_sha;
  std::optional<std::string> pending_ref;  // the user's pending review, as a decimal id
  std::string body;
  std::optional<model::Anchor> anchor;
  std::optional<std::string> thread;  // the conversation replied to
  model::CommentMode mode = model::CommentMode::Single;
};
struct Added {
  model::CommentAdded added;
  std::optional<std::string> pending_ref;
};
// The user's review still being written.
struct PendingReview {
  std::optional<std::string> id;
  std::optional<std::string> commit;
  std::uint64_t comments = 0;
  bool kept_on_host = true;
};
// What the outbox knows of earlier attempts at one submission.
struct Progress {
  std::optional<std::uint64_t> first_attempt_ms;
  bool may_have_posted = false;
  std::vector<std::string> attempted;  // normalised bodies
  bool summary_untouched = false;      // set: the host keeps another text than the one sent
};

// A file's bytes at a commit: binary when a zero byte is among the first 8,000.
struct Blob {
  std::uint64_t size = 0;
  bool binary = false;
  std::optional<std::string> text;
};

struct Gitea {
  http::Http* http = nullptr;
  const http::Auth* auth = nullptr;
  std::string_view host;
  std::string_view account_id;
  const std::vector<std::string>* features = nullptr;

  // One write, answered as JSON (null for an empty answer); no retry, no mapping of its own.
  FResult<Json> write(std::string_view method, std::string_view url, const std::optional<Json>& body) const;
  // "{api}/repos/{owner}/{name}" and "{repo}/pulls/{number}".
  FResult<std::string> repo_url(const model::PrKey& key) const;
  FResult<std::string> pr_url(const model::PrKey& key) const;

  // "close" or "reopen"; a draft or ready change is refused before any request.
  FResult<state_hosts::Write> set_state(const model::PrKey& key, std::string_view change) const;

  // The detail: pull, repository, reviews, then (open only) the checks, one after another.
  FResult<model::PrDetail> detail(const model::PrKey& key, std::string_view me) const;
  // Whether the host's copy differs from the caller's marker (one conditional read).
  FResult<bool> changed(const model::PrKey& key, const std::optional<std::pair<std::string, std::string>>& since) const;

  // Every review (50 a page, at most 20 pages); more than that is refused.
  FResult<std::vector<Json>> reviews(const model::PrKey& key) const;
  FResult<state_hosts::Write> rerequest(const model::PrKey& key, std::string_view login) const;

  // The conversations: line conversations, review summaries, issue comments.
  FResult<std::vector<model::Thread>> threads(const model::PrKey& key, std::string_view me) const;
  FResult<std::vector<std::pair<std::uint64_t, std::vector<Json>>>> review_comments(
      const model::PrKey& key, const std::vector<std::uint64_t>& ids) const;

  // Comments: add (issue comment, line comment in a review of its own or in the pending
  // review, reply), edit, delete (a line comment only with its review), resolve.
  FResult<Added> add_comment(const model::PrKey& key, const NewComment& comment, std::string_view me) const;
  static Json inline_comment(std::string_view path, std::string_view side, std::uint64_t line, std::uint64_t extra,
                             std::string_view body);
  std::string pending_body(const model::PrKey& key, const std::optional<std::string>& ref) const;
  FResult<void> edit_comment(const model::PrKey& key, std::string_view id, std::string_view body) const;
  FResult<void> delete_comment(const model::PrKey& key, std::string_view id) const;
  FResult<std::uint64_t> sole_review_of(const model::PrKey& key, std::uint64_t comment) const;
  FResult<void> resolve(const model::PrKey& key, std::string_view thread, bool resolved) const;
  // The review: the user's pending one, its submission with a verdict, and its discard.
  FResult<PendingReview> review_state(const model::PrKey& key, std::string_view login) const;
  FResult<void> submit_review(const model::PrKey& key, model::ReviewEvent event, std::string_view summary,
                              std::string_view head, const std::optional<std::string>& pending_ref,
                              std::string_view login, Progress& progress) const;
  FResult<void> discard_review(const model::PrKey& key, const std::optional<std::string>& pending_ref) const;
  // The user's recent comments, for the outbox's check whether one was posted already.
  FResult<std::vector<model::Thread>> lookup_threads(const model::PrKey& key, std::string_view login,
                                                     std::uint64_t cutoff_ms) const;

  // The combined commit status of the head, at most 100 checks.
  FResult<ChecksResult> checks(const model::PrKey& key) const;
  std::string head_rollup(const model::PrKey& key, std::string_view head) const;

  // The whole diff as git text, and the changed files with their viewed state.
  FResult<std::string> diff_text(const model::PrKey& key) const;
  FResult<std::vector<model::PrFile>> files(const model::PrKey& key,
                                            const std::map<std::string, std::string>& marks) const;

  // What happened (an empty list on a server without the timeline), and the commits, oldest
  // last as the server lists them reversed.
  FResult<std::vector<TimelineEvent>> timeline(const model::PrKey& key) const;
  FResult<std::vector<PrCommit>> commits(const model::PrKey& key) const;
  FResult<std::string> commit_diff(const model::PrKey& key, std::string_view sha) const;
  FResult<Blob> blob(const model::PrKey& key, std::string_view path, std::string_view ref) const;

  // Labels and milestone: `labels` absent leaves them, empty removes all; `milestone`
  // absent leaves it, holding nothing clears it. Its id is read after the labels are written.
  FResult<state_hosts::Write> labels_set(const model::PrKey& key, const std::optional<std::vector<std::string>>& labels,
                                   const std::optional<std::optional<std::string>>& milestone) const;
  // The repository's labels, its open milestones and the pull request's own (none when the
  // pull request's issue cannot be read).
  FResult<meta::LabelOptions> label_options(const model::PrKey& key) const;
  // Up to 10 issues and pull requests for the text ("#42" searches for 42).
  FResult<std::vector<meta::IssueRef>> issue_search(const model::PrKey& key, std::string_view query) const;
  // Reviewers (`reviewers` true) or assignees added and removed: the outcomes of the two halves.
  std::pair<FResult<state_hosts::Write>, FResult<state_hosts::Write>> people_change(const model::PrKey& key, bool reviewers,
                                                                        const std::vector<std::string>& add,
                                                                        const std::vector<std::string>& remove,
                                                                        const model::PrDetail& current) const;
  FResult<std::vector<model::User>> people_candidates(const model::PrKey& key, bool reviewers) const;
  std::optional<std::string> default_branch(std::string_view project) const;

  // One page of the repository's pull requests, with each open row's check rollup read
  // concurrently.
  FResult<ListPage> list(const ListRequest& request) const;
  // What waits for the user's review and what the user opened, across repositories; with
  // `projects`, only theirs.
  FResult<std::vector<InboxSection>> inbox(const std::optional<std::vector<std::string>>& projects) const;

  // Merging: what the repository allows, and the merge itself.
  FResult<nlohmann::ordered_json> merge_info(const model::PrKey& key) const;
  FResult<MergeSend> merge(const model::PrKey& key, const MergeAsk& ask) const;
};

// Path-segment encoding: ASCII letters, digits, "*", "-", "." and "_" stay, a space is "%20",
// every other byte "%XX".
using common::enc;
// A pull request and an issue-search item as list rows; nothing without project or number.
std::optional<model::PrSummary> map_pull(const Json& v, std::string_view host, std::string_view account_id);
std::optional<model::PrSummary> map_issue(const Json& v, std::string_view host, std::string_view account_id);
// A user object: "login" (else "ghost"), "avatar_url" when a non-empty text.
model::User user_of(const Json& v);
// "i{digits}" or plain digits (1 to 19).
FResult<std::uint64_t> comment_id(std::string_view id);
// Digits after at most one leading "r" or "i", 1 to 19 of them.
bool valid_thread_id(std::string_view id);
// "/head/label" when non-empty, else "/head/ref", else "".
std::string head_branch(const Json& pull);
// A title beginning (after leading white space, in any case) "wip:", "[wip]", "draft:", "[draft]".
bool wip_title(std::string_view title);

// The reviewers (latest counted verdict per user, then the still-requested ones) and the
// review decision.
std::pair<std::vector<model::Reviewer>, std::optional<std::string>> reviewers_of(const Json& pull,
                                                                                 const std::vector<Json>& reviews);
// The conversations built from the reviews, each review's line comments, the issue comments
// and the current diff (for the outdated check).
std::vector<model::Thread> build_threads(const std::vector<Json>& reviews,
                                         const std::vector<std::pair<std::uint64_t, std::vector<Json>>>& comments,
                                         const std::vector<Json>& issue_comments,
                                         const std::optional<std::string>& diff, std::string_view me);
// A review that is nothing but one comment (no summary text).
bool sole_comment_review(const Json& review);

// The statuses of a combined status as checks.
ChecksResult map_checks(std::string_view host, std::string_view head, const Json& combined);

// The changed files a git diff names, with their counts.
std::vector<DiffFile> files_from_diff(std::string_view diff);

// JSON readers with fixed defaults: text ("" when missing or not a text), count (0), flag.
std::string st(const Json& v, std::string_view pointer);
std::uint64_t num(const Json& v, std::string_view pointer);
std::optional<std::string> opt(const Json& v, std::string_view pointer);

std::vector<TimelineEvent> map_timeline(const std::vector<Json>& items);
PrCommit map_commit(const Json& commit);


}  // namespace kivo::forge::gitea
