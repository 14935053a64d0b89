/*
 * Checks JSON values and converts them to C++ types, answering either the value or a refusal text.
 * A record reader first calls need_object and no_repeats, then fetches keys with member or
 * required and passes each value to an as_ function. These test the type before extracting, and
 * describe supplies the wording for the value they refuse.
 */
#include "forge/model/read.hpp"

#include <limits>

#include <fmt/format.h>

namespace kivo::forge::model {

// Scalars are named with their value, arrays and objects by kind only, so a refusal does not carry
// their contents.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return fmt::format("string {}", Json(v).dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Status no_repeats(const Where& w, std::span<const std::string_view> keys) {
  // Without notes from the strict reader there is nothing to compare, and the check passes.
  if (!w.dups) return {};
  for (const auto& d : *w.dups) {
    // Only repeats directly in this object count. One inside "end" is found when the nested reader
    // runs with `w / "end"`.
    if (d.object != w.at) continue;
    for (auto k : keys)
      if (d.key == k) return fail(fmt::format("duplicate field `{}`", d.key));
  }
  return {};
}

Result<std::string> as_string(const Json& v) {
  if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string", describe(v)));
  return v.get<std::string>();
}

Result<std::optional<std::string>> as_opt_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(as_string(v)));
}

Result<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return fail(fmt::format("invalid type: {}, expected a boolean", describe(v)));
  return v.get<bool>();
}

Result<std::uint64_t> as_u64(const Json& v) {
  // The unsigned test comes first because is_number_integer is also true for unsigned numbers, and
  // values above the int64 range would turn negative in the branch below.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return fail(fmt::format("invalid value: {}, expected u64", describe(v)));
  }
  return fail(fmt::format("invalid type: {}, expected u64", describe(v)));
}

// 4294967295 is accepted; 4294967296 and -1 are an invalid value, while 2.0 is an invalid type
// because it is a float.
Result<std::uint32_t> as_u32(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    bool negative = v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (!negative && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
      return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return fail(fmt::format("invalid value: {}, expected u32", describe(v)));
  }
  return fail(fmt::format("invalid type: {}, expected u32", describe(v)));
}

Result<std::vector<std::string>> as_strings(const Json& v) {
  if (!v.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", describe(v)));
  std::vector<std::string> out;
  out.reserve(v.size());
  // The first element that is not a string refuses the whole list.
  for (const auto& e : v) out.push_back(TRY(as_string(e)));
  return out;
}

Status need_object(const Json& v, std::string_view name) {
  if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected struct {}", describe(v), name));
  return {};
}

// The pointer leads into `o` and is good only while `o` lives unchanged. A key holding null gives
// a pointer to that null, not nullptr.
const Json* member(const Json& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// A key present with null counts as present; the conversion that follows decides whether null is
// allowed.
Result<const Json*> required(const Json& o, std::string_view key) {
  if (const Json* m = member(o, key)) return m;
  return fail(fmt::format("missing field `{}`", key));
}

// With the outbox states, "sent" gives "unknown variant `sent`, expected one of `draft`,
// `sending`, `failed`".
std::string unknown_variant(std::string_view given, std::span<const std::string_view> names) {
  std::string expected;
  if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  }
  return fmt::format("unknown variant `{}`, expected {}", given, expected);
}

// The match is exact, including case. Callers cast the index to an enum, so the names must follow
// the enum's order.
Result<std::size_t> as_variant(const Json& v, std::span<const std::string_view> names) {
  if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string", describe(v)));
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (s == names[i]) return i;
  return fail(unknown_variant(s, names));
}

}  // namespace kivo::forge::model
