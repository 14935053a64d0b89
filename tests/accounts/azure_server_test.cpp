// Connecting a collection of an on-premises Azure DevOps Server with a token, against a
// fake server over TLS: the version probe, what is stored, and the refusals on the way.
#include <gtest/gtest.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/accounts/host.hpp"
#include "forge/azure_version.hpp"
#include "forge/signin.hpp"
#include "forge/state.hpp"
#include "secrets/secrets.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;
using model::ForgeKind;

constexpr const char* kToken = "azpat-0123456789abcdef";
// Lower case, while target() is given "/tfs/DefaultCollection": the tests count on azure_target
// folding the case, since base_path, org and the scripted routes are compared with this spelling.
// It has no slash at its end because paths starting with "/_apis" are appended to it.
const std::string kCollection = "/tfs/defaultcollection";

// The path holds the whole query, so every probed version has a route of its own. `extra` is
// merged last: it adds headers, a body or JSON, and would replace the path or the status if it
// named them.
Json projects(const std::string& version, int status, Json extra = Json::object()) {
  Json r = {{"path", kCollection + "/_apis/projects?$top=1&api-version=" + version}, {"status", status}};
  r.update(extra);
  return r;
}

// This refusal makes the probe go on to the next lower version, where other refusals end it. The
// typeKey in the JSON marks it, as the 401 cases further down carry no such key.
Json out_of_range(const std::string& version) {
  return projects(version, 400, {{"json", {{"typeKey", "VssVersionOutOfRangeException"}}}});
}

// The login is read from the Account property and not from the display name. The two differ in
// their first letter here, so the expected "dana" tells which of them was taken.
Json who_am_i() {
  return {{"path", kCollection + "/_apis/connectionData"},
          {"json",
           {{"authenticatedUser",
             {{"id", "4f1c-77"}, {"providerDisplayName", "Dana"}, {"properties", {{"Account", {{"$value", "dana"}}}}}}}}}};
}

// `client` refers to the Http inside `state` and has to be declared after it. Connecting through
// `client` and checking through `state` therefore use one client, and the hooks from SetUp reach
// both.
class AzureServer : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("KIVO_SECRETS_BACKEND", "file");
    http::TestHooks hooks;
    hooks.ca_file = testing::fake_certs().ca;
    // Requests keep the name azure.test in their URLs while the connection goes to the port of the
    // local fake. That is why the tests can expect "azure.test" as the stored host.
    hooks.connect_to = {"azure.test:443:127.0.0.1:" + std::to_string(fake.port())};
    client.set_test_hooks(hooks);
  }
  // A URL that is read as some other kind of target makes std::get throw, which fails the test at
  // this point instead of later with a misleading message.
  accounts::AzureServer target(const std::string& url = "https://azure.test/tfs/DefaultCollection") {
    auto t = accounts::azure_target(url);
    EXPECT_TRUE(t) << t.error().to_string();
    return std::get<accounts::AzureServer>(*t);
  }
  testing::EnvGuard env;
  testing::TempDir dir;
  testing::FakeHost fake{"scripted", true};
  ForgeState state{http::Http::with_timeout(std::chrono::seconds(10))};
  http::Http& client = state.http;
};

TEST_F(AzureServer, ACollectionIsStoredWithTheVersionTheServerAccepts) {
  // The routes follow the expected course: 7.1 is out of range, 7.0 is accepted, then
  // connectionData names the user. So the stored api_version has to be "7.0", not the first one
  // asked for.
  fake.script(Json::array({out_of_range("7.1"), projects("7.0", 200, {{"json", {{"value", Json::array()}}}}), who_am_i()}));
  // The blank before the token and the newline after it stand for pasted text. Both the stored
  // secret and the Authorization header must hold the trimmed token.
  auto added = add_azure_server(dir.path(), client, target(), std::string(" ") + kToken + "\n");
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(added->kind, ForgeKind::Azure);
  EXPECT_EQ(added->host, "azure.test");
  EXPECT_EQ(added->org, "defaultcollection");
  EXPECT_EQ(added->base_path, kCollection);
  EXPECT_EQ(added->api_base, "https://azure.test" + kCollection);
  EXPECT_EQ(added->api_version, "7.0");
  EXPECT_EQ(added->login, "dana");
  EXPECT_EQ(added->auth_method, model::AuthMethod::Pat);
  EXPECT_EQ(*secrets::get(dir.path(), accounts::secret_name(added->id)), kToken);
  EXPECT_EQ(testing::slurp(dir / "forge-accounts.json").find(kToken), std::string::npos);
  // Basic with an empty user, on every request.
  auto journal = fake.journal();
  // Two probes and one question for the user. The count is checked before the loop because a loop
  // over an empty journal would pass without comparing anything.
  ASSERT_EQ(journal.size(), 3u);
  for (const auto& r : journal)
    EXPECT_EQ(r["headers"]["authorization"], "Basic " + http::base64(std::string(":") + kToken)) << r["path"];

  // The same collection under another path is refused before any request.
  auto other = target("https://azure.test/DefaultCollection");
  // Host and collection name equal those of the stored account, and the path lacks "/tfs". The
  // comparison therefore goes by the name, and the refusal needs no answer from the server: the
  // journal stays at three entries.
  auto again = add_azure_server(dir.path(), client, other, kToken);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(),
            "bad:the collection defaultcollection on azure.test is already connected under another path; disconnect it "
            "first");
  EXPECT_EQ(fake.journal().size(), 3u);
  EXPECT_EQ(accounts::Accounts(dir.path()).list().size(), 1u);

  // The stored account's own credentials reach the collection later.
  auto checked = check_account(dir.path(), state, added->id);
  ASSERT_TRUE(checked) << checked.error().to_string();
  EXPECT_EQ(checked->health, model::Health::Ok);
  // No new script was set, so the who_am_i route answers a second time. The check goes straight to
  // connectionData and does not probe the versions again.
  EXPECT_EQ(fake.journal().back()["path"], kCollection + "/_apis/connectionData");
  EXPECT_EQ(fake.journal().back()["headers"]["authorization"], "Basic " + http::base64(std::string(":") + kToken));
}

