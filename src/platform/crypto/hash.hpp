#pragma once
// Digests for telling file contents apart.
#include <memory>
#include <string>
#include <string_view>

namespace kivo::crypto {

// The SHA-256 of `bytes` as 64 lowercase hex characters.
std::string sha256_hex(std::string_view bytes);
// The SHA-1 of `bytes` as 40 lowercase hex characters (line codes that name a path, not a
// check of anything).
std::string sha1_hex(std::string_view bytes);

// The SHA-1 of bytes handed over in pieces, for a file read a block at a time.
class Sha1Stream {
 public:
  Sha1Stream();
  ~Sha1Stream();
  Sha1Stream(const Sha1Stream&) = delete;
  Sha1Stream& operator=(const Sha1Stream&) = delete;
  void update(std::string_view bytes);
  // The digest of everything handed over so far, as 40 lowercase hex characters.
  std::string hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kivo::crypto
