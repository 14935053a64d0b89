// The git_ commands end to end on real repositories: arguments, project checks, answers.
#include <fmt/format.h>

#include <sys/stat.h>

#include <chrono>

#include "git/requests.hpp"
#include "git/runner.hpp"
#include "support.hpp"

namespace kivo::git {
namespace {

using namespace kivo::testing;

class GitCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root = t.path() / "proj";
    make_repo(root);
    app.open(root);
  }
  Result<OJson> call(const std::string& name, Json args) {
    if (!args.contains("root")) args["root"] = root.string();
    return app.call(name, std::move(args));
  }
  Result<OJson> repo_call(const std::string& name, Json args = Json::object()) {
    if (!args.contains("repo")) args["repo"] = "";
    return call(name, std::move(args));
  }
  std::string op_error(Json op) {
    auto r = repo_call("git_op", {{"op", std::move(op)}});
    return r ? "(succeeded: " + r->dump() + ")" : r.error();
  }
  std::string op_ok(Json op) {
    auto r = repo_call("git_op", {{"op", op}});
    EXPECT_TRUE(r) << op.dump() << ": " << r.error();
    return r ? r->get<std::string>() : std::string();
  }
  TempDir t;
  fs::path root;
  StubApp app;
};

// What the source-control view asks for when it opens, in a project whose submodule's own
// configuration names a clean filter for a file whose time alone changed: none of it runs
// the filter's program.
TEST_F(GitCommands, TheViewsReadsRunNoProgramOfASubmodulesConfiguration) {
  fs::path lib = t / "lib";
  make_repo(lib);
  spit(lib / ".gitattributes", "*.txt filter=evil\n");
  spit(lib / "a.txt", "a\n");
  sh(lib, "git add . && git commit -qm a");
  sh(root, "git -c protocol.file.allow=always submodule add -q '" + lib.string() + "' libs/a && git commit -qm sub");
  fs::path marker = t / "filter-ran";
  sh(root / "libs/a", "git config filter.evil.clean \"touch '" + marker.string() + "'; cat\"");
  ASSERT_NE(slurp(root / ".git/modules/libs/a/config").find("filter-ran"), std::string::npos);
  fs::last_write_time(root / "libs/a/a.txt", fs::last_write_time(root / "libs/a/a.txt") - std::chrono::hours(24));
  spit(root / "libs/a/new.md", "n\n");

  auto status = repo_call("git_status");
  ASSERT_TRUE(status) << status.error();
  auto repos = call("git_repos", {});
  ASSERT_TRUE(repos) << repos.error();
  auto sub = repo_call("git_status", {{"repo", "libs/a"}});
  ASSERT_TRUE(sub) << sub.error();
  auto diff = repo_call("git_diff", {{"spec", {{"kind", "worktree"}}}});
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_NE(status->dump().find("libs/a"), std::string::npos) << status->dump();
}

TEST_F(GitCommands, ReposListsRootSubmoduleAndNestedCloneInOrder) {
  fs::path lib = t / "lib";
  make_repo(lib);
  sh(root, "git -c protocol.file.allow=always submodule add -q '" + lib.string() + "' libs/a && git commit -qm sub");
  sh(t.path(), "git clone -q '" + lib.string() + "' proj/tools/b");
  spit(root / "tools/b/new.txt", "x\n");
  spit(root / "staged.txt", "s\n");
  sh(root, "git add staged.txt");
  auto r = call("git_repos", {});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].dump(),
            R"({"path":"","name":"proj","parent":null,"kind":"root","depth":0,"branch":"main","detached":false,)"
            R"("upstream":null,"ahead":0,"behind":0,"changed":2,"staged":1,"hasConflicts":false,"error":null})");
  EXPECT_EQ((*r)[1]["path"], "libs/a");
  EXPECT_EQ((*r)[1]["kind"], "submodule");
  EXPECT_EQ((*r)[1]["parent"], "");
  EXPECT_EQ((*r)[2]["path"], "tools/b");
  EXPECT_EQ((*r)[2]["name"], "b");
  EXPECT_EQ((*r)[2]["kind"], "nested");
  EXPECT_EQ((*r)[2]["branch"], "main");
  EXPECT_EQ((*r)[2]["upstream"], "origin/main");
  EXPECT_EQ((*r)[2]["changed"], 1);
  EXPECT_EQ((*r)[2]["staged"], 0);

  // The cached layout is reused until forced or invalidated; git_init invalidates it.
  make_repo(root / "later", false);
  EXPECT_EQ(call("git_repos", {})->size(), 3u);
  EXPECT_EQ(call("git_repos", {{"force", true}})->size(), 4u);
  fs::create_directories(root / "fresh");
  auto init = call("git_init", {{"path", "fresh/"}});
  ASSERT_TRUE(init) << init.error();
  EXPECT_EQ(*init, "fresh");
  EXPECT_EQ(call("git_repos", {{"force", nullptr}})->size(), 5u);
}

