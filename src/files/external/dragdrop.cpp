#include "files/external/dragdrop.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>

#include "base/headless.hpp"
#include "files/beneath.hpp"
#include "files/mutate.hpp"
#include "files/project.hpp"
#include "platform/utf8.hpp"
#include "platform/base64.hpp"

namespace kivo::dragdrop {

namespace fs = std::filesystem;
using fsops::FsError;
using fsops::FsStatus;
using fsops::Fd;
using Clock = DropGrants::Clock;

namespace {

// What the interface's own views may load: the interface and its local schemes, pages from
// the web (the prototype preview and links inside frames), and in-page content.
constexpr std::string_view kAllowedSchemes[] = {"ipc",       "http",      "https",         "data",    "blob",
                                                "about",     "kivoproto", "kivoasset",     shell::kAppScheme};
// Addresses the user's own programs answer: the system opens them, the view stays.
constexpr std::string_view kOpenedOutside[] = {"mailto", "tel"};
constexpr std::string_view kOpeningOutside = "opening a link outside kivo";

// The scheme of `uri` in lower case: letters, digits, "+", "-" and "." after a first letter,
// up to the first ":". Empty when `uri` has none.
std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string out;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = uri[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (i == 0 || !other)) return {};
    out.push_back(static_cast<char>(letter && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return out;
}

}  // namespace

Navigation navigation_of(std::string_view uri) {
  std::string scheme = scheme_of(uri);
  if (scheme.empty()) return Navigation::deny;
  for (auto s : kAllowedSchemes)
    if (scheme == s) return Navigation::allow;
  for (auto s : kOpenedOutside)
    if (scheme == s) return Navigation::open_outside;
  return Navigation::deny;
}

bool nav_guard(shell::App&, const std::string&, const std::string& uri) {
  switch (navigation_of(uri)) {
    case Navigation::allow:
      return true;
    case Navigation::open_outside:
      if (headless::on()) {
        headless::skip(kOpeningOutside);
        return false;
      }
      // Not waited for on the main thread; whether a mail or phone program took it is the
      // desktop's business, so its failure is not reported.
      g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
      return false;
    case Navigation::deny:
      break;
  }
  return false;
}

namespace {

bool fresh(Clock::time_point at, Clock::time_point now) {
  return at > now || std::chrono::duration_cast<std::chrono::seconds>(now - at) < kGrantLifetime;
}

}  // namespace

void DropGrants::grant(const std::string& label, fs::path path, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  grants_[label].push_back(Grant{at, std::move(path)});
}

bool DropGrants::covers(const std::string& label, const fs::path& path, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = grants_.find(label);
  if (it == grants_.end()) return false;
  for (const auto& g : it->second)
    if (fresh(g.at, now) && project::inside(g.path, path)) return true;
  return false;
}

void DropGrants::release_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  grants_.erase(label);
}

Result<std::vector<fs::path>> allowed_sources(const std::vector<std::string>& sources,
                                              const std::vector<std::string>& roots, const DropGrants& grants,
                                              const std::string& label) {
  std::vector<fs::path> out;
  out.reserve(sources.size());
  for (const auto& source : sources) {
    auto canon = project::real_path(fs::path(source));
    if (!canon) return fail(fsops::io_err("cannot read", source, FsError::os(canon.error())));
    bool ok = false;
    for (const auto& root : roots)
      if (project::inside(fs::path(root), *canon)) {
        ok = true;
        break;
      }
    if (!ok && !grants.covers(label, *canon)) return fail(fmt::format("{} was not dropped onto this window", source));
    out.push_back(std::move(*canon));
  }
  return out;
}

namespace {

// UTF-8 to scalar values; the input is valid UTF-8 (made so by the caller).
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) utf8::append(out, cp);
  return out;
}

