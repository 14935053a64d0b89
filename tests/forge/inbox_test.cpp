// The inbox: the fold of several accounts' sections, GitHub's search chunks and queries, the
// seen marks on disk, the notification claim, what is kept of answers that come back
// unchanged, and pr_inbox over real GitHub and GitLab fakes with one of them rate-limited and
// with answers changing between refreshes.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/git.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "files/app_state.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/forge.hpp"
#include "forge/inbox/claim.hpp"
#include "forge/inbox/inbox.hpp"
#include "forge/inbox/made.hpp"
#include "forge/inbox/seen.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/signin.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;
using model::InboxSection;
using model::PrSummary;

PrSummary pr(std::string key, std::string updated, std::string account = "a1") {
  PrSummary s;
  s.key = std::move(key);
  s.updated_at = std::move(updated);
  s.account_id = std::move(account);
  return s;
}

std::vector<std::string> keys(const InboxSection& s) {
  std::vector<std::string> out;
  for (const auto& i : s.items) out.push_back(i.key + "@" + i.account_id);
  return out;
}

TEST(MergeSections, FoldsAccountsIntoTheFiveSections) {
  EXPECT_EQ(inbox::merge_sections({}).size(), 5u);
  std::vector<InboxSection> first = {
      {"needsReview", {pr("h/o/r#1", "2026-01-02T00:00:00Z"), pr("h/o/r#2", "2026-01-01T00:00:00Z")}, 7, false, {{"scan 1/3", 5}}},
      {"mystery", {pr("h/o/r#9", "2026-09-01T00:00:00Z")}, 100, true, {}},
  };
  std::vector<InboxSection> second = {
      {"needsReview", {pr("h/o/r#2", "2026-01-05T00:00:00Z", "a2"), pr("h/o/r#3", "2026-01-01T00:00:00Z", "a2"), pr("h/o/r#4", "", "a2")},
       3, true, {{"scan 1/3", 9}}},
      {"waiting", {pr("h/o/r#1", "2026-01-02T00:00:00Z", "a2")}, 1, false, {}},
  };
  auto merged = inbox::merge_sections({first, second});
  ASSERT_EQ(merged.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& s : merged) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"needsReview", "returned", "approved", "waiting", "drafts"}));
  // The first account's copy of #2 wins; equal times keep merge order; an empty time goes last.
  EXPECT_EQ(keys(merged[0]), (std::vector<std::string>{"h/o/r#1@a1", "h/o/r#2@a1", "h/o/r#3@a2", "h/o/r#4@a2"}));
  EXPECT_EQ(merged[0].total, 10u);
  EXPECT_TRUE(merged[0].truncated);
  ASSERT_EQ(merged[0].notes.size(), 1u);
  EXPECT_EQ(merged[0].notes[0].at, 5u);
  // Deduplication is per section; the unknown section counts nowhere.
  EXPECT_EQ(keys(merged[3]), (std::vector<std::string>{"h/o/r#1@a2"}));
  std::uint64_t all = 0;
  for (const auto& s : merged) all += s.total;
  EXPECT_EQ(all, 11u);
  auto j = model::to_json(merged[1]);
  EXPECT_FALSE(j.contains("notes"));
  EXPECT_EQ(model::to_json(merged[0])["notes"].dump(), R"([{"text":"scan 1/3","at":5}])");
}

TEST(GithubInbox, ChunksAndQueries) {
  EXPECT_EQ(inbox::repo_chunks(std::nullopt), (std::vector<std::string>{""}));
  EXPECT_TRUE(inbox::repo_chunks(std::vector<std::string>{}).empty());
  std::vector<std::string> repos;
  for (int i = 0; i < 20; ++i) repos.push_back(fmt::format("owner/repository-{:02}", i));
  repos.push_back(std::string(190, 'x'));
  auto chunks = inbox::repo_chunks(repos);
  std::size_t pieces = 0;
  for (const auto& c : chunks) {
    EXPECT_LE(c.size(), 189u);
    EXPECT_EQ(c.find(std::string(100, 'x')), std::string::npos);
    for (std::size_t at = c.find(" repo:"); at != std::string::npos; at = c.find(" repo:", at + 1)) ++pieces;
  }
  EXPECT_EQ(pieces, 20u);
  EXPECT_EQ(chunks.size(), 3u);  // 26-byte pieces, seven to a chunk

  auto q = inbox::github_query(true);
  EXPECT_TRUE(q.starts_with("query($q0: String!, $q1: String!, $q2: String!, $q3: String!, $q4: String!) {\n"
                            "  needsReview: search(query: $q0, type: ISSUE, first: 50) { issueCount nodes { ... on PullRequest { ...PR } } }\n"))
      << q;
  EXPECT_NE(q.find("totalCommentsCount"), std::string::npos);
  EXPECT_EQ(inbox::github_query(false).find("totalCommentsCount"), std::string::npos);
  EXPECT_EQ(inbox::form_encode("a b@c.d_e-f*"), "a+b%40c.d_e-f*");
}

