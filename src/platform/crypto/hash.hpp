#pragma once
// Digests for telling file contents apart.
#include <string>
#include <string_view>

namespace kivo::crypto {

// The SHA-256 of `bytes` as 64 lowercase hex characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace kivo::crypto
