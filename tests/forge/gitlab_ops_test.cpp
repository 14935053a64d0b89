// GitLab's merge information, pipeline jobs, commits and system notes read into the
// provider-neutral model, and the commit message sent with a merge.
#include <gtest/gtest.h>

#include "forge/providers/gitlab/ops.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;

// Starts from an open merge request whose pipeline still runs and which the user may merge, then
// lays the overrides on top. The update is shallow: passing a new "user" object replaces the whole
// member, so anything in it that a test still needs must be given again.
Json open_mr(Json extra = Json::object()) {
  Json mr = {{"state", "opened"}, {"detailed_merge_status", "ci_still_running"}, {"merge_status", "can_be_merged"},
             {"user", {{"can_merge", true}}}, {"diff_refs", {{"head_sha", "h1"}}}, {"sha", "s1"},
             {"target_branch", "main"}, {"source_branch", "feature"}};
  mr.update(extra);
  return mr;
}

// Fixes how a GitLab status word becomes a neutral state and a reason. Words the mapper knows have
// their own text; an unknown one such as some_new_check turns into "blocked" with its underscores
// written as spaces, so a status that GitLab adds later still blocks the merge and can be read by
// the user.
TEST(GitLabMergeInfo, StatesReasonsAndMethods) {
  Json project = {{"merge_trains_enabled", false}};
  struct Case {
    Json mr;
    std::string state;
    std::string reason;  // "code|message", or ""
  } cases[] = {
      {{{"state", "locked"}}, "closed", ""},
      {{{"state", "merged"}, {"detailed_merge_status", "conflict"}}, "merged", ""},
      {{{"state", "opened"}}, "checking", "checking|Checking mergeability…"},
      {{{"detailed_merge_status", "mergeable"}}, "ready", ""},
      {{{"detailed_merge_status", "need_rebase"}}, "behind", "behind|The branch must be rebased onto the target branch"},
      {{{"detailed_merge_status", "not_approved"}}, "blocked", "reviewRequired|Approvals required"},
      {{{"detailed_merge_status", "some_new_check"}}, "blocked", "protected|Blocked: some new check"},
      {{{"detailed_merge_status", "merge_request_blocked"}}, "blocked", "protected|Blocked by another merge request"},
      {{{"detailed_merge_status", "blocked_status"}}, "blocked", "protected|Blocked by another merge request"},
      {{{"detailed_merge_status", ""}}, "checking", "checking|Checking mergeability…"},
      {{{"detailed_merge_status", "unchecked"}}, "checking", "checking|Checking mergeability…"},
      {{{"detailed_merge_status", "preparing"}}, "checking", "checking|Checking mergeability…"},
      {{{"detailed_merge_status", "approvals_syncing"}}, "checking", "checking|Checking mergeability…"},
      {{{"detailed_merge_status", "not_open"}}, "closed", ""},
      {{{"detailed_merge_status", "conflict"}}, "conflicts", "conflicts|This branch has conflicts"},
      {{{"detailed_merge_status", "broken_status"}}, "conflicts", "conflicts|The branch cannot be merged"},
      {{{"detailed_merge_status", "draft_status"}}, "draft", "draft|This merge request is still a draft"},
      {{{"detailed_merge_status", "requested_changes"}}, "blocked", "changesRequested|Changes requested"},
      {{{"detailed_merge_status", "ci_must_pass"}}, "blocked", "checksFailing|The pipeline must succeed"},
      {{{"detailed_merge_status", "ci_still_running"}}, "blocked", "checksPending|The pipeline is still running"},
      {{{"detailed_merge_status", "discussions_not_resolved"}}, "blocked", "threads|Unresolved threads must be resolved"},
      // The status word is compared as written.
      {{{"detailed_merge_status", "Mergeable"}}, "blocked", "protected|Blocked: Mergeable"},
  };
  for (const auto& c : cases) {
    auto m = gitlab_ops::map_merge_info(c.mr, project);
    EXPECT_EQ(m.state, c.state) << c.mr.dump();
    // Only the first reason is compared. The joined text holds at least the bar, so an expected ""
    // can match nothing but an empty list of reasons.
    std::string got = m.reasons.empty() ? "" : m.reasons[0].code + "|" + m.reasons[0].message;
    EXPECT_EQ(got, c.reason) << c.mr.dump();
  }
  // The table maps "locked" to closed; the same input must also report a merge in progress, so
  // that the reader is told why nothing can be merged now.
  auto locked = gitlab_ops::map_merge_info({{"state", "locked"}}, project);
  EXPECT_TRUE(locked.merge_ongoing);
  EXPECT_EQ(locked.auto_merge_reason, "The code host is merging this merge request");

  // With default_on, squash moves to the front of the methods and becomes the default, while
  // rebase_merge is offered under the neutral name "merge". With never, squash disappears and ff
  // stands alone.
  auto on = gitlab_ops::map_merge_info(open_mr(), {{"merge_method", "rebase_merge"}, {"squash_option", "default_on"}});
  EXPECT_EQ(on.methods, (std::vector<std::string>{"squash", "merge"}));
  EXPECT_EQ(on.default_method, "squash");
  auto never = gitlab_ops::map_merge_info(open_mr(), {{"merge_method", "ff"}, {"squash_option", "never"}});
  EXPECT_EQ(never.methods, (std::vector<std::string>{"ff"}));
  // A null project means the settings could not be read. The methods fall back to merge and squash
  // with merge as the default, but auto-merge is refused, since a merge queue cannot be ruled out.
  // A project whose merge_trains_enabled is null is treated the same way in the check below.
  auto unread = gitlab_ops::map_merge_info(open_mr(), nullptr);
  EXPECT_EQ(unread.methods, (std::vector<std::string>{"merge", "squash"}));
  EXPECT_EQ(unread.default_method, "merge");
  EXPECT_EQ(unread.auto_merge_reason, "The repository's merge settings could not be read — use the code host");
  EXPECT_EQ(gitlab_ops::map_merge_info(open_mr(), {{"merge_trains_enabled", nullptr}}).auto_merge_reason,
            unread.auto_merge_reason);
  // The fixture gives h1 in diff_refs and s1 as the plain sha; the head in diff_refs wins when
  // both are present.
  EXPECT_EQ(unread.head_sha, "h1");
}

