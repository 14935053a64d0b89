// The Bitbucket Cloud client against its fake at api.bitbucket.org (connect-to and the test
// authority): the inbox's request ration and its five-minute cache, short hashes completed
// by prefix, the addresses of projects, and an account's removal clearing its caches.
#include <gtest/gtest.h>

#include <tuple>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/temp_dir.hpp"
#include "forge/accounts/host.hpp"
#include "forge/dispatch/workflow.hpp"
#include "forge/forge.hpp"
#include "forge/signin.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/providers/bitbucket/review.hpp"
#include "platform/json/json.hpp"
#include "forge/providers/bitbucket/workflow.hpp"

namespace kivo::forge::bitbucket {
namespace {

using model::ForgeKind;

// Fixture the tests share: a fake TLS host, an HTTP client steered to it, and credentials that
// both sides agree on. The constructor reads the fake's port and hands it the token, so the fake
// has to be up before the body runs. Counts taken with sent() cover the client's own requests; the
// set-up posts to the fake do not show in them, which is why a first look-up can be expected to
// read exactly 1.
struct Cloud {
  testing::FakeHost fake{"bitbucket", true};
  http::Http client = http::Http::with_timeout(std::chrono::seconds(10));
  http::Auth auth;
  std::string account = "bb-test-account";

