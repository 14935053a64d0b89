#pragma once
// Bitbucket Cloud's build statuses, commits, activity timeline and merge answer in the
// provider-neutral workflow records. Its one state change (decline) is the dispatch's.
#include <optional>
#include <string>
#include <vector>

#include "forge/model/workflow.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"

namespace kivo::forge::bitbucket {

FResult<model::ChecksResult> checks(const Bitbucket& bb, const model::PrKey& key);
// One build status of a commit as a check (both Bitbucket hosts keep statuses in this shape):
// "status:{key}", named by its name (else its key), grouped by its description, in `state`
// (the check state its host's word maps to), with its link.
model::Check status_check(std::string_view host, const std::string& key, const Json& status, std::string state);
// The statuses' checks sorted, with their rollup; `listed` statuses were read (a full page of
// 100 may have more behind it).
model::ChecksResult status_result(std::string_view head, std::vector<model::Check> checks, std::size_t listed);
model::ChecksResult map_checks(std::string_view host, std::string_view head, const std::vector<Json>& statuses);
FResult<std::vector<model::PrCommit>> commits(const Bitbucket& bb, const model::PrKey& key);
model::PrCommit map_commit(const Json& commit, const Me* me);
FResult<std::vector<model::TimelineEvent>> timeline(const Bitbucket& bb, const model::PrKey& key);
std::vector<model::TimelineEvent> map_activity(const std::vector<Json>& entries, const Me* me);
// Merging happens on the host: always blocked, with the reason.
model::MergeInfo merge_info();
}  // namespace kivo::forge::bitbucket
