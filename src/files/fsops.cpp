#include "files/fsops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "files/beneath.hpp"
#include "files/mutate.hpp"
#include "files/project.hpp"
#include "platform/runtime/runtime.hpp"

namespace kivo::fsops {

namespace fs = std::filesystem;

namespace {

using project::lossy;

// The target as its components name it: trailing separators do not count.
std::string without_trailing_slash(const fs::path& p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

int fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Flushes a folder's entries. File systems that cannot sync folders answer EINVAL; that
// is no failure of the write.
int fsync_dir(int dirfd) {
  int err = fsync_retry(dirfd);
  return err == EINVAL ? 0 : err;
}

}  // namespace

int Fd::reset() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  return (rc != 0 && errno != EINTR) ? errno : 0;
}

FsError FsError::os(int code) {
  return FsError{code, fmt::format("{} (os error {})", std::generic_category().message(code), code)};
}

FsError FsError::own(int code, std::string message) { return FsError{code, std::move(message)}; }

bool is_temp_name(std::string_view name) { return name.find(TEMP_INFIX) != std::string_view::npos; }

namespace rand_suffix {

std::atomic<std::uint64_t> COUNTER{0};

std::uint64_t mix(std::uint64_t nanos, std::uint64_t counter, std::uint32_t pid) {
  return nanos ^ (counter * kMultiplier) ^ (static_cast<std::uint64_t>(pid) << 32);
}

std::uint64_t next() {
  struct timespec ts;
  std::uint64_t nanos = 0;
  if (::clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0)
    nanos = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
  std::uint64_t counter = COUNTER.fetch_add(1, std::memory_order_relaxed);
  return mix(nanos, counter, static_cast<std::uint32_t>(::getpid()));
}

}  // namespace rand_suffix

std::string temp_name(std::string_view name) {
  return fmt::format(".{}{}{:x}", lossy(name), TEMP_INFIX, rand_suffix::next());
}

namespace {

FsStatus write_at(int dirfd, const std::string& name, std::span<const std::uint8_t> bytes,
                  std::optional<std::uint32_t> mode, bool flush_folder);

FsStatus write_in_folder(const fs::path& target, std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> mode,
                         bool flush_folder) {
  const fs::path clean = without_trailing_slash(target);
  if (clean.empty() || clean == "/" || !clean.has_filename())
    return std::unexpected(FsError::own(EINVAL, "target has no parent"));
  const fs::path parent = clean.parent_path().empty() ? fs::path(".") : clean.parent_path();
  std::string name = clean.filename().string();
  if (name == "." || name == "..") return std::unexpected(FsError::own(EINVAL, "target has no parent"));

  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(FsError::os(ec.value()));

  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(FsError::os(errno));
  return write_at(dir.get(), name, bytes, mode, flush_folder);
}

// Writes all of `size` bytes at the file's offset, going on after interruptions and short writes.
FsStatus write_whole(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError::os(errno));
    }
    if (n == 0) return std::unexpected(FsError::own(EIO, "failed to write whole buffer"));
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

FsStatus write_at(int dirfd, const std::string& name, std::span<const std::uint8_t> bytes,
                  std::optional<std::uint32_t> mode, bool flush_folder) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::unexpected(FsError::own(EINVAL, "target has no parent"));
  // Every step names the temporary file and the target relative to the one folder
  // descriptor, so the write stays in that folder whatever is renamed around it.
  const std::string tmp = temp_name(name);
  // Exclusive creation: an existing name (or a link planted there) fails the write
  // instead of mixing two writers' bytes.
  Fd file(::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   static_cast<mode_t>(mode.value_or(0644))));
  if (file.get() < 0) return std::unexpected(FsError::os(errno));

  auto abandon = [&](FsError error) -> FsStatus {
    file.reset();
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return std::unexpected(std::move(error));
  };

  if (auto written = write_whole(file.get(), bytes.data(), bytes.size()); !written) return abandon(std::move(written.error()));

  // Without an explicit mode the file keeps the permissions the target already had.
  std::optional<mode_t> bits;
  if (mode) {
    bits = static_cast<mode_t>(*mode);
  } else if (struct stat st; ::fstatat(dirfd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
    // Through a link at the name, the bits of the file it names: the link itself is
    // replaced, and a private file behind it must not come back readable to everyone.
    bits = st.st_mode & 07777;
  }
  if (bits && ::fchmod(file.get(), *bits) != 0) return abandon(FsError::os(errno));

  // The bytes are on disk before the name points at them, so a crash leaves the old
  // content or the new one, whole.
  if (int err = fsync_retry(file.get())) return abandon(FsError::os(err));
  if (int err = file.reset()) return abandon(FsError::os(err));
  if (::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) return abandon(FsError::os(errno));
  if (!flush_folder) return {};
  // Only for a caller that asks for its new name to last a crash; the new content is in
  // place already, so a failure here is still reported to that caller.
  if (int err = fsync_dir(dirfd)) return std::unexpected(FsError::os(err));
  return {};
}

}  // namespace