  explicit Cloud(const Json& state = Json::object()) {
    // The entry maps api.bitbucket.org port 443 to the fake's local port, so requests keep their
    // real addresses and host name while the connection goes to 127.0.0.1. The certificate is
    // still checked against that real name, hence the test authority passed beside it.
    client.set_test_hooks({testing::fake_certs().ca, {"api.bitbucket.org:443:127.0.0.1:" + std::to_string(fake.port())}});
    // The caller's state is copied and the token added last, so a test's own state cannot leave
    // the fake expecting another token than the one in auth.
    Json s = state;
    s["token"] = "ATATT-cloud-test";
    fake.post("/bitbucket", s);
    // The budget of 900 leaves ordinary tests far from the limit; the budget test lowers it to ten
    // to reach it.
    auth = http::Auth{account, "ATATT-cloud-test", *accounts::api_origin(ForgeKind::Bitbucket, "bitbucket.org"),
                      std::string("ann@example.com"), std::nullopt, http::Budget{900, false}};
    // The caches belong to the process, not to this object, and each Cloud uses the same account
    // id. Without this call an inbox or workspace list left by an earlier test would answer here
    // and the exact request counts would come out too low.
    forget_account(account);
  }
  // The result is built from pointers to this object's client and auth, so it must not be used
  // after the Cloud is gone. The cast is there because the method is const while the pointer it
  // passes is not; a test that changes auth, as the budget test does, affects the next bb() call
  // too.
  Bitbucket bb() const { return Bitbucket{const_cast<http::Http*>(&client), &auth, "bitbucket.org", account}; }
  std::size_t sent() { return fake.journal().size(); }
};

// The clock is an argument of inbox_at, so the cache's age limits can be tested to the millisecond
// without waiting. Each step compares the running total of requests: a total that stands still
// means a cached answer, a rise shows what the recomputation cost.
TEST(BitbucketCloud, InboxKeepsToItsRationAndAnswersFromTheCacheForFiveMinutes) {
  Json prs = Json::object();
  // w1 stands last in the host's order and only five of the six workspaces are asked, yet the
  // check on the encoded uuid needs a request to w1. Simply taking the first five as listed would
  // therefore fail this test.
  std::vector<std::string> spaces = {"w6", "w5", "w4", "w3", "w2", "w1"};
  // Twelve pull requests, one in each of twelve repositories, name the signed-in user as reviewer.
  // One per repository makes the found total equal the number of repositories searched: ten of
  // twelve gives 10.
  for (int i = 1; i <= 12; ++i)
    prs[fmt::format("w1/r{}#{}", i, i)] = {{"title", "t"}, {"author", "{0b0b0000-0000-4000-8000-0000000000b0}"},
                                             {"reviewers", {"{5d1a0000-0000-4000-8000-00000000a11c}"}},
                                             {"participants", Json::array()}, {"head", "aa"}, {"base", "bb"},
                                             {"updatedOn", "2026-03-01T10:00:00Z"}, {"files", 0}, {"comments", 0},
                                             {"draft", false}};
  // The signed-in user's own draft sits in another workspace than the recent repositories, so it
  // can be found only through the workspace search.
  prs["w2/own#1"] = {{"title", "mine"}, {"author", "{5d1a0000-0000-4000-8000-00000000a11c}"},
                     {"reviewers", Json::array()}, {"participants", Json::array()}, {"head", "aa"}, {"base", "bb"},
                     {"updatedOn", "2026-03-01T10:00:00Z"}, {"files", 0}, {"comments", 0}, {"draft", true}};
  Cloud cloud({{"workspaces", spaces}, {"prs", prs}});
  // Counting down leaves w1/r1 as the newest entry, because remember_repo puts the latest
  // repository in front. Twelve entries are two more than one inbox may search.
  for (int i = 12; i >= 1; --i) remember_repo(cloud.account, fmt::format("w1/r{}", i));

  std::uint64_t t0 = 1'000'000'000;
  auto first = inbox_at(cloud.bb(), std::nullopt, false, t0);
  ASSERT_TRUE(first) << first.error().to_string();
  // The user, the workspaces, five of six workspaces and ten of twelve repositories.
  EXPECT_EQ(cloud.sent(), 17u);
  // The inbox has five sections even when some are empty, and the checks below read them by
  // position: needsReview at 0 and drafts at 4.
  ASSERT_EQ(first->size(), 5u);
  EXPECT_EQ((*first)[0].id, "needsReview");
  EXPECT_EQ((*first)[0].total, 10u);
  // Two remembered repositories were left unsearched, so the total of 10 is a lower bound and the
  // section has to say so.
  EXPECT_TRUE((*first)[0].truncated);
  EXPECT_EQ((*first)[4].id, "drafts");
  ASSERT_EQ((*first)[4].items.size(), 1u);
  EXPECT_EQ((*first)[4].items[0].key, "bitbucket.org/w2/own#1");
  // The uuid in braces reaches the path encoded.
  bool braces = false;
  for (const auto& r : cloud.fake.journal())
    braces = braces || r["path"].get<std::string>().starts_with("/2.0/workspaces/w1/pullrequests/%7B5d1a0000-");
  EXPECT_TRUE(braces);

  // One millisecond short of the 300,000 that make five minutes, so the stored inbox answers and
  // the total stays at 17.
  ASSERT_TRUE(inbox_at(cloud.bb(), std::nullopt, false, t0 + 299'999));
  EXPECT_EQ(cloud.sent(), 17u);
  // Five minutes on it is computed again; the workspaces are kept for an hour: the user
  // (answered not modified), five and ten.
  ASSERT_TRUE(inbox_at(cloud.bb(), std::nullopt, false, t0 + 300'000));
  EXPECT_EQ(cloud.sent(), 17u + 16u);
  // With the short age asked for, an inbox a minute old is computed again.
  ASSERT_TRUE(inbox_at(cloud.bb(), std::nullopt, true, t0 + 300'000 + 59'999));
  // The age runs from the recomputation at t0 + 300,000, not from the first inbox. At 59,999 ms
  // the stored answer still serves; one millisecond later it is 60,000 old and another 16 requests
  // bring the total to 49.
  EXPECT_EQ(cloud.sent(), 17u + 16u);
  ASSERT_TRUE(inbox_at(cloud.bb(), std::nullopt, true, t0 + 300'000 + 60'000));
  EXPECT_EQ(cloud.sent(), 17u + 16u + 16u);

  // Removing the account drops its inbox, workspaces and recent repositories.
  forget_account(cloud.account);
  // The inbox map has a pair as its key with the account first, so its entries must be walked,
  // while the other two maps can be asked for the account directly.
  with_caches([&](Caches& c) {
    EXPECT_FALSE(c.recent.contains(cloud.account));
    EXPECT_FALSE(c.workspaces.contains(cloud.account));
    for (const auto& [k, v] : c.inbox) EXPECT_NE(k.first, cloud.account);
  });
}

TEST(BitbucketCloud, FilteredInboxSearchesTenRepositoriesAndMarksMoreAsCut) {
  Cloud cloud;
  std::vector<std::string> ten, eleven;
  // The loop puts r0 to r9 into the first list and only r10 into the second; the insert below then
  // places the ten in front, so the two filters differ by exactly one repository.
  for (int i = 0; i < 11; ++i) (i < 10 ? ten : eleven).push_back(fmt::format("team/r{}", i));
  eleven.insert(eleven.begin(), ten.begin(), ten.end());
  auto a = inbox(cloud.bb(), ten, false);
  ASSERT_TRUE(a) << a.error().to_string();
  // Ten is the limit itself and nothing was left out, so the mark must stay off; one more
  // repository turns it on.
  EXPECT_FALSE((*a)[0].truncated);
  // Same account, moments later and without clearing a cache: the answer for ten repositories must
  // not be handed out for eleven, or the cut mark would be missing.
  auto b = inbox(cloud.bb(), eleven, false);
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_TRUE((*b)[0].truncated);
}

TEST(BitbucketCloud, ShortHashCompletesByPrefixOnceAndRefusesAnotherCommit) {
  Cloud cloud;
  model::PrKey key{"bitbucket.org", "team/app", 7};
  // The keys of this map are a project and a short hash with no account in them, so an entry from
  // another test could answer here and spoil the count of one request.
  with_caches([](Caches& c) { c.full_hash.clear(); });
  auto full = full_sha(cloud.bb(), key, "c0ffee0");
  ASSERT_TRUE(full) << full.error().to_string();
  // The answer is the forty-character hash that the seven characters begin; the fake fills the
  // rest with zeros.
  EXPECT_EQ(*full, "c0ffee0000000000000000000000000000000000");
  EXPECT_EQ(cloud.sent(), 1u);
  ASSERT_TRUE(full_sha(cloud.bb(), key, "c0ffee0"));
  // The second call finds the completed hash in the map, so the total stays at one.
  EXPECT_EQ(cloud.sent(), 1u);
  // Long and empty hashes need no request.
  EXPECT_EQ(*full_sha(cloud.bb(), key, std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(*full_sha(cloud.bb(), key, ""), "");
  EXPECT_EQ(cloud.sent(), 1u);
  // The fake now answers abc1234 with a hash starting ffff. The client has to compare the answer
  // with the prefix it asked for, otherwise a later diff or file read would be about a different
  // commit.
  cloud.fake.post("/bitbucket", {{"commits", {{"abc1234", "ffff000000000000000000000000000000000000"}}}});
  EXPECT_EQ(full_sha(cloud.bb(), key, "abc1234").error().to_string(), "network:unexpected commit shape");
  // Text that is no hash never reaches an address.
  EXPECT_EQ(full_sha(cloud.bb(), key, "../x").error().to_string(), "network:unexpected commit shape");
  // The two maps are emptied whole once past their bound, then take the new entry.
  struct Bound {
    // The number of entries in a map before one more is added, and the number expected afterwards.
    std::size_t held, after;
  };
  // The size is tested before the insert, and only more than 2000 empties the map. With 2000 held
  // the new entry makes 2001; with 2001 held the map is cleared first and ends with 1.
  for (auto b : {Bound{2000, 2001}, Bound{2001, 1}}) {
    with_caches([&](Caches& c) {
      c.full_hash.clear();
      // The filler keys belong to another project, so the look-up that follows must miss and
      // really add an entry.
      for (std::size_t i = 0; i < b.held; ++i) c.full_hash[{"x/y", std::to_string(i)}] = "h";
    });
    ASSERT_TRUE(full_sha(cloud.bb(), key, "c0ffee1"));
    EXPECT_EQ(with_caches([](Caches& c) { return c.full_hash.size(); }), b.after) << b.held;
  }
  // The merge bases follow the same rule with a bound of 500: 500 held becomes 501, and 501 held
  // becomes 1. Their key has three parts, the project and the two commits.
  for (auto b : {Bound{500, 501}, Bound{501, 1}}) {
    with_caches([&](Caches& c) {
      c.merge_base.clear();
      for (std::size_t i = 0; i < b.held; ++i) c.merge_base[{"x/y", std::to_string(i), "b"}] = "h";
    });
    ASSERT_TRUE(merge_base(cloud.bb(), key, std::string(40, 'a'), std::string(40, 'b')));
    EXPECT_EQ(with_caches([](Caches& c) { return c.merge_base.size(); }), b.after) << b.held;
  }
}

// Addresses are worked out from the project text alone. The client here has no route to a fake and
// nothing is sent, so a refusal comes from the text and not from a host.
TEST(BitbucketCloud, ProjectsAreWorkspaceAndRepository) {
  http::Http client = http::Http::with_timeout(std::chrono::seconds(1));
  http::Auth auth;
  Bitbucket bb{&client, &auth, "bitbucket.org", "a"};
  EXPECT_EQ(*bb.repo_url_of("team/app"), "https://api.bitbucket.org/2.0/repositories/team/app");
  // Each of the two parts is encoded by itself: the slash between them stays, while the blank
  // becomes %20 and the # becomes %23. A bare # would start a fragment and cut the address short.
  EXPECT_EQ(*bb.repo_url_of("my team/a#b"), "https://api.bitbucket.org/2.0/repositories/my%20team/a%23b");
  for (auto bad : {"team", "team/app/extra"})
    EXPECT_EQ(bb.repo_url_of(bad).error().to_string(), "bad:Bitbucket projects are workspace/repository") << bad;
  EXPECT_TRUE(bb.pr_url({"bitbucket.org", "team/app", 17})->ends_with("/repositories/team/app/pullrequests/17"));
  // The same well-formed project is refused on a host other than bitbucket.org, so no address is
  // made up for a self-hosted server.
  Bitbucket self_hosted{&client, &auth, "bb.corp.test", "a"};
  EXPECT_TRUE(self_hosted.repo_url_of("team/app").error().to_string().starts_with("bad:"));
  // A slash and a tilde are encoded too, so the result can stand as one path segment or query
  // value whatever the text holds.
  EXPECT_EQ(enc("a+b/~c"), "a%2Bb%2F%7Ec");
}

// Every user object reads its login alike: the signed-in user by uuid under the login `me`
// gave, else the nickname (an empty one too), else the display name, else "ghost"; an avatar
// only over https.
TEST(BitbucketCloud, UsersReadTheirLoginFromUuidNicknameOrDisplayName) {
  Me ann{"{u1}", "ann"};
  struct Case {
    Json user;
    bool with_me;
    std::string login;
    std::optional<std::string> avatar;
  };
  // The first two cases differ only in whether the signed-in user is passed, which shows that a
  // uuid match outranks the nickname. A value that is no object at all, the number 5, must yield
  // "ghost" instead of throwing, and so must an empty object.
  const Case cases[] = {
      {{{"uuid", "{u1}"}, {"nickname", "other"}}, true, "ann", std::nullopt},
      {{{"uuid", "{u1}"}, {"nickname", "other"}}, false, "other", std::nullopt},
      {{{"uuid", ""}, {"nickname", "other"}}, true, "other", std::nullopt},
      {{{"nickname", ""}, {"display_name", "Ann"}}, false, "", std::nullopt},
      {{{"display_name", "Ann"}}, false, "Ann", std::nullopt},
      {Json::object(), true, "ghost", std::nullopt},
      {Json(5), false, "ghost", std::nullopt},
      {{{"nickname", "a"}, {"links", {{"avatar", {{"href", "https://b/a.png"}}}}}}, false, "a", "https://b/a.png"},
      {{{"nickname", "a"}, {"links", {{"avatar", {{"href", "http://b/a.png"}}}}}}, false, "a", std::nullopt},
      {{{"nickname", "a"}, {"links", {{"avatar", {{"href", 7}}}}}}, false, "a", std::nullopt},
  };
  for (const auto& c : cases) {
    // A null pointer stands for a signed-in user that is not known; no entry can then be matched
    // by uuid.
    auto u = user_of(c.user, c.with_me ? &ann : nullptr);
    EXPECT_EQ(u.login, c.login) << c.user.dump();
    EXPECT_EQ(u.avatar_url, c.avatar) << c.user.dump();
  }
  // The signed-in user itself: an empty nickname still wins over the display name.
  Cloud cloud;
  struct MeCase {
    Json answer;
    std::string uuid, login;
  };
  // The last answer has neither uuid nor names. me() still succeeds with both fields empty, unlike
  // user_of, which would fall back to "ghost".
  const MeCase mes[] = {
      {{{"uuid", "{u2}"}, {"nickname", ""}, {"display_name", "Ann"}}, "{u2}", ""},
      {{{"uuid", "{u3}"}, {"display_name", "Ann"}}, "{u3}", "Ann"},
      {{{"account_id", "x"}}, "", ""},
  };
  for (const auto& m : mes) {
    // Each round gives the fake a new answer to the user read while the account stays the same, so
    // me() has to take what the host says now and not the login of the round before.
    cloud.fake.script(Json::array({{{"path", "/2.0/user"}, {"first", true}, {"json", m.answer}}}));
    auto got = cloud.bb().me();
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->uuid, m.uuid) << m.answer.dump();
    EXPECT_EQ(got->login, m.login) << m.answer.dump();
  }
}

TEST(BitbucketCloud, RecentRepositoriesKeepTheNewestTwenty) {
  // This test uses an account id of its own and no Cloud, so it clears the entry itself, at the
  // start and again at the end.
  forget_account("recent");
  for (auto ignored : {"team", "team/app/x", "te am/app"}) remember_repo("recent", ignored);
  // Twenty-one repositories are one too many: adding a/21 pushes out a/1, the oldest, and leaves
  // a/21 down to a/2.
  for (int i = 1; i <= 21; ++i) remember_repo("recent", fmt::format("a/{}", i));
  // A repository already in the list moves to the front instead of appearing twice. The result is
  // a/5, a/21 and so on down to a/2, still twenty entries, with nothing more pushed out.
  remember_repo("recent", "a/5");
  // The lambda returns the list by value, so the checks below work on a copy and need no further
  // access to the shared caches.
  auto list = with_caches([](Caches& c) { return c.recent["recent"]; });
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front(), "a/5");
  EXPECT_EQ(list[1], "a/21");
  EXPECT_EQ(list.back(), "a/2");
  forget_account("recent");
}

// The probe decides whether a pull request differs from what was last seen, by its update time and
// its head commit. The three calls change nothing, then the head alone, then the time alone by one
// second; either difference is enough.
TEST(BitbucketCloud, ChangeProbeComparesTimeAndHeadPrefix) {
  Cloud cloud;
  model::PrKey key{"bitbucket.org", "team/app", 7};
  auto probe = [&](std::string at, std::string head) {
    return *changed(cloud.bb(), key, ci::Since{std::move(at), std::move(head)});
  };
  EXPECT_FALSE(probe("2026-03-01T10:00:00Z", "c0ffee0000070000000000000000000000000000"));
  EXPECT_TRUE(probe("2026-03-01T10:00:00Z", "deadbeef00000000000000000000000000000000"));
  EXPECT_TRUE(probe("2026-03-01T10:00:01Z", "c0ffee0000070000000000000000000000000000"));
  // An answer that is not JSON says what the reader found, and is no change either way.
  cloud.fake.script(Json::array({{{"prefix", "/2.0/repositories/team/app/pullrequests/7"}, {"body", "<html>oops"}}}));
  auto bad = changed(cloud.bb(), key, ci::Since{"2026-03-01T10:00:00Z", "c0ffee0000070000000000000000000000000000"});
  ASSERT_FALSE(bad);
  // The expected text is built with the same JSON reader the client uses, so the test holds the
  // client to passing the reader's message on without fixing its wording here.
  EXPECT_EQ(bad.error().to_string(), "network:unexpected response: " + kivo::json::parse_outside("<html>oops").error());
}

TEST(BitbucketCloud, ThreadsGroupRepliesUnderTheirRoot) {
  Me me{"{u1}", "ann"};
  // The list is out of order on purpose: reply 5 comes before its root 3, and 21 before 20.
  // Grouping must therefore not rely on having seen a root first.
  std::vector<Json> comments = {
      Json::parse(R"({"id": 5, "parent": {"id": 3}, "user": {"uuid": "{u1}", "nickname": "x"}, "content": {"raw": "r"},
                      "created_on": "t2", "updated_on": "t3"})"),
      Json::parse(R"({"id": 3, "user": {"uuid": "{u2}", "nickname": "bob"}, "content": {"raw": "root"},
                      "inline": {"path": "a.ts", "to": 9, "start_to": 7}, "created_on": "t1", "updated_on": "t1",
                      "resolution": {"type": "resolved"}})"),
      Json::parse(R"({"id": 8, "deleted": true, "content": {"raw": "gone"}})"),
      Json::parse(R"({"id": 9, "parent": {"id": 4}, "user": {"nickname": "carl"}, "content": {"raw": "orphan"}})"),
      // A deleted root with a reply still heads its thread, at its own place and resolution.
      Json::parse(R"({"id": 21, "parent": {"id": 20}, "user": {"uuid": "{u2}", "nickname": "bob"}, "content": {"raw": "still here"}})"),
      Json::parse(R"({"id": 20, "deleted": true, "user": {"uuid": "{u1}"}, "content": {"raw": "old"},
                      "inline": {"path": "b.ts", "from": 4, "to": null}, "resolution": {"type": "resolved"}})"),
  };
  auto threads = build_threads(comments, me, "ann");
  // Six comments give three threads, headed by 3, 4 and 20. Comment 8 is deleted and has no reply,
  // so it heads nothing and disappears.
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[2].id, "20");
  EXPECT_EQ(threads[2].side, "left");
  EXPECT_EQ(threads[2].line, 4u);
  EXPECT_TRUE(threads[2].resolved);
  ASSERT_EQ(threads[2].comments.size(), 2u);
  EXPECT_EQ(threads[2].comments[0].body, "_This comment was deleted._");
  // The deleted comment was written by the signed-in user, who may otherwise edit their own. Once
  // it is deleted that right is gone, and only the placeholder text stands in its place.
  EXPECT_FALSE(threads[2].comments[0].can_edit || threads[2].comments[0].can_delete);
  EXPECT_EQ(threads[2].comments[1].body, "still here");
  EXPECT_EQ(threads[0].id, "3");
  EXPECT_EQ(threads[0].side, "right");
  EXPECT_EQ(threads[0].line, 9u);
  EXPECT_EQ(threads[0].start_line, 7u);
  EXPECT_TRUE(threads[0].resolved);
  ASSERT_EQ(threads[0].comments.size(), 2u);
  // The host's nickname for this author is "x"; the uuid match replaces it with the signed-in
  // login, and the same match is what allows editing.
  EXPECT_EQ(threads[0].comments[1].author.login, "ann");
  EXPECT_TRUE(threads[0].comments[1].can_edit);
  // The reply was updated at t3 after being created at t2, so it counts as edited and carries the
  // later time.
  EXPECT_EQ(threads[0].comments[1].edited_at, "t3");
  EXPECT_FALSE(threads[0].comments[0].can_edit);
  // Comment 4 is not in the list. Its number, known from the reply's parent, still becomes the
  // thread's id, so the reply is kept rather than lost.
  EXPECT_EQ(threads[1].id, "4");
  EXPECT_EQ(threads[1].comments[0].body, "orphan");
}

}  // namespace
}  // namespace kivo::forge::bitbucket

