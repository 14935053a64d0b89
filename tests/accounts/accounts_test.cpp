// Code-host accounts: the list and its file, with credentials in a real Secret Service: records in
// forge-accounts.json (owner-only, no token), one secret per account, damaged and unreadable
// files, and removal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

#include "../secrets/keyring.hpp"
#include "../support/env_guard.hpp"
#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/forge.hpp"
#include "forge/outbox/reviewed.hpp"
#include "forge/refresh/refresh.hpp"
#include "secrets/secrets.hpp"

namespace kivo::forge::accounts {
namespace {

namespace fs = std::filesystem;
using model::AuthMethod;
using model::ForgeKind;
using model::Health;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// Runs during static initialisation, so the environment is registered before the test runner
// starts. The constant exists only to make that call happen. Googletest takes ownership of the
// object, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::KeyringEnvironment());

// Every call draws a new id and uses the same login, so two samples of one kind and host stand for
// the same person signing in twice. The record carries no token; a test passes that to upsert
// separately.
ForgeAccount sample(ForgeKind kind, std::string host, std::optional<std::string> org = std::nullopt) {
  auto a = ForgeAccount::draft(new_id(kind), kind, std::move(host));
  a.api_base = "https://" + a.host + "/api";
  a.login = "alice";
  a.health = Health::Ok;
  a.org = std::move(org);
  return a;
}

// Each test gets fresh directories: `dir` holds the account file and `data` the drafts and
// reviewed heads. `dir` has to stay declared above `store`, whose initialiser reads its path.
class AccountStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty answer means the service started. A fatal failure in SetUp skips the test body, so
    // no test goes on without the service.
    ASSERT_EQ(testing::Keyring::get().start(), "") << "a real Secret Service is needed for these tests";
    // A value inherited from the calling environment must not decide where secrets go, because the
    // tests expect them in the keychain.
    env.unset("KIVO_SECRETS_BACKEND");
  }
  // Reads the stored text directly instead of through the account store, so a token envelope would
  // come back as its whole JSON, where `store.token` answers only the access part. The star
  // unwraps the Result; nullopt then means that no secret is stored.
  std::optional<std::string> secret(const std::string& id) { return *secrets::get(dir.path(), secret_name(id)); }
  testing::EnvGuard env;
  TempDir dir;
  TempDir data;
  Accounts store{dir.path()};
};

TEST(AccountIds, HaveTheirKindsPrefixAndEightHexDigits) {
  std::regex form("^[a-z]{2}-[0-9a-f]{8}$");
  std::vector<std::pair<ForgeKind, std::string>> kinds = {
      {ForgeKind::GitHub, "gh"}, {ForgeKind::GitLab, "gl"}, {ForgeKind::Gitea, "gt"},
      {ForgeKind::Bitbucket, "bb"}, {ForgeKind::Azure, "az"}, {ForgeKind::BitbucketDc, "bd"}};
  for (const auto& [kind, prefix] : kinds)
    for (int i = 0; i < 20; ++i) {
      auto id = new_id(kind);
      EXPECT_TRUE(std::regex_match(id, form)) << id;
      EXPECT_TRUE(id.starts_with(prefix + "-"));
      EXPECT_TRUE(valid_id(id));
    }
  // Each of these breaks the form in its own way: capital hex digits, seven digits, a one-letter
  // prefix, an underscore, a path, nothing at all. The path matters because an account's id also
  // names its draft folder.
  for (std::string bad : {"gh-0A1B2C3D", "gh-0a1b2c3", "g-0a1b2c3d", "gh_0a1b2c3d", "../0a1b2c3", ""})
    EXPECT_FALSE(valid_id(bad)) << bad;
}

TEST(TokenEnvelopes, RoundTripAndPlainTokens) {
  refresh::TokenEnvelope e{"acc", std::string("ref"), 1700000000000ull, std::string("client")};
  EXPECT_EQ(e.to_secret(), R"({"access":"acc","refresh":"ref","expiresAt":1700000000000,"clientId":"client"})");
  EXPECT_EQ(refresh::TokenEnvelope::from_secret(e.to_secret()), e);
  // Members that are not set are left out of the text, not written as null.
  EXPECT_EQ((refresh::TokenEnvelope{"only"}).to_secret(), R"({"access":"only"})");
  // Text counts as an envelope only when it is an object with one non-empty "access". Anything
  // else, even valid JSON, is taken whole as a plain token, so a missing, empty or repeated member
  // falls back to the full text.
  for (std::string plain : {"ghp_plain", R"({"refresh":"r"})", R"({"access":""})", R"({"access":"a","access":"b"})",
                            R"(["access"])"}) {
    EXPECT_FALSE(refresh::TokenEnvelope::from_secret(plain)) << plain;
    EXPECT_EQ(refresh::access_of(plain), plain);
  }
  // Member order does not matter, and an unknown member does not turn the envelope into a plain
  // token.
  EXPECT_EQ(refresh::access_of(R"({"clientId":"c","access":"tok","extra":1})"), "tok");
}

