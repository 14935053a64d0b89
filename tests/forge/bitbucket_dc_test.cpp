// The Bitbucket Data Center client against its fake at bbdc.test under /bb (connect-to and
// the test authority): the version rule, JSON diffs that real git applies, decline guarded
// by the pull request's version, and the checked approval that never stays on commits the
// user did not review.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "../support/fake_host.hpp"
#include "../support/git.hpp"
#include "../support/temp_dir.hpp"
#include "forge/accounts/host.hpp"
#include "forge/diff/readers.hpp"
#include "forge/dispatch/provider.hpp"
#include "forge/dispatch/user.hpp"
#include "forge/pr/context.hpp"
#include "forge/state.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/bitbucket_dc/workflow.hpp"

namespace kivo::forge::bitbucket_dc {
namespace {

using model::ForgeKind;

// The head commit the reviewing tests pass as the one the user looked at. The fake's ready-made
// pull request has the same head, which is why an approval passed with it goes through. It is
// hexadecimal throughout, so it can also stand in a verdict marker.
constexpr std::string_view kHead = "c0ffee000000000000000000000000000000dc07";
// The pull request's address as the journal records it, with the /bb base path but without the
// host name. Since requests() compares by prefix, passing this alone matches everything below the
// pull request as well, which the last check on reviewer changes uses to show that nothing at all
// was posted.
constexpr std::string_view kPr = "/bb/rest/api/latest/projects/PROJ/repos/app/pull-requests/7";

// One fake host with a client wired to it. Each test builds its own, so host state and journal
// start fresh. The BitbucketDc from dc() holds pointers to client, auth and features in here, so a
// Server has to outlive it and stay where it is.
struct Server {
  testing::FakeHost fake{"bitbucket_dc", true};
  http::Http client = http::Http::with_timeout(std::chrono::seconds(10));
  http::Auth auth;
  // Passed on by address, so a test may fill it after construction and the next dc() works with
  // the new contents. The service token test does this with "service-account".
  std::vector<std::string> features;
  model::PrKey key{"bbdc.test", "PROJ/app", 7};

  // The given state is what the test wants different on the host. It must be a JSON object,
  // because the token is added to it by key. The posts to /bbdc made here are set-up and do not
  // appear in the journal: the service token test finds it empty afterwards.
  explicit Server(Json state = Json::object()) {
    client.set_test_hooks({testing::fake_certs().ca, {"bbdc.test:443:127.0.0.1:" + std::to_string(fake.port())}});
    // The fake is told the same token that auth carries below; change both together.
    state["token"] = "BBDC-test-token-0123";
    fake.post("/bbdc", state);
    // The base path ends in a slash here, while BitbucketDc and the account take it as "/bb"
    // without one.
    auth = http::Auth{"bbdc-acct", "BBDC-test-token-0123", *accounts::api_origin(ForgeKind::BitbucketDc, "bbdc.test"),
                      std::nullopt, std::string("/bb/"), std::nullopt};
  }
  // The method is const but BitbucketDc wants a pointer to a client it may change, hence the cast.
  // It is well defined as long as the Server itself is not declared const.
  BitbucketDc dc() const { return BitbucketDc{const_cast<http::Http*>(&client), &auth, "bbdc.test", "bbdc-acct", "/bb", &features}; }
  // Changes just the named fields of pull request 7 and leaves the rest as they were: after a
  // patch of the title, its reviewers still decide its inbox section. Another pull request needs
  // its own post to /bbdc/patch.
  void patch(const Json& fields) { fake.post("/bbdc/patch", {{"PROJ/app#7", fields}}); }
  // Asks the fake for its record of the pull request without going through the client under test,
  // so a test can compare what the client reported with what really became of it on the host.
  Json pr() { return fake.get("/bbdc/prs")["PROJ/app#7"]; }
  // Picks journal entries by exact method and by the start of the path, in the order they arrived,
  // so index 1 is the second such request. The recorded path includes the query, which lets tests
  // check endings such as "?version=1". A prefix also matches longer neighbours: ".../comments"
  // takes in ".../comments/701".
  std::vector<Json> requests(std::string_view method, std::string_view prefix) {
    std::vector<Json> out;
    for (const auto& r : fake.journal())
      if (r["method"] == method && r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
    return out;
  }
};

// The version rule is met while the user is looked up, so this goes through dispatch::Forge with
// an account rather than through dc(). The account gets "/bb" by hand, since it is the account
// that tells this path where the server's addresses begin.
TEST(BitbucketDataCenter, ServersBeforeEightAreRefused) {
  Server server(Json{{"version", "7.21.0"}});
  model::ForgeAccount account = model::ForgeAccount::draft("bbdc-acct", ForgeKind::BitbucketDc, "bbdc.test");
  account.base_path = "/bb";
  auto who = dispatch::Forge::of(account, server.auth, server.client).user();
  ASSERT_FALSE(who);
  EXPECT_EQ(who.error().to_string(), "bad:Bitbucket Data Center 7.21.0 is not supported; kivo needs 8.0 or later");
}

// The answer holds one file of each kind: changed, added (no source), deleted (no destination) and
// binary. Git itself judges the result, so a wrong count, prefix or header in the converted text
// fails here even when it looks right to the eye.
TEST(BitbucketDataCenter, ConvertedDiffPassesGitApplyCheck) {
  testing::TempDir dir;
  ASSERT_EQ(testing::git(dir.path(), "init -q").exit_code, 0);
  // This has to match the hunk below, because git compares context and removed lines with the file
  // on disk. One context line and two removed ones give sourceSpan 3; the context line and two
  // added ones give destinationSpan 3. new.txt must not exist, as the diff creates it.
  testing::spit(dir.path() / "a.txt", "first\nold 0\nold 1\n");
  testing::spit(dir.path() / "gone.txt", "bye\n");
  ASSERT_EQ(testing::git(dir.path(), "add -A && git commit -qm base").exit_code, 0);
  auto answer = Json::parse(R"({"diffs": [
    {"source": {"toString": "a.txt"}, "destination": {"toString": "a.txt"},
     "hunks": [{"sourceLine": 1, "sourceSpan": 3, "destinationLine": 1, "destinationSpan": 3, "segments": [
       {"type": "CONTEXT", "lines": [{"line": "first"}]},
       {"type": "REMOVED", "lines": [{"line": "old 0"}, {"line": "old 1"}]},
       {"type": "ADDED", "lines": [{"line": "new 0"}, {"line": "new 1", "truncated": false}]}]}]},
    {"destination": {"toString": "new.txt"},
     "hunks": [{"sourceLine": 0, "sourceSpan": 0, "destinationLine": 1, "destinationSpan": 1, "segments": [
       {"type": "ADDED", "lines": [{"line": "hello"}]}]}]},
    {"source": {"toString": "gone.txt"},
     "hunks": [{"sourceLine": 1, "sourceSpan": 1, "destinationLine": 0, "destinationSpan": 0, "segments": [
       {"type": "REMOVED", "lines": [{"line": "bye"}]}]}]},
    {"source": {"toString": "logo.png"}, "destination": {"toString": "logo.png"}, "binary": true}
  ]})");
  auto text = json_diff_to_unified(answer);
  // A file without a source is written as new: the mode line comes first and /dev/null stands for
  // the old side. Without these git would look for new.txt in the tree and refuse the patch.
  EXPECT_NE(text.find("new file mode 100644\n--- /dev/null\n+++ b/new.txt\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Binary files a/logo.png and b/logo.png differ\n"), std::string::npos);
  // The binary file is not in the tree: leave it out of what git checks.
  auto cut = text.substr(0, text.find("diff --git a/logo.png"));
  testing::spit(dir.path() / "change.diff", cut);
  auto check = testing::git(dir.path(), "apply --check change.diff");
  EXPECT_EQ(check.exit_code, 0) << check.out << "\n" << cut;
  // The answer already has a "truncated" flag set to false on one of its lines, so this also shows
  // that the flag's mere presence does not count as a cut diff.
  EXPECT_FALSE(diff_truncated(answer));
  // Segment 2 of the first hunk is the ADDED one. The flag is now on the segment rather than on a
  // line, and one such flag anywhere marks the whole answer as cut.
  answer["diffs"][0]["hunks"][0]["segments"][2]["truncated"] = true;
  EXPECT_TRUE(diff_truncated(answer));
  // The text "true" is not the boolean, and it does not mark the diff as cut.
  answer["diffs"][0]["hunks"][0]["segments"][2]["truncated"] = "true";
  EXPECT_FALSE(diff_truncated(answer));
}

TEST(BitbucketDataCenter, ALineBreakInAnAnswerNeverStartsAFileOrHunkOfItsOwn) {
  // The single added "line" holds two line breaks followed by text that looks like a file header
  // and a hunk header. The second file has a line break in its name. Both would change how many
  // files a reader sees if they were copied as they stand.
  auto answer = Json::parse(R"({"diffs": [
    {"source": {"toString": "a.txt"}, "destination": {"toString": "a.txt"},
     "hunks": [{"sourceLine": 1, "sourceSpan": 1, "destinationLine": 1, "destinationSpan": 2, "segments": [
       {"type": "CONTEXT", "lines": [{"line": "same"}]},
       {"type": "ADDED", "lines": [{"line": "x\ndiff --git a/evil b/evil\n@@ -1 +1 @@"}]}]}]},
    {"source": {"toString": "odd\nname"}, "destination": {"toString": "odd\nname"},
     "hunks": [{"sourceLine": 1, "sourceSpan": 1, "destinationLine": 1, "destinationSpan": 1, "segments": [
       {"type": "REMOVED", "lines": [{"line": "gone"}]}]}]}
  ]})");
  auto text = json_diff_to_unified(answer);
  // The added line comes out as three lines, each with its own plus sign, so none of them starts
  // with "diff --git" or "@@". The hunk header repeats the host's spans (1,1 and 1,2) and does not
  // count the pieces. The odd name is written in git's quoted form, with a backslash and an n in
  // place of the break and the a/ or b/ prefix inside the quotes.
  EXPECT_EQ(text,
            "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,1 +1,2 @@\n same\n+x\n+diff --git a/evil b/evil\n"
            "+@@ -1 +1 @@\n"
            "diff --git \"a/odd\\nname\" \"b/odd\\nname\"\n--- \"a/odd\\nname\"\n+++ \"b/odd\\nname\"\n"
            "@@ -1,1 +1,1 @@\n-gone\n");
  // The readers of diff text see two files, the first whole.
  auto sections = gitea::diff_sections(text);
  EXPECT_EQ(sections.size(), 2u);
  EXPECT_FALSE(sections.contains("evil"));
  // Filtering by a.txt still returns the line that looks like a header, so the section was not
  // ended at it.
  EXPECT_NE(gitea::filter_diff(text, std::string_view("a.txt")).find("+diff --git a/evil b/evil\n"), std::string::npos);
}

TEST(BitbucketDataCenter, DeclineMeetingAMovedHeadIsRefusedAfterOneWrite) {
  Server server;
  // The first read of the pull request is answered with version 1 and another head; later reads
  // get the fake's own record, whose head is kHead. The decline with version 1 is turned down, the
  // client reads again, sees that the head differs from the one it first read, and gives up
  // instead of sending the new version.
  server.fake.script({{{"method", "GET"}, {"path", kPr}, {"times", 1},
                       {"json", {{"id", 7}, {"version", 1}, {"fromRef", {{"latestCommit", "0ld0000000000000000000000000000000000000"}}}}}}});
  auto r = set_state(server.dc(), server.key, StateChange::Close);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "bad:the pull request has new commits; reload first");
  EXPECT_EQ(server.requests("POST", std::string(kPr) + "/decline").size(), 1u);
  // The refusal is real on the host too: the pull request is still open.
  EXPECT_EQ(server.pr()["state"], "OPEN");
}

