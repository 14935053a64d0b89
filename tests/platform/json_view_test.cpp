// The table reader of JSON texts: every text the library's own reader takes reads to the
// same values, every text it refuses is refused with its words, and lookups answer
// "absent" for whatever is not there.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/view.hpp"

namespace kivo::json {
namespace {

using nlohmann::json;  // NOLINT

// The value read back through the reader's own accessors, as the library's value.
json rebuilt(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return json::value_t::discarded;
    case Value::Kind::Null: return nullptr;
    case Value::Kind::True: return true;
    case Value::Kind::False: return false;
    case Value::Kind::String: return *v.string();
    case Value::Kind::Number: return json::parse(v.raw());
    case Value::Kind::Array: {
      json a = json::array();
      for (auto e : v.elements()) a.push_back(rebuilt(e));
      return a;
    }
    case Value::Kind::Object: {
      json o = json::object();
      for (auto& [k, m] : v.members()) o[k] = rebuilt(m);
      return o;
    }
  }
  return nullptr;
}

TEST(JsonView, ReadsWhatThePlainReaderReads) {
  std::string big(1 << 20, 'x');
  std::string deep = std::string(500, '[') + std::string(500, ']');
  // Texts holding more values than their length suggests, so the table grows while containers
  // are open: tiny numbers, empty containers and one-letter members.
  std::string tiny = "[", empties = "[", members = "{";
  for (int i = 0; i < 100000; ++i) {
    tiny += i ? ",1" : "1";
    empties += i ? ",[],{}" : "[],{}";
    members += (i ? ",\"" : "\"") + std::string(1, static_cast<char>('a' + i % 26)) + "\":[0,[1],{}]";
  }
  tiny += "]";
  empties += "]";
  members += "}";
  // As deep as the reader goes, in arrays and in members.
  std::string deepest = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  std::string deepest_members;
  for (std::size_t i = 1; i < kMaxDepth; ++i) deepest_members += "{\"m\":";
  deepest_members += "[]" + std::string(kMaxDepth - 1, '}');
  const std::vector<std::string> texts = {
      "null", " true ", "false", "0", "-0", "-7", "18446744073709551615", "18446744073709551616", "1.5e300",
      "1e-400", "-0.25E+2", R"("caf\u00e9 \ud83d\ude00 \"\\\/\b\f\n\r\t")", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
      "[]", "{}", "[[],{},[[]]]",
      R"({"a":[1,{"a":2,"b":[{"a":3}]},[],{}],"b":{"c":{"d":null}},"":0})",
      R"({"k":1,"j":2,"k":3})",
      R"({"esc\u0061ped":"v","n\"q":"w"})",
      "\t{ \"s\" : \"tab\\tline\" ,\r\n \"n\" : -0.0 }\n",
      // Blanks at every place between values, and none.
      " [ 1 , [ 2 , { \"a\" : [ ] , \"b\" : { } } ] , 3 ] ",
      "{\"a\":1 ,\"b\":[1 ]\n,\"c\" :{\"d\":2\t} , \"e\":[ [ ] ,{ }]}",
      "[[1],[2,[3,{\"x\":[4]}]],{}]",
      R"({"path":"/tmp/f","text":")" + big + R"("})",
      deep,
      deepest,
      deepest_members,
      tiny,
      empties,
      members,
      "[" + tiny + "," + empties + "," + members + "]",
      // A byte order mark before the text, as some editors save one.
      "\xef\xbb\xbf{\"a\":[1]}",
      // Whole numbers past both integer types read as doubles, within their range.
      "[" + std::string(300, '9') + ",-" + std::string(300, '9') + "]",
  };
  for (const auto& text : texts) {
    auto doc = Doc::parse(text);
    ASSERT_TRUE(doc.has_value()) << text.substr(0, 80) << ": " << doc.error();
    EXPECT_EQ(rebuilt(doc->root()), json::parse(text)) << text.substr(0, 80);
    EXPECT_EQ(doc->root().to_json(), json::parse(text)) << text.substr(0, 80);
  }
}