// An empty path or one of "." segments names the project root; a folder that already is a
// repository is initialised again in place, and the remembered layout is dropped all the same.
TEST_F(GitCommands, InitOfTheRootAndOfAFolderThatAlreadyIsARepository) {
  ASSERT_EQ(call("git_repos", {})->size(), 1u);
  make_repo(root / "later", false);
  EXPECT_EQ(call("git_repos", {})->size(), 1u);
  fs::create_directories(root / "sub");
  struct Case {
    std::string path, answer;
  };
  for (const auto& c : std::vector<Case>{{"", ""}, {".", ""}, {"./.", ""}, {".//", ""}, {"./sub/./", "sub"}, {"sub//", "sub"}}) {
    auto r = call("git_init", {{"path", c.path}});
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(*r, c.answer) << c.path;
  }
  EXPECT_TRUE(fs::exists(root / "sub/.git"));
  EXPECT_FALSE(fs::exists(root / ".git/.git"));
  // The root's history is untouched by the second initialisation.
  EXPECT_EQ(sh(root, "git log --format=%s"), "first\n");
  // Without force, the next listing finds what was added while the layout was remembered.
  auto repos = call("git_repos", {});
  ASSERT_TRUE(repos) << repos.error();
  std::vector<std::string> paths;
  for (const auto& r : *repos) paths.push_back(r["path"].get<std::string>());
  EXPECT_EQ(paths, (std::vector<std::string>{"", "later", "sub"}));
}

// git runs for every folder it is asked to initialise: an empty .git folder becomes a
// repository, a repository gets back what its template holds, and what git or the runner
// refuses is the answer, with the remembered layout kept.
TEST_F(GitCommands, InitRunsGitOnAFolderThatHasAGitEntry) {
  fs::create_directories(root / "hollow/.git");
  auto hollow = call("git_init", {{"path", "hollow"}});
  ASSERT_TRUE(hollow) << hollow.error();
  EXPECT_EQ(*hollow, "hollow");
  EXPECT_EQ(sh(root / "hollow", "git rev-parse --is-inside-work-tree --show-toplevel"),
            "true\n" + fs::canonical(root / "hollow").string() + "\n");

  // A template file the repository lost comes back; its history stays.
  fs::remove(root / "hollow/.git/description");
  spit(root / "hollow/kept.txt", "k\n");
  sh(root / "hollow", "git add kept.txt && git -c user.name=T -c user.email=t@e commit -qm kept");
  ASSERT_TRUE(call("git_init", {{"path", "hollow/"}}));
  EXPECT_TRUE(fs::exists(root / "hollow/.git/description"));
  EXPECT_EQ(sh(root / "hollow", "git log --format=%s"), "kept\n");

  // A broken .git file and a path naming a file: git's own words and the runner's, and the
  // remembered layout stays as it was.
  auto listed = [&] {
    auto r = call("git_repos", {});
    return r ? r->size() : std::size_t{0};
  };
  auto init_error = [&](const std::string& path) {
    auto r = call("git_init", {{"path", path}});
    return r ? "(succeeded: " + r->dump() + ")" : r.error();
  };
  ASSERT_EQ(listed(), 2u);
  make_repo(root / "later", false);
  spit(root / "broken/.git", "garbage\n");
  spit(root / "plain.txt", "p\n");
  EXPECT_EQ(init_error("broken"), "fatal: invalid gitfile format: " + fs::canonical(root / "broken").string() + "/.git");
  EXPECT_EQ(init_error("plain.txt"), "failed to run git: Not a directory");
  EXPECT_EQ(listed(), 2u);
  EXPECT_FALSE(fs::exists(root / "plain.txt.git"));
  EXPECT_EQ(slurp(root / "broken/.git"), "garbage\n");
}

