// The workflow helpers (merge refusals, rollups, the write path and its three outcomes) and
// the merge road through the real command bodies against the GitHub fake: the switch in the
// settings, the guards, the reviewed head, the re-reads of an unconfirmed merge and the 30 s
// hold; and the checks' reduced query for a server that lacks a field.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/git.hpp"
#include "../support/fake_host.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "files/app_state.hpp"
#include "forge/ci/ci.hpp"
#include "forge/forge.hpp"
#include "forge/pr/since.hpp"
#include "forge/providers/github/ops.hpp"
#include "platform/json/json.hpp"
#include "forge/signin.hpp"
#include "forge/state_hosts/state_hosts.hpp"
#include "forge/workflow/edit.hpp"
#include "forge/workflow/people.hpp"
#include "forge/workflow/state.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;
using model::ForgeKind;

// merge_error turns a host's status and body into the error the interface shows, or into nothing
// when the status does not settle whether the merge was refused. The text after the kind is the
// host's own message where one can be read, else a fixed sentence.
TEST(MergeRefusals, StatusesBecomeTheWorkflowErrors) {
  struct Case {
    // Turns a 401 from an expired sign-in into a missing permission; compare the two 401 rows of
    // the table.
    bool scope;
    std::uint16_t status;
    std::string body;
    std::string want;  // "" for no error
  };
  // One letter over the 300 characters that are kept, so the row built from it shows the cut and
  // the row with exactly 300 shows that nothing is lost at the limit.
  const std::string long_message(301, 'm');
  // Builds n copies of a letter that takes two bytes in UTF-8, to tell a limit in characters from
  // one in bytes.
  auto accented = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\xc3\xa9";
    return out;
  };
  // The member "message" wins by being present, even as null: {"message":null,"error":"hidden"}
  // gives the fixed sentence, while "error" is read when there is no message at all. A list of
  // messages keeps its strings and joins them with "; ", so ["one", 2, "two"] becomes "one; two".
  // A 502 gives no error, because a server failure does not tell whether the merge happened.
  const Case cases[] = {
      {false, 405, R"({"message":"Base branch was modified"})", "bad:not-mergeable: Base branch was modified"},
      {false, 422, R"({"message":["one", 2, "two"]})", "bad:one; two"},
      {false, 406, "not json", "bad:conflicts: The branch cannot be merged"},
      {false, 409, "", "stale:head-moved: The pull request changed since you reviewed it"},
      {false, 400, R"({"message":null,"error":"hidden"})", "bad:The code host refused to merge"},
      {false, 400, R"({"error":"shown"})", "bad:shown"},
      {false, 401, "", "auth:The sign-in expired"},
      {true, 401, "", "scope:You don't have permission to merge"},
      {false, 403, "", "scope:You don't have permission to merge"},
      {false, 404, "", "notfound:Pull request not found"},
      {false, 302, "", "bad:HTTP 302: unexpected answer"},
      {false, 502, R"({"message":"x"})", ""},
      {false, 400, Json{{"message", long_message}}.dump(), "bad:" + long_message.substr(0, 300)},
      {false, 400, Json{{"message", long_message.substr(0, 300)}}.dump(), "bad:" + long_message.substr(0, 300)},
      // Characters are counted, not bytes: 301 two-byte letters are cut to 300 of them.
      {false, 422, Json{{"message", accented(301)}}.dump(), "bad:" + accented(300)},
      {false, 422, R"({"message":""})", "bad:The code host refused to merge"},
  };
  for (const auto& c : cases) {
    // An absent error is printed as an empty string, which is how the table writes "no refusal".
    auto e = ci::merge_error(c.scope, c.status, c.body);
    EXPECT_EQ(e ? e->to_string() : std::string(), c.want) << c.status << " " << c.body;
  }
  // The rollup words are matched in capitals as GitHub sends them; "success" in lower case falls
  // to "none" just like an absent rollup.
  EXPECT_EQ(ci::gh_rollup(std::string("SUCCESS")), "success");
  EXPECT_EQ(ci::gh_rollup(std::string("ERROR")), "failure");
  EXPECT_EQ(ci::gh_rollup(std::string("EXPECTED")), "pending");
  EXPECT_EQ(ci::gh_rollup(std::string("success")), "none");
  EXPECT_EQ(ci::gh_rollup(std::nullopt), "none");
}

// The state ranks first and the lower-cased name second; entries equal in both keep the order they
// came in.
TEST(CheckOrder, FailuresFirstThenByNameInLowerCaseKeepingTies) {
  std::vector<model::Check> checks;
  // Naming std::pair on the first entry gives the list its element type, so the others can be bare
  // braces. The entries are deliberately out of order, and "b" stands before "B" so that a sort
  // that is not stable would show.
  for (auto [state, name] : {std::pair{"success", "b"}, {"failure", "Z"}, {"pending", "a"}, {"failure", "y"}, {"success", "B"},
                             {"skipped", "s"}, {"cancelled", "c"}, {"neutral", "n"}, {"other", "A"}, {"failure", "\xc3\x89t"},
                             {"failure", "\xc3\xa9"}, {"failure", "yy"}}) {
    model::Check c;
    c.state = state;
    c.name = name;
    checks.push_back(c);
  }
  // Sorts in place; the loop after it reads the new order from the same vector.
  ci::sort_checks(checks);
  // "other A" lands behind "skipped s" although a comes before s, which shows the state outranking
  // the name. "success b" stays ahead of "success B" because both names are "b" in lower case and
  // the input order decides.
  std::vector<std::string> order;
  for (const auto& c : checks) order.push_back(c.state + " " + c.name);
  // A capital letter with an accent is read in lower case too; a name that begins another comes first.
  EXPECT_EQ(order, (std::vector<std::string>{"failure y", "failure yy", "failure Z", "failure \xc3\xa9", "failure \xc3\x89t",
                                             "pending a", "cancelled c", "neutral n", "skipped s", "other A", "success b",
                                             "success B"}));
}

// A Since marker remembers the time and head commit of an earlier read; differs() tells whether a
// fresh answer has moved on from it.
TEST(SinceMarker, SameInstantAtAnotherOffsetAndMissingMembers) {
  struct Case {
    // The answer as the host would send it, from which differs() reads the two members itself.
    const char* body;
    ci::Since since;
    bool differs;
  };
  // 12:00 at +02:00 is 10:00 UTC, so the first row is unchanged and a marker one second later
  // differs. Text that is no time is compared as written, which makes "1 March" and "1 march"
  // different. A member that is absent or of the wrong type counts as empty: {"updated_at":5}
  // matches a marker of two empty strings.
  const Case cases[] = {
      {R"({"updated_at":"2026-03-01T12:00:00+02:00","head":{"sha":"abc"}})", {"2026-03-01T10:00:00Z", "abc"}, false},
      {R"({"updated_at":"2026-03-01T12:00:00+02:00","head":{"sha":"abc"}})", {"2026-03-01T10:00:01Z", "abc"}, true},
      {R"({"updated_at":"2026-03-01T10:00:00Z","head":{"sha":"abd"}})", {"2026-03-01T10:00:00Z", "abc"}, true},
      {R"({"updated_at":"1 March"})", {"1 March", ""}, false},
      {R"({"updated_at":"1 March","head":{"sha":7}})", {"1 march", ""}, true},
      {R"({"updated_at":5})", {"", ""}, false},
  };
  for (const auto& c : cases) {
    auto doc = kivo::json::Doc::parse(c.body);
    ASSERT_TRUE(doc) << c.body;
    // The two JSON pointers say where this answer keeps its time and its head commit, so the
    // comparison itself is not tied to one layout.
    EXPECT_EQ(c.since.differs(doc->root(), "/updated_at", "/head/sha"), c.differs) << c.body;
  }
}

// details_url sorts a check's link into one of two results: an address to open when it lies on the
// account's host, or the name of the other site when it does not. A link that is neither gives two
// empty results.
TEST(CheckLinks, LinksOnTheHostComeBackInTheirParsedForm) {
  struct Case {
    // url and external are the two expected results, with "" for an absent one. In no row are both
    // filled.
    std::string host, link, url, external;
  };
  // A link on the host is returned as parsed, not as written: port 443 is dropped for https,
  // "/o/./r/../x" becomes "/o/x", a blank becomes "%20" and the host is lower-cased. Scheme and
  // port count as part of the host, so http to git.example, or port 8081 against 8080, is reported
  // as external, under a name without its port. A user name and password in the link have the same
  // result.
  const Case cases[] = {
      {"git.example", "https://git.example/o/r/actions/runs/1?check=2#x", "https://git.example/o/r/actions/runs/1?check=2#x", ""},
      {"git.example", "  https://git.example:443/o/r  ", "https://git.example/o/r", ""},
      {"git.example", "https://git.example/o/./r/../x", "https://git.example/o/x", ""},
      {"git.example", "https://git.example/a b", "https://git.example/a%20b", ""},
      {"git.example", "https://GIT.example/o", "https://git.example/o", ""},
      {"git.example", "http://git.example/o", "", "git.example"},
      {"git.example", "https://u:p@git.example/o", "", "git.example"},
      {"git.example", "https://git.example.evil/o", "", "git.example.evil"},
      {"localhost:8080", "http://localhost:8080/x/..", "http://localhost:8080/", ""},
      {"git.example", "mailto:a@b", "", ""},
      {"git.example", "", "", ""},
      {"git.example", " \t\u00a0", "", ""},
      {"git.example", "not a link", "", ""},
      {"localhost:8080", "https://localhost:8080/x", "", "localhost"},
      {"localhost:8080", "http://localhost:8081/x", "", "localhost"},
      // Links elsewhere name their site as the URL standard reads its host.
      {"git.example", "https://ci.example/run/2", "", "ci.example"},
      {"git.example", "https://ci.example?run=2", "", "ci.example"},
      {"git.example", "https://CI.Example/run", "", "ci.example"},
      {"git.example", "https://ci.example:8443/run", "", "ci.example"},
      {"git.example", "https://1.2.3.4/run", "", "1.2.3.4"},
      {"git.example", "https://0x7f.1/run", "", "127.0.0.1"},
      {"git.example", "https://ci.exa\tmple/run", "", "ci.example"},
      {"git.example", "https://ci.example\\evil/run", "", "ci.example"},
      {"git.example", "https://xn--bcher-kva.example/run", "", "xn--bcher-kva.example"},
      {"git.example", "https://b\u00fccher.example/run", "", "xn--bcher-kva.example"},
      {"git.example", "https://ci..example/run", "", "ci..example"},
  };
  for (const auto& c : cases) {
    // Both halves are optional, and value_or below folds an absent one into the empty string of
    // the table.
    auto [url, external] = ci::details_url(c.host, c.link);
    EXPECT_EQ(url.value_or(""), c.url) << c.link;
    EXPECT_EQ(external.value_or(""), c.external) << c.link;
  }
}

// Small rules the write commands share: which GraphQL errors are refusals, how a moved head is
// recognised, how method names are spelled for GitHub, and how a REST user is read.
TEST(WriteHelpers, RefusalsMethodsAndUsers) {
  using state_hosts::gh_refusal;
  // GraphQL refusals arrive as network errors whose text starts with "GraphQL: ". Such an error
  // becomes "bad" and loses the prefix, since the host did answer and declined.
  EXPECT_EQ(gh_refusal(ForgeError::network("GraphQL: Pull request is in clean status")).to_string(),
            "bad:Pull request is in clean status");
  // A repeated prefix is removed completely, not just once.
  EXPECT_EQ(gh_refusal(ForgeError::network("GraphQL: GraphQL: twice")).to_string(), "bad:twice");
  // These two texts report trouble on the server rather than a decision about the request, so they
  // stay network errors and keep their prefix.
  EXPECT_EQ(gh_refusal(ForgeError::network("GraphQL: Something went wrong")).to_string(), "network:GraphQL: Something went wrong");
  EXPECT_EQ(gh_refusal(ForgeError::network("GraphQL: request timed out")).to_string(), "network:GraphQL: request timed out");
  // Without the blank after the colon the text does not count as the prefix and passes through as
  // it is.
  EXPECT_EQ(gh_refusal(ForgeError::network("GraphQL:no blank")).to_string(), "network:GraphQL:no blank");
  // The rewriting is limited to network errors: a scope error with the same prefix keeps its kind
  // and its text.
  EXPECT_EQ(gh_refusal(ForgeError::scope("GraphQL: x y z")).to_string(), "scope:GraphQL: x y z");
  // The wording must speak of the head and also of a mismatch. The two counterexamples below have
  // one half each: "head" without a mismatch, and "expected" without a head.
  EXPECT_TRUE(state_hosts::is_head_refusal("Expected head sha didn't match current head ref."));
  EXPECT_TRUE(state_hosts::is_head_refusal("head ref does not match"));
  EXPECT_FALSE(state_hosts::is_head_refusal("the head branch is protected"));
  EXPECT_FALSE(state_hosts::is_head_refusal("an expected value"));
  // A colon inside the message is not taken for the end of the error's kind.
  EXPECT_EQ(state_hosts::msg_of(ForgeError::bad("a: b")), "a: b");
  EXPECT_EQ(*state_hosts::gh_method("squash"), "SQUASH");
  // Method names are matched with their exact case, and the error repeats the name as it was
  // given.
  EXPECT_EQ(state_hosts::gh_method("Squash").error().to_string(), "bad:unknown merge method Squash");
  EXPECT_EQ(state_hosts::gh_method("ff").error().to_string(), "bad:unknown merge method ff");
  // An empty picture address is treated as none, so the interface is not handed an address that
  // leads nowhere.
  EXPECT_EQ(state_hosts::rest_user(Json{{"login", "a"}, {"avatar_url", ""}}).avatar_url, std::nullopt);
  // A user object without a login gives an empty login instead of an error.
  EXPECT_EQ(state_hosts::rest_user(Json::object()).login, "");
  EXPECT_EQ(*state_hosts::rest_user(Json{{"login", "a"}, {"avatar_url", "u"}}).avatar_url, "u");
}

