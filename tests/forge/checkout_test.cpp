// Checking a pull request out with real git: a bare "host" repository holding the pull
// request's head under refs/pull/5/head, and the user's clone "app" beside it.
#include <gtest/gtest.h>

#include <fstream>

#include "../support/git.hpp"
#include "../support/temp_dir.hpp"
#include "forge/checkout/checkout.hpp"

namespace kivo::forge::checkout {
namespace {

namespace fs = std::filesystem;
using testing::git;

std::string out(const fs::path& repo, const std::string& args) {
  auto r = git(repo, args);
  EXPECT_EQ(r.exit_code, 0) << args << ": " << r.out;
  auto s = r.out;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

class Checkout : public ::testing::Test {
 protected:
  void SetUp() override {
    auto work = dirs.path() / "work";
    fs::create_directories(work);
    out(work, "init -q -b main && git commit -q --allow-empty -m First");
    put(work / "login.txt", "old\n");
    out(work, "add -A && git commit -qm Login");
    out(work, "checkout -qb fix/add-login_page");
    for (int i = 1; i <= 3; ++i) {
      put(work / "login.txt", "page " + std::to_string(i) + "\n");
      out(work, "commit -qam 'Step " + std::to_string(i) + "'");
    }
    head = out(work, "rev-parse HEAD");
    out(work, "checkout -q main");
    out(dirs.path(), "clone -q --bare work host.git");
    out(dirs.path() / "host.git", "update-ref refs/pull/5/head " + head);
    out(dirs.path(), "clone -q host.git app");
    app = dirs.path() / "app";
    // A hook of the clone's own: it runs at the top of the tree that was checked out, for a
    // branch of this repository, and never for a fork's.
    put(app / ".git/hooks/post-checkout", "#!/bin/sh\ntouch hook-ran\n");
    fs::permissions(app / ".git/hooks/post-checkout", fs::perms::owner_all);
    t = {app, "origin", "fix/add-login_page", "main", head, std::nullopt, 5, false, local_diff::RefStyle::Pr};
  }
  std::string run(bool worktree, const std::string& name) {
    auto r = checkout(t, worktree, name);
    return r ? "ok " + r->branch : r.error().to_string();
  }

  testing::TempDir dirs;
  fs::path app;
  std::string head;
  CheckoutTarget t;
};

TEST_F(Checkout, BranchModeSwitchesToTheHeadBranchWithItsUpstream) {
  auto preview = info(t);
  ASSERT_TRUE(preview) << preview.error().to_string();
  EXPECT_EQ(preview->branch, "fix/add-login_page");
  EXPECT_EQ(preview->branch_state, "none");
  EXPECT_EQ(preview->current, "main");
  EXPECT_EQ(preview->dirty, 0u);
  EXPECT_FALSE(preview->busy);
  EXPECT_EQ(preview->worktree_path, (dirs.path() / "app-pr-5").string());

  auto done = checkout(t, false, "  fix/add-login_page ");
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(done->branch, "fix/add-login_page");
  EXPECT_EQ(done->sha, head);
  EXPECT_EQ(done->path, app.string());
  EXPECT_EQ(done->upstream, "origin/fix/add-login_page");
  EXPECT_EQ(out(app, "branch --show-current"), "fix/add-login_page");
  EXPECT_EQ(out(app, "rev-parse HEAD"), head);
  EXPECT_TRUE(fs::exists(app / "hook-ran"));
  EXPECT_EQ(info(t)->branch_state, "same");
  // Again on the same branch: nothing to move, allowed.
  EXPECT_EQ(run(false, "fix/add-login_page"), "ok fix/add-login_page");
}

TEST_F(Checkout, AChangedTreeIsRefusedInBranchModeAndWelcomeInAWorktree) {
  put(app / "login.txt", "mine\n");
  put(app / "untracked.txt", "not counted\n");
  EXPECT_EQ(info(t)->dirty, 1u);
  EXPECT_EQ(run(false, "fix/add-login_page"),
            "bad:dirty: 1 changed file. Commit or stash them first, or check out into a new worktree.");
  put(app / "second.txt", "x\n");
  out(app, "add second.txt");
  EXPECT_EQ(run(false, "fix/add-login_page"),
            "bad:dirty: 2 changed files. Commit or stash them first, or check out into a new worktree.");
  // Nothing was stashed or lost.
  EXPECT_EQ(out(app, "stash list"), "");
  EXPECT_EQ(out(app, "branch --show-current"), "main");

  auto done = checkout(t, true, "pr/5");
  ASSERT_TRUE(done) << done.error().to_string();
  auto folder = dirs.path() / "app-pr-5";
  EXPECT_EQ(done->path, folder.string());
  EXPECT_EQ(out(folder, "branch --show-current"), "pr/5");
  EXPECT_EQ(out(folder, "rev-parse HEAD"), head);
  EXPECT_TRUE(fs::exists(folder / "hook-ran"));
  // The next worktree takes the next free folder; the branch is checked out there already.
  EXPECT_EQ(worktree_path(app, 5), dirs.path() / "app-pr-5-2");
  EXPECT_EQ(run(true, "pr/5"), "bad:exists: pr/5 is checked out in " + folder.string() + ". Choose another name.");
}

TEST_F(Checkout, NamesThatWouldTakeOverAnotherBranchAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "bad:invalid branch name \"\""},
      {"-x", "bad:invalid branch name \"-x\""},
      {"a..b", "bad:invalid branch name \"a..b\""},
      {"main", "bad:exists: main is the base or default branch. Choose another name."},
      {"master", "bad:exists: master is the base or default branch. Choose another name."},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(run(false, name), want) << name;
  // The pull request's base, the remote's default branch and the configured first branch are
  // refused as well, in either mode.
  auto base = t.base_ref;
  t.base_ref = "develop";
  out(app, "symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/trunk && git config init.defaultBranch stable");
  for (std::string name : {"develop", "trunk", "stable"})
    EXPECT_EQ(run(true, name), "bad:exists: " + name + " is the base or default branch. Choose another name.") << name;
  t.base_ref = base;
  out(app, "branch someone-else");
  EXPECT_EQ(run(false, "someone-else"), "bad:exists: Branch someone-else already exists. Choose another name.");
  out(app, "branch pr/5-old main && git checkout -q pr/5-old && git commit -q --allow-empty -m Other && git checkout -q main");
  EXPECT_EQ(run(false, "pr/5-old"), "bad:diverged: Branch pr/5-old exists with other commits. Choose another name.");
  // An own branch behind the head moves forward.
  out(app, "branch pr/5-behind " + head + "~2");
  EXPECT_EQ(run(false, "pr/5-behind"), "ok pr/5-behind");
  EXPECT_EQ(out(app, "rev-parse pr/5-behind"), head);

  put(app / ".git/MERGE_HEAD", head + "\n");
  EXPECT_EQ(busy(app), "merge");
  EXPECT_EQ(run(false, "pr/5"), "bad:busy: A merge is in progress in this repository.");
}

TEST_F(Checkout, NoFreeFolderAfterTwentyCandidates) {
  fs::create_directories(dirs.path() / "app-pr-5");
  for (int i = 2; i <= 20; ++i) fs::create_directories(dirs.path() / ("app-pr-5-" + std::to_string(i)));
  EXPECT_FALSE(worktree_path(app, 5));
  EXPECT_FALSE(info(t)->worktree_path);
  EXPECT_EQ(run(true, "pr/5"), "bad:no free folder next to the repository");
  // A fork's pull request is suggested under its number, never the head branch's bare name.
  CheckoutTarget fork = t;
  fork.cross_repo = true;
  EXPECT_EQ(suggest_branch(fork), "pr/5-fix/add-login_page");
  CheckoutTarget on_main = t;
  on_main.head_ref = "main";
  EXPECT_EQ(info(on_main)->branch, "pr/5-main");
}

// The preview's word for a local branch of the suggested name: another's, behind the head,
// off it, or not to be told while the head is not known here.
TEST_F(Checkout, ThePreviewSaysWhatABranchOfTheSuggestedNameHolds) {
  const std::string name = "fix/add-login_page";
  out(app, "branch " + name + " " + head + "~2");
  EXPECT_EQ(info(t)->branch_state, "foreign") << "no upstream: not this pull request's";
  out(app, "branch -q -u origin/" + name + " " + name);
  EXPECT_EQ(info(t)->branch_state, "behind");
  for (std::string unknown : {std::string(), std::string(40, 'f'), std::string("not-a-sha")}) {
    CheckoutTarget unsure = t;
    unsure.head_sha = unknown;
    EXPECT_EQ(info(unsure)->branch_state, "unknown") << unknown;
  }
  // Checked out and behind, it is fast-forwarded where it stands.
  out(app, "checkout -q " + name);
  EXPECT_EQ(run(false, name), "ok " + name);
  EXPECT_EQ(out(app, "rev-parse HEAD"), head);
  EXPECT_EQ(out(app, "branch --show-current"), name);
  EXPECT_EQ(info(t)->branch_state, "same");
  out(app, "commit -q --allow-empty -m Mine && git checkout -q main");
  EXPECT_EQ(info(t)->branch_state, "diverged");
  // The same name for a fork's pull request is never its own.
  CheckoutTarget fork = t;
  fork.cross_repo = true;
  EXPECT_EQ(info(fork)->branch, "pr/5-" + name);
}

// A fork's pull request: its checkout runs no hook, in either mode, and sets no upstream.
TEST_F(Checkout, AForksPullRequestRunsNoHookAndSetsNoUpstream) {
  t.cross_repo = true;
  t.head_repo = "someone/app";
  auto done = checkout(t, false, "pr/5");
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(out(app, "branch --show-current"), "pr/5");
  EXPECT_EQ(out(app, "rev-parse HEAD"), head);
  EXPECT_FALSE(done->upstream);
  EXPECT_FALSE(fs::exists(app / "hook-ran"));
  auto tree = checkout(t, true, "pr/5-tree");
  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_EQ(out(tree->path, "rev-parse HEAD"), head);
  EXPECT_FALSE(fs::exists(fs::path(tree->path) / "hook-ran"));
}

}  // namespace
}  // namespace kivo::forge::checkout
