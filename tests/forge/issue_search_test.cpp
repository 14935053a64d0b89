// "#" references: the query check, the number rule and each host's search request, against
// the GitLab and GitHub fakes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "forge/forge.hpp"
#include "forge/meta/issues.hpp"
#include "forge/signin.hpp"

namespace kivo::forge::meta {
namespace {

using Json = nlohmann::json;

// The limit counts inclusively: 100 characters pass and 101 fail. Text that is empty or only
// blanks is refused, and one control character anywhere is enough to refuse the rest.
TEST(IssueSearch, QueriesAndHits) {
  // The last text holds U+0085 as the UTF-8 bytes C2 85, so control characters beyond ASCII count
  // too. Its literal is split in two because "b" is a hex digit and would otherwise be read as
  // part of the \x85 escape.
  const std::pair<std::string, bool> texts[] = {{"login", true}, {"  ", false}, {"", false}, {std::string(100, 'x'), true},
                                                {std::string(101, 'x'), false}, {"a\tb", false}, {"a\xC2\x85" "b", false}};
  for (const auto& [t, ok] : texts) EXPECT_EQ(valid_text(t, 100), ok) << t;
  // Every leading "#" is dropped and what remains must be digits throughout, so "##7" gives "7"
  // while "#" and "#12a" give nothing.
  EXPECT_EQ(number_query("#12"), "12");
  EXPECT_EQ(number_query("##7"), "7");
  EXPECT_FALSE(number_query("#"));
  EXPECT_FALSE(number_query("#12a"));
  // GitHub reports a merged pull request as "closed". The date in merged_at is what turns the
  // state into "merged", and the presence of pull_request is what sets is_pr.
  auto pr = issue_ref_github(Json::parse(R"({"number":3,"title":"T","state":"closed","pull_request":{"merged_at":"2026-01-01"}})"));
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->state, "merged");
  EXPECT_TRUE(pr->is_pr);
  // A number must be a non-negative JSON integer: -1 here and the string "4" below both yield no
  // reference. GitLab's "opened" is mapped to the "open" that GitHub uses, so callers see one
  // spelling.
  EXPECT_FALSE(issue_ref_github(Json::parse(R"({"number":-1})")));
  EXPECT_EQ(issue_ref_gitlab(Json::parse(R"({"iid":4,"state":"opened"})"), false)->state, "open");
  EXPECT_FALSE(issue_ref_gitea(Json::parse(R"({"number":"4"})")));
}

// Signs one account in on each fake host, then lets a test send commands through the app as a
// caller would. Members are destroyed in reverse order, so the app goes first and the temporary
// directory last, after the environment has been restored.
class IssueSearchHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment must point into the temporary directory before any account is added, so that
    // the accounts and their secrets land there and not in the user's own configuration.
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
    app.manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10))));
    // Sign-in borrows the client owned by the managed ForgeState, so the state has to be
    // registered with the app first.
    auto& client = app.try_state<ForgeState>()->http;
    ASSERT_TRUE(add_account_at(*config_dir(app), client, model::ForgeKind::GitLab, "127.0.0.1:" + std::to_string(gl.port()), "",
                               "glpat-issues-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat));
    // The GitHub fake is told which token to expect before the account is added with that same
    // token.
    gh.post("/github", {{"token", "ghp-issues-0123456789"}});
    ASSERT_TRUE(add_account_at(*config_dir(app), client, model::ForgeKind::GitHub, "127.0.0.1:" + std::to_string(gh.port()), "",
                               "ghp-issues-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat));
  }
  // Goes through call_body, so the arguments travel as JSON and an error comes back as the
  // result's error. Parsing into ordered_json keeps the keys in the order they were written, which
  // the exact dump comparisons rely on.
  Result<nlohmann::ordered_json> run(const std::string& key, const std::string& query) {
    shell::Invocation inv;
    inv.name = "pr_issue_search";
    inv.args = {{"key", key}, {"query", query}};
    inv.app = &app;
    auto text = call_body(inv);
    if (!text) return fail(text.error());
    return nlohmann::ordered_json::parse(*text);
  }

  testing::TempDir dirs;
  testing::EnvGuard env;
  testing::FakeHost gl{"gitlab"};
  testing::FakeHost gh{"github"};
  testing::WindowlessApp app;
};

TEST_F(IssueSearchHosts, ANumberOnGitlabAsksByIidIssuesFirst) {
  // Clears the requests made while signing in, so that exactly two entries can be expected in the
  // journal afterwards.
  gl.reset();
  gl.script(Json::array({{{"method", "GET"}, {"prefix", "/api/v4/projects/g%2Fsub%2Fapp/issues?"},
                          {"json", Json::array({{{"iid", 12}, {"title", "Login fails"}, {"state", "opened"}}})}}}));
  // The query " #12 " is trimmed and loses its "#", leaving 12. The "#7" in the key names the
  // request being viewed and takes no part in the search.
  auto hits = run(fmt::format("127.0.0.1:{}/g/sub/app#7", gl.port()), " #12 ");
  ASSERT_TRUE(hits) << hits.error();
  // Only the issue search has a scripted answer. The merge request search may add hits of its own
  // after it, so just the first hit is pinned.
  ASSERT_GE(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].dump(), R"({"number":12,"title":"Login fails","state":"open","isPr":false})");
  std::vector<std::string> paths;
  for (const auto& r : gl.journal()) paths.push_back(r["path"]);
  ASSERT_EQ(paths.size(), 2u);
  // The project path is sent as one segment, with its slashes as %2F, and "iids[]" is
  // percent-encoded as well.
  EXPECT_EQ(paths[0], "/api/v4/projects/g%2Fsub%2Fapp/issues?iids%5B%5D=12&per_page=6&order_by=updated_at");
  EXPECT_EQ(paths[1], "/api/v4/projects/g%2Fsub%2Fapp/merge_requests?iids%5B%5D=12&per_page=6&order_by=updated_at");
  // A blank or control-laden query asks nothing.
  gl.reset();
  // A refused query is a success with an empty list, not an error.
  EXPECT_EQ(run(fmt::format("127.0.0.1:{}/g/sub/app#7", gl.port()), "a\tb")->dump(), "[]");
  EXPECT_TRUE(gl.journal().empty());
}

TEST_F(IssueSearchHosts, ATitleOnGithubSearchesTheRepository) {
  // The second item has no number and is dropped from the hits. The first has an empty
  // pull_request without merged_at, so it counts as a pull request and stays "open".
  gh.script(Json::array({{{"method", "GET"}, {"prefix", "/api/v3/search/issues?"},
                          {"json", {{"items", Json::array({{{"number", 4}, {"title", "Add login page"}, {"state", "open"}, {"pull_request", Json::object()}},
                                                           {{"title", "no number"}}})}}}}}));
  auto hits = run(fmt::format("127.0.0.1:{}/o/r#7", gh.port()), "login");
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(hits->dump(), R"([{"number":4,"title":"Add login page","state":"open","isPr":true}])");
  // The journal still holds the sign-in requests here, so the search is picked out by its path.
  std::string path;
  for (const auto& r : gh.journal())
    if (r["path"].get<std::string>().starts_with("/api/v3/search")) path = r["path"];
  // Decoded, the query reads "repo:o/r login in:title": the key's repository narrows the search
  // and the words match titles only.
  EXPECT_EQ(path, "/api/v3/search/issues?q=repo%3Ao%2Fr+login+in%3Atitle&per_page=10&sort=updated");
}

}  // namespace
}  // namespace kivo::forge::meta

