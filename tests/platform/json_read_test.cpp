// The tree reader every JSON text of the program goes through, against the JSON library's own
// reader on texts chosen for where readers differ: the same values (down to the kind of each
// number), the same refusals in the same words at the same place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/strict.hpp"

namespace kivo::json {
namespace {

using nlohmann::json;  // NOLINT

// The library's value and its number kinds, written so that 0 (unsigned) and 0 (signed) differ.
std::string typed(const json& v) {
  switch (v.type()) {
    case json::value_t::number_integer: return "i" + v.dump();
    case json::value_t::number_unsigned: return "u" + v.dump();
    case json::value_t::number_float: return "f" + v.dump();
    case json::value_t::array: {
      std::string out = "[";
      for (const auto& e : v) out += typed(e) + ",";
      return out + "]";
    }
    case json::value_t::object: {
      std::string out = "{";
      for (const auto& [k, e] : v.items()) out += json(k).dump() + ":" + typed(e) + ",";
      return out + "}";
    }
    default: return v.dump();
  }
}

std::string deep(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

TEST(JsonRead, ReadsWhatTheLibrarysReaderReads) {
  const std::vector<std::string> texts = {
      "null", "true", "false", " \t\r\n0\n", "-0", "0", "-7", "7", "9223372036854775807", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
      "-0.0", "0.5", "1E2", "1e+2", "1e-2", "-1.5e300", "1e-400", "2.2250738585072011e-308", "4.9e-324", "1.7976931348623157e308",
      "0.1", "100000000000000000000000000000000000000000000000000e-30",
      R"("")", R"("\"\\\/\b\f\n\r\t")", R"("\u0000 \u001f \u00e9 \u20ac")", R"("\ud83d\ude00 \uD834\uDD1E")",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\x7f\"",
      "[]", "{}", "[[],{},[[]]]", R"({"b":1,"a":2,"c":{"z":[1,2,{"y":null}]}})", R"({"k":1,"j":2,"k":3})",
      R"({"esc\u0061ped":"v","n\"q":"w"})", "\xef\xbb\xbf[1,\"bom\"]", "\xef\xbb\xbf {} ", deep(kMaxDepth),
  };
  for (const auto& text : texts) {
    auto got = read(text);
    ASSERT_TRUE(got.has_value()) << text.substr(0, 60) << ": " << got.error().message;
    json expected = json::parse(text);
    EXPECT_EQ(typed(*got), typed(expected)) << text.substr(0, 60);
    EXPECT_EQ(typed(parse_text(text)), typed(expected)) << text.substr(0, 60);
    EXPECT_EQ(typed(parse_or_discarded(text)), typed(expected)) << text.substr(0, 60);
    EXPECT_EQ(parse_text<nlohmann::ordered_json>(text).dump(), nlohmann::ordered_json::parse(text).dump()) << text;
    EXPECT_TRUE(accepts(text)) << text.substr(0, 60);
    EXPECT_TRUE(parse_outside(text).has_value()) << text.substr(0, 60);
    EXPECT_TRUE(parse_strict(text).has_value()) << text.substr(0, 60);
  }
}

TEST(JsonRead, RefusesWhatTheLibrarysReaderRefusesInItsWordsAtItsPlace) {
  const std::vector<std::string> texts = {
      "", " ", "nul", "tru", "trux", "nulll", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[1 2]", "01", "1.", ".5", "-",
      "1e", "1e+", "1.5e]", "+1", "[-]", "[-01]", "1.5.3", "\"open", "\"bad \\x escape\"", "\"\\", "\"\\u00",
      "\"\\u12G4\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "[\"\\ud800x\"]", "[\"\\ud800\\\\\"]",
      "\"\\uD800\\uDBFF\"", "\"tab\tinside\"", "\"a\nb\"", "\"\x01\"", "\"\x1b\"", "\"\r\"", "\"\xff\"", "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"", "\"\xe2\x82\"", "\"\xf0\x9f\x98\"", "\"\xf5\x80\x80\x80\"", "\"\x80\"", "[1]x", "{} {}",
      "{\"a\":1}x", "[1]]", "[", "{\"a\":", "{", "{\"a\"}", "{\"a\":1 \"b\"}", "[1}", "[\"a\":1]", "{,}", "[,1]", "}",
      "]", ":", ",", "NaN", "/", "'a'", "[1,\n2,\n x]", "\n\n  [1,\n  }", "\xef\xbb[1]", "\xef", "\xef\xbb\xbf",
      "1e400", "-1e400", "[1e999]", "{\"a\":1" + std::string(400, '0') + "}", "[1] \xef\xbb\xbf",
  };
  for (const auto& text : texts) {
    std::string expected;
    try {
      auto unused = json::parse(text);
      (void)unused;
      FAIL() << "the library reads " << text;
    } catch (const std::exception& e) {
      expected = e.what();
    }
    auto got = read(text);
    ASSERT_FALSE(got.has_value()) << text;
    // The library quotes what it read last from where its last token began, which for a
    // literal reaches back over what came before; the rest of the message is its own.
    auto without_quote = [](std::string m) {
      if (auto q = m.find("; last read: "); q != std::string::npos) {
        auto close = m.find("'", q + 14);
        m.erase(q, close == std::string::npos ? std::string::npos : close + 1 - q);
      }
      return m;
    };
    std::string thrown;
    try {
      auto unused = parse_text(text);
      (void)unused;
    } catch (const json::exception& e) {
      thrown = e.what();
    }
    EXPECT_EQ(without_quote(thrown), without_quote(expected)) << text;
    EXPECT_EQ("[json.exception." + std::string(got.error().overflow ? "out_of_range.406] " : "parse_error.101] ") +
                  without_quote(got.error().message),
              without_quote(expected))
        << text;
    EXPECT_TRUE(parse_or_discarded(text).is_discarded()) << text;
    EXPECT_FALSE(accepts(text)) << text;
    EXPECT_FALSE(parse_outside(text).has_value()) << text;
    EXPECT_FALSE(parse_strict(text).has_value()) << text;
    EXPECT_FALSE(parse_unique_keys(text).has_value()) << text;
  }
}

TEST(JsonRead, QuotesTheTokenAtFaultWithControlCharactersSpelledOut) {
  struct Case {
    std::string text, quoted;
  };
  const std::vector<Case> cases = {
      {"tru", "'tru'"},
      {"\"tab\tinside\"", "'\"tab<U+0009>'"},
      {"[-]", "'-]'"},
      {"\"" + std::string(100, 'a') + "\\x\"", "'" + std::string(62, 'a') + "\\x'"},
  };
  for (const auto& c : cases) {
    auto got = read(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_NE(got.error().message.find("; last read: " + c.quoted), std::string::npos) << got.error().message;
  }
}

TEST(JsonRead, HoldsNestingToTheDepthCapWhereTheLibraryHasNone) {
  for (const auto& text : {deep(kMaxDepth + 1), "{\"a\":" + deep(kMaxDepth) + "}", deep(100000)}) {
    auto got = read(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().too_deep);
    EXPECT_EQ(got.error().message, "nesting deeper than 512 levels");
    EXPECT_THROW((void)parse_text(text), json::parse_error);
    EXPECT_EQ(parse_outside(text).error(), "the text nests deeper than 512 levels");
  }
  // A fault past the depth is still named as the fault.
  auto both = read(deep(kMaxDepth + 1) + "x");
  ASSERT_FALSE(both.has_value());
  EXPECT_FALSE(both.error().too_deep);
  EXPECT_NE(both.error().message.find("expected end of input"), std::string::npos) << both.error().message;
}

TEST(JsonRead, KeepsTheOrderOfMembersInOrderedValues) {
  auto got = parse_text<nlohmann::ordered_json>(R"({"z":1,"a":{"y":2,"b":3},"m":[{"q":0,"c":1}],"z":4})");
  EXPECT_EQ(got.dump(), R"({"z":4,"a":{"y":2,"b":3},"m":[{"q":0,"c":1}]})");
}

TEST(JsonRead, NotesRepeatedKeysWithTheObjectThatHoldsThem) {
  auto got = parse_strict(R"({"a":1,"p":{"k":1,"x":[0,{"d":1,"d":2}],"k":2},"a":3})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value, json::parse(R"({"a":3,"p":{"k":2,"x":[0,{"d":2}]}})"));
  ASSERT_EQ(got->duplicates.size(), 3u);
  EXPECT_EQ(got->duplicates[0].object.to_string(), "/p/x/1");
  EXPECT_EQ(got->duplicates[0].key, "d");
  EXPECT_EQ(got->duplicates[1].object.to_string(), "/p");
  EXPECT_EQ(got->duplicates[2].object.to_string(), "");
  EXPECT_EQ(got->duplicates[2].key, "a");
}

// Repeats are kept up to a bound; one in the outermost object is noted past it, for the
// readers that refuse only those (a page's messages) and must not miss one behind others.
TEST(JsonRead, NotesARepeatInTheOutermostObjectPastTheBound) {
  std::string text = "{\"inner\":{";
  for (std::size_t i = 0; i < kMaxDuplicatesKept + 2; ++i) text += "\"k\":" + std::to_string(i) + ",";
  text += "\"k\":0},\"outer\":1,\"outer\":2}";
  auto got = parse_strict(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->duplicates.size(), kMaxDuplicatesKept + 1);
  auto root = duplicate_in(*got, nlohmann::json::json_pointer());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->key, "outer");
  EXPECT_EQ(got->value["outer"], 2);
}

// Past the bound, each distinct key given twice in the outermost value or in an object
// directly inside it is still noted once (a request's params); deeper objects keep the bound.
TEST(JsonRead, NotesEveryRepeatedKeyNearTheTopPastTheBound) {
  std::string pad;
  for (std::size_t i = 0; i < kMaxDuplicatesKept + 2; ++i) pad += "\"z\":" + std::to_string(i) + ",";
  struct Case {
    std::string text;
    std::string object;  // where the late repeat sits
    std::string key;
    bool noted;
  };
  const std::vector<Case> cases = {
      {"{\"params\":{" + pad + "\"token\":1,\"token\":2}}", "/params", "token", true},
      {"{" + pad + "\"id\":1,\"id\":2}", "", "id", true},
      {"{" + pad + "\"params\":{\"action\":1,\"action\":2}}", "/params", "action", true},
      {"[{" + pad + "\"z\":0},{\"a\":1,\"a\":2}]", "/1", "a", true},
      {"{\"a/b\":{" + pad + "\"k\":1,\"k\":2}}", "/a~1b", "k", true},
      {"{\"p\":{\"q\":{" + pad + "\"k\":1,\"k\":2}}}", "/p/q", "k", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto got = parse_strict(tc.text);
    ASSERT_TRUE(got.has_value());
    bool found = false;
    for (const auto& d : got->duplicates) found |= d.object.to_string() == tc.object && d.key == tc.key;
    EXPECT_EQ(found, tc.noted) << tc.key;
  }
  // A key repeated over and over is noted once past the bound, so the notes stay few.
  std::string many = "{\"p\":{";
  for (int i = 0; i < 1000; ++i) many += "\"z\":1,\"y\":1,";
  many += "\"x\":1}}";
  auto got = parse_strict(many);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->duplicates.size(), kMaxDuplicatesKept);
}

}  // namespace
}  // namespace kivo::json
