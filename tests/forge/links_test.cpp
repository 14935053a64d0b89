// Repository links of real clones: which code-host project each remote names, the clone that
// serves a pull request, the pr_repos_resolve command, and the clean-up of private refs of
// pull requests that closed.
#include <fmt/format.h>

#include "../git/support.hpp"
#include "forge/forge.hpp"
#include "forge/links.hpp"
#include "forge/pr/web.hpp"
#include "forge/state.hpp"

namespace kivo::forge {
namespace {

using namespace kivo::testing;
using local_diff::PrivateRef;
using local_diff::RefStyle;
using model::ForgeAccount;
using model::ForgeKind;

// Builds an account in memory only; nothing is stored and no host is asked. The base path and
// organisation matter only for the hosts that use them, so they default to none.
ForgeAccount account(std::string id, ForgeKind kind, std::string host, std::string base_path = "",
                     std::optional<std::string> org = std::nullopt) {
  auto a = ForgeAccount::draft(std::move(id), kind, std::move(host));
  a.base_path = std::move(base_path);
  a.org = std::move(org);
  return a;
}

// `ssh -G` for the alias "work" names the real host; every other alias is unknown.
std::optional<std::string> fake_ssh(std::string_view alias) {
  // The mixed case is deliberate input: the link must still come out as "github.com" and match the
  // account of that host.
  if (alias == "work") return std::string("user git\nhostname GitHub.com\nport 22\n");
  // This answer is no valid host name, so the alias itself has to remain the host, as the "odd"
  // case below expects.
  if (alias == "odd") return std::string("hostname bad host!\n");
  return std::nullopt;
}

TEST(Links, EachRemoteBecomesAHostAndProjectOfItsCodeHost) {
  // One account each for GitHub, a Data Center server with a port and a base path, and Azure
  // DevOps with an organisation. There is none for gitlab.com, which shows that a kind can be
  // known without an account.
  const std::vector<ForgeAccount> accounts = {
      account("gh", ForgeKind::GitHub, "github.com"),
      account("dc", ForgeKind::BitbucketDc, "bbdc.test:7990", "/bitbucket"),
      account("az", ForgeKind::Azure, "dev.azure.com", "", "contoso"),
  };
  struct Case {
    std::string url;
    std::string host, project;
    std::optional<std::string> account;
    std::optional<ForgeKind> kind;
    std::optional<std::string> org;
  };
  // For https the default port 443 is dropped, while 8080 stays part of the host; the port of an
  // ssh address is dropped altogether. A Data Center address without a port takes the account's
  // host with 7990, but one with port 8000 is another server and keeps its plain path. The project
  // key is put in capitals there, "proj" to "PROJ", and the repository name is left as it is.
  const Case cases[] = {
      {"https://github.com/acme/app.git", "github.com", "acme/app", "gh", ForgeKind::GitHub, {}},
      {"https://github.com:443/acme/app", "github.com", "acme/app", "gh", ForgeKind::GitHub, {}},
      {"http://git.test:8080/team/tool.git", "git.test:8080", "team/tool", {}, {}, {}},
      {"git@work:acme/app.git", "github.com", "acme/app", "gh", ForgeKind::GitHub, {}},
      {"git@odd:acme/app.git", "odd", "acme/app", {}, {}, {}},
      {"ssh://git@gitlab.com:2222/group/sub/app.git", "gitlab.com", "group/sub/app", {}, ForgeKind::GitLab, {}},
      // Data Center: the web form needs the server's base path and "/scm/"; ssh matches without ports.
      {"http://bbdc.test/bitbucket/scm/proj/repo.git", "bbdc.test:7990", "PROJ/repo", "dc", ForgeKind::BitbucketDc, {}},
      {"http://bbdc.test:7990/bitbucket/scm/proj/repo.git", "bbdc.test:7990", "PROJ/repo", "dc", ForgeKind::BitbucketDc, {}},
      {"http://bbdc.test:8000/bitbucket/scm/proj/repo.git", "bbdc.test:8000", "bitbucket/scm/proj/repo", {}, {}, {}},
      {"ssh://git@bbdc.test:7999/proj/repo.git", "bbdc.test:7990", "PROJ/repo", "dc", ForgeKind::BitbucketDc, {}},
      {"http://bbdc.test/scm/proj/repo.git", "bbdc.test", "scm/proj/repo", {}, {}, {}},
      // Azure DevOps: the organisation in lower case leads the project text, its segments as the host spells them.
      {"https://Contoso@dev.azure.com/Contoso/Web/_git/Site", "dev.azure.com", "contoso/web/site", "az", ForgeKind::Azure, "contoso"},
      {"git@ssh.dev.azure.com:v3/contoso/Web/Site", "dev.azure.com", "contoso/web/site", "az", ForgeKind::Azure, "contoso"},
      {"https://contoso.visualstudio.com/DefaultCollection/Web/_git/Site", "dev.azure.com", "contoso/web/site", "az",
       ForgeKind::Azure, "contoso"},
  };
  for (const auto& c : cases) {
    // Each address is the only remote of its call, so exactly one link must come back before
    // links[0] may be read.
    auto links = links_for_repo("/p", "", {{"origin", c.url}}, accounts, &fake_ssh);
    ASSERT_EQ(links.size(), 1u) << c.url;
    const auto& l = links[0];
    EXPECT_EQ(l.host, c.host) << c.url;
    EXPECT_EQ(l.project, c.project) << c.url;
    EXPECT_EQ(l.account_id, c.account) << c.url;
    EXPECT_EQ(l.kind, c.kind) << c.url;
    EXPECT_EQ(l.org, c.org) << c.url;
    EXPECT_EQ(l.remote, "origin");
  }
  // An address that cannot be read gives no link at all, not one with empty fields.
  EXPECT_TRUE(links_for_repo("/p", "", {{"origin", "not a url"}}, accounts, &fake_ssh).empty());
}

TEST(Links, UpstreamComesFirstThenOriginThenTheRestInGitsOrder) {
  // The listing starts with "fork" on purpose: upstream and origin must move ahead of it, while
  // fork and mirror keep their order.
  auto links = links_for_repo("/p", "sub", {{"fork", "https://github.com/me/a"}, {"origin", "https://github.com/me/b"},
                                            {"upstream", "https://github.com/acme/c"}, {"mirror", "https://github.com/x/d"}},
                              {}, &fake_ssh);
  std::vector<std::string> order;
  for (auto& l : links) order.push_back(l.remote);
  EXPECT_EQ(order, (std::vector<std::string>{"upstream", "origin", "fork", "mirror"}));
  // No account was passed, so accountId is written as null, yet the kind is still known from the
  // host.
  EXPECT_EQ(model::to_json(links[0]).dump(),
            R"({"root":"/p","repo":"sub","remote":"upstream","host":"github.com","kind":"github","accountId":null,"project":"acme/c"})");
}

TEST(Links, AServerAccountOfAzureDevOpsGivesItsOrganisation) {
  // The base path is "/tfs/main" and the address says "/tfs/Main", so the match has to ignore
  // case. What follows the base path gives project and repository, and the organisation is the
  // account's own.
  const std::vector<ForgeAccount> accounts = {account("srv", ForgeKind::Azure, "azure.test", "/tfs/main", "main")};
  auto links = links_for_repo("/p", "", {{"origin", "https://azure.test/tfs/Main/Web/_git/Site"}}, accounts, &fake_ssh);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].project, "main/web/site");
  EXPECT_EQ(links[0].org, "main");
  EXPECT_EQ(links[0].account_id, "srv");
}