// GitLab's share: the reviewer list fills "needsReview"; the user's own merge requests are
// placed by draft, then by their detailed merge status; the project filter and the login's
// form encoding hold on the way.
TEST(GitlabInbox, OwnMergeRequestsArePlacedByTheirMergeStatus) {
  testing::FakeHost fake;
  auto client = http::Http::with_timeout(std::chrono::seconds(10));
  const std::string host = "127.0.0.1:" + std::to_string(fake.port());
  http::Auth auth;
  auth.id = "gl-inbox-places";
  auth.token = "glpat-unit-0123456789";
  auth.origin = *http::Origin::of("http://" + host);
  gitlab::GitLab gl{&client, &auth, host, auth.id};
  auto mr = [](int iid, Json extra, std::string project = "grp/app") {
    Json j = {{"references", {{"full", project + "!" + std::to_string(iid)}}}, {"iid", iid}, {"title", "T"}, {"state", "opened"}};
    j.update(extra);
    return j;
  };
  Json review = Json::array({mr(1, Json::object()), mr(2, Json::object(), "grp/other")});
  Json mine = Json::array({
      mr(10, {{"draft", true}, {"detailed_merge_status", "requested_changes"}}),
      mr(11, {{"detailed_merge_status", "requested_changes"}}),
      mr(12, {{"detailed_merge_status", "not_approved"}}),
      mr(13, {{"detailed_merge_status", "approvals_syncing"}}),
      mr(14, {{"detailed_merge_status", "mergeable"}}),
      mr(15, {{"detailed_merge_status", "conflict"}}),
      mr(16, Json::object()),
      mr(17, {{"detailed_merge_status", 3}}),
  });
  fake.script(Json::array({{{"prefix", "/api/v4/merge_requests?state=opened&scope=all&"}, {"json", review}},
                           {{"prefix", "/api/v4/merge_requests?state=opened&scope=created_by_me&"}, {"json", mine}}}));
  auto got = inbox::gitlab_inbox(gl, std::nullopt, "ann b@x");
  ASSERT_TRUE(got) << got.error().to_string();
  auto numbers = [](const InboxSection& s) {
    std::vector<std::uint64_t> out;
    for (const auto& i : s.items) out.push_back(i.number);
    return out;
  };
  std::vector<std::string> ids;
  for (const auto& s : *got) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"needsReview", "returned", "approved", "waiting", "drafts"}));
  EXPECT_EQ(numbers((*got)[0]), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(numbers((*got)[1]), (std::vector<std::uint64_t>{11}));
  EXPECT_EQ(numbers((*got)[2]), (std::vector<std::uint64_t>{14, 15, 16, 17}));
  EXPECT_EQ(numbers((*got)[3]), (std::vector<std::uint64_t>{12, 13}));
  EXPECT_EQ(numbers((*got)[4]), (std::vector<std::uint64_t>{10}));
  EXPECT_EQ((*got)[2].total, 4u);
  auto asked = fake.journal();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["path"], "/api/v4/merge_requests?state=opened&scope=all&reviewer_username=ann+b%40x&per_page=50&order_by=updated_at");
  EXPECT_EQ(asked[1]["path"], "/api/v4/merge_requests?state=opened&scope=created_by_me&per_page=50&order_by=updated_at");

  // Linked projects only; an empty link list lets nothing through.
  auto linked = inbox::gitlab_inbox(gl, std::vector<std::string>{"grp/other"}, "ann b@x");
  ASSERT_TRUE(linked);
  EXPECT_EQ(numbers((*linked)[0]), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ((*linked)[1].total + (*linked)[2].total + (*linked)[3].total + (*linked)[4].total, 0u);
  auto none = inbox::gitlab_inbox(gl, std::vector<std::string>{}, "ann b@x");
  ASSERT_TRUE(none);
  for (const auto& s : *none) EXPECT_TRUE(s.items.empty()) << s.id;
}

