#pragma once
// The Azure DevOps client, for the cloud service and for a server's collection: how the
// organisation, project and repository are addressed, which REST version is spoken (learned
// from the server and kept per account), the one request path with its recovery from a
// refused version, and the pull-request reads mapped into the provider-neutral model.
// Azure DevOps gives no patch text, so file diffs are made locally (forge/linediff).
// Blocking: callers run on the blocking pool.
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/http/error.hpp"
#include "forge/http/http.hpp"
#include "forge/model/key.hpp"
#include "forge/model/pr.hpp"
#include "forge/model/review.hpp"
#include "forge/model/thread.hpp"
#include "forge/model/workflow.hpp"
#include "forge/providers/common.hpp"

namespace kivo::forge::azure {

using Json = nlohmann::json;

// Stands where the REST version belongs in an address until right before each send, so a
// version learned in between reaches every later request.
inline constexpr char kVersionMark = '\x01';

struct Me {
  std::string id;
  std::string login;
  std::optional<std::string> name;
};

struct LatestIteration {
  std::string source_commit;
  std::string common_commit;
  std::uint64_t id = 0;
  std::string created;
};

struct Change {
  std::string path;
  std::optional<std::string> old_path;
  std::optional<std::string> object_id;
  std::string status;  // "added", "deleted", "renamed", "modified"
  std::uint64_t change_tracking_id = 0;
};

// The inbox's memory of one account: what each project's and each team's searches found
// (kept an hour), the user's teams per project, and the rotation's counters.
struct Team {
  std::string id;
  std::string name;
};
// Pull requests as the host sent them: the "value" list of an answer, held with the answer
// and shared with the kept copy of an unchanged one rather than copied out of it.
class PrList {
 public:
  PrList() = default;
  PrList(std::initializer_list<Json> items) : PrList(std::vector<Json>(items)) {}
  explicit PrList(std::vector<Json> items)
      : whole_(std::make_shared<const Json>(Json::array_t(std::make_move_iterator(items.begin()),
                                                          std::make_move_iterator(items.end())))),
        list_(whole_.get()) {}
  // The "value" list of `answer` (none when it has no such list).
  static PrList values_of(std::shared_ptr<const Json> answer) {
    PrList out;
    if (!answer || !answer->is_object()) return out;
    auto it = answer->find("value");
    if (it == answer->end() || !it->is_array()) return out;
    out.list_ = &*it;
    out.whole_ = std::move(answer);
    return out;
  }
  Json::const_iterator begin() const { return list_ ? list_->cbegin() : none().cbegin(); }
  Json::const_iterator end() const { return list_ ? list_->cend() : none().cend(); }
  std::size_t size() const { return list_ ? list_->size() : 0; }
  bool empty() const { return size() == 0; }
  // The answer the list is held with (none for an empty list): the very kept value while the
  // host answers an unchanged list not-modified.
  const std::shared_ptr<const Json>& answer() const { return whole_; }

 private:
  static const Json& none() {
    static const Json nothing = Json::array();
    return nothing;
  }
  std::shared_ptr<const Json> whole_;
  const Json* list_ = nullptr;  // within `whole_`
};

struct Hits {
  PrList reviewing;
  PrList created;
  std::uint64_t fetched_at = 0;
  bool capped = false;  // a full page came back: more may exist
};
struct TeamHits {
  std::string project;
  std::string team;
  PrList prs;
  std::uint64_t fetched_at = 0;
  bool capped = false;
};
// (project, team id, team name)
using TeamPick = std::tuple<std::string, std::string, std::string>;
struct InboxRot {
  std::map<std::string, Hits> hits;
  std::map<std::string, std::pair<std::uint64_t, std::vector<Team>>> team_lists;
  std::map<std::string, TeamHits> team_hits;
  std::uint64_t calls = 0;        // inbox calls that reached the team decision
  std::uint64_t cursor = 0;       // where the next team batch starts
  std::uint64_t quiet_until = 0;  // no team request before this instant (epoch ms)