// send_write separates three endings: confirmed, refused by an error, and unknown, where the host
// may have carried out the write without saying so. Callers read the state back after the last one
// instead of sending the write again.
TEST(WriteHelpers, OneWriteHasThreeOutcomes) {
  testing::FakeHost fake;
  auto client = http::Http::with_timeout(std::chrono::seconds(10));
  http::Auth auth;
  auth.id = "gh-1";
  auth.token = "ghp-write-secret-0123456789";
  // Set so that the final check has a user name to look for in the messages.
  auth.user = "basic-user-name";
  // The origin is taken from the fake's own base, the same address the write is sent to.
  auth.origin = *http::Origin::of(fake.base());
  struct Case {
    Json route;
    std::string want;  // "ok", "unknown:{why}" or the error
  };
  // The 502 stays unknown even with an exhausted rate limit in its headers. A 403 is a missing
  // permission, unless the headers show no requests remaining; then it is a rate limit that
  // carries the reset time. A message that repeats the token comes back with "[redacted]" in its
  // place. A dropped connection is unknown, since the request may have reached the host.
  const Case cases[] = {
      {{{"status", 204}}, "ok"},
      {{{"status", 502}, {"headers", {{"x-ratelimit-remaining", "0"}}}}, "unknown:HTTP 502"},
      {{{"status", 409}, {"json", {{"message", "conflict with ghp-write-secret-0123456789"}}}}, "bad:HTTP 409: conflict with [redacted]"},
      {{{"status", 404}}, "notfound:"},
      {{{"status", 401}}, "auth:"},
      {{{"status", 408}}, "network:"},
      {{{"status", 403}}, "scope:"},
      {{{"status", 403}, {"headers", {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1900000000"}}}}, "rate:1900000000:HTTP 403"},
      {{{"status", 405}, {"json", {{"message", "Method not allowed"}}}}, "bad:HTTP 405: Method not allowed"},
      {{{"status", 422}}, "bad:HTTP 422"},
      {{{"status", 429}, {"headers", {{"retry-after", "30"}}}}, "rate:"},
      {{{"fault", "drop"}}, "unknown:"},
  };
  for (const auto& c : cases) {
    auto route = c.route;
    // Added to a copy, because the table is constant and its rows give just the part of the route
    // that differs.
    route["prefix"] = "/w";
    fake.script(Json::array({route}));
    auto r = state_hosts::send_write(client, auth, "PATCH", fake.base() + "/w", Json{{"title", "t"}});
    // The error is looked at first, because a result without a value has no confirmed() to ask.
    std::string got = !r ? r.error().to_string() : r->confirmed() ? "ok" : "unknown:" + r->unknown;
    // Compared by prefix: several rows name the kind of error and leave its text open.
    EXPECT_TRUE(got.starts_with(c.want)) << got << " for " << c.route.dump();
    // Neither the token nor the user name may appear in what a caller could show or log, whichever
    // way the write ended.
    EXPECT_EQ(got.find(auth.token), std::string::npos) << got;
    EXPECT_EQ(got.find(*auth.user), std::string::npos) << got;
  }
}

// Covers the mapping from GitHub's rollup nodes to checks: ids, state, group, duration and order.
TEST(GitHubChecks, NodesMapToChecksInFailureFirstOrder) {
  // A run without a number is run 0; a node of no known type (null here) is a status context.
  auto doc = kivo::json::Doc::parse(R"({"headRefOid":"h1","commits":{"nodes":[{"commit":{"oid":"c9",
    "statusCheckRollup":{"state":"EXPECTED","contexts":{"pageInfo":{"hasNextPage":true},"nodes":[
      {"__typename":"CheckRun","databaseId":123,"name":"lint","status":"COMPLETED","conclusion":"SUCCESS",
       "startedAt":"2024-05-01T10:00:00Z","completedAt":"2024-05-01T10:02:03.900Z","checkSuite":{"app":{"name":"CI"}}},
      {"__typename":"CheckRun","name":"Build","status":"COMPLETED","conclusion":"TIMED_OUT",
       "checkSuite":{"app":{"name":"CI"},"workflowRun":{"workflow":{"name":"Main"}}}},
      {"__typename":"CheckRun","databaseId":-4,"name":"deploy","status":"IN_PROGRESS","conclusion":"SUCCESS"},
      {"__typename":"CheckRun","databaseId":5,"name":"odd","status":"COMPLETED","conclusion":"STALE"},
      {"__typename":"StatusContext","id":"SC_1","context":"e2e","state":"ERROR","isRequired":true,"createdAt":"t0"},
      null]}}}}]}})");
  ASSERT_TRUE(doc);
  // The host name is passed separately, as the nodes themselves do not say which host they came
  // from.
  auto r = github_ops::map_checks("github.com", doc->root());
  // The head is the commit the checks belong to ("c9"), not the pull request's headRefOid ("h1").
  // The two can differ while a push is being processed.
  EXPECT_EQ(r.head_sha, "c9");
  EXPECT_EQ(r.rollup, "pending");
  // Follows from hasNextPage: further contexts exist that this answer does not hold.
  EXPECT_TRUE(r.truncated);
  std::vector<std::string> shown;
  // Puts the four compared fields on one line; a check without a group shows "-".
  for (const auto& c : r.checks) shown.push_back(c.id + " " + c.name + " " + c.state + " " + c.group.value_or("-"));
  // TIMED_OUT counts as a failure and STALE as neutral. "deploy" is still in progress, so its
  // SUCCESS conclusion is ignored and it is pending, and its negative id becomes 0. "Build" has
  // both a workflow and an app and is grouped under the workflow; "lint" has just the app. The
  // null node yields a pending status with an empty id and name, which sorts ahead of "deploy".
  EXPECT_EQ(shown, (std::vector<std::string>{"run:0 Build failure Main", "status:SC_1 e2e failure -",
                                             "status:  pending -", "run:0 deploy pending -", "run:5 odd neutral -",
                                             "run:123 lint success CI"}));
  // From 10:00:00 to 10:02:03.900 is 123 seconds; the fraction is dropped. "lint" is last because
  // a success ranks behind the other states present.
  EXPECT_EQ(r.checks.back().duration_sec, std::optional<std::uint64_t>(123));
  EXPECT_EQ(r.checks[1].required, std::optional<bool>(true));
  // A status context has no start of its own, so its creation time is used.
  EXPECT_EQ(r.checks[1].started_at, std::optional<std::string>("t0"));
  // A node that does not say whether it is required leaves the field absent, which is not the same
  // as false.
  EXPECT_FALSE(r.checks[0].required);
}

// A run of commits is one event however many other nodes are skipped inside it; reviews
// take their own time and state; a team is its slug.
TEST(GitHubTimeline, CommitRunsReviewsAndRequests) {
  // Builds a commit node whose headline contains its id, so the expected text shows which commit
  // of a run it was taken from.
  auto commit = [](const char* id, const char* oid, const char* at, Json author) {
    return Json{{"__typename", "PullRequestCommit"}, {"id", id},
                {"commit", {{"oid", oid}, {"committedDate", at}, {"messageHeadline", std::string("Commit ") + oid}, {"author", author}}}};
  };
  // The order is part of the test: a pending review stands between B and C, and a closing event
  // ends the run after C.
  Json nodes = Json::array({
      commit("A", "a1", "t1", {{"name", "Ann"}, {"user", {{"login", "ann"}}}}),
      commit("B", "b1", "t2", {{"name", "Bob"}}),
      {{"__typename", "PullRequestReview"}, {"id", "R0"}, {"state", "PENDING"}},
      commit("C", "c1", "t3", nullptr),
      {{"__typename", "ClosedEvent"}, {"id", "X"}, {"createdAt", "t4"}, {"actor", {{"login", "sam"}}}},
      {{"__typename", "PullRequestReview"}, {"id", "R1"}, {"state", "COMMENTED"}, {"createdAt", "t5"}, {"author", nullptr}},
      {{"__typename", "PullRequestReview"}, {"id", "R2"}, {"state", "CHANGES_REQUESTED"}, {"createdAt", "t5"}, {"submittedAt", "t6"}},
      {{"__typename", "ReviewRequestedEvent"}, {"id", "Q1"}, {"createdAt", "t7"}, {"requestedReviewer", {{"slug", "core"}}}},
      {{"__typename", "ReviewRequestedEvent"}, {"id", "Q2"}, {"createdAt", "t7"}, {"requestedReviewer", {{"login", "sam"}}}},
      {{"__typename", "HeadRefForcePushedEvent"}, {"id", "F"}, {"beforeCommit", {{"oid", "o1"}}}, {"afterCommit", nullptr}},
      {{"__typename", "MergedEvent"}, {"id", "M"}, {"commit", {{"oid", "m1"}}}},
      {{"__typename", "LabeledEvent"}, {"id", "L"}},
      {{"id", "none"}},
      commit("D", "d1", "t9", {{"name", "Dee"}}),
  });
  std::vector<std::string> got;
  // The before and after part is added when at least one of the two is set, so the other kinds of
  // event keep a line of eight fields.
  for (const auto& e : github_ops::map_timeline(nodes))
    got.push_back(fmt::format("{} {} {} {} {} {} {} {}", e.kind, e.id, e.at, e.actor ? e.actor->login : "-", e.text.value_or("-"),
                              e.sha.value_or("-"), e.state.value_or("-"), e.count ? std::to_string(*e.count) : "-") +
                  (e.before || e.after ? fmt::format(" {}>{}", e.before.value_or("-"), e.after.value_or("-")) : ""));
  // The run A, B, C takes its id, author and text from the first commit and its time and sha from
  // the last, with a count of 3; the pending review inside it is skipped without splitting it. R1
  // has no submission time and falls back to its creation time t5, while R2 uses t6. The labelled
  // event and the node without a type give no line. A commit with no account behind it is credited
  // to its plain author name, as with "Dee".
  EXPECT_EQ(got, (std::vector<std::string>{
                     "commits A t3 ann Commit a1 c1 - 3",
                     "closed X t4 sam - - - -",
                     "review R1 t5 - - - commented -",
                     "review R2 t6 - - - changesRequested -",
                     "reviewRequested Q1 t7 - @core - - -",
                     "reviewRequested Q2 t7 - sam - - -",
                     "forcePush F  - - - - - o1>-",
                     "merged M  - - m1 - -",
                     "commits D t9 Dee Commit d1 d1 - 1",
                 }));
  EXPECT_TRUE(github_ops::map_timeline(Json::array()).empty());

  // The message is split after its first line, with Windows line ends accepted and the blank space
  // around the body removed. A null author means no account, while the name recorded in the commit
  // is still available.
  auto c = github_ops::map_commit({{"sha", "s1"}, {"author", nullptr},
                                   {"commit", {{"message", "Fix crash\r\n\r\nLong text\r\n"}, {"author", {{"name", "Ann"}, {"date", "d"}}}}}});
  EXPECT_EQ(c.title, "Fix crash");
  EXPECT_EQ(c.body, "Long text");
  EXPECT_FALSE(c.author);
  EXPECT_EQ(c.author_name, "Ann");
  EXPECT_EQ(c.authored_at, "d");
  // A picture address of the wrong type is dropped and the user is kept.
  auto with_user = github_ops::map_commit({{"author", {{"login", "ann"}, {"avatar_url", 3}}}, {"commit", {{"message", "One line"}}}});
  ASSERT_TRUE(with_user.author);
  EXPECT_EQ(with_user.author->login, "ann");
  EXPECT_FALSE(with_user.author->avatar_url);
  EXPECT_EQ(with_user.title, "One line");
  // A message of one line leaves the body empty; the title is not repeated there.
  EXPECT_EQ(with_user.body, "");
}

// The shorter query is derived from the text of the full one, so an edit to the full query's lines
// or nesting can break it. The checks on lines and braces are here to catch that.
TEST(GitHubMergeInfo, LegacyFormKeepsSixLinesAndClosesTheBraces) {
  auto full = github_ops::merge_info_query(true);
  auto legacy = github_ops::legacy_merge_info(full);
  // Five line feeds separate six lines.
  EXPECT_EQ(std::count(legacy.begin(), legacy.end(), '\n'), 5);
  // These fields are the reason for the shorter form: a server that does not know one of them
  // refuses the whole query.
  EXPECT_EQ(legacy.find("viewerMerge"), std::string::npos);
  EXPECT_EQ(legacy.find("viewerDefaultMergeMethod"), std::string::npos);
  // Keeping the first lines leaves their braces open, so the closing ones are added at the end;
  // the count in the next line proves that they balance.
  EXPECT_TRUE(legacy.ends_with("} } } } } }")) << legacy;
  EXPECT_EQ(std::count(legacy.begin(), legacy.end(), '{'), std::count(legacy.begin(), legacy.end(), '}'));
  // Methods the answer does not mention count as allowed, which leaves merge and squash here. The
  // viewer's default is rebase, which is switched off, so the first allowed method takes its
  // place.
  auto info = github_ops::map_merge_info(Json{{"viewerPermission", "READ"}, {"rebaseMergeAllowed", false},
                                              {"viewerDefaultMergeMethod", "REBASE"},
                                              {"pullRequest", {{"state", "OPEN"}, {"mergeStateStatus", "BLOCKED"},
                                                               {"reviewDecision", "CHANGES_REQUESTED"},
                                                               {"viewerCanEnableAutoMerge", true}, {"mergeHead", nullptr}}}});
  EXPECT_EQ(info.state, "blocked");
  ASSERT_EQ(info.reasons.size(), 1u);
  EXPECT_EQ(info.reasons[0].code, "changesRequested");
  EXPECT_EQ(info.methods, (std::vector<std::string>{"merge", "squash"}));
  EXPECT_EQ(*info.default_method, "merge");
  // Permission to merge and auto-merge are judged separately: READ rules out merging, while the
  // server's own flag still allows auto-merge.
  EXPECT_FALSE(info.viewer_can_merge);
  EXPECT_TRUE(info.can_auto_merge);
  // A text member that is present but null creates the entry without a title. Squash has no such
  // member and therefore no entry.
  ASSERT_TRUE(info.defaults.contains("merge"));
  EXPECT_FALSE(info.defaults["merge"].title);
  EXPECT_FALSE(info.defaults.contains("squash"));
}

class ForgeApp : public testing::WindowlessApp {
 public:
  // The commands find their state through the app, so it has to be in place before the first call.
  ForgeApp() { manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10)))); }
  // Runs a command in process through its real body, reading of arguments included, and parses the
  // text it answers. An error comes back as the string the interface would receive.
  Result<Json> call(const std::string& name, Json args) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    inv.window = "main";
    auto text = call_body(inv);
    if (!text) return fail(text.error());
    return Json::parse(*text);
  }
};

// The head the GitHub fake reports for o/r#7. Its first seven characters, c0ffee0, are what the
// messages about a moved head show.
const std::string kHead = "c0ffee0000000000000000000000000000000007";

