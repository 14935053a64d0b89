#pragma once
// Readers of one field of a stored JSON record, with the failure texts every record reader
// gives: "missing field `key`" and "invalid type for `key`: expected …".
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/json/json.hpp"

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

// --- Record readers in the JSON reader's standard words ------------------------------------
// Records are read from an object, or from an array of their members in declaration order.
// A text is read with json::parse_unique_keys first, so a key given twice is refused there
// ("duplicate field `key`"); what reaches these readers holds each key once.

// How a value is named in "invalid type: {}, expected {}": `string "x"`, `integer `5``,
// `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`.
inline std::string unexpected(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string:
      return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}
inline std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(v), expected);
}
inline std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
inline std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
inline std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}
inline std::string unknown_variant(std::string_view got, std::string_view expected) {
  return fmt::format("unknown variant `{}`, expected {}", got, expected);
}

// The members of one record, by their position in the declaration order. `at(i)` is the
// member's value, or null when the object lacks the key or the array ends before it.
class Members {
 public:
  // `what` names the record in a type failure ("struct TabInfo"); `names` are the keys in
  // declaration order; `required` how many leading members an array must hold.
  static Result<Members> of(const nlohmann::json& v, std::string_view what, std::initializer_list<const char*> names,
                            std::size_t required) {
    Members m;
    m.names_.assign(names.begin(), names.end());
    if (v.is_object()) {
      m.object_ = &v;
      return m;
    }
    if (v.is_array()) {
      if (v.size() < required)
        return fail(invalid_length(v.size(), fmt::format("{} with {} elements", what, m.names_.size())));
      // An array longer than the record is answered as the JSON reader answers extra elements.
      if (v.size() > m.names_.size()) return fail(invalid_length(v.size(), "fewer elements in array"));
      m.array_ = &v;
      return m;
    }
    return fail(invalid_type(v, what));
  }
  const nlohmann::json* at(std::size_t i) const {
    if (object_) {
      auto it = object_->find(names_[i]);
      return it == object_->end() ? nullptr : &*it;
    }
    return i < array_->size() ? &(*array_)[i] : nullptr;
  }
  const char* name(std::size_t i) const { return names_[i]; }

  // Typed readers: `req_*` fail with "missing field" when absent; `opt_*` take null as absent.
  Result<std::string> req_str(std::size_t i) const {
    auto v = at(i);
    if (!v) return fail(missing_field(names_[i]));
    if (!v->is_string()) return fail(invalid_type(*v, "a string"));
    return v->get<std::string>();
  }
  Result<std::optional<std::string>> opt_str(std::size_t i) const {
    auto v = at(i);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return fail(invalid_type(*v, "a string"));
    return std::optional<std::string>(v->get<std::string>());
  }
  Result<bool> req_bool(std::size_t i) const {
    auto v = at(i);
    if (!v) return fail(missing_field(names_[i]));
    if (!v->is_boolean()) return fail(invalid_type(*v, "a boolean"));
    return v->get<bool>();
  }
  Result<bool> opt_bool(std::size_t i, bool fallback = false) const {
    auto v = at(i);
    if (!v) return fallback;
    if (!v->is_boolean()) return fail(invalid_type(*v, "a boolean"));
    return v->get<bool>();
  }
  Result<double> req_f64(std::size_t i) const {
    auto v = at(i);
    if (!v) return fail(missing_field(names_[i]));
    if (!v->is_number()) return fail(invalid_type(*v, "f64"));
    return v->get<double>();
  }
  // An unsigned whole number of at most `max`.
  Result<std::optional<std::uint64_t>> opt_uint(std::size_t i, std::uint64_t max, std::string_view type) const {
    auto v = at(i);
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    auto n = uint_of(*v, max, type);
    if (!n) return fail(std::move(n).error());
    return std::optional<std::uint64_t>(*n);
  }
  Result<std::uint64_t> req_uint(std::size_t i, std::uint64_t max, std::string_view type) const {
    auto v = at(i);
    if (!v) return fail(missing_field(names_[i]));
    return uint_of(*v, max, type);
  }
  static Result<std::uint64_t> uint_of(const nlohmann::json& v, std::uint64_t max, std::string_view type) {
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n > max) return fail(fmt::format("invalid value: integer `{}`, expected {}", n, type));
      return n;
    }
    if (v.is_number_integer()) return fail(fmt::format("invalid value: integer `{}`, expected {}", v.dump(), type));
    return fail(invalid_type(v, type));
  }
  Result<std::vector<std::string>> opt_strings(std::size_t i) const {
    std::vector<std::string> out;
    auto v = at(i);
    if (!v) return out;
    if (!v->is_array()) return fail(invalid_type(*v, "a sequence"));
    for (const auto& e : *v) {
      if (!e.is_string()) return fail(invalid_type(e, "a string"));
      out.push_back(e.get<std::string>());
    }
    return out;
  }

 private:
  std::vector<const char*> names_;
  const nlohmann::json* object_ = nullptr;
  const nlohmann::json* array_ = nullptr;
};

// Reads a record from JSON text: the text must hold one value and nothing but white space
// after it; a key given twice anywhere is "duplicate field `key`". Every failure names where
// in the text it was found, "{} at line {} column {}": a fault of the JSON itself where the
// scanner stopped, a key given twice at the end of its second use, and a record the reader
// refuses at the end of the value, which is read whole before any of its members is looked at.
inline std::string at_position(std::string message, std::string_view text, std::size_t count) {
  auto at = json::position_after(text, count);
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

template <typename Read>
auto from_text(std::string_view text, Read read) -> decltype(read(std::declval<const nlohmann::json&>())) {
  auto parsed = json::parse_unique_keys(text);
  if (!parsed) {
    const auto& why = parsed.error();
    if (why.repeated) return fail(at_position(duplicate_field(why.repeated->key), text, why.repeated->end));
    if (why.read.too_deep) return fail(why.read.message);
    std::string message = why.read.message;
    // The scanner's own message leads with "parse error at line L, column C: "; the position
    // goes at the end here, as for every other failure of a record.
    if (auto colon = message.find(": "); why.read.line && colon != std::string::npos) message.erase(0, colon + 2);
    return fail(at_position(std::move(message), text, why.read.count));
  }
  auto got = read(*parsed);
  if (!got) {
    auto end = text.find_last_not_of(" \t\n\r");
    return fail(at_position(std::move(got).error(), text, end == std::string_view::npos ? 0 : end + 1));
  }
  return got;
}

}  // namespace kivo::fields
