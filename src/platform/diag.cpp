/*
 * Writes diagnostics straight to standard error, building a prefixed line in full before sending
 * it.
 */
#include "platform/diag.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kivo::diag {

void raw(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A write may take only part of the text; the loop continues with the rest.
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void warn_line(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 7);
  line.append("kivo: ").append(message).push_back('\n');
  raw(line);
}

}  // namespace kivo::diag
