// The operation executor, row by row, and the reading of its requests.
#include "git/requests.hpp"
#include "support.hpp"

namespace kivo::git {
namespace {

using namespace kivo::testing;

// Runs git operations against a real repository in a temporary directory, through the same command
// body that answers "git_op". A test sends an operation with ok() or err(), which also assert the
// outcome, and then reads the repository with plain git, so the executor is never checked by its
// own word. Steps within one test build on each other's commits, branches and files, so their
// order matters; between tests nothing is shared, as googletest makes a new fixture for each. The
// GitRequests tests below need no repository: they hand JSON straight to the readers.
class GitOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The project is a folder below the temporary directory, not the directory itself, which
    // leaves room beside it for the bare remote and the second clone of the remotes test.
    root = t.path() / "proj";
    make_repo(root);
    // Holds the root under the label "main", the same window label StubApp::call puts into each
    // invocation.
    app.open(root);
  }
  // An empty "repo" addresses the repository at the root itself. One nested below it is named by
  // its path from the root, as "solo" is further down, and has to go through app.call directly.
  Result<OJson> op(Json o) { return app.call("git_op", {{"root", root.string()}, {"repo", ""}, {"op", std::move(o)}}); }
  // Uses EXPECT, not ASSERT, because a fatal assertion cannot stand in a function that returns a
  // value. After a failure the caller gets an empty string and the test runs on. The answer has to
  // be a JSON string, or get() throws.
  std::string ok(Json o) {
    auto r = op(o);
    EXPECT_TRUE(r) << o.dump() << ": " << r.error();
    return r ? r->get<std::string>() : std::string();
  }
  // The mirror of ok(): an operation that succeeds unexpectedly fails here and returns an empty
  // text, so a comparison with the expected sentence fails too.
  std::string err(Json o) {
    auto r = op(o);
    EXPECT_FALSE(r) << o.dump() << " succeeded";
    return r ? std::string() : r.error();
  }
  // The output keeps its final newline, hence the "\n" in the comparisons and the substr(0, 40)
  // wherever a bare hash is needed. A command that exits with an error fails the test through
  // sh().
  std::string git(const std::string& cmd) { return sh(root, "git " + cmd); }
  // Declared first and so destroyed last: the directory object outlives the application that holds
  // a project inside it.
  TempDir t;
  fs::path root;
  StubApp app;
};

