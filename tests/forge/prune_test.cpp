// The private pull-request refs of a real repository: listing them, telling the stale
// ones, and the pr_refs_prune command counting and deleting them.
#include <future>

#include "../git/support.hpp"
#include "forge/forge.hpp"
#include "forge/private_refs.hpp"

namespace kivo::forge {
namespace {

using namespace kivo::testing;
using local_diff::PrivateRef;
using local_diff::RefStyle;

TEST(PrivateRefs, ListingKeepsOnePairPerPullRequestInGitsOrder) {
  struct Case {
    const char* refs;
    std::vector<PrivateRef> want;
  };
  const Case cases[] = {
      {"refs/kivo/pr/7/head\nrefs/kivo/pr/7/base\nrefs/kivo/az/9/merge\nrefs/kivo/xx/3/head\n",
       {{RefStyle::Pr, 7}, {RefStyle::Az, 9}}},
      {"refs/kivo/mr/1/head\r\nrefs/kivo/bb/2/head\r\nrefs/kivo/bbdc/3/head\r\n",
       {{RefStyle::Mr, 1}, {RefStyle::Bb, 2}, {RefStyle::BbDc, 3}}},
      {"  refs/kivo/pr/+5/head  \n", {{RefStyle::Pr, 5}}},
      {"refs/kivo/pr/18446744073709551615/head\n", {{RefStyle::Pr, 18446744073709551615ull}}},
      // Not numbers: a sign alone, an empty segment, letters, a value past 64 bits, a minus.
      {"refs/kivo/pr/+/head\nrefs/kivo/pr//head\nrefs/kivo/pr/12a/head\n"
       "refs/kivo/pr/18446744073709551616/head\nrefs/kivo/pr/-3/head\n",
       {}},
      // Not private pull-request refs at all.
      {"refs/heads/main\nrefs/kivo/pr\nrefs/kivo/PR/4/head\nrefs/other/pr/4/head\n\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(local_diff::parse_private(c.refs), c.want) << c.refs;
}

TEST(PrivateRefs, StaleWhenNoLinkedProjectUsesTheNumber) {
  const std::vector<PrivateRef> refs = {{RefStyle::Pr, 7}, {RefStyle::Pr, 9}, {RefStyle::Mr, 11}};
  const std::vector<RepoLink> two = {{"github.com", "acme/app"}, {"github.com", "fork/app"}};
  struct Case {
    std::vector<RepoLink> links;
    std::set<std::string> in_use;
    std::vector<PrivateRef> stale;
  };
  const Case cases[] = {
      // An empty set or no links: everything is stale.
      {two, {}, refs},
      {{}, {"github.com/acme/app#7"}, refs},
      // A number in use under either remote's project keeps its refs; the style is not looked at.
      {two, {"github.com/acme/app#7", "github.com/fork/app#11"}, {{RefStyle::Pr, 9}}},
      // Another host or project with the same number does not count.
      {two, {"gitlab.com/acme/app#9", "github.com/acme/other#9"}, refs},
  };
  for (const auto& c : cases) EXPECT_EQ(stale_refs(refs, c.links, c.in_use), c.stale);
}

TEST(KeysInUse, UnknownUntilTheOpenKeysAreReportedThenTheUnionWithDiffs) {
  KeysInUse keys;
  keys.record_diff("github.com/acme/app#3");
  EXPECT_EQ(keys.snapshot(), std::nullopt);
  keys.set_open({"github.com/acme/app#7"});
  EXPECT_EQ(keys.snapshot(), (std::set<std::string>{"github.com/acme/app#3", "github.com/acme/app#7"}));
  keys.set_open({});
  EXPECT_EQ(keys.snapshot(), (std::set<std::string>{"github.com/acme/app#3"}));
}

// An application with the open projects and the code-host state.
class ForgeApp : public StubApp {
 public:
  ForgeApp() { manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(5)))); }
  ForgeState& forge() { return *try_state<ForgeState>(); }
  Result<std::string> call(const std::string& name, Json args) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    inv.window = "main";
    return call_body(inv);
  }
};

class Prune : public ::testing::Test {
 protected:
  void SetUp() override {
    root = t.path() / "proj";
    make_repo(root);
    sh(root, "git branch topic");
    // The pull requests' heads come the way the pull-request diff brings them: fetched
    // from the code host's own refs into the private namespace.
    fs::path host = t / "host.git";
    sh(t.path(), "git init -q --bare host.git");
    sh(root, "git push -q '" + host.string() + "' HEAD:refs/pull/7/head HEAD:refs/pull/70/head");
    for (const char* n : {"7", "70"})
      sh(root, std::string("git fetch -q --no-tags '") + host.string() + "' +refs/pull/" + n + "/head:refs/kivo/pr/" + n +
                   "/head");
    sh(root, "git update-ref refs/kivo/pr/7/base HEAD && git update-ref refs/kivo/az/9/merge HEAD");
    app.open(root);
  }
  Result<std::string> prune(bool dry_run, Json extra = Json::object()) {
    Json args = {{"root", root.string()}, {"repo", ""}, {"dryRun", dry_run}};
    args.update(extra);
    return app.call("pr_refs_prune", std::move(args));
  }
  std::string refs() { return sh(root, "git for-each-ref --format='%(refname)' refs/kivo/ refs/heads/"); }

  TempDir t;
  fs::path root;
  ForgeApp app;
};

