// The GitHub client's rules: GraphQL answers and errors, the detail's retries for older
// servers, its readers and mappings, the viewed-file mutation text; the marker comparison of
// a polling caller; and the local viewed-marks store that hosts without their own use.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include <set>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/accounts/list_memo.hpp"
#include "forge/forge.hpp"
#include "forge/model/pr.hpp"
#include "forge/pr/context.hpp"
#include "forge/pr/since.hpp"
#include "forge/providers/github/comments.hpp"
#include "forge/providers/github/ops.hpp"
#include "forge/providers/github/pulls.hpp"
#include "forge/review/review.hpp"
#include "forge/signin.hpp"
#include "forge/viewed/viewed.hpp"
#include "secrets/secrets.hpp"

namespace kivo::forge {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A value as the client reads a host's answer: written out and read back as a table.
kivo::json::Doc read(const Json& j) { return *kivo::json::Doc::parse(j.dump()); }

// Ties one HTTP client and one account's credentials to a fake host. Tests call gh() for each
// operation, so every operation of a test shares this http and with it the connections it keeps
// open.
struct Client {
  // host is declared before auth and http, and this body runs once the members are built, so the
  // origin can be made from it. It names the same address and port that gh() hands to the client;
  // each fake has its own port, which is why a test with two fakes needs two of these.
  explicit Client(testing::FakeHost& fake) : host("127.0.0.1:" + std::to_string(fake.port())) {
    auth.id = "gh-00000001";
    auth.token = "ghp-unit-0123456789";
    auth.origin = *http::Origin::of("http://" + host);
  }
  // The returned object holds pointers to this struct's http and auth, so it must not outlive the
  // Client. It is cheap to make, and the tests build a new one for each call.
  github::GitHub gh() { return github::GitHub{&http, &auth, host, auth.id}; }
  std::string host;
  http::Auth auth;
  http::Http http = http::Http::with_timeout(std::chrono::seconds(10));
};

// Folds a result into one text so that a table can hold successes and failures in the same column.
// The "!" cannot be confused with a success, because no JSON text begins with that character: a
// refusal reads "!scope:no", a null answer reads "null".
std::string shown(const FResult<Json>& r) { return r ? r->dump() : "!" + r.error().to_string(); }

// Each row gives one whole response body and what gql makes of it. The rows settle how the two
// top-level members weigh against each other, how an error's type picks the kind of failure, and
// what an answer that is no object yields.
TEST(GitHubGraphql, AnswersDataOrTheFirstErrorByItsType) {
  testing::FakeHost fake;
  Client c(fake);
  // want is in the form shown() gives: compact JSON for a success, "!" and the error's text for a
  // failure.
  struct Case {
    Json answer;
    std::string want;
  };
  // The first two rows differ by one member: an error without a type leaves the data {"a":1}
  // standing, while the same data beside a NOT_FOUND error is a failure. Without data an untyped
  // error fails too, as a network failure with the GraphQL prefix. An unknown type, or one that is
  // not text, takes that same form, and an absent message reads as empty. An empty error list is
  // no error, and a body without data or errors answers null.
  const Case cases[] = {
      {{{"data", {{"a", 1}}}, {"errors", {{{"message", "partial"}}}}}, R"({"a":1})"},
      {{{"data", {{"a", 1}}}, {"errors", {{{"message", "gone"}, {"type", "NOT_FOUND"}}}}}, "!notfound:gone"},
      {{{"data", nullptr}, {"errors", {{{"message", "boom"}}}}}, "!network:GraphQL: boom"},
      {{{"data", nullptr}, {"errors", Json::array()}}, "null"},
      {{{"errors", {{{"type", "RATE_LIMITED"}, {"message", "slow down"}}}}}, "!rate:0:slow down"},
      {{{"errors", {{{"type", "INSUFFICIENT_SCOPES"}, {"message", "needs repo"}}}}}, "!scope:needs repo"},
      {{{"errors", {{{"type", "FORBIDDEN"}, {"message", "no"}}}}}, "!scope:no"},
      {{{"errors", {{{"type", "UNPROCESSABLE"}, {"message", "bad input"}}}}}, "!bad:bad input"},
      {{{"errors", {{{"type", "SOMETHING_ELSE"}, {"message", "odd"}}}}}, "!network:GraphQL: odd"},
      {{{"errors", {{{"type", 5}}}}}, "!network:GraphQL: "},
      // Any "type" at all, even null, makes the first error count beside data.
      {{{"data", {{"a", 1}}}, {"errors", {{{"message", "m"}, {"type", nullptr}}}}}, "!network:GraphQL: m"},
      {{{"data", {{"a", 1}}}, {"errors", {"just text"}}}, R"({"a":1})"},
      {Json::array({1, 2}), "null"},
      {"text", "null"},
      {Json::object(), "null"},
  };
  for (const auto& k : cases) {
    // The route is scripted anew for each row, so the answer in force is this row's. The failing
    // row is named by its answer's text in the assertion message.
    fake.script({{{"method", "POST"}, {"path", "/api/graphql"}, {"json", k.answer}}});
    EXPECT_EQ(shown(c.gh().gql("query { viewer { login } }", Json::object())), k.want) << k.answer.dump();
  }
  // The body carries the query and the variables, in that order.
  fake.reset();
  fake.script({{{"method", "POST"}, {"path", "/api/graphql"}, {"json", {{"data", {}}}}}});
  (void)c.gh().gql("query { x }", {{"v", 1}});
  // The body is compared as raw text and not as parsed JSON, so a change in member order or
  // spacing shows here.
  EXPECT_EQ(fake.journal()[0]["body"], R"({"query":"query { x }","variables":{"v":1}})");
}

// Two rules for one client: kept connections are reused by both kinds of operation, and a mutation
// whose outcome is unknown is not repeated, since a repeat could apply the change a second time.
TEST(GitHubGraphql, QueriesAndMutationsShareAKeptConnectionAndAMutationIsNeverSentTwice) {
  testing::FakeHost fake;
  Client c(fake);
  fake.script({{{"method", "POST"}, {"path", "/api/graphql"}, {"json", {{"data", {{"ok", true}}}}}}});
  ASSERT_TRUE(c.gh().gql("query { a }", Json::object()));
  // The count is taken after a first request has opened its connection. The six requests that
  // follow, three queries and three mutations, must leave it as it is. The mutation text begins
  // with two blanks, so a leading blank must not cost a new connection either.
  auto before = fake.connections();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.gh().gql("query { a }", Json::object()));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.gh().gql("  mutation { a }", Json::object()));
  EXPECT_EQ(fake.connections(), before);
  // The host reads a mutation whole on the kept connection and closes it without an answer.
  // The transfer library would send it once more on a new connection; it reaches the host
  // once and fails as a network failure, its outcome unknown.
  fake.script({{{"method", "POST"}, {"path", "/api/graphql"}, {"fault", "drop"}}});
  auto dropped = c.gh().gql("mutation { b }", Json::object());
  // The kind matters as much as the failure: a dropped answer is reported as a network failure,
  // not as a refusal by the host.
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, ForgeError::Kind::Network) << dropped.error().to_string();
  // The journal still holds the seven earlier requests, as nothing was reset, so the dropped
  // mutation is counted by its own text. The earlier mutations ask for "a" and do not match
  // "mutation { b }".
  int sent = 0;
  for (const auto& r : fake.journal())
    sent += r.contains("body") && r["body"].get<std::string>().find("mutation { b }") != std::string::npos;
  EXPECT_EQ(sent, 1);
}

// A mutation is one request of its own fixed form; it answers the value under its field,
// null when the answer has no such field, and a failure of the request as it came.
TEST(GitHubGraphql, AMutationAnswersTheValueUnderItsField) {
  testing::FakeHost fake;
  Client c(fake);
  struct Case {
    Json answer;
    std::string want;
  };
  // The value comes from below data under the name of the mutation's field. A null there, another
  // field's name, null data, data that is an array and a body without data each come out as null
  // and not as an error, so a caller has to check for null itself. A typed error keeps its kind
  // and its message.
  const Case cases[] = {
      {{{"data", {{"addPullRequestReview", {{"pullRequestReview", {{"id", "PRR_1"}}}}}}}}, R"({"pullRequestReview":{"id":"PRR_1"}})"},
      {{{"data", {{"addPullRequestReview", nullptr}}}}, "null"},
      {{{"data", {{"somethingElse", 1}}}}, "null"},
      {{{"data", nullptr}}, "null"},
      {{{"data", Json::array({1})}}, "null"},
      {Json::object(), "null"},
      {{{"data", nullptr}, {"errors", {{{"message", "nope"}, {"type", "FORBIDDEN"}}}}}, "!scope:nope"},
  };
  for (const auto& k : cases) {
    // The journal is emptied for each row, so the size check below counts this row's requests
    // alone and index 0 is this row's mutation.
    fake.reset();
    fake.script({{{"method", "POST"}, {"path", "/api/graphql"}, {"json", k.answer}}});
    // The arguments are the field, the name of its input type, the selection and the input object.
    // The first three become part of the query text, while the input travels under variables as
    // "input", so no caller's value is ever spliced into the query.
    EXPECT_EQ(shown(c.gh().mutate("addPullRequestReview", "AddPullRequestReviewInput", "pullRequestReview { id }",
                                  {{"pullRequestId", "PR_1"}})),
              k.want)
        << k.answer.dump();
    ASSERT_EQ(fake.journal().size(), 1u);
    // The whole text is pinned: the type takes a "!" after it, the field is called with the one
    // variable, and the selection stands between its braces as it was given.
    EXPECT_EQ(fake.journal()[0]["body"],
              R"({"query":"mutation($input: AddPullRequestReviewInput!) { addPullRequestReview(input: $input) { )"
              R"(pullRequestReview { id } } }","variables":{"input":{"pullRequestId":"PR_1"}}})");
  }
}

// The project splits at its one "/", even with a side empty; the standard variables follow it.
TEST(GitHubGraphql, ProjectsAreOwnerAndNameAroundOneSlash) {
  // The brackets make an empty side visible, as in "[][x]" for "/x". The key is built from its
  // parts instead of being parsed from text, so that shapes can be tried without the key's own
  // parser having a say.
  auto split = [](std::string project) -> std::string {
    model::PrKey key{"github.com", std::move(project), 9};
    auto r = github::owner_name(key);
    return r ? fmt::format("[{}][{}]", r->first, r->second) : "!" + r.error().to_string();
  };
  EXPECT_EQ(split("o/r"), "[o][r]");
  EXPECT_EQ(split("/x"), "[][x]");
  EXPECT_EQ(split("x/"), "[x][]");
  // "a//b" is refused for its second slash, not for the empty text between the two: an empty side
  // alone is accepted, as the two lines above show.
  for (auto bad : {"solo", "a/b/c", "a//b"}) EXPECT_EQ(split(bad), "!bad:GitHub projects are owner/name") << bad;
  // The members come out as name, number, owner because a plain nlohmann::json object keeps its
  // members sorted by name. A bad project fails here with the same error owner_name gives.
  EXPECT_EQ(github::vars(model::PrKey{"github.com", "o/r", 9})->dump(), R"({"name":"r","number":9,"owner":"o"})");
  EXPECT_EQ(github::vars(model::PrKey{"github.com", "o", 9}).error().to_string(), "bad:GitHub projects are owner/name");
}

// The detail is first asked for in full and then with fewer fields when the host refuses one that
// older servers do not know. The test follows the number and the text of the queries sent, what
// the result holds when a field was left out, and two failures that must not lead to another
// query.
TEST(GitHubDetail, RetriesOnlyForFieldsAnOlderServerLacks) {
  testing::FakeHost fake("github");
  Client c(fake);
  // The key carries the fake's own host and port, so parsing it gives project "o/r" and number 7
  // on this fake.
  auto key = *model::PrKey::parse(c.host + "/o/r#7");
  // Counts the GraphQL requests by their path, so that anything else the journal may hold does not
  // change the number.
  auto posts = [&] {
    int n = 0;
    for (const auto& r : fake.journal()) n += r["path"] == "/api/graphql";
    return n;
  };
  // Lacking only the comment total: one more request, which still asks for auto-merge.
  fake.post("/github", {{"reject", {"totalCommentsCount"}}});
  // Trace: the full query is refused for totalCommentsCount, and the second leaves that field out
  // and succeeds, which makes two requests. Auto-merge was not the field refused, so it must still
  // be in the second query and its value in the result.
  auto d = github::detail(c.gh(), key);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(posts(), 2);
  // The request body is JSON whose "query" member is the query text, so it is parsed first and the
  // text then searched for the field names.
  auto last = Json::parse(fake.journal().back()["body"].get<std::string>())["query"].get<std::string>();
  EXPECT_NE(last.find("autoMergeRequest"), std::string::npos);
  EXPECT_EQ(last.find("totalCommentsCount"), std::string::npos);
  EXPECT_TRUE(d->first.auto_merge);
  // The result is a pair: the mapped detail, and next to it the pull request's node id, which
  // mutations need to name it.
  EXPECT_EQ(d->second, "PR_kwDO7");
  // A comment count is still given although the host's total could not be asked for.
  EXPECT_EQ(d->first.summary.comments, 1u);

  // Lacking both auto-merge and the comment total: full, lite, then lite without the total.
  testing::FakeHost older("github");
  // A second fake with its own client keeps this journal apart from the first one's, so the
  // queries can be told by their index.
  Client o(older);
  older.post("/github", {{"reject", {"autoMergeRequest", "totalCommentsCount"}}});
  auto old_detail = github::detail(o.gh(), *model::PrKey::parse(o.host + "/o/r#7"));
  ASSERT_TRUE(old_detail) << old_detail.error().to_string();
  // The three texts show one field leaving at a time: the first asks for auto-merge, the second no
  // longer does but still wants the comment total, the third asks for neither. Dropping both at
  // the first refusal would lose the total on servers that have it.
  std::vector<std::string> sent;
  for (const auto& r : older.journal())
    if (r["path"] == "/api/graphql") sent.push_back(Json::parse(r["body"].get<std::string>())["query"].get<std::string>());
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0].find("autoMergeRequest"), std::string::npos);
  EXPECT_EQ(sent[1].find("autoMergeRequest"), std::string::npos);
  EXPECT_NE(sent[1].find("totalCommentsCount"), std::string::npos);
  EXPECT_EQ(sent[2].find("totalCommentsCount"), std::string::npos);
  EXPECT_EQ(sent[2].find("autoMergeRequest"), std::string::npos);
  // Fields that were not asked for read as unset and not as an error, so an old server's pull
  // request shows no auto-merge and no merge queue.
  EXPECT_FALSE(old_detail->first.auto_merge);
  EXPECT_FALSE(old_detail->first.merge_queued);

  // A refused sign-in whose text names the field is not retried.
  testing::FakeHost refusing;
  Client r(refusing);
  refusing.script({{{"path", "/api/graphql"}, {"status", 401}, {"json", {{"message", "autoMergeRequest needs a token"}}}}});
  auto refused = github::detail(r.gh(), *model::PrKey::parse(r.host + "/o/r#7"));
  // The refusal comes as HTTP status 401, so its kind is Auth. Its text names autoMergeRequest on
  // purpose: looking for the field's name alone would take this for an old server and ask again.
  // One journal entry shows that it did not.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ForgeError::Kind::Auth);
  EXPECT_EQ(refusing.journal().size(), 1u);

  // A project that is not owner/name fails before any request.
  EXPECT_EQ(github::detail(c.gh(), *model::PrKey::parse(c.host + "/g/s/r#7")).error().to_string(),
            "bad:GitHub projects are owner/name");
}