TEST(BitbucketDataCenter, DeclineWithAnOldVersionRetriesOnceWithTheNewOne) {
  Server server;
  // As in the test above, version 1 is handed out once, but with the same head as the real record.
  // The outdated version then means that something other than the commits changed, so declining
  // with the fresh version is right.
  server.fake.script({{{"method", "GET"}, {"path", kPr}, {"times", 1},
                       {"json", {{"id", 7}, {"version", 1}, {"fromRef", {{"latestCommit", kHead}}}}}}});
  auto r = set_state(server.dc(), server.key, StateChange::Close);
  ASSERT_TRUE(r) << r.error().to_string();
  // A successful set_state carries an optional text. Empty means the host confirmed the change;
  // when the outcome is open it holds the reason, such as "HTTP 503" in the busy test further
  // down.
  EXPECT_FALSE(*r);
  auto posts = server.requests("POST", std::string(kPr) + "/decline");
  ASSERT_EQ(posts.size(), 2u);
  // The traced run: the first read gives version 1 and the host refuses it, the second read gives
  // the fake's version 3 and the host accepts it.
  EXPECT_TRUE(posts[0]["path"].get<std::string>().ends_with("?version=1"));
  EXPECT_TRUE(posts[1]["path"].get<std::string>().ends_with("?version=3"));
  EXPECT_EQ(server.pr()["state"], "DECLINED");
  // There is no switch to draft on this host, and the error says so whatever state the pull
  // request is in; here it has just been declined.
  EXPECT_EQ(set_state(server.dc(), server.key, StateChange::Draft).error().to_string(),
            "bad:not-supported: This code host does not support that here");
}

