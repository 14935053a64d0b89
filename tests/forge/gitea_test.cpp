// The Gitea client against the Gitea fake over https as gitea.test (the test authority and
// a connect-to mapping): its readers, the server features and their correction after a
// 404, the detail and its reviewers, checks, merging, conversations and changed files.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/temp_dir.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/dispatch/provider.hpp"
#include "forge/meta/issues.hpp"
#include "forge/outbox/arms.hpp"
#include "forge/meta/labels.hpp"
#include "forge/pr/context.hpp"
#include "forge/state.hpp"
#include "forge/workflow/edit.hpp"
#include "forge/probe.hpp"
#include "forge/diff/readers.hpp"
#include "forge/providers/gitea/features.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/gitea/write.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;
using model::PrKey;

// A client of one account on the Gitea fake, reached as gitea.test.
struct Client {
  explicit Client(testing::FakeHost& fake) {
    http::TestHooks hooks;
    hooks.ca_file = testing::fake_certs().ca;
    hooks.connect_to = {"gitea.test:443:127.0.0.1:" + std::to_string(fake.port())};
    http.set_test_hooks(hooks);
    auth.id = "gt-00000001";
    auth.token = "gitea-unit-token-0123456789";
    auth.origin = *http::Origin::of("https://gitea.test");
  }
  // The value returned points at this object's http, auth and features, so the Client must outlive
  // it and must not move meanwhile.
  gitea::Gitea client() { return gitea::Gitea{&http, &auth, host, auth.id, &features}; }
  std::string host = "gitea.test";
  std::vector<std::string> features;
  http::Auth auth;
  http::Http http = http::Http::with_timeout(std::chrono::seconds(10));
};

// The defaults name o/r#7, the pull request most tests below work on.
PrKey key(std::uint64_t n = 7, std::string project = "o/r") { return PrKey{"gitea.test", std::move(project), n}; }

// Reduces the journal to "METHOD path" lines in the order they were sent, so that one comparison
// covers which requests were made and in what order.
std::vector<std::string> paths_of(const Json& journal) {
  std::vector<std::string> out;
  for (const auto& j : journal) out.push_back(j["method"].get<std::string>() + " " + j["path"].get<std::string>());
  return out;
}

TEST(GiteaReaders, EncodeIdsTitlesBranchesAndUsers) {
  // Path encoding, not form encoding: a space is "%20" and a plus sign "%2B". The slash is escaped
  // as well, so a whole project must not be passed through this in one piece.
  EXPECT_EQ(gitea::enc("my repo+x"), "my%20repo%2Bx");
  EXPECT_EQ(gitea::enc("a/b~c*-._Z9"), "a%2Fb%7Ec*-._Z9");
  EXPECT_EQ(gitea::enc(""), "");
  struct IdCase {
    std::string id;
    std::string want;
  };
  // An "i" in front is dropped and the rest must be a decimal number. An "r" id names a review
  // summary and gets its own message. Twenty ones would still fit an unsigned 64-bit number, yet
  // they are refused, so the limit is tighter than the type.
  for (const auto& c : std::vector<IdCase>{{"i42", "42"}, {"42", "42"}, {"r42", "bad:a review summary cannot be changed from kivo"},
                                           {"i", "bad:invalid id"}, {"", "bad:invalid id"}, {"x1", "bad:invalid id"},
                                           {std::string(20, '1'), "bad:invalid id"}}) {
    auto r = gitea::comment_id(c.id);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().to_string(), c.want) << c.id;
  }
  // A conversation id is a number, alone or behind a single "r" or "i". As with comment ids,
  // twenty digits are too many even where the value would fit 64 bits.
  for (auto ok : {"r5", "i5", "5"}) EXPECT_TRUE(gitea::valid_thread_id(ok)) << ok;
  for (auto no : {"t5", "ri5", "r", "", "12345678901234567890"}) EXPECT_FALSE(gitea::valid_thread_id(no)) << no;
  // The word needs its colon or its closing bracket: "WIP x" and "[wip x" are ordinary titles.
  // Case and leading blanks do not matter.
  for (auto wip : {"wip: x", "  [WIP] x", "Draft: x", "[draft]x"}) EXPECT_TRUE(gitea::wip_title(wip)) << wip;
  for (auto not_wip : {"WIP x", "[wip x", "drafting", "   ", "wi"}) EXPECT_FALSE(gitea::wip_title(not_wip)) << not_wip;
  // An empty label falls back to the ref. A label that is there wins, because it also carries the
  // owner of the branch, as in "me:topic".
  EXPECT_EQ(gitea::head_branch(Json{{"head", {{"label", ""}, {"ref", "topic"}}}}), "topic");
  EXPECT_EQ(gitea::head_branch(Json{{"head", {{"label", "me:topic"}, {"ref", "topic"}}}}), "me:topic");
  EXPECT_EQ(gitea::head_branch(Json::object()), "");
  // A user object without a login becomes "ghost", while a login that is there but empty stays
  // empty. An empty avatar address counts as none.
  EXPECT_EQ(gitea::user_of(Json{{"id", 1}}).login, "ghost");
  EXPECT_EQ(gitea::user_of(Json{{"login", "x"}, {"avatar_url", ""}}).avatar_url, std::nullopt);
  EXPECT_EQ(gitea::user_of(Json{{"login", ""}}).login, "");
}

TEST(GiteaReaders, AddressesAreHttpsOwnerNameOnly) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto g = c.client();
  EXPECT_EQ(*g.pr_url(key()), "https://gitea.test/api/v1/repos/o/r/pulls/7");
  // Owner and name are encoded separately, so the slash between them stays a path separator while
  // the blank and the plus sign are escaped.
  EXPECT_EQ(*g.pr_url(key(7, "my org/r+x")), "https://gitea.test/api/v1/repos/my%20org/r%2Bx/pulls/7");
  for (auto project : {"solo", "a/b/c"}) EXPECT_EQ(g.pr_url(key(1, project)).error().to_string(), "bad:Gitea projects are owner/name");
  // A port on the host is kept in the address.
  g.host = "gitea.test:3000";
  EXPECT_EQ(*g.repo_url(key()), "https://gitea.test:3000/api/v1/repos/o/r");
  // For localhost the address is refused, since this client speaks https only.
  g.host = "localhost:3000";
  EXPECT_EQ(g.pr_url(key()).error().to_string(), "bad:only https servers are supported");
  // A draft or ready change is refused before anything is sent.
  g.host = c.host;
  // The journal is emptied so that the check after the two refusals sees just what they sent.
  fake.reset();
  EXPECT_EQ(g.set_state(key(), "draft").error().to_string(), "bad:not-supported: This code host does not support that here");
  EXPECT_EQ(g.set_state(key(), "ready").error().to_string(), "bad:not-supported: This code host does not support that here");
  EXPECT_TRUE(fake.journal().empty());
  auto closed = g.set_state(key(), "close");
  ASSERT_TRUE(closed) << closed.error().to_string();
  EXPECT_TRUE(closed->confirmed());
  // The first entry is the close itself, since the refused changes before it left the journal
  // empty.
  EXPECT_EQ(fake.journal()[0]["body"], R"({"state":"closed"})");
}

TEST(GiteaFeatures, TheApiDescriptionNamesTheWords) {
  const std::string resolve = "/repos/{owner}/{repo}/pulls/comments/{id}/resolve";
  const std::string unresolve = "/repos/{owner}/{repo}/pulls/comments/{id}/unresolve";
  const std::string replies = "/repos/{owner}/{repo}/pulls/{index}/comments/{id}/replies";
  const Json post = {{"post", Json::object()}};
  struct Case {
    Json doc;
    std::vector<std::string> want;
  };
  // The word "resolve" needs both routes: a server that can resolve but not take it back does not
  // get it. A route counts with its post method only, so a replies route with just a get gives
  // nothing. The multi-line property counts by being named, even with null as its value. A
  // document that is not an object yields no words.
  const Case cases[] = {
      {{{"paths", {{resolve, post}, {unresolve, post}, {replies, post}}},
        {"definitions", {{"CreatePullReviewComment", {{"properties", {{"extra_lines_count", {{"type", "integer"}}}}}}}}}},
       {"resolve", "replies", "multiline"}},
      {{{"paths", {{resolve, post}}}}, {}},
      {{{"paths", {{replies, {{"get", Json::object()}}}}}}, {}},
      {{{"definitions", {{"CreatePullReviewComment", {{"properties", {{"extra_lines_count", nullptr}}}}}}}}, {"multiline"}},
      {Json::array(), {}},
  };
  for (const auto& k : cases) EXPECT_EQ(gitea_features::from_swagger(k.doc), k.want) << k.doc.dump();
  EXPECT_TRUE(gitea_features::has({"resolve"}, "resolve"));
  // Feature words are compared by exact case.
  EXPECT_FALSE(gitea_features::has({"Resolve"}, "resolve"));
}

TEST(GiteaFeatures, DetectionReadsTheDocumentWithoutCredentials) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  // The order of the words is fixed, resolve, replies, multiline, and the comparison below relies
  // on it.
  auto words = gitea_features::detect(c.http, "gitea.test");
  ASSERT_TRUE(words) << words.error().to_string();
  EXPECT_EQ(*words, (std::vector<std::string>{"resolve", "replies", "multiline"}));
  auto journal = fake.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["path"], "/swagger.v1.json");
  // The description is read without the account's token.
  EXPECT_FALSE(journal[0]["headers"].contains("authorization"));
  struct Case {
    Json route;
    std::string want;
  };
  // A leading "!" marks an error. A missing document (404 or 410) or one that is not JSON means a
  // server without extra features, while a 500 tells nothing and stays an error. The size limit is
  // inclusive: exactly kMaxDocument bytes are read, one more is refused.
  const Case cases[] = {
      {{{"path", "/swagger.v1.json"}, {"status", 404}}, "[]"},
      {{{"path", "/swagger.v1.json"}, {"status", 410}}, "[]"},
      {{{"path", "/swagger.v1.json"}, {"body", "not json"}}, "[]"},
      {{{"path", "/swagger.v1.json"}, {"status", 500}, {"json", {{"message", "boom"}}}}, "!network:HTTP 500: boom"},
      {{{"path", "/swagger.v1.json"}, {"bytes", gitea_features::kMaxDocument + 1}}, "!bad:the server's answer is too large"},
      // The size is judged before the status: an oversized "not found" is no answer that the
      // server has no document.
      {{{"path", "/swagger.v1.json"}, {"status", 404}, {"bytes", 5 * 1024 * 1024}}, "!bad:the server's answer is too large"},
      {{{"path", "/swagger.v1.json"}, {"status", 410}, {"bytes", gitea_features::kMaxDocument + 1}},
       "!bad:the server's answer is too large"},
      {{{"path", "/swagger.v1.json"}, {"status", 500}, {"bytes", gitea_features::kMaxDocument + 1}},
       "!bad:the server's answer is too large"},
      {{{"path", "/swagger.v1.json"}, {"status", 404}, {"bytes", gitea_features::kMaxDocument}}, "[]"},
  };
  for (const auto& k : cases) {
    fake.script(Json::array({k.route}));
    auto r = gitea_features::detect(c.http, "gitea.test");
    EXPECT_EQ(r ? Json(*r).dump() : "!" + r.error().to_string(), k.want) << k.route.dump();
  }
}

TEST(GiteaFeatures, AWordGoneAfterA404IsDroppedFromTheStoredAccount) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  testing::TempDir dir;
  accounts::Accounts store(dir.path());
  auto account = model::ForgeAccount::draft("gt-0000abcd", model::ForgeKind::Gitea, "gitea.test");
  account.login = "alice";
  account.features = {"resolve", "replies"};
  {
    // The store is written with the accounts lock held. The inner block releases it before the
    // calls below, which work on the same store.
    std::lock_guard lock(accounts::LOCK);
    ASSERT_TRUE(store.save({account}));
  }
  auto refused = ForgeError::not_found("Not Found");
  // The server still offers the word: the 404 had another cause.
  EXPECT_EQ(gitea_features::on_not_found(refused, c.http, dir.path(), account, "resolve"), refused);
  EXPECT_EQ(store.get(account.id)->features, (std::vector<std::string>{"resolve", "replies"}));
  // Other kinds, other errors and words the account never had send nothing.
  fake.reset();
  // The same account under another kind: the 404 must come back as it was, without a look at the
  // server's description.
  auto github = account;
  github.kind = model::ForgeKind::GitHub;
  EXPECT_EQ(gitea_features::on_not_found(refused, c.http, dir.path(), github, "resolve"), refused);
  EXPECT_EQ(gitea_features::on_not_found(ForgeError::bad("x"), c.http, dir.path(), account, "resolve"), ForgeError::bad("x"));
  EXPECT_EQ(gitea_features::on_not_found(refused, c.http, dir.path(), account, "multiline"), refused);
  // None of the three calls above sent anything, so the kind, the error and the word are all
  // checked before the description is fetched.
  EXPECT_TRUE(fake.journal().empty());
  // A document read that cannot be judged (an oversized "not found") changes nothing stored.
  fake.script(Json::array({{{"path", "/swagger.v1.json"}, {"status", 404}, {"bytes", 5 * 1024 * 1024}}}));
  EXPECT_EQ(gitea_features::on_not_found(refused, c.http, dir.path(), account, "resolve"), refused);
  EXPECT_EQ(store.get(account.id)->features, (std::vector<std::string>{"resolve", "replies"}));
  // Clears the oversized answer, so that the fake describes its own features again.
  fake.script(Json::array());
  // The word left the server: the stored record (changed meanwhile) keeps its newer name.
  fake.post("/gitea", {{"features", {"replies"}}});
  // The stored record now differs from the copy handed to on_not_found. Writing that copy back
  // would undo the new name, so the function has to load the record again and change its features
  // alone.
  auto newer = account;
  newer.name = "Alice, renamed meanwhile";
  {
    std::lock_guard lock(accounts::LOCK);
    ASSERT_TRUE(store.save({newer}));
  }
  auto e = gitea_features::on_not_found(refused, c.http, dir.path(), account, "resolve");
  // The not-found error is replaced by one that tells the user to reload, since the page was drawn
  // with a button the server no longer supports.
  EXPECT_EQ(e.to_string(), "bad:this isn't available on this server any more; reload the pull request");
  auto stored = store.get(account.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->features, std::vector<std::string>{"replies"});
  EXPECT_EQ(stored->name, "Alice, renamed meanwhile");
}

