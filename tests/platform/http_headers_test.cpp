/*
 * Checks which bytes a header value and a header name may hold. Each test runs a table of whole
 * strings, then all 256 one-byte strings against a rule written out in the test, so a byte the
 * table misses is still covered.
 */
#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::http {
namespace {

TEST(HeaderChecks, ValuesTakeEveryByteButTheControlOnes) {
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {
      {"", true},
      {"Bearer ghp-0123456789abcdef", true},
      {"W/\"17673b8a061d81f42f168c5ff9a5b33f7b1f9d26\"", true},
      {"a\tb", true},
      {"caf\xc3\xa9 \xff\x80", true},
      {" !~", true},
      {"line\r\nInjected: yes", false},
      {"a\nb", false},
      {"a\rb", false},
      {std::string("a\0b", 3), false},
      {"\x1f", false},
      {"\x7f", false},
      {"long value that is fine for most of its length and then ends in a bell\x07", false},
      {"\x01long value that starts with a control byte and goes on for a while", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_header_value(c.value), c.ok) << ::testing::PrintToString(c.value);
  for (int b = 0; b < 256; ++b) {
    // Count and character make a string of length one even for b = 0, so NUL is tested as a byte
    // and not as an empty string.
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(valid_header_value(one), b == '\t' || (b >= 0x20 && b != 0x7f)) << b;
  }
}

// An empty name is refused, though an empty value is accepted.
TEST(HeaderChecks, NamesAreTokens) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"accept", true},
      {"If-None-Match", true},
      {"x-ratelimit-remaining", true},
      {"A0!#$%&'*+-.^_`|~z9", true},
      {"", false},
      {"bad name", false},
      {"name:", false},
      {"a\tb", false},
      {"caf\xc3\xa9", false},
      {"(comment)", false},
      {"a/b", false},
      {"a\"b", false},
      {std::string("a\0", 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_header_name(c.name), c.ok) << ::testing::PrintToString(c.name);
  const std::string token_marks = "!#$%&'*+-.^_`|~";
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    // Plain ASCII ranges keep the expected answer free of the locale, so bytes from 0x80 up never
    // count as letters.
    bool alnum = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    bool mark = b != 0 && token_marks.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(valid_header_name(one), alnum || mark) << b;
  }
}

}  // namespace
}  // namespace kivo::http