TEST_F(AccountStore, NoFileIsAnEmptyListAndUpdateWritesNothing) {
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(store.get("gh-00000000"));
  EXPECT_FALSE(store.for_key("github.com", "o/r"));
  // Updating an account that is not listed succeeds without adding it; only upsert adds records. A
  // late update therefore cannot bring back a removed account.
  EXPECT_TRUE(store.update(sample(ForgeKind::GitHub, "github.com")));
  EXPECT_FALSE(fs::exists(store.file()));
  EXPECT_EQ(list_json(store.list()), "[]");
}

TEST_F(AccountStore, UpsertStoresTheSecretApartAndTheFileOwnerOnly) {
  auto a = sample(ForgeKind::GitLab, "localhost:8080");
  auto stored = store.upsert(a, std::string("glpat-secret-value"));
  ASSERT_TRUE(stored) << stored.error().text;
  auto text = slurp(store.file());
  EXPECT_EQ(text.find("glpat-secret-value"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(store.file().c_str(), &st), 0);
  // The mask drops the file type bits that stat reports along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(secret(a.id), "glpat-secret-value");
  EXPECT_EQ(*store.token(a), "glpat-secret-value");
  EXPECT_FALSE(fs::exists(dir / "secrets.json")) << "the keychain holds the value, not the sealed file";
  // Keys in the table's order; empty features and base path left out; scopes and readOnly kept.
  EXPECT_EQ(text, "[\n  {\n    \"id\": \"" + a.id +
                      "\",\n    \"kind\": \"gitlab\",\n    \"host\": \"localhost:8080\",\n    \"apiBase\": "
                      "\"https://localhost:8080/api\",\n    \"login\": \"alice\",\n    \"authMethod\": \"pat\",\n    "
                      "\"scopes\": [],\n    \"readOnly\": false,\n    \"health\": \"ok\"\n  }\n]");
}

TEST_F(AccountStore, ReconnectingReplacesTheRecordAndItsSecret) {
  auto first = sample(ForgeKind::GitHub, "github.com");
  auto other = sample(ForgeKind::GitLab, "gitlab.com");
  ASSERT_TRUE(store.upsert(first, std::string("tok-one")));
  ASSERT_TRUE(store.upsert(other, std::string("tok-other")));
  // Same host and login as `first` under a new id, so the match cannot rest on the id. The old
  // id's secret has to go too, or it would stay in the keychain with no record naming it.
  auto again = sample(ForgeKind::GitHub, "github.com");
  ASSERT_TRUE(store.upsert(again, std::string("tok-two")));
  auto list = store.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, other.id);
  EXPECT_EQ(list[1].id, again.id) << "the reconnected account moves to the end";
  EXPECT_EQ(secret(first.id), std::nullopt);
  EXPECT_EQ(secret(again.id), "tok-two");
  // Without a secret, any secret under the new id goes.
  ASSERT_TRUE(store.upsert(again, std::nullopt));
  EXPECT_EQ(secret(again.id), std::nullopt);
  // A GitHub CLI account has no stored credential and the store is not asked.
  auto cli = sample(ForgeKind::GitHub, "ghe.corp.test");
  cli.auth_method = AuthMethod::GhCli;
  EXPECT_EQ(*store.token(cli), std::nullopt);
}