// The wording is compared exactly, so changing a refusal means changing its row. Some rows rest on
// the state of the fresh repository: it has no remote, and main has no upstream.
TEST_F(GitOps, Refusals) {
  struct Case {
    Json op;
    std::string error;
  };
  // In a row, {"paths", {"a", ""}} is a key with a list of two strings. The first undoCommit row
  // runs git while the table is built: its all-zero "expect" cannot match HEAD, and the message
  // must quote the first 7 digits of the real one.
  std::vector<Case> cases = {
      {{{"op", "stage"}, {"paths", {"a", ""}}}, "empty path"},
      {{{"op", "stage"}, {"paths", {"../x"}}}, "path outside project"},
      {{{"op", "unstage"}, {"paths", {"/abs"}}}, "path outside project"},
      {{{"op", "discard"}}, "nothing to discard"},
      {{{"op", "discard"}, {"untracked", {"../up"}}}, "path outside project"},
      {{{"op", "commit"}, {"message", " \n "}}, "commit message is empty"},
      {{{"op", "checkout"}, {"target", "--orphan"}}, "invalid revision: --orphan"},
      {{{"op", "checkoutTrack"}, {"remoteBranch", "origin/x"}, {"name", "-b"}}, "invalid name: -b"},
      {{{"op", "branchCreate"}, {"name", "a..b"}}, "invalid name: a..b"},
      {{{"op", "branchCreate"}, {"name", "ok"}, {"from", "-x"}}, "invalid revision: -x"},
      {{{"op", "branchRename"}, {"from", "main"}, {"to", "x y"}}, "invalid name: x y"},
      {{{"op", "branchDelete"}, {"name", "HEAD"}}, "invalid name: HEAD"},
      {{{"op", "branchSetUpstream"}, {"name", "main"}, {"upstream", "-u"}}, "invalid revision: -u"},
      {{{"op", "remoteBranchDelete"}, {"remote", "--upload-pack=x"}, {"branch", "b"}}, "invalid remote name: --upload-pack=x"},
      {{{"op", "merge"}, {"target", "-s"}}, "invalid revision: -s"},
      {{{"op", "rebase"}, {"onto", "--exec=x"}}, "invalid revision: --exec=x"},
      {{{"op", "abort"}, {"state", "bisect"}}, "cannot abort bisect"},
      {{{"op", "continue"}, {"state", "x"}}, "cannot continue x"},
      {{{"op", "reset"}, {"target", "-p"}, {"mode", "hard"}}, "invalid revision: -p"},
      {{{"op", "undoCommit"}, {"expect", "0000000000000000000000000000000000000000"}},
       "Nothing was undone: HEAD has moved since that commit (it is now " + git("rev-parse --short=7 HEAD").substr(0, 7) + ")."},
      {{{"op", "undoCommit"}, {"to", "nosuch"}}, "unknown commit: nosuch"},
      {{{"op", "remoteAdd"}, {"name", "o"}, {"url", "--upload-pack=touch x"}}, "invalid URL"},
      {{{"op", "remoteSetUrl"}, {"name", "o/x"}, {"url", "u"}}, "invalid remote name: o/x"},
      {{{"op", "remoteRename"}, {"from", "a"}, {"to", ".b"}}, "invalid remote name: .b"},
      {{{"op", "remoteRemove"}, {"name", ""}}, "invalid remote name: "},
      {{{"op", "fetch"}, {"remote", "-x"}}, "invalid remote name: -x"},
      {{{"op", "pull"}, {"remote", "origin"}, {"branch", "a:b"}}, "invalid name: a:b"},
      {{{"op", "push"}, {"setUpstream", true}}, "no remote configured"},
      {{{"op", "push"}, {"branch", "main"}}, "main has no upstream branch on a remote; publish it first"},
      {{{"op", "push"}, {"remote", "origin"}, {"branch", "--all"}}, "invalid name: --all"},
      {{{"op", "stashPush"}, {"paths", {""}}}, "empty path"},
      {{{"op", "tagCreate"}, {"name", "v1^"}}, "invalid name: v1^"},
      {{{"op", "tagDelete"}, {"name", "x.lock"}}, "invalid name: x.lock"},
      {{{"op", "tagPush"}, {"remote", "o"}, {"name", "-f"}}, "invalid name: -f"},
      {{{"op", "tagDeleteRemote"}, {"remote", "a b"}, {"name", "v"}}, "invalid remote name: a b"},
      {{{"op", "cherryPick"}, {"sha", "-n"}}, "invalid revision: -n"},
      {{{"op", "revert"}, {"sha", "a b"}}, "invalid revision: a b"},
  };
  // HEAD and the porcelain status together show a moved branch as well as a touched index or
  // working tree. They are compared once after the whole loop, so a difference does not tell which
  // row caused it.
  std::string before = git("rev-parse HEAD") + git("status --porcelain");
  for (const auto& c : cases) EXPECT_EQ(err(c.op), c.error) << c.op.dump();
  EXPECT_EQ(git("rev-parse HEAD") + git("status --porcelain"), before);
}