// A legacy Visual Studio address may name the default collection first, in any letter case.
TEST(Links, TheDefaultCollectionOfALegacyAddressIsSkippedInAnyCase) {
  for (const char* first : {"defaultcollection", "DEFAULTCOLLECTION", "DefaultCollection"}) {
    // The organisation is taken from the host name and put in lower case. With no accounts in the
    // call, the address alone has to supply it.
    auto url = fmt::format("https://Contoso.visualstudio.com/{}/Web/_git/Site", first);
    auto links = links_for_repo("/p", "", {{"origin", url}}, {}, &fake_ssh);
    ASSERT_EQ(links.size(), 1u) << url;
    EXPECT_EQ(links[0].project, "contoso/web/site") << url;
    EXPECT_EQ(links[0].org, "contoso") << url;
  }
  // Without it the first segment is the project.
  auto links = links_for_repo("/p", "", {{"origin", "https://contoso.visualstudio.com/_git/Site"}}, {}, &fake_ssh);
  ASSERT_EQ(links.size(), 1u);
  // With only "_git/Site" in the path, the one name serves as both project and repository.
  EXPECT_EQ(links[0].project, "contoso/site/site");
}

// A private ref is stale only when its number is open under none of the repository's links;
// with no links, or nothing open, every ref is.
TEST(Links, AStaleRefIsOpenUnderNoneOfTheLinks) {
  // Both styles of ref are mixed in, and the numbers differ so that each result shows which ref it
  // came from.
  const std::vector<PrivateRef> refs = {{RefStyle::Pr, 1}, {RefStyle::Mr, 2}, {RefStyle::Pr, 3}, {RefStyle::Pr, 4}};
  const std::vector<RepoLink> links = {{"github.com", "acme/app"}, {"github.com", "me/app"}};
  struct Case {
    std::set<std::string> open;
    std::vector<RepoLink> links;
    std::vector<PrivateRef> stale;
  };
  // In the third case 1 is open under the first link and 2 under the second, so either link is
  // enough to keep a ref. In the last case only 3 is kept: number 4 is open on another host, and
  // number 1 under a project that is not linked.
  const Case cases[] = {
      {{}, links, refs},
      {{"github.com/acme/app#1", "github.com/me/app#2"}, {}, refs},
      {{"github.com/acme/app#1", "github.com/me/app#2"}, links, {{RefStyle::Pr, 3}, {RefStyle::Pr, 4}}},
      {{"github.com/acme/app#3", "gitlab.com/acme/app#4", "github.com/other/app#1"}, links,
       {{RefStyle::Pr, 1}, {RefStyle::Mr, 2}, {RefStyle::Pr, 4}}},
  };
  // Comparing the vectors also checks that stale refs come back in the order they were given.
  for (const auto& c : cases) EXPECT_EQ(stale_refs(refs, c.links, c.open), c.stale);
}

