/*
 * Builds real trees in temporary folders and compares what the project listing returns with what
 * was put on disk. The whole-tree walk and the one-folder listing are tested apart, since they
 * treat links and size limits differently, and the kind, order and JSON helpers are checked on
 * hand-made input. A folder marked lazy stands for contents that were not read, while an ignored
 * entry is still shown. The last tests stop the walk at different sizes and check that the result
 * stays consistent.
 */
#include "files/listing.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <functional>
#include <map>

#include "../support/temp_dir.hpp"
#include "files/watcher/ignore.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"

namespace fs = std::filesystem;
using kivo::testing::spit;
using kivo::testing::TempDir;
namespace project = kivo::project;

namespace {

// The pointer leads into the listing's own entries, so it holds only while that listing lives
// unchanged. It is null when no entry has exactly this path.
const project::FileEntry* find(const project::Listing& l, std::string_view path) {
  for (auto& e : l.entries)
    if (e.path == path) return &e;
  return nullptr;
}

// Keeps the order of the entries, so a comparison with a literal vector checks the sorting as well
// as the contents.
std::vector<std::string> paths(const project::Listing& l) {
  std::vector<std::string> out;
  for (auto& e : l.entries) out.push_back(e.path);
  return out;
}

}  // namespace

// Both fields are written even when there is nothing to list.
TEST(Listing, EmptyProject) {
  TempDir tmp;
  EXPECT_EQ(project::to_json(project::list(tmp.path())), R"({"entries":[],"truncated":false})");
}

TEST(Listing, GitRepositoryWithIgnoredAndSkippedFolders) {
  TempDir tmp;
  fs::path root = tmp / "p";
  fs::create_directories(root);
  ASSERT_EQ(kivo::testing::git(root, "init -q").exit_code, 0);
  spit(root / ".gitignore", "*.log\ngen/\n");
  spit(root / "node_modules/pkg/index.js", "x");
  // This file and the kivotmp one below are left out of the listing altogether, unlike debug.log,
  // which is ignored by a rule but still shown with its flag.
  spit(root / ".DS_Store", "x");
  spit(root / "debug.log", "twelve bytes");
  spit(root / "gen/out.c", "x");
  spit(root / "src/main.c", "int main;");
  spit(root / ".env", "A=1");
  spit(root / ".editorconfig", "");
  spit(root / ".a.txt.kivotmp-x1", "");
  spit(root / "B/x", "");
  spit(root / "Readme.md", "");
  spit(root / "readme.md", "");
  fs::create_symlink("src/main.c", root / "link.c");
  auto l = project::list(root);
  // Folders come before files, and a folder's contents follow it directly. Letter case does not
  // split names into groups, as B stands before gen and debug.log before Readme.md; it only
  // settles a tie, where Readme.md precedes readme.md. Nothing below gen or node_modules appears,
  // and .git is absent too.
  EXPECT_EQ(paths(l), (std::vector<std::string>{"B", "B/x", "gen", "node_modules", "src", "src/main.c", ".editorconfig",
                                                ".env", ".gitignore", "debug.log", "link.c", "Readme.md", "readme.md"}));
  auto nm = find(l, "node_modules");
  ASSERT_TRUE(nm);
  // The folder itself is shown, but lazy tells the reader that its contents were not included and
  // have to be asked for.
  EXPECT_TRUE(nm->is_dir && nm->ignored && nm->lazy);
  EXPECT_EQ(nm->kind, "dir");
  auto log = find(l, "debug.log");
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->ignored);
  EXPECT_EQ(log->size, 12u);
  EXPECT_TRUE(find(l, "gen")->lazy);
  EXPECT_EQ(find(l, ".env")->kind, "code");
  EXPECT_EQ(find(l, ".editorconfig")->kind, "other");
  // The link itself is listed, as a plain entry and not as a folder.
  EXPECT_FALSE(find(l, "link.c")->is_dir);
  EXPECT_FALSE(l.truncated);
  // The flags ignored and lazy are written only when true: src has neither key, while debug.log
  // has ignored and no lazy.
  EXPECT_EQ(project::to_json(project::Listing{{*find(l, "src"), *log}, false}),
            R"({"entries":[{"path":"src","name":"src","isDir":true,"kind":"dir","size":0},)"
            R"({"path":"debug.log","name":"debug.log","isDir":false,"kind":"other","size":12,"ignored":true}],"truncated":false})");
}

