// The address rules of accounts: typed addresses to canonical hosts, server paths,
// organisations and collections, and the base URLs derived from kind and host.
#include <gtest/gtest.h>

#include "forge/accounts/host.hpp"

namespace kivo::forge::accounts {
namespace {

using model::ForgeKind;

// The value, or "!" followed by the error's text.
template <typename T>
std::string shown(const FResult<T>& r) {
  // Putting the error text behind "!" lets one expected-value column in a table cover both
  // successes and failures.
  if (!r) return "!" + r.error().text;
  // The branch is chosen at compile time, so the template also compiles for value types that don't
  // convert to a string; those show as "?".
  if constexpr (std::is_same_v<T, std::string>) return *r;
  else return "?";
}

TEST(Hosts, NormalizeHostTable) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"  HTTPS://Git.Example.COM:443/ ", "git.example.com"},
      {"git.example.com:8443", "git.example.com:8443"},
      // A port written with a plus sign is stored as its digits, which a URL can carry.
      {"https://git.example.com:+8443", "git.example.com:8443"},
      {"https://git.example.com:+443", "git.example.com"},
      {"http://localhost:8080", "localhost:8080"},
      {"http://127.0.0.1:443", "127.0.0.1:443"},
      {"http://git.example.com", "!only https servers are supported"},
      {"ftp://git.example.com", "!not a valid server address: ftp://git.example.com"},
      {"https://alice@git.example.com", "!not a valid server address: https://alice@git.example.com"},
      {"git.example.com/sub", "!not a valid server address: git.example.com/sub"},
      {"git.example.com:0", "!not a valid server address: git.example.com:0"},
      {"git.example.com:65536", "!not a valid server address: git.example.com:65536"},
      // A port's value counts, not its number of digits.
      {"git.example.com:0008443", "git.example.com:0008443"},
      {"git.example.com:00000065536", "!not a valid server address: git.example.com:00000065536"},
      {"git.example.com:", "!not a valid server address: git.example.com:"},
      {"-git.example.com", "!not a valid server address: -git.example.com"},
      {"[::1]:8080", "!not a valid server address: [::1]:8080"},
      {"\u00a0git.example.com\u3000", "git.example.com"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed input
  // names the row that failed.
  for (const auto& [in, want] : cases) EXPECT_EQ(shown(normalize_host(in)), want) << in;
}

TEST(Hosts, ApiBaseTable) {
  struct Case {
    ForgeKind kind;
    std::string host, want;
  };
  // The kind decides both the URL's shape and whether loopback may use http: GitHub and GitLab on
  // localhost get an http base, whereas Gitea, Bitbucket Data Center and Azure refuse it, Azure
  // with its own message. GitHub has three shapes: github.com and ghe.com tenants gain an "api."
  // prefix, and other hosts get the /api/v3 path instead.
  std::vector<Case> cases = {
      {ForgeKind::GitHub, "github.com", "https://api.github.com"},
      {ForgeKind::GitHub, "acme.ghe.com", "https://api.acme.ghe.com"},
      {ForgeKind::GitHub, "ghe.corp.test", "https://ghe.corp.test/api/v3"},
      {ForgeKind::GitHub, "localhost:3000", "http://localhost:3000/api/v3"},
      {ForgeKind::GitLab, "localhost:8080", "http://localhost:8080/api/v4"},
      {ForgeKind::GitLab, "gitlab.com", "https://gitlab.com/api/v4"},
      {ForgeKind::Gitea, "localhost:3000", "!only https servers are supported"},
      {ForgeKind::Gitea, "gitea.test", "https://gitea.test/api/v1"},
      {ForgeKind::Bitbucket, "bitbucket.org", "https://api.bitbucket.org/2.0"},
      {ForgeKind::Bitbucket, "bb.corp.test",
       "!this is Bitbucket Cloud (bitbucket.org) only; for a self-hosted server choose Bitbucket Data Center"},
      {ForgeKind::Azure, "dev.azure.com", "https://dev.azure.com"},
      {ForgeKind::Azure, "acme.visualstudio.com", "!use the organization name for Azure DevOps Services"},
      {ForgeKind::Azure, "localhost:8080", "!Azure DevOps Server must be reached over https"},
      {ForgeKind::Azure, "azure.test", "https://azure.test"},
      {ForgeKind::BitbucketDc, "bbdc.test", "https://bbdc.test/rest/api/latest"},
      {ForgeKind::BitbucketDc, "127.0.0.1:7990", "!only https servers are supported"},
      {ForgeKind::GitHub, "Bad_Host", "!invalid host Bad_Host"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(api_base(c.kind, c.host)), c.want) << c.host;
  // The server path goes between the host and the REST suffix, so a server mounted under
  // /bitbucket is reached below that path.
  EXPECT_EQ(*dc_api_base("bbdc.test", "/bitbucket"), "https://bbdc.test/bitbucket/rest/api/latest");
  EXPECT_EQ(graphql_url("github.com"), "https://api.github.com/graphql");
  EXPECT_EQ(graphql_url("acme.ghe.com"), "https://api.acme.ghe.com/graphql");
  // On a self-hosted GitHub server the GraphQL endpoint sits beside /api/v3, not under it, so it
  // can't be formed by appending to the REST base.
  EXPECT_EQ(graphql_url("ghe.corp.test"), "https://ghe.corp.test/api/graphql");
  auto origin = api_origin(ForgeKind::GitLab, "localhost:8080");
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->scheme, "http");
  EXPECT_EQ(origin->host, "localhost");
  EXPECT_EQ(origin->port, 8080);
  // The host names no port, so 443 comes from the https scheme.
  EXPECT_EQ(api_origin(ForgeKind::GitHub, "github.com")->port, 443);
}

TEST(Hosts, BasePathsAndServerUrls) {
  // Outer spaces and slashes are dropped and one leading slash is added before the checks, which
  // is why the errors quote "/a//b" for the input "a//b". Three segments pass and four fail. An
  // encoded space is kept, but %2f, which would hide a slash inside a segment, is refused, and so
  // are %41, a plain letter in disguise, and the cut-off escape %2.
  std::vector<std::pair<std::string, std::string>> paths = {
      {"", ""},
      {" /bitbucket/ ", "/bitbucket"},
      {"a/b/c", "/a/b/c"},
      {"a/b/c/d", "!not a valid server path: /a/b/c/d"},
      {"a//b", "!not a valid server path: /a//b"},
      {"my%20path", "/my%20path"},
      {"my%2fpath", "!not a valid server path: /my%2fpath"},
      {"my%41path", "!not a valid server path: /my%41path"},
      {"a/../b", "!not a valid server path: /a/../b"},
      {"my path", "!not a valid server path: /my path"},
      {"abc%2", "!not a valid server path: /abc%2"},
  };
  for (const auto& [in, want] : paths) EXPECT_EQ(shown(normalize_base_path(in)), want) << in;
  // Only the host is lower-cased in this example's input; the path goes through with its trailing
  // slash removed.
  auto split = split_base_url("https://BBDC.test/bitbucket/");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "bbdc.test");
  EXPECT_EQ(split->second, "/bitbucket");
  // An address without a path yields an empty second part, not "/", so it can be joined to a
  // suffix without doubling the slash.
  EXPECT_EQ(split_base_url("bbdc.test:7990")->second, "");
  EXPECT_EQ(split_base_url("https://bbdc.test/a?b").error().text, "not a valid server address: https://bbdc.test/a?b");
}

