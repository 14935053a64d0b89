#pragma once
// The control channel's shared vocabulary: JSON-RPC 2.0 requests and replies (one compact
// JSON object per line), the channel's error record and codes, the parameter records of
// "hello", "actions.list" and "actions.call", the caller record a "hello" establishes, and
// the rule that turns a call into its time-out. Everything here is pure and thread-safe.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::control::protocol {

using json = nlohmann::json;

// The control protocol this build speaks; "hello" refuses only newer clients.
inline constexpr std::uint32_t PROTOCOL_VERSION = 1;

// Error codes. The standard JSON-RPC ones keep their meaning; ours lie in -32000..-32009.
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kFailed = -32000;
inline constexpr std::int64_t kUnauthorized = -32001;
inline constexpr std::int64_t kUnknownAction = -32002;
inline constexpr std::int64_t kPausedByUser = -32003;
inline constexpr std::int64_t kTimedOut = -32004;
inline constexpr std::int64_t kUnreachable = -32005;
inline constexpr std::int64_t kWindowGone = -32006;
inline constexpr std::int64_t kPaused = -32009;

// The words with which a call that lost its window's page while it ran ends: the page may
// have done the work before it went, so the agent has to look before it asks again. Clients
// tell such an ending, whatever its code, by these words.
inline constexpr std::string_view kMayHaveRun = "the call may have run: check whether it took effect before retrying it";

// Action call time-outs, in milliseconds.
inline constexpr std::uint64_t kDefaultCallTimeoutMs = 150'000;
// An action that names its own time-out gets at least this long before the margin...
inline constexpr std::uint64_t kActionTimeoutFloorMs = 120'000;
// ...plus this margin, so the interface times out first and reports why.
inline constexpr std::uint64_t kActionTimeoutMarginMs = 30'000;
// No call may hold a connection slot longer than fifteen minutes.
inline constexpr std::uint64_t kMaxCallTimeoutMs = 900'000;

// The channel's error.
struct RpcError {
  std::int64_t code = kFailed;
  std::string message;
  std::optional<json> data;  // left out of the JSON when absent

  static RpcError make(std::int64_t code, std::string message);
  static RpcError invalid_params(std::string message);

  // {"code", "message"} plus "data" when present.
  json to_json() const;
  // Reads an error object: "code" (integer) and "message" (string) required, "data"
  // optional, other members ignored.
  static Result<RpcError> from_json(const json& value);

  bool operator==(const RpcError&) const = default;
};

template <typename T>
using RpcResult = std::expected<T, RpcError>;

// How a caller reached the application.
enum class CallerKind { terminal, external };
std::string_view to_string(CallerKind kind);
// Accepts "terminal", "external" and null (no kind); any other value fails.
Result<std::optional<CallerKind>> caller_kind_from_json(const json& value);

// Who is calling: built by "hello", kept by the connection, passed with every call.
struct Caller {
  CallerKind kind = CallerKind::terminal;
  std::optional<std::string> window;
  std::optional<std::string> pty;
  std::optional<std::string> client;
  std::optional<std::string> role;

  // "kind" and the optional members that are present (absent ones are left out).
  json to_json() const;
  // The text the activity log shows for this caller.
  std::string label() const;

  bool operator==(const Caller&) const = default;
};

// Params of "hello".
struct Hello {
  std::optional<std::uint32_t> protocol_version;
  std::optional<std::string> client;
  std::optional<std::string> role;
  std::string token;  // a missing token reads as the empty text
};

// Params of "actions.list".
struct ListParams {
  std::optional<std::string> prefix;
  std::optional<std::string> window;
  bool operator==(const ListParams&) const = default;
};

// Params of "actions.call".
struct CallParams {
  std::string action;
  json args;  // null when missing
  std::optional<std::string> window;
  std::optional<std::uint64_t> timeout_ms;
};

// Record readers. Members not listed are ignored; a member of the wrong type, a missing
// required member or a member given twice (`duplicate`, found by the strict reader) makes
// the record unreadable, with the reader's description of the problem.
Result<Hello> read_hello(const json& params, std::optional<std::string_view> duplicate = {});
Result<ListParams> read_list_params(const json& params, std::optional<std::string_view> duplicate = {});
Result<CallParams> read_call_params(const json& params, std::optional<std::string_view> duplicate = {});

// The reader's description of a key given twice.
std::string duplicate_field(std::string_view key);

// {"id", "jsonrpc": "2.0", "method", "params"}.
json request(std::uint64_t id, std::string_view method, json params);
// {"id", "jsonrpc": "2.0", "result"}.
json ok(const json& id, json result);
// {"id", "jsonrpc": "2.0", "error"}.
json err(const json& id, const RpcError& error);

// A reply's result, or the error it carries. An "error" member wins over "result"; an
// error member that is not an error object becomes -32000 with its JSON text; a reply
// without either gives null.
RpcResult<json> into_result(const json& reply);
// The same, taking the result out of a reply no longer needed rather than copying it.
RpcResult<json> into_result(json&& reply);

// The time-out of an action call: `timeout_ms` when given, otherwise derived from the
// arguments' own "timeoutMs", otherwise the default; always within 1 ms..15 min.
std::chrono::milliseconds call_timeout_for(std::optional<std::uint64_t> timeout_ms, const json& args);

// Compact JSON text, with any malformed UTF-8 replaced rather than refused, so a reply can
// always be written.
std::string compact(const json& value);

// Writes replies into the end of one buffer it stays bound to, exactly as
// compact(ok(id, result)) and compact(err(id, error)) read, without building the envelope
// or copying the text once more. One writer serves every reply of a connection: setting a
// writer up costs more than writing a small reply.
class ReplyWriter {
 public:
  explicit ReplyWriter(std::string& out);
  void ok(const json& id, const json& result);
  void err(const json& id, const RpcError& error);

 private:
  void value(const json& v);

  std::string& out_;
  nlohmann::detail::serializer<json> writer_;
};

}  // namespace kivo::control::protocol
