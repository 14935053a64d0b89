// Opening a pull request from the checked-out branch: the facts read from a real clone, and
// the create request against the GitHub fake with its answer given, lost, or refused.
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
#include "forge/create/create.hpp"
#include "forge/forge.hpp"
#include "forge/signin.hpp"

namespace kivo::forge::create {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::git;

std::string out(const fs::path& repo, const std::string& args) {
  auto r = git(repo, args);
  EXPECT_EQ(r.exit_code, 0) << args << ": " << r.out;
  auto s = r.out;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(CreateFacts, TitlesLogsAndTemplates) {
  EXPECT_EQ(title_of_branch("fix/add-login_page"), "Add login page");
  EXPECT_EQ(title_of_branch("feature/x"), "X");
  EXPECT_EQ(title_of_branch("--"), "--");
  // The first letter by full Unicode rules, one character becoming two where the language says so.
  EXPECT_EQ(title_of_branch("fix/\u00e9t\u00e9-fix"), "\u00c9t\u00e9 fix");
  EXPECT_EQ(title_of_branch("topic/\u00dfig_one"), "SSig one");
  auto commits = parse_log("One\x1f" "Body\n\x1e\nno separator\x1e  \x1eTwo\x1f\x1e");
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].subject, "One");
  EXPECT_EQ(commits[0].body, "Body");
  EXPECT_EQ(commits[1].subject, "Two");

