#pragma once
// Minisign signatures (Ed25519 over the BLAKE2b-512 hash of the file, or over the file
// itself for the legacy form), as update packages are signed.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace kivo::updates::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key: the key file's text ("untrusted comment: ...\n<base64>\n"), that text
// Base64-encoded as one string (the form the configuration holds), or the bare key line.
Result<PublicKey> parse_public_key(std::string_view text);

// A verified signature's trusted comment.
struct Verified {
  std::string trusted_comment;
};

// Verifies `data` against a signature file's text (or that text Base64-encoded). Checks
// the key id, the signature over the data and the global signature over the trusted
// comment.
Result<Verified> verify(const PublicKey& key, std::string_view signature, std::span<const std::uint8_t> data);

// The value of "version:" in a trusted comment ("timestamp:... file:... version:1.2.3").
std::string signed_version(std::string_view trusted_comment);

// Signing, used to make release files (and by the tests that play the release host).
struct SecretKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> key{};  // libsodium's Ed25519 secret key
};
struct KeyPair {
  SecretKey secret;
  PublicKey pub;
  std::string public_text;  // the public key file's text
};
KeyPair generate();
// A signature file's text for `data` (prehashed form) with `trusted_comment`.
std::string sign(const KeyPair& keys, std::span<const std::uint8_t> data, std::string_view trusted_comment);


}  // namespace kivo::updates::minisign
