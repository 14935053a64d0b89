// Whose token it is, asked of each of the six kinds of code host (fakes on 127.0.0.1; the
// https hosts reached by name through the test authority and connect-to mappings).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/fake_host.hpp"
#include "forge/accounts/host.hpp"
#include "forge/dispatch/user.hpp"

namespace kivo::forge::dispatch {
namespace {

using Json = nlohmann::json;
using model::ForgeKind;

// The BEARER replacement in the test below writes this same text out by hand, so a change here has
// to be made there too. The two Basic values are built from the constant and follow by themselves,
// and the last check of each row searches the printed result for it.
constexpr const char* kToken = "tok-0123456789";

// One row describes an account (kind, host, base path), the answers its host gives and the single
// line the lookup must print. An empty base_path has a meaning for Azure: it is the account
// without an organization.
struct Case {
  std::string name;
  ForgeKind kind;
  // A name that starts with "localhost" selects the plain fake; the others go to the https fake
  // and need an entry in the connect-to list further down, or the client would look the name up
  // for real.
  std::string host;  // "{port}" is the fake's port
  std::string base_path;
  Json routes;
  // A value that ends in ":" is compared as a prefix, which pins the kind of error and leaves its
  // message open.
  std::string want;  // login|name|avatar|scopes|read_only|service, or "!" and the error's display form
};

// Flattens a result so that one string comparison covers six fields. An absent name or avatar
// prints "-" while an empty string stays empty, which keeps the two apart: an answer with no
// login, an empty name and no avatar prints "||-||false|false".
std::string shown(const FResult<UserInfo>& r) {
  // The leading "!" marks a failure, and the rows that expect an error start with it.
  if (!r) return "!" + r.error().to_string();
  // Scopes are joined with commas in the order they were read, with no comma before the first, so
  // the list {repo, read:org} prints "repo,read:org" and an empty list prints nothing between its
  // bars.
  std::string scopes;
  for (const auto& s : r->scopes) scopes += (scopes.empty() ? "" : ",") + s;
  // fmt prints the two flags as "true" and "false", so a success line ends in one of those words.
  return fmt::format("{}|{}|{}|{}|{}|{}", r->login, r->name.value_or("-"), r->avatar_url.value_or("-"), scopes,
                     r->read_only, r->service_account);
}


// Runs the table through the dispatcher's user() and compares the flattened results. The rows
// share one client and two fakes; what changes from row to row is the script, the account and the
// credentials.
TEST(SignedInUser, EachKindReadsItsOwnAnswer) {
  // Routes as JSON text; BEARER stands for the route's authorization of the test token.
  auto routes = [](std::string text) {
    // The search starts from the front on every pass and still ends, because the inserted text
    // spells "Bearer" in mixed case and find() is case-sensitive. The 6 is the length of the
    // marker.
    for (std::size_t at; (at = text.find("BEARER")) != std::string::npos;)
      text.replace(at, 6, R"("auth": "Bearer tok-0123456789")");
    // parse throws on malformed text, so a typing slip in a row ends the test while the table is
    // being built, before a request is sent.
    return Json::parse(text);
  };
  // Bitbucket Cloud takes the token as a Basic password beside an e-mail address. The address must
  // equal the auth.user set for that kind in the loop, or the route's authorization would not
  // match the request.
  std::string basic_bb = "Basic " + http::base64(std::string("alice@example.com:") + kToken);
  // Azure's Basic value has an empty user name, so the encoded text begins with the colon.
  std::string basic_az = "Basic " + http::base64(std::string(":") + kToken);
  // GitLab's token endpoint shows how failures divide: left out of the script, it still yields the
  // login, with no scopes and read_only false; answering 401, it fails the whole lookup. Scope
  // entries that are no strings are dropped, so ["read_api", 3, "read_user"] gives two. A Data
  // Center user is named by the x-ausername header or, without it, by the whoami page; the user
  // search then adds slug and display name, and a refused search leaves the plain name in both
  // places.
  std::vector<Case> cases = {
      {"github scopes", ForgeKind::GitHub, "localhost:{port}", "",
       routes(R"([{"path": "/api/v3/user", BEARER, "headers": {"x-oauth-scopes": "repo, read:org, ,  "},
                  "json": {"login": "alice", "name": "Alice", "avatar_url": "https://a/x.png"}}])"),
       "alice|Alice|https://a/x.png|repo,read:org|false|false"},
      {"github no login, no scopes", ForgeKind::GitHub, "localhost:{port}", "",
       routes(R"([{"path": "/api/v3/user", BEARER, "json": {"name": ""}}])"), "||-||false|false"},
      {"github refused", ForgeKind::GitHub, "localhost:{port}", "",
       routes(R"([{"path": "/api/v3/user", "status": 401, "json": {"message": "Bad credentials"}}])"), "!auth:"},
      {"gitlab read scopes", ForgeKind::GitLab, "localhost:{port}", "",
       routes(R"([{"path": "/api/v4/user", BEARER, "json": {"username": "alice", "name": "Alice"}},
                  {"path": "/api/v4/personal_access_tokens/self", BEARER, "json": {"scopes": ["read_api", 3, "read_user"]}}])"),
       "alice|Alice|-|read_api,read_user|true|false"},
      {"gitlab api scope", ForgeKind::GitLab, "localhost:{port}", "",
       routes(R"([{"path": "/api/v4/user", BEARER, "json": {"username": "alice"}},
                  {"path": "/api/v4/personal_access_tokens/self", BEARER, "json": {"scopes": ["api"]}}])"),
       "alice|-|-|api|false|false"},
      {"gitlab token endpoint missing", ForgeKind::GitLab, "localhost:{port}", "",
       routes(R"([{"path": "/api/v4/user", BEARER, "json": {"username": "alice"}}])"), "alice|-|-||false|false"},
      {"gitlab token endpoint refuses", ForgeKind::GitLab, "localhost:{port}", "",
       routes(R"([{"path": "/api/v4/user", BEARER, "json": {"username": "alice"}},
                  {"path": "/api/v4/personal_access_tokens/self", "status": 401, "json": {"message": "401"}}])"),
       "!auth:"},
      {"gitea empty full name", ForgeKind::Gitea, "gitea.test", "",
       routes(R"([{"path": "/api/v1/user", BEARER, "json": {"login": "alice", "full_name": "", "avatar_url": "https://g/a"}}])"),
       "alice|-|https://g/a||false|false"},
      {"gitea no login, empty avatar", ForgeKind::Gitea, "gitea.test", "",
       routes(R"([{"path": "/api/v1/user", BEARER, "json": {"login": 7, "full_name": "Al", "avatar_url": ""}}])"),
       "ghost|Al|-||false|false"},
      {"bitbucket cloud", ForgeKind::Bitbucket, "bitbucket.org", "",
       routes(R"([{"path": "/2.0/user", "auth": ")" + basic_bb +
              R"(", "json": {"display_name": "Alice A", "links": {"avatar": {"href": "https://b/a"}}}}])"),
       "Alice A|Alice A|https://b/a||false|false"},
      {"azure", ForgeKind::Azure, "dev.azure.com", "/contoso",
       routes(R"([{"path": "/contoso/_apis/connectionData", "auth": ")" + basic_az +
              R"(", "json": {"authenticatedUser": {"id": "8c1e-11", "providerDisplayName": "Alice A",
                 "properties": {"Account": {"$value": "alice@contoso.com"}}}}}])"),
       "alice@contoso.com|Alice A|-||false|false"},
      {"azure empty account name", ForgeKind::Azure, "dev.azure.com", "/contoso",
       routes(R"([{"path": "/contoso/_apis/connectionData", "auth": ")" + basic_az +
              R"(", "json": {"authenticatedUser": {"id": "8c1e-12", "providerDisplayName": "Alice A",
                 "properties": {"Account": {"$value": ""}}}}}])"),
       "Alice A|Alice A|-||false|false"},
      {"azure unknown token", ForgeKind::Azure, "dev.azure.com", "/contoso",
       routes(R"([{"path": "/contoso/_apis/connectionData",
                  "json": {"authenticatedUser": {"id": "00000000-0000-0000-0000-000000000000"}}}])"),
       "!auth:Azure DevOps did not accept the token for this organization"},
      // An expired token is sent on to Microsoft's sign-in: a refused token, whichever way.
      {"azure sign-in redirect", ForgeKind::Azure, "dev.azure.com", "/contoso",
       routes(R"([{"path": "/contoso/_apis/connectionData", "status": 302,
                   "headers": {"location": "https://login.example.test/"}, "body": ""}])"),
       "!auth:the token was refused; it may have expired"},
      {"azure sign-in page", ForgeKind::Azure, "dev.azure.com", "/contoso",
       routes(R"([{"path": "/contoso/_apis/connectionData", "status": 203, "body": "<html>Sign in</html>"}])"),
       "!auth:the token was refused; it may have expired"},
      // A 203 is the server's answer for a token it did not take, whatever its body holds.
      {"azure non-authoritative answer", ForgeKind::Azure, "dev.azure.com", "/contoso",
       routes(R"([{"path": "/contoso/_apis/connectionData", "status": 203,
                   "json": {"authenticatedUser": {"id": "8c1e-13", "providerDisplayName": "Alice A"}}}])"),
       "!auth:the token was refused; it may have expired"},
      // Without an organization there is nothing to ask: the server's root is never read.
      {"azure without an organization", ForgeKind::Azure, "dev.azure.com", "",
       routes(R"([{"prefix": "/_apis/connectionData",
                   "json": {"authenticatedUser": {"id": "8c1e-14", "providerDisplayName": "Alice A"}}}])"),
       "!bad:this account has no Azure DevOps organization"},
      {"bitbucket dc person", ForgeKind::BitbucketDc, "bbdc.test", "/bitbucket",
       routes(R"([{"path": "/bitbucket/rest/api/latest/application-properties", BEARER,
                   "headers": {"x-ausername": " Alice "}, "json": {"version": "8.19.1"}},
                  {"prefix": "/bitbucket/rest/api/latest/users?filter=Alice", BEARER,
                   "json": {"values": [{"name": "OTHER"}, {"name": "alice", "slug": "alice", "displayName": "Alice A", "type": "NORMAL"}],
                            "isLastPage": true}}])"),
       "alice|Alice A|-||false|false"},
      {"bitbucket dc service user", ForgeKind::BitbucketDc, "bbdc.test", "",
       routes(R"([{"path": "/rest/api/latest/application-properties", BEARER, "json": {"version": "9.1"}},
                  {"path": "/plugins/servlet/applinks/whoami", BEARER, "body": "svc-build\n"},
                  {"prefix": "/rest/api/latest/users", BEARER, "json": {"values": [], "isLastPage": true}}])"),
       "svc-build|svc-build|-||false|true"},
      {"bitbucket dc search refused", ForgeKind::BitbucketDc, "bbdc.test", "",
       routes(R"([{"path": "/rest/api/latest/application-properties", BEARER, "headers": {"x-ausername": "bob"},
                   "json": {"version": "8.0"}},
                  {"prefix": "/rest/api/latest/users", "status": 403, "json": {"errors": []}}])"),
       "bob|bob|-||false|false"},
      // Refused on its second page, the search is dropped whole, the name it found on the
      // first page with it; the direct read finds no one either.
      {"bitbucket dc search refused after a page", ForgeKind::BitbucketDc, "bbdc.test", "",
       routes(R"([{"path": "/rest/api/latest/application-properties", BEARER, "headers": {"x-ausername": "erin"},
                   "json": {"version": "8.0"}},
                  {"path": "/rest/api/latest/users?filter=erin&limit=25", BEARER,
                   "json": {"values": [{"name": "erin", "slug": "erin-s", "displayName": "Erin E"}], "isLastPage": false,
                            "nextPageStart": 25}},
                  {"prefix": "/rest/api/latest/users?filter=erin&limit=25&start=25", "status": 403, "json": {"errors": []}},
                  {"path": "/rest/api/latest/users/erin", "status": 404, "json": {"errors": []}}])"),
       "erin|erin|-||false|false"},
      {"bitbucket dc odd page answers", ForgeKind::BitbucketDc, "bbdc.test", "",
       routes(R"([{"path": "/rest/api/latest/application-properties", BEARER, "headers": {"x-ausername": "carol"},
                   "json": {"version": "8.0"}},
                  {"prefix": "/rest/api/latest/users", BEARER,
                   "json": {"values": [{"name": "carol", "slug": "carol", "displayName": "Carol C"}], "isLastPage": "no"}}])"),
       "carol|Carol C|-||false|false"},
      {"bitbucket dc search answered with a list", ForgeKind::BitbucketDc, "bbdc.test", "",
       routes(R"([{"path": "/rest/api/latest/application-properties", BEARER, "headers": {"x-ausername": "dan"},
                   "json": {"version": "8.0"}},
                  {"prefix": "/rest/api/latest/users", BEARER, "json": [{"name": "dan"}]}])"),
       "dan|dan|-||false|true"},
      // The name goes into the search as every path segment and query value of the client
      // does: "~" escaped, "*" kept.
      {"bitbucket dc name with marks", ForgeKind::BitbucketDc, "bbdc.test", "",
       routes(R"([{"path": "/rest/api/latest/application-properties", BEARER, "headers": {"x-ausername": "svc~ci*"},
                   "json": {"version": "8.0"}},
                  {"path": "/rest/api/latest/users?filter=svc%7Eci*&limit=25", BEARER,
                   "json": {"values": [{"name": "svc~ci*", "slug": "svc-ci", "displayName": "CI"}], "isLastPage": true}}])"),
       "svc-ci|CI|-||false|false"},
      {"bitbucket dc too old", ForgeKind::BitbucketDc, "bbdc.test", "",
       routes(R"([{"path": "/rest/api/latest/application-properties", BEARER, "json": {"version": "7.21"}}])"),
       "!bad:Bitbucket Data Center 7.21 is not supported; kivo needs 8.0 or later"},
      {"bitbucket dc html whoami", ForgeKind::BitbucketDc, "bbdc.test", "",
       routes(R"([{"path": "/rest/api/latest/application-properties", BEARER, "json": {"version": "8.5"}},
                  {"path": "/plugins/servlet/applinks/whoami", BEARER, "body": "<html>login</html>"}])"),
       "!auth:this token has no user on the server"},
      {"bitbucket dc whoami refused", ForgeKind::BitbucketDc, "bbdc.test", "",
       routes(R"([{"path": "/rest/api/latest/application-properties", BEARER, "json": {"version": "8.5"}},
                  {"path": "/plugins/servlet/applinks/whoami", "status": 401, "body": "no"}])"),
       "!auth:the token was not accepted"},
      {"bitbucket dc without a version", ForgeKind::BitbucketDc, "bbdc.test", "",
       routes(R"([{"path": "/rest/api/latest/application-properties", BEARER, "json": {"displayName": "Bitbucket"}}])"),
       "!bad:could not read the Bitbucket Data Center version"},
  };
  // Both fakes outlive the loop, so their ports stay fixed while each row brings its own script.
  testing::FakeHost plain;
  // This one serves the hosts that are reached by name over https; its certificate is accepted
  // through the test authority given to the client below.
  testing::FakeHost secure("scripted", true);
  // The timeout turns a fake that stays silent into a failed row instead of a test that hangs.
  auto client = http::Http::with_timeout(std::chrono::seconds(10));
  auto port = std::to_string(secure.port());
  // Each entry reads name:443:address:port and sends a connection meant for that name to the https
  // fake, while the request still carries the name. An account on bitbucket.org is asked at
  // api.bitbucket.org, hence that name in the list. The hooks are set once, ahead of the loop,
  // because the same client serves all rows.
  client.set_test_hooks({testing::fake_certs().ca,
                         {"gitea.test:443:127.0.0.1:" + port, "bbdc.test:443:127.0.0.1:" + port,
                          "api.bitbucket.org:443:127.0.0.1:" + port, "dev.azure.com:443:127.0.0.1:" + port}});
  for (const auto& c : cases) {
    bool loopback = c.host.starts_with("localhost");
    auto& fake = loopback ? plain : secure;
    fake.script(c.routes);
    auto host = c.host;
    // The port is known once the fake is running, so the table holds a placeholder that is filled
    // in here. The https names contain none and pass through unchanged.
    if (auto at = host.find("{port}"); at != std::string::npos) host.replace(at, 6, std::to_string(plain.port()));
    // The draft carries the same id as the credentials below and is handed to the dispatcher
    // directly.
    auto account = model::ForgeAccount::draft("gh-00000001", c.kind, host);
    account.base_path = c.base_path;
    // The origin is derived from the kind and the final host name, so this has to follow the port
    // substitution; otherwise it would be computed from the literal "{port}".
    http::Auth auth{"gh-00000001", kToken, *accounts::api_origin(c.kind, host), std::nullopt, std::nullopt, std::nullopt};
    // Together with the token this gives the value the Bitbucket Cloud route expects in basic_bb.
    if (c.kind == ForgeKind::Bitbucket) auth.user = "alice@example.com";
    if (c.kind == ForgeKind::Azure) {
      // Set but empty, which is different from absent: the request then carries the Basic value of
      // ":" and the token, as basic_az has it.
      auth.user = "";
      // The organization the credentials are held to, as a signed-in account carries it.
      auth.org = c.base_path.empty() ? accounts::path_prefix(c.kind, std::nullopt) : c.base_path + "/";
    }
    auto got = shown(Forge::of(account, auth, client).user());
    // A success line ends in "true" or "false", so the prefix comparison can apply to error rows
    // alone.
    if (c.want.ends_with(":")) EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    else EXPECT_EQ(got, c.want) << c.name;
    // The printed line includes error messages, so this also covers a token repeated in the text
    // of a failure.
    EXPECT_EQ(got.find(kToken), std::string::npos) << c.name;
  }
}