// The Unicode White_Space characters (those left after control characters were replaced).
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The longest start of the UTF-8 text `s` of at most `max` bytes that ends on a character
// boundary.
std::string cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// A number as the numbering of copies writes it: an optional "+", then digits only, within
// 32 bits.
std::optional<std::uint32_t> copy_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Writes all of `bytes` to `fd` and flushes it to disk.
FsStatus write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(FsError::os(errno));
    if (n == 0) return std::unexpected(FsError::own(EIO, "failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0)
    if (errno != EINTR) return std::unexpected(FsError::os(errno));
  return {};
}

// create_unique_file inside the open folder `dirfd`, whose path is `dir`.
std::expected<fs::path, FsError> create_unique_at(int dirfd, const fs::path& dir, std::string_view name,
                                                  std::span<const std::uint8_t> bytes) {
  auto names = candidates(dir, name);
  for (std::size_t i = 0; i < kMaxCandidates; ++i) {
    std::string candidate = names.name(i);
    // Only one component: a separator in the name would place the file elsewhere.
    if (candidate.empty() || candidate == "." || candidate == ".." || candidate.find('/') != std::string::npos ||
        candidate.find('\0') != std::string::npos)
      return std::unexpected(FsError::own(EINVAL, fmt::format("not a file name: {}", candidate)));
    int fd = ::openat(dirfd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(FsError::os(errno));
    }
    auto written = write_all(fd, bytes);
    ::close(fd);
    if (!written) {
      ::unlinkat(dirfd, candidate.c_str(), 0);
      return std::unexpected(written.error());
    }
    return dir / candidate;
  }
  return std::unexpected(FsError::own(EEXIST, "no free name"));
}

// Whether a folder entry is copied (and counted): regular files and folders only, by the
// listing's type or, when it reports none, by the entry's own status (links not followed).
// An entry whose status cannot be read is skipped, or fails with `strict`.
std::expected<bool, FsError> kept_entry(int dirfd, const struct dirent* e, bool strict) {
  switch (e->d_type) {
    case DT_REG:
    case DT_DIR: return true;
    case DT_UNKNOWN: {
      struct stat st;
      if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (strict) return std::unexpected(FsError::os(errno));
        return false;
      }
      return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
    }
    default: return false;
  }
}

// Copies the bytes of the open source into the open, new destination and gives it the
// source's permission bits.
FsStatus fill_fd(int src, int dst) {
  struct stat st;
  if (::fstat(src, &st) != 0) return std::unexpected(FsError::os(errno));
  // The kernel copies without the data passing through this process where it can.
  bool fallback = false;
  for (;;) {
    ssize_t n = ::copy_file_range(src, nullptr, dst, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
      fallback = true;
      break;
    }
    return std::unexpected(FsError::os(errno));
  }
  if (fallback) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(src, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(FsError::os(errno));
      if (n == 0) break;
      ssize_t done = 0;
      while (done < n) {
        ssize_t w = ::write(dst, buf + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(FsError::os(errno));
        done += w;
      }
    }
  }
  // Each copy is on disk before it counts as made; a failed flush fails this file's copy.
  while (::fsync(dst) != 0)
    if (errno != EINTR) return std::unexpected(FsError::os(errno));
  (void)::fchmod(dst, st.st_mode & 0777);
  return {};
}

