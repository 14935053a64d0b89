#include "files/watcher/ignore.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"

namespace fs = std::filesystem;
using kivo::testing::EnvGuard;
using kivo::testing::spit;
using kivo::testing::TempDir;
using kivo::watcher::IgnoreMatcher;

namespace {

// Points HOME at a folder of the test, and drops XDG_CONFIG_HOME, for the global excludes.
void use_home(EnvGuard& env, const fs::path& home) {
  env.set("HOME", home.string());
  env.unset("XDG_CONFIG_HOME");
}

// Every path of the tree below `root` except .git, relative and with whether it is a folder.
std::vector<std::pair<std::string, bool>> all_paths(const fs::path& root) {
  std::vector<std::pair<std::string, bool>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    out.emplace_back(fs::relative(it->path(), root).string(), it->is_directory());
  }
  return out;
}

}  // namespace

// The matcher agrees with git itself over a tree of rules of every kind git knows:
// global excludes, info/exclude, nested .gitignore files, negation, anchoring, folder-only
// rules, wildcards, character classes and "**".
TEST(IgnoreMatcher, AgreesWithGitCheckIgnore) {
  TempDir tmp;
  fs::path home = tmp / "home", root = tmp / "repo";
  EnvGuard env;
  use_home(env, home);
  spit(home / ".gitconfig", "[core]\n\texcludesFile = ~/global-ignore\n");
  spit(home / "global-ignore", ".idea/\n*.swp\n");
  fs::create_directories(root);
  ASSERT_EQ(kivo::testing::git(root, "init -q").exit_code, 0);
  spit(root / ".git/info/exclude", "local-only.txt\n");
  spit(root / ".gitignore",
      "# comment\n*.log\n!keep.log\n/anchored.txt\nlogs/\n!logs/keep.txt\nbuild-out/\n"
      "doc/**/*.pdf\n**/cache-*\nx[0-9].dat\nspace\\ \nfoo/*/bar\n*.tmp\n");
  spit(root / "sub/.gitignore", "!secret.txt\n!*.tmp\nonly-here/\nanchored.txt\n");
  spit(root / ".gitignore.extra", "");  // not a rule file
  for (const char* f :
       {"a.log", "keep.log", "sub/keep.log", "sub/deep/x.log", "anchored.txt", "sub/anchored.txt",
        "sub/deeper/anchored.txt", "logs/keep.txt", "logs/other.txt", "build-out/a.o", "doc/a.pdf",
        "doc/x/y/b.pdf", "doc/x/b.txt", "src/cache-1/f", "cache-2", "x1.dat", "x12.dat", "xa.dat", "space ",
        "foo/q/bar", "foo/q/r/bar", "local-only.txt", "sub/local-only.txt", ".idea/workspace.xml", "a.swp",
        "sub/.idea/x", "sub/secret.txt", "secret.txt", "a.tmp", "sub/b.tmp", "sub/only-here/f", "only-here/f",
        "plain/file.c"})
    spit(root / f, "x");
  spit(root / "build-out-file/.keep", "");  // a folder named like the rule but longer
  spit(root / "notadir/build-out", "");     // a file named like a folder-only rule

  std::string input;
  auto paths = all_paths(root);
  for (auto& [p, dir] : paths) input += p + "\n";
  spit(tmp / "paths.txt", input);
  auto ran = kivo::testing::shell("cd " + kivo::testing::q(root) + " && GIT_CONFIG_NOSYSTEM=1 HOME=" + kivo::testing::q(home) +
                               " git check-ignore --no-index --stdin < " + kivo::testing::q(tmp / "paths.txt"));
  std::set<std::string> oracle;
  for (size_t start = 0; start < ran.out.size();) {
    size_t nl = ran.out.find('\n', start);
    oracle.insert(ran.out.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_FALSE(oracle.empty());
  IgnoreMatcher m(root);
  for (auto& [p, dir] : paths) EXPECT_EQ(m.is_ignored(p, dir), oracle.count(p) == 1) << p << (dir ? " (dir)" : "");
}

// What git does not decide: the always-excluded names, ".ignore" files, the order inside
// one folder, the root itself, and a folder as a rule file.
TEST(IgnoreMatcher, OwnRules) {
  TempDir tmp;
  EnvGuard env;
  use_home(env, tmp / "home");
  fs::path root = tmp / "p";
  spit(root / ".gitignore", "*.tmp\n*.txt\nbuild-out/\n");
  spit(root / ".ignore", "!x.tmp\n");
  spit(root / "sub/.gitignore", "!secret.txt\n");
  fs::create_directories(root / "dirrule/.gitignore");  // a folder, not a rule file
  IgnoreMatcher m(root);
  struct Case {
    const char* rel;
    bool dir;
    bool want;
  } cases[] = {
      {"", false, true},
      {"/", true, true},
      {"node_modules/pkg/index.js", false, true},
      {"src/.cache/x", false, true},
      {"a/.b.kivotmp-7/c", false, true},
      {"y.tmp", false, true},
      {"x.tmp", false, false},
      {"sub/secret.txt", false, false},
      {"other/secret.txt", false, true},
      {"build-out", false, false},
      {"build-out", true, true},
      {"build-out/a.o", false, true},
      {"dirrule/f.c", false, false},
      {"a//b.c", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(m.is_ignored(c.rel, c.dir), c.want) << c.rel;

  // info/exclude comes last in the root's rules and so overrides ".ignore".
  spit(root / ".git/info/exclude", "x.tmp\n");
  IgnoreMatcher fresh(root);
  EXPECT_TRUE(fresh.is_ignored("x.tmp", false));
  // The cached rules of the old matcher stay until its cache is emptied.
  EXPECT_FALSE(m.is_ignored("x.tmp", false));
  m.clear_cache();
  EXPECT_TRUE(m.is_ignored("x.tmp", false));
}

TEST(IgnoreMatcher, ReadsEachFolderOnce) {
  TempDir tmp;
  EnvGuard env;
  use_home(env, tmp / "home");
  fs::path root = tmp / "p";
  fs::create_directories(root / "a/b");
  IgnoreMatcher m(root);
  EXPECT_FALSE(m.is_ignored("a/b/c.txt", false));
  EXPECT_EQ(m.cached_folders(), 3u);  // the root, a and a/b
  // A rule written now is not seen: nothing is read again.
  spit(root / ".gitignore", "*.txt\n");
  EXPECT_FALSE(m.is_ignored("a/b/c.txt", false));
  EXPECT_EQ(m.cached_folders(), 3u);
}

TEST(IgnoreMatcher, GlobalRulesFromXdgIgnore) {
  TempDir tmp;
  EnvGuard env;
  use_home(env, tmp / "home");
  spit(tmp / "home/.config/git/ignore", ".idea/\n");
  fs::path root = tmp / "p";
  spit(root / "sub/.gitignore", "!.idea/\n");
  IgnoreMatcher m(root);
  EXPECT_TRUE(m.is_ignored(".idea/workspace.xml", false));
  EXPECT_FALSE(m.is_ignored("sub/.idea/workspace.xml", false));
}
