#include "files/text_search.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"

namespace fs = std::filesystem;
using kivo::testing::spit;
using kivo::testing::TempDir;
namespace fsops = kivo::fsops;

namespace {

using Lines = std::vector<std::pair<std::size_t, std::string>>;

// What the interface's own matching answers for a text: each row is the text, the query
// (lower-cased), the cut and what `text.split("\n")`, `toLowerCase().includes`, `trim()`
// and `slice(0, cut)` give (the cut here keeps whole characters at least `cut` units long).
struct Case {
  const char* what;
  std::string text;
  std::string query;
  std::size_t cut;
  Lines expected;
};

TEST(TextSearch, LinesMatchAsTheInterfaceMatchesThem) {
  const std::vector<Case> cases = {
      {"any case, line numbers from 1", "alpha\nBeta GAMMA\ngamma\n", "gamma", 200, {{2, "Beta GAMMA"}, {3, "gamma"}}},
      {"no match", "alpha\nbeta\n", "zeta", 200, {}},
      {"two hits on one line give one line", "foo foo foo\nbar\nfoo", "foo", 200, {{1, "foo foo foo"}, {3, "foo"}}},
      {"a line ending in CR is trimmed", "  hit here\r\nnext\r\n", "hit", 200, {{1, "hit here"}}},
      {"Unicode white space is trimmed", "\xC2\xA0\xE3\x80\x80hit\xE2\x80\x83\xEF\xBB\xBF\n", "hit", 200, {{1, "hit"}}},
      {"white space inside stays, the cut does not trim again", "a   hit   b", "hit", 5, {{1, "a   h"}}},
      {"cut at whole characters", "h\xC3\xA9llo hit w\xC3\xB6rld", "hit", 3, {{1, "h\xC3\xA9l"}}},
      // U+1F600 takes two units: a cut of 2 after "a" takes it whole, the caller's slice halves it.
      {"an astral character reaching the cut is kept whole", "a\xF0\x9F\x98\x80hit", "hit", 2, {{1, "a\xF0\x9F\x98\x80"}}},
      {"the Kelvin sign lowers to k", "ma\xE2\x84\xAA" "e it\nmake\n", "make", 200, {{1, "ma\xE2\x84\xAA" "e it"}, {2, "make"}}},
      {"a dotted capital I lowers to i and a dot", "\xC4\xB0" "f\nif\n", "if", 200, {{2, "if"}}},
      {"a dotted capital I still holds an i", "x\xC4\xB0\n", "xi", 200, {{1, "x\xC4\xB0"}}},
      {"letters outside ASCII beside the match", "\xC3\x89t\xC3\xA9 ETE\n", "ete", 200, {{1, "\xC3\x89t\xC3\xA9 ETE"}}},
      {"a query holding a newline matches no line", "ab\ncd", "b\nc", 200, {}},
      {"the last line without a newline", "x\ny\nlast hit", "hit", 200, {{3, "last hit"}}},
      {"an empty line is a line", "\n\nhit", "hit", 200, {{3, "hit"}}},
      {"upper-case ASCII in the text", "CONST HIT = 1;", "hit =", 200, {{1, "CONST HIT = 1;"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fsops::matching_lines(c.text, c.query, c.cut, 0), c.expected) << c.what;
  }
  EXPECT_EQ(fsops::matching_lines("hit\nhit\nhit\nhit\n", "hit", 200, 2), (Lines{{1, "hit"}, {2, "hit"}}));
  EXPECT_TRUE(fsops::ascii_query("reconcile ledger_1"));
  EXPECT_FALSE(fsops::ascii_query("caf\xC3\xA9"));
}

// A project of many files over several threads: one entry per path in the order given, secret
// stores never read, files that are not UTF-8 text unread, and the limits stopping the walk
// right after the file where a search taking them one by one stops.
TEST(TextSearch, WalksThePathsInOrderAndStopsWhereTheLimitsSay) {
  TempDir tmp;
  fs::path root = tmp / "proj";
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    std::string rel = fmt::format("src/m{:03}.ts", i);
    std::string body = fmt::format("// module {}\n", i);
    // Every 10th file calls the function, twice.
    if (i % 10 == 3) body += "const a = Reconcile(x);\nfiller\nreconcile(y)\n";
    // Large files early, so that the reads end out of order.
    if (i < 20) body = std::string(200000, '\n') + body;
    spit(root / rel, body);
    paths.push_back(rel);
  }
  spit(root / ".git-credentials", "https://u:reconcile@example.com\n");
  spit(root / "bin.dat", std::string("reconcile\0\0\0", 12));
  paths.insert(paths.begin() + 1, ".git-credentials");
  paths.insert(paths.begin() + 2, "bin.dat");
  paths.insert(paths.begin() + 3, "gone.ts");
  const std::string root_text = root.string();

  fsops::TextSearch s;
  s.query = "reconcile";
  auto all = fsops::search_text(root_text, root, paths, s);
  ASSERT_EQ(all.size(), paths.size());
  EXPECT_EQ(all[1].kind, fsops::FileMatches::Kind::Secret);
  EXPECT_TRUE(all[1].lines.empty());
  EXPECT_EQ(all[2].kind, fsops::FileMatches::Kind::Unread);
  EXPECT_EQ(all[3].kind, fsops::FileMatches::Kind::Unread);
  std::size_t matched = 0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (k >= 1 && k <= 3) continue;
    int i = k == 0 ? 0 : static_cast<int>(k) - 3;
    ASSERT_EQ(all[k].kind, fsops::FileMatches::Kind::Searched) << paths[k];
    if (i % 10 == 3) {
      std::size_t first = i < 20 ? 200002 : 2;
      EXPECT_EQ(all[k].lines, (Lines{{first, "const a = Reconcile(x);"}, {first + 2, "reconcile(y)"}})) << paths[k];
      ++matched;
    } else {
      EXPECT_TRUE(all[k].lines.empty()) << paths[k];
    }
  }
  EXPECT_EQ(matched, 30u);

  // Index in `paths` of the n-th (1-based) matching module file.
  auto nth_match = [](std::size_t n) { return 3 + 3 + 10 * (n - 1); };
  struct Limit {
    const char* what;
    std::optional<std::size_t> match_files;
    std::size_t per_file;
    std::size_t entries;
  };
  const std::vector<Limit> limits = {
      {"files matched", 4, 0, nth_match(4) + 1},
      {"one file matched", 1, 0, nth_match(1) + 1},
      {"lines per file", {}, 1, paths.size()},
      {"lines per file and files matched", 3, 1, nth_match(3) + 1},
  };
  for (const auto& l : limits) {
    fsops::TextSearch cut = s;
    cut.max_match_files = l.match_files;
    cut.lines_per_file = l.per_file;
    auto got = fsops::search_text(root_text, root, paths, cut);
    ASSERT_EQ(got.size(), l.entries) << l.what;
    for (std::size_t k = 0; k < got.size(); ++k) {
      Lines want = all[k].lines;
      if (l.per_file && want.size() > l.per_file) want.resize(l.per_file);
      EXPECT_EQ(got[k].kind, all[k].kind) << l.what << " " << paths[k];
      EXPECT_EQ(got[k].lines, want) << l.what << " " << paths[k];
    }
  }
}

// Each file is read whole as UTF-8 text: one in a legacy encoding or in UTF-16 is unread, a
// long one is searched to its end.
TEST(TextSearch, FilesAreReadWholeAsUtf8Text) {
  TempDir tmp;
  fs::path root = tmp / "proj";
  spit(root / "latin.txt", "caf\xE9 Reconcile\n");
  spit(root / "wide.txt", std::string("\xFF\xFEh\0i\0t\0\n\0", 10));
  spit(root / "long.txt", "hit early\n" + std::string(500000, 'x') + "\nhit late\n");
  spit(root / "utf8.txt", "caf\xC3\xA9 Reconcile\n");
  fsops::TextSearch s;
  s.query = "reconcile";
  auto found = fsops::search_text(root.string(), root, {"latin.txt", "utf8.txt"}, s);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind, fsops::FileMatches::Kind::Unread);
  EXPECT_EQ(found[1].lines, (Lines{{1, "caf\xC3\xA9 Reconcile"}}));
  s.query = "hit";
  auto rest = fsops::search_text(root.string(), root, {"wide.txt", "long.txt"}, s);
  EXPECT_EQ(rest[0].kind, fsops::FileMatches::Kind::Unread);
  EXPECT_EQ(rest[1].kind, fsops::FileMatches::Kind::Searched);
  EXPECT_EQ(rest[1].lines, (Lines{{1, "hit early"}, {3, "hit late"}}));
}

}  // namespace
