#include "forge/providers/github/pulls.hpp"

#include <fmt/format.h>

#include "forge/model/caps.hpp"
#include "forge/providers/github/queries.hpp"

namespace kivo::forge::github {

namespace {

using model::PrKey;

constexpr int kMaxPages = 20;

const Json& member_or_null(const Json& v, const char* name) {
  static const Json null_value;
  if (!v.is_object()) return null_value;
  auto it = v.find(name);
  return it == v.end() ? null_value : *it;
}

bool has(const Json& v, const char* name) { return v.is_object() && v.contains(name); }

// An actor member: user_of when present (null gives "ghost"), an empty login when absent.
model::User actor(const Json& v, const char* name) {
  if (!has(v, name)) return model::User{};
  return user_of(v[name]);
}

bool flag(const Json& v, const char* name) {
  const auto& x = member_or_null(v, name);
  return x.is_boolean() && x.get<bool>();
}

std::optional<std::uint64_t> opt_num(const Json& v, const char* name) {
  const auto& x = member_or_null(v, name);
  if (!x.is_number_integer()) return std::nullopt;
  if (x.is_number_unsigned()) return x.get<std::uint64_t>();
  auto n = x.get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

const Json& nodes_of(const Json& v, const char* name) {
  static const Json empty = Json::array();
  const auto& x = member_or_null(member_or_null(v, name), "nodes");
  return x.is_array() ? x : empty;
}

ForgeError not_found(const PrKey& key) { return ForgeError::not_found(fmt::format("{} not found", key.to_string())); }

bool retry_kind(const ForgeError& e) {
  return e.kind == ForgeError::Kind::Scope || e.kind == ForgeError::Kind::Network || e.kind == ForgeError::Kind::Bad;
}
bool mentions(const ForgeError& e, std::string_view word) { return e.text.find(word) != std::string::npos; }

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

std::string review_state(const Json& v) {
  const auto& s = member_or_null(v, "state");
  if (!s.is_string()) return "commented";
  const auto& t = s.get_ref<const std::string&>();
  if (t == "PENDING") return "pending";
  if (t == "APPROVED") return "approved";
  if (t == "DISMISSED") return "dismissed";
  if (t == "CHANGES_REQUESTED") return "changesRequested";
  return "commented";
}

model::PrDetail fill_detail(const Json& p, model::PrSummary summary) {
  model::PrDetail d;
  d.summary = std::move(summary);
  d.body = st(p, "/body");
  d.base_sha = st(p, "/baseRefOid");
  d.head_sha = st(p, "/headRefOid");
  auto head_repo = opt(p, "/headRepository/nameWithOwner");
  if (head_repo && *head_repo != d.summary.project) d.head_repo = head_repo;
  for (const auto& r : nodes_of(p, "latestReviews")) d.reviewers.push_back({actor(r, "author"), review_state(r)});
  for (const auto& r : nodes_of(p, "reviewRequests")) {
    const auto& who = member_or_null(r, "requestedReviewer");
    model::User u;
    if (opt(who, "/login")) u = user_of(who);
    else u.login = "@" + st(who, "/slug");
    bool known = false;
    for (const auto& x : d.reviewers) known = known || x.user.login == u.login;
    if (!known) d.reviewers.push_back({std::move(u), "pending"});
  }
  for (const auto& a : nodes_of(p, "assignees")) d.assignees.push_back(user_of(a));
  for (const auto& l : nodes_of(p, "labels")) d.labels.push_back({st(l, "/name"), opt(l, "/color")});
  auto mergeable = st(p, "/mergeable");
  if (mergeable == "MERGEABLE") d.mergeable = st(p, "/mergeStateStatus") == "BLOCKED" ? "blocked" : "clean";
  else if (mergeable == "CONFLICTING") d.mergeable = "conflicts";
  else d.mergeable = "unknown";
  bool authored = flag(p, "viewerDidAuthor");
  bool can_update = flag(p, "viewerCanUpdate");
  d.viewer.can_comment = !flag(p, "locked");
  d.viewer.can_approve = !authored;
  d.viewer.can_merge = can_update;
  d.viewer.is_author = authored;
  d.viewer.can_update = can_update;
  d.capabilities = model::Capabilities::for_kind(model::ForgeKind::GitHub);
  d.auto_merge = map_auto_merge(p);
  d.merge_queued = !member_or_null(p, "mergeQueueEntry").is_null();
  d.merge_ongoing = false;
  const auto& cross = member_or_null(p, "isCrossRepository");
  if (cross.is_boolean() && !cross.get<bool>()) {
    const auto& repo = member_or_null(p, "headRepository");
    d.cross_repo = repo.is_null() || member_or_null(repo, "nameWithOwner").is_null();
  } else {
    d.cross_repo = true;
  }
  return d;
}

}  // namespace

std::optional<model::PrSummary> map_summary(const Json& p, std::string_view host, std::string_view account_id) {
  auto project = opt(p, "/repository/nameWithOwner");
  if (!p.is_object() || !project) return std::nullopt;
  auto number = opt_num(p, "number");
  if (!number) return std::nullopt;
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
  auto decision = st(p, "/reviewDecision");
  if (decision == "CHANGES_REQUESTED") s.review_decision = "changesRequested";
  else if (decision == "REVIEW_REQUIRED") s.review_decision = "reviewRequired";
  else if (decision == "APPROVED") s.review_decision = "approved";
  auto rollup = st(p, "/commits/nodes/0/commit/statusCheckRollup/state");
  if (rollup == "SUCCESS") s.checks = "success";
  else if (rollup == "FAILURE" || rollup == "ERROR") s.checks = "failure";
  else if (rollup == "PENDING" || rollup == "EXPECTED") s.checks = "pending";
  else s.checks = "none";
  if (auto total = opt_num(p, "totalCommentsCount")) s.comments = *total;
  else s.comments = num(p, "/comments/totalCount");
  if (auto head = st(p, "/headRefOid"); !head.empty()) s.head_sha = head;
  return s;
}

std::optional<model::AutoMergeInfo> map_auto_merge(const Json& p) {
  const auto& m = member_or_null(p, "autoMergeRequest");
  if (m.is_null()) return std::nullopt;
  model::AutoMergeInfo a;
  if (auto method = opt(m, "/mergeMethod"))
    a.method = *method == "SQUASH" ? "squash" : *method == "REBASE" ? "rebase" : "merge";
  if (const auto& by = member_or_null(m, "enabledBy"); !by.is_null()) a.by = user_of(by);
  a.at = opt(m, "/enabledAt");
  return a;
}

FResult<std::pair<model::PrDetail, std::string>> detail(const GitHub& gh, const PrKey& key) {
  auto variables = TRY(vars(key));
  auto answer = gh.gql(detail_query(true, true), variables);
  if (!answer && retry_kind(answer.error())) {
    const auto& e = answer.error();
    if (mentions(e, "autoMergeRequest") || mentions(e, "mergeQueueEntry")) {
      answer = gh.gql(detail_query(false, true), variables);
      if (!answer && retry_kind(answer.error()) && mentions(answer.error(), "totalCommentsCount"))
        answer = gh.gql(detail_query(false, false), variables);
    } else if (mentions(e, "totalCommentsCount")) {
      answer = gh.gql(detail_query(true, false), variables);
    }
  }
  if (!answer) return fail_with(std::move(answer).error());
  const auto& pr = member_or_null(member_or_null(*answer, "repository"), "pullRequest");
  if (pr.is_null()) return fail_with(not_found(key));
  auto summary = map_summary(pr, gh.host, gh.account_id);
  if (!summary) return fail_with(ForgeError::network("unexpected pull request shape"));
  return std::pair{fill_detail(pr, std::move(*summary)), st(pr, "/id")};
}

FResult<std::vector<model::PrFile>> files(const GitHub& gh, const PrKey& key) {
  auto variables = TRY(vars(key));
  variables["after"] = nullptr;
  std::vector<model::PrFile> out;
  for (int page = 0; page < kMaxPages; ++page) {
    auto data = TRY(gh.gql(queries::kFiles, variables));
    const auto& list = member_or_null(member_or_null(member_or_null(data, "repository"), "pullRequest"), "files");
    if (!list.is_object()) return fail_with(not_found(key));
    const auto& nodes = member_or_null(list, "nodes");
    if (nodes.is_array())
      for (const auto& n : nodes) {
        model::PrFile f;
        f.path = st(n, "/path");
        f.additions = num(n, "/additions");
        f.deletions = num(n, "/deletions");
        auto change = st(n, "/changeType");
        f.status = change == "ADDED" ? "added"
                   : change == "DELETED" ? "deleted"
                   : change == "RENAMED" ? "renamed"
                   : change == "COPIED" ? "copied"
                                        : "modified";
        auto viewed = st(n, "/viewerViewedState");
        f.viewed = viewed == "VIEWED" ? "viewed" : viewed == "DISMISSED" ? "changedSinceViewed" : "unviewed";
        out.push_back(std::move(f));
      }
    const auto& info = member_or_null(list, "pageInfo");
    if (!flag(info, "hasNextPage")) break;
    variables["after"] = member_or_null(info, "endCursor");
  }
  return out;
}

model::Comment thread_comment(const Json& n) {
  model::Comment c;
  c.id = st(n, "/id");
  c.author = actor(n, "author");
  c.body = st(n, "/body");
  c.created_at = st(n, "/createdAt");
  c.edited_at = opt(n, "/lastEditedAt");
  c.pending = st(n, "/state") == "PENDING";
  c.url = opt(n, "/url");
  c.can_edit = flag(n, "viewerCanUpdate");
  c.can_delete = flag(n, "viewerCanDelete");
  return c;
}

FResult<std::vector<model::Thread>> threads(const GitHub& gh, const PrKey& key) {
  auto variables = TRY(vars(key));
  variables["after"] = nullptr;
  std::vector<model::Thread> out;
  for (int page = 0; page < kMaxPages; ++page) {
    variables["first"] = page == 0;
    auto data = TRY(gh.gql(queries::kThreads, variables));
    const auto& pr = member_or_null(member_or_null(data, "repository"), "pullRequest");
    if (pr.is_null()) return fail_with(not_found(key));
    const auto& general = member_or_null(member_or_null(pr, "comments"), "nodes");
    if (general.is_array())
      for (const auto& n : general) {
        model::Thread t;
        t.id = st(n, "/id");
        t.comments.push_back(thread_comment(n));
        out.push_back(std::move(t));
      }
    const auto& review = member_or_null(pr, "reviewThreads");
    const auto& nodes = member_or_null(review, "nodes");
    if (nodes.is_array())
      for (const auto& n : nodes) {
        model::Thread t;
        t.id = st(n, "/id");
        t.path = opt(n, "/path");
        t.side = st(n, "/diffSide") == "LEFT" ? "left" : "right";
        t.line = opt_num(n, "line");
        if (!t.line) t.line = opt_num(n, "originalLine");
        t.start_line = opt_num(n, "startLine");
        if (!t.start_line) t.start_line = opt_num(n, "originalStartLine");
        t.outdated = flag(n, "isOutdated");
        t.resolved = flag(n, "isResolved");
        const auto& comments = member_or_null(member_or_null(n, "comments"), "nodes");
        if (comments.is_array())
          for (const auto& c : comments) t.comments.push_back(thread_comment(c));
        out.push_back(std::move(t));
      }
    const auto& info = member_or_null(review, "pageInfo");
    if (!flag(info, "hasNextPage")) break;
    variables["after"] = member_or_null(info, "endCursor");
  }
  return out;
}

std::string viewed_batch_query(std::size_t n, bool viewed) {
  std::string_view op = viewed ? "markFileAsViewed" : "unmarkFileAsViewed";
  std::string decls, fields;
  for (std::size_t i = 0; i < n; ++i) {
    decls += fmt::format(", $p{}: String!", i);
    fields += fmt::format(" f{}: {}(input: {{ pullRequestId: $id, path: $p{} }}) {{ clientMutationId }}", i, op, i);
  }
  return fmt::format("mutation($id: ID!{}) {{{} }}", decls, fields);
}

std::vector<std::string> viewed_aliases(const Json& data, const std::vector<std::string>& paths) {
  std::vector<std::string> refused;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& v = member_or_null(data, fmt::format("f{}", i).c_str());
    if (v.is_null()) refused.push_back(paths[i]);
  }
  return refused;
}

}  // namespace kivo::forge::github
