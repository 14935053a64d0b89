#pragma once
// The workflow operations of the dispatch object (checks, merge information, merging), each
// one choice over the account's client (dispatch/provider.hpp); hosts that offer no merging from
// the application answer fixed refusals without a request.
#include "forge/ci/ci.hpp"
#include "forge/dispatch/user.hpp"
#include "forge/model/workflow.hpp"
#include "forge/state_hosts/state_hosts.hpp"

namespace kivo::forge::dispatch {

FResult<model::ChecksResult> checks(const Forge& f, const model::PrKey& key);
FResult<model::MergeInfo> merge_info(const Forge& f, const model::PrKey& key);
// At most one request, never retried.
FResult<ci::MergeSend> merge(const Forge& f, const model::PrKey& key, std::string_view method, std::string_view head,
                             const std::optional<std::string>& title, const std::optional<std::string>& message);

// One state change ("ready", "draft", "close", "reopen"), sent once; `node` is the pull
// request's GraphQL id where the host needs it (GitHub's draft and ready changes).
FResult<state_hosts::Write> set_state(const Forge& f, const model::PrKey& key, const std::optional<std::string>& node,
                                      std::string_view change);

FResult<std::vector<model::TimelineEvent>> timeline(const Forge& f, const model::PrKey& key);
FResult<std::vector<model::PrCommit>> commits(const Forge& f, const model::PrKey& key);
// One commit's patch as the host gives it, and whether it was cut.
FResult<std::pair<std::string, bool>> commit_diff_api(const Forge& f, const model::PrKey& key, std::string_view sha);

// Merge information written as JSON read back into the record (a client that answers it so).
model::MergeInfo merge_info_of(const nlohmann::ordered_json& j);

}  // namespace kivo::forge::dispatch
