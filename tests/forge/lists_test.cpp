// Pull-request lists: the vetting of GitHub search text and of cursors, and paging through a
// real request path against the GitHub fake.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "forge/forge.hpp"
#include "forge/lists.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"
#include "platform/json/view.hpp"
#include "forge/signin.hpp"

namespace kivo::forge::lists {
namespace {

using Json = nlohmann::json;

// The text a user types is joined to fixed qualifiers such as repo:o/r, so a token that could
// widen the search is refused. Operators count only as whole words in capitals: OR fails, while or
// and -OR pass. Scope words are matched in any case and behind dashes, so ORG:acme and --user:me
// fail, as does org: with nothing after it.
TEST(GithubQuery, RefusesWhatWouldWidenOrLeaveTheRepository) {
  // A quoted phrase may stand alone or follow a colon, as in label:"good first", but an unclosed
  // quote, a quote inside a word and two phrases run together are refused.
  const std::pair<const char*, bool> cases[] = {
      {"", true}, {"   ", true}, {"fix parser", true}, {"label:\"good first\"", true}, {"\"exact phrase\"", true},
      {"odd \"quote", false}, {"a\"b\"c", false}, {"\"a\"\"b\"", false},
      {"OR", false}, {"x AND y", false}, {"NOT y", false}, {"or", true}, {"-OR", true}, {"and not", true},
      {"(x)", false}, {"a)b", false},
      {"repo:o/x", false}, {"ORG:acme", false}, {"--user:me", false}, {"Owner:o", false}, {"type:issue", false},
      {"is:issues", false}, {"-is:issue", false}, {"org:", false}, {"is:pr", true}, {"rep", true}, {"label:bug", true},
      // Unicode white space separates tokens too.
      {"fix\xE3\x80\x80OR", false}, {"fix\xC2\xA0" "repo:x", false},
  };
  for (auto [q, ok] : cases) EXPECT_EQ(github_query_ok(q), ok) << q;
}

// A GitHub cursor joins a page number to the host's own end cursor with a colon. No cursor at all
// means page 1, which is why 1:x is refused: the first page has nothing to continue from.
TEST(Cursors, PagesAndEndCursorsWithinTheirLimits) {
  // Flattens the result to one string: page, bar, end cursor or "-", and for a refusal "!" with
  // the error's text.
  auto gh = [](std::optional<std::string> c) -> std::string {
    auto r = github_cursor(c);
    if (!r) return "!" + r.error().to_string();
    return fmt::format("{}|{}", r->first, r->second.value_or("-"));
  };
  EXPECT_EQ(gh(std::nullopt), "1|-");
  EXPECT_EQ(gh("2:Y3Vyc29yOjI1"), "2|Y3Vyc29yOjI1");
  EXPECT_EQ(gh("+3:a=+/_-"), "3|a=+/_-");
  for (std::string bad : std::vector<std::string>{"1:x", "21:x", "x", "2:", "2:a:b", ":x", "+:x", "-2:x", "2:" + std::string(201, 'a'), "2:a b"})
    EXPECT_EQ(gh(bad), "!bad:invalid page") << bad;
  // Two hundred characters after the colon is the longest end cursor taken; the list above refuses
  // 201.
  EXPECT_EQ(gh("2:" + std::string(200, 'a')), "2|" + std::string(200, 'a'));

  // The plain form carries a page number from 1 to 20 and nothing else, so 21:x fails here as
  // well. The number is normalised, 007 giving 7, and a number far too long must be refused, not
  // wrapped into the range.
  auto page = [](std::optional<std::string> c) -> std::string {
    auto r = page_of(c);
    return r ? std::to_string(*r) : "!" + r.error().to_string();
  };
  EXPECT_EQ(page(std::nullopt), "1");
  for (auto [c, want] : {std::pair{"1", "1"}, {"20", "20"}, {"007", "7"}, {"+4", "4"}}) EXPECT_EQ(page(c), want);
  for (const char* bad : {"", "0", "21", "-1", "+", "3a", "21:x", "99999999999"}) EXPECT_EQ(page(bad), "!bad:invalid page") << bad;
}

// Inside a BBQL string both the quote and the backslash need a backslash before them, or a typed
// quote would end the string early.
TEST(ListText, BitbucketQuotesAndGithubNodesOfTheListedRepository) {
  EXPECT_EQ(bitbucket::bbql_string(""), "\"\"");
  EXPECT_EQ(bitbucket::bbql_string("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(bitbucket::bbql_string("c:\\x"), "\"c:\\\\x\"");
  auto pr = [](int n, const char* repo) {
    return Json{{"__typename", "PullRequest"}, {"number", n}, {"title", "t"}, {"state", "OPEN"},
                {"repository", {{"nameWithOwner", repo}}}, {"headRefOid", std::string(40, 'a')},
                {"updatedAt", "2026-03-01T10:00:00Z"}};
  };
  Json issue = pr(1, "o/r");
  issue["__typename"] = "Issue";
  // Of these five nodes two are kept. The issue falls by its type, the bare 7 is no object, and
  // o/r2 shows that the repository is compared whole and not by prefix. O/R is kept because case
  // does not matter.
  Json nodes = {issue, pr(2, "o/r"), pr(3, "o/r2"), 7, pr(4, "O/R")};
  auto doc = kivo::json::Doc::parse(nodes.dump());
  ASSERT_TRUE(doc);
  std::vector<std::uint64_t> taken;
  for (const auto& s : github_select(doc->root(), "o/r", "github.com", "acct")) taken.push_back(s.number);
  EXPECT_EQ(taken, (std::vector<std::uint64_t>{2, 4}));
}

TEST(Logins, LettersDigitsAndAFewMarks) {
  EXPECT_TRUE(valid_login("octo-cat.2_x"));
  EXPECT_TRUE(valid_login(std::string(100, 'a')));
  for (std::string bad : {std::string(), std::string(101, 'a'), std::string("-lead"), std::string("a b"), std::string("a/b"), std::string("é")})
    EXPECT_FALSE(valid_login(bad)) << bad;
}

// Gives each test its own directories, fake host and app with one GitHub account signed in, so
// that list() runs the command as a caller would.
class GithubList : public ::testing::Test {
 protected:
  // The environment points into the temporary directory before config_dir is asked for, and the
  // fake knows its token and pull requests before the account is added.
  void SetUp() override {
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
    app.manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10))));
    Json prs = Json::object();
    // Thirty pull requests overfill one page of 25, which leaves 5 for the second.
    for (int n = 1; n <= 30; ++n)
      prs[fmt::format("o/r#{}", n)] = {{"files", 1}, {"threads", 0}, {"comments", 0}, {"updatedAt", "2026-03-01T10:00:00Z"},
                                       {"headSha", std::string(40, 'a')}};
    fake.post("/github", {{"token", token}, {"prs", prs}});
    host = "127.0.0.1:" + std::to_string(fake.port());
    auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "",
                                  token, std::nullopt, std::nullopt, model::AuthMethod::Pat);
    // A fatal failure in SetUp keeps the test body from running against a missing account.
    ASSERT_TRUE(account) << account.error().to_string();
  }
  // The extra members replace the defaults one by one at the top level, so {"listState": "merged"}
  // keeps host and project. A failed call comes back as its error text, not as an exception.
  Result<Json> list(Json extra) {
    Json args = {{"host", host}, {"project", "o/r"}, {"listState", "open"}};
    args.update(extra);
    shell::Invocation inv;
    inv.name = "pr_list";
    inv.args = std::move(args);
    inv.app = &app;
    auto text = call_body(inv);
    if (!text) return fail(text.error());
    return Json::parse(*text);
  }

  // Members are destroyed in reverse order, so the app and the fake host go before the environment
  // guard and the directories.
  testing::TempDir dirs;
  testing::EnvGuard env;
  testing::FakeHost fake{"github"};
  testing::WindowlessApp app;
  std::string host;
  const std::string token = "ghp-list-0123456789";
};