// What was made of answers is found again for the very same kept values (not equal ones),
// equal texts, the same `extra` and the same account, and never once a kept value is gone.
TEST(GithubInbox, AnAnswerReadBeforeIsNotReadAgainAndAnOlderServerIsAskedAgain) {
  testing::FakeHost fake("github");
  auto client = http::Http::with_timeout(std::chrono::seconds(10));
  const std::string host = "127.0.0.1:" + std::to_string(fake.port());
  http::Auth auth;
  auth.id = "gh-inbox-answers";
  auth.token = "ghp-unit-0123456789";
  auth.origin = *http::Origin::of("http://" + host);
  github::GitHub gh{&client, &auth, host, auth.id};
  auto review = [](std::string_view at) { return Json{{"reviewRequested", {"octocat"}}, {"updatedAt", at}}; };
  Json prs = {{"o/r#1", review("2026-03-01T10:00:00Z")}};
  auto posts = [&] {
    int n = 0;
    for (const auto& r : fake.journal()) n += r["path"] == "/api/graphql";
    return n;
  };
  auto keys = [](const FResult<std::vector<model::InboxSection>>& got) {
    std::vector<std::string> out;
    if (got)
      for (const auto& item : (*got)[0].items) out.push_back(item.key);
    return out;
  };
  // A server without the comment total refuses the full query every time: each refresh asks
  // again without it, and the same answer as before gives the same sections.
  fake.post("/github", {{"token", auth.token}, {"prs", prs}, {"reject", {"totalCommentsCount"}}});
  auto first = inbox::github_inbox(gh, std::nullopt);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(posts(), 2);
  EXPECT_EQ(keys(first), std::vector<std::string>{host + "/o/r#1"});
  auto second = inbox::github_inbox(gh, std::nullopt);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(posts(), 4);
  EXPECT_EQ(*second, *first);
  // A changed answer is read: a new review request shows, newest first as the host sorts.
  prs["o/r#2"] = review("2026-03-01T11:00:00Z");
  fake.post("/github", {{"token", auth.token}, {"prs", prs}, {"reject", {"totalCommentsCount"}}});
  auto asked = posts();
  auto third = inbox::github_inbox(gh, std::nullopt);
  ASSERT_TRUE(third) << third.error().to_string();
  EXPECT_EQ(posts() - asked, 2);
  EXPECT_EQ(keys(third), (std::vector<std::string>{host + "/o/r#2", host + "/o/r#1"}));
  // A server that knows the field answers the full query, read as the answer it is; the same
  // answer again gives the same sections, and a filter of its own sorts them anew.
  fake.post("/github", {{"token", auth.token}, {"prs", prs}});
  auto before = posts();
  auto full = inbox::github_inbox(gh, std::nullopt);
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(posts() - before, 1);
  EXPECT_EQ(keys(full), keys(third));
  auto again = inbox::github_inbox(gh, std::nullopt);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, *full);
  auto filtered = inbox::github_inbox(gh, std::vector<std::string>{"o/other"});
  ASSERT_TRUE(filtered) << filtered.error().to_string();
  EXPECT_EQ(posts() - before, 3);
}

