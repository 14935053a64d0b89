/*
 * Turns Bitbucket Data Center's JSON answers into the provider-neutral checks, commits and
 * timeline. The fetching functions build an address, read the pages through `dc.paged` and pass
 * the values to a map function that sends no request itself, and a failed request returns before
 * any mapping. Checks take one step more: the pull request is read first, because statuses belong
 * to its head commit. Commits and activities are walked backwards, reversing the host's order. The
 * merge answer is fixed and asks the host nothing.
 */
#include "forge/providers/bitbucket_dc/workflow.hpp"

#include <map>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/ci/ci.hpp"
#include "forge/providers/bitbucket/workflow.hpp"
#include "platform/text.hpp"

namespace kivo::forge::bitbucket_dc {

namespace {

// A missing or non-numeric date counts as 0, so a dated status replaces an undated one of the same
// key.
std::uint64_t added_at(const Json& v) {
  auto p = at(v, "/dateAdded");
  return p && p->is_number_unsigned() ? p->get<std::uint64_t>() : 0;
}

// Takes 7 to 64 hex digits in either case, which covers short hashes as well as full SHA-1 (40)
// and SHA-256 (64) ones.
bool hex_hash(std::string_view s) {
  if (s.size() < 7 || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

// Keeps one check per key. A later status wins only with a strictly newer date: of dates 5, 9 and
// 9 the second is kept.
model::ChecksResult map_checks(std::string_view host, std::string_view head, const std::vector<Json>& statuses) {
  // The pointers refer into `statuses`, so nothing is copied; the map also fixes the order in
  // which checks are built, by key.
  std::map<std::string, const Json*> kept;
  for (const auto& s : statuses) {
    auto key = str(s, "/key");
    auto it = kept.find(key);
    if (it == kept.end()) kept[key] = &s;
    else if (auto p = at(s, "/dateAdded"); p && p->is_number_unsigned() && added_at(s) > added_at(*it->second)) it->second = &s;
  }
  std::vector<model::Check> checks;
  for (const auto& [key, s] : kept) {
    // An unlisted or missing state becomes neutral rather than a failure.
    auto state = str(*s, "/state");
    auto c = bitbucket::status_check(host, key, *s,
                                     state == "SUCCESSFUL" ? "success" : state == "FAILED" ? "failure"
                                     : state == "INPROGRESS" ? "pending"
                                     : state == "CANCELLED"  ? "cancelled"
                                                             : "neutral");
    // The host's one date serves as the completion time, so a pending check must not receive it.
    if (auto done = ms_time(*s, "/dateAdded"); !done.empty() && c.state != "pending") c.completed_at = done;
    checks.push_back(std::move(c));
  }
  // The count passed along is that of the statuses read, before those sharing a key were folded
  // together.
  return bitbucket::status_result(head, std::move(checks), statuses.size());
}

FResult<model::ChecksResult> checks(const BitbucketDc& dc, const model::PrKey& key) {
  auto url = TRY(dc.pr_url(key));
  auto pr = TRY(dc.client->get_json_cached(url, *dc.auth));
  auto head = opt_str(pr, "/fromRef/latestCommit");
  // The head goes into an address: only a commit hash does.
  if (!head || !hex_hash(*head)) return fail_with(ForgeError::network("unexpected pull request shape"));
  auto statuses = TRY(dc.paged(
      fmt::format("{}{}/rest/build-status/latest/commits/{}?limit=100", accounts::web_base(dc.host), dc.base_path, *head), 1));
  return map_checks(dc.host, *head, statuses.values);
}

// The first line is the title and the trimmed rest the body: "Fix\n\nWhy" gives "Fix" and "Why". A
// message without a line break leaves the body as it was created.
model::PrCommit map_commit(const Json& commit) {
  model::PrCommit c;
  c.sha = str(commit, "/id");
  auto message = str(commit, "/message");
  auto brk = message.find('\n');
  if (brk == std::string::npos) {
    c.title = std::string(kivo::text::trim(message));
  } else {
    c.title = message.substr(0, brk);
    c.body = std::string(kivo::text::trim(std::string_view(message).substr(brk + 1)));
  }
  // An author without a slug gets no user record, yet still a name below.
  if (auto a = at(commit, "/author"); a && a->is_object() && a->contains("slug")) c.author = user_of(*a);
  if (auto d = opt_str(commit, "/author/displayName")) c.author_name = *d;
  else c.author_name = str(commit, "/author/name");
  c.authored_at = ms_time(commit, "/authorTimestamp");
  return c;
}

FResult<std::vector<model::PrCommit>> commits(const BitbucketDc& dc, const model::PrKey& key) {
  auto url = TRY(dc.pr_url(key));
  auto list = TRY(dc.paged(url + "/commits?limit=50", 5));
  std::vector<model::PrCommit> out;
  for (auto it = list.values.rbegin(); it != list.values.rend(); ++it) out.push_back(map_commit(*it));
  return out;
}

std::vector<model::TimelineEvent> map_activity(const std::vector<Json>& activities) {
  std::vector<model::TimelineEvent> out;
  for (auto it = activities.rbegin(); it != activities.rend(); ++it) {
    const Json& a = *it;
    auto action = str(a, "/action");
    model::TimelineEvent e;
    auto id = at(a, "/id");
    e.id = fmt::format("a{}", id && id->is_number_unsigned() ? id->get<std::uint64_t>() : 0);
    if (auto u = at(a, "/user")) e.actor = user_of(*u);
    e.at = ms_time(a, "/createdDate");
    if (action == "APPROVED") {
      e.kind = "review";
      e.state = "approved";
    } else if (action == "UNAPPROVED") {
      e.kind = "review";
      e.state = "dismissed";
    } else if (action == "REVIEWED") {
      // Only NEEDS_WORK asks for changes; any other reviewed status, or none, reads as a comment.
      e.kind = "review";
      e.state = str(a, "/reviewedStatus") == "NEEDS_WORK" ? "changesRequested" : "commented";
    } else if (action == "RESCOPED") {
      e.kind = "commits";
      e.sha = opt_str(a, "/fromHash");
      // The count stays unset when no commits were added, as when a rescope only removed some.
      if (auto added = at(a, "/added/commits"); added && added->is_array() && !added->empty()) e.count = added->size();
    } else if (action == "DECLINED") {
      e.kind = "closed";
    } else if (action == "REOPENED") {
      e.kind = "reopened";
    } else if (action == "MERGED") {
      e.kind = "merged";
    } else {
      // Any other action is dropped here, along with the half-filled event.
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

FResult<std::vector<model::TimelineEvent>> timeline(const BitbucketDc& dc, const model::PrKey& key) {
  auto url = TRY(dc.pr_url(key));
  auto list = TRY(dc.paged(url + "/activities?limit=100", 3));
  return map_activity(list.values);
}

model::MergeInfo merge_info() {
  model::MergeInfo m;
  m.state = "blocked";
  m.reasons.push_back(ci::reason("host", "Merge on the code host: merging from kivo isn't available on Bitbucket Data Center yet"));
  return m;
}

}  // namespace kivo::forge::bitbucket_dc
