// The local line diff: the shapes of its output for the cases a reader meets, its limits,
// and random pairs whose diff real `git apply` turns back into the new file with exactly the
// fewest changed lines (checked against a plain longest-common-subsequence table).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "forge/linediff/linediff.hpp"
#include "../support/process.hpp"
#include "../support/temp_dir.hpp"

namespace kivo::forge::linediff {
namespace {

using Opt = std::optional<std::string_view>;

// Both ends are included and each line ends with a newline; when from is greater than to, the text
// is empty.
std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// Turns the kind into a word so that a failed comparison prints something readable. The switch has
// no default, which lets a compiler warn when a new kind is added without a name here.
const char* kind_name(FileDiff::Kind kind) {
  switch (kind) {
    case FileDiff::Kind::Text: return "text";
    case FileDiff::Kind::Binary: return "binary";
    case FileDiff::Kind::TooLarge: return "too-large";
  }
  return "?";
}

// Compares whole outputs byte for byte, so headers, hunk ranges, context and the marker for a
// missing final newline are all fixed by these cases.
TEST(LineDiff, Table) {
  std::string ten = numbered(1, 10);
  std::string ten_mid = ten;
  ten_mid.replace(ten_mid.find("line 5\n"), 7, "B\n");
  std::string ten_first = "first\n" + numbered(2, 10);
  std::string ten_last = numbered(1, 9) + "last\n";
  // Changes at lines 2 and 9 with six unchanged lines between, and at 2 and 10 with seven.
  std::string sixteen = numbered(1, 16);
  auto replace_line = [](std::string text, int n, const std::string& with) {
    auto at = text.find("line " + std::to_string(n) + "\n");
    return text.replace(at, ("line " + std::to_string(n) + "\n").size(), with + "\n");
  };
  std::string six_apart = replace_line(replace_line(sixteen, 2, "X"), 9, "Y");
  std::string seven_apart = replace_line(replace_line(sixteen, 2, "X"), 10, "Y");

  // An empty optional stands for a side that does not exist, which is different from a side with
  // empty content. Paths and contents are only views, so the strings above must stay alive and
  // unchanged until the loop has run.
  struct Case {
    std::string name;
    Opt old_path, new_path, old_content, new_content;
    FileDiff::Kind kind;
    std::string want;
  };
  std::vector<Case> cases = {
      {"equal under one path", "p", "p", "a\nb\n", "a\nb\n", FileDiff::Kind::Text, "diff --git a/p b/p\n"},
      {"renamed, equal", "p", "q", "a\n", "a\n", FileDiff::Kind::Text,
       "diff --git a/p b/q\nrename from p\nrename to q\n"},
      {"added", std::nullopt, "p", std::nullopt, "x\ny\nz\n", FileDiff::Kind::Text,
       "diff --git a/p b/p\nnew file mode 100644\n--- /dev/null\n+++ b/p\n@@ -0,0 +1,3 @@\n+x\n+y\n+z\n"},
      {"deleted", "p", std::nullopt, "u\nv\n", std::nullopt, FileDiff::Kind::Text,
       "diff --git a/p b/p\ndeleted file mode 100644\n--- a/p\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-u\n-v\n"},
      {"final newline added", "p", "p", "a", "a\n", FileDiff::Kind::Text,
       "diff --git a/p b/p\n--- a/p\n+++ b/p\n@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"renamed and changed", "old", "new", "a\nb\n", "a\nc\n", FileDiff::Kind::Text,
       "diff --git a/old b/new\nrename from old\nrename to new\n--- a/old\n+++ b/new\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n"},
      {"one line replaced in the middle", "p", "p", ten, ten_mid, FileDiff::Kind::Text,
       "diff --git a/p b/p\n--- a/p\n+++ b/p\n@@ -2,7 +2,7 @@\n line 2\n line 3\n line 4\n-line 5\n+B\n line 6\n"
       " line 7\n line 8\n"},
      {"first line changed", "p", "p", ten, ten_first, FileDiff::Kind::Text,
       "diff --git a/p b/p\n--- a/p\n+++ b/p\n@@ -1,4 +1,4 @@\n-line 1\n+first\n line 2\n line 3\n line 4\n"},
      {"last line changed", "p", "p", ten, ten_last, FileDiff::Kind::Text,
       "diff --git a/p b/p\n--- a/p\n+++ b/p\n@@ -7,4 +7,4 @@\n line 7\n line 8\n line 9\n-line 10\n+last\n"},
      {"six unchanged between share a hunk", "p", "p", sixteen, six_apart, FileDiff::Kind::Text,
       "diff --git a/p b/p\n--- a/p\n+++ b/p\n@@ -1,12 +1,12 @@\n line 1\n-line 2\n+X\n line 3\n line 4\n"
       " line 5\n line 6\n line 7\n line 8\n-line 9\n+Y\n line 10\n line 11\n line 12\n"},
      {"seven unchanged between split", "p", "p", sixteen, seven_apart, FileDiff::Kind::Text,
       "diff --git a/p b/p\n--- a/p\n+++ b/p\n@@ -1,5 +1,5 @@\n line 1\n-line 2\n+X\n line 3\n line 4\n line 5\n"
       "@@ -7,7 +7,7 @@\n line 7\n line 8\n line 9\n-line 10\n+Y\n line 11\n line 12\n line 13\n"},
      {"line endings changed", "p", "p", "a\nb\n", "a\r\nb\r\n", FileDiff::Kind::Text,
       "diff --git a/p b/p\n--- a/p\n+++ b/p\n@@ -1,2 +1,2 @@\n-a\n-b\n+a\r\n+b\r\n"},
      {"invalid UTF-8 replaced", "p", "p", "ok\n", "b\xff" "d\xe2\x82\n", FileDiff::Kind::Text,
       "diff --git a/p b/p\n--- a/p\n+++ b/p\n@@ -1,1 +1,1 @@\n-ok\n+b\xEF\xBF\xBD" "d\xEF\xBF\xBD\n"},
      {"equal binary", "p", "p", std::string_view("a\0b", 3), std::string_view("a\0b", 3), FileDiff::Kind::Binary,
       "diff --git a/p b/p\nBinary files a/p and b/p differ\n"},
      {"added binary", std::nullopt, "p", std::nullopt, std::string_view("\0", 1), FileDiff::Kind::Binary,
       "diff --git a/p b/p\nnew file mode 100644\nBinary files /dev/null and b/p differ\n"},
      {"both absent", std::nullopt, std::nullopt, std::nullopt, std::nullopt, FileDiff::Kind::Text,
       "diff --git a/ b/\n"},
  };
  for (const auto& c : cases) {
    auto got = unified(c.old_path, c.new_path, c.old_content, c.new_content);
    EXPECT_EQ(kind_name(got.kind), std::string(kind_name(c.kind))) << c.name;
    EXPECT_EQ(got.text, c.want) << c.name;
  }
}

// Spaces and bytes above ASCII leave a name bare; a quote, a backslash or a control character puts
// the whole name, prefix included, in quotes. A newline has to be escaped because it would
// otherwise begin a new line of the diff, and the rest of the name could pass for a hunk header.
// Bytes without a short escape become three octal digits: 0x7f is \177.
TEST(LineDiff, NamesAreQuotedAsGitQuotesThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/name.txt", "a/plain/name.txt"},
      {"sp ace \xC3\xA9", "a/sp ace \xC3\xA9"},
      {"q\"uote", "\"a/q\\\"uote\""},
      {"back\\slash", "\"a/back\\\\slash\""},
      {"x\n@@ -1 +1 @@\n+forged", "\"a/x\\n@@ -1 +1 @@\\n+forged\""},
      {std::string("t\tc\x01\x7f", 5), "\"a/t\\tc\\001\\177\""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(git_path("a/", path), want) << path;
  // Each name is judged on its own, so the old one is quoted and the new one is not, and the
  // rename lines carry no a/ or b/ prefix.
  EXPECT_EQ(header(Opt("o\nx"), Opt("n")), "diff --git \"a/o\\nx\" b/n\nrename from \"o\\nx\"\nrename to n\n");
}

// Tests each limit on both of its sides, the last value that passes and the first that does not,
// so a comparison that is off by one shows up.
TEST(LineDiff, Limits) {
  struct Case {
    std::string name;
    std::string old_content, new_content;
    FileDiff::Kind kind;
  };
  // Index 7,999 is the 8,000th byte and the last one in which a NUL makes the content binary; at
  // index 8,000 it no longer counts.
  std::string nul_at_7999(8000, 'x');
  nul_at_7999[7999] = '\0';
  std::string nul_at_8000(8001, 'x');
  nul_at_8000[8000] = '\0';
  std::string mib(1048576, 'x');
  std::string mib_plus(1048577, 'x');
  // Content that is both too long and binary must come out as binary, so the NUL check has to win
  // over the size check.
  std::string mib_plus_nul = mib_plus;
  mib_plus_nul[10] = '\0';
  std::string lines_20000 = numbered(1, 20000), lines_20001 = numbered(1, 20001);
  std::string added_2000 = numbered(1, 2000), added_2001 = numbered(1, 2001);
  // The line limit holds for each side and even for equal ones: 20,001 lines against themselves
  // are too large. The limit on changes is separate, since 2,001 added lines are far below 20,000
  // and are still refused.
  std::vector<Case> cases = {
      {"NUL at 7,999 of the old side", nul_at_7999, "a\n", FileDiff::Kind::Binary},
      {"NUL at 7,999 of the new side", "a\n", nul_at_7999, FileDiff::Kind::Binary},
      {"NUL only at 8,000", nul_at_8000, "a\n", FileDiff::Kind::Text},
      {"exactly 1 MiB", mib, "a\n", FileDiff::Kind::Text},
      {"one byte over 1 MiB", "a\n", mib_plus, FileDiff::Kind::TooLarge},
      {"over 1 MiB but binary", mib_plus_nul, "a\n", FileDiff::Kind::Binary},
      {"20,000 lines against 20,001", lines_20000, lines_20000 + "more\n", FileDiff::Kind::TooLarge},
      {"20,000 lines against fewer", lines_20000, numbered(1, 19999), FileDiff::Kind::Text},
      {"20,001 lines", lines_20001, lines_20001, FileDiff::Kind::TooLarge},
      {"2,000 added lines", "", added_2000, FileDiff::Kind::Text},
      {"2,001 added lines", "", added_2001, FileDiff::Kind::TooLarge},
  };
  for (const auto& c : cases) {
    auto got = unified("p", "p", c.old_content, c.new_content);
    EXPECT_EQ(kind_name(got.kind), std::string(kind_name(c.kind))) << c.name;
    // A diff that is too large still carries its header, but no hunks.
    if (got.kind == FileDiff::Kind::TooLarge) EXPECT_EQ(got.text, "diff --git a/p b/p\n") << c.name;
  }
}

// Lines keep their terminators, so joined together they give the input back. Text after the last
// newline is a line of its own, and empty input has no lines rather than one empty line.
TEST(LineDiff, LinesAndDecoding) {
  EXPECT_TRUE(lines("").empty());
  EXPECT_EQ(lines("\n"), (std::vector<std::string_view>{"\n"}));
  EXPECT_EQ(lines("a\nb"), (std::vector<std::string_view>{"a\n", "b"}));
  EXPECT_EQ(lines("a\r\n\nb\n"), (std::vector<std::string_view>{"a\r\n", "\n", "b\n"}));
  struct Case {
    std::string in, want;
  };
  // U+FFFD in UTF-8, the mark that stands in for invalid bytes.
  const std::string r = "\xEF\xBF\xBD";
  // The number of marks depends on how far a sequence was valid. F0 9F 98 is a correct beginning
  // that stops short, so its three bytes become one mark; in ED A0 80 the second byte may not
  // follow the first, so each byte gets its own.
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80", r},
      {"\xC0\xAF", r + r},                 // an overlong form: two invalid bytes
      {"\xE2\x82", r},                     // a cut-off sequence is one maximal part
      {"\xE2\x82x", r + "x"},
      {"\xED\xA0\x80", r + r + r},         // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF0\x9F\x98", r},
  };
  for (const auto& c : cases) {
    // The result can be a view into this string, so it has to live as long as the result is in
    // use.
    std::string storage;
    EXPECT_EQ(std::string(decode(c.in, storage)), c.want) << c.in;
  }
}

// The length of a longest common subsequence of two line lists, by the plain table.
std::size_t lcs(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // Two rows are enough, because a cell needs only the row above and the cell to its left. Column
  // 0 stays 0 in both, the value for an empty prefix of b.
  std::vector<std::size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j)
      next[j] = a[i - 1] == b[j - 1] ? row[j - 1] + 1 : std::max(row[j], next[j - 1]);
    // After the swap row holds the line just finished; the old values left in next are all
    // overwritten in the following pass. With a = {x, y} and b = {y}, the first pass leaves row[1]
    // at 0 and the second makes it row[0] + 1 = 1.
    std::swap(row, next);
  }
  return row[b.size()];
}