// A list longer than the page limit is cut without a word: the caller gets a success with the
// first part and nothing in the result says that more exists. Whoever raises or lowers the limit
// has to change the numbers here with it.
TEST(GitHubPaging, ListsStopAfterTwentyRequestsWithoutAnError) {
  testing::FakeHost fake("github");
  Client c(fake);
  // Both lists need 22 pages: 2150 files at 100 a page and 1100 threads at 50 a page. That is two
  // pages more than are read, so the limit ends the reading and not the end of the data.
  fake.post("/github", {{"prs", {{"o/r#7", {{"files", 2150}, {"threads", 1100}, {"comments", 3},
                                            {"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", "c0ffee"}}}}}});
  auto key = *model::PrKey::parse(c.host + "/o/r#7");
  // Collects the variables of each GraphQL request in the order sent, which is where the page's
  // cursor and the "first" flag travel.
  auto posts = [&] {
    std::vector<Json> out;
    for (const auto& r : fake.journal())
      if (r["path"] == "/api/graphql") out.push_back(Json::parse(r["body"].get<std::string>())["variables"]);
    return out;
  };
  auto files = github::files(c.gh(), key);
  ASSERT_TRUE(files) << files.error().to_string();
  // 20 pages of 100 files are read, and the remaining 150 are left out.
  EXPECT_EQ(files->size(), 2000u);
  EXPECT_EQ(posts().size(), 20u);
  // Empties the journal, so that the count of 20 below is the thread requests' own and the files'
  // 20 do not add to it.
  fake.reset();
  auto threads = github::threads(c.gh(), key);
  ASSERT_TRUE(threads) << threads.error().to_string();
  EXPECT_EQ(threads->size(), 3u + 1000u) << "the general comments and 20 pages of 50 review threads";
  auto sent = posts();
  ASSERT_EQ(sent.size(), 20u);
  // The first page sets the flag and has no cursor; the second clears the flag and carries the
  // cursor the first page ended with.
  EXPECT_EQ(sent[0]["first"], true);
  EXPECT_TRUE(sent[0]["after"].is_null());
  EXPECT_EQ(sent[1]["first"], false);
  EXPECT_TRUE(sent[1]["after"].is_string());
  // A pull request the host does not have.
  EXPECT_EQ(github::threads(c.gh(), *model::PrKey::parse(c.host + "/o/r#8")).error().to_string(),
            "notfound:Could not resolve to a PullRequest with the number of 8.");
}

// Review threads page by page: each page asks from the cursor the page before ended at, only the
// first asks for the general comments, and a pull request gone on a later page fails the whole
// reading, the threads of the pages before included.
TEST(GitHubThreads, PagesFollowTheCursorAndAPullRequestGoneLaterFailsTheWhole) {
  testing::FakeHost fake("github");
  Client c(fake);
  // 120 threads do not divide evenly by the page size of 50, so the last page is a short one, and
  // its end has to stop the reading.
  fake.post("/github", {{"prs", {{"o/r#7", {{"files", 1}, {"threads", 120}, {"comments", 2},
                                            {"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", "c0ffee"}}}}}});
  auto key = *model::PrKey::parse(c.host + "/o/r#7");
  auto threads = github::threads(c.gh(), key);
  ASSERT_TRUE(threads) << threads.error().to_string();
  ASSERT_EQ(threads->size(), 2u + 120u);
  EXPECT_TRUE(!(*threads)[0].path && !(*threads)[1].path) << "the general comments come first";
  // A general comment has no thread of its own on the host. It is given one that holds just this
  // comment and borrows the comment's id.
  EXPECT_EQ((*threads)[0].id, (*threads)[0].comments.at(0).id);
  std::vector<Json> sent;
  for (const auto& r : fake.journal())
    if (r["path"] == "/api/graphql") sent.push_back(Json::parse(r["body"].get<std::string>())["variables"]);
  ASSERT_EQ(sent.size(), 3u) << "50, 50 and 20 threads";
  EXPECT_EQ(sent[0]["first"], true);
  EXPECT_TRUE(sent[0]["after"].is_null());
  EXPECT_EQ(sent[1]["first"], false);
  EXPECT_EQ(sent[2]["first"], false);
  // The third request must start where the second page ended. Keeping the first cursor would read
  // threads 51 to 100 twice and never reach the last 20.
  EXPECT_NE(sent[1]["after"], sent[2]["after"]);

  // The pages below are written by hand, as the fake's own data cannot take a pull request away
  // between two pages. This is the one thread that the first page delivers before the failure.
  const std::string thread = R"({"id":"RT_1","path":"a.ts","line":1,"comments":{"nodes":[]}})";
  const std::string first = R"({"data":{"repository":{"pullRequest":{"comments":{"nodes":[]},"reviewThreads":{"pageInfo":{"hasNextPage":true,"endCursor":"c1"},"nodes":[)" +
                            thread + "]}}}}}";
  fake.reset();
  // Each of the two routes answers once. The first request gets a page that announces a next one
  // after cursor "c1"; the second gets a null pull request, as for one deleted in between.
  fake.script({{{"first", true}, {"path", "/api/graphql"}, {"times", 1}, {"headers", {{"content-type", "application/json"}}}, {"body", first}},
               {{"first", true}, {"path", "/api/graphql"}, {"times", 1}, {"json", {{"data", {{"repository", {{"pullRequest", nullptr}}}}}}}}});
  auto gone = github::threads(c.gh(), key);
  // The page already read held thread RT_1, yet the result is an error and not a shorter list: a
  // caller must not take half the conversation for all of it.
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "notfound:" + c.host + "/o/r#7 not found");
  ASSERT_EQ(fake.journal().size(), 2u);
  // Shows that the failure came from the second page, asked for from "c1", and not from asking for
  // the first page again.
  EXPECT_EQ(Json::parse(fake.journal()[1]["body"].get<std::string>())["variables"]["after"], "c1");
}

// A page of files as a host may write it (escapes, members in any order or twice, numbers of
// every form, members missing or of another kind, text beyond ASCII) gives the rows the JSON
// library's reading of the same page gives, and the answer is the library's compact text of
// them, byte for byte.
TEST(GitHubFiles, AnswerTextIsTheLibrarysTextOfThePage) {
  // Rows chosen for where a hand-written reader could differ from the library.
  // 18446744073709551615 is the largest 64-bit count and is kept; one more no longer fits, so the
  // library reads it as a floating number and the count is 0. 1.0, 1e2, -0, -3 and "7" are no
  // unsigned integers either and give 0. A name written twice takes its last value, names and
  // values may hold escapes, and a nested "path" under "extra" must not be taken for the row's
  // own.
  const std::string nodes = R"([
    {"path":"src/a.ts","additions":1,"deletions":2,"changeType":"ADDED","viewerViewedState":"VIEWED"},
    {"path":"dir\/caf\u00e9 \"q\" \\ \ud83d\ude00.txt","additions":0,"deletions":0,"changeType":"ADD\u0045D","viewerViewedState":"DISMISS\u0045D"},
    {"viewerViewedState":"UNVIEWED","changeType":"DELETED","deletions":18446744073709551615,"additions":9999999999999999999,"path":"b"},
    {"path":"first","path":"second","additions":3,"additions":4,"changeType":"RENAMED","changeType":"COPIED"},
    {"p\u0061th":"escaped name","additions":"7","deletions":1.0,"changeType":"CHANGED","viewerViewedState":null},
    {"path":5,"additions":-0,"deletions":-3,"changeType":null,"viewerViewedState":5},
    {"path":"ctl \u0001\n\t\u007f end","additions":1e2,"deletions":18446744073709551616,"changeType":"renamed"},
    {"path":"raw UTF-8 é € 😀","additions":10000000000000000000,"deletions":12,"changeType":"RENAMED","viewerViewedState":"VIEWED","extra":{"path":"no"}},
    {},
    {"path":"","changeType":"","viewerViewedState":""}
  ])";
  // The nodes are placed in the page as raw text. Building the page from a Json value would tidy
  // away the repeated names, the escapes and the number forms the test is about.
  const std::string page = R"({"data":{"repository":{"pullRequest":{"files":{"nodes":)" + nodes +
                           R"(,"pageInfo":{"hasNextPage":false,"endCursor":"c1"}}}}}})";
  testing::FakeHost fake;
  Client c(fake);
  fake.script({{{"path", "/api/graphql"}, {"headers", {{"content-type", "application/json"}}}, {"body", page}}});
  auto files = github::files(c.gh(), *model::PrKey::parse(c.host + "/o/r#7"));
  ASSERT_TRUE(files) << files.error().to_string();
  // Only a non-negative integer that fits 64 bits counts, and anything else is 0. An absent member
  // arrives here as null and ends the same way.
  auto count = [](const Json& v) -> std::uint64_t { return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0; };
  // Translates a word of the host through a table. A member that is absent, is not text or is not
  // in the table gives the fallback, and the comparison is exact: "renamed" in lower case is
  // unknown and so becomes "modified".
  auto word = [](const Json& n, const char* name, std::initializer_list<std::pair<const char*, const char*>> table,
                 const char* otherwise) -> std::string {
    if (n.contains(name) && n[name].is_string())
      for (const auto& [from, to] : table)
        if (n[name] == from) return to;
    return otherwise;
  };
  // An ordered_json keeps its members in the order they are added, which is the order the answer's
  // text has to have. A plain Json would sort them by name and the byte comparison would fail.
  nlohmann::ordered_json want = nlohmann::ordered_json::array();
  for (const Json& n : Json::parse(nodes)) {
    nlohmann::ordered_json row;
    row["path"] = n.contains("path") && n["path"].is_string() ? n["path"].get<std::string>() : "";
    row["status"] = word(n, "changeType", {{"ADDED", "added"}, {"DELETED", "deleted"}, {"RENAMED", "renamed"}, {"COPIED", "copied"}},
                         "modified");
    row["additions"] = count(n.value("additions", Json()));
    row["deletions"] = count(n.value("deletions", Json()));
    // The page carries neither a binary flag nor a comment count for a file, so these two are
    // fixed values in each row.
    row["binary"] = false;
    row["viewed"] = word(n, "viewerViewedState", {{"VIEWED", "viewed"}, {"DISMISSED", "changedSinceViewed"}}, "unviewed");
    row["comments"] = 0;
    want.push_back(std::move(row));
  }
  EXPECT_EQ(model::list_text(*files), want.dump());
  // The surrogate pair is one character of four UTF-8 bytes, and the escaped slash is a plain one.
  // This line and the next two check the expectation itself, so that a fault common to both
  // readings would not pass unseen.
  EXPECT_EQ(want[1]["path"], "dir/caf\xc3\xa9 \"q\" \\ \xf0\x9f\x98\x80.txt");
  EXPECT_EQ(want[3]["status"], "copied");
  EXPECT_EQ(want[4]["path"], "escaped name");
}

