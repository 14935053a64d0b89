/*
 * Talks to a running kivo over a Unix or TCP socket, one JSON message per line. Connecting opens a
 * Stream and sends "hello" before a Client is handed out, and a terminal's dead link is retried
 * once through the endpoint file. The typed calls all go through Client::request, which numbers
 * the message, writes it and waits for the line with the same id. Reads share one buffer, so bytes
 * that arrive beyond a line are kept for the next one. Transport failures become kUnreachable or
 * kTimedOut errors.
 */
#include "control/client/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/json/strict.hpp"

namespace kivo::control::client {
namespace {

using protocol::RpcError;

// Must be called straight after the failing system call, before anything else can change errno.
std::error_code last_error() { return std::error_code(errno, std::system_category()); }

std::string describe(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

RpcError lost(const std::error_code& ec) {
  return RpcError::make(protocol::kUnreachable, fmt::format("lost the connection to kivo: {}", describe(ec)));
}

RpcError closed() { return RpcError::make(protocol::kUnreachable, "kivo closed the connection"); }

// The failures of a terminal's link after which the endpoint file is tried: nothing answers
// there (kivo restarted), or the token is no longer known (its window closed).
bool falls_back(const RpcError& error) {
  return error.code == protocol::kUnreachable || error.code == protocol::kUnauthorized;
}

// The target a terminal's dead link falls back to: the endpoint file of its control folder.
protocol::RpcResult<discovery::Target> fallback_target(const std::filesystem::path& control_dir) {
  auto target = discovery::resolve_file_target(control_dir);
  if (!target)
    return std::unexpected(RpcError::make(
        protocol::kUnreachable,
        fmt::format("This terminal's link to kivo ended (kivo restarted or quit, or its window closed): {}",
                    target.error())));
  return std::move(*target);
}

json hello_params(const discovery::Target& target, std::string_view client_name,
                  const std::optional<std::string>& role) {
  json params = {{"token", target.token}, {"client", client_name}, {"protocolVersion", protocol::PROTOCOL_VERSION}};
  if (role) params["role"] = *role;
  return params;
}

std::expected<Stream, std::error_code> connect_unix(const std::filesystem::path& path) {
  sockaddr_un addr{};
  // A path as long as sun_path is refused too, because the terminating zero needs a byte: with 108
  // bytes, 107 is the longest path. The zeroed addr supplies that terminator.
  if (path.native().size() >= sizeof addr.sun_path) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  // Owning the descriptor from here on closes it on every failing return below.
  Stream s(fd);
  int rc;
  do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  return s;
}

std::expected<Stream, std::error_code> connect_tcp(const asio::ip::address& address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  int family = 0;
  if (address.is_v4()) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = family = AF_INET;
    a->sin_port = htons(port);
    auto bytes = address.to_v4().to_bytes();
    std::memcpy(&a->sin_addr, bytes.data(), bytes.size());
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = family = AF_INET6;
    a->sin6_port = htons(port);
    auto bytes = address.to_v6().to_bytes();
    std::memcpy(&a->sin6_addr, bytes.data(), bytes.size());
    size = sizeof *a;
  }
  // Non-blocking only for the connect, so that poll can bound it by kTcpConnectTimeout; a blocking
  // connect would wait as long as the system likes.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(last_error());
  Stream s(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), size) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect still under way; anything else
    // has already failed.
    if (errno != EINPROGRESS) return std::unexpected(last_error());
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do rc = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kTcpConnectTimeout).count()));
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return std::unexpected(last_error());
    if (rc == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
    // Writable only means the attempt has ended. SO_ERROR tells how, so a refused connection is
    // found here and not by poll.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return std::unexpected(last_error());
    if (so_error != 0) return std::unexpected(std::error_code(so_error, std::system_category()));
  }
  // Back to blocking mode: write_all treats EAGAIN as a failure and relies on send waiting for
  // room.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Requests are short lines that wait for an answer, so they are sent at once instead of being
  // held back to be joined with later data.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

}  // namespace

