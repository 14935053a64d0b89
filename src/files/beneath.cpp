/*
 * Turns a root and a path below it into a descriptor reached step by step from the root's own
 * descriptor. open() and open_in() reduce their input to plain names and hand them to open_from(),
 * which asks the kernel to confine the lookup and walks the names itself if that call does not
 * exist. open_parent() uses open() for the containing folder and passes the last name back
 * unopened. Descriptors that are answered belong to the caller.
 */
#include "files/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/project.hpp"

namespace kivo::fsops::beneath {

namespace fs = std::filesystem;

namespace {

long sys_openat2(int dirfd, const char* path, struct open_how* how) {
  return ::syscall(SYS_openat2, dirfd, path, how, sizeof(*how));
}

// Drops as many components as the root has, by count and without comparing them, so the path must
// already be known to lie inside the root. Root "/a/b" has three components ("/", "a", "b"), so
// "/a/b/c/d" gives "c" and "d". A "." after the root part is kept, and open() then refuses it.
std::vector<std::string> rel_parts(const fs::path& root, const fs::path& path) {
  std::vector<std::string> root_parts, parts;
  // A "." component names the folder it stands in: a root spelt "/a/./b" or "/a/b/." is the
  // folder "/a/b", however the path below it is spelt.
  for (const auto& p : root)
    if (!p.empty() && p != ".") root_parts.push_back(p.string());
  size_t i = 0;
  for (const auto& p : path) {
    if (p.empty() || (p == "." && i < root_parts.size())) continue;
    if (i < root_parts.size()) {
      ++i;
      continue;
    }
    parts.push_back(p.string());
  }
  return parts;
}

}  // namespace

namespace {

// Opens `rel` (plain components joined by "/", "." for the root) below the folder `rootfd`;
// `rootfd` stays open.
std::expected<int, FsError> open_from(int rootfd, const std::string& rel, const std::vector<std::string>& parts,
                                      int flags, unsigned mode, bool no_links) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 rejects a nonzero mode when nothing is to be created, whereas openat ignores it.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (no_links ? RESOLVE_NO_SYMLINKS : 0);
  long fd;
  do {
    fd = sys_openat2(rootfd, rel.c_str(), &how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd >= 0) return static_cast<int>(fd);
  if (errno != ENOSYS) return std::unexpected(FsError::os(errno));

  // Without openat2: walk the components, none of them allowed to be a link. The callers
  // pass resolved paths, in which no link remains that needs following.
  int dirfd = rootfd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // O_DIRECTORY matters here: O_PATH with O_NOFOLLOW alone would open a link itself, and it is
    // the folder requirement that makes a link fail.
    int next = ::openat(dirfd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved at once, as the close() below may overwrite errno.
    int err = errno;
    // Only descriptors opened by this walk are closed; rootfd belongs to the caller.
    if (dirfd != rootfd) ::close(dirfd);
    if (next < 0) return std::unexpected(FsError::os(err));
    dirfd = next;
  }
  const char* last = parts.empty() ? "." : parts.back().c_str();
  int out = ::openat(dirfd, last, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  int err = errno;
  if (dirfd != rootfd) ::close(dirfd);
  if (out < 0) return std::unexpected(FsError::os(err));
  return out;
}

}  // namespace

std::expected<int, FsError> open(const fs::path& root, const fs::path& path, int flags, unsigned mode, bool no_links) {
  if (!project::inside(root, path)) return std::unexpected(FsError::os(EXDEV));
  auto parts = rel_parts(root, path);
  std::string rel;
  for (const auto& p : parts) {
    // Refused even where the result would stay inside, as in "a/../b", with the same code the
    // kernel gives for a step out of the root.
    if (p == ".." || p == ".") return std::unexpected(FsError::os(EXDEV));
    if (!rel.empty()) rel.push_back('/');
    rel += p;
  }
  // An empty name would fail with ENOENT, so "." stands for the root itself.
  if (rel.empty()) rel.push_back('.');
  int rootfd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootfd < 0) return std::unexpected(FsError::os(errno));
  auto out = open_from(rootfd, rel, parts, flags, mode, no_links);
  ::close(rootfd);
  return out;
}

std::expected<int, FsError> open_in(int rootfd, std::string_view rel, int flags, bool no_links) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view p = rel.substr(start, end - start);
    // An absolute "/a" is refused here too, because its first component is empty.
    if (p.empty() || p == "." || p == "..") return std::unexpected(FsError::os(EXDEV));
    parts.emplace_back(p);
    start = end + 1;
  }
  // Copied into a string because a string_view need not end in the NUL that the system call
  // expects.
  const std::string joined(rel.empty() ? std::string_view(".") : rel);
  return open_from(rootfd, joined, parts, flags, 0, no_links);
}

// The last name need not exist and is not examined for being a link; that is left to the operation
// that uses it with the descriptor.
std::expected<Parent, FsError> open_parent(const fs::path& root, const fs::path& path) {
  fs::path parent = path.parent_path();
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected(FsError::os(EINVAL));
  auto fd = open(root, parent, O_PATH | O_DIRECTORY, 0, true);
  if (!fd) return std::unexpected(fd.error());
  return Parent{*fd, std::move(name)};
}

}  // namespace kivo::fsops::beneath
