#pragma once
// A tab's network log and the redaction every logged address, header and body goes through
// first, so credentials never reach the log that agents read.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/model/rings.hpp"

namespace kivo::browser::devlog {

using Json = nlohmann::json;

// Redaction (pure; never fails).
bool secret_field(std::string_view name, bool url_flavour);
bool lower_has(std::string_view text, const std::vector<std::string_view>& words);
std::string redact_query(std::string_view query, bool url_flavour);
std::string redact_url(std::string_view url);
void redact_value(Json& value, unsigned depth, bool secret_list = false);
std::string redact_body(std::string_view body);
std::optional<Json> clean_headers(const std::optional<Json>& headers);
std::string cap(std::string_view text, std::size_t max_chars);
// Lower case for comparing texts without regard to case (ASCII, Latin-1, Greek, Cyrillic).
std::string fold(std::string_view text);
// Full Unicode lower case (the short table above only where the text is no valid UTF-8).
std::string unicode_lower(std::string_view text);

// Bounds of the log, each with its reason.
inline constexpr std::size_t kMaxEntries = 500;      // a busy page's last minutes, not its whole life
inline constexpr std::size_t kMaxTaken = 64;         // waits for requests that one agent has running
inline constexpr std::size_t kMaxUrl = 2000;
inline constexpr std::size_t kMaxBody = 8192;        // what the page itself captures
inline constexpr std::uint64_t kInFlightMs = 30000;  // a request hung longer no longer holds a wait

struct NetEntry {
  std::string rid;
  std::uint64_t id = 0;
  std::string kind, method, url, state;
  std::optional<std::uint16_t> status;
  std::optional<std::string> status_text, error;
  std::uint64_t started = 0;
  std::optional<double> ms;
  std::optional<std::uint64_t> size;
  std::optional<std::string> mime, page;
  std::optional<Json> req_headers, res_headers;
  std::optional<std::string> req_body, res_body;
  Json json() const;
};

struct NetQuery {
  std::optional<std::uint64_t> since;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> url, method, status, kind;
};

struct NetLog {
  std::deque<NetEntry> entries;
  std::deque<std::uint64_t> taken;
  std::uint64_t last_id = 0;
  std::uint64_t dropped = 0;

  // One "net" message of the page (its envelope keys are ignored).
  void record(const Json& message, std::uint64_t now);
  std::vector<const NetEntry*> query(const NetQuery& q) const;
  const NetEntry* get(std::uint64_t id) const;
  void clear() { entries.clear(); }
  std::size_t pending(std::uint64_t now) const;
  const NetEntry* take_finished(std::uint64_t since, std::string_view url_part);
};

Json summary(const NetEntry& entry);

// The console lines a query selects, oldest first: after `since`, of the levels named, with
// the pattern in their text (case ignored), the newest `limit` (100, 1 for 0, at most 1,000).
struct ConsoleQuery {
  std::optional<std::uint64_t> since;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> level, pattern;
};
std::vector<const ConsoleLine*> console_query(const std::deque<ConsoleLine>& ring, const ConsoleQuery& query);

// The entries as one HAR 1.2 document, in the order given.
Json har(const std::vector<const NetEntry*>& entries, const std::string& version);

}  // namespace kivo::browser::devlog
