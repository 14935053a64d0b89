/*
 * Turns Bitbucket Cloud's JSON answers into the shared workflow records. Each fetching function
 * resolves the pull request's URL, reads a list under it and passes the plain JSON to a map_
 * function, which sends nothing itself. Checks take one more step: status_check makes a record
 * from one status, and status_result sorts them, adds the rollup and marks a possibly incomplete
 * list. Commits and activity are both walked from the back of the host's list, and for activity
 * the result depends on that order.
 */
#include "forge/providers/bitbucket/workflow.hpp"

#include <map>

#include <fmt/format.h>

#include "forge/ci/ci.hpp"
#include "forge/hosts.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/review/review.hpp"
#include "platform/text.hpp"

namespace kivo::forge::bitbucket {

// Keeps one status per key, the one with the greatest "updated_on". The times are compared as
// text, which orders them by time as long as they share one format and offset. On a tie the status
// met first stays.
model::ChecksResult map_checks(std::string_view host, std::string_view head, const std::vector<Json>& statuses) {
  std::map<std::string, const Json*> kept;
  for (const auto& s : statuses) {
    auto key = str(s, "/key");
    auto it = kept.find(key);
    if (it == kept.end() || str(s, "/updated_on") > str(*it->second, "/updated_on")) kept[key] = &s;
  }
  std::vector<model::Check> checks;
  for (const auto& [key, s] : kept) {
    auto state = str(*s, "/state");
    auto c = status_check(host, key, *s,
                          state == "SUCCESSFUL" ? "success" : state == "FAILED" ? "failure"
                          : state == "INPROGRESS" ? "pending"
                          : state == "STOPPED"    ? "cancelled"
                                                  : "neutral");
    c.started_at = opt_str(*s, "/created_on");
    if (c.state != "pending") {
      c.completed_at = opt_str(*s, "/updated_on");
      auto a = review::rfc3339_ms(str(*s, "/created_on"));
      auto b = review::rfc3339_ms(str(*s, "/updated_on"));
      // Whole seconds, rounded down: 90,500 ms gives 90. An unreadable time, or an end before the
      // start, leaves the duration unset.
      if (a && b && *b >= *a) c.duration_sec = (*b - *a) / 1000;
    }
    checks.push_back(std::move(c));
  }
  // Passes the number of statuses read, not of checks kept: 100 statuses that shrink to 90 checks
  // must still count as a full page.
  return status_result(head, std::move(checks), statuses.size());
}

model::Check status_check(std::string_view host, const std::string& key, const Json& status, std::string state) {
  model::Check c;
  c.id = "status:" + key;
  auto name = str(status, "/name");
  c.name = name.empty() ? key : name;
  if (auto d = str(status, "/description"); !d.empty()) c.group = d;
  c.state = std::move(state);
  auto [url, external] = ci::details_url(host, opt_str(status, "/url"));
  c.url = url;
  c.external = external;
  return c;
}

model::ChecksResult status_result(std::string_view head, std::vector<model::Check> checks, std::size_t listed) {
  model::ChecksResult out;
  out.head_sha = std::string(head);
  out.checks = std::move(checks);
  ci::sort_checks(out.checks);
  out.rollup = ci::rollup(out.checks);
  out.truncated = listed >= 100;
  return out;
}

FResult<model::ChecksResult> checks(const Bitbucket& bb, const model::PrKey& key) {
  auto url = TRY(bb.pr_url(key));
  auto pr = TRY(bb.client->get_json_cached(url, *bb.auth));
  // The pull request's own hash goes through full_sha first, and its result is what the checks are
  // reported for.
  auto head = TRY(full_sha(bb, key, str(pr, "/source/commit/hash")));
  auto statuses = TRY(bb.client->get_values(url + "/statuses?pagelen=100", *bb.auth, 1));
  return map_checks(bb.host, head, statuses.items);
}

model::PrCommit map_commit(const Json& commit, const Me* me) {
  model::PrCommit c;
  c.sha = str(commit, "/hash");
  auto message = str(commit, "/message");
  auto brk = message.find('\n');
  if (brk == std::string::npos) {
    c.title = std::string(kivo::text::trim(message));
  } else {
    // The first line as the host wrote it: blanks or a carriage return at its end stay.
    c.title = message.substr(0, brk);
    c.body = std::string(kivo::text::trim(std::string_view(message).substr(brk + 1)));
  }
  if (auto u = at(commit, "/author/user"); u && !u->is_null()) c.author = user_of(*u, me);
  // The raw author reads like "Name <mail>". Cutting at " <" leaves "Name", and a raw text without
  // that mark is used whole. The name is set even when no host user is linked.
  auto raw = str(commit, "/author/raw");
  auto mail = raw.find(" <");
  c.author_name = mail == std::string::npos ? raw : raw.substr(0, mail);
  c.authored_at = str(commit, "/date");
  return c;
}

FResult<std::vector<model::PrCommit>> commits(const Bitbucket& bb, const model::PrKey& key) {
  auto me = bb.me();
  auto url = TRY(bb.pr_url(key));
  auto list = TRY(bb.client->get_values(url + "/commits?pagelen=50", *bb.auth, 5));
  std::vector<model::PrCommit> out;
  for (auto it = list.items.rbegin(); it != list.items.rend(); ++it) out.push_back(map_commit(*it, me ? &*me : nullptr));
  return out;
}

// Walks the entries from last to first, so that `earlier` holds the source hash of the update
// visited before. Hashes visited as A, A, B give one "commits" event, with sha B: the first A only
// sets the starting point.
std::vector<model::TimelineEvent> map_activity(const std::vector<Json>& entries, const Me* me) {
  std::vector<model::TimelineEvent> out;
  std::optional<std::string> earlier;
  std::size_t n = 0;
  // `n` moves on for skipped entries too, so ids may have gaps, such as "a0" then "a2".
  for (auto it = entries.rbegin(); it != entries.rend(); ++it, ++n) {
    const Json& e = *it;
    if (!e.is_object()) continue;
    model::TimelineEvent ev;
    ev.id = fmt::format("a{}", n);
    auto actor = [&](const char* pointer) -> std::optional<model::User> {
      auto u = at(e, pointer);
      if (!u) return std::nullopt;
      return user_of(*u, me);
    };
    if (e.contains("approval") || e.contains("changes_requested")) {
      bool approval = e.contains("approval");
      std::string base = approval ? "/approval" : "/changes_requested";
      ev.kind = "review";
      ev.actor = actor((base + "/user").c_str());
      ev.at = str(e, base + "/date");
      ev.state = approval ? "approved" : "changesRequested";
      out.push_back(std::move(ev));
    } else if (e.contains("update")) {
      ev.actor = actor("/update/author");
      ev.at = str(e, "/update/date");
      auto state = str(e, "/update/state");
      auto hash = opt_str(e, "/update/source/commit/hash");
      bool push = false;
      if (state == "SUPERSEDED" || state == "DECLINED") ev.kind = "closed";
      else if (state == "MERGED") ev.kind = "merged";
      else if (earlier && hash && *hash != *earlier) {
        ev.kind = "commits";
        ev.sha = hash;
        push = true;
      }
      // Remembered for closing and merging updates as well, so the next update is compared with
      // the latest hash seen, whatever event it came with.
      if (hash) earlier = hash;
      // An update that neither ends the pull request nor moves its source has no kind and is
      // dropped.
      if (!ev.kind.empty() && (push || ev.kind != "commits")) out.push_back(std::move(ev));
    }
  }
  return out;
}

FResult<std::vector<model::TimelineEvent>> timeline(const Bitbucket& bb, const model::PrKey& key) {
  auto url = TRY(bb.pr_url(key));
  auto me = bb.me();
  auto list = TRY(bb.client->get_values(url + "/activity?pagelen=50", *bb.auth, 3));
  return map_activity(list.items, me ? &*me : nullptr);
}

model::MergeInfo merge_info() {
  model::MergeInfo m;
  m.state = "blocked";
  m.reasons.push_back(ci::reason(
      "host", fmt::format("Merge on {}: this code host cannot refuse a merge when new commits arrive", hosts::kBitbucket)));
  return m;
}

}  // namespace kivo::forge::bitbucket
