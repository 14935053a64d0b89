#pragma once
// What every code host's client reads and writes the same way: one path segment of an
// address, and members of a host's JSON answer by pointer. Each client names these in its
// own namespace (`using common::enc;`), so its callers and tests keep their names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::forge::common {

using Json = nlohmann::json;

// One path segment: ASCII letters, digits, "*", "-", "." and "_" stay, every other byte
// (a space and "/" too) is "%XX".
std::string enc(std::string_view segment);

// The value at an RFC 6901 pointer ("/a/0/b", "~0" for "~" and "~1" for "/"), walked in place
// without building a pointer object: the readers run for every member of every listed file,
// thread and check. Nothing when a step is missing, an index is not plain digits or a token
// is not a valid escape.
const Json* at(const Json& v, std::string_view pointer);

// The string at a pointer, else nothing.
std::optional<std::string> text_at(const Json& v, std::string_view pointer);
// The whole number 0 … 2^64 - 1 at a pointer, else nothing (a negative one too).
std::optional<std::uint64_t> count_at(const Json& v, std::string_view pointer);
// The boolean at a pointer, else nothing.
std::optional<bool> flag_at(const Json& v, std::string_view pointer);

}  // namespace kivo::forge::common
