/*
 * Asks GitHub for a pull request's checks, merge state, timeline, commits and commit patches, maps
 * the answers into the provider-neutral records, and sends the merge. The reads run in the same
 * order: build a query or URL, send it through the GitHub client, then hand the answer to a
 * mapping function that does no requests of its own. Checks and merge information may repeat a
 * refused query in a reduced form, so their mappings accept absent fields. The merge is a REST
 * PUT, and its result keeps an unclear outcome apart from a refusal. No state is held between
 * calls.
 */
#include "forge/providers/github/ops.hpp"
#include "forge/providers/common.hpp"
#include "forge/providers/github/pulls.hpp"

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/review/review.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"

namespace kivo::forge::github_ops {

namespace {

using model::Check;

using common::at;
using common::flag_at;
using common::text_at;

// Serves both kinds of check: a run's detailsUrl and a status context's targetUrl go through the
// same split, made by ci::details_url for the account's host. A check carries whatever pair that
// returns, so neither member should be set elsewhere.
void link(Check& c, std::string_view host, const std::optional<std::string>& url) {
  auto [open, external] = ci::details_url(host, url);
  c.url = std::move(open);
  c.external = std::move(external);
}

// An absent user and a null one both give nothing, which lets map_timeline fall back to the name
// written in the commit. Without the null test user_of would turn a null user into "ghost" and
// that name would never be used.
std::optional<model::User> at_user(const Json& n) {
  const Json* u = at(n, "/commit/author/user");
  if (!u || u->is_null()) return std::nullopt;
  return github::user_of(*u);
}

// True when the failure is of a kind that a refused field can show up as and its text contains one
// of the names. The match is by substring, so "viewerMerge" covers viewerMergeHeadlineText and
// viewerMergeBodyText alike. A failure of another kind is never repeated, whatever its text.
bool retry_without(const ForgeError& e, std::initializer_list<std::string_view> names) {
  if (e.kind != ForgeError::Kind::Scope && e.kind != ForgeError::Kind::Network && e.kind != ForgeError::Kind::Bad)
    return false;
  for (auto n : names)
    if (e.text.find(n) != std::string::npos) return true;
  return false;
}

}  // namespace

// Both forms use the same three variables, so the caller can send either with one set. isRequired
// has to be told the pull request's number, since a check belongs to a commit and is required only
// in relation to a pull request. The doubled braces are fmt's escape for single ones.
std::string checks_query(bool full) {
  std::string required = full ? " isRequired(pullRequestNumber: $number)" : "";
  std::string suite = full ? "checkSuite { app { name } workflowRun { workflow { name } } }" : "checkSuite { app { name } }";
  return fmt::format(
      "query($owner: String!, $name: String!, $number: Int!) {{\n"
      "  repository(owner: $owner, name: $name) {{\n"
      "    pullRequest(number: $number) {{ headRefOid commits(last: 1) {{ nodes {{ commit {{ oid statusCheckRollup {{ state\n"
      "      contexts(first: 100) {{ pageInfo {{ hasNextPage }} nodes {{ __typename\n"
      "        ... on CheckRun {{ databaseId name status conclusion startedAt completedAt detailsUrl{} {} }}\n"
      "        ... on StatusContext {{ id context state targetUrl createdAt{} }} }} }} }} }} }} }} }} }}",
      required, suite, required);
}

// Reads the last commit's rollup; when the commit has none, the result has no checks and the
// rollup state is worked out from nothing. Answers to the reduced query pass through here too:
// required then stays unset and a run's group comes from the app's name.
model::ChecksResult map_checks(std::string_view host, github::View pr) {
  model::ChecksResult r;
  auto commit = pr["commits"]["nodes"].at(0)["commit"];
  // The commit's own oid comes first because the checks below hang on that commit; headRefOid
  // stands in when the commit is missing.
  r.head_sha = commit["oid"].string().value_or(pr["headRefOid"].string().value_or(""));
  auto rollup = commit["statusCheckRollup"];
  r.rollup = ci::gh_rollup(rollup.is_object() ? rollup["state"].string() : std::nullopt);
  // Keeps three answers apart: true, false and not told. A missing or null flag must not become
  // false, which would claim that the check is not required.
  auto flag = [](github::View v) -> std::optional<bool> {
    if (!v.is_bool()) return std::nullopt;
    return v.is_true();
  };
  if (rollup.is_object()) {
    auto contexts = rollup["contexts"];
    // The query asks for the first 100 contexts and no further page is fetched, so a pull request
    // with 130 contexts yields 100 checks and truncated set.
    r.truncated = contexts["pageInfo"]["hasNextPage"].is_true();
    auto nodes = contexts["nodes"];
    r.checks.reserve(nodes.size());
    // Every member a node may hold, read in one pass over it.
    enum { Type, DatabaseId, Name, Suite, Status, Conclusion, StartedAt, CompletedAt, Required, DetailsUrl, Id, Context,
           State, TargetUrl, CreatedAt, Members };
    // The order must match the enum above, because pick fills m by position and the code reads it
    // by enumerator. A new member goes into both at the same place, before Members; otherwise a
    // check would read another field's value.
    static constexpr std::string_view names[Members] = {
        "__typename", "databaseId", "name",       "checkSuite", "status", "conclusion", "startedAt", "completedAt",
        "isRequired", "detailsUrl", "id",         "context",    "state",  "targetUrl",  "createdAt"};
    github::View m[Members];
    for (auto n : nodes.elements()) {
      n.pick(names, m);
      Check c;
      if (m[Type].string_is("CheckRun")) {
        // The "run:" and "status:" prefixes keep the ids of the two kinds from colliding. A run
        // without a readable databaseId becomes "run:0".
        c.id = fmt::format("run:{}", m[DatabaseId].count().value_or(0));
        c.name = m[Name].string().value_or("");
        auto suite = m[Suite];
        c.group = suite["workflowRun"]["workflow"]["name"].string();
        // Used when the suite has no workflow run, as with checks made by other apps, and when the
        // reduced query did not ask for the workflow.
        if (!c.group) c.group = suite["app"]["name"].string();
        // The conclusion has a meaning once the run is completed, so any other status, such as
        // QUEUED or IN_PROGRESS, is pending. A completed run with a conclusion not named below,
        // for example NEUTRAL or STALE, or with none, becomes neutral.
        if (!m[Status].string_is("COMPLETED")) {
          c.state = "pending";
        } else {
          auto v = m[Conclusion];
          if (v.string_is("SUCCESS")) c.state = "success";
          else if (v.string_is("FAILURE") || v.string_is("TIMED_OUT") || v.string_is("STARTUP_FAILURE") ||
                   v.string_is("ACTION_REQUIRED"))
            c.state = "failure";
          else if (v.string_is("CANCELLED")) c.state = "cancelled";
          else if (v.string_is("SKIPPED")) c.state = "skipped";
          else c.state = "neutral";
        }
        c.started_at = m[StartedAt].string();
        c.completed_at = m[CompletedAt].string();
        c.required = flag(m[Required]);
        link(c, host, m[DetailsUrl].string());
        if (c.started_at && c.completed_at) {
          auto a = review::rfc3339_ms(*c.started_at), b = review::rfc3339_ms(*c.completed_at);
          // Milliseconds are cut to whole seconds: 90,500 ms between the two times gives 90. When
          // a time can't be parsed, or the end lies before the start, the duration stays unset
          // instead of turning negative.
          if (a && b && *b >= *a) c.duration_sec = (*b - *a) / 1000;
        }
      } else {
        // Anything that is not a check run is a status context, whatever its type says.
        c.id = "status:" + m[Id].string().value_or("");
        c.name = m[Context].string().value_or("");
        auto st = m[State];
        // ERROR counts as a failure like FAILURE. Everything else, including PENDING, EXPECTED and
        // a missing state, is pending.
        c.state = st.string_is("SUCCESS") ? "success" : (st.string_is("ERROR") || st.string_is("FAILURE")) ? "failure" : "pending";
        c.started_at = m[CreatedAt].string();
        c.required = flag(m[Required]);
        link(c, host, m[TargetUrl].string());
      }
      r.checks.push_back(std::move(c));
    }
  }
  ci::sort_checks(r.checks);
  return r;
}

// Sends the full query, then at most one reduced one. If the second also fails, it is the second
// failure that the caller gets.
FResult<model::ChecksResult> checks(const github::GitHub& gh, const model::PrKey& key) {
  auto vars = TRY(github::vars(key));
  auto data = gh.gql_doc(checks_query(true), vars);
  // A token that may not read the required flags or the workflow runs is refused as a whole
  // (FORBIDDEN, INSUFFICIENT_SCOPES) without naming them: the checks are asked again without them.
  if (!data && (data.error().kind == ForgeError::Kind::Scope || retry_without(data.error(), {"isRequired", "workflowRun"})))
    data = gh.gql_doc(checks_query(false), vars);
  if (!data) return fail_with(std::move(data).error());
  auto pr = data->value["repository"]["pullRequest"];
  // GraphQL can answer with a null repository or pull request where REST would give a 404, so the
  // missing value is turned into a not-found failure here.
  if (pr.is_none_or_null()) return fail_with(ForgeError::not_found(fmt::format("{} not found", key.to_string())));
  return map_checks(gh.host, pr);
}

// The line breaks matter: legacy_merge_info works on whole lines, so the viewerMerge fields must
// stay on lines that hold nothing else to keep. The aliases mergeHead, squashHead and so on are
// needed because GraphQL refuses the same field twice with different arguments under one name, and
// map_merge_info reads the answer by those aliases.
std::string merge_info_query(bool auto_fields) {
  return fmt::format(
      "query($owner: String!, $name: String!, $number: Int!) {{\n"
      "  repository(owner: $owner, name: $name) {{\n"
      "    viewerPermission mergeCommitAllowed squashMergeAllowed rebaseMergeAllowed viewerDefaultMergeMethod\n"
      "    pullRequest(number: $number) {{ state isDraft mergeable mergeStateStatus reviewDecision\n"
      "      headRefOid headRefName baseRefName{}\n"
      "      commits(last: 1) {{ nodes {{ commit {{ statusCheckRollup {{ state }} }} }} }}\n"
      "      mergeHead: viewerMergeHeadlineText(mergeType: MERGE) mergeBody: viewerMergeBodyText(mergeType: MERGE)\n"
      "      squashHead: viewerMergeHeadlineText(mergeType: SQUASH) squashBody: viewerMergeBodyText(mergeType: SQUASH) }} }} }}",
      auto_fields ? " viewerCanEnableAutoMerge isMergeQueueEnabled" : "");
}

// First cuts the default-method field out of its line, then drops the lines that name a
// viewerMerge field. The last dropped line also carried the three braces closing the pull request,
// the repository and the query, so they are put back at the end. If the layout of merge_info_query
// changes, this count must change with it.
std::string legacy_merge_info(std::string_view query) {
  std::string q(query);
  const std::string drop = " viewerDefaultMergeMethod";
  for (std::size_t at; (at = q.find(drop)) != std::string::npos;) q.erase(at, drop.size());
  auto lines = github::merge_info_lines(q);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out + " } } }";
}

namespace {

// The string or flag at a pointer of a value table, as text_at and flag_at read the tree's.
std::optional<std::string> text_at(github::View v, std::string_view pointer) { return v.pointer(pointer).string(); }
// A missing or null member gives nothing rather than false; the merge methods and the auto-merge
// reason below depend on that difference.
std::optional<bool> flag_at(github::View v, std::string_view pointer) {
  auto x = v.pointer(pointer);
  if (!x.is_bool()) return std::nullopt;
  return x.is_true();
}

}  // namespace

// The order of the cases decides the state. Merged and closed come first, since a finished pull
// request may still carry a draft flag or an old merge status; draft and conflicts come before
// blocked so that the more specific reason is shown. Given an empty value this ends in "checking"
// with all three methods listed and viewer_can_merge false.
model::MergeInfo map_merge_info(github::View repo) {
  github::View p = repo.is_object() ? repo["pullRequest"] : github::View();
  auto s = text_at(p, "/state").value_or("");
  bool draft = flag_at(p, "/isDraft").value_or(false);
  auto m = text_at(p, "/mergeable").value_or("");
  auto t = text_at(p, "/mergeStateStatus").value_or("");
  auto v = text_at(p, "/reviewDecision");
  auto c = ci::gh_rollup(text_at(p, "/commits/nodes/0/commit/statusCheckRollup/state"));
  model::MergeInfo info;
  if (s == "MERGED") {
    info.state = "merged";
  } else if (s == "CLOSED") {
    info.state = "closed";
  } else if (draft || t == "DRAFT") {
    info.state = "draft";
    info.reasons.push_back(ci::reason("draft", "This pull request is still a draft"));
  } else if (m == "CONFLICTING" || t == "DIRTY") {
    info.state = "conflicts";
    info.reasons.push_back(ci::reason("conflicts", "This branch has conflicts that must be resolved"));
  } else if (t == "BLOCKED") {
    info.state = "blocked";
    // These reasons add up: a blocked pull request with REVIEW_REQUIRED and a failing rollup gets
    // both reviewRequired and checksFailing. The general "protected" reason is added when none of
    // them applies, so a blocked state always has a reason.
    if (v == "REVIEW_REQUIRED") info.reasons.push_back(ci::reason("reviewRequired", "Review required"));
    if (v == "CHANGES_REQUESTED") info.reasons.push_back(ci::reason("changesRequested", "Changes requested"));
    if (c == "failure") info.reasons.push_back(ci::reason("checksFailing", "Required checks are failing"));
    if (c == "pending") info.reasons.push_back(ci::reason("checksPending", "Required checks have not finished"));
    if (info.reasons.empty()) info.reasons.push_back(ci::reason("protected", "Blocked by branch protection"));
  } else if (m == "UNKNOWN" || t == "UNKNOWN" || t.empty()) {
    info.state = "checking";
    info.reasons.push_back(ci::reason("checking", "Checking mergeability\u2026"));
  } else {
    info.state = "ready";
    if (t == "UNSTABLE") info.warnings.push_back(ci::reason("checksFailing", "Some checks are failing (not required)"));
    if (t == "BEHIND") info.warnings.push_back(ci::reason("behind", "The branch is out of date with the base branch"));
  }
  // A method is left out only when its flag is plainly false; a flag the server did not send
  // counts as allowed. The order of this list also fixes the fallback default.
  for (auto [method, member] : {std::pair{"merge", "/mergeCommitAllowed"}, std::pair{"squash", "/squashMergeAllowed"},
                                std::pair{"rebase", "/rebaseMergeAllowed"}})
    if (flag_at(repo, member) != std::optional<bool>(false)) info.methods.emplace_back(method);
  if (!info.methods.empty()) {
    auto want = text_at(repo, "/viewerDefaultMergeMethod").value_or("");
    for (char& ch : want)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // The first allowed method stands unless the viewer's own default is allowed too. With merge
    // and squash allowed, "SQUASH" is lowered to "squash" and chosen; "REBASE" matches nothing and
    // merge stays. The legacy query sends no default, so the first method is used.
    info.default_method = info.methods.front();
    for (const auto& x : info.methods)
      if (x == want) info.default_method = x;
  }
  for (auto [method, head, body] : {std::tuple{"merge", "mergeHead", "mergeBody"}, std::tuple{"squash", "squashHead", "squashBody"}}) {
    // The legacy query has no such alias, so the method then gets no entry at all, rather than one
    // with empty texts.
    if (!p.is_object() || !p[head].exists()) continue;
    model::MergeDefaults d;
    d.title = text_at(p, std::string("/") + head);
    d.message = text_at(p, std::string("/") + body);
    info.defaults[method] = std::move(d);
  }
  info.head_sha = text_at(p, "/headRefOid").value_or("");
  info.base_ref = text_at(p, "/baseRefName").value_or("");
  info.head_ref = text_at(p, "/headRefName").value_or("");
  auto perm = text_at(repo, "/viewerPermission").value_or("");
  info.viewer_can_merge = perm == "ADMIN" || perm == "MAINTAIN" || perm == "WRITE";
  // Must come last: the auto-merge step reads the state and the methods set above.
  return with_auto_merge(std::move(info), p);
}

// Clears the three auto-merge members first, so it can be applied again to a record that already
// has them. The first matching reason wins, and exactly one of two results holds: a reason is set,
// or auto-merge is allowed with the same methods as a plain merge. An absent flag means the server
// lacks the field, while false means that it is turned off.
model::MergeInfo with_auto_merge(model::MergeInfo info, github::View p) {
  auto e = flag_at(p, "/viewerCanEnableAutoMerge");
  bool queue = flag_at(p, "/isMergeQueueEnabled").value_or(false);
  info.can_auto_merge = false;
  info.auto_merge_methods.clear();
  info.auto_merge_reason.reset();
  if (!e) info.auto_merge_reason = "Auto-merge is not available on this server";
  else if (queue) info.auto_merge_reason = "This repository uses a merge queue \u2014 use the code host";
  else if (info.state == "draft") info.auto_merge_reason = "This pull request is still a draft";
  else if (info.state == "ready") info.auto_merge_reason = "Nothing to wait for \u2014 merge now";
  else if (info.state == "merged" || info.state == "closed") info.auto_merge_reason = "This pull request is not open";
  else if (!*e) info.auto_merge_reason = "Auto-merge is turned off for this repository";
  else {
    info.can_auto_merge = true;
    info.auto_merge_methods = info.methods;
  }
  return info;
}

// The same read from the JSON library's value, through its text.
model::MergeInfo map_merge_info(const Json& repo) {
  // The replace handler puts a substitute character in place of invalid UTF-8; the default handler
  // would throw from dump. The document is a local that outlives the mapping, as the values read
  // from it point into it.
  auto doc = kivo::json::Doc::parse(repo.dump(-1, ' ', false, Json::error_handler_t::replace));
  return map_merge_info(doc ? doc->root() : github::View());
}

model::MergeInfo with_auto_merge(model::MergeInfo info, const Json& p) {
  auto doc = kivo::json::Doc::parse(p.dump(-1, ' ', false, Json::error_handler_t::replace));
  return with_auto_merge(std::move(info), doc ? doc->root() : github::View());
}

// Makes at most three requests. A failure naming an auto-merge field drops those fields, and a
// further one naming a commit text or the default method moves on to the legacy form. If the first
// failure already names one of the latter, the legacy form keeps the auto-merge fields.
FResult<model::MergeInfo> merge_info(const github::GitHub& gh, const model::PrKey& key) {
  auto vars = TRY(github::vars(key));
  // The answer is read from its value table, not built as the JSON library's tree.
  auto data = gh.gql_doc(merge_info_query(true), vars);
  if (!data && retry_without(data.error(), {"viewerCanEnableAutoMerge", "isMergeQueueEnabled"})) {
    data = gh.gql_doc(merge_info_query(false), vars);
    if (!data && retry_without(data.error(), {"viewerMerge", "viewerDefaultMergeMethod"}))
      data = gh.gql_doc(legacy_merge_info(merge_info_query(false)), vars);
  } else if (!data && retry_without(data.error(), {"viewerMerge", "viewerDefaultMergeMethod"})) {
    data = gh.gql_doc(legacy_merge_info(merge_info_query(true)), vars);
  }
  if (!data) return fail_with(std::move(data).error());
  // This value points into the document held by data, so data has to live until the mapping
  // returns.
  github::View repo = data->value.is_object() ? data->value["repository"] : github::View();
  if (!repo.is_object() || repo["pullRequest"].is_none_or_null())
    return fail_with(ForgeError::not_found(fmt::format("{} not found", key.to_string())));
  return map_merge_info(repo);
}

FResult<ci::MergeSend> merge(const github::GitHub& gh, const model::PrKey& key, std::string_view method,
                             std::string_view head, const std::optional<std::string>& title,
                             const std::optional<std::string>& message) {
  auto url = TRY(gh.pulls_url(key)) + "/merge";
  // The sha makes GitHub refuse the merge if the head has moved since the caller saw it. Title and
  // message are sent only when given, which leaves GitHub to write its own text otherwise.
  nlohmann::json body{{"merge_method", method}, {"sha", head}};
  if (title) body["commit_title"] = *title;
  if (message) body["commit_message"] = *message;
  auto r = gh.client->send_with(std::chrono::seconds(90), "PUT", url, gh.auth, {}, http::RequestBody::json(body));
  if (!r) {
    // A broken connection does not tell whether the merge was made, so this comes back as a result
    // with the error's text, not as a failure that would read as "not merged". The token is taken
    // out of the text first.
    if (r.error().kind == ForgeError::Kind::Network)
      return ci::MergeSend{true, http::redact(r.error().text, gh.auth->token), std::nullopt, false};
    return fail_with(http::scrub_err(std::move(r).error(), gh.auth->token));
  }
  if (r->status >= 200 && r->status < 300) {
    // The host answers a success status only for a merge it made; an answer without a readable
    // "merged": false is taken as merged, with no commit id when none can be read.
    auto j = kivo::json::parse_or_discarded(r->text);
    ci::MergeSend sent;
    sent.merged = !(j.is_object() && j.contains("merged") && j["merged"].is_boolean() && !j["merged"].get<bool>());
    sent.sha = text_at(j, "/sha");
    return sent;
  }
  // Comes before merge_error, so that a rate limit is reported with its reset time and not judged
  // as a refusal of the merge.
  if (auto at = http::rate_reset(r->status, r->headers))
    return fail_with(ForgeError::rate(fmt::format("HTTP {}", r->status), *at));
  if (auto e = ci::merge_error(false, r->status, r->text)) return fail_with(http::scrub_err(std::move(*e), gh.auth->token));
  // Reached when merge_error finds no definite failure in the status and body; the outcome is then
  // reported as unclear, in the same form as a network failure.
  return ci::MergeSend{true, fmt::format("HTTP {}", r->status), std::nullopt, false};
}

std::string timeline_query() {
  return "query($owner: String!, $name: String!, $number: Int!) {\n"
         "  repository(owner: $owner, name: $name) { pullRequest(number: $number) {\n"
         "    timelineItems(last: 100, itemTypes: [PULL_REQUEST_COMMIT, PULL_REQUEST_REVIEW, HEAD_REF_FORCE_PUSHED_EVENT, "
         "MERGED_EVENT, CLOSED_EVENT, REOPENED_EVENT, READY_FOR_REVIEW_EVENT, CONVERT_TO_DRAFT_EVENT, "
         "REVIEW_REQUESTED_EVENT]) { nodes { __typename\n"
         "      ... on PullRequestCommit { id commit { oid messageHeadline committedDate author { name user { login avatarUrl } } } }\n"
         "      ... on PullRequestReview { id author { login avatarUrl } state submittedAt createdAt }\n"
         "      ... on HeadRefForcePushedEvent { id actor { login avatarUrl } createdAt beforeCommit { oid } afterCommit { oid } }\n"
         "      ... on MergedEvent { id actor { login avatarUrl } createdAt commit { oid } }\n"
         "      ... on ClosedEvent { id actor { login avatarUrl } createdAt }\n"
         "      ... on ReopenedEvent { id actor { login avatarUrl } createdAt }\n"
         "      ... on ReadyForReviewEvent { id actor { login avatarUrl } createdAt }\n"
         "      ... on ConvertToDraftEvent { id actor { login avatarUrl } createdAt }\n"
         "      ... on ReviewRequestedEvent { id actor { login avatarUrl } createdAt requestedReviewer { ... on User { login } "
         "... on Team { slug } } } } } } } }";
}

// Keeps the order of the nodes and folds neighbouring commits into one event. Commits A and B, a
// review, then commit C give three events: commits with count 2 and B's sha, the review, and
// commits with count 1.
std::vector<model::TimelineEvent> map_timeline(const Json& nodes) {
  std::vector<model::TimelineEvent> out;
  if (!nodes.is_array()) return out;
  auto actor = [](const Json& n, const char* member) -> std::optional<model::User> {
    if (!n.is_object() || !n.contains(member) || n[member].is_null()) return std::nullopt;
    return github::user_of(n[member]);
  };
  for (const auto& n : nodes) {
    auto type = text_at(n, "/__typename").value_or("");
    model::TimelineEvent e;
    e.id = text_at(n, "/id").value_or("");
    if (type == "PullRequestCommit") {
      auto sha = text_at(n, "/commit/oid").value_or("");
      auto at = text_at(n, "/commit/committedDate").value_or("");
      std::optional<model::User> who = at_user(n);
      // A commit whose author has no account on the host is shown by the name in the commit.
      if (!who)
        if (auto name = text_at(n, "/commit/author/name")) who = model::User{*name, std::nullopt};
      // The folded event keeps the id, actor and headline of its first commit but takes the sha
      // and time of the latest. Skipped nodes, such as a pending review, add nothing to the list
      // and so do not split a run of commits.
      if (!out.empty() && out.back().kind == "commits") {
        auto& last = out.back();
        last.count = last.count.value_or(1) + 1;
        last.sha = sha;
        last.at = at;
        continue;
      }
      e.kind = "commits";
      e.actor = who;
      e.at = at;
      e.sha = sha;
      e.text = text_at(n, "/commit/messageHeadline");
      e.count = 1;
    } else if (type == "PullRequestReview") {
      // A review not yet submitted is its author's alone.
      if (text_at(n, "/state") == std::optional<std::string>("PENDING")) continue;
      e.kind = "review";
      e.actor = actor(n, "author");
      e.at = text_at(n, "/submittedAt").value_or(text_at(n, "/createdAt").value_or(""));
      auto st = text_at(n, "/state").value_or("");
      e.state = st == "APPROVED" ? "approved" : st == "CHANGES_REQUESTED" ? "changesRequested" : st == "DISMISSED" ? "dismissed" : "commented";
    } else {
      e.actor = actor(n, "actor");
      e.at = text_at(n, "/createdAt").value_or("");
      if (type == "HeadRefForcePushedEvent") {
        e.kind = "forcePush";
        e.before = text_at(n, "/beforeCommit/oid");
        e.after = text_at(n, "/afterCommit/oid");
      } else if (type == "MergedEvent") {
        e.kind = "merged";
        e.sha = text_at(n, "/commit/oid");
      } else if (type == "ClosedEvent") {
        e.kind = "closed";
      } else if (type == "ReopenedEvent") {
        e.kind = "reopened";
      } else if (type == "ReadyForReviewEvent") {
        e.kind = "ready";
      } else if (type == "ConvertToDraftEvent") {
        e.kind = "draft";
      } else if (type == "ReviewRequestedEvent") {
        e.kind = "reviewRequested";
        // A person by login, a team by "@" and its slug.
        if (auto login = text_at(n, "/requestedReviewer/login")) e.text = *login;
        else if (auto slug = text_at(n, "/requestedReviewer/slug")) e.text = "@" + *slug;
      } else {
        // An unknown type is dropped, since an event without a kind could not be shown. A type
        // added to the query therefore needs a branch here as well.
        continue;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Splits the message at its first line break: "Fix parser\n\nHandle empty input" gives the title
// "Fix parser" and, after trimming, the body "Handle empty input". Without a line break the whole
// message is the title and the body stays unset. The author's name comes from the commit itself,
// while the account is null when GitHub can't match one.
model::PrCommit map_commit(const Json& c) {
  model::PrCommit out;
  out.sha = text_at(c, "/sha").value_or("");
  auto message = text_at(c, "/commit/message").value_or("");
  auto brk = message.find('\n');
  out.title = std::string(text::trim_unicode(std::string_view(message).substr(0, brk)));
  if (brk != std::string::npos) out.body = std::string(text::trim_unicode(std::string_view(message).substr(brk + 1)));
  out.author_name = text_at(c, "/commit/author/name").value_or("");
  out.authored_at = text_at(c, "/commit/author/date").value_or("");
  if (const Json* a = at(c, "/author"); a && !a->is_null())
    out.author = model::User{text_at(c, "/author/login").value_or(""), text_at(c, "/author/avatar_url")};
  return out;
}

FResult<std::vector<model::TimelineEvent>> timeline(const github::GitHub& gh, const model::PrKey& key) {
  auto data = TRY(gh.gql(timeline_query(), TRY(github::vars(key))));
  const Json* nodes = at(data, "/repository/pullRequest/timelineItems/nodes");
  // An answer without the nodes gives an empty timeline, not a failure.
  return map_timeline(nodes ? *nodes : Json::array());
}

FResult<std::vector<model::PrCommit>> commits(const github::GitHub& gh, const model::PrKey& key) {
  auto paged = TRY(gh.client->get_paged(TRY(gh.pulls_url(key)) + "/commits?per_page=100", *gh.auth));
  std::vector<model::PrCommit> out;
  for (const auto& c : paged.items) out.push_back(map_commit(c));
  return out;
}

// The commit's changed files as patches; GitHub lists at most 300 files of a commit, so a list
// that long may have been cut.
FResult<std::pair<std::string, bool>> commit_patch(const github::GitHub& gh, const model::PrKey& key, std::string_view sha) {
  constexpr std::size_t kListedAtMost = 300;
  auto url = TRY(gh.repo_api(key)) + "/commits/" + std::string(sha);
  auto answer = TRY(gh.client->get_json_cached(url, *gh.auth));
  // An answer without a list of files becomes an empty array, which gives an empty patch that is
  // not marked as cut.
  nlohmann::json files = answer.is_object() && answer.contains("files") && answer["files"].is_array() ? answer["files"] : nlohmann::json::array();
  bool cut = files.size() >= kListedAtMost;
  // No path is passed, so the patches of all listed files are joined. The flag is set from 300
  // files on, so a commit with exactly 300 is also marked as possibly cut.
  return std::pair{github::assemble_patches(files, std::nullopt), cut};
}

}  // namespace kivo::forge::github_ops

namespace kivo::forge::github {

// Splits at line breaks and drops a trailing carriage return from each line. Text ending in a line
// break yields a last empty line, as "a\n" gives "a" and "", so joining the lines again keeps that
// break.
std::vector<std::string> merge_info_lines(std::string_view query) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('\n', start);
    std::string line(query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("viewerMerge") == std::string::npos) out.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace kivo::forge::github