// A page of conversations as a host may write it (members in any order or twice, missing, null
// or of another kind, escaped names) gives the threads the JSON library's reading of the same
// page gives.
TEST(GitHubThreads, ThreadsAreTheLibrarysReadingOfThePage) {
  // Four general comments: a plain one, one with its members in another order and no author at
  // all, one whose values are of the wrong kinds, and one with escaped member names and its id
  // written twice.
  const std::string general = R"([
    {"id":"IC_1","author":{"login":"octocat","avatarUrl":"https://a/o.png"},"body":"hi","createdAt":"t1","lastEditedAt":"t2","url":"u1","viewerCanUpdate":true,"viewerCanDelete":false},
    {"viewerCanDelete":true,"url":null,"body":"no author","id":"IC_2","createdAt":"t3"},
    {"id":"IC_3","author":null,"body":5,"createdAt":null,"lastEditedAt":7,"viewerCanUpdate":"true"},
    {"\u0069d":"IC_4","author":{"login":null,"avatarUrl":3},"b\u006fdy":"esc\u00e9 \"q\"","id":"IC_4b"}
  ])";
  // Five review threads. The first uses the original start line; the second is on no line and
  // holds a state written twice; the third has text and a negative number for lines; the fourth
  // has null comments and a line written as 1e2; the last is an empty object, which still gives a
  // thread.
  const std::string review = R"([
    {"id":"RT_1","isResolved":true,"isOutdated":false,"path":"src/a.ts","line":12,"originalLine":10,"startLine":null,"originalStartLine":9,"diffSide":"LEFT",
     "comments":{"nodes":[{"id":"C_1","author":{"login":"hubot"},"body":"b","createdAt":"t","state":"PENDING","viewerCanUpdate":true,"viewerCanDelete":true}]}},
    {"comments":{"nodes":[{"id":"C_2","state":"SUBMITTED"},{"id":"C_3","state":"PENDING","state":"COMMENTED"}]},"diffSide":"RIGHT","path":null,"line":null,"originalLine":null,"id":"RT_2","isOutdated":true},
    {"id":"RT_3","path":"first","path":"second","line":"7","originalLine":-3,"startLine":4,"diffSide":"left","isResolved":"yes"},
    {"p\u0061th":"escaped","id":"RT_4","comments":null,"line":1e2,"originalLine":5},
    {}
  ])";
  const std::string page = R"({"data":{"repository":{"pullRequest":{"comments":{"nodes":)" + general +
                           R"(},"reviewThreads":{"pageInfo":{"hasNextPage":false,"endCursor":"c1"},"nodes":)" + review +
                           R"(}}}}})";
  testing::FakeHost fake;
  Client c(fake);
  fake.script({{{"path", "/api/graphql"}, {"headers", {{"content-type", "application/json"}}}, {"body", page}}});
  auto threads = github::threads(c.gh(), *model::PrKey::parse(c.host + "/o/r#7"));
  ASSERT_TRUE(threads) << threads.error().to_string();

  // Gives the text of a member, or nothing when the member is absent, null or of another kind. The
  // object check comes first because the value handed in may itself be null, as an author can be.
  auto str = [](const Json& n, const char* name) -> std::optional<std::string> {
    if (n.is_object() && n.contains(name) && n[name].is_string()) return n[name].get<std::string>();
    return std::nullopt;
  };
  // The same for a count: text, negative numbers and numbers with an exponent give nothing instead
  // of 0, so that the fallback to the original line can take over.
  auto count = [](const Json& n, const char* name) -> std::optional<std::uint64_t> {
    if (n.is_object() && n.contains(name) && n[name].is_number_unsigned()) return n[name].get<std::uint64_t>();
    return std::nullopt;
  };
  // True for a literal true alone. The strings "true" and "yes" that the pages hold read as false.
  auto yes = [](const Json& n, const char* name) { return n.is_object() && n.contains(name) && n[name] == true; };
  // The expected reading of one comment. An author member that is null or has no login gives
  // "ghost", while no author member at all leaves the login empty; contains() is what keeps the
  // two apart.
  auto comment = [&](const Json& n) {
    model::Comment m;
    m.id = str(n, "id").value_or("");
    if (n.contains("author")) {
      const Json& a = n["author"];
      m.author.login = str(a, "login").value_or("ghost");
      m.author.avatar_url = str(a, "avatarUrl");
    }
    m.body = str(n, "body").value_or("");
    m.created_at = str(n, "createdAt").value_or("");
    m.edited_at = str(n, "lastEditedAt");
    // str gives an optional, and an empty one never equals the text, so a comment without a state
    // is not pending.
    m.pending = str(n, "state") == "PENDING";
    m.url = str(n, "url");
    m.can_edit = yes(n, "viewerCanUpdate");
    m.can_delete = yes(n, "viewerCanDelete");
    return m;
  };
  std::vector<model::Thread> want;
  for (const Json& n : Json::parse(general)) {
    // The reference is good until the next emplace_back, which may move the vector's elements.
    // Each thread is therefore filled before the loop goes on.
    model::Thread& t = want.emplace_back();
    t.comments.push_back(comment(n));
    t.id = t.comments.back().id;
  }
  for (const Json& n : Json::parse(review)) {
    model::Thread& t = want.emplace_back();
    t.id = str(n, "id").value_or("");
    t.path = str(n, "path");
    // Left takes exactly "LEFT". The lower-case "left" of the third thread and an absent side both
    // read as right.
    t.side = str(n, "diffSide") == "LEFT" ? "left" : "right";
    t.line = count(n, "line");
    if (!t.line) t.line = count(n, "originalLine");
    t.start_line = count(n, "startLine");
    if (!t.start_line) t.start_line = count(n, "originalStartLine");
    t.outdated = yes(n, "isOutdated");
    t.resolved = yes(n, "isResolved");
    // Null comments, as in the fourth thread, leave the thread with an empty list and do not end
    // the reading.
    if (n.contains("comments") && n["comments"].is_object() && n["comments"].contains("nodes"))
      for (const Json& x : n["comments"]["nodes"]) t.comments.push_back(comment(x));
  }
  // The two lists are compared as their JSON text, so every field that text holds takes part and a
  // difference shows as readable text.
  EXPECT_EQ(model::list_text(*threads), model::list_text(want));
  // Four general comments and five review threads. The checks below go by position: 0 to 3 are the
  // general comments, 4 to 8 the review threads.
  ASSERT_EQ(want.size(), 9u);
  EXPECT_EQ(want[3].id, "IC_4b") << "the last of a name written twice";
  EXPECT_EQ(want[3].comments[0].body, "esc\xc3\xa9 \"q\"");
  EXPECT_EQ(want[2].comments[0].author.login, "ghost");
  EXPECT_EQ(want[1].comments[0].author.login, "") << "no author member: an empty login";
  EXPECT_EQ(want[4].line, std::optional<std::uint64_t>(12));
  EXPECT_EQ(want[4].start_line, std::optional<std::uint64_t>(9));
  EXPECT_TRUE(want[4].comments[0].pending);
  // Its state is written twice, first PENDING and then COMMENTED; the later one counts.
  EXPECT_FALSE(want[5].comments[1].pending);
  EXPECT_EQ(want[6].path, std::optional<std::string>("second"));
  EXPECT_EQ(want[7].path, std::optional<std::string>("escaped"));
  EXPECT_EQ(want[7].line, std::optional<std::uint64_t>(5));
}

// The detail's own members, read from one scripted answer per case.
TEST(GitHubDetail, ReviewersMergeabilityAndForks) {
  testing::FakeHost fake;
  Client c(fake);
  auto key = *model::PrKey::parse(c.host + "/o/r#7");
  // The least a detail needs, plus the members about the viewer. The repository and the number
  // have to be there, because the mapping builds the key from them.
  Json base = {{"id", "PR_1"}, {"number", 7}, {"repository", {{"nameWithOwner", "o/r"}}}, {"locked", true},
               {"viewerDidAuthor", true}, {"viewerCanUpdate", true}};
  // Merges a case's members over the base, replacing whole top-level members, and scripts the
  // result as the one answer. After a failed read it returns an empty detail, so the checks that
  // follow fail plainly instead of reading an error as a value.
  auto detail_of = [&](const Json& extra) {
    Json pr = base;
    pr.update(extra);
    fake.script({{{"path", "/api/graphql"}, {"json", {{"data", {{"repository", {{"pullRequest", pr}}}}}}}}});
    auto d = github::detail(c.gh(), key);
    EXPECT_TRUE(d) << d.error().to_string();
    return d ? d->first : model::PrDetail{};
  };

  // Reviews come first, then the requests still open. Ann has both a review and a request and is
  // listed once, as approved; the team "core" is requested twice and listed once, as "@core". A
  // state that is not known reads as commented, a null author as "ghost" and an absent author as
  // an empty login.
  auto people = detail_of(
      {{"latestReviews",
        {{"nodes",
          {{{"author", {{"login", "ann"}}}, {"state", "APPROVED"}}, {{"author", nullptr}, {"state", "WEIRD"}},
           {{"state", "CHANGES_REQUESTED"}}}}}},
       {"reviewRequests",
        {{"nodes",
          {{{"requestedReviewer", {{"login", "ann"}}}}, {{"requestedReviewer", {{"slug", "core"}}}},
           {{"requestedReviewer", {{"slug", "core"}}}}, {{"requestedReviewer", {{"login", "bob"}}}}}}}}});
  std::vector<std::pair<std::string, std::string>> reviewers;
  for (const auto& r : people.reviewers) reviewers.emplace_back(r.user.login, r.state);
  EXPECT_EQ(reviewers, (std::vector<std::pair<std::string, std::string>>{
                           {"ann", "approved"}, {"ghost", "commented"}, {"", "changesRequested"}, {"@core", "pending"}, {"bob", "pending"}}));
  EXPECT_FALSE(people.viewer.can_comment) << "a locked conversation";
  EXPECT_FALSE(people.viewer.can_approve);
  EXPECT_TRUE(people.viewer.is_author);
  // Locking stops comments but not merging: with viewerCanUpdate set, the viewer may still merge.
  EXPECT_TRUE(people.viewer.can_merge);

  // Just the members that differ from the base, and the three values read from them.
  struct Case {
    Json extra;
    std::string mergeable;
    std::optional<std::string> head_repo;
    bool cross_repo;
  };
  // BLOCKED overrides a mergeable pull request, while BEHIND leaves it clean; with no word about
  // mergeability the answer is "unknown". The head repository is given just for a fork that still
  // exists. Where it is null or absent the pull request counts as coming from another repository,
  // even when the host says isCrossRepository is false, so nobody looks for the branch in the base
  // repository.
  const Case cases[] = {
      {{{"mergeable", "MERGEABLE"}, {"mergeStateStatus", "BLOCKED"}}, "blocked", std::nullopt, true},
      {{{"mergeable", "MERGEABLE"}, {"mergeStateStatus", "BEHIND"}}, "clean", std::nullopt, true},
      {{{"mergeable", "MERGEABLE"}}, "clean", std::nullopt, true},
      {{{"mergeable", "CONFLICTING"}}, "conflicts", std::nullopt, true},
      {{{"mergeable", "UNKNOWN"}}, "unknown", std::nullopt, true},
      {Json::object(), "unknown", std::nullopt, true},
      // The same repository on both sides.
      {{{"isCrossRepository", false}, {"headRepository", {{"nameWithOwner", "o/r"}}}}, "unknown", std::nullopt, false},
      // A fork, and a fork that was deleted since.
      {{{"isCrossRepository", true}, {"headRepository", {{"nameWithOwner", "f/r"}}}}, "unknown", "f/r", true},
      {{{"isCrossRepository", false}, {"headRepository", nullptr}}, "unknown", std::nullopt, true},
  };
  for (const auto& k : cases) {
    auto d = detail_of(k.extra);
    EXPECT_EQ(d.mergeable, k.mergeable) << k.extra;
    EXPECT_EQ(d.head_repo, k.head_repo) << k.extra;
    EXPECT_EQ(d.cross_repo, k.cross_repo) << k.extra;
  }

  // Two different failures: a null pull request is "not found" and names the key, while a pull
  // request whose number is text is an answer of the wrong shape and counts as a network failure.
  fake.script({{{"path", "/api/graphql"}, {"json", {{"data", {{"repository", {{"pullRequest", nullptr}}}}}}}}});
  EXPECT_EQ(github::detail(c.gh(), key).error().to_string(), "notfound:" + c.host + "/o/r#7 not found");
  fake.script({{{"path", "/api/graphql"}, {"json", {{"data", {{"repository", {{"pullRequest", {{"number", "7"}}}}}}}}}}});
  EXPECT_EQ(github::detail(c.gh(), key).error().to_string(), "network:unexpected pull request shape");
}