// Storing a list the file already holds leaves the file alone (an atomic write would put a
// new file, with a new inode, in its place); any change, or a file that lost its owner-only
// mode, is written.
TEST_F(AccountStore, AnUnchangedListIsNotWrittenAgain) {
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat((dir / "forge-accounts.json").c_str(), &st), 0);
    return st.st_ino;
  };
  auto a = sample(ForgeKind::GitLab, "gitlab.com");
  ASSERT_TRUE(store.upsert(a, std::string("tok-one")));
  auto first = inode();
  ASSERT_TRUE(store.upsert(a, std::string("tok-two")));
  EXPECT_EQ(inode(), first) << "the same record again";
  EXPECT_EQ(secret(a.id), "tok-two") << "the secret is still replaced";
  ASSERT_TRUE(store.update(a));
  EXPECT_EQ(inode(), first);

  a.health = Health::Reauth;
  ASSERT_TRUE(store.update(a));
  // Read again because a replaced file's inode number can be reused later. Each check compares
  // only with the file just replaced, which still existed while its successor was being written,
  // so those two numbers must differ.
  auto second = inode();
  EXPECT_NE(second, first);
  EXPECT_EQ(store.get(a.id)->health, Health::Reauth);

  ::chmod((dir / "forge-accounts.json").c_str(), 0644);
  ASSERT_TRUE(store.update(a));
  EXPECT_NE(inode(), second);
  struct stat st {};
  ::stat((dir / "forge-accounts.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountStore, ForKeyTakesTheFirstServingRecordAndAzureGainsItsBasePath) {
  auto with_org = sample(ForgeKind::Azure, "dev.azure.com", "contoso");
  auto without = sample(ForgeKind::Azure, "dev.azure.com");
  // Written by hand: an old record with an organisation and no base path.
  auto arr = model::OJson::array({model::to_json(with_org), model::to_json(without)});
  spit(store.file(), arr.dump(2));
  // The organisation is the first part of the path and is compared without regard to case: CONTOSO
  // matches contoso. For fabrikam the first record does not serve, so the search goes on to the
  // one without an organisation.
  EXPECT_EQ(store.for_key("dev.azure.com", "CONTOSO/proj/repo")->id, with_org.id);
  EXPECT_EQ(store.for_key("dev.azure.com", "fabrikam/proj/repo")->id, without.id);
  EXPECT_EQ(store.list()[0].base_path, "/contoso");
  EXPECT_EQ(slurp(store.file()).find("basePath"), std::string::npos) << "reading does not rewrite";
  // Updates the second record unchanged, yet the whole list is written, so the base path derived
  // for the first record while reading now reaches the file.
  ASSERT_TRUE(store.update(store.list()[1]));
  EXPECT_NE(slurp(store.file()).find("\"basePath\": \"/contoso\""), std::string::npos);
}

TEST_F(AccountStore, ADamagedFileMovesAsideUnderANewNameEachTime) {
  ASSERT_TRUE(store.upsert(sample(ForgeKind::GitHub, "github.com"), std::string("kept-secret")));
  // Three kinds of damage: JSON that is not an array, a record lacking required members, and a
  // valid array followed by more text.
  std::vector<std::string> damaged = {"{}", R"([{"id":"gh-00000001"}])", "[] trailing"};
  for (const auto& text : damaged) {
    spit(store.file(), text);
    // Reading is what moves the damaged file aside; no write is needed to trigger it.
    EXPECT_TRUE(store.list().empty()) << text;
    EXPECT_FALSE(fs::exists(store.file()));
  }
  std::vector<std::string> asides;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("forge-accounts.corrupt-")) asides.push_back(slurp(e.path()));
  // Directory iteration has no set order, so both lists are sorted before they are compared.
  std::sort(asides.begin(), asides.end());
  auto want = damaged;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(asides, want) << "every damaged copy is kept, none over another";
  // The next sign-in starts a fresh list.
  ASSERT_TRUE(store.upsert(sample(ForgeKind::GitLab, "gitlab.com"), std::string("new")));
  EXPECT_EQ(store.list().size(), 1u);
}

TEST_F(AccountStore, AFileThatCannotBeReadRefusesEveryWriteAndStaysAsItIs) {
  // A directory in the file's place makes reading fail even for root, which permission bits would
  // not.
  fs::create_directories(store.file());
  spit(store.file() / "inside", "x");
  // The list reads as empty here as well, so an empty list alone does not tell that writing is
  // possible.
  EXPECT_TRUE(store.list().empty());
  auto a = sample(ForgeKind::GitHub, "github.com");
  auto up = store.upsert(a, std::string("never-stored"));
  ASSERT_FALSE(up);
  EXPECT_TRUE(up.error().text.starts_with("cannot read forge-accounts.json")) << up.error().text;
  EXPECT_EQ(secret(a.id), std::nullopt);
  EXPECT_FALSE(store.update(a));
  EXPECT_FALSE(store.set_secret_if_present(a.id, "x"));
  EXPECT_FALSE(remove_account(dir.path(), data.path(), a.id));
  EXPECT_TRUE(fs::is_directory(store.file()));
  EXPECT_EQ(slurp(store.file() / "inside"), "x");
}