// One long story on a single repository; a step inserted or removed shifts what HEAD~1 and the
// staged files mean further down.
TEST_F(GitOps, StageCommitUndoAndBranches) {
  spit(root / "a.txt", "a\n");
  spit(root / "b.txt", "b\n");
  ok({{"op", "stage"}, {"paths", {"a.txt"}}});
  EXPECT_EQ(git("diff --cached --name-only"), "a.txt\n");
  // An empty list stands for everything, here and in the stage two lines on. It is written
  // Json::array() because empty braces would not make an array.
  ok({{"op", "unstage"}, {"paths", Json::array()}});
  EXPECT_EQ(git("diff --cached --name-only"), "");
  ok({{"op", "stage"}, {"paths", Json::array()}});
  std::string committed = ok({{"op", "commit"}, {"message", "  add files \n"}});
  EXPECT_NE(committed.find("add files"), std::string::npos);
  std::string head = git("rev-parse HEAD");
  // A blank message is refused for a plain commit but allowed when amending, where the old message
  // stays, as the next check shows.
  ok({{"op", "commit"}, {"message", ""}, {"amend", true}});
  EXPECT_EQ(git("log -1 --format=%s"), "add files\n");
  // Amending replaces the commit, so the hash read before it is stale and would not pass as
  // "expect".
  head = git("rev-parse HEAD");
  // "expect" must be the current HEAD or nothing is undone. rev-parse prints 40 digits and a
  // newline, and the cut drops the newline.
  ok({{"op", "undoCommit"}, {"expect", head.substr(0, 40)}});
  // Undoing takes the commit away but leaves its changes staged; both files show that the earlier
  // stage with an empty list took b.txt along.
  EXPECT_EQ(git("diff --cached --name-only"), "a.txt\nb.txt\n");
  ok({{"op", "commit"}, {"message", "again"}, {"all", true}});

  ok({{"op", "branchCreate"}, {"name", "feature/x"}, {"checkout", true}});
  EXPECT_EQ(git("branch --show-current"), "feature/x\n");
  // Back to main before the rename, so the branch renamed is not the one checked out.
  ok({{"op", "checkout"}, {"target", "main"}});
  ok({{"op", "branchRename"}, {"from", "feature/x"}, {"to", "feature/y"}});
  // Stays untracked through the following steps until the discard of "untracked" removes it.
  spit(root / "m.txt", "m\n");
  ok({{"op", "branchCreate"}, {"name", "side"}, {"from", "HEAD~1"}});
  // The conditional turns success into false, so this line expects the deletion to succeed.
  // Without force that works because feature/y has no commit that main lacks.
  EXPECT_FALSE(op({{"op", "branchDelete"}, {"name", "feature/y"}, {"force", false}}) ? false : true);
  // A message of blanks counts as none and gives a lightweight tag, while v2 with a real message
  // becomes annotated; the loop below tells them apart by that.
  ok({{"op", "tagCreate"}, {"name", "v1"}, {"message", "  "}});
  ok({{"op", "tagCreate"}, {"name", "v2"}, {"message", "release"}, {"target", "HEAD~1"}});
  auto tags = app.call("git_tags", {{"root", root.string()}, {"repo", ""}});
  ASSERT_EQ(tags->size(), 2u);
  for (auto& tag : *tags) EXPECT_EQ(tag["annotated"], tag["name"] == "v2");
  ok({{"op", "tagDelete"}, {"name", "v1"}});
  // Takes "again" off main and leaves its two files in the index.
  ok({{"op", "reset"}, {"target", "HEAD~1"}, {"mode", "soft"}});
  EXPECT_EQ(git("diff --cached --name-only"), "a.txt\nb.txt\n");
  // Untracked files are listed apart from "paths": they have no committed content to return to, so
  // discarding them deletes them.
  ok({{"op", "discard"}, {"untracked", {"m.txt"}}});
  EXPECT_FALSE(fs::exists(root / "m.txt"));
  spit(root / "README.md", "edited\n");
  // The tracked file gets back the "hello\n" that make_repo committed, and the operation answers
  // with an empty text.
  EXPECT_EQ(ok({{"op", "discard"}, {"paths", {"README.md"}}}), "");
  EXPECT_EQ(slurp(root / "README.md"), "hello\n");

  // Undoing the first commit of a branch leaves it unborn with everything staged.
  make_repo(t / "proj/solo");
  // The only commit of solo has no parent to move back to, and neither "expect" nor "to" is given.
  auto undo = app.call("git_op", {{"root", root.string()}, {"repo", "solo"}, {"op", {{"op", "undoCommit"}}}});
  ASSERT_TRUE(undo) << undo.error();
  EXPECT_EQ(sh(root / "solo", "git diff --cached --name-only"), "README.md\n");
  // The branch is unborn now, so a second undo finds no commit at all.
  auto none = app.call("git_op", {{"root", root.string()}, {"repo", "solo"}, {"op", {{"op", "undoCommit"}}}});
  EXPECT_EQ(none.error(), "there is no commit to undo");
  // With no HEAD to reset the index to, unstaging must still work, and it must leave the file on
  // disk.
  auto unstage = app.call("git_op", {{"root", root.string()}, {"repo", "solo"}, {"op", {{"op", "unstage"}, {"paths", Json::array()}}}});
  ASSERT_TRUE(unstage) << unstage.error();
  EXPECT_TRUE(fs::exists(root / "solo/README.md"));
  // Again a single commit without a parent, but with HEAD detached there is no branch that could
  // be left unborn, so the undo is refused with its own sentence.
  sh(root / "solo", "git add -A && git commit -qm one && git checkout -q --detach");
  auto detached = app.call("git_op", {{"root", root.string()}, {"repo", "solo"}, {"op", {{"op", "undoCommit"}}}});
  EXPECT_EQ(detached.error(), "HEAD is detached at a commit without a parent: there is nothing to undo");
}

