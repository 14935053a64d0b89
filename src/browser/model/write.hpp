#pragma once
// Writing records straight to compact JSON text, keys in declaration order.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"

namespace kivo::browser::model::write {

// Opens a member: `,"key":` (no comma for the first member of an object).
inline void key(std::string& out, std::string_view k) {
  if (out.back() != '{') out.push_back(',');
  out.push_back('"');
  out += k;
  out += "\":";
}
inline void str(std::string& out, std::string_view k, std::string_view v) {
  key(out, k);
  json::append_string(out, v);
}
inline void boolean(std::string& out, std::string_view k, bool v) {
  key(out, k);
  out += v ? "true" : "false";
}
inline void u64(std::string& out, std::string_view k, std::uint64_t v) {
  key(out, k);
  out += fmt::format("{}", v);
}
inline void number(std::string& out, std::string_view k, double v) {
  key(out, k);
  out += nlohmann::json(v).dump();
}
inline void raw(std::string& out, std::string_view k, std::string_view text) {
  key(out, k);
  out += text;
}

}  // namespace kivo::browser::model::write
