/*
 * Converts between bytes and Base64 text. Both decoders gather six bits per symbol in an
 * accumulator and emit a byte once eight are there; they differ in what they tolerate. The lenient
 * decoder and the size calculation must skip and stop at the same characters, or their answers
 * drift apart.
 */
#include "platform/base64.hpp"

#include <fmt/format.h>

namespace kivo::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read as four six-bit indexes: "Man" gives 19, 22, 5, 46, written
    // "TWFu".
    std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One byte fills two symbols, the second padded with zero bits: "M" becomes "TQ==".
  if (rest == 1) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') break;
    int v = value(static_cast<unsigned char>(c));
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
      // Keeps only the bits not yet emitted. Whatever is left at the end, fewer than eight bits,
      // is dropped without a check.
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

std::optional<std::size_t> decoded_size(std::string_view text) {
  std::size_t symbols = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') break;
    if (value(static_cast<unsigned char>(c)) < 0) return std::nullopt;
    ++symbols;
  }
  // Each symbol carries six bits; a byte is given for every eight complete ones.
  return symbols / 4 * 3 + (symbols % 4) * 6 / 8;
}

Result<std::string> decode_strict(std::string_view text, std::string_view skip) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  std::size_t counted = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!skip.empty() && skip.find(static_cast<char>(c)) != std::string_view::npos) continue;
    ++counted;
    if (c == '=') {
      ++pad;
      continue;
    }
    int v = value(c);
    // A symbol after the first '=' is an error too. The offset is the position in text, skipped
    // characters included.
    if (v < 0 || pad > 0) return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(c), i));
    // Old high bits shift out of the unsigned accumulator harmlessly, since at most the low 12
    // bits are still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (counted % 4 != 0) return fail("Invalid input length.");
  // Leftover bits must be zero, so each byte string has one spelling: "TQ==" passes, while "TR=="
  // leaves 0001 and fails.
  if (pad > 2 || bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return fail("Invalid padding.");
  return out;
}

}  // namespace kivo::base64