// Strings are scanned sixteen bytes at a time, then eight, and the first byte that ends a run
// is found within the block: an escape, a byte beyond ASCII or a control character at every place of a
// long string, and a string ending at every place, read (or are refused) as the library's
// reader reads them.
TEST(JsonView, FindsTheEndOfEveryRunAtEveryOffset) {
  const std::vector<std::string> inside = {"\\\"", "\\\\", "\\n", "\\u00e9", "\xc3\xa9", "\xf0\x9f\x98\x80", "\x01",
                                           "\x1f", "\xff", "\x7f", " ", "~"};
  for (const auto& special : inside) {
    for (std::size_t at = 0; at < 40; ++at) {
      for (std::size_t after : {0u, 3u, 17u}) {
        std::string text = "[\"" + std::string(at, 'a') + special + std::string(after, 'z') + "\",\"" + std::string(at, 'b') + "\"]";
        auto doc = Doc::parse(text);
        bool plain_ok = true;
        json expected;
        try {
          expected = json::parse(text);
        } catch (const std::exception&) {
          plain_ok = false;
        }
        ASSERT_EQ(doc.has_value(), plain_ok) << at << " " << after;
        if (plain_ok) EXPECT_EQ(rebuilt(doc->root()), expected) << at << " " << after;
      }
    }
  }
}

TEST(JsonView, RefusesWhatThePlainReaderRefusesInItsWords) {
  const std::vector<std::string> texts = {
      "", " ", "nul", "tru", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[1 2]", "01", "1.", ".5", "-", "1e",
      "+1", "\"open", "\"bad \\x escape\"", "\"\\u12G4\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "\"tab\tinside\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "1e400", "[1]x", "{} {}", "[", "{\"a\":",
      "NaN", "[-]",
      // Past the range of a double however written: as a whole number, or with a small exponent.
      "1" + std::string(400, '0'), "-1" + std::string(400, '0'), "[1" + std::string(400, '0') + "e-5]",
      "\xef\xbb[1]",
  };
  for (const auto& text : texts) {
    auto doc = Doc::parse(text);
    ASSERT_FALSE(doc.has_value()) << text;
    std::string expected;
    try {
      auto unused = json::parse(text);
      (void)unused;
    } catch (const std::exception& e) {
      expected = error_text_without_excerpt(e);
    }
    EXPECT_EQ(doc.error(), expected) << text;
  }
  auto deep = Doc::parse(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "nesting deeper than 512 levels");
  std::string members = "[";
  for (std::size_t i = 0; i < kMaxDepth; ++i) members += "{\"m\":";
  members += "1" + std::string(kMaxDepth, '}') + "]";
  auto deep_members = Doc::parse(members);
  ASSERT_FALSE(deep_members.has_value());
  EXPECT_EQ(deep_members.error(), "nesting deeper than 512 levels");
}

TEST(JsonView, LooksUpMembersElementsPointersAndCounts) {
  auto doc = Doc::parse(R"({"a":{"b":[10,{"c":"x"},-3,7.0,"s",null,true]},"k":1,"k":2,"~/":"t","big":18446744073709551615,
                           "over":18446744073709551616,"neg0":-0,"e":"\u00e9"})");
  ASSERT_TRUE(doc.has_value());
  auto r = doc->root();
  EXPECT_EQ(r.size(), 8u);
  EXPECT_EQ(r["k"].count(), 2u);  // the last of a name written twice
  EXPECT_EQ(r.pointer("/a/b/0").count(), 10u);
  EXPECT_EQ(r.pointer("/a/b/1/c").string(), "x");
  EXPECT_FALSE(r.pointer("/a/b/2").count());  // negative
  EXPECT_FALSE(r.pointer("/a/b/3").count());  // not whole as written
  EXPECT_FALSE(r.pointer("/a/b/4").count());
  EXPECT_TRUE(r.pointer("/a/b/5").is_null());
  EXPECT_TRUE(r.pointer("/a/b/6").is_true());
  EXPECT_FALSE(r.pointer("/a/b/7").exists());
  EXPECT_FALSE(r.pointer("/a/b/01").exists());
  EXPECT_FALSE(r.pointer("a").exists());
  EXPECT_EQ(r.pointer("/~0~1").string(), "t");
  EXPECT_EQ(r["big"].count(), 18446744073709551615u);
  EXPECT_FALSE(r["over"].count());
  EXPECT_EQ(r["neg0"].count(), 0u);
  EXPECT_TRUE(r["e"].string_is("\xc3\xa9"));
  EXPECT_FALSE(r["e"].string_is("e"));
  EXPECT_EQ(r["a"]["b"].at(1)["c"].raw(), "\"x\"");
  // Whatever is not there reads as absent, however deep the chain.
  auto none = r["missing"]["deeper"].at(3)["x"];
  EXPECT_FALSE(none.exists());
  EXPECT_TRUE(none.is_none_or_null());
  EXPECT_FALSE(none.string());
  EXPECT_EQ(none.size(), 0u);
  int n = 0;
  for (auto e : r["k"].elements()) n += static_cast<int>(e.size()) + 1;
  EXPECT_EQ(n, 0);
  // Values stay valid after the document is moved.
  auto moved = std::move(*doc);
  EXPECT_EQ(r.pointer("/a/b/1/c").string(), "x");
  EXPECT_EQ(moved.root()["k"].count(), 2u);
}

// One pass over an object's members finds what a lookup per name finds: the last of a name
// written twice, an escaped name, nothing for a name not there or in anything but an object.
TEST(JsonView, PicksTheMembersALookupFinds) {
  auto doc = Doc::parse(R"({"a":1,"b":{"x":2},"a":3,"n\u0061me":"v","c":[4],"long name":null})");
  ASSERT_TRUE(doc.has_value());
  static constexpr std::string_view names[] = {"a", "b", "name", "c", "long name", "missing", ""};
  std::vector<Value> got(std::size(names));
  for (auto v : {doc->root(), doc->root()["b"], doc->root()["c"], doc->root()["c"].at(0), doc->root()["none"]}) {
    v.pick(names, got);
    for (std::size_t i = 0; i < std::size(names); ++i) {
      EXPECT_EQ(got[i].exists(), v[names[i]].exists()) << names[i];
      EXPECT_EQ(got[i].raw(), v[names[i]].raw()) << names[i];
    }
  }
  doc->root().pick(names, got);
  EXPECT_EQ(got[0].count(), 3u);
  EXPECT_EQ(got[2].string(), "v");
  EXPECT_TRUE(got[4].is_null());
  // Tables read one after another on a thread reuse their room and stay independent.
  for (int round = 0; round < 3; ++round) {
    auto first = Doc::parse(R"([1,2,3])");
    auto second = Doc::parse(R"({"k":"second"})");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->root().at(2).count(), 3u);
    EXPECT_EQ(second->root()["k"].string(), "second");
  }
}

