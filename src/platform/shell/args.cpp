/*
 * Builds the texts with which a command's arguments are refused. `invalid` puts a reason into the
 * common frame, and `missing` and `bytes_payload` go through it; `kind_of`, `invalid_type` and the
 * `detail` functions yield a bare reason, which the readers in the header hand to `invalid`.
 * Nothing here answers a call or keeps state.
 */
#include "platform/shell/args.hpp"

#include <exception>
#include <string>

#include <fmt/format.h>

namespace kivo {

namespace args {

std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing(std::string_view command, std::string_view key) {
  return invalid(command, key, fmt::format("command {} missing required key {}", command, key));
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return invalid(command, key,
                 fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
}

std::string missing(const shell::Invocation& call, std::string_view key) {
  return call.raw ? bytes_payload(call.name, key) : missing(call.name, key);
}

std::string kind_of(const shell::Json& v) {
  switch (v.type()) {
    case shell::Json::value_t::null: return "null";
    case shell::Json::value_t::boolean: return "boolean";
    case shell::Json::value_t::number_integer:
    case shell::Json::value_t::number_unsigned: return "integer";
    case shell::Json::value_t::number_float: return "floating point";
    case shell::Json::value_t::string: return "string";
    case shell::Json::value_t::array: return "sequence";
    case shell::Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const shell::Json& found, std::string_view expected) {
  // Without this case the text would name null twice, as kind and as value.
  if (found.is_null()) return fmt::format("invalid type: null, expected {}", expected);
  return fmt::format("invalid type: {} `{}`, expected {}", kind_of(found), found.dump(), expected);
}

namespace detail {
std::string conversion_reason(const std::exception& e) {
  std::string_view text = e.what();
  // "[json.exception.type_error.302] type must be string, but is number"
  if (text.starts_with("[json.exception.")) {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  // Copied because `text` only points into the exception's own storage.
  return std::string(text);
}

std::optional<std::string> unsigned_fault(const shell::Json& v, std::uint64_t max, std::string_view name) {
  // Asked first because `is_number_integer` also holds for unsigned values: 18446744073709551615
  // read as `int64_t` there would come out as -1.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= max) return std::nullopt;
    return fmt::format("invalid value: integer `{}`, expected {}", n, name);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest `uint64_t` and let
    // it pass for a u64.
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return std::nullopt;
    return fmt::format("invalid value: integer `{}`, expected {}", n, name);
  }
  // Whole floats are refused too: 2.0 gives "invalid type: floating point `2.0`, expected u8".
  if (v.is_number_float()) return fmt::format("invalid type: floating point `{}`, expected {}", v.dump(), name);
  // The library would read true as 1.
  return fmt::format("invalid type: {} `{}`, expected {}", v.type_name(), v.dump(), name);
}
}  // namespace detail

}  // namespace args

}  // namespace kivo
