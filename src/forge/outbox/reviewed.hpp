#pragma once
// The reviewed-head ledger: per account and pull request, the head commit on which that
// account last submitted a review, so that the next review can start from the commits that
// came after it. Kept in pr-reviewed.json of the data directory (mode 0600).
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::forge::reviewed {

// Entries older than 180 days are neither answered nor kept.
inline constexpr std::uint64_t kMaxAgeMs = 15'552'000'000;
// The ledger's size bound: the oldest entries go first beyond it.
inline constexpr std::size_t kMaxEntries = 2000;
inline constexpr std::string_view kFileName = "pr-reviewed.json";

struct Entry {
  std::string sha;
  std::uint64_t at = 0;
  std::string account;
  bool operator==(const Entry&) const = default;
};

struct Ledger {
  std::uint32_t v = 0;
  std::map<std::string, Entry> heads;  // "{account}\0{key}" → entry
};

// Guards pr-reviewed.json: get and record take it; account removal holds it around
// load, change and save.
extern std::mutex LOCK;

std::string ledger_key(std::string_view account, std::string_view key);
// The ledger; a missing file is empty, an unreadable one is moved aside and reads as empty.
Ledger load(const std::filesystem::path& data);
// Writes the ledger atomically; failures are reported as a diagnostic and otherwise ignored.
void save(const std::filesystem::path& data, const Ledger& ledger);
std::optional<Entry> get(const std::filesystem::path& data, std::string_view account, std::string_view key,
                         std::uint64_t now_ms);
// Stores the head for a well-formed commit id (7 to 64 hexadecimal digits); anything else
// records nothing.
void record(const std::filesystem::path& data, std::string_view account, std::string_view key, std::string_view sha,
            std::uint64_t now_ms);
// Removes every entry of the account (called when it is disconnected).
void forget_account(const std::filesystem::path& data, std::string_view account);

}  // namespace kivo::forge::reviewed
