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

// Each case searches its result for this token, and one answer quotes it back, so that it must
// appear there as [redacted].
constexpr const char* kToken = "tok-merge-0123456789";
// The head commit the caller expects. GitHub and GitLab get it as sha, Gitea as head_commit_id.
constexpr const char* kHead = "0123456789abcdef0123456789abcdef01234567";

// One row of the table: what is asked for, what the host answers and what must come of it. A null
// answer means the call is to be refused before sending, so no route is scripted and the journal
// must stay empty.
struct Case {
  const char* name;
  ForgeKind kind;
  const char* method;
  std::optional<std::string> title, message;
  Json answer;   // the route's answer: {"status", "json" or "body"}
  // A text that ends in ":" or "|" is compared as a prefix, which leaves the rest of the message
  // open.
  std::string want;  // "sent|{merged}|{sha or -}", "unconfirmed|{why}", or "!" and the error's display form
  Json sent;     // members the request body must carry (null = not checked); a member set to null must be absent
};

// Repeats a whole unit, so the count is in characters even where one takes several bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Unconfirmed is looked at before merged and sha, since a send without a usable answer says
// nothing certain about either.
std::string shown(const FResult<ci::MergeSend>& r) {
  if (!r) return "!" + r.error().to_string();
  if (r->unconfirmed) return "unconfirmed|" + r->why;
  return fmt::format("sent|{}|{}", r->merged, r->sha.value_or("-"));
}

