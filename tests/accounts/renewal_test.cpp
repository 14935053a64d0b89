// Renewing OAuth sign-ins against a fake Gitea over https (the test authority and a
// connect-to mapping), and reading the GitHub CLI's token through the real `gh` and
// through scripted runners. The secrets live in the sealed file store of a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/temp_dir.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/accounts/gh.hpp"
#include "forge/accounts/host.hpp"
#include "forge/refresh/refresh.hpp"
#include "forge/signin.hpp"
#include "forge/state.hpp"
#include "secrets/secrets.hpp"

namespace kivo::forge {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using model::AuthMethod;
using model::ForgeKind;
using refresh::TokenEnvelope;

// store() has to run before envelope() and the refresh calls, since these work on the id in
// `account`. The marks of refresh are kept by account id alone, outside this fixture and its
// folder.
class Renewal : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("KIVO_SECRETS_BACKEND", "file");
    http::TestHooks hooks;
    hooks.ca_file = testing::fake_certs().ca;
    // The Microsoft sign-in host is mapped to the fake as well. A request to it would show up in
    // the journal, which is how a test can prove that none was made.
    hooks.connect_to = {"gitea.test:443:127.0.0.1:" + std::to_string(fake.port()),
                        "login.microsoftonline.com:443:127.0.0.1:" + std::to_string(fake.port())};
    state.http.set_test_hooks(hooks);
  }
  // The marks outlive the fixture, so they are dropped by id here. This reaches just the account
  // stored last; a test that stores two has to forget the first one itself.
  void TearDown() override { refresh::forget(account.id); }

  // A Gitea OAuth account whose envelope expires `in_ms` from now.
  void store(std::int64_t in_ms, std::optional<std::string> refresh_token = "rt-original-0001") {
    account = model::ForgeAccount::draft(accounts::new_id(ForgeKind::Gitea), ForgeKind::Gitea, "gitea.test");
    account.api_base = "https://gitea.test/api/v1";
    account.login = "alice";
    account.auth_method = AuthMethod::Oauth;
    account.health = model::Health::Ok;
    // The sum is made with signed numbers because in_ms may be negative: -5'000 gives an expiry
    // five seconds ago.
    TokenEnvelope e{"at-original-0001", refresh_token,
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(refresh::now_ms()) + in_ms), "client-abc"};
    ASSERT_TRUE(accounts::Accounts(dir.path()).upsert(account, e.to_secret()));
  }
  // Empty both when no secret is stored and when the stored text is not an envelope. The first
  // dereference takes the result of the secret store itself, so the store has to be readable.
  std::optional<TokenEnvelope> envelope() {
    auto s = *secrets::get(dir.path(), accounts::secret_name(account.id));
    return s ? TokenEnvelope::from_secret(*s) : std::nullopt;
  }
  // Counts requests to the Gitea endpoint alone. Tests about other hosts look at the whole journal
  // instead.
  std::vector<Json> token_requests() {
    std::vector<Json> out;
    for (auto& j : fake.journal())
      if (j["path"] == "/login/oauth/access_token") out.push_back(j);
    return out;
  }

  testing::EnvGuard env;
  testing::TempDir dir;
  testing::FakeHost fake{"scripted", true};
  ForgeState state{http::Http::with_timeout(std::chrono::seconds(10))};
  model::ForgeAccount account;
};