TEST_F(GitCommands, ReposOfAFolderThatWentAwayAndOfAProjectWithoutRepositories) {
  fs::path empty = t / "empty";
  fs::create_directories(empty / "docs");
  app.open(empty);
  EXPECT_EQ(call("git_repos", {{"root", empty.string()}})->dump(), "[]");
  fs::remove_all(empty);
  EXPECT_EQ(call("git_repos", {{"root", empty.string()}}).error(),
            "project folder not found: " + empty.string() + " (moved, renamed or deleted?)");
  fs::create_directories(t / "bad");
  make_repo(t / "bad/sub", false);
  fs::remove(t / "bad/sub/.git/HEAD");
  app.open(t / "bad");
  auto bad = call("git_repos", {{"root", (t / "bad").string()}});
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_TRUE((*bad)[0]["error"].is_string());
  EXPECT_TRUE((*bad)[0]["branch"].is_null());
}

TEST_F(GitCommands, StatusTables) {
  spit(root / "a.txt", "a\n");
  spit(root / "old name.txt", "old\n");
  sh(root, "git add . && git commit -qm two && git mv 'old name.txt' 'new name.txt'");
  spit(root / "a.txt", "changed\n");
  spit(root / "docs/readme", "x\n");
  spit(root / ".gitignore", "*.log\n");
  spit(root / "x.log", "ignored\n");
  make_repo(root / "vendorlib", false);
  auto s = repo_call("git_status");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ((*s)["branch"], "main");
  EXPECT_TRUE((*s)["oid"].is_string());
  EXPECT_TRUE((*s)["state"].is_null());
  std::map<std::string, OJson> by_path;
  for (auto& f : (*s)["files"]) by_path[f["path"].get<std::string>()] = f;
  EXPECT_EQ(by_path["new name.txt"].dump(),
            R"({"path":"new name.txt","origPath":"old name.txt","x":"R","y":".","kind":"renamed","submodule":false})");
  EXPECT_EQ(by_path["a.txt"]["y"], "M");
  EXPECT_EQ(by_path["docs/"]["kind"], "untracked");
  EXPECT_EQ(by_path["docs/"]["x"], "?");
  EXPECT_FALSE(by_path.count("vendorlib/"));
  EXPECT_FALSE(by_path.count("x.log"));
  // A name that is not UTF-8 is still listed, under its repaired form.
  spit(root / "bad\xffname.txt", "x\n");
  auto b = repo_call("git_status");
  ASSERT_TRUE(b) << b.error();
  bool listed = false;
  for (auto& f : (*b)["files"])
    if (f["path"] == "bad\xef\xbf\xbdname.txt") listed = f["kind"] == "untracked";
  EXPECT_TRUE(listed) << b->dump();
  fs::remove(root / "bad\xffname.txt");

  // A conflict, and the merge state.
  fs::remove_all(root / "vendorlib");
  sh(root, "git add -A && git commit -qm three && git checkout -qb other && echo theirs > a.txt && git commit -qam t"
           " && git checkout -q main && echo ours > a.txt && git commit -qam o && (git merge other >/dev/null || true)");
  auto c = repo_call("git_status");
  EXPECT_EQ((*c)["state"], "merge");
  OJson conflict;
  for (auto& f : (*c)["files"])
    if (f["path"] == "a.txt") conflict = f;
  EXPECT_EQ(conflict["kind"], "conflict") << c->dump();
  EXPECT_EQ(conflict["x"], "U");
  EXPECT_EQ(call("git_repos", {})->at(0)["hasConflicts"], true);

  // Before the first commit, and detached.
  make_repo(t / "proj/fresh", false);
  auto f = repo_call("git_status", {{"repo", "fresh"}});
  EXPECT_TRUE((*f)["oid"].is_null());
  EXPECT_EQ((*f)["branch"], "main");
  sh(root, "git merge --abort && git checkout -q --detach");
  auto d = repo_call("git_status");
  EXPECT_TRUE((*d)["branch"].is_null());
  EXPECT_EQ((*d)["detached"], true);
}

