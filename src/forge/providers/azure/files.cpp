// The changed files of an Azure DevOps pull request: read per iteration, kept for the run,
// and shown with their viewed state from the local marks.
#include <fmt/format.h>

#include "forge/diff/readers.hpp"
#include "forge/providers/azure/azure.hpp"

namespace kivo::forge::azure {

namespace {

// At most this many (pull request, iteration) entries are kept; the table starts over
// beyond it.
constexpr std::size_t kKeptIterations = 201;
// With 2000 entries asked for on each page, five pages allow up to 10,000 before the list is
// reported as truncated.
constexpr int kPages = 5;

// Looks up j[a], or j[a][b] when b is given, and answers null where a level is absent or not an
// object. The pointer leads into `j`, so it must not outlive it.
const Json* member(const Json& j, std::string_view a, std::string_view b = {}) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(a);
  if (it == j.end()) return nullptr;
  if (b.empty()) return &*it;
  if (!it->is_object()) return nullptr;
  auto in = it->find(b);
  return in == it->end() ? nullptr : &*in;
}

std::optional<std::string> string_of(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::uint64_t> unsigned_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// Turns raw entries into file changes, leaving out folders, trees and entries without a usable
// path. The result can therefore be shorter than the input, and positions in the two lists do not
// match.
std::vector<Change> map_changes(const std::vector<Json>& entries) {
  std::vector<Change> out;
  for (const auto& e : entries) {
    auto folder = member(e, "item", "isFolder");
    if (folder && folder->is_boolean() && folder->get<bool>()) continue;
    if (string_of(member(e, "item", "gitObjectType")) == "tree") continue;
    auto raw = string_of(member(e, "item", "path"));
    if (!raw) continue;
    Change c;
    c.path = path_of(*raw);
    if (c.path.empty()) continue;
    auto type = string_of(member(e, "changeType")).value_or("");
    // The type may name several changes at once, so the order of tests decides: delete before add
    // before rename. "edit, rename" becomes "renamed", and a type with none of the three words
    // becomes "modified".
    c.status = type.find("delete") != std::string::npos   ? "deleted"
               : type.find("add") != std::string::npos    ? "added"
               : type.find("rename") != std::string::npos ? "renamed"
                                                          : "modified";
    if (auto original = string_of(member(e, "originalPath"))) {
      auto old = path_of(*original);
      // The former path is kept only when it differs, so an entry that repeats its own path does
      // not look like a move.
      if (!old.empty() && old != c.path) c.old_path = old;
    }
    c.change_tracking_id = unsigned_of(member(e, "changeTrackingId")).value_or(0);
    if (auto object = string_of(member(e, "item", "objectId")); object && is_commit(*object)) c.object_id = *object;
    out.push_back(std::move(c));
  }
  return out;
}

// Answers from the table when this iteration was read before; otherwise it pages through the
// host's list. The key joins host, project, pull request number and iteration, so a new iteration
// is read afresh. Failures return before the store and are not kept.
FResult<std::pair<std::vector<Change>, bool>> Azure::changes(const model::PrKey& key, std::uint64_t iteration) const {
  std::pair<std::string, std::uint64_t> table_key{fmt::format("{}/{}#{}", key.host, key.project, key.number), iteration};
  auto kept = with_caches([&](Caches& c) -> std::optional<std::pair<std::vector<Change>, bool>> {
    auto it = c.changes.find(table_key);
    if (it == c.changes.end()) return std::nullopt;
    return it->second;
  });
  if (kept) return *kept;
  std::uint64_t skip = 0;
  bool truncated = false;
  std::vector<Json> entries;
  for (int page = 0; page < kPages; ++page) {
    auto address = TRY(sub(key, fmt::format("iterations/{}/changes", iteration),
                           fmt::format("$top=2000&$skip={}&$compareTo=0", skip)));
    auto answer = TRY(call("GET", address, std::nullopt));
    if (auto list = member(answer, "changeEntries"); list && list->is_array())
      entries.insert(entries.end(), list->begin(), list->end());
    auto next = unsigned_of(member(answer, "nextSkip"));
    // An absent or zero nextSkip ends the list. One that does not move past the current skip ends
    // it too, since following it would read the same page again.
    if (!next || *next == 0 || *next <= skip) break;
    if (page == kPages - 1) {
      truncated = true;
      break;
    }
    skip = *next;
  }
  std::pair<std::vector<Change>, bool> result{map_changes(entries), truncated};
  with_caches([&](Caches& c) {
    // The table is emptied before the insert, not after, so the entry just read is kept. The
    // callers' results are copies and are not affected.
    if (c.changes.size() >= kKeptIterations) c.changes.clear();
    c.changes[table_key] = result;
  });
  return result;
}

// Reads the newest iteration and compares each file's content key with the stored mark: no mark
// gives "unviewed", an equal one "viewed", another "changedSinceViewed".
FResult<std::vector<model::PrFile>> Azure::files(const model::PrKey& key,
                                                 const std::map<std::string, std::string>& marks) const {
  auto l = TRY(latest(key));
  auto [list, truncated] = TRY(changes(key, l.id));
  std::vector<model::PrFile> out;
  out.reserve(list.size());
  for (const auto& c : list) {
    model::PrFile f;
    f.path = c.path;
    f.old_path = c.old_path;
    f.status = c.status;
    // The head commit is part of the key, so every push asks for the files to be looked at again.
    f.blob_sha = gitlab::content_key(c.path, fmt::format("{}:{}:{}", c.status, c.object_id.value_or(""), l.source_commit));
    auto mark = marks.find(c.path);
    f.viewed = mark == marks.end() ? "unviewed" : mark->second == *f.blob_sha ? "viewed" : "changedSinceViewed";
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace kivo::forge::azure
