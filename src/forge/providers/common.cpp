/*
 * Encodes address segments and reads members out of JSON answers without throwing on a missing or
 * mistyped one. The typed readers all go through `at` and add only a type test, so an absent value
 * and one of the wrong type both come back as nothing.
 */
#include "forge/providers/common.hpp"

namespace kivo::forge::common {

std::string enc(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  // The byte must be unsigned: 0xC3 then shifts to 12 and masks to 3, giving "%C3", where a
  // negative char would index outside the table.
  for (unsigned char c : segment) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

const Json* at(const Json& v, std::string_view pointer) {
  const Json* cur = &v;
  if (pointer.empty()) return cur;
  if (pointer[0] != '/') return nullptr;
  std::size_t start = 1;
  while (true) {
    auto slash = pointer.find('/', start);
    auto raw = pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Declared outside the branch because `raw` may become a view of it and is used in the lookup
    // below.
    std::string token;
    if (raw.find('~') != std::string_view::npos) {
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
          token += raw[i + 1] == '0' ? '~' : '/';
          ++i;
        } else if (raw[i] == '~') {
          return nullptr;
        } else {
          token += raw[i];
        }
      }
      raw = token;
    }
    if (cur->is_object()) {
      auto it = cur->find(raw);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      // "0" is an index, but "01" and an empty token are not.
      if (raw.empty() || (raw.size() > 1 && raw[0] == '0')) return nullptr;
      std::size_t index = 0;
      for (char c : raw) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
        // Stopping as soon as the index passes the size keeps a long digit string from overflowing
        // it.
        if (index > cur->size()) return nullptr;
      }
      if (index >= cur->size()) return nullptr;
      cur = &(*cur)[index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return cur;
    start = slash + 1;
  }
}

std::optional<std::string> text_at(const Json& v, std::string_view pointer) {
  const Json* x = at(v, pointer);
  if (!x || !x->is_string()) return std::nullopt;
  return x->get<std::string>();
}

std::optional<std::uint64_t> count_at(const Json& v, std::string_view pointer) {
  const Json* x = at(v, pointer);
  if (!x || !x->is_number_integer()) return std::nullopt;
  // Large values must be read as unsigned; only signed ones need the check for a negative.
  if (x->is_number_unsigned()) return x->get<std::uint64_t>();
  auto n = x->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<bool> flag_at(const Json& v, std::string_view pointer) {
  const Json* x = at(v, pointer);
  if (!x || !x->is_boolean()) return std::nullopt;
  return x->get<bool>();
}

}  // namespace kivo::forge::common