// Copies the regular file `from` into a new file `name` of the folder `dirfd`; EEXIST
// when the name is taken.
FsStatus copy_file_at(const fs::path& from, int dirfd, const char* name, bool* created) {
  // Opened without blocking: a pipe given as a source would otherwise wait for a writer
  // for good. Only regular files are copied.
  int src = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (src < 0) return std::unexpected(FsError::os(errno));
  Fd src_fd(src);
  struct stat st;
  if (::fstat(src, &st) != 0) return std::unexpected(FsError::os(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(FsError::own(EINVAL, "not a regular file"));
  int dst = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (dst < 0) return std::unexpected(FsError::os(errno));
  if (created) *created = true;
  Fd dst_fd(dst);
  return fill_fd(src, dst);
}

// Copies what `from` names (links followed) to the new entry `name` of the folder `dirfd`.
// Folders are copied entry by entry, keeping regular files and folders only. The
// destination side is reached only through descriptors of folders this call created, so a
// folder swapped for a link meanwhile cannot redirect a write. `created` (when given) is
// set once the new entry exists, so the caller knows what to remove on a failure.
FsStatus copy_tree_at(const fs::path& from, int dirfd, const char* name, bool* created = nullptr) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return std::unexpected(FsError::os(errno));
  if (!S_ISDIR(st.st_mode)) return copy_file_at(from, dirfd, name, created);
  if (::mkdirat(dirfd, name, 0777) != 0) return std::unexpected(FsError::os(errno));
  if (created) *created = true;
  int made = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (made < 0) return std::unexpected(FsError::os(errno));
  Fd made_fd(made);
  int src = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (src < 0) return std::unexpected(FsError::os(errno));
  DIR* d = ::fdopendir(src);
  if (!d) {
    int err = errno;
    ::close(src);
    return std::unexpected(FsError::os(err));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      if (err != 0) {
        ::closedir(d);
        return std::unexpected(FsError::os(err));
      }
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    auto keep = kept_entry(::dirfd(d), e, true);
    if (!keep) {
      ::closedir(d);
      return std::unexpected(keep.error());
    }
    if (*keep) names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& n : names)
    if (auto copied = copy_tree_at(from / n, made_fd.get(), n.c_str()); !copied) return copied;
  return {};
}

// Removes an old entry of the application's own stash, a whole tree for a folder, a link
// without following it; errors are ignored.
void remove_copy(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Removes the entry `name` of the folder `dirfd` that this call made, a whole tree for a
// folder, never following a link; errors are ignored. Reached through the folder's
// descriptor, so a folder swapped for a link meanwhile cannot turn the removal elsewhere.
void remove_copy_at(int dirfd, const std::string& name) {
  if (::unlinkat(dirfd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  int walk = ::dup(fd);
  Fd folder(fd);
  DIR* d = walk < 0 ? nullptr : ::fdopendir(walk);
  if (!d) {
    if (walk >= 0) ::close(walk);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) remove_copy_at(folder.get(), n);
  ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
}

Status too_many() { return fail(fmt::format("too many files (more than {})", kMaxJobEntries)); }

// Adds one regular file's size; refuses a job whose files pass the byte cap.
Status add_bytes(Counters& counters, std::uint64_t size) {
  counters.bytes += size;
  if (counters.bytes > kMaxJobBytes) return fail("too large to copy (more than 2 GB)");
  return {};
}

}  // namespace

std::string sanitize_name(std::string_view name, std::size_t max_bytes) {
  max_bytes = std::clamp<std::size_t>(max_bytes, kMaxExtensionBytes + 1, kMaxNameBytes);
  std::u32string cps = decode(project::lossy(name));
  for (char32_t& c : cps)
    if (c == U'/' || c == U':' || c == U'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U'-';
  std::u32string_view s = trim(cps);
  while (!s.empty() && s.front() == U'.') s.remove_prefix(1);
  s = trim(s);
  // White space between dots can still leave "." or "..", the folder itself or its parent:
  // neither names a file of its own, so they count as nothing left.
  if (s.empty() || s == U"." || s == U"..") return kDroppedFile;
  if (s.size() > kMaxNameChars) s = s.substr(0, kMaxNameChars);
  std::string whole = encode(s);
  if (whole.size() <= max_bytes) return whole;
  std::u32string_view stem = s, ext;
  if (std::size_t dot = s.rfind(U'.'); dot != std::u32string_view::npos && dot > 0 &&
                                       encode(s.substr(dot)).size() <= kMaxExtensionBytes) {
    stem = s.substr(0, dot);
    ext = s.substr(dot);
  }
  std::string tail = encode(ext);
  std::string head = cut_utf8(encode(stem), max_bytes - tail.size());
  // A cut that ends in white space would leave it before the extension.
  std::u32string kept = decode(head);
  std::u32string_view trimmed = trim(kept);
  return encode(trimmed) + tail;
}

Candidates::Candidates(fs::path dir, std::string_view name, std::size_t max_bytes, Numbering numbering)
    : dir_(std::move(dir)), wanted_(name), max_bytes_(std::min(max_bytes, kMaxNameBytes)) {
  std::size_t dot = wanted_.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    stem_ = wanted_;
  } else {
    stem_ = wanted_.substr(0, dot);
    ext_ = wanted_.substr(dot);
  }
  if (std::size_t space = stem_.rfind(' '); numbering == Numbering::Continue && space != std::string::npos) {
    if (auto n = copy_number(std::string_view(stem_).substr(space + 1)); n && *n >= 2) {
      stem_.resize(space);
      start_ = static_cast<std::uint64_t>(*n) + 1;
    }
  }
}

std::string Candidates::name(std::size_t i) const {
  if (i == 0) return wanted_;
  std::string suffix = fmt::format(" {}{}", start_ + i - 1, ext_);
  if (suffix.size() >= max_bytes_) return cut_utf8(fmt::format("{}{}", stem_, suffix), max_bytes_);
  return cut_utf8(stem_, max_bytes_ - suffix.size()) + suffix;
}

Candidates candidates(const fs::path& dir, std::string_view name) { return Candidates(dir, name); }

std::expected<fs::path, FsError> create_unique_file(const fs::path& dir, std::string_view name,
                                                    std::span<const std::uint8_t> bytes) {
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FsError::os(errno));
  Fd dirfd(fd);
  return create_unique_at(dirfd.get(), dir, name, bytes);
}

Result<fs::path> dest_dir(const fs::path& root, std::string_view dir) {
  fs::path path = TRY(project::resolve(root, dir));
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir));
  if (!exists) {
    if (auto made = fsops::make_dirs_beneath(root, path); !made) {
      if (made.error().code == EXDEV) return fail(project::kOutside);
      return fail(fsops::io_err("cannot create", dir, made.error()));
    }
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return fail(fsops::io_err("cannot open", dir, FsError::os(errno)));
  fs::path canon(real);
  std::free(real);
  if (!project::inside(root, canon)) return fail(project::kOutside);
  return canon;
}

Result<std::string> write_bytes(const fs::path& root, std::string_view dir, std::string_view name,
                                std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxWriteBytes) return fail(kTooLarge);
  fs::path dest = TRY(dest_dir(root, dir));
  // The folder is opened with the kernel refusing any step out of the project, so a folder
  // swapped for a link after the checks above cannot carry the new file outside.
  auto opened = fsops::beneath::open(root, dest, O_PATH | O_DIRECTORY, 0, true);
  if (!opened) {
    int code = opened.error().code;
    if (code == EXDEV || code == ELOOP) return fail(project::kOutside);
    return fail(fsops::io_err("cannot write", name, opened.error()));
  }
  Fd dirfd(*opened);
  auto created = create_unique_at(dirfd.get(), dest, sanitize_name(name), bytes);
  if (!created) return fail(fsops::io_err("cannot write", name, created.error()));
  auto rel = project::to_rel(root, *created);
  if (!rel) return fail("written outside the project");
  return *rel;
}

