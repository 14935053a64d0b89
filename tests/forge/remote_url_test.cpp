// Remote URLs reduced to host and project: URL and scp-like forms, public host kinds, the
// Azure DevOps forms, and ssh aliases through `ssh -G` with its time limit and cache.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "forge/remote_url.hpp"

namespace kivo::forge::remote_url {
namespace {

using model::ForgeKind;

std::string show(const std::optional<ParsedRemote>& r) {
  if (!r) return "absent";
  return r->host + " " + r->path + " " + (r->port ? std::to_string(*r->port) : "-") + (r->ssh ? " ssh" : " web");
}

TEST(RemoteUrls, ParseTable) {
  struct Case {
    std::string url;
    std::string want;
  };
  // The host is expected in lower case while the path keeps its case. User information ends at the
  // last @ before the host, so "user:p@ss@word@myhost" leaves "myhost". Only one lower-case ".git"
  // comes off: "repo.git.git" becomes "repo.git" and "repo.GIT" stays whole. A single letter
  // before the colon is a drive, not an scp-like host, and a path needs at least two segments.
  std::vector<Case> cases = {
      {"SSH://myhost:2222/group/sub/repo.git/", "myhost group/sub/repo 2222 ssh"},
      {"https://MyHost/Owner/Repo", "myhost Owner/Repo - web"},
      {"https://user:p@ss@word@myhost/owner/repo.git", "myhost owner/repo - web"},
      {"https://user@myhost/owner/repo", "myhost owner/repo - web"},
      {"git+ssh://git@myhost/owner/repo", "myhost owner/repo - ssh"},
      {"ssh+git://myhost/owner/repo", "myhost owner/repo - ssh"},
      {"git://myhost/owner/repo", "myhost owner/repo - web"},
      {"http://myhost:0/owner/repo", "myhost owner/repo 0 web"},
      {"http://myhost:65536/owner/repo", "absent"},
      {"http://myhost:/owner/repo", "absent"},
      {"http://myhost:ab/owner/repo", "absent"},
      {"http://[::1]/owner/repo", "absent"},
      {"file:///srv/git/repo.git", "absent"},
      {"https://myhost", "absent"},
      {"myhost:owner/repo.git", "myhost owner/repo - ssh"},
      {"git@myhost:owner/repo.git", "myhost owner/repo - ssh"},
      {"myhost:/owner/repo", "myhost owner/repo - ssh"},
      {"C:/work/repo", "absent"},
      {"c:\\work\\repo", "absent"},
      {"./dir:x/y", "absent"},
      {"/srv/git/repo.git", "absent"},
      {"myhost:owner", "absent"},
      {"myhost:owner//repo", "absent"},
      {"myhost:owner/../repo", "absent"},
      {"myhost:owner\\x/repo", "absent"},
      {"myhost:/owner/repo//", "myhost owner/repo - ssh"},
      {"myhost:owner/repo.GIT", "myhost owner/repo.GIT - ssh"},
      {"myhost:owner/repo.git.git", "myhost owner/repo.git - ssh"},
      {"myhost:owner/repo/.git", "myhost owner/repo - ssh"},
      {"  https://myhost/owner/repo \n", "myhost owner/repo - web"},
      {"\xE2\x80\x83https://myhost/owner/repo", "myhost owner/repo - web"},
      {"https://myhost/owner/my repo", "absent"},
      {"", "absent"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse(c.url)), c.want) << c.url;
}

// Hosts match without regard to case, but otherwise as a whole: a subdomain of ghe.com counts as
// GitHub, while api.github.com and a host with a port attached give no hint.
TEST(RemoteUrls, KindHints) {
  EXPECT_EQ(kind_hint("GitHub.com"), ForgeKind::GitHub);
  EXPECT_EQ(kind_hint("acme.ghe.com"), ForgeKind::GitHub);
  EXPECT_EQ(kind_hint("api.github.com"), std::nullopt);
  EXPECT_EQ(kind_hint("gitlab.com"), ForgeKind::GitLab);
  EXPECT_EQ(kind_hint("codeberg.org"), ForgeKind::Gitea);
  EXPECT_EQ(kind_hint("bitbucket.org"), ForgeKind::Bitbucket);
  EXPECT_EQ(kind_hint("dev.azure.com"), ForgeKind::Azure);
  EXPECT_EQ(kind_hint("github.com:443"), std::nullopt);
  EXPECT_EQ(kind_hint(""), std::nullopt);
  EXPECT_EQ(kind_hint("bbdc.test"), std::nullopt);
}

TEST(RemoteUrls, AzureFormsGiveOneTriple) {
  // The project's space stays percent-encoded and the whole path is lower-cased, so spellings that
  // differ only in case compare equal.
  const AzureRemote want{"dev.azure.com", "contoso/my%20project/web", "contoso"};
  // The organisation comes from the first path segment, from the segment after v3 in the ssh
  // forms, or from the visualstudio.com subdomain. "_git" and "DefaultCollection" drop out of the
  // result.
  std::vector<std::string> same = {
      "https://Contoso@dev.azure.com/Contoso/My%20Project/_git/Web",
      "git@ssh.dev.azure.com:v3/contoso/My%20Project/Web",
      "ssh://git@ssh.dev.azure.com/v3/contoso/my%20project/web",
      "https://contoso.visualstudio.com/My%20Project/_git/Web",
      "https://contoso.visualstudio.com/DefaultCollection/My%20Project/_git/Web",
      "contoso@vs-ssh.visualstudio.com:v3/contoso/My%20Project/Web",
  };
  for (const auto& u : same) {
    auto p = parse(u);
    ASSERT_TRUE(p) << u;
    EXPECT_EQ(azure_canonical(*p), want) << u;
  }
  // With no project before _git, the repository name serves as the project too, hence "web/web".
  auto single = azure_canonical(*parse("https://dev.azure.com/contoso/_git/Web"));
  EXPECT_EQ(single, (AzureRemote{"dev.azure.com", "contoso/web/web", "contoso"}));
  std::vector<std::string> absent = {
      "git@dev.azure.com:contoso/p/_git/r",                       // the cloud host over ssh
      "https://dev.azure.com/contoso/p/r",                        // no _git
      "https://" + std::string(51, 'a') + ".visualstudio.com/p/_git/r",
      "https://dev.azure.com/contoso-/p/_git/r",
      "https://a.b.visualstudio.com/p/_git/r",
      "https://github.com/contoso/p",
  };
  for (const auto& u : absent) {
    auto p = parse(u);
    // These URLs must parse, so that the refusal below comes from azure_canonical and not from
    // parse.
    ASSERT_TRUE(p) << u;
    EXPECT_EQ(azure_canonical(*p), std::nullopt) << u;
  }
}

TEST(SshAliases, RefusedAliasesRunNothingAndAnswersAreKept) {
  std::atomic<int> runs{0};
  Runner counting = [&](const std::vector<std::string>& argv, const std::string& path, std::chrono::milliseconds limit) {
    ++runs;
    // The "--" ends ssh's options, so what follows it is taken as a host name.
    EXPECT_EQ(argv, (std::vector<std::string>{"ssh", "-G", "--", argv.back()}));
    EXPECT_EQ(path, "/opt/tools:/usr/bin");
    EXPECT_EQ(limit, std::chrono::milliseconds(2000));
    return std::optional<std::string>("user git\nhostname real.example.test\nport 22\n");
  };
  // A leading dash or a space is refused before the runner is called, which the count of 0 below
  // confirms.
  EXPECT_EQ(ssh_g_with("-oProxyCommand=x", counting, "/opt/tools:/usr/bin"), std::nullopt);
  EXPECT_EQ(ssh_g_with("my alias", counting, "/opt/tools:/usr/bin"), std::nullopt);
  EXPECT_EQ(runs, 0);
  auto out = ssh_g_with("work-alias-1", counting, "/opt/tools:/usr/bin");
  ASSERT_TRUE(out);
  EXPECT_EQ(ssh_hostname(*out), "real.example.test");
  // No cache object is passed in, so kept answers outlive the call. An alias used here must be one
  // that no earlier test in the process has asked for, or the run counts would be off.
  EXPECT_EQ(ssh_g_with("work-alias-1", counting, "/opt/tools:/usr/bin"), out);
  EXPECT_EQ(runs, 1);

  // A child that takes longer than two seconds gives nothing, and so does asking again. The
  // child would run for ten minutes: an answer at all means the limit stopped it, and it came
  // no sooner than the limit.
  auto hanging = [&](const std::vector<std::string>&, const std::string&, std::chrono::milliseconds limit) {
    ++runs;
    // The child gets its own search path, because the one handed to ssh_g_with below is empty.
    return run_with_limit({"sleep", "600"}, "/usr/bin:/bin", limit);
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ssh_g_with("slow-alias-1", hanging, ""), std::nullopt);
  // The bound sits 100 ms under the 2000 ms limit to leave slack for timing. There is no upper
  // bound, so a loaded machine cannot fail the test by being slow.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  // Asked again, the remembered nothing answers without running the child.
  EXPECT_EQ(ssh_g_with("slow-alias-1", hanging, ""), std::nullopt);
  // One run for work-alias-1 and one for slow-alias-1; the repeated questions added none.
  EXPECT_EQ(runs, 2);
}

TEST(SshAliases, RealSshReportsTheHostOfAnUnconfiguredName) {
  // ssh reads the configuration of the passwd home, not $HOME: a made-up name under the
  // reserved .invalid domain has no entry anywhere and comes back as itself.
  auto out = ssh_g("kivo-no-such-alias.invalid");
  ASSERT_TRUE(out);
  EXPECT_EQ(ssh_hostname(*out), "kivo-no-such-alias.invalid");
  // A non-zero exit and a program that cannot be found give the same empty result as a timeout.
  EXPECT_EQ(run_with_limit({"false"}, "/usr/bin:/bin", std::chrono::milliseconds(2000)), std::nullopt);
  EXPECT_EQ(run_with_limit({"no-such-program-kivo"}, "/usr/bin:/bin", std::chrono::milliseconds(2000)), std::nullopt);
}

}  // namespace
}  // namespace kivo::forge::remote_url