// A kept verdict marker names its head only after its first colon, as 7 to 64 hexadecimal digits.
TEST(BitbucketDataCenter, VerdictMarkersNameAHeadOnlyWhenItIsAHash) {
  using Read = std::pair<std::string, std::optional<std::string>>;
  // What parse_marker should give back: the status with the head beside it when a hash follows, or
  // else the whole marker as it came and no head.
  struct Case {
    std::string marker;
    Read want;
  };
  // Both ends of the length rule are here: "abc1234" has seven digits and counts, "abc123" has six
  // and does not; 64 digits count and 65 do not. "abc123g" is long enough but has a letter outside
  // hexadecimal. In "UNAPPROVED:x:abc1234" the part after the first colon is "x:abc1234", which is
  // no hash, so nothing is split off although a hash stands at the end.
  const Case cases[] = {
      {"UNAPPROVED:abc1234", {"UNAPPROVED", std::string("abc1234")}},
      {"NEEDS_WORK:ABCDEF0", {"NEEDS_WORK", std::string("ABCDEF0")}},
      {"UNAPPROVED:abc123", {"UNAPPROVED:abc123", std::nullopt}},
      {"UNAPPROVED:abc123g", {"UNAPPROVED:abc123g", std::nullopt}},
      {"NEEDS_WORK", {"NEEDS_WORK", std::nullopt}},
      {"UNAPPROVED:x:abc1234", {"UNAPPROVED:x:abc1234", std::nullopt}},
      {"UNAPPROVED:" + std::string(64, 'a'), {"UNAPPROVED", std::string(64, 'a')}},
      {"UNAPPROVED:" + std::string(65, 'a'), {"UNAPPROVED:" + std::string(65, 'a'), std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_marker(c.marker), c.want) << c.marker;
}

// The summary of a review is written once: a reference read past its repeated "c:", a summary
// gone from the host left alone, and after an uncertain attempt the user's own general comment
// with a text tried (whatever the letter case of the login) taken as it, a file comment never.
TEST(BitbucketDataCenter, TheSummaryIsFoundOrLeftAloneRatherThanPostedTwice) {
  Server server;
  SubmitProgress gone;
  // A stored reference is "c:" and the comment's number. This one has the prefix twice and must
  // still lead to comment 5, which the journal shows below by its one GET for /comments/5.
  gone.summary = "c:c:5";
  server.fake.script(Json::array({{{"method", "GET"}, {"path", std::string(kPr) + "/comments/5"}, {"first", true},
                                   {"status", 404}, {"json", {{"errors", Json::array()}}}}}));
  // The call succeeds although the comment is gone. summary_untouched tells the caller that the
  // new text did not reach the host, so success alone must not be read as "summary updated".
  ASSERT_TRUE(post_summary(server.dc(), server.key, "ann", "new text", gone));
  EXPECT_TRUE(gone.summary_untouched);
  EXPECT_EQ(server.requests("GET", std::string(kPr) + "/comments/5").size(), 1u);
  SubmitProgress bad;
  // After the prefix comes "x5", which is no number, so the reference is refused as an id rather
  // than treated as missing and posted anew.
  bad.summary = "c:x5";
  EXPECT_EQ(post_summary(server.dc(), server.key, "ann", "t", bad).error().to_string(), "bad:invalid id");

  // Builds one entry of the activity list the way the host reports a new comment. With on_file set
  // it gets a commentAnchor, and that anchor alone is what makes it a file comment instead of a
  // general one.
  auto activity = [](std::uint64_t id, std::string slug, std::string text, std::int64_t at, bool on_file) {
    Json c = {{"id", id}, {"text", text}, {"author", {{"slug", slug}}}, {"createdDate", at}};
    Json a = {{"action", "COMMENTED"}, {"commentAction", "ADDED"}, {"comment", c}};
    if (on_file) a["commentAnchor"] = {{"path", "src/a.ts"}};
    return a;
  };
  // reset() also empties the journal, so the request counts after it start from zero.
  server.fake.reset();
  // Two candidates for the summary that may have been posted. Comment 3 has the exact text and
  // login but sits on a file, so it is passed over. Comment 4 is general, by "ANN" and with a
  // blank and a line break around "done"; it matches because the login is compared without regard
  // to case and the text without its outer white space.
  server.fake.script(Json::array(
      {{{"method", "GET"}, {"prefix", std::string(kPr) + "/activities"}, {"first", true},
        {"json", {{"isLastPage", true},
                  {"values", Json::array({activity(3, "ann", "done", 0, true), activity(4, "ANN", " done\r\n", 0, false)})}}}},
       {{"method", "GET"}, {"path", std::string(kPr) + "/comments/4"}, {"first", true},
        {"json", {{"id", 4}, {"text", "done"}, {"version", 1}}}}}));
  SubmitProgress uncertain;
  // This flag and the list of attempted texts make post_summary search the activities first.
  // Without them a summary with no stored reference would be taken as not yet sent.
  uncertain.may_have_posted = true;
  uncertain.first_attempt_ms = 100'000;  // the look-back starts at 0
  uncertain.attempted = {"done"};
  ASSERT_TRUE(post_summary(server.dc(), server.key, "ann", "done", uncertain));
  // The comment found is adopted as the summary, stored as "c:" and its number. Its createdDate is
  // 0, the very first moment of the look-back, so that moment still counts. The host's text
  // already equals the wanted one, so neither a new comment nor an edit is sent.
  EXPECT_EQ(uncertain.summary, "c:4");
  EXPECT_FALSE(uncertain.summary_untouched);
  EXPECT_TRUE(server.requests("POST", std::string(kPr) + "/comments").empty());
  EXPECT_TRUE(server.requests("PUT", std::string(kPr) + "/comments").empty());
}

// Declining: a server error leaves the outcome open, a second stale version is the host's refusal.
TEST(BitbucketDataCenter, DeclineAnsweredBusyIsUnconfirmedAndTwiceStaleIsRefused) {
  Server server;
  // The route has no "times", so it answers every decline, and it goes by prefix because the
  // address ends in a version query. The read of the pull request before it is answered by the
  // fake as usual.
  server.fake.script(Json::array({{{"method", "POST"}, {"prefix", std::string(kPr) + "/decline"}, {"first", true},
                                   {"status", 503}, {"json", {{"errors", Json::array()}}}}}));
  auto busy = set_state(server.dc(), server.key, StateChange::Close);
  // A 503 comes back as a value, not as an error: the host may have declined the pull request
  // before it failed, so calling the attempt failed could be untrue. The caller gets the status as
  // the reason for the doubt.
  ASSERT_TRUE(busy) << busy.error().to_string();
  EXPECT_EQ(*busy, std::optional<std::string>("HTTP 503"));
  server.fake.reset();
  // Each decline is now called out of date, whatever version it carries. The client may try once
  // more with a fresh version and then has to stop, which makes the two posts counted at the end.
  server.fake.script(Json::array({{{"method", "POST"}, {"prefix", std::string(kPr) + "/decline"}, {"first", true},
                                   {"status", 409},
                                   {"json", {{"errors", Json::array({{{"message", "The pull request is out of date."}}})}}}}}));
  auto stale = set_state(server.dc(), server.key, StateChange::Close);
  ASSERT_FALSE(stale);
  // The host's list of errors is no message of the request path's reading: the status stands twice.
  EXPECT_EQ(stale.error().to_string(), "bad:HTTP 409: HTTP 409");
  EXPECT_EQ(server.requests("POST", std::string(kPr) + "/decline").size(), 2u);
}

TEST(BitbucketDataCenter, ApprovalRecordedOnAnotherCommitIsWithdrawn) {
  Server server;
  // The fake files the next approval under this commit instead of the current head, as if a push
  // had arrived just before it.
  server.patch({{"approveOn", "feed000000000000000000000000000000000001"}});
  SubmitProgress progress;
  // The course of a checked approval: the summary is posted, the approval is sent, and the pull
  // request is read again to see which commit it counts for. Here that is another commit than
  // kHead, so a second PUT takes the approval back and the call ends with a "stale" error.
  auto r = submit_review(server.dc(), server.key, "ann", model::ReviewEvent::Approve, "Looks good", kHead, progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "stale:new commits arrived while approving; your approval was withdrawn — review the new changes");
  EXPECT_EQ(server.pr()["reviewers"][0]["status"], "UNAPPROVED");
  // The summary went out once and is remembered.
  EXPECT_EQ(progress.summary, "c:701");
  auto puts = server.requests("PUT", std::string(kPr) + "/participants/ann");
  // The first PUT is the approval and the second its withdrawal. The journal keeps bodies as text,
  // so they are parsed before a field can be compared.
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(Json::parse(puts[1]["body"].get<std::string>())["status"], "UNAPPROVED");
}

// When nothing tells which commit an approval landed on, it is withdrawn all the same; when the
// withdrawal itself fails, the marker is kept so the next submission can repair it.
TEST(BitbucketDataCenter, ApprovalThatCannotBeConfirmedOrWithdrawnIsSaidSo) {
  const std::string participant = std::string(kPr) + "/participants/ann";
  {
    Server server;
    // The first read of the pull request as the host gives it, the read after the approval
    // fails, and the approval's own answer names no commit.
    Json first_read = {{"fromRef", {{"latestCommit", kHead}}},
                       {"reviewers", Json::array({{{"user", {{"name", "ann"}, {"slug", "ann"}}}, {"status", "UNAPPROVED"}}})}};
    // Routes limited to one use are spent in the order given, so the two routes for the same GET
    // make up a sequence: the first read succeeds and the second fails with 500. One PUT is
    // scripted as well; the withdrawal that follows it is answered by the fake itself.
    server.fake.script(Json::array({
        {{"first", true}, {"times", 1}, {"method", "GET"}, {"path", std::string(kPr)}, {"json", first_read}},
        {{"first", true}, {"times", 1}, {"method", "GET"}, {"path", std::string(kPr)}, {"status", 500}, {"json", Json::object()}},
        {{"first", true}, {"times", 1}, {"method", "PUT"}, {"path", participant}, {"json", {{"status", "APPROVED"}}}},
    }));
    SubmitProgress progress;
    auto r = submit_review(server.dc(), server.key, "ann", model::ReviewEvent::Approve, "", kHead, progress);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "stale:kivo could not confirm which commit your approval is on, so it was withdrawn; approve again");
    auto puts = server.requests("PUT", participant);
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(Json::parse(puts[1]["body"].get<std::string>())["status"], "UNAPPROVED");
    // The withdrawal went through, so there is nothing left to repair and no marker is kept.
    EXPECT_FALSE(progress.verdict_marker);
  }
  // A pull request with head kHead and ann as its one reviewer. Without a reviewed commit the
  // field is left out altogether, which is the case where the head has to stand in for it.
  const auto read_as = [](const char* status, std::optional<std::string> reviewed) {
    Json entry = {{"user", {{"name", "ann"}, {"slug", "ann"}}}, {"status", status}};
    if (reviewed) entry["lastReviewedCommit"] = *reviewed;
    return Json{{"fromRef", {{"latestCommit", kHead}}}, {"reviewers", Json::array({entry})}};
  };
  {
    Server server;
    // The read after the approval shows it on another commit; taking it back is refused.
    server.fake.script(Json::array({
        {{"first", true}, {"times", 1}, {"method", "GET"}, {"path", std::string(kPr)}, {"json", read_as("UNAPPROVED", std::nullopt)}},
        {{"first", true}, {"times", 1}, {"method", "GET"}, {"path", std::string(kPr)},
         {"json", read_as("APPROVED", std::string("feed000000000000000000000000000000000001"))}},
        {{"first", true}, {"times", 1}, {"method", "PUT"}, {"path", participant}, {"json", {{"status", "APPROVED"}}}},
        {{"first", true}, {"times", 1}, {"method", "PUT"}, {"path", participant}, {"status", 503}, {"json", {{"message", "busy"}}}},
    }));
    SubmitProgress progress;
    auto r = submit_review(server.dc(), server.key, "ann", model::ReviewEvent::Approve, "", kHead, progress);
    ASSERT_FALSE(r);
    // Just the start is compared, because the reason for the failed withdrawal follows in the
    // brackets.
    EXPECT_TRUE(r.error().to_string().starts_with(
        "bad:Your approval is on a head you didn't review — Withdraw it (submit again or on the code host). ("))
        << r.error().to_string();
    // The marker joins the status with the head ann did review, in the form parse_marker splits.
    // reconcile needs both to tell later whether an approval found on the host is the wrong one.
    EXPECT_EQ(progress.verdict_marker, fmt::format("UNAPPROVED:{}", kHead));
  }
  {
    Server server;
    // The approval's own answer names another commit, but the commit is judged by the read
    // after it: with no reviewed commit of the user's entry, the pull request's head is the one.
    server.fake.script(Json::array({
        {{"first", true}, {"times", 1}, {"method", "GET"}, {"path", std::string(kPr)}, {"json", read_as("UNAPPROVED", std::nullopt)}},
        {{"first", true}, {"times", 1}, {"method", "GET"}, {"path", std::string(kPr)}, {"json", read_as("APPROVED", std::nullopt)}},
        {{"first", true}, {"times", 1}, {"method", "PUT"}, {"path", participant},
         {"json", {{"status", "APPROVED"}, {"lastReviewedCommit", "feed000000000000000000000000000000000001"}}}},
    }));
    SubmitProgress progress;
    auto r = submit_review(server.dc(), server.key, "ann", model::ReviewEvent::Approve, "", kHead, progress);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(server.requests("PUT", participant).size(), 1u);
    EXPECT_FALSE(progress.verdict_marker);
  }
}

TEST(BitbucketDataCenter, ApprovalOnTheReviewedHeadStands) {
  Server server;
  SubmitProgress progress;
  auto r = submit_review(server.dc(), server.key, "ann", model::ReviewEvent::Approve, "", kHead, progress);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(server.pr()["reviewers"][0]["status"], "APPROVED");
  // With an empty body no summary is posted, so there is no reference to remember.
  EXPECT_FALSE(progress.summary);
  // A head the user never saw is refused before anything is written.
  auto stale = submit_review(server.dc(), server.key, "ann", model::ReviewEvent::RequestChanges, "x",
                             "0000000000000000000000000000000000000000", progress);
  EXPECT_EQ(stale.error().to_string(), "stale:the pull request has new commits; reload and review again");
}

// Only an auto-merge the server says is set holds an approval back; an answer that says
// nothing of one (none found, an empty body, a body without the flag) lets it through, and an
// answer that cannot be read refuses it before anything is written.
TEST(BitbucketDataCenter, DroppedApprovalLeavesAMarkerThatTheNextSubmissionReconciles) {
  Server server;
  // The approval now gets no proper answer, and the client ends with an error of the Network kind.
  // It cannot know whether the host took the approval.
  server.patch({{"dropApprove", true}});
  SubmitProgress progress;
  auto r = submit_review(server.dc(), server.key, "ann", model::ReviewEvent::Approve, "", kHead, progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ForgeError::Kind::Network);
  // As the outcome is unknown, the marker stays in progress even though the call failed. It is the
  // caller's to keep and to hand to reconcile later.
  EXPECT_EQ(progress.verdict_marker, fmt::format("UNAPPROVED:{}", kHead));
  EXPECT_EQ(parse_marker(*progress.verdict_marker), (std::pair<std::string, std::optional<std::string>>{"UNAPPROVED", std::string(kHead)}));
  // The approval landed after all, on commits pushed meanwhile.
  server.patch({{"dropApprove", false}, {"head", "feed000000000000000000000000000000000002"},
                {"reviewers", {{{"name", "ann"}, {"status", "APPROVED"}, {"lastReviewedCommit", "feed000000000000000000000000000000000002"}}}}});
  // The approval found on the host is for the newly pushed commit, not for the head in the marker,
  // so it is taken back. The result is true when something was repaired and false when there was
  // nothing to do; the second call below finds the status already UNAPPROVED and gives false.
  auto fixed = reconcile(server.dc(), server.key, "ann", *progress.verdict_marker);
  ASSERT_TRUE(fixed) << fixed.error().to_string();
  EXPECT_TRUE(*fixed);
  EXPECT_EQ(server.pr()["reviewers"][0]["status"], "UNAPPROVED");
  // Nothing left to repair.
  EXPECT_FALSE(*reconcile(server.dc(), server.key, "ann", *progress.verdict_marker));
}

// The detail: each reviewer's status as a verdict, the author's rights, the merge base (the
// target's tip only when the host does not know one), and another repository unless both
// sides name the same one; a target that is no valid project is no pull request.
TEST(BitbucketDataCenter, DetailReadsVerdictsRightsMergeBaseAndRepositories) {
  Server server;
  // The pull request is given to ann as its author, while the account asks as "ANN": the check for
  // the author must not depend on the case of the login.
  server.patch({{"author", "ann"},
                {"reviewers", Json::array({{{"name", "carol"}, {"status", "APPROVED"}},
                                           {{"name", "dan"}, {"status", "NEEDS_WORK"}},
                                           {{"name", "erin"}, {"status", "UNAPPROVED"}}})}});
  auto d = detail(server.dc(), server.key, "ANN");
  ASSERT_TRUE(d) << d.error().to_string();
  std::string got;
  // Joins the reviewers into one text, so that order, logins and states are compared at once.
  for (const auto& r : d->reviewers) got += (got.empty() ? "" : ",") + r.user.login + ":" + r.state;
  EXPECT_EQ(got, "carol:approved,dan:changesRequested,erin:pending");
  // One approval and one request for changes make "changesRequested": the request outweighs the
  // approval, and the pending reviewer alters nothing.
  EXPECT_EQ(d->summary.review_decision, "changesRequested");
  EXPECT_TRUE(d->viewer.is_author);
  EXPECT_FALSE(d->viewer.can_approve);
  // An author cannot approve, and no reason goes with it. The service token test shows the other
  // case, where the right is missing for a reason the user has to be told.
  EXPECT_EQ(d->viewer.approve_reason, std::nullopt);
  EXPECT_TRUE(d->viewer.can_update);
  EXPECT_FALSE(d->viewer.can_merge);
  EXPECT_EQ(d->mergeable, "unknown");
  // This is the merge base the fake gives. It differs from the target's tip below in a single
  // digit (ba5f and ba5e), so a look at the start of the value is enough to tell which of the two
  // was used.
  EXPECT_EQ(d->base_sha, "ba5f0000000000000000000000000000000000dc");
  EXPECT_FALSE(d->cross_repo);
  EXPECT_EQ(d->head_repo, "PROJ/app");
  const std::string tip = "ba5e0000000000000000000000000000000000dc";
  server.fake.script(Json::array({{{"path", std::string(kPr) + "/merge-base"}, {"first", true}, {"status", 404},
                                   {"json", {{"errors", Json::array()}}}}}));
  auto unknown = detail(server.dc(), server.key, "ann");
  ASSERT_TRUE(unknown) << unknown.error().to_string();
  EXPECT_EQ(unknown->base_sha, tip);
  // This route takes over from the 404 one. A 404 means that the host knows no merge base and lets
  // the tip stand in, but a 403 is a matter of rights and must come out as an error instead of a
  // diff against a wrong base.
  server.fake.script(Json::array({{{"path", std::string(kPr) + "/merge-base"}, {"first", true}, {"status", 403},
                                   {"json", {{"errors", Json::array({{{"message", "no"}}})}}}}}));
  auto refused = detail(server.dc(), server.key, "ann");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("scope:")) << refused.error().to_string();
  // One form of the source side and what the detail should say of it, put as "cross" or "same"
  // followed by the head's repository.
  struct Case {
    Json from;  // the source side's repository, or null for none
    std::string want;
  };
  Json target = {{"id", 1}, {"slug", "app"}, {"project", {{"key", "PROJ"}}}};
  // A source without a repository counts as another one, with no name to show. ME/app has the same
  // slug as the target but another id and project, so it is another repository too. The last case
  // uses the target's own repository and is the one that counts as the same.
  for (const auto& c : {Case{nullptr, "cross, no head repo"}, Case{{{"id", 2}, {"slug", "app"}, {"project", {{"key", "ME"}}}}, "cross, ME/app"},
                        Case{target, "same, PROJ/app"}}) {
    // As little of a pull request as detail needs here. It has no reviewers and no author, so the
    // viewer is not taken for the author and may approve.
    Json pr = {{"id", 7}, {"state", "OPEN"}, {"toRef", {{"latestCommit", tip}, {"repository", target}}},
               {"fromRef", {{"latestCommit", std::string(kHead)}}}};
    if (!c.from.is_null()) pr["fromRef"]["repository"] = c.from;
    server.fake.script(Json::array({{{"path", std::string(kPr)}, {"first", true}, {"json", pr}}}));
    auto one = detail(server.dc(), server.key, "ann");
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_EQ(std::string(one->cross_repo ? "cross" : "same") + ", " + one->head_repo.value_or("no head repo"), c.want);
    EXPECT_FALSE(one->viewer.is_author);  // no author at all
    EXPECT_TRUE(one->viewer.can_approve);
  }
  // The slug "a b" contains a blank and makes no valid project. The read fails with an unexpected
  // shape rather than building a key from it.
  Json bad = {{"id", 7}, {"toRef", {{"repository", {{"id", 1}, {"slug", "a b"}, {"project", {{"key", "PROJ"}}}}}}}};
  server.fake.script(Json::array({{{"path", std::string(kPr)}, {"first", true}, {"json", bad}}}));
  EXPECT_EQ(detail(server.dc(), server.key, "ann").error().to_string(), "network:unexpected pull request shape");
}

