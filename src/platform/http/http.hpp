#pragma once
// A small blocking HTTP client over libcurl: one GET with headers, a time limit for the
// whole exchange, and the body either collected or handed over chunk by chunk.
// Blocking: callers run it on the blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  Headers headers;
  std::chrono::milliseconds timeout{30000};
  // Only https is followed unless the caller allows plain http (loopback test servers).
  bool allow_http = false;
  // A PEM file of the only certificate authorities trusted for this request, in place of
  // the system's store (loopback test servers with a certificate made for the test).
  std::string ca_file;
  // Largest body accepted; a longer one fails the request instead of filling memory.
  std::size_t max_body = 512ull * 1024 * 1024;
  // Keep at most this many body bytes and stop reading there; the answer says it was cut.
  // Unlike `max_body` a cut body is not a failure (a page read only as far as it is useful).
  std::optional<std::size_t> byte_cap;
  // Redirects followed, to any origin; one more fails the request.
  long max_redirects = 5;
  std::string user_agent = "kivo-updater";
  // Asked with the numeric address of every server before a request is sent to it (the
  // first one and each redirect's); false ends the request with "address refused".
  std::function<bool(std::string_view peer)> allow_peer;
};

struct Response {
  long status = 0;
  std::string reason;  // the status line's reason phrase, possibly empty
  Headers headers;     // names in lower case
  std::string body;    // empty when a chunk callback took the body
  bool capped = false;     // the body was cut at `byte_cap`
  std::string final_url;   // the address answered, after redirects
  std::string peer;        // the numeric address of the server that answered

  std::optional<std::string> header(std::string_view name) const;
};

// Called for each received piece of the body with its bytes and the announced size
// ("Content-Length" as a whole number, absent when missing or not a number).
using ChunkFn = std::function<void(const char* data, std::size_t len, std::optional<std::uint64_t> total)>;

// Runs one GET. A transport failure (no connection, time-out, TLS) is the library's text;
// any status, success or not, is a Response. With `chunk` the body goes only to it.
Result<Response> get(const Request& request, const ChunkFn& chunk = {});

// Whether `value` may be sent as a header value: no control characters other than tab.
bool valid_header_value(std::string_view value);

}  // namespace kivo::http
