#pragma once
// Base64 of the standard alphabet, for every area: bytes crossing the page bridge, files
// read for the interface, sealed secrets, signatures and the command line's --out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::base64 {

// Standard Base64 with padding.
std::string encode(std::span<const std::uint8_t> bytes);
inline std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
inline std::string encode(const void* data, std::size_t size) {
  return encode(std::span(static_cast<const std::uint8_t*>(data), size));
}

// A forgiving reading: white space is skipped, reading ends at the first '=', and padding
// may be left out. Nothing when a byte outside the alphabet is found.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// How many bytes `decode` gives for `text`, found without decoding anything; nothing when
// `decode` fails on it.
std::optional<std::size_t> decoded_size(std::string_view text);

// A strict reading: the standard alphabet with canonical padding and nothing else, but for
// the characters of `skip`, which are passed over wherever they stand. The failure names
// the fault: "Invalid symbol {byte}, offset {i}.", "Invalid input length." or
// "Invalid padding.".
Result<std::string> decode_strict(std::string_view text, std::string_view skip = {});

}  // namespace kivo::base64
