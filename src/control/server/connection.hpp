#pragma once
// One accepted control connection: reads JSON-RPC requests a line at a time, answers
// "ping", "hello" and "actions.version" itself, refuses calls before "hello" or after its
// token was revoked, hands every other call to the back end without waiting for it, and
// writes the replies in completion order through one writer.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>

#include "control/server/backend.hpp"
#include "control/server/tokens.hpp"

namespace kivo::control::server {

// A request line longer than this closes the connection with "request too large".
inline constexpr std::size_t kLineCap = 16 * 1024 * 1024;
// Bytes taken from the socket per read.
inline constexpr std::size_t kReaderBuffer = 8192;
// A reply buffer that grew past this for one large answer is given back once written, so
// an idle connection holds no more than this between calls.
inline constexpr std::size_t kKeptWriteBuffer = 256 * 1024;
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

// Before "hello" a peer is nobody: it may buffer at most this much of an unfinished line
// (a hello is a few hundred bytes) and have this much of replies waiting, so connections
// that never authenticate cannot make the application hold their data.
inline constexpr std::size_t kPreHelloLineCap = 64 * 1024;
inline constexpr std::size_t kPreHelloReplyBytes = 64 * 1024;
// Connections of one server that have not said "hello" yet. A new connection past this
// many takes the place of the one that has waited longest, which is closed: unauthenticated
// peers cannot pile up, and idle ones cannot keep an agent that says hello at once (as
// agents do) from getting in. This many is far above what a busy machine has waiting at one
// moment.
inline constexpr std::size_t kMaxWaitingForHello = 64;
// How long a connection may stay without a successful "hello" before it is closed, so the
// waiting places above cannot be held for good.
inline constexpr std::chrono::seconds kHelloDeadline{30};

// What the connections of one server share: those waiting for "hello", oldest first.
class Admission {
 public:
  using Evict = std::function<void()>;
  using Place = std::uint64_t;

  // Takes a place for a new connection, whose `evict` closes it should a later one need the
  // place. When all kMaxWaitingForHello places are taken, the oldest waiter loses its place
  // and its `evict` is answered, to be run by the caller.
  std::pair<Place, Evict> enter(Evict evict);
  // Gives the place back (after "hello", or when the connection ends); a place already
  // taken by a newer connection is left alone.
  void leave(Place place);
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  Place next_ = 1;
  std::list<std::pair<Place, Evict>> queue_;
  std::unordered_map<Place, std::list<std::pair<Place, Evict>>::iterator> index_;
};

// The socket's executor must run one step at a time (a strand, or a loop with one thread):
// every step of the connection runs on it, and so does the back end's `list` and `call`
// up to where they hand their work on. `seat` is held until the connection is gone (its
// place on a shared loop).
void serve_conn(asio::local::stream_protocol::socket socket, std::shared_ptr<Backend> backend,
                std::shared_ptr<Tokens> tokens, std::shared_ptr<Admission> admission,
                std::shared_ptr<void> seat = nullptr);
void serve_conn(asio::ip::tcp::socket socket, std::shared_ptr<Backend> backend, std::shared_ptr<Tokens> tokens,
                std::shared_ptr<Admission> admission, std::shared_ptr<void> seat = nullptr);

}  // namespace kivo::control::server
