// Every code host's list rows carry the key the interface opens them by again: a row whose
// key the key reader would refuse (a project name no host gives, the number 0) is left out,
// and an ordinary row keeps a key that names it.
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
      {"github project", github_row, {{"number", 7}, {"title", "t"}, {"repository", {{"nameWithOwner", "o/r"}}}},
       "/repository/nameWithOwner", "o/r#1"},
      {"github number", github_row, {{"number", 7}, {"title", "t"}, {"repository", {{"nameWithOwner", "o/r"}}}},
       "/number", 0},
      {"gitlab project", [](const Json& v) { return gitlab::map_summary(v, kHost, kAccount); },
       {{"iid", 7}, {"title", "t"}, {"references", {{"full", "g/sub/app!7"}}}}, "/references/full", "g/sub/:pp!7"},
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

}  // namespace
}  // namespace kivo::forge
