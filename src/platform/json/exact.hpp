#pragma once
// Documents that belong to someone else (a coding agent's settings), read, changed in one
// place and written back whole. The library's number holds a 64-bit integer or a double, so a
// number that neither holds as written (a whole number past 64 bits, a fraction with more
// digits than a double keeps, one beyond a double's range such as 1e400, "-0") would be
// written back as another number, and the user's setting would change. Here such a number is
// kept as its own text, in a binary value of subtype `kNumberText`, and written back as that
// text; every other value is the library's own, as `read` builds it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::json {

// The subtype of a binary value that holds a number's text ("NUM").
inline constexpr std::uint64_t kNumberText = 0x4e554d;

// One complete JSON text read as `parse_outside` reads it (the same messages, a key given
// twice keeping its later value), except that a number is never refused for its size and one
// whose value the library's number would not write back is kept as its text.
Result<nlohmann::json> parse_outside_exact(std::string_view text);

// The text of a number kept as its text; nothing for any other value.
std::optional<std::string_view> number_text(const nlohmann::json& value);

// `value` written as `dump(indent, ' ', false, replace)` writes it, with every number kept as
// its text written as that text.
std::string dump_exact(const nlohmann::json& value, int indent);

}  // namespace kivo::json
