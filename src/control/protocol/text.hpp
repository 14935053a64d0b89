#pragma once
// Small UTF-8 helpers for the control channel's texts: names and tokens arrive from other
// processes and are trimmed and cut by characters, never by bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::control::protocol {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text);

// The text without white space (the Unicode White_Space property) at either end.
// Expects valid UTF-8; a malformed sequence at an end is kept, not trimmed.
std::string_view trim_unicode(std::string_view text);

// The first `count` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace kivo::control::protocol
