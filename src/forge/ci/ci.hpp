#pragma once
// Rules every code host's checks and merge mappings share: a merge reason, where a check's
// link may be opened, and the order checks are shown in.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace kivo::forge::ci
