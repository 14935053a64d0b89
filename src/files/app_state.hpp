#pragma once
// Open projects and loose files shared by every window: which project folders are open,
// which windows hold each of them, and which single files outside any project a window
// was allowed to open. Nothing here is persisted.
//
// Locks: one for the projects, one for the loose files; no operation holds both, and no
// operation touches the file system while holding either.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/watcher/own_writes.hpp"
#include "files/watcher/watcher.hpp"
#include "git/git.hpp"
#include "platform/expected.hpp"

namespace kivo {

// One open project.
struct OpenProject {
  // Absent until the watcher start installs one; dropping the last handle stops it.
  std::shared_ptr<watcher::ProjectWatcher> file_watcher;
  // Labels of the windows holding the project open; never empty while it is open.
  std::set<std::string> holders;
  // The project's repository-layout cache; its handle also identifies this opening.
  std::shared_ptr<git::RepoLayoutCache> repos;
  // Listed while it had no watcher: the watcher start then announces one whole-root change.
  bool listed_unwatched = false;
};

// Stops the watchers of projects that no window holds any more. May block until a watcher
// has stopped: never call it on the event-loop thread or under a lock.
void dispose_projects(std::vector<OpenProject> projects);

namespace paths {
// The key form of a path: components joined by "/", with repeated separators, a trailing
// separator and "." components after the first position removed. Nothing else changes:
// case matters, ".." stays, links are not followed.
std::string key(std::string_view path);
// Whether two paths have equal components under key().
bool same_components(std::string_view a, std::string_view b);
// Whole texts equal after full Unicode lower-casing (invalid UTF-8 read as U+FFFD).
bool same_ignoring_case(std::string_view a, std::string_view b);
// The canonical form of `path` when it differs from `path` only in letter case, else
// `path` unchanged (also when canonicalizing fails). Touches the file system.
std::string on_disk_case(const std::string& path);
}  // namespace paths

class AppState {
 public:
  AppState();

  // The shared record of the application's own recent writes.
  std::shared_ptr<watcher::OwnWrites> own_writes() const { return own_writes_; }

  // Adds `label` to the holders of `root`, opening the project under `root` as given when
  // it is not open. Answers the new cache handle when this call opened it.
  std::shared_ptr<git::RepoLayoutCache> hold(const std::string& root, const std::string& label);

  // Removes `label` from the holders of `root`; the project, when that was its last holder.
  std::optional<OpenProject> release(const std::string& root, const std::string& label);

  // Removes `label` from every project; answers the projects left without holders.
  std::vector<OpenProject> release_window(const std::string& label);

  // The root under which the (absolute, canonical) `path` is already open, else `path`.
  std::string open_alias(const std::string& path) const;

  // The on-disk spelling of an open root. Error: "project not open: {root}".
  Result<std::string> root(const std::string& root) const;
  // As root(), with the project's shared repository-layout cache; the lock is held only
  // to take the handle. Error: "project not open: {root}".
  Result<std::pair<std::string, std::shared_ptr<git::RepoLayoutCache>>> repo_cache(const std::string& root) const;
  // As root(), and marks a project without watcher as listed.
  Result<std::string> root_for_listing(const std::string& root);
  // The root to read `rel` from: an open project, or a loose folder holding the file `rel`.
  Result<std::string> root_file(const std::string& root, const std::string& rel) const;

  std::vector<std::string> open_roots() const;
  std::vector<std::string> roots_held_by(const std::string& label) const;

  void add_loose(const std::string& folder, const std::string& name);
  std::vector<std::string> loose_files() const;

  // Installs `w` when `root` is still open under the very cache handle `repos` and has no
  // watcher yet; answers whether it did, and whether the project was listed meanwhile (the
  // flag is cleared in the same step).
  struct Installed {
    bool installed = false;
    bool was_listed = false;
  };
  Installed install_watcher(const std::string& root, const std::shared_ptr<git::RepoLayoutCache>& repos,
                            std::shared_ptr<watcher::ProjectWatcher> w);

 private:
  struct Entry {
    std::string root;  // as first given
    OpenProject project;
  };
  struct Folder {
    std::string folder;
    std::set<std::string> names;
  };

  std::shared_ptr<watcher::OwnWrites> own_writes_;
  mutable std::mutex projects_mutex_;
  std::unordered_map<std::string, Entry> projects_;  // by paths::key
  mutable std::mutex loose_mutex_;
  std::unordered_map<std::string, Folder> loose_;  // by paths::key
};

}  // namespace kivo