// Both branches rewrite the only line of README.md, so the merge is certain to conflict.
TEST_F(GitOps, MergeConflictAbortContinueCherryPickRevert) {
  git("checkout -qb other");
  spit(root / "README.md", "theirs\n");
  git("commit -qam theirs");
  git("checkout -q main");
  spit(root / "README.md", "ours\n");
  git("commit -qam ours");
  // A conflict is reported as a failed operation, yet the merge stays in progress, which the
  // status then shows as its state.
  EXPECT_FALSE(op({{"op", "merge"}, {"target", "other"}}));
  EXPECT_EQ(app.call("git_status", {{"root", root.string()}, {"repo", ""}})->at("state"), "merge");
  // Clears the unfinished merge; the second one could not start while it is pending.
  ok({{"op", "abort"}, {"state", "merge"}});
  EXPECT_FALSE(op({{"op", "merge"}, {"target", "other"}, {"noFf", true}}));
  spit(root / "README.md", "resolved\n");
  // Staging the file marks its conflict as resolved, which git demands before the merge can be
  // concluded.
  ok({{"op", "stage"}, {"paths", {"README.md"}}});
  ok({{"op", "continue"}, {"state", "merge"}});
  // The line holds the commit and its parents, each 40 digits followed by a space or the newline.
  // 41 * 3 = 123 characters therefore mean two parents, a true merge commit.
  EXPECT_EQ(git("rev-list --parents -n1 HEAD").size(), 41u * 3);
  spit(root / "c.txt", "c\n");
  git("add c.txt && git commit -qm c");
  // Kept because the revert puts a new commit on top, after which HEAD no longer names this one
  // and the cherry-pick still needs it.
  std::string c = git("rev-parse HEAD").substr(0, 40);
  ok({{"op", "revert"}, {"sha", c}});
  EXPECT_FALSE(fs::exists(root / "c.txt"));
  ok({{"op", "cherryPick"}, {"sha", c}});
  EXPECT_TRUE(fs::exists(root / "c.txt"));
  spit(root / "s.txt", "s\n");
  // A plain stash passes over untracked files, so the new file has to be in the index first.
  git("add s.txt");
  // A message of blanks counts as none, and git writes its default "WIP on main" text.
  ok({{"op", "stashPush"}, {"message", "   "}});
  EXPECT_NE(git("stash list").find("WIP on main"), std::string::npos);
  // Applying keeps the entry, so it needs a drop of its own; the pop further down does both.
  ok({{"op", "stashApply"}, {"index", 0}});
  ok({{"op", "stashDrop"}, {"index", 0}});
  EXPECT_EQ(git("stash list"), "");
  ok({{"op", "stashPush"}, {"paths", {"s.txt"}}});
  ok({{"op", "stashPop"}, {"index", 0}});
  EXPECT_TRUE(fs::exists(root / "s.txt"));
  git("add -A && git commit -qm s");
  // The commit already sits on its own parent, so there is nothing to replay and the rebase simply
  // succeeds.
  ok({{"op", "rebase"}, {"onto", "HEAD~1"}});
}