// Where each kind of comment goes and what it answers: the requests are read back from the
// journal of a scripted host, one case at a time.
TEST(GitHubComments, EachKindTakesItsOwnRequest) {
  using model::CommentMode;
  model::LinePos r10{model::Side::Right, 10}, r12{model::Side::Right, 12}, l3{model::Side::Left, 3};
  EXPECT_EQ(github::thread_fields(model::Anchor(model::LineAnchor{"a.ts", std::nullopt, r12, r10})),
            (Json{{"path", "a.ts"}, {"line", 12}, {"side", "RIGHT"}, {"startLine", 10}, {"startSide", "RIGHT"}}));
  // A single line sends no start members at all, and the old path does not go to the host, not
  // even for a line on the left side.
  EXPECT_EQ(github::thread_fields(model::Anchor(model::LineAnchor{"a.ts", "old.ts", l3, std::nullopt})),
            (Json{{"path", "a.ts"}, {"line", 3}, {"side", "LEFT"}}));
  EXPECT_EQ(github::thread_fields(model::Anchor(model::FileAnchor{"a.ts", "old.ts"})), (Json{{"path", "a.ts"}}));

  testing::FakeHost fake;
  Client c(fake);
  auto key = *model::PrKey::parse(c.host + "/o/r#7");
  const std::string head = "abc1234abc1234abc1234abc1234abc1234abc12";
  // Each route answers one request, so a row with two of them hands them out in order, one to each
  // request.
  auto gql = [](Json data) { return Json{{"path", "/api/graphql"}, {"times", 1}, {"json", {{"data", std::move(data)}}}}; };
  // The table holds pointers to these three, so they have to live as long as it does.
  const std::optional<model::Anchor> none, file = model::Anchor(model::FileAnchor{"a.ts"}),
                                           line = model::Anchor(model::LineAnchor{"a.ts", std::nullopt, r12, r10});
  // One call of add_comment: the state the caller holds, what is commented on, the host's scripted
  // answers, and what must come of it. node is the pull request's id from its detail, and pending
  // is the id of a review already begun.
  struct Case {
    const char* name;
    std::optional<std::string> node, pending, reply_to;
    const std::optional<model::Anchor>* anchor;
    CommentMode mode;
    Json routes;
    std::string outcome;                 // "threadId|commentId|pending|review id", or the error
    std::vector<std::string> requests;   // each request's field, or "POST path", in order
    Json last_input;                     // members the last request's input must hold
  };
  // Single publishes at once and Review adds to a pending review, starting one first when there is
  // none. General comments go out at once in either mode, and so does a reply to one, as a new
  // general comment. A file comment posted now takes the REST route, even beside a pending review,
  // while lines posted now are refused there. A refused id, the summary mode and an absent node id
  // fail before any request, which is why their request lists are empty.
  const Case cases[] = {
      {"no detail read", std::nullopt, std::nullopt, std::nullopt, &none, CommentMode::Single, Json::array(),
       "notfound:pull request not loaded", {}, nullptr},
      {"the summary", "PR_1", std::nullopt, std::nullopt, &none, CommentMode::Summary, Json::array(),
       "bad:the review summary is sent with Submit review", {}, nullptr},
      {"a reply to a refused id", "PR_1", std::nullopt, "no spaces", &none, CommentMode::Single, Json::array(),
       "bad:invalid id", {}, nullptr},
      {"a reply now, a review pending", "PR_1", "PRR_kw1", "PRRT_1", &none, CommentMode::Single,
       Json::array({gql({{"addPullRequestReviewThreadReply", {{"comment", {{"id", "C_9"}}}}}})}),
       "PRRT_1|C_9|false|PRR_kw1", {"addPullRequestReviewThreadReply"}, {{"pullRequestReviewThreadId", "PRRT_1"}}},
      {"a reply into a review not started", "PR_1", std::nullopt, "PRRT_1", &none, CommentMode::Review,
       Json::array({gql({{"addPullRequestReview", {{"pullRequestReview", {{"id", "PRR_new"}}}}}}),
                    gql({{"addPullRequestReviewThreadReply", {{"comment", {{"id", "C_9"}}}}}})}),
       "PRRT_1|C_9|true|PRR_new", {"addPullRequestReview", "addPullRequestReviewThreadReply"},
       {{"pullRequestReviewId", "PRR_new"}}},
      {"a reply to a general comment follows it as a general comment", "PR_1", "PRR_kw1", "IC_7", &none, CommentMode::Review,
       Json::array({gql({{"addComment", {{"commentEdge", {{"node", {{"id", "IC_8"}}}}}}}})}),
       "IC_8|IC_8|false|PRR_kw1", {"addComment"}, {{"subjectId", "PR_1"}, {"body", "Hi"}}},
      {"a reply to a review's own text too", "PR_1", std::nullopt, "PRR_kw0", &none, CommentMode::Single,
       Json::array({gql({{"addComment", {{"commentEdge", {{"node", {{"id", "IC_9"}}}}}}}})}),
       "IC_9|IC_9|false|-", {"addComment"}, {{"subjectId", "PR_1"}}},
      {"a general comment while reviewing", "PR_1", "PRR_kw1", std::nullopt, &none, CommentMode::Review,
       Json::array({gql({{"addComment", {{"commentEdge", {{"node", {{"id", "IC_1"}}}}}}}})}),
       "IC_1|IC_1|false|PRR_kw1", {"addComment"}, {{"subjectId", "PR_1"}}},
      {"a file comment now", "PR_1", std::nullopt, std::nullopt, &file, CommentMode::Single,
       Json::array({{{"path", "/api/v3/repos/o/r/pulls/7/comments"}, {"json", {{"id", 42}}}}}),
       "-|42|false|-", {"POST /api/v3/repos/o/r/pulls/7/comments"},
       {{"subject_type", "file"}, {"path", "a.ts"}, {"commit_id", head}}},
      {"lines now while a review is pending", "PR_1", "PRR_kw1", std::nullopt, &line, CommentMode::Single,
       Json::array(), "bad:a review is in progress: add the comment to the review", {}, nullptr},
      {"lines now", "PR_1", std::nullopt, std::nullopt, &line, CommentMode::Single,
       Json::array({gql({{"addPullRequestReview", {{"pullRequestReview", {{"comments", {{"nodes", {{{"id", "RC_1"}}}}}}}}}}})}),
       "-|RC_1|false|-", {"addPullRequestReview"}, {{"event", "COMMENT"}, {"commitOID", head}}},
      {"lines into the review", "PR_1", "PRR_kw1", std::nullopt, &line, CommentMode::Review,
       Json::array({gql({{"addPullRequestReviewThread",
                          {{"thread", {{"id", "PRRT_2"}, {"comments", {{"nodes", {{{"id", "RC_2"}}}}}}}}}}})}),
       "PRRT_2|RC_2|true|PRR_kw1", {"addPullRequestReviewThread"},
       {{"subjectType", "LINE"}, {"pullRequestReviewId", "PRR_kw1"}, {"startLine", 10}, {"line", 12}}},
      {"a file into the review, its id not returned", "PR_1", "PRR_kw1", std::nullopt, &file, CommentMode::Review,
       Json::array({gql({{"addPullRequestReviewThread", {{"thread", nullptr}}}})}),
       "network:GitHub did not return the comment", {"addPullRequestReviewThread"},
       {{"subjectType", "FILE"}, {"path", "a.ts"}}},
      {"lines into a review whose kept id is refused", "PR_1", "not an id", std::nullopt, &line, CommentMode::Review,
       Json::array(), "bad:invalid id", {}, nullptr},
      {"a new review answered without its id", "PR_1", std::nullopt, std::nullopt, &line, CommentMode::Review,
       Json::array({gql({{"addPullRequestReview", {{"pullRequestReview", nullptr}}}})}),
       "network:GitHub did not return the review", {"addPullRequestReview"}, {{"pullRequestId", "PR_1"}}},
      {"a new review, then the comment refused", "PR_1", std::nullopt, std::nullopt, &line, CommentMode::Review,
       Json::array({gql({{"addPullRequestReview", {{"pullRequestReview", {{"id", "PRR_new"}}}}}}),
                    {{"path", "/api/graphql"}, {"times", 1},
                     {"json", {{"data", nullptr}, {"errors", {{{"type", "UNPROCESSABLE"}, {"message", "line out of range"}}}}}}}}),
       "bad:line out of range", {"addPullRequestReview", "addPullRequestReviewThread"},
       {{"pullRequestReviewId", "PRR_new"}, {"subjectType", "LINE"}}},
      {"a file comment now, named by node id", "PR_1", "PRR_kw1", std::nullopt, &file, CommentMode::Single,
       Json::array({{{"path", "/api/v3/repos/o/r/pulls/7/comments"}, {"json", {{"id", 42}, {"node_id", "PRRC_n"}}}}}),
       "-|PRRC_n|false|PRR_kw1", {"POST /api/v3/repos/o/r/pulls/7/comments"}, {{"body", "Hi"}}},
      {"a file comment now, answered without an id", "PR_1", std::nullopt, std::nullopt, &file, CommentMode::Single,
       Json::array({{{"path", "/api/v3/repos/o/r/pulls/7/comments"}, {"json", {{"node_id", 5}}}}}),
       "-||false|-", {"POST /api/v3/repos/o/r/pulls/7/comments"}, nullptr},
  };
  for (const auto& k : cases) {
    fake.reset();
    // Rows that must fail without asking the host script no routes at all; the empty list of
    // requests is then the real check.
    fake.script(k.routes);
    auto posted = github::add_comment(c.gh(), key, {head, k.node, k.pending, "Hi", *k.anchor, k.reply_to, k.mode});
    // The four parts are thread, comment, pending and review, with "-" for one that is absent. The
    // last row gives "-||false|-": no thread, and a comment whose id is empty because the host's
    // answer held no usable one.
    std::string outcome = posted ? fmt::format("{}|{}|{}|{}", posted->added.thread_id.value_or("-"), posted->added.comment_id,
                                               posted->added.pending, posted->pending.value_or("-"))
                                 : posted.error().to_string();
    EXPECT_EQ(outcome, k.outcome) << k.name;
    std::vector<std::string> requests;
    Json input;
    for (const auto& r : fake.journal()) {
      auto body = Json::parse(r["body"].get<std::string>());
      if (r["path"] == "/api/graphql") {
        auto q = body["query"].get<std::string>();
        // Cuts the field's name out of the query: it ends at "(input: $input)" and starts after
        // the blank before that. From "mutation($input: T!) { addComment(input: $input)" comes
        // "addComment". A query without that text is recorded whole, so a request nobody expected
        // shows in the comparison.
        auto at = q.find("(input: $input)");
        auto from = q.rfind(' ', at == std::string::npos ? 0 : at - 1);
        requests.push_back(q.substr(from + 1, at - from - 1));
        // Overwritten by each request, so after the loop it holds the last one's input, the one
        // last_input describes. REST requests have no variables, and for them the whole body
        // stands in.
        input = body["variables"]["input"];
      } else {
        requests.push_back(fmt::format("{} {}", r["method"].get<std::string>(), r["path"].get<std::string>()));
        input = body;
      }
    }
    EXPECT_EQ(requests, k.requests) << k.name;
    // Checks the members listed and allows others beside them. A row with null here lists none,
    // and the loop does not run.
    for (const auto& [name, value] : k.last_input.items()) EXPECT_EQ(input[name], value) << k.name << ": " << name;
    if (std::string(k.name) == "a reply into a review not started") {
      auto first = Json::parse(fake.journal()[0]["body"].get<std::string>())["variables"]["input"];
      EXPECT_EQ(first, (Json{{"commitOID", head}, {"pullRequestId", "PR_1"}})) << "no event: the review stays pending";
    }
    // The reply is published at once because it does not name the pending review; naming it would
    // put the reply into that review.
    if (std::string(k.name) == "a reply now, a review pending") EXPECT_FALSE(input.contains("pullRequestReviewId"));
  }
}

// The checks are asked again without the newer fields after a refusal of the token (which
// names nothing), or after another refusal or failure that names one of them; any other
// failure, and any failure of the second query, is the answer.
TEST(GitHubOps, ChecksAreAskedAgainWithoutTheNewerFieldsAfterAScopeRefusalOrOneNamingThem) {
  // Requests are counted per row, and the second query's text is looked at where there is one.
  // That shows both whether the fallback happens and that it leaves the newer fields out.
  testing::FakeHost fake;
  Client c(fake);
  auto key = *model::PrKey::parse(c.host + "/o/r#7");
  // The smallest pull request the checks can be read from: a head and no commits. It stands for
  // the host that accepts the query.
  const Json pr = {{"data", {{"repository", {{"pullRequest", {{"headRefOid", "abc"}, {"commits", {{"nodes", Json::array()}}}}}}}}}};
  // An empty type leaves the member out altogether, because an error without a type and one with
  // an empty type are different answers.
  auto refusal = [](const char* type, const char* message) {
    Json e{{"message", message}};
    if (*type) e["type"] = type;
    return Json{{"errors", Json::array({e})}};
  };
  // Rows with sent 2 fell back to the smaller query, and rows with sent 1 took the first failure
  // as final. An untyped error naming workflowRun falls back, while the same wording about
  // startedAt does not. A not-found answer is final even though its text names isRequired, since
  // fewer fields cannot bring the pull request into being.
  struct Case {
    const char* name;
    Json first;
    std::size_t sent;
    std::string outcome;  // "ok", or the error
    Json second = nullptr;  // the second query's answer, when it is not the pull request
  } cases[] = {
      {"a forbidden read naming no field", refusal("FORBIDDEN", "Resource not accessible by integration"), 2, "ok"},
      {"a token without the scope", refusal("INSUFFICIENT_SCOPES", "Your token has not been granted the required scopes"), 2, "ok"},
      {"a forbidden isRequired", refusal("FORBIDDEN", "isRequired needs the checks permission"), 2, "ok"},
      {"a forbidden read, refused again", refusal("FORBIDDEN", "Resource not accessible by integration"), 2,
       "scope:still not accessible", refusal("FORBIDDEN", "still not accessible")},
      {"an unknown field workflowRun", refusal("", "Field 'workflowRun' doesn't exist on type 'CheckSuite'"), 2, "ok"},
      {"an unprocessable isRequired", refusal("UNPROCESSABLE", "isRequired takes a pull request number"), 2, "ok"},
      {"an unknown field of another name", refusal("", "Field 'startedAt' doesn't exist on type 'CheckRun'"), 1,
       "network:GraphQL: Field 'startedAt' doesn't exist on type 'CheckRun'"},
      {"an unprocessable request naming no field", refusal("UNPROCESSABLE", "number is out of range"), 1,
       "bad:number is out of range"},
      {"a missing pull request naming isRequired", refusal("NOT_FOUND", "no pull request for isRequired"), 1,
       "notfound:no pull request for isRequired"},
  };
  for (const auto& k : cases) {
    fake.reset();
    // The first answer is given once, and the other serves what comes after it. A row that sets no
    // second answer gets the pull request, so its second query succeeds.
    fake.script(Json::array({{{"method", "POST"}, {"path", "/api/graphql"}, {"times", 1}, {"json", k.first}},
                             {{"method", "POST"}, {"path", "/api/graphql"}, {"json", k.second.is_null() ? pr : k.second}}}));
    auto r = github_ops::checks(c.gh(), key);
    EXPECT_EQ(r ? std::string("ok") : r.error().to_string(), k.outcome) << k.name;
    auto journal = fake.journal();
    // An ASSERT, because the lines below read the second entry of the journal.
    ASSERT_EQ(journal.size(), k.sent) << k.name;
    if (k.sent == 2) {
      auto again = Json::parse(journal[1]["body"].get<std::string>())["query"].get<std::string>();
      // Both newer fields are gone from the second query, whichever of them the refusal named.
      EXPECT_EQ(again.find("isRequired"), std::string::npos) << k.name;
      EXPECT_EQ(again.find("workflowRun"), std::string::npos) << k.name;
    }
  }
}

