/*
 * Converts between JSON-RPC messages and typed records, in both directions. The read functions run
 * a Fields over the params, which holds the first error and makes later lookups come back empty,
 * so a reader checks for it once before returning its record. Replies are either built as JSON
 * values or appended straight to a string by ReplyWriter, and into_result unwraps them again into
 * a result or an RpcError. call_timeout_for works out how long a call may take.
 */
#include "control/protocol/protocol.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "control/protocol/text.hpp"

namespace kivo::control::protocol {
namespace {

// A short description of a value in a reader's message, e.g. "integer `5`" or "map".
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    // compact supplies the quotes and escapes, and replaces broken UTF-8, so a damaged text still
    // yields a message.
    case json::value_t::string: return fmt::format("string {}", compact(v));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// A number 5 where a text belongs gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// Reads a whole record field by field. Every reader starts by requiring an object and
// refusing a key given twice; the first failure wins.
class Fields {
 public:
  // A parsed object cannot show that a key was repeated, so the caller passes that key in
  // `duplicate`. The type check comes first: for params that are no object, a duplicate is not
  // reported.
  Fields(const json& params, std::string_view record, std::optional<std::string_view> duplicate)
      : params_(params) {
    if (!params.is_object())
      error_ = invalid_type(params, fmt::format("struct {}", record));
    else if (duplicate)
      error_ = duplicate_field(*duplicate);
  }

  // Null means either that the key is absent or that an error is already held; error() tells the
  // two apart. A member holding JSON null is found and gives a non-null pointer.
  const json* find(std::string_view key) const {
    if (error_) return nullptr;
    auto it = params_.find(key);
    return it == params_.end() ? nullptr : &*it;
  }

  // A string or null member.
  std::optional<std::string> opt_string(std::string_view key) {
    const json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
      error_ = invalid_type(*v, "a string");
      return std::nullopt;
    }
    return v->get<std::string>();
  }

  // An unsigned integer (no fraction or exponent) within `max`, or null.
  std::optional<std::uint64_t> opt_unsigned(std::string_view key, std::uint64_t max, std::string_view name) {
    // With a u32 limit, 4294967296 and -1 are reported as invalid values, while 5.0 is an invalid
    // type because it was written with a fraction.
    const json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    // Values built in code may hold a non-negative number as signed; the reader's own
    // output keeps them unsigned.
    if (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
      auto n = v->get<std::uint64_t>();
      if (n <= max) return n;
      error_ = fmt::format("invalid value: integer `{}`, expected {}", n, name);
    } else if (v->is_number_integer()) {
      error_ = fmt::format("invalid value: integer `{}`, expected {}", v->get<std::int64_t>(), name);
    } else {
      error_ = invalid_type(*v, name);
    }
    return std::nullopt;
  }

