#pragma once
// Digests for telling file contents apart.
#include <string>
#include <string_view>

namespace kivo::crypto {

// The SHA-256 of `bytes` as 64 lowercase hex characters.
std::string sha256_hex(std::string_view bytes);
// The SHA-1 of `bytes` as 40 lowercase hex characters (line codes that name a path, not a
// check of anything).
std::string sha1_hex(std::string_view bytes);

}  // namespace kivo::crypto