// A commit node without an oid still gives the run a sha: the empty text, when the run starts
// and when it grows.
TEST(GitHubOps, ATimelineCommitWithoutAnOidHasAnEmptySha) {
  // Builds a commit event for the timeline. The date takes i as one digit, so i has to stay
  // between 1 and 9. Without an oid the member is left out, not set to null.
  auto commit = [](int i, std::optional<std::string> oid) {
    Json c{{"committedDate", fmt::format("2026-01-0{}T00:00:00Z", i)}};
    if (oid) c["oid"] = *oid;
    return Json{{"__typename", "PullRequestCommit"}, {"id", fmt::format("PRC_{}", i)}, {"commit", c}};
  };
  auto one = github_ops::map_timeline(Json::array({commit(1, std::nullopt)}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].sha, std::optional<std::string>(""));
  // Two commits in a row become one entry with a count of 2, which takes the sha of the later
  // commit. That commit has none, so the sha is empty and not the first commit's "aaa".
  auto run = github_ops::map_timeline(Json::array({commit(1, std::string("aaa")), commit(2, std::nullopt)}));
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0].count, std::optional<std::uint64_t>(2));
  EXPECT_EQ(run[0].sha, std::optional<std::string>(""));
}

TEST(GitHubMapping, SummariesReadersAndActors) {
  // A pull request as the host lists it, with its words in capitals. The empty head and the check
  // state EXPECTED are there for their special readings: no head at all, and pending.
  Json pr = {{"number", 3}, {"repository", {{"nameWithOwner", "o/r"}}}, {"headRefOid", ""}, {"state", "MERGED"},
             {"reviewDecision", "CHANGES_REQUESTED"}, {"comments", {{"totalCount", 4}}},
             {"commits", {{"nodes", {{{"commit", {{"statusCheckRollup", {{"state", "EXPECTED"}}}}}}}}}}};
  // The document that read() returns lives until the end of this statement, while the summary is
  // used long after it. The summary therefore has to hold its own text and not views into the
  // document.
  auto s = github::map_summary(read(pr).root(), "h", "a");
  ASSERT_TRUE(s);
  // The key is the host, the repository's owner and name, and "#" with the number: "h", "o/r" and
  // 3 give "h/o/r#3".
  EXPECT_EQ(s->key, "h/o/r#3");
  EXPECT_EQ(s->state, "merged");
  EXPECT_EQ(s->review_decision, "changesRequested");
  EXPECT_EQ(s->checks, "pending");
  EXPECT_EQ(s->comments, 4u);
  EXPECT_FALSE(s->head_sha);
  EXPECT_EQ(s->author.login, "") << "no author member: an empty login";
  // Without a usable number or repository no key can be built, so there is no summary at all, in
  // contrast to the other members, which have a fallback.
  Json string_number = pr;
  string_number["number"] = "3";
  EXPECT_FALSE(github::map_summary(read(string_number).root(), "h", "a"));
  Json no_repo = pr;
  no_repo.erase("repository");
  EXPECT_FALSE(github::map_summary(read(no_repo).root(), "h", "a"));

  // An absent or null login means a deleted account and reads as "ghost", but an empty login is
  // kept as it came. An avatar that is not text is dropped.
  EXPECT_EQ(github::user_of(nullptr).login, "ghost");
  EXPECT_EQ(github::user_of({{"login", nullptr}}).login, "ghost");
  EXPECT_EQ(github::user_of(Json::object()).login, "ghost");
  EXPECT_EQ(github::user_of({{"login", ""}}).login, "");
  EXPECT_FALSE(github::user_of({{"login", "x"}, {"avatarUrl", 5}}).avatar_url);
  // The same over a read answer.
  for (const Json& j : {Json(nullptr), Json{{"login", nullptr}}, Json::object()})
    EXPECT_EQ(github::user_of(read(j).root()).login, "ghost") << j;
  // The form that works on a read document must agree with the one above that takes a Json value.
  EXPECT_EQ(github::user_of(read({{"login", ""}}).root()).login, "");
  EXPECT_FALSE(github::user_of(read({{"login", "x"}, {"avatarUrl", 5}}).root()).avatar_url);
  EXPECT_EQ(github::user_of(read({{"login", "x"}, {"avatarUrl", "u"}}).root()).avatar_url, "u");

  // Values a number reader could accept by mistake: a negative one, a fraction and digits in
  // quotes. Each of them, like an absent member, has to read as 0.
  Json v = {{"neg", -1}, {"frac", 1.5}, {"digits", "12"}, {"n", 7}, {"s", "t"}, {"null", nullptr}};
  // Member names that contain "/" and "~" need escapes in a path, written ~1 and ~0.
  Json nested = {{"a/b", {{"~k", Json::array({"x", "y"})}}}};
  // The two documents are kept in variables because their roots are used further down, after this
  // statement has ended.
  auto v_read = read(v);
  auto nested_read = read(nested);
  // The readers take a Json value or a read document alike. The same checks run over both, so the
  // two forms cannot drift apart.
  auto readers = [&](const auto& v, const auto& nested) {
    for (const char* p : {"/neg", "/frac", "/digits", "/missing"}) EXPECT_EQ(github::num(v, p), 0u) << p;
    EXPECT_EQ(github::num(v, "/n"), 7u);
    EXPECT_EQ(github::st(v, "/n"), "");
    EXPECT_EQ(github::st(v, "/s"), "t");
    EXPECT_FALSE(github::opt(v, "/null"));
    // "/a~1b/~0k/1" goes to the member "a/b", in it to "~k", and takes the second element, "y".
    // The paths in the next line each give nothing: an index with a leading zero, one past the
    // end, "-" for the place after the last, an unknown escape, no leading slash, and a step into
    // a text.
    EXPECT_EQ(github::st(nested, "/a~1b/~0k/1"), "y");
    for (const char* p : {"/a~1b/~0k/01", "/a~1b/~0k/2", "/a~1b/~0k/-", "/a~2b", "a~1b", "/a~1b/~0k/1/x"})
      EXPECT_FALSE(github::opt(nested, p)) << p;
  };
  readers(v, nested);
  readers(v_read.root(), nested_read.root());

  // Slashes stay as they are, the doubled and the last one included, since they part the path. The
  // rest is encoded byte by byte, so "é" becomes two groups, and "~" is encoded as well.
  EXPECT_EQ(github::enc_path("/a b//c+d~é/"), "/a%20b//c%2Bd%7E%C3%A9/");

  // An auto-merge without a method is a plain merge, and one whose starter is null has nobody
  // named. A null request means that auto-merge is off, which is different from one with empty
  // members.
  auto auto_merge = github::map_auto_merge(read({{"autoMergeRequest", {{"mergeMethod", ""}, {"enabledBy", nullptr}}}}).root());
  ASSERT_TRUE(auto_merge);
  EXPECT_EQ(auto_merge->method, "merge");
  EXPECT_FALSE(auto_merge->by);
  EXPECT_FALSE(github::map_auto_merge(read({{"autoMergeRequest", nullptr}}).root()));

  // A null author is a deleted account and an absent one an empty login, the same distinction the
  // thread reader makes. The rights to edit and delete need an explicit true, so a comment without
  // them cannot be edited.
  auto c = github::thread_comment(read({{"id", "C1"}, {"author", nullptr}, {"state", "PENDING"}, {"lastEditedAt", nullptr}}).root());
  EXPECT_EQ(c.author.login, "ghost");
  EXPECT_TRUE(c.pending);
  EXPECT_FALSE(c.edited_at);
  EXPECT_FALSE(c.can_edit);
  EXPECT_EQ(github::thread_comment(read({{"id", "C2"}}).root()).author.login, "");
}

// Many files are marked in one mutation with an alias for each file, f0, f1 and so on, each taking
// its path from the variable of the same number. The answer is then read by alias to find the
// files that were refused.
TEST(GitHubViewed, BatchTextAndRefusedAliases) {
  // The paths travel as the variables $p0 and $p1 and are not written into the text, so quotes in
  // a file name cannot break the query. The flag chooses between marking and unmarking.
  EXPECT_EQ(github::viewed_batch_query(2, false),
            "mutation($id: ID!, $p0: String!, $p1: String!) { f0: unmarkFileAsViewed(input: { pullRequestId: $id, "
            "path: $p0 }) { clientMutationId } f1: unmarkFileAsViewed(input: { pullRequestId: $id, path: $p1 }) { "
            "clientMutationId } }");
  EXPECT_EQ(github::viewed_batch_query(0, true), "mutation($id: ID!) { }");
  // An alias whose value is an object was accepted, even if that object holds just a null. f1 is
  // null and f2 is absent, so the second and the third path, "b" and "c", are the refused ones.
  Json data = {{"f0", {{"clientMutationId", nullptr}}}, {"f1", nullptr}};
  EXPECT_EQ(github::viewed_aliases(data, {"a", "b", "c"}), (std::vector<std::string>{"b", "c"}));
}

TEST(Since, TheUsualFormOfATimeReadsAsItsLongerForms) {
  // Whole seconds in UTC, the form hosts send nearly always, against the same instant written
  // with a fraction and with an offset, which are read the general way.
  EXPECT_EQ(review::rfc3339_ms("1970-01-01T00:00:00Z"), 0u);
  // 30 years of 365 days with 7 leap days, then a January of 31 and a February of 29 days, make
  // 11017 days of 86400000 ms. A reader that took the century year for a common one would be a day
  // short.
  EXPECT_EQ(review::rfc3339_ms("2000-03-01T00:00:00Z"), 951868800000u);
  EXPECT_EQ(review::rfc3339_ms("2026-03-01T10:00:00Z"), 1772359200000u);
  // Real instants stand beside malformed ones: a month 13, a minute 99, a sign in the year,
  // letters between the numbers, a 60th second. The test does not say how each is read, only that
  // the short form and the longer ones agree, so a quick reading may be neither stricter nor
  // looser than the general one.
  for (const char* t : {"1970-01-01T00:00:00Z", "1999-12-31T23:59:59Z", "2000-02-29T12:34:56Z", "2024-02-29T23:59:59Z",
                        "2026-01-01T00:00:00Z", "2026-12-31T23:59:60Z", "2100-03-01T00:00:00Z", "9999-12-31T23:59:59Z",
                        "2026-13-45T99:99:99Z", "+026-03-01T10:00:00Z", "2026-03-01T10x00y00Z", "2026-03-01T1:-00:00Z"}) {
    std::string s = t;
    // The first 19 characters are the date, the "T" and the time. What follows them is replaced by
    // a zero fraction or a zero offset, neither of which moves the instant.
    auto fraction = s.substr(0, 19) + ".000Z";
    auto offset = s.substr(0, 19) + "+00:00";
    EXPECT_EQ(review::rfc3339_ms(s), review::rfc3339_ms(fraction)) << s;
    EXPECT_EQ(review::rfc3339_ms(s), review::rfc3339_ms(offset)) << s;
  }
  // A time before 1970 has no value, since the result is an unsigned count of milliseconds from
  // there. A letter among the seconds, an unknown zone letter and a wrong separator have none
  // either.
  for (const char* bad : {"1969-12-31T23:59:59Z", "2026-03-01T10:00:0aZ", "2026-03-01T10:00:00X", "2026-03-01X10:00:00Z"})
    EXPECT_FALSE(review::rfc3339_ms(bad)) << bad;
}

TEST(Since, TimesAreInstantsWhenBothParse) {
  // Half a second is 500 ms, and a finer fraction is cut and not rounded: .123456 adds 123. The
  // zone letter may be lower case, but the "T" may not.
  EXPECT_EQ(review::rfc3339_ms("1970-01-01T00:00:01.5Z"), 1500u);
  EXPECT_EQ(review::rfc3339_ms("2026-03-01T12:00:00+02:00"), review::rfc3339_ms("2026-03-01T10:00:00Z"));
  EXPECT_EQ(review::rfc3339_ms("2026-03-01T10:00:00.123456z"), *review::rfc3339_ms("2026-03-01T10:00:00Z") + 123);
  // A blank for the "T", no zone at all, a lower-case "t", a time before 1970 and an offset
  // without its colon: none of these has a value, and the caller has to cope with that.
  for (const char* bad : {"2026-03-01 10:00:00Z", "2026-03-01T10:00:00", "2026-03-01t10:00:00Z", "1969-12-31T23:59:59Z",
                          "2026-03-01T10:00:00+0200"})
    EXPECT_FALSE(review::rfc3339_ms(bad)) << bad;
  // What a polling caller last saw: the time of the update and the head's sha. differs looks both
  // up in the host's answer by their paths and says whether either has changed.
  ci::Since since{"2026-03-01T10:00:00Z", "abc"};
  // An hour later on a clock one hour ahead is the same instant, so a host that writes its times
  // with another offset does not look changed.
  EXPECT_FALSE(since.differs(read({{"t", "2026-03-01T11:00:00+01:00"}, {"h", "abc"}}).root(), "/t", "/h"));
  EXPECT_TRUE(since.differs(read({{"t", "2026-03-01T10:00:00Z"}, {"h", "abd"}}).root(), "/t", "/h"));
  EXPECT_TRUE(since.differs(read({{"t", "2026-03-01T10:00:00Z"}}).root(), "/t", "/h")) << "a missing head reads as empty";
  // .1234 and .123400 are one fraction. .1235 is another, even though both cut to 123 ms, so the
  // comparison must not go by rfc3339_ms.
  EXPECT_TRUE(ci::same_time("2026-03-01T10:00:00.1234Z", "2026-03-01T11:00:00.123400+01:00"));
  EXPECT_FALSE(ci::same_time("2026-03-01T10:00:00.1234Z", "2026-03-01T10:00:00.1235Z")) << "the whole fraction counts";
  EXPECT_TRUE(ci::same_time("2026-03-01T10:00:00Z", "2026-03-01T10:00:00.000Z"));
  // A time that does not parse is compared as text, letter case included. The answer has no head
  // here, which reads as empty and equals the marker's empty head.
  ci::Since text{"yesterday", ""};
  EXPECT_FALSE(text.differs(read({{"t", "yesterday"}}).root(), "/t", "/h"));
  EXPECT_TRUE(text.differs(read({{"t", "Yesterday"}}).root(), "/t", "/h"));
}

