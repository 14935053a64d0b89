/*
 * Measures, decodes, trims and cuts UTF-8 text by code point. Trimming decodes one sequence at a
 * time from each end and stops at the first that is malformed or not white space. Cutting only
 * steps by the length each lead byte announces, so it relies on input already checked as valid.
 */
#include "control/protocol/text.hpp"

#include <cstdint>
#include <optional>
#include "platform/utf8.hpp"

namespace kivo::control::protocol {
namespace {

// Length of the UTF-8 sequence introduced by `lead`, or 0 when it cannot start one.
std::size_t seq_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII; leaving them out here is why decode_at
  // needs no range check for two bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes the scalar value at `pos`; nothing when the sequence there is malformed.
std::optional<char32_t> decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
  // `pos` must lie inside `s`, since the lead byte is read before any bounds check.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  len = seq_len(b(0));
  if (len == 0 || pos + len > s.size()) return std::nullopt;
  if (len == 1) return b(0);
  for (std::size_t i = 1; i < len; ++i)
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
  char32_t c = 0;
  if (len == 2) {
    c = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  } else if (len == 3) {
    c = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Without the lower bound, E0 80 A0 would decode to 0x20 and be trimmed as a space.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  } else {
    c = (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
        (b(3) & 0x3F);
    if (c < 0x10000 || c > 0x10FFFF) return std::nullopt;
  }
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool valid_utf8(std::string_view text) { return utf8::valid(text); }

// The result points into `text`, so it must not outlive those bytes.
std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0, len = 0;
  while (start < text.size()) {
    auto c = decode_at(text, start, len);
    if (!c || !is_white_space(*c)) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the lead byte of the last sequence.
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    auto c = decode_at(text, lead, len);
    // In "a \x80" the step back lands on the space, but 1 + 1 is not 3, so the stray byte stays.
    if (!c || lead + len != end || !is_white_space(*c)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    std::size_t len = seq_len(static_cast<unsigned char>(text[pos]));
    // A byte that cannot lead counts as one character, so the loop still advances.
    pos += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, std::min(pos, text.size())));
}

}  // namespace kivo::control::protocol