TEST(Hosts, OrganisationsAndAzureTargets) {
  // Pasted repository URLs are accepted: a user name before the host is tolerated here, though
  // normalize_host refuses one, and just the first path segment is used. With a visualstudio.com
  // host the organisation is the subdomain and the path is ignored. The 51-letter name is refused
  // for its length.
  std::vector<std::pair<std::string, std::string>> orgs = {
      {"Contoso", "contoso"},
      {"https://alice@dev.azure.com/Contoso/Project/_git/repo", "contoso"},
      {"contoso.visualstudio.com", "contoso"},
      {"https://contoso.visualstudio.com/Project", "contoso"},
      {"http://dev.azure.com/contoso", "!not a valid Azure DevOps organization: http://dev.azure.com/contoso"},
      {std::string(51, 'a'), "!not a valid Azure DevOps organization: " + std::string(51, 'a')},
      {"-contoso", "!not a valid Azure DevOps organization: -contoso"},
  };
  for (const auto& [in, want] : orgs) EXPECT_EQ(shown(normalize_org(in)), want) << in;

  // A bare name selects the AzureCloud alternative and a collection URL selects AzureServer;
  // std::get throws if the variant holds the other one.
  auto cloud = azure_target("Contoso");
  ASSERT_TRUE(cloud);
  EXPECT_EQ(std::get<AzureCloud>(*cloud).org, "contoso");
  auto server = azure_target("https://tfs.corp.test/tfs/Default Collection/");
  ASSERT_TRUE(server) << server.error().text;
  auto s = std::get<AzureServer>(*server);
  EXPECT_EQ(s.host, "tfs.corp.test");
  // The collection is the last path segment, lower-cased and with its space encoded. The base path
  // already includes it, so it must not be appended again.
  EXPECT_EQ(s.collection, "default%20collection");
  EXPECT_EQ(s.base_path, "/tfs/default%20collection");
  EXPECT_EQ(std::get<AzureServer>(*azure_target("https://tfs.corp.test/Main")).base_path, "/main");
  // One or two path segments are accepted, as /Main and /tfs/Main show; none, or a third such as a
  // project, brings this hint.
  std::string hint = "enter the collection URL, e.g. https://tfs.example.com/tfs/DefaultCollection";
  EXPECT_EQ(azure_target("https://tfs.corp.test/tfs/Main/Project").error().text, hint);
  EXPECT_EQ(azure_target("https://tfs.corp.test").error().text, hint);
  EXPECT_EQ(azure_target("http://tfs.corp.test/tfs/Main").error().text, "Azure DevOps Server must be reached over https");
  std::string name_msg =
      "the collection name must be plain ASCII (letters, digits, spaces, - _ .) and at most 64 characters once encoded";
  EXPECT_EQ(azure_target("https://tfs.corp.test/tfs/a~b").error().text, name_msg);
  // The length limit applies after encoding: 30 spaces and an x are 31 characters as typed, but 30
  // * 3 + 1 = 91 once each space becomes %20, which is over 64.
  EXPECT_EQ(azure_target("https://tfs.corp.test/tfs/" + std::string(30, ' ') + "x").error().text, name_msg);
}

