#pragma once
// The loopback listener of a browser sign-in: a plain TCP listener on 127.0.0.1, and ::1 on the
// same port when the port was chosen freely, that waits for the browser to come back to
// "/callback" with the authorization code. It serves one connection at a time on the sign-in's
// own thread: the request head is read for at most 5 seconds and cut past 8,191 bytes, only its
// first line is looked at, and every answer has the same fixed head. Other paths get 404,
// callbacks of other sign-ins 400; anything that is not a GET with a target is closed unanswered.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
  struct Server;  // the listening sockets, known only to the listener's code

  Loopback(Loopback&&) noexcept;
  Loopback& operator=(Loopback&&) noexcept;
  ~Loopback();

  // On a free port; the failure is the socket error's text.
  static std::variant<Loopback, std::string> bind();
  // On `port` (no IPv6 companion).
  static std::variant<Loopback, std::string> bind_fixed(std::uint16_t port);

  std::uint16_t port() const { return port_; }
  const std::string& path() const { return path_; }

  // Serves requests until a callback of this sign-in arrives (its code or its failure, once
  // the browser has its answer), `limit` passes ("Sign-in timed out after 5 minutes."), or
  // `cancelled` answers true (then nothing: the caller reports the cancellation).
  std::optional<Outcome> wait(std::string_view state, std::chrono::milliseconds limit,
                              const std::function<bool()>& cancelled);

 private:
  explicit Loopback(std::unique_ptr<Server> server);
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::string path_ = "/callback";
};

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
