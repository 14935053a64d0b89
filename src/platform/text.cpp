#include "platform/text.hpp"

#include <cstddef>

namespace kivo::text {

namespace {

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length in bytes; a byte that starts no valid
// sequence counts as itself (and is never white space).
std::pair<char32_t, std::size_t> at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  if (n == 1) return {b, 1};
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (t & 0x3F);
  }
  return {c, n};
}

}  // namespace

std::string_view trim_white(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto [c, n] = at(s, b);
    if (!white(c)) break;
    b += n;
  }
  // Scan forward once, remembering where the last run of white space began.
  std::size_t end = b, i = b;
  while (i < s.size()) {
    auto [c, n] = at(s, i);
    i += n;
    if (!white(c)) end = i;
  }
  return s.substr(b, end - b);
}

bool has_white(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [c, n] = at(s, i);
    if (white(c)) return true;
    i += n;
  }
  return false;
}

}  // namespace kivo::text
