/*
 * Keeps the viewed marks in one JSON file that is read whole and written whole. A change reads the
 * store, applies its edits in memory, trims the number of keys and replaces the file, all under
 * one lock. Plain reads take no lock and treat a store they cannot use as empty, while a change
 * has to tell the reasons apart, because writing after a failed read could destroy marks.
 */
#include "forge/viewed/viewed.hpp"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files/fsops.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"

namespace kivo::forge::viewed {

std::mutex LOCK;

namespace {

using OJson = nlohmann::ordered_json;

// load ignores this state; set_many starts fresh on Missing, moves a Damaged file away and refuses
// on Unreadable.
enum class Read { Ok, Missing, Damaged, Unreadable };

struct Loaded {
  Read state = Read::Ok;
  int error = 0;
  Doc doc;
};

// Entries of the wrong type are skipped one by one, so a single bad mark does not make the store
// Damaged. Only a top level that is not an object does.
Loaded read(const std::filesystem::path& path) {
  Loaded out;
  auto whole = fsops::read_whole(path);
  if (whole.missing) {
    out.state = Read::Missing;
    return out;
  }
  if (whole.error != 0) {
    out.state = Read::Unreadable;
    out.error = whole.error;
    return out;
  }
  auto parsed = kivo::json::parse_or_discarded<nlohmann::ordered_json>(whole.bytes);
  if (!parsed.is_object()) {
    out.state = Read::Damaged;
    return out;
  }
  for (const auto& [key, files] : parsed.items()) {
    if (!files.is_object()) continue;
    Marks marks;
    for (const auto& [path, mark] : files.items())
      if (mark.is_string()) marks[path] = mark.get<std::string>();
    // A key written twice reads as its later value.
    if (marks.empty()) out.doc.erase(key);
    else out.doc.insert_or_assign(key, std::move(marks));
  }
  return out;
}

std::string saving_failed(std::string_view why) { return fmt::format("cannot save viewed marks: {}", why); }

}  // namespace

Doc load(const std::filesystem::path& data_dir) { return read(data_dir / kFileName).doc; }

Marks marks_of(const std::filesystem::path& data_dir, const std::string& key) {
  auto doc = load(data_dir);
  auto it = doc.find(key);
  if (it == doc.end()) return {};
  return std::move(it->second);
}

Status set_many(const std::filesystem::path& data_dir, const std::string& key,
                const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  // Taken before the read: two calls that both read the old store would otherwise each write it
  // back without the other's change.
  std::lock_guard lock(LOCK);
  auto path = data_dir / kFileName;
  auto loaded = read(path);
  // A store that exists but cannot be read is left alone rather than written over.
  if (loaded.state == Read::Unreadable) return fail(saving_failed(std::strerror(loaded.error)));
  if (loaded.state == Read::Damaged) {
    auto moved = fsops::move_aside(path, "pr-viewed");
    if (!moved) return fail(saving_failed(fmt::format("the damaged store could not be moved aside: {}",
                                                      std::strerror(moved.error()))));
    diag::warn("{} could not be read; kept as {} and starting again", kFileName, *moved);
  }
  auto& doc = loaded.doc;
  // Creates the entry when the key is new; if no mark is left after the changes, it is removed
  // again below.
  auto& marks = doc[key];
  for (const auto& [file, mark] : changes) {
    if (mark) marks[file] = *mark;
    else marks.erase(file);
  }
  if (marks.empty()) doc.erase(key);
  // A full store gives up the keys that sort first, but never the one just changed: the
  // tick the user just made is kept.
  while (doc.size() > kMaxPrs) {
    // With more than kMaxPrs keys there is a second one to step to when the changed key sorts
    // first.
    auto first = doc.begin();
    if (first->first == key) ++first;
    doc.erase(first);
  }
  OJson out = OJson::object();
  for (const auto& [k, m] : doc) {
    OJson files = OJson::object();
    for (const auto& [file, mark] : m) files[file] = mark;
    out[k] = std::move(files);
  }
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw and
  // lose the save.
  auto written = fsops::atomic_write(path, out.dump(-1, ' ', false, OJson::error_handler_t::replace), 0600);
  if (!written) return fail(saving_failed(written.error().message()));
  return {};
}

}  // namespace kivo::forge::viewed
