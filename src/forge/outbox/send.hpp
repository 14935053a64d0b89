#pragma once
// Review comments from the outbox to the code host, each exactly once: drafts saved while the
// user types, comments kept when they cannot even be started, sending with the look-up of an
// earlier post after an uncertain attempt, and review submission with its summary entry.
#include <filesystem>
#include <optional>
#include <string>

#include "forge/http/error.hpp"
#include "forge/model/outbox.hpp"
#include "forge/model/pr.hpp"
#include "forge/model/review.hpp"
#include "forge/outbox/locks.hpp"
#include "forge/outbox/store.hpp"
#include "forge/pr/context.hpp"
#include "forge/state.hpp"

namespace kivo::forge::outbox {

inline constexpr std::string_view kSummaryId = "review-summary";

// A draft as the composer sends it.
struct DraftIn {
  std::string client_id;
  std::optional<model::Anchor> anchor;
  std::string body;
  model::CommentMode mode = model::CommentMode::Single;
  std::optional<std::string> in_reply_to;
  std::string head_sha;
};
Result<DraftIn> read_draft(const nlohmann::json& v);

// Stores the draft as a "draft" entry, keeping the sending history of an entry already there.
// The look-up and the write run under the outbox lock, so a send that starts meanwhile never
// has its attempt written over.
FResult<void> save_draft(const Outbox& box, std::string_view account, std::string_view key, const DraftIn& draft,
                         const Flight& flight);

// Keeps a comment that could not be started as "failed" with the error (best effort).
void keep_unsent(const Outbox& box, std::string_view account, std::string_view key, model::OutboxEntry entry,
                 const ForgeError& error);

FResult<HeldLock> try_review_lock(ForgeState& state, const model::PrKey& key);

FResult<model::CommentAdded> send_entry(model::OutboxEntry entry, const std::filesystem::path& data, const Ctx& ctx,
                                        ForgeState& state);

FResult<void> submit(ForgeState& state, const Ctx& ctx, const std::filesystem::path& data, model::ReviewEvent event,
                     std::string_view body, const std::optional<std::string>& reviewed_head);

}  // namespace kivo::forge::outbox
