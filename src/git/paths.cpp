/*
 * Keeps relative paths inside a project folder and converts between relative and absolute ones.
 * normalize_rel judges the text alone and serves both check_paths and resolve_repo; the latter
 * then resolves symbolic links and compares the result with the root by components. A
 * self-deleting temporary directory and a size-limited copy between descriptors complete it.
 */
#include "git/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "git/runner.hpp"

namespace kivo::git {
namespace fs = std::filesystem;

// Empty input gives no segments, meaning the root itself. Both slashes separate, so "a\b" is two
// segments, and ".." is refused even where it would stay inside, as in "a/../b".
Result<std::vector<std::string>> normalize_rel(std::string_view rel) {
  std::vector<std::string> out;
  if (rel.empty()) return out;
  if (rel.find('\0') != std::string_view::npos) return fail("invalid path");
  if (rel.front() == '/' || rel.front() == '\\') return fail("path outside project");
  std::size_t start = 0;
  while (start <= rel.size()) {
    auto sep = rel.find_first_of("/\\", start);
    if (sep == std::string_view::npos) sep = rel.size();
    auto piece = rel.substr(start, sep - start);
    start = sep + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return fail("path outside project");
    out.emplace_back(piece);
  }
  return out;
}

// Works on whole components, so "/a/bc" is not under "/a/b" as a plain string prefix test would
// say.
bool starts_with_components(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *b) return false;
    ++p;
  }
  return true;
}

Result<fs::path> resolve_repo(const fs::path& root, std::string_view repo) {
  auto segments = TRY(normalize_rel(repo));
  fs::path candidate = root;
  for (const auto& s : segments) candidate /= s;
  std::error_code ec;
  fs::path canonical = fs::canonical(candidate, ec);
  if (ec) {
    std::error_code ec2;
    if (!segments.empty() && fs::is_directory(root, ec2)) return fail(fmt::format("repository not found: {}", repo));
    return fail(fmt::format("project folder not found: {} (moved, renamed or deleted?)", root.string()));
  }
  // Catches a symbolic link that leads out of the root, which the text check cannot see. The root
  // must itself be canonical, or even its own folders would not match.
  if (!starts_with_components(canonical, root)) return fail("path outside project");
  struct stat st {};
  if (::lstat((canonical / ".git").c_str(), &st) != 0)
    return fail(fmt::format("not a git repository: {}", repo.empty() ? std::string_view(".") : repo));
  return canonical;
}

// Gives an empty string both when path equals base and when it lies outside, so callers needing
// the difference must test first.
std::string rel_string(const fs::path& base, const fs::path& path) {
  if (!starts_with_components(path, base)) return {};
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    ++p;
  }
  std::string out;
  for (; p != path.end(); ++p) {
    auto s = p->string();
    if (s.empty() || s == "." || s == ".." || s == "/") continue;
    if (!out.empty()) out += '/';
    out += lossy(s);
  }
  return out;
}

bool is_repo_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat((dir / ".git").c_str(), &st) != 0) return false;
  // In linked worktrees and submodules ".git" is a regular file naming the real directory, so both
  // kinds count.
  return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
}

Status check_paths(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    // normalize_rel accepts an empty path as the root, so it has to be refused separately here.
    if (p.empty()) return fail("empty path");
    TRY(normalize_rel(p));
  }
  return {};
}

Result<PrivateDir> PrivateDir::make(std::string_view prefix) {
  std::string text = (fs::temp_directory_path() / fmt::format("{}-XXXXXX", prefix)).string();
  // mkdtemp replaces the X characters in place, so text holds the real name afterwards. The
  // directory is created for its owner only.
  if (!::mkdtemp(text.data())) return fail(std::strerror(errno));
  return PrivateDir(fs::path(text));
}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  // Removal errors are dropped, since a destructor has no way to report them.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Status copy_bytes(int in, int out, std::uint64_t max, std::string_view what, std::string_view too_large) {
  std::vector<char> buf(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("cannot read {}: {}", what, std::strerror(errno)));
    if (n == 0) return {};
    total += static_cast<std::uint64_t>(n);
    // Tested before writing, so out never receives more than max bytes; exactly max is allowed.
    // Blocks written earlier stay in place on failure.
    if (total > max) return fail(std::string(too_large));
    // write may accept only part of the block, so the rest is sent again from done.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(fmt::format("cannot write {}: {}", what, std::strerror(errno)));
      done += w;
    }
  }
}

}  // namespace kivo::git