// A bare repository on the local disk plays the remote, so fetch and push run for real without a
// network.
TEST_F(GitOps, RemotesFetchPullPushAndARejectedPush) {
  fs::path bare = t / "remote.git";
  sh(t.path(), "git init -q --bare -b main remote.git");
  // The blanks around the URL must be trimmed; the dump of the remotes below shows the bare path.
  ok({{"op", "remoteAdd"}, {"name", "backup"}, {"url", "  " + bare.string() + "  "}});
  ok({{"op", "remoteAdd"}, {"name", "origin"}, {"url", bare.string()}});
  auto remotes = app.call("git_remotes", {{"root", root.string()}, {"repo", ""}});
  ASSERT_EQ(remotes->size(), 2u);
  // Comparing the dumped text and not the single members also fixes the order in which the keys
  // travel.
  EXPECT_EQ((*remotes)[0].dump(), R"({"name":"backup","fetchUrl":")" + bare.string() + R"(","pushUrl":")" + bare.string() + "\"}");
  ok({{"op", "remoteRename"}, {"from", "backup"}, {"to", "spare"}});
  // Only the configuration changes; the path need not exist, since this remote is removed before
  // anything contacts it.
  ok({{"op", "remoteSetUrl"}, {"name", "spare"}, {"url", "/nowhere"}});
  ok({{"op", "remoteRemove"}, {"name", "spare"}});

  // Pushing with setUpstream chooses origin and the current branch.
  std::string pushed = ok({{"op", "push"}, {"setUpstream", true}});
  EXPECT_NE(pushed.find("refs/heads/main"), std::string::npos) << pushed;
  EXPECT_EQ(sh(bare, "git rev-parse main"), git("rev-parse HEAD"));
  auto branches = app.call("git_branches", {{"root", root.string()}, {"repo", ""}});
  // The local main and the origin/main that the push created.
  ASSERT_EQ(branches->size(), 2u);
  for (auto& b : *branches) {
    if (b["isRemote"] == true) EXPECT_EQ(b["remote"], "origin");
    else EXPECT_EQ(b["upstream"], "origin/main");
  }
  ok({{"op", "tagCreate"}, {"name", "v1"}});
  ok({{"op", "tagPush"}, {"remote", "origin"}, {"name", "v1"}});
  EXPECT_EQ(sh(bare, "git tag"), "v1\n");
  ok({{"op", "tagDeleteRemote"}, {"remote", "origin"}, {"name", "v1"}});
  EXPECT_EQ(sh(bare, "git tag"), "");

  // Someone else pushes; our push is refused with the sentence, then pull fixes it.
  sh(t.path(), "git clone -q remote.git other && cd other && git config user.name O && git config user.email o@x && "
               "echo theirs > theirs.txt && git add . && git commit -qm theirs && git push -q origin main");
  // Each side now has one commit the other lacks, so the push cannot fast-forward. The commits
  // touch different files, which lets the later rebase run without a conflict.
  spit(root / "ours.txt", "ours\n");
  git("add ours.txt && git commit -qm ours");
  // Goes through op(), as the failure text is checked by its beginning only: more may follow the
  // sentence.
  auto refused = op({{"op", "push"}, {"branch", "main"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "Push of main rejected: the remote has commits you don't have. Pull, then push again."))
      << refused.error();
  ok({{"op", "fetch"}, {"prune", true}});
  // Counts the one commit made in the clone, known here only since the fetch.
  EXPECT_EQ(app.call("git_status", {{"root", root.string()}, {"repo", ""}})->at("behind"), 1);
  // Replays "ours" on top of "theirs", so the next push is a fast-forward.
  ok({{"op", "pull"}, {"rebase", true}});
  ok({{"op", "push"}, {"branch", "main"}});
  EXPECT_EQ(sh(bare, "git rev-parse main"), git("rev-parse HEAD"));
  ok({{"op", "branchCreate"}, {"name", "topic"}});
  // topic has no upstream yet, so the remote is named outright.
  ok({{"op", "push"}, {"remote", "origin"}, {"branch", "topic"}});
  ok({{"op", "remoteBranchDelete"}, {"remote", "origin"}, {"branch", "topic"}});
  EXPECT_EQ(sh(bare, "git branch --list topic"), "");
  // Leaving "upstream" out removes the setting. The status must then carry the key with null, as
  // at() throws when a key is absent.
  ok({{"op", "branchSetUpstream"}, {"name", "main"}});
  EXPECT_EQ(app.call("git_status", {{"root", root.string()}, {"repo", ""}})->at("upstream"), nullptr);
  ok({{"op", "branchSetUpstream"}, {"name", "main"}, {"upstream", "origin/main"}});
  // The local name differs from the remote branch's because main already exists.
  ok({{"op", "checkoutTrack"}, {"remoteBranch", "origin/main"}, {"name", "tracking"}});
  EXPECT_EQ(git("branch --show-current"), "tracking\n");
}