TEST(GiteaDetail, MapsThePullRequestItsReviewersAndChecks) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  // Only "resolve" is given, which is why the capabilities below allow resolving but no multi-line
  // comments.
  c.features = {"resolve"};
  auto d = c.client().detail(key(), "alice");
  ASSERT_TRUE(d) << d.error().to_string();
  auto j = model::to_json(*d);
  EXPECT_EQ(j["key"], "gitea.test/o/r#7");
  EXPECT_EQ(j["accountId"], "gt-00000001");
  EXPECT_EQ(j["state"], "open");
  EXPECT_EQ(j["author"]["login"], "bob");
  EXPECT_EQ(j["headRef"], "feature/parse");
  EXPECT_EQ(j["reviewDecision"], "approved");
  EXPECT_EQ(j["checks"], "failure");
  EXPECT_EQ(j["mergeable"], "clean");
  EXPECT_EQ(j["baseSha"], d->base_sha);
  // The reviewers with a verdict come first, sorted by login, then those still asked for. A
  // requested reviewer without a review is pending.
  EXPECT_EQ(j["reviewers"].dump(),
            R"([{"user":{"login":"alice"},"state":"commented"},{"user":{"login":"carol"},"state":"approved"},)"
            R"({"user":{"login":"dave","avatarUrl":"https://gitea.test/avatars/dave"},"state":"pending"}])");
  // A label whose colour is empty after its "#" is dropped would still show the member; "docs"
  // shows none, so it has no colour at all.
  EXPECT_EQ(j["labels"].dump(), R"([{"name":"bug","color":"ee0701"},{"name":"docs"}])");
  EXPECT_EQ(j["viewer"].dump(), R"({"canComment":true,"canApprove":true,"canMerge":true,"isAuthor":false,"canUpdate":true})");
  EXPECT_EQ(j["crossRepo"], false);
  EXPECT_EQ(j["capabilities"]["resolveThreads"], true);
  EXPECT_EQ(j["capabilities"]["multiLineComments"], false);
  // Pull, repository, reviews, then the head's statuses, one after another.
  auto journal = paths_of(fake.journal());
  ASSERT_EQ(journal.size(), 5u);
  EXPECT_EQ(journal[0], "GET /api/v1/repos/o/r/pulls/7");
  EXPECT_EQ(journal[1], "GET /api/v1/repos/o/r");
  EXPECT_EQ(journal[2], "GET /api/v1/repos/o/r/pulls/7/reviews?limit=50");
  // The pull itself is requested a second time before the statuses of its head commit are asked
  // for.
  EXPECT_EQ(journal[3], "GET /api/v1/repos/o/r/pulls/7");
  // The fixed part of the text is 30 characters long, so 33 characters take in the first three of
  // the commit id as well. That is enough to show that the statuses belong to the head of this
  // pull.
  EXPECT_EQ(journal[4].substr(0, 33), "GET /api/v1/repos/o/r/commits/" + d->head_sha.substr(0, 3));
}

TEST(GiteaDetail, MergedDraftAndReviewCapCases) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  // Each entry overrides just the members it names; the rest of the pull request keeps the fake's
  // defaults.
  fake.post("/gitea", {{"prs", {{"o/r#1", {{"merged", true}, {"state", "closed"}}},
                                {"o/r#2", {{"title", "[WIP] parse"}, {"mergeable", false}, {"author", "alice"}}},
                                {"o/r#3", {{"reviews", 1001}}},
                                {"o/r#4", {{"reviews", 1000}, {"requested", Json::array()}}},
                                {"o/r#7", Json::object()}}}});
  fake.reset();
  auto merged = c.client().detail(key(1), "alice");
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_EQ(merged->summary.state, "merged");
  EXPECT_EQ(merged->summary.checks, "none");
  EXPECT_EQ(merged->mergeable, "unknown");
  // A merged pull gets no status request, which is why its checks read "none" and its mergeability
  // "unknown".
  for (const auto& p : paths_of(fake.journal())) EXPECT_EQ(p.find("/status"), std::string::npos) << p;
  auto draft = c.client().detail(key(2), "alice");
  ASSERT_TRUE(draft);
  EXPECT_TRUE(draft->summary.draft);
  // The title's "[WIP]" makes it a draft, and an unmergeable draft is "blocked", not "conflicts"
  // as an ordinary pull would be.
  EXPECT_EQ(draft->mergeable, "blocked");
  EXPECT_TRUE(draft->viewer.is_author);
  // The viewer is the author here and cannot approve their own pull request.
  EXPECT_FALSE(draft->viewer.can_approve);
  // Over 1,000 reviews the verdicts cannot be told whole: the pull request still opens, as
  // if it had no reviews, with only the reviewers still asked for.
  auto capped = c.client().detail(key(3), "alice");
  ASSERT_TRUE(capped) << capped.error().to_string();
  EXPECT_EQ(capped->summary.title, "Add the parser");
  ASSERT_EQ(capped->reviewers.size(), 1u);
  EXPECT_EQ(capped->reviewers[0].user.login, "dave");
  EXPECT_EQ(capped->reviewers[0].state, "pending");
  EXPECT_EQ(capped->summary.review_decision, "reviewRequired");
  // Exactly 1,000 reviews are still read whole. They fold into one entry per user, which leaves
  // seven, and nobody is requested in addition.
  auto full = c.client().detail(key(4), "alice");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->reviewers.size(), 7u);
  // The list itself: every other reader is told the cap was met, and 1,000 read whole.
  EXPECT_EQ(c.client().reviews(key(3)).error().to_string(),
            "network:this pull request has too many reviews to read completely");
  auto thousand = c.client().reviews(key(4));
  // The cap is inclusive, as in the detail: 1,000 reviews come back, while 1,001 gave the error
  // above.
  ASSERT_TRUE(thousand) << thousand.error().to_string();
  EXPECT_EQ(thousand->size(), 1000u);
  // Asking a reviewer again: one POST naming that reviewer, and nothing sent for a project
  // that is not owner/name.
  fake.reset();
  EXPECT_EQ(c.client().rerequest(key(7, "solo"), "dave").error().to_string(), "bad:Gitea projects are owner/name");
  EXPECT_TRUE(fake.journal().empty());
  auto asked = c.client().rerequest(key(7), "dave");
  ASSERT_TRUE(asked) << asked.error().to_string();
  EXPECT_TRUE(asked->confirmed());
  ASSERT_EQ(fake.journal().size(), 1u);
  EXPECT_EQ(paths_of(fake.journal())[0], "POST /api/v1/repos/o/r/pulls/7/requested_reviewers");
  // Compared as parsed JSON, so the spacing and member order of the body do not matter here.
  EXPECT_EQ(Json::parse(fake.journal()[0]["body"].get<std::string>()), (Json{{"reviewers", {"dave"}}}));
  // Reviews answered 500: the requested reviewers alone, pending.
  fake.script(Json::array({{{"prefix", "/api/v1/repos/o/r/pulls/7/reviews"}, {"status", 500}}}));
  // A failed read of the reviews does not fail the detail, and the decision is then worked out
  // from the requested reviewers alone.
  auto without = c.client().detail(key(), "alice");
  ASSERT_TRUE(without);
  ASSERT_EQ(without->reviewers.size(), 1u);
  EXPECT_EQ(without->reviewers[0].state, "pending");
  EXPECT_EQ(without->summary.review_decision, "reviewRequired");
}

// The colour without its leading "#" characters (none left, none at all), the base commit
// when the server gives no merge base, and the head counted as another repository unless
// both sides name the same one.
TEST(GiteaDetail, LabelColoursBaseCommitAndCrossRepository) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  const std::string base(40, 'b');
  // Three ways a merge base can be useless are spread over the pulls: empty on the first, null on
  // the third, and left to the fake on the second. The label without a colour member is there to
  // be told apart from those whose colour ends up empty.
  fake.post("/gitea", {{"prs", {{"o/r#1", {{"labels", Json::array({{{"name", "a"}, {"color", "##00ff00"}}, {{"name", "b"}, {"color", "#"}},
                                                                    {{"name", "c"}, {"color", ""}}, {{"name", "d"}}})},
                                          {"mergeBase", ""}, {"baseSha", base}}},
                                {"o/r#2", {{"headRepo", "x/r"}}},
                                {"o/r#3", {{"headRepo", nullptr}, {"mergeBase", nullptr}, {"baseSha", base}}}}}});
  auto one = c.client().detail(key(1), "alice");
  ASSERT_TRUE(one) << one.error().to_string();
  // Both "#" and an empty colour give an empty text, while "d" shows no colour member at all.
  EXPECT_EQ(model::to_json(*one)["labels"].dump(),
            R"([{"name":"a","color":"00ff00"},{"name":"b","color":""},{"name":"c","color":""},{"name":"d"}])");
  EXPECT_EQ(one->base_sha, base);
  EXPECT_FALSE(one->cross_repo);
  EXPECT_EQ(one->head_repo, "o/r");
  auto other = c.client().detail(key(2), "alice");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->cross_repo);
  auto none = c.client().detail(key(3), "alice");
  ASSERT_TRUE(none);
  // The head's repository is null, as it is when a fork is gone; it then counts as another
  // repository and has no name.
  EXPECT_TRUE(none->cross_repo);
  EXPECT_EQ(none->head_repo, std::nullopt);
  EXPECT_EQ(none->base_sha, base);
}

// States, mergeability and the viewer's rights as the detail reads them from the pull and its
// repository's push permission; a pull without an author or base commits; and the change
// probe without a marker, which only asks whether the server has anything new.
TEST(GiteaDetail, StatesRightsAndPullsWithMembersMissing) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  // The two repositories differ only in the push right, which separates what the viewer may do as
  // author from what they may do through write access.
  fake.post("/gitea", {{"repos", {{"o/r", {{"push", true}}}, {"o/ro", {{"push", false}}}}},
                       {"prs", {{"o/r#1", {{"state", "closed"}, {"merged", false}}},
                                {"o/r#2", {{"mergeable", false}}},
                                {"o/r#3", {{"draft", true}, {"mergeable", true}}},
                                {"o/r#4", {{"mergeBase", nullptr}, {"baseSha", nullptr}}},
                                {"o/ro#1", {{"author", "alice"}}},
                                {"o/ro#2", {{"author", "bob"}}}}}});
  struct Case {
    PrKey key;
    std::string me, state, checks, mergeable;
    bool draft;
    // canComment, canApprove, canMerge, isAuthor, canUpdate
    std::string viewer;
  };
  // The letters follow the order given above. On o/ro, without push, the author gets "tfftt":
  // comment and update, but neither approve nor merge; another's pull there gives "ttfff", where
  // approving is allowed without push. With push on o/r the result is "tttft". A closed pull has
  // mergeability "unknown" and no checks, and a mergeable draft stays "clean" with the draft flag
  // set.
  const std::vector<Case> cases = {
      {key(1), "alice", "closed", "none", "unknown", false, "tttft"},
      {key(2), "alice", "open", "failure", "conflicts", false, "tttft"},
      {key(3), "alice", "open", "failure", "clean", true, "tttft"},
      {key(1, "o/ro"), "alice", "open", "failure", "clean", false, "tfftt"},
      {key(2, "o/ro"), "alice", "open", "failure", "clean", false, "ttfff"},
  };
  // Folds the five rights into one text, so that a failing row shows all of them at once.
  auto flags = [](const model::ViewerRights& v) {
    std::string out;
    for (bool b : {v.can_comment, v.can_approve, v.can_merge, v.is_author, v.can_update}) out += b ? 't' : 'f';
    return out;
  };
  for (const auto& want : cases) {
    auto d = c.client().detail(want.key, want.me);
    ASSERT_TRUE(d) << want.key.project << "#" << want.key.number << ": " << d.error().to_string();
    // Names the pull in the failures of the checks that follow, since every row runs through the
    // same lines.
    SCOPED_TRACE(want.key.project + "#" + std::to_string(want.key.number));
    EXPECT_EQ(d->summary.state, want.state);
    EXPECT_EQ(d->summary.checks, want.checks);
    EXPECT_EQ(d->mergeable, want.mergeable);
    EXPECT_EQ(d->summary.draft, want.draft);
    EXPECT_EQ(flags(d->viewer), want.viewer);
    EXPECT_FALSE(d->viewer.approve_reason);
  }
  auto bare = c.client().detail(key(4), "alice");
  ASSERT_TRUE(bare) << bare.error().to_string();
  // With neither a merge base nor a base commit the result is an empty text, not an error.
  EXPECT_EQ(bare->base_sha, "");

  // A pull with no author, no repositories and nothing else of note: still a detail, open,
  // the author without a login, who is the asker only when the asker has none either.
  fake.script(Json::array({{{"path", "/api/v1/repos/o/r/pulls/9"},
                            {"json", {{"number", 9}, {"title", "Bare"}, {"head", {{"sha", ""}}}}}}}));
  // Without an author the login is empty, and the viewer is compared with it as plain text. An
  // empty viewer name therefore matches, which is the one case where isAuthor is true.
  for (std::string me : {"alice", ""}) {
    auto d = c.client().detail(key(9), me);
    ASSERT_TRUE(d) << d.error().to_string();
    auto j = model::to_json(*d);
    EXPECT_EQ(j["author"].dump(), R"({"login":""})");
    EXPECT_EQ(j["state"], "open");
    EXPECT_EQ(j["headSha"], "");
    // A missing "mergeable" reads as not mergeable, so an open pull shows conflicts.
    EXPECT_EQ(j["mergeable"], "conflicts");
    EXPECT_EQ(j["assignees"].dump(), "[]");
    EXPECT_EQ(j["labels"].dump(), "[]");
    EXPECT_EQ(j["crossRepo"], true);
    // The unknown head repository is left out of the JSON entirely, whereas autoMerge below is
    // present with null.
    EXPECT_FALSE(j.contains("headRepo"));
    EXPECT_EQ(j["viewer"]["isAuthor"], me.empty()) << me;
    EXPECT_EQ(j["autoMerge"], nullptr);
    EXPECT_EQ(j["mergeQueued"], false);
    EXPECT_EQ(j["mergeOngoing"], false);
  }

  // The probe without a marker: the first read is fresh, the next one not modified.
  fake.script(Json::array());
  ASSERT_TRUE(c.client().changed(key(2), std::nullopt));
  fake.reset();
  // The same client sends this second read with the entity tag of the first, and an answer of not
  // modified means nothing changed.
  auto again = c.client().changed(key(2), std::nullopt);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_FALSE(*again);
  ASSERT_EQ(fake.journal().size(), 1u);
  EXPECT_TRUE(fake.journal()[0]["headers"].contains("if-none-match"));
  // With a marker naming the same instant at another offset and the same head: unchanged.
  auto pull = c.client().detail(key(2), "alice");
  ASSERT_TRUE(pull);
  // 12:00 at +02:00 is 10:00 in UTC. The two times are compared as instants, so a different
  // spelling of the same moment is no change.
  auto same = c.client().changed(key(2), std::pair{std::string("2026-03-01T12:00:00+02:00"), pull->head_sha});
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_FALSE(*same);
  // The time is the same as before and just the head differs, which alone is enough to report a
  // change.
  auto moved = c.client().changed(key(2), std::pair{std::string("2026-03-01T12:00:00+02:00"), std::string(40, 'f')});
  ASSERT_TRUE(moved);
  EXPECT_TRUE(*moved);
}

