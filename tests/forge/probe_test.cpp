// The server probe against scripted fakes: GitHub and GitLab on loopback over http, Gitea and
// Bitbucket Data Center over https under their own names (the test authority and connect-to).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/fake_host.hpp"
#include "forge/probe.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;
using model::ForgeKind;

// Puts a found server and a refusal into one string, so that a table can hold either. The JSON is
// compared as text, so the order of the keys matters, and a version that is unknown must be left
// out rather than sent as null.
std::string outcome(const FResult<ServerProbe>& r) { return r ? to_json(*r).dump() : r.error().to_string(); }

TEST(ServerProbe, GitHubAndGitLabAreReadFromTheirVersionRoutes) {
  testing::FakeHost fake;
  auto client = http::Http::with_timeout(std::chrono::seconds(10));
  // This host and port also appear in the expected texts, as the probe has to build its apiBase
  // from the address it was given.
  auto host = "localhost:" + std::to_string(fake.port());
  auto web = "http://" + host;
  struct Case {
    ForgeKind kind;
    Json routes;
    std::string want;
  };
  // A 401 still proves that the route exists, so it counts as a server, and a version in its body
  // is used. A version that is not a string, such as 17, is left out without failing the probe.
  // With no routes at all the answer is a 404 and the server is not recognised. Gitea is refused
  // for its http address.
  std::vector<Case> cases = {
      {ForgeKind::GitHub, Json::array({{{"path", "/api/v3/meta"}, {"status", 401}, {"json", {{"message", "Requires authentication"}}}}}),
       R"({"apiBase":")" + web + R"(/api/v3","deviceFlow":false})"},
      {ForgeKind::GitHub, Json::array({{{"path", "/api/v3/meta"}, {"json", {{"installed_version", "3.12.1"}}}}}),
       R"({"apiBase":")" + web + R"(/api/v3","version":"3.12.1","deviceFlow":false})"},
      {ForgeKind::GitLab, Json::array({{{"path", "/api/v4/version"}, {"status", 401}, {"json", {{"message", "401"}}}}}),
       R"({"apiBase":")" + web + R"(/api/v4","deviceFlow":false})"},
      {ForgeKind::GitLab, Json::array({{{"path", "/api/v4/version"}, {"status", 401}, {"json", {{"version", "17.2.0"}}}}}),
       R"({"apiBase":")" + web + R"(/api/v4","version":"17.2.0","deviceFlow":false})"},
      {ForgeKind::GitLab, Json::array({{{"path", "/api/v4/version"}, {"json", {{"version", 17}}}}}),
       R"({"apiBase":")" + web + R"(/api/v4","deviceFlow":false})"},
      {ForgeKind::GitLab, Json::array(), "notfound:" + web + " does not look like a GitLab server (HTTP 404)"},
      {ForgeKind::Gitea, Json::array(), "bad:only https servers are supported"},
  };
  for (const auto& c : cases) {
    fake.script(c.routes);
    // The address ends in a slash, yet the expected apiBase has no double one.
    EXPECT_EQ(outcome(probe_server(client, c.kind, "http://" + host + "/")), c.want) << c.routes.dump();
  }
  // These two kinds are refused whatever the address, even one that is no address or is empty.
  EXPECT_EQ(outcome(probe_server(client, ForgeKind::Azure, "whatever at all")), "bad:Azure DevOps Services needs no server check");
  EXPECT_EQ(outcome(probe_server(client, ForgeKind::Bitbucket, "")), "bad:Bitbucket Cloud needs no server check");
  // A path after the host is not accepted for GitLab; Data Center, in the test below, keeps its
  // path.
  EXPECT_EQ(outcome(probe_server(client, ForgeKind::GitLab, host + "/sub")), "bad:not a valid server address: " + host + "/sub");
}