TEST_F(AzureServer, ProbeRefusalsStoreNothingAndNeverShowTheToken) {
  struct Case {
    Json routes;
    std::string want;
  };
  // Three versions out of range use up the probe. A redirect is reported, not followed, and a 203
  // with a sign-in page counts as a refusal although it is a 2xx status. Where Basic is offered,
  // the 401 is blamed on the token and the server's message is passed on, with the token cut out:
  // "token azpat-… unknown" becomes "token [redacted] unknown".
  std::vector<Case> cases = {
      {Json::array({out_of_range("7.1"), out_of_range("7.0"), out_of_range("6.0")}),
       "bad:Azure DevOps Server 2020 or newer is needed"},
      {Json::array({projects("7.1", 401, {{"headers", {{"www-authenticate", "Negotiate, NTLM"}}}})}),
       "auth:This server accepts Windows sign-in only; use a personal access token"},
      {Json::array({projects("7.1", 302, {{"headers", {{"location", "https://login.azure.test/"}}}})}),
       "auth:the server redirected the sign-in"},
      {Json::array({projects("7.1", 203, {{"body", "<html>sign in</html>"}})}),
       "auth:the token was refused; it may have expired"},
      {Json::array({projects("7.1", 401,
                             {{"headers", {{"www-authenticate", "Basic realm=\"x\""}}},
                              {"json", {{"message", std::string("token ") + kToken + " unknown"}}}})}),
       "auth:HTTP 401: token [redacted] unknown"},
      // A refusal without challenges is the token's.
      {Json::array({projects("7.1", 401, {{"json", {{"message", "no"}}}})}), "auth:HTTP 401: no"},
  };
  for (const auto& c : cases) {
    fake.script(c.routes);
    auto added = add_azure_server(dir.path(), client, target(), kToken);
    ASSERT_FALSE(added) << c.want;
    EXPECT_EQ(added.error().to_string(), c.want);
  }
  // One look after the loop covers the whole table, because the cases share one folder and
  // anything a single case had stored would still be there.
  EXPECT_TRUE(accounts::Accounts(dir.path()).list().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "forge-accounts.json"));
  EXPECT_EQ(add_azure_server(dir.path(), client, target(), "two words").error().to_string(),
            "bad:the token looks malformed");
}

TEST(AzureChallenges, OnlyWindowsSchemesCountAsWindowsOnly) {
  struct Case {
    std::vector<std::string> values;
    bool want;
  };
  // The answer is true when the readable values name Negotiate or NTLM and no other scheme. With
  // "Negotiate" and an unreadable "Basic" value, the second is dropped and true remains; with
  // "Negotiate\x01" alone nothing is left, so false. A bare parameter such as realm="x" is not a
  // scheme, and empty list elements are skipped.
  std::vector<Case> cases = {
      {{"Negotiate", "NTLM"}, true},
      {{"Negotiate, NTLM realm=\"x\""}, true},
      {{"Negotiate", "Basic realm=\"tfs\""}, false},
      {{"Bearer authorization_uri=https://x"}, false},
      {{}, false},
      {{"realm=\"x\""}, false},
      // A value with a byte that is not visible ASCII is not read at all.
      {{"Negotiate\x01"}, false},
      {{"Negotiate", "Basic\xc3\xa9"}, true},
      {{"\tNTLM"}, true},
      {{" , Negotiate"}, true},
      {{"BEARER realm=\"x\"", "NTLM"}, false},
  };
  for (const auto& c : cases) {
    http::Response r;
    r.status = 401;
    // Every value becomes a header entry of its own, so schemes spread over repeated headers are
    // tested as well as schemes listed in one value.
    for (const auto& v : c.values) r.headers.emplace_back("www-authenticate", v);
    EXPECT_EQ(azure::windows_only(r), c.want) << (c.values.empty() ? "" : c.values[0]);
  }
}

}  // namespace
}  // namespace kivo::forge
