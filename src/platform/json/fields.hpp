#pragma once
// Readers of one field of a stored JSON record, with the failure texts every record reader
// gives: "missing field `key`" and "invalid type for `key`: expected …".
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::fields {

// A string field that may be left out; null reads as left out.
inline Result<std::optional<std::string>> opt_string(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(fmt::format("invalid type for `{}`: expected a string", key));
  return std::optional<std::string>(it->get<std::string>());
}

// A string field that must be there; null reads as left out.
inline Result<std::string> req_string(const nlohmann::json& o, const char* key) {
  auto v = TRY(opt_string(o, key));
  if (!v) return fail(fmt::format("missing field `{}`", key));
  return std::move(*v);
}

// An unsigned integer field that must be there; a non-negative signed number is accepted.
inline Result<std::uint64_t> req_u64(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return fail(fmt::format("missing field `{}`", key));
  if (!it->is_number_unsigned()) {
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return fail(fmt::format("invalid type for `{}`: expected an unsigned integer", key));
  }
  return it->get<std::uint64_t>();
}

// Any value, or nothing when the field is left out or null.
inline std::optional<nlohmann::json> opt_value(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  return *it;
}

}  // namespace kivo::fields