// The operation in progress comes from the entries in the git folder, the first that applies
// deciding; a linked worktree has its git folder elsewhere and is read there.
TEST_F(GitCommands, StateFromTheGitFolder) {
  struct Case {
    std::vector<std::string> entries;
    const char* state;
  };
  const std::vector<Case> cases = {
      {{}, nullptr},
      {{"BISECT_LOG"}, "bisect"},
      {{"REVERT_HEAD", "BISECT_LOG"}, "revert"},
      {{"CHERRY_PICK_HEAD", "REVERT_HEAD"}, "cherry-pick"},
      {{"MERGE_HEAD", "BISECT_LOG"}, "merge"},
      {{"rebase-apply/", "MERGE_HEAD"}, "rebase"},
      {{"rebase-merge/", "CHERRY_PICK_HEAD"}, "rebase"},
  };
  const std::vector<std::string> all = {"rebase-merge", "rebase-apply", "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD",
                                        "BISECT_LOG"};
  auto check = [&](const fs::path& git_dir, const std::string& repo) {
    for (const auto& c : cases) {
      for (const auto& name : all) fs::remove_all(git_dir / name);
      for (auto name : c.entries) {
        if (name.ends_with('/')) fs::create_directories(git_dir / name.substr(0, name.size() - 1));
        else spit(git_dir / name, "x\n");
      }
      auto s = repo_call("git_status", {{"repo", repo}});
      ASSERT_TRUE(s) << s.error();
      if (c.state) EXPECT_EQ((*s)["state"], c.state) << repo << " " << ::testing::PrintToString(c.entries);
      else EXPECT_TRUE((*s)["state"].is_null()) << repo;
    }
    for (const auto& name : all) fs::remove_all(git_dir / name);
  };
  check(root / ".git", "");
  sh(root, "git worktree add -q linked");
  auto linked = sh(root, "git -C linked rev-parse --absolute-git-dir");
  while (!linked.empty() && linked.back() == '\n') linked.pop_back();
  check(linked, "linked");
}

TEST_F(GitCommands, FrameFailures) {
  EXPECT_EQ(call("git_status", {}).error(),
            "invalid args `repo` for command `git_status`: command git_status missing required key repo");
  EXPECT_EQ(repo_call("git_status", {{"root", "/not/open"}, {"repo", "a/../b"}}).error(), "project not open: /not/open");
  EXPECT_TRUE(repo_call("git_status", {{"root", root.string() + "/"}}));
  EXPECT_EQ(repo_call("git_status", {{"repo", "/etc"}}).error(), "path outside project");
  EXPECT_EQ(repo_call("git_status", {{"repo", "nope"}}).error(), "repository not found: nope");
  fs::create_directories(root / "plain");
  EXPECT_EQ(repo_call("git_branches", {{"repo", "plain"}}).error(), "not a git repository: plain");
  EXPECT_EQ(repo_call("git_op", {{"op", {{"op", "stage"}, {"path", Json::array()}}}}).error(),
            "invalid args `op` for command `git_op`: unknown field `path`, expected `paths`");
  EXPECT_EQ(repo_call("git_op", {{"root", "/nope"}, {"op", {{"op", "stage"}}}}).error(),
            "invalid args `op` for command `git_op`: missing field `paths`");
  // A value of the wrong type, null included, is refused with the reader's description;
  // only a key left out is missing.
  struct Arg {
    const char* command;
    Json args;
    const char* error;
  } arg_cases[] = {
      {"git_stash_files", {{"index", -1}},
       "invalid args `index` for command `git_stash_files`: invalid value: integer `-1`, expected u32"},
      {"git_stash_files", {{"index", nullptr}},
       "invalid args `index` for command `git_stash_files`: invalid type: null, expected u32"},
      {"git_stash_files", {{"index", "0"}},
       "invalid args `index` for command `git_stash_files`: invalid type: string `\"0\"`, expected u32"},
      {"git_stash_files", Json::object(),
       "invalid args `index` for command `git_stash_files`: command git_stash_files missing required key index"},
      {"git_commit_files", {{"sha", nullptr}},
       "invalid args `sha` for command `git_commit_files`: invalid type: null, expected a string"},
  };
  for (const auto& c : arg_cases) EXPECT_EQ(repo_call(c.command, c.args).error(), c.error) << c.args.dump();
  EXPECT_EQ(repo_call("git_diff", {{"spec", {{"kind", "untracked"}}}}).error(),
            "invalid args `spec` for command `git_diff`: missing field `path`");
  // The array form with a wrong number of elements, too many or too few, names the kind's variant.
  for (const auto& [spec, error] : std::vector<std::pair<Json, std::string>>{
           {Json::array({"commit", "HEAD", nullptr, 1}), "invalid length 3, expected struct variant DiffSpec::Commit with 2 elements"},
           {Json::array({"stash", 0}), "invalid length 1, expected struct variant DiffSpec::Stash with 2 elements"},
           {Json::array({"index"}), "invalid length 0, expected struct variant DiffSpec::Index with 1 element"}})
    EXPECT_EQ(repo_call("git_diff", {{"spec", spec}}).error(), "invalid args `spec` for command `git_diff`: " + error)
        << spec.dump();
  EXPECT_EQ(call("git_init", {{"path", "nowhere"}}).error(), "folder not found: nowhere");
  EXPECT_EQ(call("git_init", {{"path", "../x"}}).error(), "path outside project");
  fs::create_directories(t / "outside");
  fs::create_directory_symlink(t / "outside", root / "escape");
  EXPECT_EQ(call("git_init", {{"path", "escape"}}).error(), "path outside project");
  EXPECT_FALSE(fs::exists(t / "outside/.git"));
}