TEST(GiteaReviewers, LatestCountedVerdictPerUserThenRequested) {
  auto review = [](std::uint64_t id, std::string login, std::string state, bool dismissed = false) {
    return Json{{"id", id}, {"user", {{"login", login}}}, {"state", state}, {"dismissed", dismissed}};
  };
  struct Case {
    std::vector<Json> reviews;
    Json pull;
    std::string want;
  };
  // The review with the highest id decides, whatever the order of the list: 5 approved and 9
  // requesting changes gives changesRequested both ways round. With equal ids the first one listed
  // stays. A dismissed review and a pending one are passed over. A plain comment takes the user
  // off the pending list but gives no decision. Logins that differ in case are two users, "B"
  // before "b", and requested reviewers keep the server's order.
  const Case cases[] = {
      {{review(5, "u", "APPROVED"), review(9, "u", "REQUEST_CHANGES")}, Json::object(), "u:changesRequested|changesRequested"},
      {{review(9, "u", "REQUEST_CHANGES"), review(5, "u", "APPROVED")}, Json::object(), "u:changesRequested|changesRequested"},
      {{review(5, "u", "APPROVED"), review(5, "u", "REQUEST_CHANGES")}, Json::object(), "u:approved|approved"},
      {{review(5, "u", "APPROVED"), review(9, "u", "REQUEST_CHANGES", true)}, Json::object(), "u:approved|approved"},
      {{review(5, "u", "PENDING")}, Json{{"requested_reviewers", {{{"login", "u"}}}}}, "u:pending|reviewRequired"},
      {{review(5, "u", "COMMENT")}, Json{{"requested_reviewers", {{{"login", "u"}}}}}, "u:commented|-"},
      {{review(1, "b", "COMMENT"), review(2, "B", "COMMENT")}, Json{{"requested_reviewers", {{{"login", "z"}}, {{"login", "a"}}}}},
       "B:commented,b:commented,z:pending,a:pending|reviewRequired"},
  };
  for (const auto& k : cases) {
    // The function needs no server: it works from the pull and the reviews alone, which is why the
    // cases can be plain JSON.
    auto [list, decision] = gitea::reviewers_of(k.pull, k.reviews);
    std::string got;
    for (const auto& r : list) got += (got.empty() ? "" : ",") + r.user.login + ":" + r.state;
    // A missing decision is written "-", so that it cannot be mistaken for an empty one.
    EXPECT_EQ(got + "|" + decision.value_or("-"), k.want);
  }
}

TEST(GiteaChecks, StatusesPagedCappedAndSorted) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  // The three pulls cover the range: more statuses than are kept, a few with a failure among them,
  // and none.
  fake.post("/gitea", {{"prs", {{"o/r#7", {{"statuses", 120}}}, {"o/r#8", {{"statuses", 3}}}, {"o/r#9", {{"statuses", 0}}}}}});
  fake.reset();
  auto many = c.client().checks(key());
  ASSERT_TRUE(many) << many.error().to_string();
  // Of the 120 statuses 100 are kept, and the truncated flag tells that some are missing.
  EXPECT_EQ(many->checks.size(), 100u);
  EXPECT_TRUE(many->truncated);
  EXPECT_EQ(many->rollup, "success");
  EXPECT_EQ(fake.journal().size(), 4u);  // the pull request, then pages 1 to 3
  auto three = c.client().checks(key(8));
  ASSERT_TRUE(three);
  auto j = model::to_json(*three);
  EXPECT_EQ(j["rollup"], "failure");
  EXPECT_FALSE(three->truncated);
  // The failed job comes first although its id is 2, so failures are sorted ahead of the others.
  // The duration is the time between the two stamps: 10:00:00 to 10:01:30 is 90 seconds.
  EXPECT_EQ(j["checks"][0].dump(),
            R"({"id":"status:2","name":"ci/job-1","state":"failure","required":null,"external":"ci.example",)"
            R"("startedAt":"2026-03-01T10:00:00Z","completedAt":"2026-03-01T10:01:30Z","durationSec":90})");
  EXPECT_EQ(j["checks"][1]["url"], "https://gitea.test/o/r/actions/runs/0");
  EXPECT_EQ(j["checks"][1]["group"], "build");
  auto none = c.client().checks(key(9));
  ASSERT_TRUE(none);
  // A commit without statuses has the rollup "none", which is kept apart from "success".
  EXPECT_EQ(none->rollup, "none");
  // One page with a word the rollup does not know and only neutral checks: success.
  auto warn = gitea::map_checks("gitea.test", "abc", Json{{"state", "warning"}, {"statuses", {{{"status", "warning"}}}}});
  EXPECT_EQ(warn.rollup, "success");
  EXPECT_EQ(warn.checks[0].state, "neutral");
  // A pending check has an update time, but that is not the time it ended, so both the completion
  // time and the duration stay empty.
  auto pending = gitea::map_checks("gitea.test", "abc", Json{{"statuses", {{{"status", "pending"}, {"updated_at", "2026-01-01T00:00:00Z"}}}}});
  EXPECT_EQ(pending.rollup, "pending");
  EXPECT_FALSE(pending.checks[0].completed_at);
  EXPECT_FALSE(pending.checks[0].duration_sec);
}

TEST(GiteaMerge, OutcomesOfTheMergeRequest) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto g = c.client();
  // A repository that allows fast-forward merges, as the host checks the style before the head.
  fake.post("/gitea", {{"repos", {{"o/r", {{"push", true}, {"allow", {"merge", "squash", "rebase", "ff"}}, {"defaultStyle", "merge"}}}}}});
  // The real head is kept for the merges below, because each merge names the commit the user
  // reviewed.
  auto head = g.detail(key(), "alice")->head_sha;
  // The method name is looked up before anything else, so an unknown one is a plain "bad" error.
  EXPECT_EQ(g.merge(key(), {"octopus", head, {}, {}}).error().to_string(), "bad:unknown merge method octopus");
  fake.reset();
  // The method "ff" is sent under Gitea's own name, "fast-forward-only". The head "0000" is not
  // the current one, and the host's refusal becomes a stale error that tells the user to look
  // again.
  auto moved = g.merge(key(), {"ff", "0000", {}, {}});
  EXPECT_EQ(moved.error().to_string(), "stale:head-moved: The pull request changed since you reviewed it");
  EXPECT_EQ(Json::parse(fake.journal()[0]["body"].get<std::string>())["Do"], "fast-forward-only");
  // An empty setting puts the fake's defaults back: the methods read further down no longer
  // contain "ff".
  fake.post("/gitea", Json::object());
  // A 502 may have merged: unconfirmed, and never sent again.
  fake.reset();
  // This fault carries out the merge and then answers with a server error, so the failure the
  // client sees says nothing about whether the merge took place.
  fake.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/repos/o/r/pulls/7/merge"}, {"fault", "store-then-5xx"}}}));
  auto lost = g.merge(key(), {"squash", head, std::string("Title"), {}});
  ASSERT_TRUE(lost) << lost.error().to_string();
  // The uncertain outcome is a value of its own and not an error. A caller that took it for a
  // failure might send the merge a second time.
  EXPECT_EQ(lost->kind, gitea::MergeSendKind::Unconfirmed);
  EXPECT_EQ(lost->text, "HTTP 502");
  auto posts = fake.journal();
  ASSERT_EQ(posts.size(), 1u);
  // The title is sent because one was given; the absent message leaves no member at all. The head
  // goes along so that the host can refuse if it has moved.
  EXPECT_EQ(Json::parse(posts[0]["body"].get<std::string>()).dump(),
            R"({"Do":"squash","MergeTitleField":"Title","head_commit_id":")" + head + R"("})");
  // Removes the fault, so the next merge reaches the fake's normal route.
  fake.script(Json::array());
  auto done = g.merge(key(), {"merge", head, {}, {}});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, gitea::MergeSendKind::Accepted);
  auto info = g.merge_info(key());
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["state"], "merged");
  // The methods are listed under the model's own names, in the order merge, squash, rebase, which
  // is also the order in which the fallback below looks for the first allowed one.
  EXPECT_EQ((*info)["methods"].dump(), R"(["merge","squash","rebase"])");
  EXPECT_EQ((*info)["defaultMethod"], "merge");
  // The repository's default style is one of Gitea's own words; a word it does not allow, or
  // one of ours that is no style of Gitea's ("ff"), falls back to the first method allowed.
  struct StyleCase {
    Json allow;
    std::string style, want;
  };
  // The four flags stand for merge, squash, rebase and fast-forward. In the second row the default
  // "merge" is not allowed and squash is the first that is. In the third "fast-forward-only" is
  // translated to "ff". In the fourth the raw word "ff" is not recognised, so merge, the first
  // allowed method, is taken although fast-forward is allowed too.
  const StyleCase styles[] = {{{true, true, false, false}, "merge", "merge"},
                              {{false, true, false, false}, "merge", "squash"},
                              {{true, false, false, true}, "fast-forward-only", "ff"},
                              {{true, false, false, true}, "ff", "merge"},
                              {{false, false, true, false}, "rebase-merge", "rebase"}};
  for (const auto& sc : styles) {
    // The route answers for the repository alone; the pull request still comes from the fake.
    fake.script(Json::array({{{"method", "GET"}, {"path", "/api/v1/repos/o/r"},
                              {"json", {{"permissions", {{"push", true}}}, {"allow_merge_commits", sc.allow[0]},
                                        {"allow_squash_merge", sc.allow[1]}, {"allow_rebase", sc.allow[2]},
                                        {"allow_fast_forward_only_merge", sc.allow[3]},
                                        {"default_merge_style", sc.style}}}}}));
    auto styled = g.merge_info(key());
    ASSERT_TRUE(styled) << styled.error().to_string();
    EXPECT_EQ((*styled)["defaultMethod"], sc.want) << sc.style;
  }
}

// The checks are asked only of a pull request ready to merge, and a failed checks read
// leaves it ready without the failing-checks warning; a missing pull request ends the read
// with its first request.
TEST(GiteaMerge, ChecksAreReadOnlyWhenReadyAndTheirFailureIsDropped) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto g = c.client();
  // Counts the status requests in the journal, where each comparison adds 0 or 1.
  auto statuses = [&] {
    int n = 0;
    for (const auto& j : fake.journal()) n += j["path"].get<std::string>().find("/status") != std::string::npos;
    return n;
  };
  // Builds the route of an open pull with a known head; the members in "extra" are added or
  // replace those given here.
  auto pull = [](Json extra) {
    Json p{{"number", 7}, {"state", "open"}, {"title", "Feature"}, {"head", {{"sha", std::string(40, 'a')}}}};
    p.update(extra);
    return Json{{"method", "GET"}, {"path", "/api/v1/repos/o/r/pulls/7"}, {"json", p}};
  };
  struct Case {
    Json routes;
    std::string state;
    int status_reads;
  };
  // Conflicts and a draft settle the state without the checks, so no status is read for them. The
  // third pull is ready, its statuses are asked for once, and the 500 they answer with is dropped.
  const Case cases[] = {
      {Json::array({pull({{"mergeable", false}})}), "conflicts", 0},
      {Json::array({pull({{"draft", true}})}), "draft", 0},
      {Json::array({pull({{"mergeable", true}}), {{"method", "GET"}, {"prefix", "/api/v1/repos/o/r/commits/" + std::string(40, 'a') + "/status"}, {"status", 500}}}),
       "ready", 1},
  };
  for (const auto& k : cases) {
    // The journal is emptied for each row, since the status count is taken over the whole journal.
    fake.reset();
    fake.script(k.routes);
    auto info = g.merge_info(key());
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ((*info)["state"], k.state) << k.routes.dump();
    // No warning appears in the third row either: checks that could not be read are not reported
    // as failing.
    EXPECT_EQ((*info)["warnings"].dump(), "[]") << k.routes.dump();
    EXPECT_EQ(statuses(), k.status_reads) << k.routes.dump();
  }
  fake.reset();
  fake.script(Json::array({{{"method", "GET"}, {"path", "/api/v1/repos/o/r/pulls/7"}, {"status", 404}, {"json", {{"message", "not found"}}}}}));
  auto missing = g.merge_info(key());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ForgeError::Kind::NotFound);
  // A single entry shows that neither the repository nor the statuses were asked for after the
  // 404.
  EXPECT_EQ(fake.journal().size(), 1u);
}

TEST(GiteaThreads, LineConversationsSummariesAndIssueComments) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto threads = c.client().threads(key(), "alice");
  ASSERT_TRUE(threads) << threads.error().to_string();
  std::vector<std::string> ids;
  for (const auto& t : *threads) ids.push_back(t.id);
  // Plain numbers are line conversations, an "r" marks a review summary and an "i" a comment on
  // the main conversation. The list keeps these three groups in that order.
  EXPECT_EQ(ids, (std::vector<std::string>{"101", "102", "r11", "i500", "i501"}));
  const auto& first = (*threads)[0];
  // The comment has a position on the new side of the diff, which is what makes it "right"; the
  // next one lies on the old side.
  EXPECT_EQ(first.side, "right");
  EXPECT_EQ(first.line, 1u);
  EXPECT_FALSE(first.outdated);  // the diff still shows "new line 0" there
  EXPECT_TRUE(first.comments[0].can_edit);
  EXPECT_FALSE(first.comments[0].can_delete);  // its review holds two comments
  const auto& second = (*threads)[1];
  EXPECT_EQ(second.side, "left");
  EXPECT_TRUE(second.resolved);
  EXPECT_TRUE(second.outdated);  // the old side's first line now reads "old line 1"
  EXPECT_EQ(second.comments[0].edited_at, "2026-02-28T12:00:00Z");
  EXPECT_EQ((*threads)[2].comments[0].body, "Looks good");
  // A comment on the main conversation belongs to no review, so its own author can delete it
  // directly.
  EXPECT_TRUE((*threads)[3].comments[0].can_delete);
  // The last comment cannot be edited by this viewer, though its edit time is still reported.
  EXPECT_FALSE((*threads)[4].comments[0].can_edit);
  EXPECT_EQ((*threads)[4].comments[0].edited_at, "2026-02-28T09:30:00Z");
  auto journal = paths_of(fake.journal());
  // The reviews are read first because they tell which of them have line comments: just review 12
  // is asked for its own. The diff comes last and serves to judge whether a line is outdated.
  EXPECT_EQ(journal, (std::vector<std::string>{"GET /api/v1/repos/o/r/pulls/7/reviews?limit=50",
                                               "GET /api/v1/repos/o/r/pulls/7/reviews/12/comments",
                                               "GET /api/v1/repos/o/r/issues/7/comments?limit=50",
                                               "GET /api/v1/repos/o/r/pulls/7.diff"}));
  // Nothing to say: reviews and issue comments are read, the diff is not.
  fake.post("/gitea", {{"prs", {{"o/r#7", {{"reviews", Json::array()}, {"issueComments", 0}}}}}});
  fake.reset();
  auto empty = c.client().threads(key(), "alice");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Two requests remain. Without line comments there is nothing to compare with the diff, so it is
  // not fetched.
  EXPECT_EQ(fake.journal().size(), 2u);
}