  testing::TempDir dir;
  fs::create_directories(dir.path() / ".github/PULL_REQUEST_TEMPLATE");
  EXPECT_FALSE(find_template(dir.path()));
  std::ofstream(dir.path() / ".github/PULL_REQUEST_TEMPLATE/b.md") << "B";
  std::ofstream(dir.path() / ".github/PULL_REQUEST_TEMPLATE/a.md") << std::string(65'537, 'a');
  EXPECT_FALSE(find_template(dir.path())) << "only the first by name is tried";
  fs::create_directories(dir.path() / "docs/pull_request_template.md");  // a folder, not a file
  std::ofstream(dir.path() / "PULL_REQUEST_TEMPLATE.md") << "## Why\n";
  // A link to a file elsewhere and a file that is not UTF-8 are passed over for the next path.
  std::ofstream(dir.path() / "elsewhere.md") << "not the repository's";
  fs::create_symlink(dir.path() / "elsewhere.md", dir.path() / "pull_request_template.md");
  std::ofstream(dir.path() / ".github/PULL_REQUEST_TEMPLATE.md") << "\xff\xfe";
  auto found = find_template(dir.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "PULL_REQUEST_TEMPLATE.md");
  EXPECT_EQ(found->second, "## Why\n");

  // Each place a template is read from, alone in a repository, is found under its own path.
  for (const char* rel : {".github/pull_request_template.md", ".github/PULL_REQUEST_TEMPLATE.md", "pull_request_template.md",
                          "PULL_REQUEST_TEMPLATE.md", "docs/pull_request_template.md", "docs/PULL_REQUEST_TEMPLATE.md",
                          ".gitlab/merge_request_templates/Default.md", ".gitlab/merge_request_templates/default.md",
                          ".gitea/pull_request_template.md", ".gitea/PULL_REQUEST_TEMPLATE.md",
                          ".github/PULL_REQUEST_TEMPLATE/feature.md", ".gitlab/merge_request_templates/Bug.md",
                          ".gitlab/merge_request_templates/.md"}) {
    testing::TempDir alone;
    fs::create_directories((alone.path() / rel).parent_path());
    std::ofstream(alone.path() / rel) << rel;
    auto hit = find_template(alone.path());
    ASSERT_TRUE(hit) << rel;
    EXPECT_EQ(hit->first, rel);
    EXPECT_EQ(hit->second, rel);
  }
  {
    // A folder's first name that is not a template by its ending is not taken, and a name
    // ending in ".MD" is not one.
    testing::TempDir other;
    fs::create_directories(other.path() / ".gitlab/merge_request_templates");
    std::ofstream(other.path() / ".gitlab/merge_request_templates/A.MD") << "upper";
    std::ofstream(other.path() / ".gitlab/merge_request_templates/a.txt") << "text";
    EXPECT_FALSE(find_template(other.path()));
  }

  const std::pair<CreateReq, std::string> refused[] = {
      {{"main", "  ", "", false, {}, {}}, "bad:The title must be one line of 1\u2013256 characters"},
      {{"main", "a\nb", "", false, {}, {}}, "bad:The title must be one line of 1\u2013256 characters"},
      {{"main", "T", std::string(65'537, 'x'), false, {}, {}}, "bad:The description is too long"},
      {{"main", "T", "", false, {}, {"not a login"}}, "bad:invalid reviewer"},
      {{"main", "T", "", false, {"ok", " "}, {}}, "bad:invalid label"},
      {{"main", std::string(257, 'x'), "", false, {}, {}}, "bad:The title must be one line of 1\u2013256 characters"},
      {{"main", "T", "", false, {}, std::vector<std::string>(31, "octo-cat")}, "bad:invalid reviewer"},
      {{"main", "T", "", false, {"bell\x07"}, {}}, "bad:invalid label"},
      {{"main", "T", "", false, {"next\u0085line"}, {}}, "bad:invalid label"},
      {{"main", "T", "", false, std::vector<std::string>(51, "bug"), {}}, "bad:invalid label"},
  };
  for (const auto& [req, want] : refused) EXPECT_EQ(validate(req).error().to_string(), want);
  EXPECT_TRUE(validate({"main", std::string(256, 'x'), "", false, {"bug"}, {"octo-cat"}}));
  EXPECT_TRUE(validate({"main", "  Trimmed  ", "", false, std::vector<std::string>(50, "bug"), std::vector<std::string>(30, "octo-cat")}));
}

class Create : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
    app.manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10))));
    host = "127.0.0.1:" + std::to_string(gh.port());
    gh.post("/github", {{"token", token}, {"login", "octocat"}, {"prs", Json::object()}});
    auto a = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "", token,
                            std::nullopt, std::nullopt, model::AuthMethod::Pat);
    ASSERT_TRUE(a) << a.error().to_string();
    auto work = dirs.path() / "work";
    fs::create_directories(work);
    out(work, "init -q -b main && git commit -q --allow-empty -m First");
    out(work, "checkout -qb fix/add-login_page");
    for (int i = 1; i <= 3; ++i) out(work, fmt::format("commit -q --allow-empty -m 'Step {}'", i));
    out(work, "checkout -q main");
    out(dirs.path(), "clone -q --bare work host.git");
    out(dirs.path(), "clone -q host.git app");
    clone = fs::canonical(dirs.path() / "app");
    // The clone's remote names the host; its remote-tracking branches came from the copy.
    out(clone, fmt::format("remote set-url origin http://{}/o/r.git", host));
    out(clone, "checkout -q -b fix/add-login_page --track origin/fix/add-login_page");
    app.manage(std::make_shared<AppState>());
    app.try_state<AppState>()->hold(clone.string(), "main");
  }
  Result<Json> create(Json req) {
    shell::Invocation inv;
    inv.name = "pr_create";
    inv.args = {{"root", clone.string()}, {"repo", ""}, {"req", std::move(req)}};
    inv.app = &app;
    auto text = call_body(inv);
    if (!text) return fail(text.error());
    return Json::parse(*text);
  }
  Json answer(int number, const std::string& author, const std::string& owner) {
    return {{"number", number}, {"html_url", fmt::format("https://github.example/o/r/pull/{}", number)},
            {"head", {{"ref", "fix/add-login_page"}, {"repo", {{"owner", {{"login", owner}}}}}}},
            {"user", {{"login", author}}}};
  }

  testing::TempDir dirs;
  testing::EnvGuard env;
  testing::FakeHost gh{"github"};
  testing::WindowlessApp app;
  std::string host;
  fs::path clone;
  const std::string token = "ghp-create-0123456789";
};