TEST(MadeFrom, FindsOnlyWhatWasMadeOfTheSameAnswers) {
  inbox::MadeFrom<int> made;
  auto list = std::make_shared<const Json>(Json::array({1, 2}));
  auto equal = std::make_shared<const Json>(Json::array({1, 2}));
  std::vector<inbox::Source> from{list, std::string("page text")};
  EXPECT_FALSE(made.find("a1", from, "x"));
  made.keep("a1", from, "x", 7);
  EXPECT_EQ(made.find("a1", from, "x"), 7);
  EXPECT_EQ(made.find("a1", {list, std::string("page text")}, "x"), 7);
  // What was kept begins with the first answer alone, and with both, never with another.
  EXPECT_TRUE(made.begins("a1", {list}, "x"));
  EXPECT_TRUE(made.begins("a1", from, "x"));
  EXPECT_FALSE(made.begins("a1", {std::string("page text")}, "x"));
  EXPECT_FALSE(made.begins("a1", {list}, "y"));
  EXPECT_FALSE(made.begins("a1", {list, std::string("page text"), std::string("more")}, "x"));
  struct Miss {
    std::string why, account;
    std::vector<inbox::Source> from;
    std::string extra;
  };
  for (const auto& m : std::vector<Miss>{{"an equal value read again", "a1", {equal, std::string("page text")}, "x"},
                                         {"another text", "a1", {list, std::string("page text!")}, "x"},
                                         {"another extra", "a1", from, "y"},
                                         {"another account", "a2", from, "x"},
                                         {"fewer answers", "a1", {list}, "x"},
                                         {"the answers swapped", "a1", {std::string("page text"), list}, "x"}})
    EXPECT_FALSE(made.find(m.account, m.from, m.extra)) << m.why;
  // Once the cache lets go of the value, nothing made of it is found, even at its address.
  from.clear();
  list.reset();
  auto again = std::make_shared<const Json>(Json::array({1, 2}));
  EXPECT_FALSE(made.find("a1", {again, std::string("page text")}, "x"));
  // Keeping for one account keeps the others'.
  made.keep("a2", {equal}, "x", 8);
  made.keep("a3", {std::string("t")}, "x", 9);
  EXPECT_EQ(made.find("a2", {equal}, "x"), 8);
  EXPECT_EQ(made.find("a3", {std::string("t")}, "x"), 9);
  // Filters and word lists never run together.
  EXPECT_NE(inbox::filter_key(std::nullopt), inbox::filter_key(std::vector<std::string>{"all"}));
  EXPECT_NE(inbox::filter_key(std::vector<std::string>{}), inbox::filter_key(std::vector<std::string>{""}));
  EXPECT_NE(inbox::words_key({"ab", "c"}), inbox::words_key({"a", "bc"}));
}

