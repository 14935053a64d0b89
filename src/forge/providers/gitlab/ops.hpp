#pragma once
// GitLab's merge information, pipeline jobs, commits and system notes in the provider-neutral
// model. Pure: the callers fetch the JSON; whatever is missing or of another type falls back.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/model/workflow.hpp"

namespace kivo::forge::gitlab_ops {

using Json = nlohmann::json;

// `project` is the project's answer, or null when it could not be read.
model::MergeInfo map_merge_info(const Json& mr, const Json& project);
// "{title}\n\n{message}" of the trimmed texts, one of them alone, or nothing.
std::optional<std::string> message_of(const std::optional<std::string>& title, const std::optional<std::string>& message);
// The head pipeline's jobs (one page of at most 100) as checks, in display order.
model::ChecksResult map_checks(std::string_view host, const Json& mr, const Json& jobs);
model::PrCommit map_commit(const Json& commit);
// The system notes, in the order given, as timeline events.
std::vector<model::TimelineEvent> map_timeline(const Json& notes);

}  // namespace kivo::forge::gitlab_ops
