#include "forge/model/caps.hpp"

#include <algorithm>

namespace kivo::forge::model {

StateCaps StateCaps::for_kind(ForgeKind kind) {
  StateCaps s;
  switch (kind) {
    case ForgeKind::GitHub:
      s = {true, true, true, true, "Close", "Reopen", true, true, "server", false, true, true, true, true};
      break;
    case ForgeKind::GitLab:
      s = {true, true, true, true, "Close", "Reopen", true, true, "local", false, true, true, false, true};
      break;
    case ForgeKind::Gitea:
      s = {false, false, true, true, "Close", "Reopen", true, true, "server", false, true, true, true, true};
      break;
    case ForgeKind::Bitbucket:
      s = {false, false, true, false, "Decline", "Reopen", false, false, "local", false, false, false, false, false};
      break;
    case ForgeKind::Azure:
      s = {false, false, true, true, "Abandon", "Reactivate", false, false, "local", true, false, false, false, false};
      break;
    case ForgeKind::BitbucketDc:
      s = {false, false, true, true, "Decline", "Reopen", true, false, "local", false, false, false, false, false};
      break;
  }
  return s;
}

Capabilities Capabilities::for_kind(ForgeKind kind) {
  Capabilities c;
  c.state = StateCaps::for_kind(kind);
  c.verdicts = model::verdicts("Request changes");
  switch (kind) {
    case ForgeKind::GitHub:
      c.line_comments = c.multi_line_comments = c.pending_review = c.request_changes = c.resolve_threads = true;
      c.viewed_server = c.file_comments = true;
      c.suggestion_style = "plain";
      c.local_head_ref = "pull";
      c.merge_methods = {"merge", "squash", "rebase"};
      break;
    case ForgeKind::GitLab:
      c.line_comments = c.multi_line_comments = c.pending_review = c.resolve_threads = true;
      c.suggestion_style = "offsets";
      c.local_head_ref = "merge-requests";
      c.merge_methods = {"merge", "squash", "ff"};
      break;
    case ForgeKind::Gitea:
      c.line_comments = c.pending_review = c.request_changes = c.reply_needs_anchor = true;
      c.local_head_ref = "pull";
      c.merge_methods = {"merge", "squash", "rebase", "ff"};
      break;
    case ForgeKind::Bitbucket:
      c.line_comments = c.multi_line_comments = c.request_changes = c.resolve_threads = true;
      c.local_head_ref = "bb-source";
      break;
    case ForgeKind::Azure:
      c.request_changes = c.resolve_threads = true;
      c.local_head_ref = "pull-merge";
      c.verdicts = {{ReviewEvent::Comment, "Comment"},
                    {ReviewEvent::Approve, "Approve"},
                    {ReviewEvent::ApproveWithSuggestions, "Approve with suggestions"},
                    {ReviewEvent::RequestChanges, "Wait for author"},
                    {ReviewEvent::Reject, "Reject"}};
      break;
    case ForgeKind::BitbucketDc:
      c.line_comments = c.request_changes = true;
      c.local_head_ref = "bb-dc";
      c.verdicts = model::verdicts("Needs work");
      break;
  }
  return c;
}

Capabilities Capabilities::for_account(ForgeKind kind, const std::vector<std::string>& features) {
  auto c = for_kind(kind);
  if (kind != ForgeKind::Gitea) return c;
  auto has = [&](std::string_view w) { return std::find(features.begin(), features.end(), w) != features.end(); };
  if (has("resolve")) c.resolve_threads = true;
  if (has("replies")) {
    c.reply_needs_anchor = false;
    c.replies_immediate = true;
  }
  if (has("multiline")) {
    c.multi_line_comments = true;
    c.multi_line_new_side_only = true;
  }
  return c;
}

OJson to_json(const Capabilities& c) {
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