TEST(BitbucketDataCenter, ServiceTokenGivesNoVerdict) {
  Server server;
  server.features = {"service-account"};
  SubmitProgress progress;
  auto r = submit_review(server.dc(), server.key, "svc", model::ReviewEvent::Approve, "ok", kHead, progress);
  EXPECT_EQ(r.error().to_string(), "bad:Verdicts need a personal access token; this token acts as a service user");
  // The refusal comes before the first request, so not even the summary "ok" is posted for a
  // verdict that cannot be given.
  EXPECT_TRUE(server.fake.journal().empty());
  // Reading goes on working with such a token; just the right to approve is missing, with a reason
  // that can be shown.
  auto d = detail(server.dc(), server.key, "svc");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_FALSE(d->viewer.can_approve);
  EXPECT_EQ(d->viewer.approve_reason, "Not available for service tokens on this server");
}

// An approval is never sent while the host says it will merge on it by itself, nor when that
// cannot be told; a server without the auto-merge address, an empty answer, or an answer that
// does not set the flag to true lets it through.
TEST(BitbucketDataCenter, ApprovalWaitsOnTheAutoMergeAnswer) {
  struct Case {
    const char* name;
    Json route;  // the scripted answer to the auto-merge read
    const char* refusal;  // the start of the error, or empty when the approval goes ahead
  };
  // The answers fall into two groups. Those that say something definite, or that there is nothing
  // to say (404, a blank body, a flag that is not the boolean true), let the approval through.
  // Those that leave the question open (500, a dropped connection, a body that is not JSON) hold
  // it back, because an approval could set off a merge that cannot be undone. Refusals ending in
  // an open bracket are followed by the particular cause.
  const Case cases[] = {
      {"enabled", {{"status", 200}, {"json", {{"autoMergeEnabled", true}}}},
       "bad:Auto-merge is pending on this pull request — approve on the code host"},
      // Only the flag set to true holds the approval back.
      {"flag missing", {{"status", 200}, {"json", Json::object()}}, ""},
      {"flag null", {{"status", 200}, {"json", {{"autoMergeEnabled", nullptr}}}}, ""},
      {"flag not a boolean", {{"status", 200}, {"json", {{"autoMergeEnabled", "yes"}}}}, ""},
      {"flag a number", {{"status", 200}, {"json", {{"autoMergeEnabled", 1}}}}, ""},
      {"not JSON", {{"status", 200}, {"body", "<html>"}}, "bad:could not read the auto-merge state, so nothing was approved"},
      {"server error", {{"status", 500}, {"json", {{"errors", Json::array()}}}},
       "bad:could not check for a pending auto-merge, so nothing was approved ("},
      {"dropped", {{"fault", "drop"}}, "bad:could not check for a pending auto-merge, so nothing was approved ("},
      {"no auto-merge on this server", {{"status", 404}, {"json", Json::object()}}, ""},
      {"empty answer", {{"status", 200}, {"body", "  "}}, ""},
      {"disabled", {{"status", 200}, {"json", {{"autoMergeEnabled", false}}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, so that an approval that went through in one does not show up in
    // the next.
    Server server;
    Json route = c.route;
    route["method"] = "GET";
    route["path"] = std::string(kPr) + "/auto-merge";
    server.fake.script(Json::array({route}));
    SubmitProgress progress;
    auto r = submit_review(server.dc(), server.key, "ann", model::ReviewEvent::Approve, "", kHead, progress);
    // Tests the first character: an empty text is the sign for the cases that go ahead.
    if (*c.refusal) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().to_string().starts_with(c.refusal)) << r.error().to_string();
      // The error alone would not show that nothing was sent, so the journal and the host's own
      // record are looked at as well.
      EXPECT_TRUE(server.requests("PUT", std::string(kPr) + "/participants/").empty());
      EXPECT_EQ(server.pr()["reviewers"][0]["status"], "UNAPPROVED");
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(server.pr()["reviewers"][0]["status"], "APPROVED");
    }
  }
  // Asking for changes does not depend on it.
  Server server;
  // The same answer that stops an approval above. A request for changes gives the host no reason
  // to merge, so it is sent all the same.
  server.fake.script(Json::array({{{"method", "GET"}, {"path", std::string(kPr) + "/auto-merge"}, {"status", 200},
                                   {"json", {{"autoMergeEnabled", true}}}}}));
  SubmitProgress progress;
  auto r = submit_review(server.dc(), server.key, "ann", model::ReviewEvent::RequestChanges, "", kHead, progress);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(server.pr()["reviewers"][0]["status"], "NEEDS_WORK");
}

// Reviewers added one at a time until one does not go through, and removed only while they
// have not reviewed, the removals sent whatever became of the additions; no assignees here.
TEST(BitbucketDataCenter, ReviewerChangesStopAtTheFirstFailureAndRemoveOnlyPendingReviewers) {
  Server server;
  ForgeState state(http::Http::with_timeout(std::chrono::seconds(10)));
  // ForgeState has a client of its own, which needs the same connect-to entry and authority as the
  // one in Server, or it would not reach the fake.
  state.http.set_test_hooks({testing::fake_certs().ca, {"bbdc.test:443:127.0.0.1:" + std::to_string(server.fake.port())}});
  Ctx ctx;
  ctx.key = server.key;
  ctx.account = model::ForgeAccount::draft(server.auth.id, ForgeKind::BitbucketDc, "bbdc.test");
  ctx.account.base_path = "/bb";
  ctx.auth = server.auth;
  model::PrDetail current;
  // Whether a reviewer may be removed is judged by this detail, which the caller passes in, not by
  // a new read from the host. "Ann" has a capital letter and "bob" has none, while the calls below
  // write "ann" and "BOB", so both matches have to ignore case.
  current.reviewers = {{model::User{"Ann", std::nullopt}, "approved"}, {model::User{"bob", std::nullopt}, "pending"}};
  auto shown = [](const FResult<state_hosts::Write>& w) {
    return w ? std::string(w->confirmed() ? "done" : "unknown") : w.error().to_string();
  };
  // Turns down the first addition once. Adding carl fails, and the list stops there: one POST is
  // counted and dave is not tried. The removal of bob has its own result and is sent nevertheless.
  server.fake.script(Json::array({{{"method", "POST"}, {"path", std::string(kPr) + "/participants"}, {"first", true},
                                   {"times", 1}, {"status", 400}, {"json", {{"errors", {{{"message", "no such user"}}}}}}}}));
  auto [added, removed] = dispatch::op::people(state, ctx, true, {"carl", "dave"}, {"BOB"}, current);
  EXPECT_EQ(shown(added), "bad:HTTP 400: HTTP 400");
  EXPECT_EQ(shown(removed), "done");
  EXPECT_EQ(server.requests("POST", std::string(kPr) + "/participants").size(), 1u);
  // The address has the login as the caller wrote it, not as the detail spells it.
  EXPECT_EQ(server.requests("DELETE", std::string(kPr) + "/participants/BOB").size(), 1u);
  server.fake.reset();
  // All names are checked before the first is removed: ann has approved, so the whole removal is
  // refused and bob, who is still pending, is not removed either. The empty list of additions
  // counts as done.
  auto [none, refused] = dispatch::op::people(state, ctx, true, {}, {"ann", "bob"}, current);
  EXPECT_EQ(shown(none), "done");
  EXPECT_EQ(shown(refused), "bad:ann has already reviewed; only pending reviewers can be removed");
  EXPECT_TRUE(server.requests("DELETE", std::string(kPr) + "/participants/").empty());
  // The third argument picks reviewers when true and assignees when false. There are no assignees
  // on this host, so both halves carry the same refusal and no request is made.
  auto [a, r] = dispatch::op::people(state, ctx, false, {"carl"}, {}, current);
  EXPECT_EQ(shown(a), "bad:not-supported: assignees are not available here");
  EXPECT_EQ(shown(r), "bad:not-supported: assignees are not available here");
  EXPECT_TRUE(server.requests("POST", std::string(kPr)).empty());
}

TEST(BitbucketDataCenter, PagesAreAskedFromTheCallersAddress) {
  Server server;
  server.patch({{"files", 60}});
  auto url = *server.dc().pr_url(server.key) + "/changes?limit=25";
  // The second argument is the largest number of pages to read. With 25 files a page, 60 files
  // take three requests (25, 25 and 10), well below the limit of 20.
  auto all = server.dc().paged(url, 20);
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(all->values.size(), 60u);
  EXPECT_FALSE(all->more);
  auto gets = server.requests("GET", std::string(kPr) + "/changes");
  ASSERT_EQ(gets.size(), 3u);
  // The caller's address is kept with its own query, and the later pages just add a start to it:
  // the third begins at 50, after two pages of 25.
  EXPECT_TRUE(gets[2]["path"].get<std::string>().ends_with("/changes?limit=25&start=50"));
  // Stopping at the limit with files still to come sets more, so a cut list can be told from a
  // whole one. With a limit of 0 the list counts as cut too.
  auto one = server.dc().paged(url, 1);
  EXPECT_TRUE(one->more);
  EXPECT_TRUE(server.dc().paged(url, 0)->more);
}

TEST(BitbucketDataCenter, ProjectsTimesAndNames) {
  http::Http client = http::Http::with_timeout(std::chrono::seconds(1));
  http::Auth auth;
  // This part builds addresses and converts values, so the client needs no link to the fake, the
  // auth stays empty and there is no list of features.
  BitbucketDc dc{&client, &auth, "bbdc.test", "a", "/bb", nullptr};
  EXPECT_EQ(*dc.repo_url({"bbdc.test", "PROJ/repo", 1}), "https://bbdc.test/bb/rest/api/latest/projects/PROJ/repos/repo");
  // A personal project starts with a tilde, which is escaped in the address.
  EXPECT_EQ(*dc.repo_url({"bbdc.test", "~jdoe/repo", 1}), "https://bbdc.test/bb/rest/api/latest/projects/%7Ejdoe/repos/repo");
  // repo_url takes the project in its canonical form and does not repair it: "proj" has no
  // repository, "/repo" has an empty project, "PROJ/Repo" has a capital letter in the repository,
  // and "PROJ/a/b" has one part too many.
  for (auto bad : {"proj", "/repo", "PROJ/Repo", "PROJ/a/b"})
    EXPECT_EQ(dc.repo_url({"bbdc.test", bad, 1}).error().to_string(),
              "bad:Bitbucket Data Center projects are PROJECT/repository")
        << bad;
  // This is where the canonical form is made: the project's key in capitals and the repository in
  // small letters. An empty key or ".." as the repository gives no project at all.
  EXPECT_EQ(canonical_project("~jdoe", "My-Repo"), "~JDOE/my-repo");
  EXPECT_FALSE(canonical_project("", "a"));
  EXPECT_FALSE(canonical_project("K", ".."));
  for (auto [ms, want] : std::vector<std::pair<Json, std::string>>{
           {0, "1970-01-01T00:00:00.000Z"}, {1500, "1970-01-01T00:00:01.500Z"}, {-1, "1969-12-31T23:59:59.999Z"},
           {1.5, ""}, {"1500", ""}}) {
    EXPECT_EQ(ms_time(Json{{"t", ms}}, "/t"), want) << ms.dump();
  }
  EXPECT_EQ(ms_time(Json::object(), "/t"), "");
  // Across leap days, century years, the ends of the years written and beyond them, against
  // the standard library's calendar.
  auto oracle = [](std::int64_t ms) -> std::string {
    using namespace std::chrono;
    // Rounds down to the day for times before 1970 too, so the rest lies between 0 and 86,399,999
    // and the hours, minutes and seconds taken from it are not negative.
    auto days = floor<std::chrono::days>(sys_time<milliseconds>(milliseconds(ms)));
    year_month_day ymd{days};
    if (int(ymd.year()) < 0 || int(ymd.year()) > 9999) return "";
    auto rest = milliseconds(ms) - duration_cast<milliseconds>(days.time_since_epoch());
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), rest.count() / 3'600'000, rest.count() / 60'000 % 60,
                       rest.count() / 1000 % 60, rest.count() % 1000);
  };
  // Chosen for the edges: the first and last millisecond of 29 February 2000, 1 March 2100 after a
  // February without a leap day, the first moment of year 0 and the one before it, and the last
  // moment of year 9999 and the one after it.
  std::vector<std::int64_t> times = {951'782'400'000,  951'868'799'999, 4'107'542'400'000, -62'167'219'200'000,
                                     -62'167'219'200'001, 253'402'300'799'999, 253'402'300'800'000,
                                     1'772'359'200'000, -86'400'000, -86'400'001};
  // Runs from before year 0 to beyond 9999 in steps of about 246 years, whose odd length lands on
  // ever different days and times of day.
  for (std::int64_t t = -62'200'000'000'000; t < 253'500'000'000'000; t += 7'777'777'777'777) times.push_back(t);
  // Takes 1,500 days in a row from 1 January 2000, each 997 ms later in the day than the one
  // before, so that the ends of months and years are covered without a break.
  for (std::int64_t day = 0; day < 1'500; ++day) times.push_back(946'684'800'000 + day * 86'400'000 + day * 997);
  for (auto t : times) EXPECT_EQ(ms_time(Json{{"t", t}}, "/t"), oracle(t)) << t;
  EXPECT_EQ(ms_time(Json{{"t", 951'782'400'000}}, "/t"), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(ms_time(Json{{"t", -62'167'219'200'000}}, "/t"), "0000-01-01T00:00:00.000Z");
  EXPECT_EQ(ms_time(Json{{"t", 253'402'300'799'999}}, "/t"), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(ms_time(Json{{"t", 253'402'300'800'000}}, "/t"), "");
  // The outermost values of the type must end in an empty string as well, without a sum on the way
  // leaving the range of the type.
  EXPECT_EQ(ms_time(Json{{"t", std::numeric_limits<std::int64_t>::min()}}, "/t"), "");
  EXPECT_EQ(ms_time(Json{{"t", std::numeric_limits<std::int64_t>::max()}}, "/t"), "");
  // Escapes one piece of an address: the blank becomes %20 and not a plus sign, the slash is
  // escaped too, and é goes in as its two UTF-8 bytes C3 and A9. The star stays as it is.
  EXPECT_EQ(enc("a b+c/~é*"), "a%20b%2Bc%2F%7E%C3%A9*");
  EXPECT_EQ(comment_id("12").value(), 12u);
  // A comment's number is made of digits and nothing else. The last one has 20 digits and is
  // refused although it would still fit an unsigned 64-bit number.
  for (auto bad : {"", "+1", " 1", "12345678901234567890"}) EXPECT_FALSE(comment_id(bad)) << bad;
}

TEST(BitbucketDataCenter, ThreadsComeFromAddedCommentsWithTheirReplies) {
  // Five things to sort out: a comment on a removed line with a reply inside a reply, an entry for
  // an edit that starts no thread, a general comment that is resolved, and comment 20 reported a
  // second time, which must not make a second thread.
  auto activities = kivo::json::Doc::parse(R"([
    {"action": "COMMENTED", "commentAction": "ADDED", "commentAnchor": {"path": "a.ts", "line": 4, "lineType": "REMOVED"},
     "comment": {"id": 20, "text": "root", "author": {"name": "Ann", "slug": "ann"}, "createdDate": 0, "updatedDate": 1000,
                 "comments": [{"id": 22, "text": "second", "author": {"slug": "bob"}, "comments": [{"id": 21, "text": "nested"}]}]}},
    {"action": "COMMENTED", "commentAction": "EDITED", "comment": {"id": 30, "text": "edit"}},
    {"action": "COMMENTED", "commentAction": "ADDED", "comment": {"id": 10, "text": "general", "state": "RESOLVED"}},
    {"action": "COMMENTED", "commentAction": "ADDED", "comment": {"id": 20, "text": "again"}}
  ])");
  ASSERT_TRUE(activities) << activities.error();
  std::vector<kivo::json::Value> list;
  for (auto a : activities->root().elements()) list.push_back(a);
  auto threads = build_threads(list, "ANN");
  ASSERT_EQ(threads.size(), 2u);
  // Threads come in order of their numbers, so 10 stands before 20 although the host listed it
  // later.
  EXPECT_EQ(threads[0].id, "10");
  EXPECT_TRUE(threads[0].resolved);
  EXPECT_FALSE(threads[0].path);
  EXPECT_EQ(threads[1].side, "left");
  EXPECT_EQ(threads[1].line, 4u);
  // The replies are flattened and ordered by number: 21 comes before 22 although it was nested
  // below it.
  ASSERT_EQ(threads[1].comments.size(), 3u);
  // The host writes the author as "Ann" and "ann". The comment is recognised as the account's own
  // and shown in the account's spelling, and it may be edited.
  EXPECT_EQ(threads[1].comments[0].author.login, "ANN");
  EXPECT_TRUE(threads[1].comments[0].can_edit);
  // updatedDate is 1000 and createdDate 0; the difference is what makes the comment an edited one.
  EXPECT_EQ(threads[1].comments[0].edited_at, "1970-01-01T00:00:01.000Z");
  EXPECT_EQ(threads[1].comments[1].id, "21");
  EXPECT_EQ(threads[1].comments[2].id, "22");
  // Only the account's own conversations: bob's reply keeps 20, the general one has no author of his.
  auto own = build_threads(list, "BOB", true);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].id, "20");
  EXPECT_EQ(own[0].comments.size(), 3u);
  EXPECT_TRUE(build_threads(list, "carol", true).empty());
}

}  // namespace
}  // namespace kivo::forge::bitbucket_dc

