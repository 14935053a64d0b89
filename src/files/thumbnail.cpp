/*
 * Answers a project file's preview from a folder of ready-made images and makes none itself.
 * thumbnail resolves the file, checks its extension, hashes path, time, size and size bucket into
 * an entry name and reads that entry. As time and size are part of the name, a file whose time or
 * size changed misses its old entry. An empty optional means there is no preview to show; an error
 * means the file or the cache folder could not be used.
 */
#include "files/thumbnail.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "files/fsops.hpp"
#include "files/project.hpp"

namespace kivo::thumbnail {

namespace fs = std::filesystem;

namespace {

// A cached thumbnail is a small PNG; anything far bigger in the cache is not ours.
constexpr std::uint64_t kEntryCap = 32 * 1024 * 1024;

// Lowers ASCII letters only. "a/b.tar.GZ" gives "gz"; a name with no dot, or with its sole dot in
// front such as ".png", gives an empty string.
std::string ext_of(std::string_view path) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path = path.substr(slash + 1);
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

template <typename T>
void put_le(std::vector<std::uint8_t>& out, T v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    v >>= 8;
  }
}

}  // namespace

bool supported(std::string_view path) {
  static constexpr std::string_view kExts[] = {
      "pptx", "ppt",  "key",  "odp",  "pages", "numbers", "doc",  "rtf",  "odt",  "docx", "docm", "dotx",
      "xlsx", "xlsm", "xlsb", "xls",  "ods",   "psd",     "ai",   "eps",  "sketch", "cr2", "cr3", "nef",
      "nrw",  "dng",  "arw",  "raf",  "orf",   "rw2",     "usdz", "stl",  "obj",  "glb",  "gltf", "ply",
      "3mf",  "dxf",  "step", "stp",  "iges",  "igs",     "dwg",  "mp4",  "m4v",  "mov",  "webm", "png",
      "jpg",  "jpeg", "webp", "heic", "heif",  "tif",     "tiff", "bmp"};
  std::string ext = ext_of(path);
  return !ext.empty() && std::find(std::begin(kExts), std::end(kExts), ext) != std::end(kExts);
}

// Rounds up, so 300 gives 512; anything above 1024, even 5000, shares 2048.
std::uint32_t bucket(std::uint32_t px) {
  if (px <= 256) return 256;
  if (px <= 512) return 512;
  if (px <= 1024) return 1024;
  return 2048;
}

std::string key(const fs::path& resolved, std::uint64_t mtime_ns, std::uint64_t size, std::uint32_t b) {
  std::vector<std::uint8_t> data;
  std::string text = project::lossy(resolved.string());
  data.insert(data.end(), text.begin(), text.end());
  put_le(data, mtime_ns, 8);  // low half of the 128-bit time
  // The upper half is zero because mtime_ns has 64 bits, yet its eight bytes enter the hash:
  // dropping them would change every key.
  put_le(data, std::uint64_t{0}, 8);
  put_le(data, size, 8);
  put_le(data, b, 4);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  std::string hex;
  for (auto c : digest) hex += fmt::format("{:02x}", c);
  return hex;
}

Result<std::optional<std::vector<std::uint8_t>>> thumbnail(const fs::path& root, std::string_view rel,
                                                            std::uint32_t max_px, const fs::path& cache) {
  auto file = TRY(fsops::regular_file(root, rel));
  // The name asked for and the path it resolved to must both have a listed extension.
  if (!supported(rel) || !supported(file.path.string())) return std::optional<std::vector<std::uint8_t>>{};
  struct stat st;
  if (::stat(file.path.c_str(), &st) != 0) return fail(fsops::io_err("cannot read", rel, fsops::FsError::os(errno)));
  // A time before 1970 would wrap when made unsigned, so it counts as 0.
  std::uint64_t mtime_ns = 0;
  if (st.st_mtim.tv_sec >= 0)
    mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  std::string k = key(file.path, mtime_ns, file.size, bucket(max_px));
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return fail(fmt::format("thumbnail cache: {}", fsops::FsError::os(ec.value()).text));
  fs::path entry = cache / (k + ".png");
  // Any failure to open, a missing entry included, means no preview. O_NOFOLLOW turns down an
  // entry that is a symbolic link, and O_NONBLOCK keeps a FIFO of that name from holding up the
  // open.
  int fd = ::open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::optional<std::vector<std::uint8_t>>{};
  struct stat est;
  std::optional<std::vector<std::uint8_t>> out;
  if (::fstat(fd, &est) == 0 && S_ISREG(est.st_mode) && static_cast<std::uint64_t>(est.st_size) <= kEntryCap) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(est.st_size));
    std::size_t got = 0;
    bool ok = true;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // An end of file before the expected size keeps the bytes read so far; a read error leaves
        // the result empty.
        ok = n == 0;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    if (ok) {
      bytes.resize(got);
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace kivo::thumbnail
