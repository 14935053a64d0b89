#include "platform/text.hpp"

#include <cmath>

#include <fmt/format.h>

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

// The shortest digits that read back come from the shortest form, whose exponent (1e+300,
// 2.5e-07) is then written out as zeros: a fixed precision would give the double's long exact
// expansion for large values and round small ones to nothing.
std::string plain_decimal(double d) {
  auto s = fmt::format("{}", d);
  auto e = s.find_first_of("eE");
  if (e == std::string::npos || !std::isfinite(d)) return s;
  int exp = std::stoi(s.substr(e + 1));
  std::string mantissa = s.substr(0, e);
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  auto dot = mantissa.find('.');
  int whole = static_cast<int>(dot == std::string::npos ? mantissa.size() : dot);
  std::string digits = mantissa;
  if (dot != std::string::npos) digits.erase(dot, 1);
  int point = whole + exp;
  if (point <= 0) return sign + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  if (point >= static_cast<int>(digits.size())) return sign + digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  return sign + digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
}

}  // namespace kivo::text