TEST_F(Renewal, AnExpiringSignInIsRenewedOnceForManyRequests) {
  // 59 seconds here and 61 seconds in the next test enclose the limit of one minute: a sign-in
  // with a refresh token is due below it and left alone above it.
  store(59'000);
  // The lifetime comes as the string "3600", which must be read like a number, and the answer has
  // no refresh token, so the old one has to be carried over.
  fake.script(Json::array({{{"path", "/login/oauth/access_token"},
                            {"json", {{"access_token", "at-renewed-0002"}, {"token_type", "bearer"}, {"expires_in", "3600"}}}}}));
  std::vector<std::thread> threads;
  // The vector has its full size before a thread starts, so each thread writes an element of its
  // own and nothing is moved. An error is stored as text, and the comparison after the joins then
  // shows it.
  std::vector<std::string> tokens(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto t = refresh::access_token(dir.path(), account, state.http);
      tokens[i] = t ? *t : t.error().to_string();
    });
  for (auto& t : threads) t.join();
  for (const auto& t : tokens) EXPECT_EQ(t, "at-renewed-0002");
  auto sent = token_requests();
  ASSERT_EQ(sent.size(), 1u) << "one renewal for all";
  // The body is compared as one text, which fixes the order of the fields too. The client id comes
  // from the stored envelope, not from the account record.
  EXPECT_EQ(sent[0]["body"], "grant_type=refresh_token&refresh_token=rt-original-0001&client_id=client-abc");
  auto e = envelope();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->refresh, "rt-original-0001") << "an answer without a refresh token keeps the old one";
  EXPECT_EQ(e->client_id, "client-abc");
  // 3600 seconds are 3'600'000 ms from the time of the answer. The bound leaves 100 seconds for
  // the test to get here.
  EXPECT_GT(*e->expires_at, refresh::now_ms() + 3'500'000);
  // The credentials of a request carry the renewed token, sent as a bearer token.
  auto auth = auth_for(dir.path(), state, account);
  ASSERT_TRUE(auth) << auth.error().to_string();
  EXPECT_EQ(auth->token, "at-renewed-0002");
  EXPECT_FALSE(auth->user);
  // Still one request: auth_for found the renewed envelope with about an hour left and used it as
  // it was.
  EXPECT_EQ(token_requests().size(), 1u);
}

TEST_F(Renewal, ASignInFarFromItsExpiryIsNotRenewedUntilAsked) {
  // Outside the minute, so the first call returns the stored token although the fake would hand
  // out a new one.
  store(61'000);
  fake.script(Json::array({{{"path", "/login/oauth/access_token"}, {"json", {{"access_token", "at-forced-0003"}}}}}));
  EXPECT_EQ(*refresh::access_token(dir.path(), account, state.http), "at-original-0001");
  EXPECT_TRUE(token_requests().empty());
  // A 401 for the stored token asks for one renewal; right after it, a second refusal of the
  // same (new) token does not ask again within the minute.
  refresh::saw_401(account.id, "at-original-0001");
  // The order matters: saw_401 notes which token was refused, rejected() compares it with the
  // stored one and asks for a renewal, and the next access_token carries that out. The result
  // tells the caller whether trying again is worthwhile.
  EXPECT_TRUE(refresh::rejected(dir.path(), account.id));
  EXPECT_EQ(*refresh::access_token(dir.path(), account, state.http), "at-forced-0003");
  EXPECT_EQ(token_requests().size(), 1u);
  // Now the refused token is the stored one, fresh from a renewal. Another try could help only
  // after yet another renewal, and that is held back, so rejected() says false.
  refresh::saw_401(account.id, "at-forced-0003");
  EXPECT_FALSE(refresh::rejected(dir.path(), account.id));
  EXPECT_NE(refresh::marks_of(account.id).forced, 0u);
  // A refusal of the token that was replaced meanwhile: trying again is worthwhile at once,
  // and no renewal is asked for.
  auto before = refresh::marks_of(account.id);
  // The stored token is "at-forced-0003" by now, so this late refusal says nothing about it. The
  // caller may try again with the stored token, and both marks compared below must stay as they
  // were.
  refresh::saw_401(account.id, "at-original-0001");
  EXPECT_TRUE(refresh::rejected(dir.path(), account.id));
  auto after = refresh::marks_of(account.id);
  EXPECT_EQ(std::make_pair(after.requested, after.refreshed), std::make_pair(before.requested, before.refreshed));
  EXPECT_EQ(token_requests().size(), 1u);
}

TEST_F(Renewal, AHostThatRefusesTheRenewalEndsTheSignIn) {
  store(1'000);
  // The host repeats the refresh token in its description. The message shown to the user keeps the
  // reason but must have the token replaced.
  fake.script(Json::array({{{"path", "/login/oauth/access_token"}, {"status", 400},
                            {"json", {{"error", "invalid_grant"}, {"error_description", "rt-original-0001 was revoked"}}}}}));
  auto r = refresh::access_token(dir.path(), account, state.http);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "auth:the code host refused the sign-in (invalid_grant — [redacted] was revoked)");
  // The end of a sign-in is kept in two places: the mark stops further renewals, and the health in
  // the stored record shows that a new sign-in is needed.
  EXPECT_TRUE(refresh::marks_of(account.id).dead);
  EXPECT_EQ(accounts::Accounts(dir.path()).get(account.id)->health, model::Health::Reauth);
  EXPECT_EQ(envelope()->access, "at-original-0001") << "the old envelope stays";
  // Dead: no further request, and a check of the account shows it needs a new sign-in.
  auto checked = check_account(dir.path(), state, account.id);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->health, model::Health::Reauth);
  EXPECT_EQ(token_requests().size(), 1u);
  // For a dead sign-in a further try is pointless, so rejected() must not ask for a renewal that
  // would bring the sign-in back into use.
  EXPECT_FALSE(refresh::rejected(dir.path(), account.id));
}

