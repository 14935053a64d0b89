#include "control/server/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <system_error>
#include <mutex>
#include <cerrno>
#include <cstring>

#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>

#include "control/server/connection.hpp"
#include "platform/diag.hpp"
#include "platform/runtime/runtime.hpp"

namespace kivo::control::server {
namespace fs = std::filesystem;
namespace {

// The socket file only this server may use: owner read and write.
constexpr mode_t kSocketMode = 0600;

std::string os_error(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

class LoopBase {
 public:
  virtual ~LoopBase() = default;
  virtual void stop() = 0;
  virtual bool accepting() const = 0;
};

template <class Protocol>
class AcceptLoop : public LoopBase, public std::enable_shared_from_this<AcceptLoop<Protocol>> {
 public:
  using Acceptor = typename Protocol::acceptor;
  using Socket = typename Protocol::socket;

  AcceptLoop(asio::io_context& io, Acceptor acceptor, Placement place, std::shared_ptr<Backend> backend,
             std::shared_ptr<Tokens> tokens)
      : io_(io),
        place_(std::move(place)),
        acceptor_(std::move(acceptor)),
        pause_(io),
        backend_(std::move(backend)),
        tokens_(std::move(tokens)) {}

  void begin() {
    std::lock_guard lock(mutex_);
    accept_next();
  }

  // Closes the listener before returning, so the path or port is free for a new server.
  // The acceptor is not safe to use from two threads at once: every use of it and of the
  // pause timer happens under the mutex.
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_.store(true);
    std::error_code ignored;
    acceptor_.close(ignored);
    pause_.cancel();
  }

  bool accepting() const override { return !stopped_.load(); }

 private:
  // Called with the mutex held. The socket is accepted where the listener runs and moved
  // to its own place once there is a peer: no place is held for a connection to come.
  void accept_next() {
    if (stopped_.load()) return;
    auto socket = std::make_shared<Socket>(io_);
    acceptor_.async_accept(*socket, [self = this->shared_from_this(), socket](std::error_code ec) {
      self->on_accept(ec, std::move(*socket));
    });
  }

  void on_accept(std::error_code ec, Socket socket) {
    if (stopped_.load()) {
      std::error_code ignored;
      socket.close(ignored);
      return;
    }
    if (ec) return accept_failed(ec);
    if constexpr (std::is_same_v<Protocol, asio::ip::tcp>) {
      std::error_code peer_ec;
      auto peer = socket.remote_endpoint(peer_ec);
      if (peer_ec || !discovery::is_loopback(peer.address())) {
        std::error_code ignored;
        socket.close(ignored);
        std::lock_guard lock(mutex_);
        return accept_next();
      }
      std::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    }
    // Each connection runs one step at a time: its reads, writes and replies never race.
    Place place;
    std::error_code move_ec;
    try {
      place = place_();
    } catch (const std::system_error& e) {
      move_ec = e.code();  // no thread could be started for it
    }
    std::optional<Socket> placed;
    if (!move_ec) {
      placed.emplace(place.executor);
      auto protocol = socket.local_endpoint(move_ec).protocol();
      if (!move_ec) {
        auto fd = socket.release(move_ec);
        if (!move_ec) {
          placed->assign(protocol, fd, move_ec);
          if (move_ec) ::close(fd);
        }
      }
    }
    if (move_ec) {
      // The connection could not be handed to the place it would run in: as lasting a
      // failure as an accept's (no thread, no room in the other loop), so it pauses alike.
      std::error_code ignored;
      socket.close(ignored);
      return accept_failed(move_ec);
    }
    serve_conn(std::move(*placed), backend_, tokens_, admission_, std::move(place.seat));
    std::lock_guard lock(mutex_);
    accept_next();
  }

  void accept_failed(const std::error_code& ec) {
    diag::raw(fmt::format("kivo control: accept failed: {}\n", os_error(ec)));
    std::lock_guard lock(mutex_);
    if (stopped_.load()) return;
    pause_.expires_after(kAcceptPause);
    pause_.async_wait([self = this->shared_from_this()](std::error_code wait_ec) {
      if (wait_ec) return;
      std::lock_guard lock(self->mutex_);
      self->accept_next();
    });
  }

  asio::io_context& io_;
  Placement place_;
  Acceptor acceptor_;
  asio::steady_timer pause_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<Tokens> tokens_;
  std::shared_ptr<Admission> admission_ = std::make_shared<Admission>();
  std::mutex mutex_;
  std::atomic<bool> stopped_{false};
};

// Only files this application made at such a path are cleared away: its own socket name,
// a socket, owned by this user.
bool own_stale_socket(const fs::path& path, const struct stat& st) {
  std::string_view name = path.filename().native();
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (!name.starts_with("kivo-") || !name.ends_with(".sock")) return false;
  auto digits = name.substr(5, name.size() - 10);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether a server answers at the path. A full backlog counts as an answer: somebody
// listens there.
bool someone_listens(const fs::path& path) {
  sockaddr_un addr{};
  if (path.native().size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int e = errno;
  ::close(fd);
  return rc == 0 || e == EAGAIN || e == EINPROGRESS;
}

}  // namespace

struct Server::Impl {
  discovery::Endpoint endpoint;
  std::shared_ptr<LoopBase> loop;
  std::shared_ptr<void> seat;  // the listener's place on a socket loop
  dev_t dev = 0;
  ino_t ino = 0;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&& other) noexcept {
  if (this != &other) {
    Server old(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Server::~Server() {
  if (!impl_) return;
  impl_->loop->stop();
  if (impl_->endpoint.kind == discovery::Endpoint::Kind::unix_socket) {
    struct stat st{};
    const auto& path = impl_->endpoint.path;
    // Another instance may have taken the path over since; its socket is not ours to remove.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == impl_->dev && st.st_ino == impl_->ino)
      ::unlink(path.c_str());
  }
}

const discovery::Endpoint& Server::endpoint() const { return impl_->endpoint; }
bool Server::accepting() const { return impl_ && impl_->loop->accepting(); }

namespace {

Result<std::unique_ptr<Server::Impl>> start_with(asio::io_context& io, Placement place,
                                                 const discovery::Endpoint& endpoint, std::shared_ptr<Backend> backend,
                                                 std::shared_ptr<Tokens> tokens);

}  // namespace

Placement socket_loops() {
  return [] {
    std::shared_ptr<runtime::LoopSeat> seat = runtime::take_socket_loop();
    return Place{seat->io().get_executor(), seat};
  };
}

Result<Server> start(const discovery::Endpoint& endpoint, std::shared_ptr<Backend> backend,
                     std::shared_ptr<Tokens> tokens, Placement placement) {
  // Connections go to the runtime's socket loops: a line is read, answered and its reply
  // written by the thread that saw it arrive.
  // The listener too has a loop: accepting goes on while the task pool is busy.
  std::shared_ptr<runtime::LoopSeat> listener;
  try {
    listener = runtime::take_socket_loop();
  } catch (const std::system_error& e) {
    return fail(fmt::format("cannot start the control server: {}", os_error(e.code())));
  }
  auto impl = TRY(start_with(listener->io(), std::move(placement), endpoint, std::move(backend), std::move(tokens)));
  impl->seat = std::move(listener);
  return Server(std::move(impl));
}

Result<Server> start(asio::io_context& io, const discovery::Endpoint& endpoint, std::shared_ptr<Backend> backend,
                     std::shared_ptr<Tokens> tokens) {
  auto impl = TRY(start_with(io, [&io] { return Place{asio::make_strand(io), nullptr}; }, endpoint, std::move(backend),
                             std::move(tokens)));
  return Server(std::move(impl));
}

namespace {

Result<std::unique_ptr<Server::Impl>> start_with(asio::io_context& io, Placement place,
                                                 const discovery::Endpoint& endpoint, std::shared_ptr<Backend> backend,
                                                 std::shared_ptr<Tokens> tokens) {
  auto impl = std::make_unique<Server::Impl>();
  impl->endpoint = endpoint;

  if (endpoint.kind == discovery::Endpoint::Kind::unix_socket) {
    const fs::path& path = endpoint.path;
    if (path.has_parent_path()) {
      auto dir = path.parent_path();
      if (auto made = discovery::ensure_private_dir(dir); !made)
        return fail(fmt::format("cannot create {}: {}", dir.native(), made.error()));
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
      if (someone_listens(path)) return fail(fmt::format("another kivo is serving {}", path.native()));
      if (own_stale_socket(path, st)) ::unlink(path.c_str());
    }
    using Proto = asio::local::stream_protocol;
    Proto::acceptor acceptor(io);
    std::error_code ec;
    try {
      Proto::endpoint ep(path.native());
      acceptor.open(ep.protocol(), ec);
      if (!ec) acceptor.bind(ep, ec);
      if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    } catch (const std::system_error& e) {
      ec = e.code();  // a path too long for a socket address
    }
    if (ec) return fail(fmt::format("cannot listen on {}: {}", path.native(), os_error(ec)));
    ::chmod(path.c_str(), kSocketMode);
    if (::lstat(path.c_str(), &st) == 0) {
      impl->dev = st.st_dev;
      impl->ino = st.st_ino;
    }
    auto loop = std::make_shared<AcceptLoop<Proto>>(io, std::move(acceptor), place, std::move(backend), std::move(tokens));
    loop->begin();
    impl->loop = loop;
    return impl;
  }

  if (!discovery::is_loopback(endpoint.address)) return fail("the control server only listens on loopback");
  using Proto = asio::ip::tcp;
  const std::string where = endpoint.text().substr(4);
  Proto::acceptor acceptor(io);
  std::error_code ec;
  Proto::endpoint ep(endpoint.address, endpoint.port);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("cannot listen on {}: {}", where, os_error(ec)));
  auto bound = acceptor.local_endpoint(ec);
  if (ec) return fail(os_error(ec));
  impl->endpoint = discovery::Endpoint::tcp(bound.address(), bound.port());
  auto loop = std::make_shared<AcceptLoop<Proto>>(io, std::move(acceptor), place, std::move(backend), std::move(tokens));
  loop->begin();
  impl->loop = loop;
  return impl;
}

}  // namespace
}  // namespace kivo::control::server
