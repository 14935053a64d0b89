// Connecting an account with a token and checking it later, against a fake host on
// 127.0.0.1 and a real Secret Service; and the credentials each kind of account sends.
#include <gtest/gtest.h>

#include "../secrets/keyring.hpp"
#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/accounts/host.hpp"
#include "forge/pr/context.hpp"
#include "forge/signin.hpp"
#include "forge/state.hpp"
#include "secrets/secrets.hpp"

namespace kivo::forge {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using model::AuthMethod;
using model::ForgeKind;
using model::Health;

constexpr const char* kToken = "glpat-abcdef0123456789";

// Unlike the fixtures with a fake over TLS, this one speaks plain http to localhost, and `host`
// carries the port. `client` refers to the Http inside `state` and must stay declared after it.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // start() returns an empty text on success. A fatal failure in SetUp keeps the test body from
    // running, so a missing service shows as this one message.
    ASSERT_EQ(testing::Keyring::get().start(), "") << "a real Secret Service is needed for these tests";
    // A value inherited from the environment could choose another backend, and the tests would no
    // longer touch the Secret Service.
    env.unset("KIVO_SECRETS_BACKEND");
    host = "localhost:" + std::to_string(fake.port());
  }
  // Makes the fake accept exactly one token. With any other token the first two routes do not
  // match and the request falls to the last one, a 401 for everything under /api/. Calling it
  // again with a different token thus acts as a revocation of the first.
  void knows(const std::string& token) {
    fake.script(Json::array({
        {{"path", "/api/v4/user"}, {"auth", "Bearer " + token}, {"json", {{"username", "alice"}, {"name", "Alice"}}}},
        {{"path", "/api/v4/personal_access_tokens/self"}, {"auth", "Bearer " + token}, {"json", {{"scopes", {"api"}}}}},
        {{"prefix", "/api/"}, {"status", 401}, {"json", {{"message", "401 Unauthorized: token " + token + "x"}}}},
    }));
  }
  // nullopt means that nothing is stored under the id. The dereference is of the store's own
  // result, which has to be a success.
  std::optional<std::string> secret(const std::string& id) {
    return *secrets::get(dir.path(), accounts::secret_name(id));
  }
  testing::EnvGuard env;
  testing::TempDir dir;
  testing::FakeHost fake;
  ForgeState state{http::Http::with_timeout(std::chrono::seconds(10))};
  http::Http& client = state.http;
  std::string host;
};

TEST_F(SignIn, AnAcceptedTokenIsStoredApartFromTheRecordAndCheckedLater) {
  knows(kToken);
  auto added = add_account_at(dir.path(), client, ForgeKind::GitLab, host, "", std::string("  ") + kToken + "\n",
                              std::nullopt, std::nullopt, AuthMethod::Pat);
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(added->login, "alice");
  EXPECT_EQ(added->name, "Alice");
  EXPECT_EQ(added->health, Health::Ok);
  EXPECT_EQ(added->api_base, "http://" + host + "/api/v4");
  // The scopes come from the second request, to personal_access_tokens/self; the answer about the
  // user has none.
  EXPECT_EQ(added->scopes, (std::vector<std::string>{"api"}));
  EXPECT_EQ(secret(added->id), kToken) << "stored trimmed";
  // The record in the folder may name the account but must not hold the token, which belongs in
  // the Secret Service.
  EXPECT_EQ(testing::slurp(dir / "forge-accounts.json").find(kToken), std::string::npos);

  auto checked = check_account(dir.path(), state, added->id);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->health, Health::Ok);

  // The host revokes the token: the check marks the account, it does not fail.
  knows("another-token-entirely");
  // The stored token now gets a 401. That is an answer about the account, so the result is a value
  // with health Reauth, the login is kept from the record, and the change is written to the file.
  checked = check_account(dir.path(), state, added->id);
  ASSERT_TRUE(checked) << checked.error().to_string();
  EXPECT_EQ(checked->health, Health::Reauth);
  EXPECT_EQ(checked->login, "alice");
  EXPECT_EQ(accounts::Accounts(dir.path()).get(added->id)->health, Health::Reauth);

  // An id without a record is a real error, in contrast to the refused token above: there is no
  // account that could be marked.
  EXPECT_EQ(check_account(dir.path(), state, "gl-00000000").error().to_string(), "notfound:no such account");
}

