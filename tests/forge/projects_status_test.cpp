// The projects' pull-request status against the GitHub fake: 45 repositories on 45 branches
// of one host project in two open projects, asked in batches of 20 branches, kept 45 s; and
// two hosts asked at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "files/app_state.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/forge.hpp"
#include "forge/project/status.hpp"
#include "forge/signin.hpp"

namespace kivo::forge::project {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The answer's text with what differs from run to run (the fake host's address, the temporary
// project folder, when each row was made) replaced by fixed words, compared byte for byte with
// the kept copy: the order of every key is part of the answer.
void expect_kept_text(std::string text, const std::vector<std::pair<std::string, std::string>>& parts, const std::string& name) {
  for (const auto& [from, to] : parts)
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  text = std::regex_replace(text, std::regex(R"("checkedAt":\d+)"), R"("checkedAt":0)") + "\n";
  auto path = fs::path(KIVO_SOURCE_DIR) / "tests/fakes/fixtures/project_status" / name;
  if (std::getenv("KIVO_WRITE_GOLDEN")) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  EXPECT_EQ(text, testing::slurp(path)) << name;
}

// A windowless application with the code-host and project state, its folders in a fresh
// temporary directory and its secrets in a file, with no answers kept from earlier tests.
struct StatusApp {
  testing::TempDir dirs;
  testing::EnvGuard env;
  std::unique_ptr<testing::WindowlessApp> app;
  StatusApp() {
    forget_answers();
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
    app = std::make_unique<testing::WindowlessApp>();
    app->manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(30))));
    app->manage(std::make_shared<AppState>());
  }
};

// The command's answer to `args`, as the interface's call gets it.
Result<std::string> projects_status(shell::App& app, Json args) {
  shell::Invocation inv;
  inv.name = "pr_projects_status";
  inv.args = std::move(args);
  inv.app = &app;
  return call_body(inv);
}

TEST(ProjectsStatus, GithubBatchQuery) {
  auto [q, vars] = gh_query({"a", "b"}, false);
  EXPECT_EQ(vars, (std::vector<std::string>{"h0", "h1"}));
  EXPECT_TRUE(q.starts_with("query($owner: String!, $name: String!, $h0: String!, $h1: String!) {\n"
                            "  repository(owner: $owner, name: $name) {\n    defaultBranchRef { name }\n"))
      << q;
  EXPECT_NE(q.find("    b1: pullRequests(headRefName: $h1, first: 5, orderBy: {field: UPDATED_AT, direction: DESC}) { nodes { ...PR headRepositoryOwner { login } } }\n"),
            std::string::npos);
  EXPECT_EQ(gh_query({"a"}, true).first.find("totalCommentsCount"), std::string::npos);
}

TEST(ProjectsStatus, RemoteAddressesShowWithoutTheirUser) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://me:secret@git.example/o/r.git", "https://git.example/o/r.git"},
      {"https://a@b@git.example:8443/o/r", "https://git.example:8443/o/r"},
      {"https://git.example", "https://git.example/"},
      {"ssh://git@git.example", "ssh://git.example/"},
      {"https://git.example/o/r@v2", "https://git.example/o/r@v2"},
      {"git@git.example:o/r.git", "git@git.example:o/r.git"},
      {"../local/copy", "../local/copy"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(without_user(url), shown) << url;
}

TEST(ProjectsStatus, TheFirst32RootsAreAnsweredInOrderAndNoRootsIsNone) {
  StatusApp s;
  auto run = [&](Json roots) {
    auto text = projects_status(*s.app, {{"roots", std::move(roots)}});
    EXPECT_TRUE(text) << text.error();
    return Json::parse(text.value_or("[]"));
  };
  EXPECT_EQ(run(Json::array()), Json::array());
  Json roots = Json::array();
  for (int i = 0; i < 40; ++i) roots.push_back(fmt::format("/nowhere/{}", i));
  auto rows = run(roots);
  ASSERT_EQ(rows.size(), 32u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["root"], roots[i]);
    EXPECT_EQ(rows[i]["error"], fmt::format("Project not open in this window: project not open: /nowhere/{}", i));
  }
}

