// The member-by-member writer gives the bytes the library's compact writer gives for the same
// value, commas and escapes included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/writer.hpp"

namespace kivo::json {
namespace {

TEST(JsonWriter, WritesWhatTheLibraryWrites) {
  Writer w;
  w.begin_object();
  w.key("s"), w.string("q\"b\\\n\t\x01 caf\xc3\xa9 bad\xff");
  w.key("n"), w.number(18446744073709551615u);
  w.key("empty"), w.begin_array(), w.end_array();
  w.key("list"), w.begin_array();
  w.boolean(true), w.boolean(false), w.null(), w.begin_object(), w.end_object();
  w.begin_object(), w.key("k"), w.raw(R"({"x":[1,2]})"), w.end_object();
  w.end_array();
  w.key_text("k\"ey"), w.number(0);
  w.end_object();
  nlohmann::ordered_json v;
  v["s"] = "q\"b\\\n\t\x01 caf\xc3\xa9 bad\xff";
  v["n"] = 18446744073709551615u;
  v["empty"] = nlohmann::ordered_json::array();
  v["list"] = {true, false, nullptr, nlohmann::ordered_json::object(), {{"k", {{"x", {1, 2}}}}}};
  v["k\"ey"] = 0;
  EXPECT_EQ(w.take(), v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Long texts are scanned sixteen bytes at a time, then eight: every character that needs
// escaping, and a byte beyond ASCII, is found at every place within and across those blocks.
TEST(JsonWriter, FindsEveryEscapeAtEveryOffsetOfALongText) {
  const std::vector<std::string> specials = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xff", " ", "~"};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text = std::string(at, 'a') + special + std::string(17, 'z');
      Writer w;
      w.string(text);
      nlohmann::json v = text;
      EXPECT_EQ(w.take(), v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << at;
    }
  }
}

// The run of plain bytes at the start of texts of every length up to 48, with a byte that ends
// it at every place or none: what a byte-by-byte count gives, and strings written whole or
// escaped as the library writes them.
TEST(JsonWriter, MeasuresThePlainRunOfTextsOfEveryLength) {
  const std::vector<char> specials = {'"', '\\', '\n', '\x01', '\x1f', '\x80', '\xc3', '\xff'};
  for (std::size_t n = 0; n <= 48; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (char special : specials) {
        std::string text(n, 'p');
        if (at < n) text[at] = special;
        if (at + 3 < n) text[n - 1] = '"';  // a second one after the first does not move it
        std::size_t want = 0;
        while (want < n && plain_byte(static_cast<unsigned char>(text[want]))) ++want;
        ASSERT_EQ(plain_run(text.data(), n), want) << n << " " << at << " " << int(special);
        if (special == '\xc3' || special == '\x80' || special == '\xff') continue;
        Writer w;
        w.string(text);
        EXPECT_EQ(w.take(), nlohmann::json(text).dump()) << n << " " << at;
      }
    }
  }
}

// The text is put into room taken ahead and grown as it fills: a long list of records, with
// names and values of every kind between plain and escaped ones, still comes out whole.
TEST(JsonWriter, WritesALongListAcrossItsRoomGrowing) {
  Writer w;
  nlohmann::ordered_json v = nlohmann::ordered_json::array();
  w.begin_array();
  char name[16] = "dyn";
  for (std::uint64_t i = 0; i < 3000; ++i) {
    std::string path = "src/dir" + std::to_string(i % 37) + "/file" + std::to_string(i) + (i % 5 == 0 ? "\\x\"" : ".ts");
    std::string key = i % 7 == 0 ? "k\tey" : std::string(name);
    w.begin_object();
    w.key("path"), w.string(path);
    w.key_text(key), w.number(i * 1000003);
    w.key("binary"), w.boolean(i % 2 == 0);
    w.key("blob"), w.null();
    w.key("raw"), w.raw("[1]");
    w.end_object();
    nlohmann::ordered_json o;
    o["path"] = path;
    o[key] = i * 1000003;
    o["binary"] = i % 2 == 0;
    o["blob"] = nullptr;
    o["raw"] = {1};
    v.push_back(o);
  }
  w.end_array();
  std::string text = w.take();
  EXPECT_EQ(text, v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  // A writer taken from is empty again.
  w.begin_array(), w.number(18446744073709551615u), w.end_array();
  EXPECT_EQ(w.take(), "[18446744073709551615]");
}

}  // namespace
}  // namespace kivo::json
