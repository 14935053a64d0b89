// Trimming at the ends of text, with the default white space and with a named set.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/text.hpp"

namespace kivo::text {
namespace {

TEST(Text, TrimsTheNamedCharactersAtTheEndsOnly) {
  struct Case {
    std::string_view in, set, start, end, both;
  };
  const Case cases[] = {
      {"", kSpace, "", "", ""},
      {" \t\n\r\f\v", kSpace, "", "", ""},
      {"  a b  ", kSpace, "a b  ", "  a b", "a b"},
      {"\r\nvalue\r\n", kSpace, "value\r\n", "\r\nvalue", "value"},
      {"x", kSpace, "x", "x", "x"},
      {" \tbytes=0-1\r", " \t", "bytes=0-1\r", " \tbytes=0-1\r", "bytes=0-1\r"},
      {"\t a\t \n", " \t", "a\t \n", "\t a\t \n", "a\t \n"},
      {"--a--", "-", "a--", "--a", "a"},
      {"\xc2\xa0" "a", kSpace, "\xc2\xa0" "a", "\xc2\xa0" "a", "\xc2\xa0" "a"},  // no-break space is kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_start(c.in, c.set), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in, c.set), c.end) << c.in;
    EXPECT_EQ(trim(c.in, c.set), c.both) << c.in;
  }
}

TEST(Text, TrimmedTextIsAViewIntoTheOriginal) {
  constexpr std::string_view s = "  abc ";
  static_assert(trim(s) == "abc");
  EXPECT_EQ(trim(s).data(), s.data() + 2);
}

// Unicode white space goes at both ends. A text that starts and ends with a visible ASCII
// character is taken as it is, unless a longer sequence reaches its end: its last byte is then
// part of that character, which may be a space.
TEST(Text, TrimsUnicodeWhiteSpaceAsTheCharactersDecode) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {" \t\u00a0\u3000tok\u2028\n", "tok"},
      {"a b", "a b"},
      {"x", "x"},
      {"   ", ""},
      {"\u200bx", "\u200bx"},                // zero-width space is not white space
      {"ab\xc2`", "ab"},                      // decodes as U+00A0
      {"ab\xe2\x80`", "ab\xe2\x80`"},          // U+2020, no space
      {"ab\xf0\x80\x80`", "ab"},              // four bytes that decode as U+0020
      {"a\xf0\x80\x80bc", "a\xf0\x80\x80bc"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kivo::text
