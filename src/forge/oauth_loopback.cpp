#include "forge/oauth_loopback.hpp"

#include <gio/gio.h>
#include <poll.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "platform/crypto/random.hpp"
#include "platform/glib.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"

namespace kivo::forge::oauth_loopback {
namespace {

using Clock = std::chrono::steady_clock;
// How often a wait looks at the cancellation and the sign-in's own time limit.
constexpr auto kSlice = std::chrono::milliseconds(100);
// The time a connection has for its whole request head.
constexpr auto kHeadTime = std::chrono::seconds(5);
// A head that has grown past this many bytes is read no further and judged by its first line.
constexpr std::size_t kHeadCap = 8191;
constexpr std::size_t kReadPiece = 1024;
// How long writing an answer may take before the browser is given up on.
constexpr guint kWriteSeconds = 5;

// A socket listening on the loopback address of `family`. The sign-in's port is fixed by the
// app registration, and the connection of an earlier sign-in on it stays in TIME_WAIT for a
// minute; reusing the address lets a second sign-in listen then, while a port another program
// listens on is still refused.
glib::GPtr<GSocket> listen_on(GSocketFamily family, std::uint16_t port, std::string& error) {
  glib::Error e;
  auto socket = glib::GPtr<GSocket>::adopt(g_socket_new(family, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, e.out()));
  if (!socket) {
    error = e.message("no socket");
    return {};
  }
  auto loopback = glib::GPtr<GInetAddress>::adopt(g_inet_address_new_loopback(family));
  auto address = glib::GPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), port));
  if (!g_socket_bind(socket.get(), address.get(), TRUE, e.out()) || !g_socket_listen(socket.get(), e.out())) {
    error = e.message("cannot listen");
    return {};
  }
  g_socket_set_blocking(socket.get(), FALSE);
  return socket;
}

std::string decode_form(std::string_view s) {
  std::string t(s);
  for (auto& c : t)
    if (c == '+') c = ' ';
  return url::percent_decode(t);
}

// The query's pairs in order, or nothing when the target is no URL.
std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs(std::string_view target, std::string* error) {
  auto u = url::parse(fmt::format("http://127.0.0.1{}", target));
  if (!u) {
    if (error) *error = u.error();
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> out;
  const std::string query = u->query.value_or("");
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    out.emplace_back(decode_form(part.substr(0, eq)), eq == std::string_view::npos ? "" : decode_form(part.substr(eq + 1)));
  }
  return out;
}

// What ends a wait from outside a connection: the caller's cancellation or the sign-in's time.
enum class Stop { None, Cancelled, TimedOut };

struct Watch {
  Clock::time_point deadline;
  const std::function<bool()>& cancelled;
  Stop stop = Stop::None;

  // Waits until one of `fds` can be read (its index), `until` passes (nothing), or the wait
  // itself has to end (nothing, with `stop` set).
  std::optional<std::size_t> readable(const std::vector<int>& fds, Clock::time_point until) {
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back(pollfd{fd, POLLIN, 0});
    while (true) {
      if (cancelled()) {
        stop = Stop::Cancelled;
        return std::nullopt;
      }
      auto now = Clock::now();
      if (now >= deadline) {
        stop = Stop::TimedOut;
        return std::nullopt;
      }
      if (now >= until) return std::nullopt;
      auto left = std::min({kSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                            std::chrono::ceil<std::chrono::milliseconds>(until - now)});
      for (auto& p : polled) p.revents = 0;
      int n = ::poll(polled.data(), polled.size(), static_cast<int>(left.count()));
      if (n <= 0) continue;
      for (std::size_t i = 0; i < polled.size(); ++i)
        if (polled[i].revents) return i;
    }
  }
};

bool would_block(const glib::Error& e) {
  return e.get() && (g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK) ||
                     g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
}