// Every workflow command reads its required arguments in the order of its contract and the
// first one missing is what the call says, before anything else is looked at: the earlier
// arguments given here are not even valid keys or projects.
TEST(WorkflowCommands, TheFirstMissingArgumentIsNamedInTheContractsOrder) {
  // No account is added: the calls must fail on their arguments before one would be needed.
  ForgeApp app;
  const Json text = "x";
  // The arguments stand in the order in which the command reads them, so reordering a row changes
  // what is tested. The values have the right type and nothing more; "x" is no valid key.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, Json>>>> commands = {
      {"pr_refs_prune", {{"root", text}, {"repo", text}, {"dryRun", true}}},
      {"pr_projects_status", {{"roots", Json::array()}}},
      {"pr_rerequest_review", {{"key", text}, {"login", text}}},
      {"pr_issue_search", {{"key", text}, {"query", text}}},
      {"pr_labels_set", {{"key", text}}},
      {"pr_labels_options", {{"key", text}}},
      {"pr_create", {{"root", text}, {"repo", text}, {"req", Json::object()}}},
      {"pr_create_info", {{"root", text}, {"repo", text}}},
      {"pr_edit", {{"key", text}, {"edit", Json::object()}}},
      {"pr_list", {{"host", text}, {"project", text}, {"listState", "open"}}},
      {"pr_range_diff", {{"key", text}, {"from", text}, {"root", text}, {"repo", text}}},
      {"pr_range_files", {{"key", text}, {"from", text}, {"root", text}, {"repo", text}}},
      {"pr_range_info", {{"key", text}}},
      {"pr_people_set", {{"key", text}, {"role", "reviewers"}, {"add", Json::array()}, {"remove", Json::array()}}},
      {"pr_people_search", {{"key", text}, {"role", "reviewers"}, {"query", text}}},
      {"pr_auto_merge", {{"key", text}, {"enable", false}}},
      {"pr_set_state", {{"key", text}, {"change", "close"}}},
      {"pr_checkout", {{"key", text}, {"root", text}, {"repo", text}, {"mode", text}, {"branch", text}}},
      {"pr_checkout_info", {{"key", text}, {"root", text}, {"repo", text}}},
      {"pr_timeline", {{"key", text}}},
      {"pr_commit_diff", {{"key", text}, {"sha", text}}},
      {"pr_commits", {{"key", text}}},
      {"pr_merge", {{"key", text}, {"method", text}, {"headSha", text}}},
      {"pr_merge_info", {{"key", text}}},
      {"pr_check_url", {{"key", text}, {"url", text}}},
      {"pr_checks", {{"key", text}}},
  };
  for (const auto& [name, required] : commands) {
    // Starts empty and gains one argument after each refusal, so the first call lacks all of them
    // and the last call lacks just the final one.
    Json given = Json::object();
    for (const auto& [arg, value] : required) {
      auto r = app.call(name, given);
      ASSERT_FALSE(r) << name << " without " << arg;
      // The complete text is pinned, because the interface receives it as it stands.
      EXPECT_EQ(r.error(), fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", arg, name,
                                       name, arg));
      // Added after the check, so the next round must name the next argument.
      given[arg] = value;
    }
    // A null required argument of a typed key is a value of the wrong type, which the reader
    // names; the arguments read as a whole JSON value (a request, an edit, a change) take a
    // null for not given, so it is missing.
    const std::string& last = required.back().first;
    // All required arguments are present in this copy, so the null is the one thing wrong with the
    // call.
    Json nulled = given;
    nulled[last] = nullptr;
    auto r = app.call(name, nulled);
    ASSERT_FALSE(r) << name;
    // These three names mark the arguments that are read as a whole JSON value.
    const bool whole = last == "req" || last == "edit" || last == "change";
    const std::string reason = whole ? fmt::format("command {} missing required key {}", name, last) : "invalid type: null, expected ";
    // rfind with position 0 tests for a prefix: the words after "expected " depend on the
    // argument's type and are left open.
    EXPECT_EQ(r.error().rfind(fmt::format("invalid args `{}` for command `{}`: {}", last, name, reason), 0), 0u) << name << ": " << r.error();
  }
  // The checkout mode is decided before the key is looked at.
  for (const char* mode : {"Worktree", "", "branch "}) {
    auto r = app.call("pr_checkout", {{"key", "nope"}, {"root", "/nowhere"}, {"repo", ""}, {"mode", mode}, {"branch", "b"}});
    ASSERT_FALSE(r) << mode;
    EXPECT_EQ(r.error(), "bad:unknown checkout mode") << mode;
  }
}

// A GitHub account on the fake with pull request o/r#7, merging switched on, re-reads at once.
class Merging : public ::testing::Test {
 protected:
  // The order matters: the environment is redirected before a directory is asked for, the fake
  // learns the token before the account signs in with it, and the journal is emptied last so that
  // a test counts its own requests alone.
  void SetUp() override {
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
    fake.post("/github", {{"token", token}});
    // Three re-reads with no wait between them. The number of entries is the number of re-reads,
    // so emptying the list would change behaviour and not just speed.
    state().guards.schedule.merge = {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    config = *config_dir(app);
    auto account = add_account_at(config, state().http, ForgeKind::GitHub, host(), "", token, std::nullopt, std::nullopt,
                                  model::AuthMethod::Pat);
    ASSERT_TRUE(account) << account.error().to_string();
    allow(true);
    // Clears the record of requests from the sign-in. The pull request's own settings survive a
    // reset, which later tests rely on when they set a fault first and reset afterwards.
    fake.reset();
  }
  // Returns the instance the commands themselves use, so a change to its guards or schedule takes
  // effect in the next call.
  ForgeState& state() { return *app.try_state<ForgeState>(); }
  std::string host() { return "127.0.0.1:" + std::to_string(fake.port()); }
  std::string key() { return host() + "/o/r#7"; }
  // Rewrites the settings file; the next command sees the new value without a restart. The stream
  // is a temporary, so the file is closed and complete when the statement ends.
  void allow(bool on) {
    std::filesystem::create_directories(config);
    std::ofstream(config / "settings.json") << Json{{"pullsAllowMerge", on}}.dump();
  }
  // Changes the named fields of the fake's pull request, which is how a test arranges a state or a
  // fault.
  void pr(Json fields) {
    fields["key"] = "o/r#7";
    fake.post("/github/pr", fields);
  }
  // A valid squash merge at the reviewed head. Members given in extra replace those of the same
  // name, so a test spells out just what it varies.
  Result<Json> merge(Json extra = Json::object()) {
    Json a{{"key", key()}, {"method", "squash"}, {"headSha", kHead}};
    a.update(extra);
    return app.call("pr_merge", a);
  }
  // Merging goes out as a PUT, so the length of this list is the number of merge attempts that
  // reached the host.
  std::vector<Json> puts() {
    std::vector<Json> out;
    for (auto& j : fake.journal())
      if (j["method"] == "PUT") out.push_back(j);
    return out;
  }

  // The order of the members matters: they are destroyed in reverse, so the app goes before the
  // fake it talks to, and both before the environment is restored and the directory removed.
  testing::TempDir dirs;
  testing::EnvGuard env;
  testing::FakeHost fake{"github"};
  ForgeApp app;
  std::string token = "ghp-merging-0123456789abcdef";
  std::filesystem::path config;
};

// With the switch off, a merge is refused locally while its information can still be read. With it
// on, one request goes out, bound to the commit the user reviewed.
TEST_F(Merging, OffRefusesBeforeAnyRequestAndOnMergesOnceAtTheReviewedHead) {
  allow(false);
  // The head is malformed as well, so the answer shows that the switch is looked at before the
  // arguments.
  auto off = merge({{"headSha", "not a sha"}});
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "bad:Merging from kivo is off (Settings \u203a Code hosting)");
  EXPECT_TRUE(fake.journal().empty());
  auto info = app.call("pr_merge_info", {{"key", key()}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["state"], "ready");
  EXPECT_EQ((*info)["defaultMethod"], "squash");
  EXPECT_EQ((*info)["headSha"], kHead);

  allow(true);
  // Drops the requests of the information read above from the journal.
  fake.reset();
  // The blanks around the title must be gone from the request, as the comparison of the body below
  // shows.
  auto done = merge({{"title", "  Make it fast (#7)  "}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["merged"], true);
  EXPECT_EQ((*done)["already"], false);
  EXPECT_EQ((*done)["recovered"], false);
  // The fake's merge commit is the head with its first four characters replaced, so the answer
  // cannot be mistaken for the head itself.
  EXPECT_EQ((*done)["sha"], "3e7e" + kHead.substr(4));
  auto sent = puts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/v3/repos/o/r/pulls/7/merge");
  // Comparing the whole body shows two things: sha binds the merge to the reviewed commit, so the
  // host can refuse if the head moves, and a message that was not given is left out instead of
  // sent empty.
  EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()),
            (Json{{"merge_method", "squash"}, {"sha", kHead}, {"commit_title", "Make it fast (#7)"}}));

  // Already merged: nothing is sent again.
  auto again = merge();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["already"], true);
  EXPECT_EQ(puts().size(), 1u);
}