TEST(SeenMarks, RulesOfTheStore) {
  testing::TempDir dir;
  auto data = dir.path();
  const std::string t1 = "2026-03-01T10:00:00Z", t0 = "2026-02-01T10:00:00Z", t2 = "2026-04-01T10:00:00Z";
  auto mark = [&](std::vector<std::pair<std::string, std::string>> e, std::vector<std::string> a = {}, std::uint64_t now = 1000) {
    auto r = seen::mark(data, e, a, now);
    return r ? std::string(*r ? "changed" : "same") : r.error().to_string();
  };
  EXPECT_EQ(seen::text(seen::get(data)), R"({"v":0,"seen":{},"baselinedAt":{}})");
  EXPECT_EQ(mark({}), "same");
  EXPECT_EQ(seen::text(seen::get(data)), R"({"v":1,"seen":{},"baselinedAt":{}})");
  EXPECT_EQ(mark({{"h/o/r#+07", t1}}), "changed");
  EXPECT_EQ(mark({{"h/o/r#7", t1}}, {}, 2000), "same");
  EXPECT_EQ(mark({{"h/o/r#7", t0}}, {}, 3000), "same");
  EXPECT_EQ(seen::text(seen::get(data)), fmt::format(R"({{"v":1,"seen":{{"h/o/r#7":{{"u":"{}","m":3000}}}},"baselinedAt":{{}}}})", t1));
  EXPECT_EQ(mark({{"h/o/r#7", t2}}), "changed");
  EXPECT_EQ(mark({}, {"acct"}, 5000), "changed");
  EXPECT_EQ(mark({}, {"acct"}, 6000), "same");
  EXPECT_EQ(seen::get(data).baselined_at.at("acct"), 5000u);

  // Refusals leave the file as it was.
  auto before = seen::text(seen::get(data));
  std::vector<std::pair<std::string, std::string>> many(501, {"h/o/r#1", t1});
  const std::pair<std::string, std::string> refused[] = {
      {mark(many), "bad:too many entries"},
      {mark({}, std::vector<std::string>(51, "a")), "bad:too many entries"},
      {mark({{"not a key", t1}}), "bad:invalid pull request key"},
      {mark({{"h/o/r#1", "yesterday"}}), "bad:invalid time"},
      {mark({}, {std::string(101, 'a')}), "bad:invalid account id"},
      {mark({}, {"a\tb"}), "bad:invalid account id"},
      {mark({}, {""}), "bad:invalid account id"},
  };
  for (const auto& [got, want] : refused) EXPECT_EQ(got, want);
  EXPECT_EQ(seen::text(seen::get(data)), before);
  EXPECT_EQ(mark({}, {std::string(100, 'a')}), "changed");

  // Pruning: 120 days exactly stays, a millisecond more goes; the cap drops the oldest.
  const std::uint64_t day = 86'400'000, now = 200 * day;
  EXPECT_EQ(mark({{"h/o/r#1", t1}}, {}, now - seen::kMaxAgeMs), "changed");
  EXPECT_EQ(mark({{"h/o/r#2", t1}}, {}, now - seen::kMaxAgeMs - 1), "changed");
  EXPECT_EQ(mark({}, {}, now), "same");
  auto doc = seen::get(data);
  EXPECT_TRUE(doc.seen.contains("h/o/r#1"));
  EXPECT_FALSE(doc.seen.contains("h/o/r#2"));
  EXPECT_FALSE(doc.seen.contains("h/o/r#7"));

  // Beyond 3,000 marks the oldest goes; of equal ages, the one whose key sorts first.
  for (bool equal : {false, true}) {
    std::string marks;
    for (int i = 0; i < 3001; ++i)
      marks += fmt::format(R"({}"k/p#{}":{{"u":"{}","m":{}}})", i ? "," : "", 1000 + i, t1, equal ? now : now - 5000 + i);
    { std::ofstream(data / "pr-seen.json") << R"({"v":1,"seen":{)" << marks << R"(},"baselinedAt":{}})"; }
    EXPECT_EQ(mark({}, {}, now), "same");
    auto kept = seen::get(data);
    EXPECT_EQ(kept.seen.size(), seen::kMaxMarks) << equal;
    EXPECT_FALSE(kept.seen.contains("k/p#1000")) << equal;
    EXPECT_TRUE(kept.seen.contains("k/p#1001")) << equal;
    EXPECT_TRUE(kept.seen.contains("k/p#4000")) << equal;
  }
}

TEST(SeenMarks, AnUnreadableFileIsMovedAsideAndAFailedWriteIsReported) {
  testing::TempDir dir;
  {
    std::ofstream(dir.path() / "pr-seen.json") << R"({"v":1,"seen":{"h/o/r#1":{"u":"2026-03-01T10:00:00Z"}}})";
  }
  EXPECT_TRUE(seen::get(dir.path()).seen.empty());
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    kept = kept || e.path().filename().string().starts_with("pr-seen.corrupt-");
  EXPECT_TRUE(kept);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pr-seen.json"));
  // Written twice in one object: unreadable too.
  EXPECT_FALSE(seen::parse(R"({"v":1,"v":1})"));
  EXPECT_TRUE(seen::parse(R"({"seen":{"k":{"u":"x","m":1},"k":{"u":"y","m":2}}})"));

  // A data folder that is a file: nothing can be written, and the caller hears of it.
  auto blocked = dir.path() / "blocked";
  std::ofstream(blocked) << "x";
  auto r = seen::mark(blocked, {{"h/o/r#1", "2026-03-01T10:00:00Z"}}, {}, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("bad:cannot save the seen marks")) << r.error().to_string();
}

TEST(NotifyClaim, OneWindowHoldsItUntilItCloses) {
  NotifyOwner owner;
  std::set<std::string> alive = {"A", "B"};
  auto is_alive = [&](const std::string& l) { return alive.contains(l); };
  EXPECT_TRUE(owner.claim("A", is_alive));
  EXPECT_FALSE(owner.claim("B", is_alive));
  EXPECT_TRUE(owner.claim("A", is_alive));
  // A window that is gone without a release loses the claim to the next caller.
  alive.erase("A");
  EXPECT_TRUE(owner.claim("B", is_alive));
  EXPECT_FALSE(owner.claim("A", [](const std::string&) { return true; }));
  // The record is only ever replaced: a closed holder's label stays until another window asks.
  alive.erase("B");
  EXPECT_EQ(owner.owner(), "B");
  EXPECT_TRUE(owner.claim("C", is_alive));
  EXPECT_EQ(owner.owner(), "C");
}

class InboxCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
    app.manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10))));
    gh.post("/github", {{"token", "ghp-inbox-0123456789"},
                        {"prs",
                         {{"o/r#5", {{"files", 1}, {"threads", 0}, {"comments", 2}, {"updatedAt", "2026-03-02T10:00:00Z"},
                                     {"headSha", std::string(40, 'b')}, {"reviewRequested", {"octocat"}}, {"title", "Fix the parser"}}},
                          {"o/r#6", {{"files", 1}, {"threads", 0}, {"comments", 0}, {"updatedAt", "2026-03-01T10:00:00Z"},
                                     {"headSha", std::string(40, 'c')}, {"author", "octocat"}, {"draft", true}}}}}});
    gl.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"reviewerLogins", {"alice"}}}}}}});
    auto config = *config_dir(app);
    auto& client = app.try_state<ForgeState>()->http;
    auto a = add_account_at(config, client, model::ForgeKind::GitHub, "127.0.0.1:" + std::to_string(gh.port()), "",
                            "ghp-inbox-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat);
    ASSERT_TRUE(a) << a.error().to_string();
    github_id = a->id;
    auto b = add_account_at(config, client, model::ForgeKind::GitLab, "127.0.0.1:" + std::to_string(gl.port()), "",
                            "glpat-inbox-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat);
    ASSERT_TRUE(b) << b.error().to_string();
    gitlab_id = b->id;
  }
  Result<Json> run(Json args) {
    shell::Invocation inv;
    inv.name = "pr_inbox";
    inv.args = std::move(args);
    inv.app = &app;
    auto text = call_body(inv);
    if (!text) return fail(text.error());
    return Json::parse(*text);
  }

  testing::TempDir dirs;
  testing::EnvGuard env;
  testing::FakeHost gh{"github"};
  testing::FakeHost gl{"gitlab"};
  testing::WindowlessApp app;
  std::string github_id, gitlab_id;
};