TEST(Listing, RulesAboveTheRootDoNotApplyAndDepthIsLimited) {
  TempDir tmp;
  spit(tmp / ".gitignore", "*.c\n");
  fs::path root = tmp / "p";
  std::string deep;
  // Makes d1/d2/.../d13/, thirteen nested folders, so the file in the last one lies at the
  // fourteenth level.
  for (int i = 1; i <= 13; ++i) deep += fmt::format("d{}/", i);
  spit(root / deep / "f.c", "");
  auto l = project::list(root);
  EXPECT_EQ(l.entries.size(), 12u);  // d1 .. d12; nothing deeper
  // The deepest folder listed is marked lazy, because d13 exists below it and was not read.
  EXPECT_TRUE(l.entries.back().lazy);
  // Twelve names are joined by eleven slashes, so this is d12.
  EXPECT_EQ(std::count(l.entries.back().path.begin(), l.entries.back().path.end(), '/'), 11);
}

// A kind can come from the whole name, as for Makefile, or from the extension, whose letter case
// does not matter: photo.JPG is an image. A name that matches neither way is "other".
TEST(Listing, Kinds) {
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {{"Makefile", "code"}, {"x.DOCKERFILE", "code"}, {"photo.JPG", "image"},
               {"notes.markdown", "markdown"}, {"board.canvas", "canvas"}, {"README", "other"}, {"a.html", "html"}};
  for (auto& c : cases) EXPECT_EQ(project::kind_for(c.name, false), c.kind) << c.name;
}

// Entries are given out of order, with children apart from their parents. After sorting, b/y and
// b/z follow b directly, the folder y before the file z, and a.txt comes last because folders go
// first at each level even when a file's name is smaller. The accented names land after the plain
// ones.
TEST(Listing, SortOrder) {
  std::vector<project::FileEntry> v = {project::entry_for("a.txt", "a.txt", false, 0, false, false),
                                       project::entry_for("b", "b", true, 0, false, false),
                                       project::entry_for("b/z", "z", false, 0, false, false),
                                       project::entry_for("A", "A", true, 0, false, false),
                                       project::entry_for("b/y", "y", true, 0, false, false),
                                       project::entry_for("Éa", "Éa", true, 0, false, false),
                                       project::entry_for("éb", "éb", true, 0, false, false)};
  project::sort_tree(v);
  std::vector<std::string> got;
  for (auto& e : v) got.push_back(e.path);
  EXPECT_EQ(got, (std::vector<std::string>{"A", "b", "b/y", "b/z", "Éa", "éb", "a.txt"}));
}

TEST(Listing, OneFolder) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / ".gitignore", "*.log\n");
  spit(root / "dir/a.log", "xx");
  spit(root / "dir/sub/x", "");
  spit(root / "dir/.a.txt.kivotmp-1", "");
  spit(root / "file", "");
  // A link inside the folder is left out here, whereas the whole-tree listing shows the links it
  // walks over.
  fs::create_symlink("a.log", root / "dir/link");
  kivo::watcher::IgnoreMatcher m(root);
  // Only one level is read, so sub is returned lazy and its file x does not appear. The matcher is
  // built on the project root, which is how the root's *.log rule reaches dir/a.log.
  auto l = project::list_dir(root, "dir", m);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(project::to_json(*l),
            R"({"entries":[{"path":"dir/sub","name":"sub","isDir":true,"kind":"dir","size":0,"lazy":true},)"
            R"({"path":"dir/a.log","name":"a.log","isDir":false,"kind":"other","size":2,"ignored":true}],"truncated":false})");
}