namespace kivo::forge::meta {
namespace {

// Labels and the milestone on GitHub: the labels are PUT, the milestone PATCHed after them,
// and the pull request read back must hold exactly the labels asked for.
TEST_F(IssueSearchHosts, GithubLabelsArePutThenTheMilestonePatchedAndReadBack) {
  auto key = fmt::format("127.0.0.1:{}/o/r#7", gh.port());
  // Takes the arguments by value because it adds the key to them. Success becomes "ok" and a
  // failure its error text, so both can be compared as one string.
  auto set = [&](Json args) -> std::string {
    shell::Invocation inv;
    inv.name = "pr_labels_set";
    inv.args = std::move(args);
    inv.args["key"] = key;
    inv.app = &app;
    auto text = call_body(inv);
    return text ? "ok" : text.error();
  };
  // The PATCH prefix also begins the labels path; the method keeps the two routes apart.
  gh.script(Json::array({{{"method", "PUT"}, {"prefix", "/api/v3/repos/o/r/issues/7/labels"}, {"json", Json::array()}},
                         {{"method", "PATCH"}, {"prefix", "/api/v3/repos/o/r/issues/7"}, {"json", Json::object()}}}));
  // The fake's pull request carries no label "ui": the read-back does not confirm it.
  EXPECT_EQ(set({{"labels", {"ui"}}, {"setMilestone", true}, {"milestone", "+3"}}),
            "network:state-unknown: The code host did not confirm the labels. Reload before trying again.");
  std::vector<std::string> writes;
  Json patch;
  for (const auto& r : gh.journal())
    if (r["method"] != "GET" && r["method"] != "POST") {
      writes.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
      if (r["method"] == "PATCH") patch = Json::parse(r["body"].get<std::string>());
    }
  EXPECT_EQ(writes, (std::vector<std::string>{"PUT /api/v3/repos/o/r/issues/7/labels", "PATCH /api/v3/repos/o/r/issues/7"}));
  // "+3" is accepted and sent as the integer 3, not as a string.
  EXPECT_EQ(patch, Json({{"milestone", 3}}));
  // A bad milestone is read once the labels are written: they stay, and no milestone is sent.
  for (const char* bad : {"", "+", "-1", "7.0", "abc", "18446744073709551616"}) {
    gh.reset();
    gh.script(Json::array({{{"method", "PUT"}, {"prefix", "/api/v3/repos/o/r/issues/7/labels"}, {"json", Json::array()}}}));
    EXPECT_EQ(set({{"labels", {"ui"}}, {"setMilestone", true}, {"milestone", bad}}), "bad:invalid milestone") << bad;
    std::vector<std::string> sent;
    for (const auto& r : gh.journal())
      if (r["method"] != "GET" && r["method"] != "POST") sent.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    EXPECT_EQ(sent, std::vector<std::string>{"PUT /api/v3/repos/o/r/issues/7/labels"}) << bad;
  }
  gh.reset();
  EXPECT_EQ(set({{"labels", {"a\tb"}}, {"setMilestone", false}}), "bad:invalid label");
  // Without "setMilestone" the milestone is left alone and its value is never read.
  EXPECT_EQ(set({{"labels", {"a\tb"}}, {"milestone", 5}}), "bad:invalid label");
  // Both calls since the last reset are covered. Reads may happen before the refusal, but nothing
  // else.
  for (const auto& r : gh.journal()) EXPECT_EQ(r["method"], "GET") << r["path"];
  // 101 characters, a name of blanks or 101 names are refused before any write; 100
  // characters, and a name with leading blanks, are written as they are.
  for (const Json& labels : {Json::array({std::string(101, 'x')}), Json::array({"   "}),
                             Json(std::vector<std::string>(101, "a"))})
    EXPECT_EQ(set({{"labels", labels}}), "bad:invalid label") << labels.dump().substr(0, 40);
  for (const auto& r : gh.journal()) EXPECT_EQ(r["method"], "GET") << r["path"];
  // Reads the journal afresh on each call, so it reflects every write since the last reset.
  auto puts = [&] {
    std::vector<Json> out;
    for (const auto& r : gh.journal())
      if (r["method"] == "PUT" || r["method"] == "PATCH") out.push_back(r);
    return out;
  };
  gh.reset();
  // The result of the next call is ignored, since the labels read back differ from these; only the
  // body that was sent matters.
  gh.script(Json::array({{{"method", "PUT"}, {"prefix", "/api/v3/repos/o/r/issues/7/labels"}, {"json", Json::array()}}}));
  set({{"labels", {std::string(100, 'x'), "  spaced"}}});
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(Json::parse(puts()[0]["body"].get<std::string>()), Json({{"labels", {std::string(100, 'x'), "  spaced"}}}));
  // The labels answered with a server error: the milestone is not sent, the read-back decides.
  gh.reset();
  gh.script(Json::array({{{"method", "PUT"}, {"prefix", "/api/v3/repos/o/r/issues/7/labels"}, {"status", 502}}}));
  EXPECT_EQ(set({{"labels", {"ui"}}, {"setMilestone", true}, {"milestone", "3"}}),
            "network:state-unknown: The code host did not confirm the labels. Reload before trying again.");
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0]["method"], "PUT");
  // Nothing to change on GitHub: nothing is written, the detail is the answer.
  gh.reset();
  EXPECT_EQ(set({{"setMilestone", false}}), "ok");
  EXPECT_TRUE(puts().empty());
}