TEST_F(InboxCommand, OneRateLimitedAccountNeverFailsTheOthers) {
  auto both = run({{"scope", {{"kind", "all"}}}});
  ASSERT_TRUE(both) << both.error();
  auto& needs = (*both)["sections"][0];
  EXPECT_EQ(needs["id"], "needsReview");
  ASSERT_EQ(needs["items"].size(), 2u);
  EXPECT_EQ(needs["items"][0]["key"], fmt::format("127.0.0.1:{}/o/r#5", gh.port()));  // the newest first
  EXPECT_EQ(needs["items"][1]["key"], fmt::format("127.0.0.1:{}/g/sub/app#7", gl.port()));
  EXPECT_EQ((*both)["sections"][4]["items"][0]["number"], 6);
  EXPECT_EQ((*both)["accounts"], Json::parse(fmt::format(R"([{{"accountId":"{}"}},{{"accountId":"{}"}}])", github_id, gitlab_id)));

  gl.post("/gitlab", {{"rateLimited", 4102444800}, {"mrs", {{"g/sub/app!7", {{"reviewerLogins", {"alice"}}}}}}});
  gh.reset();
  auto limited = run({{"scope", {{"kind", "everywhere"}}}, {"force", nullptr}});
  ASSERT_TRUE(limited) << limited.error();
  auto want = Json::parse(fmt::format(R"([{{"accountId":"{}"}},{{"accountId":"{}","error":"rate:4102444800:HTTP 429: Retry later"}}])",
                                      github_id, gitlab_id));
  EXPECT_EQ((*limited)["accounts"], want);
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (const auto& s : (*limited)["sections"]) counts.emplace_back(s["id"], s["items"].size());
  EXPECT_EQ(counts, (std::vector<std::pair<std::string, std::size_t>>{
                        {"needsReview", 1}, {"returned", 0}, {"approved", 0}, {"waiting", 0}, {"drafts", 1}}));
  EXPECT_EQ((*limited)["sections"][0]["total"], 1);
  EXPECT_TRUE((*limited)["fetchedAt"].get<std::uint64_t>() > 1'700'000'000'000u);
  // One GraphQL request carried the five searches, each ending in the sort.
  auto journal = gh.journal();
  ASSERT_EQ(journal.size(), 1u);
  auto vars = Json::parse(journal[0]["body"].get<std::string>())["variables"];
  EXPECT_EQ(vars["q0"], "is:pr is:open archived:false review-requested:@me sort:updated-desc");
  EXPECT_EQ(vars.size(), 5u);
}

