#include "files/external/dragdrop.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "files/beneath.hpp"
#include "files/mutate.hpp"
#include "files/project.hpp"
#include "platform/utf8.hpp"

namespace kivo::dragdrop {

namespace fs = std::filesystem;
using fsops::FsError;
using fsops::FsStatus;
using fsops::Fd;

bool nav_guard(shell::App&, const std::string&, const std::string&) { return true; }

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

Status too_many() { return fail(fmt::format("too many files (more than {})", kMaxJobEntries)); }

// Adds one regular file's size; refuses a job whose files pass the byte cap.
Status add_bytes(Counters& counters, std::uint64_t size) {
  counters.bytes += size;
  if (counters.bytes > kMaxJobBytes) return fail("too large to copy (more than 2 GB)");
  return {};
}

}  // namespace

std::string sanitize_name(std::string_view name) {
  std::u32string cps = decode(project::lossy(name));
  for (char32_t& c : cps)
    if (c == U'/' || c == U':' || c == U'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U'-';
  std::u32string_view s = trim(cps);
  while (!s.empty() && s.front() == U'.') s.remove_prefix(1);
  s = trim(s);
  if (s.empty()) return kDroppedFile;
  return encode(s.substr(0, kMaxNameChars));
}

Candidates::Candidates(fs::path dir, std::string_view name) : dir_(std::move(dir)), wanted_(name) {
  std::size_t dot = wanted_.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    stem_ = wanted_;
  } else {
    stem_ = wanted_.substr(0, dot);
    ext_ = wanted_.substr(dot);
  }
  if (std::size_t space = stem_.rfind(' '); space != std::string::npos) {
    if (auto n = copy_number(std::string_view(stem_).substr(space + 1)); n && *n >= 2) {
      stem_.resize(space);
      start_ = static_cast<std::uint64_t>(*n) + 1;
    }
  }
}

std::string Candidates::name(std::size_t i) const {
  if (i == 0) return wanted_;
  return fmt::format("{} {}{}", stem_, start_ + i - 1, ext_);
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
    std::vector<fs::path> kept;
    for (;;) {
      errno = 0;
      struct dirent* e = ::readdir(d);
      if (!e) {
        int err = errno;
        ::closedir(d);
        if (err != 0) return fail(FsError::os(err).text);
        break;
      }
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      fs::path entry = folder / e->d_name;
      switch (e->d_type) {
        case DT_REG:
        case DT_DIR: kept.push_back(std::move(entry)); break;
        case DT_UNKNOWN: {
          struct stat lst;
          if (::lstat(entry.c_str(), &lst) == 0 && (S_ISREG(lst.st_mode) || S_ISDIR(lst.st_mode)))
            kept.push_back(std::move(entry));
          break;
        }
        default: break;  // links, pipes, sockets and devices are neither counted nor copied
      }
    }
    for (auto& entry : kept) {
      if (++counters.entries > kMaxJobEntries) return too_many();
      struct stat est;
      if (::stat(entry.c_str(), &est) != 0)
        return fail(fsops::io_err("cannot read", entry.string(), FsError::os(errno)));
      if (S_ISREG(est.st_mode)) {
        TRY_VOID(add_bytes(counters, static_cast<std::uint64_t>(est.st_size)));
      } else if (S_ISDIR(est.st_mode)) {
        pending.push_back(std::move(entry));
      } else {
        return fail(fmt::format("{} is not a regular file", entry.string()));
      }
    }
  }
  return {};
}


nlohmann::json match_dropped(const std::vector<std::string>& paths, const std::vector<DroppedFile>& files) {
  auto out = nlohmann::json::array();
  std::vector<bool> used(paths.size(), false);
  for (const auto& file : files) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (used[i]) continue;
      fs::path p(paths[i]);
      std::string name = p.filename().string();
      bool named = false;
      for (const auto& n : file.names) named = named || n == name;
      if (!named) continue;
      struct stat st;
      if (::stat(p.c_str(), &st) != 0) continue;
      bool dir = S_ISDIR(st.st_mode);
      // A folder's size as the page reports it says nothing about its contents.
      if (!dir && static_cast<std::uint64_t>(st.st_size) != file.size) continue;
      used[i] = true;
      out.push_back({{"path", paths[i]}, {"isDir", dir}});
      break;
    }
  }
  return out;
}

namespace {

// Folders that hold everything of a kind and are never one project.
bool too_broad(const fs::path& canon) {
  if (!canon.has_relative_path()) return true;
  std::vector<fs::path> broad = {"/tmp", "/var/tmp", "/dev/shm"};
  if (const char* t = std::getenv("TMPDIR"); t && *t) broad.emplace_back(t);
  if (const char* h = std::getenv("HOME"); h && *h) {
    fs::path home(h);
    broad.push_back(home);
    for (const char* top : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos", "Public", "Templates"})
      broad.push_back(home / top);
  }
  for (const auto& b : broad) {
    std::error_code ec;
    auto c = fs::weakly_canonical(b, ec);
    if (canon == b || (!ec && canon == c)) return true;
  }
  return false;
}

bool openable(const fs::path& p) {
  auto root = project::validate_root(p.string());
  return root && !too_broad(*root);
}

}  // namespace

Result<nlohmann::json> open_target(const fs::path& path) {
  if (!path.is_absolute()) return fail("path must be absolute");
  std::error_code ec;
  auto canon = fs::weakly_canonical(path, ec);
  if (ec) return fail(fmt::format("cannot read {}: {}", path.string(), ec.message()));
  nlohmann::json git_root = nullptr, rel = nullptr;
  fs::path at = canon;
  for (int level = 0; level < kGitRootLevels && !at.empty(); ++level) {
    struct stat st;
    if (::stat((at / ".git").c_str(), &st) == 0) {
      git_root = at.string();
      auto r = canon.lexically_relative(at).string();
      rel = r == "." ? "" : r;
      break;
    }
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  fs::path parent = canon.has_relative_path() ? canon.parent_path() : canon;
  return nlohmann::json{{"gitRoot", git_root},
                        {"rel", rel},
                        {"parent", parent.string()},
                        {"parentOpenable", openable(parent)},
                        {"selfOpenable", openable(canon)}};
}

}  // namespace kivo::dragdrop
