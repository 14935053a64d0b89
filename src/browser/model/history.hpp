#pragma once
// The browsing history of each profile: one entry per visited address, kept per profile in
// memory (the book) and in the profile's own file in the folder "history".
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::browser::history {

inline constexpr std::size_t kMaxEntries = 10'000;
inline constexpr std::size_t kMaxTimes = 10;
inline constexpr std::uint64_t kMaxAgeMs = 7'776'000'000ull;
inline constexpr std::size_t kMaxUrl = 4096;

struct Entry {
  std::string url;
  std::string title;
  std::uint32_t visits = 0;
  std::uint32_t typed = 0;
  std::uint64_t last = 0;
  std::vector<std::uint64_t> times;  // oldest first

  nlohmann::json to_json() const;
  static Result<Entry> read(const nlohmann::json& v);
  bool operator==(const Entry&) const = default;
};

bool storable(std::string_view url);

class Store {
 public:
  // Never fails: an unreadable document gives an empty store (`readable` tells which).
  static Store parse(std::string_view bytes, bool* readable = nullptr);
  nlohmann::json to_json() const;
  std::string to_bytes() const;  // compact
  bool prune(std::uint64_t now);
  bool trim_to();
  void restore(const std::vector<Entry>& entries);

  std::unordered_map<std::string, Entry>& entries() { return entries_; }
  const std::unordered_map<std::string, Entry>& entries() const { return entries_; }

 private:
  std::unordered_map<std::string, Entry> entries_;
};

std::vector<std::string> words_of(std::string_view text);
bool matches_words(const Entry& e, const std::vector<std::string>& words);
std::optional<std::string> host_of(std::string_view url);
std::optional<std::filesystem::path> file_of(const std::filesystem::path& dir, std::string_view profile);

// A history file whose contents could not be read is moved aside under a new name before a
// save replaces it; this is that name ("{id}.corrupt-{ms}.json").
std::filesystem::path aside_name(const std::filesystem::path& file, std::uint64_t now);

class Book {
 public:
  Store& store(const std::filesystem::path& dir, const std::string& profile, std::uint64_t now);
  bool has(const std::string& profile) const { return stores_.count(profile) != 0; }
  // Puts a store read in the background in, unless one is already there.
  void offer(const std::string& profile, Store store, bool pruned);
  void forget(const std::filesystem::path& dir, const std::string& profile);
  void mark(const std::string& profile) { dirty_.insert(profile); }
  bool dirty(const std::string& profile) const { return dirty_.count(profile) != 0; }
  std::vector<std::pair<std::filesystem::path, std::string>> take_dirty(const std::filesystem::path& dir);
  // A store whose file could not be read and could not be moved aside: never written, so
  // the file stays for the user to recover.
  void hold(const std::string& profile) { held_.insert(profile); }

 private:
  std::map<std::string, Store> stores_;
  std::set<std::string> dirty_;
  std::set<std::string> held_;
};

// Reads a profile's history file: none when missing or unreadable as a file. A file whose
// contents do not read is moved aside (and the store starts empty); when that fails the
// profile is reported as held.
struct Loaded {
  Store store;
  bool pruned = false;
  bool held = false;
};
std::optional<Loaded> load_file(const std::filesystem::path& dir, const std::string& profile, std::uint64_t now);

// Writes each (path, bytes) owner-only; answers the paths that could not be written.
std::vector<std::filesystem::path> write_all(const std::vector<std::pair<std::filesystem::path, std::string>>& files);

// --- queries and removals ---

struct Query {
  std::optional<std::string> text;
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
  std::optional<std::uint64_t> limit;
  static Result<Query> read(const nlohmann::json& v);
};

struct Removal {
  std::vector<std::string> urls;
  std::optional<std::string> site;
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
  bool all = false;
  bool valid() const;
  static Result<Removal> read(const nlohmann::json& v);
};

// {"more", "visits"} of the rows a query finds in `store` (the caller adds "profile").
nlohmann::json search(const Store& store, const Query& q);
// The address bar's suggestions for typed `input`: {"inline": null or {"text","url"},
// "items": [entries, best first]} as compact JSON text.
std::string suggest(const Store& store, std::string_view input, std::uint64_t limit, std::uint64_t now);
// Removes what the removal names and answers the removed entries in removal order.
std::vector<Entry> remove(Store& store, const Removal& r);

}  // namespace kivo::browser::history