FsStatus atomic_write(const fs::path& target, std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> mode) {
  return write_in_folder(target, bytes, mode, false);
}

FsStatus atomic_write_at(int dirfd, const std::string& name, std::span<const std::uint8_t> bytes,
                         std::optional<std::uint32_t> mode) {
  return write_at(dirfd, name, bytes, mode, false);
}

FsStatus atomic_write_rename_unflushed(const fs::path& target, std::string_view bytes, std::optional<std::uint32_t> mode) {
  return write_in_folder(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), mode, false);
}

FsStatus atomic_write_name_flushed(const fs::path& target, std::string_view bytes, std::optional<std::uint32_t> mode) {
  return write_in_folder(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), mode, true);
}

FsStatus atomic_write(const fs::path& target, std::string_view bytes, std::optional<std::uint32_t> mode) {
  return atomic_write(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), mode);
}

FsStatus create_flushed(const fs::path& target, std::string_view bytes, std::uint32_t mode) {
  const fs::path clean = without_trailing_slash(target);
  if (clean.empty() || clean == "/" || !clean.has_filename())
    return std::unexpected(FsError::own(EINVAL, "target has no parent"));
  const fs::path parent = clean.parent_path().empty() ? fs::path(".") : clean.parent_path();
  const std::string name = clean.filename().string();
  if (name == "." || name == "..") return std::unexpected(FsError::own(EINVAL, "target has no parent"));
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(FsError::os(errno));
  const auto unsupported = [] { return std::unexpected(FsError::own(ENOTSUP, "files without a name are not supported here")); };
  // Until it is linked the file has no name: a failure before that leaves nothing behind.
  Fd file(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode & 07777)));
  if (file.get() < 0) {
    // Kernels and file systems without such files answer one of these.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return unsupported();
    return std::unexpected(FsError::os(errno));
  }
  if (auto written = write_whole(file.get(), bytes.data(), bytes.size()); !written) return written;
  if (::fchmod(file.get(), static_cast<mode_t>(mode & 07777)) != 0) return std::unexpected(FsError::os(errno));
  // The kernel's own way of naming such a file: its descriptor's entry under /proc. linkat
  // never replaces what is at the name, a link included.
  const std::string self = fmt::format("/proc/self/fd/{}", file.get());
  if (::linkat(AT_FDCWD, self.c_str(), dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    int err = errno;
    if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return unsupported();
    return std::unexpected(FsError::os(err));
  }
  // The file's flush carries its content, and where the file system says so the new name
  // with it; elsewhere the folder's flush makes the name last.
  if (int err = fsync_retry(file.get())) return std::unexpected(FsError::os(err));
  if (int err = file.reset()) return std::unexpected(FsError::os(err));
  if (file_flush_holds_new_name(parent)) return {};
  if (int err = fsync_dir(dir.get())) return std::unexpected(FsError::os(err));
  return {};
}

bool file_flush_holds_new_name(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  static std::mutex mutex;
  static std::vector<std::pair<dev_t, bool>> known;
  std::lock_guard lock(mutex);
  for (const auto& [dev, holds] : known)
    if (dev == st.st_dev) return holds;
  // A line of the mount table: "id parent major:minor root point options… - type source …".
  bool holds = false;
  FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (table) {
    char* line = nullptr;
    size_t size = 0;
    const std::string device = fmt::format("{}:{}", major(st.st_dev), minor(st.st_dev));
    while (::getline(&line, &size, table) > 0) {
      std::string_view l(line);
      auto first = l.find(' ');
      auto second = first == std::string_view::npos ? first : l.find(' ', first + 1);
      auto third = second == std::string_view::npos ? second : l.find(' ', second + 1);
      if (third == std::string_view::npos || l.substr(second + 1, third - second - 1) != device) continue;
      auto dash = l.find(" - ");
      if (dash == std::string_view::npos) continue;
      auto type = l.substr(dash + 3);
      type = type.substr(0, type.find(' '));
      holds = type == "ext4";
      break;
    }
    std::free(line);
    std::fclose(table);
  }
  known.emplace_back(st.st_dev, holds);
  return holds;
}

