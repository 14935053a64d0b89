#pragma once
// The loopback listener of a browser sign-in: a tiny HTTP server on 127.0.0.1 (and ::1 on
// the same port when the port was chosen freely) that waits for the browser to come back
// to "/callback" with the authorization code. One connection at a time; each request head
// has 5 s and at most 8,191 bytes; other paths get 404, callbacks of other sign-ins 400.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivo::forge::oauth_loopback {

// The code a callback carried, or the message of a failed one.
struct Code {
  std::string code;
};
struct Failed {
  std::string message;
};
using Outcome = std::variant<Code, Failed>;

class Loopback {
 public:
  Loopback(Loopback&&) noexcept;
  Loopback& operator=(Loopback&&) noexcept;
  ~Loopback();

  // On a free port; the failure is the socket error's text.
  static std::variant<Loopback, std::string> bind();
  // On `port` (no IPv6 companion).
  static std::variant<Loopback, std::string> bind_fixed(std::uint16_t port);

  std::uint16_t port() const { return port_; }
  const std::string& path() const { return path_; }

  // Serves connections until a callback of this sign-in arrives (its code or its failure),
  // `limit` passes ("Sign-in timed out after 5 minutes."), an accept fails, or `cancelled`
  // answers true (then nothing: the caller reports the cancellation).
  std::optional<Outcome> wait(std::string_view state, std::chrono::milliseconds limit,
                              const std::function<bool()>& cancelled);

 private:
  Loopback() = default;
  int v4_ = -1;
  int v6_ = -1;
  std::uint16_t port_ = 0;
  std::string path_ = "/callback";
};

// The request target of the connection's request head, or nothing.
std::optional<std::string> read_request_target(int fd);
// Writes a whole answer and shuts the sending side down; false when the peer went.
bool respond(int fd, std::string_view status, std::string_view body);
std::string html_escape(std::string_view text);
// `n` random bytes from the secure source, base64url without padding.
std::string random_token(std::size_t n);
std::string b64url_encode(const std::vector<std::uint8_t>& bytes);
// The code of a callback target, or the message of its failure.
Outcome parse_callback(std::string_view target, std::string_view state);
// Whether the callback target carries the expected state at all.
bool callback_belongs(std::string_view target, std::string_view state);
// The page the browser is answered with.
std::string page(std::string_view title, std::string_view message);

}  // namespace kivo::forge::oauth_loopback
