#pragma once
// The review writes of the dispatch object: the pending-review state, posting, editing,
// deleting and resolving comments, the search for comments already posted, and submitting
// or discarding a review, each answered by the account's provider (dispatch/provider.hpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forge/dispatch/user.hpp"
#include "forge/model/pr.hpp"
#include "forge/model/review.hpp"
#include "forge/model/thread.hpp"

namespace kivo::forge::arms {

struct ReviewState {
  std::optional<std::string> pending_id;
  std::uint64_t pending_count = 0;
  std::optional<std::string> commit;  // the commit the pending review was started on
  bool batching = false;
};

// What the head check knows of the pull request when a comment is posted.
struct Where {
  std::string head;
  std::string base;
  std::optional<std::string> start;
  std::optional<std::string> head_repo;
  std::optional<std::string> node;  // the host's id of the pull request (GitHub's node id)
};

// A posted comment, and the user's pending review as the host left it (where the host keeps
// one: created by this post, or the one it was handed).
struct Posted {
  model::CommentAdded added;
  std::optional<std::string> pending_id;
};

// What one review submission keeps between its attempts (stored in the summary entry).
struct Progress {
  std::optional<std::uint64_t> posted_since;  // first attempt less the look-back
  std::optional<std::uint64_t> draft_floor;
  std::vector<std::string> attempted_bodies;
  std::optional<std::string> ref_id;
  std::optional<std::string> compensate;
  bool uncertain = false;
  bool summary_kept = false;
  // Writes what is known so far where the next attempt finds it: called right before a send
  // whose answer the next attempt must be able to do without.
  std::function<void(const Progress&)> keep;
};

FResult<ReviewState> review_state(const dispatch::Forge& f, const model::PrKey& key, std::string_view login);
FResult<Posted> add_comment(const dispatch::Forge& f, const model::PrKey& key, std::string_view body,
                            const std::optional<model::Anchor>& anchor,
                            const std::optional<std::string>& reply_to, model::CommentMode mode,
                            std::string_view login, const Where& where,
                            const std::optional<std::string>& pending_id);
FResult<void> edit_comment(const dispatch::Forge& f, const model::PrKey& key, std::string_view thread,
                           std::string_view comment, std::string_view body);
FResult<void> delete_comment(const dispatch::Forge& f, const model::PrKey& key, std::string_view thread,
                             std::string_view comment);
FResult<void> resolve_thread(const dispatch::Forge& f, const model::PrKey& key, std::string_view thread, bool resolved);
// The conversations that can hold a comment the user posted since `since` (ms).
FResult<std::vector<model::Thread>> lookup_threads(const dispatch::Forge& f, const model::PrKey& key,
                                                   std::string_view login, const std::optional<std::string>& head,
                                                   std::uint64_t since);
FResult<void> submit_review(const dispatch::Forge& f, const model::PrKey& key, const Where& where,
                            const std::optional<std::string>& node, const std::optional<std::string>& pending_id,
                            std::string_view body, std::string_view login, Progress& progress,
                            model::ReviewEvent event);
FResult<void> discard_review(const dispatch::Forge& f, const model::PrKey& key,
                             const std::optional<std::string>& pending_id);

}  // namespace kivo::forge::arms
