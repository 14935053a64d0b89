/*
 * Turns key and signature texts into bytes and checks them with libsodium; it also makes key pairs
 * and signatures in the same layout. Both parse_public_key and verify refuse oversized input
 * first, then unwrap the text with plain_text, split it with lines and decode the Base64. A caller
 * parses the key, passes it to verify, and gives the trusted comment that comes back to
 * signed_version to learn which version was signed.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/base64.hpp"

namespace kivo::updates::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing blank belongs to the prefix: what follows it must be byte for byte the comment that
// was signed.
constexpr std::string_view kTrusted = "trusted comment: ";
// A signature or key line never needs more; longer input is not a minisign file.
constexpr std::size_t kMaxText = 16 * 1024;
// Key and signature files are hand-copied; line ends and blanks inside the Base64 are passed over.
constexpr std::string_view kBase64Skip = " \t\r\n";

bool init() {
  // The static runs sodium_init once, even with several threads, and keeps the result. A return of
  // 1 means the library was already started, so it counts as success.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The views point into `text`, which must outlive them. Empty lines at the end are dropped and
// inner ones kept: "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

Result<std::vector<std::uint8_t>> decode(std::string_view b64) {
  auto text = base64::decode_strict(b64, kBase64Skip);
  if (!text) return fail("invalid base64");
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

// The text itself when it already looks like a minisign file, else its Base64 decoding.
std::string plain_text(std::string_view text) {
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = base64::decode_strict(text, kBase64Skip);
  // A bare key line is valid Base64 too, but it decodes to raw key bytes without the comment
  // prefix, so it falls through and is returned unchanged.
  if (decoded && decoded->starts_with(kUntrusted)) return *decoded;
  return std::string(text);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view input) {
  if (input.size() > kMaxText) return fail("invalid public key");
  std::string text = plain_text(input);
  auto ls = lines(text);
  std::string_view key_line;
  // The last line that is neither empty nor an untrusted comment wins. With none, key_line stays
  // empty and the length test below refuses it.
  for (auto l : ls)
    if (!l.starts_with(kUntrusted) && !l.empty()) key_line = l;
  auto raw = decode(key_line);
  // 42 bytes are the 2 letters "Ed", the 8-byte key id and the 32-byte Ed25519 key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("invalid public key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Verified> verify(const PublicKey& key, std::string_view input, std::span<const std::uint8_t> data) {
  if (!init()) return fail("the signature library cannot start");
  if (input.size() > kMaxText) return fail("invalid signature");
  std::string text = plain_text(input);
  auto ls = lines(text);
  if (ls.size() != 4 || !ls[0].starts_with(kUntrusted) || !ls[2].starts_with(kTrusted))
    return fail("invalid signature");
  auto sig = decode(ls[1]);
  // 74 bytes are 2 algorithm letters, the 8-byte key id and the 64-byte signature. "ED" signs the
  // hash of the data, "Ed" the data itself.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'D' && (*sig)[1] != 'd'))
    return fail("invalid signature");
  bool prehashed = (*sig)[1] == 'D';
  // Comparing ids first gives a wrong key its own message; the proof is still the signature check
  // below.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return fail("the signature was made with another key than the update key");
  const unsigned char* s = sig->data() + 10;
  int ok;
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(s, hash, sizeof hash, key.key.data());
  } else {
    ok = crypto_sign_verify_detached(s, data.data(), data.size(), key.key.data());
  }
  if (ok != 0) return fail("the signature does not match the package");
  auto global = decode(ls[3]);
  if (!global || global->size() != 64) return fail("invalid signature");
  std::string_view comment = ls[2].substr(kTrusted.size());
  // The second signature covers the first one's 64 bytes followed by the comment, which ties the
  // comment to this data: one taken from another signature fails here.
  std::vector<std::uint8_t> signed_part(s, s + 64);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key.key.data()) != 0)
    return fail("the trusted comment's signature does not match");
  return Verified{std::string(comment)};
}

std::string signed_version(std::string_view comment) {
  std::size_t pos = 0;
  while (pos < comment.size()) {
    auto end = comment.find_first_of(" \t", pos);
    auto token = comment.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // The first matching token wins, so "file:a version:1.2.3" gives "1.2.3". Without one the
    // result is empty, which verify_package reports as "(none)".
    if (token.starts_with("version:")) return std::string(token.substr(8));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return {};
}

KeyPair generate() {
  init();
  KeyPair kp;
  randombytes_buf(kp.secret.key_id.data(), 8);
  crypto_sign_keypair(kp.pub.key.data(), kp.secret.key.data());
  // Both halves carry the same random id; verify compares it before checking anything signed with
  // this pair.
  kp.pub.key_id = kp.secret.key_id;
  std::vector<std::uint8_t> raw{'E', 'd'};
  raw.insert(raw.end(), kp.pub.key_id.begin(), kp.pub.key_id.end());
  raw.insert(raw.end(), kp.pub.key.begin(), kp.pub.key.end());
  kp.public_text = fmt::format("untrusted comment: minisign public key\n{}\n", base64::encode(raw));
  return kp;
}

// `comment` must be a single line, since a line break in it would give verify more than the four
// lines it accepts.
std::string sign(const KeyPair& keys, std::span<const std::uint8_t> data, std::string_view comment) {
  init();
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
  std::vector<std::uint8_t> sig{'E', 'D'};
  sig.insert(sig.end(), keys.secret.key_id.begin(), keys.secret.key_id.end());
  std::array<std::uint8_t, 64> s{};
  crypto_sign_detached(s.data(), nullptr, hash, sizeof hash, keys.secret.key.data());
  sig.insert(sig.end(), s.begin(), s.end());
  // Same order as verify rebuilds it: signature bytes, then the comment without its prefix.
  std::vector<std::uint8_t> global_part(s.begin(), s.end());
  global_part.insert(global_part.end(), comment.begin(), comment.end());
  std::array<std::uint8_t, 64> g{};
  crypto_sign_detached(g.data(), nullptr, global_part.data(), global_part.size(), keys.secret.key.data());
  return fmt::format("untrusted comment: signature from minisign secret key\n{}\ntrusted comment: {}\n{}\n",
                     base64::encode(sig), comment, base64::encode(g));
}

}  // namespace kivo::updates::minisign
