/*
 * Fetches one download over HTTP into a file and sorts the result into an End value. The run
 * function lends its request callbacks a Run, which holds the file descriptor, the flags and the
 * Outcome. The answer's head is judged first and that step opens the file; body pieces are then
 * written and counted, while the abort poll watches for a cancel or a failed write. Afterwards the
 * flags are read in a fixed order, because the client's answer alone does not tell why a transfer
 * stopped.
 */
#include "browser/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>

#include "platform/http/http.hpp"

namespace kivo::browser::transfer {
namespace {

namespace fs = std::filesystem;

constexpr long kBufferBytes = 512 * 1024;
constexpr std::chrono::milliseconds kConnectLimit{30000};

// Names are compared exactly, so a lower-case name finds a header only when the client hands it
// over in lower case. The first match wins.
std::optional<std::string> header_of(const http::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  // The whole text must be digits that fit 64 bits: "200" gives 200, while "", "*" and "20x" give
  // none.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The validator a ranged request may name in If-Range: a strong ETag, else Last-Modified.
std::string validator_of(const http::Headers& headers) {
  if (auto tag = header_of(headers, "etag"); tag && !tag->empty() && !tag->starts_with("W/")) return *tag;
  return header_of(headers, "last-modified").value_or("");
}

// "bytes FIRST-LAST/TOTAL": whether it starts at `offset`, and the total when given.
bool range_starts_at(const std::string& range, std::uint64_t offset, std::optional<std::uint64_t>& total) {
  // With offset 100, "bytes 100-199/200" is cut to "100-199/200": the first number matches and the
  // total becomes 200. A total of "*" still passes and leaves the total unknown.
  std::string_view r(range);
  if (!r.starts_with("bytes ")) return false;
  r.remove_prefix(6);
  auto dash = r.find('-');
  auto slash = r.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  auto first = number(r.substr(0, dash));
  if (!first || *first != offset) return false;
  total = number(r.substr(slash + 1));
  return true;
}

bool write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    auto n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Run {
  const Ask& ask;
  const Hooks& hooks;
  Outcome out;
  int fd = -1;
  // Set as soon as open_file is entered, even when it then fails; while it is false, no file has
  // been asked for.
  bool started = false;
  bool refused = false;
  bool write_failed = false;
  std::chrono::steady_clock::time_point told{};

  ~Run() {
    if (fd >= 0) ::close(fd);
  }

  // Opens the file the answer's body goes into; false stops the transfer.
  bool open_file(bool go_on) {
    started = true;
    auto path = hooks.start ? hooks.start() : std::nullopt;
    if (!path) {
      refused = true;
      return false;
    }
    if (go_on) {
      // A continued file must already exist. Bytes past the offset are cut off and the position is
      // moved there, so the next piece lands where the range begins.
      fd = ::open(path->c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0 && (::ftruncate(fd, static_cast<off_t>(ask.offset)) != 0 ||
                      ::lseek(fd, static_cast<off_t>(ask.offset), SEEK_SET) < 0)) {
        ::close(fd);
        fd = -1;
      }
      out.size = ask.offset;
    } else {
      // Emptied by hand rather than with O_TRUNC: ext4 flushes a file truncated at open to
      // disk when it is closed, which stalls the end of a large download for a second.
      fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        fd = -1;
      }
      out.size = 0;
    }
    if (fd < 0) {
      write_failed = true;
      out.error = "cannot write the download's file";
      return false;
    }
    return true;
  }

  bool head(long status, const http::Headers& headers) {
    out.status = status;
    // A body the server encoded is the engine's to decode; a range nobody asked for is odd.
    if (auto enc = header_of(headers, "content-encoding"); enc && !enc->empty() && *enc != "identity") return false;
    // Stays false for a 200 even when a range was asked for: the server is sending the whole body,
    // so the file is emptied and filled from byte 0.
    bool go_on = false;
    std::optional<std::uint64_t> total;
    if (status == 206) {
      // A partial answer must have been asked for and must begin at the offset, or its bytes would
      // land in the wrong place.
      if (ask.offset == 0) return false;
      auto range = header_of(headers, "content-range");
      if (!range || !range_starts_at(*range, ask.offset, total)) return false;
      go_on = true;
    } else if (status != 200 && status != 203) {
      return false;
    } else if (auto len = header_of(headers, "content-length")) {
      total = number(*len);
    }
    out.total = total;
    out.validator = validator_of(headers);
    if (go_on && out.validator.empty()) out.validator = ask.validator;
    return open_file(go_on);
  }

  void body(const char* data, std::size_t len) {
    if (fd < 0 || write_failed) return;
    if (!write_all(fd, data, len)) {
      write_failed = true;
      out.error = "cannot write the download's file";
      return;
    }
    out.size += len;
    auto now = std::chrono::steady_clock::now();
    // After a report at 0 ms, a piece at 100 ms is counted silently and one at 260 ms is told.
    if (hooks.progress && now - told >= kProgressEvery) {
      told = now;
      hooks.progress(out.size, out.total);
    }
  }
};

}  // namespace

Outcome run(const Ask& ask, const Hooks& hooks) {
  Run run{ask, hooks, {}};
  bool canceled = false;
  http::Request req;
  req.url = ask.url;
  req.allow_http = ask.url.starts_with("http://");
  req.timeout = std::chrono::milliseconds(0);  // a large body takes what it takes
  req.connect_timeout = kConnectLimit;
  req.max_body = std::numeric_limits<std::size_t>::max();
  // The engine followed the redirects already: another one is not a plain answer.
  req.max_redirects = 0;
  req.user_agent = ask.user_agent;
  req.buffer_size = kBufferBytes;
  if (!ask.cookies.empty()) req.headers.emplace_back("Cookie", ask.cookies);
  if (!ask.referer.empty()) req.headers.emplace_back("Referer", ask.referer);
  if (ask.offset > 0) {
    req.headers.emplace_back("Range", "bytes=" + std::to_string(ask.offset) + "-");
    // If the body has changed since, If-Range makes the server send it whole as a 200 instead of a
    // range that does not fit the bytes on disk.
    if (!ask.validator.empty()) req.headers.emplace_back("If-Range", ask.validator);
  }
  req.on_head = [&](long status, const http::Headers& headers) { return run.head(status, headers); };
  req.abort = [&] {
    // The body callback returns nothing, so a failed write ends the request through this poll.
    if (run.write_failed) return true;
    if (hooks.canceled && hooks.canceled()) canceled = true;
    return canceled;
  };
  auto answer = http::get(req, [&](const char* data, std::size_t len, std::optional<std::uint64_t>) {
    run.body(data, len);
  });
  auto& out = run.out;
  if (canceled) {
    out.end = End::Canceled;
    return out;
  }
  if (run.refused) {
    out.end = End::Refused;
    return out;
  }
  if (!run.started) {
    // An empty 2xx answer has no body piece to start on.
    if (answer && (answer->status == 200 || answer->status == 203) && ask.offset == 0) {
      out.status = answer->status;
      out.validator = validator_of(answer->headers);
      if (!run.open_file(false)) {
        out.end = run.refused ? End::Refused : End::Failed;
        return out;
      }
      out.total = 0;
      out.end = End::Done;
      return out;
    }
    out.end = End::NotPlain;
    if (answer) out.status = answer->status;
    else out.error = answer.error();
    return out;
  }
  // Looked at before the answer, so that a disk failure keeps its own error text and is not marked
  // resumable.
  if (run.write_failed) {
    out.end = End::Failed;
    return out;
  }
  // The size starts at the offset, so it is compared with the whole body's total: a transfer
  // resumed at 1000 of 5000 must end at 5000.
  if (!answer || (out.total && out.size != *out.total)) {
    out.end = End::Failed;
    out.error = answer ? "the body ended early" : answer.error();
    out.resumable = out.size > 0 && !out.validator.empty();
    return out;
  }
  out.end = End::Done;
  return out;
}

}  // namespace kivo::browser::transfer
