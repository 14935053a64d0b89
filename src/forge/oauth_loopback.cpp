#include "forge/oauth_loopback.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <map>

#include <fmt/format.h>

#include "platform/crypto/random.hpp"
#include "platform/glib.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::oauth_loopback {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSlice = std::chrono::milliseconds(100);
// How long the answer to the sign-in's callback may take to reach the browser.
constexpr auto kAnswerTime = std::chrono::seconds(5);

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

void answer(SoupServerMessage* msg, guint status, std::string_view body) {
  soup_server_message_set_status(msg, status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  soup_message_headers_replace(headers, "Connection", "close");
  soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, body.data(), body.size());
}

// Takes the connection away from the server and closes it without a word.
void close_unanswered(SoupServerMessage* msg) {
  auto stream = glib::GPtr<GIOStream>::adopt(soup_server_message_steal_connection(msg));
  if (stream) (void)g_io_stream_close(stream.get(), nullptr, nullptr);
}

}  // namespace

// The server and its context; the sign-in's outcome once its callback came.
struct Loopback::Server {
  glib::Owned<GMainContext, g_main_context_unref> context{g_main_context_new()};
  glib::GPtr<SoupServer> soup;
  std::string path;
  std::string state;
  std::optional<Outcome> outcome;
  SoupServerMessage* answering = nullptr;  // the callback's message, until its answer is out
  bool answered = false;

  ~Server() {
    if (!soup) return;
    g_main_context_push_thread_default(context.get());
    soup_server_disconnect(soup.get());
    soup = {};
    // Closed connections finish their clean-up on this context.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  }

  void serve(SoupServerMessage* msg) {
    GUri* uri = soup_server_message_get_uri(msg);
    const char* raw_path = uri ? g_uri_get_path(uri) : nullptr;
    const char* query = uri ? g_uri_get_query(uri) : nullptr;
    std::string target = raw_path ? raw_path : "/";
    if (query) target += fmt::format("?{}", query);
    if (outcome) return answer(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "Method not allowed");
    // Only a browser coming back asks here, and it asks with GET: anything else is closed
    // unanswered, as a request without a target is.
    if (std::string_view(soup_server_message_get_method(msg)) != "GET") return close_unanswered(msg);
    if (target.substr(0, target.find('?')) != path) return answer(msg, SOUP_STATUS_NOT_FOUND, "Not found");
    if (!callback_belongs(target, state))
      return answer(msg, SOUP_STATUS_BAD_REQUEST, "This sign-in response does not belong to the sign-in in progress.");
    outcome = parse_callback(target, state);
    answering = msg;
    if (std::holds_alternative<Code>(*outcome)) {
      answer(msg, SOUP_STATUS_OK, page("Signed in", "You can close this tab and return to kivo."));
    } else {
      auto& f = std::get<Failed>(*outcome);
      answer(msg, SOUP_STATUS_OK,
             page("Sign-in failed", fmt::format("{} You can close this tab and return to kivo.", html_escape(f.message))));
    }
  }

  // One turn of the context, waking after `slice` at the latest.
  void turn(std::chrono::milliseconds slice) {
    glib::Owned<GSource, g_source_unref> timer(g_timeout_source_new(static_cast<guint>(slice.count())));
    g_source_set_callback(timer.get(), +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer.get(), context.get());
    g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(timer.get());
  }
};

Loopback::Loopback(std::unique_ptr<Server> server) : server_(std::move(server)) {}
Loopback::Loopback(Loopback&&) noexcept = default;
Loopback& Loopback::operator=(Loopback&&) noexcept = default;
Loopback::~Loopback() = default;

namespace {

// A server on the sockets, with its request handler, on its own context.
std::unique_ptr<Loopback::Server> serve_on(const std::vector<GSocket*>& sockets, std::string& error);

}  // namespace

std::variant<Loopback, std::string> Loopback::bind() {
  std::string error;
  auto v4 = listen_on(G_SOCKET_FAMILY_IPV4, 0, error);
  if (!v4) return fmt::format("cannot open loopback port: {}", error);
  glib::Error e;
  auto local = glib::GPtr<GSocketAddress>::adopt(g_socket_get_local_address(v4.get(), e.out()));
  if (!local) return e.message("cannot read the loopback port");
  auto port = static_cast<std::uint16_t>(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get())));
  std::string ignored;
  auto v6 = listen_on(G_SOCKET_FAMILY_IPV6, port, ignored);
  std::vector<GSocket*> sockets{v4.get()};
  if (v6) sockets.push_back(v6.get());
  auto server = serve_on(sockets, error);
  if (!server) return fmt::format("cannot open loopback port: {}", error);
  Loopback l(std::move(server));
  l.port_ = port;
  return l;
}

std::variant<Loopback, std::string> Loopback::bind_fixed(std::uint16_t port) {
  std::string error;
  auto v4 = listen_on(G_SOCKET_FAMILY_IPV4, port, error);
  if (!v4) return fmt::format("cannot open loopback port {}: {}", port, error);
  auto server = serve_on({v4.get()}, error);
  if (!server) return fmt::format("cannot open loopback port {}: {}", port, error);
  Loopback l(std::move(server));
  l.port_ = port;
  return l;
}

namespace {

std::unique_ptr<Loopback::Server> serve_on(const std::vector<GSocket*>& sockets, std::string& error) {
  auto server = std::make_unique<Loopback::Server>();
  g_main_context_push_thread_default(server->context.get());
  server->soup = glib::GPtr<SoupServer>::adopt(soup_server_new("server-header", nullptr, nullptr));
  soup_server_add_handler(
      server->soup.get(), nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
        static_cast<Loopback::Server*>(self)->serve(msg);
      },
      server.get(), nullptr);
  auto finished = +[](SoupServer*, SoupServerMessage* msg, gpointer self) {
    auto* s = static_cast<Loopback::Server*>(self);
    if (msg == s->answering) s->answered = true;
  };
  g_signal_connect(server->soup.get(), "request-finished", G_CALLBACK(finished), server.get());
  g_signal_connect(server->soup.get(), "request-aborted", G_CALLBACK(finished), server.get());
  bool ok = true;
  for (GSocket* socket : sockets) {
    glib::Error e;
    if (!soup_server_listen_socket(server->soup.get(), socket, static_cast<SoupServerListenOptions>(0), e.out())) {
      error = e.message("cannot listen");
      ok = false;
      break;
    }
  }
  g_main_context_pop_thread_default(server->context.get());
  if (!ok) return nullptr;
  return server;
}

}  // namespace

std::optional<Outcome> Loopback::wait(std::string_view state, std::chrono::milliseconds limit,
                                      const std::function<bool()>& cancelled) {
  auto& s = *server_;
  s.path = path_;
  s.state = std::string(state);
  s.outcome.reset();
  s.answering = nullptr;
  s.answered = false;
  g_main_context_push_thread_default(s.context.get());
  auto deadline = Clock::now() + limit;
  std::optional<Outcome> result;
  while (true) {
    if (s.outcome) {
      // The browser gets its page before the sign-in goes on (and the server away).
      auto answer_deadline = Clock::now() + kAnswerTime;
      while (!s.answered && Clock::now() < answer_deadline) s.turn(kSlice);
      result = s.outcome;
      break;
    }
    if (cancelled()) break;
    auto now = Clock::now();
    if (now >= deadline) {
      result = Failed{"Sign-in timed out after 5 minutes."};
      break;
    }
    s.turn(std::min<std::chrono::milliseconds>(
        kSlice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1)));
  }
  g_main_context_pop_thread_default(s.context.get());
  return result;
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
