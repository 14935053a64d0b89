// Discovering the repositories of a project: a bounded walk with a short-lived cache.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "git/git.hpp"
#include "git/parse/parse.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"

namespace kivo::git {
namespace fs = std::filesystem;
namespace {

// Folders at depth 0 to 5 have their children listed, so repositories down to depth 6
// are found; deeper ones are rarely worth the walk.
constexpr std::size_t kMaxListDepth = 5;
// Bounds on a walk of a huge project: folders examined and repositories found.
constexpr std::size_t kMaxExamined = 30'000;
constexpr std::size_t kMaxRepos = 200;
// Changed paths deeper than this never affect the layout (the walk does not reach them).
constexpr std::size_t kLayoutComponents = 7;

// Does not follow links, so a dangling link still counts as present. Any lstat error reads as
// absent.
bool lexists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// Names match exactly and by case, so "build" is skipped and "Build" is entered. The dot rule also
// keeps the walk out of .git itself.
bool walkable(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  static constexpr std::string_view skipped[] = {"out",    "dist",     "venv",        "Pods",        "build",
                                                 "target", "vendor",   "coverage",    "__pycache__", "DerivedData",
                                                 "node_modules", "bower_components"};
  for (auto s : skipped)
    if (name == s) return false;
  return true;
}

// Walks with an explicit stack instead of recursion. The project folder goes in untested by
// walkable, so a project that is itself named "build" is still searched. When a bound is reached,
// the repositories found so far are returned with no sign that the list is partial.
std::vector<FoundRepo> discover(const fs::path& root) {
  struct Item {
    fs::path dir;
    std::size_t depth;
    // Path of the nearest enclosing repository, relative to the project. Unset means there is
    // none, while an empty string means the project folder itself is that repository.
    std::optional<std::string> parent;
  };
  std::vector<Item> stack{{root, 0, std::nullopt}};
  std::vector<FoundRepo> found;
  // Submodule paths by parent repository, so each .gitmodules is read at most once per walk. A
  // file that cannot be opened is remembered as an empty set.
  std::map<std::string, std::set<std::string>> modules;
  std::size_t examined = 0;
  while (!stack.empty() && examined < kMaxExamined && found.size() < kMaxRepos) {
    Item item = std::move(stack.back());
    stack.pop_back();
    std::optional<std::string> child_parent = item.parent;
    if (is_repo_dir(item.dir)) {
      std::string path = rel_string(root, item.dir);
      FoundRepo r;
      r.path = path;
      r.parent = item.parent;
      if (!item.parent) {
        // Means no repository encloses this one, not that it lies at the project folder: two
        // sibling repositories are both "root".
        r.kind = "root";
      } else {
        const std::string& parent = *item.parent;
        auto it = modules.find(parent);
        if (it == modules.end()) {
          std::set<std::string> set;
          fs::path file = (parent.empty() ? root : root / parent) / ".gitmodules";
          std::ifstream in(file, std::ios::binary);
          if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            set = parse_gitmodules(lossy(ss.str()));
          }
          it = modules.emplace(parent, std::move(set)).first;
        }
        // A .gitmodules lists paths relative to its own repository. With parent "libs/a", the path
        // "libs/a/deps/z" is looked up as "deps/z"; with an empty parent the path already fits.
        std::string sub = path;
        if (!parent.empty() && path.starts_with(parent + "/")) sub = path.substr(parent.size() + 1);
        r.kind = it->second.count(sub) ? "submodule" : "nested";
        // The parent is already in the list, because a folder is popped and recorded before its
        // children are pushed.
        for (const auto& f : found)
          if (f.path == parent) {
            r.depth = f.depth + 1;
            break;
          }
      }
      found.push_back(r);
      child_parent = path;
    }
    if (item.depth <= kMaxListDepth) {
      std::vector<std::string> children;
      if (DIR* d = ::opendir(item.dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
          std::string name = e->d_name;
          if (name == "." || name == "..") continue;
          bool is_dir = false;
          if (e->d_type == DT_DIR) {
            // Some file systems do not report the entry type, so those entries need an lstat.
            // Links are not entered in either case, which keeps the walk from looping or leaving
            // the project.
            is_dir = true;
          } else if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::lstat((item.dir / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
          }
          if (!is_dir || !walkable(lossy(name))) continue;
          children.push_back(std::move(name));
        }
        ::closedir(d);
      }
      // Sorted in descending order because the stack pops the last one pushed: "b" then "a" go in,
      // and "a" comes out first.
      std::sort(children.begin(), children.end(), std::greater<>());
      for (auto& c : children) stack.push_back({item.dir / c, item.depth + 1, child_parent});
    }
    ++examined;
  }
  return found;
}

// The mutex is released during the disk checks and the walk, so a slow disk does not block
// invalidate. Two callers may therefore walk at the same time.
std::vector<FoundRepo> RepoLayoutCache::get_or_discover(const fs::path& root, bool force) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return {};
  std::optional<std::vector<std::string>> paths;
  {
    std::lock_guard lock(mutex_);
    if (cached_) {
      paths.emplace();
      for (const auto& r : cached_->first) paths->push_back(r.path);
    }
  }
  bool stale = force;
  if (!stale && paths) {
    // A cheap test of the cached list: every known repository must still have its .git. A
    // repository added beside known ones is not noticed here, and waits for invalidate, a forced
    // call or the age limit.
    if (!paths->empty()) {
      for (const auto& p : *paths)
        if (!lexists((p.empty() ? root : root / p) / ".git")) {
          stale = true;
          break;
        }
    } else {
      stale = lexists(root / ".git");
    }
  }
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (stale) {
      cached_.reset();
    } else if (cached_) {
      auto now = std::chrono::steady_clock::now();
      auto age = now > cached_->second ? now - cached_->second : std::chrono::steady_clock::duration::zero();
      if (age < kFresh) return cached_->first;
    }
    // Read under the lock before the walk starts, to be compared once it has ended.
    generation = generation_;
  }
  auto result = discover(root);
  {
    std::lock_guard lock(mutex_);
    // If invalidate ran during the walk, the result may predate the change, so it is returned to
    // this caller but not cached.
    if (generation_ == generation) cached_.emplace(result, std::chrono::steady_clock::now());
  }
  return result;
}