TEST_F(SignIn, ARefusedTokenStoresNothingAndIsNeverShown) {
  knows("the-right-token");
  auto added = add_account_at(dir.path(), client, ForgeKind::GitLab, host, "", kToken, std::nullopt, std::nullopt,
                              AuthMethod::Pat);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind, ForgeError::Kind::Auth);
  EXPECT_EQ(added.error().to_string().find(kToken), std::string::npos) << added.error().to_string();
  // Neither half may stay behind: no accounts file, not even an empty one, and no secret that
  // would lack a record.
  EXPECT_FALSE(fs::exists(dir / "forge-accounts.json"));
  EXPECT_TRUE(secrets::names(dir.path())->empty());
}

TEST_F(SignIn, ConnectingTheSameUserAgainKeepsTheAccountAndAnotherUserReplacesIt) {
  knows(kToken);
  auto first = add_account_at(dir.path(), client, ForgeKind::GitLab, host, "", kToken, std::nullopt, std::nullopt, AuthMethod::Pat);
  ASSERT_TRUE(first);
  const std::string renewed = "glpat-renewed-9999999999";
  // From here on the old token would be refused, so the second connect can succeed only with the
  // new one.
  knows(renewed);
  auto again = add_account_at(dir.path(), client, ForgeKind::GitLab, host, "", renewed, std::nullopt, std::nullopt, AuthMethod::Pat);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id) << "the same user keeps the account";
  // Keeping the id keeps the name of the secret, so the renewed token overwrites the old one and
  // no second entry appears.
  EXPECT_EQ(secret(first->id), renewed);
  EXPECT_EQ(accounts::Accounts(dir.path()).list().size(), 1u);
  const std::string other = "glpat-bob-88888888888888";
  fake.script(Json::array({
      {{"path", "/api/v4/user"}, {"auth", "Bearer " + other}, {"json", {{"username", "bob"}}}},
      {{"path", "/api/v4/personal_access_tokens/self"}, {"auth", "Bearer " + other}, {"json", {{"scopes", {"read_api"}}}}},
  }));
  // Same host, but the host reports another login. The list stays at one account: bob gets a new
  // id, and alice's record goes together with her secret.
  auto bob = add_account_at(dir.path(), client, ForgeKind::GitLab, host, "", other, std::nullopt, std::nullopt, AuthMethod::Pat);
  ASSERT_TRUE(bob);
  EXPECT_NE(bob->id, first->id);
  EXPECT_EQ(secret(first->id), std::nullopt) << "the replaced account's secret goes";
  auto list = accounts::Accounts(dir.path()).list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].login, "bob");
}

TEST_F(SignIn, AnUnreachableHostLeavesTheRecordAndMarksItUnknown) {
  knows(kToken);
  auto added = add_account_at(dir.path(), client, ForgeKind::GitLab, host, "", kToken, std::nullopt, std::nullopt,
                              AuthMethod::Pat);
  ASSERT_TRUE(added);
  // Every path is cut off without an answer. That says nothing about the token, so the health
  // becomes Unknown and not Reauth, and the login and scopes from the last good answer stay.
  fake.script(Json::array({{{"prefix", "/"}, {"fault", "drop"}}}));
  auto checked = check_account(dir.path(), state, added->id);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->health, Health::Unknown);
  EXPECT_EQ(checked->login, "alice");
  EXPECT_EQ(checked->scopes, (std::vector<std::string>{"api"}));
}