// What stands at the folder's place decides the failure: a file at the end is not a
// directory; a file on the way, a missing name or a link to nothing cannot be listed.
TEST(Listing, OneFolderFailures) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / "a.txt", "x");
  spit(root / "dir/b.txt", "x");
  fs::create_symlink("a.txt", root / "to-file");
  fs::create_symlink("gone", root / "dangling");
  kivo::watcher::IgnoreMatcher m(root);
  struct Case {
    const char* rel;
    const char* error;
  } cases[] = {
      {"a.txt", "a.txt is not a directory"},
      {"dir/b.txt", "dir/b.txt is not a directory"},
      {"to-file", "to-file is not a directory"},
      {"a.txt/sub", "cannot list a.txt/sub: Not a directory (os error 20)"},
      {"dir/b.txt/x/y", "cannot list dir/b.txt/x/y: Not a directory (os error 20)"},
      {"y", "cannot list y: No such file or directory (os error 2)"},
      {"dir/y", "cannot list dir/y: No such file or directory (os error 2)"},
      {"dangling", "cannot list dangling: No such file or directory (os error 2)"},
      {"../z", "path outside project"},
  };
  // The path ../z names nothing on disk, yet its answer is about leaving the project and not about
  // a missing file, so that refusal takes precedence.
  for (auto& c : cases) {
    auto l = project::list_dir(root, c.rel, m);
    ASSERT_FALSE(l) << c.rel;
    EXPECT_EQ(l.error(), c.error) << c.rel;
  }
}

// Reaching the cap is enough to be marked: a folder of exactly 5000 files returns all of them and
// still says truncated, while 4999 does not. The whole-tree cap differs, as a tree that fits it
// exactly is not marked.
TEST(Listing, FolderCap) {
  TempDir tmp;
  for (int n : {4999, 5000}) {
    fs::path root = tmp / fmt::format("p{}", n);
    fs::create_directories(root);
    // The unnamed stream creates an empty file and closes it at once, so thousands of files never
    // hold many descriptors open.
    for (int i = 0; i < n; ++i) std::ofstream(root / fmt::format("f{}", i));
    kivo::watcher::IgnoreMatcher m(root);
    auto l = project::list_dir(root, "", m);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->entries.size(), static_cast<size_t>(n));
    EXPECT_EQ(l->truncated, n == 5000);
  }
}

// A big tree: exactly 50,000 entries are all kept; grown to 60,000 files it answers the
// first 50,000 in tree order, marked truncated.
TEST(Listing, ResultCap) {
  TempDir tmp;
  fs::path root = tmp / "big";
  // Each folder adds 1,000 entries, itself and 999 files. The numbers are padded with zeros so
  // that order by name equals order by number.
  auto fill = [&](int from, int to) {
    for (int d = from; d < to; ++d) {
      fs::path dir = root / fmt::format("d{:02}", d);
      fs::create_directories(dir);
      for (int f = 0; f < 999; ++f) std::ofstream(dir / fmt::format("f{:04}", f));
    }
  };
  // 50 folders of 1,000 entries make exactly 50,000.
  fill(0, 50);
  auto exact = project::list(root);
  EXPECT_EQ(exact.entries.size(), 50000u);
  EXPECT_FALSE(exact.truncated);

  fill(50, 61);  // 60,939 files in all
  auto l = project::list(root);
  EXPECT_TRUE(l.truncated);
  ASSERT_EQ(l.entries.size(), project::kResultCap);
  EXPECT_EQ(l.entries.front().path, "d00");
  // Each folder takes 1,000 places; the cut falls after d49's last file.
  EXPECT_EQ(l.entries.back().path, "d49/f0998");
}

