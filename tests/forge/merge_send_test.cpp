// One merge request per call, on a scripted fake host: what is sent, and how each answer is read
// (made, refused, or sent without a usable answer).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/fake_host.hpp"
#include "forge/accounts/host.hpp"
#include "forge/dispatch/workflow.hpp"

namespace kivo::forge::dispatch {
namespace {

using Json = nlohmann::json;
using model::ForgeKind;

constexpr const char* kToken = "tok-merge-0123456789";
constexpr const char* kHead = "0123456789abcdef0123456789abcdef01234567";

struct Case {
  const char* name;
  ForgeKind kind;
  const char* method;
  std::optional<std::string> title, message;
  Json answer;   // the route's answer: {"status", "json" or "body"}
  std::string want;  // "sent|{merged}|{sha or -}", "unconfirmed|{why}", or "!" and the error's display form
  Json sent;     // members the request body must carry (null = not checked); a member set to null must be absent
};

std::string shown(const FResult<ci::MergeSend>& r) {
  if (!r) return "!" + r.error().to_string();
  if (r->unconfirmed) return "unconfirmed|" + r->why;
  return fmt::format("sent|{}|{}", r->merged, r->sha.value_or("-"));
}

TEST(MergeSend, EachAnswerIsReadAsItsHostMeansIt) {
  const Case cases[] = {
      {"github refused merge", ForgeKind::GitHub, "merge", std::nullopt, std::nullopt,
       {{"json", {{"merged", false}, {"sha", nullptr}}}}, "sent|false|-",
       {{"merge_method", "merge"}, {"sha", kHead}, {"commit_title", nullptr}, {"commit_message", nullptr}}},
      {"github empty answer", ForgeKind::GitHub, "squash", std::string("Title"), std::nullopt, {{"body", ""}},
       "sent|true|-", {{"merge_method", "squash"}, {"commit_title", "Title"}, {"commit_message", nullptr}}},
      {"github merged", ForgeKind::GitHub, "rebase", std::nullopt, std::string("Body"),
       {{"json", {{"merged", true}, {"sha", "m1"}}}}, "sent|true|m1", {{"commit_message", "Body"}}},
      {"github 401", ForgeKind::GitHub, "merge", std::nullopt, std::nullopt,
       {{"status", 401}, {"json", {{"message", "Bad credentials"}}}}, "!auth:", nullptr},
      {"github 409", ForgeKind::GitHub, "merge", std::nullopt, std::nullopt,
       {{"status", 409}, {"json", {{"message", "Head branch was modified"}}}}, "!stale:head-moved: Head branch was modified",
       nullptr},
      {"github 502", ForgeKind::GitHub, "merge", std::nullopt, std::nullopt, {{"status", 502}, {"body", "gateway"}},
       "unconfirmed|HTTP 502", nullptr},
      {"gitlab fast-forward", ForgeKind::GitLab, "ff", std::nullopt, std::nullopt,
       {{"json", {{"state", "opened"}}}}, "sent|false|-",
       {{"sha", kHead}, {"squash", false}, {"merge_commit_message", nullptr}, {"squash_commit_message", nullptr}}},
      {"gitlab squash with a title", ForgeKind::GitLab, "squash", std::string("Title"), std::nullopt,
       {{"json", {{"state", "merged"}, {"merge_commit_sha", nullptr}, {"squash_commit_sha", "s1"}}}}, "sent|true|s1",
       {{"squash", true}, {"squash_commit_message", "Title"}, {"merge_commit_message", nullptr}}},
      {"gitlab empty answer", ForgeKind::GitLab, "merge", std::nullopt, std::nullopt, {{"body", ""}}, "sent|false|-",
       nullptr},
      {"gitlab 401", ForgeKind::GitLab, "merge", std::nullopt, std::nullopt,
       {{"status", 401}, {"json", {{"message", "401 Unauthorized"}}}}, "!scope:", nullptr},
  };
  testing::FakeHost fake;
  auto client = http::Http::with_timeout(std::chrono::seconds(10));
  auto host = fmt::format("localhost:{}", fake.port());
  for (const auto& c : cases) {
    Json route = c.answer;
    route["method"] = "PUT";
    route["path"] = c.kind == ForgeKind::GitHub ? "/api/v3/repos/o/r/pulls/1/merge"
                                                : "/api/v4/projects/o%2Fr/merge_requests/1/merge";
    fake.reset();
    fake.script(Json::array({route}));
    auto account = model::ForgeAccount::draft("acct-00000001", c.kind, host);
    http::Auth auth{"acct-00000001", kToken, *accounts::api_origin(c.kind, host), std::nullopt, std::nullopt, std::nullopt};
    model::PrKey key{host, "o/r", 1};
    auto got = shown(merge(Forge::of(account, auth, client), key, c.method, kHead, c.title, c.message));
    if (c.want.ends_with(":")) EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    else EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(got.find(kToken), std::string::npos) << c.name;
    auto journal = fake.journal();
    ASSERT_EQ(journal.size(), 1u) << c.name << ": one request, never retried";
    if (c.sent.is_null()) continue;
    auto body = Json::parse(journal[0]["body"].get<std::string>());
    for (const auto& [name, want] : c.sent.items()) {
      if (want.is_null()) EXPECT_FALSE(body.contains(name)) << c.name << ": " << name;
      else EXPECT_EQ(body.value(name, Json()), want) << c.name << ": " << name;
    }
  }
}

}  // namespace
}  // namespace kivo::forge::dispatch
