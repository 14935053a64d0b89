/*
 * Writes comments and threads as JSON through a streaming writer, in a fixed key order. The tree
 * form is parsed back from text instead of being built field by field, into an ordered object that
 * keeps the order of the keys.
 */
#include "forge/model/thread.hpp"
#include "platform/json/json.hpp"

namespace kivo::forge::model {

namespace {

// The caller has already written the key, so an absent number still needs a value after it: null.
void optional_number(json::Writer& w, const std::optional<std::uint64_t>& n) {
  if (n) w.number(*n);
  else w.null();
}

void optional_string(json::Writer& w, const std::optional<std::string>& s) {
  if (s) w.string(*s);
  else w.null();
}

}  // namespace

void write(json::Writer& w, const Comment& c) {
  w.begin_object();
  w.key("id"), w.string(c.id);
  w.key("author"), write(w, c.author);
  w.key("body"), w.string(c.body);
  w.key("createdAt"), w.string(c.created_at);
  // The comma keeps key and value in one statement, so the condition guards both; split in two, an
  // absent time would still be dereferenced.
  if (c.edited_at) w.key("editedAt"), w.string(*c.edited_at);
  w.key("pending"), w.boolean(c.pending);
  w.key("canEdit"), w.boolean(c.can_edit);
  w.key("canDelete"), w.boolean(c.can_delete);
  if (c.url) w.key("url"), w.string(*c.url);
  w.end_object();
}

void write(json::Writer& w, const Thread& t) {
  w.begin_object();
  w.key("id"), w.string(t.id);
  w.key("path"), optional_string(w, t.path);
  w.key("side"), optional_string(w, t.side);
  w.key("line"), optional_number(w, t.line);
  w.key("startLine"), optional_number(w, t.start_line);
  w.key("outdated"), w.boolean(t.outdated);
  w.key("resolved"), w.boolean(t.resolved);
  w.key("comments"), w.begin_array();
  for (const auto& c : t.comments) write(w, c);
  w.end_array();
  w.end_object();
}

OJson to_json(const Comment& c) { return kivo::json::parse_text<nlohmann::ordered_json>(text(c)); }

OJson to_json(const Thread& t) { return kivo::json::parse_text<nlohmann::ordered_json>(text(t)); }

}  // namespace kivo::forge::model