void RepoLayoutCache::invalidate() {
  std::lock_guard lock(mutex_);
  // Raised even when nothing is cached, since a walk may be running that must not store its
  // result.
  ++generation_;
  cached_.reset();
}

bool path_changes_layout(const fs::path& root, const fs::path& changed, ChangeKind kind) {
  if (!starts_with_components(changed, root)) return false;
  std::string rel = rel_string(root, changed);
  if (rel.empty()) return false;
  auto comps = split(rel, '/');
  // The walk tests folders down to depth 6, whose .git is the seventh component:
  // "a/b/c/d/e/f/.git" still counts.
  if (comps.size() > kLayoutComponents) return false;
  // The walk cannot get past such a folder. This also drops git's own frequent writes, such as
  // "sub/.git/index".
  for (std::size_t i = 0; i + 1 < comps.size(); ++i)
    if (!walkable(comps[i])) return false;
  auto last = comps.back();
  // Has to come before the walkable test, which would refuse both names for their leading dot.
  if (last == ".git" || last == ".gitmodules") return true;
  if (!walkable(last)) return false;
  switch (kind) {
    case ChangeKind::CreateFolder:
    case ChangeKind::RemoveFolder:
      return true;
    case ChangeKind::CreateFile:
    case ChangeKind::RemoveFile:
    case ChangeKind::Access:
    case ChangeKind::Modify:
      return false;
    case ChangeKind::CreateOther:
    case ChangeKind::RemoveOther:
    case ChangeKind::Rename:
    case ChangeKind::Other: {
      std::error_code ec;
      // These kinds do not say whether a folder was involved, so the disk is asked. A path that is
      // gone may have been a folder and counts as a change; an existing plain file does not.
      return fs::is_directory(changed, ec) || !lexists(changed);
    }
  }
  return false;
}

}  // namespace kivo::git