namespace kivo::forge::bitbucket {
namespace {

// Counts the comments with exactly this text on team/app pull request 7, as the fake itself holds
// them. Asking the fake and not the client shows what was really stored, even when the client was
// told of a failure.
std::size_t summaries(testing::FakeHost& fake, const std::string& text) {
  std::size_t n = 0;
  auto all = fake.get("/bitbucket/comments");
  for (const auto& c : all["team/app#7"])
    if (c["content"]["raw"] == text) ++n;
  return n;
}

TEST(BitbucketCloud, RepeatedSubmissionAfterALostSummaryLeavesOneSummary) {
  // The fake stores the first posted comment but its answer does not arrive. The caller sees a
  // network error although the summary is there, so sending it blindly again would leave two.
  Cloud cloud(Json{{"dropCommentPosts", 1}});
  model::PrKey key{"bitbucket.org", "team/app", 7};
  std::string head = "c0ffee0000070000000000000000000000000000";
  model::SubmitProgress progress;
  // What the outbox notes before the first attempt.
  progress.first_attempt_ms = now_ms() - 1000;
  // The noted text lacks the line ending that the sent text carries. A retry has to recognise its
  // own summary despite such a difference at the end.
  progress.attempted = {"Ship it"};
  auto first = submit_review(cloud.bb(), key, model::ReviewEvent::Approve, "Ship it\r\n", head, progress);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, ForgeError::Kind::Network);
  EXPECT_EQ(summaries(cloud.fake, "Ship it\r\n"), 1u);
  // Marks that an earlier attempt may have reached the host. The next call then finds the stored
  // summary, takes it as its own and goes on to the approval, and the count stays at one.
  progress.may_have_posted = true;
  auto again = submit_review(cloud.bb(), key, model::ReviewEvent::Approve, "Ship it\r\n", head, progress);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(summaries(cloud.fake, "Ship it\r\n"), 1u);
  // The progress record now refers to the comment as "c:" followed by its number. This reference
  // is what lets later calls change the comment instead of searching or posting again.
  EXPECT_TRUE(progress.summary && progress.summary->starts_with("c:10"));
  std::size_t approvals = 0;
  // Adding the comparison counts one for each match. A single approval over both attempts shows
  // that the retry did not repeat the verdict.
  for (const auto& r : cloud.fake.journal()) approvals += r["path"] == "/2.0/repositories/team/app/pullrequests/7/approve";
  EXPECT_EQ(approvals, 1u);
  // Approving again: already approved, nothing is sent.
  auto third = submit_review(cloud.bb(), key, model::ReviewEvent::Approve, "Ship it", head, progress);
  ASSERT_TRUE(third) << third.error().to_string();
  approvals = 0;
  for (const auto& r : cloud.fake.journal()) approvals += r["path"] == "/2.0/repositories/team/app/pullrequests/7/approve";
  EXPECT_EQ(approvals, 1u);
  // The comment's number is read after the reference's first "c:": a changed text edits that
  // comment in place instead of posting another.
  progress.summary = "x" + *progress.summary;
  auto edited = submit_review(cloud.bb(), key, model::ReviewEvent::Approve, "Ship it now", head, progress);
  ASSERT_TRUE(edited) << edited.error().to_string();
  EXPECT_EQ(summaries(cloud.fake, "Ship it now"), 1u);
  EXPECT_EQ(summaries(cloud.fake, "Ship it\r\n"), 0u);
}

TEST(BitbucketCloud, VerdictConflictCountsAsDone) {
  // Whatever the 409's message says, the verdict is taken as in place.
  Cloud cloud(Json{{"conflictVerdict", true}});
  model::PrKey key{"bitbucket.org", "team/app", 7};
  auto done = verdict(cloud.bb(), key, "approve");
  EXPECT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(cloud.fake.journal().back()["path"], "/2.0/repositories/team/app/pullrequests/7/approve");
  model::SubmitProgress progress;
  // The head passed in is not the pull request's current one, so the review was written for other
  // code. It is refused as stale and asks for a reload.
  auto moved = submit_review(cloud.bb(), key, model::ReviewEvent::RequestChanges, "x",
                             "deadbeef00000000000000000000000000000000", progress);
  EXPECT_EQ(moved.error().to_string(), "stale:the pull request has new commits; reload and review again");
  // Blanks and a line break count as no text. A plain comment without text would have nothing to
  // send, so it is refused as bad input.
  auto empty = submit_review(cloud.bb(), key, model::ReviewEvent::Comment, "  \n", "", progress);
  EXPECT_EQ(empty.error().to_string(), "bad:write a summary or add comments");
}

// A summary lost on the way back is found again by the text being sent now, even when the
// texts tried before differ from it.
TEST(BitbucketCloud, LostSummaryIsFoundByTheCurrentText) {
  Cloud cloud(Json{{"dropCommentPosts", 1}});
  model::PrKey key{"bitbucket.org", "team/app", 7};
  std::string head = "c0ffee0000070000000000000000000000000000";
  model::SubmitProgress progress;
  progress.first_attempt_ms = now_ms() - 1000;
  progress.attempted = {"An older draft"};
  auto first = submit_review(cloud.bb(), key, model::ReviewEvent::Comment, "Looks good", head, progress);
  ASSERT_FALSE(first);
  EXPECT_EQ(summaries(cloud.fake, "Looks good"), 1u);
  progress.may_have_posted = true;
  auto again = submit_review(cloud.bb(), key, model::ReviewEvent::Comment, "Looks good", head, progress);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(summaries(cloud.fake, "Looks good"), 1u);
  EXPECT_TRUE(progress.summary && progress.summary->starts_with("c:10"));
  // The record's own list is left as the outbox keeps it.
  EXPECT_EQ(progress.attempted, std::vector<std::string>{"An older draft"});
}

// A key whose address cannot be built is answered before anything is sent, the signed-in
// user's look-up included.
TEST(BitbucketCloud, ConversationReadsRefuseABadKeyBeforeAnyRequest) {
  Cloud cloud;
  model::PrKey bad{"bitbucket.org", "lonely", 7};
  const std::string refused = "bad:Bitbucket projects are workspace/repository";
  EXPECT_EQ(lookup_threads(cloud.bb(), bad, "ann", now_ms()).error().to_string(), refused);
  EXPECT_EQ(timeline(cloud.bb(), bad).error().to_string(), refused);
  EXPECT_EQ(cloud.sent(), 0u);
}

// The threads read the signed-in user first and only then build the pull request's address:
// a refused user read is the answer even for a key that makes no address.
TEST(BitbucketCloud, ThreadsReadTheUserBeforeTheAddress) {
  struct Case {
    const char* name;
    int user_status;  // 0: the fake's own user
    const char* project;
    std::string error;  // empty: the threads come back
  };
  const std::string refused = "bad:Bitbucket projects are workspace/repository";
  // In the rows with a user_status the error text is left empty and is not read; the expected
  // error is taken from me() itself. The first row and the second share the bad key, so only the
  // order of the two steps tells their answers apart.
  const Case cases[] = {
      {"bad key, user read", 0, "lonely", refused},
      {"bad key, user refused", 401, "lonely", ""},
      {"bad key, user fails", 500, "lonely", ""},
      {"good key, user fails", 500, "team/app", ""},
      {"good key, user read", 0, "team/app", ""},
  };
  for (const auto& c : cases) {
    Cloud cloud;
    if (c.user_status)
      cloud.fake.script(Json::array({{{"method", "GET"}, {"path", "/2.0/user"}, {"status", c.user_status}}}));
    model::PrKey key{"bitbucket.org", c.project, 7};
    auto got = threads(cloud.bb(), key, "ann");
    ASSERT_FALSE(cloud.fake.journal().empty()) << c.name;
    // In every case, bad key or good, the first request is the user read.
    EXPECT_EQ(cloud.fake.journal().front()["path"], "/2.0/user") << c.name;
    if (c.user_status) {
      // The user read's own error, never the key's refusal, and nothing sent after it.
      forget_account(cloud.account);
      // Asks for the user directly under the same scripted failure. Its error is the yardstick for
      // the one from threads, so the test need not fix the wording for 401 or 500.
      auto user = cloud.bb().me();
      ASSERT_FALSE(user) << c.name;
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().to_string(), user.error().to_string()) << c.name;
      EXPECT_NE(got.error().to_string(), refused) << c.name;
      for (const auto& r : cloud.fake.journal()) EXPECT_EQ(r["path"], "/2.0/user") << c.name;
    } else if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().to_string(), c.error) << c.name;
      // One request, the user read, was sent; the address then failed to build and nothing
      // followed.
      EXPECT_EQ(cloud.sent(), 1u) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
    }
  }
}

}  // namespace
}  // namespace kivo::forge::bitbucket

