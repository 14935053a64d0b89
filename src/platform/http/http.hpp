#pragma once
// A blocking HTTP client over libcurl. `get` is the updater's: one GET with headers, a time
// limit for the whole exchange, and the body either collected or handed over chunk by chunk.
// `Client` is the code hosts': any method and body, redirects left to the caller, a byte cap,
// failures classified by when they happened, connections kept between requests, and many
// requests at once on the calling thread. Blocking: callers run it on the blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
  // Connection set-up limit; 0 leaves the library's own.
  std::chrono::milliseconds connect_timeout{0};
  // Longest time without any data, while waiting for the answer or a piece of its body
  // (whole seconds, rounded up); the request then fails with the library's time-out text.
  // 0: no such limit.
  std::chrono::milliseconds read_timeout{0};
  // Asked with the final answer's status before its first body piece; false stops the
  // transfer ("stopped"). A streaming caller decides there where the body goes.
  std::function<bool(long status)> on_status;
  // Like `on_status`, with the final answer's headers (names in lower case) too.
  std::function<bool(long status, const Headers& headers)> on_head;
  // False: a final answer whose status is 400 or more, or a 3xx that is not followed, ends
  // at its head; not a byte of its body is waited for, and the Response has its status,
  // headers and final address with an empty body (an error page that is slow or never ends
  // costs nothing). True: its body is read like any other.
  bool error_body = true;
  // The library's receive buffer in bytes (larger pieces for large bodies); 0 leaves its own.
  long buffer_size = 0;
  // Polled every 100 ms while the transfer runs, also while no data moves (and whenever a
  // piece arrives); true stops it with the text "aborted".
  std::function<bool()> abort;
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

// A failed GET, and whether it failed while the final answer's body was read (its head had
// come) rather than in the exchange before it (connection, TLS, time-out, redirects).
struct GetFailure {
  std::string text;
  bool in_body = false;
};
// `get`, telling a failed exchange from a failed body read.
std::expected<Response, GetFailure> fetch(const Request& request, const ChunkFn& chunk = {});

// The standard reason phrase of an HTTP status code ("Not Found" for 404), or nothing for a
// code that has none.
std::optional<std::string_view> reason_phrase(long status);

// Whether `value` may be sent as a header value: no control characters other than tab.
bool valid_header_value(std::string_view value);
// Whether `name` may be sent as a header name: one or more token characters of RFC 9110.
bool valid_header_name(std::string_view name);

struct Header {
  std::string name;
  std::string value;
  // A credential: checked like any value, and never part of any text this client writes.
  bool sensitive = false;
};

// One request of `Client`. Redirects are never followed here: a 3xx is an answer.
struct Exchange {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent as it stands; its content type is one of `headers`
  std::chrono::milliseconds timeout{30000};          // the whole exchange, body included
  std::chrono::milliseconds connect_timeout{10000};  // connection set-up
  std::string user_agent;
  // A PEM file of the only certificate authorities trusted, in place of the system's store.
  std::string ca_file;
  // libcurl connect-to entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT".
  std::vector<std::string> connect_to;
  // Keep at most cap + 1 body bytes and stop reading there; the answer says it was capped.
  std::optional<std::size_t> byte_cap;
  // A request with a body that changes nothing where it goes (a query sent by POST): like a
  // GET it may use a kept connection, since sending it twice does no harm.
  bool reads_only = false;
  // Polled while the request runs (several times a second, also while no data moves); true
  // ends it as a Transport or Body failure, which the caller tells apart by its own flag.
  std::function<bool()> abort;
};

struct Answer {
  long status = 0;
  Headers headers;  // names in lower case, every value kept in order
  std::string body;
  bool capped = false;  // the body went past the cap and holds cap + 1 bytes

  std::optional<std::string> header(std::string_view name) const;
};

// Why a request failed, by when it failed. Setup: nothing was sent (a header refused, the
// library could not start). Tls: the handshake or the certificate failed before any byte of
// the request left. Transport: anything else before the answer's headers; Body: after them.
// Once `sent` is true the host may have acted on the request, so a lost answer is never told
// apart from one that did not arrive.
enum class FailureKind { Setup, Tls, Transport, Body };
struct Failure {
  FailureKind kind = FailureKind::Transport;
  bool timed_out = false;
  bool sent = false;
  // The library's description and its error buffer, joined with ": ". Holds no header
  // value; a URL with credentials in it is the caller's to keep out.
  std::string text;
  // What became of the connection, where the library says so: the host closed it or it
  // broke before the whole answer came (Lost), nothing took the connection at the host's
  // address (Refused), the host's name did not resolve (Unresolved); Other for the rest. It
  // lets a caller say what happened in plain words rather than in the library's.
  enum class Cause { Other, Lost, Refused, Unresolved };
  Cause cause = Cause::Other;
  // The answer's status when the failure came while its body was read (a Body failure);
  // 0 before the answer's head.
  long status = 0;
};

using Outcome = std::expected<Answer, Failure>;

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One request on the calling thread, over a kept connection when one is free.
  Outcome send(const Exchange& request);

  // What to send after one request of `send_all` was answered (a redirect to follow), or
  // nothing when its answer stands.
  using Next = std::function<std::optional<Exchange>(std::size_t index, const Answer& answer)>;
  // Many requests at once, at most `parallel` in flight, all on the calling thread (the
  // blocking pool cannot wait on jobs of its own). Answers in the order of `requests`.
  std::vector<Outcome> send_all(const std::vector<Exchange>& requests, std::size_t parallel = 16,
                                const Next& next = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::http
