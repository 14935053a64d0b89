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
// `text` with every white-space separated word that is a signed token replaced by
// "(redacted)"; quotes and brackets around a word are kept.
std::string mask_tokens(std::string_view text);

}  // namespace kivo::secret_words
