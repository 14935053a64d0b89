#pragma once
// The run of bytes at the start of a string's text that JSON writes and reads as they are:
// no quote, no backslash, no control character and nothing beyond ASCII. Readers and writers
// of long answers spend most of their time in such runs, so they are measured eight bytes at
// a time (sixteen where the processor compares sixteen bytes at once).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo::json {

constexpr bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The high bit of each byte of `w` (read little-endian) that is not a plain byte, or of some
// bytes above it: borrows run only upwards, so the lowest bit set always marks the first byte
// that is not plain, and no bit is set for a word of plain bytes.
constexpr std::uint64_t special_bits(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto zero_bits = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return (w & highs) | ((w - ones * 0x20) & ~w & highs)  // beyond ASCII, or below 0x20
         | zero_bits(w ^ (ones * '"')) | zero_bits(w ^ (ones * '\\'));
}

// Whether any of the eight bytes of `w` is not a plain byte.
constexpr bool word_has_special(std::uint64_t w) { return special_bits(w) != 0; }

// The number of plain bytes at the start of `s[0..n)`.
[[gnu::always_inline]] inline std::size_t plain_run(const char* s, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare below 0x20 takes the control characters and every
  // byte from 0x80 (negative as a signed byte) at once.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    if (int mask = _mm_movemask_epi8(bad)) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    i += 16;
  }
  // The last bytes of a text of sixteen or more: the sixteen that end it, of which those before
  // `i` are known to be plain, so the first byte flagged among them is the first one at or after `i`.
  if (i < n && n >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
    __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    if (int mask = _mm_movemask_epi8(bad)) return n - 16 + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    return n;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (std::uint64_t bits = special_bits(w)) {
      if constexpr (std::endian::native == std::endian::little) return i + static_cast<std::size_t>(std::countr_zero(bits)) / 8;
      break;
    }
    i += 8;
  }
  if constexpr (std::endian::native == std::endian::little) {
    // The same for the last bytes of a text of eight or more, a word at a time.
    if (i < n && n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s + n - 8, 8);
      if (std::uint64_t bits = special_bits(w)) return n - 8 + static_cast<std::size_t>(std::countr_zero(bits)) / 8;
      return n;
    }
  }
  while (i < n && plain_byte(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace kivo::json