// The first half holds arguments that fail on their own and cost no request; the second half holds
// valid arguments that the pull request's state rules out.
TEST_F(Merging, ArgumentsAreCheckedBeforeTheHostIsAsked) {
  struct Case {
    Json extra;
    std::string want;
  };
  // One digit short, a letter outside hexadecimal and an empty id are equally invalid heads.
  // Method names are case-sensitive, so "Merge" is unknown. A title of 257 characters, a title
  // with a line break and a message of 65,537 characters are refused too.
  const Case cases[] = {
      {{{"headSha", kHead.substr(1)}}, "bad:invalid head commit"},
      {{{"headSha", "g" + kHead.substr(1)}}, "bad:invalid head commit"},
      {{{"headSha", ""}}, "bad:invalid head commit"},
      {{{"method", "Merge"}}, "bad:unknown merge method Merge"},
      {{{"title", std::string(257, 't')}}, "bad:the commit title is too long or has line breaks"},
      {{{"title", "two\nlines"}}, "bad:the commit title is too long or has line breaks"},
      {{{"message", std::string(65'537, 'm')}}, "bad:the commit message is too long"},
  };
  for (const auto& c : cases) {
    auto r = merge(c.extra);
    ASSERT_FALSE(r) << c.extra.dump().substr(0, 80);
    EXPECT_EQ(r.error(), c.want);
  }
  // Checked once after the loop, so it covers all rows together.
  EXPECT_TRUE(fake.journal().empty());
  // Allowed by the arguments, refused by what the host says.
  auto rebase = merge({{"method", "rebaseMerge"}});
  ASSERT_FALSE(rebase);
  EXPECT_EQ(rebase.error(), "bad:The repository does not allow rebaseMerge merges");
  auto upper = kHead;
  // toupper is undefined for negative values, and char may be signed, hence the cast.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Capital letters are valid hexadecimal and pass the argument check, but the head is compared as
  // text. The message therefore names c0ffee0 although it is the same commit.
  auto moved = merge({{"headSha", upper}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "stale:head-moved: The pull request changed since you reviewed it (now c0ffee0)");
  pr({{"permission", "READ"}});
  auto denied = merge();
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "scope:You don't have permission to merge");
  // The permission is given back in the same step, so the refusal that follows can come from the
  // closed state alone.
  pr({{"permission", "WRITE"}, {"closed", true}});
  auto closed = merge();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "bad:This pull request is closed");
  // Reading the state was allowed in these cases; sending the merge was not.
  EXPECT_TRUE(puts().empty());
}

// The head is guarded twice: by our comparison after reading the state, and by the host, which
// compares the sha in the request.
TEST_F(Merging, AMovedHeadIsRefusedByUsAndByTheHost) {
  // A different head on the fake before the merge begins, so our own comparison catches it and no
  // PUT is sent.
  pr({{"headSha", std::string(40, 'd')}});
  auto ours = merge();
  ASSERT_FALSE(ours);
  EXPECT_EQ(ours.error(), "stale:head-moved: The pull request changed since you reviewed it (now ddddddd)");
  EXPECT_TRUE(puts().empty());
  // The host's own refusal when the head moves between our read and the merge.
  pr({{"headSha", kHead}});
  // The state read still shows the expected head, so the merge is sent and the answer scripted
  // here stands for a push in between. The host's message then replaces our own wording after
  // "stale:head-moved: ".
  fake.add(Json::array({{{"method", "PUT"}, {"prefix", "/api/v3/repos/o/r/pulls/7/merge"}, {"status", 409},
                         {"json", {{"message", "Head branch was modified. Review and try the merge again."}}}}}));
  auto theirs = merge();
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error(), "stale:head-moved: Head branch was modified. Review and try the merge again.");
  EXPECT_EQ(puts().size(), 1u);
  // A refusal is final: the next merge is not held back.
  EXPECT_FALSE(state().guards.pending.contains(key()));
}

// Follows one hold through its life: set by a lost answer, enforced, run out, renewed while the
// host is still checking, and removed once the merge is seen.
TEST_F(Merging, AnUnconfirmedMergeIsReadBackNeverSentTwiceAndHoldsFurtherMerges) {
  // Dropped before the host merged: the re-reads never see it merged.
  pr({{"mergeFault", "drop-before"}});
  auto lost = merge();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(),
            "network:merge-unknown: The code host did not confirm the merge. Not merged yet \u2014 wait a moment and "
            "reload before trying again.");
  // The settling is done by reads. A second PUT could merge something the user has not decided on
  // again.
  EXPECT_EQ(puts().size(), 1u);
  auto info = app.call("pr_merge_info", {{"key", key()}});
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(info->contains("pendingUntil"));
  auto until = (*info)["pendingUntil"].get<std::uint64_t>();
  // The hold lasts 30 seconds from the attempt. The lower bound of 25 leaves five for the test
  // itself, and the upper bound shows that the information read did not extend it.
  EXPECT_GT(until, http::now_millis() + 25'000);
  EXPECT_LE(until, http::now_millis() + 30'000);
  // The host is healthy again, so the next refusal can come from the hold alone.
  pr({{"mergeFault", nullptr}});
  auto held = merge();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(),
            "bad:merge-pending: The last merge attempt is not confirmed yet. Reload in a moment before trying again.");
  EXPECT_EQ(puts().size(), 1u);

  // Past the hold, a host still checking the pull request holds it again from now.
  state().guards.pending.put(key(), http::now_millis() - 31'000);
  // With the old hold over, the merge gets as far as the host's state, and UNKNOWN there is reason
  // enough to wait again.
  pr({{"mergeState", "UNKNOWN"}});
  auto checking = merge();
  ASSERT_FALSE(checking);
  EXPECT_EQ(checking.error(),
            "bad:merge-pending: The code host is still merging or checking this pull request. Reload in a moment.");
  EXPECT_EQ(puts().size(), 1u);
  auto again = app.call("pr_merge_info", {{"key", key()}});
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(again->contains("pendingUntil")) << again->dump();
  // An end more than 25 seconds ahead can belong to a fresh hold alone, since the one put in by
  // hand had already run out.
  EXPECT_GT((*again)["pendingUntil"].get<std::uint64_t>(), http::now_millis() + 25'000);

  // Once the hold is over and the host says it merged, the entry goes and is not shown again.
  state().guards.pending.put(key(), http::now_millis() - 31'000);
  // The hold is back-dated again and the host now reports the merge, so reading the information
  // clears the entry.
  pr({{"mergeState", "CLEAN"}, {"merged", true}});
  auto seen = app.call("pr_merge_info", {{"key", key()}});
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_FALSE(seen->contains("pendingUntil"));
  EXPECT_FALSE(state().guards.pending.contains(key()));
}

// Both rows end merged with a single PUT. They differ in how that became known, which is what
// "recovered" reports.
TEST_F(Merging, AMergeTheHostMadeIsConfirmedByTheReReads) {
  // A lost answer is settled by reading the pull request again; a success status whose body
  // cannot be read is the host's own word that it merged, with no commit id to show.
  struct Case {
    std::string fault;
    // True when the merge was learned from a re-read, false when the status of the merge's own
    // answer said it.
    bool recovered;
  };
  for (const auto& c : {Case{"drop-after", true}, Case{"unreadable", false}}) {
    // Setting the fake up again makes the pull request unmerged; without it the second row would
    // find the first row's merge and answer "already". The second merge also depends on the first
    // having left no hold behind.
    fake.post("/github", {{"token", token}});
    pr({{"mergeFault", c.fault}});
    fake.reset();
    auto done = merge();
    ASSERT_TRUE(done) << c.fault << ": " << done.error();
    EXPECT_EQ((*done)["merged"], true) << c.fault;
    EXPECT_EQ((*done)["recovered"], c.recovered) << c.fault;
    EXPECT_EQ((*done)["already"], false) << c.fault;
    // Neither way yields a commit id, and the member is left out instead of being written empty.
    EXPECT_FALSE(done->contains("sha")) << c.fault;
    EXPECT_EQ(puts().size(), 1u) << c.fault;
  }
}

TEST_F(Merging, AServerErrorWithNoReadableStateSaysSo) {
  // The first read of the state succeeds, so the merge is sent; the reads after it fail. The
  // message therefore cannot say "Not merged yet" and says that the state could not be read.
  pr({{"mergeFault", "502"}, {"infoFailAfter", 1}});
  auto lost = merge();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(),
            "network:merge-unknown: The code host did not confirm the merge and its state could not be read. Reload "
            "before trying again.");
  EXPECT_EQ(puts().size(), 1u);
  // With the outcome open, the hold has to stay, or another attempt could follow at once.
  EXPECT_TRUE(state().guards.pending.contains(key()));
}

// A merge takes an entry per pull request while it runs, and the entry must be given back on
// failure as well.
TEST_F(Merging, OneChangeAtATimeAndTheHostsRefusalsPassThrough) {
  // Taken by hand to stand for a merge that is still running; it has to be released below, or the
  // second half would be refused as busy too.
  ASSERT_TRUE(state().guards.in_flight.take(key()));
  auto busy = merge();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "bad:A merge of this pull request is already running");
  state().guards.in_flight.release(key());
  // The scripted refusal repeats the token in its message, so the expected text shows that it is
  // replaced before the error leaves the command.
  fake.add(Json::array({{{"method", "PUT"}, {"prefix", "/api/v3/repos/o/r/pulls/7/merge"}, {"status", 405},
                         {"json", {{"message", "Base branch was modified " + token}}}}}));
  auto refused = merge();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bad:not-mergeable: Base branch was modified [redacted]");
  // An entry left behind after the refusal would block later merges of this pull request with the
  // "already running" error.
  EXPECT_FALSE(state().guards.in_flight.held(key()));
}

// When a server refuses the query for a field it does not know, the command asks again without the
// group that field belongs to. Each row lists the fields refused and the form of each request that
// follows.
TEST_F(Merging, MergeInfoAsksAgainWithoutTheFieldsTheServerLacks) {
  struct Case {
    // The names the fake refuses as unknown fields.
    std::vector<std::string> reject;
    std::vector<std::string> asked;  // per request: "auto" and/or "texts" when it names those fields
  };
  // The second row loses one group per round: both, then the texts alone, then neither. The third
  // shows that the viewer's default method goes together with the merge texts, the fourth that the
  // merge queue flag goes together with auto-merge.
  const std::vector<Case> cases = {
      {{}, {"auto texts"}},
      {{"viewerCanEnableAutoMerge", "viewerMergeHeadlineText"}, {"auto texts", "texts", ""}},
      {{"viewerDefaultMergeMethod"}, {"auto texts", "auto"}},
      {{"isMergeQueueEnabled"}, {"auto texts", "texts"}},
  };
  for (const auto& c : cases) {
    // Setting the list anew replaces that of the row before, and the reset leaves just this row's
    // requests to be counted.
    fake.post("/github", {{"token", token}, {"reject", c.reject}});
    fake.reset();
    auto info = app.call("pr_merge_info", {{"key", key()}});
    ASSERT_TRUE(info) << info.error();
    std::vector<std::string> asked;
    for (const auto& j : fake.journal()) {
      // The journal may hold other requests too; the GraphQL ones are what the rows describe.
      if (j["path"] != "/api/graphql") continue;
      auto q = Json::parse(j["body"].get<std::string>())["query"].get<std::string>();
      // A legacy form lacks the viewer's default method too.
      if (q.find("viewerMerge") == std::string::npos) EXPECT_EQ(q.find("viewerDefaultMergeMethod"), std::string::npos) << q;
      // Rebuilds the row's wording from the query text, so a request that names neither group
      // becomes "".
      std::string what;
      if (q.find("viewerCanEnableAutoMerge") != std::string::npos) what = "auto";
      if (q.find("viewerMerge") != std::string::npos) what += what.empty() ? "texts" : " texts";
      asked.push_back(what);
    }
    EXPECT_EQ(asked, c.asked) << c.reject.size();
  }
  // A refusal that names none of those fields is the answer, asked once.
  fake.post("/github", {{"token", token}, {"reject", {"headRefOid"}}});
  // headRefOid belongs to neither group, so leaving a group out cannot help and a second request
  // would be refused the same way.
  fake.reset();
  auto denied = app.call("pr_merge_info", {{"key", key()}});
  fake.post("/github", {{"token", token}});
  ASSERT_FALSE(denied);
  // The host's own complaint has to survive, as it is the one hint to which field was refused.
  EXPECT_NE(denied.error().find("headRefOid"), std::string::npos) << denied.error();
  std::size_t asked = 0;
  // The comparison counts as 0 or 1, so the sum is the number of queries.
  for (const auto& j : fake.journal()) asked += j["path"] == "/api/graphql";
  EXPECT_EQ(asked, 1u);
}

// The rules are tried in a fixed order and the first match decides, so the rows combine fields
// that point in different directions. State and auto-merge each have their own order.
TEST(GitHubMergeInfo, StatesReasonsAndAutoMergeByTheFirstRuleThatHolds) {
  struct Case {
    Json pr;
    std::string state, reasons, warnings, auto_reason;
  };
  // Wraps a rollup state in the nesting of the last commit, where the mapping looks for it.
  auto rollup = [](const char* s) { return Json{{"nodes", {{{"commit", {{"statusCheckRollup", {{"state", s}}}}}}}}}; };
  // "merged" wins over a draft flag, and conflicts win over BLOCKED. UNKNOWN mergeability gives
  // way to BLOCKED but turns BEHIND into "checking". A blocked pull request lists the causes it
  // can name, such as "changesRequested checksFailing", and falls back to "protected" when there
  // are none. For auto-merge an absent viewerCanEnableAutoMerge means the server lacks the
  // feature, and this is reported even before the pull request being closed to it.
  const std::vector<Case> cases = {
      {{{"state", "MERGED"}, {"isDraft", true}, {"viewerCanEnableAutoMerge", false}, {"isMergeQueueEnabled", false}}, "merged", "", "",
       "This pull request is not open"},
      {{{"state", "MERGED"}, {"isDraft", true}, {"isMergeQueueEnabled", false}}, "merged", "", "", "Auto-merge is not available on this server"},
      {{{"state", "OPEN"}, {"mergeable", "CONFLICTING"}, {"mergeStateStatus", "BLOCKED"}, {"viewerCanEnableAutoMerge", true}}, "conflicts",
       "conflicts", "", ""},
      {{{"state", "OPEN"}, {"mergeable", "UNKNOWN"}, {"mergeStateStatus", "BLOCKED"}, {"viewerCanEnableAutoMerge", true}}, "blocked",
       "protected", "", ""},
      {{{"state", "OPEN"}, {"mergeable", "UNKNOWN"}, {"mergeStateStatus", "BEHIND"}, {"viewerCanEnableAutoMerge", false}}, "checking",
       "checking", "", "Auto-merge is turned off for this repository"},
      {{{"state", "OPEN"}, {"mergeStateStatus", "BLOCKED"}, {"reviewDecision", "CHANGES_REQUESTED"}, {"commits", rollup("ERROR")},
        {"viewerCanEnableAutoMerge", true}},
       "blocked", "changesRequested checksFailing", "", ""},
      {{{"state", "OPEN"}, {"mergeStateStatus", "BLOCKED"}, {"reviewDecision", "APPROVED"}, {"commits", rollup("SUCCESS")},
        {"viewerCanEnableAutoMerge", true}},
       "blocked", "protected", "", ""},
      {{{"state", "OPEN"}, {"mergeStateStatus", "BLOCKED"}, {"reviewDecision", "REVIEW_REQUIRED"}, {"commits", rollup("EXPECTED")},
        {"viewerCanEnableAutoMerge", true}, {"isMergeQueueEnabled", true}},
       "blocked", "reviewRequired checksPending", "", "This repository uses a merge queue \u2014 use the code host"},
      {{{"state", "OPEN"}, {"mergeable", "MERGEABLE"}, {"viewerCanEnableAutoMerge", true}}, "checking", "checking", "", ""},
      {{{"state", "OPEN"}, {"mergeStateStatus", "UNSTABLE"}, {"viewerCanEnableAutoMerge", true}}, "ready", "", "checksFailing",
       "Nothing to wait for \u2014 merge now"},
      {{{"state", "OPEN"}, {"mergeStateStatus", "BEHIND"}, {"viewerCanEnableAutoMerge", true}}, "ready", "", "behind",
       "Nothing to wait for \u2014 merge now"},
      {{{"state", "OPEN"}, {"mergeStateStatus", "HAS_HOOKS"}}, "ready", "", "", "Auto-merge is not available on this server"},
      {{{"state", "OPEN"}, {"mergeStateStatus", "DRAFT"}, {"viewerCanEnableAutoMerge", true}}, "draft", "draft", "",
       "This pull request is still a draft"},
  };
  // Joins the codes in the order the mapping gave them, so a changed order of reasons fails the
  // row as well.
  auto codes = [](const std::vector<model::MergeReason>& rs) {
    std::string out;
    for (const auto& r : rs) out += (out.empty() ? "" : " ") + r.code;
    return out;
  };
  for (const auto& c : cases) {
    auto info = github_ops::map_merge_info(Json{{"viewerPermission", "WRITE"}, {"pullRequest", c.pr}});
    EXPECT_EQ(info.state, c.state) << c.pr.dump();
    EXPECT_EQ(codes(info.reasons), c.reasons) << c.pr.dump();
    EXPECT_EQ(codes(info.warnings), c.warnings) << c.pr.dump();
    EXPECT_EQ(info.auto_merge_reason.value_or(""), c.auto_reason) << c.pr.dump();
    // Availability and reason are two views of one decision: auto-merge can be turned on exactly
    // when there is no reason against it.
    EXPECT_EQ(info.can_auto_merge, c.auto_reason.empty()) << c.pr.dump();
    // The answers name no forbidden method, so the three count as allowed; when auto-merge is
    // unavailable the list is empty.
    EXPECT_EQ(info.auto_merge_methods.size(), c.auto_reason.empty() ? 3u : 0u) << c.pr.dump();
  }
  // No state is given, and the unknown mergeability alone leads to "checking".
  auto checking = github_ops::map_merge_info(Json{{"pullRequest", {{"mergeable", "UNKNOWN"}}}});
  EXPECT_EQ(checking.reasons[0].message, "Checking mergeability\u2026");
  // Permissions are compared in capitals, which is why "admin" does not count while "ADMIN" below
  // does.
  for (auto perm : {"admin", "TRIAGE", "READ"})
    EXPECT_FALSE(github_ops::map_merge_info(Json{{"viewerPermission", perm}, {"pullRequest", Json::object()}}).viewer_can_merge) << perm;
  for (auto perm : {"ADMIN", "MAINTAIN", "WRITE"})
    EXPECT_TRUE(github_ops::map_merge_info(Json{{"viewerPermission", perm}, {"pullRequest", Json::object()}}).viewer_can_merge) << perm;
  // With the three methods switched off, the viewer's own default cannot stand in for an allowed
  // one, so there is no default at all.
  auto none = github_ops::map_merge_info(Json{{"mergeCommitAllowed", false}, {"squashMergeAllowed", false}, {"rebaseMergeAllowed", false},
                                              {"viewerDefaultMergeMethod", "MERGE"},
                                              {"pullRequest", {{"mergeBody", "only the body"}, {"squashHead", nullptr}, {"squashBody", "b"}}}});
  EXPECT_TRUE(none.methods.empty());
  EXPECT_FALSE(none.default_method);
  // The headline member decides whether an entry exists: mergeBody alone gives none, whereas
  // squashHead, though null, gives one that holds just the body.
  EXPECT_FALSE(none.defaults.contains("merge"));
  ASSERT_TRUE(none.defaults.contains("squash"));
  EXPECT_FALSE(none.defaults["squash"].title);
  EXPECT_EQ(none.defaults["squash"].message, std::optional<std::string>("b"));
}

// A server without isRequired gets a second, reduced query, and the checks are still listed,
// without what that query leaves out.
TEST_F(Merging, ChecksFallBackToTheReducedQueryWhenTheServerLacksIsRequired) {
  fake.post("/github", {{"token", token}, {"reject", {"isRequired"}}});
  auto checks = app.call("pr_checks", {{"key", key()}});
  ASSERT_TRUE(checks) << checks.error();
  ASSERT_FALSE((*checks)["checks"].empty());
  for (const auto& c : (*checks)["checks"]) {
    // Unknown is written as null, so the interface can tell it from "not required".
    EXPECT_TRUE(c["required"].is_null()) << c.dump();
    // The reduced query does not ask for the app's name either, so no check can be grouped under
    // it.
    EXPECT_FALSE(c.contains("group") && c["group"] == "CI") << c.dump();
  }
  // One query refused and one reduced query answered; the account's earlier requests were cleared
  // in SetUp.
  EXPECT_EQ(fake.journal().size(), 2u);
  // More contexts than the first 100: the list says it was cut.
  fake.post("/github", {{"token", token}});
  // 150 contexts exist and one page holds 100, so 50 are left out and "truncated" has to say so.
  pr({{"checkRuns", 100}, {"statuses", 50}});
  auto many = app.call("pr_checks", {{"key", key()}});
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ((*many)["checks"].size(), 100u);
  EXPECT_EQ((*many)["truncated"], true);
}

// A check's link opens only when it lies on the code host of the pull request's account.
TEST_F(Merging, ACheckLinkOpensOnlyOnTheAccountsHost) {
  // Folds the answer into one string, with "!" in front of an error, so that one comparison covers
  // both outcomes.
  auto vet = [&](const std::string& k, const std::string& url) {
    auto r = app.call("pr_check_url", {{"key", k}, {"url", url}});
    return r ? r->get<std::string>() : "!" + r.error();
  };
  // The fake on the loopback address is reached over plain http, so links on this host carry that
  // scheme.
  const std::string own = "http://" + host();
  EXPECT_EQ(vet(key(), "  " + own + "/o/r/actions/runs/1000 "), own + "/o/r/actions/runs/1000");
  // The fourth link does lie on the host but carries a user name and password, and is refused like
  // the foreign ones.
  for (const std::string& other : std::vector<std::string>{"https://ci.example/run/1", "", "not a link",
                                                           "http://user:pw@" + host() + "/x", "javascript:alert(1)"})
    EXPECT_EQ(vet(key(), other), "!bad:refused to open a link outside the code host") << other;
  // The host in the key selects the account, so a link that would be fine for one host is of no
  // use under another's key.
  EXPECT_EQ(vet("gitea.test/o/r#7", own + "/x"), "!bad:no account for gitea.test");
  EXPECT_EQ(vet("o/r", own), "!bad:invalid pull request key \"o/r\"");
  // The key is invalid here too; that the missing url is named shows that arguments are collected
  // before the key is parsed.
  auto no_url = app.call("pr_check_url", {{"key", "o/r"}});
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error(), "invalid args `url` for command `pr_check_url`: command pr_check_url missing required key url");
  // Deciding about a link is purely local, refusals included.
  EXPECT_TRUE(fake.journal().empty());
}

// plan() compares a request with the pull request as it is now and keeps just the fields that
// really change; validate() checks the request by itself, and reached() tells whether a later read
// shows the plan carried out.
TEST(EditPlan, OnlyRealChangesAreSentAndStaleBasesRefused) {
  model::PrDetail now;
  now.summary.title = "Make it fast";
  // Windows line ends and two trailing line feeds, so the rows can show that such differences do
  // not count as a change.
  now.body = "Line one\r\nLine two\n\n";
  using edit::EditReq;
  struct Case {
    EditReq req;
    std::string want;  // "title=…|body=…", or the error
  };
  // A field that is not to be sent prints "-", which keeps it apart from one sent empty.
  auto shown = [](const FResult<edit::Plan>& p) {
    if (!p) return p.error().to_string();
    return "title=" + p->title.value_or("-") + "|body=" + p->body.value_or("-");
  };
  // The four values are title, base title, body and base body. Blanks at the end of a title are no
  // change; blanks in front are one, although the title sent is trimmed. "New\r\ntext " goes out
  // with plain line feeds and its final blank. A base is checked just for a field that changes:
  // "Make it fast" with a stale base is accepted, since there is nothing to overwrite.
  const Case cases[] = {
      {{"Make it fast  ", {}, {}, {}}, "title=-|body=-"},
      {{"  Make it fast", {}, {}, {}}, "title=Make it fast|body=-"},
      {{{}, {}, "Line one\nLine two", {}}, "title=-|body=-"},
      {{{}, {}, "New\r\ntext ", "Line one\nLine two  "}, "title=-|body=New\ntext "},
      {{"Other", "Stale", {}, "stale too"}, "stale:The title was changed on the code host while you were editing. Reload to see it."},
      {{{}, "Stale", "New", "stale"},
       "stale:The description was changed on the code host while you were editing. Your text is kept; reload to compare."},
      {{"Make it fast", "Stale", {}, {}}, "title=-|body=-"},
      // Only the title is asked for: the description's base is not checked.
      {{"Faster", "Make it fast", {}, "stale"}, "title=Faster|body=-"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(edit::plan(now, c.req)), c.want) << c.want;
  EXPECT_EQ(edit::validate({"   ", {}, {}, {}}).error().to_string(), "bad:The title cannot be empty");
  EXPECT_EQ(edit::validate({std::string(257, 'x'), {}, {}, {}}).error().to_string(),
            "bad:The title must be one line of at most 256 characters");
  EXPECT_TRUE(edit::validate({std::string(256, 'x'), {}, {}, {}}));
  // A final line feed is refused and not trimmed away, so a title is judged as it was typed.
  EXPECT_FALSE(edit::validate({"ends\n", {}, {}, {}}));
  // A carriage return alone does not count as a line break here.
  EXPECT_TRUE(edit::validate({"cr\ronly", {}, {}, {}}));
  std::string body;
  // 65,536 letters of two bytes each make 131,072 bytes, so passing shows that the limit counts
  // characters; one more letter fails.
  for (int i = 0; i < 65'536; ++i) body += "\u00e9";
  EXPECT_TRUE(edit::validate({{}, {}, body, {}}));
  EXPECT_EQ(edit::validate({{}, {}, body + "x", {}}).error().to_string(), "bad:The description is longer than 65536 characters");
  // Line ends become plain line feeds and trailing white space goes, the no-break space included.
  // White space in front is kept, since in Markdown it can carry meaning.
  EXPECT_EQ(edit::norm("a\r\nb \u00a0\n"), "a\nb");
  EXPECT_EQ(edit::norm("  lead"), "  lead");
  // A host that drops the description's final line feed still shows the edit.
  edit::Plan sent;
  // The plan ends in a line feed and the text read back does not; comparing the normalised forms
  // makes them equal.
  sent.body = "Done\n";
  model::PrDetail read_back = now;
  read_back.body = "Done";
  EXPECT_TRUE(edit::reached(read_back, sent));
  read_back.body = "Not yet";
  EXPECT_FALSE(edit::reached(read_back, sent));
  // A plan that changes nothing is fulfilled by whatever the host shows.
  EXPECT_TRUE(edit::reached(read_back, edit::Plan{}));
}

using Editing = Merging;

TEST_F(Editing, ADescriptionChangedOnTheHostIsRefusedAndKeepMineWritesIt) {
  // The text the user started from. Once the host's description changes, it serves as the outdated
  // base.
  const std::string start = "It was slow.\r\nNow it is not.";
  // The base title matches the host's current one, so the edit goes through.
  auto sent = app.call("pr_edit", {{"key", key()}, {"edit", {{"title", "Faster widget"}, {"baseTitle", "Make the widget faster"}}}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["title"], "Faster widget");
  // Edits are sent as PATCH, so this collects the bodies of the writes in the order they were
  // sent.
  auto writes = [&] {
    std::vector<Json> out;
    for (auto& j : fake.journal())
      if (j["method"] == "PATCH") out.push_back(Json::parse(j["body"].get<std::string>()));
    return out;
  };
  ASSERT_EQ(writes().size(), 1u);
  // The description was not part of the edit and must be absent: sending it along could undo
  // someone else's change.
  EXPECT_EQ(writes()[0], (Json{{"title", "Faster widget"}}));

  // Someone changes the description on the host while the user edits.
  pr({{"body", "Changed on the host"}});
  auto stale = app.call("pr_edit", {{"key", key()}, {"edit", {{"body", "Mine"}, {"baseBody", start}}}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(),
            "stale:The description was changed on the code host while you were editing. Your text is kept; reload to compare.");
  // Still the one write from before, so the stale edit was stopped before it was sent.
  EXPECT_EQ(writes().size(), 1u);
  // Keeping one's own text: the host's text becomes the base.
  auto mine = app.call("pr_edit", {{"key", key()}, {"edit", {{"body", "Mine"}, {"baseBody", "Changed on the host"}}}});
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_EQ((*mine)["body"], "Mine");
  // Read from the fake's own state, which shows that the text arrived and was not just echoed in
  // the answer.
  EXPECT_EQ(fake.get("/github/state")["prs"]["o/r#7"]["body"], "Mine");

  // The connection drops before the host acts: no re-read shows the edit. It drops after the
  // host acted: a re-read shows it, and that detail is the answer.
  state().guards.schedule.edit = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  pr({{"writeFault", "drop-before"}});
  auto lost = app.call("pr_edit", {{"key", key()}, {"edit", {{"title", "Lost title"}}}});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "network:state-unknown: The code host did not confirm the edit. Reload before trying again.");
  // The dropped write left the title alone, so reporting the outcome as unknown did not hide a
  // change.
  EXPECT_EQ(fake.get("/github/state")["prs"]["o/r#7"]["title"], "Faster widget");
  pr({{"writeFault", "drop-after"}});
  auto late = app.call("pr_edit", {{"key", key()}, {"edit", {{"title", "Late title"}}}});
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ((*late)["title"], "Late title");
}

// Pure rules, tested without a host: which logins are accepted, what one change may contain, and
// how suggestions are narrowed.
TEST(PeopleRules, LoginsRequestsAndNarrowing) {
  // 100 characters pass. One more, a leading hyphen, a blank, a letter beyond ASCII and an empty
  // string do not.
  EXPECT_TRUE(state::valid_login(std::string(100, 'a')));
  for (std::string bad : {std::string(101, 'a'), std::string("-x"), std::string("a b"), std::string("\u00e9t\u00e9"), std::string()})
    EXPECT_FALSE(state::valid_login(bad)) << bad;
  struct Case {
    std::vector<std::string> add, remove;
    std::string want;
  };
  // The limit of ten applies to each list by itself, so ten additions and ten removals pass
  // together. The clash between the two lists is found without regard to case, as "Hubot" against
  // "hubot" shows. The invalid name is quoted with its tab written as \t, so the message stays on
  // one line.
  const Case cases[] = {
      {{}, {}, "bad:nothing to change"},
      {std::vector<std::string>(11, "a"), {}, "bad:at most 10 people per change"},
      {std::vector<std::string>(10, "a"), std::vector<std::string>(10, "b"), ""},
      {{"ok", "a\tb"}, {}, "bad:invalid user name \"a\\tb\""},
      // Characters that would not show are written as escapes; other letters stay as they are.
      {{"ok"}, {"\u00e9\u202eb\u0085\\"}, "bad:invalid user name \"\u00e9\\u{202e}b\\u{85}\\\\\""},
      {{"Hubot"}, {"hubot"}, "bad:a user can't be added and removed at once"},
  };
  for (const auto& c : cases) {
    auto r = state::check_people(c.add, c.remove);
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.want);
  }
  auto names = [](std::vector<model::User> users) {
    std::string out;
    for (auto& u : users) out += u.login + " ";
    return out;
  };
  // Two entries differ in case alone, and the first one met is kept. Names that begin with the
  // text come before those that merely contain it, so "al" puts Alice ahead of malia; blank text
  // keeps everyone, sorted without regard to case.
  std::vector<model::User> all = {{"malia", {}}, {"Alice", {}}, {"bob", {}}, {"ALICE", {}}};
  EXPECT_EQ(names(state::filter_people(all, "al")), "Alice malia ");
  EXPECT_EQ(names(state::filter_people(all, "  ")), "Alice bob malia ");
}

using People = Merging;

// An accepted request is not yet a success: the detail is read back and must show the new people.
TEST_F(People, ChangesAreConfirmedByTheDetailAndEachHalfReported) {
  // One pending reviewer and one assignee to start from, so there is something that can be
  // removed.
  pr({{"requested", {"monalisa"}}, {"assignees", {"hubot"}}});
  auto set = app.call("pr_people_set", {{"key", key()}, {"role", "reviewers"}, {"add", {"Octocat"}}, {"remove", {"monalisa"}}});
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ((*set)["reviewers"].size(), 1u) << set->dump();
  // Asked for as "Octocat", shown as "octocat": the confirmation compares logins without regard to
  // case.
  EXPECT_EQ((*set)["reviewers"][0]["user"]["login"], "octocat");
  // The removal refused, the addition made: both halves are named.
  pr({{"refuseRemove", "Reviews may only be removed by collaborators"}});
  auto partial = app.call("pr_people_set", {{"key", key()}, {"role", "reviewers"}, {"add", {"hubot"}}, {"remove", {"octocat"}}});
  ASSERT_FALSE(partial);
  // Additions and removals are separate requests, so one can succeed alone. The message says which
  // half is done, so that the user does not repeat it.
  EXPECT_EQ(partial.error(), "bad:partial: Reviewers added; removing failed: HTTP 422: Reviews may only be removed by collaborators");
  // The host answers the addition as done, yet the detail read back lacks the login.
  pr({{"refuseRemove", nullptr}, {"ignoreAdd", true}});
  auto ignored = app.call("pr_people_set", {{"key", key()}, {"role", "reviewers"}, {"add", {"newbie"}}, {"remove", Json::array()}});
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error(), "bad:The code host did not apply the change: the code host did not apply it");
  // This login is no assignee, so there is nothing to take away, and the command says so instead
  // of reporting success.
  auto not_removable = app.call("pr_people_set", {{"key", key()}, {"role", "assignees"}, {"add", Json::array()}, {"remove", {"nobody"}}});
  ASSERT_FALSE(not_removable);
  EXPECT_EQ(not_removable.error(), "bad:nobody can't be removed here (only pending review requests and assignees)");
}

// The candidates are fetched once and narrowed locally, so typing further letters costs no
// request.
TEST_F(People, ASecondSearchIsAnsweredFromWhatTheFirstFetched) {
  auto first = app.call("pr_people_search", {{"key", key()}, {"role", "reviewers"}, {"query", "al"}});
  ASSERT_TRUE(first) << first.error();
  // ALICE repeats Alice but for case; monalisa holds the text without starting with it.
  ASSERT_EQ(first->size(), 3u) << first->dump();
  EXPECT_EQ((*first)[0]["login"], "Alice");
  EXPECT_EQ((*first)[1]["login"], "malia");
  // Taken after the first search; the second one must leave the count as it is.
  auto requests = fake.journal().size();
  // Different text from the first search, which shows that the whole candidate list was kept and
  // not just the matches for "al".
  auto second = app.call("pr_people_search", {{"key", key()}, {"role", "reviewers"}, {"query", "hu"}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)[0]["login"], "hubot");
  EXPECT_EQ(fake.journal().size(), requests);
  auto bad = app.call("pr_people_search", {{"key", key()}, {"role", "reviewers"}, {"query", "a\tb"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "bad:invalid search");
  // The limit counts characters, not bytes: 100 of a two-byte letter pass, 101 do not.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "\u00e9";
  // The last two queries end in control characters, a line feed and U+0085. They are refused, not
  // trimmed.
  for (auto [query, ok] : {std::pair{hundred, true}, std::pair{hundred + "\u00e9", false}, std::pair{std::string("al\n"), false},
                           std::pair{std::string("al\u0085"), false}}) {
    auto r = app.call("pr_people_search", {{"key", key()}, {"role", "reviewers"}, {"query", query}});
    EXPECT_EQ(r ? std::string("ok") : r.error(), ok ? "ok" : "bad:invalid search") << query.size();
  }
}

// Asking a reviewer again is a single POST with one login. It is checked for the request it sends,
// the names it accepts and the way it reports a lost answer.
TEST_F(People, AReviewerIsAskedAgain) {
  auto again = app.call("pr_rerequest_review", {{"key", key()}, {"login", "monalisa"}});
  ASSERT_TRUE(again) << again.error();
  // The loop may find no matching request at all, in which case the comparison inside never runs;
  // the flag makes that a failure.
  bool sent = false;
  for (auto& j : fake.journal())
    if (j["method"] == "POST" && j["path"] == "/api/v3/repos/o/r/pulls/7/requested_reviewers") {
      EXPECT_EQ(Json::parse(j["body"].get<std::string>()), (Json{{"reviewers", {"monalisa"}}}));
      sent = true;
    }
  EXPECT_TRUE(sent);
  // The login is sent as given, case kept; the rule allows 100 bytes and no more.
  fake.reset();
  // 99 letters and a capital make 100 characters, the longest login accepted; the capital would
  // expose a conversion to lower case.
  auto long_name = std::string(99, 'b') + "Q";
  ASSERT_TRUE(app.call("pr_rerequest_review", {{"key", key()}, {"login", long_name}}));
  bool kept = false;
  for (auto& j : fake.journal())
    if (j["method"] == "POST") kept |= Json::parse(j["body"].get<std::string>()) == Json{{"reviewers", {long_name}}};
  EXPECT_TRUE(kept);
  // The same rule as for adding people, yet with a plain message that does not repeat the name.
  for (std::string login : {std::string("-x"), std::string(101, 'b'), std::string(), std::string("a b"), std::string("jos\xc3\xa9")}) {
    auto bad = app.call("pr_rerequest_review", {{"key", key()}, {"login", login}});
    ASSERT_FALSE(bad) << login;
    EXPECT_EQ(bad.error(), "bad:invalid user name") << login;
  }
  // A lost answer or a server error leaves it open: the detail is not read.
  const std::string path = "/api/v3/repos/o/r/pulls/7/requested_reviewers";
  for (std::string fault : {"5xx", "drop"}) {
    fake.reset();
    // The fault applies to one request, so a second attempt would get through and show up in the
    // journal.
    fake.script(Json::array({{{"method", "POST"}, {"path", path}, {"after", fault}, {"times", 1}}}));
    auto open = app.call("pr_rerequest_review", {{"key", key()}, {"login", "monalisa"}});
    ASSERT_FALSE(open) << fault;
    // The fake answers the first fault with 502. The text after a dropped connection comes from
    // the transport and is left open.
    if (fault == "5xx") EXPECT_EQ(open.error(), "network:state-unknown: HTTP 502");
    else EXPECT_TRUE(open.error().starts_with("network:state-unknown: ")) << open.error();
    // The POST is the last request on record, so nothing was read or sent after it.
    EXPECT_EQ(fake.journal().back()["path"], path) << fault;
  }
}

using History = Merging;

// Reads the history through the commands, from the fake's answer to the JSON the interface gets.
TEST_F(History, TheTimelineFoldsCommitRunsAndCommitsKeepTheirOrder) {
  auto events = app.call("pr_timeline", {{"key", key()}});
  ASSERT_TRUE(events) << events.error();
  // Three commits in a row count as one event, which is why the number is lower than that of the
  // nodes.
  ASSERT_EQ(events->size(), 6u) << events->dump();
  const auto& run = (*events)[0];
  EXPECT_EQ(run["kind"], "commits");
  EXPECT_EQ(run["count"], 3);
  // The sha and the time come from the run's last commit, the id and the text below from its
  // first.
  EXPECT_EQ(run["sha"], std::string(39, 'c') + "3");
  EXPECT_EQ(run["at"], "2026-03-01T09:10:00Z");
  EXPECT_EQ(run["id"], "PRC_1");
  EXPECT_EQ(run["text"], "Step 1");
  // A person is named by login, a team by "@" and its slug.
  EXPECT_EQ((*events)[1]["text"], "octocat");
  EXPECT_EQ((*events)[2]["text"], "@core");
  EXPECT_EQ((*events)[3]["state"], "approved");
  EXPECT_EQ((*events)[4]["kind"], "forcePush");
  // A force push without a known author is still listed, with a null in place of the person.
  EXPECT_TRUE((*events)[4]["actor"].is_null());
  EXPECT_EQ((*events)[4]["after"], std::string(40, 'a'));
  // A single commit after other events forms a run of its own, with the same kind and a count of
  // 1.
  EXPECT_EQ((*events)[5]["count"], 1);
  // With no account behind the commit, the author's plain name stands where the login would be.
  EXPECT_EQ((*events)[5]["actor"]["login"], "Hu Bot");
  pr({{"timeline", "empty"}});
  auto none = app.call("pr_timeline", {{"key", key()}});
  ASSERT_TRUE(none) << none.error();
  // An empty timeline must be an empty list and not null, so the interface can walk it without a
  // special case.
  EXPECT_EQ(*none, Json::array());

  auto commits = app.call("pr_commits", {{"key", key()}});
  ASSERT_TRUE(commits) << commits.error();
  ASSERT_EQ(commits->size(), 2u);
  EXPECT_EQ((*commits)[0]["title"], "Step 1");
  EXPECT_EQ((*commits)[0]["body"], "Because 1.");
  EXPECT_EQ((*commits)[0]["author"]["login"], "hubot");
  // The second commit belongs to no account; its author is null while the commit itself is listed.
  EXPECT_TRUE((*commits)[1]["author"].is_null());
}

// The clone is used when four things hold: the project is open, the repository path is given, its
// remote belongs to the pull request's project, and it has the commit. When one is lacking, the
// host answers. The "source" member shows which way was taken.
TEST_F(History, ACommitDiffComesFromTheCloneWhenItHoldsTheCommitElseFromTheHost) {
  auto root = dirs.path() / "project";
  std::filesystem::create_directories(root);
  // Two commits, so the second has a parent to compare with, and a remote that names o/r on the
  // fake. The steps are chained with &&, so one exit code covers them.
  ASSERT_EQ(testing::git(root, "init -q -b main && echo one > a.txt && git add -A && git commit -qm one && "
                               "echo two >> a.txt && echo new > b.txt && git add -A && git commit -qm two && "
                               "git remote add origin http://" + host() + "/o/r.git").exit_code, 0);
  auto head = testing::git(root, "rev-parse HEAD").out;
  // Cuts off the line feed that git prints after the 40 digits.
  head = head.substr(0, 40);
  // Only an open project's repositories are read: before it opens, the host answers.
  auto before = app.call("pr_commit_diff", {{"key", key()}, {"sha", head}, {"root", root.string()}, {"repo", "."}});
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["source"], "api");
  fake.reset();
  // A temporary directory may be reached through a symbolic link; from here on the resolved path
  // is used both for opening the project and for asking.
  root = std::filesystem::canonical(root);
  app.manage(std::make_shared<AppState>());
  // Marks the project as open in the main window, the same window the calls are made from.
  app.try_state<AppState>()->hold(root.string(), "main");
  // The reference is git's own output against the first parent, with full object ids and renames
  // detected; the command must give the same bytes.
  auto want = testing::git(root, "diff --full-index -M HEAD^1 HEAD").out;
  // Twelve digits are enough to find the commit, and the answer's headSha is the full id.
  auto local = app.call("pr_commit_diff", {{"key", key()}, {"sha", head.substr(0, 12)}, {"root", root.string()}, {"repo", "."}});
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ((*local)["source"], "local");
  EXPECT_EQ((*local)["text"], want);
  EXPECT_EQ((*local)["headSha"], head);
  EXPECT_FALSE(local->contains("mergeBase"));
  // A diff from the clone must not touch the network.
  EXPECT_TRUE(fake.journal().empty());
  // A commit the clone lacks: the head is fetched (here in vain) and the host's patch is the
  // answer. A GitHub head is fetched by its number alone, so the pull request is not read for it.
  const std::string absent(40, 'd');
  // The id is well formed but unknown to the clone and to the fake's repository, so fetching
  // cannot supply it.
  auto fetched = app.call("pr_commit_diff", {{"key", key()}, {"sha", absent}, {"root", root.string()}, {"repo", "."}});
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ((*fetched)["source"], "api");
  EXPECT_EQ((*fetched)["headSha"], absent);
  // Looks for the fragment that a read of the pull request carries and expects it in no request
  // body.
  for (auto& j : fake.journal())
    if (j["body"].is_string()) EXPECT_EQ(j["body"].get<std::string>().find("fragment PR on PullRequest"), std::string::npos) << j["path"];
  fake.reset();
  // Six digits, 65, or text that is not hexadecimal are refused before anything local or any
  // request to the host.
  for (std::string odd : {head.substr(0, 6), std::string(65, 'a'), std::string("abc1z"), std::string("--output=x"), std::string()}) {
    auto refused = app.call("pr_commit_diff", {{"key", key()}, {"sha", odd}, {"root", root.string()}, {"repo", "."}});
    ASSERT_FALSE(refused) << odd;
    EXPECT_EQ(refused.error(), "bad:invalid commit id") << odd;
    EXPECT_TRUE(fake.journal().empty()) << odd << fake.journal().dump();
    fake.reset();
  }
  EXPECT_FALSE(std::filesystem::exists(root / "x"));

  // The commit without parents. It has no base, so baseSha is empty and the file's content appears
  // as added lines.
  auto first = testing::git(root, "rev-list --max-parents=0 HEAD").out.substr(0, 40);
  auto rooted = app.call("pr_commit_diff", {{"key", key()}, {"sha", first}, {"root", root.string()}, {"repo", "."}});
  ASSERT_TRUE(rooted) << rooted.error();
  EXPECT_EQ((*rooted)["baseSha"], "");
  EXPECT_NE((*rooted)["text"].get<std::string>().find("+one"), std::string::npos);
  // Without a repository path the clone is not guessed at: the host answers.
  auto own = app.call("pr_commit_diff", {{"key", key()}, {"sha", head}, {"root", root.string()}});
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ((*own)["source"], "api");
  EXPECT_EQ((*own)["baseSha"], "");
  EXPECT_FALSE(own->contains("mergeBase"));
  EXPECT_FALSE(fake.journal().empty());
  fake.reset();
  // A null path is treated like one that was left out.
  auto null_repo = app.call("pr_commit_diff", {{"key", key()}, {"sha", head}, {"root", root.string()}, {"repo", nullptr}});
  ASSERT_TRUE(null_repo) << null_repo.error();
  EXPECT_EQ((*null_repo)["source"], "api");
  fake.reset();

  auto api = app.call("pr_commit_diff", {{"key", key()}, {"sha", head}});
  ASSERT_TRUE(api) << api.error();
  EXPECT_EQ((*api)["source"], "api");
  EXPECT_EQ((*api)["headSha"], head);
  // The fake's patch contains the id it was asked for, so this shows that the full sha was passed
  // on.
  EXPECT_NE((*api)["text"].get<std::string>().find("+new " + head), std::string::npos);
  auto bad = app.call("pr_commit_diff", {{"key", key()}, {"sha", "abc1z"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "bad:invalid commit id");
  // A clone of another project is not the pull request's, although it holds the commit.
  ASSERT_EQ(testing::git(root, "remote set-url origin http://" + host() + "/other/x.git").exit_code, 0);
  auto elsewhere = app.call("pr_commit_diff", {{"key", key()}, {"sha", head}, {"root", root.string()}, {"repo", "."}});
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_EQ((*elsewhere)["source"], "api");
}

using AutoMerge = Merging;

// Turning auto-merge on can lead to a merge and is guarded like one, by the switch and the
// reviewed head. Turning it off takes a risk away and needs neither.
TEST_F(AutoMerge, OnNeedsTheSwitchAndTheReviewedHeadOffDoesNot) {
  // A valid request to turn it on; a test passes just the member it wants to differ.
  auto call = [&](Json extra) {
    Json a{{"key", key()}, {"enable", true}, {"method", "squash"}, {"headSha", kHead}};
    a.update(extra);
    return app.call("pr_auto_merge", a);
  };
  // BLOCKED gives auto-merge something to wait for, so the refusal that follows is due to the
  // switch.
  pr({{"autoMerge", nullptr}, {"mergeState", "BLOCKED"}});
  allow(false);
  auto off = call(Json::object());
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "bad:Merging from kivo is off (Settings \u203a Code hosting)");
  EXPECT_TRUE(fake.journal().empty());
  allow(true);
  // A pull request ready to merge has nothing to wait for: the host's reason is the refusal.
  pr({{"autoMerge", nullptr}, {"mergeState", "CLEAN"}});
  auto ready = call(Json::object());
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), "bad:Nothing to wait for \u2014 merge now");
  // Back to a state in which auto-merge is possible, so the next two refusals come from the head
  // and from the method.
  pr({{"autoMerge", nullptr}, {"mergeState", "BLOCKED"}});
  auto moved = call({{"headSha", std::string(40, 'e')}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "stale:head-moved: The pull request changed since you reviewed it (now c0ffee0)");
  auto ff = call({{"method", "ff"}});
  ASSERT_FALSE(ff);
  EXPECT_EQ(ff.error(), "bad:The repository does not allow ff merges");
  auto on = call(Json::object());
  ASSERT_TRUE(on) << on.error();
  // The whole answer is compared, so an additional member would fail here too.
  EXPECT_EQ(*on, (Json{{"enabled", true}, {"merged", false}, {"already", false}, {"recovered", false}}));
  // The same method is already on, and repeating the request counts as success.
  auto again = call(Json::object());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["already"], true);
  // A different method is no repetition: answering "already" would hide that the pull request will
  // be merged by squash.
  auto other = call({{"method", "merge"}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "bad:auto-merge-on: Auto-merge is already on (squash). Turn it off first.");

  // Turning off needs no switch.
  allow(false);
  auto disabled = app.call("pr_auto_merge", {{"key", key()}, {"enable", false}});
  ASSERT_TRUE(disabled) << disabled.error();
  EXPECT_EQ(*disabled, (Json{{"enabled", false}, {"merged", false}, {"already", false}, {"recovered", false}}));
  // Already off is a success as well, marked by "already".
  auto not_on = app.call("pr_auto_merge", {{"key", key()}, {"enable", false}});
  ASSERT_TRUE(not_on) << not_on.error();
  EXPECT_EQ((*not_on)["already"], true);
}

// The host says yes, yet the state read back shows no auto-merge. It may still take effect, so a
// merge started right away is held back.
TEST_F(AutoMerge, AnAcceptedRequestThatNeverShowsHoldsMergesBack) {
  pr({{"autoMerge", nullptr}, {"mergeState", "BLOCKED"}, {"autoMergeFault", "not-set"}});
  auto on = app.call("pr_auto_merge", {{"key", key()}, {"enable", true}, {"method", "squash"}, {"headSha", kHead}});
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "bad:auto-merge-not-set: The code host accepted the request but did not turn auto-merge on");
  // The hold is the same one an unconfirmed merge leaves, and so is its message.
  auto merge_now = merge();
  ASSERT_FALSE(merge_now);
  EXPECT_EQ(merge_now.error(),
            "bad:merge-pending: The last merge attempt is not confirmed yet. Reload in a moment before trying again.");
}

// A request the host does not confirm either way is read back, never sent again: an enable
// answered 502 that never shows holds merges back; a disable answered as done that leaves
// auto-merge on says so.
TEST_F(AutoMerge, UnconfirmedOrIgnoredRequestsAreReportedAfterTheReReads) {
  pr({{"autoMerge", nullptr}, {"mergeState", "BLOCKED"}, {"autoMergeFault", "502"}});
  auto on = app.call("pr_auto_merge", {{"key", key()}, {"enable", true}, {"method", "squash"}, {"headSha", kHead}});
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "network:merge-unknown: The code host did not confirm auto-merge. Reload before trying again.");
  std::size_t enables = 0;
  // Counts requests by the name of the mutation, as reads go to the same path. One enable means
  // that the 502 was not followed by a second try.
  for (auto& j : fake.journal()) enables += j["body"].is_string() && j["body"].get<std::string>().find("enablePullRequestAutoMerge") != std::string::npos;
  EXPECT_EQ(enables, 1u);
  auto held = merge();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(),
            "bad:merge-pending: The last merge attempt is not confirmed yet. Reload in a moment before trying again.");

  pr({{"autoMerge", "SQUASH"}, {"autoMergeFault", "stays-on"}});
  // The fake accepts the request and leaves auto-merge on; the read back notices, and the error
  // says so instead of claiming success.
  auto off = app.call("pr_auto_merge", {{"key", key()}, {"enable", false}});
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "bad:auto-merge-still-on: The code host did not turn auto-merge off");
}

