// Every code host's list rows carry the key the interface opens them by again: a row whose
// key the key reader would refuse (a project name no host gives, the number 0) is left out,
// except on GitHub and GitLab, which leave out only a project that would steer an address;
// an ordinary row keeps a key that names it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "forge/model/key.hpp"
#include "forge/model/pr.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/pulls.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "platform/json/view.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;
using Map = std::function<std::optional<model::PrSummary>(const Json&)>;

constexpr const char* kHost = "forge.example";
constexpr const char* kAccount = "acct-1";

// The value as a host's answer reads: numbers written without sign read as unsigned.
Json answer(const Json& v) { return Json::parse(v.dump()); }

struct Case {
  const char* name;
  Map map;
  Json good;
  const char* pointer;  // the member a hostile answer changes
  Json bad;
};

std::optional<model::PrSummary> github_row(const Json& v) {
  auto doc = kivo::json::Doc::parse(v.dump());
  if (!doc) return std::nullopt;
  return github::map_summary(doc->root(), kHost, kAccount);
}

std::vector<Case> cases() {
  const azure::Me me{"11111111-2222-3333-4444-555555555555", "me", "Me"};
  return {
      // GitHub and GitLab leave out only a project that would steer an address built from it.
      {"github project up", github_row, {{"number", 7}, {"title", "t"}, {"repository", {{"nameWithOwner", "o/r"}}}},
       "/repository/nameWithOwner", "o/.."},
      {"github project here", github_row, {{"number", 7}, {"title", "t"}, {"repository", {{"nameWithOwner", "o/r"}}}},
       "/repository/nameWithOwner", "./r"},
      {"github slash in a name", github_row, {{"number", 7}, {"title", "t"}, {"repository", {{"nameWithOwner", "o/r"}}}},
       "/repository/nameWithOwner", "o/r/x"},
      {"gitlab project", [](const Json& v) { return gitlab::map_summary(v, kHost, kAccount); },
       {{"iid", 7}, {"title", "t"}, {"references", {{"full", "g/sub/app!7"}}}}, "/references/full", "g/../app!7"},
      {"gitea project", [](const Json& v) { return gitea::map_pull(v, kHost, kAccount); },
       {{"number", 7}, {"title", "t"}, {"base", {{"repo", {{"full_name", "o/r"}}}}}}, "/base/repo/full_name", "o/]"},
      {"azure number",
       [me](const Json& v) { return azure::map_summary(v, kHost, "https://dev.azure.com/org", kAccount, me); },
       {{"pullRequestId", 7}, {"title", "t"}, {"status", "active"}, {"repository", {{"name", "repo"}, {"project", {{"name", "proj"}}}}}},
       "/pullRequestId", 0},
      {"bitbucket project", [](const Json& v) { return bitbucket::map_summary(v, kHost, kAccount, nullptr); },
       {{"id", 7}, {"title", "t"}, {"state", "OPEN"}, {"destination", {{"repository", {{"full_name", "team/app"}}}}}},
       "/destination/repository/full_name", "team!app"},
      {"bitbucket data center number", [](const Json& v) { return bitbucket_dc::map_summary(v, kHost, kAccount); },
       {{"id", 7}, {"title", "t"}, {"state", "OPEN"},
        {"toRef", {{"repository", {{"slug", "app"}, {"project", {{"key", "PROJ"}}}}}}}},
       "/id", 0},
  };
}

TEST(RowKeys, AnOrdinaryRowKeepsAKeyThatNamesIt) {
  for (const auto& c : cases()) {
    auto row = c.map(answer(c.good));
    ASSERT_TRUE(row) << c.name;
    auto key = model::PrKey::parse(row->key);
    ASSERT_TRUE(key) << c.name << ": " << row->key;
    EXPECT_EQ(key->host, row->host) << c.name;
    EXPECT_EQ(key->project, row->project) << c.name;
    EXPECT_EQ(key->number, row->number) << c.name;
  }
}

TEST(RowKeys, ARowWhoseKeyWouldNotReadIsLeftOut) {
  for (const auto& c : cases()) {
    Json v = c.good;
    v[Json::json_pointer(c.pointer)] = c.bad;
    auto row = c.map(answer(v));
    EXPECT_FALSE(row) << c.name << ": " << (row ? row->key : "");
  }
}

// GitHub and GitLab rows keep what their hosts may name, even where the key reader would not
// take it: the number 0, an empty GitLab project before the "!", a character no key holds.
TEST(RowKeys, GitHubAndGitLabKeepEveryRowThatSteersNoAddress) {
  const Json github = {{"number", 7}, {"title", "t"}, {"repository", {{"nameWithOwner", "o/r"}}}};
  const Json gitlab = {{"iid", 7}, {"title", "t"}, {"references", {{"full", "g/sub/app!7"}}}};
  auto gitlab_row = [](const Json& v) { return gitlab::map_summary(v, kHost, kAccount); };
  struct Kept {
    const char* name;
    Map map;
    Json row;
    const char* pointer;
    Json value;
    const char* key;
  } kept[] = {
      {"github number 0", github_row, github, "/number", 0, "forge.example/o/r#0"},
      {"github odd character", github_row, github, "/repository/nameWithOwner", "o/r:x", "forge.example/o/r:x#7"},
      {"github dots inside a name", github_row, github, "/repository/nameWithOwner", "o/r..x", "forge.example/o/r..x#7"},
      {"gitlab iid 0", gitlab_row, gitlab, "/iid", 0, "forge.example/g/sub/app#0"},
      {"gitlab empty project", gitlab_row, gitlab, "/references/full", "!7", "forge.example/#7"},
      {"gitlab odd character", gitlab_row, gitlab, "/references/full", "g/sub/:pp!7", "forge.example/g/sub/:pp#7"},
  };
  for (const auto& k : kept) {
    Json v = k.row;
    v[Json::json_pointer(k.pointer)] = k.value;
    auto row = k.map(answer(v));
    ASSERT_TRUE(row) << k.name;
    EXPECT_EQ(row->key, k.key) << k.name;
  }
}

}  // namespace
}  // namespace kivo::forge
