#pragma once
// Cached preview images of project files, keyed by the file's identity and size bucket.
// No preview is generated here: only a thumbnail already in the cache is answered.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::thumbnail {

inline constexpr const char* kCacheFolder = "thumbnails";

bool supported(std::string_view path);

// The size bucket for a requested edge length: 256, 512, 1024 or 2048.
std::uint32_t bucket(std::uint32_t max_px);

// The cache key: SHA-256 over path, modification time, size and bucket, as 64 hex digits.
std::string key(const std::filesystem::path& resolved, std::uint64_t mtime_ns, std::uint64_t size,
                std::uint32_t bucket);

Result<std::optional<std::vector<std::uint8_t>>> thumbnail(const std::filesystem::path& root,
                                                            std::string_view rel, std::uint32_t max_px,
                                                            const std::filesystem::path& cache);

}  // namespace kivo::thumbnail