namespace kivo::forge::bitbucket {
namespace {

TEST(BitbucketCloud, CommentsOnLinesRangesAndReplies) {
  Cloud cloud;
  model::PrKey key{"bitbucket.org", "team/app", 7};
  model::LineAnchor line;
  line.path = "src/a.ts";
  line.end.side = model::Side::Right;
  line.end.line = 12;
  line.start = line.end;
  line.start->line = 9;
  auto added = add_comment(cloud.bb(), key, "Range", model::Anchor(line), std::nullopt);
  ASSERT_TRUE(added) << added.error().to_string();
  // The reply is given an anchor as well as a comment to answer. The parent decides: the body
  // carries no "inline", because a reply takes its place from the thread it belongs to.
  auto reply = add_comment(cloud.bb(), key, "Reply", model::Anchor(line), added->comment_id);
  ASSERT_TRUE(reply);
  // A thread goes by the number of its root comment, so the reply's thread id is the id of the
  // comment it answers.
  EXPECT_EQ(reply->thread_id, added->comment_id);
  std::vector<Json> bodies;
  for (const auto& r : cloud.fake.journal())
    if (r["method"] == "POST") bodies.push_back(Json::parse(r["body"].get<std::string>()));
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["inline"], (Json{{"path", "src/a.ts"}, {"to", 12}, {"start_to", 9}}));
  EXPECT_FALSE(bodies[1].contains("inline"));
  // Ids are text inside the program but the host is sent a number, so the two are compared after
  // conversion.
  EXPECT_EQ(bodies[1]["parent"]["id"].get<std::uint64_t>(), std::stoull(added->comment_id));
  // A start equal to the end is a single line, not a range, and "start_to" is then left out.
  line.start = line.end;
  ASSERT_TRUE(add_comment(cloud.bb(), key, "One line", model::Anchor(line), std::nullopt));
  EXPECT_FALSE(Json::parse(cloud.fake.journal().back()["body"].get<std::string>())["inline"].contains("start_to"));
  EXPECT_EQ(add_comment(cloud.bb(), key, "x", model::Anchor(model::FileAnchor{"a"}), std::nullopt).error().to_string(),
            "bad:this code host has no file comments");
  // The host keeps no pending review: a review comment or a summary is refused before any request.
  auto posts = cloud.fake.journal().size();
  const std::pair<model::CommentMode, std::string> refused[] = {
      {model::CommentMode::Review, "bad:this code host cannot batch review comments; add a single comment"},
      {model::CommentMode::Summary, "bad:the review summary is sent with Submit review"},
  };
  for (const auto& [mode, text] : refused)
    EXPECT_EQ(add_comment(cloud.bb(), key, "x", std::nullopt, std::nullopt, mode).error().to_string(), text);
  EXPECT_EQ(cloud.fake.journal().size(), posts);
  // The reply target and the anchor are judged before the pull request's address: a key whose
  // address cannot be built still hears what is wrong with the comment itself.
  model::PrKey unaddressable{"bitbucket.org", "lonely", 7};
  // Each row has one more reason to be refused than the key. "12a" is not all digits, and 21
  // digits do not fit into 64 bits, whose largest value has 20. The last row has nothing wrong but
  // the key, so only there is the address blamed.
  const std::tuple<std::optional<model::Anchor>, std::optional<std::string>, std::string> judged[] = {
      {std::nullopt, std::string("12a"), "bad:invalid id"},
      {std::nullopt, std::string("123456789012345678901"), "bad:invalid id"},
      {model::Anchor(model::FileAnchor{"a"}), std::nullopt, "bad:this code host has no file comments"},
      {std::nullopt, std::nullopt, "bad:Bitbucket projects are workspace/repository"},
  };
  for (const auto& [anchor, reply_to, text] : judged)
    EXPECT_EQ(add_comment(cloud.bb(), unaddressable, "x", anchor, reply_to).error().to_string(), text);
  EXPECT_EQ(cloud.fake.journal().size(), posts);
  ASSERT_TRUE(edit_comment(cloud.bb(), key, added->comment_id, "Edited"));
  ASSERT_TRUE(delete_comment(cloud.bb(), key, reply->comment_id));
  // A sign is not a digit, so "-1" is refused as an id before it can become part of an address.
  EXPECT_EQ(resolve(cloud.bb(), key, "-1", true).error().to_string(), "bad:invalid id");
  // The namespace is needed because the new variable bears the function's name and hides it within
  // its own initialiser.
  auto threads = bitbucket::threads(cloud.bb(), key, "ann");
  ASSERT_TRUE(threads) << threads.error().to_string();
  bool edited = false;
  for (const auto& t : *threads)
    for (const auto& c : t.comments) edited = edited || (c.id == added->comment_id && c.body == "Edited");
  EXPECT_TRUE(edited);
}

}  // namespace
}  // namespace kivo::forge::bitbucket