TEST_F(Create, TheFormStartsFromTheBranchAndItsCommits) {
  shell::Invocation inv;
  inv.name = "pr_create_info";
  inv.args = {{"root", clone.string()}, {"repo", ""}};
  inv.app = &app;
  auto text = call_body(inv);
  ASSERT_TRUE(text) << text.error();
  auto info = Json::parse(*text);
  EXPECT_EQ(info["branch"], "fix/add-login_page");
  EXPECT_EQ(info["headRemote"], "origin");
  EXPECT_EQ(info["pushed"], true);
  EXPECT_EQ(info["base"], "main");
  EXPECT_EQ(info["bases"], Json::array({"main"}));
  EXPECT_EQ(info["title"], "Add login page");
  EXPECT_EQ(info["body"], "- Step 1\n- Step 2\n- Step 3");
  EXPECT_EQ(info["commits"].size(), 3u);
  EXPECT_TRUE(info["problem"].is_null()) << info["problem"];
  EXPECT_EQ(info["baseLink"]["project"], "o/r");
}

TEST_F(Create, TheHeadIsTheBranchItselfUnlessItTracksItsOwnName) {
  auto facts = [&](std::optional<std::string> base = std::nullopt) {
    shell::Invocation inv;
    inv.name = "pr_create_info";
    inv.args = {{"root", clone.string()}, {"repo", ""}, {"base", base ? Json(*base) : Json(nullptr)}};
    inv.app = &app;
    auto text = call_body(inv);
    EXPECT_TRUE(text) << text.error();
    return text ? Json::parse(*text) : Json();
  };
  // A feature branch that merely tracks the base branch is not pushed under its own name.
  out(clone, "checkout -q -b feature/x --track origin/main && git commit -q --allow-empty -m 'Add thing'");
  auto one = facts();
  EXPECT_EQ(one["headBranch"], "feature/x");
  EXPECT_EQ(one["headRemote"], "origin");
  EXPECT_EQ(one["pushed"], false);
  EXPECT_EQ(one["unpushed"], 0);
  EXPECT_EQ(one["base"], "main");
  EXPECT_EQ(one["title"], "Add thing");
  EXPECT_EQ(one["body"], "");
  out(clone, "commit -q --allow-empty -m Second");
  auto two = facts();
  EXPECT_EQ(two["title"], "X");
  EXPECT_EQ(two["body"], "- Add thing\n- Second");
  EXPECT_TRUE(two["problem"].is_null()) << two["problem"];
  // A base the remote lacks falls back to its default branch; one it has is taken.
  EXPECT_EQ(facts("nope")["base"], "main");
  EXPECT_EQ(facts("fix/add-login_page")["base"], "fix/add-login_page");
  // A template of blank lines is named but leaves the body made from the commits.
  fs::create_directories(clone / ".github");
  std::ofstream(clone / ".github/pull_request_template.md") << "\n  \n";
  auto blank = facts();
  EXPECT_EQ(blank["templatePath"], ".github/pull_request_template.md");
  EXPECT_EQ(blank["body"], "- Add thing\n- Second");
  // The base branch itself, tracking its own name, is the head: nothing to ask for.
  out(clone, "checkout -q main");
  auto on_main = facts();
  EXPECT_EQ(on_main["headBranch"], "main");
  EXPECT_EQ(on_main["pushed"], true);
  EXPECT_EQ(on_main["bases"], Json::array({"fix/add-login_page"}));
  EXPECT_EQ(on_main["base"], "main");
  EXPECT_EQ(on_main["problem"], "This is the base branch \u2014 create a branch for your change first");
  // A branch tracking a local branch (remote ".") has no upstream: it is not pushed, and its
  // head goes to origin under its own name.
  out(clone, "checkout -q -b local/y --track main");
  auto local = facts();
  EXPECT_EQ(local["headBranch"], "local/y");
  EXPECT_EQ(local["headRemote"], "origin");
  EXPECT_EQ(local["pushed"], false);
  out(clone, "checkout -q main");
  // The other blocking facts, in their order: no branch, no connected remote, a host without creation.
  out(clone, "checkout -q --detach");
  EXPECT_EQ(facts()["problem"], "Check out a branch first (HEAD is detached)");
  out(clone, "checkout -q fix/add-login_page && git remote set-url origin https://elsewhere.test/o/r.git");
  EXPECT_EQ(facts()["problem"], "No remote links to a connected code-hosting account");
  testing::FakeHost dc("bitbucket_dc", true);
  const std::string dc_token = "BBDC-create-0123456789";
  dc.post("/bbdc", {{"token", dc_token}});
  http::TestHooks hooks;
  hooks.ca_file = testing::fake_certs().ca;
  hooks.connect_to = {"bbdc.test:443:127.0.0.1:" + std::to_string(dc.port())};
  app.try_state<ForgeState>()->http.set_test_hooks(hooks);
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::BitbucketDc, "bbdc.test",
                                "/bb", dc_token, std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  out(clone, "remote set-url origin https://bbdc.test/bb/scm/proj/app.git");
  auto dc_facts = facts();
  EXPECT_EQ(dc_facts["baseLink"]["project"], "PROJ/app") << dc_facts.dump();
  EXPECT_EQ(dc_facts["problem"],
            "Creating pull requests here is available for GitHub, GitLab and Gitea; use the web page for this host");
}

