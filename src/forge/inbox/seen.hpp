#pragma once
// Which pull requests the user has seen, as of which update: pr-seen.json in the data folder.
// Every window reads it to mark changed pull requests unread; marks older than 120 days go,
// and at most 3,000 stay. The document is small and read whole on every call.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "forge/http/error.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::seen {

struct Mark {
  std::string u;       // the update time seen, as the host wrote it
  std::uint64_t m = 0;  // when the mark was last set or confirmed (ms)
};

struct SeenDoc {
  std::uint32_t v = 0;
  std::map<std::string, Mark> seen;
  std::map<std::string, std::uint64_t> baselined_at;
};

inline constexpr std::size_t kMaxEntries = 500;
inline constexpr std::size_t kMaxAccounts = 50;
inline constexpr std::size_t kMaxMarks = 3000;
inline constexpr std::uint64_t kMaxAgeMs = 10'368'000'000;

// Held from the read to the end of the write of every change, and around every read.
extern std::mutex LOCK;

// The document as compact JSON text, in the file's member order.
std::string text(const SeenDoc& doc);
// The document of a text, or nothing when it breaks a rule of the format.
std::optional<SeenDoc> parse(std::string_view text);

// The stored document (callers hold LOCK). A missing file is the empty document; an
// unreadable one is moved aside and read as empty.
SeenDoc load(const std::filesystem::path& data);
SeenDoc get(const std::filesystem::path& data);

// Records (key, updatedAt) pairs as seen and gives the accounts a baseline; answers whether
// anything changed. A document that cannot be written is an error (nothing was recorded).
FResult<bool> mark(const std::filesystem::path& data, const std::vector<std::pair<std::string, std::string>>& entries,
                   const std::vector<std::string>& accounts, std::uint64_t now);

// The commands.
Result<std::string> pr_seen_mark(const shell::Invocation& call);
Result<std::string> pr_seen_get(const shell::Invocation& call);

}  // namespace kivo::forge::seen
