#pragma once
// Small rules every provider's code applies alike: the host timestamp reader and the check
// of an opaque id before it goes into a request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>


namespace kivo::forge::review {

// Milliseconds since the epoch of an RFC 3339 time ("2026-01-02T03:04:05.678+01:00"), or
// nothing for another text or a time before 1970.
std::optional<std::uint64_t> rfc3339_ms(std::string_view text);
// 1 to 200 bytes of ASCII letters, digits, "_", "=", "+", "/", ":" and "-".
bool valid_node_id(std::string_view id);
// A comment text as compared when looking for one already posted: every "\r\n" made "\n",
// then white space trimmed at both ends.
std::string norm_body(std::string_view body);

}  // namespace kivo::forge::review