// Wherever the walk stops, the listing shows what the walk gave: as many walked entries as
// the cap allows, every folder it walked into with all it holds (what was not walked listed
// as ignored), and what it did not reach as ignored folders that open on demand. A folder
// never looks loaded while its contents are missing.
TEST(Listing, WalkCapKeepsEveryWalkedFolderComplete) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / "a/sub/inner1", "1");
  spit(root / "a/sub/inner2", "22");
  spit(root / "a/x.txt", "x");
  spit(root / "b/c/d/e.txt", "");
  spit(root / "b/f.txt", "");
  spit(root / "b/c/g/h.txt", "");
  spit(root / "g.txt", "");
  spit(root / "node_modules/pkg/index.js", "");
  fs::create_symlink("g.txt", root / "b/link");
  // Five entries from a down, eight from b down with its link, and g.txt.
  const std::size_t walkable = 14;  // everything but node_modules and what is under it

  // What each folder holds on disk, as the listing would name it (links are walked
  // entries only, never unwalked children).
  auto held = [&](const std::string& rel, bool with_links) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(rel.empty() ? root : root / rel)) {
      if (!with_links && e.is_symlink()) continue;
      std::string name = e.path().filename().string();
      out.push_back(rel.empty() ? name : rel + "/" + name);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // Gives "a/sub" for "a/sub/inner1", and the empty string, which stands for the root, for a
  // top-level name.
  auto parent_of = [](const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  };

  // Runs from a walk that reaches nothing, through every possible stopping point, to one that fits
  // exactly and one with room to spare.
  for (std::size_t cap = 0; cap <= walkable + 1; ++cap) {
    SCOPED_TRACE(fmt::format("cap {}", cap));
    auto l = project::list(root, cap);
    EXPECT_EQ(l.truncated, cap < walkable);
    std::map<std::string, const project::FileEntry*> by_path;
    // The map is filled before any parent is looked up, so the check does not depend on the order
    // of entries. Its pointers lead into l.entries, which must not change during this round.
    for (auto& e : l.entries) by_path[e.path] = &e;
    std::size_t walked = 0;
    for (auto& e : l.entries) {
      // No rule file exists in this tree, so apart from node_modules an ignored entry means the
      // walk did not reach it. Such entries come on top of the cap and are not counted.
      if (!e.ignored) ++walked;
      std::string parent = parent_of(e.path);
      if (parent.empty()) continue;
      // Only a walked folder shows contents, and then all of them.
      ASSERT_TRUE(by_path.count(parent)) << e.path;
      const auto* p = by_path[parent];
      EXPECT_TRUE(p->is_dir && !p->ignored && !p->lazy) << e.path;
    }
    EXPECT_EQ(walked, std::min(cap, walkable));
    // The root counts as walked even at cap 0, so its direct children must be listed then too.
    std::vector<std::string> walked_dirs = {""};
    for (auto& e : l.entries)
      if (e.is_dir && !e.ignored) walked_dirs.push_back(e.path);
    for (auto& dir : walked_dirs) {
      SCOPED_TRACE(dir);
      // The root has no entry of its own, so the empty path must be ruled out before the lookup,
      // which would otherwise yield a null pointer.
      EXPECT_FALSE(!dir.empty() && by_path[dir]->lazy);
      std::vector<std::string> listed;
      for (auto& e : l.entries)
        if (parent_of(e.path) == dir) listed.push_back(e.path);
      // The listing puts folders before files while held() sorts by plain path, so both sides need
      // the same order.
      std::sort(listed.begin(), listed.end());
      // The two sets differ only for b, which holds the one link; elsewhere the contents must
      // match exactly.
      auto all = held(dir, true);
      auto children = held(dir, false);
      // A link is listed only when the walk reached it.
      EXPECT_TRUE(listed == all || listed == children) << fmt::format("{}", fmt::join(listed, " "));
      for (auto& path : listed) {
        const auto* e = by_path[path];
        if (e->ignored && e->is_dir) EXPECT_TRUE(e->lazy) << path;
      }
    }
    // A walked-over file keeps its size, an unwalked one too.
    if (auto it = by_path.find("a/sub/inner2"); it != by_path.end()) EXPECT_EQ(it->second->size, 2u);
    // Present at every cap, 0 included, and never opened by the walk.
    auto nm = by_path.find("node_modules");
    ASSERT_NE(nm, by_path.end());
    EXPECT_TRUE(nm->second->ignored && nm->second->lazy);
  }
}
