/*
 * Keeps JSON documents on disk: one settings document that is patched key by key, and a store
 * folder with one file per key. Writers hold LOCK from their first read to the final write, while
 * readers take no lock and rely on files being replaced whole. LOCK is not recursive, so code
 * holding it must not call patch_settings, a kv_save function or move_store; move_document expects
 * it already held. Patching does not notify anyone by itself: the caller passes the new document
 * to tell_patched. Credentials go through to the secret store, which has its own lock.
 */
#include "settings/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "files/fsops.hpp"
#include "platform/json/json.hpp"
#include "platform/diag.hpp"
#include "secrets/secrets.hpp"

namespace kivo::settings {

std::mutex LOCK;

namespace {

namespace fs = std::filesystem;

// Key-value documents are private to their owner.
constexpr std::uint32_t kStoreMode = 0600;

std::string os_text(int code) { return fsops::FsError::os(code).text; }


// The key becomes a file name, so "/" is refused and a leading dot too, which rules out "..",
// hidden files and the empty name ".json".
bool valid_store_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes || key.front() == '.') return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid_provider(std::string_view id) {
  if (id.empty() || id.size() > kMaxProviderBytes) return false;
  // These prefixes share the secret store with provider ids but belong to other accounts, so
  // "oauth.x" can neither be set nor removed from here; list_secrets hides the same names. The
  // match is case-sensitive.
  if (id.starts_with("oauth.") || id.starts_with("forge.")) return false;
  return secrets::valid_name(id);
}

bool reserved_secret_name(std::string_view name) { return name.starts_with("oauth.") || name.starts_with("forge."); }

}  // namespace

ReadOutcome read_settings(const fs::path& dir) {
  fs::path path = dir / kFileName;
  auto read = fsops::read_whole(path);
  ReadOutcome out;
  if (read.missing) return out;
  if (read.error) {
    out.kind = ReadOutcome::Kind::Unreadable;
    out.message = fmt::format("cannot read {}: {}", path.string(), os_text(read.error));
    return out;
  }
  Json parsed;
  try {
    parsed = kivo::json::parse_text(read.bytes);
  } catch (const std::exception& e) {
    out.kind = ReadOutcome::Kind::Corrupt;
    out.message = fmt::format("{} is corrupt: {}", kFileName, json::error_text(e));
    return out;
  }
  if (!parsed.is_object()) {
    out.kind = ReadOutcome::Kind::Corrupt;
    out.message = fmt::format("{} is not an object", kFileName);
    return out;
  }
  out.document = std::move(parsed);
  return out;
}

Json read_or_empty(const fs::path& dir) {
  auto outcome = read_settings(dir);
  return outcome.ok() ? std::move(outcome.document) : Json::object();
}

bool read_flag(const fs::path& dir, std::string_view key, bool fallback) {
  // Read from the file on every call, never from a copy kept in memory: another program may
  // have rewritten the file in place, to the same size and even with its times put back.
  auto outcome = read_settings(dir);
  if (!outcome.ok()) return fallback;
  auto it = outcome.document.find(key);
  return it != outcome.document.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

Result<Patched> patch_settings(const fs::path& dir, const Json& patch) {
  if (!patch.is_object()) return fail("settings patch must be an object");
  std::lock_guard lock(LOCK);
  fs::path path = dir / kFileName;
  auto outcome = read_settings(dir);
  Patched result;
  Json doc = Json::object();
  switch (outcome.kind) {
    // Stops before anything is written: starting from an empty document here would replace
    // settings that exist but could not be read this time.
    case ReadOutcome::Kind::Unreadable: return fail(outcome.message);
    case ReadOutcome::Kind::Document: doc = std::move(outcome.document); break;
    case ReadOutcome::Kind::Corrupt: {
      // Must succeed before the write below, which would otherwise replace the only copy of the
      // damaged file. The merge then starts from the empty `doc`.
      auto moved = fsops::move_aside(path, "settings");
      if (!moved) return fail(fmt::format("cannot move the unreadable settings.json aside: {}", os_text(moved.error())));
      diag::warn("{}; kept as {} and saved a new settings.json", outcome.message, *moved);
      result.recovered = *moved;
      break;
    }
  }
  // Json objects iterate in ascending key order.
  for (auto& [key, value] : patch.items()) {
    // The merge does not descend into objects: {"a":1,"b":{"x":1}} patched with
    // {"a":null,"b":{"y":2}} gives {"b":{"y":2}}, and "x" is gone. Erasing an absent key does
    // nothing.
    if (value.is_null()) doc.erase(key);
    else doc[key] = value;
  }
  std::string text;
  try {
    // dump throws on a string that is not valid UTF-8. Building the whole text first means such a
    // failure comes before the write begins.
    text = doc.dump(2);
  } catch (const std::exception& e) {
    return fail(json::error_text(e));
  }
  auto written = fsops::atomic_write(path, text);
  if (!written) return fail(fmt::format("cannot save {}: {}", path.string(), written.error().text));
  result.settings = std::move(doc);
  return result;
}

namespace {
// Built on first use, as is the list below, so a listener may register during static
// initialisation in another source file whatever the order.
std::mutex& listeners_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void(const Json&)>>& listeners() {
  static std::vector<std::function<void(const Json&)>> list;
  return list;
}
}  // namespace

void on_patched(std::function<void(const Json&)> listener) {
  std::lock_guard lock(listeners_mutex());
  listeners().push_back(std::move(listener));
}

// Calls the listeners from a copy with the mutex released, so one of them may call on_patched
// without deadlock; a listener added that way first hears of the next patch. They run one after
// another on the calling thread, in the order of registration.
void tell_patched(const Json& settings) {
  std::vector<std::function<void(const Json&)>> copy;
  {
    std::lock_guard lock(listeners_mutex());
    copy = listeners();
  }
  for (const auto& l : copy) l(settings);
}

nlohmann::ordered_json changed_payload(const Patched& patched, const std::string& origin) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["settings"] = patched.settings;
  payload["origin"] = origin;
  if (patched.recovered) payload["recovered"] = *patched.recovered;
  return payload;
}

