#include "forge/model/pr.hpp"

namespace kivo::forge::model {
namespace {

OJson opt_or_null(const std::optional<std::string>& s) { return s ? OJson(*s) : OJson(nullptr); }

// The summary's keys but its head commit, which a detail writes once, itself.
void summary_into(OJson& o, const PrSummary& s, bool with_head) {
  o["key"] = s.key;
  o["accountId"] = s.account_id;
  o["host"] = s.host;
  o["project"] = s.project;
  o["number"] = s.number;
  o["title"] = s.title;
  o["url"] = s.url;
  o["author"] = to_json(s.author);
  o["draft"] = s.draft;
  o["state"] = s.state;
  o["updatedAt"] = s.updated_at;
  o["createdAt"] = s.created_at;
  if (s.review_decision) o["reviewDecision"] = *s.review_decision;
  o["checks"] = s.checks;
  o["comments"] = s.comments;
  o["headRef"] = s.head_ref;
  o["baseRef"] = s.base_ref;
  if (with_head && s.head_sha) o["headSha"] = *s.head_sha;
  if (s.via) o["via"] = *s.via;
}

}  // namespace

OJson to_json(const User& u) {
  OJson o;
  o["login"] = u.login;
  if (u.avatar_url) o["avatarUrl"] = *u.avatar_url;
  return o;
}

OJson to_json(const std::optional<User>& u) { return u ? to_json(*u) : OJson(nullptr); }

OJson to_json(const PrSummary& s) {
  OJson o;
  summary_into(o, s, true);
  return o;
}

OJson to_json(const PrDetail& d) {
  OJson o;
  summary_into(o, d.summary, false);
  o["body"] = d.body;
  o["baseSha"] = d.base_sha;
  o["headSha"] = d.head_sha;
  if (d.start_sha) o["startSha"] = *d.start_sha;
  if (d.head_repo) o["headRepo"] = *d.head_repo;
  o["reviewers"] = OJson::array();
  for (const auto& r : d.reviewers) {
    OJson e;
    e["user"] = to_json(r.user);
    e["state"] = r.state;
    o["reviewers"].push_back(std::move(e));
  }
  o["assignees"] = list_json(d.assignees);
  o["labels"] = OJson::array();
  for (const auto& l : d.labels) {
    OJson e;
    e["name"] = l.name;
    if (l.color) e["color"] = *l.color;
    o["labels"].push_back(std::move(e));
  }
  o["mergeable"] = d.mergeable;
  OJson v;
  v["canComment"] = d.viewer.can_comment;
  v["canApprove"] = d.viewer.can_approve;
  v["canMerge"] = d.viewer.can_merge;
  v["isAuthor"] = d.viewer.is_author;
  v["canUpdate"] = d.viewer.can_update;
  if (d.viewer.approve_reason) v["approveReason"] = *d.viewer.approve_reason;
  o["viewer"] = std::move(v);
  o["capabilities"] = to_json(d.capabilities);
  o["crossRepo"] = d.cross_repo;
  if (d.auto_merge) {
    OJson a;
    a["method"] = opt_or_null(d.auto_merge->method);
    a["by"] = to_json(d.auto_merge->by);
    if (d.auto_merge->at) a["at"] = *d.auto_merge->at;
    o["autoMerge"] = std::move(a);
  } else {
    o["autoMerge"] = nullptr;
  }
  o["mergeQueued"] = d.merge_queued;
  o["mergeOngoing"] = d.merge_ongoing;
  return o;
}

OJson to_json(const PrFile& f) {
  OJson o;
  o["path"] = f.path;
  if (f.old_path) o["oldPath"] = *f.old_path;
  o["status"] = f.status;
  o["additions"] = f.additions;
  o["deletions"] = f.deletions;
  o["binary"] = f.binary;
  o["viewed"] = f.viewed;
  if (f.blob_sha) o["blobSha"] = *f.blob_sha;
  o["comments"] = f.comments;
  return o;
}

OJson to_json(const PrDiff& d) {
  OJson o;
  o["source"] = d.source;
  o["text"] = d.text;
  o["baseSha"] = d.base_sha;
  if (d.merge_base) o["mergeBase"] = *d.merge_base;
  o["headSha"] = d.head_sha;
  o["truncated"] = d.truncated;
  return o;
}

OJson to_json(const CommentAdded& c) {
  OJson o;
  o["threadId"] = opt_or_null(c.thread_id);
  o["commentId"] = c.comment_id;
  o["pending"] = c.pending;
  return o;
}

OJson to_json(const MergeReason& r) {
  OJson o;
  o["code"] = r.code;
  o["message"] = r.message;
  return o;
}

OJson to_json(const MergeDefaults& d) {
  OJson o = OJson::object();
  if (d.title) o["title"] = *d.title;
  if (d.message) o["message"] = *d.message;
  return o;
}

OJson to_json(const MergeDefaultsMap& m) {
  OJson o = OJson::object();
  for (const auto& [method, d] : m) o[method] = to_json(d);
  return o;
}

OJson items_json(const std::vector<PrSummary>& items) {
  OJson o;
  o["items"] = list_json(items);
  return o;
}

}  // namespace kivo::forge::model