// A real repository with two remotes and private refs for three numbers, opened as a project in an
// app that has no accounts.
class Clone : public ::testing::Test {
 protected:
  void SetUp() override {
    root = t.path() / "proj";
    make_repo(root);
    // The remotes are only entered in the configuration; nothing is fetched from them.
    sh(root, "git remote add origin https://github.com/me/app.git && git remote add upstream https://github.com/acme/app.git");
    // Number 7 has both a head and a base, so cleaning it up has to remove two refs. All of them
    // point at the existing commit, because update-ref needs a real object.
    for (const char* r : {"refs/kivo/pr/7/head", "refs/kivo/pr/7/base", "refs/kivo/pr/8/head", "refs/kivo/mr/9/head"})
      sh(root, std::string("git update-ref ") + r + " HEAD");
    app.manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(5))));
    // Opening has to follow the creation of the repository; the commands below refuse or ignore a
    // root that is not open.
    app.open(root);
  }
  Result<std::string> call(const std::string& name, Json args) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = &app;
    inv.window = "main";
    return call_body(inv);
  }
  // Lists the branches along with the private refs, so each check also shows that no branch was
  // touched. Git sorts by ref name, which puts refs/heads/ first.
  std::string refs(const fs::path& dir) { return sh(dir, "git for-each-ref --format='%(refname)' refs/kivo/ refs/heads/"); }

  TempDir t;
  fs::path root;
  StubApp app;
};

TEST_F(Clone, TheCloneThatServesAPullRequestIsFoundByItsLinks) {
  // The key spells the owner in capitals while the remote has it in lower case; the two must still
  // match.
  auto key = *model::PrKey::parse("github.com/ACME/app#7");
  auto target = local_target(app, root.string(), "", key, {});
  ASSERT_TRUE(target);
  EXPECT_EQ(target->remote, "upstream");
  // Both sides are made canonical because the temporary directory may be reached through a
  // symbolic link.
  EXPECT_EQ(fs::canonical(target->dir), fs::canonical(root));
  // The same project and number on another host is a different pull request, so no clone serves
  // it.
  EXPECT_FALSE(local_target(app, root.string(), "", *model::PrKey::parse("gitlab.com/acme/app#7"), {}));
  EXPECT_FALSE(local_target(app, "/not/open", "", key, {}));
}

