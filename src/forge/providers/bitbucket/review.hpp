#pragma once
// Bitbucket Cloud review submission: the summary comment, written once across retries (an
// uncertain earlier attempt is looked for among the user's own recent comments first), then
// the verdict.
#include <optional>
#include <string>

#include "forge/model/review.hpp"
#include "forge/model/submit_progress.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"

namespace kivo::forge::bitbucket {

FResult<void> submit_review(const Bitbucket& bb, const model::PrKey& key, model::ReviewEvent event,
                            std::string_view body, std::string_view head, model::SubmitProgress& progress);
// "c:{id}" of the user's own general comment that an earlier attempt posted, or none.
FResult<std::optional<std::string>> find_own_summary(const Bitbucket& bb, const model::PrKey& key, const Me& me,
                                                     const model::SubmitProgress& progress,
                                                     const std::vector<std::string>& bodies);
// POST "{pr}/{path}" ("approve" or "request-changes"); a 409 saying the verdict is already in
// place counts as done.
FResult<void> verdict(const Bitbucket& bb, const model::PrKey& key, std::string_view path);

}  // namespace kivo::forge::bitbucket
