// The dispatch value of an account: the client of the account's kind, in the order of the
// kinds, each of its fields borrowed from the account record, the credentials and the shared
// client, and the capabilities it reports.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "forge/dispatch/user.hpp"
#include "forge/model/caps.hpp"

namespace kivo::forge::dispatch {
namespace {

using model::ForgeKind;

template <class... Args>
concept BuildsFromStored = requires(Args&&... args) { Forge::of(std::forward<Args>(args)...); };
template <class... Args>
concept BuildsAtHost = requires(Args&&... args) { Forge::make(std::forward<Args>(args)...); };

// The value points into what it was built from, so a record or credentials that end with the
// statement would leave it pointing at nothing: such a build does not compile.
static_assert(BuildsFromStored<const model::ForgeAccount&, const http::Auth&, http::Http&>);
static_assert(!BuildsFromStored<model::ForgeAccount, const http::Auth&, http::Http&>);
static_assert(!BuildsFromStored<const model::ForgeAccount&, http::Auth, http::Http&>);
static_assert(BuildsAtHost<ForgeKind, http::Http&, const http::Auth&, std::string_view, const model::ForgeAccount&>);
static_assert(!BuildsAtHost<ForgeKind, http::Http&, http::Auth, std::string_view, const model::ForgeAccount&>);
static_assert(!BuildsAtHost<ForgeKind, http::Http&, const http::Auth&, std::string_view, model::ForgeAccount>);

struct Fixture {
  http::Http client = http::Http::with_timeout(std::chrono::seconds(1));
  http::Auth auth;
};

// Whether `text` is a view of `owner`'s own characters rather than of a copy.
bool borrowed(std::string_view text, const std::string& owner) {
  return text.data() == owner.data() && text.size() == owner.size();
}

TEST(DispatchValue, EachKindGetsItsOwnClientOverTheCallersValues) {
  Fixture fx;
  fx.auth.id = "account-0001";
  const ForgeKind kinds[] = {ForgeKind::GitHub,    ForgeKind::GitLab, ForgeKind::Gitea,
                             ForgeKind::Bitbucket, ForgeKind::Azure,  ForgeKind::BitbucketDc};
  for (auto kind : kinds) {
    SCOPED_TRACE(std::string(model::wire(kind)));
    auto account = model::ForgeAccount::draft("account-0001-with-a-long-id", kind, "code.example.com.long-host.test");
    account.base_path = "/scm/with/a/long/base/path";
    account.features = {"resolve"};
    account.api_version = "7.0-with-a-long-version-text";
    auto f = Forge::of(account, fx.auth, fx.client);
    EXPECT_EQ(f.client.index(), static_cast<std::size_t>(kind));
    EXPECT_EQ(f.kind(), kind);
    EXPECT_EQ(&f.http(), &fx.client);
    EXPECT_EQ(&f.auth(), &fx.auth);
    EXPECT_TRUE(borrowed(f.host(), account.host));
    EXPECT_TRUE(borrowed(f.account_id(), account.id));
    // A copy is the same bundle of references.
    auto copy = f;
    EXPECT_TRUE(borrowed(copy.host(), account.host));
    EXPECT_EQ(&copy.auth(), &fx.auth);

    // The account-adding command names the host itself.
    const std::string adding = "other.example.com.long-host.test";
    auto added = Forge::make(kind, fx.client, fx.auth, adding, account);
    EXPECT_EQ(added.kind(), kind);
    EXPECT_TRUE(borrowed(added.host(), adding));
    EXPECT_TRUE(borrowed(added.account_id(), account.id));

    if (const auto* gt = std::get_if<gitea::Gitea>(&f.client)) {
      EXPECT_EQ(gt->features, &account.features);
    }
    if (const auto* az = std::get_if<azure::Azure>(&f.client)) {
      EXPECT_TRUE(borrowed(az->default_version, *account.api_version));
    }
    if (const auto* dc = std::get_if<bitbucket_dc::BitbucketDc>(&f.client)) {
      EXPECT_TRUE(borrowed(dc->base_path, account.base_path));
      EXPECT_EQ(dc->features, &account.features);
    }
  }
}

TEST(DispatchValue, AzureSpeaksTheStoredVersionOrSevenPointOne) {
  Fixture fx;
  struct Case {
    std::optional<std::string> stored;
    std::string want;
  };
  const Case cases[] = {{std::nullopt, "7.1"}, {"7.0", "7.0"}, {"6.0-preview", "6.0-preview"}};
  for (const auto& c : cases) {
    auto account = model::ForgeAccount::draft("az-1", ForgeKind::Azure, "dev.azure.com");
    account.api_version = c.stored;
    auto f = Forge::of(account, fx.auth, fx.client);
    const auto* az = std::get_if<azure::Azure>(&f.client);
    ASSERT_NE(az, nullptr);
    EXPECT_EQ(az->default_version, c.want);
  }
}

// Only a Gitea server's feature words change what it offers; a Data Center server reports its
// kind's fixed capabilities whatever its features.
TEST(DispatchValue, OnlyGiteaFeaturesChangeTheCapabilities) {
  Fixture fx;
  struct Case {
    ForgeKind kind;
    std::vector<std::string> features;
    bool resolve, multi_line;
  };
  const Case cases[] = {
      {ForgeKind::Gitea, {}, false, false},
      {ForgeKind::Gitea, {"resolve"}, true, false},
      {ForgeKind::Gitea, {"resolve", "multiline"}, true, true},
      {ForgeKind::BitbucketDc, {"resolve", "multiline", "replies"}, false, false},
  };
  for (const auto& c : cases) {
    auto account = model::ForgeAccount::draft("acct", c.kind, "git.example.com");
    account.features = c.features;
    auto caps = Forge::of(account, fx.auth, fx.client).capabilities();
    EXPECT_EQ(caps.resolve_threads, c.resolve) << model::wire(c.kind) << " " << c.features.size();
    EXPECT_EQ(caps.multi_line_comments, c.multi_line) << model::wire(c.kind) << " " << c.features.size();
    if (c.kind == ForgeKind::BitbucketDc) {
      EXPECT_EQ(model::to_json(caps).dump(), model::to_json(model::Capabilities::for_kind(c.kind)).dump());
    }
  }
}

}  // namespace
}  // namespace kivo::forge::dispatch
