#include "forge/model/thread.hpp"

namespace kivo::forge::model {

OJson to_json(const Comment& c) {
  OJson o;
  o["id"] = c.id;
  o["author"] = to_json(c.author);
  o["body"] = c.body;
  o["createdAt"] = c.created_at;
  if (c.edited_at) o["editedAt"] = *c.edited_at;
  o["pending"] = c.pending;
  o["canEdit"] = c.can_edit;
  o["canDelete"] = c.can_delete;
  if (c.url) o["url"] = *c.url;
  return o;
}

OJson to_json(const Thread& t) {
  OJson o;
  o["id"] = t.id;
  o["path"] = t.path ? OJson(*t.path) : OJson(nullptr);
  o["side"] = t.side ? OJson(*t.side) : OJson(nullptr);
  o["line"] = t.line ? OJson(*t.line) : OJson(nullptr);
  o["startLine"] = t.start_line ? OJson(*t.start_line) : OJson(nullptr);
  o["outdated"] = t.outdated;
  o["resolved"] = t.resolved;
  o["comments"] = list_json(t.comments);
  return o;
}

}  // namespace kivo::forge::model
