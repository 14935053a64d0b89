#pragma once
// One fuzz input through the control channel's line reader and JSON-RPC envelope: the real
// connection code on one end of a socket pair, or the tool-protocol server's transport on
// a pair of pipes. The first byte chooses which; the rest is what the peer sends. Whatever
// the input, every line that comes back must be one JSON-RPC message (or a batch of them),
// and the input must end the session rather than hang it.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "control/mcp/mcp.hpp"
#include "control/server/backend.hpp"
#include "control/server/connection.hpp"
#include "control/server/tokens.hpp"
#include "platform/json/json.hpp"

namespace kivo::fuzz {

// The token the seeds say hello with.
inline constexpr const char* kFuzzToken = "0123456789abcdef0123456789abcdef";

// Answers at once: the envelope and the reader are under test, not the actions.
class EchoBackend : public control::server::Backend {
 public:
  void list(const control::protocol::Caller&, const control::protocol::ListParams&, control::server::Cancel,
            control::server::Completion done) override {
    done(nlohmann::json{{"actions", nlohmann::json::array()}});
  }
  void call(const control::protocol::Caller&, const control::protocol::CallParams& p, std::chrono::milliseconds,
            control::server::Cancel, control::server::Completion done) override {
    done(p.args);
  }
  std::string actions_version() override { return "fuzz"; }
};

// Whether one line of output is a JSON-RPC answer or notification (or a batch of them).
inline std::optional<std::string> check_line(std::string_view line) {
  nlohmann::json v;
  try {
    v = kivo::json::parse_text(line);
  } catch (const std::exception& e) {
    return "an answer that is not JSON: " + std::string(line.substr(0, 200));
  }
  auto one = [](const nlohmann::json& m) {
    return m.is_object() && m.value("jsonrpc", "") == "2.0" &&
           (m.contains("result") || m.contains("error") || m.contains("method"));
  };
  if (v.is_array()) {
    if (v.empty()) return "an empty batch answer";
    for (const auto& m : v)
      if (!one(m)) return "a batch member that is not an answer: " + m.dump();
    return std::nullopt;
  }
  if (!one(v)) return "an answer that is not JSON-RPC: " + v.dump();
  return std::nullopt;
}

// Writes all of `bytes` then ends the writing side; on a thread, so a peer that stops
// reading cannot stall the caller.
inline std::thread feed(int fd, std::string bytes, bool is_socket) {
  return std::thread([fd, bytes = std::move(bytes), is_socket] {
    std::string_view rest(bytes);
    while (!rest.empty()) {
      ssize_t n = is_socket ? ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL) : ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (is_socket) ::shutdown(fd, SHUT_WR);
    else ::close(fd);
  });
}

// Reads until the end of the stream and checks every line.
inline std::optional<std::string> drain(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t start = 0;
  while (start < out.size()) {
    auto lf = out.find('\n', start);
    if (lf == std::string::npos) return "an answer without a final line feed";
    if (auto fault = check_line(std::string_view(out).substr(start, lf - start))) return fault;
    start = lf + 1;
  }
  return std::nullopt;
}

inline std::optional<std::string> control_input(std::string bytes) {
  static auto backend = std::make_shared<EchoBackend>();
  static auto tokens = [] {
    auto t = std::make_shared<control::server::Tokens>();
    t->insert(kFuzzToken, control::server::Grant{std::nullopt, std::nullopt, control::protocol::CallerKind::external});
    return t;
  }();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "socketpair failed";
  asio::io_context io;
  asio::local::stream_protocol::socket sock(asio::make_strand(io));
  sock.assign(asio::local::stream_protocol(), fds[0]);
  control::server::serve_conn(std::move(sock), backend, tokens,
                              std::make_shared<control::server::Admission>());
  std::thread runner([&io] { io.run(); });
  auto writer = feed(fds[1], std::move(bytes), true);
  auto fault = drain(fds[1]);
  writer.join();
  runner.join();
  ::close(fds[1]);
  return fault;
}

inline std::optional<std::string> mcp_input(std::string bytes) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return "pipe failed";
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  control::mcp::McpConfig config;
  config.poll = std::chrono::hours(1);
  config.resolver = [] { return Result<control::discovery::Target>(fail("no application while fuzzing")); };
  auto writer = feed(in[1], std::move(bytes), false);
  std::thread server([&] {
    control::mcp::serve(in[0], out[1], config);
    ::close(out[1]);
  });
  auto fault = drain(out[0]);
  writer.join();
  server.join();
  ::close(in[0]);
  ::close(out[0]);
  return fault;
}

// One input: the first byte picks the control socket (even) or the tool-protocol server (odd).
inline std::optional<std::string> one_input(std::string_view data) {
  if (data.empty()) return std::nullopt;
  const bool mcp = static_cast<unsigned char>(data[0]) & 1;
  std::string rest(data.substr(1));
  return mcp ? mcp_input(std::move(rest)) : control_input(std::move(rest));
}

}  // namespace kivo::fuzz
