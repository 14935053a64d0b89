// Gitea commit statuses as checks, and merging: what the repository allows and the merge
// itself with its three outcomes.
#include <fmt/format.h>

#include "forge/ci/ci.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/gitea/write.hpp"
#include "forge/review/review.hpp"
#include "platform/json/json.hpp"

namespace kivo::forge::gitea {

namespace {

using model::PrKey;
using OJson = nlohmann::ordered_json;

// The page size asked for; the loop in `checks` also copes with a host that returns smaller pages.
constexpr std::size_t kStatusPage = 50;
// Reading stops once more than this many are collected, and the surplus is cut. With full pages,
// 100 after page two still allows a third, which shows whether there are more.
constexpr std::size_t kMaxChecks = 100;
constexpr int kStatusPages = 4;

// A string in "status" takes precedence over "state". Both failure and error count as failing, and
// an unlisted word is neutral.
std::string check_state(const Json& item) {
  std::string word = item.is_object() && item.contains("status") && item["status"].is_string() ? st(item, "/status")
                                                                                             : st(item, "/state");
  if (word == "success") return "success";
  if (word == "failure" || word == "error") return "failure";
  if (word == "pending") return "pending";
  return "neutral";
}

Check check_of(std::string_view host, const Json& item) {
  Check c;
  c.id = fmt::format("status:{}", num(item, "/id"));
  c.name = st(item, "/context");
  if (auto g = opt(item, "/description"); g && !g->empty()) c.group = std::move(g);
  c.state = check_state(item);
  auto [url, external] = ci::details_url(host, opt(item, "/target_url"));
  c.url = std::move(url);
  c.external = std::move(external);
  c.started_at = opt(item, "/created_at");
  // A pending status has no end yet, so its update time is not taken as one.
  if (c.state != "pending") {
    c.completed_at = opt(item, "/updated_at");
    if (c.started_at && c.completed_at) {
      auto a = review::rfc3339_ms(*c.started_at);
      auto b = review::rfc3339_ms(*c.completed_at);
      // A duration needs both times readable and in order; it is cut to whole seconds, so 1999 ms
      // gives 1.
      if (a && b && *b >= *a) c.duration_sec = (*b - *a) / 1000;
    }
  }
  return c;
}

// A missing, null or non-boolean member reads as false, so an option the host doesn't report
// counts as off.
bool flag_true(const Json& v, const char* name) {
  return v.is_object() && v.contains(name) && v[name].is_boolean() && v[name].get<bool>();
}

OJson reason(std::string_view code, std::string_view message) { return OJson{{"code", code}, {"message", message}}; }

}  // namespace

// The host's combined state decides the rollup when it is a known word; otherwise the checks
// decide. `checks` relies on that second path after reading several pages.
ChecksResult map_checks(std::string_view host, std::string_view head, const Json& combined) {
  ChecksResult r;
  r.head_sha = std::string(head);
  if (combined.is_object() && combined.contains("statuses") && combined["statuses"].is_array())
    for (const auto& item : combined["statuses"]) r.checks.push_back(check_of(host, item));
  // Without checks the rollup is "none", whatever combined state the host sent.
  if (r.checks.empty()) {
    r.rollup = "none";
    return r;
  }
  ci::sort_checks(r.checks);
  auto state = st(combined, "/state");
  if (state == "error" || state == "failure") r.rollup = "failure";
  else if (state == "success") r.rollup = "success";
  else if (state == "pending") r.rollup = "pending";
  else {
    // One failure outweighs any pending check, and pending outweighs success. Neutral checks don't
    // hold it back: success plus neutral gives "success".
    bool failing = false, pending = false;
    for (const auto& c : r.checks) {
      failing = failing || c.state == "failure";
      pending = pending || c.state == "pending";
    }
    r.rollup = failing ? "failure" : pending ? "pending" : "success";
  }
  return r;
}

// Reads the head from the pull request, then collects that commit's statuses page by page and maps
// them together. A failed page fails the whole call, so a partial list isn't passed off as
// complete.
FResult<ChecksResult> Gitea::checks(const PrKey& key) const {
  auto url = TRY(pr_url(key));
  auto pull = TRY(http->get_json_cached(url, *auth));
  auto head = st(pull, "/head/sha");
  if (head.empty()) return fail_with(ForgeError::network("unexpected pull request shape"));
  auto status = TRY(repo_url(key)) + "/commits/" + enc(head) + "/status";
  std::vector<Json> collected;
  std::uint64_t total = 0;
  Json combined;
  int read = 0;
  for (int page = 1; page <= kStatusPages; ++page) {
    auto answer = TRY(http->get_json_cached(fmt::format("{}?page={}&limit={}", status, page, kStatusPage), *auth));
    ++read;
    std::size_t brought = 0;
    if (answer.is_object() && answer.contains("statuses") && answer["statuses"].is_array()) {
      brought = answer["statuses"].size();
      for (auto& s : answer["statuses"]) collected.push_back(s);
    }
    // The largest total seen is kept, so a page that omits it or reports less can't lower it.
    total = std::max(total, num(answer, "/total_count"));
    // Moved only after its statuses and total were read, since `answer` is spent afterwards.
    if (page == 1) combined = std::move(answer);
    // An empty page ends the loop even if the total promises more. A short page goes on only while
    // the total exceeds what was collected: 30 of 70 asks for the next page.
    bool more = brought > 0 && (brought >= kStatusPage || collected.size() < total) && collected.size() <= kMaxChecks;
    if (!more) break;
  }
  bool truncated = false;
  if (collected.size() > kMaxChecks) {
    collected.resize(kMaxChecks);
    truncated = true;
  } else {
    // Below the cap the list can still be incomplete, when the page limit ended the loop: four
    // pages of 20 with a total of 90 leave 80 and set the flag.
    truncated = total > collected.size();
  }
  if (!combined.is_object()) combined = Json::object();
  // The first page's state is cleared once a second page was read, so that `map_checks` derives
  // the rollup from the collected checks.
  if (read >= 2) combined["state"] = nullptr;
  combined["statuses"] = std::move(collected);
  auto r = map_checks(host, head, combined);
  r.truncated = truncated;
  return r;
}

// A rollup from the first page alone, for one request. Any failure becomes "none", so callers
// can't tell it from a commit without checks.
std::string Gitea::head_rollup(const PrKey& key, std::string_view head) const {
  auto repo = repo_url(key);
  if (!repo) return "none";
  auto answer = http->get_json_cached(fmt::format("{}/commits/{}/status?page=1&limit={}", *repo, enc(head), kStatusPage), *auth);
  if (!answer) return "none";
  return map_checks(host, head, *answer).rollup;
}

// Combines the pull request with the repository's settings. Either request failing fails the call,
// while the checks only add a warning.
FResult<OJson> Gitea::merge_info(const PrKey& key) const {
  auto url = TRY(pr_url(key));
  auto pull = TRY(http->get_json_cached(url, *auth));
  auto repo_address = TRY(repo_url(key));
  auto repo = TRY(http->get_json_cached(repo_address, *auth));
  std::vector<std::string> methods;
  if (flag_true(repo, "allow_merge_commits")) methods.emplace_back("merge");
  if (flag_true(repo, "allow_squash_merge")) methods.emplace_back("squash");
  if (flag_true(repo, "allow_rebase")) methods.emplace_back("rebase");
  if (flag_true(repo, "allow_fast_forward_only_merge")) methods.emplace_back("ff");
  auto style = st(repo, "/default_merge_style");
  // Gitea's own style words; any other word names no method of ours.
  std::string mapped = style == "fast-forward-only" ? "ff"
                       : (style == "merge" || style == "squash" || style == "rebase") ? style
                                                                                     : std::string();
  // The repository's default is used only if that method is also allowed; otherwise the first
  // allowed one in the order above. With none allowed, the member is left out.
  std::optional<std::string> default_method;
  if (std::find(methods.begin(), methods.end(), mapped) != methods.end()) default_method = mapped;
  else if (!methods.empty()) default_method = methods.front();

  std::string state;
  OJson reasons = OJson::array();
  // The order matters: a merged pull request is also closed on the host, so merged is tested
  // first, and a draft is reported as such before its conflicts.
  if (flag_true(pull, "merged")) state = "merged";
  else if (st(pull, "/state") == "closed") state = "closed";
  else if (flag_true(pull, "draft") || wip_title(st(pull, "/title"))) {
    state = "draft";
    reasons.push_back(reason("draft", "This pull request is a draft (work in progress)"));
  } else if (pull.is_object() && pull.contains("mergeable") && pull["mergeable"].is_boolean() && !pull["mergeable"].get<bool>()) {
    // Only an explicit false lands here; a missing or non-boolean answer counts as ready.
    state = "conflicts";
    reasons.push_back(reason("conflicts",
                             "This branch has conflicts that must be resolved (or the code host is still checking it)"));
  } else {
    state = "ready";
  }
  OJson warnings = OJson::array();
  // The extra requests are made only when a merge is possible. Failing checks warn without
  // changing the state, and an error reading them is ignored.
  if (state == "ready")
    if (auto c = checks(key); c && c->rollup == "failure") warnings.push_back(reason("checksFailing", "Some checks are failing"));
  // `at` throws on a missing member, so the tests must come before it.
  bool push = repo.is_object() && repo.contains(Json::json_pointer("/permissions/push")) &&
              repo.at(Json::json_pointer("/permissions/push")).is_boolean() &&
              repo.at(Json::json_pointer("/permissions/push")).get<bool>();
  OJson info;
  info["state"] = state;
  info["reasons"] = std::move(reasons);
  info["warnings"] = std::move(warnings);
  info["methods"] = methods;
  if (default_method) info["defaultMethod"] = *default_method;
  info["headSha"] = st(pull, "/head/sha");
  info["baseRef"] = st(pull, "/base/ref");
  info["headRef"] = st(pull, "/head/ref");
  info["viewerCanMerge"] = push;
  info["defaults"] = OJson{{"squash", OJson{{"title", st(pull, "/title")}}}};
  info["mergeOngoing"] = false;
  info["canAutoMerge"] = false;
  info["autoMergeMethods"] = OJson::array();
  return info;
}

// Accepted means a 2xx answer, Unconfirmed that the merge may or may not have happened, and an
// error that it was refused or never sent.
FResult<MergeSend> Gitea::merge(const PrKey& key, const MergeAsk& ask) const {
  std::string style;
  if (ask.method == "merge" || ask.method == "squash" || ask.method == "rebase") style = ask.method;
  else if (ask.method == "ff") style = "fast-forward-only";
  else return fail_with(ForgeError::bad(fmt::format("unknown merge method {}", ask.method)));
  // Gitea compares this commit with the current head and refuses the merge if the branch has moved
  // since.
  Json body{{"Do", style}, {"head_commit_id", ask.head_sha}};
  if (ask.title) body["MergeTitleField"] = *ask.title;
  if (ask.message) body["MergeMessageField"] = *ask.message;
  auto url = TRY(pr_url(key));
  auto r = http->send_with(std::chrono::seconds(90), "POST", url + "/merge", auth, {}, http::RequestBody::json(body));
  if (!r) {
    // A lost connection or timeout doesn't tell whether the host carried out the merge, so it must
    // not be reported as a failure.
    if (r.error().kind == ForgeError::Kind::Network) return MergeSend{MergeSendKind::Unconfirmed, r.error().text};
    return fail_with(std::move(r).error());
  }
  if (r->status >= 200 && r->status < 300) return MergeSend{MergeSendKind::Accepted, {}};
  // Rate limiting is tested before the general mapping, so the caller gets the reset time.
  if (auto at = http::rate_reset(r->status, r->headers))
    return fail_with(ForgeError::rate(fmt::format("HTTP {}", r->status), *at));
  if (auto e = merge_error(r->status, r->text)) return fail_with(http::scrub_err(std::move(*e), auth->token));
  // A status that `merge_error` doesn't map settles nothing, so the outcome stays open.
  return MergeSend{MergeSendKind::Unconfirmed, fmt::format("HTTP {}", r->status)};
}

}  // namespace kivo::forge::gitea
