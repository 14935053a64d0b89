#pragma once
// Masking of secrets in what agents leave in the activity record: command lines, URLs,
// well-known token shapes, secret-named JSON members and free texts. Pure functions, safe
// on any thread; every replacement writes "(redacted)".
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::control {

inline constexpr std::string_view kRedacted = "(redacted)";
inline constexpr std::string_view kRemoved = "(removed)";
// Texts in the activity record stay short enough to read at a glance and to keep the
// log small, whatever an agent sends.
inline constexpr std::size_t kMaxRecordChars = 240;

std::string mask_command_secrets(std::string_view line);
std::string mask_url_secrets(std::string_view text);
std::string mask_token_words(std::string_view text);
// The run of '&', ';' and '|' that ends a command word (none when escaped by a backslash).
std::string_view trailing_separator(std::string_view word);
// Whether a JSON member name says its value is a secret.
bool secret_member_name(std::string_view name);
void scrub(nlohmann::json& value);
// A copy of one call's arguments fit for the log: long texts counted, terminal commands
// masked, secret members masked.
nlohmann::json summarize_args(std::string_view action, const nlohmann::json& args);

// Number of Unicode scalar values in UTF-8 text.
std::size_t char_count(std::string_view text);
// The first kMaxRecordChars characters and "…" when the text is longer.
std::string bound_chars(std::string_view text, std::size_t max = kMaxRecordChars);

namespace activity {
// A free text masked with every rule above, then bounded.
std::string redact_text(std::string_view text);
// An agent's account of its call as one line that reads as written: without the characters
// that turn the text after them around (direction embeddings, overrides, isolates and
// marks), hide between letters (zero-width characters, the byte order mark) or are controls
// (C0 and C1); runs of white space, line and paragraph breaks among them, become one space.
std::string plain_line(std::string_view text);
}  // namespace activity

}  // namespace kivo::control