TEST(GiteaThreads, BuilderRulesOnPositionsHunksAndPendingReviews) {
  // A position other than 0 puts the comment on the new side; a position of 0 with an original
  // position puts it on the old side. The commented text is the last line of the hunk, without its
  // sign.
  auto comment = [](std::uint64_t id, std::uint64_t pos, std::uint64_t orig, std::string hunk, Json resolver = nullptr) {
    return Json{{"id", id}, {"path", "a.txt"}, {"position", pos}, {"original_position", orig}, {"diff_hunk", hunk},
                {"user", {{"login", "me"}}}, {"resolver", resolver}, {"created_at", "t"}, {"updated_at", "t"}};
  };
  // Three reviews for three rules: a pending one whose text must not show as a summary, a
  // submitted one with a real text, and one whose text is blank and so gives no summary.
  std::vector<Json> reviews = {{{"id", 1}, {"state", "PENDING"}, {"body", "draft text"}, {"comments_count", 0}},
                               {{"id", 2}, {"state", "COMMENT"}, {"body", " ok "}, {"comments_count", 1}},
                               {{"id", 3}, {"state", "COMMENT"}, {"body", "  "}, {"comments_count", 2}}};
  // Comments 30 and 20 share file, side and line, so they form one conversation that is named
  // after the lower id, 20, although 30 is listed first. Comment 11 has neither position and is
  // dropped. The carriage return at the end of the hunk of comment 30 is there to be ignored in
  // the comparison of texts.
  std::vector<std::pair<std::uint64_t, std::vector<Json>>> pairs = {
      {1, {comment(30, 5, 0, "@@ -1,3 +1,4 @@\n+let a = 1;\r")}},
      {2, {comment(20, 5, 0, "@@ -1,3 +1,4 @@\n+let a = 1;", Json{{"login", "x"}})}},
      {3, {comment(10, 0, 12, "@@ -1,3 +1,4 @@"), comment(11, 0, 0, "@@ -1 +1 @@\n x")}}};
  std::string diff = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,4 +1,5 @@\n one\n two\n three\n four\n+let a = 2;\n";
  auto threads = gitea::build_threads(reviews, pairs, {}, diff, "me");
  ASSERT_EQ(threads.size(), 3u);  // two line conversations and the " ok " summary
  EXPECT_EQ(threads[0].id, "10");
  EXPECT_EQ(threads[0].side, "left");
  // The old side's number is taken from the original position, since the position itself is 0.
  EXPECT_EQ(threads[0].line, 12u);
  EXPECT_FALSE(threads[0].outdated);  // its hunk gives no line text
  EXPECT_EQ(threads[1].id, "20");
  ASSERT_EQ(threads[1].comments.size(), 2u);
  EXPECT_TRUE(threads[1].resolved);
  EXPECT_TRUE(threads[1].outdated);  // "let a = 1;" was commented, the diff shows "let a = 2;"
  // The second comment is number 30 from the pending review; the pending mark belongs to the
  // comment, not to the whole conversation.
  EXPECT_TRUE(threads[1].comments[1].pending);
  EXPECT_FALSE(threads[1].comments[0].can_delete);  // review 2 has a summary text besides its one comment
  // True when a review consists of one comment and nothing else: the count is 1, the text is blank
  // or missing, and the state is a plain comment or pending. A verdict such as APPROVED rules it
  // out, because deleting that review would take the verdict with it.
  EXPECT_TRUE(gitea::sole_comment_review(Json{{"comments_count", 1}, {"body", " "}, {"state", "COMMENT"}}));
  EXPECT_TRUE(gitea::sole_comment_review(Json{{"comments_count", 1}, {"state", "PENDING"}}));
  EXPECT_FALSE(gitea::sole_comment_review(Json{{"comments_count", 2}, {"state", "COMMENT"}}));
  EXPECT_FALSE(gitea::sole_comment_review(Json{{"comments_count", 1}, {"state", "APPROVED"}}));
  EXPECT_EQ(threads[2].id, "r2");
  // The text is tested for being blank but handed on as written, blanks included.
  EXPECT_EQ(threads[2].comments[0].body, " ok ");
  // The diff no longer touches that part of the file: not outdated.
  auto moved = gitea::build_threads(reviews, pairs, {}, std::string("diff --git a/a.txt b/a.txt\n@@ -40,2 +40,2 @@\n-x\n+y\n"), "me");
  EXPECT_FALSE(moved[1].outdated);
}

TEST(GiteaFiles, FromTheListOrFromTheDiffWithViewedMarks) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto first = c.client().files(key(), {});
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[0].status, "modified");
  EXPECT_EQ((*first)[0].viewed, "unviewed");
  ASSERT_TRUE((*first)[0].blob_sha);
  // A mark records the content of the file at the time it was viewed. The first mark has the
  // current content, the second an outdated one, and the third file has none, which gives the
  // three states checked below.
  std::map<std::string, std::string> marks = {{"src/file0.txt", *(*first)[0].blob_sha}, {"src/file1.txt", "0123"}};
  auto marked = c.client().files(key(), marks);
  ASSERT_TRUE(marked);
  EXPECT_EQ((*marked)[0].viewed, "viewed");
  EXPECT_EQ((*marked)[1].viewed, "changedSinceViewed");
  EXPECT_EQ((*marked)[2].viewed, "unviewed");
  // A file that was only modified carries no old path.
  EXPECT_FALSE((*marked)[0].old_path);
  // A rename whose entry names no previous file still carries an old path, an empty one.
  fake.post("/gitea", {{"prs", {{"o/r#7", {{"renamedFirst", true}}}}}});
  auto renamed = c.client().files(key(), {});
  ASSERT_TRUE(renamed) << renamed.error().to_string();
  EXPECT_EQ((*renamed)[0].status, "renamed");
  // Present but empty: the file is still shown as renamed, although its old name is unknown.
  EXPECT_EQ((*renamed)[0].old_path, std::optional<std::string>(""));
  fake.post("/gitea", {{"prs", {{"o/r#7", {{"renamedFirst", false}}}}}});
  // A server without the file list: the files come from the diff, with the same keys.
  fake.post("/gitea", {{"prs", {{"o/r#7", {{"filesList", false}}}}}});
  // The same marks are passed again, so "viewed" below holds only if the key worked out from the
  // diff equals the one of the file list.
  auto parsed = c.client().files(key(), marks);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  ASSERT_EQ(parsed->size(), 3u);
  // The counts have to come from the diff's own plus and minus lines here, as there is no list to
  // give them.
  EXPECT_EQ((*parsed)[0].additions, 1u);
  EXPECT_EQ((*parsed)[0].deletions, 1u);
  EXPECT_EQ((*parsed)[0].viewed, "viewed");
}

TEST(GiteaFiles, FilesReadFromADiff) {
  // The sections are a rename with an edit, an added binary file, a path that itself contains "
  // b/", and a section with both a new-file line and a rename line. In the third the path is the
  // text after the first " b/", so it reads "q b/r" and not "r".
  std::string diff =
      "diff --git a/x b/y\nsimilarity index 90%\nrename from x\nrename to y\n@@ -1 +1 @@\n-a\n+b\n"
      "diff --git a/img.png b/img.png\nnew file mode 100644\nBinary files /dev/null and b/img.png differ\n"
      "diff --git a/a/a/p b/q b/r\n--- a/p\n+++ b/q\n@@ -1,2 +1,2 @@\n--- a/p\n context\n"
      "diff --git a/n b/n\nnew file mode 100644\nrename from m\n";
  auto files = gitea::files_from_diff(diff);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].status, "renamed");
  EXPECT_EQ(files[0].old_path, "x");
  EXPECT_EQ(files[0].additions, 1u);
  EXPECT_EQ(files[1].status, "added");
  EXPECT_TRUE(files[1].binary);
  // A binary file has no lines to count, so it shows 0 additions.
  EXPECT_EQ(files[1].additions, 0u);
  EXPECT_EQ(files[2].path, "q b/r");
  // Inside a hunk the first "-" is the sign and "-- a/p" the deleted text. The counting must
  // therefore know whether a hunk has begun and cannot skip lines merely because they start with
  // "---".
  EXPECT_EQ(files[2].deletions, 1u);  // the "--- a/p" inside the hunk counts, the header's does not
  EXPECT_FALSE(files[2].old_path);
  // The rename line outweighs the new-file line when a section has both.
  EXPECT_EQ(files[3].status, "renamed");
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

TEST(GiteaList, PagesFiltersAndConcurrentStatusReads) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  Json prs = Json::object();
  // The number of statuses cycles through 1, 2 and 0: pull 1 has one, pull 2 has two, pull 3 has
  // none, and pull 25 has one again.
  for (int i = 1; i <= 25; ++i) prs[fmt::format("o/r#{}", i)] = {{"statuses", i % 3}};
  // Pulls 101 to 105 are closed without a merge and 106 to 125 are merged, which makes 5 and 20 of
  // the 25.
  for (int i = 101; i <= 125; ++i)
    prs[fmt::format("o/r#{}", i)] = {{"state", "closed"}, {"merged", i > 105}, {"title", i == 101 ? "[WIP] x" : "y"}};
  // The delay keeps the status answers open long enough for requests sent together to overlap at
  // the fake.
  fake.post("/gitea", {{"prs", prs}, {"statusDelayMs", 150}});
  fake.reset();
  auto open = c.client().list({"o/r", "open", "", std::nullopt, std::nullopt});
  ASSERT_TRUE(open) << open.error().to_string();
  ASSERT_EQ(open->items.size(), 25u);
  // Exactly 25 rows is a full page, so a second one is offered even though the server has no more
  // open pulls.
  EXPECT_EQ(open->next, "2");
  EXPECT_EQ(open->query_syntax, "text");
  // Each row's own statuses: one passing, one failing among two, or none at all.
  std::map<std::uint64_t, std::string> checks;
  for (const auto& s : open->items) checks[s.number] = s.checks;
  EXPECT_EQ(checks[1], "success");
  EXPECT_EQ(checks[2], "failure");
  EXPECT_EQ(checks[3], "none");
  EXPECT_EQ(checks[25], "success");
  // The status reads were in flight together, not one after another.
  EXPECT_GE(fake.get("/gitea/overlap")["max"].get<int>(), 10);
  auto journal = fake.journal();
  // One request for the list and one for the statuses of each of its 25 rows.
  ASSERT_EQ(journal.size(), 26u);
  EXPECT_EQ(journal[0]["path"], "/api/v1/repos/o/r/pulls?state=open&limit=25&page=1");
  // 20 of 25 closed rows merged: the closed list keeps 5 and still goes on to page 2.
  fake.reset();
  auto closed = c.client().list({"o/r", "closed", "", std::nullopt, std::nullopt});
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->items.size(), 5u);
  EXPECT_EQ(closed->next, "2");
  // The first row is pull 101, whose title starts with "[WIP]": the title makes a draft of a
  // closed pull as well.
  EXPECT_TRUE(closed->items[0].draft);
  EXPECT_EQ(fake.journal().size(), 1u);  // closed rows get no status read
  // The server has one state for closed and merged pulls, so both lists are filtered from the same
  // answer: 5 rows there and 20 here.
  auto merged = c.client().list({"o/r", "merged", "", std::nullopt, std::nullopt});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->items.size(), 20u);
  // A query or an author goes to the issue search.
  fake.reset();
  (void)c.client().list({"o/r", "open", "  fix ", std::string("alice"), std::string("3")});
  // The blanks around the query are trimmed, and the cursor "3" becomes the page number as it
  // stands.
  EXPECT_EQ(fake.journal()[0]["path"], "/api/v1/repos/o/r/issues?type=pulls&state=open&limit=25&page=3&q=fix&created_by=alice");
  // Pages run from 1 to 20: 0 and 21 lie just outside and "x" is no number. All three are refused
  // in the same words.
  for (auto cursor : {"0", "21", "x"})
    EXPECT_EQ(c.client().list({"o/r", "open", "", std::nullopt, std::string(cursor)}).error().to_string(), "bad:invalid page");
  // Unlike the calls on a single pull request, the list answers a project without an owner with
  // the shorter "invalid project".
  EXPECT_EQ(c.client().list({"solo", "open", "", std::nullopt, std::nullopt}).error().to_string(), "bad:invalid project");
}

// Where a list ends: a short page has no next one, and page 20 is the last whatever the server
// holds. The inbox completes branches from the first ten repositories only.
TEST(GiteaList, ThePageEndsAndTheTenRepositoriesOfTheInbox) {
  testing::FakeHost fake("scripted", true);
  Client c(fake);
  // The rows are closed and unmerged, so they stay in the closed list and cause no status reads
  // that the script would have to answer.
  auto pulls = [](int n) {
    Json a = Json::array();
    for (int i = 1; i <= n; ++i)
      a.push_back({{"number", i}, {"state", "closed"}, {"merged", false}, {"base", {{"repo", {{"full_name", "o/r"}}}, {"ref", "main"}}}});
    return a;
  };
  struct Case {
    const char* cursor;
    int rows;
    std::optional<std::string> next;
  };
  // A page of 24 rows is short and ends the list. A page of 25 leads on, from page 19 to 20 but
  // not from 20 to 21.
  for (const Case& k : {Case{nullptr, 24, std::nullopt}, Case{nullptr, 25, "2"}, Case{"19", 25, "20"}, Case{"20", 25, std::nullopt}}) {
    fake.script(Json::array({{{"prefix", "/api/v1/repos/o/r/pulls?"}, {"json", pulls(k.rows)}}}));
    auto page = c.client().list({"o/r", "closed", "", std::nullopt, k.cursor ? std::optional<std::string>(k.cursor) : std::nullopt});
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_EQ(page->items.size(), static_cast<std::size_t>(k.rows));
    EXPECT_EQ(page->next, k.next) << (k.cursor ? k.cursor : "first") << " with " << k.rows;
  }

  // Eleven repositories in the searches: the eleventh keeps its rows without branches.
  Json found = Json::array();
  Json routes = Json::array();
  // Each repository gets a search row without a branch and a pull list that names the branch
  // "topic", so a filled branch shows that its list was read.
  for (int i = 0; i < 11; ++i) {
    auto repo = fmt::format("o/r{}", i);
    found.push_back({{"number", 1}, {"title", "t"}, {"state", "open"}, {"repository", {{"full_name", repo}}},
                     {"pull_request", {{"draft", false}, {"merged", false}}}});
    routes.push_back({{"path", fmt::format("/api/v1/repos/{}/pulls?state=open&limit=50", repo)},
                      {"json", Json::array({{{"number", 1}, {"head", {{"ref", "topic"}, {"sha", "abc1234"}}},
                                             {"base", {{"repo", {{"full_name", repo}}}, {"ref", "main"}}}}})}});
  }
  routes.push_back({{"path", "/api/v1/repos/issues/search?type=pulls&state=open&review_requested=true&limit=50"}, {"json", found}});
  routes.push_back({{"path", "/api/v1/repos/issues/search?type=pulls&state=open&created=true&limit=50"}, {"json", Json::array()}});
  fake.reset();
  fake.script(routes);
  auto inbox = c.client().inbox(std::nullopt);
  ASSERT_TRUE(inbox) << inbox.error().to_string();
  // The first section holds the pulls waiting for the viewer's review, which come from the first
  // of the two searches.
  const auto& rows = (*inbox)[0].items;
  ASSERT_EQ(rows.size(), 11u);
  // The indexes 0 to 9 are the ten completed repositories. The eleventh row, index 10, is still
  // listed but with an empty branch.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].head_ref, i < 10 ? "topic" : "") << rows[i].key;
  // Counts the pull lists that were asked for; the searches have another path and are not counted.
  int asked = 0;
  for (const auto& j : fake.journal()) asked += j["path"].get<std::string>().find("/pulls?state=open") != std::string::npos;
  EXPECT_EQ(asked, 10);
}

