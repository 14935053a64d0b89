// One table of cases run over every code host's fake: an account connected with a token
// answers who it is, and the pull-request commands answer the detail, the changed files, the
// conversations and the viewed marks through the real command bodies and the one request
// path. Each host adds its row.
#include <algorithm>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <set>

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
#include "forge/providers/azure/azure.hpp"
#include "forge/signin.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;
using model::ForgeKind;

class ForgeApp : public testing::WindowlessApp {
 public:
  ForgeApp() { manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10)))); }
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

struct Row {
  std::string name;
  std::string fake;  // tests/fakes/{fake}.mjs
  ForgeKind kind;
  std::string token;
  // Gives the fake its pull request o/r#7 (and the token it accepts).
  std::function<void(testing::FakeHost&, const Row&)> setup;
  std::string login;
  std::string golden;  // fixture of the detail; "{host}" and "{account}" stand for the run's values
  std::size_t files = 0;
  std::size_t threads = 0;
  std::string viewed_path;  // a file that reads "viewed" after it is marked
  // Hosts with a fixed name (Azure DevOps' cloud) are reached by that name over TLS through
  // the client's test hooks; the others at the fake's own address.
  std::string fixed_host;
  std::string project = "o/r";
  std::optional<std::string> org;
  std::string connect;             // the name its requests go to, when not the host's own
  std::optional<std::string> user;  // the user name the token is paired with
  std::string base_path;           // the server's path on its host
  std::string list_golden;         // fixture of the first page of open pull requests
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Pull request #7 of fabrikam/proj/repo as Azure DevOps answers it: two iterations, three
// changed files, a system thread and two conversations.
Json azure_routes() {
  const std::string repo = "/fabrikam/proj/_apis/git/repositories/repo/";
  const std::string head(40, '7'), base(40, '6');
  Json dana = {{"id", "d0d0-1"}, {"uniqueName", "dana@fabrikam.test"}, {"displayName", "Dana"}};
  Json lee = {{"id", "1ee0-2"}, {"uniqueName", "lee@fabrikam.test"}, {"displayName", "Lee"}};
  Json threads = {{"value", Json::array({
      {{"id", 1}, {"status", "active"}, {"lastUpdatedDate", "2026-03-01T12:00:00Z"},
       {"threadContext", {{"filePath", "/src/a.txt"}, {"rightFileEnd", {{"line", 2}}}}},
       {"comments", Json::array({{{"id", 1}, {"author", lee}, {"content", "Why?"}, {"publishedDate", "2026-03-01T11:00:00Z"}},
                                 {{"id", 2}, {"parentCommentId", 1}, {"author", dana}, {"content", "Because."},
                                  {"publishedDate", "2026-03-01T12:00:00Z"}}})}},
      {{"id", 2}, {"comments", Json::array({{{"id", 1}, {"commentType", "system"}, {"content", "Lee voted 10"}}})}},
      {{"id", 3}, {"status", "fixed"}, {"lastUpdatedDate", "2026-03-01T10:30:00Z"},
       {"comments", Json::array({{{"id", 1}, {"author", dana}, {"content", "Ready."}, {"publishedDate", "2026-03-01T10:30:00Z"}}})}}})}};
  auto at = [](std::string path, Json json) { return Json{{"path", std::move(path)}, {"json", std::move(json)}}; };
  Json pr7 = {{"pullRequestId", 7}, {"title", "Teach the parser tabs"}, {"description", "Tabs are whitespace too."},
          {"status", "active"}, {"isDraft", false}, {"creationDate", "2026-03-01T09:00:00Z"}, {"createdBy", dana},
          {"repository", {{"name", "Repo"}, {"project", {{"name", "Proj"}, {"id", "0f1e-22"}}}}},
          {"sourceRefName", "refs/heads/tabs"}, {"targetRefName", "refs/heads/main"},
          {"lastMergeSourceCommit", {{"commitId", head}}}, {"lastMergeTargetCommit", {{"commitId", base}}},
          {"mergeStatus", "conflicts"}, {"labels", Json::array({{{"name", "parser"}}})},
          {"reviewers", Json::array({{{"id", "1ee0-2"}, {"uniqueName", "lee@fabrikam.test"}, {"vote", 10}, {"isRequired", true}}})}};
  return Json::array({
      at("/fabrikam/_apis/connectionData",
         {{"authenticatedUser", {{"id", "D0D0-1"}, {"providerDisplayName", "Dana"}, {"properties", {{"Account", {{"$value", "dana@fabrikam.test"}}}}}}}}),
      at(repo + "pullrequests/7?api-version=7.1", pr7),
      at(repo + "pullrequests?searchCriteria.status=active&$top=25&$skip=0&api-version=7.1", {{"value", Json::array({pr7})}}),
      at(repo + "pullrequests?searchCriteria.status=all&$top=25&$skip=0&api-version=7.1", {{"value", Json::array({pr7})}}),
      at(repo + "pullRequests/7/iterations?api-version=7.1",
         {{"value", Json::array({{{"id", 1}, {"sourceRefCommit", {{"commitId", base}}}, {"createdDate", "2026-03-01T09:00:00Z"}},
                                 {{"id", 2}, {"sourceRefCommit", {{"commitId", head}}}, {"commonRefCommit", {{"commitId", base}}},
                                  {"createdDate", "2026-03-01T10:00:00Z"}}})}}),
      at(repo + "pullRequests/7/threads?api-version=7.1", threads),
      at(repo + "pullRequests/7/statuses?api-version=7.1",
         {{"value", Json::array({{{"id", 1}, {"state", "succeeded"}, {"description", "Build"},
                                  {"context", {{"name", "build"}, {"genre", "ci"}}}, {"creationDate", "2026-03-01T10:00:00Z"},
                                  {"targetUrl", "https://dev.azure.com/fabrikam/proj/_build/results?buildId=1"}},
                                 {{"id", 2}, {"state", "failed"}, {"description", "Lint"},
                                  {"context", {{"name", "lint"}, {"genre", "ci"}}}, {"creationDate", "2026-03-01T10:00:00Z"},
                                  {"targetUrl", "https://ci.example/lint/2"}}})}}),
      at(repo + "pullRequests/7/threads?$iteration=2&api-version=7.1", threads),
      at(repo + "pullRequests/7/iterations/2/changes?$top=2000&$skip=0&$compareTo=0&api-version=7.1",
         {{"changeEntries", Json::array({{{"changeType", "edit"}, {"item", {{"path", "/src/a.txt"}, {"objectId", std::string(40, 'a')}}}},
                                          {{"changeType", "add"}, {"item", {{"path", "/src/b.txt"}, {"objectId", std::string(40, 'b')}}}},
                                          {{"changeType", "delete"}, {"item", {{"path", "/src/c.txt"}}}},
                                          {{"changeType", "edit"}, {"item", {{"path", "/src"}, {"isFolder", true}}}}})}}),
  });
}

std::vector<Row> listed_rows();

std::vector<Row> rows() {
  auto all = listed_rows();
  for (auto& row : all) row.list_golden = row.fake == "scripted" ? "azure/list-open.json" : row.fake + "/list-open.json";
  return all;
}

std::vector<Row> listed_rows() {
  return {
      {"github", "github", ForgeKind::GitHub, "ghp-provider-table-0123456789",
       [](testing::FakeHost& fake, const Row& row) {
         fake.post("/github", {{"token", row.token},
                               {"prs", {{"o/r#7", {{"files", 3}, {"threads", 2}, {"comments", 1},
                                                   {"updatedAt", "2026-03-01T10:00:00Z"},
                                                   {"headSha", "c0ffee0000000000000000000000000000000007"}}}}}});
       },
       "octocat", "github/pr7-detail.json", 3, 3, "src/file2.ts"},
      {"gitea", "gitea", ForgeKind::Gitea, "gitea-provider-table-0123456789",
       [](testing::FakeHost& fake, const Row& row) {
         fake.post("/gitea", {{"token", row.token}, {"flavor", "forgejo"}, {"prs", {{"o/r#7", Json::object()}}}});
       },
       "alice", "gitea/pr7-detail.json", 3, 5, "src/file2.txt", "gitea.test"},
      {"bitbucket", "bitbucket", ForgeKind::Bitbucket, "ATATT-provider-table-0123456789",
       [](testing::FakeHost& fake, const Row& row) {
         fake.post("/bitbucket", {{"token", row.token}, {"email", *row.user}});
       },
       "ann", "bitbucket/pr7-detail.json", 3, 2, "src/file2.ts", "bitbucket.org", "team/app", std::nullopt,
       "api.bitbucket.org", "ann@example.com"},
      {"bitbucket_dc", "bitbucket_dc", ForgeKind::BitbucketDc, "BBDC-provider-table-0123456789",
       [](testing::FakeHost& fake, const Row& row) { fake.post("/bbdc", {{"token", row.token}}); },
       "ann", "bitbucket_dc/pr7-detail.json", 3, 2, "src/file2.ts", "bbdc.test", "PROJ/app", std::nullopt, "bbdc.test",
       std::nullopt, "/bb"},
      {"gitlab", "gitlab", ForgeKind::GitLab, "glpat-provider-table-0123456789",
       [](testing::FakeHost& fake, const Row& row) {
         fake.post("/gitlab", {{"token", row.token}, {"mrs", {{"o/r!7", Json::object()}}}});
       },
       "alice", "gitlab/or7-detail.json", 4, 3, "src/file2.ts"},

      {"azure", "scripted", ForgeKind::Azure, "azpat-provider-table-0123456789",
       [](testing::FakeHost& fake, const Row&) { fake.script(azure_routes()); },
       "dana@fabrikam.test", "azure/pr7-detail.json", 3, 2, "src/b.txt", "dev.azure.com", "fabrikam/proj/repo",
       "fabrikam"},
  };
}

std::string fill(std::string text, const std::string& host, const std::string& account) {
  for (auto [from, to] : {std::pair{std::string("{host}"), host}, std::pair{std::string("{account}"), account}})
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// Where the client reaches the row's fake: its own address, or for a host with a name of its
// own that name over TLS through a connect-to mapping.
std::string reach(ForgeState& state, const testing::FakeHost& fake, const Row& row) {
  if (row.fixed_host.empty()) return "127.0.0.1:" + std::to_string(fake.port());
  http::TestHooks hooks;
  hooks.ca_file = testing::fake_certs().ca;
  hooks.connect_to = {(row.connect.empty() ? row.fixed_host : row.connect) + ":443:127.0.0.1:" + std::to_string(fake.port())};
  state.http.set_test_hooks(hooks);
  return row.fixed_host;
}

// The row's fake host with its pull request o/r#7, and an application reaching it; `sign_in`
// adds the row's account (it asserts: call it through ASSERT_NO_FATAL_FAILURE).
struct AtHost {
  explicit AtHost(const Row& row) : fake(row.fake, !row.fixed_host.empty()), state(*app.try_state<ForgeState>()) {
    row.setup(fake, row);
    host = reach(state, fake, row);
    key = host + "/" + row.project + "#7";
  }
  void sign_in(const Row& row) {
    auto dir = config_dir(app);
    ASSERT_TRUE(dir);
    config = *dir;
    auto added = add_account_at(config, state.http, row.kind, host, row.base_path, row.token, row.user, row.org,
                                model::AuthMethod::Pat);
    ASSERT_TRUE(added) << added.error().to_string();
    account = std::move(*added);
  }
  testing::FakeHost fake;
  ForgeApp app;
  ForgeState& state;
  std::string host, key;
  std::filesystem::path config;
  model::ForgeAccount account;
};

class ProviderTable : public ::testing::TestWithParam<Row> {
 protected:
  // Each row keeps its accounts and local marks in folders of its own, so nothing it stores
  // is seen by the tests that run after it.
  void SetUp() override {
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
  }
  testing::TempDir dirs;
  testing::EnvGuard env;
};

TEST_P(ProviderTable, AnswersWhoDetailFilesThreadsAndViewed) {
  const Row& row = GetParam();
  testing::FakeHost fake(row.fake, !row.fixed_host.empty());
  row.setup(fake, row);
  ForgeApp app;
  auto& state = *app.try_state<ForgeState>();
  std::string host = reach(state, fake, row);
  std::string key = host + "/" + row.project + "#7";

  // Who am I: the token is proven with the host and the account stored.
  auto config = config_dir(app);
  ASSERT_TRUE(config);
  auto account = add_account_at(*config, state.http, row.kind, host, row.base_path, row.token, row.user, row.org,
                                model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  EXPECT_EQ(account->login, row.login);

  // The detail, as the golden file has it.
  auto detail = app.call("pr_get", {{"key", key}});
  ASSERT_TRUE(detail) << detail.error();
  auto golden = Json::parse(fill(testing::slurp(std::filesystem::path(KIVO_SOURCE_DIR) / "tests/fakes/fixtures" / row.golden),
                                 host, account->id));
  EXPECT_EQ(*detail, golden) << detail->dump(2);

  auto files = app.call("pr_files", {{"key", key}});
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), row.files);
  for (const auto& f : *files) EXPECT_NE(f["viewed"], "viewed") << f.dump();

  auto threads = app.call("pr_threads", {{"key", key}});
  ASSERT_TRUE(threads) << threads.error();
  EXPECT_EQ(threads->size(), row.threads);
  for (const auto& t : *threads) EXPECT_FALSE(t["comments"].empty()) << t.dump();

  // The review in progress: hosts without pending reviews answer at once, asking nothing.
  const auto asked = fake.journal().size();
  auto review = app.call("pr_review_get", {{"key", key}});
  ASSERT_TRUE(review) << review.error();
  ASSERT_TRUE(review->is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : review->items()) keys.push_back(k);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), (std::set<std::string>{"batching", "pendingCount", "pendingId"}));
  if (row.kind == ForgeKind::Bitbucket || row.kind == ForgeKind::BitbucketDc || row.kind == ForgeKind::Azure) {
    EXPECT_EQ(*review, Json::parse(R"({"pendingId":null,"pendingCount":0,"batching":false})"));
    EXPECT_EQ(fake.journal().size(), asked) << fake.journal().dump();
  }

  // A mark set on one file reads back as viewed, and only that file changes.
  std::optional<std::string> blob;
  for (const auto& f : *files)
    if (f["path"] == row.viewed_path && f.contains("blobSha")) blob = f["blobSha"].get<std::string>();
  auto set = app.call("pr_viewed_set", {{"key", key}, {"path", row.viewed_path}, {"viewed", true},
                                        {"blobSha", blob ? Json(*blob) : Json(nullptr)}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_TRUE(set->is_null());
  auto again = app.call("pr_files", {{"key", key}});
  ASSERT_TRUE(again) << again.error();
  for (std::size_t i = 0; i < again->size(); ++i) {
    const auto& f = (*again)[i];
    if (f["path"] == row.viewed_path) EXPECT_EQ(f["viewed"], "viewed");
    else EXPECT_EQ(f["viewed"], (*files)[i]["viewed"]) << f.dump();
  }

  // The first page of the repository's open pull requests, as the golden file has it.
  auto page = app.call("pr_list", {{"host", host}, {"project", row.project}, {"listState", "open"}});
  ASSERT_TRUE(page) << page.error();
  auto list_golden = Json::parse(fill(
      testing::slurp(std::filesystem::path(KIVO_SOURCE_DIR) / "tests/fakes/fixtures" / row.list_golden), host, account->id));
  EXPECT_EQ(*page, list_golden) << page->dump(2);
  // A cursor past the last page is refused before any request.
  auto far = app.call("pr_list", {{"host", host}, {"project", row.project}, {"listState", "open"}, {"cursor", "21:x"}});
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error(), "bad:invalid page");

  // The filters as each host's list request carries them: the closed state, the trimmed
  // search text where the host takes one, the signed-in author, and the second page. (Not
  // every fake serves these filtered lists; the request is what is checked.)
  fake.reset();
  app.call("pr_list", {{"host", host}, {"project", row.project}, {"listState", "closed"}, {"query", " fix \"a\" "},
                       {"author", {{"kind", "Me"}}}, {"cursor", row.kind == ForgeKind::GitHub ? "2:Y3Vyc29y" : "2"}});
  auto journal = fake.journal();
  ASSERT_FALSE(journal.empty());
  const auto& list_request = journal.back();
  if (row.kind == ForgeKind::GitHub) {
    auto vars = Json::parse(list_request["body"].get<std::string>())["variables"];
    EXPECT_EQ(vars, Json({{"q", "repo:o/r is:pr is:closed is:unmerged author:@me fix \"a\" sort:updated-desc"},
                          {"first", 25},
                          {"after", "Y3Vyc29y"}}));
  } else {
    static const std::map<std::string, std::string> kListed = {
        {"gitlab", "/api/v4/projects/o%2Fr/merge_requests?state=closed&order_by=updated_at&per_page=25&page=2&search=fix+%22a%22"
                   "&author_username=alice"},
        {"gitea", "/api/v1/repos/o/r/issues?type=pulls&state=closed&limit=25&page=2&q=fix+%22a%22&created_by=alice"},
        {"bitbucket", "/2.0/repositories/team/app/pullrequests?state=DECLINED&state=SUPERSEDED"
                      "&q=title+%7E+%22fix+%5C%22a%5C%22%22+AND+author.uuid+%3D+%22%7B5d1a0000-0000-4000-8000-00000000a11c%7D%22"
                      "&sort=-updated_on&pagelen=25&page=2"},
        {"azure", "/fabrikam/proj/_apis/git/repositories/repo/pullrequests?searchCriteria.status=abandoned&$top=25&$skip=25"
                  "&searchCriteria.creatorId=D0D0-1&api-version=7.1"},
        {"bitbucket_dc", "/bb/rest/api/latest/projects/PROJ/repos/app/pull-requests?state=DECLINED&order=NEWEST&filterText=fix+%22a%22"
                         "&role.1=AUTHOR&username.1=ann&limit=25&start=25"},
    };
    ASSERT_TRUE(kListed.contains(row.name)) << row.name;
    EXPECT_EQ(list_request["method"], "GET");
    EXPECT_EQ(list_request["path"], kListed.at(row.name));
  }
}

