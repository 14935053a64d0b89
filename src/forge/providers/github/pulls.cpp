/*
 * Asks GitHub's GraphQL API about pull requests and turns the answers into the provider-neutral
 * model. The three fetching functions build variables from a key, send a document through the
 * client and copy what they need out of the answer: the detail comes from one answer, while files
 * and conversations follow a cursor from page to page. The detail path first maps the list-row
 * summary, then fills the rest of the detail around it. GitHub's upper-case words become the
 * model's own words, with a default for words the code does not know. The last two functions are a
 * pair: one writes a mutation with numbered aliases, the other reads the answer by the same
 * numbers.
 */
#include "forge/providers/github/pulls.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "forge/model/caps.hpp"
#include "forge/providers/github/queries.hpp"

namespace kivo::forge::github {

namespace {

using model::PrKey;

// Bounds the paging loops of files and threads, so a server that keeps reporting a next page
// cannot hold them forever. What was gathered by then is returned as a success.
constexpr int kMaxPages = 20;

// An actor member: user_of when present (null gives "ghost"), an empty login when absent.
model::User actor(View v, const char* name) {
  View a = v[name];
  if (!a.exists()) return model::User{};
  return user_of(a);
}

bool flag(View v, const char* name) { return v[name].is_true(); }

std::optional<std::uint64_t> opt_num(View v, const char* name) { return v[name].count(); }

std::string text(View v) { return v.string().value_or(std::string()); }

View nodes_of(View v, const char* name) { return v[name]["nodes"]; }

// Whether `v` is the string `word`: compared as written when it holds no escape (`plain`, read
// once for a few words), else unescaped.
bool is(View v, const std::optional<std::string_view>& plain, std::string_view word) {
  return plain ? *plain == word : v.string_is(word);
}

// The plain text is read once and reused by the four comparisons. A word outside those four, such
// as "CHANGED", counts as modified.
std::string_view change_status(View change) {
  auto plain = change.plain_string();
  return is(change, plain, "ADDED")     ? "added"
         : is(change, plain, "DELETED") ? "deleted"
         : is(change, plain, "RENAMED") ? "renamed"
         : is(change, plain, "COPIED")  ? "copied"
                                        : "modified";
}

std::string_view viewed_state(View viewed) {
  auto plain = viewed.plain_string();
  return is(viewed, plain, "VIEWED") ? "viewed" : is(viewed, plain, "DISMISSED") ? "changedSinceViewed" : "unviewed";
}

ForgeError not_found(const PrKey& key) { return ForgeError::not_found(fmt::format("{} not found", key.to_string())); }

// The kinds under which detail looks for an unsupported field in the error text. An error of
// another kind goes back to the caller without a second request.
bool retry_kind(const ForgeError& e) {
  return e.kind == ForgeError::Kind::Scope || e.kind == ForgeError::Kind::Network || e.kind == ForgeError::Kind::Bad;
}
bool mentions(const ForgeError& e, std::string_view word) { return e.text.find(word) != std::string::npos; }

// The placeholder "{AUTO}" is six characters long and must be present in kDetail: replace throws
// when find returns npos. The comment count is cut out of the fragment together with its leading
// blank, and a fragment without it stays as it is.
std::string detail_query(bool with_auto, bool with_total) {
  std::string q(queries::kDetail);
  auto at = q.find("{AUTO}");
  q.replace(at, 6, with_auto ? std::string(queries::kDetailAuto) : std::string());
  std::string fragment(queries::kPrFragment);
  if (!with_total) {
    auto t = fragment.find(" totalCommentsCount");
    if (t != std::string::npos) fragment.erase(t, std::string_view(" totalCommentsCount").size());
  }
  return q + fragment;
}

// A state not tested here, or none, reads as "commented", so a review is kept even when its state
// is unknown.
std::string review_state(View v) {
  View s = v["state"];
  if (s.string_is("PENDING")) return "pending";
  if (s.string_is("APPROVED")) return "approved";
  if (s.string_is("DISMISSED")) return "dismissed";
  if (s.string_is("CHANGES_REQUESTED")) return "changesRequested";
  return "commented";
}

// The summary is stored first because the head repository is compared with its project below.
model::PrDetail fill_detail(View p, model::PrSummary summary) {
  model::PrDetail d;
  d.summary = std::move(summary);
  d.body = st(p, "/body");
  d.base_sha = st(p, "/baseRefOid");
  d.head_sha = st(p, "/headRefOid");
  auto head_repo = opt(p, "/headRepository/nameWithOwner");
  // Set only when the head lives elsewhere: for project "a/b", a head in "c/b" is recorded and one
  // in "a/b" is left unset.
  if (head_repo && *head_repo != d.summary.project) d.head_repo = head_repo;
  // Submitted reviews go in before requests, so a person who has reviewed and is asked again keeps
  // the review's state instead of gaining a second "pending" entry.
  for (View r : nodes_of(p, "latestReviews").elements()) d.reviewers.push_back({actor(r, "author"), review_state(r)});
  for (View r : nodes_of(p, "reviewRequests").elements()) {
    View who = r["requestedReviewer"];
    model::User u;
    // A requested reviewer can be a team, which has a slug and no login: slug "core" becomes the
    // login "@core".
    if (opt(who, "/login")) u = user_of(who);
    else u.login = "@" + st(who, "/slug");
    bool known = false;
    // Compares with requests added earlier in this loop too, so a repeated request adds nothing.
    // It must run before u is moved into the list.
    for (const auto& x : d.reviewers) known = known || x.user.login == u.login;
    if (!known) d.reviewers.push_back({std::move(u), "pending"});
  }
  for (View a : nodes_of(p, "assignees").elements()) d.assignees.push_back(user_of(a));
  for (View l : nodes_of(p, "labels").elements()) d.labels.push_back({st(l, "/name"), opt(l, "/color")});
  auto mergeable = st(p, "/mergeable");
  // The merge state is consulted only once GitHub reports no conflict. "UNKNOWN", or a missing
  // value, ends up as "unknown".
  if (mergeable == "MERGEABLE") d.mergeable = st(p, "/mergeStateStatus") == "BLOCKED" ? "blocked" : "clean";
  else if (mergeable == "CONFLICTING") d.mergeable = "conflicts";
  else d.mergeable = "unknown";
  bool authored = flag(p, "viewerDidAuthor");
  bool can_update = flag(p, "viewerCanUpdate");
  d.viewer.can_comment = !flag(p, "locked");
  // GitHub does not let authors approve their own pull requests.
  d.viewer.can_approve = !authored;
  d.viewer.can_merge = can_update;
  d.viewer.is_author = authored;
  d.viewer.can_update = can_update;
  d.capabilities = model::Capabilities::for_kind(model::ForgeKind::GitHub);
  // When detail had to leave the auto-merge selection out, neither member is in the answer: this
  // gives nothing, and merge_queued below becomes false.
  d.auto_merge = map_auto_merge(p);
  d.merge_queued = !p["mergeQueueEntry"].is_none_or_null();
  d.merge_ongoing = false;
  View cross = p["isCrossRepository"];
  // Tests for a real boolean false, which flag could not tell from a missing member. Even then the
  // pull request counts as cross-repository when its head repository is gone or has no name; a
  // missing or true value gives true directly.
  if (cross.is_bool() && !cross.is_true()) {
    View repo = p["headRepository"];
    d.cross_repo = repo.is_none_or_null() || repo["nameWithOwner"].is_none_or_null();
  } else {
    d.cross_repo = true;
  }
  return d;
}

}  // namespace

// The project and number are required because the key is made of them, as in "host/owner/name#12".
// Other members may be missing and fall back to empty text or a default.
std::optional<model::PrSummary> map_summary(View p, std::string_view host, std::string_view account_id) {
  auto project = opt(p, "/repository/nameWithOwner");
  if (!p.is_object() || !project) return std::nullopt;
  auto number = opt_num(p, "number");
  if (!number) return std::nullopt;
  // The project becomes the owner and name segments of the repository's address: a row whose
  // project would add a "." or ".." segment there, or a "/" inside one, is no row.
  std::string_view named = *project;
  if (std::count(named.begin(), named.end(), '/') > 1) return std::nullopt;
  // Walks the segments between slashes. For "a/..", the first pass reads "a" and moves to 2, the
  // second reads ".." and refuses the row. Once the last segment is read, at is size + 1 and the
  // loop ends.
  for (std::size_t at = 0; at <= named.size();) {
    auto end = std::min(named.find('/', at), named.size());
    auto segment = named.substr(at, end - at);
    if (segment == "." || segment == "..") return std::nullopt;
    at = end + 1;
  }
  model::PrSummary s;
  s.key = fmt::format("{}/{}#{}", host, *project, *number);
  s.account_id = std::string(account_id);
  s.host = std::string(host);
  s.project = *project;
  s.number = *number;
  s.title = st(p, "/title");
  s.url = st(p, "/url");
  s.updated_at = st(p, "/updatedAt");
  s.created_at = st(p, "/createdAt");
  s.head_ref = st(p, "/headRefName");
  s.base_ref = st(p, "/baseRefName");
  s.author = actor(p, "author");
  s.draft = flag(p, "isDraft");
  auto state = st(p, "/state");
  s.state = state == "MERGED" ? "merged" : state == "CLOSED" ? "closed" : "open";
  // Null, as when no review is required, matches none of the words and leaves the decision unset.
  auto decision = st(p, "/reviewDecision");
  if (decision == "CHANGES_REQUESTED") s.review_decision = "changesRequested";
  else if (decision == "REVIEW_REQUIRED") s.review_decision = "reviewRequired";
  else if (decision == "APPROVED") s.review_decision = "approved";
  // Reads the first commit node, so the query has to select the commit whose checks matter. A
  // commit without checks has a null rollup and gives "none".
  auto rollup = st(p, "/commits/nodes/0/commit/statusCheckRollup/state");
  if (rollup == "SUCCESS") s.checks = "success";
  else if (rollup == "FAILURE" || rollup == "ERROR") s.checks = "failure";
  else if (rollup == "PENDING" || rollup == "EXPECTED") s.checks = "pending";
  else s.checks = "none";
  // The total is absent when detail had to drop that field for the server; the count of general
  // comments then stands in.
  if (auto total = opt_num(p, "totalCommentsCount")) s.comments = *total;
  else s.comments = num(p, "/comments/totalCount");
  if (auto head = st(p, "/headRefOid"); !head.empty()) s.head_sha = head;
  return s;
}

// A merge method other than squash or rebase is reported as "merge"; with no method at all the
// model's default stays. A null enabledBy is skipped, since user_of would turn it into the "ghost"
// user.
std::optional<model::AutoMergeInfo> map_auto_merge(View p) {
  View m = p["autoMergeRequest"];
  if (m.is_none_or_null()) return std::nullopt;
  model::AutoMergeInfo a;
  if (auto method = opt(m, "/mergeMethod"))
    a.method = *method == "SQUASH" ? "squash" : *method == "REBASE" ? "rebase" : "merge";
  if (View by = m["enabledBy"]; !by.is_none_or_null()) a.by = user_of(by);
  a.at = opt(m, "/enabledAt");
  return a;
}

// Sends at most three requests. A server lacking both newer fields may fail first on
// autoMergeRequest, then on totalCommentsCount, and is finally asked without either. If the first
// error names only the count, auto-merge stays in the second and last request.
FResult<std::pair<model::PrDetail, std::string>> detail(const GitHub& gh, const PrKey& key) {
  auto variables = TRY(vars(key));
  auto answer = gh.gql_doc(detail_query(true, true), variables);
  if (!answer && retry_kind(answer.error())) {
    // This refers into answer, so it must not be read after answer is assigned again; the inner
    // check calls answer.error() afresh for that reason.
    const auto& e = answer.error();
    if (mentions(e, "autoMergeRequest") || mentions(e, "mergeQueueEntry")) {
      answer = gh.gql_doc(detail_query(false, true), variables);
      if (!answer && retry_kind(answer.error()) && mentions(answer.error(), "totalCommentsCount"))
        answer = gh.gql_doc(detail_query(false, false), variables);
    } else if (mentions(e, "totalCommentsCount")) {
      answer = gh.gql_doc(detail_query(true, false), variables);
    }
  }
  if (!answer) return fail_with(std::move(answer).error());
  View pr = answer->value["repository"]["pullRequest"];
  // A pull request that is null in an otherwise good answer means there is none to see under this
  // key.
  if (pr.is_none_or_null()) return fail_with(not_found(key));
  auto summary = map_summary(pr, gh.host, gh.account_id);
  if (!summary) return fail_with(ForgeError::network("unexpected pull request shape"));
  return std::pair{fill_detail(pr, std::move(*summary)), st(pr, "/id")};
}

// A page that fails makes the whole call fail, and the files of earlier pages are dropped with it.
FResult<std::vector<model::PrFile>> files(const GitHub& gh, const PrKey& key) {
  auto variables = TRY(vars(key));
  // A null cursor asks for the first page; later passes replace it with the endCursor of the page
  // before.
  variables["after"] = nullptr;
  std::vector<model::PrFile> out;
  for (int page = 0; page < kMaxPages; ++page) {
    auto data = TRY(gh.gql_doc(queries::kFiles, variables));
    View list = data.value["repository"]["pullRequest"]["files"];
    if (!list.is_object()) return fail_with(not_found(key));
    View nodes = list["nodes"];
    out.reserve(out.size() + nodes.size());
    // A file's five members, read in one pass over it.
    enum { Path, Additions, Deletions, Change, Viewed, Members };
    static constexpr std::string_view names[Members] = {"path", "additions", "deletions", "changeType",
                                                        "viewerViewedState"};
    View m[Members];
    for (View n : nodes.elements()) {
      n.pick(names, m);
      model::PrFile& f = out.emplace_back();
      // A text without escapes is its value as written: it is copied once, straight from the page.
      if (auto path = m[Path].plain_string()) f.path.assign(*path);
      else f.path = text(m[Path]);
      f.additions = m[Additions].count().value_or(0);
      f.deletions = m[Deletions].count().value_or(0);
      f.status = change_status(m[Change]);
      f.viewed = viewed_state(m[Viewed]);
    }
    View info = list["pageInfo"];
    // A missing pageInfo also reads as false and ends the loop.
    if (!flag(info, "hasNextPage")) break;
    variables["after"] = info["endCursor"].to_json();
  }
  return out;
}

// A comment's members, read in one pass over it: a page of threads has a few hundred.
model::Comment thread_comment(View n) {
  enum { Id, Author, Body, Created, Edited, State, Url, CanUpdate, CanDelete, Members };
  static constexpr std::string_view names[Members] = {"id",    "author", "body",           "createdAt",     "lastEditedAt",
                                                      "state", "url",    "viewerCanUpdate", "viewerCanDelete"};
  View m[Members];
  n.pick(names, m);
  model::Comment c;
  c.id = text(m[Id]);
  if (m[Author].exists()) c.author = user_of(m[Author]);
  c.body = text(m[Body]);
  c.created_at = text(m[Created]);
  c.edited_at = m[Edited].string();
  c.pending = m[State].string_is("PENDING");
  c.url = m[Url].string();
  c.can_edit = m[CanUpdate].is_true();
  c.can_delete = m[CanDelete].is_true();
  return c;
}

// General comments and review threads come from the same query, but the cursor belongs to the
// review threads alone.
FResult<std::vector<model::Thread>> threads(const GitHub& gh, const PrKey& key) {
  auto variables = TRY(vars(key));
  variables["after"] = nullptr;
  std::vector<model::Thread> out;
  // A review thread's members, read in one pass over it.
  enum { Id, Path, Side, Line, OriginalLine, Start, OriginalStart, Outdated, Resolved, Comments, Members };
  static constexpr std::string_view names[Members] = {"id",        "path",           "diffSide",
                                                      "line",      "originalLine",   "startLine",
                                                      "originalStartLine", "isOutdated", "isResolved",
                                                      "comments"};
  View m[Members];
  for (int page = 0; page < kMaxPages; ++page) {
    // True on the first page only. The loop over general comments runs for each page, so later
    // answers must come without them or they would be added again.
    variables["first"] = page == 0;
    auto data = TRY(gh.gql_doc(queries::kThreads, variables));
    View pr = data.value["repository"]["pullRequest"];
    if (pr.is_none_or_null()) return fail_with(not_found(key));
    for (View n : pr["comments"]["nodes"].elements()) {
      model::Thread& t = out.emplace_back();
      t.comments.push_back(thread_comment(n));
      // A general comment has no thread of its own on GitHub, so its thread borrows the comment's
      // id.
      t.id = t.comments.back().id;
    }
    View review = pr["reviewThreads"];
    for (View n : review["nodes"].elements()) {
      n.pick(names, m);
      model::Thread& t = out.emplace_back();
      t.id = text(m[Id]);
      t.path = m[Path].string();
      t.side = m[Side].string_is("LEFT") ? "left" : "right";
      t.line = m[Line].count();
      // GitHub gives a null line once the thread is outdated. With line null and originalLine 42
      // the thread sits at 42; the start line falls back separately in the same way.
      if (!t.line) t.line = m[OriginalLine].count();
      t.start_line = m[Start].count();
      if (!t.start_line) t.start_line = m[OriginalStart].count();
      t.outdated = m[Outdated].is_true();
      t.resolved = m[Resolved].is_true();
      View comments = m[Comments]["nodes"];
      t.comments.reserve(comments.size());
      for (View c : comments.elements()) t.comments.push_back(thread_comment(c));
    }
    View info = review["pageInfo"];
    if (!flag(info, "hasNextPage")) break;
    variables["after"] = info["endCursor"].to_json();
  }
  return out;
}

// For n = 1 and viewed true the result is "mutation($id: ID!, $p0: String!) { f0:
// markFileAsViewed(input: { pullRequestId: $id, path: $p0 }) { clientMutationId } }". Paths travel
// as variables, so their characters need no escaping here. n must be at least 1, because GraphQL
// allows no empty selection.
std::string viewed_batch_query(std::size_t n, bool viewed) {
  std::string_view op = viewed ? "markFileAsViewed" : "unmarkFileAsViewed";
  std::string decls, fields;
  for (std::size_t i = 0; i < n; ++i) {
    decls += fmt::format(", $p{}: String!", i);
    fields += fmt::format(" f{}: {}(input: {{ pullRequestId: $id, path: $p{} }}) {{ clientMutationId }}", i, op, i);
  }
  return fmt::format("mutation($id: ID!{}) {{{} }}", decls, fields);
}

// The paths must be in the order used for $p0, $p1 and so on, since position is the only link to
// an alias. With paths a, b, c and data {"f0": {}, "f1": null}, the result is b and c. Data that
// is not an object refuses every path.
std::vector<std::string> viewed_aliases(const Json& data, const std::vector<std::string>& paths) {
  std::vector<std::string> refused;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto it = data.is_object() ? data.find(fmt::format("f{}", i)) : data.end();
    if (!data.is_object() || it == data.end() || it->is_null()) refused.push_back(paths[i]);
  }
  return refused;
}

}  // namespace kivo::forge::github
