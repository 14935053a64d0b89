/*
 * Pins down the base64 encoder and its two decoders with tables of inputs and expected results.
 * The lenient decoder answers with bytes or nothing and passes over blanks and missing padding,
 * while the strict one answers with bytes or an error text whose exact words are checked. The last
 * test feeds the encoder's output to both decoders, so the three must agree on one alphabet and
 * one padding.
 */
#include "platform/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo {
namespace {

TEST(Base64, EncodeTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\xfd", 3), "//79"}, {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
    EXPECT_EQ(base64::encode(bytes), c.out) << c.in;
  }
}

// Space, tab, CR and LF are skipped, but a vertical tab is refused. The first '=' ends the input,
// so the garbage behind "Zg==" does no harm. A single left-over symbol carries only six bits and
// is dropped: "Zm9vY" gives "foo".
TEST(Base64, LenientDecodeTable) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\nYm\r\n Fy\t", "foobar"},
      {"Zm8=", "fo"},
      {"Zm8", "fo"},
      {"Zg", "f"},
      {"Zg==garbage*", "f"},
      {"=Zm9v", ""},
      {"Z", ""},
      {"Zm9*", std::nullopt},
      {"Zm-9", std::nullopt},
      {"//79", std::string("\xff\xfe\xfd", 3)},
      {"Zm9vY", "foo"},
      {"Zm9vYmF", "fooba"},
      {" Z m 9 v Y g = = ", "foob"},
      {"Zm9v\vYg", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = base64::decode(c.in);
    // The size is told without decoding, and fails where decoding fails.
    EXPECT_EQ(base64::decoded_size(c.in), c.out ? std::optional<std::size_t>(c.out->size()) : std::nullopt) << c.in;
    if (!c.out) {
      EXPECT_FALSE(got) << c.in;
      // A refused input has no expected bytes, so the dereference of c.out below must not be
      // reached.
      continue;
    }
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(std::string(got->begin(), got->end()), *c.out) << c.in;
  }
}

// Bits the padding leaves unused must be zero: 'h' is 33, binary 100001, and its low four bits are
// not, so "Zh==" is refused where "Zg==" passes.
TEST(Base64, StrictDecodeTable) {
  struct Case {
    std::string in;
    std::string skip;
    std::string out;  // the decoded bytes, or the failure text
    bool ok;
  } cases[] = {
      {"", "", "", true},
      {"Zm9vYmFy", "", "foobar", true},
      {"Zg==", "", "f", true},
      {"Zm8=", "", "fo", true},
      {"//79", "", std::string("\xff\xfe\xfd", 3), true},
      {"Zg", "", "Invalid input length.", false},
      {"Zm8", "", "Invalid input length.", false},
      {"Zg=", "", "Invalid input length.", false},
      {"Zh==", "", "Invalid padding.", false},
      {"Zm9=", "", "Invalid padding.", false},
      {"Z===", "", "Invalid padding.", false},
      {"Zg==Zg==", "", "Invalid symbol 90, offset 4.", false},
      {"Zm9*", "", "Invalid symbol 42, offset 3.", false},
      {"Zm9v\nYmFy", "", "Invalid symbol 10, offset 4.", false},
      {"Zm9v\nYm\r\n Fy\t", " \t\r\n", "foobar", true},
      {"Zm9 v", " ", "foo", true},
  };
  for (const auto& c : cases) {
    auto got = base64::decode_strict(c.in, c.skip);
    if (c.ok) {
      ASSERT_TRUE(got) << c.in << ": " << got.error();
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error(), c.out) << c.in;
    }
  }
}

TEST(Base64, StrictReadsBackWhatIsWritten) {
  std::vector<std::uint8_t> bytes;
  // Lengths 0 to 299 meet each remainder of division by three, thus each form of padding.
  for (int n = 0; n < 300; ++n) {
    auto text = base64::encode(bytes);
    auto back = base64::decode_strict(text);
    ASSERT_TRUE(back) << n << ": " << back.error();
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->end()), bytes) << n;
    auto lenient = base64::decode(text);
    ASSERT_TRUE(lenient) << n;
    EXPECT_EQ(*lenient, bytes) << n;
    // The cast wraps modulo 256, and as 37 is odd, 256 pushes in a row give every byte value once.
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
}  // namespace kivo
