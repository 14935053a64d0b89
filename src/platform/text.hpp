#pragma once
// Trimming of text at its ends, and ASCII lower case. Every area trims with these, naming the characters it
// drops when they are not the ASCII white space (header fields drop only blanks, a config
// line keeps a trailing newline's neighbours, and so on).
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

}  // namespace kivo::text

namespace kivo::text {

// `s` without the Unicode white space (the White_Space property: the ASCII set, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000) at its ends,
// read as UTF-8. Text typed into a form is trimmed with this, so a pasted no-break space
// does not become part of an address.
std::string_view trim_white(std::string_view s);
// Whether `s` holds any such white space anywhere.
bool has_white(std::string_view s);

}  // namespace kivo::text