Result<fs::path> kv_path(const fs::path& dir, std::string_view key) {
  if (!valid_store_key(key)) return fail(fmt::format("invalid store key: {}", key));
  return dir / kStoreFolder / fmt::format("{}.json", key);
}

Result<Json> kv_load(const fs::path& dir, std::string_view key) {
  fs::path path = TRY(kv_path(dir, key));
  auto read = fsops::read_whole(path);
  if (read.missing) return Json(nullptr);
  if (read.error) return fail(fmt::format("cannot read {}: {}", key, os_text(read.error)));
  Json parsed = kivo::json::parse_or_discarded(read.bytes);
  // Damaged content reads as absent and is left in place; moving it aside is the work of the next
  // save, which holds LOCK.
  if (parsed.is_discarded()) return Json(nullptr);
  return parsed;
}

namespace {

// A template because the two JSON types differ in member order: converting an ordered_json to Json
// would sort its keys before dump() writes them.
template <class J>
Status kv_save_as(const fs::path& dir, std::string_view key, const J& value) {
  fs::path path = TRY(kv_path(dir, key));
  std::lock_guard lock(LOCK);
  // A document that no longer parses is kept aside before anything replaces it: it reads
  // as absent, but whatever it still holds may be worth recovering by hand.
  auto existing = fsops::read_whole(path);
  if (!existing.missing && !existing.error) {
    std::string detail;
    if (auto read = json::read(existing.bytes); !read) {
      detail = std::move(read.error().message);
      // Store documents are private (0600); the log line names the damage without
      // quoting their content.
      if (auto quoted = detail.find("; last read: "); quoted != std::string::npos) detail.resize(quoted);
    }
    if (!detail.empty()) {
      auto moved = fsops::move_aside(path, key);
      if (!moved)
        return fail(fmt::format("cannot move the unreadable {}.json aside: {}", key, os_text(moved.error())));
      diag::warn("{}/{}.json is corrupt: {}; kept as {}", kStoreFolder, key, detail, *moved);
    }
  }
  if (value.is_null()) {
    // ENOENT counts as success: the document may never have existed, or was just moved aside above
    // as corrupt, and in both cases nothing is left to delete.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail(fmt::format("cannot delete {}: {}", key, os_text(errno)));
    return {};
  }
  std::string text;
  try {
    text = value.dump();
  } catch (const std::exception& e) {
    return fail(json::error_text(e));
  }
  auto written = fsops::atomic_write(path, text, kStoreMode);
  if (!written) return fail(fmt::format("cannot save {}: {}", path.string(), written.error().text));
  return {};
}

}  // namespace

Status kv_save(const fs::path& dir, std::string_view key, const Json& value) { return kv_save_as(dir, key, value); }

Status kv_save_ordered(const fs::path& dir, std::string_view key, const nlohmann::ordered_json& value) {
  return kv_save_as(dir, key, value);
}