TEST(GitLabMergeInfo, AutoMergeWhileThePipelineRuns) {
  // The explicit false matters: a null here counts as unread settings and would turn auto-merge
  // off.
  Json project = {{"merge_trains_enabled", false}};
  // The unchanged fixture meets the conditions for auto-merge together: open, something to wait
  // for, permission to merge and no merge train. The three cases after it change one of them at a
  // time and expect the matching refusal.
  auto m = gitlab_ops::map_merge_info(open_mr(), project);
  EXPECT_EQ(m.state, "blocked");
  EXPECT_EQ(m.reasons.at(0).code, "checksPending");
  EXPECT_TRUE(m.can_auto_merge);
  EXPECT_EQ(m.auto_merge_methods, m.methods);
  EXPECT_FALSE(m.auto_merge_reason);
  auto denied = gitlab_ops::map_merge_info(open_mr({{"user", {{"can_merge", false}}}}), project);
  EXPECT_FALSE(denied.can_auto_merge);
  EXPECT_EQ(denied.auto_merge_reason, "You don't have permission to merge");
  auto ready = gitlab_ops::map_merge_info(open_mr({{"detailed_merge_status", "mergeable"}}), project);
  EXPECT_EQ(ready.auto_merge_reason, "Nothing to wait for — merge now");
  auto trains = gitlab_ops::map_merge_info(open_mr(), {{"merge_trains_enabled", true}});
  EXPECT_EQ(trains.auto_merge_reason, "This repository uses a merge queue — use the code host");
  auto json = model::to_json(m);
  // A plain nlohmann::json object sorts its keys and would put "reasons" before "state", so this
  // prefix holds only while to_json keeps the order in which members are added.
  EXPECT_EQ(json.dump().substr(0, 40), R"({"state":"blocked","reasons":[{"code":"c)");
  // An unset pendingUntil is left out of the JSON instead of being written as null, while defaults
  // is present as an object here although the fixture sets nothing for it.
  EXPECT_FALSE(json.contains("pendingUntil"));
  EXPECT_TRUE(json["defaults"].is_object());
}