// The read-back holds the labels "perf" and "no-color". The labels are compared with it
// sorted and byte for byte, duplicates kept; the milestone is never compared, and a
// milestone change the host answers with a server error is not verified.
TEST_F(IssueSearchHosts, GithubLabelsReadBackAreComparedAsTheyWereAskedFor) {
  auto key = fmt::format("127.0.0.1:{}/o/r#7", gh.port());
  auto set = [&](Json args) -> std::string {
    shell::Invocation inv;
    inv.name = "pr_labels_set";
    inv.args = std::move(args);
    inv.args["key"] = key;
    inv.app = &app;
    auto text = call_body(inv);
    return text ? "ok" : text.error();
  };
  const std::string unknown = "network:state-unknown: The code host did not confirm the labels. Reload before trying again.";
  // One call with its expected answer and writes. A null milestone_status means that no PATCH is
  // scripted.
  struct Case {
    Json args;
    Json milestone_status;  // the PATCH's status, when one is scripted
    std::string want;
    std::vector<std::string> writes;  // "METHOD body"
  };
  // Sorting makes "no-color", "perf" match in either order. A doubled "perf" gives three names
  // against the two read back, "Perf" differs in case, and an empty list is still written but does
  // not match. Without "labels" there is nothing to compare, so even the 502 ends in "ok".
  const Case cases[] = {
      {{{"labels", {"no-color", "perf"}}}, nullptr, "ok", {R"(PUT {"labels":["no-color","perf"]})"}},
      {{{"labels", {"perf", "perf", "no-color"}}}, nullptr, unknown, {R"(PUT {"labels":["perf","perf","no-color"]})"}},
      {{{"labels", {"Perf", "no-color"}}}, nullptr, unknown, {R"(PUT {"labels":["Perf","no-color"]})"}},
      {{{"labels", Json::array()}}, nullptr, unknown, {R"(PUT {"labels":[]})"}},
      {{{"setMilestone", true}, {"milestone", nullptr}}, 200, "ok", {R"(PATCH {"milestone":null})"}},
      {{{"setMilestone", true}, {"milestone", "9"}}, 502, "ok", {R"(PATCH {"milestone":9})"}},
  };
  for (const auto& c : cases) {
    gh.reset();
    Json routes = Json::array({{{"method", "PUT"}, {"prefix", "/api/v3/repos/o/r/issues/7/labels"}, {"json", Json::array()}}});
    if (!c.milestone_status.is_null())
      routes.push_back({{"method", "PATCH"}, {"path", "/api/v3/repos/o/r/issues/7"}, {"status", c.milestone_status}, {"json", Json::object()}});
    gh.script(routes);
    EXPECT_EQ(set(c.args), c.want) << c.args.dump();
    std::vector<std::string> writes;
    for (const auto& r : gh.journal())
      if (r["method"] == "PUT" || r["method"] == "PATCH")
        writes.push_back(r["method"].get<std::string>() + " " + Json::parse(r["body"].get<std::string>()).dump());
    // Parsing and dumping each body evens out spacing but keeps the order of the array, so this
    // also shows that labels are sent in the order given, repeats included.
    EXPECT_EQ(writes, c.writes) << c.args.dump();
  }
}

}  // namespace
}  // namespace kivo::forge::meta
