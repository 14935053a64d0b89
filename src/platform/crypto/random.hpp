#pragma once
// Random bytes from the operating system's generator (libsodium).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::crypto {

// `n` random bytes.
std::vector<std::uint8_t> random_bytes(std::size_t n);

// `n` random bytes as lowercase hex (2n characters), for tokens and nonces.
std::string random_hex(std::size_t n);

}  // namespace kivo::crypto