TEST(GitRequests, OperationReader) {
  struct Case {
    Json value;
    std::string error;  // empty: accepted
  };
  // Reading judges shape, not sense: an empty commit message passes here and is left to the
  // executor. Optional fields accept null, booleans and lists do not. 4294967296 is one more than
  // a u32 holds. In the array form the tag comes first and is not counted: ["tagCreate", "v"] has
  // length 1 where 3 are wanted, whereas ["branchDelete", "x"] may leave out its last field.
  std::vector<Case> cases = {
      {{{"paths", Json::array()}, {"op", "stage"}}, ""},
      {{{"op", "Stage"}},
       "unknown variant `Stage`, expected one of `stage`, `unstage`, `discard`, `commit`, `checkout`, `checkoutTrack`, "
       "`branchCreate`, `branchRename`, `branchDelete`, `branchSetUpstream`, `remoteBranchDelete`, `merge`, `rebase`, "
       "`abort`, `continue`, `reset`, `undoCommit`, `remoteAdd`, `remoteSetUrl`, `remoteRename`, `remoteRemove`, "
       "`fetch`, `pull`, `push`, `stashPush`, `stashApply`, `stashPop`, `stashDrop`, `tagCreate`, `tagDelete`, "
       "`tagPush`, `tagDeleteRemote`, `cherryPick`, `revert`"},
      {{{"op", "stage"}}, "missing field `paths`"},
      {{{"op", "stage"}, {"paths", nullptr}}, "invalid type: null, expected a sequence"},
      {{{"op", "stage"}, {"paths", {1}}}, "invalid type: integer `1`, expected a string"},
      {{{"op", "discard"}}, ""},
      {{{"op", "stashPush"}}, ""},
      {{{"op", "push"}}, ""},
      {{{"op", "push"}, {"force", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"op", "push"}, {"Force", true}}, "unknown field `Force`, expected one of `remote`, `branch`, `setUpstream`, `force`"},
      {{{"op", "fetch"}, {"remote", nullptr}}, ""},
      {{{"op", "commit"}, {"message", ""}}, ""},
      {{{"op", "stashDrop"}, {"index", -1}}, "invalid value: integer `-1`, expected u32"},
      {{{"op", "stashDrop"}, {"index", 4294967296}}, "invalid value: integer `4294967296`, expected u32"},
      {{{"op", "stashDrop"}, {"index", 1.5}}, "invalid type: floating point `1.5`, expected u32"},
      {{{"op", "stashDrop"}, {"index", "0"}}, "invalid type: string \"0\", expected u32"},
      {{{"op", "stashDrop"}, {"index", 0}}, ""},
      {{{"op", "reset"}, {"target", "HEAD"}}, "missing field `mode`"},
      {{{"op", "reset"}, {"target", "HEAD"}, {"mode", "HARD"}}, "unknown variant `HARD`, expected one of `soft`, `mixed`, `hard`"},
      {{{"op", "reset"}, {"target", "HEAD"}, {"mode", {{"hard", nullptr}}}}, ""},
      {{{"op", "reset"}, {"target", "HEAD"}, {"mode", Json::object()}}, "invalid value: map, expected map with a single key"},
      {{{"op", "merge"}, {"target", "x"}, {"x", 1}}, "unknown field `x`, expected `target` or `noFf`"},
      {{{"op", "commit"}, {"bogus", 1}}, "unknown field `bogus`, expected one of `message`, `amend`, `all`"},
      {{{"op", "remoteRemove"}, {"name", "o"}, {"url", "u"}}, "unknown field `url`, expected `name`"},
      {{{"op", "remoteAdd"}}, "missing field `name`"},
      {{{"op", "commit"}, {"amend", 1}, {"zzz", 1}}, "invalid type: integer `1`, expected a boolean"},
      {{{"op", "commit"}, {"aaa", 1}, {"amend", "x"}}, "unknown field `aaa`, expected one of `message`, `amend`, `all`"},
      {{{"op", "stage"}, {"paths", {"ok", "say \"hi\"\\\n\u0001"}}}, ""},
      {{{"op", "stashDrop"}, {"index", "a\"b\\c\td"}}, "invalid type: string \"a\\\"b\\\\c\\td\", expected u32"},
      {{{"op", "push"}, {"remote", true}}, "invalid type: boolean `true`, expected a string"},
      {{{"op", "tagPush"}, {"remote", Json::array()}}, "invalid type: sequence, expected a string"},
      {{{"op", "tagPush"}, {"remote", Json::object()}}, "invalid type: map, expected a string"},
      {{{"op", "stashDrop"}, {"index", "\u0001\n"}}, "invalid type: string \"\\u{1}\\n\", expected u32"},
      {{{"op", 3}}, "invalid type: integer `3`, expected variant identifier"},
      {Json::object(), "missing field `op`"},
      {"stage", "invalid type: string \"stage\", expected internally tagged enum GitOp"},
      {nullptr, "invalid type: null, expected internally tagged enum GitOp"},
      {Json::array({"stashApply", 2}), ""},
      {Json::array({"tagCreate", "v"}), "invalid length 1, expected struct variant GitOp::TagCreate with 3 elements"},
      {Json::array({"branchDelete", "x"}), ""},
      {Json::array({"tagDelete", "x", 1}), "invalid length 2, expected 1 element in sequence"},
      {Json::array(), "missing field `op`"},
  };
  for (const auto& c : cases) {
    auto r = read_git_op(c.value);
    // The "(accepted)" in the other branch keeps error() from being called on a success and makes
    // a wrongly accepted value readable in the output.
    if (c.error.empty()) EXPECT_TRUE(r) << c.value.dump() << ": " << r.error();
    else EXPECT_EQ(r ? std::string("(accepted)") : r.error(), c.error) << c.value.dump();
  }
  // Acceptance alone does not show where a value landed: the element after the tag must arrive as
  // the stash index.
  EXPECT_EQ(read_git_op(Json::array({"stashApply", 2}))->index, 2u);
  EXPECT_EQ(read_git_op({{"op", "reset"}, {"target", "x"}, {"mode", "hard"}})->mode, ResetMode::Hard);
}