TEST(GiteaList, InboxSectionsFromTheTwoSearches) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto item = [](std::string repo, int n, bool draft) {
    return Json{{"number", n}, {"title", "t"}, {"state", "open"}, {"repository", {{"full_name", repo}}},
                {"pull_request", {{"draft", draft}, {"merged", false}}}, {"user", {{"login", "alice"}}}};
  };
  // The second row of the first search names no repository and so cannot become a pull request
  // key; the section below has one item, so that row is dropped without failing the read.
  fake.script(Json::array({{{"path", "/api/v1/repos/issues/search?type=pulls&state=open&review_requested=true&limit=50"},
                            {"json", Json::array({item("o/r", 7, false), Json{{"title", "no repo"}}})}},
                           {{"path", "/api/v1/repos/issues/search?type=pulls&state=open&created=true&limit=50"},
                            {"json", Json::array({item("o/r", 8, true), item("x/y", 9, false)})}}}));
  auto inbox = c.client().inbox(std::nullopt);
  ASSERT_TRUE(inbox) << inbox.error().to_string();
  // All five sections are returned, the empty ones included, so the positions used below are
  // fixed.
  ASSERT_EQ(inbox->size(), 5u);
  EXPECT_EQ((*inbox)[0].id, "needsReview");
  ASSERT_EQ((*inbox)[0].items.size(), 1u);
  EXPECT_EQ((*inbox)[0].items[0].head_ref, "feature/parse");  // completed from the repository's pull list
  // The viewer's own draft and own ready pull are put in two different sections, one item each.
  EXPECT_EQ((*inbox)[3].items.size(), 1u);
  EXPECT_EQ((*inbox)[4].items.size(), 1u);
  EXPECT_EQ((*inbox)[4].total, 1u);
  // An empty list of repositories is not the same as no filter: it matches nothing, and the
  // sections stay but are empty.
  auto only = c.client().inbox(std::vector<std::string>{});
  ASSERT_TRUE(only);
  for (const auto& s : *only) EXPECT_TRUE(s.items.empty());
}

// The inbox read again and again over answers with entity tags: each read asks the same
// three lists conditionally, and whatever changed in any of them (a search's pull request, a
// repository's branches) is in the next sections, for each repository filter alike.
TEST(GiteaList, AnInboxReadAgainFollowsEveryChangedAnswer) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto item = [](int n, std::string title) {
    return Json{{"number", n}, {"title", std::move(title)}, {"state", "open"}, {"repository", {{"full_name", "o/r"}}},
                {"pull_request", {{"draft", false}, {"merged", false}}}, {"user", {{"login", "bob"}}},
                {"updated_at", "2026-03-01T12:00:00Z"}};
  };
  auto pull = [](int n, std::string head) {
    return Json{{"number", n}, {"title", "t"}, {"state", "open"}, {"user", {{"login", "bob"}}},
                {"head", {{"ref", std::move(head)}, {"sha", std::string(40, 'b')}}},
                {"base", {{"ref", "main"}, {"repo", {{"full_name", "o/r"}}}}}};
  };
  // Replaces all three answers at once. A changed title affects the review search and a changed
  // head the repository's list, so a test can change one and leave the others as they were.
  auto script = [&](std::string title, std::string head) {
    fake.script(Json::array({{{"method", "GET"}, {"prefix", "/api/v1/repos/issues/search?type=pulls&state=open&review_requested=true"},
                              {"etag", "auto"}, {"json", Json::array({item(7, title)})}},
                             {{"method", "GET"}, {"prefix", "/api/v1/repos/issues/search?type=pulls&state=open&created=true"},
                              {"etag", "auto"}, {"json", Json::array()}},
                             {{"method", "GET"}, {"prefix", "/api/v1/repos/o/r/pulls?state=open"},
                              {"etag", "auto"}, {"json", Json::array({pull(7, head)})}}}));
  };
  // Flattens the sections to one line per pull with its section, key, title and branch, so that a
  // stale part of any of them shows in the comparison.
  auto read = [&](const std::optional<std::vector<std::string>>& filter) {
    auto inbox = c.client().inbox(filter);
    EXPECT_TRUE(inbox) << inbox.error().to_string();
    std::vector<std::string> out;
    if (inbox)
      for (const auto& s : *inbox)
        for (const auto& i : s.items) out.push_back(fmt::format("{} {} {} {}", s.id, i.key, i.title, i.head_ref));
    return out;
  };
  using Rows = std::vector<std::string>;
  // The three filters are no filter at all, the one repository that has rows, and an empty list
  // that lets nothing through.
  const std::optional<std::vector<std::string>> all, only_or = std::vector<std::string>{"o/r"}, none = std::vector<std::string>{};
  script("First", "topic-a");
  EXPECT_EQ(read(all), Rows{"needsReview gitea.test/o/r#7 First topic-a"});
  // The same answers are scripted again and the journal emptied, so that the three conditional
  // requests of the next read can be counted by themselves.
  fake.reset();
  script("First", "topic-a");
  EXPECT_EQ(read(all), Rows{"needsReview gitea.test/o/r#7 First topic-a"});
  auto journal = fake.journal();
  ASSERT_EQ(journal.size(), 3u) << journal.dump();
  for (const auto& j : journal) EXPECT_TRUE(j["headers"].contains("if-none-match")) << j["path"];
  // The empty filter is read between two fuller ones. The next line gets its row back, so a
  // filtered result is not kept in place of the whole one.
  EXPECT_EQ(read(none), Rows{});
  EXPECT_EQ(read(only_or), Rows{"needsReview gitea.test/o/r#7 First topic-a"});
  // The repository's list changed, the searches did not.
  script("First", "topic-b");
  EXPECT_EQ(read(all), Rows{"needsReview gitea.test/o/r#7 First topic-b"});
  // Read a second time with nothing changed in between: the branch must still be the new one, not
  // the one remembered from before the change.
  EXPECT_EQ(read(all), Rows{"needsReview gitea.test/o/r#7 First topic-b"});
  // A search changed, the repository's list did not.
  script("Second", "topic-b");
  EXPECT_EQ(read(only_or), Rows{"needsReview gitea.test/o/r#7 Second topic-b"});
  EXPECT_EQ(read(all), Rows{"needsReview gitea.test/o/r#7 Second topic-b"});
  // The filter still applies after the searches changed, whatever was read just before.
  EXPECT_EQ(read(none), Rows{});
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// Builds the anchor of one line, or of a range when "start" is given. The side and line arguments
// are the end of the range, so a range from 10 to 12 is passed as 12 with a start of 10.
model::LineAnchor line_anchor(std::string path, model::Side side, std::uint64_t line,
                              std::optional<std::pair<model::Side, std::uint64_t>> start = std::nullopt) {
  model::LineAnchor a;
  a.path = std::move(path);
  a.end.side = side;
  a.end.line = line;
  if (start) {
    model::LinePos p;
    p.side = start->first;
    p.line = start->second;
    a.start = p;
  }
  return a;
}

TEST(GiteaComments, AddingIssueLineAndRangeComments) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto g = c.client();
  // The comments below are tied to the commit the user looked at, which is the current head here.
  auto head = g.detail(key(), "alice")->head_sha;
  // No anchor, even in review mode: an issue comment, published at once.
  fake.reset();
  // The members are the head, the pending review's reference, the text, the anchor, the
  // conversation replied to, and the mode. The positions matter, because three of them are often
  // empty in the calls below.
  auto issue = g.add_comment(key(), {head, std::nullopt, "Hello", std::nullopt, std::nullopt, model::CommentMode::Review}, "alice");
  ASSERT_TRUE(issue) << issue.error().to_string();
  EXPECT_EQ(issue->added.comment_id, "i502");
  EXPECT_EQ(issue->added.thread_id, "i502");
  EXPECT_FALSE(issue->added.pending);
  EXPECT_EQ(fake.journal()[0]["path"], "/api/v1/repos/o/r/issues/7/comments");
  // A reply to a review summary is an issue comment too.
  auto to_summary = g.add_comment(key(), {head, std::nullopt, "Re", std::nullopt, std::string("r17"), model::CommentMode::Single}, "alice");
  ASSERT_TRUE(to_summary);
  EXPECT_EQ(to_summary->added.comment_id.front(), 'i');
  // A one-line comment on the left: a review of its own, identified afterwards.
  fake.reset();
  auto left = g.add_comment(key(), {head, std::nullopt, "Old?", model::Anchor(line_anchor("src/file0.txt", model::Side::Left, 7)),
                                    std::nullopt, model::CommentMode::Single}, "alice");
  ASSERT_TRUE(left) << left.error().to_string();
  auto posted = Json::parse(fake.journal()[0]["body"].get<std::string>());
  EXPECT_EQ(posted["event"], "COMMENT");
  // The old side is addressed through old_position, with new_position set to 0. The members are in
  // alphabetical order because the JSON type sorts them.
  EXPECT_EQ(posted["comments"][0].dump(), R"({"body":"Old?","new_position":0,"old_position":7,"path":"src/file0.txt"})");
  // The new comment starts a conversation, so both ids are the same.
  EXPECT_EQ(left->added.comment_id, "9020");
  EXPECT_EQ(left->added.thread_id, "9020");
  EXPECT_FALSE(left->pending_ref);
  // Into the pending review: its number comes back as the reference.
  auto pending = g.add_comment(key(), {head, std::nullopt, "Later", model::Anchor(line_anchor("src/file1.txt", model::Side::Right, 1)),
                                       std::nullopt, model::CommentMode::Review}, "alice");
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->added.pending);
  // The reference is the number of the review on the host. The caller passes it on with the next
  // comment or when submitting.
  EXPECT_EQ(pending->pending_ref, "903");
  // A pending review started without a text of its own carries the placeholder text.
  Json started;
  // The journal also holds the review sent for the single comment above. The loop keeps the last
  // match, which is the pending one.
  for (const auto& j : fake.journal())
    if (j["method"] == "POST" && j["path"] == "/api/v1/repos/o/r/pulls/7/reviews") started = Json::parse(j["body"].get<std::string>());
  EXPECT_EQ(started["event"], "PENDING");
  EXPECT_EQ(started["body"], "Review in progress");
  // A single comment while that pending review holds comments is refused before posting.
  fake.reset();
  auto refused = g.add_comment(key(), {head, std::string("903"), "Now", model::Anchor(line_anchor("src/file1.txt", model::Side::Right, 1)),
                                       std::nullopt, model::CommentMode::Single}, "alice");
  EXPECT_EQ(refused.error().to_string(), "bad:Finish or discard your pending review first, or add this comment to it");
  // The one request is the look at the named review; the refusal comes before anything is posted.
  EXPECT_EQ(fake.journal().size(), 1u);
  // Ranges: only with "multiline", forward and on the new side.
  auto range = model::Anchor(line_anchor("src/file0.txt", model::Side::Right, 12, std::pair{model::Side::Right, std::uint64_t{10}}));
  EXPECT_EQ(g.add_comment(key(), {head, std::nullopt, "R", range, std::nullopt, model::CommentMode::Single}, "alice").error().to_string(),
            "bad:this code host comments on single lines");
  c.features = {"multiline"};
  g = c.client();
  fake.reset();
  ASSERT_TRUE(g.add_comment(key(), {head, std::nullopt, "R", range, std::nullopt, model::CommentMode::Single}, "alice"));
  auto ranged = Json::parse(fake.journal()[0]["body"].get<std::string>())["comments"][0];
  // The host is given the first line of the range and the number of lines after it: 10 and 12 - 10
  // = 2. The single-line form uses the same position member.
  EXPECT_EQ(ranged["new_position"], 10);
  EXPECT_EQ(ranged["extra_lines_count"], 2);
  // The first range starts at 12 and ends at 10; the second starts on the new side and ends on the
  // old. With "multiline" present both fail on their shape, not for want of the feature.
  auto backwards = model::Anchor(line_anchor("a", model::Side::Right, 10, std::pair{model::Side::Right, std::uint64_t{12}}));
  auto mixed = model::Anchor(line_anchor("a", model::Side::Left, 12, std::pair{model::Side::Right, std::uint64_t{10}}));
  for (const auto& a : {backwards, mixed})
    EXPECT_EQ(g.add_comment(key(), {head, std::nullopt, "R", a, std::nullopt, model::CommentMode::Single}, "alice").error().to_string(),
              "bad:multi-line comments on this server work on added or unchanged lines (new side) only");
  // An anchor on a whole file has no line, and this host has nothing to attach it to.
  model::FileAnchor file;
  file.path = "a";
  EXPECT_EQ(g.add_comment(key(), {head, std::nullopt, "F", model::Anchor(file), std::nullopt, model::CommentMode::Single}, "alice")
                .error().to_string(), "bad:this code host has no file comments");
  EXPECT_EQ(g.add_comment(key(), {head, std::nullopt, "S", std::nullopt, std::nullopt, model::CommentMode::Summary}, "alice")
                .error().to_string(), "bad:the review summary is sent with Submit review");
  EXPECT_EQ(g.add_comment(key(), {head, std::nullopt, "T", std::nullopt, std::string("t5"), model::CommentMode::Single}, "alice")
                .error().to_string(), "bad:invalid thread id");
}

