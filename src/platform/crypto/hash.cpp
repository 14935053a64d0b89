#include "platform/crypto/hash.hpp"

#include <glib.h>
#include <sodium.h>

#include <fmt/format.h>

namespace kivo::crypto {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(sizeof digest * 2);
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

std::string sha1_hex(std::string_view bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

}  // namespace kivo::crypto
