/*
 * Keeps open projects and loose files in two in-memory tables, looked up by the normalized text of
 * a path, so "/a/b" and "/a//b/" reach one entry. A window's label enters a project through
 * hold(), and the cache handle that the opening call gets back is what install_watcher() later
 * asks for. release() and release_window() take labels out and hand projects left without holders
 * to the caller, so dispose_projects() can stop their watchers outside the lock. Spellings are
 * resolved on disk only once the table lock is released.
 */
#include "files/app_state.hpp"

#include "files/project.hpp"

#include <glib.h>

#include <fmt/format.h>

namespace kivo {
namespace {

std::string not_open(const std::string& root) { return fmt::format("project not open: {}", root); }

}  // namespace

namespace paths {

// Works on the text alone: "/a//./b/" becomes "/a/b", "./a/./b" becomes "./a/b", "/" stays "/" and
// an empty path stays empty.
std::string key(std::string_view path) {
  std::string out;
  bool absolute = !path.empty() && path.front() == '/';
  if (absolute) out = "/";
  std::size_t parts = 0;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    // "./a" and "a" stay different; a "." anywhere later says nothing.
    if (part == "." && !(parts == 0 && !absolute)) continue;
    // Counts parts instead of testing whether out is empty: an absolute path already starts with
    // "/", and a second one would turn "/a" into "//a".
    if (parts > 0) out += '/';
    out += part;
    ++parts;
  }
  return out;
}

bool same_components(std::string_view a, std::string_view b) { return key(a) == key(b); }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return project::same_ignoring_case(std::filesystem::path(a), std::filesystem::path(b));
}

std::string on_disk_case(const std::string& path) { return project::on_disk_case(path).string(); }

}  // namespace paths

void dispose_projects(std::vector<OpenProject> projects) {
  // The entries' watcher handles are the last ones: releasing them stops the watchers,
  // which waits for their threads; that is why this runs off the event loop.
  projects.clear();
}

AppState::AppState() : own_writes_(std::make_shared<watcher::OwnWrites>()) {}

std::shared_ptr<git::RepoLayoutCache> AppState::hold(const std::string& root, const std::string& label) {
  std::string k = paths::key(root);
  std::lock_guard lock(projects_mutex_);
  auto it = projects_.find(k);
  if (it != projects_.end()) {
    // Holders are a set, so a window that holds the same root twice counts once, and a single
    // release() undoes both. The null answer means "already open", not a failure.
    it->second.project.holders.insert(label);
    return nullptr;
  }
  Entry entry;
  entry.root = root;
  entry.project.holders.insert(label);
  entry.project.repos = std::make_shared<git::RepoLayoutCache>();
  // Copied before the entry is moved into the table on the next line; afterwards
  // entry.project.repos can no longer be relied on.
  auto repos = entry.project.repos;
  projects_.emplace(std::move(k), std::move(entry));
  return repos;
}

std::optional<OpenProject> AppState::release(const std::string& root, const std::string& label) {
  std::lock_guard lock(projects_mutex_);
  auto it = projects_.find(paths::key(root));
  if (it == projects_.end()) return std::nullopt;
  auto& holders = it->second.project.holders;
  holders.erase(label);
  if (!holders.empty()) return std::nullopt;
  // Moved out before the erase, so the watcher handle outlives the table entry. Erasing it in
  // place could drop the last handle and wait for the watcher's thread while projects_mutex_ is
  // held.
  OpenProject gone = std::move(it->second.project);
  projects_.erase(it);
  return gone;
}

std::vector<OpenProject> AppState::release_window(const std::string& label) {
  std::vector<OpenProject> gone;
  std::lock_guard lock(projects_mutex_);
  for (auto it = projects_.begin(); it != projects_.end();) {
    auto& holders = it->second.project.holders;
    holders.erase(label);
    if (holders.empty()) {
      gone.push_back(std::move(it->second.project));
      // erase() invalidates the current iterator, so the walk goes on from the one it returns.
      it = projects_.erase(it);
    } else {
      ++it;
    }
  }
  return gone;
}

std::string AppState::open_alias(const std::string& path) const {
  std::vector<std::string> candidates;
  {
    std::lock_guard lock(projects_mutex_);
    if (projects_.empty()) return path;
    if (projects_.count(paths::key(path))) return path;
    // Comparing texts without case is a cheap filter that needs no disk access. With "/data/proj"
    // open and "/data/Proj" asked for, the root becomes a candidate, and it is answered only if
    // its spelling on disk turns out to be "/data/Proj".
    for (const auto& [k, entry] : projects_)
      if (paths::same_ignoring_case(entry.root, path)) candidates.push_back(entry.root);
  }
  // Spellings are resolved on the file system, so only after the lock is released.
  for (const auto& candidate : candidates)
    if (paths::same_components(paths::on_disk_case(candidate), path)) return candidate;
  return path;
}