TEST(ProjectsStatus, OneHostProjectIsAskedOnceInBatchesAndKept) {
  StatusApp s;
  auto& dirs = s.dirs;
  auto& app = *s.app;
  testing::FakeHost gh{"github"};
  auto host = "127.0.0.1:" + std::to_string(gh.port());
  gh.post("/github", {{"token", "ghp-status-0123456789"},
                      {"prs", {{"o/r#3", {{"files", 1}, {"threads", 0}, {"comments", 0}, {"updatedAt", "2026-03-01T10:00:00Z"},
                                          {"headSha", std::string(40, 'a')}, {"headRef", "topic-7"}, {"sameRepo", true}, {"title", "Seven"}}}}}});
  ASSERT_TRUE(add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "",
                             "ghp-status-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat));
  // Two projects: one with 44 repositories, one with a single repository, all of o/r.
  std::vector<std::string> roots;
  for (const char* name : {"one", "two"}) {
    auto root = dirs.path() / name;
    fs::create_directories(root);
    roots.push_back(fs::canonical(root).string());
  }
  for (int i = 0; i < 45; ++i) {
    auto dir = fs::path(roots[i < 44 ? 0 : 1]) / fmt::format("repo{:02}", i);
    fs::create_directories(dir);
    // The second project spells the host project in capitals: still the same one, asked once.
    ASSERT_EQ(testing::git(dir, fmt::format("init -q -b topic-{} && git remote add origin 'http://user:secret@{}/{}.git'", i, host,
                                            i < 44 ? "o/r" : "O/R")).exit_code, 0);
  }
  // The single repository has two more remotes that no account serves: a folder, and an
  // address at a host without an account.
  ASSERT_EQ(testing::git(fs::path(roots[1]) / "repo44", "remote add folder /srv/git/r.git && "
                                                        "git remote add mirror 'https://mirror.invalid/x/y.git'").exit_code, 0);
  for (const auto& r : roots) app.try_state<AppState>()->hold(r, "main");
  auto run = [&](bool force) {
    auto text = projects_status(app, {{"roots", {roots[0], roots[1], "/not/open"}}, {"force", force}});
    EXPECT_TRUE(text) << text.error();
    return Json::parse(text.value_or("[]"));
  };
  gh.reset();
  auto rows = run(false);
  std::size_t queries = 0;
  for (const auto& r : gh.journal())
    if (r["path"] == "/api/graphql") ++queries;
  EXPECT_EQ(queries, 3u);  // 20, 20 and 5 branch names, the capitalised project's among them
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["repos"].size(), 44u);
  EXPECT_EQ(rows[2]["error"], "Project not open in this window: project not open: /not/open");
  EXPECT_TRUE(rows[2]["repos"].empty());
  EXPECT_GT(rows[2]["checkedAt"].get<std::uint64_t>(), 0u);
  const auto& seven = rows[0]["repos"][7];
  EXPECT_EQ(seven["branch"], "topic-7");
  EXPECT_EQ(seven["branchPr"]["number"], 3);
  EXPECT_EQ(seven["openCount"], 1);
  EXPECT_EQ(seven["defaultBranch"], "main");
  // Remote addresses show without their user information.
  EXPECT_EQ(seven["remotes"][0]["url"], fmt::format("http://{}/o/r.git", host));
  EXPECT_TRUE(rows[0]["repos"][8]["branchPr"].is_null());
  EXPECT_EQ(rows[1]["repos"][0]["openCount"], 1);
  EXPECT_EQ(rows[1]["repos"][0]["head"], "topic-44");
  Json problems = Json::object();
  for (const auto& r : rows[1]["repos"][0]["remotes"]) problems[r["name"].get<std::string>()] = r["problem"];
  EXPECT_EQ(problems, Json({{"origin", nullptr},
                            {"folder", "Not a code-host URL (local path or unsupported form)"},
                            {"mirror", "No account connected for mirror.invalid"}}));

  gh.reset();
  run(false);
  EXPECT_TRUE(gh.journal().empty()) << "answered from what was kept";

  // A token the host no longer takes: every row of that project says so.
  gh.post("/github", {{"token", "ghp-another-token-000"}});
  auto refused = run(true);
  EXPECT_TRUE(refused[1]["repos"][0]["error"].get<std::string>().starts_with("Sign-in rejected: ")) << refused[1]["repos"][0]["error"];
  // The refusal is kept like an answer: asked again without force, every row of the project
  // still says it and the host is not asked.
  gh.reset();
  auto kept = run(false);
  EXPECT_TRUE(gh.journal().empty()) << "the failure was answered from what was kept";
  EXPECT_EQ(kept[1]["repos"][0]["error"], refused[1]["repos"][0]["error"]);
  EXPECT_EQ(kept[0]["repos"][7]["error"], refused[1]["repos"][0]["error"]);
  // The refusal marks the account for a new sign-in, and a later answer marks it healthy again.
  auto health = [&] { return accounts::Accounts(*config_dir(app)).list().at(0).health; };
  EXPECT_EQ(health(), model::Health::Reauth);
  gh.post("/github", {{"token", "ghp-status-0123456789"}});
  EXPECT_TRUE(run(true)[1]["repos"][0]["error"].is_null());
  EXPECT_EQ(health(), model::Health::Ok);
}

