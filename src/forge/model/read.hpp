#pragma once
// Reading the code-host model's records: accessors that never throw and answer the record
// readers' refusals ("missing field `{}`", "duplicate field `{}`", "invalid type: {}, expected
// {}", "invalid value: {}, expected {}", "unknown variant `{}`, expected {}"). Keys given
// twice are known only from the strict reader, which notes them by the object that holds
// them; values from other readers carry no such notes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/json/strict.hpp"

namespace kivo::forge::model {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Where a value stands in the document it was read from, with the document's repeated keys.
struct Where {
  const std::vector<kivo::json::DuplicateKey>* dups = nullptr;
  Json::json_pointer at = Json::json_pointer("");
  Where operator/(std::string_view key) const { return {dups, at / std::string(key)}; }
  Where operator/(std::size_t index) const { return {dups, at / index}; }
};

// How a value is named in a refusal: "null", "string \"x\"", "integer `5`", "map" and so on.
std::string describe(const Json& v);

// Fails with "duplicate field `k`" when one of `keys` is given twice directly in the object.
Status no_repeats(const Where& w, std::span<const std::string_view> keys);

Result<std::string> as_string(const Json& v);
Result<std::optional<std::string>> as_opt_string(const Json& v);  // null reads as absent
Result<bool> as_bool(const Json& v);
Result<std::uint64_t> as_u64(const Json& v);
Result<std::uint32_t> as_u32(const Json& v);
Result<std::vector<std::string>> as_strings(const Json& v);

// An object, or "invalid type: …, expected struct {name}".
Status need_object(const Json& v, std::string_view name);
// The member, or nothing when the key is absent.
const Json* member(const Json& o, std::string_view key);
// The member, or "missing field `key`".
Result<const Json*> required(const Json& o, std::string_view key);

// Exactly one of `names` (declaration order); the index.
Result<std::size_t> as_variant(const Json& v, std::span<const std::string_view> names);
// "unknown variant `x`, expected one of `a`, `b`" (serde's wording for one and two names too).
std::string unknown_variant(std::string_view given, std::span<const std::string_view> names);

}  // namespace kivo::forge::model