namespace {

// The temporary names `remove_soon` left for the blocking pool; whatever is left when the
// process exits is removed then. Never destroyed: a pool thread may still reach it at exit.
struct Leftovers {
  std::mutex mutex;
  std::vector<std::string> names;

  static Leftovers& get() {
    static Leftovers* all = [] {
      auto* l = new Leftovers;
      std::atexit([] { Leftovers::get().take_all(); });
      return l;
    }();
    return *all;
  }
  void add(std::string name) {
    std::lock_guard lock(mutex);
    names.push_back(std::move(name));
  }
  void take(const std::string& name) {
    std::lock_guard lock(mutex);
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return;  // removed at exit already
    ::unlink(name.c_str());
    names.erase(it);
  }
  void take_all() {
    std::lock_guard lock(mutex);
    for (const auto& n : names) ::unlink(n.c_str());
    names.clear();
  }
};

}  // namespace

FsStatus remove_soon(const fs::path& target) {
  const fs::path clean = without_trailing_slash(target);
  if (clean.empty() || clean == "/" || !clean.has_filename())
    return std::unexpected(FsError::own(EINVAL, "target has no parent"));
  // A folder is removed where it stands, when empty, as `std::filesystem::remove` does.
  if (struct stat st; ::lstat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (::rmdir(clean.c_str()) != 0) return std::unexpected(FsError::os(errno));
    return {};
  }
  const fs::path aside = clean.parent_path() / temp_name(clean.filename().string());
  // RENAME_NOREPLACE: the temporary name is fresh, and stays so.
  if (::renameat2(AT_FDCWD, clean.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == ENOENT) return {};
    // Where the rename cannot be made, the file is removed right here.
    if (::unlink(clean.c_str()) != 0 && errno != ENOENT) return std::unexpected(FsError::os(errno));
    return {};
  }
  auto& left = Leftovers::get();
  left.add(aside.string());
  runtime::spawn_blocking([name = aside.string()] { Leftovers::get().take(name); });
  return {};
}

// As many links as the kernel itself follows in one path before it gives up.
constexpr int kMaxLinkHops = 40;

Result<fs::path> link_target(const fs::path& path) {
  fs::path at = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(std::strerror(errno));
    buf.resize(static_cast<std::size_t>(n));
    fs::path next(buf);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return fail(std::strerror(ELOOP));
}

FsStatus atomic_write_through(const fs::path& target, std::string_view bytes, std::optional<std::uint32_t> mode) {
  auto real = link_target(target);
  if (!real) return std::unexpected(FsError::own(ELOOP, real.error()));
  return atomic_write(*real, bytes, mode);
}