Result<std::string> replace_bytes(const fs::path& root, std::string_view dir, std::string_view name,
                                  std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxWriteBytes) return fail(kTooLarge);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos)
    return fail(fmt::format("not a file name: {}", name));
  std::string_view folder = trim_slashes(dir);
  std::string rel = folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
  TRY(fsops::write_file(root, rel, bytes));
  return rel;
}

Result<std::vector<fs::path>> kept_entries(DIR* d, const fs::path& folder) {
  std::vector<fs::path> kept;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      // A listing cut off partway answers with the system's error alone: the folder did open,
      // so it is the reading, not the folder, that failed.
      if (int err = errno; err != 0) return fail(FsError::os(err).text);
      return kept;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // Links, pipes, sockets and devices are neither counted nor copied.
    if (auto keep = kept_entry(::dirfd(d), e, false); keep && *keep) kept.push_back(folder / e->d_name);
  }
}

Status measure(const fs::path& path, Counters& counters) {
  if (++counters.entries > kMaxJobEntries) return too_many();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(fsops::io_err("cannot read", path.string(), FsError::os(errno)));
  if (S_ISREG(st.st_mode)) return add_bytes(counters, static_cast<std::uint64_t>(st.st_size));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a regular file", path.string()));

  // Folders still to list. Iterative, so that a deep tree cannot exhaust the thread's stack
  // and no more than one folder is open at a time.
  std::vector<fs::path> pending{path};
  while (!pending.empty()) {
    fs::path folder = std::move(pending.back());
    pending.pop_back();
    DIR* d = ::opendir(folder.c_str());
    if (!d) return fail(fsops::io_err("cannot read", folder.string(), FsError::os(errno)));
    auto kept = kept_entries(d, folder);
    ::closedir(d);
    if (!kept) return fail(std::move(kept).error());
    for (auto& entry : *kept) {
      if (++counters.entries > kMaxJobEntries) return too_many();
      struct stat est;
      if (::stat(entry.c_str(), &est) != 0)
        return fail(fsops::io_err("cannot read", entry.string(), FsError::os(errno)));
      // An entry that turned into something else since it was listed weighs nothing: the
      // copy lists the folder again and leaves such an entry out, so it need not fail the job.
      if (S_ISREG(est.st_mode)) {
        TRY_VOID(add_bytes(counters, static_cast<std::uint64_t>(est.st_size)));
      } else if (S_ISDIR(est.st_mode)) {
        pending.push_back(std::move(entry));
      }
    }
  }
  return {};
}

