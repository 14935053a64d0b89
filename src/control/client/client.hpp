#pragma once
// The blocking client of the control channel, used by the command line and the
// tool-protocol server from their own processes: one connection, "hello" with a token,
// then one request at a time, each waiting for its reply under a read time-out. Every
// failure becomes a protocol::RpcError with one of the channel's codes and a sentence for
// the agent or the user.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/discovery/discovery.hpp"
#include "control/protocol/protocol.hpp"

namespace kivo::control::client {

using nlohmann::json;

// A TCP connect that takes longer than this is given up (Unix sockets connect at once).
inline constexpr std::chrono::seconds kTcpConnectTimeout{3};
inline constexpr std::size_t kReaderBuffer = 8192;
// The server's 16 MiB line cap plus the line feed.
inline constexpr std::size_t kMaxReplyLine = 16 * 1024 * 1024 + 1;
// Added to each request's own time-out to give the read time-out.
inline constexpr std::chrono::seconds kReadMargin{10};
inline constexpr std::chrono::seconds kHelloTimeout{10};
inline constexpr std::chrono::seconds kVersionTimeout{10};
inline constexpr std::chrono::seconds kListTimeout{30};

// One connection's descriptor, Unix or TCP: the operations are the same on both.
class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}
  Stream(Stream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  static std::expected<Stream, std::error_code> connect(const discovery::Endpoint& endpoint);

  // Reads some bytes (0 at end of stream); a read interrupted by a signal is retried.
  std::expected<std::size_t, std::error_code> read_some(char* into, std::size_t size);
  // Reads what has arrived without waiting: try_again when nothing has.
  std::expected<std::size_t, std::error_code> read_ready(char* into, std::size_t size);
  // Writes every byte (never raising SIGPIPE).
  std::error_code write_all(std::string_view bytes);
  // The receive time-out; nothing waits forever. A zero duration is refused.
  std::error_code set_read_timeout(std::optional<std::chrono::milliseconds> timeout);
  // Ends the connection in both directions, waking a blocked read; errors are ignored.
  void shutdown_all();
  // A second handle to the same connection (a duplicated descriptor, closed on exec).
  std::expected<Stream, std::error_code> clone() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Another thread's way to end a client's connection, so its blocked request returns at once.
// It holds a second descriptor of the connection, which closes when the last copy goes.
class Canceller {
 public:
  explicit Canceller(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
  void cancel() { stream_->shutdown_all(); }

 private:
  std::shared_ptr<Stream> stream_;
};

// The result of "actions.list".
struct Listing {
  std::vector<json> actions;
  std::optional<std::string> warning;
  std::optional<std::int64_t> code;

  static Listing of(const json& result);
};

// The error of a failed connect: -32005, worded by where the target came from.
protocol::RpcError not_running(const discovery::Target& target, const std::error_code& error);

class Client {
 public:
  // Connects and says "hello"; a terminal's dead link falls back once to the endpoint file
  // of its control directory.
  static protocol::RpcResult<Client> connect(const discovery::Target& target, std::string_view client_name,
                                             std::optional<std::string> role = {});
  // One attempt, without the fallback.
  static protocol::RpcResult<Client> connect_once(const discovery::Target& target, std::string_view client_name,
                                                  std::optional<std::string> role = {});

  protocol::RpcResult<json> call(std::string_view action, json args, std::optional<std::string> window = {},
                                 std::optional<std::uint64_t> timeout_ms = {});
  protocol::RpcResult<Listing> list(std::optional<std::string> prefix = {}, std::optional<std::string> window = {});
  // The application's current actions version, or the empty text when it sent none.
  protocol::RpcResult<std::string> version();
  // Sends one request and waits for the reply with its id, at most `timeout` plus the margin
  // per read.
  protocol::RpcResult<json> request(std::string_view method, json params, std::chrono::milliseconds timeout);

  // The server's answer to "hello": server, version, protocolVersion and caller.
  const json& hello_answer() const { return hello_; }
  // A handle another thread can use to end this connection.
  protocol::RpcResult<Canceller> canceller();

 private:
  explicit Client(Stream stream) : stream_(std::move(stream)), buf_(kReaderBuffer) {}

  enum class LineEnd { line, eof };
  // One line without its line feed, at most kMaxReplyLine bytes, each wait for bytes at most
  // `wait` (timed_out after it).
  std::expected<LineEnd, std::error_code> read_line(std::string& line, std::chrono::milliseconds wait);
  // Waits until the connection has bytes to read or has ended, at most `wait`.
  std::error_code wait_readable(std::chrono::milliseconds wait);
  // Reads replies until the one with this id, each read waiting at most `timeout` plus the margin.
  protocol::RpcResult<json> await_reply(std::uint64_t id, std::chrono::milliseconds timeout);
  // The compact request line with its line feed.
  protocol::RpcResult<std::string> request_line(std::uint64_t id, std::string_view method, json params);

  Stream stream_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t next_id_ = 0;
  json hello_;
};

}  // namespace kivo::control::client