TEST_F(SignIn, WhatIsTypedIsRefusedBeforeAnyRequest) {
  knows(kToken);
  struct Case {
    ForgeKind kind;
    std::string token;
    std::optional<std::string> user, org;
    std::string base_path, want;
  };
  // Every row breaks one rule and expects that rule's message. 1025 bytes is one over the limit.
  // For Bitbucket, no email and a text that is no email are told apart. An Azure organization of
  // blanks counts as missing, so it is trimmed before it is checked.
  std::vector<Case> cases = {
      {ForgeKind::GitLab, "", {}, {}, "", "bad:the token looks malformed"},
      {ForgeKind::GitLab, "two words", {}, {}, "", "bad:the token looks malformed"},
      {ForgeKind::GitLab, std::string(1025, 'a'), {}, {}, "", "bad:the token looks malformed"},
      {ForgeKind::GitLab, kToken, std::string("alice@example.com"), {}, "", "bad:this code host takes a token only"},
      {ForgeKind::GitLab, kToken, {}, std::string("contoso"), "", "bad:only Azure DevOps takes an organization"},
      {ForgeKind::GitLab, kToken, {}, {}, "/sub", "bad:this code host takes no server path"},
      {ForgeKind::Bitbucket, kToken, {}, {}, "", "bad:Bitbucket needs the email of your Atlassian account with the API token"},
      {ForgeKind::Bitbucket, kToken, std::string("not-an-email"), {}, "", "bad:enter the email of your Atlassian account"},
      {ForgeKind::Azure, kToken, {}, std::string("  "), "", "bad:Azure DevOps needs the name of your organization"},
  };
  for (const auto& c : cases) {
    auto h = c.kind == ForgeKind::GitLab ? host : c.kind == ForgeKind::Bitbucket ? "bitbucket.org" : "dev.azure.com";
    auto r = add_account_at(dir.path(), client, c.kind, h, c.base_path, c.token, c.user, c.org, AuthMethod::Pat);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().to_string(), c.want);
  }
  // The journal is read before the valid token below is sent, since that one does cause requests.
  EXPECT_TRUE(fake.journal().empty());
  // 1,024 bytes is still a token.
  auto long_token = std::string(1024, 'k');
  knows(long_token);
  // The upper side of the limit: exactly 1,024 bytes pass the check, and the fake has just been
  // told to accept this token.
  EXPECT_TRUE(add_account_at(dir.path(), client, ForgeKind::GitLab, host, "", long_token, std::nullopt, std::nullopt,
                             AuthMethod::Pat));
}