using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The store is one JSON file that maps a pull request's key to the paths ticked in it and the mark
// of each. The test goes through its changes, its permissions, its limit of 2000 pull requests and
// what happens to a file that cannot be read.
TEST(ViewedStore, KeepsKeysInByteOrderAndWritesOwnerOnly) {
  testing::TempDir dir;
  auto file = dir.path() / "pr-viewed.json";
  // The changes apply in the order given, and an empty value unticks. "a" is ticked and then
  // unticked within the same call, so it leaves no trace.
  ASSERT_TRUE(viewed::set_many(dir.path(), "h/o/r#1", {{"a", "s1"}, {"b", "viewed"}, {"a", std::nullopt}, {"c", "s3"}}));
  EXPECT_EQ(testing::slurp(file), R"({"h/o/r#1":{"b":"viewed","c":"s3"}})");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the permission bits alone, without the file's type: read and write for the
  // owner and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file someone opened to others is owner-only again after the next change.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(viewed::set_many(dir.path(), "h/o/r#1", {{"d", "s4"}, {"d", std::nullopt}}));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::slurp(file), R"({"h/o/r#1":{"b":"viewed","c":"s3"}})") << "ticked and unticked: no entry";
  // Unticking the last files removes the pull request; unticking nothing still succeeds.
  ASSERT_TRUE(viewed::set_many(dir.path(), "h/o/r#1", {{"b", std::nullopt}, {"c", std::nullopt}}));
  // A pull request without marks takes its key with it, so an empty store is "{}" and not an
  // object with an empty entry.
  EXPECT_EQ(testing::slurp(file), "{}");
  ASSERT_TRUE(viewed::set_many(dir.path(), "h/o/r#9", {{"x", std::nullopt}}));

  // Full: the keys that sort first go, but never the one just ticked, and the file lists the
  // keys in byte order whatever order they were ticked in.
  std::string full = "{";
  // The number is padded to four digits, so that byte order and numeric order are the same and
  // "the first key" is plainly #0000.
  for (int i = 0; i < 2000; ++i) full += fmt::format("{}\"h/o/r#{:04}\":{{\"f\":\"m\"}}", i ? "," : "", i);
  testing::spit(file, full + "}");
  // The store holds 2000 pull requests, its limit. This one makes 2001, so one has to go. By byte
  // order that would be "a/first#1" itself, but the key just written is kept and #0000 goes in its
  // place.
  ASSERT_TRUE(viewed::set_many(dir.path(), "a/first#1", {{"f", "m"}}));
  auto doc = viewed::load(dir.path());
  ASSERT_EQ(doc.size(), 2000u);
  EXPECT_EQ(doc.begin()->first, "a/first#1") << "the new tick sorts first and stays";
  EXPECT_TRUE(viewed::marks_of(dir.path(), "h/o/r#0000").empty()) << "the first-sorting of the others went";
  // Again one too many. The protection covers just the key of the change at hand, so "a/first#1"
  // now sorts first and is dropped.
  ASSERT_TRUE(viewed::set_many(dir.path(), "z/last#1", {{"f", "m"}}));
  // A further file of a pull request already listed does not raise the number of keys, so nothing
  // is dropped here. The two marks of #0005 are checked below.
  ASSERT_TRUE(viewed::set_many(dir.path(), "h/o/r#0005", {{"g", "m"}}));
  doc = viewed::load(dir.path());
  ASSERT_EQ(doc.size(), 2000u);
  EXPECT_EQ(doc.begin()->first, "h/o/r#0001");
  EXPECT_EQ(doc.rbegin()->first, "z/last#1");
  EXPECT_TRUE(viewed::marks_of(dir.path(), "a/first#1").empty()) << "the key sorting first went once another was ticked";
  EXPECT_EQ(viewed::marks_of(dir.path(), "h/o/r#0005"), (viewed::Marks{{"f", "m"}, {"g", "m"}}));
  auto text = testing::slurp(file);
  // #0000 is gone, #0005 has both its files, and the entries follow each other without blanks.
  EXPECT_TRUE(text.starts_with(R"({"h/o/r#0001":{"f":"m"},"h/o/r#0002":{"f":"m"},"h/o/r#0003":{"f":"m"},"h/o/r#0004":{"f":"m"},"h/o/r#0005":{"f":"m","g":"m"},)"))
      << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with(R"("h/o/r#1999":{"f":"m"},"z/last#1":{"f":"m"}})")) << text.substr(text.size() - 200);

  // A damaged store is moved aside and replaced.
  testing::TempDir other;
  // Text that is not JSON at all, in a folder of its own. Reading it gives an empty store and not
  // an error.
  testing::spit(other.path() / "pr-viewed.json", "{not json");
  EXPECT_TRUE(viewed::load(other.path()).empty());
  ASSERT_TRUE(viewed::set_many(other.path(), "h/o/r#1", {{"a", "viewed"}}));
  EXPECT_EQ(testing::slurp(other.path() / "pr-viewed.json"), R"({"h/o/r#1":{"a":"viewed"}})");
  // Exactly one copy is put aside, and it holds the damaged text unchanged, so the old marks can
  // still be recovered by hand.
  int aside = 0;
  for (const auto& e : fs::directory_iterator(other.path()))
    if (e.path().filename().string().starts_with("pr-viewed.corrupt-")) {
      ++aside;
      EXPECT_EQ(testing::slurp(e.path()), "{not json");
    }
  EXPECT_EQ(aside, 1);
}

// A key written twice reads as its later value, for a pull request and for a path alike; and
// a change that changes nothing still writes the store anew, compact.
TEST(ViewedStore, ALaterKeyWinsAndEveryChangeRewritesTheFile) {
  testing::TempDir dir;
  auto file = dir.path() / "pr-viewed.json";
  // Written by hand with line breaks and repeated keys, which the store's own writer would not
  // produce.
  testing::spit(file, "{\n  \"h/o/r#1\": {\"a\": \"old\", \"a\": \"new\"},\n  \"h/o/r#2\": {\"x\": \"gone\"},\n"
                      "  \"h/o/r#2\": {\"y\": \"kept\"}\n}\n");
  EXPECT_EQ(viewed::marks_of(dir.path(), "h/o/r#1"), (viewed::Marks{{"a", "new"}}));
  // The later object replaces the earlier one whole: the two are not merged, so "x" is gone and
  // not kept beside "y".
  EXPECT_EQ(viewed::marks_of(dir.path(), "h/o/r#2"), (viewed::Marks{{"y", "kept"}}));
  // Unticking a file of a pull request that is not in the store leaves the marks alone. The file
  // is still written again, without the line breaks and with each key once.
  ASSERT_TRUE(viewed::set_many(dir.path(), "h/o/r#3", {{"nothing", std::nullopt}}));
  EXPECT_EQ(testing::slurp(file), R"({"h/o/r#1":{"a":"new"},"h/o/r#2":{"y":"kept"}})");
}

// An application without a window that holds the forge state, so that commands can be called by
// name as the interface would call them.
class ForgeApp : public testing::WindowlessApp {
 public:
  // The state is handed over before any command runs, as the commands and the tests look it up
  // through the application.
  ForgeApp() { manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10)))); }
  // Builds the invocation from a name and its arguments and returns the body the command answers,
  // or its error. The invocation points back at this object, so the call has to end before the
  // object does, which it does here.
  Result<std::string> call(const std::string& name, Json args) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    return call_body(inv);
  }
};

// When pr_get asks the host at all, what it asks, and what it notes of the account.
// The host's diff is rebuilt from its changed-files lists: a pure rename is its header and
// rename lines alone, an added file without hunks is binary, a removed one diffs to /dev/null,
// a patch gets its final line feed, and one file is cut from the list by its name.
TEST(GitHubPatches, ThePullRequestsAndACommitsChangedFilesBecomeTheirDiffs) {
  // The secret store's backend is chosen by an environment variable. It is set before the
  // application exists, so the token added below is stored and read through the same backend.
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  testing::FakeHost fake("github");
  const std::string token = "ghp-patches-0123456789";
  const std::string sha = "abcdef0123456789abcdef0123456789abcdef01";
  // The four kinds of change in one list. The patches come as the host sends them, starting at the
  // first hunk and without the file headers, which the client has to add.
  Json files = Json::array({
      {{"filename", "src/new.ts"}, {"previous_filename", "src/old.ts"}, {"status", "renamed"}, {"changes", 0}},
      {{"filename", "logo.png"}, {"status", "added"}, {"changes", 0}},
      {{"filename", "gone.txt"}, {"status", "removed"}, {"patch", "@@ -1 +0,0 @@\n-bye"}},
      {{"filename", "src/a.ts"}, {"status", "modified"}, {"patch", "@@ -1 +1 @@\n-old\n+new"}},
  });
  // The host lists at most 300 files of a commit: a list that long may be cut, one shorter is whole.
  const std::string sha299 = std::string(39, 'b') + "9", sha300 = std::string(39, 'c') + "0";
  auto many = [](int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"filename", fmt::format("f{}.txt", i)}, {"status", "added"}, {"patch", "@@ -0,0 +1 @@\n+x"}});
    return list;
  };
  fake.post("/github", {{"token", token},
                        {"commitFiles", {{sha, Json::array({{{"filename", "x.txt"}, {"status", "added"}, {"patch", "@@ -0,0 +1 @@\n+hi\n"}}})},
                                         {sha299, many(299)}, {sha300, many(300)}}},
                        {"prs", {{"o/r#7", {{"files", 4}, {"threads", 0}, {"comments", 0}, {"restFiles", files},
                                            {"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", "abc"}}}}}});
  ForgeApp app;
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
  // The commands find their token through an account for the host in the key; without one they
  // would fail before asking for any diff. Adding it talks to the fake, which is why the fake is
  // given the token first.
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "", token,
                                std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  std::string key = host + "/o/r#7";
  // Runs a command that answers a diff and gives its text, or "!" and the error, so that one
  // comparison covers both outcomes.
  auto text_of = [&](const std::string& name, Json args) {
    auto r = app.call(name, std::move(args));
    return r ? Json::parse(*r)["text"].get<std::string>() : "!" + r.error();
  };
  EXPECT_EQ(text_of("pr_diff", {{"key", key}, {"path", nullptr}, {"root", nullptr}, {"repo", nullptr}}),
            "diff --git a/src/old.ts b/src/new.ts\nrename from src/old.ts\nrename to src/new.ts\n"
            "diff --git a/logo.png b/logo.png\nnew file mode 100644\nBinary files a/logo.png and b/logo.png differ\n"
            "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-bye\n"
            "diff --git a/src/a.ts b/src/a.ts\n--- a/src/a.ts\n+++ b/src/a.ts\n@@ -1 +1 @@\n-old\n+new\n");
  EXPECT_EQ(text_of("pr_diff", {{"key", key}, {"path", "src/a.ts"}, {"root", nullptr}, {"repo", nullptr}}),
            "diff --git a/src/a.ts b/src/a.ts\n--- a/src/a.ts\n+++ b/src/a.ts\n@@ -1 +1 @@\n-old\n+new\n");
  // A renamed file is listed under its new name. Asking by the old one finds nothing and answers
  // an empty diff, not an error.
  EXPECT_EQ(text_of("pr_diff", {{"key", key}, {"path", "src/old.ts"}, {"root", nullptr}, {"repo", nullptr}}), "");
  // This patch already ends with a line feed and gets no second one, while the patches of the pull
  // request above had none and got theirs.
  EXPECT_EQ(text_of("pr_commit_diff", {{"key", key}, {"sha", sha}, {"root", nullptr}, {"repo", nullptr}}),
            "diff --git a/x.txt b/x.txt\nnew file mode 100644\n--- /dev/null\n+++ b/x.txt\n@@ -0,0 +1 @@\n+hi\n");
  // The list of 299 is whole and the list of 300 is marked as cut. A commit of exactly 300 files
  // is marked too, since the length alone cannot tell it from a longer one.
  for (auto [at, cut] : {std::pair{sha, false}, std::pair{sha299, false}, std::pair{sha300, true}}) {
    auto r = app.call("pr_commit_diff", {{"key", key}, {"sha", at}, {"root", nullptr}, {"repo", nullptr}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(Json::parse(*r)["truncated"], cut) << at;
  }
  // No request asked the host for its own diff format: the text is built from the file lists
  // alone.
  for (const auto& j : fake.journal())
    EXPECT_EQ(j["headers"].value("accept", std::string()).find("diff"), std::string::npos) << j["path"];
}

// A key resolved to its account, and the cached facts of a pull request: loaded once, and
// kept through a later failed load.
TEST(PrCtx, KeysScopesAndTheCachedFacts) {
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  testing::FakeHost fake("github");
  const std::string token = "ghp-facts-0123456789", other = "ghp-other-0123456789";
  fake.post("/github", {{"token", token},
                        {"prs", {{"o/r#7", {{"files", 1}, {"threads", 0}, {"comments", 0},
                                            {"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", "abc"}}}}}});
  ForgeApp app;
  auto& state = *app.try_state<ForgeState>();
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
  auto account = add_account_at(*config_dir(app), state.http, model::ForgeKind::GitHub, host, "", token, std::nullopt,
                                std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  // Refusals before any account is looked at, and the scope a missing account is named by.
  struct Case {
    std::string key, want;
  };
  // The first two keys are not well formed, having no number or the number 0. The others parse but
  // have no account, and the error names the scope one would be needed for: the host alone, or on
  // Azure DevOps the host with its organisation.
  for (const auto& c : std::vector<Case>{
           {"x/o/r", "bad:invalid pull request key \"x/o/r\""},
           {"x/o/r#0", "bad:invalid pull request key \"x/o/r#0\""},
           {"nowhere.test/o/r#1", "auth:no account connected for nowhere.test"},
           {"dev.azure.com/acme/proj/repo#1", "auth:no account connected for dev.azure.com/acme"},
       }) {
    auto got = pr_ctx(app, c.key);
    ASSERT_FALSE(got) << c.key;
    EXPECT_EQ(got.error().to_string(), c.want);
  }
  const std::string key = host + "/o/r#7";
  auto ctx = pr_ctx(app, key);
  ASSERT_TRUE(ctx) << ctx.error().to_string();
  // Forgets the requests made while the account was added, so that what is counted below is the
  // look-ups' own.
  fake.reset();
  // Nothing is cached for this pull request yet, so this look-up has to read the detail from the
  // host.
  auto first = meta_of(state, *ctx);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->head_sha, "abc");
  auto asked = fake.journal().size();
  EXPECT_GT(asked, 0u);
  // The journal's length must not grow here. The facts are used by other commands, which would
  // otherwise pay for a detail read each time.
  ASSERT_TRUE(meta_of(state, *ctx));
  EXPECT_EQ(fake.journal().size(), asked) << "the second look-up is answered from the cache";
  // The host now refuses the token: the load fails and the facts stay as they were.
  fake.post("/github", {{"token", other}});
  // fetch_detail goes to the host even though the facts are cached, so it meets the refused token.
  // Its failure must not clear the cache, and the look-up that follows still finds the head "abc".
  auto failed = fetch_detail(state, *ctx);
  ASSERT_FALSE(failed);
  auto kept = meta_of(state, *ctx);
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_EQ(kept->head_sha, "abc");
}

// The command answers the detail, or null for "unchanged". The test checks when it may answer
// null, and that it uses a cheap request to find out before it reads the detail.
TEST(PrGet, LoadsFullyUnlessThereIsACopyToCompareWith) {
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  testing::FakeHost fake("github");
  const std::string token = "ghp-check-0123456789";
  fake.post("/github", {{"token", token},
                        {"prs", {{"o/r#7", {{"files", 1}, {"threads", 0}, {"comments", 0},
                                            {"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", "abc"}}}}}});
  ForgeApp app;
  auto config = *config_dir(app);
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
  auto account = add_account_at(config, app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "", token,
                                std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  std::string key = host + "/o/r#7";
  // Runs one command over an empty journal and gives what came of it with the requests it made, as
  // "METHOD path" in order. An answer other than null is shortened to "detail", as the requests
  // are what matters here.
  auto requests = [&](const Json& args) {
    fake.reset();
    auto r = app.call("pr_get", args);
    std::string seen;
    for (const auto& j : fake.journal()) seen += fmt::format("{}{} {}", seen.empty() ? "" : ", ", j["method"].get<std::string>(),
                                                             j["path"].get<std::string>());
    return std::pair{r ? (*r == "null" ? "null" : "detail") : "!" + r.error(), seen};
  };
  using P = std::pair<std::string, std::string>;
  // The two basic outcomes: a full load is one GraphQL request, and an unchanged pull request
  // costs one REST request and answers null.
  const P full{"detail", "POST /api/graphql"};
  const P unchanged{"null", "GET /api/v3/repos/o/r/pulls/7"};
  Json since = {{"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", "abc"}};
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}}), full) << "nothing held: the detail, never null";
  // A marker alone does not ask for a comparison: with ifChanged null or false the detail is
  // loaded in full and the marker is not used.
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", nullptr}, {"since", since}}), full);
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", false}, {"since", since}}), full);
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}, {"since", since}}), unchanged);
  // The marker may come as a list in the order of its members, and its time is compared as an
  // instant, so the zero fraction and the written-out offset make no difference.
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}, {"since", {"2026-03-01T10:00:00.000+00:00", "abc"}}}), unchanged);
  // The same time with another head counts as changed. The check comes first and the detail after
  // it, which makes two requests.
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}, {"since", {{"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", "abd"}}}}),
            (P{"detail", "GET /api/v3/repos/o/r/pulls/7, POST /api/graphql"}));
  // A time that cannot be read does not equal the host's, so the detail is loaded: in doubt the
  // caller gets an answer and not null.
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}, {"since", {{"updatedAt", "1 March"}, {"headSha", "abc"}}}}),
            (P{"detail", "GET /api/v3/repos/o/r/pulls/7, POST /api/graphql"}));
  // The host's copy moves on between two polls with the same marker: the second one sees it,
  // and a marker of the new copy finds it unchanged again.
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}, {"since", since}}), unchanged);
  // Changes the head and the time on the fake, as a push to the pull request would.
  fake.post("/github/pr", {{"key", "o/r#7"}, {"headSha", "abe"}, {"updatedAt", "2026-03-01T11:00:00Z"}});
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}, {"since", since}}),
            (P{"detail", "GET /api/v3/repos/o/r/pulls/7, POST /api/graphql"}));
  Json moved = {{"updatedAt", "2026-03-01T11:00:00Z"}, {"headSha", "abe"}};
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}, {"since", moved}}), unchanged);
  fake.post("/github/pr", {{"key", "o/r#7"}, {"headSha", "abc"}, {"updatedAt", "2026-03-01T10:00:00Z"}});
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}, {"since", since}}), unchanged) << "moved back";
  // Without a marker the copy this run loaded is the one compared with: the host's "not
  // modified" is no change, a fresh answer is one and loads the detail.
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}}), unchanged) << "loaded before, nothing new on the host";
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}, {"since", nullptr}}), unchanged);
  fake.post("/github/pr", {{"key", "o/r#7"}, {"headSha", "abf"}, {"updatedAt", "2026-03-01T12:00:00Z"}});
  // The first call sees the new copy and loads it. That copy is then the one compared with, so the
  // same call right after it answers null.
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}}), (P{"detail", "GET /api/v3/repos/o/r/pulls/7, POST /api/graphql"}));
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}}), unchanged);
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", false}}), full) << "not asked to compare: the detail";
  fake.post("/github/pr", {{"key", "o/r#7"}, {"headSha", "abc"}, {"updatedAt", "2026-03-01T10:00:00Z"}});
  // A failed check is the answer; no detail is read after it.
  EXPECT_EQ(requests({{"key", host + "/o/r#8"}, {"ifChanged", true}, {"since", since}}),
            (P{"!notfound:HTTP 404: Not Found", "GET /api/v3/repos/o/r/pulls/8"}));
  // A list that is too short for the marker is refused while the arguments are read, with an error
  // that names the command and the argument.
  EXPECT_EQ(requests({{"key", key}, {"ifChanged", true}, {"since", {"x"}}}).first,
            "!invalid args `since` for command `pr_get`: invalid length 1, expected struct SinceArg with 2 elements");

  // The host keeps the viewed marks: a mark needs the pull request's node id, which the
  // detail read above left in the cache, so a mark is one mutation and nothing else.
  fake.reset();
  // The command has nothing to return, so success is the text "null" and value_or turns an error
  // into "!".
  EXPECT_EQ(app.call("pr_viewed_set", {{"key", key}, {"path", "src/file0.ts"}, {"viewed", true}}).value_or("!"), "null");
  EXPECT_EQ(app.call("pr_viewed_set", {{"key", key}, {"path", "src/file0.ts"}, {"viewed", false}}).value_or("!"), "null");
  auto marks = fake.journal();
  ASSERT_EQ(marks.size(), 2u);
  // The two requests differ in the mutation's name alone. The doubled braces are how fmt writes a
  // single one, and the empty pair takes the name.
  for (std::size_t i = 0; i < 2; ++i) {
    auto body = Json::parse(marks[i]["body"].get<std::string>());
    EXPECT_EQ(body["variables"], (Json{{"id", "PR_kwDO7"}, {"path", "src/file0.ts"}}));
    EXPECT_EQ(body["query"], fmt::format("mutation($id: ID!, $path: String!) {{ {}(input: {{ pullRequestId: $id, path: "
                                         "$path }}) {{ clientMutationId }} }}",
                                         i == 0 ? "markFileAsViewed" : "unmarkFileAsViewed"));
  }
  // The mark was set and taken away again, so the fake's list for this pull request exists and is
  // empty.
  EXPECT_EQ(fake.get("/github/viewed"), (Json{{"o/r#7", Json::array()}}));
  // Without a cached detail the first mark reads it first, the second does not.
  std::string other = host + "/o/r#9";
  fake.post("/github", {{"token", token}, {"prs", {{"o/r#9", {{"files", 1}, {"threads", 0}, {"comments", 0},
                                                             {"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", "abc"}}}}}});
  fake.reset();
  // Two marks on a pull request that was not read yet. The content key sent along plays no part
  // for a host that keeps the marks itself.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(app.call("pr_viewed_set", {{"key", other}, {"path", "a"}, {"viewed", true}, {"blobSha", "ignored"}}).value_or("!"), "null");
  // Detail reads are told from marks by a piece of text that their query holds. Three requests
  // with one such read leave two mutations, one for each mark.
  int detail_reads = 0;
  for (const auto& r : fake.journal()) detail_reads += r["body"].get<std::string>().find("fragment PR") != std::string::npos;
  EXPECT_EQ(fake.journal().size(), 3u);
  EXPECT_EQ(detail_reads, 1);
  EXPECT_EQ(fake.get("/github/viewed"), (Json{{"o/r#9", {"a"}}}));
  EXPECT_TRUE(viewed::load(*data_dir(app)).empty()) << "nothing is stored locally for a host that keeps the marks";
  fake.post("/github", {{"token", token}});

  // The host stops taking the token: the account is marked, and healthy again once it does.
  fake.post("/github", {{"token", "another-token-entirely"}});
  // Just the start of the text is compared: the kind is what matters, not the host's wording.
  EXPECT_EQ(requests({{"key", key}}).first.substr(0, 6), "!auth:");
  // A new Accounts object reads the record from the folder, so this checks what was saved and not
  // a value still in memory.
  EXPECT_EQ(accounts::Accounts(config).get(account->id)->health, model::Health::Reauth);
  fake.post("/github", {{"token", token}});
  EXPECT_EQ(requests({{"key", key}}).first, "detail");
  EXPECT_EQ(accounts::Accounts(config).get(account->id)->health, model::Health::Ok);
}

