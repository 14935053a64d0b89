// The diff readers every code host's client shares: one file's part of a whole patch, the
// patch cut per file, hunk header start lines and the content key of a changed file. The
// rename case is cut from a diff the real git writes, and the kept part must still apply.
#include <gtest/gtest.h>

#include "../support/git.hpp"
#include "../support/temp_dir.hpp"
#include "forge/diff/readers.hpp"
#include "platform/crypto/hash.hpp"

namespace kivo::forge {
namespace {

const std::string kTwo =
    "preamble line\n"
    "diff --git a/src/a.txt b/src/a.txt\n"
    "--- a/src/a.txt\n"
    "+++ b/src/a.txt\n"
    "@@ -1 +1 @@\n"
    "-x\n"
    "+y\n"
    "diff --git a/old name.txt b/new name.txt  \n"
    "similarity index 90%\n"
    "rename from old name.txt\n"
    "rename to new name.txt\n";

TEST(DiffReaders, FilterKeepsTheNamedFilesSectionByEitherSide) {
  std::string first = kTwo.substr(kTwo.find("diff --git a/src"), kTwo.find("diff --git a/old") - kTwo.find("diff --git a/src"));
  std::string second = kTwo.substr(kTwo.find("diff --git a/old"));
  struct Case {
    std::optional<std::string> path;
    std::string want;
  } cases[] = {
      {std::nullopt, kTwo},          // no path: unchanged, preamble included
      {"src/a.txt", first},          // new side
      {"new name.txt", second},      // new side of a rename, trailing blanks ignored
      {"old name.txt", second},      // old side through "a/{} "
      {"a.txt", ""},                 // a suffix of a path names nothing
      {"missing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gitea::filter_diff(kTwo, c.path), c.want) << c.path.value_or("(none)");
  EXPECT_EQ(gitea::filter_diff("", std::string_view("x")), "");
}

TEST(DiffReaders, SectionsAreKeyedByTheTextAfterTheFirstBSlash) {
  std::string diff =
      "junk\n"
      "diff --git a/x b/x\n"
      "old\n"
      "diff --git a/y b/z b/w \n"
      "body\r\n"
      "diff --git weird\n"
      "diff --git a/x b/x\n"
      "new\n";
  auto s = gitea::diff_sections(diff);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s["x"], "diff --git a/x b/x\nnew\n");  // the later section of a path wins
  EXPECT_EQ(s["z b/w"], "diff --git a/y b/z b/w \nbody\r\n");
  EXPECT_EQ(s["weird"], "diff --git weird\n");
  EXPECT_TRUE(gitea::diff_sections("no header at all\n").empty());
  // A last line without its line feed stays in its section.
  EXPECT_EQ(gitea::diff_sections("diff --git a/q b/q\n+end")["q"], "diff --git a/q b/q\n+end");
}

TEST(DiffReaders, SectionLineReadsTheStartOfOneSide) {
  struct Case {
    std::string word;
    char sign;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"-12,5", '-', 12},     {"+7", '+', 7},           {"-0,0", '-', 0},
      {"+7", '-', std::nullopt}, {"-", '-', std::nullopt}, {"-,3", '-', std::nullopt},
      {"-1x", '-', std::nullopt}, {"-+4", '-', 4},       {"-99999999999999999999", '-', std::nullopt},
      {"", '+', std::nullopt}, {"--1", '-', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gitea::section_line(c.word, c.sign), c.want) << c.word;
}

TEST(DiffReaders, ContentKeySeparatesItsTwoTexts) {
  std::string key = gitlab::content_key("a", "b");
  EXPECT_EQ(key.size(), 20u);
  EXPECT_EQ(key, crypto::sha256_hex(std::string("a\0b", 3)).substr(0, 20));
  EXPECT_NE(key, gitlab::content_key("ab", ""));
  EXPECT_EQ(key, gitlab::content_key("a", "b"));
  EXPECT_EQ(gitlab::content_key("", "").find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(DiffReaders, OneFileOfARealGitDiffStillApplies) {
  testing::TempDir dir;
  auto repo = dir.path();
  ASSERT_EQ(testing::git(repo, "init -q").exit_code, 0);
  testing::spit(repo / "keep.txt", "one\ntwo\nthree\n");
  testing::spit(repo / "move me.txt", "a\nb\nc\nd\ne\nf\n");
  ASSERT_EQ(testing::git(repo, "add -A && git commit -qm base").exit_code, 0);
  testing::spit(repo / "keep.txt", "one\n2\nthree\n");
  ASSERT_EQ(testing::git(repo, "mv 'move me.txt' moved.txt").exit_code, 0);
  testing::spit(repo / "moved.txt", "a\nb\nc\nd\ne\nF\n");
  ASSERT_EQ(testing::git(repo, "add -A && git commit -qm change").exit_code, 0);
  auto diff = testing::git(repo, "diff -M HEAD~1 HEAD");
  ASSERT_EQ(diff.exit_code, 0);

  auto sections = gitea::diff_sections(diff.out);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_TRUE(sections.contains("keep.txt"));
  ASSERT_TRUE(sections.contains("moved.txt"));
  EXPECT_EQ(gitea::filter_diff(diff.out, std::string_view("move me.txt")), sections["moved.txt"]);

  std::string one = gitea::filter_diff(diff.out, std::string_view("keep.txt"));
  EXPECT_EQ(one, sections["keep.txt"]);
  ASSERT_EQ(testing::git(repo, "checkout -q HEAD~1").exit_code, 0);
  testing::spit(repo / "one.patch", one);
  auto check = testing::git(repo, "apply --check one.patch");
  EXPECT_EQ(check.exit_code, 0) << check.out;
}

}  // namespace
}  // namespace kivo::forge