// Closes the descriptor held so far and leaves other with -1, which its destructor skips. Without
// the self-check, assigning a stream to itself would close the descriptor and then keep its
// number.
Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Stream::~Stream() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Stream, std::error_code> Stream::connect(const discovery::Endpoint& endpoint) {
  if (endpoint.kind == discovery::Endpoint::Kind::unix_socket) return connect_unix(endpoint.path);
  return connect_tcp(endpoint.address, endpoint.port);
}

// Blocks until something arrives, and answers 0 when the other side has ended the connection.
// After set_read_timeout, an expired wait comes back as EAGAIN.
std::expected<std::size_t, std::error_code> Stream::read_some(char* into, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_, into, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// MSG_DONTWAIT makes this one read non-blocking while the socket itself stays blocking. EAGAIN
// therefore means "nothing yet", and read_line answers it by waiting.
std::expected<std::size_t, std::error_code> Stream::read_ready(char* into, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_, into, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// send may take only part of the bytes: if 6 of 10 go out, the next round sends the remaining 4.
// On an error, part of the text may already have been sent.
std::error_code Stream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    // No progress without an error would otherwise repeat this loop for ever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code Stream::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
  timeval tv{};
  if (timeout) {
    // A zero timeval tells the system to wait without limit, which is what an absent timeout asks
    // for. A zero duration would silently mean the same, so it is refused.
    if (timeout->count() <= 0) return std::make_error_code(std::errc::invalid_argument);
    tv.tv_sec = static_cast<time_t>(timeout->count() / 1000);
    // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 µs.
    tv.tv_usec = static_cast<suseconds_t>((timeout->count() % 1000) * 1000);
  }
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return last_error();
  return {};
}

// Acts on the connection, not on this descriptor alone, so calling it on a clone also ends reads
// waiting on the original. The descriptor stays open until the destructor closes it.
void Stream::shutdown_all() { ::shutdown(fd_, SHUT_RDWR); }

// The new descriptor refers to the same connection but is closed on its own, so either Stream may
// go first. F_DUPFD_CLOEXEC keeps it out of programs started later.
std::expected<Stream, std::error_code> Stream::clone() const {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  return Stream(fd);
}

// Takes what it recognises and ignores the rest: a missing or mistyped field keeps its default,
// and a result that is not an object gives an empty listing.
Listing Listing::of(const json& result) {
  Listing out;
  if (!result.is_object()) return out;
  if (auto a = result.find("actions"); a != result.end() && a->is_array())
    out.actions.assign(a->begin(), a->end());
  if (auto w = result.find("warning"); w != result.end() && w->is_string()) out.warning = w->get<std::string>();
  if (auto c = result.find("code"); c != result.end()) {
    // The library counts unsigned numbers as integers too, so the two kinds are told apart. -5 is
    // stored signed and taken as is, while a parsed 5 is unsigned and must first be checked to fit
    // std::int64_t.
    if (c->is_number_integer() && !c->is_number_unsigned())
      out.code = c->get<std::int64_t>();
    else if (c->is_number_unsigned() && c->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      out.code = static_cast<std::int64_t>(c->get<std::uint64_t>());
  }
  return out;
}

RpcError not_running(const discovery::Target& target, const std::error_code& error) {
  if (target.from_terminal)
    return RpcError::make(protocol::kUnreachable, fmt::format("cannot reach kivo at {} ({}). Was this kivo window closed?",
                                                              target.endpoint.text(), describe(error)));
  return RpcError::make(protocol::kUnreachable,
                        fmt::format("kivo is not running ({}). Open kivo, then try again.", describe(error)));
}

protocol::RpcResult<Client> Client::connect_once(const discovery::Target& target, std::string_view client_name,
                                                 std::optional<std::string> role) {
  auto stream = Stream::connect(target.endpoint);
  if (!stream) return std::unexpected(not_running(target, stream.error()));
  // From here the client owns the connection, so a refused hello closes it on return.
  Client client(std::move(*stream));
  auto answer = client.request("hello", hello_params(target, client_name, role), kHelloTimeout);
  if (!answer) return std::unexpected(std::move(answer).error());
  // Only a client whose hello was accepted leaves this function, and it keeps the answer.
  client.hello_ = std::move(*answer);
  return client;
}

protocol::RpcResult<Client> Client::connect(const discovery::Target& target, std::string_view client_name,
                                            std::optional<std::string> role) {
  // role is copied here, as the second attempt may still need it; that one can then move it.
  auto first = connect_once(target, client_name, role);
  if (first) return first;
  // Other errors, and targets without a control folder, are final. The retry happens once, and its
  // own error is what the caller sees.
  if (!target.control_dir || !falls_back(first.error())) return first;
  // The terminal's link is dead (kivo restarted, or the window owning its token closed):
  // the endpoint file may name the running instance.
  auto file_target = fallback_target(*target.control_dir);
  if (!file_target) return std::unexpected(std::move(file_target).error());
  return connect_once(*file_target, client_name, std::move(role));
}

std::error_code Client::wait_readable(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  pollfd p{stream_.fd(), POLLIN, 0};
  for (;;) {
    // Recomputed each round, so signals cannot stretch the wait. Rounding up matters near the end:
    // 0.4 ms left polls for 1 ms, where rounding down would give 0 and report a time-out too
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::make_error_code(std::errc::timed_out);
    // poll takes an int. A longer wait is cut to the largest int, and the loop then polls again
    // for what is left.
    const int ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), std::numeric_limits<int>::max()));
    int n = ::poll(&p, 1, ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A hang-up or socket error also ends the poll with n > 0; the read that follows reports it.
    if (n > 0) return {};
    // Nothing yet: the deadline above decides.
  }
}