// An account of another host's fake, for the rows that host alone shows.
class OtherHost : public ::testing::Test {
 protected:
  // Redirects settings, data and secrets to the temporary directory. No account is added here,
  // since each test connects to the kind of host it needs.
  void SetUp() override {
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
  }
  // Signs an account in against the given fake and returns the host to use in keys: the name that
  // was passed, or the loopback address with the fake's port.
  std::string connect(testing::FakeHost& fake, ForgeKind kind, const std::string& token, std::string host = {},
                      std::string base_path = {}) {
    auto& state = *app.try_state<ForgeState>();
    // A named host is served over https, so its name is mapped to the fake's port and the test
    // authority is accepted. Without a name the plain fake is reached by its address and needs
    // neither.
    if (!host.empty()) {
      http::TestHooks hooks;
      hooks.ca_file = testing::fake_certs().ca;
      hooks.connect_to = {host + ":443:127.0.0.1:" + std::to_string(fake.port())};
      state.http.set_test_hooks(hooks);
    } else {
      host = "127.0.0.1:" + std::to_string(fake.port());
    }
    // Signing in speaks to the fake, so it must already know the token when this is called.
    auto account = add_account_at(*config_dir(app), state.http, kind, host, base_path, token, std::nullopt, std::nullopt,
                                  model::AuthMethod::Pat);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the host.
    EXPECT_TRUE(account) << account.error().to_string();
    return host;
  }
  // Declared so that the app is destroyed first, while the environment and the directory still
  // exist. The fakes belong to the tests themselves.
  testing::TempDir dirs;
  testing::EnvGuard env;
  ForgeApp app;
};

