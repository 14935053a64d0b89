#pragma once
// Where the control server and its clients meet: the private control directory, the
// socket path (with a private fallback under /tmp when the normal one is too long), the
// endpoint file "endpoint.json", the text form of an endpoint, connection tokens, and the
// resolution of a client's target from the terminal environment or the endpoint file.
// Everything is synchronous file-system work; nothing is kept between calls, so every
// resolution sees the environment and the endpoint file as they are at that moment.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/address.hpp>

#include "platform/expected.hpp"

namespace kivo::control::discovery {

inline constexpr std::string_view kAppIdentifier = "com.tarnwick.kivo";
inline constexpr std::string_view kControlFolder = "control";
inline constexpr std::string_view kEndpointFileName = "endpoint.json";
// Unix socket addresses hold 108 bytes; staying at 100 leaves room on every system.
inline constexpr std::size_t kMaxDirectSocketPath = 100;
// Private fallback folders tried when /tmp/kivo-<uid> cannot be trusted.
inline constexpr int kFallbackFolderAttempts = 8;
inline constexpr std::uint32_t kEndpointFileMode = 0600;
inline constexpr std::uint32_t kPrivateDirMode = 0700;

// Where a control server can be reached.
struct Endpoint {
  enum class Kind { unix_socket, tcp };
  Kind kind = Kind::unix_socket;
  std::filesystem::path path;  // Unix socket
  asio::ip::address address;   // TCP, always loopback
  std::uint16_t port = 0;      // TCP

  static Endpoint unix_socket(std::filesystem::path path);
  static Endpoint tcp(asio::ip::address address, std::uint16_t port);

  // "unix:{path}" or "tcp:{address}:{port}" (IPv6 in square brackets).
  std::string text() const;
  // Reads the text form; a bare absolute path is a Unix socket.
  static Result<Endpoint> parse(std::string_view text);

  bool operator==(const Endpoint&) const = default;
};

// Loopback: IPv4 127.0.0.0/8 or exactly ::1 (an IPv4-mapped address does not count).
bool is_loopback(const asio::ip::address& address);

// The content of "endpoint.json".
struct EndpointFile {
  std::string endpoint;
  std::uint32_t pid = 0;
  std::string version;
  std::uint32_t protocol_version = 0;
  bool external = false;
  std::optional<std::string> token;  // only while outside agents are admitted

  bool operator==(const EndpointFile&) const = default;
};

// A client's resolved connection target.
struct Target {
  std::string token;
  std::optional<std::filesystem::path> control_dir;  // only for targets from a terminal
  Endpoint endpoint;
  bool from_terminal = false;
};

// KIVO_CONTROL_DIR when set and not empty, else {data home}/com.tarnwick.kivo/control.
// Reads the environment only.
std::filesystem::path control_dir();

// Where the server binds for process `pid`: {dir}/kivo-<pid>.sock when that fits in 100
// bytes, else a private folder under /tmp. Fails when no private folder can be had: the
// server then does not start rather than bind where others could interfere.
Result<std::filesystem::path> socket_path(const std::filesystem::path& dir, std::uint32_t pid);
// The same with another root than /tmp for the fallback folders.
Result<std::filesystem::path> socket_path_with(const std::filesystem::path& dir, std::uint32_t pid,
                                               const std::filesystem::path& fallback_root);

// 16 random bytes as 32 lowercase hex digits.
std::string random_token();

// Creates the folder with its missing parents and makes it 0700. A folder that is a link or
// belongs to another user is refused, never changed.
Status ensure_private_dir(const std::filesystem::path& path);
// Makes sure the path is a real folder (not a link), owned by this user, mode 0700.
Status ensure_owned_private_dir(const std::filesystem::path& path);

Status write_endpoint_file(const std::filesystem::path& dir, const EndpointFile& file);
Result<EndpointFile> read_endpoint_file(const std::filesystem::path& dir);

// Parses the bytes of an endpoint file; `where` names it in the error.
Result<EndpointFile> parse_endpoint_file(std::string_view bytes, const std::filesystem::path& where);

// Whether the recorded writer still runs (0 and negative ids always count as alive; a
// process of another user counts as alive).
bool writer_alive(std::uint32_t pid);

// Deletes an endpoint file whose writer is gone; anything unreadable is left alone.
void remove_stale_endpoint_file(const std::filesystem::path& dir);
// Deletes the endpoint file only while it still names `endpoint_text`.
void remove_endpoint_file_if_ours(const std::filesystem::path& dir, std::string_view endpoint_text);

// Reads KIVO_CONTROL_SOCKET, KIVO_CONTROL_TOKEN and the control directory as the environment
// has them now, then the endpoint file when the terminal's pair is not there.
Result<Target> resolve_target();
Result<Target> resolve_target_with(std::optional<std::string> socket, std::optional<std::string> token,
                                   const std::filesystem::path& dir);
Result<Target> resolve_file_target(const std::filesystem::path& dir);

}  // namespace kivo::control::discovery
