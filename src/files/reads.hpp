#pragma once
// Capped reads of project files. Every read is bounded by a fixed cap checked before any
// byte is read, refuses directories, and never blocks on a pipe or device. Blocking: call
// from the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::fsops {

// A text read loads the whole file as one string for an editor; 5 MiB keeps that responsive.
inline constexpr std::uint64_t kTextCap = 5242880;
// Base64 grows a third; 15 MiB keeps the encoded answer near 20 MB.
inline constexpr std::uint64_t kBase64Cap = 15728640;
// Raw byte reads (viewers, models): 100 MiB is the most one answer may carry.
inline constexpr std::uint64_t kBytesCap = 104857600;
// A range request is one chunk of a streamed media file.
inline constexpr std::uint64_t kRangeCap = 1048576;
// Bytes examined for NUL to tell binary from text.
inline constexpr std::size_t kBinaryProbe = 8192;
// The text view reads at most this much when no maximum is asked for.
inline constexpr std::uint64_t kTextViewCap = 20971520;
// Editing is offered only for files this small.
inline constexpr std::uint64_t kEditableCap = 1048576;

using Bytes = std::vector<std::uint8_t>;

// The status of an open file read once more (its size), for a read that must not fetch the
// file's content from elsewhere first: "cannot read {rel}: {reason}" when the system refuses.
Result<std::uint64_t> status_again(int fd, std::string_view rel);
Result<std::string> read_text_opt(const std::filesystem::path& root, std::string_view rel);
Result<std::string> read_base64(const std::filesystem::path& root, std::string_view rel);
Result<Bytes> read_bytes_opt(const std::filesystem::path& root, std::string_view rel,
                             std::optional<std::uint64_t> max, bool no_download);
Result<Bytes> read_range(const std::filesystem::path& root, std::string_view rel, std::uint64_t offset,
                         std::uint64_t length);
// Opens a regular project file for reading beneath the root and answers the descriptor,
// which the caller then owns (the media server reads a registered file from it).
Result<int> open_for_reading(const std::filesystem::path& root, std::string_view rel);
// At most `n` bytes from the start of an already resolved file; opened without following
// a final link (the caller resolved it) and without blocking on a pipe.
Result<Bytes> read_prefix(const std::filesystem::path& path, std::string_view rel, std::uint64_t n);
// A file `plain_path` accepted, opened beneath `root` with no link followed on the way, so
// a folder swapped for a link after the check cannot lead the read outside.
Result<Bytes> read_plain_file(const std::filesystem::path& root, const std::filesystem::path& path,
                              std::string_view rel, std::uint64_t cap, bool no_download);
// A prototype asset: UTF-8 text, or Base64 when `base64`.
Result<std::string> read_asset_opt(const std::filesystem::path& root, std::string_view rel, bool base64,
                                   bool no_download);
// A part file of a 3-D model (buffer, material, texture).
Result<Bytes> read_dep_opt(const std::filesystem::path& root, std::string_view rel, bool no_download);

// The text view of a file: {"text","encoding","truncated","totalBytes","editable"}.
struct TextView {
  std::string text;
  std::string encoding;
  bool truncated = false;
  std::uint64_t total_bytes = 0;
  bool editable = false;
};
Result<TextView> read_text_view_opt(const std::filesystem::path& root, std::string_view rel,
                                    std::optional<std::uint64_t> max, bool no_download);
// The JSON of a text view, its members in the order above.
nlohmann::ordered_json to_json(TextView view);

}  // namespace kivo::fsops