TEST(ServerProbe, GiteaTellsForgejoApartAndDataCenterNeedsEight) {
  testing::FakeHost fake("scripted", true);
  auto client = http::Http::with_timeout(std::chrono::seconds(10));
  http::TestHooks hooks;
  // The fake's certificates come from a test authority, which the client has to be told to accept.
  hooks.ca_file = testing::fake_certs().ca;
  // Requests for these names on port 443 are sent to the fake's port on loopback, while the URLs
  // and the certificate check keep the name.
  hooks.connect_to = {"gitea.test:443:127.0.0.1:" + std::to_string(fake.port()),
                      "bbdc.test:443:127.0.0.1:" + std::to_string(fake.port())};
  client.set_test_hooks(hooks);
  auto version = Json{{"path", "/api/v1/version"}, {"json", {{"version", "1.22.0"}}}};
  // A Forgejo server answers both routes. The second one only decides the flavor: the version
  // reported is still 1.22.0 from the first, not 8.0.0.
  fake.script(Json::array({version, {{"path", "/api/forgejo/v1/version"}, {"json", {{"version", "8.0.0"}}}}}));
  // The address has no scheme and mixed case; the result is https with the host in lower case.
  EXPECT_EQ(outcome(probe_server(client, ForgeKind::Gitea, "Gitea.Test")),
            R"({"apiBase":"https://gitea.test/api/v1","version":"1.22.0","deviceFlow":false,"flavor":"forgejo"})");
  // A new script replaces the routes before it, so the Forgejo route is gone and the flavor falls
  // back to gitea.
  fake.script(Json::array({version}));
  EXPECT_EQ(outcome(probe_server(client, ForgeKind::Gitea, "gitea.test")),
            R"({"apiBase":"https://gitea.test/api/v1","version":"1.22.0","deviceFlow":false,"flavor":"gitea"})");
  // Here a 401 does not pass, unlike for GitHub and GitLab.
  fake.script(Json::array({{{"path", "/api/v1/version"}, {"status", 401}, {"json", Json::object()}}}));
  EXPECT_EQ(outcome(probe_server(client, ForgeKind::Gitea, "gitea.test")),
            "notfound:https://gitea.test does not look like a Gitea or Forgejo server (HTTP 401)");

  auto props = [](Json v) { return Json::array({{{"path", "/bitbucket/rest/api/latest/application-properties"}, {"json", v}}}); };
  fake.script(props({{"version", "8.19.1"}}));
  // The path the server is installed under stays in the apiBase, and the closing slash is dropped.
  EXPECT_EQ(outcome(probe_server(client, ForgeKind::BitbucketDc, "https://bbdc.test/bitbucket/")),
            R"({"apiBase":"https://bbdc.test/bitbucket/rest/api/latest","version":"8.19.1","deviceFlow":false})");
  fake.script(props({{"version", "7.21.0"}}));
  EXPECT_EQ(outcome(probe_server(client, ForgeKind::BitbucketDc, "bbdc.test/bitbucket")),
            "bad:Bitbucket Data Center 7.21.0 is not supported; kivo needs 8.0 or later");
  // A number instead of a string is an error here, not a missing version, because the lowest
  // supported release cannot be checked without it.
  fake.script(props({{"version", 9}}));
  EXPECT_EQ(outcome(probe_server(client, ForgeKind::BitbucketDc, "bbdc.test/bitbucket")),
            "bad:could not read the Bitbucket Data Center version");
  // The major number is all of the text before the first ".", a "+" allowed in front.
  const std::pair<const char*, const char*> versions[] = {
      {"+8.1.0", ""},
      {"10", ""},
      {"7", "bad:Bitbucket Data Center 7 is not supported; kivo needs 8.0 or later"},
      {"+07.9", "bad:Bitbucket Data Center +07.9 is not supported; kivo needs 8.0 or later"},
      {"8x.1", "bad:could not read the Bitbucket Data Center version"},
      {"v8.1", "bad:could not read the Bitbucket Data Center version"},
      {".8", "bad:could not read the Bitbucket Data Center version"},
      {"", "bad:could not read the Bitbucket Data Center version"},
      {"99999999999999999999999.0", "bad:could not read the Bitbucket Data Center version"},
  };
  // "+07.9" reads as 7 and is too old, "10" has no dot and is all major number, and "8x" is
  // refused whole instead of being read as 8. The 23-digit number does not fit and counts as
  // unreadable.
  for (const auto& [version, refusal] : versions) {
    fake.script(props({{"version", version}}));
    auto seen = outcome(probe_server(client, ForgeKind::BitbucketDc, "bbdc.test/bitbucket"));
    // An empty refusal means that the version is accepted and reported exactly as sent, the "+"
    // included.
    if (*refusal) EXPECT_EQ(seen, refusal) << version;
    else EXPECT_NE(seen.find(fmt::format("\"version\":\"{}\"", version)), std::string::npos) << version << " " << seen;
  }
  fake.script(Json::array());
  EXPECT_EQ(outcome(probe_server(client, ForgeKind::BitbucketDc, "bbdc.test/bitbucket")),
            "notfound:https://bbdc.test/bitbucket does not look like a Bitbucket Data Center server (HTTP 404)");
}

}  // namespace
}  // namespace kivo::forge