  // A lookup also comes back empty after an earlier error, so that error must not be replaced by
  // "missing field".
  void missing(std::string_view key) {
    if (!error_) error_ = fmt::format("missing field `{}`", key);
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  // Held by reference, so the params must outlive the reader.
  const json& params_;
  std::optional<std::string> error_;
};

}  // namespace

RpcError RpcError::make(std::int64_t code, std::string message) { return RpcError{code, std::move(message), {}}; }

RpcError RpcError::invalid_params(std::string message) { return make(kInvalidParams, std::move(message)); }

json RpcError::to_json() const {
  json out = {{"code", code}, {"message", message}};
  if (data) out["data"] = *data;
  return out;
}

// Members other than the three read here are ignored, and a null `data` counts as none.
Result<RpcError> RpcError::from_json(const json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct RpcError"));
  auto code = value.find("code");
  if (code == value.end()) return fail("missing field `code`");
  if (code->is_number_unsigned()) {
    // Codes are signed, and a larger unsigned number would wrap to a negative one:
    // 9223372036854775808 is refused. Negative codes take the other branch and need no range
    // check.
    if (code->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(fmt::format("invalid value: integer `{}`, expected i64", code->get<std::uint64_t>()));
  } else if (!code->is_number_integer()) {
    return fail(invalid_type(*code, "i64"));
  }
  auto message = value.find("message");
  if (message == value.end()) return fail("missing field `message`");
  if (!message->is_string()) return fail(invalid_type(*message, "a string"));
  RpcError out{code->get<std::int64_t>(), message->get<std::string>(), {}};
  if (auto data = value.find("data"); data != value.end() && !data->is_null()) out.data = *data;
  return out;
}

std::string_view to_string(CallerKind kind) { return kind == CallerKind::terminal ? "terminal" : "external"; }

// Null is a success without a kind, whereas an unknown text is a failure.
Result<std::optional<CallerKind>> caller_kind_from_json(const json& value) {
  if (value.is_null()) return std::optional<CallerKind>{};
  if (!value.is_string()) return fail(invalid_type(value, "a caller kind"));
  const auto& s = value.get_ref<const std::string&>();
  if (s == "terminal") return std::optional{CallerKind::terminal};
  if (s == "external") return std::optional{CallerKind::external};
  return fail(fmt::format("unknown variant `{}`, expected `terminal` or `external`", s));
}

// Unset members are left out instead of being written as null.
json Caller::to_json() const {
  json out = {{"kind", to_string(kind)}};
  if (window) out["window"] = *window;
  if (pty) out["pty"] = *pty;
  if (client) out["client"] = *client;
  if (role) out["role"] = *role;
  return out;
}

// An external caller is labelled as outside even if it has a window. For a client "Bot" in a
// terminal with window "main" the label is "Bot (terminal main)".
std::string Caller::label() const {
  std::string name = client ? *client : std::string("Agent");
  if (kind == CallerKind::external) return name + " (outside kivo)";
  if (window) return fmt::format("{} (terminal {})", name, *window);
  return name + " (kivo terminal)";
}

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

Result<Hello> read_hello(const json& params, std::optional<std::string_view> duplicate) {
  Fields f(params, "Hello", duplicate);
  Hello out;
  // The limit passed here is what makes the narrowing cast lossless. An absent or null version
  // leaves the record's default.
  if (auto v = f.opt_unsigned("protocolVersion", std::numeric_limits<std::uint32_t>::max(), "u32"))
    out.protocol_version = static_cast<std::uint32_t>(*v);
  out.client = f.opt_string("client");
  out.role = f.opt_string("role");
  // The token may be absent but not null: unlike `client` and `role`, a null is refused as an
  // invalid type.
  if (const json* token = f.find("token")) {
    if (token->is_string())
      out.token = token->get<std::string>();
    else if (!f.error())
      return fail(invalid_type(*token, "a string"));
  }
  if (f.error()) return fail(*f.error());
  return out;
}

Result<ListParams> read_list_params(const json& params, std::optional<std::string_view> duplicate) {
  Fields f(params, "ListParams", duplicate);
  ListParams out;
  out.prefix = f.opt_string("prefix");
  out.window = f.opt_string("window");
  if (f.error()) return fail(*f.error());
  return out;
}

Result<CallParams> read_call_params(const json& params, std::optional<std::string_view> duplicate) {
  Fields f(params, "CallParams", duplicate);
  CallParams out;
  // The only required field. A null action is an invalid type, not a missing field.
  const json* action = f.find("action");
  if (action && action->is_string()) {
    out.action = action->get<std::string>();
  } else if (action) {
    if (!f.error()) return fail(invalid_type(*action, "a string"));
  } else {
    f.missing("action");
  }
  // Taken as it stands, whatever its JSON type; checking arguments is left to others.
  if (const json* args = f.find("args")) out.args = *args;
  out.window = f.opt_string("window");
  out.timeout_ms = f.opt_unsigned("timeoutMs", std::numeric_limits<std::uint64_t>::max(), "u64");
  if (f.error()) return fail(*f.error());
  return out;
}

json request(std::uint64_t id, std::string_view method, json params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

json ok(const json& id, json result) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

json err(const json& id, const RpcError& error) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", error.to_json()}};
}

// An `error` member wins over `result`, even when it is null. An error that does not read as an
// RpcError becomes kFailed with its JSON text as message, and a reply with neither member is a
// success with null.
RpcResult<json> into_result(const json& reply) {
  if (!reply.is_object()) return json(nullptr);
  if (auto e = reply.find("error"); e != reply.end()) {
    auto read = RpcError::from_json(*e);
    if (read) return std::unexpected(std::move(*read));
    return std::unexpected(RpcError::make(kFailed, compact(*e)));
  }
  if (auto r = reply.find("result"); r != reply.end()) return *r;
  return json(nullptr);
}

// Moves a large result out of the reply instead of copying it. Every other case goes to the const
// overload, so both give the same answer.
RpcResult<json> into_result(json&& reply) {
  if (reply.is_object() && !reply.contains("error"))
    if (auto r = reply.find("result"); r != reply.end()) return std::move(*r);
  return into_result(std::as_const(reply));
}

// An explicit time-out wins over the action's own `timeoutMs` in args, and the default applies
// when neither gives one. An explicit 0 ends as 1 ms, but a 0 inside args falls back to the
// default.
std::chrono::milliseconds call_timeout_for(std::optional<std::uint64_t> timeout_ms, const json& args) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t t = kDefaultCallTimeoutMs;
  if (timeout_ms) {
    t = *timeout_ms;
  } else if (args.is_object()) {
    auto it = args.find("timeoutMs");
    if (it != args.end() && it->is_number()) {
      // The action's own time-out, truncated and saturating; zero or negative is none.
      std::uint64_t own = 0;
      if (it->is_number_unsigned()) {
        own = it->get<std::uint64_t>();
      } else if (it->is_number_integer()) {
        own = static_cast<std::uint64_t>(std::max<std::int64_t>(it->get<std::int64_t>(), 0));
      } else {
        // 1500.9 becomes 1500, and 0.4 becomes 0 and so counts as none. The range is tested before
        // the cast because converting a double that does not fit is undefined.
        double x = it->get<double>();
        // 2^64 as a double: anything at or above it saturates.
        own = x >= 18446744073709551616.0 ? kMax : x > 0 ? static_cast<std::uint64_t>(x) : 0;
      }
      if (own > 0) {
        // The floor is applied before the margin, so the call waits longer than the action's own
        // time-out unless the cap below cuts it. Comparing against the maximum less the margin
        // keeps the sum from wrapping.
        std::uint64_t base = std::max(own, kActionTimeoutFloorMs);
        t = base > kMax - kActionTimeoutMarginMs ? kMax : base + kActionTimeoutMarginMs;
      }
    }
  }
  // Applied last, so it also bounds explicit and saturated values.
  if (t > kMaxCallTimeoutMs) t = kMaxCallTimeoutMs;
  if (t == 0) t = 1;
  return std::chrono::milliseconds(t);
}

// One line without spaces. Invalid UTF-8 is replaced, where the library's default handler would
// throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Both the reference and the serializer's adapter point at `out`, which must outlive the writer.
// Text is appended; nothing is cleared.
ReplyWriter::ReplyWriter(std::string& out)
    : out_(out), writer_(nlohmann::detail::output_adapter<char>(out), ' ', json::error_handler_t::replace) {}

// The same settings as compact: no indentation, and non-ASCII text left as UTF-8.
void ReplyWriter::value(const json& v) { writer_.dump(v, false, false, 0); }

// The envelopes' keys in the order the sorted object writes them.
void ReplyWriter::ok(const json& id, const json& result) {
  // Literals and values go to the same string, so the order of these statements is the output. Id
  // 7 with an empty object gives {"id":7,"jsonrpc":"2.0","result":{}}, the text that compact makes
  // of the free function ok.
  out_ += R"({"id":)";
  value(id);
  out_ += R"(,"jsonrpc":"2.0","result":)";
  value(result);
  out_ += '}';
}

void ReplyWriter::err(const json& id, const RpcError& error) {
  // `error` sorts before `id`, so it leads here, while `result` comes last in a success.
  out_ += R"({"error":)";
  value(error.to_json());
  out_ += R"(,"id":)";
  value(id);
  out_ += R"(,"jsonrpc":"2.0"})";
}

}  // namespace kivo::control::protocol
