/*
 * Compares whole hex strings from the SHA-256 and SHA-1 helpers with fixed digests, so a change of
 * letter case fails as well.
 */
#include "platform/crypto/hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

// The standard digests of a few inputs, in lower-case hex.
TEST(Hash, Sha256HexOfKnownInputs) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  // The size is printed because an input may hold a NUL; "a\0b" is built with its length, or it
  // would end after "a".
  for (const auto& c : cases) EXPECT_EQ(crypto::sha256_hex(c.in), c.out) << c.in.size();
}

TEST(Hash, Sha1HexOfKnownInput) {
  EXPECT_EQ(crypto::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace kivo