// Of a branch's pull requests the row shows an open one before a closed one updated later; in
// a fork workflow, one from the upstream remote's owner before a newer one from elsewhere. The
// others are counted.
TEST(ProjectsStatus, TheBranchShowsItsOpenPullRequestFromTheUpstreamsOwner) {
  StatusApp s;
  auto& app = *s.app;
  testing::FakeHost gh{"github"};
  auto host = "127.0.0.1:" + std::to_string(gh.port());
  auto pr = [&](const char* at, bool closed, bool same) {
    return Json{{"files", 1}, {"threads", 0}, {"comments", 0}, {"updatedAt", at}, {"headSha", std::string(40, 'a')},
                {"headRef", "topic"}, {"sameRepo", same}, {"closed", closed}};
  };
  gh.post("/github", {{"token", "ghp-status-0123456789"},
                      {"prs", {{"o/r#3", pr("2026-03-01T10:00:00Z", false, true)},
                               {"o/r#4", pr("2026-03-05T10:00:00Z", true, true)},
                               {"o/r#5", pr("2026-03-09T10:00:00Z", false, false)}}}});
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "",
                                "ghp-status-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account);
  auto root = s.dirs.path() / "work";
  fs::create_directories(root / "fork");
  fs::create_directories(root / "plain");
  auto project = fs::canonical(root).string();
  ASSERT_EQ(testing::git(root / "fork", fmt::format("init -q -b topic && git remote add upstream http://{}/o/r.git && "
                                                    "git config branch.topic.remote upstream && "
                                                    "git config branch.topic.merge refs/heads/topic", host)).exit_code, 0);
  ASSERT_EQ(testing::git(root / "plain", fmt::format("init -q -b topic && git remote add origin http://{}/o/r.git", host)).exit_code, 0);
  app.try_state<AppState>()->hold(project, "main");
  auto text = projects_status(app, {{"roots", {project}}, {"force", true}});
  ASSERT_TRUE(text) << text.error();
  std::map<std::string, Json> by_repo;
  auto rows = Json::parse(*text);
  for (const auto& r : rows[0]["repos"]) by_repo[r["repo"].get<std::string>()] = r;
  ASSERT_EQ(by_repo.size(), 2u) << *text;
  EXPECT_EQ(by_repo["fork"]["branchPr"]["number"], 3) << by_repo["fork"].dump();
  EXPECT_EQ(by_repo["fork"]["branchOthers"], 2);
  EXPECT_EQ(by_repo["plain"]["branchPr"]["number"], 5) << "no upstream: the newest open one";
  EXPECT_EQ(by_repo["plain"]["openCount"], 2);
  expect_kept_text(*text, {{project, "{project}"}, {host, "{host}"}, {account->id, "{account}"}}, "branch-prs.json");
}

