#pragma once
// Rules every code host's checks and merge mappings share: a merge reason, where a check's
// link may be opened, and the order checks are shown in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forge/http/error.hpp"
#include "forge/model/workflow.hpp"

namespace kivo::forge::ci {

model::MergeReason reason(std::string_view code, std::string_view message);

// (url, external) of a check's link: the link itself when it lies on the host's own web
// origin (http or https, no user name or password), else only the host name of the other
// site; neither for no link, a blank one or one that does not parse.
std::pair<std::optional<std::string>, std::optional<std::string>> details_url(std::string_view host,
                                                                              const std::optional<std::string>& link);

// Failures first, then pending, cancelled, neutral, skipped and the rest; within a rank by
// the name in Unicode lower case. Stable.
void sort_checks(std::vector<model::Check>& checks);

// The state of a list of checks as one: "none" without any, "failure" when one failed, else
// "pending" while one runs, else "success".
std::string rollup(const std::vector<model::Check>& checks);

// A GitHub status-rollup state as "success", "failure", "pending" or "none" (exact case).
std::string gh_rollup(const std::optional<std::string>& state);

// A code host's refusal of a merge as the application's error, with the workflow prefixes
// "not-mergeable:", "conflicts:" and "head-moved:"; nothing for a status of 500 or more,
// whose outcome the caller settles its own way. `unauthorized_is_scope`: the host answers
// 401 to a user who may not merge (GitLab).
std::optional<ForgeError> merge_error(bool unauthorized_is_scope, std::uint16_t status, std::string_view body);

// What one merge request came to: the host's answer was read (`sent`), or the request may
// have reached the host without a usable answer (`unconfirmed`, with why).
struct MergeSend {
  bool unconfirmed = false;
  std::string why;
  std::optional<std::string> sha;
  bool merged = false;
};

}  // namespace kivo::forge::ci