namespace {

// copy_all into the folder open as `dirfd` (readable, not O_PATH), which `dest` names.
Result<std::vector<fs::path>> copy_all_at(int dirfd, const fs::path& dest, const std::vector<fs::path>& sources) {
  std::vector<fs::path> made;
  std::vector<std::string> made_names;
  auto undo = [&] {
    for (const auto& n : made_names) remove_copy_at(dirfd, n);
  };
  for (const auto& source : sources) {
    std::string base = source.filename().string();
    if (base.empty() || base == "." || base == "..") {
      undo();
      return fail(fmt::format("cannot copy {}", source.string()));
    }
    std::string name = project::lossy(base);
    auto names = candidates(dest, name);
    std::optional<FsError> failure;
    bool placed = false;
    for (std::size_t i = 0; i < kMaxCandidates && !placed && !failure; ++i) {
      std::string candidate = names.name(i);
      struct stat taken;
      if (::fstatat(dirfd, candidate.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
      bool created = false;
      auto copied = copy_tree_at(source, dirfd, candidate.c_str(), &created);
      if (copied) {
        made.push_back(dest / candidate);
        made_names.push_back(candidate);
        placed = true;
        break;
      }
      // Taken meanwhile by someone else: the name moves on.
      if (!created) {
        if (copied.error().code == EEXIST) continue;
        failure = copied.error();
        break;
      }
      remove_copy_at(dirfd, candidate);
      failure = copied.error();
    }
    if (!placed) {
      undo();
      return fail(fmt::format("cannot copy {}: {}", name, failure ? failure->text : std::string("no free name")));
    }
  }
  return made;
}

}  // namespace

Result<std::vector<fs::path>> copy_all(const fs::path& dest, const std::vector<fs::path>& sources) {
  int opened = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return fail(fmt::format("cannot copy {}: {}", dest.string(), FsError::os(errno).text));
  Fd dirfd(opened);
  return copy_all_at(dirfd.get(), dest, sources);
}

Result<std::vector<std::string>> import(const fs::path& root, std::string_view dir, const std::vector<fs::path>& sources) {
  fs::path dest = TRY(dest_dir(root, dir));
  Counters counters;
  for (const auto& source : sources) {
    if (project::inside(source, dest)) return fail(fmt::format("cannot copy {} into itself", source.string()));
    TRY_VOID(measure(source, counters));
  }
  // The folder is opened with the kernel refusing any step out of the project, as writes
  // do: a folder swapped for a link after the checks above cannot carry the copies outside.
  auto opened = fsops::beneath::open(root, dest, O_RDONLY | O_DIRECTORY, 0, true);
  if (!opened) {
    int code = opened.error().code;
    if (code == EXDEV || code == ELOOP) return fail(project::kOutside);
    return fail(fmt::format("cannot copy {}: {}", dir, opened.error().text));
  }
  Fd dirfd(*opened);
  auto copies = TRY(copy_all_at(dirfd.get(), dest, sources));
  std::vector<std::string> out;
  out.reserve(copies.size());
  for (const auto& c : copies) {
    auto rel = project::to_rel(root, c);
    if (!rel) return fail("copied outside the project");
    out.push_back(std::move(*rel));
  }
  return out;
}

void sweep_stash(const fs::path& stash, std::chrono::system_clock::time_point now) {
  DIR* d = ::opendir(stash.c_str());
  if (!d) return;
  std::vector<fs::path> old;
  auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Folders go as whole trees, and a link by itself; a plain file (or anything else) put
    // here stays, as the stash never makes one.
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    // A time ahead of now (a clock set back) keeps the entry.
    if (st.st_mtim.tv_sec <= now_s && now_s - st.st_mtim.tv_sec > kStashLifetime.count()) old.push_back(stash / e->d_name);
  }
  ::closedir(d);
  for (const auto& p : old) remove_copy(p);
}

Result<fs::path> stash_dir(const fs::path& cache_dir) {
  fs::path stash = cache_dir / kStashFolder;
  sweep_stash(stash, std::chrono::system_clock::now());
  fs::path sub = stash / fmt::format("{:x}", fsops::rand_suffix::next());
  std::error_code ec;
  fs::create_directories(sub, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", sub.string(), FsError::os(ec.value()).text));
  return sub;
}

Result<std::vector<std::uint8_t>> decode_payload(std::string_view data) {
  auto size = base64::decoded_size(data);
  if (!size) return fail("invalid file data");
  if (*size > kMaxWriteBytes) return fail(kTooLarge);
  auto bytes = base64::decode(data);
  if (!bytes) return fail("invalid file data");
  return std::move(*bytes);
}

Result<std::string> stash_bytes(const fs::path& folder, std::string_view name, std::string_view data) {
  auto bytes = TRY(decode_payload(data));
  auto created = create_unique_file(folder, sanitize_name(name), bytes);
  if (!created) return fail(fsops::io_err("cannot write", name, created.error()));
  return project::lossy(created->string());
}

}  // namespace kivo::dragdrop