// A reply to a line conversation: through the replies address where the server has one,
// else as a new comment on the conversation's line, refused when that line is gone or changed.
// Through the dispatch the comment comes back with the pending review it went into, so the
// caller can hand the same review to the next comment, the submission or the discard.
TEST(GiteaComments, TheDispatchReportsThePendingReviewBesideTheComment) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto account = model::ForgeAccount::draft(c.auth.id, model::ForgeKind::Gitea, c.host);
  auto f = dispatch::Forge::of(account, c.auth, c.http);
  auto head = c.client().detail(key(), "alice")->head_sha;
  auto line = model::Anchor(line_anchor("src/file1.txt", model::Side::Right, 1));
  // Names the commit the comment refers to and leaves the other places empty, in particular the
  // pending review, so that one has to be started.
  arms::Where where{head, "", std::nullopt, std::nullopt, std::nullopt};
  auto pending = arms::add_comment(f, key(), "Later", line, std::nullopt, model::CommentMode::Review, "alice", where, std::nullopt);
  ASSERT_TRUE(pending) << pending.error().to_string();
  EXPECT_TRUE(pending->added.pending);
  ASSERT_TRUE(pending->pending_id);
  auto state = arms::review_state(f, key(), "alice");
  ASSERT_TRUE(state) << state.error().to_string();
  // The reference handed back must be the one a later look at the host finds, or the caller would
  // submit or discard another review.
  EXPECT_EQ(pending->pending_id, state->pending_id);
  auto single = arms::add_comment(f, key(), "Hello", std::nullopt, std::nullopt, model::CommentMode::Single, "alice", where,
                                  std::nullopt);
  ASSERT_TRUE(single) << single.error().to_string();
  // A comment without an anchor goes to the main conversation at once and touches no pending
  // review.
  EXPECT_FALSE(single->pending_id);
}

TEST(GiteaComments, RepliesToLineConversations) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  // Comment 103 was written on a line that now reads otherwise.
  fake.post("/gitea", {{"prs", {{"o/r#7", {{"lineComments",
      {{"12", {{{"id", 101}, {"path", "src/file0.txt"}, {"position", 1}, {"original_position", 0}, {"body", "Why?"},
                {"user", {{"login", "alice"}}}, {"created_at", "2026-02-28T11:00:00Z"}, {"updated_at", "2026-02-28T11:00:00Z"},
                {"diff_hunk", "@@ -1,2 +1,2 @@\n-old line 0\n+new line 0"}, {"resolver", nullptr}},
               {{"id", 103}, {"path", "src/file1.txt"}, {"position", 1}, {"original_position", 0}, {"body", "Hm"},
                {"user", {{"login", "alice"}}}, {"created_at", "2026-02-28T11:02:00Z"}, {"updated_at", "2026-02-28T11:02:00Z"},
                {"diff_hunk", "@@ -1,2 +1,2 @@\n-old line 1\n+what it said then"}, {"resolver", nullptr}}}}}}}}}}});
  auto g = c.client();
  auto head = g.detail(key(), "alice")->head_sha;
  // Replies in single mode without an anchor: the line has to be found from the conversation's id.
  auto reply = [&](const char* thread) {
    return g.add_comment(key(), {head, std::nullopt, "Agreed", std::nullopt, std::string(thread), model::CommentMode::Single}, "alice");
  };
  struct Refusal {
    const char* thread;
    ForgeError::Kind kind;
    const char* text;
  };
  // The id 999 is in no review, so the conversation counts as gone. The line of 103 exists but
  // reads differently now, which is a stale error and not a missing one.
  for (const auto& r : {Refusal{"999", ForgeError::Kind::NotFound, "the conversation is gone"},
                        Refusal{"103", ForgeError::Kind::Stale, "the line of this conversation has changed since; reply on the code host"}}) {
    SCOPED_TRACE(r.thread);
    fake.reset();
    auto refused = reply(r.thread);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, r.kind);
    EXPECT_EQ(refused.error().text, r.text);
    // A refusal may cost reads, but nothing must have been posted by then.
    for (const auto& p : paths_of(fake.journal())) EXPECT_FALSE(p.starts_with("POST")) << p;
  }
  // Without the replies address: a comment of its own on the conversation's line.
  fake.reset();
  auto own = reply("101");
  ASSERT_TRUE(own) << own.error().to_string();
  Json posted;
  for (const auto& j : fake.journal())
    if (j["method"] == "POST") posted = Json::parse(j["body"].get<std::string>());
  ASSERT_TRUE(posted.contains("comments")) << posted.dump();
  EXPECT_EQ(posted["comments"][0]["path"], "src/file0.txt");
  EXPECT_EQ(posted["comments"][0]["new_position"], 1);
  // A comment on one line leaves out the extra line count altogether instead of sending 0.
  EXPECT_FALSE(posted["comments"][0].contains("extra_lines_count"));
  // With it: one request to the parent's replies, answered with the new comment's number.
  c.features = {"replies"};
  g = c.client();
  fake.reset();
  auto direct = reply("101");
  ASSERT_TRUE(direct) << direct.error().to_string();
  // With the replies route the parent's number is enough, so none of the reads of the other way
  // are needed.
  ASSERT_EQ(fake.journal().size(), 1u);
  EXPECT_EQ(fake.journal()[0]["path"], "/api/v1/repos/o/r/pulls/7/comments/101/replies");
  EXPECT_EQ(direct->added.thread_id, "101");
  EXPECT_FALSE(direct->added.comment_id.empty());
  EXPECT_FALSE(direct->added.pending);
}

TEST(GiteaComments, ResolveDeleteSubmitAndDiscard) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  c.features = {"resolve"};
  auto g = c.client();
  auto head = g.detail(key(), "alice")->head_sha;
  // The id of a review summary is valid but is no code conversation, so it is refused here
  // although replying to it works.
  EXPECT_EQ(g.resolve(key(), "r5", true).error().to_string(), "bad:only code conversations can be resolved");
  fake.reset();
  // Passing false takes the resolution back and uses a route of its own, not a flag in the body.
  ASSERT_TRUE(g.resolve(key(), "5", false));
  EXPECT_EQ(fake.journal()[0]["path"], "/api/v1/repos/o/r/pulls/comments/5/unresolve");
  // Without the word nothing is sent.
  c.features = {};
  EXPECT_EQ(c.client().resolve(key(), "5", true).error().to_string(), "bad:Resolving conversations isn't available on this server");
  // Deleting: an issue comment at once; a line comment only with a review that holds nothing else.
  fake.reset();
  ASSERT_TRUE(g.delete_comment(key(), "i12"));
  EXPECT_EQ(paths_of(fake.journal()), std::vector<std::string>{"DELETE /api/v1/repos/o/r/issues/comments/12"});
  fake.reset();
  // Comment 101 shares its review with another comment, and deleting the review would remove both.
  EXPECT_EQ(g.delete_comment(key(), "101").error().to_string(),
            "bad:not-supported: this code host deletes a review comment only with its review; delete it on the code host");
  for (const auto& p : paths_of(fake.journal())) EXPECT_EQ(p.rfind("DELETE", 0), std::string::npos) << p;
  // Submitting: the verdict needs the head the user reviewed.
  fake.reset();
  // Carries what is known about earlier attempts from one submission to the next. It starts out
  // blank, so the first attempts below do not look for a review already posted.
  gitea::Progress progress;
  // The head is compared with the current one before a verdict is sent, so an approval cannot land
  // on commits the user has not seen.
  EXPECT_EQ(g.submit_review(key(), model::ReviewEvent::Approve, "", "0000", std::nullopt, "alice", progress).error().to_string(),
            "stale:the pull request has new commits; reload and review again");
  // A blank summary counts as none. An approval may go without one, but a request for changes has
  // to say what is wanted.
  EXPECT_EQ(g.submit_review(key(), model::ReviewEvent::RequestChanges, " ", head, std::nullopt, "alice", progress).error().to_string(),
            "bad:Request changes needs a summary");
  EXPECT_EQ(g.submit_review(key(), model::ReviewEvent::Reject, "x", head, std::nullopt, "alice", progress).error().to_string(),
            "bad:this verdict is only available on Azure DevOps");
  EXPECT_EQ(g.submit_review(key(), model::ReviewEvent::Comment, "  ", head, std::nullopt, "alice", progress).error().to_string(),
            "bad:write a summary or add comments");
  ASSERT_TRUE(g.submit_review(key(), model::ReviewEvent::Approve, "Fine\r\n", head, std::nullopt, "alice", progress));
  // A retry after an uncertain attempt finds the review already there and sends nothing.
  progress.may_have_posted = true;
  progress.first_attempt_ms = 1'700'000'000'000;
  progress.attempted = {"Fine"};
  fake.reset();
  ASSERT_TRUE(g.submit_review(key(), model::ReviewEvent::Approve, "Fine, really", head, std::nullopt, "alice", progress));
  // The retry came with a new summary, but the review found carries the old one. The flag tells
  // the caller that the new text did not go out.
  EXPECT_TRUE(progress.summary_untouched);
  for (const auto& p : paths_of(fake.journal())) EXPECT_EQ(p.rfind("POST", 0), std::string::npos) << p;
  // Discarding without a reference sends nothing; with one, one DELETE.
  fake.reset();
  // Without a reference there is no pending review to discard, and that counts as success.
  ASSERT_TRUE(g.discard_review(key(), std::nullopt));
  EXPECT_TRUE(fake.journal().empty());
  // A pending review's number is an unsigned decimal number fitting 64 bits, one leading "+"
  // allowed; anything else is refused before a request.
  for (auto bad : {"18446744073709551616", "+99999999999999999999", "1x", "", "+", "++1", "-1", " 1", "12a"}) {
    auto r = g.discard_review(key(), std::string(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), "bad:invalid id") << bad;
  }
  EXPECT_TRUE(fake.journal().empty());
  // The sign is dropped when the number is read, so the address below holds the digits alone.
  ASSERT_TRUE(g.discard_review(key(), std::string("+123456789012345678")));
  ASSERT_EQ(paths_of(fake.journal()).size(), 1u);
  EXPECT_EQ(paths_of(fake.journal())[0].rfind("DELETE ", 0), 0u);
  EXPECT_NE(paths_of(fake.journal())[0].find("/reviews/123456789012345678"), std::string::npos) << paths_of(fake.journal())[0];
  fake.reset();
  // The largest unsigned 64-bit number is still accepted, the counterpart of the one refused
  // above.
  ASSERT_TRUE(g.discard_review(key(), std::string("+18446744073709551615")));
  ASSERT_EQ(paths_of(fake.journal()).size(), 1u);
  EXPECT_NE(paths_of(fake.journal())[0].find("/reviews/18446744073709551615"), std::string::npos) << paths_of(fake.journal())[0];
  fake.reset();
  auto state = g.review_state(key(), "alice");
  ASSERT_TRUE(state);
  // No pending review is a normal state and not an error. The host can keep one all the same,
  // which is what kept_on_host says.
  EXPECT_FALSE(state->id);
  EXPECT_TRUE(state->kept_on_host);
}

TEST(GiteaComments, AReviewCommentIsDeletedWithTheNewestOfFiftyReviewsHoldingItAlone) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto g = c.client();
  Json reviews = Json::array(), comments = Json::object();
  // Adds a review with exactly one comment, whose id is the review's plus 1000. Comment 1011
  // therefore sits in review 11.
  auto add = [&](std::uint64_t id, const char* state, const char* body) {
    reviews.push_back({{"id", id}, {"state", state}, {"user", {{"login", "alice"}}}, {"body", body}, {"comments_count", 1}});
    comments[std::to_string(id)] = Json::array({{{"id", 1000 + id}, {"path", "src/file0.txt"}, {"position", 1}, {"body", "x"}}});
  };
  // All sixty qualify: odd numbers are plain comments, even ones are pending, and every third has
  // a text of white space, which counts as no summary.
  for (std::uint64_t id = 1; id <= 60; ++id) add(id, id % 2 ? "COMMENT" : "PENDING", id % 3 ? "" : " \n");
  // Newer than the sixty, but one has a summary and the other a verdict, so they must not use up
  // any of the fifty reads.
  add(70, "COMMENT", "Also a summary");
  add(71, "REQUEST_CHANGES", "");
  fake.post("/gitea", {{"prs", {{"o/r#7", {{"reviews", reviews}, {"lineComments", comments}}}}}});
  const std::string refused =
      "bad:not-supported: this code host deletes a review comment only with its review; delete it on the code host";
  // The 55th newest qualifying review is past the fifty read; a review with a summary or a
  // verdict never qualifies.
  for (auto id : {"1006", "1070", "1071"}) {
    fake.reset();
    EXPECT_EQ(g.delete_comment(key(), id).error().to_string(), refused) << id;
    for (const auto& p : paths_of(fake.journal())) EXPECT_EQ(p.rfind("DELETE", 0), std::string::npos) << p;
  }
  fake.reset();
  // Review 11 is number 60 - 11 + 1 = 50, the last one that is still read, so this checks the
  // limit from the inside.
  ASSERT_TRUE(g.delete_comment(key(), "1011"));
  auto sent = paths_of(fake.journal());
  ASSERT_FALSE(sent.empty());
  // What is deleted is the review, which takes its one comment with it.
  EXPECT_EQ(sent.back(), "DELETE /api/v1/repos/o/r/pulls/7/reviews/11");
  std::size_t read = 0;
  // Counts the reads of review comments; the address of the final DELETE does not contain
  // "/comments" and is not counted.
  for (const auto& p : sent) read += p.find("/comments") != std::string::npos;
  EXPECT_EQ(read, 50u) << "newest first, stopping at the one that holds it";
  // A comment of the main conversation is one DELETE, no review read.
  fake.reset();
  ASSERT_TRUE(g.delete_comment(key(), "i42"));
  EXPECT_EQ(paths_of(fake.journal()), std::vector<std::string>{"DELETE /api/v1/repos/o/r/issues/comments/42"});
}