// GitLab's jobs come in pages of up to 100. A full page cannot be told from a list that was cut,
// so exactly 100 is reported as possibly incomplete while 99 is known to be the whole list.
TEST_F(OtherHost, ExactlyAHundredGitLabJobsSayTheListMayBeCut) {
  testing::FakeHost fake("gitlab");
  const std::string token = "glpat-workflow-0123456789";
  for (int jobs : {99, 100}) {
    fake.post("/gitlab", {{"token", token}, {"mrs", {{"o/r!7", {{"jobs", jobs}}}}}});
    auto host = connect(fake, ForgeKind::GitLab, token);
    // The key has "#" before the number for GitLab as well, although the fake's own records use
    // "!".
    auto checks = app.call("pr_checks", {{"key", host + "/o/r#7"}});
    ASSERT_TRUE(checks) << checks.error();
    EXPECT_EQ((*checks)["checks"].size(), static_cast<std::size_t>(jobs));
    EXPECT_EQ((*checks)["truncated"], jobs == 100) << jobs;
  }
}

// GitLab's auto-merge, state and people changes against the fake, each confirmed by reading
// the merge request back.
// A merge the host is carrying out holds back every state change, closing included; a sign-in
// without write access is refused first, even where there would be nothing to do.
TEST_F(OtherHost, AMergeUnderWayOrAReadOnlySignInHoldsBackEveryStateChange) {
  const std::string token = "glpat-workflow-0123456789";
  for (bool read_only : {false, true}) {
    testing::FakeHost fake("gitlab");
    // "locked" is the state in which GitLab is carrying out a merge. The read-only round uses
    // "closed", where "close" would have nothing to do, to show that the refusal still comes
    // first.
    Json setup = {{"token", token}, {"mrs", {{"o/r!7", {{"state", read_only ? "closed" : "locked"}}}}}};
    // A token with read_api alone makes the sign-in read-only.
    if (read_only) setup["scopes"] = {"read_api"};
    fake.post("/gitlab", setup);
    auto host = connect(fake, ForgeKind::GitLab, token);
    // Signing in has made requests of its own; counting starts after them.
    auto before = fake.journal().size();
    for (const char* c : {"close", "reopen", "ready", "draft"}) {
      auto r = app.call("pr_set_state", {{"key", host + "/o/r#7"}, {"change", c}});
      ASSERT_FALSE(r) << c;
      EXPECT_EQ(r.error(), read_only ? "scope:this sign-in is read-only; reconnect with write access"
                                     : "bad:merge-pending: The code host is merging this pull request. Reload in a moment.")
          << c;
    }
    auto journal = fake.journal();
    // Reading the state is allowed, since that is how the merge under way is noticed; a write is
    // not.
    for (auto i = before; i < journal.size(); ++i) EXPECT_EQ(journal[i]["method"], "GET") << journal[i]["path"];
    if (read_only) {
      EXPECT_EQ(journal.size(), before) << "refused before the host is asked";
    }
    // Asking a reviewer again: a read-only sign-in is refused first, then a host that cannot do
    // it, both before the login is looked at.
    auto again = app.call("pr_rerequest_review", {{"key", host + "/o/r#7"}, {"login", "-not a login"}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), read_only ? "scope:this sign-in is read-only; reconnect with write access"
                                       : "bad:not-supported: this code host does not support that here");
    if (!read_only) continue;
    // Labels and edits too: refused before their own checks, with nothing asked of the host.
    const auto asked = fake.journal().size();
    // The label holds a tab, and the blank title further down would fail its own check too.
    // Getting the read-only message both times shows the order of the checks.
    auto labels = app.call("pr_labels_set", {{"key", host + "/o/r#7"}, {"labels", {"a\tb"}}, {"setMilestone", true}, {"milestone", "x"}});
    ASSERT_FALSE(labels);
    EXPECT_EQ(labels.error(), "scope:this sign-in is read-only; reconnect with write access");
    auto edit = app.call("pr_edit", {{"key", host + "/o/r#7"}, {"edit", {{"title", "   "}}}});
    ASSERT_FALSE(edit);
    EXPECT_EQ(edit.error(), "scope:this sign-in is read-only; reconnect with write access");
    EXPECT_EQ(fake.journal().size(), asked);
  }
}