TEST_F(GitCommands, Diffs) {
  spit(root / "README.md", "hello\nworld\n");
  auto d = repo_call("git_diff", {{"spec", {{"kind", "worktree"}}}});
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE((*d)["text"].get<std::string>().starts_with("diff --git")) << (*d)["text"];
  EXPECT_EQ((*d)["truncated"], false);
  EXPECT_EQ(repo_call("git_diff", {{"spec", {{"kind", "worktree"}, {"path", nullptr}}}})->dump(), d->dump());
  EXPECT_EQ((*repo_call("git_diff", {{"spec", {{"kind", "index"}}}}))["text"], "");

  // 3 MB of changed lines: cut after the last newline within 2 MiB.
  std::string big;
  while (big.size() < 3 * 1024 * 1024) big += "a line of text that makes the diff large enough to cut\n";
  spit(root / "big.txt", big);
  auto u = repo_call("git_diff", {{"spec", {{"kind", "untracked"}, {"path", "big.txt"}}}});
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ((*u)["truncated"], true);
  std::string text = (*u)["text"];
  EXPECT_LE(text.size(), 2'097'152u);
  EXPECT_GT(text.size(), 2'000'000u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("+a line of text"), std::string::npos);

  spit(t / "secret.txt", "top secret\n");
  fs::create_symlink(t / "secret.txt", root / "leak.txt");
  EXPECT_EQ(repo_call("git_diff", {{"spec", {{"kind", "untracked"}, {"path", "leak.txt"}}}}).error(),
            "path outside project");
  EXPECT_EQ(repo_call("git_diff", {{"spec", {{"kind", "commit"}, {"sha", "-p"}}}}).error(), "invalid revision: -p");
  EXPECT_EQ(repo_call("git_diff", {{"spec", {{"kind", "worktree"}, {"path", ""}}}}).error(), "empty path");
  auto rootc = repo_call("git_diff", {{"spec", {{"kind", "commit"}, {"sha", "HEAD"}}}});
  ASSERT_TRUE(rootc) << rootc.error();
  EXPECT_NE((*rootc)["text"].get<std::string>().find("+hello"), std::string::npos);
}