TEST_F(Prune, BeforeTheKeysAreKnownEveryRunOnlyCountsAndSaysItIsNotReady) {
  auto before = refs();
  const std::string not_ready = R"({"ready":false,"prs":3,"removable":0,"removed":0})";
  for (bool dry_run : {true, false}) {
    auto r = prune(dry_run);
    ASSERT_TRUE(r) << "dry run " << dry_run << ": " << r.error();
    EXPECT_EQ(*r, not_ready) << "dry run " << dry_run;
    EXPECT_EQ(refs(), before) << "dry run " << dry_run;
  }
  // Recorded diffs alone do not make the set known.
  app.forge().keys_in_use.record_diff("github.com/acme/app#7");
  for (bool dry_run : {true, false}) {
    auto r = prune(dry_run);
    ASSERT_TRUE(r) << "dry run " << dry_run << ": " << r.error();
    EXPECT_EQ(*r, not_ready) << "dry run " << dry_run;
  }
  EXPECT_EQ(refs(), before);
  // The step itself, asked without the set, only counts, dry run or not.
  auto step = lists::prune_repo(root, {}, std::nullopt, false);
  EXPECT_FALSE(step.ready);
  EXPECT_EQ(step.prs, 3u);
  EXPECT_EQ(step.removable + step.removed, 0u);
  EXPECT_EQ(refs(), before);
}

TEST_F(Prune, WithKnownKeysADryRunCountsAndARealRunDeletesOnlyPrivateRefs) {
  app.forge().keys_in_use.set_open({"github.com/acme/app#7"});
  auto before = refs();
  // No remote of this repository is linked to a code-host project, so every pull request's
  // refs are stale.
  auto dry = prune(true);
  ASSERT_TRUE(dry) << dry.error();
  EXPECT_EQ(*dry, R"({"ready":true,"prs":3,"removable":3,"removed":0})");
  EXPECT_EQ(refs(), before);

  auto real = prune(false);
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(*real, R"({"ready":true,"prs":3,"removable":3,"removed":3})");
  EXPECT_EQ(refs(), "refs/heads/main\nrefs/heads/topic\n");
  EXPECT_EQ(slurp(root / "README.md"), "hello\n");
  EXPECT_EQ(*prune(true), R"({"ready":true,"prs":0,"removable":0,"removed":0})");
}

TEST_F(Prune, LinkedProjectsKeepTheRefsOfPullRequestsInUse) {
  auto dry = lists::prune_repo(root, {{"github.com", "acme/app"}}, std::set<std::string>{"github.com/acme/app#70"}, true);
  EXPECT_TRUE(dry.ready);
  EXPECT_EQ(dry.prs, 3u);
  EXPECT_EQ(dry.removable, 2u);
  EXPECT_EQ(dry.removed, 0u);
  auto real = lists::prune_repo(root, {{"github.com", "acme/app"}}, std::set<std::string>{"github.com/acme/app#70"}, false);
  EXPECT_EQ(real.removed, 2u);
  // Pull request 70's refs stay; 7's, whose prefix is a prefix of 70's, went.
  EXPECT_EQ(refs(), "refs/heads/main\nrefs/heads/topic\nrefs/kivo/pr/70/head\n");
}

TEST_F(Prune, CleanupDeletesEveryRefOfOnePullRequestAndNothingElse) {
  ASSERT_TRUE(local_diff::cleanup(root, RefStyle::Pr, 7));
  EXPECT_EQ(refs(), "refs/heads/main\nrefs/heads/topic\nrefs/kivo/az/9/merge\nrefs/kivo/pr/70/head\n");
  // A pull request without refs is a success that deletes nothing.
  EXPECT_TRUE(local_diff::cleanup(root, RefStyle::Mr, 7));
  EXPECT_EQ(local_diff::list_private(root), (std::vector<PrivateRef>{{RefStyle::Az, 9}, {RefStyle::Pr, 70}}));
  // Outside a repository the listing is empty and the cleanup fails.
  fs::create_directories(t / "plain");
  EXPECT_TRUE(local_diff::list_private(t / "plain").empty());
  EXPECT_FALSE(local_diff::cleanup(t / "plain", RefStyle::Pr, 7));
}

TEST_F(Prune, ArgumentsAndProjectChecks) {
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"root", "/not/open"}, {"repo", ""}, {"dryRun", true}}, "project not open: /not/open"},
      {{{"root", "/not/open"}, {"repo", ""}, {"dryRun", false}}, "project not open: /not/open"},
      {{{"root", root.string()}, {"repo", "nope"}, {"dryRun", true}}, ""},
      {{{"root", root.string()}, {"repo", "nope"}, {"dryRun", false}}, "repository not found: nope"},
      {{{"root", root.string()}, {"repo", ""}}, "invalid args `dryRun` for command `pr_refs_prune`"},
      {{{"root", root.string()}, {"repo", ""}, {"dryRun", nullptr}}, "invalid args `dryRun` for command `pr_refs_prune`"},
      {{{"root", root.string()}, {"dryRun", true}}, "invalid args `repo` for command `pr_refs_prune`"},
  };
  for (const auto& c : cases) {
    auto r = app.call("pr_refs_prune", c.args);
    ASSERT_FALSE(r) << c.args.dump() << " answered " << *r;
    if (c.error.empty()) EXPECT_FALSE(r.error().empty());
    else EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
}

TEST_F(Prune, TheGroupAnswersThroughTheBlockingPoolWithTheKeysInOrder) {
  auto capture = std::make_shared<Capture>();
  auto answer = capture->promise.get_future();
  shell::Invocation inv;
  inv.name = "pr_refs_prune";
  inv.args = {{"root", root.string()}, {"repo", ""}, {"dryRun", true}};
  inv.app = &app;
  inv.responder = capture;
  ASSERT_TRUE(handler(inv));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), (std::pair<bool, std::string>{true, R"({"ready":false,"prs":3,"removable":0,"removed":0})"}));
  shell::Invocation other;
  other.name = "pr_no_such_command";
  EXPECT_FALSE(handler(other));
}

}  // namespace
}  // namespace kivo::forge
