#include "files/reads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files/beneath.hpp"
#include "files/fsops.hpp"
#include "files/project.hpp"
#include "files/sniff.hpp"
#include "platform/base64.hpp"

namespace kivo::fsops {

namespace fs = std::filesystem;

namespace {

std::string read_err(std::string_view rel, const FsError& e) {
  if (e.code == EXDEV) return project::kOutside;
  return io_err("cannot read", rel, e);
}

// The descriptor of a resolved project file, opened beneath the root without blocking on a
// pipe or device; refuses anything but a regular file with the given messages.
struct Opened {
  int fd = -1;
  std::uint64_t size = 0;
  ~Opened() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::unique_ptr<Opened>> open_regular(const fs::path& root, const fs::path& path, std::string_view rel) {
  auto fd = beneath::open(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, true);
  if (!fd) return fail(read_err(rel, fd.error()));
  auto out = std::make_unique<Opened>();
  out->fd = *fd;
  struct stat st;
  if (::fstat(out->fd, &st) != 0) return fail(read_err(rel, FsError::os(errno)));
  if (S_ISDIR(st.st_mode)) return fail(fmt::format("{} is a directory", rel));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", rel));
  out->size = static_cast<std::uint64_t>(st.st_size);
  return out;
}

// The kind of a resolved project file, looked up in its folder opened beneath the root and
// without following a last link, as open_regular would find it; the file itself is not opened.
Result<void> regular_unopened(const fs::path& root, const fs::path& path, std::string_view rel) {
  auto parent = beneath::open_parent(root, path);
  if (!parent) return fail(read_err(rel, parent.error()));
  Fd dir(parent->fd);
  struct stat st;
  if (::fstatat(dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(read_err(rel, FsError::os(errno)));
  if (S_ISDIR(st.st_mode)) return fail(fmt::format("{} is a directory", rel));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", rel));
  return {};
}

// Reads up to `limit` bytes from the descriptor's current offset, with room reserved for
// `expected` of them (never more than `limit`).
std::expected<Bytes, FsError> read_fd(int fd, std::uint64_t limit, std::uint64_t expected) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min(limit, expected)));
  std::uint8_t buf[65536];
  while (out.size() < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - out.size()));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError::os(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

bool valid_utf8(const Bytes& b) { return sniff::utf8_valid(b); }

}  // namespace

Result<std::uint64_t> status_again(int fd, std::string_view rel) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(read_err(rel, FsError::os(errno)));
  return static_cast<std::uint64_t>(st.st_size);
}

// The reads below look at a file only through the descriptor they read: its kind and size
// never come from a second look by name, which a folder swapped for a link meanwhile could
// answer for a file outside.

Result<std::string> read_text_opt(const fs::path& root, std::string_view rel) {
  auto path = TRY(project::resolve_content(root, rel));
  auto f = TRY(open_regular(root, path, rel));
  if (f->size > kTextCap) return fail(fmt::format("{} is too large (> 5 MB)", rel));
  // One byte past the cap tells a file that grew since the size check.
  auto bytes = read_fd(f->fd, kTextCap + 1, f->size + 1);
  if (!bytes) return fail(read_err(rel, bytes.error()));
  if (bytes->size() > kTextCap) return fail(fmt::format("{} is too large (> 5 MB)", rel));
  std::size_t probe = std::min(bytes->size(), kBinaryProbe);
  if (std::find(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(probe), 0) !=
      bytes->begin() + static_cast<std::ptrdiff_t>(probe))
    return fail(fmt::format("{} is a binary file", rel));
  if (!valid_utf8(*bytes)) return fail(fmt::format("{} is a binary file (not UTF-8)", rel));
  return std::string(bytes->begin(), bytes->end());
}

Result<std::string> read_base64(const fs::path& root, std::string_view rel) {
  auto path = TRY(project::resolve_content(root, rel));
  auto f = TRY(open_regular(root, path, rel));
  if (f->size > kBase64Cap) return fail(fmt::format("{} is too large (> 15 MB)", rel));
  auto bytes = read_fd(f->fd, kBase64Cap + 1, f->size + 1);
  if (!bytes) return fail(read_err(rel, bytes.error()));
  if (bytes->size() > kBase64Cap) return fail(fmt::format("{} is too large (> 15 MB)", rel));
  return base64::encode(*bytes);
}

Result<Bytes> read_prefix(const fs::path& path, std::string_view rel, std::uint64_t n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(read_err(rel, FsError::os(errno)));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(read_err(rel, FsError::os(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? fmt::format("{} is a directory", rel) : fmt::format("{} is not a regular file", rel));
  }
  auto bytes = read_fd(fd, n, static_cast<std::uint64_t>(st.st_size) + 1);
  ::close(fd);
  if (!bytes) return fail(read_err(rel, bytes.error()));
  return std::move(*bytes);
}

Result<Bytes> read_bytes_opt(const fs::path& root, std::string_view rel, std::optional<std::uint64_t> max,
                             bool no_download) {
  std::uint64_t cap = max && *max < kBytesCap ? *max : kBytesCap;
  auto path = TRY(project::resolve_content(root, rel));
  auto f = TRY(open_regular(root, path, rel));
  // Every file is local here, so a read that must not download only looks at the file once more.
  if (no_download) (void)TRY(status_again(f->fd, rel));
  if (f->size > cap) return fail(fmt::format("{} is too large ({} bytes > {})", rel, f->size, cap));
  auto bytes = read_fd(f->fd, cap + 1, f->size + 1);
  if (!bytes) return fail(read_err(rel, bytes.error()));
  if (bytes->size() > cap) return fail(fmt::format("{} is too large (> {} bytes)", rel, cap));
  return std::move(*bytes);
}

Result<Bytes> read_range(const fs::path& root, std::string_view rel, std::uint64_t offset, std::uint64_t length) {
  if (length > kRangeCap) return fail(fmt::format("range of {} bytes is too large (> {})", length, kRangeCap));
  auto path = TRY(project::resolve_content(root, rel));
  // No byte is wanted: the answer needs the file's kind but not the file.
  if (length == 0) {
    TRY_VOID(regular_unopened(root, path, rel));
    return Bytes{};
  }
  // An offset is measured against the size of the file that is read, so that one is opened.
  auto f = TRY(open_regular(root, path, rel));
  if (offset >= f->size) return Bytes{};
  if (::lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(read_err(rel, FsError::os(errno)));
  // Room for what the file holds past `offset`, not for the length asked: a long length at the
  // end of a small file must not cost a megabyte each call.
  auto bytes = read_fd(f->fd, length, f->size - offset);
  if (!bytes) return fail(read_err(rel, bytes.error()));
  return std::move(*bytes);
}

Result<int> open_for_reading(const fs::path& root, std::string_view rel) {
  auto path = TRY(project::resolve_content(root, rel));
  auto f = TRY(open_regular(root, path, rel));
  int fd = f->fd;
  f->fd = -1;
  // Opened without blocking so that nothing waits on a swapped-in pipe; reads from a
  // regular file never block anyway, so later reads go the ordinary way.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<Bytes> read_plain_file(const fs::path& root, const fs::path& path, std::string_view rel, std::uint64_t cap,
                              [[maybe_unused]] bool no_download) {
  // Every file is local here, so there is nothing to keep from downloading; nothing is looked
  // up by name beside the one open either, which could answer for a file outside.
  auto opened = beneath::open(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, true);
  // A link swapped in since the path was checked fails as the system says (ELOOP).
  if (!opened) return fail(read_err(rel, opened.error()));
  int fd = *opened;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(read_err(rel, FsError::os(err)));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(fmt::format("{} is a directory", rel));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(fmt::format("{}: not a regular file", rel));
  }
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    ::close(fd);
    return fail(fmt::format("{} is too large", rel));
  }
  auto bytes = read_fd(fd, cap + 1, static_cast<std::uint64_t>(st.st_size) + 1);
  ::close(fd);
  if (!bytes) return fail(read_err(rel, bytes.error()));
  if (bytes->size() > cap) return fail(fmt::format("{} is too large", rel));
  return std::move(*bytes);
}

Result<std::string> read_asset_opt(const fs::path& root, std::string_view rel, bool base64, bool no_download) {
  auto path = TRY(plain_path(root, rel));
  auto bytes = TRY(read_plain_file(root, path, rel, base64 ? kBase64Cap : kTextCap, no_download));
  if (base64) return base64::encode(bytes);
  if (!sniff::utf8_valid(bytes)) return fail(fmt::format("{} is a binary file (not UTF-8)", rel));
  return std::string(bytes.begin(), bytes.end());
}

Result<Bytes> read_dep_opt(const fs::path& root, std::string_view rel, bool no_download) {
  std::string_view seg = rel;
  if (size_t slash = seg.rfind('/'); slash != std::string_view::npos) seg = seg.substr(slash + 1);
  std::string ext;
  if (size_t dot = seg.rfind('.'); dot != std::string_view::npos && dot > 0 && dot + 1 < seg.size()) {
    ext = std::string(seg.substr(dot + 1));
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::string_view kParts[] = {"bin", "mtl", "png", "jpg", "jpeg", "gif", "bmp", "webp"};
  if (std::find(std::begin(kParts), std::end(kParts), ext) == std::end(kParts))
    return fail(fmt::format("{}: not a model part type", rel));
  auto path = TRY(plain_path(root, rel));
  return read_plain_file(root, path, rel, kBytesCap, no_download);
}

Result<TextView> read_text_view_opt(const fs::path& root, std::string_view rel, std::optional<std::uint64_t> max,
                                    bool no_download) {
  std::uint64_t limit = max.value_or(kTextViewCap);
  if (limit > kTextViewCap) return fail(fmt::format("{}: requested view is too large (> 20 MB)", rel));
  // The kind and the size come from the descriptor that is read, never from a second look
  // by name, which a folder swapped meanwhile could answer for a file outside.
  auto path = TRY(project::resolve_content(root, rel));
  auto f = TRY(open_regular(root, path, rel));
  // Every file is local here, so a read that must not download only looks at the file once more.
  if (no_download) (void)TRY(status_again(f->fd, rel));
  auto read = read_fd(f->fd, limit, f->size + 1);
  if (!read) return fail(read_err(rel, read.error()));
  Bytes& bytes = *read;
  TextView view;
  view.truncated = bytes.size() < f->size;
  view.total_bytes = view.truncated ? f->size : bytes.size();
  std::size_t head = std::min<std::size_t>(bytes.size(), sniff::kHead);
  auto cls = sniff::sniff_bytes(std::span(bytes.data(), head), view.total_bytes);
  bool may_edit = cls.kind != sniff::Kind::Binary;
  view.encoding = cls.kind == sniff::Kind::Text && cls.encoding ? *cls.encoding : "utf-8";
  auto decoded = sniff::decode(bytes, view.encoding, !view.truncated);
  view.text = std::move(decoded.text);
  view.editable = may_edit && !decoded.malformed && (view.encoding == "utf-8" || view.encoding == "utf-8-bom") &&
                  !view.truncated && view.total_bytes <= kEditableCap;
  return view;
}

nlohmann::ordered_json to_json(TextView view) {
  return {{"text", std::move(view.text)},
          {"encoding", std::move(view.encoding)},
          {"truncated", view.truncated},
          {"totalBytes", view.total_bytes},
          {"editable", view.editable}};
}

}  // namespace kivo::fsops
