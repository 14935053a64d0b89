#include "platform/regex.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

namespace kivo::regex {

Result<bool> search(std::string_view pattern, std::string_view text) {
  if (pattern.size() > kMaxPattern) return fail(fmt::format("pattern is longer than {} characters", kMaxPattern));
  RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(RE2::Options::EncodingUTF8);
  // Enough for any pattern of kMaxPattern characters; a larger program is refused, not grown.
  options.set_max_mem(8 << 20);
  const RE2 re("(?m)" + std::string(pattern), options);
  if (!re.ok()) return fail(re.error());
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace kivo::regex
