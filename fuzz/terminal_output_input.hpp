#pragma once
// One fuzz input through a terminal session's output path: the bytes a program writes, cut
// into reads at the places the first bytes name, decoded read by read with a character cut
// off at the end of one read carried into the next, and searched for the title escape
// sequences (OSC 0 and OSC 2) the session shows in its tab. Whatever a program writes, what
// the window receives must be UTF-8 and the same however the reads fell, the count of
// units the flow gate is told must be the text's length as the interface counts it, and a
// title must be text without the bytes that end an escape sequence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pty/pipeline.hpp"

namespace kivo::fuzz {

inline bool utf8_ok(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    if (len == 3 && c == 0xE0 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
    if (len == 3 && c == 0xED && static_cast<unsigned char>(s[i + 1]) > 0x9F) return false;
    if (len == 4 && c == 0xF0 && static_cast<unsigned char>(s[i + 1]) < 0x90) return false;
    if (len == 4 && c == 0xF4 && static_cast<unsigned char>(s[i + 1]) > 0x8F) return false;
    i += len;
  }
  return true;
}

inline std::uint64_t utf16_units(std::string_view s) {
  std::uint64_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

inline std::optional<std::string> terminal_output_input(std::string_view data) {
  if (data.size() < 2) return std::nullopt;
  // Two bytes name the read sizes: a cycle of 1 to 16 bytes each.
  const unsigned a = 1 + (static_cast<unsigned char>(data[0]) & 15), b = 1 + (static_cast<unsigned char>(data[1]) & 15);
  data.remove_prefix(2);
  pty::Utf8Decoder whole_decoder, read_decoder;
  const std::string whole = whole_decoder.push(data);
  std::string pieces;
  std::size_t at = 0;
  bool flip = false;
  while (at < data.size()) {
    const std::size_t n = std::min<std::size_t>(flip ? a : b, data.size() - at);
    flip = !flip;
    std::string text = read_decoder.push(data.substr(at, n));
    at += n;
    if (!utf8_ok(text)) return "output that is not UTF-8";
    if (pty::utf16_len(text) != utf16_units(text)) return "a length other than the interface counts";
    if (auto title = pty::osc_title(text)) {
      if (!utf8_ok(*title)) return "a title that is not UTF-8";
      if (title->find_first_of("\x07\x1b") != std::string::npos) return "a title holding an escape's end";
    }
    pieces += text;
  }
  if (read_decoder.carry != whole_decoder.carry) return "a different character left over";
  if (pieces != whole) return "output that depends on how the reads fell";
  if (read_decoder.carry.size() > 3) return "more than one cut character carried";
  return std::nullopt;
}

}  // namespace kivo::fuzz
