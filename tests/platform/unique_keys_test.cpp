// The reader that refuses a key given twice: on every text without one it builds exactly
// what the library's own reader builds, and refuses what that reader refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json.hpp"

namespace kivo::json {
namespace {

using nlohmann::json;  // NOLINT

TEST(UniqueKeys, BuildsWhatThePlainReaderBuilds) {
  std::string big(3 << 20, 'x');
  const std::vector<std::string> texts = {
      "null", "true", "0", "-7", "18446744073709551615", "1.5e300", R"("caf\u00e9 \ud83d\ude00")", "[]", "{}",
      R"({"a":[1,{"a":2,"b":[{"a":3}]},[],{}],"b":{"c":{"d":null}},"":0})",
      R"([{"id":1},{"id":1},[{"id":1}]])",
      R"( { "s" : "tab\tline\nquote\"" , "n" : -0.0 } )",
      R"({"path":"/tmp/f","text":")" + big + R"("})",
  };
  for (const auto& text : texts) {
    auto got = parse_unique_keys(text);
    ASSERT_TRUE(got.has_value()) << text.substr(0, 80);
    EXPECT_EQ(*got, json::parse(text)) << text.substr(0, 80);
  }
}

TEST(UniqueKeys, NamesTheRepeatedKeyAndTheOutermostMemberHoldingIt) {
  struct Case {
    std::string text;
    std::string key;
    std::string outermost;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"a":1})", "a", "a"},
      {R"({"x":{"k":1,"j":2,"k":3}})", "k", "x"},
      {R"({"x":[0,{"k":1,"k":1}]})", "k", "x"},
      {R"({"x":{"y":{"z":{"k":1,"k":1}}},"k":0})", "k", "x"},
      {R"({"\u0061":1,"a":2})", "a", "a"},
      // Arguments that are not an object have no member to name but the key itself.
      {R"([{"k":1,"k":2}])", "k", "k"},
      {R"([[{"o":{"k":1,"k":2}}]])", "k", "k"},
  };
  for (const auto& c : cases) {
    auto got = parse_unique_keys(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    ASSERT_TRUE(got.error().repeated.has_value()) << c.text;
    EXPECT_EQ(got.error().repeated->key, c.key) << c.text;
    EXPECT_EQ(got.error().repeated->outermost, c.outermost) << c.text;
  }
}

// The marking read builds what the plain reader builds (the later value of a repeated key in
// place) and marks each outermost member that holds a repeat once, with its first repeat, in
// the order the repeats are met.
TEST(UniqueKeys, MarksEachOutermostMemberThatHoldsARepeatOnce) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> marks;  // outermost member, repeated key
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":2})", {}},
      {R"({"a":1,"a":2})", {{"a", "a"}}},
      {R"({"x":{"k":1,"k":2},"a":1,"a":2})", {{"x", "k"}, {"a", "a"}}},
      {R"({"x":[{"k":1,"k":2,"j":1,"j":2}],"x":3})", {{"x", "k"}}},
      {R"({"a":1,"a":2,"a":3,"b":{"c":{"d":1,"d":2}}})", {{"a", "a"}, {"b", "d"}}},
      {R"([{"k":1,"k":2}])", {{"k", "k"}}},
  };
  for (const auto& c : cases) {
    auto got = parse_marking_repeats(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->value, json::parse(c.text)) << c.text;
    std::vector<std::pair<std::string, std::string>> marks;
    for (const auto& r : got->repeats) marks.emplace_back(r.outermost, r.key);
    EXPECT_EQ(marks, c.marks) << c.text;
  }
  EXPECT_FALSE(parse_marking_repeats(R"({"a":1,)").has_value());
}

TEST(UniqueKeys, RefusesWhatThePlainReaderRefuses) {
  const std::vector<std::string> texts = {"", "{", R"({"a":1,})", R"({"a":1} x)", "[1,]", "nul", R"({"a":1e999})",
                                          "\"\xff\"", "{'a':1}", "/* c */ {}", R"({"a":1, "b":})"};
  for (const auto& text : texts) {
    EXPECT_TRUE(json::parse(text, nullptr, false).is_discarded()) << text;
    auto got = parse_unique_keys(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_FALSE(got.error().repeated.has_value()) << text;
  }
}

}  // namespace
}  // namespace kivo::json
