#include "platform/crypto/hash.hpp"
#include "platform/glib.hpp"

#include <glib.h>
#include <sodium.h>


namespace kivo::crypto {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Written digit by digit: the outbox names a file by this digest on every read and write.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(sizeof digest * 2, '0');
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

std::string sha1_hex(std::string_view bytes) {
  return glib::take(
      g_compute_checksum_for_data(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
}

struct Sha1Stream::State {
  glib::Owned<GChecksum, g_checksum_free> sum{g_checksum_new(G_CHECKSUM_SHA1)};
};

Sha1Stream::Sha1Stream() : state_(std::make_unique<State>()) {}
Sha1Stream::~Sha1Stream() = default;

void Sha1Stream::update(std::string_view bytes) {
  g_checksum_update(state_->sum.get(), reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
}

std::string Sha1Stream::hex() const {
  // Reading the digest closes a checksum; a copy is read so more bytes can still follow.
  glib::Owned<GChecksum, g_checksum_free> copy(g_checksum_copy(state_->sum.get()));
  return g_checksum_get_string(copy.get());
}

}  // namespace kivo::crypto
