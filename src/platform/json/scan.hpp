#pragma once
// The run of bytes at the start of a string's text that JSON writes and reads as they are:
// no quote, no backslash, no control character and nothing beyond ASCII. Readers and writers
// of long answers spend most of their time in such runs, so they are measured eight bytes at
// a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kivo::json {

constexpr bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Whether any of the eight bytes of `w` is not a plain byte. It may answer yes for a word
// that has none (the caller then looks byte by byte), never no for one that has one.
constexpr bool word_has_special(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
  if (w & highs) return true;
  if (((w - ones * 0x20) & ~w & highs) != 0) return true;  // a byte below 0x20
  return has_zero(w ^ (ones * '"')) || has_zero(w ^ (ones * '\\'));
}

// The number of plain bytes at the start of `s[0..n)`.
inline std::size_t plain_run(const char* s, std::size_t n) {
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (word_has_special(w)) break;
    i += 8;
  }
  while (i < n && plain_byte(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace kivo::json
