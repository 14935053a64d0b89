#pragma once
// Bitbucket Cloud review submission: the summary comment, written once across retries (an
// uncertain earlier attempt is looked for among the user's own recent comments first), then
// the verdict.
#include <optional>
#include <string>

#include "forge/model/pr.hpp"
#include "forge/model/review.hpp"
#include "forge/model/submit_progress.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"

namespace kivo::forge::bitbucket {

// Comments: a general one, a reply, or one on a line or range of lines of the diff. The
// host keeps no pending review, so only single comments are posted.
FResult<model::CommentAdded> add_comment(const Bitbucket& bb, const model::PrKey& key, std::string_view body,
                                         const std::optional<model::Anchor>& anchor,
                                         const std::optional<std::string>& reply_to,
                                         model::CommentMode mode = model::CommentMode::Single);
FResult<void> edit_comment(const Bitbucket& bb, const model::PrKey& key, std::string_view id, std::string_view body);
FResult<void> delete_comment(const Bitbucket& bb, const model::PrKey& key, std::string_view id);
FResult<void> resolve(const Bitbucket& bb, const model::PrKey& key, std::string_view thread_id, bool resolved);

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
