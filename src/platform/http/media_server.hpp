#pragma once
// A loopback HTTP server for audio and video. The web view's players cannot read from the
// application's own schemes (GStreamer refuses the protocol), so media files are handed to
// them over plain HTTP on 127.0.0.1. Each registered file gets an address with 32 random
// bytes in its path: only the page that asked learns it, and nothing but a registered
// address is served. Requests are answered from a descriptor opened when the file was
// registered, so a path is never looked up again per request.
//
// The server runs on a thread of its own with its own GLib main context, started on the
// first registration.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace kivo::http::media {

// A byte range of a file, both ends included.
struct Span {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const Span&) const = default;
};

// The answer to a Range header against a file of `size` bytes.
enum class RangeAnswer {
  Whole,          // no usable range: answer the whole file with 200
  Partial,        // answer `span` with 206
  Unsatisfiable,  // answer 416 with "bytes */{size}"
};
struct RangeOutcome {
  RangeAnswer answer = RangeAnswer::Whole;
  Span span;
};

// Reads a single "bytes=a-b", "bytes=a-" or "bytes=-n" range. A header that is not one
// of these (several ranges, another unit, garbage) is ignored, as HTTP allows, and the
// whole file is answered.
RangeOutcome parse_range(std::optional<std::string_view> header, std::uint64_t size);

// The media type of a file name's extension (ASCII case ignored), or
// "application/octet-stream".
std::string_view media_type(std::string_view name);

class Server {
 public:
  // At most this many files are registered at once; the oldest registration is dropped
  // to make room for a new one.
  static constexpr std::size_t kMaxFiles = 64;

  // `log` writes one diagnostic line per answered request.
  explicit Server(bool log = false);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers an open descriptor (the server takes it over and closes it when the
  // registration ends) for `owner`, served with the media type of `name`'s extension.
  // Answers the address, "http://127.0.0.1:{port}/media/{token}{.ext}". Starts the server
  // on first use; fails when it cannot listen.
  Result<std::string> add(const std::string& owner, int fd, std::string_view name);

  // Ends every registration of `owner` (a window that closed).
  void release(const std::string& owner);

  // How many files are registered.
  std::size_t size() const;

  // The port, once listening.
  std::optional<std::uint16_t> port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The application's one server, created on first use and logging when the environment
// variable KIVO_MEDIA_LOG is "1".
Server& shared();

// Ends the registrations of a closed window, without starting the server.
void release_window(const std::string& owner);

}  // namespace kivo::http::media