TEST_F(Renewal, PassingFaultsOfTheTokenEndpointLeaveTheSignInAlive) {
  store(1'000);
  // Both answers in this test have status 503 and differ in the error code alone. So the code in
  // the JSON decides: "temporarily_unavailable" leaves the sign-in alive, "invalid_grant" ends it.
  fake.script(Json::array({{{"path", "/login/oauth/access_token"}, {"status", 503}, {"json", {{"error", "temporarily_unavailable"}}}}}));
  auto r = refresh::access_token(dir.path(), account, state.http);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().kind, ForgeError::Kind::Auth);
  EXPECT_FALSE(refresh::marks_of(account.id).dead);
  fake.script(Json::array({{{"path", "/login/oauth/access_token"}, {"status", 503}, {"json", {{"error", "invalid_grant"}}}}}));
  // The envelope is unchanged and still due, and the sign-in is not dead, so this call asks the
  // host again and meets the second answer.
  r = refresh::access_token(dir.path(), account, state.http);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "auth:the code host refused the sign-in (invalid_grant)");
  EXPECT_TRUE(refresh::marks_of(account.id).dead);
}

TEST_F(Renewal, ARefusalWithoutAReasonInJsonLeavesTheSignInAliveAndALongReasonIsCut) {
  store(1'000);
  // A page in HTML gives no OAuth error code. The same status 400 that ends a sign-in together
  // with "invalid_grant" is then a plain failure, and a later call may try again.
  fake.script(Json::array({{{"path", "/login/oauth/access_token"}, {"status", 400}, {"body", "<html>bad request</html>"}}}));
  auto r = refresh::access_token(dir.path(), account, state.http);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ForgeError::Kind::Bad) << r.error().to_string();
  EXPECT_FALSE(refresh::marks_of(account.id).dead);
  // 500 characters of description, of which the first 200 are kept. The letter changes exactly at
  // the cut, so one character too many would show as an "e".
  fake.script(Json::array({{{"path", "/login/oauth/access_token"}, {"status", 400},
                            {"json", {{"error", "invalid_grant"}, {"error_description", std::string(200, 'd') + std::string(300, 'e')}}}}}));
  r = refresh::access_token(dir.path(), account, state.http);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "auth:the code host refused the sign-in (invalid_grant — " + std::string(200, 'd') + ")");
}

