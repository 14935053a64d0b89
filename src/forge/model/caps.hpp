#pragma once
// What each kind of code host supports for a pull request, fixed per kind and refined for
// Gitea accounts by the features their server was found to have.
#include <optional>
#include <string>
#include <vector>

#include "forge/model/account.hpp"
#include "forge/model/review.hpp"

namespace kivo::forge::model {

struct StateCaps {
  bool auto_merge = false;
  bool draft_toggle = false;
  bool close_pr = false;
  bool reopen_pr = false;
  std::string close_label = "Close";
  std::string reopen_label = "Reopen";
  bool edit_reviewers = false;
  bool edit_assignees = false;
  std::string reviewed_head_source = "local";
  bool approve_blocked_by_auto_merge = false;
  bool edit_text = false;
  bool edit_labels = false;
  bool rerequest_review = false;
  bool create_pr = false;

  static StateCaps defaults() { return {}; }
  static StateCaps for_kind(ForgeKind kind);
  bool operator==(const StateCaps&) const = default;
};

struct Capabilities {
  bool line_comments = false;
  bool multi_line_comments = false;
  std::optional<std::string> suggestion_style;
  bool pending_review = false;
  bool request_changes = false;
  bool resolve_threads = false;
  bool viewed_server = false;
  bool file_comments = false;
  std::optional<std::string> local_head_ref;
  std::vector<std::string> merge_methods;
  bool reply_needs_anchor = false;
  bool multi_line_new_side_only = false;
  bool replies_immediate = false;
  std::vector<VerdictChoice> verdicts;
  StateCaps state;

  static Capabilities for_kind(ForgeKind kind);
  // for_kind, with a Gitea server's feature words ("resolve", "replies", "multiline") applied.
  static Capabilities for_account(ForgeKind kind, const std::vector<std::string>& features);
  bool operator==(const Capabilities&) const = default;
};

// One object of 28 keys: the capabilities' own, then the state fields, not nested.
OJson to_json(const Capabilities& c);

}  // namespace kivo::forge::model
