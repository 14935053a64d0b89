/*
 * Works out which of three folders a path leads to can be opened: the repository around it, its
 * parent, or the path itself. target() climbs from the path looking for a ".git" entry, then puts
 * each candidate through openable(), where is_broad() has the first say and project root
 * validation the second. Nothing is kept between calls, so an answer reflects the disk at that
 * moment. Paths are compared by component, which is why callers pass canonical ones.
 */
#include "files/external/dropopen.hpp"

#include <sys/stat.h>

#include <array>
#include <string_view>
#include <vector>

#include "files/project.hpp"

namespace kivo::dropopen {

namespace fs = std::filesystem;

namespace {

// The plain-name components of a path ("/", "." and ".." left out).
std::vector<std::string> names(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    std::string s = part.string();
    if (s.empty() || s == "/" || s == "." || s == "..") continue;
    out.push_back(std::move(s));
  }
  return out;
}

fs::path parent_of(const fs::path& path) {
  fs::path p = path.parent_path();
  return p.empty() ? path : p;
}

bool is_dir(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same(const fs::path& a, const fs::path& b) { return project::same_components(a, b); }

}  // namespace

nlohmann::ordered_json to_json(const DropOpenTarget& t) {
  nlohmann::ordered_json out;
  out["gitRoot"] = t.git_root ? nlohmann::ordered_json(*t.git_root) : nlohmann::ordered_json(nullptr);
  out["rel"] = t.rel ? nlohmann::ordered_json(*t.rel) : nlohmann::ordered_json(nullptr);
  out["parent"] = t.parent;
  out["parentOpenable"] = t.parent_openable;
  out["selfOpenable"] = t.self_openable;
  return out;
}

bool is_broad(const fs::path& path, const std::optional<fs::path>& home) {
  auto parts = names(path);
  // "/" has no names and "/home" has one, so both stop here; "/home/u" has two and goes on to the
  // tests below.
  if (parts.size() < 2) return true;
  if (parts.size() == 2 && parts[0] == "Volumes") return true;
  static constexpr std::array<std::string_view, 6> kTemp = {"/tmp",         "/private/tmp",   "/var/tmp",
                                                            "/private/var/tmp", "/var/folders", "/private/var/folders"};
  for (auto t : kTemp)
    if (same(path, fs::path(std::string(t)))) return true;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (!ec && !tmp.empty()) {
    // The system's temporary folder may be named through a link, while the path tested is
    // canonical, so it is resolved before comparing. Siblings of that folder are broad too, but a
    // folder inside it, such as "/tmp/demo", is not caught here.
    if (auto canon = project::real_path(tmp)) tmp = *canon;
    fs::path tmp_parent = parent_of(tmp);
    if (same(path, tmp) || same(path, tmp_parent) || same(parent_of(path), tmp_parent)) return true;
  }
  if (parts.back() == "TemporaryItems") return true;
  if (home) {
    if (project::inside(path, *home)) return true;  // the home folder and every folder above it
    fs::path cloud = *home / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
    // This must come before the "Library" test: the cloud folder lies inside "Library", so a
    // project in it would otherwise be refused with the rest.
    if (project::inside(cloud, path)) {
      return same(path, cloud) || same(path, cloud / "Desktop") || same(path, cloud / "Documents");
    }
    if (project::inside(*home / "Library", path)) return true;
    for (const char* std_folder : {"Desktop", "Downloads", "Documents"})
      if (same(path, *home / std_folder)) return true;
  }
  return false;
}

bool openable(const fs::path& folder, const std::optional<fs::path>& home) {
  if (is_broad(folder, home)) return false;
  return project::validate_root(folder.string()).has_value();
}

DropOpenTarget target(const fs::path& path, const std::optional<fs::path>& home) {
  DropOpenTarget out;
  fs::path parent = parent_of(path);
  bool self_dir = is_dir(path);
  std::optional<fs::path> start;
  if (self_dir) start = path;
  else if (!path.parent_path().empty() && path.parent_path() != path) start = path.parent_path();
  std::optional<fs::path> repo;
  if (start) {
    fs::path dir = *start;
    for (int i = 0; i < kRepoSearchDepth; ++i) {
      struct stat st;
      // lstat accepts an entry of any kind, since worktrees and submodules have a ".git" file
      // rather than a folder. The nearest match ends the search, even if openable() then refuses
      // it.
      if (::lstat((dir / ".git").c_str(), &st) == 0) {
        repo = dir;
        break;
      }
      // Home is examined itself before the walk stops, so nothing above it is searched.
      if (home && same(dir, *home)) break;
      fs::path up = dir.parent_path();
      if (up.empty() || up == dir) break;
      dir = up;
    }
  }
  if (repo && openable(*repo, home)) {
    out.git_root = project::lossy(repo->string());
    auto whole = names(path);
    auto top = names(*repo);
    std::string rel;
    // With the repository at "/w/app" (2 names) and the path "/w/app/src/a.c" (4), names 2 and 3
    // give "src/a.c". Dropping the repository folder itself gives an empty text, not an unset one.
    for (std::size_t i = top.size(); i < whole.size(); ++i) {
      if (!rel.empty()) rel += '/';
      rel += whole[i];
    }
    out.rel = project::lossy(rel);
  }
  out.parent = project::lossy(parent.string());
  out.parent_openable = openable(parent, home);
  out.self_openable = self_dir && openable(path, home);
  return out;
}

}  // namespace kivo::dropopen
