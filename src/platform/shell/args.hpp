#pragma once
// Reading a command's arguments, with one wording for every group.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo {

// Reading a command's arguments. Failures carry the router's wording:
// "invalid args `{key}` for command `{command}`: {reason}", the reason for a missing key
// being "command {command} missing required key {key}".
namespace args {

std::string invalid(std::string_view command, std::string_view key, std::string_view reason);
std::string missing(std::string_view command, std::string_view key);
// A call that came with a bytes payload has no argument object: every key it is asked for
// is refused with this reason rather than reported missing.
std::string bytes_payload(std::string_view command, std::string_view key);
// `missing` for a key the call does not hold, worded for a bytes payload when that is why.
std::string missing(const shell::Invocation& call, std::string_view key);
// The kind of a JSON value in the readers' words ("integer", "sequence", "map", ...).
std::string kind_of(const shell::Json& v);
// "invalid type: {kind} `{value}`, expected {expected}".
std::string invalid_type(const shell::Json& found, std::string_view expected);

// The refusal of a member of the call's arguments that holds a key given twice
// ("duplicate field `{key}`"), or nothing when it holds none.
inline std::optional<std::string> repeat_in(const shell::Invocation& call, std::string_view key) {
  for (const auto& [member, repeated] : call.repeated)
    if (member == key) return invalid(call.name, key, fmt::format("duplicate field `{}`", repeated));
  return std::nullopt;
}
// Answers the call with the refusal of its first member that holds a key given twice, for
// the shell's own commands, which read their arguments whole; false when none holds one.
inline bool refuse_repeats(shell::Invocation& call) {
  if (call.repeated.empty()) return false;
  const auto& [member, repeated] = call.repeated.front();
  call.responder->reject(invalid(call.name, member, fmt::format("duplicate field `{}`", repeated)));
  return true;
}
// The same as a failure, for a reader that finds the member `key` itself: every reader of
// an argument checks the member it reads, so a repeat in a member no reader asks for is
// ignored like the member.
inline Status unrepeated(const shell::Invocation& call, std::string_view key) {
  if (auto repeat = repeat_in(call, key)) return fail(std::move(*repeat));
  return {};
}

namespace detail {
// The reason of a failed conversion, without the JSON library's error-code prefix.
std::string conversion_reason(const std::exception& e);
// Why `v` is not an unsigned whole number of at most `max` ("u64", "u32", ... in `name`),
// or nothing when it is one. The JSON library would wrap -1 round, cut 1.5 down to 1 and
// turn 1e308 into anything at all.
std::optional<std::string> unsigned_fault(const shell::Json& v, std::uint64_t max, std::string_view name);

template <typename T>
constexpr bool kStrictUnsigned = std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>;

template <typename T>
constexpr std::string_view unsigned_name() {
  if constexpr (sizeof(T) == 1) return "u8";
  else if constexpr (sizeof(T) == 2) return "u16";
  else if constexpr (sizeof(T) == 4) return "u32";
  else return "u64";
}

template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// What a plain value of type T is called in a type mismatch ("a string", "i64", ...), or
// nothing for a type whose own reader words its failures.
template <typename T>
constexpr std::string_view expected_name() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? "f32" : "f64";
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) return sizeof(T) == 4 ? "i32" : "i64";
  else if constexpr (is_vector<T>::value) return "a sequence";
  else return "";
}

// Whether `v` has the JSON type a T is read from (the library would read true as 1, cut
// 1.5 down to 1, and its own message names neither the value nor what was expected).
template <typename T>
bool fits(const shell::Json& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.is_string();
  else if constexpr (std::is_same_v<T, bool>) return v.is_boolean();
  else if constexpr (std::is_floating_point_v<T>) return v.is_number();
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) return v.is_number_integer();
  else if constexpr (is_vector<T>::value) return v.is_array();
  else return true;
}