// Counts added and removed lines, starting after the "+++ " line so that the two file name lines
// are not taken for changes. Once in the body every leading plus or minus counts; hunk headers,
// context and the no-newline marker begin with other characters. A diff that is only a header
// gives 0.
std::size_t changed_lines(const std::string& diff) {
  std::istringstream in(diff);
  std::string line;
  bool body = false;
  std::size_t count = 0;
  while (std::getline(in, line)) {
    if (!body) {
      body = line.rfind("+++ ", 0) == 0;
      continue;
    }
    if (!line.empty() && (line[0] == '+' || line[0] == '-')) ++count;
  }
  return count;
}

// Binary mode keeps "\r\n" and "\n" as they are on every platform. The stream is a temporary, so
// the file is closed when the statement ends and is complete before git reads it.
void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LineDiff, RandomPairsApplyWithFewestChanges) {
  // The seed is fixed, the generator's sequence is set by the standard, and values are reduced
  // with a plain remainder instead of a library distribution, so a failing round comes back the
  // same everywhere.
  std::mt19937 random(20261219);
  // Few distinct lines, so that many equal lines compete and the tie-breaks are exercised.
  std::vector<std::string> words = {"a\n", "b\n", "c\n", "{\n", "}\n", "\n", "return x;\n", "a\r\n"};
  kivo::testing::TempDir dir;
  for (int round = 0; round < 40; ++round) {
    std::string old_text, new_text;
    int n = static_cast<int>(random() % 60);
    std::vector<std::string> old_lines;
    for (int i = 0; i < n; ++i) old_lines.push_back(words[random() % words.size()]);
    std::vector<std::string> new_lines;
    for (const auto& line : old_lines) {
      // One line in ten is deleted, one gets a random line before it, and one is swapped for a
      // random word, which may happen to be the same line again.
      int roll = static_cast<int>(random() % 10);
      if (roll == 0) continue;                                            // deleted
      if (roll == 1) new_lines.push_back(words[random() % words.size()]);  // inserted before
      new_lines.push_back(roll == 2 ? words[random() % words.size()] : line);
    }
    if (random() % 3 == 0) new_lines.push_back("tail");  // no final newline
    // Has to come after the new lines are derived: "end" then exists only on the old side and is
    // always last. Copied into the new side, it would run together with "tail", as neither has a
    // newline.
    if (random() % 4 == 0) old_lines.push_back("end");
    for (const auto& l : old_lines) old_text += l;
    for (const auto& l : new_lines) new_text += l;

    auto diff = unified("f", "f", old_text, new_text);
    ASSERT_EQ(diff.kind, FileDiff::Kind::Text) << round;
    // One storage for each side, because the views in a may point into the first while the second
    // text is being decoded.
    std::string o1, o2;
    auto a = lines(decode(old_text, o1));
    auto b = lines(decode(new_text, o2));
    // Each common line saves one removal and one addition, so the smallest diff has a + b - 2 *
    // lcs changed lines. With 5 old lines, 6 new ones and 4 in common, that is 3: one removed and
    // two added.
    EXPECT_EQ(changed_lines(diff.text), a.size() + b.size() - 2 * lcs(a, b)) << round << "\n" << diff.text;

    // Each round writes the old text again, so what the previous round's patch left in f does not
    // matter.
    write(dir / "f", old_text);
    write(dir / "change.patch", diff.text);
    if (old_text == new_text) continue;  // a header alone is no patch for git apply
    auto applied = kivo::testing::run({"git", "apply", "change.patch"},
                                      kivo::testing::RunOptions{.cwd = dir.path()});
    ASSERT_EQ(applied.exit_code, 0) << round << "\n" << applied.err << "\n" << diff.text;
    // Compares bytes, which also covers carriage returns and a missing final newline.
    EXPECT_EQ(read(dir / "f"), new_text) << round;
  }
}

}  // namespace
}  // namespace kivo::forge::linediff
