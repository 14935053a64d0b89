#include "files/project.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace kivo::project {

namespace fs = std::filesystem;

namespace {

// The names of a path without the empty elements a trailing "/" leaves behind.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    if (part.empty()) continue;
    out.push_back(part.string());
  }
  return out;
}

bool lexists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_link(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// realpath(3): every link resolved; the error number is kept for the caller.
Result<fs::path, int> real_path(const fs::path& p) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::unexpected(errno);
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

bool is_plain_name(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

// Removes trailing "/" and "/." so that the last element is the path's real last name.
fs::path strip_trailing(fs::path p) {
  std::string s = p.string();
  for (;;) {
    if (s.size() > 1 && s.back() == '/') {
      s.pop_back();
    } else if (s.size() > 2 && s.ends_with("/.")) {
      s.resize(s.size() - 2);
    } else {
      break;
    }
  }
  return fs::path(s);
}

}  // namespace

bool inside(const fs::path& root, const fs::path& path) {
  auto r = components(root);
  auto p = components(path);
  if (p.size() < r.size()) return false;
  for (size_t i = 0; i < r.size(); ++i)
    if (r[i] != p[i]) return false;
  return true;
}

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool dangling_target_inside(const fs::path& root, const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return false;
  fs::path parent = strip_trailing(link).parent_path();
  if (parent.empty()) return false;
  fs::path candidate = target.is_absolute() ? target : parent / target;
  for (;;) {
    candidate = strip_trailing(candidate);
    if (lexists(candidate)) {
      auto canon = real_path(candidate);
      return canon && inside(root, *canon);
    }
    if (!is_plain_name(candidate.filename().string())) return false;
    fs::path up = candidate.parent_path();
    if (up.empty() || up == candidate) return false;
    candidate = up;
  }
}

Result<fs::path> resolve(const fs::path& root, std::string_view rel) {
  if (!rel.empty() && (rel[0] == '/' || rel[0] == '\\')) return fail(kOutside);

  // Textual folding first: "x/.." is the root whatever "x" is on disk.
  std::vector<std::string> stack;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view seg = rel.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (stack.empty()) return fail(kOutside);
      stack.pop_back();
      continue;
    }
    if (!is_plain_name(seg)) return fail(kOutside);
    stack.emplace_back(seg);
  }
  if (stack.empty()) return root;

  // Walk the existing prefix (all but the last segment), then canonicalise it so that a
  // linked folder on the way cannot lead out of the root.
  fs::path prefix = root;
  size_t consumed = 0;
  while (consumed + 1 < stack.size()) {
    fs::path next = prefix / stack[consumed];
    if (!lexists(next)) break;
    prefix = std::move(next);
    ++consumed;
  }
  auto canon = real_path(prefix);
  if (!canon || !inside(root, *canon)) return fail(kOutside);

  fs::path result = *canon;
  for (size_t i = consumed; i < stack.size(); ++i) result /= stack[i];

  if (!is_link(result)) return result;
  auto target = real_path(result);
  if (target) {
    if (inside(root, *target)) return result;
    return fail(kOutside);
  }
  if (target.error() == ENOENT && dangling_target_inside(root, result)) return result;
  return fail(kOutside);
}

Result<fs::path> resolve_content(const fs::path& root, std::string_view rel) {
  auto path = TRY(resolve(root, rel));
  if (!is_link(path)) return path;
  auto target = real_path(path);
  if (!target) return fail(kOutside);
  return *target;
}

}  // namespace kivo::project