TEST_F(GithubList, PagesFollowTheirCursorsAndFiltersReachTheSearch) {
  auto first = list(Json::object());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["items"].size(), 25u);
  EXPECT_EQ((*first)["items"][0]["number"], 30);
  ASSERT_TRUE((*first)["next"].is_string());
  std::string next = (*first)["next"];
  EXPECT_TRUE(next.starts_with("2:")) << next;
  auto second = list({{"cursor", next}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["items"].size(), 5u);
  EXPECT_TRUE((*second)["next"].is_null());

  // Clears the journal, so that the count and the first entry below belong to the next call.
  fake.reset();
  ASSERT_TRUE(list({{"listState", "merged"}, {"query", "  label:bug "}, {"author", {{"kind", "Login"}, {"login", "hubot"}}}}));
  auto journal = fake.journal();
  ASSERT_EQ(journal.size(), 1u);
  auto body = Json::parse(journal[0]["body"].get<std::string>());
  EXPECT_EQ(body["variables"]["q"], "repo:o/r is:pr is:merged author:hubot label:bug sort:updated-desc");
  EXPECT_EQ(body["variables"]["first"], 25);

  fake.reset();
  // The state "all" adds no is: word beyond is:pr, and the author kind Me becomes @me.
  ASSERT_TRUE(list({{"author", {{"kind", "Me"}}}, {"listState", "all"}}));
  body = Json::parse(fake.journal()[0]["body"].get<std::string>());
  EXPECT_EQ(body["variables"]["q"], "repo:o/r is:pr author:@me sort:updated-desc");
}

TEST_F(GithubList, RefusalsComeBeforeAnyRequest) {
  fake.reset();
  struct Case {
    Json args;
    std::string error;
  };
  // Arguments of the wrong shape fail as "invalid args", while well-formed values outside their
  // limits give "bad:". An author without a login is the first sort, the login -x the second.
  const Case cases[] = {
      {{{"cursor", "21:x"}}, "bad:invalid page"},
      {{{"query", "repo:other/x"}},
       "bad:This list shows one repository's pull requests: leave out OR / AND / NOT, parentheses and repo:, org:, user:, "
       "owner:, type:, is:issue"},
      {{{"query", "a\tb"}}, "bad:invalid search"},
      {{{"query", std::string(257, 'x')}}, "bad:invalid search"},
      {{{"author", {{"kind", "Login"}, {"login", "-x"}}}}, "bad:invalid user name"},
      {{{"author", {{"kind", "Login"}}}}, "invalid args `author` for command `pr_list`: missing field `login`"},
      {{{"author", {{"kind", "me"}}}}, "invalid args `author` for command `pr_list`: unknown variant `me`, expected `Me` or `Login`"},
      {{{"listState", "opened"}}, "invalid args `listState` for command `pr_list`"},
      {{{"project", "o"}}, "bad:invalid pull request key"},
  };
  for (const auto& c : cases) {
    auto r = list(c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  EXPECT_TRUE(fake.journal().empty());
  // 256 characters (not bytes) are allowed.
  std::string wide;
  // Each of these characters takes two bytes, so the text is 512 bytes long and still within the
  // limit.
  for (int i = 0; i < 256; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(list({{"query", wide}}));
}

}  // namespace
}  // namespace kivo::forge::lists