// The stored token is read for every command: one changed in the secret store behind the
// application's back is the one the next request sends, and one removed is missed at once.
TEST(PrGet, TheStoredTokenIsReadAgainForEveryCommand) {
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  testing::FakeHost fake("github");
  const std::string first = "ghp-first-0123456789", second = "ghp-second-0123456789";
  fake.post("/github", {{"token", first},
                        {"prs", {{"o/r#7", {{"files", 1}, {"threads", 0}, {"comments", 0},
                                            {"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", "abc"}}}}}});
  ForgeApp app;
  auto config = *config_dir(app);
  auto& state = *app.try_state<ForgeState>();
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
  auto account = add_account_at(config, state.http, model::ForgeKind::GitHub, host, "", first, std::nullopt,
                                std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  Json args = {{"key", host + "/o/r#7"}};
  // The authorization header of each recorded request that has one, in the order sent. An empty
  // list means that no request carried a token.
  auto sent = [&] {
    std::vector<std::string> out;
    for (auto& j : fake.journal())
      if (j["headers"].contains("authorization")) out.push_back(j["headers"]["authorization"].get<std::string>());
    return out;
  };
  ASSERT_TRUE(app.call("pr_get", args));
  // The host now takes only the new token, which the store holds from now on.
  fake.post("/github", {{"token", second}});
  // Written straight to the secret store and not through a command of the application, so nothing
  // tells the running application about it.
  ASSERT_TRUE(secrets::set(config, accounts::secret_name(account->id), second));
  fake.reset();
  auto got = app.call("pr_get", args);
  ASSERT_TRUE(got) << got.error();
  // Checked before the loop, which would pass without a single comparison if no request had been
  // sent.
  ASSERT_FALSE(sent().empty());
  for (const auto& h : sent()) EXPECT_EQ(h, "Bearer " + second);
  // The first request after the change already carries the new token. Had the old one gone out
  // first, the host would have refused it and the account would have been marked.
  EXPECT_EQ(accounts::Accounts(config).get(account->id)->health, model::Health::Ok);
  // The secret gone, the next command says so without asking the host.
  ASSERT_TRUE(secrets::set(config, accounts::secret_name(account->id), std::nullopt));
  fake.reset();
  // The account is still listed but has no token, which is an error of its own and different from
  // having no account.
  auto missing = app.call("pr_get", args);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "auth:no token stored for " + host);
  EXPECT_TRUE(sent().empty());
}