TEST(GiteaComments, PendingReviewIsTheFirstOfTheUsersOwnByExactLogin) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto g = c.client();
  // An argument of null leaves its member out of the review altogether, which is how the case
  // without id, count and commit is made.
  auto pending = [](Json id, std::string login, Json count, Json commit) {
    Json r{{"state", "PENDING"}, {"user", {{"login", login}}}, {"body", ""}};
    if (!id.is_null()) r["id"] = id;
    if (!count.is_null()) r["comments_count"] = count;
    if (!commit.is_null()) r["commit_id"] = commit;
    return r;
  };
  struct Case {
    const char* what;
    Json reviews;
    std::optional<std::string> id, commit;
    std::uint64_t count;
  };
  // The login must match exactly, so "Alice" is someone else. Another user's pending review ahead
  // of the list is passed over, and of alice's two the first, number 5, is taken with its own
  // count and commit. A review without an id is still found and gets "0".
  const std::vector<Case> cases = {
      {"login differs in case", Json::array({pending(4, "Alice", 2, "c1")}), std::nullopt, std::nullopt, 0},
      {"two of the user's: the first listed", Json::array({pending(4, "bob", 9, "c0"), pending(5, "alice", 2, "c1"), pending(6, "alice", 3, "c2")}),
       "5", "c1", 2},
      {"no id, count or commit", Json::array({pending(nullptr, "alice", nullptr, nullptr)}), "0", std::nullopt, 0},
      {"submitted, not pending", Json::array({{{"id", 3}, {"state", "COMMENT"}, {"user", {{"login", "alice"}}}}}), std::nullopt, std::nullopt, 0},
  };
  for (const auto& k : cases) {
    fake.post("/gitea", {{"prs", {{"o/r#7", {{"reviews", k.reviews}}}}}});
    auto state = g.review_state(key(), "alice");
    ASSERT_TRUE(state) << k.what;
    EXPECT_EQ(state->id, k.id) << k.what;
    EXPECT_EQ(state->commit, k.commit) << k.what;
    EXPECT_EQ(state->comments, k.count) << k.what;
    EXPECT_TRUE(state->kept_on_host) << k.what;
  }
}

// What a comment or a review sends when a pending review is named: the pending review's own
// text again for a comment that joins it, a single comment beside an empty one, a summary
// alone into it; a reply to the main conversation is one of its comments; and a new comment
// that cannot be found again after posting is still posted, only unidentified.
TEST(GiteaComments, PendingReviewReferencesRepliesAndAnUnidentifiedComment) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto g = c.client();
  auto head = g.detail(key(), "alice")->head_sha;
  const std::string base = "/api/v1/repos/o/r/pulls/7";
  auto anchor = model::Anchor(line_anchor("src/file1.txt", model::Side::Right, 1));
  // Returns the body of the last request with this method and path, or null when there was none,
  // in which case the comparisons that follow fail.
  auto posted = [&](const std::string& method, const std::string& path) {
    Json out;
    for (const auto& j : fake.journal())
      if (j["method"] == method && j["path"] == path) out = Json::parse(j["body"].get<std::string>());
    return out;
  };
  // The journal starts empty and the named pending reviews are there each time.
  auto fresh = [&](Json more = Json::array()) {
    fake.reset();
    Json routes = Json::array({
        {{"first", true}, {"method", "GET"}, {"path", base + "/reviews/55"},
         {"json", {{"id", 55}, {"state", "PENDING"}, {"body", "Looks mostly fine"}, {"comments_count", 2}}}},
        {{"first", true}, {"method", "GET"}, {"path", base + "/reviews/56"},
         {"json", {{"id", 56}, {"state", "PENDING"}, {"body", ""}, {"comments_count", 0}}}},
        {{"first", true}, {"method", "POST"}, {"path", base + "/reviews/57"}, {"json", {{"id", 57}}}},
    });
    for (auto& r : more) routes.push_back(r);
    fake.script(routes);
  };

  // Into the pending review 55: its text goes along unchanged, and the reference comes back
  // as the number of the review the host answered with.
  fresh();
  // Joining sends a new pending review and not a change to 55. Its body must repeat the text of
  // 55, which would otherwise be lost from the review.
  auto joined = g.add_comment(key(), {head, std::string("55"), "More", anchor, std::nullopt, model::CommentMode::Review}, "alice");
  ASSERT_TRUE(joined) << joined.error().to_string();
  auto sent = posted("POST", base + "/reviews");
  EXPECT_EQ(sent["event"], "PENDING");
  EXPECT_EQ(sent["body"], "Looks mostly fine");
  EXPECT_TRUE(joined->added.pending);
  ASSERT_TRUE(joined->pending_ref);
  // The caller has to keep the reference that comes back, because the number it passed in is no
  // longer the current one.
  EXPECT_NE(*joined->pending_ref, "55");

  // A single comment beside a pending review that holds nothing yet goes ahead on its own.
  fresh();
  // Review 56 has a comment count of 0, so the refusal that met the single comment beside a filled
  // pending review does not apply.
  auto single = g.add_comment(key(), {head, std::string("56"), "Now", anchor, std::nullopt, model::CommentMode::Single}, "alice");
  ASSERT_TRUE(single) << single.error().to_string();
  EXPECT_EQ(posted("POST", base + "/reviews")["event"], "COMMENT");
  EXPECT_FALSE(single->added.pending);
  // The pending review was not touched, so its own reference is handed back unchanged.
  EXPECT_EQ(single->pending_ref, "56");

  // A reply to an issue comment is a new issue comment, never a reply to a line.
  fresh();
  auto to_issue = g.add_comment(key(), {head, std::nullopt, "Re", std::nullopt, std::string("i17"), model::CommentMode::Single}, "alice");
  ASSERT_TRUE(to_issue) << to_issue.error().to_string();
  // The whole journal is one POST: neither the reviews nor the diff are needed for the main
  // conversation.
  EXPECT_EQ(paths_of(fake.journal()), std::vector<std::string>{"POST /api/v1/repos/o/r/issues/7/comments"});
  EXPECT_EQ(to_issue->added.comment_id.front(), 'i');

  // A comment verdict with a blank summary publishes the pending review it names.
  fresh();
  gitea::Progress progress;
  // Without a reference a blank comment review is refused as empty. Here the pending review may
  // hold comments, so publishing it is enough, and the blank text is sent as it was given.
  ASSERT_TRUE(g.submit_review(key(), model::ReviewEvent::Comment, "  ", head, std::string("57"), "alice", progress));
  EXPECT_EQ(posted("POST", base + "/reviews/57"), (Json{{"event", "COMMENT"}, {"body", "  "}}));

  // The host takes the review but its comments cannot be read back: posted, not identified.
  fresh(Json::array({
      {{"first", true}, {"method", "POST"}, {"path", base + "/reviews"}, {"json", {{"id", 4242}}}},
      {{"first", true}, {"method", "GET"}, {"path", base + "/reviews/4242/comments"}, {"status", 500}},
  }));
  auto unknown = g.add_comment(key(), {head, std::nullopt, "Where?", anchor, std::nullopt, model::CommentMode::Single}, "alice");
  // The result is a success without ids. An error would tell the caller that nothing was posted
  // and invite the same comment a second time.
  ASSERT_TRUE(unknown) << unknown.error().to_string();
  EXPECT_EQ(unknown->added.comment_id, "");
  EXPECT_FALSE(unknown->added.thread_id);
  EXPECT_FALSE(unknown->added.pending);
  EXPECT_FALSE(unknown->pending_ref);
}