  // Drops results an hour old or older; the team lists stay.
  void prune(std::uint64_t now);
  // At most 10 teams, taken round from `cursor`; a team listed in several projects is
  // searched in the first candidate only.
  std::vector<TeamPick> next_team_batch(const std::vector<std::string>& candidates) const;
};
struct ProjectList {
  std::vector<std::string> names;
  std::uint64_t fetched_at = 0;
  bool truncated = false;
};

// The client's process-wide memory, per account id. Taken for one look-up or change at a
// time, never across a request.
// A mapped detail and what it was mapped from: the three answers' fingerprints and the
// identity it was read as. Reused only while all three reads come back unchanged.
struct DetailMemo {
  std::uint64_t fingerprint = 0;
  std::string me_id;
  model::PrDetail detail;
};

struct Caches {
  std::map<std::string, Me> identities;
  std::map<std::string, DetailMemo> details;  // account id, newline, pull-request key
  std::map<std::string, ProjectList> project_lists;
  std::map<std::string, std::vector<std::string>> remembered;  // newest first, at most 20
  std::map<std::string, std::vector<std::string>> linked;      // newest first, at most 20
  std::map<std::string, InboxRot> inbox;
  std::map<std::string, std::string> versions;
  std::map<std::pair<std::string, std::uint64_t>, std::pair<std::vector<Change>, bool>> changes;
};

struct CachesLock {
  std::mutex mutex;
  std::optional<Caches> caches;
};
CachesLock& caches_lock();

template <typename F>
  requires std::invocable<F, Caches&>
auto with_caches(F&& f) {
  auto& c = caches_lock();
  std::lock_guard lock(c.mutex);
  if (!c.caches) c.caches.emplace();
  return f(*c.caches);
}

// Copies of the account's linked and remembered projects (each newest first).
std::pair<std::vector<std::string>, std::vector<std::string>> with_caches(std::string_view account_id);
// Runs `action` on the account's inbox rotation under the lock.
void with_inbox(std::string_view account_id, const std::function<void(InboxRot&)>& action);
// The project of a pull request the user opened goes to the front of the remembered list.
void remember_project(std::string_view account_id, const std::string& name);
// The project (second segment) of a repository link goes to the front of the linked list.
void remember_linked(std::string_view account_id, std::string_view path);
// A refused or vanished project leaves both lists and counts as just scanned, with nothing.
void forget_project(std::string_view account_id, const std::string& name, std::uint64_t now);
// The projects one inbox call scans: up to three priority ones as they stand, then the least
// recently scanned.
std::vector<std::string> pick_projects(const std::vector<std::string>& candidates, std::size_t priority,
                                       std::size_t budget, const InboxRot& rotation);
// How long rate-limit headers ask the client to stay quiet (ms, at least a minute), if at all.
std::optional<std::uint64_t> quiet_length(const http::Headers& headers, std::uint64_t now);
// The user's vote on a pull request (0 when none).
std::int64_t my_vote(const Json& pr, std::string_view user_id);

struct InboxNote {
  std::string text;
  std::optional<std::uint64_t> at;
};
struct InboxSection {
  std::string id;
  std::vector<model::PrSummary> items;
  std::vector<InboxNote> notes;
  std::uint64_t total = 0;
  bool truncated = false;
};

// What the last step of an inbox call builds its sections from.
struct SectionInput {
  std::map<std::string, Hits> hits;
  std::map<std::string, TeamHits> team_hits;
  std::vector<std::string> candidates;
  std::optional<std::vector<std::string>> projects;
  Me me;
  std::string org;
  std::string root;
  std::string host;
  std::string account_id;
  std::uint64_t t0 = 0;
  bool partial = false;
};
// "needsReview", "returned", "approved", "waiting", "drafts", from the stored results.
std::vector<InboxSection> build_sections(const SectionInput& in);

// The learned version of an account, when one was learned in this run.
std::optional<std::string> version_of(const std::string& account_id);
// A removed account leaves nothing behind.
void forget_account(const std::string& account_id);

// Letters, digits, "*", "-", "." and "_" kept; every other byte (a space too) as "%XX".
using common::enc;
// 7 to 64 ASCII hexadecimal digits.
bool is_commit(std::string_view text);
// Every "api-version={from}" of the address as "api-version={to}".
std::string retarget(std::string_view address, std::string_view from, std::string_view to);
// An answer's body as JSON: null when blank, a refused sign-in for an HTML page.
FResult<Json> parse(std::string_view text);

// Identity objects of answers (authors, reviewers) as users, the account's own by its id.
model::User user_of(const Json& identity, const std::optional<Me>& me);
bool same_id(const Json& identity, const Me& me);

std::optional<LatestIteration> latest_iteration(const std::vector<Json>& iterations);
// The detail's change time: the newest date of the pull request, its iterations and threads
// to the second, with a fingerprint of the reviewers' votes in the milliseconds.
std::string activity(const Json& pr, const std::vector<Json>& iterations, const std::vector<Json>& threads);
std::optional<model::PrSummary> map_summary(const Json& pr, std::string_view host, std::string_view root,
                                            std::string_view account_id, const std::optional<Me>& me);
// An answer's body read into a flat table: null when blank, a refused sign-in for an HTML page.
FResult<kivo::json::Doc> read_answer(std::string text);
// The conversations of a thread list ("value" of the answer), read without building them as
// values; with `only_by`, only those holding a comment whose author reads as that login.
std::vector<model::Thread> build_threads(kivo::json::Value threads, const Me& me, std::uint64_t latest,
                                         std::optional<std::string_view> only_by = std::nullopt);
bool is_system_thread(const Json& thread);
FResult<std::uint64_t> thread_id(std::string_view text);
FResult<std::pair<std::uint64_t, std::uint64_t>> comment_id(std::string_view text);
std::vector<Change> map_changes(const std::vector<Json>& entries);
std::string path_of(std::string_view text);

// A file version as read from the host: its bytes, or only its size when it exceeds the
// read's limit, or nothing at that path and commit.
struct BlobRead {
  enum class Kind { Bytes, TooLarge, Missing };
  Kind kind = Kind::Missing;
  std::string bytes;
  std::uint64_t size = 0;
  static BlobRead of(std::string b) { return {Kind::Bytes, std::move(b), 0}; }
  static BlobRead too_large(std::uint64_t n) { return {Kind::TooLarge, {}, n}; }
  static BlobRead missing() { return {}; }
};

// Each side of a diff is read up to this size.
inline constexpr std::size_t kDiffSideLimit = 1048576;

// The unified diff of one file from its two versions; a missing side makes it an added or
// deleted file, a side over the limit a header with the advice to look on the host. The
// comparison runs on the blocking pool; a comparison that fails there is a network error.
FResult<std::string> file_diff(const std::string& old_path, const std::string& new_path, const BlobRead& old_side,
                      const BlobRead& new_side);

model::PrCommit map_commit(const Json& commit);
// The pushes after the first and the closing of the pull request, in order.
std::vector<model::TimelineEvent> map_timeline(const Json& pr, std::vector<Json> iterations, const std::optional<Me>& me);

// Merging is not offered on Azure DevOps: the fixed "blocked" answer, without a request.
model::MergeInfo hidden_merge_info();
// The statuses (newest per key) and enabled policy evaluations as checks, sorted.
model::ChecksResult map_checks(std::string_view host, std::string_view head, const std::vector<Json>& statuses,
                               const std::vector<Json>& policies);

// What one review submission has done so far, kept by the outbox across its attempts.
struct SubmitProgress {
  std::optional<std::uint64_t> look_back_ms;  // not posted before this instant
  std::vector<std::string> attempted_bodies;   // normalised summaries already sent
  std::optional<std::string> summary_ref;      // "t:{thread}:{comment}" of the posted summary
  bool uncertain = false;                      // an earlier attempt may have reached the host
  bool kept_summary = false;                   // the posted summary could not be brought in line
};

struct Azure {
  http::Http* http = nullptr;
  const http::Auth* auth = nullptr;
  std::string_view host;
  std::string_view account_id;
  std::string_view default_version = "7.1";
  // The wall clock in epoch milliseconds; the system's when unset.
  std::function<std::uint64_t()> clock;