namespace kivo::forge::bitbucket_dc {
namespace {

TEST(BitbucketDataCenter, OneFilesDiffOfAMovedFileNamesItsOldPath) {
  // A state with pull requests of its own is needed because the fake's file 3 is a moved one, and
  // there must be enough files for it to exist.
  Server server(Json{{"prs", {{"PROJ/app#7", {{"title", "t"}, {"author", "bob"}, {"head", std::string(kHead)},
                                              {"base", "ba5e0000000000000000000000000000000000dc"}, {"version", 1},
                                              {"updated", 0}, {"reviewers", Json::array()}, {"files", 4},
                                              {"comments", 0}, {"state", "OPEN"}}}}}});
  // The caller gives just the new path. The client has to learn from the host that the file was
  // moved from src/old3.ts and send that along as srcPath.
  auto d = api_diff(server.dc(), server.key, std::string("src/file3.ts"));
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_TRUE(d->text.starts_with("diff --git a/src/file3.ts b/src/file3.ts\n")) << d->text;
  EXPECT_FALSE(d->truncated);
  auto gets = server.requests("GET", std::string(kPr) + "/diff/");
  ASSERT_EQ(gets.size(), 1u);
  // The path keeps its slashes as parts of the address, while the same characters in the query
  // value are escaped as %2F.
  EXPECT_TRUE(gets[0]["path"].get<std::string>().ends_with("/diff/src/file3.ts?contextLines=3&srcPath=src%2Fold3.ts"));
  // Commit ids have to be at least seven hexadecimal digits: the first two have five and six, and
  // the third contains a "g".
  for (auto bad : {"abc12", "abc123", "abcdefg1g"})
    EXPECT_EQ(commit_diff(server.dc(), server.key, bad).error().to_string(), "bad:invalid commit id") << bad;
}

}  // namespace
}  // namespace kivo::forge::bitbucket_dc

namespace kivo::forge::bitbucket_dc {
namespace {

TEST(BitbucketDataCenter, CommentsGoOnSingleLinesAndChangesCarryTheVersion) {
  Server server;
  model::LineAnchor line;
  line.path = "src/new.ts";
  line.old_path = "src/old.ts";
  line.end.side = model::Side::Left;
  line.end.line = 4;
  line.end.type = model::LineType::Del;
  // The last two arguments are the commits the line was looked at on; they become fromHash and
  // toHash in the anchor.
  auto added = add_comment(server.dc(), server.key, "Why?", model::CommentMode::Single, model::Anchor(line), std::nullopt,
                           "ba5e", kHead);
  ASSERT_TRUE(added) << added.error().to_string();
  // A new comment starts a thread of its own, so both ids are the same.
  EXPECT_EQ(added->comment_id, "701");
  EXPECT_EQ(added->thread_id, "701");
  auto posts = server.requests("POST", std::string(kPr) + "/comments");
  ASSERT_EQ(posts.size(), 1u);
  // A deleted line on the left side turns into REMOVED and FROM. srcPath is sent because the old
  // path differs from the new one.
  EXPECT_EQ(Json::parse(posts[0]["body"].get<std::string>())["anchor"],
            Json::parse(fmt::format(R"({{"path": "src/new.ts", "line": 4, "lineType": "REMOVED", "fileType": "FROM",
                                        "diffType": "EFFECTIVE", "fromHash": "ba5e", "toHash": "{}", "srcPath": "src/old.ts"}})",
                                    kHead)));
  // With a thread given the comment becomes a reply to it. Both commits are empty here, and the
  // answer names the thread and not the new comment's number.
  auto reply = add_comment(server.dc(), server.key, "Because", model::CommentMode::Single, model::Anchor(line),
                           std::string("701"), "", "");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->thread_id, "701");

  auto range = line;
  range.start = line.end;
  range.start->line = 2;
  EXPECT_EQ(add_comment(server.dc(), server.key, "x", model::CommentMode::Single, model::Anchor(range), std::nullopt, "", "")
                .error()
                .to_string(),
            "bad:this code host comments on single lines");
  EXPECT_EQ(add_comment(server.dc(), server.key, "x", model::CommentMode::Single, model::Anchor(model::FileAnchor{"a"}),
                        std::nullopt, "", "")
                .error()
                .to_string(),
            "bad:this code host has no file comments");
  EXPECT_EQ(add_comment(server.dc(), server.key, "x", model::CommentMode::Review, std::nullopt, std::nullopt, "", "")
                .error()
                .to_string(),
            "bad:this code host cannot batch review comments; add a single comment");

  // Every change has to carry the comment's current version, so each call reads it anew. That is
  // why two edits in a row work, and why the delete ends in version=2: each edit has raised the
  // version by one.
  ASSERT_TRUE(edit_comment(server.dc(), server.key, "701", "Why so?"));
  ASSERT_TRUE(edit_comment(server.dc(), server.key, "701", "Why so??"));
  ASSERT_TRUE(delete_comment(server.dc(), server.key, "701"));
  auto deletes = server.requests("DELETE", std::string(kPr) + "/comments/701");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_TRUE(deletes[0]["path"].get<std::string>().ends_with("?version=2"));
  EXPECT_EQ(edit_comment(server.dc(), server.key, "x1", "y").error().to_string(), "bad:invalid id");
  // A comment answered without its version is not changed blindly.
  server.patch({{"written", {{"900", {{"id", 900}, {"text", "no version"}}}}}});
  EXPECT_EQ(edit_comment(server.dc(), server.key, "900", "y").error().to_string(), "network:unexpected comment shape");
  EXPECT_EQ(delete_comment(server.dc(), server.key, "900").error().to_string(), "network:unexpected comment shape");
  EXPECT_TRUE(server.requests("PUT", std::string(kPr) + "/comments/900").empty());
}

