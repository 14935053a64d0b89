#pragma once
// GitLab merge requests in the provider-neutral model: the detail with its approvals, the
// changed files with their content keys, the conversations with the user's unpublished draft
// notes, and the pieces a review submission is made of (draft notes, the pending-review
// state, finding and correcting the published summary note).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forge/model/thread.hpp"
#include "forge/providers/gitlab/gitlab.hpp"

namespace kivo::forge::gitlab {

// The detail; `login` decides whether the signed-in user wrote the merge request.
FResult<model::PrDetail> detail(const GitLab& gl, const model::PrKey& key, std::string_view login);
// Every diff entry of up to 20 pages of 100 (at most 2,000).
FResult<std::vector<Json>> diffs(const GitLab& gl, const model::PrKey& key);
// The changed files, viewed by the local marks (path → the content key it was marked with).
FResult<std::vector<model::PrFile>> files(const GitLab& gl, const model::PrKey& key,
                                          const std::map<std::string, std::string>& marks);
// Discussions with visible notes, then the draft notes that start threads of their own;
// `head` marks threads anchored to another head commit outdated.
FResult<std::vector<model::Thread>> threads(const GitLab& gl, const model::PrKey& key, std::string_view login,
                                            const std::optional<std::string>& head);

// The signed-in user's draft notes of the merge request (up to 20 pages of 100).
FResult<std::vector<Json>> drafts(const GitLab& gl, const model::PrKey& key);

struct ReviewState {
  std::optional<std::string> pending_id;
  std::uint64_t pending_count = 0;
  bool batching = false;
};
// The draft notes counted; a host without them (404) has no batching.
FResult<ReviewState> review_state(const GitLab& gl, const model::PrKey& key);

struct OwnNote {
  std::uint64_t id = 0;
  std::string body;
};
// The newest note of the signed-in user, not older than `since` (ms since the epoch), whose
// normalised body is one of `bodies`; nothing without `since`.
FResult<std::optional<OwnNote>> find_own_note(const GitLab& gl, const model::PrKey& key,
                                              std::optional<std::uint64_t> since,
                                              const std::vector<std::string>& bodies);
// Makes the published summary note carry `wanted`. True when no such note is on the host (or
// one is there with another text and `wanted` is empty); false when it now carries `wanted`.
FResult<bool> apply_published(const GitLab& gl, const model::PrKey& key, std::optional<std::uint64_t> note,
                              std::optional<std::uint64_t> since, const std::vector<std::string>& bodies,
                              std::string_view wanted);

// The summary draft an earlier attempt left: newer than `floor`, on no line and in no
// thread, with one of the attempted (normalised) bodies. Its reference is "draft:{id}".
std::optional<std::string> summary_draft(const std::vector<Json>& drafts, std::optional<std::uint64_t> floor,
                                         const std::vector<std::string>& bodies);
// Whether a draft note with this id is still unpublished.
bool draft_exists(const std::vector<Json>& drafts, std::uint64_t id);
// The greatest draft-note id, taken before a summary draft is made.
std::optional<std::uint64_t> draft_floor(const std::vector<Json>& drafts);
// "note:{id}" of a created note's answer, "posted" when it carries no id.
std::string posted_ref(const Json& answer);
// The note id of a "note:{id}" reference; Bad "invalid summary id" otherwise.
FResult<std::uint64_t> note_ref(std::string_view ref);

}  // namespace kivo::forge::gitlab