// Scopes the command refuses, a project whose links name no connected account (nothing asked,
// five empty sections), and an account marked for a new sign-in that reads well again.
TEST_F(InboxCommand, ScopesAndTheAccountsSignInHealth) {
  auto refused = [&](Json scope) {
    auto r = run({{"scope", std::move(scope)}});
    return r ? std::string("answered") : r.error();
  };
  EXPECT_NE(refused({{"kind", "nope"}}).find("unknown variant `nope`, expected one of `all`, `everywhere`, `project`"), std::string::npos);
  EXPECT_NE(refused({{"kind", "project"}}).find("missing field `root`"), std::string::npos);
  EXPECT_EQ(refused("all"), "invalid args `scope` for command `pr_inbox`: invalid type: string `\"all\"`, expected a scope object");
  // The scope is judged whole before `force` is read: the first wrong argument in order answers.
  const std::pair<Json, std::string> ordered[] = {
      {{{"kind", "bogus"}}, "invalid args `scope` for command `pr_inbox`: unknown variant `bogus`, expected one of `all`, `everywhere`, `project`"},
      {{{"kind", "project"}}, "invalid args `scope` for command `pr_inbox`: missing field `root`"},
      {{{"kind", "all"}}, "invalid args `force` for command `pr_inbox`: invalid type: string `\"x\"`, expected a boolean"},
  };
  for (const auto& [scope, want] : ordered) {
    auto r = run({{"scope", scope}, {"force", "x"}});
    EXPECT_EQ(r ? std::string("answered") : r.error(), want) << scope.dump();
  }

  auto folder = dirs.path() / "elsewhere";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(testing::git(folder, "init -q -b main").exit_code, 0);
  ASSERT_EQ(testing::git(folder, "remote add origin https://elsewhere.test/o/r.git").exit_code, 0);
  app.manage(std::make_shared<AppState>());
  app.try_state<AppState>()->hold(folder.string(), "main");
  gh.reset();
  gl.reset();
  auto none = run({{"scope", {{"kind", "project"}, {"root", folder.string()}}}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ((*none)["accounts"], Json::array());
  std::vector<std::string> ids;
  for (const auto& sec : (*none)["sections"]) {
    ids.push_back(sec["id"]);
    EXPECT_EQ(sec["items"], Json::array());
    EXPECT_EQ(sec["total"], 0);
    EXPECT_FALSE(sec.contains("notes"));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"needsReview", "returned", "approved", "waiting", "drafts"}));
  EXPECT_TRUE(gh.journal().empty() && gl.journal().empty()) << "no host is asked";

  // Marked for a new sign-in, read well: the record says so again; a second read writes nothing.
  auto config = *config_dir(app);
  accounts::Accounts store(config);
  auto list = *store.load();
  for (auto& a : list)
    if (a.id == github_id) a.health = model::Health::Reauth;
  ASSERT_TRUE(store.save(list));
  ASSERT_TRUE(run({{"scope", {{"kind", "all"}}}}));
  auto health = [&] {
    auto now = store.load();
    for (const auto& a : now ? *now : std::vector<model::ForgeAccount>{})
      if (a.id == github_id) return a.health;
    return model::Health::Unknown;
  };
  EXPECT_EQ(health(), model::Health::Ok);
  auto written = std::filesystem::last_write_time(store.file());
  ASSERT_TRUE(run({{"scope", {{"kind", "all"}}}}));
  EXPECT_EQ(std::filesystem::last_write_time(store.file()), written);
}

// The answer is put together from each account's pull requests written apart: it is still one
// compact JSON text, byte for byte what the JSON library writes for it, and each pull request
// comes whole, in the merged order, with the sections' totals.
TEST_F(InboxCommand, TheAnswerIsOneCompactTextWithEveryPullRequestWhole) {
  shell::Invocation inv;
  inv.name = "pr_inbox";
  inv.args = {{"scope", {{"kind", "all"}}}};
  inv.app = &app;
  for (int refresh = 0; refresh < 2; ++refresh) {
    auto text = call_body(inv);
    ASSERT_TRUE(text) << text.error();
    auto answer = nlohmann::ordered_json::parse(*text);
    EXPECT_EQ(answer.dump(), *text);
    ASSERT_EQ(answer["sections"].size(), 5u);
    const auto& needs = answer["sections"][0];
    ASSERT_EQ(needs["items"].size(), 2u);
    const auto& first = needs["items"][0];
    EXPECT_EQ(first["key"], fmt::format("127.0.0.1:{}/o/r#5", gh.port()));
    EXPECT_EQ(first["title"], "Fix the parser");
    EXPECT_EQ(first["number"], 5);
    EXPECT_EQ(first["accountId"], github_id);
    EXPECT_EQ(first["updatedAt"], "2026-03-02T10:00:00Z");
    const auto& second = needs["items"][1];
    EXPECT_EQ(second["key"], fmt::format("127.0.0.1:{}/g/sub/app#7", gl.port()));
    EXPECT_EQ(second["accountId"], gitlab_id);
    EXPECT_EQ(needs["total"], 2);
    EXPECT_EQ(needs["truncated"], false);
    const auto& drafts = answer["sections"][4];
    ASSERT_EQ(drafts["items"].size(), 1u);
    EXPECT_EQ(drafts["items"][0]["number"], 6);
    EXPECT_EQ(drafts["items"][0]["draft"], true);
    // The fake lists the merge request among those the user created too, still waiting.
    const auto& waiting = answer["sections"][3];
    ASSERT_EQ(waiting["items"].size(), 1u);
    EXPECT_EQ(waiting["items"][0], second);
    for (std::size_t i : {1, 2}) EXPECT_EQ(answer["sections"][i]["items"], nlohmann::ordered_json::array()) << i;
  }
}