// The same answer differs in meaning by host. An empty success is a merge on GitHub and Gitea but
// not on GitLab; a 401 is an auth error on GitHub and a scope error on GitLab. A 502 or a dropped
// connection is unconfirmed and not refused, because the host may have merged before the answer
// was lost.
TEST(MergeSend, EachAnswerIsReadAsItsHostMeansIt) {
  // The long Gitea message shows the cut at 300 characters: a space, 349 accented letters and an x
  // make 351, and the space with 299 letters remain. For the GitLab squash the null merge sha is
  // passed over and s1 is taken. The used-up GitHub limit turns the 403 into a rate error that
  // carries the reset time.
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
      {"github 403 with the limit used up", ForgeKind::GitHub, "merge", std::nullopt, std::nullopt,
       {{"status", 403}, {"headers", {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1700000500"}}},
        {"json", {{"message", "API rate limit exceeded"}}}},
       "!rate:1700000500:HTTP 403", nullptr},
      {"github refusal quoting the token", ForgeKind::GitHub, "merge", std::nullopt, std::nullopt,
       {{"status", 422}, {"json", {{"message", std::string("token ") + kToken + " may not merge"}}}},
       "!bad:token [redacted] may not merge", nullptr},
      {"github connection lost", ForgeKind::GitHub, "merge", std::nullopt, std::nullopt, {{"fault", "drop"}},
       "unconfirmed|", nullptr},
      {"gitlab 502", ForgeKind::GitLab, "merge", std::nullopt, std::nullopt, {{"status", 502}, {"body", "gateway"}},
       "unconfirmed|HTTP 502", nullptr},
      {"gitea fast-forward", ForgeKind::Gitea, "ff", std::nullopt, std::nullopt, {{"body", ""}}, "sent|true|-",
       {{"Do", "fast-forward-only"}, {"head_commit_id", kHead}, {"MergeTitleField", nullptr}, {"MergeMessageField", nullptr}}},
      {"gitea head out of date", ForgeKind::Gitea, "merge", std::string("T"), std::string("M"),
       {{"status", 409}, {"json", {{"message", "HEAD OUT OF DATE"}}}},
       "!stale:head-moved: The pull request changed since you reviewed it",
       {{"Do", "merge"}, {"MergeTitleField", "T"}, {"MergeMessageField", "M"}}},
      {"gitea other conflict", ForgeKind::Gitea, "merge", std::nullopt, std::nullopt,
       {{"status", 409}, {"json", {{"message", "Please try again later"}}}}, "!bad:not-mergeable: Please try again later",
       nullptr},
      {"gitea conflict with a long message", ForgeKind::Gitea, "merge", std::nullopt, std::nullopt,
       {{"status", 409}, {"json", {{"message", " " + repeat("\u00e9", 349) + "x"}}}},
       "!bad:not-mergeable:  " + repeat("\u00e9", 299), nullptr},
      {"gitea conflict without a message", ForgeKind::Gitea, "merge", std::nullopt, std::nullopt,
       {{"status", 409}, {"json", {{"message", ""}}}}, "!bad:not-mergeable: The code host refused to merge", nullptr},
      {"gitea 502", ForgeKind::Gitea, "squash", std::nullopt, std::nullopt, {{"status", 502}, {"body", "gateway"}},
       "unconfirmed|HTTP 502", nullptr},
      // Refused before anything is sent.
      {"gitea unknown method", ForgeKind::Gitea, "rebase-merge", std::nullopt, std::nullopt, nullptr,
       "!bad:unknown merge method rebase-merge", nullptr},
      {"bitbucket cloud", ForgeKind::Bitbucket, "merge", std::nullopt, std::nullopt, nullptr,
       "!bad:Merging from kivo isn't available on Bitbucket Cloud", nullptr},
      {"azure devops", ForgeKind::Azure, "merge", std::nullopt, std::nullopt, nullptr,
       "!bad:Merging from kivo isn't available on Azure DevOps yet", nullptr},
      {"bitbucket data center", ForgeKind::BitbucketDc, "merge", std::nullopt, std::nullopt, nullptr,
       "!bad:Merging from kivo isn't available on Bitbucket Data Center yet", nullptr},
  };
  // GitHub and GitLab are reached over plain HTTP on a loopback name; the other hosts take
  // https only, so they are reached under their own names on a TLS fake.
  testing::FakeHost fake, tls("scripted", true);
  // Two clients, because the hooks below redirect names and add a certificate authority, and the
  // plain HTTP cases should run without them.
  auto client = http::Http::with_timeout(std::chrono::seconds(10));
  auto secure_client = http::Http::with_timeout(std::chrono::seconds(10));
  auto local = fmt::format("localhost:{}", fake.port());
  // Bitbucket and Azure need a name too, though their cases send nothing: the origin and the key
  // are built before merge refuses.
  auto name_of = [&](ForgeKind kind) -> std::string {
    switch (kind) {
      case ForgeKind::Gitea: return "gitea.test";
      case ForgeKind::Bitbucket: return "bitbucket.org";
      case ForgeKind::Azure: return "dev.azure.com";
      case ForgeKind::BitbucketDc: return "bbdc.test";
      default: return local;
    }
  };
  // Each entry leads connections for a name at port 443 to the TLS fake on loopback, so the
  // address keeps the host's real name. The authority file lets the fake's certificate pass
  // verification.
  http::TestHooks hooks;
  hooks.ca_file = testing::fake_certs().ca;
  for (auto kind : {ForgeKind::Gitea, ForgeKind::Bitbucket, ForgeKind::Azure, ForgeKind::BitbucketDc})
    hooks.connect_to.push_back(name_of(kind) + ":443:127.0.0.1:" + std::to_string(tls.port()));
  secure_client.set_test_hooks(hooks);
  for (const auto& c : cases) {
    bool plain = c.kind == ForgeKind::GitHub || c.kind == ForgeKind::GitLab;
    auto& server = plain ? fake : tls;
    auto host = name_of(c.kind);
    // Both fakes are cleared, so that the journal read later holds this case alone.
    fake.reset();
    tls.reset();
    if (!c.answer.is_null()) {
      Json route = c.answer;
      route["method"] = c.kind == ForgeKind::Gitea ? "POST" : "PUT";
      // The last branch can stand for GitLab because the remaining kinds have a null answer and
      // never get here. GitLab takes the project as one path segment, hence o%2Fr.
      route["path"] = c.kind == ForgeKind::GitHub  ? "/api/v3/repos/o/r/pulls/1/merge"
                      : c.kind == ForgeKind::Gitea ? "/api/v1/repos/o/r/pulls/1/merge"
                                                   : "/api/v4/projects/o%2Fr/merge_requests/1/merge";
      server.script(Json::array({route}));
    }
    auto account = model::ForgeAccount::draft("acct-00000001", c.kind, host);
    auto origin = accounts::api_origin(c.kind, host);
    ASSERT_TRUE(origin) << c.name << ": " << origin.error().to_string();
    http::Auth auth{"acct-00000001", kToken, *origin, std::nullopt, std::nullopt, std::nullopt};
    // An Azure project has three segments, organisation, project and repository, where the others
    // use two.
    model::PrKey key{host, c.kind == ForgeKind::Azure ? "org/p/r" : "o/r", 1};
    auto& via = plain ? client : secure_client;
    auto got = shown(merge(Forge::of(account, auth, via), key, c.method, kHead, c.title, c.message));
    if (c.want.ends_with(":") || c.want.ends_with("|")) EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    else EXPECT_EQ(got, c.want) << c.name;
    // Checked for successes and errors alike, since a host's own message may repeat the token.
    EXPECT_EQ(got.find(kToken), std::string::npos) << c.name;
    auto journal = server.journal();
    if (c.answer.is_null()) {
      EXPECT_TRUE(journal.empty()) << c.name << ": refused without a request";
      continue;
    }
    // Sending a merge again could act on a request that had already gone through, so a 502 or a
    // lost connection must leave exactly one entry as well.
    ASSERT_EQ(journal.size(), 1u) << c.name << ": one request, never retried";
    if (c.sent.is_null()) continue;
    auto body = Json::parse(journal[0]["body"].get<std::string>());
    // A null here asks that the member be absent, which is stricter than being null in the body.
    // For the others a missing member reads as null and so fails the comparison without throwing.
    for (const auto& [name, want] : c.sent.items()) {
      if (want.is_null()) EXPECT_FALSE(body.contains(name)) << c.name << ": " << name;
      else EXPECT_EQ(body.value(name, Json()), want) << c.name << ": " << name;
    }
  }
}

}  // namespace
}  // namespace kivo::forge::dispatch