// A reply names its parent by number and answers the thread id as given; a range of one line
// is one line; an old path equal to the path sends no source path; a summary is refused.
TEST(BitbucketDataCenter, RepliesRangesOfOneLineAndTheSummary) {
  Server server;
  // Gives the body of the latest comment sent. At least one must have been sent before, as back()
  // on an empty list is undefined.
  auto posted = [&] { return Json::parse(server.requests("POST", std::string(kPr) + "/comments").back()["body"].get<std::string>()); };
  auto reply = add_comment(server.dc(), server.key, "Yes", model::CommentMode::Single, std::nullopt, std::string("00042"), "", "");
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->thread_id, "00042");
  EXPECT_EQ(posted()["parent"], Json({{"id", 42}}));
  EXPECT_FALSE(posted().contains("anchor"));

  model::LineAnchor line;
  line.path = "src/a.ts";
  line.old_path = "src/a.ts";
  // A context line on the right side, which becomes CONTEXT and TO. The start is set to the same
  // position, so this takes the form of a range but covers one line and is allowed.
  line.end = {model::Side::Right, 7, 6, 7, model::LineType::Ctx, std::nullopt};
  line.start = line.end;
  ASSERT_TRUE(add_comment(server.dc(), server.key, "Here", model::CommentMode::Single, model::Anchor(line), std::nullopt, "b", "h"));
  // The whole anchor is compared, so a srcPath would make this fail; the old path equals the path
  // and there is nothing to tell the host.
  EXPECT_EQ(posted()["anchor"], Json::parse(R"({"path": "src/a.ts", "line": 7, "lineType": "CONTEXT", "fileType": "TO",
                                                "diffType": "EFFECTIVE", "fromHash": "b", "toHash": "h"})"));
  // The start has the same number 7 but is on the left side. Equal numbers are not enough: with
  // the sides different this is a range and is refused.
  auto other_side = line;
  other_side.start = {model::Side::Left, 7, 7, 8, model::LineType::Del, std::nullopt};
  // Counted before the refusals below, to show that none of them reached the host.
  auto before = server.requests("POST", std::string(kPr) + "/comments").size();
  EXPECT_EQ(add_comment(server.dc(), server.key, "x", model::CommentMode::Single, model::Anchor(other_side), std::nullopt, "", "")
                .error().to_string(),
            "bad:this code host comments on single lines");
  EXPECT_EQ(add_comment(server.dc(), server.key, "x", model::CommentMode::Summary, std::nullopt, std::nullopt, "", "")
                .error().to_string(),
            "bad:the review summary is sent with Submit review");
  EXPECT_EQ(add_comment(server.dc(), server.key, "x", model::CommentMode::Single, std::nullopt, std::string("-1"), "", "")
                .error().to_string(),
            "bad:invalid id");
  EXPECT_EQ(server.requests("POST", std::string(kPr) + "/comments").size(), before) << "refused before any request";
}

// Anchors, resolution, authorless and unnumbered comments, and how deep replies are read.
TEST(BitbucketDataCenter, ThreadAnchorsAndNestedReplies) {
  // 52 levels of replies under comment 1: the 51 nearest are read.
  Json deep = Json::array();
  // Built from the inside out: level 52 is made first with no replies, and each round wraps what
  // exists so far, so that level 1 ends up on the outside. The numbers run from 1001 to 1052.
  for (int level = 52; level >= 1; --level) {
    Json c = {{"id", 1000 + level}, {"text", "r"}, {"comments", deep}};
    deep = Json::array({c});
  }
  Json activities = Json::array();
  // Adds an entry for a new comment. The anchor beside it is optional and is left out altogether
  // when null, as with a general comment.
  auto added = [&](Json comment, Json anchor = nullptr) {
    Json a = {{"action", "COMMENTED"}, {"commentAction", "ADDED"}, {"comment", std::move(comment)}};
    if (!anchor.is_null()) a["commentAnchor"] = std::move(anchor);
    activities.push_back(std::move(a));
  };
  // Tests three things at once: a context line on the FROM side belongs to the left, "orphaned"
  // makes the thread outdated, and an updatedDate equal to createdDate means that it was not
  // edited.
  added({{"id", 5}, {"text", "ctx-from"}, {"createdDate", 1000}, {"updatedDate", 1000}},
        {{"path", "a"}, {"line", 3}, {"lineType", "CONTEXT"}, {"fileType", "FROM"}, {"orphaned", true}});
  added({{"id", 6}, {"text", "ctx-to"}}, {{"path", "a"}, {"line", 3}, {"lineType", "CONTEXT"}, {"fileType", "TO"}});
  // Here the anchor is inside the comment rather than beside it and names just a file, so the
  // thread gets a path but no line and no side. The state RESOLVED counts although threadResolved
  // says false.
  added({{"id", 7}, {"text", "file"}, {"threadResolved", false}, {"state", "RESOLVED"}, {"anchor", {{"path", "b"}}}});
  // The replies are out of order, and one has a text as its number. That one is kept under the
  // number 0.
  added({{"id", 8}, {"text", "order"}, {"comments", {{{"id", 12}}, {{"id", 9}}, {{"id", 100}}, {{"id", "x"}}}}});
  added({{"id", 1}, {"text", "deep"}, {"comments", deep}});
  auto doc = kivo::json::Doc::parse(activities.dump());
  ASSERT_TRUE(doc) << doc.error();
  std::vector<kivo::json::Value> list;
  for (auto a : doc->root().elements()) list.push_back(a);
  auto threads = build_threads(list, "ann");
  ASSERT_EQ(threads.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& t : threads) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "5", "6", "7", "8"}));
  EXPECT_EQ(threads[0].comments.size(), 52u) << "the top comment and 51 levels of replies";
  EXPECT_EQ(threads[1].side, "left");
  EXPECT_TRUE(threads[1].outdated);
  EXPECT_FALSE(threads[1].comments[0].edited_at);
  // Without an author the login is empty and the comment is nobody's to edit, the account ann
  // included.
  EXPECT_EQ(threads[1].comments[0].author.login, "");
  EXPECT_FALSE(threads[1].comments[0].can_edit);
  EXPECT_EQ(threads[2].side, "right");
  EXPECT_FALSE(threads[2].outdated);
  EXPECT_EQ(threads[3].path, "b");
  EXPECT_FALSE(threads[3].line);
  EXPECT_FALSE(threads[3].side);
  EXPECT_TRUE(threads[3].resolved);
  std::vector<std::string> order;
  for (const auto& c : threads[4].comments) order.push_back(c.id);
  // Sorting goes by number and not by text, or "100" would stand before "12" and "9". The reply
  // without a proper number sorts as 0 and so stands even before comment 8, which opened the
  // thread.
  EXPECT_EQ(order, (std::vector<std::string>{"0", "8", "9", "12", "100"}));
}

TEST(BitbucketDataCenter, InboxSortsTheDashboardIntoSections) {
  // Three pull requests as ann sees them: 7 waits for her review, 8 she has approved already and
  // so it appears in no section, and 9 is her own, sent back by bob.
  Server server(Json{{"prs", {{"PROJ/app#7", {{"title", "review me"}, {"author", "bob"}, {"head", std::string(kHead)}, {"base", "b"},
                                              {"version", 1}, {"updated", 0}, {"reviewers", {{{"name", "ann"}, {"status", "UNAPPROVED"}}}},
                                              {"files", 0}, {"comments", 0}, {"state", "OPEN"}}},
                              {"PROJ/app#8", {{"title", "reviewed"}, {"author", "bob"}, {"head", std::string(kHead)}, {"base", "b"},
                                              {"version", 1}, {"updated", 0}, {"reviewers", {{{"name", "ann"}, {"status", "APPROVED"}}}},
                                              {"files", 0}, {"comments", 0}, {"state", "OPEN"}}},
                              {"PROJ/app#9", {{"title", "mine"}, {"author", "ann"}, {"head", std::string(kHead)}, {"base", "b"},
                                              {"version", 1}, {"updated", 0}, {"reviewers", {{{"name", "bob"}, {"status", "NEEDS_WORK"}}}},
                                              {"files", 0}, {"comments", 0}, {"state", "OPEN"}}}}}});
  auto sections = inbox(server.dc(), std::nullopt, "ann");
  ASSERT_TRUE(sections) << sections.error().to_string();
  // All five sections are there even when empty, which lets the checks here go by position: 0 is
  // needsReview, 1 returned, 2 approved, 3 waiting and 4 drafts.
  ASSERT_EQ(sections->size(), 5u);
  ASSERT_EQ((*sections)[0].items.size(), 1u);
  EXPECT_EQ((*sections)[0].items[0].key, "bbdc.test/PROJ/app#7");
  ASSERT_EQ((*sections)[1].items.size(), 1u);
  EXPECT_EQ((*sections)[1].items[0].key, "bbdc.test/PROJ/app#9");
  // One request for each role, reviewer and author. The details of the pull requests are not asked
  // for one by one.
  EXPECT_EQ(server.fake.journal().size(), 2u);
  // The project filter ignores case. An empty list, as in the next call, selects nothing, which is
  // different from no list at all.
  auto filtered = inbox(server.dc(), std::vector<std::string>{"proj/app"}, "ann");
  EXPECT_EQ((*filtered)[0].total, 1u);
  auto none = inbox(server.dc(), std::vector<std::string>{}, "ann");
  for (const auto& s : *none) EXPECT_TRUE(s.items.empty());
  // Read again and again: the same sections while the dashboard stays as it was, and each
  // change to either page (the review page, then only the user's own page) in the next read.
  auto rows = [&] {
    auto got = inbox(server.dc(), std::nullopt, "ann");
    EXPECT_TRUE(got) << got.error().to_string();
    std::vector<std::string> out;
    if (got)
      for (const auto& s : *got)
        for (const auto& i : s.items) out.push_back(s.id + " #" + std::to_string(i.number) + " " + i.title);
    return out;
  };
  using Rows = std::vector<std::string>;
  EXPECT_EQ(rows(), (Rows{"needsReview #7 review me", "returned #9 mine"}));
  EXPECT_EQ(rows(), (Rows{"needsReview #7 review me", "returned #9 mine"}));
  server.patch({{"title", "review me now"}});
  EXPECT_EQ(rows(), (Rows{"needsReview #7 review me now", "returned #9 mine"}));
  // Pull request 9 is patched directly because patch() reaches just number 7. Bob's approval moves
  // it from "returned" to "approved", while the reviewer page stays the same.
  server.fake.post("/bbdc/patch", {{"PROJ/app#9", {{"reviewers", {{{"name", "bob"}, {"status", "APPROVED"}}}}}}});
  EXPECT_EQ(rows(), (Rows{"needsReview #7 review me now", "approved #9 mine"}));
  EXPECT_EQ(rows(), (Rows{"needsReview #7 review me now", "approved #9 mine"}));
  // Once ann has approved number 7 it no longer waits for her and leaves the inbox.
  server.patch({{"reviewers", {{{"name", "ann"}, {"status", "APPROVED"}}}}});
  EXPECT_EQ(rows(), (Rows{"approved #9 mine"}));
  EXPECT_EQ((*inbox(server.dc(), std::vector<std::string>{"proj/app"}, "ann"))[2].total, 1u);
}