// Every context is resolved from what the folder, the account list and the secret store hold
// at that call.
TEST(PrCtx, IsResolvedFromTheFolderTheAccountsAndTheCredentialsOfTheCall) {
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  testing::FakeHost fake("github");
  const std::string first = "ghp-first-0123456789", second = "ghp-second-0123456789";
  fake.post("/github", {{"token", first}});
  ForgeApp app;
  auto config = *config_dir(app);
  auto& state = *app.try_state<ForgeState>();
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
  auto account = add_account_at(config, state.http, model::ForgeKind::GitHub, host, "", first, std::nullopt,
                                std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = host + "/o/r#7";
  // Resolves a key for reading or writing and reports a failure with the key's text. It uses
  // EXPECT because ASSERT can be used just in functions that return nothing, and this one returns
  // the context.
  auto resolved = [&](const std::string& k, bool write = false) -> std::optional<Ctx> {
    auto c = write ? pr_ctx_write(app, k) : pr_ctx(app, k);
    EXPECT_TRUE(c) << k << ": " << (c ? "" : c.error().to_string());
    if (!c) return std::nullopt;
    return std::move(*c);
  };
  auto read = resolved(key);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->auth.token, first);
  EXPECT_EQ(read->key.number, 7u);
  EXPECT_EQ(read->account.id, account->id);
  // A context may come without a budget, so it is checked first. A read must leave part of the
  // request allowance unused, while a write may use all of it.
  if (read->auth.budget) EXPECT_FALSE(read->auth.budget->full) << "a read keeps its share of the allowance";
  auto write = resolved(key, true);
  if (write->auth.budget) EXPECT_TRUE(write->auth.budget->full);
  EXPECT_EQ(resolved(host + "/o/r#8")->key.number, 8u);
  // A new token in the store: the next contexts carry it.
  ASSERT_TRUE(secrets::set(config, accounts::secret_name(account->id), second));
  EXPECT_EQ(resolved(key)->auth.token, second);
  EXPECT_EQ(resolved(key, true)->auth.token, second);
  // The account list rewritten: its record as it is now.
  accounts::Accounts store(config);
  // Loads the list, changes the login and saves it through an Accounts object of the test's own,
  // past anything the running application may hold.
  auto list = *store.load();
  for (auto& a : list)
    if (a.id == account->id) a.login = "renamed";
  ASSERT_TRUE(store.save(list));
  EXPECT_EQ(resolved(key)->account.login, "renamed");
  EXPECT_EQ(resolved(key, true)->account.login, "renamed");
  // Another configuration folder holds no account for the host.
  testing::TempDir elsewhere;
  // The value is copied into a string before the variable is changed, since the pointer from
  // getenv may no longer be good after that.
  const char* was = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> xdg = was ? std::optional<std::string>(was) : std::nullopt;
  env.set("XDG_CONFIG_HOME", elsewhere.path().string());
  // The same key and the same running state, but the folder now in force has no accounts, so the
  // key resolves to nothing.
  EXPECT_FALSE(pr_ctx(app, key));
  // Puts the variable back as it was. One that was not set has to be removed and not set to empty
  // text, which is a different state.
  if (xdg)
    env.set("XDG_CONFIG_HOME", *xdg);
  else
    env.unset("XDG_CONFIG_HOME");
  // Back in the first folder the account is found again, with the login saved before.
  EXPECT_EQ(resolved(key)->account.login, "renamed");
  // The account removed: nothing serves the key any more.
  ASSERT_TRUE(store.save({}));
  // Without an account, reading and writing both fail, and the failure is of the kind that asks
  // the user to sign in.
  auto none = pr_ctx(app, key);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ForgeError::Kind::Auth);
  EXPECT_FALSE(pr_ctx_write(app, key));
}

// The memo keeps the account list it read last, with the folder it came from and what identified
// the file then. Asking for a list looks at the file's identity and reads the content again when
// that has changed.
TEST(AccountListMemo, ReadsTheFileAgainOnlyWhenItsIdentityChanged) {
  testing::TempDir dir;
  accounts::ListMemo memo;
  accounts::Accounts store(dir.path());
  // No file is an empty list and not an error, as on a first start.
  EXPECT_TRUE(memo.list(dir.path()).empty()) << "no file yet";
  model::ForgeAccount a;
  a.id = "gh-0000000a";
  a.host = "github.com";
  a.login = "first";
  ASSERT_TRUE(store.save({a}));
  ASSERT_EQ(memo.list(dir.path()).size(), 1u);
  EXPECT_EQ(memo.list(dir.path())[0].login, "first");
  // serving gives the account to use for a host and project, or nothing when no account is of that
  // host.
  ASSERT_TRUE(memo.serving(dir.path(), "github.com", "o/r"));
  EXPECT_EQ(memo.serving(dir.path(), "github.com", "o/r")->login, "first");
  EXPECT_FALSE(memo.serving(dir.path(), "gitlab.com", "o/r")) << "no account of that host";
  // Written in place to the same size with its old modification time: the file's identity
  // is the same, so the list as read stands.
  struct stat before {};
  ASSERT_EQ(::stat(store.file().c_str(), &before), 0);
  // The login is replaced by one of the same length, both being seven characters with their
  // quotes. The file's size stays the same, so the size cannot give the change away.
  auto text = testing::slurp(store.file());
  auto at = text.find("\"first\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 7, "\"other\"");
  {
    // "r+" writes over the existing file without emptying or replacing it, so it stays the same
    // file. The store's own save would put a new one in its place.
    std::FILE* f = std::fopen(store.file().c_str(), "r+");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // The write moved the modification time, so both times are set back: first the access time, then
  // the modification time, in the order utimensat takes them.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, store.file().c_str(), times, 0), 0);
  // The old login is what proves that the content was not read again, since the file now says
  // "other".
  EXPECT_EQ(memo.list(dir.path())[0].login, "first");
  // Every writer replaces the file whole: the next list is the new one.
  a.login = "second";
  // A second account for the same host with another id. Both would serve the project, and the one
  // listed first is chosen.
  model::ForgeAccount b = a;
  b.id = "gh-0000000b";
  ASSERT_TRUE(store.save({a, b}));
  ASSERT_TRUE(memo.serving(dir.path(), "github.com", "o/r"));
  EXPECT_EQ(memo.serving(dir.path(), "github.com", "o/r")->login, "second") << "the one account served, read anew";
  auto now = memo.list(dir.path());
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].login, "second");
  // The list read is of this folder's file alone: another folder's is not it, whatever it holds.
  auto read = memo.current(dir.path());
  ASSERT_TRUE(read);
  // With the file unchanged, asking again gives the same list as before.
  EXPECT_EQ(memo.current(dir.path()), read);
  testing::TempDir other;
  model::ForgeAccount c = a;
  c.id = "gh-0000000c";
  ASSERT_TRUE(accounts::Accounts(other.path()).save({c}));
  // current answers from what was already read and reads nothing itself, while has, in the next
  // line, does read the other folder's file. After that, current has an answer for this folder.
  EXPECT_FALSE(memo.current(other.path())) << "another folder's file was never read";
  EXPECT_TRUE(memo.has(other.path(), "gh-0000000c"));
  EXPECT_FALSE(memo.has(other.path(), "gh-0000000b"));
  EXPECT_TRUE(memo.current(other.path()));
  // The memo holds one folder's list at a time. Asking has for the first folder then reads that
  // file anew and finds its second account.
  EXPECT_FALSE(memo.current(dir.path())) << "the list read last is the other folder's";
  EXPECT_TRUE(memo.has(dir.path(), "gh-0000000b"));
  fs::remove(store.file());
  EXPECT_FALSE(memo.serving(dir.path(), "github.com", "o/r")) << "a removed file serves nothing";
  EXPECT_TRUE(memo.list(dir.path()).empty()) << "a removed file lists nothing";
}

// Pins the names of the commands in both directions, so a command added, removed or renamed has to
// be changed here as well, and looks a few near misses up by name.
TEST(PrCommands, OnlyTheWholeNameMatches) {
  // The group's whole vocabulary: these names and no others.
  const std::set<std::string> known = {
      "pr_account_add_token", "pr_account_check", "pr_account_device_cancel", "pr_account_device_start",
      "pr_account_oauth_cancel", "pr_account_oauth_start", "pr_account_remove", "pr_account_use_gh_cli",
      "pr_accounts_list", "pr_auth_diagnostics", "pr_auto_merge", "pr_blob", "pr_check_url", "pr_checkout",
      "pr_checkout_info", "pr_checks", "pr_comment_add", "pr_comment_delete", "pr_comment_edit", "pr_commit_diff",
      "pr_commits", "pr_create", "pr_create_info", "pr_device_hosts", "pr_diff", "pr_draft_save", "pr_edit",
      "pr_files", "pr_get", "pr_inbox", "pr_issue_search", "pr_labels_options", "pr_labels_set", "pr_list",
      "pr_merge", "pr_merge_info", "pr_notify_claim", "pr_outbox_count", "pr_outbox_drop", "pr_outbox_list",
      "pr_outbox_retry", "pr_people_search", "pr_people_set", "pr_projects_status", "pr_range_diff",
      "pr_range_files", "pr_range_info", "pr_refs_cleanup", "pr_refs_prune", "pr_repos_resolve",
      "pr_rerequest_review", "pr_review_discard", "pr_review_get", "pr_review_submit", "pr_seen_get", "pr_seen_mark",
      "pr_server_probe", "pr_set_state", "pr_thread_resolve", "pr_threads", "pr_timeline", "pr_viewed_set",
      "pr_viewed_set_many", "pr_web_url"};
  // Guards the list above: a set drops a name written twice, and the count would show it.
  ASSERT_EQ(known.size(), 64u);
  std::set<std::string> registered;
  for (const auto& entry : commands()) registered.insert(std::string(entry.first));
  // Comparing the two sets catches a command that is registered but not listed here as well as one
  // that is listed but not registered.
  EXPECT_EQ(registered, known);
  // Another letter case, a trailing blank, a name cut short, an unknown name and the bare prefix:
  // none of them may find a handler.
  for (const char* name : {"PR_GET", "pr_get ", "pr_ge", "pr_foo", "pr_"}) {
    shell::Invocation inv;
    inv.name = name;
    EXPECT_FALSE(handler(inv)) << name;
  }
}

// A host that keeps no viewed state of its own: the commands write the local store.
TEST(ViewedCommands, LocalMarksForHostsWithoutServerState) {
  // GitLab keeps no viewed marks in the form the commands need, so ticks go to the store in the
  // data folder. The test writes them through the commands, tries the limits and refusals, and
  // reads them back with the file list.
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  testing::FakeHost fake;
  // The two answers needed to add the account: who the token belongs to and which scopes it has.
  fake.script(Json::array({{{"path", "/api/v4/user"}, {"json", {{"username", "alice"}}}},
                           {{"path", "/api/v4/personal_access_tokens/self"}, {"json", {{"scopes", {"api"}}}}}}));
  testing::WindowlessApp app;
  app.manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10))));
  auto config = *config_dir(app);
  auto data = *data_dir(app);
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
  ASSERT_TRUE(add_account_at(config, app.try_state<ForgeState>()->http, model::ForgeKind::GitLab, host, "", "glpat-x0123456789",
                             std::nullopt, std::nullopt, model::AuthMethod::Pat));
  // Runs a command against this test's own application, which is a plain windowless one with the
  // forge state added.
  auto call = [&](const std::string& name, Json args) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = &app;
    return call_body(inv);
  };
  std::string key = host + "/g/p#4";
  // Without a content key the mark is the word "viewed", and the path is stored as it was written,
  // "./" included.
  EXPECT_EQ(call("pr_viewed_set", {{"key", key}, {"path", "./a.txt"}, {"viewed", true}}).value_or("!"), "null");
  // "b" comes with a content key, which becomes its mark; "c" comes without one and gets the plain
  // word. Nothing is refused, as no host is asked.
  auto many = call("pr_viewed_set_many",
                   {{"key", key}, {"files", {{{"path", "b"}, {"blobSha", "s2"}}, {{"path", "c"}}}}, {"viewed", true}});
  EXPECT_EQ(many.value_or("!"), R"({"refused":[],"error":null})");
  EXPECT_EQ(viewed::marks_of(data, key), (viewed::Marks{{"./a.txt", "viewed"}, {"b", "s2"}, {"c", "viewed"}}));

  // 5000 files in one call are accepted and the 5001st is too many. The accepted call unticks
  // paths that were never ticked, so it does not disturb the marks checked further down.
  Json files = Json::array();
  for (int i = 0; i < 5000; ++i) files.push_back({{"path", fmt::format("f{}", i)}});
  EXPECT_TRUE(call("pr_viewed_set_many", {{"key", key}, {"files", files}, {"viewed", false}}));
  files.push_back({{"path", "one-more"}});
  EXPECT_EQ(call("pr_viewed_set_many", {{"key", key}, {"files", files}, {"viewed", true}}).error(), "bad:too many files");
  // A path outside the repository is refused before the key is even looked at.
  EXPECT_EQ(call("pr_viewed_set_many", {{"key", "not a key"}, {"files", {{{"path", "../x"}}}}, {"viewed", true}}).error(),
            "bad:path outside project");
  // An absolute path is refused like one that climbs out with "..". The single command and the one
  // for many files use the same rule and the same words.
  EXPECT_EQ(call("pr_viewed_set", {{"key", key}, {"path", "/abs"}, {"viewed", true}}).error(), "bad:path outside project");
  EXPECT_EQ(call("pr_viewed_set_many", {{"key", key}, {"files", {{{"blobSha", "x"}}}}, {"viewed", true}}).error(),
            "invalid args `files` for command `pr_viewed_set_many`: missing field `path`");
  // The marks are the same three as before: none of the refused calls wrote part of its files.
  EXPECT_EQ(viewed::marks_of(data, key), (viewed::Marks{{"./a.txt", "viewed"}, {"b", "s2"}, {"c", "viewed"}}));
  // The changed files of such a host are read from it and matched against the local marks
  // by their content keys.
  fake.reset();
  // The project's slash is encoded in the request path, so "g/p" is one part of it. The host lists
  // two files, of which just "b" has a local mark.
  fake.script({{{"prefix", "/api/v4/projects/g%2Fp/merge_requests/4/diffs"},
                {"json", Json::array({{{"new_path", "b"}, {"diff", "+x\n"}}, {{"new_path", "d"}, {"diff", "+y\n"}}})}}});
  auto listed = call("pr_files", {{"key", key}});
  ASSERT_TRUE(listed) << listed.error();
  auto read = Json::parse(*listed);
  // "b" was marked with the key "s2", which is not the key its present content gives, so it shows
  // as changed since it was viewed. "d" has no mark at all and is plainly unviewed.
  EXPECT_EQ(read[0]["viewed"], "changedSinceViewed");  // marked with another key
  EXPECT_EQ(read[1]["viewed"], "unviewed");
  // The list took one request; the marks came from the local store.
  EXPECT_EQ(fake.journal().size(), 1u);
  // These two fail before any host is asked: the first key parses but no account serves it, the
  // second has the number 0 and is no key. Of the second error just the fixed beginning is
  // compared, without the quoted key.
  EXPECT_EQ(call("pr_get", {{"key", "nowhere.test/o/r#1"}}).error(), "auth:no account connected for nowhere.test");
  EXPECT_EQ(call("pr_get", {{"key", "x/o/r#0"}}).error().substr(0, 29), "bad:invalid pull request key ");
}

}  // namespace
}  // namespace kivo::forge