TEST_F(Clone, AWebLinkIsRefusedWithoutAnAccountOfTheKeysHost) {
  // The fixture adds no account, so even a correct key on a known host is refused.
  auto none = call("pr_web_url", {{"key", "github.com/acme/app#7"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "bad:no account for github.com");
  // This host has no account either, yet the error speaks of the key, so the key has to be read
  // before an account is looked for.
  auto bad = call("pr_web_url", {{"key", "github.com/acme"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "bad:invalid pull request key \"github.com/acme\"");
}

TEST_F(Clone, ResolvingAProjectAnswersTheLinksOfEveryRepository) {
  auto answer = call("pr_repos_resolve", {{"root", root.string()}});
  ASSERT_TRUE(answer) << answer.error();
  auto links = Json::parse(*answer);
  // One repository with two remotes gives two links.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0]["remote"], "upstream");
  EXPECT_EQ(links[0]["project"], "acme/app");
  EXPECT_EQ(links[1]["remote"], "origin");
  // A root that is not open is an error, not an empty list.
  auto closed = call("pr_repos_resolve", {{"root", "/not/open"}});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "bad:project not open: /not/open");
}

// A repository whose remotes cannot be listed is passed over when another one has links; when
// none has any, the first failure is the answer, named after its repository.
TEST_F(Clone, AProjectsLinksSurviveARepositoryWhoseRemotesCannotBeRead) {
  for (const char* name : {"broken", "worse"}) {
    fs::create_directories(root / name);
    // A .git file with unreadable content makes git fail right there. In a plain directory git
    // would walk upwards and answer with the remotes of the repository around it.
    spit(root / name / ".git", "not a git file\n");
  }
  // The empty name is the root repository itself. It stands between the two failing ones, so a
  // failure before it and one after it are both passed over.
  auto both = links_for_project(root, root.string(), {"broken", "", "worse"}, {}, &fake_ssh);
  ASSERT_TRUE(both) << both.error();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].remote, "upstream");
  // "worse" comes first in the list and so names the error, though "broken" fails as well.
  auto none = links_for_project(root, root.string(), {"worse", "missing", "broken"}, {}, &fake_ssh);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("worse: ")) << none.error();
  // Something must follow the prefix, so the reason for the failure is not lost.
  EXPECT_GT(none.error().size(), std::string_view("worse: ").size());
  // A repository that does not resolve is skipped without a trace.
  auto skipped = links_for_project(root, root.string(), {"missing"}, {}, &fake_ssh);
  // A directory that does not exist counts as neither a link nor a failure, so the call succeeds
  // with an empty list.
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_TRUE(skipped->empty());
}

