/*
 * Writes download rows as JSON text, keeps the capped list of them, and settles staged downloads.
 * A staged record waits for two things that may come in either order, the user's decision and the
 * end of the transfer. Once both are there, keep or discard takes the record out of the book and
 * returns the step for the caller to carry out; until then the answer is Pending. The book itself
 * never touches the disk.
 */
#include "browser/model/downloads.hpp"

#include <fmt/format.h>

#include "browser/model/write.hpp"
#include "platform/utf8.hpp"

namespace kivo::browser::downloads {

namespace fs = std::filesystem;

void DownloadItem::write(std::string& out) const {
  out.push_back('{');
  model::write::str(out, "id", id);
  model::write::str(out, "tab", tab);
  model::write::str(out, "url", url);
  model::write::str(out, "name", name);
  // "path" and "total" are written as null while unknown, whereas "resumable" appears only when
  // true.
  if (path) model::write::str(out, "path", *path);
  else model::write::raw(out, "path", "null");
  model::write::str(out, "state", state);
  model::write::u64(out, "received", received);
  if (total) model::write::u64(out, "total", *total);
  else model::write::raw(out, "total", "null");
  model::write::u64(out, "startedAt", started_at);
  if (resumable) model::write::boolean(out, "resumable", true);
  out.push_back('}');
}

std::string DownloadItem::text() const {
  std::string out;
  write(out);
  return out;
}

void DownloadList::push(DownloadItem row) {
  rows.push_front(std::move(row));
  while (rows.size() > kMaxRows) rows.pop_back();
}

// The pointer leads into the list itself. A push can drop the oldest row, the 101st, so don't hold
// the pointer across one.
DownloadItem* DownloadList::find(const std::string& id) {
  for (auto& r : rows)
    if (r.id == id) return &r;
  return nullptr;
}

std::optional<DownloadItem> DownloadList::get(const std::string& id) const {
  for (const auto& r : rows)
    if (r.id == id) return r;
  return std::nullopt;
}

std::string DownloadList::text() const {
  std::string out = "[";
  for (const auto& r : rows) {
    // The text is just "[" before the first row, so a comma precedes only the later ones.
    if (out.size() > 1) out.push_back(',');
    r.write(out);
  }
  out.push_back(']');
  return out;
}

// Gives nothing for an unknown id or one already discarded: the first decision stands. Keeping an
// unfinished download again just answers Pending again.
std::optional<Next> StagedBook::keep(const std::string& id) {
  auto it = records.find(id);
  if (it == records.end() || it->second.discarded) return std::nullopt;
  it->second.kept = true;
  if (it->second.finished) {
    // Copied before the erase, which destroys the record holding the path.
    auto path = it->second.path;
    records.erase(it);
    return Next{Finish{path}};
  }
  return Next{Pending{}};
}

std::optional<Next> StagedBook::discard(const std::string& id) {
  auto it = records.find(id);
  if (it == records.end() || it->second.kept) return std::nullopt;
  if (!it->second.finished) {
    it->second.discarded = true;
    return Next{Pending{}};
  }
  auto path = it->second.path;
  records.erase(it);
  return Next{Delete{path}};
}

std::optional<fs::path> StagedBook::drop_held(const std::string& id) {
  auto it = records.find(id);
  // Only a record that was kept and is still unfinished can be dropped this way.
  if (it == records.end() || !it->second.kept || it->second.finished) return std::nullopt;
  auto path = it->second.path;
  records.erase(it);
  return path;
}

std::vector<std::pair<std::string, Next>> StagedBook::discard_tab(const std::string& tab) {
  // The ids are collected first because discard may erase from `records`, which would invalidate
  // the iterator of a loop over it.
  std::vector<std::string> ids;
  for (const auto& [id, s] : records)
    if (s.tab == tab && !s.kept) ids.push_back(id);
  std::vector<std::pair<std::string, Next>> out;
  for (const auto& id : ids)
    if (auto next = discard(id)) out.emplace_back(id, std::move(*next));
  return out;
}

std::size_t StagedBook::undecided(const std::string& tab) const {
  std::size_t n = 0;
  for (const auto& [id, s] : records)
    if (s.tab == tab && !s.kept && !s.discarded) ++n;
  return n;
}

void delete_staged(const fs::path& path) {
  std::error_code ec;
  // The file has to go first, since a folder still holding it is not removed.
  fs::remove(path, ec);
  if (path.has_parent_path()) fs::remove(path.parent_path(), ec);  // only when empty
}

std::string path_text(const fs::path& p) { return utf8::lossy(p.string()); }

}  // namespace kivo::browser::downloads