// A local clone on the branch of #7 finds that pull request as its branch's, on every host.
TEST_P(ProviderTable, FindsTheBranchPullRequestOfALocalClone) {
  const Row& row = GetParam();
  testing::FakeHost fake(row.fake, !row.fixed_host.empty());
  row.setup(fake, row);
  ForgeApp app;
  app.manage(std::make_shared<AppState>());
  auto& state = *app.try_state<ForgeState>();
  std::string host = reach(state, fake, row);
  std::string url = fmt::format("http://{}/{}.git", host, row.project);
  if (!row.fixed_host.empty()) {
    url = row.kind == ForgeKind::Azure       ? "https://dev.azure.com/fabrikam/proj/_git/repo"
          : row.kind == ForgeKind::BitbucketDc ? fmt::format("https://{}{}/scm/{}.git", host, row.base_path, row.project)
                                               : fmt::format("https://{}/{}.git", host, row.project);
  }
  auto config = config_dir(app);
  ASSERT_TRUE(config);
  auto account = add_account_at(*config, state.http, row.kind, host, row.base_path, row.token, row.user, row.org,
                                model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  auto listed = Json::parse(testing::slurp(std::filesystem::path(KIVO_SOURCE_DIR) / "tests/fakes/fixtures" / row.list_golden));
  const std::string branch = listed["items"][0]["headRef"];
  auto root = dirs.path() / "clone";
  std::filesystem::create_directories(root);
  ASSERT_EQ(testing::git(root, fmt::format("init -q -b '{}' && git remote add origin '{}'", branch, url)).exit_code, 0);
  app.try_state<AppState>()->hold(std::filesystem::canonical(root).string(), "main");
  auto rows = app.call("pr_projects_status", {{"roots", {std::filesystem::canonical(root).string()}}, {"force", true}});
  ASSERT_TRUE(rows) << rows.error();
  const auto& repo = (*rows)[0]["repos"][0];
  EXPECT_TRUE(repo["error"].is_null()) << repo.dump(2);
  EXPECT_EQ(repo["remotes"][0]["accountId"], account->id) << repo.dump(2);
  EXPECT_EQ(repo["branchPr"]["number"], 7) << repo.dump(2);
  EXPECT_EQ(repo["openCount"], listed["items"].size());
  EXPECT_EQ(repo["openMore"], false);

  // The host's failures, as the row words them for a person (the refused token last: it
  // marks the account for reconnecting).
  const std::vector<std::pair<Json, std::string>> faults = {
      {{{"status", 403}, {"json", {{"message", "Resource not accessible"}}}}, "Missing permission: HTTP 403: Resource not accessible"},
      {{{"status", 429}, {"headers", {{"retry-after", "30"}}}, {"body", ""}}, "Rate limit reached; it resumes shortly."},
      {{{"status", 404}, {"json", {{"message", "Gone"}}}},
       "Not found: HTTP 404: Gone. The account may not have access to this repository."},
      {{{"status", 503}, {"body", ""}}, "Network: HTTP 503: HTTP 503"},
      {{{"status", 401}, {"json", {{"message", "Bad credentials"}}}},
       "Sign-in rejected: HTTP 401: Bad credentials. Reconnect in Settings \u203a Code hosting."},
  };
  for (const auto& [fault, expect] : faults) {
    fake.reset();
    row.setup(fake, row);
    Json route = fault;
    route["first"] = true;
    route["prefix"] = "/";
    fake.add(Json::array({route}));
    auto failed = app.call("pr_projects_status", {{"roots", {std::filesystem::canonical(root).string()}}, {"force", true}});
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ((*failed)[0]["repos"][0]["error"], expect) << fault.dump();
  }
  auto marked = accounts::Accounts(*config).list();
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(model::to_json(marked[0])["health"], "reauth");
}

// Golden answers of the commands the pull-requests app reads, each with the requests its call
// sends: one row a command and host, on the host fake's own merge request.
struct GoldenCall {
  std::string name;
  std::string command;  // pr_get, pr_files or pr_threads
  std::string golden;   // fixture of the answer; "{host}" and "{account}" stand for the run's values
  std::vector<std::string> requests;  // "METHOD path" of every request the call sends, in order; empty: not checked
  Json variables = nullptr;           // the GraphQL variables of its first request, when not null
};

struct GoldenHost {
  std::string fake;
  ForgeKind kind;
  std::string token;
  Json state;  // posted to the fake's own control path, or for the scripted fake its routes
  std::string project;
  std::vector<GoldenCall> calls;
  std::string fixed_host;  // reached by that name over TLS, as Row::fixed_host
  std::optional<std::string> org;
  std::string number = "7";
};

// Pull request #5 of fabrikam/proj/repo as Azure DevOps answers it: a renamed file, a
// conversation with a reply of the signed-in user, and a system thread.
Json azure_pr5_routes() {
  const std::string repo = "/fabrikam/proj/_apis/git/repositories/repo/";
  const std::string head(40, '1'), base(40, '2');
  Json dana = {{"id", "aaaa-1"}, {"uniqueName", "dana@fabrikam.test"}, {"displayName", "Dana"}};
  Json lee = {{"id", "bbbb-2"}, {"uniqueName", "lee@fabrikam.test"}, {"displayName", "Lee"}};
  Json reviewer = lee;
  reviewer["vote"] = 10;
  reviewer["isRequired"] = true;
  auto at = [](std::string path, Json json) { return Json{{"path", std::move(path)}, {"json", std::move(json)}}; };
  return Json::array({
      at("/fabrikam/_apis/connectionData",
         {{"authenticatedUser", {{"id", "AAAA-1"}, {"providerDisplayName", "Dana"}, {"properties", {{"Account", {{"$value", "dana@fabrikam.test"}}}}}}}}),
      at("/fabrikam/_apis/projects?$top=1&api-version=7.1", {{"count", 0}, {"value", Json::array()}}),
      at(repo + "pullrequests/5?api-version=7.1",
         {{"pullRequestId", 5}, {"title", "Add the parser"}, {"description", "Parses things."}, {"status", "active"},
          {"creationDate", "2026-03-01T10:00:00Z"}, {"createdBy", dana}, {"mergeStatus", "succeeded"},
          {"repository", {{"name", "Repo"}, {"project", {{"name", "Proj"}}}}},
          {"sourceRefName", "refs/heads/feature/parser"}, {"targetRefName", "refs/heads/main"},
          {"lastMergeSourceCommit", {{"commitId", head}}}, {"reviewers", Json::array({reviewer})}}),
      at(repo + "pullRequests/5/iterations?api-version=7.1",
         {{"value", Json::array({{{"id", 1}, {"sourceRefCommit", {{"commitId", base}}}, {"createdDate", "2026-03-01T10:00:00Z"}},
                                 {{"id", 2}, {"sourceRefCommit", {{"commitId", head}}}, {"commonRefCommit", {{"commitId", base}}},
                                  {"createdDate", "2026-03-02T09:00:00Z"}}})}}),
      at(repo + "pullRequests/5/threads?api-version=7.1", {{"value", Json::array()}}),
      at(repo + "pullRequests/5/threads?$iteration=2&api-version=7.1",
         {{"value", Json::array({
              {{"id", 7}, {"status", "active"}, {"threadContext", {{"filePath", "/src/parse.rs"}, {"rightFileEnd", {{"line", 4}}}}},
               {"comments", Json::array({{{"id", 1}, {"author", lee}, {"content", "Why?"}, {"publishedDate", "2026-03-02T10:00:00Z"}},
                                         {{"id", 2}, {"parentCommentId", 1}, {"author", dana}, {"content", "Done."},
                                          {"publishedDate", "2026-03-02T11:00:00Z"}}})}},
              {{"id", 8}, {"comments", Json::array({{{"id", 1}, {"commentType", "system"}, {"content", "Lee voted"}}})}}})}}),
      at(repo + "pullRequests/5/iterations/2/changes?$top=2000&$skip=0&$compareTo=0&api-version=7.1",
         {{"changeEntries", Json::array({{{"changeType", "edit"}, {"item", {{"path", "/src/parse.rs"}, {"objectId", std::string(40, 'a')}}}},
                                          {{"changeType", "edit, rename"}, {"item", {{"path", "/src/new.rs"}}}, {"originalPath", "/src/old.rs"}}})}}),
  });
}

class GoldenCommands : public ProviderTable {};

TEST_F(GoldenCommands, AnswerTheGoldenRecordsWithTheirRequests) {
  const std::string gl_mr = "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7";
  std::vector<GoldenHost> hosts = {
      {"gitlab", ForgeKind::GitLab, "glpat-e2e-accepted-0123456789abcdef",
       {{"token", "glpat-e2e-accepted-0123456789abcdef"}, {"mrs", {{"g/sub/app!7", Json::object()}}}},
       "g/sub/app",
       {
           {"the detail from the merge request and its approvals", "pr_get", "gitlab/mr7-detail.json",
            {"GET " + gl_mr, "GET " + gl_mr + "/approvals"}},
           {"the changed files", "pr_files", "gitlab/mr7-files.json", {}},
           {"the conversations with the pending drafts", "pr_threads", "gitlab/mr7-threads.json",
            {"GET " + gl_mr + "/discussions?per_page=100", "GET /api/v4/user", "GET " + gl_mr + "/draft_notes?per_page=100"}},
       }},
  };
  const std::string gh_token = "ghp-e2e-accepted-0123456789abcdef";
  hosts.push_back({"github", ForgeKind::GitHub, gh_token,
                   {{"token", gh_token},
                    {"prs", {{"o/r#7", {{"files", 3}, {"threads", 2}, {"comments", 1}, {"updatedAt", "2026-03-01T10:00:00Z"},
                                        {"headSha", "c0ffee0000000000000000000000000000000007"}}}}}},
                   "o/r",
                   {{"the detail from one GraphQL request", "pr_get", "github/pr7-detail.json", {"POST /api/graphql"},
                     {{"owner", "o"}, {"name", "r"}, {"number", 7}}}}});
  const std::string az_pr = "/fabrikam/proj/_apis/git/repositories/repo/pullRequests/5";
  hosts.push_back({"scripted", ForgeKind::Azure, "azpat-e2e-0123456789abcdef", azure_pr5_routes(), "fabrikam/proj/repo",
                   // The signed-in identity was read when the account was added and is taken from there.
                   {{"the detail from the pull request, its iterations and its threads", "pr_get",
                     "azure/pr5-detail.json",
                     {"GET /fabrikam/proj/_apis/git/repositories/repo/pullrequests/5?api-version=7.1",
                      "GET " + az_pr + "/iterations?api-version=7.1", "GET " + az_pr + "/threads?api-version=7.1"}},
                    {"the changed files of the last iteration, a rename with its old path", "pr_files", "azure/pr5-files.json",
                     {}},
                    {"the conversations without the system thread", "pr_threads", "azure/pr5-threads.json", {}}},
                   "dev.azure.com", "Fabrikam", "5"});
  for (const auto& h : hosts) {
    // A pull request's changed files are kept per iteration for the whole process; another
    // test's host may have answered for the same key and iteration already.
    azure::with_caches([](azure::Caches& c) { c.changes.clear(); });
    testing::FakeHost fake(h.fake, !h.fixed_host.empty());
    if (h.fake == "scripted") fake.script(h.state);
    else fake.post("/" + h.fake, h.state);
    ForgeApp app;
    auto& state = *app.try_state<ForgeState>();
    Row reached;
    reached.fixed_host = h.fixed_host;
    const std::string host = reach(state, fake, reached);
    auto config = config_dir(app);
    ASSERT_TRUE(config);
    auto account = add_account_at(*config, state.http, h.kind, host, "", h.token, std::nullopt, h.org,
                                  model::AuthMethod::Pat);
    ASSERT_TRUE(account) << account.error().to_string();
    const std::string key = host + "/" + h.project + "#" + h.number;
    for (const auto& c : h.calls) {
      SCOPED_TRACE(h.fake + ": " + c.name);
      auto before = fake.journal().size();
      auto answer = app.call(c.command, {{"key", key}});
      ASSERT_TRUE(answer) << answer.error();
      const auto golden_path = std::filesystem::path(KIVO_SOURCE_DIR) / "tests/fakes/fixtures" / c.golden;
      if (std::getenv("KIVO_WRITE_GOLDEN")) {
        auto text = answer->dump(2);
        for (const auto& [from, to] : {std::pair{host, std::string("{host}")}, std::pair{account->id, std::string("{account}")}})
          for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
        std::ofstream(golden_path) << text << "\n";
      }
      auto golden = Json::parse(fill(testing::slurp(golden_path), host, account->id));
      EXPECT_EQ(*answer, golden) << answer->dump(2);
      if (c.requests.empty()) continue;
      std::vector<std::string> sent;
      auto journal = fake.journal();
      for (std::size_t i = before; i < journal.size(); ++i)
        sent.push_back(journal[i]["method"].get<std::string>() + " " + journal[i]["path"].get<std::string>());
      // A detail's reads (the pull request, its iterations, its threads) go out side by side, so what was sent
      // is compared and not the order the fake host happened to take it in.
      auto wanted = c.requests;
      std::sort(sent.begin(), sent.end());
      std::sort(wanted.begin(), wanted.end());
      EXPECT_EQ(sent, wanted);
      if (!c.variables.is_null() && journal.size() > before)
        EXPECT_EQ(Json::parse(journal[before]["body"].get<std::string>())["variables"], c.variables);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ProviderTable, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// The workflow columns of the table: each host's checks of #7 as its golden file has them,
// its merge information, and — where the host offers no merging from kivo — the merge
// refused before any request.
TEST_P(ProviderTable, AnswersChecksMergeInformationAndMergeRefusals) {
  const Row& row = GetParam();
  testing::FakeHost fake(row.fake, !row.fixed_host.empty());
  row.setup(fake, row);
  ForgeApp app;
  auto& state = *app.try_state<ForgeState>();
  std::string host = reach(state, fake, row);
  std::string key = host + "/" + row.project + "#7";
  auto config = config_dir(app);
  ASSERT_TRUE(config);
  auto account = add_account_at(*config, state.http, row.kind, host, row.base_path, row.token, row.user, row.org,
                                model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();

  auto checks = app.call("pr_checks", {{"key", key}});
  ASSERT_TRUE(checks) << checks.error();
  auto golden_name = std::filesystem::path(row.golden).parent_path() / "pr7-checks.json";
  auto golden_path = std::filesystem::path(KIVO_SOURCE_DIR) / "tests/fakes/fixtures" / golden_name;
  if (std::getenv("KIVO_WRITE_GOLDEN")) {
    auto text = checks->dump(2);
    for (std::size_t at; (at = text.find(host)) != std::string::npos;) text.replace(at, host.size(), "{host}");
    std::ofstream(golden_path) << text << "\n";
  }
  EXPECT_EQ(*checks, Json::parse(fill(testing::slurp(golden_path), host, account->id))) << checks->dump(2);
  const std::set<std::string> states = {"failure", "pending", "cancelled", "neutral", "skipped", "success"};
  for (const auto& c : (*checks)["checks"]) {
    EXPECT_TRUE(states.contains(c["state"].get<std::string>())) << c.dump();
    EXPECT_FALSE(c.contains("url") && c.contains("external")) << c.dump();
  }

  auto info = app.call("pr_merge_info", {{"key", key}});
  ASSERT_TRUE(info) << info.error();
  const bool merges = row.kind == ForgeKind::GitHub || row.kind == ForgeKind::GitLab || row.kind == ForgeKind::Gitea;
  if (!merges) {
    EXPECT_EQ((*info)["state"], "blocked");
    EXPECT_EQ((*info)["reasons"][0]["code"], "host");
    EXPECT_EQ((*info)["viewerCanMerge"], false);
    std::ofstream(*config / "settings.json") << R"({"pullsAllowMerge": true})";
    fake.reset();
    row.setup(fake, row);
    auto refused = app.call("pr_merge", {{"key", key}, {"method", "merge"}, {"headSha", std::string(40, 'a')}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("bad:Merging from kivo isn't available on ")) << refused.error();
    for (const auto& j : fake.journal()) EXPECT_EQ(j["method"], "GET") << j.dump();
  } else {
    EXPECT_FALSE((*info)["methods"].empty()) << info->dump();
    EXPECT_FALSE((*info)["headSha"].get<std::string>().empty()) << info->dump();
    // The merge column: one request at the head the information names, answered merged.
    std::ofstream(*config / "settings.json") << R"({"pullsAllowMerge": true})";
    fake.reset();
    row.setup(fake, row);
    if (row.kind == ForgeKind::GitLab)
      fake.add(Json::array({{{"method", "PUT"}, {"prefix", "/api/v4/projects/o%2Fr/merge_requests/7/merge"},
                             {"json", {{"state", "merged"}, {"merge_commit_sha", std::string(40, '9')}}}}}));
    std::string method = (*info)["defaultMethod"].is_string() ? (*info)["defaultMethod"].get<std::string>()
                                                              : (*info)["methods"][0].get<std::string>();
    auto merged = app.call("pr_merge", {{"key", key}, {"method", method}, {"headSha", (*info)["headSha"]}});
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ((*merged)["merged"], true) << merged->dump();
    std::size_t writes = 0;
    for (const auto& j : fake.journal()) writes += j["method"] != "GET" && j["path"].get<std::string>().find("/merge") != std::string::npos;
    EXPECT_EQ(writes, 1u);
  }

  // The state column: a change the host cannot make is refused before anything is read.
  const bool drafts = row.kind == ForgeKind::GitHub || row.kind == ForgeKind::GitLab;
  fake.reset();
  row.setup(fake, row);
  for (std::string change : {"ready", "draft", "reopen"}) {
    if (drafts || (change == "reopen" && row.kind != ForgeKind::Bitbucket)) continue;
    auto refused = app.call("pr_set_state", {{"key", key}, {"change", change}});
    ASSERT_FALSE(refused) << change;
    EXPECT_EQ(refused.error(), "bad:not-supported: This change is not available on this code host") << change;
  }
  EXPECT_TRUE(fake.journal().empty());
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// Every host's failures reach the command as "kind:text": a refused token, a missing scope,
// both forms of rate limit, a gone resource, a server error, a dropped connection and an
// answer that is not JSON, each answered by the host to the first read of the detail.
TEST_P(ProviderTable, AnswersEachKindOfHostFailureAsItsKind) {
  const Row& row = GetParam();
  struct Fault {
    std::string name;
    Json route;
    std::string expect;  // the whole error, or its start when it ends in "*"
  };
  const std::string reset = "4102444800";
  std::vector<Fault> faults = {
      {"401", {{"status", 401}, {"json", {{"message", "Bad credentials"}}}}, "auth:HTTP 401: Bad credentials"},
      {"403", {{"status", 403}, {"json", {{"message", "Resource not accessible"}}}}, "scope:HTTP 403: Resource not accessible"},
      {"403 limited", {{"status", 403}, {"headers", {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", reset}}},
                       {"json", {{"message", "API rate limit exceeded"}}}},
       "rate:" + reset + ":HTTP 403: API rate limit exceeded"},
      {"429", {{"status", 429}, {"headers", {{"ratelimit-reset", reset}}}, {"body", ""}}, "rate:" + reset + ":HTTP 429: HTTP 429"},
      {"404", {{"status", 404}, {"json", {{"error", {{"message", "Repository not found"}}}}}}, "notfound:HTTP 404: Repository not found"},
      {"500", {{"status", 500}, {"body", ""}}, "network:HTTP 500: HTTP 500"},
      {"drop", {{"fault", "drop"}}, "network:*"},
      {"not json", {{"status", 200}, {"headers", {{"content-type", "application/json"}}}, {"body", "{\"id\": 7,"}},
       "network:unexpected response: *"},
  };
  // GitHub's GraphQL answers its refusals with a 200 and a typed first error.
  auto gql = [](Json error) {
    return Json{{"status", 200}, {"method", "POST"}, {"json", {{"data", nullptr}, {"errors", Json::array({error})}}}};
  };
  if (row.kind == ForgeKind::GitHub) {
    faults.push_back({"not found", gql({{"type", "NOT_FOUND"}, {"message", "Could not resolve to a PullRequest"}}),
                      "notfound:Could not resolve to a PullRequest"});
    faults.push_back({"forbidden", gql({{"type", "FORBIDDEN"}, {"message", "Resource not accessible"}}),
                      "scope:Resource not accessible"});
    faults.push_back({"scopes", gql({{"type", "INSUFFICIENT_SCOPES"}, {"message", "needs read:org"}}), "scope:needs read:org"});
    faults.push_back({"limited", gql({{"type", "RATE_LIMITED"}, {"message", "API rate limit exceeded"}}),
                      "rate:0:API rate limit exceeded"});
    faults.push_back({"untyped", gql({{"message", "Something went wrong"}}), "network:GraphQL: Something went wrong"});
  }
  // Azure DevOps sends a refused token to its sign-in page: a 203, an HTML page, a redirect.
  if (row.kind == ForgeKind::Azure) {
    const std::string refused = "auth:the token was refused; it may have expired";
    faults.push_back({"203", {{"status", 203}, {"body", "<html>Sign in</html>"}}, refused});
    faults.push_back({"sign-in page", {{"status", 200}, {"body", "\n  <!DOCTYPE html><html>Sign in</html>"}}, refused});
    faults.push_back({"redirect", {{"status", 302}, {"headers", {{"location", "https://login.example.test/"}}}, {"body", ""}}, refused});
  }
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    AtHost at(row);
    ASSERT_NO_FATAL_FAILURE(at.sign_in(row));
    auto& fake = at.fake;
    auto& app = at.app;
    const auto& key = at.key;
    Json route = f.route;
    route["first"] = true;
    route["prefix"] = "/";
    fake.add(Json::array({route}));
    auto detail = app.call("pr_get", {{"key", key}});
    ASSERT_FALSE(detail) << detail->dump();
    if (f.expect.ends_with('*')) EXPECT_TRUE(detail.error().starts_with(f.expect.substr(0, f.expect.size() - 1))) << detail.error();
    else EXPECT_EQ(detail.error(), f.expect);
    EXPECT_EQ(detail.error().find(row.token), std::string::npos) << detail.error();
  }
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// A write the host refuses: a conflict or an unprocessable change is "bad:" with the host's
// message, a gone pull request or a refused token keeps its own kind, a rate limit names only
// the status, and a server error or a dropped connection leaves the outcome open, so the edit
// is re-read and ends as not confirmed. Shown with the title edit of the hosts that take it.
TEST_P(ProviderTable, AnswersAWriteTheHostRefusesWithItsKind) {
  const Row& row = GetParam();
  if (row.kind != ForgeKind::GitHub && row.kind != ForgeKind::GitLab && row.kind != ForgeKind::Gitea)
    GTEST_SKIP() << "no title edits on this host";
  const std::string reset = "4102444800";
  const std::string unknown = "network:state-unknown: The code host did not confirm the edit. Reload before trying again.";
  const std::vector<std::pair<Json, std::string>> faults = {
      {{{"status", 409}, {"json", {{"message", "Pull request is locked"}}}}, "bad:HTTP 409: Pull request is locked"},
      {{{"status", 405}, {"body", ""}}, "bad:HTTP 405: HTTP 405"},
      {{{"status", 422}, {"json", {{"message", "Validation Failed"}}}}, "bad:HTTP 422: Validation Failed"},
      {{{"status", 404}, {"json", {{"message", "Not Found"}}}}, "notfound:HTTP 404: Not Found"},
      {{{"status", 401}, {"json", {{"message", "Bad credentials"}}}}, "auth:HTTP 401: Bad credentials"},
      {{{"status", 403}, {"json", {{"message", "Must have admin rights"}}}}, "scope:HTTP 403: Must have admin rights"},
      {{{"status", 403}, {"headers", {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", reset}}}, {"json", {{"message", "slow down"}}}},
       "rate:" + reset + ":HTTP 403"},
      {{{"status", 429}, {"headers", {{"x-ratelimit-reset", reset}}}, {"body", ""}}, "rate:" + reset + ":HTTP 429"},
      {{{"status", 408}, {"body", ""}}, "network:HTTP 408: HTTP 408"},
      {{{"status", 502}, {"json", {{"message", "Bad Gateway"}}}}, unknown},
      {{{"fault", "drop"}}, unknown},
  };
  for (const auto& [fault, expect] : faults) {
    SCOPED_TRACE(fault.dump());
    AtHost at(row);
    ASSERT_NO_FATAL_FAILURE(at.sign_in(row));
    auto& fake = at.fake;
    auto& app = at.app;
    const auto& key = at.key;
    Json route = fault;
    route["first"] = true;
    route["prefix"] = "/";
    route["method"] = row.kind == ForgeKind::GitLab ? "PUT" : "PATCH";
    fake.add(Json::array({route}));
    auto edited = app.call("pr_edit", {{"key", key}, {"edit", {{"title", "A title of its own"}}}});
    ASSERT_FALSE(edited) << edited->dump();
    EXPECT_EQ(edited.error(), expect);
    std::size_t writes = 0;
    for (const auto& j : fake.journal()) writes += j["method"] == route["method"];
    EXPECT_EQ(writes, 1u) << fake.journal().dump();
  }
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// A merge the host refuses, on the hosts that merge over REST: each status reads as the
// refusal it means, and a server error leaves the outcome open (re-read, never merged).
TEST_P(ProviderTable, AnswersAMergeTheHostRefusesAsItsRefusal) {
  const Row& row = GetParam();
  if (row.kind != ForgeKind::GitLab && row.kind != ForgeKind::Gitea) GTEST_SKIP() << "no REST merges on this host";
  const bool gitlab = row.kind == ForgeKind::GitLab;
  const std::vector<std::pair<Json, std::string>> faults = {
      {{{"status", 405}, {"json", {{"message", "Branch cannot be merged"}}}}, "bad:not-mergeable: Branch cannot be merged"},
      {{{"status", 406}, {"body", "<html>"}}, "bad:conflicts: The branch cannot be merged"},
      {{{"status", 422}, {"json", {{"message", {"first", 3, "second"}}}}}, "bad:first; second"},
      {{{"status", 404}, {"body", ""}}, "notfound:Pull request not found"},
      {{{"status", 401}, {"body", ""}}, gitlab ? "scope:You don't have permission to merge" : "auth:The sign-in expired"},
      {{{"status", 403}, {"json", {{"message", nullptr}, {"error", "hidden"}}}}, "scope:You don't have permission to merge"},
      {{{"status", 302}, {"body", ""}}, "bad:HTTP 302: unexpected answer"},
      {{{"status", 429}, {"headers", {{"retry-after", "not a number"}, {"ratelimit-reset", "4102444800"}}}, {"body", ""}},
       "rate:4102444800:HTTP 429"},
      {{{"status", 409}, {"json", {{"message", "Head Out Of Date"}}}},
       gitlab ? "stale:head-moved: Head Out Of Date" : "stale:head-moved: The pull request changed since you reviewed it"},
      {{{"status", 409}, {"json", {{"message", "Merge request is locked"}}}},
       gitlab ? "stale:head-moved: Merge request is locked" : "bad:not-mergeable: Merge request is locked"},
      {{{"status", 503}, {"body", ""}},
       "network:merge-unknown: The code host did not confirm the merge. Not merged yet \u2014 wait a moment and reload before "
       "trying again."},
  };
  for (const auto& [fault, expect] : faults) {
    SCOPED_TRACE(fault.dump());
    AtHost at(row);
    ASSERT_NO_FATAL_FAILURE(at.sign_in(row));
    auto& fake = at.fake;
    auto& app = at.app;
    const auto& key = at.key;
    std::ofstream(at.config / "settings.json") << R"({"pullsAllowMerge": true})";
    auto info = app.call("pr_merge_info", {{"key", key}});
    ASSERT_TRUE(info) << info.error();
    Json route = fault;
    route["first"] = true;
    route["method"] = gitlab ? "PUT" : "POST";
    route["prefix"] = gitlab ? "/api/v4/projects/o%2Fr/merge_requests/7/merge" : "/api/v1/repos/o/r/pulls/7/merge";
    fake.add(Json::array({route}));
    auto merged = app.call("pr_merge", {{"key", key}, {"method", "merge"}, {"headSha", (*info)["headSha"]}});
    ASSERT_FALSE(merged) << merged->dump();
    EXPECT_EQ(merged.error(), expect);
  }
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// Closing a pull request that the host refuses to close: the shared write rules on every host
// whose close is a plain REST write.
TEST_P(ProviderTable, AnswersACloseTheHostRefusesWithItsKind) {
  const Row& row = GetParam();
  if (row.kind == ForgeKind::BitbucketDc) GTEST_SKIP() << "this host reads its own state answers";
  const std::string reset = "4102444800";
  const std::vector<std::pair<Json, std::string>> faults = {
      {{{"status", 409}, {"json", {{"error", {{"message", "It is being merged"}}}}}}, "bad:HTTP 409: It is being merged"},
      {{{"status", 404}, {"json", {{"message", "Not Found"}}}}, "notfound:HTTP 404: Not Found"},
      {{{"status", 403}, {"json", {{"message", "No write access"}}}}, "scope:HTTP 403: No write access"},
      {{{"status", 429}, {"headers", {{"x-ratelimit-reset", reset}}}, {"body", ""}}, "rate:" + reset + ":HTTP 429"},
      {{{"status", 502}, {"body", ""}},
       "network:state-unknown: The code host did not confirm the change. Reload before trying again."},
  };
  // GitLab's GraphQL refusals of a draft change: the answer's errors and the mutation's own.
  if (row.kind == ForgeKind::GitLab) {
    for (auto [answer, expect] : std::vector<std::pair<Json, std::string>>{
             {{{"errors", Json::array({{{"message", "A"}}, "B", {{"x", 1}}})}}, "bad:A; B; error"},
             {{{"data", {{"mergeRequestSetDraft", {{"errors", {"not allowed"}}, {"mergeRequest", nullptr}}}}}}, "bad:not allowed"},
         }) {
      AtHost at(row);
      ASSERT_NO_FATAL_FAILURE(at.sign_in(row));
      at.fake.add(Json::array({{{"first", true}, {"method", "POST"}, {"path", "/api/graphql"}, {"json", answer}}}));
      auto drafted = at.app.call("pr_set_state", {{"key", at.key}, {"change", "draft"}});
      ASSERT_FALSE(drafted) << drafted->dump();
      EXPECT_EQ(drafted.error(), expect);
    }
  }
  const std::string method = row.kind == ForgeKind::GitLab ? "PUT" : row.kind == ForgeKind::Bitbucket ? "POST" : "PATCH";
  for (const auto& [fault, expect] : faults) {
    SCOPED_TRACE(fault.dump());
    AtHost at(row);
    ASSERT_NO_FATAL_FAILURE(at.sign_in(row));
    auto& fake = at.fake;
    auto& app = at.app;
    const auto& key = at.key;
    Json route = fault;
    route["first"] = true;
    route["prefix"] = "/";
    route["method"] = method;
    fake.add(Json::array({route}));
    auto closed = app.call("pr_set_state", {{"key", key}, {"change", "close"}});
    ASSERT_FALSE(closed) << closed->dump();
    EXPECT_EQ(closed.error(), expect);
    std::size_t writes = 0;
    for (const auto& j : fake.journal()) writes += j["method"] == method;
    EXPECT_EQ(writes, 1u) << fake.journal().dump();
  }
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// A server whose certificate is not trusted is a "tls:" failure on every host, already when
// the account is added.
TEST_P(ProviderTable, AnswersAnUntrustedCertificateAsTls) {
  const Row& row = GetParam();
  testing::FakeHost fake(row.fake, true);
  row.setup(fake, row);
  ForgeApp app;
  auto& state = *app.try_state<ForgeState>();
  const std::string host = row.fixed_host.empty() ? "untrusted.test" : row.fixed_host;
  http::TestHooks hooks;
  hooks.connect_to = {(row.connect.empty() ? host : row.connect) + ":443:127.0.0.1:" + std::to_string(fake.port())};
  state.http.set_test_hooks(hooks);
  auto config = config_dir(app);
  ASSERT_TRUE(config);
  auto account = add_account_at(*config, state.http, row.kind, host, row.base_path, row.token, row.user, row.org,
                                model::AuthMethod::Pat);
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().to_string().starts_with("tls:")) << account.error().to_string();
  EXPECT_TRUE(fake.journal().empty()) << fake.journal().dump();
}

// A token the host refuses is "auth:" when the account is added, without the token or the
// e-mail paired with it in the text, and nothing is stored.
TEST_P(ProviderTable, RefusesToAddAnAccountWhoseTokenTheHostRefuses) {
  const Row& row = GetParam();
  testing::FakeHost fake(row.fake, !row.fixed_host.empty());
  row.setup(fake, row);
  ForgeApp app;
  auto& state = *app.try_state<ForgeState>();
  std::string host = reach(state, fake, row);
  const std::string echo = "token " + row.token + " of " + row.user.value_or("nobody") + " refused";
  fake.add(Json::array({{{"first", true}, {"prefix", "/"}, {"status", 401}, {"json", {{"message", echo}}}}}));
  auto config = config_dir(app);
  ASSERT_TRUE(config);
  auto account = add_account_at(*config, state.http, row.kind, host, row.base_path, row.token, row.user, row.org,
                                model::AuthMethod::Pat);
  ASSERT_FALSE(account);
  const auto text = account.error().to_string();
  EXPECT_TRUE(text.starts_with("auth:")) << text;
  EXPECT_EQ(text.find(row.token), std::string::npos) << text;
  if (row.user) EXPECT_EQ(text.find(*row.user), std::string::npos) << text;
  EXPECT_TRUE(accounts::Accounts(*config).list().empty());
}

}  // namespace
}  // namespace kivo::forge