// scope_list splits and trims a value; header_scopes first looks at the bytes of the whole header
// and gives nothing when one falls outside what it accepts.
TEST(SignedInUser, ScopeHeaderWithOtherBytesGivesNone) {
  // The pieces are cut at commas, trimmed, and dropped when nothing remains, so doubled commas and
  // stray tabs add no empty scope. Order is kept.
  EXPECT_EQ(scope_list(std::string("repo, gist")), (std::vector<std::string>{"repo", "gist"}));
  EXPECT_EQ(scope_list(std::string("  repo ,, \tgist\t, ,workflow")), (std::vector<std::string>{"repo", "gist", "workflow"}));
  EXPECT_TRUE(scope_list(std::string("")).empty());
  // One control character discards the whole header: "repo" in front of it is not kept either. A
  // letter beyond ASCII in the next line has the same effect.
  EXPECT_TRUE(header_scopes(std::string("repo,\x01gist")).empty());
  EXPECT_TRUE(header_scopes(std::string("repo, caf\u00e9")).empty());
  EXPECT_EQ(header_scopes(std::string(" repo ,gist")), (std::vector<std::string>{"repo", "gist"}));
  // An absent header reads like an empty one, so callers get an empty list and need no case of
  // their own.
  EXPECT_TRUE(header_scopes(std::nullopt).empty());
  EXPECT_TRUE(scope_list(std::nullopt).empty());
  // The pieces lose Unicode white space at their ends, not only ASCII blanks; inside, it stays.
  EXPECT_EQ(scope_list(std::string("\u00a0repo\u3000,\u2028 gist\u00a0x\u202f, \u0085")),
            (std::vector<std::string>{"repo", "gist\u00a0x"}));
}

}  // namespace
}  // namespace kivo::forge::dispatch