// Title and body are trimmed separately and joined by one blank line. A blank part adds no
// separator, so "  T  " with an empty body gives just "T", and two blank parts give no message at
// all. The no-break space counts as white space too.
TEST(GitLabMergeInfo, CommitMessage) {
  EXPECT_EQ(gitlab_ops::message_of(std::string("  T  "), std::string("")), "T");
  EXPECT_EQ(gitlab_ops::message_of(std::nullopt, std::string(" B \n")), "B");
  EXPECT_EQ(gitlab_ops::message_of(std::string("T"), std::string("B")), "T\n\nB");
  EXPECT_FALSE(gitlab_ops::message_of(std::string(" "), std::string("\u00a0")));
}

TEST(GitLabChecks, JobsBecomeSortedChecks) {
  // The list mixes states and odd values: a failure that is allowed, a null, a negative and a
  // missing duration, times in reverse order, and a job without an id. The input order differs
  // from the expected one, so the sorting is tested as well.
  Json jobs = Json::array({
      {{"id", 1}, {"name", "lint"}, {"status", "failed"}, {"allow_failure", true}, {"stage", "test"},
       {"duration", 12.5}, {"web_url", "https://gitlab.example/g/a/-/jobs/1"}},
      {{"id", 2}, {"name", "b"}, {"status", "failed"}, {"allow_failure", false}, {"stage", "test"},
       {"duration", nullptr}, {"started_at", "2024-01-01T00:00:00Z"}, {"finished_at", "2024-01-01T00:01:30+00:00"},
       {"web_url", "https://ci.elsewhere.example/run/2"}},
      {{"id", 3}, {"name", "A"}, {"status", "failed"}, {"started_at", "2024-01-01T00:01:00Z"},
       {"finished_at", "2024-01-01T00:00:00Z"}},
      {{"id", 4}, {"name", "c"}, {"status", "success"}, {"duration", -3}},
      {{"name", "m"}, {"status", "manual"}},
      {{"id", 6}, {"name", "x"}, {"status", "canceled"}},
      {{"id", 7}, {"name", "y"}, {"status", "created"}},
  });
  // There is no diff_refs here, so the head comes from the plain sha. The pipeline is still
  // running although jobs have failed, which shows below that the rollup follows the pipeline and
  // not the worst job.
  Json mr = {{"head_pipeline", {{"status", "running"}}}, {"sha", "s"}};
  auto r = gitlab_ops::map_checks("gitlab.example", mr, jobs);
  std::vector<std::string> order;
  for (const auto& c : r.checks) order.push_back(c.name + ":" + c.state);
  // The states rank failure, pending, cancelled, neutral, success, and names order the checks
  // within a state. The allowed failure of lint and the manual job both count as neutral, so
  // neither stands among the real failures.
  EXPECT_EQ(order, (std::vector<std::string>{"A:failure", "b:failure", "y:pending", "x:cancelled", "lint:neutral",
                                              "m:neutral", "c:success"}));
  const auto& lint = r.checks[4];
  EXPECT_EQ(lint.group, "test · allowed to fail");
  // A duration of 12.5 seconds is rounded up to 13. For job b the duration is null, so the 90
  // seconds come from its start and finish times, one written with Z and the other with +00:00.
  EXPECT_EQ(lint.duration_sec, 13u);
  EXPECT_EQ(lint.url, "https://gitlab.example/g/a/-/jobs/1");
  EXPECT_EQ(r.checks[1].group, "test");
  EXPECT_EQ(r.checks[1].duration_sec, 90u);
  // The job's address points at a host other than gitlab.example, so the check names that host as
  // external and carries no link.
  EXPECT_EQ(r.checks[1].external, "ci.elsewhere.example");
  EXPECT_FALSE(r.checks[1].url);
  EXPECT_FALSE(r.checks[0].duration_sec);  // finished before it started
  // The negative duration of -3 becomes 0 and does not wrap around in the unsigned field.
  EXPECT_EQ(r.checks[6].duration_sec, 0u);
  EXPECT_EQ(r.checks[5].id, "job:0");
  EXPECT_EQ(r.rollup, "pending");
  EXPECT_EQ(r.head_sha, "s");
  EXPECT_FALSE(r.truncated);
  // Whether a check is required is not known from these jobs, and the JSON says so with a null
  // instead of leaving the member out.
  EXPECT_TRUE(model::to_json(r.checks[0])["required"].is_null());

  EXPECT_EQ(gitlab_ops::map_checks("h", {{"head_pipeline", {{"status", "canceled"}}}}, Json::array()).rollup, "none");
  EXPECT_EQ(gitlab_ops::map_checks("h", Json::object(), Json::array()).rollup, "none");
  // A full page of 100 jobs is reported as truncated because more may follow; with one job fewer,
  // 99, the list is known to be complete.
  Json hundred = Json::array();
  for (int i = 0; i < 100; ++i) hundred.push_back({{"id", i}, {"name", "j"}, {"status", "success"}});
  EXPECT_TRUE(gitlab_ops::map_checks("h", {}, hundred).truncated);
  hundred.erase(hundred.begin());
  EXPECT_FALSE(gitlab_ops::map_checks("h", {}, hundred).truncated);
}