TEST_F(Clone, CleanUpDeletesOnlyThePrivateRefsOfPullRequestsNoLongerOpen) {
  // Passes both arguments as raw JSON so that a test can also give null for the roots.
  auto cleanup = [&](Json open, Json roots) { return call("pr_refs_cleanup", {{"open", open}, {"roots", roots}}); };
  // Pull request 8 is open under the upstream project; 7 is not, and 9 (of no linked project) neither.
  auto r = cleanup({"github.com/acme/app#8"}, {root.string()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "null");
  // Both refs of 7 and the one of 9 are gone, while 8 and the branch remain.
  EXPECT_EQ(refs(root), "refs/heads/main\nrefs/kivo/pr/8/head\n");
  // The open set is now known, so pruning runs: a dry run counts and deletes nothing.
  auto dry = call("pr_refs_prune", {{"root", root.string()}, {"repo", ""}, {"dryRun", true}});
  ASSERT_TRUE(dry) << dry.error();
  // One pull request still has refs, and since 8 is open none of them can be removed.
  EXPECT_EQ(*dry, R"({"ready":true,"prs":1,"removable":0,"removed":0})");
  ASSERT_TRUE(cleanup(Json::array(), nullptr));
  EXPECT_EQ(refs(root), "refs/heads/main\nrefs/kivo/pr/8/head\n");  // no roots: only the registry's clones
  // With nothing open the last private ref goes too, and a root that is not open does not make the
  // call fail.
  ASSERT_TRUE(cleanup(Json::array(), {root.string(), "/not/open"}));
  EXPECT_EQ(refs(root), "refs/heads/main\n");
  // Only refs are deleted; the files of the working tree stay as they were.
  EXPECT_EQ(slurp(root / "README.md"), "hello\n");
}

TEST_F(Clone, CleanUpSweepsTheClonesTheLocalDiffsRecorded) {
  // This clone is neither opened in the app nor passed as a root, so the clean-up can reach it
  // only through the entries in local_refs.
  fs::path other = t.path() / "elsewhere";
  make_repo(other);
  sh(other, "git update-ref refs/kivo/pr/5/head HEAD && git update-ref refs/kivo/pr/6/head HEAD");
  auto& forge = *app.try_state<ForgeState>();
  forge.local_refs.add("github.com/acme/app#5", {other, 5, RefStyle::Pr});
  // The same directory spelled another way, which must not become a second entry; the count of 1
  // below depends on it.
  forge.local_refs.add("github.com/acme/app#5", {other / ".", 5, RefStyle::Pr});
  forge.local_refs.add("github.com/acme/app#6", {other, 6, RefStyle::Pr});
  EXPECT_EQ(forge.local_refs.of("github.com/acme/app#5").size(), 1u);
  ASSERT_TRUE(call("pr_refs_cleanup", {{"open", {"github.com/acme/app#6"}}}));
  EXPECT_EQ(refs(other), "refs/heads/main\nrefs/kivo/pr/6/head\n");
  // The entry goes together with its ref, while the one for the open pull request 6 stays for the
  // next clean-up.
  EXPECT_TRUE(forge.local_refs.of("github.com/acme/app#5").empty());
  EXPECT_EQ(forge.local_refs.of("github.com/acme/app#6").size(), 1u);
  // A bare string in place of the list is refused, not read as a list of one.
  auto bad = call("pr_refs_cleanup", {{"open", "github.com/acme/app#6"}});
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

TEST(WebLinks, EachHostsPageOfThePullRequestAndNothingElsewhere) {
  using model::ForgeKind;
  // An expected error is written with a leading "!", so one column can hold both addresses and
  // errors.
  struct Case {
    ForgeKind kind;
    const char* key;
    const char* base;
    const char* want;  // or "!error"
  };
  // For an Azure server the base path takes the place of the organisation, so "org" is missing
  // from its address, while dev.azure.com keeps it. Data Center splits the project at the first
  // slash, which makes "a" the project and "b/c" the repository. The base "@evil.test" would turn
  // "bbdc.test" into a user name in front of a foreign host, so the finished address is refused.
  const Case cases[] = {
      {ForgeKind::GitHub, "github.com/o/r#12", "", "https://github.com/o/r/pull/12"},
      {ForgeKind::GitLab, "gitlab.com/g/sub/app#3", "", "https://gitlab.com/g/sub/app/-/merge_requests/3"},
      {ForgeKind::Gitea, "gitea.test:3000/o/r#4", "", "https://gitea.test:3000/o/r/pulls/4"},
      {ForgeKind::Bitbucket, "bitbucket.org/team/app#5", "", "https://bitbucket.org/team/app/pull-requests/5"},
      {ForgeKind::Azure, "dev.azure.com/org/proj/repo#6", "", "https://dev.azure.com/org/proj/_git/repo/pullrequest/6"},
      {ForgeKind::Azure, "azure.test/org/proj/repo#6", "/tfs/main", "https://azure.test/tfs/main/proj/_git/repo/pullrequest/6"},
      {ForgeKind::Azure, "azure.test/org/proj#6", "", "!bad:invalid Azure DevOps project"},
      {ForgeKind::BitbucketDc, "bbdc.test/a/b/c#7", "/bb", "https://bbdc.test/bb/projects/a/repos/b/c/pull-requests/7/overview"},
      {ForgeKind::BitbucketDc, "bbdc.test/PROJ/app#7", "@evil.test", "!bad:refused to open a non-https or foreign URL"},
  };
  for (const auto& c : cases) {
    auto key = model::PrKey::parse(c.key);
    ASSERT_TRUE(key) << c.key;
    auto r = pr::web_url_at(c.kind, *key, c.base);
    EXPECT_EQ(r ? *r : "!" + r.error().to_string(), c.want) << c.key;
  }
  // Hosts the key reader would refuse, met as they stand: the address must name the key's host
  // exactly as written, so a host the URL reader rewrites is refused.
  const std::pair<const char*, const char*> hosts[] = {
      {"GitHub.com", "!bad:refused to open a non-https or foreign URL"},
      {"github.com:443", "!bad:refused to open a non-https or foreign URL"},
      {"me@github.com", "!bad:refused to open a non-https or foreign URL"},
      {"github.example:8443", "https://github.example:8443/o/r/pull/1"},
      {"git hub.com", "!bad:invalid URL"},
  };
  for (const auto& [host, want] : hosts) {
    // The key is filled in directly because parsing would already stop some of these hosts.
    model::PrKey key{host, "o/r", 1};
    auto r = pr::web_url_at(ForgeKind::GitHub, key, "");
    EXPECT_EQ(r ? *r : "!" + r.error().to_string(), want) << host;
  }
}

}  // namespace
}  // namespace kivo::forge