// A host without the batched query is read from two list pages: the open one gives the count,
// the one of every state adds the branch's closed merge requests. A merge request on both
// pages is one candidate, so the row counts each other merge request of the branch once.
TEST(ProjectsStatus, AListedHostCountsEachMergeRequestOfTheBranchOnce) {
  StatusApp s;
  auto& app = *s.app;
  testing::FakeHost gl{"gitlab"};
  auto host = "127.0.0.1:" + std::to_string(gl.port());
  auto mr = [](const char* state, const char* branch, const char* at) {
    return Json{{"state", state}, {"sourceBranch", branch}, {"updatedAt", at}, {"headSha", std::string(40, 'c')}};
  };
  // The fake lists newest number first: the all-states page reads !4, !3, !2, so the open !3
  // that the open page gave first does not come right after itself.
  gl.post("/gitlab", {{"mrs", {{"g/app!2", mr("opened", "elsewhere", "2026-03-02T10:00:00.000Z")},
                               {"g/app!3", mr("opened", "topic", "2026-03-01T10:00:00.000Z")},
                               {"g/app!4", mr("closed", "topic", "2026-03-09T10:00:00.000Z")}}}});
  ASSERT_TRUE(add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitLab, host, "",
                             "glpat-status-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat));
  auto root = s.dirs.path() / "gl";
  fs::create_directories(root);
  auto project = fs::canonical(root).string();
  ASSERT_EQ(testing::git(root, fmt::format("init -q -b topic && git remote add origin http://{}/g/app.git", host)).exit_code, 0);
  app.try_state<AppState>()->hold(project, "main");
  gl.reset();
  auto text = projects_status(app, {{"roots", {project}}, {"force", true}});
  ASSERT_TRUE(text) << text.error();
  const auto row = Json::parse(*text).at(0).at("repos").at(0);
  EXPECT_TRUE(row["error"].is_null()) << row.dump();
  EXPECT_EQ(row["openCount"], 2) << row.dump();
  EXPECT_EQ(row["openMore"], false);
  EXPECT_TRUE(row["defaultBranch"].is_null()) << "only Gitea's repository names it";
  EXPECT_EQ(row["branchPr"]["number"], 3) << "the open one before the closed one updated later";
  EXPECT_EQ(row["branchOthers"], 1);
  std::vector<std::string> states;
  for (const auto& r : gl.journal())
    if (r["path"].get<std::string>().find("/merge_requests") != std::string::npos) {
      auto q = r["path"].get<std::string>();
      auto at = q.find("state=");
      states.push_back(at == std::string::npos ? "" : q.substr(at + 6, q.find('&', at) - at - 6));
    }
  EXPECT_EQ(states, (std::vector<std::string>{"opened", "all"})) << "two list requests whatever the branches";
}

// Branch, upstream and head as git's own configuration gives them, and the row error of a
// repository without remotes or without a remote an account serves; no host is asked.
TEST(ProjectsStatus, BranchUpstreamAndRowErrorsComeFromTheLocalClone) {
  StatusApp s;
  auto root = s.dirs.path() / "local";
  fs::create_directories(root);
  auto project = fs::canonical(root).string();
  struct Case {
    const char* repo;
    const char* setup;  // git commands run in the new repository
    Json branch, upstream, head, error;
  };
  const Case cases[] = {
      {"detached", "commit -q --allow-empty -m one && git checkout -q --detach && git remote add origin https://git.example/o/r.git",
       nullptr, nullptr, nullptr, "No remote links to a connected code-hosting account"},
      {"local-upstream", "config branch.main.remote . && git config branch.main.merge refs/heads/base", "main", nullptr, "main",
       "This repository has no remotes"},
      {"tracked", "config branch.main.remote origin && git config branch.main.merge refs/heads/feature/x", "main", "origin/feature/x",
       "feature/x", "This repository has no remotes"},
      {"bare-merge", "config branch.main.remote origin && git config branch.main.merge topic", "main", "origin/topic", "topic",
       "This repository has no remotes"},
      {"empty-merge", "config branch.main.remote origin && git config branch.main.merge refs/heads/", "main", nullptr, "main",
       "This repository has no remotes"},
  };
  for (const auto& c : cases) {
    auto dir = fs::path(project) / c.repo;
    fs::create_directories(dir);
    ASSERT_EQ(testing::git(dir, std::string("init -q -b main && git ") + c.setup).exit_code, 0) << c.repo;
  }
  s.app->try_state<AppState>()->hold(project, "main");
  auto text = projects_status(*s.app, {{"roots", {project}}, {"force", true}});
  ASSERT_TRUE(text) << text.error();
  auto rows = Json::parse(*text);
  ASSERT_EQ(rows.size(), 1u);
  std::map<std::string, Json> by_repo;
  for (const auto& r : rows[0]["repos"]) by_repo[r["repo"].get<std::string>()] = r;
  for (const auto& c : cases) {
    ASSERT_TRUE(by_repo.contains(c.repo)) << c.repo << " in " << rows.dump();
    const auto& r = by_repo[c.repo];
    EXPECT_EQ(r["branch"], c.branch) << c.repo;
    EXPECT_EQ(r["upstream"], c.upstream) << c.repo;
    EXPECT_EQ(r["head"], c.head) << c.repo;
    EXPECT_EQ(r["error"], c.error) << c.repo;
    EXPECT_TRUE(r["link"].is_null()) << c.repo;
  }
  const auto& remote = by_repo["detached"]["remotes"].at(0);
  EXPECT_EQ(remote["accountId"], nullptr);
  EXPECT_EQ(remote["problem"], "No account connected for git.example");
  expect_kept_text(*text, {{project, "{project}"}}, "local-rows.json");
}

// A server that does not know "totalCommentsCount" is asked once more without it, and the
// answer stands. A clone on the default branch gets the count and the branch but no pull
// request, even when one has that branch as its head.
TEST(ProjectsStatus, AServerWithoutCommentTotalsIsAskedAgainAndTheDefaultBranchShowsNoPullRequest) {
  StatusApp s;
  auto& app = *s.app;
  testing::FakeHost gh{"github"};
  auto host = "127.0.0.1:" + std::to_string(gh.port());
  auto pr = [](const char* branch, const char* at) {
    return Json{{"files", 1}, {"threads", 0}, {"comments", 0}, {"updatedAt", at}, {"headSha", std::string(40, 'a')},
                {"headRef", branch}, {"sameRepo", true}};
  };
  gh.post("/github", {{"token", "ghp-status-0123456789"},
                      {"reject", {"totalCommentsCount"}},
                      {"prs", {{"o/r#3", pr("topic", "2026-03-01T10:00:00Z")}, {"o/r#4", pr("main", "2026-03-02T10:00:00Z")}}}});
  ASSERT_TRUE(add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "",
                             "ghp-status-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat));
  auto root = s.dirs.path() / "work";
  for (const char* branch : {"topic", "main"}) {
    fs::create_directories(root / branch);
    ASSERT_EQ(testing::git(root / branch, fmt::format("init -q -b {} && git remote add origin http://{}/o/r.git", branch, host)).exit_code, 0);
  }
  auto project = fs::canonical(root).string();
  app.try_state<AppState>()->hold(project, "main");
  gh.reset();
  auto text = projects_status(app, {{"roots", {project}}, {"force", true}});
  ASSERT_TRUE(text) << text.error();
  std::vector<std::string> queries;
  for (const auto& r : gh.journal())
    if (r["path"] == "/api/graphql") queries.push_back(Json::parse(r["body"].get<std::string>())["query"]);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_NE(queries[0].find("totalCommentsCount"), std::string::npos);
  EXPECT_EQ(queries[1].find("totalCommentsCount"), std::string::npos);
  std::map<std::string, Json> by_repo;
  const auto rows = Json::parse(*text);
  for (const auto& r : rows[0]["repos"]) by_repo[r["repo"].get<std::string>()] = r;
  ASSERT_EQ(by_repo.size(), 2u) << *text;
  EXPECT_TRUE(by_repo["topic"]["error"].is_null()) << by_repo["topic"].dump();
  EXPECT_EQ(by_repo["topic"]["branchPr"]["number"], 3);
  const auto& on_default = by_repo["main"];
  EXPECT_TRUE(on_default["error"].is_null()) << on_default.dump();
  EXPECT_EQ(on_default["openCount"], 2);
  EXPECT_EQ(on_default["defaultBranch"], "main");
  EXPECT_TRUE(on_default["branchPr"].is_null()) << on_default.dump();
  EXPECT_EQ(on_default["branchOthers"], 0);
}

// A repository the account cannot see, and a GitHub project that is not owner/name: each row
// says why, and no pull request is shown; the second is refused before any query is sent.
TEST(ProjectsStatus, AHiddenRepositoryAndANestedGithubProjectAreRowErrors) {
  StatusApp s;
  auto& app = *s.app;
  testing::FakeHost gh{"github"};
  auto host = "127.0.0.1:" + std::to_string(gh.port());
  gh.post("/github", {{"token", "ghp-status-0123456789"}});
  ASSERT_TRUE(add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "",
                             "ghp-status-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat));
  auto root = s.dirs.path() / "hidden";
  for (const auto& [repo, project] : {std::pair{"gone", "o/gone"}, std::pair{"nested", "g/sub/app"}}) {
    fs::create_directories(root / repo);
    ASSERT_EQ(testing::git(root / repo, fmt::format("init -q -b topic && git remote add origin http://{}/{}.git", host, project)).exit_code, 0);
  }
  auto project = fs::canonical(root).string();
  app.try_state<AppState>()->hold(project, "main");
  gh.reset();
  gh.script(Json::array({{{"method", "POST"}, {"path", "/api/graphql"}, {"first", true}, {"json", {{"data", {{"repository", nullptr}}}}}}}));
  auto text = projects_status(app, {{"roots", {project}}, {"force", true}});
  ASSERT_TRUE(text) << text.error();
  std::map<std::string, Json> by_repo;
  const auto rows = Json::parse(*text);
  for (const auto& r : rows[0]["repos"]) by_repo[r["repo"].get<std::string>()] = r;
  ASSERT_EQ(by_repo.size(), 2u) << *text;
  EXPECT_EQ(by_repo["gone"]["error"], "Not found: repository not found or not visible to this account. The account may not have access to this repository.");
  EXPECT_EQ(by_repo["nested"]["error"], "GitHub projects are owner/name") << by_repo["nested"].dump();
  for (const auto& [name, row] : by_repo) {
    EXPECT_TRUE(row["branchPr"].is_null()) << name;
    EXPECT_TRUE(row["openCount"].is_null()) << name;
  }
  std::size_t queries = 0;
  for (const auto& r : gh.journal())
    if (r["path"] == "/api/graphql") ++queries;
  EXPECT_EQ(queries, 1u) << "only the owner/name project is asked";
}

// Two projects on two hosts: each host is asked before either answers. Both fakes hold their
// GraphQL requests until released, so asking one host after the other would leave the second
// fake unasked while the first one waits.
TEST(ProjectsStatus, AsksEveryHostAtOnce) {
  StatusApp s;
  auto& dirs = s.dirs;
  auto& app = *s.app;
  testing::FakeHost one{"github"}, two{"github"};
  std::vector<std::string> roots;
  int n = 0;
  for (auto* gh : {&one, &two}) {
    auto host = "127.0.0.1:" + std::to_string(gh->port());
    auto token = fmt::format("ghp-status-host-{}-0123456789", ++n);
    gh->post("/github", {{"token", token},
                         {"prs", {{"o/r#3", {{"files", 1}, {"threads", 0}, {"comments", 0}, {"updatedAt", "2026-03-01T10:00:00Z"},
                                             {"headSha", std::string(40, 'a')}, {"headRef", "topic"}, {"sameRepo", true}, {"title", "Three"}}}}}});
    ASSERT_TRUE(add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "", token,
                               std::nullopt, std::nullopt, model::AuthMethod::Pat));
    auto root = dirs.path() / fmt::format("project{}", n);
    fs::create_directories(root);
    ASSERT_EQ(testing::git(root, fmt::format("init -q -b topic && git remote add origin 'http://{}/o/r.git'", host)).exit_code, 0);
    roots.push_back(fs::canonical(root).string());
    app.try_state<AppState>()->hold(roots.back(), "main");
    gh->reset();
    gh->script(Json::array({{{"method", "POST"}, {"path", "/api/graphql"}, {"hold", true}}}));
  }
  Result<std::string> text = fail("not run");
  std::thread call([&] {
    text = projects_status(app, {{"roots", roots}, {"force", true}});
  });
  auto asked = [](testing::FakeHost& gh) {
    for (const auto& r : gh.journal())
      if (r["path"] == "/api/graphql") return true;
    return false;
  };
  bool both = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20); !both && std::chrono::steady_clock::now() < until;) {
    both = asked(one) && asked(two);
    if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  one.post("/release", Json::object());
  two.post("/release", Json::object());
  call.join();
  EXPECT_TRUE(both) << "a host was asked only after another answered";
  ASSERT_TRUE(text) << text.error();
  auto rows = Json::parse(*text);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& p : rows) {
    EXPECT_EQ(p["repos"][0]["branchPr"]["number"], 3) << p.dump(2);
    EXPECT_EQ(p["repos"][0]["openCount"], 1);
  }
}

}  // namespace
}  // namespace kivo::forge::project