// Both readers visit an object's members in ascending byte order of their keys, whatever order
// they were written in, and the first one that does not fit ends the reading.
TEST(GitRequests, ReadersVisitMembersInByteOrder) {
  struct Case {
    const char* text;
    // True sends the text to read_diff_spec, false to read_git_op.
    bool diff;
    std::string error;
  };
  const std::string push_fields = "one of `remote`, `branch`, `setUpstream`, `force`";
  const std::vector<Case> cases = {
      {R"({"b":1,"a":2,"op":"fetch"})", false, "unknown field `a`, expected one of `remote`, `prune`, `all`"},
      {R"({"op":"push","force":"x","aa":1})", false, "unknown field `aa`, expected " + push_fields},
      // Capitals sort before small letters, and a byte above 0x7F after both.
      {R"({"op":"push","zz":1,"Aa":true})", false, "unknown field `Aa`, expected " + push_fields},
      {R"({"op":"push","\u00e9":1,"zz":true})", false, "unknown field `zz`, expected " + push_fields},
      {R"({"op":"push","\u00e9":1,"force":"x"})", false, "invalid type: string \"x\", expected a boolean"},
      {R"({"op":"commit","all":"x","amend":1})", false, "invalid type: string \"x\", expected a boolean"},
      {R"({"op":"commit","amend":1,"all":"x"})", false, "invalid type: string \"x\", expected a boolean"},
      {R"({"op":"stashDrop","zz":1,"index":-1})", false, "invalid value: integer `-1`, expected u32"},
      // The tag is judged before any other key, and a missing field only after every present one.
      {R"({"a":1,"op":"Stage"})", false, "unknown variant `Stage`, expected one of `stage`, `unstage`, …"},
      {R"({"zz":1,"op":"remoteAdd"})", false, "unknown field `zz`, expected `name` or `url`"},
      {R"({"kind":"worktree","zz":1,"Aa":2})", true, "unknown field `Aa`, expected `path`"},
      {R"({"kind":"commit","sha":1,"path":2})", true, "invalid type: integer `2`, expected a string"},
      {R"({"path":"a","kind":"stash","zz":1,"index":"0"})", true, "invalid type: string \"0\", expected u32"},
  };
  for (const auto& c : cases) {
    auto value = Json::parse(c.text);
    // The reader runs twice, once for the verdict and once for its error, which relies on it
    // answering the same both times.
    std::string got = c.diff ? (read_diff_spec(value) ? "(accepted)" : read_diff_spec(value).error())
                             : (read_git_op(value) ? "(accepted)" : read_git_op(value).error());
    // A text ending in "…" stands for its beginning.
    if (c.error.ends_with("…"))
      EXPECT_TRUE(got.starts_with(c.error.substr(0, c.error.size() - std::string("…").size()))) << c.text << ": " << got;
    else
      EXPECT_EQ(got, c.error) << c.text;
  }
}

