#pragma once
// What one review submission keeps across its attempts, so that a retry after an uncertain
// failure finds what an earlier attempt left on the host instead of writing it again.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::forge::model {

struct SubmitProgress {
  std::optional<std::uint64_t> first_attempt_ms;  // when the first attempt to send the summary began
  std::vector<std::string> attempted;              // normalised summary bodies tried so far
  std::optional<std::string> summary;              // "c:{id}", the host comment holding the summary
  bool may_have_posted = false;                    // an attempt may have posted it without learning its id
  bool summary_untouched = false;                  // the summary on the host was left as it was
  std::optional<std::string> verdict_marker;       // "{status}:{head}": an approval to repair
};

}  // namespace kivo::forge::model