// Names are compared a word at a time: at every length, a member whose name differs from the
// one asked for in any single byte, or only in length, is never taken for it.
TEST(JsonView, FindsAMemberOnlyByItsWholeName) {
  for (std::size_t len = 0; len <= 40; ++len) {
    std::string name;
    for (std::size_t i = 0; i < len; ++i) name += static_cast<char>('a' + i % 26);
    std::string text = "{";
    int value = 0;
    for (std::size_t at = 0; at < len; ++at) {
      std::string near = name;
      near[at] = 'Z';
      text += "\"" + near + "\":" + std::to_string(++value) + ",";
    }
    text += "\"" + name + "x\":-1,";
    if (len > 0) text += "\"" + name.substr(0, len - 1) + "\":-2,";
    text += "\"" + name + "\":0}";
    auto doc = Doc::parse(text);
    ASSERT_TRUE(doc.has_value()) << len;
    EXPECT_EQ(doc->root()[name].raw(), "0") << len;
    std::string_view names[] = {name};
    Value got[1];
    doc->root().pick(names, got);
    EXPECT_EQ(got[0].raw(), "0") << len;
    // Without the member itself, nothing is found.
    auto without = Doc::parse(text.substr(0, text.rfind(",\"")) + "}");
    ASSERT_TRUE(without.has_value()) << len;
    EXPECT_FALSE(without->root()[name].exists()) << len;
    without->root().pick(names, got);
    EXPECT_FALSE(got[0].exists()) << len;
  }
}

// Counts read as the library reads whole numbers from 0 to 2^64 - 1, at every length around
// the nineteen digits that cannot pass the bound, and nothing for anything else.
TEST(JsonView, CountsWhatTheLibraryReadsAsAWholeNumber) {
  std::vector<std::string> texts = {"0", "-0", "7", "-7", "10", "1.0", "1e2", "1E+2", "-0.0", "0e0",
                                    "18446744073709551615", "18446744073709551616", "99999999999999999999",
                                    "100000000000000000000", "-18446744073709551615"};
  for (std::size_t digits = 1; digits <= 21; ++digits) {
    texts.push_back(std::string(digits, '9'));
    texts.push_back("1" + std::string(digits - 1, '0'));
    texts.push_back("-" + std::string(digits, '9'));
  }
  for (const auto& text : texts) {
    auto doc = Doc::parse("[" + text + "]");
    ASSERT_TRUE(doc.has_value()) << text;
    auto plain = json::parse(text);
    std::optional<std::uint64_t> want;
    if (plain.is_number_unsigned()) want = plain.get<std::uint64_t>();
    else if (plain.is_number_integer() && plain.get<std::int64_t>() == 0) want = 0;  // "-0"
    EXPECT_EQ(doc->root().at(0).count(), want) << text;
  }
}

