#pragma once
// Trimming of text at its ends, and ASCII lower case. Every area trims with these, naming the characters it
// drops when they are not the ASCII white space (header fields drop only blanks, a config
// line keeps a trailing newline's neighbours, and so on).
#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::text {

// The ASCII white space of the C locale: space, tab, newline, carriage return, form feed
// and vertical tab.
inline constexpr std::string_view kSpace = " \t\n\r\f\v";

// `s` without the leading characters that are in `set`.
constexpr std::string_view trim_start(std::string_view s, std::string_view set = kSpace) {
  auto b = s.find_first_not_of(set);
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

// `s` without the trailing characters that are in `set`.
constexpr std::string_view trim_end(std::string_view s, std::string_view set = kSpace) {
  auto e = s.find_last_not_of(set);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

// `s` without the leading and trailing characters that are in `set`.
constexpr std::string_view trim(std::string_view s, std::string_view set = kSpace) {
  return trim_end(trim_start(s, set), set);
}

// A copy with the ASCII capitals A to Z made small; every other byte, UTF-8 included, kept.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether `c` has the Unicode White_Space property.
constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 character at `s[i]`, advancing `i`; a malformed byte reads as itself.
inline char32_t next_char(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// `s` without Unicode white space at either end.
inline std::string_view trim_unicode(std::string_view s) {
  // Most texts start and end with a visible ASCII character: the last one then is its own
  // character only when none of the three bytes before it starts a longer one.
  auto visible = [](char c) { return c > 0x20 && static_cast<unsigned char>(c) < 0x80; };
  if (!s.empty() && visible(s.front()) && visible(s.back())) {
    bool ascii_tail = true;
    for (std::size_t k = 2; k <= 4 && k <= s.size(); ++k)
      if (static_cast<unsigned char>(s[s.size() - k]) >= 0x80) ascii_tail = false;
    if (ascii_tail) return s;
  }
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t i = start;
    if (!is_unicode_space(next_char(s, i))) break;
    start = i;
  }
  std::size_t end = start, i = start;
  while (i < s.size()) {
    bool space = is_unicode_space(next_char(s, i));
    if (!space) end = i;
  }
  return s.substr(start, end - start);
}

// The number of characters (UTF-8 sequences) of `s`.
inline std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    next_char(s, i);
    ++n;
  }
  return n;
}

// The first `n` characters of `s`; a character is never split.
inline std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_char(s, i);
  return s.substr(0, i);
}

}  // namespace kivo::text

namespace kivo::text {

// `s` without the Unicode white space (the White_Space property: the ASCII set, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000) at its ends,
// read as UTF-8. Text typed into a form is trimmed with this, so a pasted no-break space
// does not become part of an address.
std::string_view trim_white(std::string_view s);
// Whether `s` holds any such white space anywhere.
bool has_white(std::string_view s);

// A number as the shortest decimal that reads back as the same double, never with an exponent
// ("24.9", "600", "0.00000025").
std::string plain_decimal(double d);

}  // namespace kivo::text
