// One table of cases run over every code host's fake: an account connected with a token
// answers who it is, and the pull-request commands answer the detail, the changed files, the
// conversations and the viewed marks through the real command bodies and the one request
// path. Each host adds its row.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/files.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "forge/forge.hpp"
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
  // A host reached by its own name over TLS (connect-to and the test authority): the
  // account's host, the name its requests go to, and the user name the token is paired with.
  std::string host;
  std::string connect;
  std::optional<std::string> user;
  std::string pr = "/o/r#7";  // the key's project and number
  std::string base_path;      // the server's path on its host
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::vector<Row> rows() {
  return {
      {"github", "github", ForgeKind::GitHub, "ghp-provider-table-0123456789",
       [](testing::FakeHost& fake, const Row& row) {
         fake.post("/github", {{"token", row.token},
                               {"prs", {{"o/r#7", {{"files", 3}, {"threads", 2}, {"comments", 1},
                                                   {"updatedAt", "2026-03-01T10:00:00Z"},
                                                   {"headSha", "c0ffee0000000000000000000000000000000007"}}}}}});
       },
       "octocat", "github/pr7-detail.json", 3, 3, "src/file2.ts"},
      {"bitbucket", "bitbucket", ForgeKind::Bitbucket, "ATATT-provider-table-0123456789",
       [](testing::FakeHost& fake, const Row& row) {
         fake.post("/bitbucket", {{"token", row.token}, {"email", *row.user}});
       },
       "ann", "bitbucket/pr7-detail.json", 3, 2, "src/file2.ts", "bitbucket.org", "api.bitbucket.org",
       "ann@example.com", "/team/app#7"},
      {"bitbucket_dc", "bitbucket_dc", ForgeKind::BitbucketDc, "BBDC-provider-table-0123456789",
       [](testing::FakeHost& fake, const Row& row) { fake.post("/bbdc", {{"token", row.token}}); },
       "ann", "bitbucket_dc/pr7-detail.json", 3, 2, "src/file2.ts", "bbdc.test", "bbdc.test", std::nullopt,
       "/PROJ/app#7", "/bb"},
      {"gitlab", "gitlab", ForgeKind::GitLab, "glpat-provider-table-0123456789",
       [](testing::FakeHost& fake, const Row& row) {
         fake.post("/gitlab", {{"token", row.token}, {"mrs", {{"o/r!7", Json::object()}}}});
       },
       "alice", "gitlab/or7-detail.json", 4, 3, "src/file2.ts"},
  };
}

std::string fill(std::string text, const std::string& host, const std::string& account) {
  for (auto [from, to] : {std::pair{std::string("{host}"), host}, std::pair{std::string("{account}"), account}})
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

class ProviderTable : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { env.set("KIVO_SECRETS_BACKEND", "file"); }
  testing::EnvGuard env;
};

TEST_P(ProviderTable, AnswersWhoDetailFilesThreadsAndViewed) {
  const Row& row = GetParam();
  bool named = !row.host.empty();
  testing::FakeHost fake(row.fake, named);
  row.setup(fake, row);
  ForgeApp app;
  std::string host = named ? row.host : "127.0.0.1:" + std::to_string(fake.port());
  std::string key = host + row.pr;
  if (named)
    app.try_state<ForgeState>()->http.set_test_hooks(
        {testing::fake_certs().ca, {row.connect + ":443:127.0.0.1:" + std::to_string(fake.port())}});

  // Who am I: the token is proven with the host and the account stored.
  auto config = config_dir(app);
  ASSERT_TRUE(config);
  auto& state = *app.try_state<ForgeState>();
  auto account = add_account_at(*config, state.http, row.kind, host, row.base_path, row.token, row.user, std::nullopt,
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
}

INSTANTIATE_TEST_SUITE_P(Hosts, ProviderTable, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kivo::forge