// The same rules for the "kind" of a diff, with one difference in the array form: an optional path
// may not be left out there. ["commit", "abc"] is one element short, while ["commit", "abc", null]
// is accepted.
TEST(GitRequests, DiffReader) {
  std::vector<std::pair<Json, std::string>> cases = {
      {{{"kind", "worktree"}}, ""},
      {{{"kind", "worktree"}, {"path", nullptr}}, ""},
      {{{"kind", "untracked"}}, "missing field `path`"},
      {{{"kind", "commit"}, {"sha", "x"}, {"extra", 1}}, "unknown field `extra`, expected `sha` or `path`"},
      {{{"kind", "commit"}}, "missing field `sha`"},
      {{{"kind", "commit"}, {"sha", nullptr}}, "invalid type: null, expected a string"},
      {{{"kind", "stash"}}, "missing field `index`"},
      {{{"kind", "stash"}, {"index", -1}}, "invalid value: integer `-1`, expected u32"},
      {{{"kind", "stash"}, {"index", 0.5}}, "invalid type: floating point `0.5`, expected u32"},
      {{{"kind", "stash"}, {"index", 0}}, ""},
      {{{"kind", "Worktree"}}, "unknown variant `Worktree`, expected one of `worktree`, `index`, `untracked`, `commit`, `stash`"},
      {{{"kind", "index"}, {"sha", "x"}}, "unknown field `sha`, expected `path`"},
      {Json::object(), "missing field `kind`"},
      {"worktree", "invalid type: string \"worktree\", expected internally tagged enum DiffSpec"},
      {Json::array({"commit", "abc"}), "invalid length 1, expected struct variant DiffSpec::Commit with 2 elements"},
      {Json::array({"commit", "abc", nullptr}), ""},
      // A wrong number of elements, too few or too many, names the variant and its count.
      {Json::array({"worktree"}), "invalid length 0, expected struct variant DiffSpec::Worktree with 1 element"},
      {Json::array({"worktree", "a", "b"}), "invalid length 2, expected struct variant DiffSpec::Worktree with 1 element"},
      {Json::array({"index", nullptr, 1}), "invalid length 2, expected struct variant DiffSpec::Index with 1 element"},
      {Json::array({"untracked"}), "invalid length 0, expected struct variant DiffSpec::Untracked with 1 element"},
      {Json::array({"untracked", "a", "b", "c"}), "invalid length 3, expected struct variant DiffSpec::Untracked with 1 element"},
      {Json::array({"commit", "HEAD", nullptr, 1}), "invalid length 3, expected struct variant DiffSpec::Commit with 2 elements"},
      {Json::array({"stash", 0}), "invalid length 1, expected struct variant DiffSpec::Stash with 2 elements"},
      {Json::array({"stash", 0, "p", "q"}), "invalid length 3, expected struct variant DiffSpec::Stash with 2 elements"},
      {Json::array({"stash", 0, "p"}), ""},
      {Json::array({"untracked", "a"}), ""},
      // The elements present are read before their count is judged.
      {Json::array({"commit", 5, nullptr, 1}), "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [value, error] : cases) {
    // The value is read once and kept, so verdict and error text come from the same reading.
    auto r = read_diff_spec(value);
    if (error.empty()) EXPECT_TRUE(r) << value.dump() << ": " << r.error();
    else EXPECT_EQ(r ? std::string("(accepted)") : r.error(), error) << value.dump();
  }
}

}  // namespace
}  // namespace kivo::git
