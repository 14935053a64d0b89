// Agents' patterns, matched in time that grows with the text only.
#include <gtest/gtest.h>

#include <string>

#include "platform/regex.hpp"

namespace kivo {
namespace {

TEST(Regex, MatchesAnywhereWithLineAnchors) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matched;
  };
  const Case cases[] = {
      {"ready", "server ready on :3000", true},
      {"^ready$", "booting\nready\n$ ", true},
      {"^ready$", "not ready yet", false},
      {"error \\d+", "exit with error 42", true},
      {"(?i)ERROR", "an error", true},
      {"b", "", false},
      {"", "anything", true},
  };
  for (const auto& c : cases) {
    auto r = regex::search(c.pattern, c.text);
    ASSERT_TRUE(r) << c.pattern << ": " << r.error();
    EXPECT_EQ(*r, c.matched) << c.pattern << " in " << c.text;
  }
}

TEST(Regex, RefusesWhatItCannotReadAndOverlongPatterns) {
  for (const char* bad : {"(", "a{2000}", "(?<=a)b", "\\1"}) {
    auto r = regex::search(bad, "aab");
    EXPECT_FALSE(r) << bad;
  }
  auto long_one = regex::search(std::string(regex::kMaxPattern + 1, 'a'), "a");
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error(), "pattern is longer than 500 characters");
  EXPECT_TRUE(regex::search(std::string(regex::kMaxPattern, 'a'), std::string(600, 'a')).value_or(false));
}

// A backtracking engine spends seconds to hours on this; the test's own time limit is the
// check that it does not here.
TEST(Regex, NestedStarsAgainstALongLineAnswerAtOnce) {
  const std::string line(3000, 'a');
  for (int i = 0; i < 20; ++i) {
    auto r = regex::search("(.*.*.*.*.*.*.*.*.*.*.*.*)*b", line + "\n" + line);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);
  }
  EXPECT_TRUE(regex::search("(.*.*.*.*.*.*.*.*.*.*.*.*)*b", line + "b").value_or(false));
}

}  // namespace
}  // namespace kivo