// Follows one merge request through auto-merge, state changes and people, and counts the writes to
// show that repeated requests send nothing.
TEST_F(OtherHost, GitLabAutoMergeStateAndPeopleAreReadBack) {
  testing::FakeHost fake("gitlab");
  const std::string token = "glpat-workflow-0123456789";
  const std::string head = std::string(39, 'a') + "7";
  // The pipeline that is still running gives auto-merge something to wait for. One reviewer has
  // approved and the other has not, which decides later who can be removed.
  fake.post("/gitlab", {{"token", token},
                        {"project", Json::object()},
                        {"candidates", {"erin", "Eric", "frank"}},
                        {"mrs", {{"o/r!7", {{"headSha", head}, {"mergeStatus", "ci_still_running"}, {"reviewers", Json::array({Json::array({"carol", "approved"}), Json::array({"gus", "unreviewed"})})}}}}}});
  auto host = connect(fake, ForgeKind::GitLab, token);
  auto& state = *app.try_state<ForgeState>();
  state.guards.schedule.merge = {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  std::ofstream(*config_dir(app) / "settings.json") << R"({"pullsAllowMerge": true})";
  const std::string key = host + "/o/r#7";
  // Compares the end of the path, so the count for "/merge_requests/7" does not include the merge
  // and cancel requests beneath it.
  auto count = [&](const std::string& method, const std::string& suffix) {
    std::size_t n = 0;
    for (auto& j : fake.journal()) n += j["method"] == method && j["path"].get<std::string>().ends_with(suffix);
    return n;
  };

  auto info = app.call("pr_merge_info", {{"key", key}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["canAutoMerge"], true) << info->dump();
  auto on = app.call("pr_auto_merge", {{"key", key}, {"enable", true}, {"method", "merge"}, {"headSha", head}});
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(*on, (Json{{"enabled", true}, {"merged", false}, {"already", false}, {"recovered", false}}));
  // GitLab turns auto-merge on through the same address as a merge, so this PUT is the request to
  // wait and not a merge.
  ASSERT_EQ(count("PUT", "/merge_requests/7/merge"), 1u);
  auto again = app.call("pr_auto_merge", {{"key", key}, {"enable", true}, {"method", "merge"}, {"headSha", head}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["already"], true);
  auto squash = app.call("pr_auto_merge", {{"key", key}, {"enable", true}, {"method", "squash"}, {"headSha", head}});
  ASSERT_FALSE(squash);
  // GitLab's refusal says "another method" where GitHub's names the one that is set.
  EXPECT_EQ(squash.error(), "bad:auto-merge-on: Auto-merge is already on (another method). Turn it off first.");
  EXPECT_EQ(count("PUT", "/merge_requests/7/merge"), 1u);
  auto off = app.call("pr_auto_merge", {{"key", key}, {"enable", false}});
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ((*off)["enabled"], false);
  EXPECT_EQ(count("POST", "/merge_requests/7/cancel_auto_merge"), 1u);

  auto change = [&](const char* c) { return app.call("pr_set_state", {{"key", key}, {"change", c}}); };
  auto closed = change("close");
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ((*closed)["detail"]["state"], "closed");
  auto twice = change("close");
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ((*twice)["already"], true);
  // The second close was answered from the state that was read, without another PUT.
  EXPECT_EQ(count("PUT", "/merge_requests/7"), 1u);
  auto reopened = change("reopen");
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)["detail"]["state"], "open");
  auto draft = change("draft");
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ((*draft)["detail"]["draft"], true);

  auto found = app.call("pr_people_search", {{"key", key}, {"role", "assignees"}, {"query", "er"}});
  ASSERT_TRUE(found) << found.error();
  // "er" is matched without regard to case, which finds erin and Eric and leaves frank out; Eric
  // sorts ahead of erin.
  ASSERT_EQ(found->size(), 2u) << found->dump();
  EXPECT_EQ((*found)[0]["login"], "Eric");
  auto assigned = app.call("pr_people_set", {{"key", key}, {"role", "assignees"}, {"add", {"erin"}}, {"remove", {"dave"}}});
  ASSERT_TRUE(assigned) << assigned.error();
  ASSERT_EQ((*assigned)["assignees"].size(), 1u) << assigned->dump();
  EXPECT_EQ((*assigned)["assignees"][0]["login"], "erin");
  // A given review stays; the pending request goes.
  auto given = app.call("pr_people_set", {{"key", key}, {"role", "reviewers"}, {"add", Json::array()}, {"remove", {"carol"}}});
  ASSERT_FALSE(given);
  EXPECT_EQ(given.error(), "bad:carol can't be removed here (only pending review requests and assignees)");
  auto reviewers = app.call("pr_people_set", {{"key", key}, {"role", "reviewers"}, {"add", {"frank"}}, {"remove", {"gus"}}});
  ASSERT_TRUE(reviewers) << reviewers.error();
  std::vector<std::string> logins;
  for (auto& r : (*reviewers)["reviewers"]) logins.push_back(r["user"]["login"]);
  EXPECT_EQ(logins, (std::vector<std::string>{"carol", "frank"}));
}

// Gitea's state and people changes against the fake; assignees are written as a whole list,
// so the one already there is kept beside the one added.
// The project's merge settings are a nicety: a project that cannot be read still gives the
// merge request's merge information, while a missing merge request ends it at once.
TEST_F(OtherHost, GitLabAutoMergeOffFallsBackToTheOlderCancelOnce) {
  // The newer address for cancelling is tried first, then the older one, each a single time. When
  // the server knows neither, the last answer, "notfound", is the result.
  const std::string token = "glpat-workflow-0123456789";
  struct Case {
    // The cancel addresses the fake knows, apart from which it answers as if they did not exist.
    Json known;
    std::string want;  // the answer's "enabled", or the error
    std::size_t older;  // POSTs to the older name
  };
  const Case cases[] = {
      {Json::array({"cancel_merge_when_pipeline_succeeds"}), "false", 1},
      {Json::array(), "notfound:", 1},
  };
  for (const auto& c : cases) {
    testing::FakeHost fake("gitlab");
    // Auto-merge is on from the start, so turning it off has to send something.
    fake.post("/gitlab", {{"token", token}, {"mrs", {{"o/r!7", {{"autoMerge", "merge"}, {"cancelPaths", c.known}}}}}});
    auto host = connect(fake, ForgeKind::GitLab, token);
    app.try_state<ForgeState>()->guards.schedule.merge = {std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                                          std::chrono::milliseconds(0)};
    auto off = app.call("pr_auto_merge", {{"key", host + "/o/r#7"}, {"enable", false}});
    // Nine characters are the length of "notfound:", which leaves the rest of the message open.
    std::string got = off ? (*off)["enabled"].dump() : off.error().substr(0, 9);
    EXPECT_EQ(got, c.want) << c.known.dump();
    std::size_t newer = 0, older = 0;
    for (auto& j : fake.journal()) {
      if (j["method"] != "POST") continue;
      auto path = j["path"].get<std::string>();
      // Adds 1 when the path ends in this name; other POSTs count for neither.
      newer += path.ends_with("/merge_requests/7/cancel_auto_merge");
      older += path.ends_with("/merge_requests/7/cancel_merge_when_pipeline_succeeds");
    }
    EXPECT_EQ(newer, 1u) << c.known.dump();
    EXPECT_EQ(older, c.older) << c.known.dump();
  }
}

TEST_F(OtherHost, GitLabMergeInformationWithoutItsProject) {
  testing::FakeHost fake("gitlab");
  const std::string token = "glpat-workflow-0123456789";
  fake.post("/gitlab", {{"token", token}, {"project", Json::object()},
                        {"mrs", {{"o/r!7", {{"headSha", std::string(40, 'a')}, {"mergeStatus", "mergeable"}}}}}});
  auto host = connect(fake, ForgeKind::GitLab, token);
  for (std::string fault : {"5xx", "drop"}) {
    fake.reset();
    // The project's slash is encoded as %2F, which makes this the address of the project itself
    // and leaves that of the merge request working.
    fake.script(Json::array({{{"method", "GET"}, {"path", "/api/v4/projects/o%2Fr"}, {"after", fault}}}));
    auto info = app.call("pr_merge_info", {{"key", host + "/o/r#7"}});
    ASSERT_TRUE(info) << fault << ": " << info.error();
    EXPECT_EQ((*info)["headSha"], std::string(40, 'a')) << fault;
    // Without the project's settings the allowed methods are unknown, and the list still offers
    // some.
    EXPECT_FALSE((*info)["methods"].empty()) << info->dump();
    bool asked = false;
    for (const auto& j : fake.journal()) asked |= j["path"] == "/api/v4/projects/o%2Fr";
    // Proves that the faulty address was really asked; otherwise the row would pass without
    // testing the failure.
    EXPECT_TRUE(asked) << fake.journal().dump();
  }
  fake.reset();
  // An empty script removes the fault, so the error below belongs to the merge request that does
  // not exist.
  fake.script(Json::array());
  auto missing = app.call("pr_merge_info", {{"key", host + "/o/r#9"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("notfound:")) << missing.error();
  for (const auto& j : fake.journal()) EXPECT_EQ(j["path"].get<std::string>().find("/api/v4/projects/o%2Fr?"), std::string::npos);
  // One request, for the merge request: after its "not found" there is no use in reading the
  // project.
  EXPECT_EQ(fake.journal().size(), 1u) << fake.journal().dump();
}

// Runs state and people changes on Gitea, including one that this kind of host cannot make.
TEST_F(OtherHost, GiteaStateAndPeopleAreReadBack) {
  testing::FakeHost fake("gitea", true);
  const std::string token = "gitea-workflow-0123456789";
  fake.post("/gitea", {{"token", token}, {"prs", {{"o/r#7", Json::object()}}}});
  auto host = connect(fake, ForgeKind::Gitea, token, "gitea.test");
  const std::string key = host + "/o/r#7";
  auto closed = app.call("pr_set_state", {{"key", key}, {"change", "close"}});
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ((*closed)["detail"]["state"], "closed");
  auto twice = app.call("pr_set_state", {{"key", key}, {"change", "close"}});
  ASSERT_TRUE(twice) << twice.error();
  // The state was read and found closed, so the repeated request counts as done.
  EXPECT_EQ((*twice)["already"], true);
  auto reopened = app.call("pr_set_state", {{"key", key}, {"change", "reopen"}});
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)["detail"]["state"], "open");
  // A change the host cannot make is refused by its capabilities, before anything is read.
  auto draft = app.call("pr_set_state", {{"key", key}, {"change", "draft"}});
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error(), "bad:not-supported: This change is not available on this code host");

  auto assigned = app.call("pr_people_set", {{"key", key}, {"role", "assignees"}, {"add", {"erin"}}, {"remove", Json::array()}});
  ASSERT_TRUE(assigned) << assigned.error();
  std::vector<std::string> logins;
  for (auto& a : (*assigned)["assignees"]) logins.push_back(a["login"]);
  // alice was assigned before and must still be there: writing the list with erin alone would have
  // removed her.
  EXPECT_EQ(logins, (std::vector<std::string>{"alice", "erin"}));
  auto reviewers = app.call("pr_people_set", {{"key", key}, {"role", "reviewers"}, {"add", {"frank"}}, {"remove", {"dave"}}});
  ASSERT_TRUE(reviewers) << reviewers.error();
  // Searched by name, since the fake lists further reviewers and their order is not part of the
  // test.
  bool frank = false, dave = false;
  for (auto& r : (*reviewers)["reviewers"]) {
    frank = frank || r["user"]["login"] == "frank";
    dave = dave || r["user"]["login"] == "dave";
  }
  EXPECT_TRUE(frank) << reviewers->dump();
  EXPECT_FALSE(dave) << reviewers->dump();
  // The host refusing a reviewer: its status and its own words, as every host's refusal reads.
  fake.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/repos/o/r/pulls/7/requested_reviewers"}, {"first", true},
                            {"status", 422}, {"json", {{"message", "not a collaborator"}}}}}));
  auto refused = app.call("pr_people_set", {{"key", key}, {"role", "reviewers"}, {"add", {"grace"}}, {"remove", Json::array()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bad:HTTP 422: not a collaborator");
}

// Data Center is asked to search for each text, so the answers are kept by query; GitHub's
// candidates are instead fetched once and narrowed locally.
TEST_F(OtherHost, DataCenterSuggestionsAreHeldPerQuery) {
  testing::FakeHost fake("bitbucket_dc", true);
  const std::string token = "BBDC-workflow-0123456789";
  fake.post("/bbdc", {{"token", token}});
  auto host = connect(fake, ForgeKind::BitbucketDc, token, "bbdc.test", "/bb");
  // The key is made of the host, project and repository; the base path "/bb" belongs to the
  // account and does not appear in it.
  std::string key = host + "/PROJ/app#7";
  auto search = [&](const std::string& q) { return app.call("pr_people_search", {{"key", key}, {"role", "reviewers"}, {"query", q}}); };
  // Counts the searches that reached the host by the address they share.
  auto users = [&] {
    std::size_t n = 0;
    for (auto& j : fake.journal()) n += j["path"].get<std::string>().find("/users?") != std::string::npos;
    return n;
  };
  fake.reset();
  auto ann = search("ann");
  ASSERT_TRUE(ann) << ann.error();
  auto bob = search("bob");
  ASSERT_TRUE(bob) << bob.error();
  ASSERT_EQ(bob->size(), 1u) << bob->dump();
  EXPECT_EQ((*bob)[0]["login"], "bob");
  // Two different texts cost two searches: the matches for "ann" cannot answer "bob".
  EXPECT_EQ(users(), 2u);
  // The same query again is answered from what it found.
  ASSERT_TRUE(search("bob"));
  EXPECT_EQ(users(), 2u);
  // Reviewers change one login at a time; the detail read back confirms both halves.
  auto set = app.call("pr_people_set", {{"key", key}, {"role", "reviewers"}, {"add", {"bob"}}, {"remove", {"ann"}}});
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ((*set)["reviewers"].size(), 1u) << set->dump();
  EXPECT_EQ((*set)["reviewers"][0]["user"]["login"], "bob");
  // A reviewer who has already given a verdict is not removable: the command refuses before
  // anything is deleted on the host.
  fake.post("/bbdc/patch", {{"PROJ/app#7", {{"reviewers", Json::array({{{"name", "bob"}, {"status", "APPROVED"}}})}}}});
  fake.reset();
  auto reviewed = app.call("pr_people_set", {{"key", key}, {"role", "reviewers"}, {"add", Json::array()}, {"remove", {"bob"}}});
  ASSERT_FALSE(reviewed) << reviewed->dump();
  EXPECT_EQ(reviewed.error(), "bad:bob can't be removed here (only pending review requests and assignees)");
  // Checked on the requests themselves, because an error alone would not prove that the reviewer
  // is still there.
  for (auto& j : fake.journal()) EXPECT_NE(j["method"], "DELETE") << j.dump();
  // Data Center has no assignees, so the role is refused as unsupported instead of giving an empty
  // list.
  auto assignees = app.call("pr_people_search", {{"key", key}, {"role", "assignees"}, {"query", "x"}});
  ASSERT_FALSE(assignees);
  EXPECT_TRUE(assignees.error().starts_with("bad:not-supported:")) << assignees.error();
}

// A host without the feature refuses each change in its own words before anything is asked of
// it, merging switched on: the description, labels, assignees, auto-merge on and off, merging,
// resolving a conversation.
TEST_F(OtherHost, ChangesTheDataCenterHostLacksAreRefusedBeforeAnyRequest) {
  testing::FakeHost fake("bitbucket_dc", true);
  const std::string token = "BBDC-workflow-0123456789";
  fake.post("/bbdc", {{"token", token}});
  auto host = connect(fake, ForgeKind::BitbucketDc, token, "bbdc.test", "/bb");
  // Merging is switched on so that the refusals below are due to the host and not to the setting.
  std::ofstream(*config_dir(app) / "settings.json") << R"({"pullsAllowMerge": true})";
  std::string key = host + "/PROJ/app#7";
  std::string head(40, 'a');
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Each row's arguments are complete and well formed, so the refusal cannot come from reading
  // them. The messages differ from feature to feature and are compared in full.
  std::vector<Case> cases = {
      {"pr_edit", {{"edit", {{"title", "New title"}}}}, "bad:not-supported: edit the description on the web for this code host"},
      {"pr_labels_options", Json::object(), "bad:not-supported: this code host does not support that here"},
      {"pr_labels_set", {{"labels", {"bug"}}, {"setMilestone", false}, {"milestone", nullptr}},
       "bad:not-supported: this code host does not support that here"},
      {"pr_people_set", {{"role", "assignees"}, {"add", {"ann"}}, {"remove", Json::array()}},
       "bad:not-supported: Editing people is not available on this code host"},
      {"pr_auto_merge", {{"enable", true}, {"method", "merge"}, {"headSha", head}, {"title", nullptr}, {"message", nullptr}},
       "bad:not-supported: Auto-merge is not available on this code host"},
      {"pr_auto_merge", {{"enable", false}}, "bad:not-supported: Auto-merge is not available on this code host"},
      {"pr_merge", {{"method", "merge"}, {"headSha", head}, {"title", nullptr}, {"message", nullptr}},
       "bad:Merging from kivo isn't available on Bitbucket Data Center yet"},
      {"pr_thread_resolve", {{"threadId", "12"}, {"resolved", true}},
       "bad:resolving conversations on Bitbucket Data Center isn't available from kivo yet"},
  };
  for (auto& c : cases) {
    fake.reset();
    // Filled in here because the rows share one key; this is why the loop takes them by a
    // reference that can be changed.
    c.args["key"] = key;
    auto r = app.call(c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << r->dump();
    EXPECT_EQ(r.error(), c.error) << c.command;
    std::vector<std::string> writes;
    for (auto& j : fake.journal())
      if (j["method"] != "GET") writes.push_back(j["method"].get<std::string>() + " " + j["path"].get<std::string>());
    // Comparing with an empty list, and not just its size, prints the offending requests when the
    // check fails.
    EXPECT_EQ(writes, std::vector<std::string>{}) << c.command;
  }
}

using StateChanges = Merging;

// Each change reads the state, sends at most one write and reads again. The running count of
// writes shows which calls sent one.
TEST_F(StateChanges, EachChangeIsConfirmedByReadingBackAndOnlyOnceSent) {
  auto change = [&](Json c) { return app.call("pr_set_state", {{"key", key()}, {"change", std::move(c)}}); };
  // Closing and reopening go out as PATCH, while the draft state is changed by a GraphQL mutation,
  // so both forms are counted.
  auto patches = [&] {
    std::size_t n = 0;
    for (auto& j : fake.journal()) n += j["method"] == "PATCH" || j["body"].get<std::string>().find("mutation") != std::string::npos;
    return n;
  };
  auto closed = change("close");
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ((*closed)["already"], false);
  EXPECT_EQ((*closed)["recovered"], false);
  EXPECT_EQ((*closed)["detail"]["state"], "closed");
  // The change may also be written as an object with the name as its key and null as its value; it
  // means the same as the plain string.
  auto twice = change(Json{{"close", nullptr}});
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ((*twice)["already"], true);
  EXPECT_EQ(patches(), 1u);
  auto ready = change("ready");
  ASSERT_FALSE(ready);
  // "ready" applies to an open pull request. The command names the step that is needed first and
  // does not reopen by itself.
  EXPECT_EQ(ready.error(), "bad:closed: Reopen it first");
  auto reopened = change("reopen");
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)["detail"]["state"], "open");
  auto draft = change("draft");
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ((*draft)["detail"]["draft"], true);
  auto again = change("draft");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["already"], true);
  // The three are the close, the reopen and the draft; the repeated close, the repeated draft and
  // the refused "ready" added none.
  EXPECT_EQ(patches(), 3u);
  auto unknown = change("merge");
  ASSERT_FALSE(unknown);
  // An unknown change fails while the arguments are read, with the accepted names in the message.
  EXPECT_NE(unknown.error().find("expected one of `ready`, `draft`, `close`, `reopen`"), std::string::npos) << unknown.error();

  // A merged pull request is neither open nor closed for these purposes, and each change says in
  // its own words why it cannot be made.
  pr({{"merged", true}});
  auto merged = change("reopen");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), "bad:merged: A merged pull request can't be reopened");
  auto merged_close = change("close");
  ASSERT_FALSE(merged_close);
  EXPECT_EQ(merged_close.error(), "bad:merged: This pull request is already merged");
}

