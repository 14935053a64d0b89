#pragma once
// GitHub's checks, merge information and merge request: the GraphQL queries with their
// reduced forms for servers that lack some fields, the mappings into the provider-neutral
// records, and the one REST merge.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "forge/ci/ci.hpp"
#include "forge/model/workflow.hpp"
#include "forge/providers/github/github.hpp"

namespace kivo::forge::github_ops {

using Json = nlohmann::json;

// The checks query: full (with isRequired and the workflow name) or reduced.
std::string checks_query(bool full);
// The `pullRequest` object of the checks answer as checks.
model::ChecksResult map_checks(std::string_view host, github::View pr);
// One request, or two when the server lacks a field of the full form.
FResult<model::ChecksResult> checks(const github::GitHub& gh, const model::PrKey& key);

// The merge-information query: with the auto-merge fields or without.
std::string merge_info_query(bool auto_fields);
// The same query without the fields an older server lacks (default method, commit texts).
std::string legacy_merge_info(std::string_view query);
// The "repository" object of the answer as merge information.
model::MergeInfo map_merge_info(github::View repository);
model::MergeInfo map_merge_info(const Json& repository);
// Completes the auto-merge members from the pull request.
model::MergeInfo with_auto_merge(model::MergeInfo info, github::View pr);
model::MergeInfo with_auto_merge(model::MergeInfo info, const Json& pr);
FResult<model::MergeInfo> merge_info(const github::GitHub& gh, const model::PrKey& key);

// The last 100 timeline items of the kinds the history shows, and the commits (REST, paged).
std::string timeline_query();
std::vector<model::TimelineEvent> map_timeline(const Json& nodes);
model::PrCommit map_commit(const Json& commit);
FResult<std::vector<model::TimelineEvent>> timeline(const github::GitHub& gh, const model::PrKey& key);
FResult<std::vector<model::PrCommit>> commits(const github::GitHub& gh, const model::PrKey& key);
// One commit's patch ("application/vnd.github.diff"), cut at 2 MiB.
FResult<std::pair<std::string, bool>> commit_patch(const github::GitHub& gh, const model::PrKey& key, std::string_view sha);

// PUT …/pulls/{n}/merge with the reviewed head; sent once, with 90 seconds to answer.
FResult<ci::MergeSend> merge(const github::GitHub& gh, const model::PrKey& key, std::string_view method,
                             std::string_view head, const std::optional<std::string>& title,
                             const std::optional<std::string>& message);

}  // namespace kivo::forge::github_ops

namespace kivo::forge::github {
// The lines of a query that do not name a viewerMerge field, in order.
std::vector<std::string> merge_info_lines(std::string_view query);
}  // namespace kivo::forge::github
