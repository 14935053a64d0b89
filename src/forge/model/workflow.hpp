#pragma once
// What the merge, checks, commits and timeline views of a pull request read, in the
// provider-neutral form every code host's mapping fills.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "forge/model/pr.hpp"

namespace kivo::forge::model {

struct MergeInfo {
  std::string state;  // "merged", "closed", "checking", "ready", "conflicts", "behind", "draft", "blocked"
  std::vector<MergeReason> reasons;
  std::vector<MergeReason> warnings;
  std::vector<std::string> methods;
  std::optional<std::string> default_method;
  std::string head_sha;
  std::string base_ref;
  std::string head_ref;
  bool viewer_can_merge = false;
  MergeDefaultsMap defaults;
  std::optional<std::uint64_t> pending_until;
  bool merge_ongoing = false;
  bool can_auto_merge = false;
  std::vector<std::string> auto_merge_methods;
  std::optional<std::string> auto_merge_reason;
};

struct Check {
  std::string id;
  std::string name;
  std::optional<std::string> group;
  std::string state;  // "success", "failure", "pending", "neutral", "skipped", "cancelled"
  std::optional<bool> required;
  std::optional<std::string> url;
  std::optional<std::string> external;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::uint64_t> duration_sec;
};

struct ChecksResult {
  std::string head_sha;
  std::string rollup;  // "success", "failure", "pending", "none"
  std::vector<Check> checks;
  bool truncated = false;
};

struct PrCommit {
  std::string sha;
  std::string title;
  std::string body;
  std::optional<User> author;
  std::string author_name;
  std::string authored_at;
};

struct TimelineEvent {
  std::string id;
  std::string kind;
  std::optional<User> actor;
  std::string at;
  std::optional<std::string> text;
  std::optional<std::string> sha;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<std::string> state;
  std::optional<std::uint64_t> count;
};

// The check list written straight as compact text (a hundred checks are answered often).
void write(json::Writer& w, const Check& c);
void write(json::Writer& w, const ChecksResult& r);

OJson to_json(const MergeInfo& m);
OJson to_json(const Check& c);
OJson to_json(const ChecksResult& r);
OJson to_json(const PrCommit& c);
OJson to_json(const TimelineEvent& e);

}  // namespace kivo::forge::model