// Refreshes one after another: answers that came back unchanged give the same answer text
// but for its time, and whatever a host changed in between is in the next answer.
TEST_F(InboxCommand, EachRefreshShowsWhatTheHostsChanged) {
  shell::Invocation inv;
  inv.name = "pr_inbox";
  inv.args = {{"scope", {{"kind", "all"}}}};
  inv.app = &app;
  auto refresh = [&] {
    auto text = call_body(inv);
    EXPECT_TRUE(text) << text.error();
    auto answer = nlohmann::ordered_json::parse(text ? *text : "{}");
    EXPECT_EQ(answer.dump(), text ? *text : "");
    EXPECT_TRUE(answer["fetchedAt"].get<std::uint64_t>() > 1'700'000'000'000u);
    answer.erase("fetchedAt");
    return answer;
  };
  auto titles = [](const nlohmann::ordered_json& answer) {
    std::vector<std::string> out;
    for (const auto& s : answer["sections"])
      for (const auto& item : s["items"]) out.push_back(s["id"].get<std::string>() + ": " + item["title"].get<std::string>());
    return out;
  };
  auto first = refresh();
  gl.reset();
  auto second = refresh();
  EXPECT_EQ(second, first);
  // GitLab's two lists were asked for conditionally and came back unchanged.
  auto journal = gl.journal();
  std::size_t conditional = 0;
  for (const auto& j : journal)
    if (j["path"].get<std::string>().find("/merge_requests?") != std::string::npos) {
      EXPECT_TRUE(j["headers"].contains("if-none-match")) << j["path"];
      ++conditional;
    }
  EXPECT_EQ(conditional, 2u);

  gl.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"reviewerLogins", {"alice"}}, {"title", "Renamed on GitLab"}}}}}});
  auto third = refresh();
  EXPECT_EQ(titles(third), (std::vector<std::string>{"needsReview: Fix the parser", "needsReview: Renamed on GitLab",
                                                      "waiting: Renamed on GitLab", "drafts: Make the widget faster"}))
      << third.dump();
  EXPECT_EQ(refresh(), third);

  gh.post("/github", {{"token", "ghp-inbox-0123456789"},
                      {"prs",
                       {{"o/r#5", {{"files", 1}, {"threads", 0}, {"comments", 2}, {"updatedAt", "2026-03-02T10:00:00Z"},
                                   {"headSha", std::string(40, 'b')}, {"reviewRequested", {"octocat"}}, {"title", "Fix the lexer"}}}}}});
  auto fourth = refresh();
  EXPECT_EQ(titles(fourth), (std::vector<std::string>{"needsReview: Fix the lexer", "needsReview: Renamed on GitLab",
                                                       "waiting: Renamed on GitLab"}))
      << fourth.dump();
  // The rate-limited GitLab account: its error in the statuses, and its pull requests gone.
  gl.post("/gitlab", {{"rateLimited", 4102444800}, {"mrs", {{"g/sub/app!7", {{"reviewerLogins", {"alice"}}}}}}});
  auto limited = refresh();
  EXPECT_EQ(titles(limited), (std::vector<std::string>{"needsReview: Fix the lexer"})) << limited.dump();
  EXPECT_EQ(limited["accounts"][1]["error"], "rate:4102444800:HTTP 429: Retry later");
}

TEST_F(InboxCommand, BadScopesAreArgumentErrors) {
  auto r = run({{"scope", {{"kind", "team"}}}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`all`, `everywhere`, `project`"), std::string::npos) << r.error();
  EXPECT_FALSE(run({{"scope", {{"kind", "project"}}}}));
  EXPECT_FALSE(run(Json::object()));
}

}  // namespace
}  // namespace kivo::forge