Result<fs::path> write_file(const fs::path& root, std::string_view rel, std::span<const std::uint8_t> bytes) {
  auto path = TRY(project::resolve_content(root, rel));
  if (project::same_components(path, root)) return fail("cannot write to the project root");
  auto refused = [&](const FsError& error) -> Result<fs::path> {
    if (error.code == EXDEV || error.code == ELOOP) return fail(project::kOutside);
    return fail(fmt::format("cannot write {}: {}", rel, error.text));
  };
  // The checks above named the file by path; from here on everything works from the folder
  // opened beneath the root, so a folder swapped for a link meanwhile cannot lead the write
  // (or its temporary file) out of the project.
  if (auto made = make_dirs_beneath(root, path.parent_path()); !made)
    return refused(made.error());
  auto parent = beneath::open_parent(root, path);
  if (!parent) return refused(parent.error());
  Fd dir(parent->fd);
  // An O_PATH descriptor serves the lookups but not the folder flush: reopen it as a folder.
  Fd folder(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return refused(FsError::os(errno));
  if (struct stat st; ::fstatat(folder.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(fmt::format("{} is a directory", rel));
    if ((st.st_mode & 0222) == 0) return fail(fmt::format("cannot write {}: the file is read-only", rel));
  }
  if (auto written = atomic_write_at(folder.get(), parent->name, bytes); !written)
    return fail(fmt::format("cannot write {}: {}", rel, written.error().text));
  return path;
}

Result<fs::path> write_file(const fs::path& root, std::string_view rel, std::string_view bytes) {
  return write_file(root, rel, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<fs::path> non_root(const fs::path& root, std::string_view rel) {
  auto path = TRY(project::resolve(root, rel));
  if (project::same_components(path, root)) return fail("operation not allowed on the project root");
  return path;
}

Status create_dir(const fs::path& root, std::string_view rel) {
  auto path = TRY(non_root(root, rel));
  // A link to a folder inside the project already names a folder.
  if (struct stat st; ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    auto target = project::resolve_content(root, rel);
    if (target && ::stat(target->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  // Each folder is made and entered relative to the one above it, none of them a link, so a
  // folder swapped for a link meanwhile cannot carry the creation out of the project.
  if (auto made = make_dirs_beneath(root, path); !made) {
    if (made.error().code == EXDEV) return fail(project::kOutside);
    return fail(io_err("cannot create directory", rel, made.error()));
  }
  return {};
}

Result<bool> exists(const fs::path& root, std::string_view rel) {
  auto path = TRY(project::resolve(root, rel));
  if (project::same_components(path, root)) {
    struct stat st;
    return ::lstat(root.c_str(), &st) == 0;
  }
  // The name is looked up in its folder opened beneath the root, so a folder swapped for a
  // link after the check cannot answer for a file outside.
  // Whatever stops the examination (the name missing, a folder above it that cannot be
  // entered, a folder swapped for a link meanwhile) answers that nothing is there to use.
  auto parent = beneath::open_parent(root, path);
  if (!parent) return false;
  Fd dir(parent->fd);
  struct stat st;
  return ::fstatat(dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<RegularFile> regular_file(const fs::path& root, std::string_view rel) {
  auto path = TRY(project::resolve_content(root, rel));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(io_err("cannot read", rel, FsError::os(errno)));
  if (S_ISREG(st.st_mode)) return RegularFile{std::move(path), static_cast<std::uint64_t>(st.st_size)};
  if (S_ISDIR(st.st_mode)) return fail(fmt::format("{} is a directory", rel));
  return fail(fmt::format("{} is not a regular file", rel));
}

Result<fs::path> plain_path(const fs::path& root, std::string_view rel) {
  fs::path built = root;
  bool appended = false;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view seg = rel.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    // Hidden files and folders are never served, and ".." never climbs.
    if (seg == ".." || seg.front() == '.' || seg.find('\\') != std::string_view::npos)
      return fail(fmt::format("{}: not a prototype asset", rel));
    built /= std::string(seg);
    appended = true;
    struct stat st;
    if (::lstat(built.c_str(), &st) != 0) return fail(io_err("cannot read", rel, FsError::os(errno)));
    if (S_ISLNK(st.st_mode)) return fail(fmt::format("{}: symlinks are not read for prototypes", rel));
  }
  if (!appended) return fail(fmt::format("{}: not a file", rel));
  TRY(project::resolve(root, rel));
  return built;
}

std::string io_err(std::string_view verb, std::string_view path, const FsError& error) {
  return io_err(verb, path, std::string_view(error.text));
}

std::string io_err(std::string_view verb, std::string_view path, std::string_view error) {
  return fmt::format("{} {}: {}", verb, path, error);
}

std::string missing(const fs::path& root, std::string_view rel) {
  if (!rel.empty()) return fmt::format("{} does not exist", rel);
  const fs::path clean = without_trailing_slash(root);
  std::string name = clean.filename().string();
  std::string whole = lossy(root.string());
  if (name.empty() || name == "." || name == "..") return fmt::format("{} no longer exists at {}", whole, whole);
  return fmt::format("{} no longer exists at {}", lossy(name), whole);
}

WholeFile read_whole(const std::filesystem::path& path) {
  WholeFile out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) out.missing = true;
    else out.error = errno;
    return out;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.bytes.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) out.error = errno;
    break;
  }
  ::close(fd);
  return out;
}

namespace {
// Names tried when a moved-aside copy with the same millisecond already exists; more than
// a handful only happens when something renames in a loop.
constexpr int kAsideAttempts = 1000;
}  // namespace

std::expected<std::string, int> move_aside(const fs::path& from, std::string_view stem) {
  fs::path dir = from.parent_path();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto count = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  std::uint64_t ms = count < 0 ? 0 : static_cast<std::uint64_t>(count);
  for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
    std::string name = fmt::format("{}.corrupt-{}.json", stem, ms + static_cast<std::uint64_t>(attempt));
    fs::path to = dir / name;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EINVAL || errno == ENOSYS) {
      // File systems without the no-replace flag: check first, then rename.
      if (::access(to.c_str(), F_OK) == 0) continue;
      if (::rename(from.c_str(), to.c_str()) == 0) return name;
      return std::unexpected(errno);
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace kivo::fsops