TEST_F(AccountStore, RenewedSecretsAreStoredOnlyForListedAccounts) {
  auto a = sample(ForgeKind::Gitea, "gitea.test");
  ASSERT_TRUE(store.upsert(a, std::string("old")));
  EXPECT_EQ(*store.set_secret_if_present(a.id, R"({"access":"new","refresh":"r"})"), true);
  EXPECT_EQ(*store.token(a), "new");
  // An unlisted id answers false, not an error, and stores nothing. A renewal that finishes after
  // its account was removed would otherwise leave a secret behind.
  EXPECT_EQ(*store.set_secret_if_present("gt-00000000", "ghost"), false);
  EXPECT_EQ(secret("gt-00000000"), std::nullopt);
}

TEST_F(AccountStore, RemovalDropsRecordSecretAndDrafts) {
  auto a = sample(ForgeKind::GitLab, "gitlab.com");
  auto b = sample(ForgeKind::GitHub, "github.com");
  ASSERT_TRUE(store.upsert(a, std::string("tok-a")));
  ASSERT_TRUE(store.upsert(b, std::string("tok-b")));
  fs::create_directories(data / "pr-review" / a.id);
  spit(data / "pr-review" / a.id / "draft.json", "{}");
  ASSERT_TRUE(remove_account(dir.path(), data.path(), a.id));
  ASSERT_EQ(store.list().size(), 1u);
  EXPECT_EQ(store.list()[0].id, b.id);
  EXPECT_EQ(secret(a.id), std::nullopt);
  EXPECT_EQ(secret(b.id), "tok-b");
  EXPECT_FALSE(fs::exists(data / "pr-review" / a.id));
  // Again: nothing left to remove is not an error.
  EXPECT_TRUE(remove_account(dir.path(), data.path(), a.id));
  // An odd id: a slash is no secret key, so the removal stops at its first write and nothing
  // changes; any other odd id clears what was kept under it and is refused before it could name
  // a folder.
  fs::create_directories(data / "pr-review" / "keep");
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  struct Case {
    std::string id, error;
    // True when the id is usable as a secret key, so that removal gets past the secret and the
    // reviewed heads before the id is refused.
    bool cleared;
  };
  std::vector<Case> cases = {
      {"../keep", "invalid secret key: forge.../keep", false},
      {"a/b", "invalid secret key: forge.a/b", false},
      {std::string(65, 'a'), "invalid account id", true},
      {"gh.1", "invalid account id", true},
      {"", "invalid account id", true},
  };
  auto head_of = [&](const std::string& id) {
    for (const auto& [k, e] : reviewed::load(data.path()).heads)
      if (e.account == id) return true;
    return false;
  };
  for (const auto& c : cases) {
    if (c.cleared) ASSERT_TRUE(secrets::set(dir.path(), secret_name(c.id), std::string("tok-odd"))) << c.id;
    reviewed::record(data.path(), c.id, "host/o/r#1", "0123456789abcdef", now);
    // Makes sure the head is there first; otherwise the later check that it is gone could pass
    // without any removal.
    ASSERT_TRUE(head_of(c.id)) << c.id;
    // The empty id is left out because its folder would be "pr-review" itself, the parent of every
    // account's drafts. Ids with a slash are left out because they would name a path elsewhere or
    // a nested one.
    if (!c.id.empty() && c.cleared) fs::create_directories(data / "pr-review" / c.id);
    auto r = remove_account(dir.path(), data.path(), c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().kind, ForgeError::Kind::Bad) << c.id;
    EXPECT_EQ(r.error().text, c.error) << c.id;
    // A head survives exactly when the secret step failed, which shows that the secret is dealt
    // with before the heads.
    EXPECT_EQ(head_of(c.id), !c.cleared) << c.id;
    if (c.cleared) EXPECT_EQ(secret(c.id), std::nullopt) << c.id;
    if (!c.id.empty() && c.cleared) EXPECT_TRUE(fs::exists(data / "pr-review" / c.id)) << c.id;
  }
  EXPECT_TRUE(fs::exists(data / "pr-review" / "keep"));
  EXPECT_EQ(store.list().size(), 1u);
  EXPECT_EQ(secret(b.id), "tok-b");
}

// Each upsert reads the list, changes it and writes it back. If two could overlap, both would
// start from the same list and the later write would drop the other's record, leaving fewer than
// six.
TEST_F(AccountStore, ConcurrentSignInsKeepEveryAccount) {
  std::vector<std::thread> threads;
  std::vector<ForgeAccount> made;
  // Filled completely before any thread starts, since the threads read the vector by reference and
  // growing it could move its elements.
  for (int i = 0; i < 6; ++i) made.push_back(sample(ForgeKind::GitLab, "host" + std::to_string(i) + ".test"));
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] { EXPECT_TRUE(store.upsert(made[i], "tok-" + std::to_string(i))); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store.list().size(), 6u);
}

}  // namespace
}  // namespace kivo::forge::accounts
