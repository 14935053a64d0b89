#pragma once
// The files of a pull request the user ticked as viewed, for hosts that keep no such state:
// "pr-viewed.json" in the data folder, one object of pull-request keys, each an object of
// paths to the mark (the blobSha the file had when ticked, or "viewed"), both in the byte
// order of their keys. Compact JSON, mode 0600, written atomically.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::forge::viewed {

inline constexpr std::string_view kFileName = "pr-viewed.json";
inline constexpr std::size_t kMaxPrs = 2000;

using Marks = std::map<std::string, std::string>;
// Pull-request keys with their marks.
using Doc = std::map<std::string, Marks>;

// Held by every set_many from its read to the end of its write.
extern std::mutex LOCK;

// The whole store; missing or unusable reads as empty. Takes no lock.
Doc load(const std::filesystem::path& data_dir);
// The marks of one pull request (empty when none).
Marks marks_of(const std::filesystem::path& data_dir, const std::string& key);
// Applies (path, mark) changes in order (no mark removes the path's entry) under `key`.
// With more than kMaxPrs keys the first-sorting keys other than `key` go. A file that does
// not parse is moved aside first. Fails with "cannot save viewed marks: {reason}", the file
// unchanged.
Status set_many(const std::filesystem::path& data_dir, const std::string& key,
                const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

}  // namespace kivo::forge::viewed