TEST(GitLabCommits, TitleAndTrimmedBody) {
  // The title is taken as given, spaces included, while the body is what follows the first line of
  // the message with the white space around it removed. A message of one line therefore has an
  // empty body.
  auto c = gitlab_ops::map_commit({{"id", "abc"}, {"title", " T "}, {"message", "T\n\n  body line  \n"},
                                   {"author_name", "Ann"}, {"authored_date", "2026-01-01T00:00:00Z"}});
  EXPECT_EQ(c.sha + "|" + c.title + "|" + c.body + "|" + c.author_name, "abc| T |body line|Ann");
  EXPECT_FALSE(c.author);
  EXPECT_EQ(gitlab_ops::map_commit({{"message", "one line"}}).body, "");
  EXPECT_TRUE(model::to_json(c)["author"].is_null());
}

TEST(GitLabTimeline, SystemNotesByTheirFirstLine) {
  Json notes = Json::array({
      {{"id", 1}, {"system", true}, {"body", "added 3 commits\n\n* abc - one\n* def - two"}, {"author", {{"username", "ann"}}}},
      {{"id", 2}, {"system", true}, {"body", "Marked this merge request as **draft**"}},
      {{"id", 3}, {"system", true}, {"body", "requested review from @reviewer1"}, {"author", nullptr}},
      {{"id", 4}, {"system", true}, {"body", "changed the description"}},
      {{"id", 5}, {"system", true}, {"body", "added abc commits"}},
      {{"id", 6}, {"system", false}, {"body", "approved this merge request"}},
      {{"id", 7}, {"body", "merged"}},
      {{"id", 8}, {"system", true}, {"body", "Approved this merge request"}},
      {{"id", 9}, {"system", true}, {"body", "force-pushed the branch\r\nmore"}},
  });
  // A note needs a true "system" flag to become an event, so 6 and 7 are dropped although their
  // words would match. Words are matched without regard to case, and "added abc commits" falls
  // back to the plain system kind because abc is no number.
  auto events = gitlab_ops::map_timeline(notes);
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e.id + ":" + e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"note:1:commits", "note:2:draft", "note:3:reviewRequested",
                                              "note:4:system", "note:5:system", "note:8:review", "note:9:forcePush"}));
  // The count is read from the words "added 3 commits", not from the list beneath them, which
  // names two. Kinds that say everything by themselves carry no text; a review request keeps its
  // line because the reviewer is named there.
  EXPECT_EQ(events[0].count, 3u);
  EXPECT_EQ(events[0].actor->login, "ann");
  EXPECT_FALSE(events[0].text);
  EXPECT_EQ(events[2].text, "requested review from @reviewer1");
  // A null author leaves the event without an actor, and the JSON below writes that as null,
  // whereas unset text and count are left out.
  EXPECT_FALSE(events[2].actor);
  EXPECT_EQ(events[3].text, "changed the description");
  EXPECT_EQ(events[5].state, "approved");
  auto json = model::to_json(events[1]);
  EXPECT_TRUE(json["actor"].is_null());
  EXPECT_FALSE(json.contains("text") || json.contains("count"));
}

}  // namespace
}  // namespace kivo::forge