  std::uint64_t now() const;

  // Addresses.
  FResult<std::string> root() const;
  FResult<std::string> org() const;
  FResult<std::string> base() const;
  FResult<std::pair<std::string, std::string>> parts(const model::PrKey& key) const;
  FResult<std::string> repo_url(const model::PrKey& key) const;
  FResult<std::string> pr_url(const model::PrKey& key) const;
  FResult<std::string> sub(const model::PrKey& key, std::string_view what, std::string_view query) const;
  std::string with_v(std::string_view address) const;
  std::string url(std::string_view address) const;
  std::string version() const;
  // Probes the server again and keeps its answer; true when it differs from the one in use.
  FResult<bool> reprobe() const;

  // The request path.
  FResult<http::Response> send_once(std::string_view method, std::string_view address,
                                    const std::optional<Json>& body) const;
  FResult<Json> call(std::string_view method, std::string_view address, const std::optional<Json>& body) const;
  // The same request, answering the checked body's text unparsed.
  FResult<std::string> call_text(std::string_view method, std::string_view address,
                                 const std::optional<Json>& body) const;
  FResult<std::pair<http::Headers, Json>> get_h(std::string_view address) const;
  // The same read, the value shared by whoever keeps it.
  FResult<std::pair<http::Headers, std::shared_ptr<const Json>>> get_kept_h(std::string_view address) const;
  // `get_h`'s answer, resent once after a version change, checked and read.
  FResult<std::pair<http::Headers, Json>> fresh_h(std::string_view address, http::Response first) const;
  struct Cond {
    bool fresh = false;
    Json value;
  };
  FResult<Cond> cond(std::string_view address) const;
  // The same read, answering the body's text (fresh or stored) unparsed.
  FResult<std::pair<bool, std::string>> cond_text(std::string_view address) const;
  // A pull request's own answer, its iterations and its threads, read one after the other:
  // (fresh, text) of each, or the first failure.
  struct PrReads {
    std::pair<bool, std::string> pr, iterations, threads;
  };
  FResult<PrReads> pr_reads(const model::PrKey& key) const;