TEST(Hosts, PrefixesAndAuthUsers) {
  EXPECT_EQ(path_prefix(ForgeKind::Azure, std::string("contoso")), "/contoso/");
  // The explicit length 3 is needed because a string built from the bare literal would stop at the
  // NUL and hold just "/". A URL path can't carry a raw NUL, so a missing organisation yields a
  // prefix that matches no path rather than all of them.
  EXPECT_EQ(path_prefix(ForgeKind::Azure, std::nullopt), std::string("/\0/", 3));
  // For GitHub there is no prefix even when an organisation is given, and nullopt keeps that apart
  // from Azure's unmatched prefix.
  EXPECT_EQ(path_prefix(ForgeKind::GitHub, std::string("contoso")), std::nullopt);
  EXPECT_TRUE(valid_auth_user("a@b"));
  EXPECT_TRUE(valid_auth_user("alice@example.com"));
  // Both sides of a single @ must be non-empty. A colon is refused because HTTP Basic credentials
  // use it to end the user name. Tabs, spaces, U+00A0 and the control character U+0085 fail too,
  // so the check reaches beyond ASCII. The last entry is well formed but 250 + 5 = 255 characters
  // long, and is refused for its length.
  for (std::string bad : std::vector<std::string>{"", "@b", "a@", "a@@b", "a@b@c", "a b@c", "a:b@c", "a\tb@c", "a\u00a0b@c", "a\u0085@c",
                          std::string(250, 'a') + "@b.cd"})
    EXPECT_FALSE(valid_auth_user(bad)) << bad;
}

}  // namespace
}  // namespace kivo::forge::accounts