TEST_F(StateChanges, BusyWhileAMergeRunsAndUnknownWhenNoReadShowsIt) {
  // The same guard that merges take, so a state change and a merge of one pull request exclude
  // each other.
  ASSERT_TRUE(state().guards.in_flight.take(key()));
  auto busy = app.call("pr_set_state", {{"key", key()}, {"change", "close"}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "bad:busy: Another change to this pull request is running");
  // The guard is tried before the state is read, so a busy pull request costs no request.
  EXPECT_TRUE(fake.journal().empty());
  state().guards.in_flight.release(key());

  // The connection drops before the host acts: the re-reads never show it closed.
  pr({{"writeFault", "drop-before"}});
  auto lost = app.call("pr_set_state", {{"key", key()}, {"change", "close"}});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "network:state-unknown: The code host did not confirm the change. Reload before trying again.");
  // It drops after the host acted: a re-read after the wait shows it.
  pr({{"writeFault", "drop-after"}});
  auto late = app.call("pr_set_state", {{"key", key()}, {"change", "close"}});
  ASSERT_TRUE(late) << late.error();
  // "recovered" tells the interface that the success was learned from reading back and not from
  // the write's own answer.
  EXPECT_EQ((*late)["recovered"], true);
  // The guard must be free after the lost change as well as the recovered one, or the pull request
  // would stay busy.
  EXPECT_FALSE(state().guards.in_flight.held(key()));
}

// A state change's answer keeps its keys in this order, the detail written as the detail
// command writes it.
TEST(SetStateAnswer, DetailThenAlreadyThenRecovered) {
  model::PrDetail d;
  d.summary.number = 7;
  d.summary.state = "closed";
  // Taken from the detail's own writer, so the test does not repeat the detail's layout and
  // follows when that changes.
  const std::string detail = model::text(d);
  struct Case {
    bool already, recovered;
    const char* tail;
  };
  // The text is compared and not the parsed value, because parsing would hide the order of the
  // keys. An object that sorts its keys would put "already" before "detail" and fail here.
  for (auto c : {Case{true, false, R"(,"already":true,"recovered":false})"}, Case{false, true, R"(,"already":false,"recovered":true})"},
                 Case{false, false, R"(,"already":false,"recovered":false})"}})
    EXPECT_EQ(state::to_json(state::SetStateResult{d, c.already, c.recovered}).dump(), R"({"detail":)" + detail + c.tail);
}

}  // namespace
}  // namespace kivo::forge
