/*
 * Refines a host kind's fixed capabilities by the features found on one Gitea server, and writes a
 * capability set as JSON. for_account edits its own copy of what for_kind returns, so other
 * accounts of that kind are unaffected. On output the nested state shares one level with the rest,
 * so no key may be used by both.
 */
#include "forge/model/caps.hpp"

#include <algorithm>

namespace kivo::forge::model {

// `StateCaps::for_kind` and `Capabilities::for_kind` read each kind's provider, which keeps
// its fixed facts (dispatch/providers.cpp).

Capabilities Capabilities::for_account(ForgeKind kind, const std::vector<std::string>& features) {
  auto c = for_kind(kind);
  // Feature words on an account of another kind have no effect.
  if (kind != ForgeKind::Gitea) return c;
  auto has = [&](std::string_view w) { return std::find(features.begin(), features.end(), w) != features.end(); };
  if (has("resolve")) c.resolve_threads = true;
  if (has("replies")) {
    c.reply_needs_anchor = false;
    c.replies_immediate = true;
  }
  // Ranges arrive together with their new-side limit, so callers must read both flags.
  if (has("multiline")) {
    c.multi_line_comments = true;
    c.multi_line_new_side_only = true;
  }
  return c;
}

OJson to_json(const Capabilities& c) {
  // An unset text becomes null, which keeps the key in the object.
  auto opt = [](const std::optional<std::string>& s) { return s ? OJson(*s) : OJson(nullptr); };
  OJson o;
  o["lineComments"] = c.line_comments;
  o["multiLineComments"] = c.multi_line_comments;
  o["suggestionStyle"] = opt(c.suggestion_style);
  o["pendingReview"] = c.pending_review;
  o["requestChanges"] = c.request_changes;
  o["resolveThreads"] = c.resolve_threads;
  o["viewedServer"] = c.viewed_server;
  o["fileComments"] = c.file_comments;
  o["localHeadRef"] = opt(c.local_head_ref);
  o["mergeMethods"] = c.merge_methods;
  o["replyNeedsAnchor"] = c.reply_needs_anchor;
  o["multiLineNewSideOnly"] = c.multi_line_new_side_only;
  o["repliesImmediate"] = c.replies_immediate;
  // Created before the loop so that an empty verdict list is written as [] and not left without a
  // key.
  o["verdicts"] = OJson::array();
  for (const auto& v : c.verdicts) o["verdicts"].push_back(to_json(v));
  const auto& s = c.state;
  o["autoMerge"] = s.auto_merge;
  o["draftToggle"] = s.draft_toggle;
  o["closePr"] = s.close_pr;
  o["reopenPr"] = s.reopen_pr;
  o["closeLabel"] = s.close_label;
  o["reopenLabel"] = s.reopen_label;
  o["editReviewers"] = s.edit_reviewers;
  o["editAssignees"] = s.edit_assignees;
  o["reviewedHeadSource"] = s.reviewed_head_source;
  o["approveBlockedByAutoMerge"] = s.approve_blocked_by_auto_merge;
  o["editText"] = s.edit_text;
  o["editLabels"] = s.edit_labels;
  o["rerequestReview"] = s.rerequest_review;
  o["createPr"] = s.create_pr;
  return o;
}

}  // namespace kivo::forge::model