  // Reads.
  FResult<Me> me() const;
  FResult<std::pair<bool, std::vector<Json>>> iterations(const model::PrKey& key) const;
  FResult<LatestIteration> latest(const model::PrKey& key) const;
  FResult<std::pair<bool, std::vector<Json>>> thread_list(const model::PrKey& key) const;
  // The same read for the change time alone: each thread as an object holding only its
  // "lastUpdatedDate", read from the answer's text without building the whole tree.
  FResult<std::pair<bool, std::vector<Json>>> thread_times(const model::PrKey& key) const;
  // The detail mapped from the three answers' texts.
  FResult<model::PrDetail> map_detail(const model::PrKey& key, const Me& who, const std::string& root,
                                      const std::string& pr_text, const std::string& iterations_text,
                                      std::string threads_text) const;
  FResult<std::vector<model::Thread>> threads(const model::PrKey& key) const;
  FResult<model::PrDetail> detail(const model::PrKey& key) const;
  // Whether the pull request moved from the caller's copy (activity time, head commit), or,
  // without one, whether any of the three conditional reads came back fresh.
  FResult<bool> changed(const model::PrKey& key, const std::optional<std::pair<std::string, std::string>>& since,
                        bool (*same_time)(std::string_view, std::string_view)) const;
  // File contents at a commit (the file-content and pull-request diff commands, pr_blob and
  // pr_diff, and the commit diff below read them).
  FResult<std::optional<std::string>> object_at(const model::PrKey& key, std::string_view commit,
                                                std::string_view path) const;
  FResult<BlobRead> blob_bytes(const model::PrKey& key, std::string_view object, std::size_t limit) const;
  FResult<BlobRead> blob_at(const model::PrKey& key, std::string_view commit, std::string_view path,
                            std::size_t limit) const;
  // Every file of one commit as a unified diff (for pr_commit_diff); true when the commit
  // changes more files than were asked for.
  FResult<std::pair<std::string, bool>> commit_diff(const model::PrKey& key, std::string_view commit) const;

