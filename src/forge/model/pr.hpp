#pragma once
// The provider-neutral pull-request records every code-host client maps its answers into:
// list rows, the full view, changed files, diffs, new comments and merge information. They
// are only written, as JSON for the interface.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forge/model/caps.hpp"
#include "platform/json/writer.hpp"

namespace kivo::forge::model {

struct User {
  std::string login;
  std::optional<std::string> avatar_url;
  bool operator==(const User&) const = default;
};

struct PrSummary {
  std::string key;
  std::string account_id;
  std::string host;
  std::string project;
  std::uint64_t number = 0;
  std::string title;
  std::string url;
  User author;
  bool draft = false;
  std::string state;  // "open", "merged", "closed"
  std::string updated_at;
  std::string created_at;
  std::optional<std::string> review_decision;
  std::string checks;  // "success", "failure", "pending", "none"
  std::uint64_t comments = 0;
  std::string head_ref;
  std::string base_ref;
  std::optional<std::string> head_sha;
  std::optional<std::string> via;
  bool operator==(const PrSummary&) const = default;
};

struct Reviewer {
  User user;
  std::string state;
};

struct PrLabel {
  std::string name;
  std::optional<std::string> color;
};

struct ViewerRights {
  bool can_comment = false;
  bool can_approve = false;
  bool can_merge = false;
  bool is_author = false;
  bool can_update = false;
  std::optional<std::string> approve_reason;
};

struct AutoMergeInfo {
  std::optional<std::string> method;
  std::optional<User> by;
  std::optional<std::string> at;
};

struct PrDetail {
  PrSummary summary;
  std::string body;
  std::string base_sha;
  std::string head_sha;
  std::optional<std::string> start_sha;
  std::optional<std::string> head_repo;
  std::vector<Reviewer> reviewers;
  std::vector<User> assignees;
  std::vector<PrLabel> labels;
  std::string mergeable;  // "clean", "blocked", "conflicts", "unknown"
  ViewerRights viewer;
  Capabilities capabilities;
  bool cross_repo = false;
  std::optional<AutoMergeInfo> auto_merge;
  bool merge_queued = false;
  bool merge_ongoing = false;
};

struct PrFile {
  std::string path;
  std::optional<std::string> old_path;
  std::string status;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  bool binary = false;
  std::string viewed;  // "viewed", "unviewed", "changedSinceViewed"
  std::optional<std::string> blob_sha;
  std::uint64_t comments = 0;
};

struct PrDiff {
  std::string source;  // "local" or "api"
  std::string text;
  std::string base_sha;
  std::optional<std::string> merge_base;
  std::string head_sha;
  bool truncated = false;
};

struct CommentAdded {
  std::optional<std::string> thread_id;
  std::string comment_id;
  bool pending = false;
};

struct MergeReason {
  std::string code;
  std::string message;
};

struct MergeDefaults {
  std::optional<std::string> title;
  std::optional<std::string> message;
};
// Kept sorted by merge method name.
using MergeDefaultsMap = std::map<std::string, MergeDefaults>;

// The records written as compact JSON text; to_json reads that text back as a value.
void write(json::Writer& w, const User& u);
void write(json::Writer& w, const PrSummary& s);
void write(json::Writer& w, const PrDetail& d);
void write(json::Writer& w, const PrFile& f);
template <typename T>
std::string text(const T& x) {
  json::Writer w;
  write(w, x);
  return w.take();
}
// [records…] as text.
template <typename T>
std::string list_text(const std::vector<T>& list) {
  json::Writer w;
  // A file's row is about a hundred bytes; longer records grow the room as they go.
  w.reserve(2 + 128 * list.size());
  w.begin_array();
  for (const auto& x : list) write(w, x);
  w.end_array();
  return w.take();
}

OJson to_json(const User& u);
OJson to_json(const std::optional<User>& u);  // null when none
OJson to_json(const PrSummary& s);
OJson to_json(const PrDetail& d);
OJson to_json(const PrFile& f);
OJson to_json(const PrDiff& d);
OJson to_json(const CommentAdded& c);
OJson to_json(const MergeReason& r);
OJson to_json(const MergeDefaults& d);
OJson to_json(const MergeDefaultsMap& m);
// {"items": [summaries…]}
OJson items_json(const std::vector<PrSummary>& items);

template <typename T>
OJson list_json(const std::vector<T>& list) {
  OJson a = OJson::array();
  for (const auto& x : list) a.push_back(to_json(x));
  return a;
}

}  // namespace kivo::forge::model