TEST_F(SignIn, EachKindSendsItsCredentialsItsOwnWay) {
  accounts::Accounts store(dir.path());
  struct Case {
    ForgeKind kind;
    std::string host;
    AuthMethod method;
    std::optional<std::string> auth_user, org;
    std::string base_path;
    std::optional<std::string> want_user, want_prefix;
    std::optional<std::uint32_t> budget;
  };
  // No user means a bearer token; a user, even an empty one, means Basic, as Azure needs it. The
  // prefix is the base path with a slash at its end: "/contoso" gives "/contoso/". An Azure
  // account without an organization gets "/\0/", written with its length because a C string would
  // end at the zero byte. The last row shows that a device sign-in ignores a stored user.
  std::vector<Case> cases = {
      {ForgeKind::GitHub, "github.com", AuthMethod::Pat, {}, {}, "", {}, {}, {}},
      {ForgeKind::Azure, "dev.azure.com", AuthMethod::Pat, {}, std::string("contoso"), "/contoso", std::string(""),
       std::string("/contoso/"), {}},
      {ForgeKind::Azure, "dev.azure.com", AuthMethod::Pat, {}, {}, "", std::string(""), std::string("/\0/", 3), {}},
      {ForgeKind::Bitbucket, "bitbucket.org", AuthMethod::Pat, std::string("a@b.c"), {}, "", std::string("a@b.c"), {},
       900u},
      {ForgeKind::BitbucketDc, "bbdc.test", AuthMethod::Pat, {}, {}, "/bitbucket", {}, std::string("/bitbucket/"), {}},
      {ForgeKind::GitHub, "github.com", AuthMethod::Device, std::string("ignored"), {}, "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto a = model::ForgeAccount::draft(accounts::new_id(c.kind), c.kind, c.host);
    a.auth_method = c.method;
    a.auth_user = c.auth_user;
    a.org = c.org;
    a.base_path = c.base_path;
    a.login = "alice";
    // The token contains the account's id, so a secret looked up under the wrong account would
    // show in the comparison below.
    ASSERT_TRUE(store.upsert(a, std::string("tok-") + a.id));
    auto auth = auth_for(dir.path(), state, a);
    ASSERT_TRUE(auth) << auth.error().to_string();
    EXPECT_EQ(auth->token, "tok-" + a.id);
    EXPECT_EQ(auth->user, c.want_user) << a.host;
    EXPECT_EQ(auth->org, c.want_prefix) << a.host;
    // Bitbucket's cloud host is the one row with a request budget. Here its limit is compared, or
    // its absence.
    EXPECT_EQ(auth->budget ? std::optional<std::uint32_t>(auth->budget->limit) : std::nullopt, c.budget);
    if (auth->budget) EXPECT_FALSE(auth->budget->full);
    EXPECT_EQ(auth->origin, *accounts::api_origin(c.kind, c.host));
  }
  // This account was never stored, so it has no secret. auth_for must say so, naming the host,
  // instead of sending a request without credentials.
  auto none = model::ForgeAccount::draft("gh-0000000a", ForgeKind::GitHub, "github.com");
  EXPECT_EQ(auth_for(dir.path(), state, none).error().to_string(), "auth:no token stored for github.com");
}

TEST_F(SignIn, ABitbucketDataCenterServiceUserKeepsItsFeature) {
  // Data Center servers are reached over https only: a fake with its own certificate.
  testing::FakeHost secure("scripted", true);
  // The new hooks go to the client that `state` shares. They must be set before connecting, as
  // bbdc.test is reachable through this mapping alone.
  client.set_test_hooks({testing::fake_certs().ca, {"bbdc.test:443:127.0.0.1:" + std::to_string(secure.port())}});
  // The login is the plain text of the whoami answer without its newline. The user search then
  // finds nobody of that name, and the empty list is what marks the account as a service account.
  secure.script(Json::array({
      {{"path", "/bitbucket/rest/api/latest/application-properties"}, {"auth", std::string("Bearer ") + kToken},
       {"json", {{"version", "8.19.1"}}}},
      {{"path", "/bitbucket/plugins/servlet/applinks/whoami"}, {"auth", std::string("Bearer ") + kToken},
       {"body", "svc-build\n"}},
      {{"prefix", "/bitbucket/rest/api/latest/users"}, {"json", {{"values", Json::array()}, {"isLastPage", true}}}},
  }));
  auto added = add_account_at(dir.path(), client, ForgeKind::BitbucketDc, "bbdc.test", "/bitbucket", kToken, std::nullopt,
                              std::nullopt, AuthMethod::Pat);
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(added->login, "svc-build");
  EXPECT_EQ(added->features, (std::vector<std::string>{"service-account"}));
  // Read back through a new Accounts object, so the feature is known to be in the file and not
  // just in the returned value.
  EXPECT_EQ(accounts::Accounts(dir.path()).get(added->id)->features, (std::vector<std::string>{"service-account"}));
}

TEST_F(SignIn, AGitHubCliTokenIsAskedOnceAndAgainAfterTheHostRefusedIt) {
  // The real `gh`, reading its own hosts file from a folder of the test.
  testing::TempDir gh;
  env.set("GH_CONFIG_DIR", gh.path().string());
  // Opening the stream truncates the file, so each call leaves one token in it, and the temporary
  // is closed before `gh` can run.
  auto login = [&](const std::string& token) {
    std::ofstream(gh / "hosts.yml") << "localhost:5555:\n    oauth_token: " << token << "\n    user: alice\n";
  };
  login("gho_firstToken0123");
  auto a = model::ForgeAccount::draft(accounts::new_id(ForgeKind::GitHub), ForgeKind::GitHub, "localhost:5555");
  a.auth_method = AuthMethod::GhCli;
  // Asks for a new context each time, as separate requests would. An error is returned as text, so
  // a failing comparison shows its reason.
  auto token = [&] {
    auto ctx = account_ctx(dir.path(), state, a);
    return ctx ? ctx->auth.token : ctx.error().to_string();
  };
  EXPECT_EQ(token(), "gho_firstToken0123");
  login("gho_secondToken456");
  EXPECT_EQ(token(), "gho_firstToken0123");  // kept: the tool is not run for every request
  auto ctx = account_ctx(dir.path(), state, a);
  ASSERT_TRUE(ctx);
  auto missing = ForgeError::not_found("HTTP 404: HTTP 404");
  // A 404 concerns the thing asked for and not the credentials. The file already holds the second
  // token, so dropping the kept one by mistake would show at once.
  note(*ctx, &missing);
  EXPECT_EQ(token(), "gho_firstToken0123");  // only a refusal of the credentials drops it
  auto refused = ForgeError::auth("HTTP 401: Bad credentials");
  // The 401 drops the kept token. Nothing is fetched here; the tool runs again when the next
  // context is made.
  note(*ctx, &refused);
  EXPECT_EQ(token(), "gho_secondToken456");
}

// What a call's outcome does to the stored account: success marks it "ok" (written once),
// a refusal of the credentials asks for a new sign-in, and any other failure leaves the
// record as it was. A sign-in that renews itself is only marked when its renewal cannot mend
// the refusal.
TEST_F(SignIn, ACallsOutcomeKeepsTheAccountsHealth) {
  accounts::Accounts store(dir.path());
  auto pat = model::ForgeAccount::draft("gl-0000000b", ForgeKind::GitLab, "gitlab.test");
  auto oauth = model::ForgeAccount::draft("gt-0000000c", ForgeKind::Gitea, "gitea.test");
  oauth.auth_method = AuthMethod::Oauth;
  // The two records are saved without secrets, which is enough because note() is given the outcome
  // and sends nothing itself.
  ASSERT_TRUE(store.save({pat, oauth}));
  auto stored = [&](const std::string& id) { return store.get(id)->health; };
  // A null error stands for success. The draft had not been checked before, so this call has to
  // write the record.
  note(dir.path(), pat, nullptr, nullptr);
  EXPECT_EQ(stored(pat.id), Health::Ok);
  auto written = fs::last_write_time(store.file());
  // The caller's copy is brought to the state of the record. Success then changes nothing, and the
  // file's time of writing must stay the same.
  pat.health = Health::Ok;
  note(dir.path(), pat, nullptr, nullptr);
  EXPECT_EQ(fs::last_write_time(store.file()), written) << "nothing changed, nothing written";
  // Missing scope, rate limit, missing page and network fault are failures too, but none of them
  // shows that the token is no longer valid, so the record must stay Ok after each.
  for (auto e : {ForgeError::scope("HTTP 403: scope"), ForgeError::rate("slow down", 60),
                 ForgeError::not_found("HTTP 404: gone"), ForgeError::network("request timed out")}) {
    note(dir.path(), pat, &e, nullptr);
    EXPECT_EQ(stored(pat.id), Health::Ok) << e.to_string();
  }
  auto refused = ForgeError::auth("HTTP 401: Bad credentials");
  note(dir.path(), pat, &refused, nullptr);
  EXPECT_EQ(stored(pat.id), Health::Reauth);
  // The renewing sign-in asks for a new token first: the record is left alone.
  note(dir.path(), oauth, &refused, nullptr);
  // Unknown is the health the draft started with: the same 401 that marked the other account left
  // this record as it was.
  EXPECT_EQ(stored(oauth.id), Health::Unknown);
}

}  // namespace
}  // namespace kivo::forge