namespace kivo::forge::bitbucket {
namespace {

// The conversations of a pull request with more comments than twenty pages hold are built from
// the newest ones: the host is asked newest first, a hundred a page, and the oldest are left.
TEST(BitbucketCloud, ConversationsAreBuiltFromTheNewestTwoThousandComments) {
  // The pull request is given 2050 recent comments, while twenty pages of a hundred hold 2000.
  // Fifty of them therefore stay unread, along with anything older.
  Json pr = {{"title", "t"}, {"author", "{0b0b0000-0000-4000-8000-0000000000b0}"}, {"reviewers", Json::array()},
             {"participants", Json::array()}, {"head", "c0ffee000007"}, {"base", "ba5e00000007"},
             {"updatedOn", "2026-03-01T10:00:00.000000+00:00"}, {"files", 1}, {"comments", 2}, {"recent", 2050}};
  Cloud cloud(Json{{"prs", {{"team/app#7", pr}}}});
  model::PrKey key{"bitbucket.org", "team/app", 7};
  auto threads = bitbucket::threads(cloud.bb(), key, "ann");
  ASSERT_TRUE(threads) << threads.error().to_string();
  EXPECT_EQ(threads->size(), 2000u) << "each newer comment is a conversation of its own";
  for (const auto& t : *threads) EXPECT_TRUE(t.comments.at(0).body.starts_with("Recent ")) << t.id;
  std::vector<std::string> asked;
  for (const auto& r : cloud.fake.journal())
    if (auto path = r["path"].get<std::string>(); path.find("/pullrequests/7/comments") != std::string::npos) asked.push_back(path);
  // Twenty requests and no more, even though the host still has comments to give; this bounds the
  // cost of a very long conversation.
  ASSERT_EQ(asked.size(), 20u);
  EXPECT_NE(asked[0].find("pagelen=100"), std::string::npos) << asked[0];
  EXPECT_NE(asked[0].find("sort=-created_on"), std::string::npos) << asked[0];
}

TEST(BitbucketCloud, OutboxLookUpStopsAtTheLookBackPointOrRefusesAnEndlessConversation) {
  Cloud cloud;
  model::PrKey key{"bitbucket.org", "team/app", 7};
  // The seeded comments are of February 2026: a first attempt in March reaches them at once.
  auto found = lookup_threads(cloud.bb(), key, "ann", 1'772'000'000'000);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(found->size(), 2u);
  // Six full pages of newer comments than a first attempt at the epoch's start.
  std::vector<Json> routes;
  // A hundred comments fill a page, and their dates in 2026 are all later than the look-back point
  // of 1000 ms after the epoch used below, so no page gives a reason to stop.
  Json values = Json::array();
  for (int i = 0; i < 100; ++i)
    values.push_back({{"id", 5000 + i}, {"content", {{"raw", "x"}}}, {"created_on", "2026-03-01T10:00:00Z"}});
  // The route matches by prefix, so page 2 gets this same answer, with the same link to page 2
  // again. The conversation has no end, and only the client's own limit can stop it.
  cloud.fake.script({{{"prefix", "/2.0/repositories/team/app/pullrequests/7/comments"},
                      {"json", {{"values", values}, {"next", "https://api.bitbucket.org/2.0/repositories/team/app/pullrequests/7/comments?page=2"}}}}});
  auto endless = lookup_threads(cloud.bb(), key, "ann", 1000);
  ASSERT_FALSE(endless);
  // Giving up has to be an error. An empty or partial list would read as "not posted yet", and the
  // outbox could then post the comment a second time.
  EXPECT_EQ(endless.error().to_string(), "network:could not check whether the comment was already posted (too many comments)");
  // A next page on another origin is not followed.
  cloud.fake.script({{{"prefix", "/2.0/repositories/team/app/pullrequests/7/comments"},
                      {"json", {{"values", values}, {"next", "https://evil.example/steal"}}}}});
  // The search ends early here as well and therefore also fails, but without the remark about too
  // many comments, since the limit was not what stopped it.
  EXPECT_EQ(lookup_threads(cloud.bb(), key, "ann", 1000).error().to_string(),
            "network:could not check whether the comment was already posted");
}

}  // namespace
}  // namespace kivo::forge::bitbucket

