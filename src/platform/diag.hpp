#pragma once
// Diagnostics: one line on standard error per call, always beginning "kivo: ".
#include <fmt/format.h>
#include <string_view>

namespace kivo::diag {

// Writes "kivo: {message}\n" to standard error in one write, so lines from several
// threads never interleave.
void warn_line(std::string_view message);

template <typename... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
  warn_line(fmt::format(format, std::forward<Args>(args)...));
}

// Writes text to standard error exactly as given (for the few lines with their own prefix,
// such as "kivo headless: ...").
void raw(std::string_view text);

}  // namespace kivo::diag