// A string written without escapes is its own text; one with escapes, and anything that is no
// string, has none.
TEST(JsonView, GivesAStringsTextOnlyWhenItHoldsNoEscape) {
  auto doc = Doc::parse(R"(["plain", "", "caf\u00e9", "a\"b", "\u00e9t\u00e9", 5, null, {"k":"v"}, "\u00c3\u00a9"])");
  ASSERT_TRUE(doc.has_value());
  auto r = doc->root();
  EXPECT_EQ(r.at(0).plain_string(), "plain");
  EXPECT_EQ(r.at(1).plain_string(), "");
  for (std::size_t i : {2u, 3u, 4u, 5u, 6u, 7u, 8u}) EXPECT_FALSE(r.at(i).plain_string()) << i;
  EXPECT_FALSE(r.at(99).plain_string());
  auto utf8 = Doc::parse("\"caf\xc3\xa9\"");
  ASSERT_TRUE(utf8.has_value());
  EXPECT_EQ(utf8->root().plain_string(), "caf\xc3\xa9");
}

// Members in the order they are asked for, in another order, written twice or with escaped
// names: one pass finds what a lookup per name finds.
TEST(JsonView, PicksInAnyOrderOfTheMembers) {
  static constexpr std::string_view names[] = {"path", "additions", "deletions", "changeType", "viewerViewedState"};
  const std::vector<std::string> texts = {
      R"({"path":"a","additions":1,"deletions":2,"changeType":"ADDED","viewerViewedState":"VIEWED"})",
      R"({"viewerViewedState":"VIEWED","changeType":"ADDED","deletions":2,"additions":1,"path":"a"})",
      R"({"path":"a","path":"b","additions":1,"deletions":2,"changeType":"ADDED","viewerViewedState":"V"})",
      R"({"path":"a","additions":1,"path":"b","deletions":2,"additions":3})",
      R"({"p\u0061th":"a","additions":1,"extra":{"path":"no"},"deletions":2,"changeType":"X","viewerViewedState":"Y","path":"z"})",
      R"({"x":1,"path":"a"})",
      R"({"path":"a","additions":1,"deletions":2,"changeType":"ADDED","viewerViewedState":"VIEWED","more":1,"path":"c"})",
      R"({})",
  };
  std::vector<Value> got(std::size(names));
  for (const auto& text : texts) {
    auto doc = Doc::parse(text);
    ASSERT_TRUE(doc.has_value()) << text;
    doc->root().pick(names, got);
    for (std::size_t i = 0; i < std::size(names); ++i) {
      EXPECT_EQ(got[i].exists(), doc->root()[names[i]].exists()) << text << " " << names[i];
      EXPECT_EQ(got[i].raw(), doc->root()[names[i]].raw()) << text << " " << names[i];
    }
  }
}

// Tables of many more entries than their text's length suggests, and past the room a thread
// keeps, grow as they read and read what the library reads; a small table after them too.
TEST(JsonView, ReadsTablesLargerThanTheirRoom) {
  for (std::size_t n : {1u, 63u, 64u, 65u, 5000u, 9000u, 100000u}) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += i ? ",0" : "0";
    text += "]";
    std::string nested = "{\"a\":" + text + ",\"b\":[[],[[1]],{}],\"c\":\"end\"}";
    for (const auto& t : {text, nested}) {
      auto doc = Doc::parse(t);
      ASSERT_TRUE(doc.has_value()) << n;
      EXPECT_EQ(rebuilt(doc->root()), json::parse(t)) << n;
    }
    auto small = Doc::parse(R"({"k":[true,"s"]})");
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(rebuilt(small->root()), json::parse(R"({"k":[true,"s"]})"));
  }
}

}  // namespace
}  // namespace kivo::json