  // Conversations (for the comment commands and the outbox: pr_comment_add, pr_comment_edit,
  // pr_comment_delete, pr_thread_resolve, pr_review_submit). Every comment is posted at once:
  // Azure DevOps has no pending review.
  FResult<model::CommentAdded> add_comment_any(const model::PrKey& key, std::string_view text,
                                               const std::optional<model::Anchor>& anchor,
                                               const std::optional<std::string>& reply_to, model::CommentMode mode) const;
  FResult<std::uint64_t> reply_parent(const model::PrKey& key, std::uint64_t thread) const;
  FResult<void> edit_comment(const model::PrKey& key, std::string_view id, std::string_view text) const;
  FResult<void> delete_comment(const model::PrKey& key, std::string_view id) const;
  FResult<void> resolve_thread(const model::PrKey& key, std::string_view id, bool resolved) const;
  // A review is a summary conversation and the reviewer's vote; a repeated submission reuses
  // the summary it finds or was told of and never votes twice for the same verdict.
  FResult<void> submit_review(const model::PrKey& key, std::string_view head, model::ReviewEvent event,
                              std::string_view summary, SubmitProgress& progress) const;

  // Commits, oldest first, at most 100 (for pr_commits), and the timeline (for pr_timeline).
  FResult<std::vector<model::PrCommit>> commits(const model::PrKey& key) const;
  FResult<std::vector<model::TimelineEvent>> timeline(const model::PrKey& key) const;

  // Checks (for pr_checks): the pull request's statuses and its branch-policy evaluations.
  FResult<std::vector<Json>> policies(const model::PrKey& key, const Json& pr) const;
  FResult<model::ChecksResult> checks(const model::PrKey& key) const;


  // The inbox (for pr_inbox): the five sections of this account, searched project by project
  // over a rotation (10 projects a call, 25 when forced) and team by team on every second
  // call; what earlier calls found is shown for an hour. `projects` restricts it to those
  // project paths.
  FResult<std::vector<InboxSection>> inbox(const std::optional<std::vector<std::string>>& projects, bool force) const;
  // The organisation's projects, newest first, at most 500; true when more exist.
  FResult<std::pair<std::vector<std::string>, bool>> projects() const;
  // The user's teams in a project, at most 5.
  FResult<std::pair<http::Headers, std::vector<Team>>> teams(const std::string& project) const;
  // Rate-limit headers of an answer may start a quiet period for team requests.
  void note_rate(const http::Headers& headers) const;

  // The changed files of one iteration, at most five pages; true when the server had more.
  // Kept per pull request and iteration for the run.
  FResult<std::pair<std::vector<Change>, bool>> changes(const model::PrKey& key, std::uint64_t iteration) const;
  // The latest iteration's files with their viewed state from the local marks (path → the
  // content key the file was marked with).
  FResult<std::vector<model::PrFile>> files(const model::PrKey& key,
                                            const std::map<std::string, std::string>& marks) const;
};

}  // namespace kivo::forge::azure
