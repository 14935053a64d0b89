#pragma once
// The one copy of the tests for token-like words (signed web tokens, with or without
// "Bearer "), shared by every place that keeps or shows text from outside: the network log
// of browser tabs and the activity log's masking.
#include <string>
#include <string_view>

namespace kivo::secret_words {

inline constexpr const char* kRedacted = "(redacted)";

// Whether `s` (already trimmed; a leading "Bearer " is allowed) is a three-part signed token.
bool signed_token(std::string_view s);
// Whether a word (letters, digits, "-" and "_") starts with a published API token prefix
// and has enough characters after it.
bool known_token(std::string_view word);
// `text` with every signed token and every known API token replaced by "(redacted)";
// everything around them is kept.
std::string mask_tokens(std::string_view text);

}  // namespace kivo::secret_words