// A Microsoft device sign-in is not renewed: near its expiry it ends, holding a refresh token
// or not, and Microsoft is not asked. One without a refresh token serves its access token
// until a renewal is asked for, which then ends it. Both through the credentials a request
// is made with.
TEST_F(Renewal, AMicrosoftDeviceSignInIsNotRenewed) {
  // Each call makes an account with a new id and puts it into `account`, so the second half of the
  // test starts without the marks of the first.
  auto microsoft = [&](std::optional<std::string> refresh_token, std::int64_t in_ms) {
    account = model::ForgeAccount::draft(accounts::new_id(ForgeKind::Azure), ForgeKind::Azure, "dev.azure.com");
    account.api_base = "https://dev.azure.com";
    account.login = "alice";
    account.auth_method = AuthMethod::Device;
    account.org = "contoso";
    account.base_path = "/contoso";
    account.health = model::Health::Ok;
    TokenEnvelope e{"at-azure-0001", std::move(refresh_token),
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(refresh::now_ms()) + in_ms), "cid-entra-1"};
    ASSERT_TRUE(accounts::Accounts(dir.path()).upsert(account, e.to_secret()));
  };
  microsoft("rt-azure-0001", 30'000);
  // The endpoint would answer with a good token set. If it were asked, auth_for would succeed and
  // the test would fail, so the refusal cannot come from a faulty answer.
  fake.script(Json::array({{{"path", "/organizations/oauth2/v2.0/token"},
                            {"json", {{"access_token", "at-azure-0002"}, {"refresh_token", "rt-azure-0002"},
                                      {"token_type", "Bearer"}, {"expires_in", 3600}}}}}));
  auto r = auth_for(dir.path(), state, account);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "auth:this sign-in cannot be renewed; reconnect");
  EXPECT_TRUE(refresh::marks_of(account.id).dead);
  EXPECT_EQ(accounts::Accounts(dir.path()).get(account.id)->health, model::Health::Reauth);
  EXPECT_TRUE(fake.journal().empty()) << fake.journal().dump();
  EXPECT_EQ(envelope()->access, "at-azure-0001") << "the stored token set stays as it was";
  // The first call gave the reason. From then on the dead mark answers, with its own fixed error
  // and without looking at the envelope's expiry again.
  EXPECT_EQ(auth_for(dir.path(), state, account).error(), refresh::dead_error());
  // Has to come before the next microsoft() call, which overwrites `account` and with it the id
  // that TearDown would forget.
  refresh::forget(account.id);

  // The same 30 seconds as before, but no refresh token: the sign-in is not due, so its access
  // token is still served.
  microsoft(std::nullopt, 30'000);
  auto kept = auth_for(dir.path(), state, account);
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_EQ(kept->token, "at-azure-0001");
  // This works without a saw_401 before it: a renewal is now asked for, and the next auth_for
  // finds no refresh token to carry it out with. Hence the message differs from that of the first
  // half.
  EXPECT_TRUE(refresh::rejected(dir.path(), account.id));
  r = auth_for(dir.path(), state, account);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "auth:the sign-in expired and cannot be renewed; reconnect");
  EXPECT_TRUE(refresh::marks_of(account.id).dead);
  EXPECT_TRUE(fake.journal().empty()) << fake.journal().dump();
}

// A sign-in whose host has no renewal here (a GitHub OAuth token set) ends near its expiry,
// without asking anyone.
TEST_F(Renewal, AnyOtherSignInNearItsExpiryCannotBeRenewed) {
  account = model::ForgeAccount::draft(accounts::new_id(ForgeKind::GitHub), ForgeKind::GitHub, "github.com");
  account.api_base = "https://api.github.com";
  account.login = "alice";
  account.auth_method = AuthMethod::Oauth;
  account.health = model::Health::Ok;
  // A refresh token is there and 30 seconds are within the minute, so the sign-in is due. What
  // ends it is its kind of host, not a missing token.
  TokenEnvelope e{"at-github-0001", "rt-github-0001", refresh::now_ms() + 30'000, "client-abc"};
  ASSERT_TRUE(accounts::Accounts(dir.path()).upsert(account, e.to_secret()));
  auto r = refresh::access_token(dir.path(), account, state.http);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "auth:this sign-in cannot be renewed; reconnect");
  EXPECT_TRUE(refresh::marks_of(account.id).dead);
  EXPECT_EQ(accounts::Accounts(dir.path()).get(account.id)->health, model::Health::Reauth);
  EXPECT_TRUE(fake.journal().empty());
}

