#pragma once
// Unpacked extensions: the records of "extensions.json" and reading an extension's folder.
// This platform lists them and never runs one.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::browser::extensions {

inline constexpr std::size_t kMaxExtensions = 30;  // more would only slow every new tab
inline constexpr std::size_t kSitesShown = 20;
// The list's `reason` and the refusal of an add are one sentence: the user reads the same why in both.
inline constexpr const char* kReason = "Extensions are not available on Linux in this version of kivo.";

struct Installed {
  std::string id;
  std::string path;
  std::string name;
  std::string version;
  bool enabled = true;
  std::vector<std::string> sites;
  std::vector<std::string> limits;
  bool operator==(const Installed&) const = default;
};

// The records of the document; anything unreadable gives an empty list.
std::vector<Installed> parse(std::string_view text);
// The document: {"items": [...]}, two-space indentation, keys in record order.
std::string to_text(const std::vector<Installed>& list);
// Reads the folder's manifest and appends its record; the refusal says what is wrong.
Result<Installed> add_to(std::vector<Installed>& list, const std::filesystem::path& folder, std::string id);
// Whether two paths name one folder part by part ("/a/b/" is "/a/b").
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// The headless variable naming extension folders to add.
inline constexpr const char* kSeedVariable = "KIVO_HEADLESS_EXTENSIONS";
// Its value; empty when it is unset or not valid UTF-8 (such a value names no folder).
std::string seed_value();
// The absolute folders named by the value of the headless variable.
std::vector<std::string> seed_folders(std::string_view value);
// Whether each extension loaded into the web views, and why not: filled by whatever loads
// extensions into views. Nothing does on this platform (the engine here takes no
// extensions), so the table stays empty and every row reads not loaded, no error.
struct StatusTable {
  std::mutex mutex;
  std::map<std::string, std::pair<bool, std::optional<std::string>>> by_id;  // id -> (loaded, error)
};
// The one table of the process.
StatusTable& status_table();
// The listing answer: {supported, reason, items}; items carry loaded and error, read from the
// status table for enabled entries (taken under its lock: hold the list's lock first).
nlohmann::ordered_json view(const std::vector<Installed>& list);

}  // namespace kivo::browser::extensions