// A pull request on both dashboards is placed once, under the first role; a role's page that
// has more after it marks cut only the sections it filled.
TEST(BitbucketDataCenter, InboxPlacesEachPullRequestOnceAndMarksOnlyTheSectionsACutPageFilled) {
  Server server;
  auto pr = [](int id, std::string_view author, bool draft, Json reviewers) {
    return Json{{"id", id}, {"title", fmt::format("pr {}", id)}, {"state", "OPEN"}, {"draft", draft},
                {"createdDate", 1772370000000}, {"updatedDate", 1772370000000},
                {"author", {{"user", {{"name", author}, {"slug", author}}}}},
                {"fromRef", {{"displayId", "topic"}, {"latestCommit", "c0ffee"}}},
                {"toRef", {{"displayId", "main"}, {"repository", {{"slug", "app"}, {"project", {{"key", "PROJ"}}}}}}},
                {"reviewers", reviewers}};
  };
  // A list of reviewers with ann as the single entry and the given status.
  auto me = [](std::string_view status) { return Json::array({{{"user", {{"name", "ann"}, {"slug", "ann"}}}, {"status", status}}}); };
  // The reviewer page is not the last one, the author page is. Number 1 is on both and stays under
  // needsReview, where the reviewer page put it. Number 2 has ann's approval and goes nowhere.
  // Numbers 3 and 4 are her own: the draft goes to drafts, the other, which nobody has reviewed,
  // to waiting.
  server.fake.script(
      {{{"prefix", "/bb/rest/api/latest/dashboard/pull-requests?role=REVIEWER"},
        {"json", {{"values", {pr(1, "bob", false, me("UNAPPROVED")), pr(2, "bob", false, me("APPROVED"))}},
                  {"isLastPage", false}, {"nextPageStart", 50}}}},
       {{"prefix", "/bb/rest/api/latest/dashboard/pull-requests?role=AUTHOR"},
        {"json", {{"values", {pr(1, "ann", false, Json::array()), pr(3, "ann", true, Json::array()), pr(4, "ann", false, Json::array())}},
                  {"isLastPage", true}}}}});
  auto sections = inbox(server.dc(), std::nullopt, "ann");
  ASSERT_TRUE(sections) << sections.error().to_string();
  std::vector<std::string> got;
  for (const auto& s : *sections)
    got.push_back(fmt::format("{}:{}:{}:{}", s.id, s.items.size(), s.total, s.truncated ? "cut" : "whole"));
  // Just needsReview is marked as cut, since it is the section the unfinished page filled. The
  // other four would be filled from the author page, which was complete.
  EXPECT_EQ(got, (std::vector<std::string>{"needsReview:1:1:cut", "returned:0:0:whole", "approved:0:0:whole",
                                           "waiting:1:1:whole", "drafts:1:1:whole"}));
  EXPECT_EQ((*sections)[0].items[0].number, 1u);
  EXPECT_EQ((*sections)[3].items[0].number, 4u);
  EXPECT_EQ((*sections)[4].items[0].number, 3u);
}

// The inbox reads its dashboard pages as tables, the lists and the detail as values: the same
// pull request text gives the same summary either way, odd shapes included.
TEST(BitbucketDataCenter, APullRequestReadsTheSameAsATableAndAsAValue) {
  auto full = Json::parse(R"({
    "id": 7, "title": "Fix \"quotes\" \u00e9", "state": "OPEN", "draft": true,
    "createdDate": 1772370000000, "updatedDate": 1772370000123,
    "author": {"user": {"name": "Ann", "slug": "ann"}},
    "fromRef": {"displayId": "topic", "latestCommit": "c0ffee"},
    "toRef": {"displayId": "main", "repository": {"slug": "App", "project": {"key": "proj"}}},
    "reviewers": [{"status": "APPROVED"}, {"status": "UNAPPROVED"}],
    "properties": {"commentCount": 3},
    "links": {"self": [{"href": "https://bbdc.test/bb/projects/PROJ/repos/app/pull-requests/7"}]}
  })");
  // Gives a copy of the full pull request with a single change, so each case differs from it in
  // one respect and the cases do not affect each other.
  auto with = [&](const std::function<void(Json&)>& change) {
    auto j = full;
    change(j);
    return j;
  };
  const std::vector<std::pair<std::string, Json>> cases = {
      {"full", full},
      {"changes asked", with([](Json& j) { j["reviewers"].push_back({{"status", "NEEDS_WORK"}}); })},
      {"no reviewers", with([](Json& j) { j["reviewers"] = Json::array(); })},
      {"reviewers not a list", with([](Json& j) { j["reviewers"] = "ann"; })},
      {"odd reviewer entries", with([](Json& j) { j["reviewers"] = Json::array({1, nullptr, {{"status", 5}}}); })},
      {"merged, no draft flag", with([](Json& j) { j["state"] = "MERGED", j.erase("draft"); })},
      {"declined, draft as text", with([](Json& j) { j["state"] = "DECLINED", j["draft"] = "true"; })},
      {"author by name only", with([](Json& j) { j["author"]["user"].erase("slug"); })},
      {"author unnamed", with([](Json& j) { j["author"]["user"] = Json::object(); })},
      {"no author", with([](Json& j) { j.erase("author"); })},
      {"comments negative", with([](Json& j) { j["properties"]["commentCount"] = -2; })},
      {"comments fractional", with([](Json& j) { j["properties"]["commentCount"] = 2.5; })},
      {"times as text", with([](Json& j) { j["updatedDate"] = "yesterday", j["createdDate"] = nullptr; })},
      {"time negative", with([](Json& j) { j["updatedDate"] = -1000; })},
      {"head without commit", with([](Json& j) { j["fromRef"].erase("latestCommit"); })},
      {"head commit not text", with([](Json& j) { j["fromRef"]["latestCommit"] = 12; })},
      {"no links", with([](Json& j) { j.erase("links"); })},
      {"id as text", with([](Json& j) { j["id"] = "7"; })},
      {"id negative", with([](Json& j) { j["id"] = -7; })},
      {"no repository", with([](Json& j) { j["toRef"].erase("repository"); })},
      {"bad slug", with([](Json& j) { j["toRef"]["repository"]["slug"] = "a b"; })},
      {"not an object", Json::array({1, 2})},
  };
  for (const auto& [name, pr] : cases) {
    // Both readings start from this same text, so a difference in the result can come from the
    // reading alone.
    auto text = pr.dump();
    auto doc = kivo::json::Doc::parse(text);
    ASSERT_TRUE(doc) << name;
    auto as_value = map_summary(Json::parse(text), "bbdc.test", "acct");
    auto as_table = map_summary(doc->root(), "bbdc.test", "acct");
    // The two must also agree on what is no pull request. Cases both refuse end here, as there is
    // nothing to compare.
    ASSERT_EQ(as_value.has_value(), as_table.has_value()) << name;
    if (!as_value) continue;
    json::Writer a, b;
    // Comparing the written form covers every field that is written, without a list here that
    // would have to grow with the summary.
    model::write(a, *as_value);
    model::write(b, *as_table);
    EXPECT_EQ(a.take(), b.take()) << name;
  }
  // The parsed document is a temporary that is gone when this statement ends, while s is used in
  // the checks after it. The summary must therefore own its texts and not point into the document.
  auto s = map_summary(kivo::json::Doc::parse(full.dump())->root(), "bbdc.test", "acct");
  ASSERT_TRUE(s);
  // The host wrote "proj" and "App"; the key has the canonical form.
  EXPECT_EQ(s->key, "bbdc.test/PROJ/app#7");
  EXPECT_EQ(s->title, "Fix \"quotes\" \u00e9");
  // The author has the name "Ann" and the slug "ann"; the slug is taken.
  EXPECT_EQ(s->author.login, "ann");
  EXPECT_TRUE(s->draft);
  EXPECT_EQ(s->review_decision, "approved");
  EXPECT_EQ(s->comments, 3u);
  EXPECT_EQ(s->updated_at, "2026-03-01T13:00:00.123Z");
  EXPECT_EQ(s->head_sha, "c0ffee");
  EXPECT_FALSE(map_summary(kivo::json::Doc::parse(R"({"id": 1})")->root(), "bbdc.test", "acct"));
}

}  // namespace
}  // namespace kivo::forge::bitbucket_dc

namespace kivo::forge::bitbucket_dc {
namespace {

TEST(BitbucketDataCenter, ListPagesAndTheMineFilterByUserName) {
  Server server;
  // The account knows ann by her slug, but the filter wants the user name. These two differ here,
  // so the test fails if the slug is sent.
  server.fake.script({{{"path", "/bb/rest/api/latest/users/ann"}, {"json", {{"name", "ann.admin"}, {"slug", "ann"}}}},
                      {{"prefix", "/bb/rest/api/latest/projects/PROJ/repos/app/pull-requests?"},
                       {"json", {{"values", Json::array()}, {"isLastPage", false}}}}});
  // "closed" becomes the state DECLINED, the search text loses its outer blanks, and the cursor is
  // a page number.
  bitbucket::ListRequest request{"PROJ/app", "closed", " fix ", bitbucket::ListAuthor{true, ""}, std::string("19")};
  auto page = list(server.dc(), request, "ann");
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(page->next, "20");
  auto sent = server.fake.journal().back()["path"].get<std::string>();
  // Page 19 with 25 to a page starts at (19 - 1) * 25 = 450. The name in the filter is the one
  // looked up, "ann.admin".
  EXPECT_TRUE(sent.ends_with("?state=DECLINED&order=NEWEST&filterText=fix&role.1=AUTHOR&username.1=ann.admin&limit=25&start=450"))
      << sent;
  request.cursor = "20";
  request.author = bitbucket::ListAuthor{false, "bob"};
  page = list(server.dc(), request, "ann");
  // The host still says that there is more, yet page 20 offers no next one: paging ends there.
  EXPECT_FALSE(page->next);
  sent = server.fake.journal().back()["path"].get<std::string>();
  // A request for another user's pull requests sends no role filter at all.
  EXPECT_EQ(sent.find("role.1"), std::string::npos) << sent;
  // A project that makes no key is refused as a project, before any request, the user's included.
  auto asked = server.fake.journal().size();
  for (auto bad : {"PROJ", "PROJ/../app", "PROJ/app#2", "", "PROJ/ap p"}) {
    // Asking for one's own pull requests would need the look-up of the user name first. The
    // journal must not grow, so the project is checked before that.
    request = {bad, "open", "", bitbucket::ListAuthor{true, ""}, std::nullopt};
    auto refused = list(server.dc(), request, "ann");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().to_string(), "bad:invalid project") << bad;
  }
  EXPECT_EQ(server.fake.journal().size(), asked);
  auto people = people_candidates(server.dc(), true, "  an ");
  ASSERT_TRUE(people) << people.error().to_string();
  EXPECT_EQ(people_candidates(server.dc(), false, "x").error().to_string(), "bad:not-supported: assignees are not available here");
}

}  // namespace
}  // namespace kivo::forge::bitbucket_dc


