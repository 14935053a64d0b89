// The reader and writer of documents written back whole: the tree reader's values and words,
// except that a number the library's value would write back as another number keeps its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/exact.hpp"
#include "platform/json/json.hpp"

namespace kivo::json {
namespace {

using nlohmann::json;  // NOLINT

std::string deep(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

// Texts whose every number the library's value writes back as the same number.
TEST(JsonExact, ReadsAndWritesAsTheLibraryWhereEveryNumberComesBack) {
  const std::vector<std::string> texts = {
      "null", "true", "false", " \t\r\n0\n", "0", "-7", "7", "9223372036854775807", "-9223372036854775808",
      "18446744073709551615", "-0.0", "0.5", "1E2", "1e+2", "1e-2", "-1.5e300", "1.7976931348623157e308", "0.1", "1.50",
      "100000000000000000000000000000000000000000000000000e-30", R"("")", R"("\"\\\/\b\f\n\r\t")",
      R"("\u0000 \u001f \u00e9 \u20ac \u007f")", R"("\ud83d\ude00 \uD834\uDD1E")",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\x7f\"", "[]", "{}", "[[],{},[[]]]",
      R"({"b":1,"a":2,"c":{"z":[1,2,{"y":null}],"e":{},"f":[]}})", R"({"k":1,"j":2,"k":3})",
      R"({"esc\u0061ped":"v","n\"q":"w"})", "\xef\xbb\xbf[1,\"bom\"]", deep(kMaxDepth),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    auto got = parse_outside_exact(text);
    ASSERT_TRUE(got.has_value()) << got.error();
    auto plain = parse_outside(text);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*got, *plain);
    for (int indent : {-1, 0, 2, 4})
      EXPECT_EQ(dump_exact(*got, indent), got->dump(indent, ' ', false, json::error_handler_t::replace)) << indent;
  }
  // Values made in code, with text the writer replaces.
  json made = {{"exe", "/opt/k\xffivo"}, {"args", {"mcp"}}, {"env", json::object()}, {"n", 2.5}, {"u", 7u}};
  EXPECT_EQ(dump_exact(made, 2), made.dump(2, ' ', false, json::error_handler_t::replace));
}

TEST(JsonExact, KeepsTheTextOfANumberThatWouldComeBackAsAnother) {
  struct Case {
    std::string text;
    std::string written;  // as it is written back
    bool kept;            // held as its text
  };
  const std::vector<Case> cases = {
      {"123456789012345678901234567890", "123456789012345678901234567890", true},
      {"18446744073709551616", "18446744073709551616", true},
      {"-9223372036854775809", "-9223372036854775809", true},
      {"0.1000000000000000055511151231257827", "0.1000000000000000055511151231257827", true},
      {"1e400", "1e400", true},
      {"-1E+400", "-1E+400", true},
      {"1e-400", "1e-400", true},
      {"-0", "-0", true},
      {"4.9e-324", "4.9e-324", true},
      {"1e99999999999999999999", "1e99999999999999999999", true},
      // The same value written the library's way.
      {"-0.0", "-0.0", false},
      {"0", "0", false},
      {"1.50", "1.5", false},
      {"2.5e3", "2500.0", false},
      {"0.1", "0.1", false},
      {"-9223372036854775808", "-9223372036854775808", false},
      {"18446744073709551615", "18446744073709551615", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_outside_exact(c.text);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(number_text(*got).has_value(), c.kept);
    if (c.kept) EXPECT_EQ(*number_text(*got), c.text);
    else EXPECT_TRUE(got->is_number());
    EXPECT_EQ(dump_exact(*got, 2), c.written);
    // Inside containers, and read again from what was written.
    auto inside = parse_outside_exact("{\"a\": [" + c.text + ", {\"b\": " + c.text + "}]}");
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(dump_exact(*inside, -1), "{\"a\":[" + c.written + ",{\"b\":" + c.written + "}]}");
    EXPECT_EQ(parse_outside_exact(dump_exact(*inside, 2)).value(), *inside);
  }
  // Two different texts of one double stay two different values.
  EXPECT_NE(parse_outside_exact("0.1000000000000000055511151231257827").value(), parse_outside_exact("0.1").value());
  EXPECT_EQ(number_text(json::binary({1, 2})), std::nullopt);
  EXPECT_EQ(number_text(json("1e400")), std::nullopt);
}

TEST(JsonExact, RefusesInTheTreeReadersWordsAndPlaces) {
  struct Case {
    std::string text;
    std::string like;  // read by `parse_outside`, refused the same way
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"nul", "nul"},
      {"[1,]", "[1,]"},
      {"{\"a\":1,}", "{\"a\":1,}"},
      {"{\n  // mine\n  \"mcpServers\": {}\n}\n", "{\n  // mine\n  \"mcpServers\": {}\n}\n"},
      {"\"\xff\"", "\"\xff\""},
      {deep(kMaxDepth + 1), deep(kMaxDepth + 1)},
      // A number beyond a double's range is no fault: the fault is the one after it, named where
      // it is.
      {"[1e400, x]", "[10000, x]"},
      {"{\"a\": -1e999,\n \"b\" 1}", "{\"a\": -10000,\n \"b\" 1}"},
      {"[1e400 1e400]", "[10000 10000]"},
      {"[1e400, 2e400, 01]", "[10000, 20000, 01]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto got = parse_outside_exact(c.text);
    ASSERT_FALSE(got.has_value());
    auto like = parse_outside(c.like);
    ASSERT_FALSE(like.has_value());
    EXPECT_EQ(got.error(), like.error());
  }
}

}  // namespace
}  // namespace kivo::json