// The target of a GET request line, read from the connection's head: at most 5 seconds for the
// whole head, read in pieces of 1,024 bytes until the blank line, the end of the stream, or more
// than 8,191 bytes held. Nothing for a read error, the head's deadline, or a first line that is
// not "GET" with a target beginning with '/'; the protocol version is not looked at.
std::optional<std::string> read_request_target(GSocket* connection, Watch& watch) {
  g_socket_set_blocking(connection, FALSE);
  const int fd = g_socket_get_fd(connection);
  const auto head_deadline = Clock::now() + kHeadTime;
  std::string buffer;
  while (true) {
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) break;
    if (buffer.size() > kHeadCap) break;
    if (!watch.readable({fd}, head_deadline)) return std::nullopt;
    char piece[kReadPiece];
    glib::Error e;
    gssize n = g_socket_receive(connection, piece, sizeof piece, nullptr, e.out());
    if (n == 0) break;
    if (n < 0) {
      if (would_block(e)) continue;
      return std::nullopt;
    }
    buffer.append(piece, static_cast<std::size_t>(n));
  }
  std::string text = utf8::valid(buffer) ? std::move(buffer) : utf8::lossy(buffer);
  std::string_view line = text;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (i < line.size() && words.size() < 2) {
    while (i < line.size() && white(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !white(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  if (words.size() < 2 || words[0] != "GET" || !words[1].starts_with('/')) return std::nullopt;
  return std::string(words[1]);
}

// Writes the answer with its fixed head and shuts the sending side; a browser that went away
// meanwhile changes nothing, so the failure is only reported, never acted on.
bool respond(GSocket* connection, std::string_view status, std::string_view body) {
  auto message = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
      "no-store\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\n\r\n{}",
      status, body.size(), body);
  g_socket_set_blocking(connection, TRUE);
  g_socket_set_timeout(connection, kWriteSeconds);
  std::string_view left = message;
  while (!left.empty()) {
    glib::Error e;
    gssize n = g_socket_send(connection, left.data(), left.size(), nullptr, e.out());
    if (n <= 0) return false;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  glib::Error e;
  if (!g_socket_shutdown(connection, FALSE, TRUE, e.out()))
    return g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED);
  return true;
}

void close_connection(GSocket* connection) { (void)g_socket_close(connection, nullptr); }

}  // namespace

// The listening sockets: 127.0.0.1, and ::1 beside it when it could be had.
struct Loopback::Server {
  std::vector<glib::GPtr<GSocket>> listeners;

  ~Server() {
    for (auto& l : listeners) (void)g_socket_close(l.get(), nullptr);
  }

  // The next connection on whichever listener has one; nothing with `watch.stop` set when the
  // wait has to end, or nothing with `error` set when accepting fails.
  glib::GPtr<GSocket> accept(Watch& watch, std::string& error) {
    std::vector<int> fds;
    for (auto& l : listeners) fds.push_back(g_socket_get_fd(l.get()));
    while (true) {
      auto ready = watch.readable(fds, Clock::time_point::max());
      if (!ready) return {};
      glib::Error e;
      auto connection = glib::GPtr<GSocket>::adopt(g_socket_accept(listeners[*ready].get(), nullptr, e.out()));
      if (connection) return connection;
      // Another waiter or a client that gave up took the connection away again: not a failure.
      if (would_block(e)) continue;
      error = e.message("cannot accept");
      return {};
    }
  }
};

Loopback::Loopback(std::unique_ptr<Server> server) : server_(std::move(server)) {}
Loopback::Loopback(Loopback&&) noexcept = default;
Loopback& Loopback::operator=(Loopback&&) noexcept = default;
Loopback::~Loopback() = default;

std::variant<Loopback, std::string> Loopback::bind() {
  std::string error;
  auto v4 = listen_on(G_SOCKET_FAMILY_IPV4, 0, error);
  if (!v4) return fmt::format("cannot open loopback port: {}", error);
  glib::Error e;
  auto local = glib::GPtr<GSocketAddress>::adopt(g_socket_get_local_address(v4.get(), e.out()));
  if (!local) return e.message("cannot read the loopback port");
  auto port = static_cast<std::uint16_t>(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get())));
  auto server = std::make_unique<Server>();
  server->listeners.push_back(std::move(v4));
  std::string ignored;
  if (auto v6 = listen_on(G_SOCKET_FAMILY_IPV6, port, ignored)) server->listeners.push_back(std::move(v6));
  Loopback l(std::move(server));
  l.port_ = port;
  return l;
}

