#pragma once
// UTF-8: the one validator every area uses for text from outside, and writing code points.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo::utf8 {

// The outcome of validating bytes as UTF-8: `ok` when all of them are well formed;
// otherwise `cut_at_end` tells whether the only fault is a character cut off by the end of
// the bytes (which a reader of a stream may still complete).
struct Check {
  bool ok = true;
  bool cut_at_end = false;
};

// Validates by the Unicode table of well-formed byte sequences: no overlong forms, no
// surrogates (U+D800..U+DFFF), nothing above U+10FFFF, no stray continuation bytes.
inline Check check(const void* data, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(data);
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Thirty-two ASCII bytes at a time (a byte from 0x80 sets its high bit), the rest below.
    while (i + 32 <= n) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16));
      if (_mm_movemask_epi8(_mm_or_si128(a, c))) break;
      i += 32;
    }
#endif
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lower = 0xA0;  // below: overlong
      if (c == 0xED) upper = 0x9F;  // above: surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lower = 0x90;  // below: overlong
      if (c == 0xF4) upper = 0x8F;  // above: past U+10FFFF
    } else {
      return {false, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= n) return {false, true};
      const std::uint8_t cc = b[i + k];
      if (cc < lower || cc > upper) return {false, false};
      lower = 0x80;
      upper = 0xBF;
    }
    i += need + 1;
  }
  return {true, false};
}

inline Check check(std::string_view s) { return check(s.data(), s.size()); }

// Whether the bytes are well-formed UTF-8.
inline bool valid(std::string_view s) { return check(s).ok; }

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF) to `out`.
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The bytes as text, each ill-formed part (a maximal prefix of a sequence that cannot be
// completed, or a lone bad byte) replaced by U+FFFD.
inline std::string lossy(std::string_view s) {
  if (valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need;
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lower = 0xA0;
      if (c == 0xED) upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;
    } else {
      append(out, 0xFFFD);
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= n) break;
      const std::uint8_t cc = b[i + k];
      if (cc < lower || cc > upper) break;
      lower = 0x80;
      upper = 0xBF;
    }
    if (k > need) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      append(out, 0xFFFD);
      i += k;
    }
  }
  return out;
}

}  // namespace kivo::utf8
