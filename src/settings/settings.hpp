#pragma once
// The user's preferences (one JSON document, "settings.json" in the configuration
// directory), the key-value store of named JSON documents ("store/{key}.json"), and the
// two entry points through which the settings screens store provider credentials.
//
// Everything here blocks on the file system: callers run it on the blocking pool.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::settings {

using Json = nlohmann::json;  // objects are ordered maps: keys come out in ascending byte order

inline constexpr std::string_view kFileName = "settings.json";
inline constexpr std::string_view kStoreFolder = "store";

// Serialises every writer of the settings document and of the key-value store, each for
// its whole read-modify-write. Readers take no lock: files are replaced whole.
extern std::mutex LOCK;

// What reading the settings document found.
struct ReadOutcome {
  enum class Kind {
    Document,    // `document` holds the object (empty when the file does not exist)
    Corrupt,     // the file is not JSON, or JSON that is not an object; `message` says which
    Unreadable,  // any other read failure; `message` is "cannot read {path}: {error}"
  };
  Kind kind = Kind::Document;
  Json document = Json::object();
  std::string message;

  bool ok() const { return kind == Kind::Document; }
};

// Reads "settings.json" in `dir`. Never creates, moves or locks anything.
ReadOutcome read_settings(const std::filesystem::path& dir);

// The document, or an empty one when the file is missing, corrupt or unreadable: what a
// back-end reader of a single preference works from.
Json read_or_empty(const std::filesystem::path& dir);

// A reader of one boolean preference at the top level: `fallback` unless the key holds a
// boolean.
bool read_flag(const std::filesystem::path& dir, std::string_view key, bool fallback);

// The result of a successful patch.
struct Patched {
  Json settings;                         // the whole document after the patch
  std::optional<std::string> recovered;  // "settings.corrupt-{ms}.json" when the old file was moved aside
};

// Merges `patch` (a JSON object) into the document, one top-level key at a time: null
// removes the key, any other value replaces it whole. A corrupt document is first moved
// aside and the merge starts from an empty one. Blocking; holds LOCK.
Result<Patched> patch_settings(const std::filesystem::path& dir, const Json& patch);

// Listeners of the settings command: each is given the whole document after every successful
// patch, before the change is announced (a service that keeps preferences of its own in memory
// replaces them there). Process-wide, like the preferences they keep.
void on_patched(std::function<void(const Json&)> listener);
void tell_patched(const Json& settings);

// The payload of "settings:changed": {"settings", "origin", "recovered" when present}.
nlohmann::ordered_json changed_payload(const Patched& patched, const std::string& origin);

// Key-value store. `dir` is the caller's base directory; documents live in "{dir}/store".

// Longest key accepted, in bytes; keeps the file name well inside every file system's limit.
inline constexpr std::size_t kMaxKeyBytes = 128;

// "{dir}/store/{key}.json", or "invalid store key: {key}".
Result<std::filesystem::path> kv_path(const std::filesystem::path& dir, std::string_view key);

// The stored value, null when there is no document or its content is not JSON.
// Errors: the key error, "cannot read {key}: {error}".
Result<Json> kv_load(const std::filesystem::path& dir, std::string_view key);

// Stores `value` (compact JSON, mode 0600), or deletes the document when `value` is null.
// A document that no longer parses is moved aside as "{key}.corrupt-{ms}.json" first, so
// the next save never destroys it. Holds LOCK.
Status kv_save(const std::filesystem::path& dir, std::string_view key, const Json& value);
// The same, written with the value's object members in the order they were added.
Status kv_save_ordered(const std::filesystem::path& dir, std::string_view key, const nlohmann::ordered_json& value);

// What moving an earlier build's store found, by file name.
struct StoreMoves {
  std::vector<std::string> moved;  // now in the new folder
  std::vector<std::string> left;   // still in the old folder: the new one has that name, or it cannot be read
};

// Moves the documents an earlier build kept in "{from}/store" to "{to}/store", each once: a
// document moves only while the new folder has none of its name (nothing there is ever
// replaced), and one that cannot be read stays where it is. The documents of the keys in
// `stay` (and their kept-aside copies) belong in the old folder and are not touched; neither
// are names that are no store document. Cannot fail; each document that stays for a failure
// is named on standard error. Holds LOCK.
StoreMoves move_store(const std::filesystem::path& from, const std::filesystem::path& to,
                      const std::vector<std::string_view>& stay);

// Moves one store document, already read whole as `bytes`, to `target` without ever replacing a
// file there: a rename, or on another file system a new flushed copy (mode 0600) after which the
// old file goes. Answers 0, EEXIST when the target is taken, or the errno that stopped the move
// (the old file then stays). The caller holds LOCK.
int move_document(const std::filesystem::path& source, const std::filesystem::path& target, const std::string& bytes);

// Provider credentials of the settings screens.

// Longest provider id, in bytes.
inline constexpr std::size_t kMaxProviderBytes = 64;

// Stores (or, with no value or a blank one, removes) one credential in the secret store.
// Error: "invalid provider id: {id}" or the secret store's own message.
Status set_secret(const std::filesystem::path& dir, std::string_view provider, std::optional<std::string> value);

// The provider names that hold a credential, sorted, without the code-host accounts' names.
Result<std::vector<std::string>> list_secrets(const std::filesystem::path& dir);

}  // namespace kivo::settings
