#pragma once
// The listening side of the control channel: binds a Unix socket (or a loopback TCP
// address), runs its accept loop on the runtime and serves every connection on its own.
// The control plane keeps the Server while the channel is on and drops it to stop.
#include <chrono>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

#include <asio/io_context.hpp>

#include "control/discovery/discovery.hpp"
#include "control/server/backend.hpp"
#include "control/server/tokens.hpp"
#include "platform/expected.hpp"

namespace kivo::control::server {

// After a failed accept (exhausted descriptors, say) the loop waits this long, so a lasting
// failure gives at most ten diagnostics a second and no busy loop.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

// Where an accepted connection runs, and what it holds on to while it lives there. A placement
// that throws std::system_error (no thread, say) fails the accept like the accept itself.
struct Place {
  asio::any_io_executor executor;
  std::shared_ptr<void> seat;
};
using Placement = std::function<Place()>;

// Each connection on a socket loop of the runtime of its own while there are threads for it.
Placement socket_loops();

class Server {
 public:
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  // Stops accepting and removes the socket file this server bound (only while it is still
  // that socket). Connections already accepted go on.
  ~Server();

  // Where the server listens; for TCP the address actually bound (port 0 resolved).
  const discovery::Endpoint& endpoint() const;
  // Whether the accept loop still runs.
  bool accepting() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  friend Result<Server> start(asio::io_context&, const discovery::Endpoint&, std::shared_ptr<Backend>,
                              std::shared_ptr<Tokens>);
  friend Result<Server> start(const discovery::Endpoint&, std::shared_ptr<Backend>, std::shared_ptr<Tokens>, Placement);
  std::unique_ptr<Impl> impl_;
};

// Binds the endpoint and starts its accept loop on one of the runtime's socket loops; each
// accepted connection is served on a socket loop too. Unix sockets:
// the parent folder is made private (a folder of another user is refused), a live server
// at the path fails with "another kivo is serving {}", a stale socket this application made
// is removed, and the socket file is 0600. TCP: loopback only.
Result<Server> start(const discovery::Endpoint& endpoint, std::shared_ptr<Backend> backend,
                     std::shared_ptr<Tokens> tokens, Placement place = socket_loops());
// The same on another io_context: the accept loop runs there and each connection on a
// strand of it.
Result<Server> start(asio::io_context& io, const discovery::Endpoint& endpoint, std::shared_ptr<Backend> backend,
                     std::shared_ptr<Tokens> tokens);

}  // namespace kivo::control::server