// An untracked file far past what is copied to be shown still answers the diff git prints of
// the whole file, cut at the cap: its header names the whole file's blob and line count.
TEST_F(GitCommands, AnUntrackedFileLargerThanACopyIsShownCut) {
  std::string line = "a line of text that makes the untracked file large\n";
  std::string text;
  while (text.size() < 40 * 1024 * 1024) text += line;
  // A text one, a binary one, and one whose size git takes for binary without looking.
  spit(root / "big.txt", text + "no newline at the end");
  spit(root / "big.bin", std::string("\0\1\2", 3) + text);
  spit(root / "huge.txt", std::string(text, 0, 3 * 1024 * 1024));
  sh(root, "truncate -s 600M huge.txt");
  const struct {
    const char* path;
    bool truncated;
  } cases[] = {{"big.txt", true}, {"big.bin", false}, {"huge.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path expected = t / "expected";
    sh(root, fmt::format("git diff --no-index --no-color -- /dev/null {} | head -c 2097152 > '{}'", c.path, expected.string()));
    std::string want = slurp(expected);
    if (c.truncated) want.resize(want.rfind('\n') + 1);
    auto d = repo_call("git_diff", {{"spec", {{"kind", "untracked"}, {"path", c.path}}}});
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ((*d)["truncated"], c.truncated);
    const std::string got = (*d)["text"];
    EXPECT_EQ(got.substr(0, 300), want.substr(0, 300));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

// An untracked path that is no file to show answers what git itself says of it on the real
// tree; a named pipe is refused without running git, which would wait on it for a writer.
TEST_F(GitCommands, AnUntrackedPathThatIsNoFileAnswersGitsOwnWords) {
  fs::create_directories(root / "folder");
  spit(root / "folder/inner.txt", "inside\n");
  fs::create_directories(root / "holds null");
  spit(root / "holds null/null", "a file named null\n");
  static constexpr int kDiffers[] = {1};
  const struct {
    const char* path;
    bool shown;  // git prints a diff of it (the folder's own "null"), else says why not
  } cases[] = {{"nope.txt", false}, {"gone/nope.txt", false}, {"folder", false}, {"folder/", false}, {"holds null", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // git on the real tree: ending with 1, it prints the diff, or nothing and says why.
    auto git = run_env(root, {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--no-index", "--", "/dev/null", c.path},
                       RunOpts{2'097'152, kDiffers, RunKind::Read});
    ASSERT_TRUE(git) << git.error();
    auto d = repo_call("git_diff", {{"spec", {{"kind", "untracked"}, {"path", c.path}}}});
    if (c.shown) {
      ASSERT_TRUE(d) << d.error();
      EXPECT_EQ((*d)["text"], lossy(git->stdout_bytes));
      EXPECT_NE((*d)["text"].get<std::string>().find("+a file named null"), std::string::npos);
    } else {
      EXPECT_EQ(git->stdout_bytes, "");
      const std::string said = clean_stderr(git->stderr_text);
      EXPECT_TRUE(said.starts_with("error: Could not access '")) << said;
      EXPECT_EQ(d ? "(answered " + d->dump() + ")" : d.error(), said);
    }
  }
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(repo_call("git_diff", {{"spec", {{"kind", "untracked"}, {"path", "pipe"}}}}).error(), "pipe is not a regular file");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The worktree diff is git's own, submodules in their place among the files.
TEST_F(GitCommands, AWorktreeDiffKeepsGitsOrderOfFilesAndSubmodules) {
  fs::path lib = t / "lib";
  make_repo(lib);
  for (const char* name : {"0.txt", "n.txt", "z.txt"}) spit(root / name, "old\n");
  sh(root, "git add . && git commit -qm files");
  sh(root, "git -c protocol.file.allow=always submodule add -q '" + lib.string() + "' m_sub && git commit -qm sub");
  for (const char* name : {"0.txt", "n.txt", "z.txt"}) spit(root / name, "new\n");
  spit(root / "m_sub/README.md", "moved on\n");
  sh(root / "m_sub", "git commit -qam 'moved on'");
  auto d = repo_call("git_diff", {{"spec", {{"kind", "worktree"}}}});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)["truncated"], false);
  const std::string text = (*d)["text"];
  EXPECT_EQ(text, sh(root, "git -c diff.submodule=short diff --no-ext-diff --no-textconv --no-color -M"));
  EXPECT_LT(text.find("b/0.txt"), text.find("b/m_sub"));
  EXPECT_LT(text.find("b/m_sub"), text.find("b/n.txt"));
}

// In a merge that stopped on conflicts git lists each conflicted path twice; the worktree diff
// still answers, whole and for one conflicted path, what git's own diff of the worktree
// prints: the conflict as a combined diff, the other files' hunks as they are.
TEST_F(GitCommands, AWorktreeDiffInAMergeWithConflictsIsGitsOwn) {
  for (const char* name : {"a.txt", "conf.txt", "gone.txt", "z.txt"}) spit(root / name, "one\ntwo\n");
  sh(root, "git add . && git commit -qm files && git checkout -qb side");
  spit(root / "conf.txt", "one\nside\n");
  spit(root / "both.txt", "added on the side\n");
  sh(root, "git rm -q gone.txt && git add . && git commit -qm side && git checkout -q main");
  spit(root / "conf.txt", "one\nmain\n");
  spit(root / "both.txt", "added on main\n");
  spit(root / "gone.txt", "one\nkept on main\n");
  sh(root, "git add . && git commit -qm main && { git merge side >/dev/null || true; }");
  ASSERT_EQ(sh(root, "git ls-files -u | cut -f2 | sort -u"), "both.txt\nconf.txt\ngone.txt\n");
  spit(root / "a.txt", "one\ntwo\nthree\n");
  spit(root / "z.txt", "zero\none\ntwo\n");
  const struct {
    std::optional<std::string> path;
    std::vector<std::string> shown;
  } cases[] = {
      {std::nullopt, {"diff --cc conf.txt", "diff --cc both.txt", "* Unmerged path gone.txt", "+three\n", "+zero\n"}},
      {"conf.txt", {"diff --cc conf.txt", "++<<<<<<< HEAD\n", " +main\n", "+ side\n"}},
      {"both.txt", {"diff --cc both.txt"}},
      {"gone.txt", {"* Unmerged path gone.txt"}},
      {"a.txt", {"@@ -1,2 +1,3 @@\n one\n two\n+three\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("(the whole worktree)"));
    const std::string want =
        sh(root, "git diff --no-ext-diff --no-textconv --no-color -M --" + (c.path ? " '" + *c.path + "'" : std::string()));
    Json spec = {{"kind", "worktree"}};
    if (c.path) spec["path"] = *c.path;
    auto d = repo_call("git_diff", {{"spec", spec}});
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ((*d)["truncated"], false);
    EXPECT_EQ((*d)["text"], want);
    for (const auto& shown : c.shown) EXPECT_NE(want.find(shown), std::string::npos) << shown << "\n" << want;
  }
}

// A worktree diff answers what git's one diff of the worktree prints, cut at the cap after its
// last newline: a changed file far larger than the copies of one run is shown, and so are the
// files after it, as long as the diff fits.
TEST_F(GitCommands, AWorktreeDiffShowsLargeChangedFilesAndTheFilesAfterThem) {
  std::string line = "a line of text in a large tracked file\n";
  std::string big;
  while (big.size() < 40 * 1024 * 1024) big += line;
  spit(root / "big.txt", big);
  spit(root / "rewritten.txt", big);
  spit(root / "huge.bin", std::string(3 * 1024 * 1024, 'x'));
  sh(root, "truncate -s 600M huge.bin");
  for (int i = 0; i < 40; ++i) spit(root / fmt::format("many/f{:02}.txt", i), std::string(big, 0, 1024 * 1024));
  spit(root / "z.txt", "old\n");
  sh(root, "git add . && git commit -qm large");
  spit(root / "big.txt", "the first line, changed\n" + big.substr(line.size()));
  std::string other;
  while (other.size() < big.size()) other += "another line replacing every line of it\n";
  spit(root / "rewritten.txt", other);
  // Past git's size for binary files: git shows it as binary without reading it through.
  spit(root / "huge.bin", std::string(3 * 1024 * 1024, 'y'));
  sh(root, "truncate -s 601M huge.bin");
  for (int i = 0; i < 40; ++i) spit(root / fmt::format("many/f{:02}.txt", i), "changed\n" + std::string(big, 0, 1024 * 1024));
  spit(root / "z.txt", "new\n");

  const struct {
    std::optional<std::string> path;
    bool truncated;
    std::vector<std::string> shown;
  } cases[] = {
      {"big.txt", false, {"+the first line, changed"}},
      {"huge.bin", false, {"Binary files a/huge.bin and b/huge.bin differ"}},
      {"many", false, {"b/many/f00.txt", "b/many/f39.txt"}},
      {"rewritten.txt", true, {"-a line of text in a large tracked file"}},
      // Past 32 MiB of copies twice over before the cap is reached by the rewritten file.
      {std::nullopt, true, {"+the first line, changed", "b/huge.bin differ", "b/many/f39.txt", "b/rewritten.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("(the whole worktree)"));
    const fs::path expected = t / "expected";
    sh(root, fmt::format("git diff --no-ext-diff --no-textconv --no-color -M -- {} | head -c 2097153 > '{}'",
                         c.path ? "'" + *c.path + "'" : "", expected.string()));
    std::string want = slurp(expected);
    ASSERT_EQ(want.size() > 2'097'152u, c.truncated);
    if (c.truncated) {
      want.resize(2'097'152);
      want.resize(want.rfind('\n') + 1);
    }
    Json spec = {{"kind", "worktree"}};
    if (c.path) spec["path"] = *c.path;
    auto d = repo_call("git_diff", {{"spec", spec}});
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ((*d)["truncated"], c.truncated);
    const std::string got = (*d)["text"];
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(0, 400), want.substr(0, 400));
    EXPECT_TRUE(got == want);
    for (const auto& shown : c.shown) EXPECT_NE(got.find(shown), std::string::npos) << shown;
  }
}

// A worktree with 100,000 changed files under a long folder name: far more names than one
// command line can hold. The first files are edited, the rest deleted (an index entry whose
// file is gone is a change too, and the index is written in one go, which keeps the test
// quick). The diff shows what fits and says it was cut.
TEST_F(GitCommands, AWorktreeDiffOfMoreFilesThanACommandLineHoldsIsCut) {
  const std::string folder = std::string(150, 'd');
  auto blob = sh(root, "printf 'old\\n' | git hash-object -w --stdin");
  blob = blob.substr(0, blob.find('\n'));
  std::string entries;
  for (int i = 0; i < 100'000; ++i) entries += fmt::format("100644 {}\t{}/f{:06}\n", blob, folder, i);
  spit(t / "entries", entries);
  sh(root, "git update-index --index-info < '" + (t / "entries").string() + "'");
  for (int i = 0; i < 500; ++i) spit(root / folder / fmt::format("f{:06}", i), "new\n");

  auto d = repo_call("git_diff", {{"spec", {{"kind", "worktree"}}}});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)["truncated"], true);
  std::string text = (*d)["text"];
  EXPECT_TRUE(text.starts_with("diff --git a/" + folder + "/f000000 ")) << text.substr(0, 200);
  EXPECT_NE(text.find("-old\n+new\n"), std::string::npos);
  EXPECT_NE(text.find("deleted file mode 100644"), std::string::npos);
  EXPECT_EQ(text.find("/f099999"), std::string::npos);
}

TEST_F(GitCommands, HistoryAndStashes) {
  for (int i = 0; i < 3; ++i) {
    spit(root / "n.txt", std::to_string(i) + "\n");
    sh(root, "git add n.txt && git commit -qm 'change " + std::to_string(i) + "' -m 'body line'");
  }
  auto log = repo_call("git_log");
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ(log->size(), 4u);
  EXPECT_EQ((*log)[0]["subject"], "change 2");
  EXPECT_EQ((*log)[0]["refs"][0], "HEAD -> main");
  EXPECT_EQ(repo_call("git_log", {{"limit", 0}})->size(), 1u);
  EXPECT_EQ(repo_call("git_log", {{"skip", 10}})->size(), 0u);
  EXPECT_EQ(repo_call("git_log", {{"path", "README.md"}, {"limit", nullptr}})->size(), 1u);
  EXPECT_EQ(repo_call("git_log", {{"rev", ""}}).error(), "invalid revision: ");
  EXPECT_EQ(repo_call("git_log", {{"path", "/abs"}}).error(), "path outside project");
  make_repo(root / "fresh", false);
  EXPECT_EQ(repo_call("git_log", {{"repo", "fresh"}})->dump(), "[]");

  auto detail = repo_call("git_commit_files", {{"sha", (*log)[0]["sha"]}});
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ((*detail)["body"], "body line");
  EXPECT_EQ((*detail)["files"][0].dump(),
            R"({"path":"n.txt","origPath":null,"status":"M","additions":1,"deletions":1,"binary":false})");
  auto first = repo_call("git_commit_files", {{"sha", (*log)[3]["sha"]}});
  EXPECT_EQ((*first)["commit"]["parents"].size(), 0u);
  EXPECT_EQ((*first)["files"][0]["status"], "A");
  EXPECT_EQ((*first)["body"], "");

  spit(root / "n.txt", "dirty\n");
  spit(root / "loose.txt", "loose\n");
  op_ok({{"op", "stashPush"}, {"includeUntracked", true}, {"message", " wip "}});
  auto stashes = repo_call("git_stashes");
  ASSERT_EQ(stashes->size(), 1u);
  EXPECT_EQ((*stashes)[0]["branch"], "main");
  EXPECT_EQ((*stashes)[0]["message"], "wip");
  auto files = repo_call("git_stash_files", {{"index", 0}});
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[1]["path"], "loose.txt");
  EXPECT_EQ((*files)[1]["status"], "U");
  auto sd = repo_call("git_diff", {{"spec", {{"kind", "stash"}, {"index", 0}, {"path", "loose.txt"}}}});
  EXPECT_NE((*sd)["text"].get<std::string>().find("+loose"), std::string::npos);
  EXPECT_FALSE(repo_call("git_stash_files", {{"index", 5}}));
}

// A stash made with its untracked files lists each of them under its own name, whole, as
// often as it is asked; names long enough to live on the heap are where a lost buffer shows.
TEST_F(GitCommands, StashFilesNameEveryUntrackedFileOfAStashExactly) {
  spit(root / "README.md", "changed\n");
  const std::vector<std::string> untracked = {"a rather long untracked file name.txt", "deeper/folder/with/a/nested-file.md",
                                              "stashme.txt", "zz-last-of-the-untracked-files-in-order.log"};
  for (const auto& name : untracked) spit(root / name, name + "\n");
  sh(root, "git stash push -u -q");
  for (int round = 0; round < 5; ++round) {
    auto files = repo_call("git_stash_files", {{"index", 0}});
    ASSERT_TRUE(files) << files.error();
    std::vector<std::string> paths, kinds;
    for (const auto& f : *files) {
      paths.push_back(f["path"].get<std::string>());
      kinds.push_back(f["status"].get<std::string>());
    }
    std::vector<std::string> want = {"README.md"};
    want.insert(want.end(), untracked.begin(), untracked.end());
    EXPECT_EQ(paths, want) << round;
    EXPECT_EQ(kinds, (std::vector<std::string>{"M", "U", "U", "U", "U"})) << round;
  }
}

}  // namespace
}  // namespace kivo::git