std::variant<Loopback, std::string> Loopback::bind_fixed(std::uint16_t port) {
  std::string error;
  auto v4 = listen_on(G_SOCKET_FAMILY_IPV4, port, error);
  if (!v4) return fmt::format("cannot open loopback port {}: {}", port, error);
  glib::Error e;
  auto local = glib::GPtr<GSocketAddress>::adopt(g_socket_get_local_address(v4.get(), e.out()));
  if (!local) return e.message("cannot read the loopback port");
  auto server = std::make_unique<Server>();
  server->listeners.push_back(std::move(v4));
  Loopback l(std::move(server));
  l.port_ = port;
  return l;
}

std::optional<Outcome> Loopback::wait(std::string_view state, std::chrono::milliseconds limit,
                                      const std::function<bool()>& cancelled) {
  Watch watch{Clock::now() + limit, cancelled};
  auto ended = [&]() -> std::optional<Outcome> {
    if (watch.stop == Stop::TimedOut) return Failed{"Sign-in timed out after 5 minutes."};
    return std::nullopt;
  };
  while (true) {
    std::string error;
    auto connection = server_->accept(watch, error);
    if (!connection) {
      if (watch.stop != Stop::None) return ended();
      return Failed{fmt::format("loopback server failed: {}", error)};
    }
    auto target = read_request_target(connection.get(), watch);
    if (watch.stop != Stop::None) {
      close_connection(connection.get());
      return ended();
    }
    if (!target) {
      close_connection(connection.get());
      continue;
    }
    if (std::string_view(*target).substr(0, target->find('?')) != path_) {
      (void)respond(connection.get(), "404 Not Found", "Not found");
      close_connection(connection.get());
      continue;
    }
    if (!callback_belongs(*target, state)) {
      (void)respond(connection.get(), "400 Bad Request", "This sign-in response does not belong to the sign-in in progress.");
      close_connection(connection.get());
      continue;
    }
    auto outcome = parse_callback(*target, state);
    if (std::holds_alternative<Code>(outcome)) {
      (void)respond(connection.get(), "200 OK", page("Signed in", "You can close this tab and return to kivo."));
    } else {
      auto& f = std::get<Failed>(outcome);
      (void)respond(connection.get(), "200 OK",
                    page("Sign-in failed", fmt::format("{} You can close this tab and return to kivo.", html_escape(f.message))));
    }
    close_connection(connection.get());
    return outcome;
  }
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string b64url_encode(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int k = 3; k >= 0; --k) out += kAlphabet[(v >> (6 * k)) & 63];
  }
  if (bytes.size() - i == 1) {
    std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string random_token(std::size_t n) { return b64url_encode(crypto::random_bytes(n)); }

bool callback_belongs(std::string_view target, std::string_view state) {
  auto pairs = query_pairs(target, nullptr);
  if (!pairs) return false;
  for (const auto& [k, v] : *pairs)
    if (k == "state" && v == state) return true;
  return false;
}

Outcome parse_callback(std::string_view target, std::string_view state) {
  std::string error;
  auto pairs = query_pairs(target, &error);
  if (!pairs) return Failed{error};
  std::map<std::string, std::string> q;
  for (auto& [k, v] : *pairs) q[k] = v;
  if (auto it = q.find("state"); it != q.end() && it->second != state)
    return Failed{"State mismatch — the sign-in response was not for this request."};
  if (auto it = q.find("error"); it != q.end()) {
    if (it->second == "access_denied") return Failed{"Access was denied in the browser."};
    if (auto d = q.find("error_description"); d != q.end()) return Failed{fmt::format("Provider error: {} — {}", it->second, d->second)};
    return Failed{fmt::format("Provider error: {}", it->second)};
  }
  if (!q.contains("state")) return Failed{"State mismatch — the sign-in response had no state."};
  if (auto c = q.find("code"); c != q.end() && !c->second.empty()) return Code{c->second};
  return Failed{"The sign-in response had no authorization code."};
}

std::string page(std::string_view title, std::string_view message) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>kivo — {}</title><style>:root{{color-scheme:light "
      "dark}}body{{margin:0;min-height:100vh;display:grid;place-items:center;font:15px/1.5 "
      "system-ui,-apple-system,sans-serif;background:Canvas;color:CanvasText}}main{{max-width:28rem;padding:2rem;text-"
      "align:center}}h1{{font-size:1.15rem;margin:0 0 .5rem}}p{{margin:0;opacity:.7}}</style></head><body><main><h1>{}</"
      "h1><p>{}</p></main></body></html>",
      title, title, message);
}

}  // namespace kivo::forge::oauth_loopback