TEST_F(Create, ACreateIsSentOnceAndALostAnswerIsFoundOnlyAmongTheUsersOwn) {
  gh.script(Json::array({
      {{"method", "POST"}, {"path", "/api/v3/repos/o/r/pulls"}, {"status", 201}, {"json", answer(41, "octocat", "o")}},
      {{"method", "PUT"}, {"prefix", "/api/v3/repos/o/r/issues/41/labels"}, {"status", 403}, {"json", {{"message", "Must have push access"}}}},
  }));
  auto made = create({{"base", "main"}, {"title", " Add login page "}, {"body", "- Step 1"}, {"labels", {"ui"}}, {"reviewers", {"hubot"}}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["key"], host + "/o/r#41");
  EXPECT_EQ((*made)["recovered"], false);
  ASSERT_EQ((*made)["warnings"].size(), 2u) << (*made)["warnings"];
  // Worded for a person, as every code-host failure the user reads; reviewers come first.
  // The fake knows no #41, so asking for the reviewer meets "not found".
  EXPECT_TRUE((*made)["warnings"][0].get<std::string>().starts_with("Reviewers not added: Not found: ")) << (*made)["warnings"];
  EXPECT_EQ((*made)["warnings"][1], "Labels not set: Missing permission: HTTP 403: Must have push access") << (*made)["warnings"];
  Json sent;
  for (const auto& r : gh.journal())
    if (r["method"] == "POST" && r["path"] == "/api/v3/repos/o/r/pulls") sent = Json::parse(r["body"].get<std::string>());
  EXPECT_EQ(sent["head"], "fix/add-login_page");
  EXPECT_EQ(sent["base"], "main");
  EXPECT_EQ(sent["title"], "Add login page");

  // The answer is lost: the user's own open pull request of that head is the one made.
  gh.script(Json::array({
      {{"method", "POST"}, {"path", "/api/v3/repos/o/r/pulls"}, {"fault", "drop"}},
      {{"method", "GET"}, {"prefix", "/api/v3/repos/o/r/pulls?state=open&head=o:fix/add-login_page"}, {"json", Json::array({answer(42, "octocat", "o")})}},
  }));
  auto lost = create({{"base", "main"}, {"title", "Add login page"}});
  ASSERT_TRUE(lost) << lost.error();
  EXPECT_EQ((*lost)["key"], host + "/o/r#42");
  EXPECT_EQ((*lost)["recovered"], true);

  // A stranger's pull request on a branch of the same name is never adopted.
  gh.script(Json::array({
      {{"method", "POST"}, {"path", "/api/v3/repos/o/r/pulls"}, {"fault", "drop"}},
      {{"method", "GET"}, {"prefix", "/api/v3/repos/o/r/pulls?state=open"},
       {"json", Json::array({answer(43, "mallory", "o"), answer(44, "octocat", "mallory")})}},
  }));
  auto stranger = create({{"base", "main"}, {"title", "Add login page"}});
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), "network:state-unknown: The code host did not answer. Check the repository before trying again.");

  // GitHub says "already exists" only inside errors[].message.
  gh.script(Json::array({
      {{"method", "POST"}, {"path", "/api/v3/repos/o/r/pulls"}, {"status", 422},
       {"json", {{"message", "Validation Failed"}, {"errors", {{{"message", "A pull request already exists for o:fix/add-login_page."}}}}}}},
      {{"method", "GET"}, {"prefix", "/api/v3/repos/o/r/pulls?state=open"}, {"json", Json::array({answer(45, "OctoCat", "o")})}},
  }));
  auto again = create({{"base", "main"}, {"title", "Add login page"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["key"], host + "/o/r#45");
  EXPECT_EQ((*again)["recovered"], true);

  // Refusals before anything is sent.
  gh.reset();
  EXPECT_EQ(create({{"base", "nope"}, {"title", "T"}}).error(), "bad:unknown base branch nope");
  // The head branch is on the remote, but within one repository it is never offered as a base.
  EXPECT_EQ(create({{"base", "fix/add-login_page"}, {"title", "T"}}).error(), "bad:unknown base branch fix/add-login_page");
  EXPECT_FALSE(create({{"title", "T"}}));
  // The request's shape: an array of the values in order reads like the object, an unknown
  // key is passed over, and a present key of the wrong type (null included) is refused.
  const std::pair<Json, std::string> shapes[] = {
      {Json::array({"nope", "T"}), "bad:unknown base branch nope"},
      {{{"base", "nope"}, {"title", "T"}, {"colour", 1}}, "bad:unknown base branch nope"},
      {{{"title", "T"}}, "missing field `base`"},
      {{{"base", "main"}}, "missing field `title`"},
      {{{"base", "nope"}, {"title", "T"}, {"draft", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"base", "nope"}, {"title", "T"}, {"body", nullptr}}, "invalid type: null, expected a string"},
      {{{"base", "nope"}, {"title", "T"}, {"labels", nullptr}}, "invalid type: null, expected a sequence"},
      {{{"base", "nope"}, {"title", "T"}, {"reviewers", Json::array({1})}}, "invalid type: integer `1`, expected a string"},
      {Json::array({"nope"}), "invalid length 1"},
      {"main", "expected struct CreateReq"},
  };
  for (const auto& [req, want] : shapes) {
    auto got = create(req);
    ASSERT_FALSE(got) << req.dump();
    EXPECT_NE(got.error().find(want), std::string::npos) << req.dump() << " -> " << got.error();
    if (!want.starts_with("bad:")) EXPECT_TRUE(got.error().starts_with("invalid args `req` for command `pr_create`")) << got.error();
  }
  EXPECT_EQ(gh.journal().size(), 0u);
}

TEST_F(Create, OnlyAnOpenProjectIsUsedAndARefusedSignInIsRecorded) {
  // A folder that is not an open project is refused before git or the host is asked.
  gh.reset();
  auto other = fs::canonical(dirs.path() / "work").string();
  for (const char* name : {"pr_create_info", "pr_create"}) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = {{"root", other}, {"repo", ""}, {"req", {{"base", "main"}, {"title", "T"}}}};
    inv.app = &app;
    auto text = call_body(inv);
    ASSERT_FALSE(text) << name;
    EXPECT_EQ(text.error(), "bad:project not open: " + other) << name;
  }
  shell::Invocation missing;
  missing.name = "pr_create_info";
  missing.args = {{"root", clone.string()}, {"repo", "nowhere"}};
  missing.app = &app;
  auto lost = call_body(missing);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().starts_with("bad:")) << lost.error();
  EXPECT_EQ(gh.journal().size(), 0u);

  // The host refuses the sign-in: the answer says so and the account now asks for a new one.
  gh.script(Json::array({{{"method", "POST"}, {"path", "/api/v3/repos/o/r/pulls"}, {"status", 401}}}));
  auto refused = create({{"base", "main"}, {"title", "T"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("auth:")) << refused.error();
  auto accounts = accounts::Accounts(*config_dir(app)).list();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].health, model::Health::Reauth);
}

}  // namespace
}  // namespace kivo::forge::create