// Unread bytes lie between pos_ and len_, and the socket is read only when they are used up. With
// "ab\ncd" buffered, this call gives "ab" and the next starts at "cd". The wait starts afresh
// whenever the buffer runs dry, so it bounds each pause and not the whole line.
std::expected<Client::LineEnd, std::error_code> Client::read_line(std::string& line, std::chrono::milliseconds wait) {
  line.clear();
  for (;;) {
    if (pos_ == len_) {
      auto n = stream_.read_ready(buf_.data(), buf_.size());
      if (!n && (n.error() == std::errc::resource_unavailable_try_again || n.error() == std::errc::operation_would_block)) {
        if (auto ec = wait_readable(wait)) return std::unexpected(ec);
        continue;
      }
      if (!n) return std::unexpected(n.error());
      // A last line without a line break is still handed on; the end is reported only when nothing
      // came before it.
      if (*n == 0) return line.empty() ? LineEnd::eof : LineEnd::line;
      pos_ = 0;
      len_ = *n;
    }
    std::string_view avail(buf_.data() + pos_, len_ - pos_);
    // Never 0 here, because the loop returns as soon as the line reaches kMaxReplyLine.
    std::size_t room = kMaxReplyLine - line.size();
    auto lf = avail.substr(0, room).find('\n');
    if (lf != std::string_view::npos) {
      line.append(avail.substr(0, lf));
      pos_ += lf + 1;
      return LineEnd::line;
    }
    std::size_t take = std::min(avail.size(), room);
    line.append(avail.substr(0, take));
    pos_ += take;
    // The longest line a reply may have; what is read so far is handed on as it is.
    if (line.size() >= kMaxReplyLine) return LineEnd::line;
  }
}

protocol::RpcResult<std::string> Client::request_line(std::uint64_t id, std::string_view method, json params) {
  std::string text;
  try {
    // dump throws on text that is not UTF-8; the request then fails before any byte is sent.
    // Without an indent it writes no raw line break, as those inside strings are escaped, so the
    // one added below marks the end of the message.
    text = protocol::request(id, method, std::move(params)).dump();
  } catch (const std::exception& e) {
    return std::unexpected(RpcError::make(protocol::kFailed, e.what()));
  }
  text.push_back('\n');
  return text;
}

