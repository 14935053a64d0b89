#pragma once
// Undo records of agents' file changes: one small private file per record in the control
// directory's "undo" folder, named after a token the interface chooses. Blocking file work;
// call from the blocking pool. No locks: records are replaced by rename.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::control::undo {

inline constexpr std::string_view kFolder = "undo";
inline constexpr std::size_t kMaxToken = 64;
// Paths and labels longer than any real one are refused rather than stored.
inline constexpr std::size_t kMaxText = 4'096;
// A file larger than 20 MiB is not kept for undo: one record must stay cheap to write.
inline constexpr std::size_t kMaxBefore = 20'971'520;
// Records are kept for a week...
inline constexpr std::uint64_t kMaxAgeMs = 604'800'000;
// ...and the store never holds more than 200 MiB after a write.
inline constexpr std::uintmax_t kMaxStoreBytes = 209'715'200;

struct NewRecord {
  std::string token, kind, label, root;
  std::optional<std::string> path, before, written, from, to;
  // Reads the interface's record: token, kind, label and root required strings.
  static Result<NewRecord> from_json(const nlohmann::json& value);
};

struct Record {
  std::string token, kind, label, root;
  std::optional<std::string> path, before, written_sha, from, to;
  std::uint64_t at = 0;
  nlohmann::ordered_json to_json() const;
};

struct Loaded {
  std::string kind, label, root;
  std::optional<std::string> path, before, from, to;
  bool created = false, unchanged = false;
  std::uint64_t at = 0;
  nlohmann::ordered_json to_json() const;
};

struct Entry {
  std::filesystem::path path;
  std::string token;
  std::uintmax_t size = 0;
  std::uint64_t modified_ms = 0;
};

bool token_ok(std::string_view token);
std::filesystem::path file_of(const std::filesystem::path& dir, std::string_view token);
std::string sha(std::string_view bytes);
Status write_private(const std::filesystem::path& path, std::string_view bytes);

Status put(const std::filesystem::path& dir, const NewRecord& record, std::uint64_t now);
std::optional<Loaded> get(const std::filesystem::path& dir, std::string_view token,
                          const std::optional<std::string>& current, std::uint64_t now);
void forget(const std::filesystem::path& dir, std::string_view token);
std::vector<std::string> tokens(const std::filesystem::path& dir, std::uint64_t now);
std::vector<Entry> entries(const std::filesystem::path& dir);
void prune(const std::filesystem::path& dir, std::uint64_t now);
Status clear(const std::filesystem::path& dir);

}  // namespace kivo::control::undo
