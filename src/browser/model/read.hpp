#pragma once
// Reading one stored file whole: a regular file of at most `max` bytes, or nothing (missing,
// a folder, FIFO or device in its place, unreadable, too long, more than memory holds).
// Symbolic links are followed: a document the user keeps elsewhere and links into the
// browser's folder is theirs, and reading it as missing would let the next save write an
// empty one over it. Never throws, never blocks: opening a FIFO without a writer would wait
// for one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace kivo::browser::model {

inline std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max = SIZE_MAX) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  try {
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
      auto n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      if (out.size() > max) {
        ::close(fd);
        return std::nullopt;
      }
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return std::nullopt;
  } catch (const std::length_error&) {
    ::close(fd);
    return std::nullopt;
  }
  ::close(fd);
  return out;
}

}  // namespace kivo::browser::model
