#include "platform/crypto/random.hpp"

#include <cstdlib>

#include <sodium.h>

namespace kivo::crypto {
namespace {

void ensure_init() {
  // sodium_init is idempotent and thread-safe; it only fails when no entropy source exists,
  // in which case no token the application hands out could be trusted.
  static const int rc = sodium_init();
  if (rc < 0) std::abort();
}

}  // namespace

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  ensure_init();
  std::vector<std::uint8_t> out(n);
  if (n) randombytes_buf(out.data(), n);
  return out;
}

std::string random_hex(std::size_t n) {
  auto bytes = random_bytes(n);
  std::string hex(n * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

}  // namespace kivo::crypto
