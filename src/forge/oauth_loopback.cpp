#include "forge/oauth_loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "platform/crypto/random.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::oauth_loopback {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kHeadMax = 8191;
constexpr auto kHeadTime = std::chrono::seconds(5);
constexpr auto kSlice = std::chrono::milliseconds(100);

std::string os_error() { return std::strerror(errno); }

int listen_on(int family, std::uint16_t port, std::string& error) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = os_error();
    return -1;
  }
  // The sign-in's port is fixed by the app registration, and the connection of an earlier
  // sign-in on it stays in TIME_WAIT for a minute; reusing the address lets a second sign-in
  // listen then, while a port another program listens on is still refused.
  int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, 8) != 0) {
    error = os_error();
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::uint16_t> local_port(int fd, std::string& error) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    error = os_error();
    return std::nullopt;
  }
  return ntohs(a.sin_port);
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

}  // namespace

Loopback::Loopback(Loopback&& o) noexcept : v4_(o.v4_), v6_(o.v6_), port_(o.port_), path_(std::move(o.path_)) {
  o.v4_ = o.v6_ = -1;
}
Loopback& Loopback::operator=(Loopback&& o) noexcept {
  if (this != &o) {
    if (v4_ >= 0) ::close(v4_);
    if (v6_ >= 0) ::close(v6_);
    v4_ = o.v4_;
    v6_ = o.v6_;
    port_ = o.port_;
    path_ = std::move(o.path_);
    o.v4_ = o.v6_ = -1;
  }
  return *this;
}
Loopback::~Loopback() {
  if (v4_ >= 0) ::close(v4_);
  if (v6_ >= 0) ::close(v6_);
}

std::variant<Loopback, std::string> Loopback::bind() {
  std::string error;
  Loopback l;
  l.v4_ = listen_on(AF_INET, 0, error);
  if (l.v4_ < 0) return fmt::format("cannot open loopback port: {}", error);
  auto port = local_port(l.v4_, error);
  if (!port) return error;
  l.port_ = *port;
  std::string ignored;
  l.v6_ = listen_on(AF_INET6, l.port_, ignored);
  return l;
}

std::variant<Loopback, std::string> Loopback::bind_fixed(std::uint16_t port) {
  std::string error;
  Loopback l;
  l.v4_ = listen_on(AF_INET, port, error);
  if (l.v4_ < 0) return fmt::format("cannot open loopback port {}: {}", port, error);
  auto got = local_port(l.v4_, error);
  if (!got) return error;
  l.port_ = *got;
  return l;
}

std::optional<Outcome> Loopback::wait(std::string_view state, std::chrono::milliseconds limit,
                                      const std::function<bool()>& cancelled) {
  auto deadline = Clock::now() + limit;
  while (true) {
    if (cancelled()) return std::nullopt;
    auto now = Clock::now();
    if (now >= deadline) return Failed{"Sign-in timed out after 5 minutes."};
    pollfd fds[2] = {{v4_, POLLIN, 0}, {v6_, POLLIN, 0}};
    auto slice = std::min<std::chrono::milliseconds>(kSlice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                                                 std::chrono::milliseconds(1));
    int n = ::poll(fds, v6_ >= 0 ? 2 : 1, static_cast<int>(slice.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed{fmt::format("loopback server failed: {}", os_error())};
    }
    if (n == 0) continue;
    for (auto& p : fds) {
      if (p.fd < 0 || !(p.revents & POLLIN)) continue;
      int conn = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        return Failed{fmt::format("loopback server failed: {}", os_error())};
      }
      auto target = read_request_target(conn);
      if (!target) {
        ::close(conn);
        continue;
      }
      auto path = target->substr(0, target->find('?'));
      if (path != path_) {
        (void)respond(conn, "404 Not Found", "Not found");
        ::close(conn);
        continue;
      }
      if (!callback_belongs(*target, state)) {
        (void)respond(conn, "400 Bad Request", "This sign-in response does not belong to the sign-in in progress.");
        ::close(conn);
        continue;
      }
      auto outcome = parse_callback(*target, state);
      if (auto* ok = std::get_if<Code>(&outcome)) {
        (void)respond(conn, "200 OK", page("Signed in", "You can close this tab and return to kivo."));
      } else {
        auto& f = std::get<Failed>(outcome);
        (void)respond(conn, "200 OK",
                      page("Sign-in failed", fmt::format("{} You can close this tab and return to kivo.", html_escape(f.message))));
      }
      ::close(conn);
      return outcome;
    }
  }
}

std::optional<std::string> read_request_target(int fd) {
  auto deadline = Clock::now() + kHeadTime;
  std::string buf;
  while (true) {
    if (buf.size() >= 4 && buf.find("\r\n\r\n") != std::string::npos) break;
    if (buf.size() > kHeadMax) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char chunk[1024];
    auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    buf.append(chunk, static_cast<std::size_t>(got));
  }
  auto line_end = buf.find('\n');
  std::string line = buf.substr(0, line_end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    auto start = line.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    auto end = line.find_first_of(" \t", start);
    words.push_back(line.substr(start, end - start));
    at = end == std::string::npos ? line.size() : end;
  }
  if (words.size() < 2 || words[0] != "GET" || !words[1].starts_with('/')) return std::nullopt;
  return words[1];
}

bool respond(int fd, std::string_view status, std::string_view body) {
  auto head = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\nReferrer-Policy: no-referrer\r\n\r\n",
      status, body.size());
  std::string all = head + std::string(body);
  std::size_t sent = 0;
  while (sent < all.size()) {
    auto n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  if (::shutdown(fd, SHUT_WR) != 0 && errno != ENOTCONN) return false;
  return true;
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
