#pragma once
// Conversations of a pull request in the provider-neutral form: a thread anchored to a file
// and line (or to nothing, for a general comment) with its comments, oldest first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "forge/model/pr.hpp"

namespace kivo::forge::model {

struct Comment {
  std::string id;
  User author;
  std::string body;
  std::string created_at;
  std::optional<std::string> edited_at;
  bool pending = false;
  bool can_edit = false;
  bool can_delete = false;
  std::optional<std::string> url;
};

struct Thread {
  std::string id;
  std::optional<std::string> path;
  std::optional<std::string> side;  // "left" or "right"
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> start_line;
  bool outdated = false;
  bool resolved = false;
  std::vector<Comment> comments;
};

// Keys "id", "author", "body", "createdAt", "editedAt", "pending", "canEdit", "canDelete",
// "url"; the two optional ones are left out when absent.
OJson to_json(const Comment& c);
void write(json::Writer& w, const Comment& c);
// Keys "id", "path", "side", "line", "startLine", "outdated", "resolved", "comments"; absent
// options are null.
OJson to_json(const Thread& t);
void write(json::Writer& w, const Thread& t);

}  // namespace kivo::forge::model