// The host's words for a changed file become the model's, and a file whose only zero byte
// lies past the first 8,000 is text.
TEST(GiteaFiles, TheListsStatusWordsAndALateZeroByte) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto g = c.client();
  // The rows also carry odd members: a negative count on "b", an old name on the merely added "d",
  // and a last entry with no file name.
  fake.script(Json::array({
      {{"first", true}, {"method", "GET"}, {"prefix", "/api/v1/repos/o/r/pulls/7/files"},
       {"json", Json::array({{{"filename", "a"}, {"status", "removed"}},
                             {{"filename", "b"}, {"status", "changed"}, {"additions", 2}, {"deletions", -1}},
                             {{"filename", "c"}, {"status", "copied"}, {"previous_filename", "z"}},
                             {{"filename", "d"}, {"status", "added"}, {"previous_filename", "y"}},
                             {{"status", "renamed"}, {"previous_filename", ""}}})}},
  }));
  auto files = g.files(key(), {});
  ASSERT_TRUE(files) << files.error().to_string();
  ASSERT_EQ(files->size(), 5u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a", "deleted"}, {"b", "modified"}, {"c", "copied"}, {"d", "added"}, {"", "renamed"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*files)[i].path, want[i].first) << i;
    EXPECT_EQ((*files)[i].status, want[i].second) << i;
    EXPECT_EQ((*files)[i].comments, 0u) << i;
  }
  EXPECT_EQ((*files)[1].additions, 2u);
  // A negative count is read as 0, while the additions beside it are kept.
  EXPECT_EQ((*files)[1].deletions, 0u);
  EXPECT_EQ((*files)[2].old_path, "z");
  // An old name is taken for copies and renames. The added file has one in the answer too, but it
  // is not passed on.
  EXPECT_FALSE((*files)[3].old_path);
  EXPECT_EQ((*files)[4].old_path, std::optional<std::string>(""));

  std::string late(10'000, 'a');
  // The zero byte at index 9,000 lies beyond the part that is examined, so the file counts as
  // text.
  late[9'000] = '\0';
  std::string early = late;
  // Index 7,999 is the 8,000th byte, the last one examined. Together the two files pin the limit
  // from both sides.
  early[7'999] = '\0';
  fake.script(Json::array({{{"path", "/api/v1/repos/o/r/raw/late.txt?ref=main"}, {"body", late}},
                           {{"path", "/api/v1/repos/o/r/raw/early.bin?ref=main"}, {"body", early}}}));
  auto text = g.blob(key(), "late.txt", "main");
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(text->size, 10'000u);
  EXPECT_FALSE(text->binary);
  ASSERT_TRUE(text->text);
  // The full text is handed over, zero byte included, and is not cut at it.
  EXPECT_EQ(text->text->size(), 10'000u);
  auto binary = g.blob(key(), "early.bin", "main");
  ASSERT_TRUE(binary) << binary.error().to_string();
  EXPECT_TRUE(binary->binary);
  // For a binary file the content is left out and the flag is set instead.
  EXPECT_FALSE(binary->text);
}

TEST(GiteaComments, AResolveAnswered404AfterTheWordLeftDropsItFromTheAccount) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  testing::TempDir dir;
  accounts::Accounts store(dir.path());
  auto account = model::ForgeAccount::draft("gt-0000beef", model::ForgeKind::Gitea, "gitea.test");
  account.features = {"resolve", "replies", "multiline"};
  {
    std::lock_guard lock(accounts::LOCK);
    ASSERT_TRUE(store.save({account}));
  }
  // The client goes by the words it was given and not by the server, so it still believes
  // resolving is offered and sends the request.
  c.features = account.features;
  // The server was upgraded without resolving: its description and its route both lack it.
  fake.post("/gitea", {{"features", {"replies", "multiline"}}});
  auto sent = c.client().resolve(key(), "101", true);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, ForgeError::Kind::NotFound);
  // The caller's part after a failed resolve: the description is read again, the missing word is
  // dropped from the stored account, and the bare 404 turns into a message about the server.
  auto shown = gitea_features::on_not_found(sent.error(), c.http, dir.path(), account, "resolve");
  EXPECT_EQ(shown.to_string(), "bad:this isn't available on this server any more; reload the pull request");
  // The other words stay and keep their order.
  EXPECT_EQ(store.get(account.id)->features, (std::vector<std::string>{"replies", "multiline"}));
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

TEST(GiteaHistory, TimelineCommitsCommitDiffAndBlobs) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto g = c.client();
  // A server without the timeline list: no events, no error.
  auto none = g.timeline(key());
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->empty());
  // The body of a push entry is itself JSON text. Two commit ids in a forced push give before and
  // after, a single one gives before alone, and without the flag the ids are counted. A body that
  // cannot be read leaves a bare "commits" event. A review's blank text is left out, and the plain
  // comment, number 8, gives no event at all.
  Json items = Json::array({
      {{"id", 1}, {"type", "close"}, {"user", {{"login", "bob"}}}, {"created_at", "t1"}},
      {{"id", 2}, {"type", "pull_push"}, {"body", R"({"is_force_push":true,"commit_ids":["aaa","bbb"]})"}},
      {{"id", 3}, {"type", "pull_push"}, {"body", R"({"is_force_push":true,"commit_ids":["aaa"]})"}},
      {{"id", 4}, {"type", "pull_push"}, {"body", "not json"}},
      {{"id", 5}, {"type", "pull_push"}, {"body", R"({"commit_ids":["a","b","c"]})"}},
      {{"id", 6}, {"type", "review"}, {"body", "   "}},
      {{"id", 7}, {"type", "review"}, {"body", " ok "}},
      {{"id", 8}, {"type", "comment"}},
      {{"id", 9}, {"type", "merge_pull"}, {"user", nullptr}},
  });
  fake.script(Json::array({{{"prefix", "/api/v1/repos/o/r/issues/7/timeline"}, {"json", items}},
                           {{"prefix", "/api/v1/repos/o/r/pulls/7/commits"},
                            {"json", Json::array({{{"sha", "A"}, {"commit", {{"message", "First\n\n  Second para.  \n"},
                                                                              {"author", {{"name", "Bob"}, {"date", "d"}}}}},
                                                   {"author", {{"login", "bob"}}}},
                                                  {{"sha", "B"}, {"commit", {{"message", "One line"}}}, {"created", "c"}},
                                                  {{"sha", "C"}}})}},
                           {{"path", "/api/v1/repos/o/r/git/commits/abc.diff"}, {"body", "diff --git a/x b/x\n"}},
                           {{"path", "/api/v1/repos/o/r/raw/dir/a%20b.txt?ref=main"}, {"body", "hello"}}}));
  auto events = g.timeline(key());
  ASSERT_TRUE(events) << events.error().to_string();
  // An ordered JSON type keeps the members in the order the model writes them, which the text
  // comparison below depends on.
  nlohmann::ordered_json shown = nlohmann::ordered_json::array();
  for (const auto& e : *events) shown.push_back(model::to_json(e));
  EXPECT_EQ(shown.dump(),
            R"([{"id":"t1","kind":"closed","actor":{"login":"bob"},"at":"t1"},)"
            R"({"id":"t2","kind":"forcePush","actor":null,"at":"","before":"aaa","after":"bbb"},)"
            R"({"id":"t3","kind":"forcePush","actor":null,"at":"","before":"aaa"},)"
            R"({"id":"t4","kind":"commits","actor":null,"at":""},)"
            R"({"id":"t5","kind":"commits","actor":null,"at":"","count":3},)"
            R"({"id":"t6","kind":"review","actor":null,"at":""},)"
            R"({"id":"t7","kind":"review","actor":null,"at":"","text":" ok "},)"
            R"({"id":"t9","kind":"merged","actor":null,"at":""}])");
  auto commits = g.commits(key());
  ASSERT_TRUE(commits);
  ASSERT_EQ(commits->size(), 3u);
  // The host lists A, B, C and the result is C, B, A, so the indexes below count from the other
  // end.
  EXPECT_EQ((*commits)[0].sha, "C");
  // The second commit has no author date and falls back to the "created" member.
  EXPECT_EQ((*commits)[1].authored_at, "c");
  // The message is split at its first line: that is the title, and the rest becomes the body with
  // the blanks around it removed.
  EXPECT_EQ(model::to_json((*commits)[2]).dump(),
            R"({"sha":"A","title":"First","body":"Second para.","author":{"login":"bob"},"authorName":"Bob","authoredAt":"d"})");
  EXPECT_EQ(*g.commit_diff(key(), "abc"), "diff --git a/x b/x\n");
  // The slashes of the path stay separators and the blank becomes "%20", as the scripted address
  // shows.
  auto blob = g.blob(key(), "dir/a b.txt", "main");
  ASSERT_TRUE(blob) << blob.error().to_string();
  EXPECT_EQ(blob->size, 5u);
  EXPECT_FALSE(blob->binary);
  EXPECT_EQ(blob->text, "hello");
  // Another failure of the timeline than a missing list is reported.
  fake.script(Json::array({{{"prefix", "/api/v1/repos/o/r/issues/7/timeline"}, {"status", 500}}}));
  EXPECT_FALSE(g.timeline(key()));
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

TEST(GiteaMeta, LabelsMilestonesIssuesPeopleAndCreation) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto g = c.client();
  // The third label has an id that is not a number. It can be listed by name, but there is nothing
  // to send for it.
  Json labels = Json::array({{{"id", 3}, {"name", "bug"}, {"color", "#ee0701"}}, {{"id", 7}, {"name", "docs"}, {"color", "#"}},
                             {{"id", "x"}, {"name", "odd"}}});
  fake.script(Json::array({{{"path", "/api/v1/repos/o/r/labels?limit=100"}, {"json", labels}},
                           {{"method", "PUT"}, {"path", "/api/v1/repos/o/r/issues/7/labels"}, {"json", Json::array()}},
                           {{"method", "PATCH"}, {"path", "/api/v1/repos/o/r/issues/7"}, {"json", Json::object()}},
                           {{"path", "/api/v1/repos/o/r/milestones?state=open&limit=100"},
                            {"json", Json::array({{{"id", 12}, {"title", "v1"}}, {{"title", "no id"}}})}},
                           {{"method", "GET"}, {"path", "/api/v1/repos/o/r/issues/7"}, {"json", {{"milestone", {{"id", 12}, {"title", "v1"}}}}}},
                           {{"prefix", "/api/v1/repos/o/r/issues?"},
                            {"json", Json::array({{{"number", 42}, {"title", "Crash"}, {"state", "open"}, {"pull_request", nullptr}},
                                                  {{"number", 43}, {"title", "Fix"}, {"state", "closed"}, {"pull_request", Json::object()}},
                                                  {{"title", "no number"}}})}},
                           {{"method", "POST"}, {"path", "/api/v1/repos/o/r/pulls/7/requested_reviewers"}, {"status", 422},
                            {"json", {{"message", "not a collaborator"}}}},
                           {{"method", "DELETE"}, {"path", "/api/v1/repos/o/r/pulls/7/requested_reviewers"}, {"status", 204}},
                           {{"path", "/api/v1/repos/o/r/reviewers"}, {"json", Json::array({{{"login", "carol"}, {"avatar_url", ""}}})}},
                           {{"method", "POST"}, {"path", "/api/v1/repos/o/r/pulls"}, {"status", 409}, {"json", {{"message", "exists"}}}}}));
  // Collects the bodies of one method in order, so that both the content and the number of writes
  // are compared.
  auto bodies = [&](std::string method) {
    std::vector<std::string> out;
    for (const auto& j : fake.journal())
      if (j["method"] == method) out.push_back(j["body"].get<std::string>());
    return out;
  };
  // The host wants label ids, so the names are looked up first and sent in the order given: docs
  // and bug become 7 and 3. The milestone arrives as text and is sent as the number 12.
  ASSERT_TRUE(g.labels_set(key(), std::vector<std::string>{"docs", "bug"}, std::optional<std::string>("12")));
  EXPECT_EQ(bodies("PUT"), std::vector<std::string>{R"({"labels":[7,3]})"});
  EXPECT_EQ(bodies("PATCH"), std::vector<std::string>{R"({"milestone":12})"});
  // The labels command's Gitea arm is this one: the same writes for the same change.
  {
    ForgeState state(http::Http::with_timeout(std::chrono::seconds(10)));
    // The state has an http client of its own, so it needs the same certificate file and address
    // mapping as the test's Client.
    state.http.set_test_hooks({testing::fake_certs().ca, {"gitea.test:443:127.0.0.1:" + std::to_string(fake.port())}});
    Ctx ctx;
    ctx.key = key();
    ctx.account = model::ForgeAccount::draft(c.auth.id, model::ForgeKind::Gitea, c.host);
    ctx.auth = c.auth;
    fake.reset();
    fake.script(Json::array({{{"path", "/api/v1/repos/o/r/labels?limit=100"}, {"json", labels}},
                             {{"method", "PUT"}, {"path", "/api/v1/repos/o/r/issues/7/labels"}, {"json", Json::array()}},
                             {{"method", "PATCH"}, {"path", "/api/v1/repos/o/r/issues/7"}, {"json", Json::object()}}}));
    meta::Milestone cleared;
    // Clearing is a value of its own, apart from leaving the milestone alone, and is sent to the
    // host as milestone 0.
    cleared.change = meta::Milestone::Change::Cleared;
    ASSERT_TRUE(dispatch::op::set_labels(state, ctx, std::vector<std::string>{"bug"}, cleared));
    EXPECT_EQ(bodies("PUT"), std::vector<std::string>{R"({"labels":[3]})"});
    EXPECT_EQ(bodies("PATCH"), std::vector<std::string>{R"({"milestone":0})"});
  }
  fake.reset();
  fake.script(Json::array({{{"path", "/api/v1/repos/o/r/labels?limit=100"}, {"json", labels}},
                           {{"method", "PUT"}, {"path", "/api/v1/repos/o/r/issues/7/labels"}, {"json", Json::array()}},
                           {{"method", "PATCH"}, {"path", "/api/v1/repos/o/r/issues/7"}, {"json", Json::object()}}}));
  // A bad milestone is read once the labels are written: they stay, and no milestone is sent.
  EXPECT_EQ(g.labels_set(key(), std::vector<std::string>{"bug"}, std::optional<std::string>("12a")).error().to_string(),
            "bad:invalid milestone");
  EXPECT_EQ(bodies("PUT"), std::vector<std::string>{R"({"labels":[3]})"});
  EXPECT_TRUE(bodies("PATCH").empty());
  // An unknown label is refused before any write.
  fake.reset();
  fake.script(Json::array({{{"path", "/api/v1/repos/o/r/labels?limit=100"}, {"json", labels}},
                           {{"method", "PATCH"}, {"path", "/api/v1/repos/o/r/issues/7"}, {"json", Json::object()}}}));
  // The names are resolved before the first write, so one unknown name stops the whole change. The
  // label with the unusable id is reported as unknown too.
  EXPECT_EQ(g.labels_set(key(), std::vector<std::string>{"nope"}, std::nullopt).error().to_string(), "bad:unknown label nope");
  EXPECT_EQ(g.labels_set(key(), std::vector<std::string>{"odd"}, std::nullopt).error().to_string(), "bad:unknown label odd");
  EXPECT_TRUE(bodies("PUT").empty());
  // No labels given means they are left as they are, while an empty milestone clears the current
  // one. The write is the same 0 that the labels command sends.
  ASSERT_TRUE(g.labels_set(key(), std::nullopt, std::optional<std::string>()));
  EXPECT_EQ(bodies("PATCH"), std::vector<std::string>{R"({"milestone":0})"});
}

TEST(GiteaMeta, OptionsSearchPeopleCreateAndEdit) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  auto g = c.client();
  // The read of the issue itself fails here. It supplies just the current choice, so the label
  // options must still come back.
  fake.script(Json::array({{{"path", "/api/v1/repos/o/r/labels?limit=100"},
                            {"json", Json::array({{{"id", 3}, {"name", "bug"}, {"color", "##ee0701"}, {"description", "d"}}})}},
                           {{"path", "/api/v1/repos/o/r/milestones?state=open&limit=100"},
                            {"json", Json::array({{{"id", 12}, {"title", "v1"}}, {{"title", "no id"}}})}},
                           {{"method", "GET"}, {"path", "/api/v1/repos/o/r/issues/7"}, {"status", 500}},
                           {{"prefix", "/api/v1/repos/o/r/issues?"},
                            {"json", Json::array({{{"number", 42}, {"title", "Crash"}, {"state", "open"}, {"pull_request", nullptr}},
                                                  {{"number", 43}, {"title", "Fix"}, {"state", "closed"}, {"pull_request", Json::object()}},
                                                  {{"title", "no number"}}})}},
                           {{"method", "POST"}, {"path", "/api/v1/repos/o/r/pulls/7/requested_reviewers"}, {"status", 422},
                            {"json", {{"message", "not a collaborator"}}}},
                           {{"method", "DELETE"}, {"path", "/api/v1/repos/o/r/pulls/7/requested_reviewers"}, {"status", 204}},
                           {{"path", "/api/v1/repos/o/r/reviewers"}, {"json", Json::array({{{"login", "carol"}, {"avatar_url", ""}}})}},
                           {{"method", "POST"}, {"path", "/api/v1/repos/o/r/pulls"}, {"status", 409}, {"json", {{"message", "exists"}}}}}));
  // The label choices and the issue search as the metadata commands ask them of this host.
  ForgeState state(http::Http::with_timeout(std::chrono::seconds(10)));
  state.http.set_test_hooks({testing::fake_certs().ca, {"gitea.test:443:127.0.0.1:" + std::to_string(fake.port())}});
  Ctx ctx;
  ctx.key = key();
  ctx.account = model::ForgeAccount::draft(c.auth.id, model::ForgeKind::Gitea, c.host);
  ctx.auth = c.auth;
  // Three reads make up one answer. The two lists are filled from theirs, and the failed third
  // shows as a null "current" instead of an error.
  auto options = dispatch::op::label_options(state, ctx);
  ASSERT_TRUE(options) << options.error().to_string();
  EXPECT_EQ(meta::to_json(*options), R"({"labels":[{"name":"bug","color":"ee0701","description":"d"}],"milestones":[{"id":"12","title":"v1"}],"current":null})");
  // Leading "#" characters are taken off, so "##42" searches for 42. The entry without a number is
  // dropped, and a null "pull_request" marks an issue while an object marks a pull request.
  auto found = dispatch::op::issues(ctx.forge(state), key(), "##42");
  ASSERT_TRUE(found) << found.error().to_string();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ(((*found)[0].number), 42u);
  EXPECT_EQ((*found)[0].title, "Crash");
  EXPECT_EQ((*found)[0].state, "open");
  EXPECT_FALSE((*found)[0].is_pr);
  EXPECT_EQ((*found)[1].number, 43u);
  EXPECT_TRUE((*found)[1].is_pr);
  EXPECT_EQ(fake.journal().back()["path"], "/api/v1/repos/o/r/issues?q=42&type=all&state=all&limit=10");
  // Reviewers: the removal is sent although the addition was refused; each half says its own.
  model::PrDetail current;
  // These are the current assignees, which the change below is worked out from; "Alice" is
  // capitalised on purpose to show that case does not matter.
  current.assignees = {{"Alice", std::nullopt}, {"bob", std::nullopt}};
  // For reviewers the two halves are separate requests with results of their own: the 422 of the
  // first does not keep the second from being sent.
  auto [added, removed] = g.people_change(key(), true, {"x"}, {"y"}, current);
  EXPECT_EQ(added.error().to_string(), "bad:HTTP 422: not a collaborator");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->confirmed());
  // Assignees are written as one complete list. Starting from Alice and bob, "BOB" is already
  // there, carol is added and "alice" removes Alice, which leaves bob and carol, with bob's
  // existing spelling kept.
  auto [a2, r2] = g.people_change(key(), false, {"BOB", "carol"}, {"alice"}, current);
  ASSERT_TRUE(a2);
  EXPECT_EQ(fake.journal().back()["body"], R"({"assignees":["bob","carol"]})");
  auto people = g.people_candidates(key(), true);
  ASSERT_TRUE(people);
  ASSERT_EQ(people->size(), 1u);
  // An empty avatar address in the answer becomes no address.
  EXPECT_FALSE((*people)[0].avatar_url);
  // Editing only the description sends it alone.
  fake.script(Json::array({{{"method", "PATCH"}, {"path", "/api/v1/repos/o/r/pulls/7"}, {"json", Json::object()}}}));
  // The plan holds the title and then the description; the empty title means it is not to be
  // changed and must not be sent as an empty text.
  auto edited = dispatch::op::edit(state, ctx, edit::Plan{std::nullopt, std::string("new text")});
  ASSERT_TRUE(edited) << edited.error().to_string();
  EXPECT_TRUE(edited->confirmed());
  EXPECT_EQ(fake.journal().back()["method"], "PATCH");
  EXPECT_EQ(fake.journal().back()["body"], R"({"body":"new text"})");
  EXPECT_EQ(g.default_branch("o/r"), std::nullopt);  // the fake's repository names none
  // An empty or non-text default branch is none; a named one is taken.
  for (auto [answer, want] : std::vector<std::pair<Json, std::optional<std::string>>>{
           {Json{{"default_branch", ""}}, std::nullopt},
           {Json{{"default_branch", 3}}, std::nullopt},
           {Json{{"default_branch", "develop"}}, std::string("develop")}}) {
    fake.script(Json::array({{{"method", "GET"}, {"path", "/api/v1/repos/o/r"}, {"json", answer}}}));
    EXPECT_EQ(g.default_branch("o/r"), want) << answer.dump();
  }
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

TEST(GiteaProbe, TheFakeAsGiteaForgejoOrNoServerAtAll) {
  testing::FakeHost fake("gitea", true);
  Client c(fake);
  // Gives the probe's result or its error as one text, so that the success and failure cases are
  // compared alike.
  auto shown = [&] {
    auto p = probe(c.http, model::ForgeKind::Gitea, "gitea.test");
    return p ? to_json(*p).dump() : p.error().to_string();
  };
  EXPECT_EQ(shown(), R"({"apiBase":"https://gitea.test/api/v1","version":"1.22.3","deviceFlow":false,"flavor":"gitea"})");
  fake.post("/gitea", {{"flavor", "forgejo"}});
  // The server's flavor is reported beside the version, which is passed on whole, including the
  // Gitea version it names after the "+".
  EXPECT_EQ(shown(), R"({"apiBase":"https://gitea.test/api/v1","version":"8.0.1+gitea-1.22.3","deviceFlow":false,"flavor":"forgejo"})");
  fake.post("/gitea", {{"flavor", "none"}});
  // A 404 here means that the address is no such server, so the message names the address and the
  // status instead of a missing page.
  EXPECT_EQ(shown(), "notfound:https://gitea.test does not look like a Gitea or Forgejo server (HTTP 404)");
  // The probe carries no token.
  for (const auto& j : fake.journal()) EXPECT_FALSE(j["headers"].contains("authorization")) << j["path"];
}

}  // namespace
}  // namespace kivo::forge
