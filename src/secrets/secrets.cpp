/*
 * Reads, writes and lists named secrets that may sit in two places: the keychain, whose names an
 * index tracks, and a sealed file that takes over when there is no backend or it is unavailable.
 * Each operation on a directory takes LOCK and builds a fresh Store through open(), which first
 * tries any pending migration; lookups then ask the keychain before the file. The overloads
 * without a directory only resolve it and forward, taking no lock themselves because std::mutex is
 * not recursive.
 */
#include "secrets/secrets.hpp"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <glib.h>

#include "base/config/config.hpp"
#include "base/dirs.hpp"
#include "platform/utf8.hpp"

namespace kivo::secrets {

std::mutex LOCK;
std::set<std::filesystem::path> MIGRATED;
std::mutex MIGRATED_LOCK;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLockedRemoval =
    "the keychain is locked or unavailable, so the key was not removed — unlock it and try again";

bool file_mode_requested() {
  const char* v = std::getenv("KIVO_SECRETS_BACKEND");
  return v != nullptr && std::strcmp(v, "file") == 0;
}

// The opening step of every operation, run with LOCK held.
Store open(const fs::path& dir) {
  Store store(dir, default_backend());
  std::lock_guard lock(MIGRATED_LOCK);
  if (!MIGRATED.contains(dir)) {
    // A failed migration is not reported: the directory stays out of MIGRATED, so the next
    // operation tries again, and this one goes on with what the files hold.
    auto moved = store.migrate();
    if (moved) MIGRATED.insert(dir);
  }
  return store;
}

// Unicode white space at both ends, as GLib classifies it.
std::string trim(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (!utf8::valid(text)) {
    // Values arrive as JSON text and are valid UTF-8; anything else is trimmed of ASCII
    // white space only.
    while (begin < end && g_ascii_isspace(*begin)) ++begin;
    while (end > begin && g_ascii_isspace(end[-1])) --end;
    return std::string(begin, end);
  }
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back one whole character, not one byte: U+3000 is white space of three bytes, so "ab"
    // followed by it must lose all three.
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

Result<fs::path> app_dir() { return config_dir(std::string(config::kIdentifier)); }

}  // namespace

KeyBackend* default_backend() {
  if (file_mode_requested()) return nullptr;
  return &KEYCHAIN();
}

// Counts bytes, so 128 pass and 129 do not. A leading dot is accepted here, unlike in the settings
// store's keys.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::optional<std::string>> get(const fs::path& dir, std::string_view name) {
  std::lock_guard lock(LOCK);
  Store store = open(dir);
  if (KeyBackend* backend = store.backend()) {
    Index names = TRY(store.index());
    // The index decides whether the keychain is asked. An indexed name with no value there, or an
    // unavailable keychain, falls through to the file; another keychain error ends the lookup.
    if (names.contains(std::string(name))) {
      auto value = backend->get(name);
      if (value) {
        if (*value) return std::move(*value);
      } else if (!value.error().is_unavailable()) {
        return fail(value.error().message);
      }
    }
  }
  FileMap map = TRY(store.file());
  auto it = map.find(std::string(name));
  if (it == map.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status set(const fs::path& dir, std::string_view name, std::optional<std::string> value) {
  std::lock_guard lock(LOCK);
  Store store = open(dir);
  if (!valid_name(name)) return fail(fmt::format("invalid secret key: {}", name));
  std::string key(name);
  std::string trimmed = value ? trim(*value) : std::string();
  if (value) std::fill(value->begin(), value->end(), '\0');
  bool storing = !trimmed.empty();

  FileMap map = TRY(store.file());
  // Erases from the map in memory only; the file changes at a later save_file, which a removal
  // skips when the name was not there.
  bool was_in_file = map.erase(key) > 0;
  Index names = TRY(store.index());
  KeyBackend* backend = store.backend();

  if (storing && !backend) {
    map[key] = std::move(trimmed);
    return store.save_file(map);
  }
  if (storing) {
    auto stored = backend->set(key, trimmed);
    if (stored) {
      // The index is saved before the file copy goes, so a stop in between leaves the name in both
      // places and get() finds the new keychain value first.
      if (names.insert(key).second) TRY_VOID(store.save_index(names));
      if (was_in_file) TRY_VOID(store.save_file(map));
      return {};
    }
    if (!stored.error().is_unavailable()) return fail(stored.error().message);
    // The new value is going to the file, so the name must leave the index; otherwise get() would
    // return the older keychain value once the keychain is reachable again.
    if (names.erase(key) > 0) TRY_VOID(store.save_index(names));
    map[key] = std::move(trimmed);
    return store.save_file(map);
  }
  if (backend) {
    auto removed = backend->remove(key);
    if (!removed) {
      if (!removed.error().is_unavailable()) return fail(removed.error().message);
      // Answering success here would leave the value in the keychain. A name that is not indexed
      // goes on, and its file copy is erased below.
      if (names.contains(key)) return fail(std::string(kLockedRemoval));
    }
    if (names.erase(key) > 0) TRY_VOID(store.save_index(names));
  }
  if (was_in_file) TRY_VOID(store.save_file(map));
  return {};
}

Result<std::optional<std::string>> get(std::string_view name) { return get(TRY(app_dir()), name); }

Status set(std::string_view name, std::optional<std::string> value) {
  return set(TRY(app_dir()), name, std::move(value));
}

Result<std::vector<std::string>> names(const fs::path& dir) {
  std::lock_guard lock(LOCK);
  Store store = open(dir);
  std::set<std::string> all;
  if (store.backend()) all = TRY(store.index());
  FileMap map = TRY(store.file());
  for (auto& [name, value] : map) all.insert(name);
  return std::vector<std::string>(all.begin(), all.end());
}

}  // namespace kivo::secrets
