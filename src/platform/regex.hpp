#pragma once
// Regular expressions from outside (agents' patterns) are matched with RE2, whose time
// grows with the text and never with the pattern's backtracking: a pattern such as
// (.*.*.*)*b cannot hold a thread for seconds.
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace kivo::regex {

// The longest pattern accepted.
inline constexpr std::size_t kMaxPattern = 500;

// Whether `pattern` occurs anywhere in `text`. "^" and "$" match at line ends, as the
// interface's patterns always did. A pattern RE2 cannot read, or one too long, fails with
// the reason.
Result<bool> search(std::string_view pattern, std::string_view text);

}  // namespace kivo::regex
