#pragma once
// GitLab merge requests in the provider-neutral model: the detail with its approvals, the
// changed files with their content keys, the conversations with the user's unpublished draft
// notes, and the pieces a review submission is made of (draft notes, the pending-review
// state, finding and correcting the published summary note).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forge/model/thread.hpp"
#include "forge/pr/since.hpp"
#include "forge/providers/gitlab/gitlab.hpp"

namespace kivo::forge::gitlab {

// The detail; `login` decides whether the signed-in user wrote the merge request.
FResult<model::PrDetail> detail(const GitLab& gl, const model::PrKey& key, std::string_view login);
// Whether the merge request moved on from the caller's copy: one conditional read, its
// "/updated_at" and "/diff_refs/head_sha" compared with the marker.
FResult<bool> changed(const GitLab& gl, const model::PrKey& key, const std::optional<ci::Since>& since);
// The pages of a merge request's diff entries, read as they came (up to 20 pages of 100, so
// at most 2,000 entries), and the entries of all pages in order.
using Pages = std::vector<kivo::json::Doc>;
FResult<Pages> diffs(const GitLab& gl, const model::PrKey& key);
std::vector<View> entries_of(const Pages& pages);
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

// What a review submission remembers between its attempts.
struct SubmitProgress {
  std::optional<std::uint64_t> since;        // ms since the epoch of the first attempt, less the look-back
  std::optional<std::uint64_t> draft_floor;  // the greatest draft id before the summary draft was made
  std::vector<std::string> attempted_bodies;  // normalised summaries tried so far
  std::optional<std::string> ref_id;          // "draft:{id}", "note:{id}" or "posted"
  bool uncertain = false;                     // an earlier attempt's answer was lost
  bool summary_kept = false;                  // the published summary does not carry the text
  // Called with the floor once it is known, before the summary draft is made: a process killed
  // while the host takes the draft leaves its floor on disk for the next attempt.
  std::function<void(std::uint64_t)> floor_known;
};
// Puts the summary on the merge request (a draft note when the server has them, else a
// note), publishes the pending drafts and, for an approval, approves at `head`. A repeated
// attempt finds the summary an earlier one left instead of writing a second.
FResult<void> submit_review(const GitLab& gl, const model::PrKey& key, model::ReviewEvent event,
                            std::string_view summary, std::string_view head, SubmitProgress& progress);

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