protocol::RpcResult<json> Client::await_reply(std::uint64_t id, std::chrono::milliseconds timeout) {
  // The margin lets a reply sent right at the time-out still arrive.
  const auto wait = timeout + std::chrono::milliseconds(kReadMargin);
  // A reply just asked for has not come yet: the wait comes before the first read.
  if (pos_ == len_)
    if (auto ec = wait_readable(wait))
      return std::unexpected(ec == std::errc::timed_out ? RpcError::make(protocol::kTimedOut, "kivo did not answer in time")
                                                        : lost(ec));
  std::string line;
  for (;;) {
    auto end = read_line(line, wait);
    if (!end) {
      const auto& ec = end.error();
      if (ec == std::errc::resource_unavailable_try_again || ec == std::errc::operation_would_block ||
          ec == std::errc::timed_out)
        return std::unexpected(RpcError::make(protocol::kTimedOut, "kivo did not answer in time"));
      return std::unexpected(lost(ec));
    }
    if (*end == LineEnd::eof) return std::unexpected(closed());
    auto parsed = kivo::json::parse_strict(line);
    if (!parsed)
      return std::unexpected(RpcError::make(protocol::kFailed, fmt::format("bad response from kivo: {}", parsed.error())));
    json& reply = parsed->value;
    // A late answer to an earlier request on this connection is skipped.
    if (reply.is_object())
      if (auto it = reply.find("id"); it != reply.end() && it->is_number() && *it == json(id)) {
        return protocol::into_result(std::move(reply));
      }
  }
}

protocol::RpcResult<json> Client::request(std::string_view method, json params, std::chrono::milliseconds timeout) {
  // Each request takes a fresh id, even one that fails to encode. This is what lets the connection
  // be used again after a time-out, since await_reply can tell the late answer apart.
  const std::uint64_t id = ++next_id_;
  auto text = request_line(id, method, std::move(params));
  if (!text) return std::unexpected(std::move(text).error());
  if (auto ec = stream_.write_all(*text)) return std::unexpected(lost(ec));
  return await_reply(id, timeout);
}

protocol::RpcResult<json> Client::call(std::string_view action, json args, std::optional<std::string> window,
                                       std::optional<std::uint64_t> timeout_ms) {
  // The client applies the server's rule itself and always sends the result, so both ends
  // agree on the time-out.
  const auto t = static_cast<std::uint64_t>(protocol::call_timeout_for(timeout_ms, args).count());
  json params = {{"action", action},
                 {"args", std::move(args)},
                 {"timeoutMs", t},
                 {"window", window ? json(*window) : json(nullptr)}};
  return request("actions.call", std::move(params), std::chrono::milliseconds(t));
}

protocol::RpcResult<Listing> Client::list(std::optional<std::string> prefix, std::optional<std::string> window) {
  // An absent prefix or window is sent as an explicit null, so both keys are present in every
  // request.
  json params = {{"prefix", prefix ? json(*prefix) : json(nullptr)}, {"window", window ? json(*window) : json(nullptr)}};
  auto result = request("actions.list", std::move(params), kListTimeout);
  if (!result) return std::unexpected(std::move(result).error());
  return Listing::of(*result);
}

// An answer without a "version" string gives an empty string, not an error; callers must tell the
// two apart.
protocol::RpcResult<std::string> Client::version() {
  auto result = request("actions.version", json::object(), kVersionTimeout);
  if (!result) return std::unexpected(std::move(result).error());
  if (result->is_object())
    if (auto v = result->find("version"); v != result->end() && v->is_string()) return v->get<std::string>();
  return std::string();
}

// The copy has its own descriptor on the same connection, so it stays valid if this client is
// destroyed first, and a shutdown through it reaches a request still waiting here.
protocol::RpcResult<Canceller> Client::canceller() {
  auto copy = stream_.clone();
  if (!copy) return std::unexpected(lost(copy.error()));
  return Canceller(std::make_shared<Stream>(std::move(*copy)));
}

}  // namespace kivo::control::client
