/*
 * Checks how a relative path becomes a path under a project root, and what is refused as lying
 * outside it. The fixture builds a fresh tree of folders, files and links for each of its tests.
 * There resolve leaves a last link in place, resolve_content follows it, and
 * dangling_target_inside judges a link whose target does not exist. The last test touches no
 * fixture, since it compares path spellings alone.
 */
#include "files/project.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../support/temp_dir.hpp"

namespace fs = std::filesystem;
using kivo::testing::TempDir;
namespace project = kivo::project;

namespace {

// root/ holds: a/b/ (folders), f (file), out_dir -> outside folder, in_file -> f,
// out_file -> outside file, dangle_in -> root/missing/x, dangle_out -> outside/missing,
// dangle_mid -> nowhere (used as a middle component).
class ProjectTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp / "root";
    outside = tmp / "outside";
    fs::create_directories(root / "a" / "b");
    fs::create_directories(outside);
    std::ofstream(root / "f") << "f";
    std::ofstream(outside / "secret") << "s";
    fs::create_directory_symlink(outside, root / "out_dir");
    fs::create_symlink(root / "f", root / "in_file");
    // A relative target counts from the folder that holds the link, so ../f from root/a means
    // root/f.
    fs::create_symlink("../f", root / "a" / "rel_in_file");
    fs::create_symlink(outside / "secret", root / "out_file");
    fs::create_symlink(root / "missing" / "x", root / "dangle_in");
    fs::create_symlink(outside / "missing", root / "dangle_out");
    fs::create_symlink(tmp / "nowhere", root / "dangle_mid");
  }
  TempDir tmp;
  fs::path root, outside;
};

TEST_F(ProjectTree, Resolve) {
  struct Case {
    const char* rel;
    std::optional<std::string> want;  // relative to root; nullopt: outside
  } cases[] = {
      {"", ""},
      {".", ""},
      {"a/..", ""},
      {"a/b", "a/b"},
      {"a\\b", "a/b"},
      {"a//./b", "a/b"},
      {"a/../f", "f"},
      {"out_dir/../f", "f"},  // folded before anything is looked up
      {"new/dir/file.txt", "new/dir/file.txt"},
      {"in_file", "in_file"},
      {"a/rel_in_file", "a/rel_in_file"},
      {"dangle_in", "dangle_in"},
      {"/etc/passwd", std::nullopt},
      {"\\a", std::nullopt},
      {"..", std::nullopt},
      {"a/../..", std::nullopt},
      {"a/../../b", std::nullopt},
      {"out_dir", std::nullopt},
      {"out_dir/secret", std::nullopt},
      {"out_dir/new/file", std::nullopt},
      {"out_file", std::nullopt},
      {"dangle_out", std::nullopt},
      {"dangle_mid/x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = project::resolve(root, c.rel);
    if (c.want) {
      ASSERT_TRUE(got) << c.rel << ": " << got.error();
      // Joining root with an empty path would add a trailing separator, and the result would no
      // longer compare equal to root; hence the separate case.
      EXPECT_EQ(*got, c.want->empty() ? root : root / *c.want) << c.rel;
    } else {
      ASSERT_FALSE(got) << c.rel << " gave " << *got;
      EXPECT_EQ(got.error(), "path outside project") << c.rel;
    }
  }
  // A root spelt with "." components (the open projects take it for the same one) still
  // holds its files, and still keeps out what lies outside.
  const fs::path dotted = root.parent_path() / "." / root.filename() / ".";
  auto inner = project::resolve(dotted, "a/b");
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(inner->filename(), "b");
  EXPECT_FALSE(project::resolve(dotted, "out_dir/secret"));
}

TEST_F(ProjectTree, ResolveContentFollowsTheLastLink) {
  EXPECT_EQ(project::resolve_content(root, "in_file"), root / "f");
  EXPECT_EQ(project::resolve_content(root, "a/rel_in_file"), root / "f");
  EXPECT_EQ(project::resolve_content(root, "a/b"), root / "a" / "b");
  EXPECT_EQ(project::resolve_content(root, "new.txt"), root / "new.txt");
  // resolve accepts dangle_in as a link that stays inside, but here the link must be followed and
  // there is no target to reach, so it is refused with the others.
  for (const char* rel : {"dangle_in", "dangle_out", "out_file", ".."}) {
    auto got = project::resolve_content(root, rel);
    ASSERT_FALSE(got) << rel;
    EXPECT_EQ(got.error(), "path outside project");
  }
}

TEST_F(ProjectTree, DanglingTargets) {
  EXPECT_TRUE(project::dangling_target_inside(root, root / "dangle_in"));
  EXPECT_FALSE(project::dangling_target_inside(root, root / "dangle_out"));
  EXPECT_FALSE(project::dangling_target_inside(root, root / "f"));  // not a link
  // Two steps up from root/a is the folder that holds root, so the target is outside/nope/deeper.
  fs::create_symlink("../../outside/nope/deeper", root / "a" / "climb");
  EXPECT_FALSE(project::dangling_target_inside(root, root / "a" / "climb"));
  // Folded as text the target would be root/a/b/x, which is inside. It is still refused, because
  // the ".." comes after b/new, which does not exist.
  fs::create_symlink("b/new/../x", root / "a" / "dotdot");
  EXPECT_FALSE(project::dangling_target_inside(root, root / "a" / "dotdot"));
}

TEST(Project, ComponentComparisons) {
  EXPECT_TRUE(project::inside("/a/b", "/a/b/c"));
  EXPECT_TRUE(project::inside("/a/b", "/a/b"));
  EXPECT_TRUE(project::inside("/a/b", "/a/b/"));
  // The text /a/bc starts with /a/b, but its second component differs, so a plain prefix test
  // would give the wrong answer.
  EXPECT_FALSE(project::inside("/a/b", "/a/bc"));
  EXPECT_FALSE(project::inside("/a/b", "/a"));
  EXPECT_TRUE(project::same_components("/usr", "/usr/"));
  EXPECT_FALSE(project::same_components("/usr", "/usr/local"));
}

}  // namespace