namespace kivo::forge::bitbucket {
namespace {

TEST(BitbucketCloud, ListAsksForStatesTitleAndAuthorInBbql) {
  Cloud cloud;
  // The request has blanks around the title text and both a quote and a backslash inside it, to
  // test trimming and escaping together. The author flag stands for the signed-in user, who is
  // then searched for by uuid and not by a login.
  ListRequest request{"team/app", "closed", "  say \"hi\" \\ ", ListAuthor{true, ""}, std::string("2")};
  auto page = list(cloud.bb(), request);
  ASSERT_TRUE(page) << page.error().to_string();
  std::string sent = cloud.fake.journal().back()["path"].get<std::string>();
  EXPECT_NE(sent.find("state=DECLINED&state=SUPERSEDED&q="), std::string::npos) << sent;
  EXPECT_NE(sent.find("&sort=-updated_on&pagelen=25&page=2"), std::string::npos) << sent;
  // Cuts out the value between "q=" and "&sort" and decodes it. The decoder leaves a plus sign as
  // it is, so the loop below turns those back into blanks before comparing.
  auto q = model::pct_decode(sent.substr(sent.find("q=") + 2, sent.find("&sort") - sent.find("q=") - 2));
  for (auto& c : q) if (c == '+') c = ' ';
  EXPECT_EQ(q, "title ~ \"say \\\"hi\\\" \\\\\" AND author.uuid = \"{5d1a0000-0000-4000-8000-00000000a11c}\"");
  EXPECT_FALSE(page->next);
  // A title of blanks only and no author leave no condition, and the parameter is then omitted
  // altogether instead of being sent empty.
  request = {"team/app", "open", "   ", std::nullopt, std::nullopt};
  ASSERT_TRUE(list(cloud.bb(), request));
  sent = cloud.fake.journal().back()["path"].get<std::string>();
  EXPECT_EQ(sent.find("q="), std::string::npos) << sent;
  // Page 2 was accepted above; 0, 21 and text that is no number are refused as cursors.
  for (auto bad : {"0", "21", "x"}) {
    request.cursor = bad;
    EXPECT_EQ(list(cloud.bb(), request).error().to_string(), "bad:invalid page") << bad;
  }
  // A project that makes no key is refused as a project, after the user is read and before the list is asked for.
  for (auto bad : {"team", "team/../app", "team/app#2", "", "team/ap p"}) {
    // Empties the journal for each project. Otherwise the list requests sent earlier in this test
    // would be found by the loop below.
    cloud.fake.reset();
    // Building the whole request anew also drops the bad cursor left by the loop before, which
    // would otherwise be refused in place of the project.
    request = {bad, "open", "", std::nullopt, std::nullopt};
    EXPECT_EQ(list(cloud.bb(), request).error().to_string(), "bad:invalid project") << bad;
    for (const auto& r : cloud.fake.journal())
      EXPECT_EQ(r["path"].get<std::string>().find("/pullrequests"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace kivo::forge::bitbucket


namespace kivo::forge::bitbucket {
namespace {

// Who is signed in only marks the user's own entries: when that read fails, the history is
// still answered, whole.
TEST(BitbucketCloud, CommitsAndTimelineDoWithoutTheSignedInUser) {
  Cloud cloud;
  model::PrKey key{"bitbucket.org", "team/app", 7};
  cloud.fake.script(Json::array({{{"method", "GET"}, {"path", "/2.0/user"}, {"first", true}, {"status", 500}}}));
  auto list = commits(cloud.bb(), key);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(list->size(), 2u);
  auto events = timeline(cloud.bb(), key);
  ASSERT_TRUE(events) << events.error().to_string();
  EXPECT_EQ(events->size(), 2u);
  std::size_t asked = 0;
  for (const auto& r : cloud.fake.journal()) asked += r["path"] == "/2.0/user";
  // Makes sure the failing read really took place; without it the two results above would prove
  // nothing. The bound is a minimum because commits and timeline may each ask.
  EXPECT_GE(asked, 1u) << "the user was asked for and refused";
}

TEST(BitbucketCloud, ChecksCommitsTimelineAndState) {
  Cloud cloud;
  model::PrKey key{"bitbucket.org", "team/app", 7};
  auto c = checks(cloud.bb(), key);
  ASSERT_TRUE(c) << c.error().to_string();
  // The host names commits by short hashes, but the checks carry the full forty characters of the
  // head.
  EXPECT_EQ(c->head_sha, "c0ffee0000070000000000000000000000000000");
  ASSERT_EQ(c->checks.size(), 2u);
  // The later build status wins; the pending one sorts first.
  EXPECT_EQ(c->checks[0].id, "status:lint");
  EXPECT_EQ(c->checks[0].name, "lint");
  EXPECT_EQ(c->checks[0].state, "pending");
  EXPECT_EQ(c->checks[0].url, "https://bitbucket.org/team/app/addon/lint");
  EXPECT_EQ(c->checks[1].state, "success");
  EXPECT_EQ(c->checks[1].external, "ci.example");
  EXPECT_EQ(c->checks[1].duration_sec, 65u);
  // One check has succeeded and one is still running, so the whole counts as pending.
  EXPECT_EQ(c->rollup, "pending");

  auto list = commits(cloud.bb(), key);
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].title, "First");
  // This commit is not linked to an account. The author is then unset, and only the name from the
  // commit itself is shown.
  EXPECT_FALSE((*list)[0].author);
  EXPECT_EQ((*list)[0].author_name, "ci-bot");
  EXPECT_EQ((*list)[1].title, "Second");
  EXPECT_EQ((*list)[1].body, "With a body");
  EXPECT_EQ((*list)[1].author->login, "ann");
  EXPECT_EQ((*list)[1].author_name, "Ann A");

  auto events = timeline(cloud.bb(), key);
  ASSERT_TRUE(events) << events.error().to_string();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].id, "a2");
  EXPECT_EQ((*events)[0].kind, "commits");
  // The timeline keeps the twelve-character hash as the host gave it; it is not completed here as
  // the checks' head is.
  EXPECT_EQ((*events)[0].sha, "c0ffee000007");
  EXPECT_EQ((*events)[1].id, "a3");
  EXPECT_EQ((*events)[1].state, "approved");

  EXPECT_EQ(merge_info().reasons[0].message,
            "Merge on bitbucket.org: this code host cannot refuse a merge when new commits arrive");
  // The state changes as the state command sends them, through the account's dispatch: ready,
  // draft and reopen refused unsent, close one POST to the decline address.
  auto account = model::ForgeAccount::draft(cloud.account, ForgeKind::Bitbucket, "bitbucket.org");
  auto forge = dispatch::Forge::of(account, cloud.auth, cloud.client);
  // Counts the decline requests the fake received, so a refusal can be told from a change that was
  // sent and then failed.
  auto declines = [&] {
    std::size_t n = 0;
    for (const auto& r : cloud.fake.journal())
      if (r["method"] == "POST" && r["path"].get<std::string>().ends_with("/pullrequests/7/decline")) ++n;
    return n;
  };
  for (auto change : {"ready", "draft", "reopen"})
    EXPECT_EQ(dispatch::set_state(forge, key, std::nullopt, change).error().to_string(),
              "bad:not-supported: This code host does not support that here")
        << change;
  EXPECT_EQ(declines(), 0u);
  auto closed = dispatch::set_state(forge, key, std::nullopt, "close");
  ASSERT_TRUE(closed) << closed.error().to_string();
  EXPECT_TRUE(closed->confirmed());
  EXPECT_EQ(declines(), 1u);
  // Reads the pull request back from the fake: the decline took effect there, and a declined pull
  // request shows as "closed".
  EXPECT_EQ(detail(cloud.bb(), key)->summary.state, "closed");
}

// The detail of one pull request: each participant's verdict (state first, then the approved
// flag, then a reviewer's role), requested reviewers not voting yet listed once after them,
// the author's rights, another repository when the source names none, and the merge base
// falling back to the target's tip only when the host does not know it.
TEST(BitbucketCloud, DetailReadsVerdictsRightsAndTheMergeBase) {
  Cloud cloud;
  model::PrKey key{"bitbucket.org", "team/app", 7};
  const std::string me = "{5d1a0000-0000-4000-8000-00000000a11c}";
  auto person = [](std::string nick) { return Json{{"uuid", "{" + nick + "}"}, {"nickname", nick}}; };
  // The source names no repository, as when a fork is gone. The participants cover each way to a
  // verdict, and the reviewers repeat one participant and list one person twice.
  Json pr = {{"id", 7},
             {"title", "Faster widgets"},
             {"state", "OPEN"},
             {"author", {{"uuid", me}, {"nickname", "someone"}}},
             {"source", {{"branch", {{"name", "fast"}}}, {"commit", {{"hash", "c0ffee000007"}}}}},
             {"destination",
              {{"branch", {{"name", "main"}}}, {"commit", {{"hash", "ba5e00000007"}}}, {"repository", {{"full_name", "team/app"}}}}},
             {"participants", Json::array({{{"user", person("carol")}, {"role", "PARTICIPANT"}, {"state", "changes_requested"}},
                                           {{"user", person("dan")}, {"role", "PARTICIPANT"}, {"approved", true}, {"state", nullptr}},
                                           {{"user", person("erin")}, {"role", "REVIEWER"}, {"approved", false}},
                                           {{"user", person("fay")}, {"role", "PARTICIPANT"}, {"approved", false}},
                                           {{"role", "REVIEWER"}}})},
             {"reviewers", Json::array({person("erin"), person("gus"), person("gus")})}};
  // The map's keys hold only project and commits, so a merge base left by another test would
  // answer and the scripted 404 would not be reached.
  with_caches([](Caches& c) { c.merge_base.clear(); });
  cloud.fake.script(Json::array({{{"path", "/2.0/repositories/team/app/pullrequests/7"}, {"first", true}, {"json", pr}},
                                 {{"prefix", "/2.0/repositories/team/app/merge-base/"}, {"first", true}, {"status", 404},
                                  {"json", {{"type", "error"}}}}}));
  auto d = detail(cloud.bb(), key);
  ASSERT_TRUE(d) << d.error().to_string();
  std::string got;
  for (const auto& r : d->reviewers) got += (got.empty() ? "" : ",") + r.user.login + ":" + r.state;
  // carol's state counts although her role is only participant; dan has a null state, so his
  // approved flag decides; erin is pending as a reviewer. fay has neither verdict nor role and is
  // left out. The reviewer without a user keeps an empty login, and gus appears once although he
  // is listed twice.
  EXPECT_EQ(got, "carol:changesRequested,dan:approved,erin:pending,:pending,gus:pending");
  EXPECT_EQ(d->summary.author.login, "ann");  // the signed-in user shows under its own login
  EXPECT_TRUE(d->viewer.is_author);
  EXPECT_TRUE(d->viewer.can_update);
  // The author may update the pull request but not approve it; with another author, at the end of
  // this test, approving is allowed.
  EXPECT_FALSE(d->viewer.can_approve);
  EXPECT_FALSE(d->viewer.can_merge);
  EXPECT_TRUE(d->cross_repo);
  EXPECT_EQ(d->head_repo, std::nullopt);
  EXPECT_EQ(d->mergeable, "unknown");
  // The twelve-character hash is completed, and the same full value goes into the summary, so the
  // two can be compared directly.
  EXPECT_EQ(d->head_sha, "c0ffee0000070000000000000000000000000000");
  EXPECT_EQ(d->summary.head_sha, d->head_sha);
  // The host answered 404 for the merge base, so the completed tip of the target branch takes its
  // place.
  EXPECT_EQ(d->base_sha, "ba5e000000070000000000000000000000000000");
  // A refused merge base is no unknown one: the detail fails with the host's refusal.
  cloud.fake.script(Json::array({{{"path", "/2.0/repositories/team/app/pullrequests/7"}, {"first", true}, {"json", pr}},
                                 {{"prefix", "/2.0/repositories/team/app/merge-base/"}, {"first", true}, {"status", 403},
                                  {"json", {{"error", {{"message", "no access"}}}}}}}));
  // Getting the refusal shows that the host was asked again: the target's tip used in the detail
  // above was not stored as a merge base.
  auto refused = detail(cloud.bb(), key);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("scope:")) << refused.error().to_string();
  // Source and target in one repository: not another repository.
  pr["source"]["repository"] = {{"full_name", "team/app"}};
  pr["author"] = person("bob");
  cloud.fake.script(Json::array({{{"path", "/2.0/repositories/team/app/pullrequests/7"}, {"first", true}, {"json", pr}}}));
  auto same = detail(cloud.bb(), key);
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_FALSE(same->cross_repo);
  EXPECT_EQ(same->head_repo, "team/app");
  EXPECT_FALSE(same->viewer.is_author);
  EXPECT_TRUE(same->viewer.can_approve);
}

// Build statuses as checks: one per key (the later update wins), the host's five state words,
// no completion while running, no negative duration, and a full page of 100 marked cut.
TEST(BitbucketCloud, StatusesBecomeOneCheckPerKey) {
  // An empty key leaves the field out of the status altogether, which gives the keyless entries
  // tested below.
  auto status = [](std::string key, std::string state, std::string created, std::string updated) {
    Json s = {{"state", state}, {"created_on", created}, {"updated_on", updated}};
    if (!key.empty()) s["key"] = key;
    return s;
  };
  const std::string t0 = "2026-03-01T10:00:00Z", t1 = "2026-03-01T10:01:05Z";
  // The three "build" entries were updated after 0, 65 and 30 seconds. The latest is in the
  // middle, so taking the first or the last in the list would give the wrong state.
  std::vector<Json> list{status("build", "FAILED", t0, t0),         status("build", "SUCCESSFUL", t0, t1),
                         status("build", "FAILED", t0, "2026-03-01T10:00:30Z"), status("stop", "STOPPED", t0, t1),
                         status("run", "INPROGRESS", t0, t1),        status("odd", "PAUSED", t1, t0),
                         status("", "SUCCESSFUL", t0, t0),           status("", "FAILED", t0, t1)};
  auto r = map_checks("bitbucket.org", "h", list);
  std::map<std::string, model::Check> by_id;
  for (const auto& c : r.checks) by_id[c.id] = c;
  // Eight statuses make five checks: build, stop, run, odd, and one for the two without a key.
  ASSERT_EQ(by_id.size(), 5u);
  EXPECT_EQ(by_id["status:build"].state, "success");
  EXPECT_EQ(by_id["status:build"].duration_sec, 65u);
  EXPECT_EQ(by_id["status:stop"].state, "cancelled");
  EXPECT_EQ(by_id["status:run"].state, "pending");
  EXPECT_EQ(by_id["status:run"].completed_at, std::nullopt);
  // A running status has an update time too, but that is not its end, so it yields neither a
  // completion nor a duration.
  EXPECT_EQ(by_id["status:run"].duration_sec, std::nullopt);
  EXPECT_EQ(by_id["status:odd"].state, "neutral");
  EXPECT_EQ(by_id["status:odd"].duration_sec, std::nullopt);  // created after its update
  EXPECT_EQ(by_id["status:"].state, "failure");                // the keyless ones are one check
  // A failure outweighs the check that is still pending. In the pair checked below, a cancelled
  // check does not take away the success.
  EXPECT_EQ(r.rollup, "failure");
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(map_checks("bitbucket.org", "h", {status("a", "SUCCESSFUL", t0, t1), status("b", "STOPPED", t0, t1)}).rollup,
            "success");
  auto none = map_checks("bitbucket.org", "h", {});
  EXPECT_EQ(none.rollup, "none");
  EXPECT_TRUE(none.checks.empty());
  // A hundred statuses fill the page, so there may be more and the result is marked as cut; 99
  // show that the list was complete.
  for (std::size_t n : {99u, 100u}) {
    std::vector<Json> many;
    for (std::size_t i = 0; i < n; ++i) many.push_back(status(std::to_string(i), "SUCCESSFUL", t0, t1));
    EXPECT_EQ(map_checks("bitbucket.org", "h", many).truncated, n == 100) << n;
  }
}

TEST(BitbucketCloud, CommitMessagesSplitIntoTitleAndBody) {
  struct Case {
    std::string message, raw, title, body, name;
  };
  // The results are as if the message were trimmed as a whole and then split at its first line
  // feed. "One line" thus loses its blanks at both ends, while the blanks and carriage return
  // after "Fix crash" lie inside the text and stay. The name is what precedes the address in angle
  // brackets, or the whole text if there is none.
  const Case cases[] = {
      // The first line stays as written, a carriage return or blanks at its end included.
      {"Fix crash  \r\n\r\n  Long text \r\n", "Ann A <ann@example.com>", "Fix crash  \r", "Long text", "Ann A"},
      {"   One line   ", "ci-bot", "One line", "", "ci-bot"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto got = map_commit(Json{{"hash", "abc"}, {"message", c.message}, {"author", {{"raw", c.raw}, {"user", nullptr}}}},
                          nullptr);
    EXPECT_EQ(got.title, c.title) << c.message;
    EXPECT_EQ(got.body, c.body) << c.message;
    EXPECT_EQ(got.author_name, c.name) << c.raw;
    EXPECT_FALSE(got.author);
  }
}

}  // namespace
}  // namespace kivo::forge::bitbucket

namespace kivo::forge::bitbucket {
namespace {

TEST(BitbucketCloud, RemovingTheAccountClearsItsCaches) {
  testing::EnvGuard env;
  // Set before the account is added, because that is the step that takes the token to be stored.
  env.set("KIVO_SECRETS_BACKEND", "file");
  testing::TempDir dir;
  Cloud cloud(Json{{"email", "ann@example.com"}});
  auto account = add_account_at(dir / "config", cloud.client, ForgeKind::Bitbucket, "bitbucket.org", "", "ATATT-cloud-test",
                                std::string("ann@example.com"), std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  EXPECT_EQ(account->login, "ann");
  remember_repo(account->id, "team/app");
  // Built by hand because bb() would use the fixture's own account id. The caches have to fill
  // under the id that is removed below.
  Bitbucket bb{&cloud.client, &cloud.auth, "bitbucket.org", account->id};
  ASSERT_TRUE(inbox(bb, std::nullopt, false));
  remember_repo("someone-else", "team/app");
  // Tells whether an account still has recent repositories, workspaces and an inbox, in that
  // order. The tuple holds plain values, so nothing refers to the caches once with_caches has
  // returned.
  auto held = [&](const std::string& id) {
    return with_caches([&](Caches& c) {
      bool inboxed = false;
      for (const auto& [k, v] : c.inbox) inboxed = inboxed || k.first == id;
      return std::tuple{c.recent.contains(id), c.workspaces.contains(id), inboxed};
    });
  };
  EXPECT_EQ(held(account->id), (std::tuple{true, true, true}));
  ASSERT_TRUE(remove_account(dir / "config", dir / "data", account->id));
  EXPECT_EQ(held(account->id), (std::tuple{false, false, false}));
  // Removal is limited to the one account: the other's list for the same repository must survive.
  EXPECT_TRUE(std::get<0>(held("someone-else")));
  forget_account("someone-else");
}

}  // namespace
}  // namespace kivo::forge::bitbucket

namespace kivo::forge::bitbucket {
namespace {

TEST(BitbucketCloud, NoInboxRequestGoesPastTheHourlyBudget) {
  Cloud cloud(Json{{"workspaces", {"w1", "w2", "w3", "w4", "w5", "w6"}}});
  // Ten requests are allowed, while this inbox would need 17: the user, the workspaces, five
  // workspaces and ten repositories. The limit is reached in the middle of the search.
  cloud.auth.budget = http::Budget{10, true};
  for (int i = 1; i <= 12; ++i) remember_repo(cloud.account, fmt::format("w1/r{}", i));
  auto r = inbox(cloud.bb(), std::nullopt, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ForgeError::Kind::Rate) << r.error().to_string();
  // Exactly ten were sent, so the eleventh was refused on this side before it went out. The whole
  // inbox fails instead of returning the part already found.
  EXPECT_EQ(cloud.sent(), 10u);
  // Nothing was stored: the next inbox asks again, and the budget still holds.
  EXPECT_FALSE(inbox(cloud.bb(), std::nullopt, false));
  EXPECT_EQ(cloud.sent(), 10u);
}

}  // namespace
}  // namespace kivo::forge::bitbucket

namespace kivo::forge::bitbucket {
namespace {

TEST(BitbucketCloud, DiffsAndFileContents) {
  Cloud cloud;
  model::PrKey key{"bitbucket.org", "team/app", 7};
  auto whole = diff_text(cloud.bb(), key, std::nullopt);
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_NE(whole->find("diff --git a/src/file1.ts b/src/file1.ts"), std::string::npos);
  // With a path given, only that file's part of the diff comes back, starting at its own header
  // and without the neighbouring file.
  auto one = diff_text(cloud.bb(), key, std::string("src/file1.ts"));
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->starts_with("diff --git a/src/file1.ts b/src/file1.ts\n")) << *one;
  EXPECT_EQ(one->find("file0"), std::string::npos);
  auto commit = commit_diff(cloud.bb(), key, "abcdef1");
  ASSERT_TRUE(commit) << commit.error().to_string();
  EXPECT_TRUE(commit->starts_with("diff --git a/x b/x"));
  // "xyz" holds letters that are no hexadecimal digits, so it is refused as a commit id; seven
  // digits, as in abcdef1, are enough.
  EXPECT_EQ(commit_diff(cloud.bb(), key, "xyz").error().to_string(), "bad:invalid commit id");
  auto file = blob(cloud.bb(), key, "abcdef1", "src/a b.ts");
  ASSERT_TRUE(file) << file.error().to_string();
  // The fake repeats the path it decoded. The blank coming back intact shows that the path was
  // encoded once and correctly.
  EXPECT_EQ(file->text, "contents of src/a b.ts at abcdef1\n");
  EXPECT_NE(cloud.fake.journal().back()["headers"]["accept"].get<std::string>().find("application/octet-stream"),
            std::string::npos);
}

}  // namespace
}  // namespace kivo::forge::bitbucket

namespace kivo::forge::bitbucket {
namespace {

TEST(BitbucketCloud, WorkspacesAreKeptForAnHour) {
  Cloud cloud(Json{{"workspaces", {"b", "a"}}});
  std::uint64_t t0 = 5'000'000'000;
  // The workspaces come back in the host's order, "b" before "a", and are not sorted.
  EXPECT_EQ(*cloud.bb().workspaces_at(t0), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(cloud.sent(), 1u);
  // One millisecond short of the hour, 3,600,000 ms, the stored list still answers; at the full
  // hour it is read again and the total rises to two.
  ASSERT_TRUE(cloud.bb().workspaces_at(t0 + 3'599'999));
  EXPECT_EQ(cloud.sent(), 1u);
  ASSERT_TRUE(cloud.bb().workspaces_at(t0 + 3'600'000));
  EXPECT_EQ(cloud.sent(), 2u);
}

}  // namespace
}  // namespace kivo::forge::bitbucket
