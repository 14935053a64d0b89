#pragma once
// Bitbucket Data Center's build statuses, commits and activity timeline in the
// provider-neutral workflow records, and its merge answer.
#include <string>
#include <vector>

#include "forge/model/workflow.hpp"
#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"

namespace kivo::forge::bitbucket_dc {

FResult<model::ChecksResult> checks(const BitbucketDc& dc, const model::PrKey& key);
model::ChecksResult map_checks(std::string_view host, std::string_view head, const std::vector<Json>& statuses);
FResult<std::vector<model::PrCommit>> commits(const BitbucketDc& dc, const model::PrKey& key);
model::PrCommit map_commit(const Json& commit);
FResult<std::vector<model::TimelineEvent>> timeline(const BitbucketDc& dc, const model::PrKey& key);
std::vector<model::TimelineEvent> map_activity(const std::vector<Json>& activities);
model::MergeInfo merge_info();

}  // namespace kivo::forge::bitbucket_dc
