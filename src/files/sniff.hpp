#pragma once
// A look at a file's first bytes: text or binary, the text's encoding, the format its
// signature names, its first line and an editor mode line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::sniff {

// Bytes fs_sniff reads at most, whatever the file's size.
inline constexpr std::size_t kHead = 65536;
// Bytes counted for NUL.
inline constexpr std::size_t kNulProbe = 8192;
// Characters kept of a first line or a mode line.
inline constexpr std::size_t kLineCap = 256;

enum class Kind { Empty, Text, Binary };

struct Class {
  Kind kind = Kind::Binary;
  std::optional<std::string> encoding;  // text only
  std::optional<std::string> magic;     // some binaries only
};

struct Sniff {
  std::uint64_t size = 0;
  Kind kind = Kind::Empty;
  std::optional<std::string> encoding;
  std::optional<std::string> magic;
  std::optional<std::string> first_line;
  std::optional<std::string> mode_line;
  std::optional<std::int64_t> mtime_ms;
};

struct Decoded {
  std::string text;
  bool malformed = false;
};

// The first bytes of an open file, at most kHead, read into a buffer sized for the smaller of
// `size` (its status's size) and kHead; a file longer than `size` is still read up to kHead.
// The error is the failed read's errno.
Result<std::vector<std::uint8_t>, int> read_head(int fd, std::uint64_t size);
Result<Sniff> sniff_opt(const std::filesystem::path& root, std::string_view rel);
Class sniff_bytes(std::span<const std::uint8_t> buffer, std::uint64_t total);
bool plain_utf8(std::span<const std::uint8_t> bytes, bool may_end_inside);
// Decodes with the named encoding ("utf-8", "utf-8-bom", "utf-16le", "utf-16be" or an
// Encoding Standard label), stripping a matching byte-order mark.
Decoded decode(std::span<const std::uint8_t> bytes, std::string_view name, bool last);
// Decodes with an encoding already named in its canonical lower-case form, with no
// byte-order-mark handling.
Decoded decode_with(std::span<const std::uint8_t> bytes, std::string_view encoding, bool last);
bool mostly_clean(std::string_view text);
// Whether the bytes are entirely valid UTF-8 (NUL included).
bool utf8_valid(std::span<const std::uint8_t> bytes);
std::optional<std::string> find_mode_line(std::string_view text);
std::string cap_line(std::string_view line);

std::string_view kind_name(Kind kind);  // "text", "binary", "empty"
// The compact JSON of a sniff, all seven keys in order.
std::string to_json(const Sniff& sniff);

}  // namespace kivo::sniff