namespace {

// Whether the file `name` of a store folder is a document (or a kept-aside copy) of one of
// the keys in `stay`.
bool stays(std::string_view name, const std::vector<std::string_view>& stay) {
  for (auto key : stay) {
    if (!name.starts_with(key)) continue;
    auto rest = name.substr(key.size());
    // Comparing the remainder keeps longer keys apart: for the key "notes", "notes.json" and
    // "notes.corrupt-17.json" stay, while "notes2.json" leaves "2.json" and does not match.
    if (rest == ".json" || rest.starts_with(".corrupt-")) return true;
  }
  return false;
}


}  // namespace

StoreMoves move_store(const fs::path& from, const fs::path& to, const std::vector<std::string_view>& stay) {
  StoreMoves out;
  const fs::path old_folder = from / kStoreFolder, new_folder = to / kStoreFolder;
  std::error_code ec;
  // Guards against moving a folder onto itself. When the comparison fails, for instance because
  // `to` does not exist yet, it yields false and the move goes on; the iterator below sets `ec`
  // afresh.
  if (from.empty() || to.empty() || fs::equivalent(from, to, ec)) return out;
  std::vector<std::string> names;
  for (fs::directory_iterator it(old_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Drops the five bytes of ".json" to get the key, so "notes.json" is tested as "notes".
    // Kept-aside copies have valid keys too and move along, unless their key is in `stay`.
    if (name.ends_with(".json") && valid_store_key(name.substr(0, name.size() - 5)) && !stays(name, stay))
      names.push_back(std::move(name));
  }
  if (names.empty()) return out;
  // Directory order is unspecified; sorting makes the order of the moves and of both result lists
  // repeatable.
  std::sort(names.begin(), names.end());

  std::lock_guard lock(LOCK);
  for (auto& name : names) {
    fs::path source = old_folder / name, target = new_folder / name;
    struct stat st;
    // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
    if (::lstat(target.c_str(), &st) == 0) {
      out.left.push_back(std::move(name));
      continue;
    }
    // An unreadable document stays: a move would only carry the damage, and where it lies
    // the user still finds it.
    auto read = fsops::read_whole(source);
    // The names were gathered before LOCK was taken, so a document may have been deleted since; it
    // is then neither moved nor left.
    if (read.missing) continue;
    if (read.error) {
      diag::warn("{} stays where it is: {}", source.string(), os_text(read.error));
      out.left.push_back(std::move(name));
      continue;
    }
    // The result is not checked here: without the folder, move_document fails and its error is
    // reported below.
    fs::create_directories(new_folder, ec);
    int err = move_document(source, target, read.bytes);
    if (err != 0) {
      if (err != EEXIST) diag::warn("cannot move {} to {}: {}", source.string(), target.string(), os_text(err));
      out.left.push_back(std::move(name));
      continue;
    }
    out.moved.push_back(std::move(name));
  }
  return out;
}

int move_document(const fs::path& source, const fs::path& target, const std::string& bytes) {
  int err = fsops::rename_noreplace(source, target);
  if (err == 0 || err == EEXIST) return err;
  // Another file system, or one that cannot rename so: the document is written anew (never over
  // an existing one), and the old file goes only once the new one is in place.
  auto written = fsops::create_flushed(target, bytes, kStoreMode);
  // Taken when the exclusive create is not supported. The check for an existing target and the
  // write are then two separate steps, which is why the caller must hold LOCK against the other
  // writers in this process.
  if (!written && written.error().code == ENOTSUP) {
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) return EEXIST;
    written = fsops::atomic_write(target, bytes, kStoreMode);
  }
  if (!written) return written.error().code;
  // Still answers 0, since the new document is in place. The old file remains, and a later
  // move_store finds the target taken and lists the name as left.
  if (::unlink(source.c_str()) != 0)
    diag::warn("cannot remove {} after copying it to {}: {}", source.string(), target.string(), os_text(errno));
  return 0;
}

Status set_secret(const fs::path& dir, std::string_view provider, std::optional<std::string> value) {
  if (!valid_provider(provider)) return fail(fmt::format("invalid provider id: {}", provider));
  return secrets::set(dir, provider, std::move(value));
}

Result<std::vector<std::string>> list_secrets(const fs::path& dir) {
  auto all = TRY(secrets::names(dir));
  std::vector<std::string> out;
  for (auto& name : all)
    if (!reserved_secret_name(name)) out.push_back(std::move(name));
  return out;
}

}  // namespace kivo::settings