TEST_F(Renewal, WithoutARefreshTokenAnExpiredSignInCannotBeRenewed) {
  store(-5'000, std::nullopt);
  // Not due without a refresh token: the access token is used until a renewal is asked for.
  EXPECT_EQ(*refresh::access_token(dir.path(), account, state.http), "at-original-0001");
  // Asking for a renewal is what ends this sign-in, not the expiry five seconds ago. The next call
  // reports the reason, and the one after it the fixed error for dead sign-ins.
  EXPECT_TRUE(refresh::rejected(dir.path(), account.id));
  auto r = refresh::access_token(dir.path(), account, state.http);
  EXPECT_EQ(r.error().to_string(), "auth:the sign-in expired and cannot be renewed; reconnect");
  EXPECT_EQ(refresh::access_token(dir.path(), account, state.http).error(), refresh::dead_error());
}

TEST_F(Renewal, ARenewalAfterTheAccountWentAwayStoresNothing) {
  store(1'000);
  fake.script(Json::array({{{"path", "/login/oauth/access_token"}, {"json", {{"access_token", "at-late-0004"}}}}}));
  auto kept = account;
  // Saving an empty list removes the record and leaves the secret. The renewal can therefore still
  // read its envelope, but it finds no account to store the new one for and must give up.
  ASSERT_TRUE(accounts::Accounts(dir.path()).save({}));
  auto r = refresh::access_token(dir.path(), kept, state.http);
  EXPECT_EQ(r.error().to_string(), "auth:the account was disconnected");
  EXPECT_TRUE(envelope()) << "the secret was left by save alone";
  // Setting nullopt removes the secret, which no account record points to any more.
  ASSERT_TRUE(secrets::set(dir.path(), accounts::secret_name(kept.id), std::nullopt));
}

TEST(TokenAnswer, IsReadWithItsLimits) {
  // The refresh token and the client id must carry over into each accepted answer. The expiry of 5
  // must not: where the answer has no usable lifetime, the result has none either.
  TokenEnvelope prev{"old", "rt-old", 5, "cid"};
  struct Case {
    Json answer;
    std::optional<std::uint64_t> expires;
    std::string error;
  };
  // The answer arrives at 1000 ms, so ten seconds give 1000 + 10'000 = 11'000. A string with a
  // plus sign is read too. A huge lifetime is capped at 315'360'000 seconds, which is 3650 days. A
  // negative or fractional one is ignored and the token still accepted, while a token with a blank
  // in it or a type other than bearer is refused.
  std::vector<Case> cases = {
      {{{"access_token", "a1"}, {"expires_in", 10}}, 1000 + 10'000, ""},
      {{{"access_token", "a1"}, {"expires_in", "+20"}}, 1000 + 20'000, ""},
      {{{"access_token", "a1"}, {"expires_in", 1'000'000'000'000ull}}, 1000 + 315'360'000'000ull, ""},
      {{{"access_token", "a1"}, {"expires_in", -3}}, std::nullopt, ""},
      {{{"access_token", "a1"}, {"expires_in", 1.5}}, std::nullopt, ""},
      {{{"access_token", "a1"}, {"token_type", "Bearer"}}, std::nullopt, ""},
      {{{"access_token", "a1"}, {"token_type", "mac"}}, std::nullopt, "auth:unsupported token type mac"},
      {{{"access_token", "a b"}}, std::nullopt, "auth:the code host answered without an access token"},
      {{{"access_token", ""}}, std::nullopt, "auth:the code host answered without an access token"},
      {{{"token", "a1"}}, std::nullopt, "auth:the code host answered without an access token"},
  };
  for (const auto& c : cases) {
    auto r = refresh::parse_token_answer(c.answer, 1000, prev);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.answer.dump();
      EXPECT_EQ(r.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.answer.dump();
    EXPECT_EQ(r->expires_at, c.expires) << c.answer.dump();
    EXPECT_EQ(r->refresh, "rt-old");
    EXPECT_EQ(r->client_id, "cid");
  }
  // A stored text that is JSON without an access token is a plain token, whole.
  EXPECT_EQ(refresh::access_of(R"({"access":""})"), R"({"access":""})");
  // Blanks before the JSON do not turn an envelope into a plain token.
  EXPECT_EQ(refresh::access_of(R"( {"access":"x","refresh":"y"})"), "x");
}

TEST(GhToken, TheToolsAnswerIsOneWordOrNothing) {
  struct Case {
    accounts::GhRun run;
    std::string want;
  };
  // A run yields either an exit code with the output or a text saying why there was none. A code
  // other than 0 outweighs a good-looking token, as the -1 case shows. Two lines of output are
  // refused whole and no line is picked from them. The text of a failed run is passed on under
  // "auth:".
  std::vector<Case> cases = {
      {accounts::GhOutput{0, "gho_abc123\n"}, "gho_abc123"},
      {accounts::GhOutput{0, "warning: something\ngho_abc123\n"}, "auth:gh not logged in to github.com"},
      {accounts::GhOutput{1, ""}, "auth:gh not logged in to github.com"},
      {accounts::GhOutput{-1, "gho_abc123"}, "auth:gh not logged in to github.com"},
      {accounts::GhOutput{0, "  \n"}, "auth:gh not logged in to github.com"},
      {std::string("gh auth token timed out"), "auth:gh auth token timed out"},
  };
  for (const auto& c : cases) {
    auto r = accounts::gh_token("github.com", [&](std::string_view) { return c.run; });
    EXPECT_EQ(r ? *r : r.error().to_string(), c.want);
  }
  // The flag proves that the host name is checked before the runner is called. The empty GhOutput
  // is there just to give the lambda its return type.
  bool ran = false;
  auto bad = accounts::gh_token("Not A Host", [&](std::string_view) {
    ran = true;
    return accounts::GhRun{accounts::GhOutput{}};
  });
  EXPECT_EQ(bad.error().to_string(), "bad:invalid host Not A Host");
  EXPECT_FALSE(ran);
}

TEST(GhToken, TheRealToolIsAskedWithItsOwnConfiguration) {
  testing::EnvGuard env;
  testing::TempDir dir;
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before `gh` reads it. The host includes its port, and the lookup must keep it.
  std::ofstream(dir / "hosts.yml") << "localhost:5555:\n    oauth_token: gho_fromCliConfig0123\n    user: alice\n";
  env.set("GH_CONFIG_DIR", dir.path().string());
  auto run = accounts::gh_run("localhost:5555");
  auto* out = std::get_if<accounts::GhOutput>(&run);
  // The text after << is evaluated on failure alone, and then the variant holds the string. On
  // success std::get<std::string> would throw.
  ASSERT_TRUE(out) << std::get<std::string>(run);
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(*accounts::gh_token("localhost:5555", &accounts::gh_run), "gho_fromCliConfig0123");
  // The host is valid but absent from hosts.yml, so this goes through a real run of the tool that
  // finds no token.
  EXPECT_EQ(accounts::gh_token("other.example", &accounts::gh_run).error().to_string(), "auth:gh not logged in to other.example");
}

}  // namespace
}  // namespace kivo::forge
