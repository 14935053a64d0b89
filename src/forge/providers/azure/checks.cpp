// Checks of an Azure DevOps pull request (its statuses and the branch-policy evaluations of
// its project), the fixed merge information (merging is done on the web), and the history:
// its commits and timeline.
#include <fmt/format.h>

#include "forge/ci/ci.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/review/review.hpp"

namespace kivo::forge::azure {

namespace {

// Host answers are read leniently: `member` follows up to three nested names and gives null at the
// first absent one, and `str` turns null or a non-string into nullopt, so an odd field becomes a
// default instead of an exception. The pointers lead into the JSON passed in, which must outlive
// them. `checks` and `timeline` make their requests one after another and hand the results to
// `map_checks` and `map_timeline`. A failed request ends the whole answer, except for a refused
// policy read and, in `timeline`, a failed identity look-up.
const Json* member(const Json& j, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  const Json* cur = &j;
  for (auto name : {a, b, c}) {
    if (name.empty()) break;
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(name);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::optional<std::string> str(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Genre "ci" with name "build" gives "ci/build", and without a genre just "build". Statuses with
// neither share the empty key, so `map_checks` keeps one of them.
std::string status_key(const Json& status) {
  auto genre = str(member(status, "context", "genre")).value_or("");
  auto name = str(member(status, "context", "name")).value_or("");
  return genre.empty() ? name : genre + "/" + name;
}

// A missing or unknown state reads as pending, so it can never make the rollup a success.
std::string status_state(const std::string& state) {
  if (state == "error" || state == "failed") return "failure";
  if (state == "succeeded") return "success";
  if (state == "notApplicable") return "skipped";
  return "pending";
}

std::string policy_state(const std::string& state) {
  if (state == "approved") return "success";
  if (state == "rejected" || state == "broken") return "failure";
  if (state == "notApplicable") return "skipped";
  return "pending";
}

// Guards the id that `policies` puts into an artifact address: only hexadecimal digits and hyphens
// pass. The characters are taken as unsigned because `std::isxdigit` is undefined for negative
// values.
bool usable_project_id(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id)
    if (!(std::isxdigit(c) || c == '-')) return false;
  return true;
}

}  // namespace

model::MergeInfo hidden_merge_info() {
  model::MergeInfo m;
  m.state = "blocked";
  m.reasons.push_back(ci::reason("host", "Merging from kivo isn't available on this code host yet"));
  return m;
}

model::ChecksResult map_checks(std::string_view host, std::string_view head, const std::vector<Json>& statuses,
                               const std::vector<Json>& policies) {
  // Holds pointers into `statuses`, which therefore must not change while the map is in use.
  std::map<std::string, const Json*> newest;
  for (const auto& s : statuses) {
    auto key = status_key(s);
    auto it = newest.find(key);
    if (it == newest.end()) {
      newest.emplace(key, &s);
      continue;
    }
    auto kept = review::rfc3339_ms(str(member(*it->second, "creationDate")).value_or(""));
    auto mine = review::rfc3339_ms(str(member(s, "creationDate")).value_or(""));
    // On equal dates the later list entry wins. An entry without a readable date gives way to
    // whatever follows it, but never displaces a dated one.
    if (!kept || (mine && *mine >= *kept)) it->second = &s;
  }
  model::ChecksResult r;
  r.head_sha = std::string(head);
  for (const auto& [key, s] : newest) {
    model::Check c;
    c.id = "status:" + key;
    c.name = key;
    if (auto d = str(member(*s, "description")); d && !d->empty()) c.group = *d;
    c.state = status_state(str(member(*s, "state")).value_or(""));
    if (auto target = str(member(*s, "targetUrl"))) std::tie(c.url, c.external) = ci::details_url(host, target);
    c.started_at = str(member(*s, "creationDate"));
    // A pending status can have been updated too, so its update date must not pass for a
    // completion.
    if (c.state != "pending") c.completed_at = str(member(*s, "updatedDate"));
    r.checks.push_back(std::move(c));
  }
  for (const auto& p : policies) {
    auto enabled = member(p, "configuration", "isEnabled");
    auto deleted = member(p, "configuration", "isDeleted");
    // Only an explicit boolean drops an evaluation; with the flags absent it counts as enabled and
    // not deleted.
    if ((enabled && enabled->is_boolean() && !enabled->get<bool>()) || (deleted && deleted->is_boolean() && deleted->get<bool>()))
      continue;
    model::Check c;
    c.id = "policy:" + str(member(p, "evaluationId")).value_or("");
    c.name = str(member(p, "configuration", "type", "displayName")).value_or("Policy");
    c.group = "Policies";
    c.state = policy_state(str(member(p, "status")).value_or(""));
    if (auto blocking = member(p, "configuration", "isBlocking"); blocking && blocking->is_boolean()) c.required = blocking->get<bool>();
    c.started_at = str(member(p, "startedDate"));
    c.completed_at = str(member(p, "completedDate"));
    auto from = c.started_at ? review::rfc3339_ms(*c.started_at) : std::nullopt;
    auto to = c.completed_at ? review::rfc3339_ms(*c.completed_at) : std::nullopt;
    // Needs both dates in order, so a missing or earlier end leaves the duration unset. Dates
    // 90000 ms apart give 90.
    if (from && to && *to >= *from) c.duration_sec = (*to - *from) / 1000;
    r.checks.push_back(std::move(c));
  }
  ci::sort_checks(r.checks);
  // `all_of` is also true for an empty list, so a pull request without checks gets "none" rather
  // than "success".
  bool all_skipped = std::all_of(r.checks.begin(), r.checks.end(), [](const model::Check& c) { return c.state == "skipped"; });
  auto any = [&](const char* state) {
    return std::any_of(r.checks.begin(), r.checks.end(), [&](const model::Check& c) { return c.state == state; });
  };
  // The order is the precedence: one failure beside one pending check gives "failure", while
  // skipped checks beside a successful one give "success".
  r.rollup = all_skipped ? "none" : any("failure") ? "failure" : any("pending") ? "pending" : "success";
  return r;
}

// `pr` must be the pull request's own answer, since the artifact is named by the project id found
// in it, not by the project from `key`. Without a usable id the result is an empty list and no
// request is made.
FResult<std::vector<Json>> Azure::policies(const model::PrKey& key, const Json& pr) const {
  auto project_id = str(member(pr, "repository", "project", "id")).value_or("");
  if (!usable_project_id(project_id)) return std::vector<Json>();
  auto [project, repo] = TRY(parts(key));
  auto artifact = fmt::format("vstfs:///CodeReview/CodeReviewId/{}/{}", project_id, key.number);
  auto b = TRY(base());
  // The version mark is replaced right before sending, so with version 7.1 the address ends in
  // "7.1-preview.1". `enc` keeps the artifact's colon and slashes from being read as part of the
  // address.
  auto answer = call("GET", fmt::format("{}/{}/_apis/policy/evaluations?artifactId={}&api-version={}-preview.1", b, project,
                                        enc(artifact), kVersionMark),
                     std::nullopt);
  if (!answer) {
    auto kind = answer.error().kind;
    // A token that may not read policies still shows the statuses.
    if (kind == ForgeError::Kind::Scope || kind == ForgeError::Kind::NotFound || kind == ForgeError::Kind::Bad)
      return std::vector<Json>();
    // Other failures are passed on, so an outage does not look like a pull request without
    // policies.
    return fail_with(answer.error());
  }
  auto list = member(*answer, "value");
  if (!list || !list->is_array()) return std::vector<Json>();
  return std::vector<Json>(list->begin(), list->end());
}

FResult<model::ChecksResult> Azure::checks(const model::PrKey& key) const {
  // The value is used whether or not the read came back fresh, because `policies` needs the
  // project id either way.
  auto pr = TRY(cond(with_v(TRY(pr_url(key))))).value;
  auto l = TRY(latest(key));
  auto answer = TRY(call("GET", TRY(sub(key, "statuses", "")), std::nullopt));
  std::vector<Json> statuses;
  if (auto list = member(answer, "value"); list && list->is_array()) statuses.assign(list->begin(), list->end());
  auto evaluations = TRY(policies(key, pr));
  // The latest iteration's source commit only labels the result as its head; the statuses are not
  // filtered by it.
  return map_checks(host, l.source_commit, statuses, evaluations);
}

}  // namespace kivo::forge::azure

namespace kivo::forge::azure {

namespace {

std::string trimmed(std::string_view text) {
  auto is_space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// 0 stands for an id that is missing, negative or not an integer. Unsigned values are tested
// first, so large ones never pass through a signed type.
std::uint64_t id_of(const Json& j) {
  auto v = member(j, "id");
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return 0;
}

}  // namespace

// The first line becomes the title and the rest the body, both trimmed: "Fix\r\n\r\nDetails" gives
// "Fix" and "Details". Without a line break the whole comment is the title and the body stays
// unset.
model::PrCommit map_commit(const Json& commit) {
  model::PrCommit c;
  c.sha = str(member(commit, "commitId")).value_or("");
  auto comment = str(member(commit, "comment")).value_or("");
  auto nl = comment.find('\n');
  c.title = trimmed(std::string_view(comment).substr(0, nl));
  if (nl != std::string::npos) c.body = trimmed(std::string_view(comment).substr(nl + 1));
  c.author_name = str(member(commit, "author", "name")).value_or("");
  c.authored_at = str(member(commit, "author", "date")).value_or("");
  return c;
}

std::vector<model::TimelineEvent> map_timeline(const Json& pr, std::vector<Json> iterations, const std::optional<Me>& me) {
  // Events follow the iteration ids, not the dates; `iterations` is taken by value so it can be
  // sorted here.
  std::stable_sort(iterations.begin(), iterations.end(), [](const Json& a, const Json& b) { return id_of(a) < id_of(b); });
  std::vector<model::TimelineEvent> out;
  for (const auto& it : iterations) {
    auto reason = str(member(it, "reason")).value_or("");
    // The iteration that opened the pull request is recognised by its reason, not by its position.
    if (reason == "create") continue;
    model::TimelineEvent e;
    e.id = fmt::format("iteration:{}", id_of(it));
    e.kind = reason == "forcePush" ? "forcePush" : "commits";
    if (auto author = member(it, "author")) e.actor = user_of(*author, me);
    e.at = str(member(it, "createdDate")).value_or("");
    e.sha = str(member(it, "sourceRefCommit", "commitId"));
    out.push_back(std::move(e));
  }
  auto status = str(member(pr, "status")).value_or("");
  // Any other status adds no closing event. The event goes last without its date being compared
  // with the pushes.
  if (status == "completed" || status == "abandoned") {
    model::TimelineEvent e;
    e.id = status == "completed" ? "status:merged" : "status:closed";
    e.kind = status == "completed" ? "merged" : "closed";
    if (auto by = member(pr, "closedBy")) e.actor = user_of(*by, me);
    e.at = str(member(pr, "closedDate")).value_or("");
    out.push_back(std::move(e));
  }
  return out;
}

// The answer's list is walked backwards to put the oldest commit first. The limit of 100 applies
// before that reversal, so it cuts the far end of the host's order.
FResult<std::vector<model::PrCommit>> Azure::commits(const model::PrKey& key) const {
  auto answer = TRY(call("GET", TRY(sub(key, "commits", "$top=100")), std::nullopt));
  std::vector<model::PrCommit> out;
  if (auto list = member(answer, "value"); list && list->is_array())
    for (auto it = list->rbegin(); it != list->rend(); ++it) out.push_back(map_commit(*it));
  return out;
}

FResult<std::vector<model::TimelineEvent>> Azure::timeline(const model::PrKey& key) const {
  std::optional<Me> who;
  // Identity is optional here: when `me` fails, the events are still mapped, just without knowing
  // which user is the account's own.
  if (auto m = me()) who = *m;
  auto pr = TRY(call("GET", with_v(TRY(pr_url(key))), std::nullopt));
  auto iters = TRY(iterations(key)).second;
  return map_timeline(pr, std::move(iters), who);
}

}  // namespace kivo::forge::azure
