#pragma once
// One accepted control connection: reads JSON-RPC requests a line at a time, answers
// "ping", "hello" and "actions.version" itself, refuses calls before "hello" or after its
// token was revoked, dispatches every other call as a task of its own, and writes the
// replies in completion order through one writer.
#include <chrono>
#include <cstddef>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>

#include "control/server/backend.hpp"
#include "control/server/tokens.hpp"

namespace kivo::control::server {

// A request line longer than this closes the connection with "request too large".
inline constexpr std::size_t kLineCap = 16 * 1024 * 1024;
// Bytes taken from the socket per read.
inline constexpr std::size_t kReaderBuffer = 8192;
// Calls one connection may have running; at this many the connection stops reading until
// one finishes, so a peer cannot pile up unbounded work.
inline constexpr std::size_t kMaxCallsInFlight = 256;
// Replies waiting for a peer that does not read them. Past either bound the peer is
// disconnected: it is not allowed to make the application hold its answers forever.
inline constexpr std::size_t kMaxQueuedReplies = 4096;
inline constexpr std::size_t kMaxQueuedReplyBytes = 64 * 1024 * 1024;
// After the peer's end of input, how long its remaining replies may take to leave before
// the connection is closed anyway (a peer that half-closes and never reads).
inline constexpr std::chrono::seconds kDrainTimeout{30};

// The socket's executor must be a strand of `io`: every step of the connection runs on it.
// Dispatched calls run on `io` itself.
void serve_conn(asio::local::stream_protocol::socket socket, asio::io_context& io, std::shared_ptr<Backend> backend,
                std::shared_ptr<Tokens> tokens);
void serve_conn(asio::ip::tcp::socket socket, asio::io_context& io, std::shared_ptr<Backend> backend,
                std::shared_ptr<Tokens> tokens);

}  // namespace kivo::control::server