namespace kivo::forge::bitbucket_dc {
namespace {

// Build statuses as checks: per key the later "dateAdded" wins (ties and undated ones keep the
// first), the host's exact state words, completion only once done, a full page marked cut.
TEST(BitbucketDataCenter, StatusesKeepTheLatestPerKey) {
  // One build status as the host gives it. Without a time the "dateAdded" field is missing rather
  // than null.
  auto status = [](std::string key, std::string state, std::optional<std::uint64_t> added, std::string name = "") {
    Json s = {{"key", key}, {"state", state}, {"name", name}, {"description", ""}};
    if (added) s["dateAdded"] = *added;
    return s;
  };
  struct Case {
    std::vector<Json> statuses;
    std::string want;  // name:state of each check
  };
  // The name tells which of the two statuses with the key "b" was kept. The last case has three
  // different keys, so all stay: "successful" in small letters is not the host's word and becomes
  // neutral, as does STOPPED, while CANCELLED is known.
  const Case cases[] = {
      {{status("b", "FAILED", 100, "first"), status("b", "SUCCESSFUL", 200, "second")}, "second:success"},
      {{status("b", "FAILED", 200, "first"), status("b", "SUCCESSFUL", 100, "second")}, "first:failure"},
      {{status("b", "FAILED", 100, "first"), status("b", "SUCCESSFUL", 100, "second")}, "first:failure"},
      {{status("b", "FAILED", 100, "first"), status("b", "SUCCESSFUL", std::nullopt, "second")}, "first:failure"},
      {{status("k", "successful", 1), status("m", "CANCELLED", 1), status("n", "STOPPED", 1)},
       "m:cancelled,k:neutral,n:neutral"},  // cancelled sorts before neutral
  };
  for (const auto& c : cases) {
    auto r = map_checks("bbdc.test", "h", c.statuses);
    std::string got;
    for (const auto& k : r.checks) got += (got.empty() ? "" : ",") + k.name + ":" + k.state;
    EXPECT_EQ(got, c.want);
    for (const auto& k : r.checks) EXPECT_FALSE(k.group) << k.name;  // an empty description is no group
  }
  // One build still running is enough to make the whole "pending", although the other has
  // succeeded.
  auto run = map_checks("bbdc.test", "h", {status("r", "INPROGRESS", 1500), status("s", "SUCCESSFUL", 1500)});
  EXPECT_EQ(run.rollup, "pending");
  for (const auto& k : run.checks)
    EXPECT_EQ(k.completed_at, k.state == "pending" ? std::nullopt : std::optional<std::string>("1970-01-01T00:00:01.500Z"));
  auto none = map_checks("bbdc.test", "h", {});
  EXPECT_EQ(none.rollup, "none");
  EXPECT_FALSE(none.truncated);
  std::vector<Json> full;
  // A hundred statuses are a full page, and there may be more behind it, so the result is marked
  // as cut. With 99 the page was not full and the list is complete.
  for (int i = 0; i < 100; ++i) full.push_back(status(std::to_string(i), "SUCCESSFUL", 1));
  EXPECT_TRUE(map_checks("bbdc.test", "h", full).truncated);
  full.pop_back();
  EXPECT_FALSE(map_checks("bbdc.test", "h", full).truncated);
}

TEST(BitbucketDataCenter, ChecksCommitsAndTimeline) {
  Server server;
  auto c = checks(server.dc(), server.key);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->head_sha, kHead);
  ASSERT_EQ(c->checks.size(), 2u);
  EXPECT_EQ(c->checks[0].name, "deploy");
  EXPECT_EQ(c->checks[0].group, "Stage");
  // The deployment is still running, so it has no time of completion.
  EXPECT_FALSE(c->checks[0].completed_at);
  EXPECT_EQ(c->checks[1].state, "success");
  EXPECT_EQ(c->checks[1].url, "https://bbdc.test/bb/builds/2");
  EXPECT_EQ(c->checks[1].completed_at, "1970-01-01T00:00:00.200Z");
  EXPECT_EQ(c->rollup, "pending");
  auto sent = server.requests("GET", "/bb/rest/build-status/latest/commits/");
  ASSERT_EQ(sent.size(), 1u);
  // A head that is no hash never reaches an address.
  server.patch({{"head", "../../admin"}});
  EXPECT_EQ(checks(server.dc(), server.key).error().to_string(), "network:unexpected pull request shape");
  // 7 to 64 hexadecimal digits of either case.
  for (const auto& [head, good] : std::vector<std::pair<std::string, bool>>{
           {"abc12", false}, {"abc12g4", false}, {"ABC12f4", true}, {std::string(64, 'a'), true}, {std::string(65, 'a'), false}}) {
    server.patch({{"head", head}});
    auto got = checks(server.dc(), server.key);
    // A good head is asked for (the fake knows no statuses of it); a bad one never is.
    auto asked = server.requests("GET", "/bb/rest/build-status/latest/commits/" + head);
    if (good) {
      EXPECT_EQ(asked.size(), 1u) << head;
      // For a good head any other error will do; what matters is that it was not the form of the
      // head that was turned down.
      if (!got) EXPECT_NE(got.error().to_string(), "network:unexpected pull request shape") << head;
    } else {
      EXPECT_TRUE(asked.empty()) << head;
      EXPECT_EQ(got.error().to_string(), "network:unexpected pull request shape") << head;
    }
  }

  auto list = commits(server.dc(), server.key);
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].title, "First");
  // This commit has no user on the host to link to, just a name, which is kept apart as
  // author_name.
  EXPECT_FALSE((*list)[0].author);
  EXPECT_EQ((*list)[0].author_name, "Robot");
  EXPECT_EQ((*list)[1].body, "body");
  EXPECT_EQ((*list)[1].author_name, "Ann Admin");
  EXPECT_EQ((*list)[1].authored_at, "1970-01-01T00:00:01.500Z");

  // The host lists the latest entry first, and the timeline turns that round: 5 comes first and 9
  // last. The comment, number 6, is left out, so five entries make four events. Event ids get an
  // "a" in front.
  auto events = map_activity(Json::parse(R"([
    {"id": 9, "action": "MERGED", "createdDate": 9000},
    {"id": 8, "action": "RESCOPED", "fromHash": "abc", "added": {"commits": [{}, {}]}},
    {"id": 7, "action": "REVIEWED", "reviewedStatus": "NEEDS_WORK", "user": {"slug": "bob"}},
    {"id": 6, "action": "COMMENTED"},
    {"id": 5, "action": "UNAPPROVED"}
  ])").get<std::vector<Json>>());
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].id, "a5");
  EXPECT_EQ(events[0].state, "dismissed");
  EXPECT_EQ(events[1].state, "changesRequested");
  EXPECT_EQ(events[1].actor->login, "bob");
  // The count is the number of added commits, two empty objects here; what is in them is not
  // needed.
  EXPECT_EQ(events[2].count, 2u);
  EXPECT_EQ(events[3].kind, "merged");
  EXPECT_EQ(events[3].at, "1970-01-01T00:00:09.000Z");
  // Takes no pull request: the answer is the same for all on this host, with no methods and one
  // reason to show.
  auto info = merge_info();
  EXPECT_EQ(info.state, "blocked");
  ASSERT_EQ(info.reasons.size(), 1u);
  EXPECT_EQ(info.reasons[0].code, "host");
  EXPECT_EQ(info.reasons[0].message, "Merge on the code host: merging from kivo isn't available on Bitbucket Data Center yet");
  EXPECT_TRUE(info.methods.empty());
  EXPECT_FALSE(info.viewer_can_merge || info.can_auto_merge || info.merge_ongoing);
}

}  // namespace
}  // namespace kivo::forge::bitbucket_dc

namespace kivo::forge::bitbucket_dc {
namespace {

TEST(BitbucketDataCenter, FileContentsAreTextBinaryOrTooLarge) {
  Server server;
  auto text = blob(server.dc(), server.key, "src/a b.ts", "refs/heads/main");
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(text->text, "text of src/a b.ts at refs/heads/main\n");
  EXPECT_FALSE(text->binary);
  // Within the path each part is escaped by itself and the slashes stay. The ref is a query value,
  // so there they are escaped too.
  EXPECT_TRUE(server.fake.journal().back()["path"].get<std::string>().ends_with("/raw/src/a%20b.ts?at=refs%2Fheads%2Fmain"));
  auto image = blob(server.dc(), server.key, "logo.png", "abc1234");
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->binary);
  // A binary file has a size but no text, so callers must look at text before using it.
  EXPECT_FALSE(image->text);
  EXPECT_EQ(image->size, 7u);
  // 2,097,152 bytes are 2 * 1024 * 1024. The call succeeds and tells the size without the text;
  // too large is not an error.
  auto big = blob(server.dc(), server.key, "big.txt", "abc1234");
  ASSERT_TRUE(big) << big.error().to_string();
  EXPECT_EQ(big->size, 2'097'152u);
  EXPECT_FALSE(big->text);
  EXPECT_EQ(blob(server.dc(), server.key, "missing.txt", "abc1234").error().kind, ForgeError::Kind::NotFound);
}

TEST(BitbucketDataCenter, ConvertedDiffHeaderCases) {
  struct Case {
    const char* name;
    const char* diff;
    const char* text;
  };
  // The deleted file shows how missing parts are filled: absent numbers become 0, a segment
  // without a type is written as context, and a line without text becomes a lone blank. An entry
  // with neither path yields nothing rather than a header without names.
  const Case cases[] = {
      {"moved file names both paths",
       R"({"source": {"toString": "old.txt"}, "destination": {"toString": "new.txt"}, "hunks": []})",
       "diff --git a/old.txt b/new.txt\nrename from old.txt\nrename to new.txt\n"},
      {"equal paths without hunks leave only the header", R"({"source": {"toString": "a"}, "destination": {"toString": "a"}})",
       "diff --git a/a b/a\n"},
      {"binary wins over its hunks",
       R"({"destination": {"toString": "p.bin"}, "binary": true, "hunks": [{"segments": [{"type": "ADDED", "lines": [{"line": "x"}]}]}]})",
       "diff --git a/p.bin b/p.bin\nnew file mode 100644\nBinary files /dev/null and b/p.bin differ\n"},
      {"deleted file, missing numbers and untyped segments",
       R"({"source": {"toString": "gone"}, "hunks": [{"sourceLine": 1, "segments": [
           {"type": "CONTEXT", "lines": [{"line": "c"}]}, {"lines": [{"line": "u"}, {}]}]}]})",
       "diff --git a/gone b/gone\ndeleted file mode 100644\n--- a/gone\n+++ /dev/null\n@@ -1,0 +0,0 @@\n c\n u\n \n"},
      {"no paths at all write nothing", R"({"hunks": [{"segments": []}]})", ""},
  };
  for (const auto& c : cases) {
    // Each case is one entry, wrapped here as the single diff of an answer.
    auto answer = Json::parse(std::string(R"({"diffs": [)") + c.diff + "]}");
    EXPECT_EQ(json_diff_to_unified(answer), c.text) << c.name;
  }
}

TEST(BitbucketDataCenter, ChangedFilesReadTheirKindFromTheChange) {
  Server server;
  // One change of each type the host reports, the last without a type. The MOVE lacks its srcPath,
  // and the COPY has one.
  server.fake.script({{{"method", "GET"}, {"path", std::string(kPr) + "/changes"},
                       {"json", {{"isLastPage", true}, {"values", Json::parse(R"([
                          {"type": "COPY", "path": {"toString": "copy.txt"}, "srcPath": {"toString": "orig.txt"}},
                          {"type": "MOVE", "path": {"toString": "to.txt"}},
                          {"type": "DELETE", "path": {"toString": "gone.txt"}},
                          {"type": "MODIFY", "path": {"toString": "m.txt"}},
                          {"path": {"toString": "n.txt"}}])")}}}}});
  auto files = bitbucket_dc::files(server.dc(), server.key, {});
  ASSERT_TRUE(files) << files.error().to_string();
  ASSERT_EQ(files->size(), 5u);
  const char* status[] = {"added", "renamed", "deleted", "modified", "modified"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*files)[i].status, status[i]) << i;
  // A copy counts as an added file and names no old path, although the host gave one, because the
  // original is still there.
  EXPECT_FALSE((*files)[0].old_path);
  // A move without its source is still a rename; the old path is then present but empty, unlike
  // the copy's, which is not set.
  EXPECT_EQ((*files)[1].old_path, std::optional<std::string>(""));
  for (const auto& f : *files) {
    EXPECT_EQ(f.viewed, "unviewed");
    // The list of changes has no line counts, so these stay at zero. Adding the three up checks
    // them all, as one count above zero would show in the sum.
    EXPECT_EQ(f.additions + f.deletions + f.comments, 0u);
  }
}

}  // namespace
}  // namespace kivo::forge::bitbucket_dc
