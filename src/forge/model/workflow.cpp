/*
 * Turns the merge, checks, commit and timeline values into JSON. All of them have a tree form; a
 * check and the check list also have a streamed form that skips the tree. The two forms are
 * written out separately, so a key added, renamed or moved in one has to be changed in the other
 * as well.
 */
#include "forge/model/workflow.hpp"

namespace kivo::forge::model {

namespace {

// Tests presence, not the value: a count of 0 is still written as 0, while an absent one leaves no
// key at all.
template <typename T>
void put(OJson& o, const char* name, const std::optional<T>& v) {
  if (v) o[name] = *v;
}

}  // namespace

OJson to_json(const MergeInfo& m) {
  OJson o;
  o["state"] = m.state;
  o["reasons"] = list_json(m.reasons);
  o["warnings"] = list_json(m.warnings);
  o["methods"] = m.methods;
  // Unlike the fields passed to put, this key stays when there is no value, as null.
  o["defaultMethod"] = m.default_method ? OJson(*m.default_method) : OJson(nullptr);
  o["headSha"] = m.head_sha;
  o["baseRef"] = m.base_ref;
  o["headRef"] = m.head_ref;
  o["viewerCanMerge"] = m.viewer_can_merge;
  o["defaults"] = to_json(m.defaults);
  // Set by pr_merge_info while an unconfirmed merge holds others back: an attempt noted at
  // 1,000,000 ms gives 1,030,000.
  put(o, "pendingUntil", m.pending_until);
  o["mergeOngoing"] = m.merge_ongoing;
  o["canAutoMerge"] = m.can_auto_merge;
  o["autoMergeMethods"] = m.auto_merge_methods;
  put(o, "autoMergeReason", m.auto_merge_reason);
  return o;
}

OJson to_json(const Check& c) {
  OJson o;
  o["id"] = c.id;
  o["name"] = c.name;
  put(o, "group", c.group);
  o["state"] = c.state;
  // Three answers are kept apart: true, false, and null when the value is absent.
  o["required"] = c.required ? OJson(*c.required) : OJson(nullptr);
  put(o, "url", c.url);
  put(o, "external", c.external);
  put(o, "startedAt", c.started_at);
  put(o, "completedAt", c.completed_at);
  put(o, "durationSec", c.duration_sec);
  return o;
}

void write(json::Writer& w, const Check& c) {
  w.begin_object();
  w.key("id"), w.string(c.id);
  w.key("name"), w.string(c.name);
  if (c.group) w.key("group"), w.string(*c.group);
  w.key("state"), w.string(c.state);
  // Written before the branch because both outcomes need the key, unlike the optional fields
  // below.
  w.key("required");
  if (c.required) w.boolean(*c.required);
  else w.null();
  if (c.url) w.key("url"), w.string(*c.url);
  if (c.external) w.key("external"), w.string(*c.external);
  if (c.started_at) w.key("startedAt"), w.string(*c.started_at);
  if (c.completed_at) w.key("completedAt"), w.string(*c.completed_at);
  if (c.duration_sec) w.key("durationSec"), w.number(*c.duration_sec);
  w.end_object();
}

// For 100 checks this reserves 128 + 25,600 = 25,728 bytes before the first write.
void write(json::Writer& w, const ChecksResult& r) {
  // A check takes about two hundred bytes: room for all of them at once.
  w.reserve(128 + 256 * r.checks.size());
  w.begin_object();
  w.key("headSha"), w.string(r.head_sha);
  w.key("rollup"), w.string(r.rollup);
  w.key("checks");
  w.begin_array();
  for (const auto& c : r.checks) write(w, c);
  w.end_array();
  w.key("truncated"), w.boolean(r.truncated);
  w.end_object();
}

OJson to_json(const ChecksResult& r) {
  OJson o;
  o["headSha"] = r.head_sha;
  o["rollup"] = r.rollup;
  o["checks"] = list_json(r.checks);
  o["truncated"] = r.truncated;
  return o;
}

OJson to_json(const PrCommit& c) {
  OJson o;
  o["sha"] = c.sha;
  o["title"] = c.title;
  o["body"] = c.body;
  o["author"] = to_json(c.author);
  // Written even when the author above holds no user.
  o["authorName"] = c.author_name;
  o["authoredAt"] = c.authored_at;
  return o;
}

OJson to_json(const TimelineEvent& e) {
  OJson o;
  o["id"] = e.id;
  o["kind"] = e.kind;
  o["actor"] = to_json(e.actor);
  o["at"] = e.at;
  // From here on an event carries just the keys it has values for, so a reader has to expect any
  // of them to be missing.
  put(o, "text", e.text);
  put(o, "sha", e.sha);
  put(o, "before", e.before);
  put(o, "after", e.after);
  put(o, "state", e.state);
  put(o, "count", e.count);
  return o;
}

}  // namespace kivo::forge::model