Result<std::string> AppState::root(const std::string& root) const {
  {
    std::lock_guard lock(projects_mutex_);
    if (!projects_.count(paths::key(root))) return fail(not_open(root));
  }
  return paths::on_disk_case(root);
}

Result<std::pair<std::string, std::shared_ptr<git::RepoLayoutCache>>> AppState::repo_cache(
    const std::string& root) const {
  std::shared_ptr<git::RepoLayoutCache> cache;
  {
    std::lock_guard lock(projects_mutex_);
    auto it = projects_.find(paths::key(root));
    if (it == projects_.end()) return fail(not_open(root));
    // Sharing the handle keeps the cache alive for the caller even if the project is released
    // right after the lock is dropped.
    cache = it->second.project.repos;
  }
  return std::pair{paths::on_disk_case(root), std::move(cache)};
}

Result<std::string> AppState::root_for_listing(const std::string& root) {
  {
    std::lock_guard lock(projects_mutex_);
    auto it = projects_.find(paths::key(root));
    if (it == projects_.end()) return fail(not_open(root));
    // Set under the same lock that install_watcher() takes, so a listing either finds the watcher
    // in place or leaves the flag for it to pick up.
    if (!it->second.project.file_watcher) it->second.project.listed_unwatched = true;
  }
  return paths::on_disk_case(root);
}

Result<std::string> AppState::root_file(const std::string& root_text, const std::string& rel) const {
  // An open project wins and answers with its on-disk spelling; its error is dropped here because
  // the loose folders are still to be tried. root() has released the projects lock by the time it
  // returns, so the two locks are never held together.
  if (auto open = root(root_text)) return open;
  std::string_view name = rel;
  while (name.starts_with("./")) name.remove_prefix(2);
  std::lock_guard lock(loose_mutex_);
  auto it = loose_.find(paths::key(root_text));
  // Names match by exact text once leading "./" pairs are gone: "././a.txt" finds "a.txt", but
  // "sub/../a.txt" does not.
  if (it == loose_.end() || !it->second.names.count(std::string(name))) return fail(not_open(root_text));
  return root_text;
}

std::vector<std::string> AppState::open_roots() const {
  std::vector<std::string> out;
  std::lock_guard lock(projects_mutex_);
  for (const auto& [k, entry] : projects_) out.push_back(entry.root);
  return out;
}

std::vector<std::string> AppState::roots_held_by(const std::string& label) const {
  std::vector<std::string> out;
  std::lock_guard lock(projects_mutex_);
  for (const auto& [k, entry] : projects_)
    if (entry.project.holders.count(label)) out.push_back(entry.root);
  return out;
}

void AppState::add_loose(const std::string& folder, const std::string& name) {
  std::lock_guard lock(loose_mutex_);
  auto& entry = loose_[paths::key(folder)];
  // The first spelling of the folder stays; later calls with an equal key only add names.
  if (entry.folder.empty()) entry.folder = folder;
  entry.names.insert(name);
}

std::vector<std::string> AppState::loose_files() const {
  std::vector<std::string> out;
  std::lock_guard lock(loose_mutex_);
  for (const auto& [k, entry] : loose_)
    for (const auto& name : entry.names) out.push_back((std::filesystem::path(entry.folder) / name).string());
  return out;
}

AppState::Installed AppState::install_watcher(const std::string& root,
                                              const std::shared_ptr<git::RepoLayoutCache>& repos,
                                              std::shared_ptr<watcher::ProjectWatcher> w) {
  std::lock_guard lock(projects_mutex_);
  auto it = projects_.find(paths::key(root));
  if (it == projects_.end()) return {};
  OpenProject& p = it->second.project;
  // A project closed and reopened while its watcher was starting has a new cache handle, so the
  // late watcher is refused. The refused handle is the parameter w, which is destroyed after the
  // local lock guard, so dropping it here does not happen under the lock.
  if (p.repos != repos || p.file_watcher) return {};
  p.file_watcher = std::move(w);
  // The flag is read into the answer before it is cleared, so one listing is reported once.
  Installed out{true, p.listed_unwatched};
  p.listed_unwatched = false;
  return out;
}

}  // namespace kivo
