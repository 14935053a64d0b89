/*
 * Translates GitLab JSON about a merge request into the provider-neutral workflow types.
 * map_merge_info settles the state first, then the merge methods, then walks a ladder of reasons
 * against auto-merge that reads the fields set before it, so that order matters. map_checks takes
 * its rows from the job list but its rollup from the head pipeline's own status, and map_timeline
 * sorts system notes into kinds by the wording of their first line. Small readers in the unnamed
 * namespace let lookups on absent or mistyped values end in a fallback.
 */
#include "forge/providers/gitlab/ops.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "forge/ci/ci.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/review/review.hpp"
#include "platform/glib.hpp"
#include "platform/text.hpp"

namespace kivo::forge::gitlab_ops {

namespace {

using gitlab::opt_num;
using gitlab::opt_st;
using gitlab::st;

// Gives null both for a missing key and when v is no object, so lookups can be chained on a null
// answer. A key that holds JSON null still gives a pointer, and that pointer is good only while v
// lives.
const Json* member(const Json& v, const char* name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

// Only a JSON true counts: the string "true", the number 1, null and a missing key all give false.
bool bool_true(const Json& v, const char* name) {
  const Json* x = member(v, name);
  return x && x->is_boolean() && x->get<bool>();
}

// Shared by the merge info and the checks, so both name the same commit for the same merge
// request.
std::string head_of(const Json& mr) {
  if (auto h = opt_st(mr, "/diff_refs/head_sha")) return *h;
  return st(mr, "/sha");
}

// The outcome for one status word. A null code means that the state needs no reason, and its
// message is then null too and must not be formatted.
struct Status {
  const char* state;
  const char* code;
  const char* message;
};

// The state and the one reason of an open merge request's detailed merge status.
model::MergeInfo open_state(std::string_view detailed) {
  model::MergeInfo m;
  // Searched for an exact word. The empty word has its own row, so a blank status reads as
  // checking instead of falling through to the blocked case below.
  static const std::pair<std::string_view, Status> table[] = {
      {"", {"checking", "checking", "Checking mergeability…"}},
      {"checking", {"checking", "checking", "Checking mergeability…"}},
      {"unchecked", {"checking", "checking", "Checking mergeability…"}},
      {"preparing", {"checking", "checking", "Checking mergeability…"}},
      {"approvals_syncing", {"checking", "checking", "Checking mergeability…"}},
      {"mergeable", {"ready", nullptr, nullptr}},
      {"not_open", {"closed", nullptr, nullptr}},
      {"conflict", {"conflicts", "conflicts", "This branch has conflicts"}},
      {"broken_status", {"conflicts", "conflicts", "The branch cannot be merged"}},
      {"need_rebase", {"behind", "behind", "The branch must be rebased onto the target branch"}},
      {"draft_status", {"draft", "draft", "This merge request is still a draft"}},
      {"not_approved", {"blocked", "reviewRequired", "Approvals required"}},
      {"requested_changes", {"blocked", "changesRequested", "Changes requested"}},
      {"ci_must_pass", {"blocked", "checksFailing", "The pipeline must succeed"}},
      {"ci_still_running", {"blocked", "checksPending", "The pipeline is still running"}},
      {"discussions_not_resolved", {"blocked", "threads", "Unresolved threads must be resolved"}},
      {"blocked_status", {"blocked", "protected", "Blocked by another merge request"}},
      {"merge_request_blocked", {"blocked", "protected", "Blocked by another merge request"}},
  };
  for (const auto& [word, s] : table) {
    if (word != detailed) continue;
    m.state = s.state;
    if (s.code) m.reasons.push_back(ci::reason(s.code, s.message));
    return m;
  }
  // A word the table lacks still blocks the merge and is shown with spaces for underscores:
  // "locked_paths" becomes "Blocked: locked paths".
  std::string spaced(detailed);
  for (char& c : spaced)
    if (c == '_') c = ' ';
  m.state = "blocked";
  m.reasons.push_back(ci::reason("protected", fmt::format("Blocked: {}", spaced)));
  return m;
}

// When utf8_down gives no result the text is kept as it is, so a note can still be classified.
std::string lower(std::string_view s) { return glib::utf8_down(s).value_or(std::string(s)); }

// The whole word must be digits after at most one plus sign: "+12" gives 12, while "12a", "-3",
// "++1", an empty word and a number past 64 bits give nothing.
std::optional<std::uint64_t> unsigned_word(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Takes the job's own duration in seconds when it is a number, otherwise the span between its
// timestamps. Nothing is returned when either time is unreadable or the finish precedes the start.
std::optional<std::uint64_t> duration_of(const Json& job) {
  const Json* d = member(job, "duration");
  if (d && d->is_number()) {
    double v = std::round(d->get<double>());
    // The negated comparison also catches NaN, along with zero and negatives; 0.4 has already been
    // rounded to 0.
    if (!(v > 0)) return 0;
    // As a double this literal is 2^64, one past the largest result. Converting a value that large
    // to an integer is undefined, so it is clamped first.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
  }
  auto start = review::rfc3339_ms(st(job, "/started_at"));
  auto finish = review::rfc3339_ms(st(job, "/finished_at"));
  if (!start || !finish || *finish < *start) return std::nullopt;
  // Cut off rather than rounded: a span of 90,700 ms gives 90, while a reported duration of 90.7
  // gives 91.
  return (*finish - *start) / 1000;
}

}  // namespace

model::MergeInfo map_merge_info(const Json& mr, const Json& project) {
  auto state = st(mr, "/state");
  auto detailed = st(mr, "/detailed_merge_status");
  model::MergeInfo m;
  // The plain state wins over the detailed status, so a merged or closed request gets no blocking
  // reasons whatever the detailed word still says.
  if (state == "merged") m.state = "merged";
  else if (state == "closed" || state == "locked") m.state = "closed";
  else m = open_state(detailed);

  std::string base = st(project, "/merge_method") == "ff" ? "ff" : "merge";
  // Decides which methods are offered and which is the default. For an ff project, default_on
  // gives squash and ff with squash as default; default_off, a missing option or an unfamiliar
  // word gives ff and squash with ff as default.
  auto squash = opt_st(project, "/squash_option").value_or("default_off");
  if (squash == "never") {
    m.methods = {base};
    m.default_method = base;
  } else if (squash == "default_on") {
    m.methods = {"squash", base};
    m.default_method = "squash";
  } else if (squash == "always") {
    m.methods = {"squash"};
    m.default_method = "squash";
  } else {
    m.methods = {base, "squash"};
    m.default_method = base;
  }

  m.head_sha = head_of(mr);
  m.base_ref = st(mr, "/target_branch");
  m.head_ref = st(mr, "/source_branch");
  const Json* user = member(mr, "user");
  const Json* can = user ? member(*user, "can_merge") : nullptr;
  // Without an explicit true the viewer counts as unable to merge, which also rules out auto-merge
  // below.
  m.viewer_can_merge = can && can->is_boolean() && can->get<bool>();
  m.merge_ongoing = bool_true(mr, "merge_ongoing") || state == "locked" || st(mr, "/merge_status") == "checking" ||
                    detailed == "checking";

  // The first matching test supplies the reason, so a draft the viewer may not merge is reported
  // as a draft. An unreadable merge train setting is refused rather than taken as off. What passes
  // every test is an open request the viewer may merge whose detailed status is ci_still_running.
  const Json* trains = member(project, "merge_trains_enabled");
  if (!trains || !trains->is_boolean())
    m.auto_merge_reason = "The repository's merge settings could not be read — use the code host";
  else if (trains->get<bool>()) m.auto_merge_reason = "This repository uses a merge queue — use the code host";
  else if (m.merge_ongoing) m.auto_merge_reason = "The code host is merging this merge request";
  else if (m.state == "draft") m.auto_merge_reason = "This merge request is still a draft";
  else if (m.state == "merged" || m.state == "closed") m.auto_merge_reason = "This merge request is not open";
  else if (!m.viewer_can_merge) m.auto_merge_reason = "You don't have permission to merge";
  else if (m.state == "ready") m.auto_merge_reason = "Nothing to wait for — merge now";
  else if (detailed != "ci_still_running") m.auto_merge_reason = "Available while the pipeline is running";
  if (!m.auto_merge_reason) {
    m.can_auto_merge = true;
    m.auto_merge_methods = m.methods;
  }
  return m;
}

std::optional<std::string> message_of(const std::optional<std::string>& title, const std::optional<std::string>& message) {
  // Both are views into the caller's strings. Text made of whitespace alone trims to empty and
  // counts as absent.
  std::string_view t = title ? text::trim_unicode(*title) : std::string_view();
  std::string_view b = message ? text::trim_unicode(*message) : std::string_view();
  if (!t.empty() && !b.empty()) return fmt::format("{}\n\n{}", t, b);
  if (!t.empty()) return std::string(t);
  if (!b.empty()) return std::string(b);
  return std::nullopt;
}

model::ChecksResult map_checks(std::string_view host, const Json& mr, const Json& jobs) {
  model::ChecksResult r;
  // An answer that is not a list leaves the checks empty, but the head sha and rollup are still
  // filled from the merge request.
  if (jobs.is_array()) {
    for (const auto& job : jobs) {
      model::Check c;
      c.id = fmt::format("job:{}", opt_num(job, "/id").value_or(0));
      c.name = st(job, "/name");
      auto status = st(job, "/status");
      // A tolerated failure is neutral rather than failed, and the group says why: a failed job in
      // stage "lint" shows under "lint · allowed to fail". Statuses not named below, such as
      // running or created, become pending.
      bool allowed = bool_true(job, "allow_failure");
      if (status == "success") c.state = "success";
      else if (status == "failed") c.state = allowed ? "neutral" : "failure";
      else if (status == "manual") c.state = "neutral";
      else if (status == "skipped") c.state = "skipped";
      else if (status == "canceled") c.state = "cancelled";
      else c.state = "pending";
      c.group = opt_st(job, "/stage");
      if (c.group && status == "failed" && allowed) *c.group += " · allowed to fail";
      auto [url, external] = ci::details_url(host, opt_st(job, "/web_url"));
      c.url = std::move(url);
      c.external = std::move(external);
      c.started_at = opt_st(job, "/started_at");
      c.completed_at = opt_st(job, "/finished_at");
      c.duration_sec = duration_of(job);
      r.checks.push_back(std::move(c));
    }
    // A full page cannot be told from a cut-off one, so exactly 100 jobs count as truncated and 99
    // do not.
    r.truncated = jobs.size() >= 100;
  }
  ci::sort_checks(r.checks);
  r.head_sha = head_of(mr);
  const Json* pipeline = member(mr, "head_pipeline");
  const Json* status = pipeline ? member(*pipeline, "status") : nullptr;
  // The rollup does not depend on the jobs above, so a truncated list cannot distort it. No
  // pipeline, or a status that is not text, gives none rather than pending.
  if (!pipeline || !pipeline->is_object() || !status || !status->is_string()) r.rollup = "none";
  else {
    auto s = status->get<std::string>();
    if (s == "success") r.rollup = "success";
    else if (s == "failed") r.rollup = "failure";
    else if (s == "manual" || s == "skipped" || s == "canceled" || s.empty()) r.rollup = "none";
    else r.rollup = "pending";
  }
  return r;
}

model::PrCommit map_commit(const Json& commit) {
  model::PrCommit c;
  c.sha = st(commit, "/id");
  c.title = st(commit, "/title");
  c.author_name = st(commit, "/author_name");
  c.authored_at = st(commit, "/authored_date");
  auto message = st(commit, "/message");
  // The body is what follows the first line, trimmed: a subject, a blank line and "Check the size"
  // give "Check the size". A one-line message leaves the body at its default.
  if (auto nl = message.find('\n'); nl != std::string::npos)
    c.body = std::string(text::trim_unicode(std::string_view(message).substr(nl + 1)));
  return c;
}

std::vector<model::TimelineEvent> map_timeline(const Json& notes) {
  std::vector<model::TimelineEvent> out;
  if (!notes.is_array()) return out;
  for (const auto& n : notes) {
    // Notes without a true system flag are treated as people's comments and left out.
    if (!bool_true(n, "system")) continue;
    model::TimelineEvent e;
    e.id = fmt::format("note:{}", opt_num(n, "/id").value_or(0));
    e.at = st(n, "/created_at");
    if (const Json* a = member(n, "author"); a && !a->is_null()) e.actor = gitlab::user_of(*a);
    auto body = st(n, "/body");
    // Only the first line decides the kind. This view and k below point into body and key, so
    // neither string may change while they are in use.
    std::string_view first(body);
    if (auto nl = first.find('\n'); nl != std::string_view::npos) {
      first = first.substr(0, nl);
      if (first.ends_with('\r')) first.remove_suffix(1);
    }
    // Lowercasing and dropping asterisks and underscores lets markup pass: "Marked as **Draft**"
    // matches "as draft". The text shown comes from first, which keeps its case and markup.
    std::string key;
    for (char c : lower(text::trim_unicode(first)))
      if (c != '*' && c != '_') key += c;
    std::string_view k(key);
    // Needs a number right after "added" and the word commit: "added 3 commits" counts 3, while
    // "added 2 labels" gives nothing and goes on to the later tests.
    auto commits = [&]() -> std::optional<std::uint64_t> {
      if (!k.starts_with("added ")) return std::nullopt;
      auto rest = k.substr(6);
      auto word = text::trim_unicode(rest);
      word = word.substr(0, std::min(word.find_first_of(" \t\n\r\f\v"), word.size()));
      auto n = unsigned_word(word);
      if (!n || rest.find("commit") == std::string_view::npos) return std::nullopt;
      return n;
    };
    // The first match wins, so a force push whose note also counts commits is settled before the
    // count is tried.
    if (k.find("force-push") != std::string_view::npos || k.find("force push") != std::string_view::npos)
      e.kind = "forcePush";
    else if (auto count = commits()) {
      e.kind = "commits";
      e.count = count;
    } else if (k.starts_with("approved this merge request")) {
      e.kind = "review";
      e.state = "approved";
    } else if (k.starts_with("unapproved")) {
      e.kind = "review";
      e.state = "dismissed";
    } else if (k.starts_with("requested changes")) {
      e.kind = "review";
      e.state = "changesRequested";
    } else if (k.starts_with("requested review from")) e.kind = "reviewRequested";
    else if (k.find("as draft") != std::string_view::npos || k.find("work in progress") != std::string_view::npos)
      e.kind = "draft";
    else if (k.find("as ready") != std::string_view::npos) e.kind = "ready";
    else if (k.starts_with("merged")) e.kind = "merged";
    else if (k.starts_with("closed")) e.kind = "closed";
    else if (k.starts_with("reopened")) e.kind = "reopened";
    else e.kind = "system";
    // For these kinds the kind alone does not say who was asked or what happened, so the note's
    // own words go along, cut to 200 characters.
    if (e.kind == "reviewRequested" || e.kind == "system")
      e.text = std::string(text::first_chars(text::trim_unicode(first), 200));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace kivo::forge::gitlab_ops