template <typename T>
Result<T> convert(const shell::Invocation& call, std::string_view key, const shell::Json& v) {
  if constexpr (kStrictUnsigned<T>) {
    if (auto fault = unsigned_fault(v, std::numeric_limits<T>::max(), unsigned_name<T>()))
      return fail(invalid(call.name, key, *fault));
  } else if constexpr (!expected_name<T>().empty()) {
    if (!fits<T>(v)) return fail(invalid(call.name, key, invalid_type(v, expected_name<T>())));
  }
  // An element of a list is worded as the value itself would be: "invalid type: integer
  // `1`, expected a string" rather than the library's "type must be string, but is number".
  if constexpr (is_vector<T>::value) {
    using E = typename T::value_type;
    for (const auto& item : v) {
      if constexpr (kStrictUnsigned<E>) {
        if (auto fault = unsigned_fault(item, std::numeric_limits<E>::max(), unsigned_name<E>()))
          return fail(invalid(call.name, key, *fault));
      } else if constexpr (!expected_name<E>().empty()) {
        if (!fits<E>(item)) return fail(invalid(call.name, key, invalid_type(item, expected_name<E>())));
      }
    }
  }
  try {
    return v.template get<T>();
  } catch (const std::exception& e) {
    return fail(invalid(call.name, key, conversion_reason(e)));
  }
}
}  // namespace detail

// A key that must be present and not null. A null given for a typed key is a value of the
// wrong type, and the reason names it; only a key left out is missing.
template <typename T>
Result<T> required(const shell::Invocation& call, std::string_view key) {
  if (call.raw) return fail(bytes_payload(call.name, key));
  const auto& a = call.args;
  // A payload that is not an object holds no key: the argument is missing.
  if (!a.is_object()) return fail(missing(call.name, key));
  auto it = a.find(key);
  if (it == a.end()) return fail(missing(call.name, key));
  if (auto repeat = repeat_in(call, key)) return fail(std::move(*repeat));
  if (it->is_null()) {
    if constexpr (detail::kStrictUnsigned<T>) return fail(invalid(call.name, key, invalid_type(*it, detail::unsigned_name<T>())));
    else if constexpr (!detail::expected_name<T>().empty()) return fail(invalid(call.name, key, invalid_type(*it, detail::expected_name<T>())));
    else return fail(missing(call.name, key));
  }
  return detail::convert<T>(call, key, *it);
}

// A key that must be given, its value as it is: a null is passed on for the caller's own
// reader, which refuses it in its own words.
inline Result<shell::Json> given(const shell::Invocation& call, std::string_view key) {
  if (call.raw) return fail(bytes_payload(call.name, key));
  const auto& a = call.args;
  if (!a.is_object()) return fail(missing(call.name, key));
  auto it = a.find(key);
  if (it == a.end()) return fail(missing(call.name, key));
  if (auto repeat = repeat_in(call, key)) return fail(std::move(*repeat));
  return *it;
}

// A key that may be missing or null (the interface sends left-out values as null).
template <typename T>
Result<std::optional<T>> optional(const shell::Invocation& call, std::string_view key) {
  if (call.raw) return fail(bytes_payload(call.name, key));
  const auto& a = call.args;
  // A payload that is not an object gives no optional argument.
  if (!a.is_object()) return std::optional<T>{};
  auto it = a.find(key);
  if (it == a.end()) return std::optional<T>{};
  if (auto repeat = repeat_in(call, key)) return fail(std::move(*repeat));
  if (it->is_null()) return std::optional<T>{};
  auto v = detail::convert<T>(call, key, *it);
  if (!v) return fail(std::move(v).error());
  return std::optional<T>(std::move(*v));
}

// Other names for `required` and `optional`, which refuse a bytes payload themselves.
template <typename T>
Result<T> need(const shell::Invocation& call, std::string_view key) {
  return required<T>(call, key);
}
template <typename T>
Result<std::optional<T>> maybe(const shell::Invocation& call, std::string_view key) {
  return optional<T>(call, key);
}

// Rejects the call with the failure of `result` and answers true when it failed, so that
// a matcher can write `if (args::rejected(call, root)) return true;`.
template <typename T>
bool rejected(shell::Invocation& call, const Result<T>& result) {
  if (result) return false;
  call.responder->reject(result.error());
  return true;
}

}  // namespace args
}  // namespace kivo
