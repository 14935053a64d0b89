/*
 * Writes the pull-request records as JSON in two ways. Users, summaries, details and files are
 * streamed through a json::Writer, and their to_json parses that text back, so both forms share
 * one definition. The smaller records are built directly as ordered JSON values. A detail reuses
 * the summary's key list inside its own object and takes its capabilities text from a per-thread
 * cache.
 */
#include "forge/model/pr.hpp"
#include "platform/json/json.hpp"

namespace kivo::forge::model {
namespace {

// For keys that must be present even without a value: an empty optional becomes null.
OJson opt_or_null(const std::optional<std::string>& s) { return s ? OJson(*s) : OJson(nullptr); }

void string_or_null(json::Writer& w, const std::optional<std::string>& s) {
  if (s) w.string(*s);
  else w.null();
}

// A detail's capabilities are those of its kind of host, the same few values over and over, and
// their text costs more to make than the rest of the detail's top level: each thread keeps the
// text of the last capabilities it wrote, beside a copy of them.
const std::string& capabilities_text(const Capabilities& c) {
  // One slot per thread needs no lock. The returned reference points into that slot, so it holds
  // only until a call on the same thread with different capabilities replaces the text.
  thread_local std::optional<std::pair<Capabilities, std::string>> last;
  if (!last || !(last->first == c)) {
    // Indent -1 gives compact text, and the replace handler turns ill-formed UTF-8 into U+FFFD
    // where dump would otherwise throw.
    auto text = to_json(c).dump(-1, ' ', false, OJson::error_handler_t::replace);
    last.emplace(c, std::move(text));
  }
  return last->second;
}

// The summary's keys but its head commit, which a detail writes once, itself.
void summary_into(json::Writer& w, const PrSummary& s, bool with_head) {
  // Each key must be followed at once by exactly one value. The comma keeps the pair in one
  // statement, which matters in the conditional lines below: with a semicolon the `if` would cover
  // the key alone, and the value would be read from an empty optional.
  w.key("key"), w.string(s.key);
  w.key("accountId"), w.string(s.account_id);
  w.key("host"), w.string(s.host);
  w.key("project"), w.string(s.project);
  w.key("number"), w.number(s.number);
  w.key("title"), w.string(s.title);
  w.key("url"), w.string(s.url);
  w.key("author"), write(w, s.author);
  w.key("draft"), w.boolean(s.draft);
  w.key("state"), w.string(s.state);
  w.key("updatedAt"), w.string(s.updated_at);
  w.key("createdAt"), w.string(s.created_at);
  // A host that gives no decision is told apart from one the reader forgot: null, not left out.
  w.key("reviewDecision");
  if (s.review_decision) w.string(*s.review_decision);
  else w.null();
  w.key("checks"), w.string(s.checks);
  w.key("comments"), w.number(s.comments);
  w.key("headRef"), w.string(s.head_ref);
  w.key("baseRef"), w.string(s.base_ref);
  // A detail passes false and writes its own head_sha, since writing both would give "headSha"
  // twice in one object.
  if (with_head && s.head_sha) w.key("headSha"), w.string(*s.head_sha);
  if (s.via) w.key("via"), w.string(*s.via);
}

// Writes the record and parses the text again. Parsing into ordered_json keeps the keys in the
// order they were written, at the cost of a full write and parse per record.
template <typename T>
OJson read_back(const T& x) {
  json::Writer w;
  write(w, x);
  return kivo::json::parse_text<nlohmann::ordered_json>(w.take());
}

}  // namespace

// Writes one complete object, so it can stand after a key or as an array element.
void write(json::Writer& w, const User& u) {
  w.begin_object();
  w.key("login"), w.string(u.login);
  if (u.avatar_url) w.key("avatarUrl"), w.string(*u.avatar_url);
  w.end_object();
}

void write(json::Writer& w, const PrSummary& s) {
  w.begin_object();
  summary_into(w, s, true);
  w.end_object();
}

void write(json::Writer& w, const PrDetail& d) {
  w.begin_object();
  // The summary's keys land directly in the detail's object, not under a key of their own.
  summary_into(w, d.summary, false);
  w.key("body"), w.string(d.body);
  w.key("baseSha"), w.string(d.base_sha);
  w.key("headSha"), w.string(d.head_sha);
  if (d.start_sha) w.key("startSha"), w.string(*d.start_sha);
  if (d.head_repo) w.key("headRepo"), w.string(*d.head_repo);
  // The three lists are written even when empty, as [].
  w.key("reviewers"), w.begin_array();
  for (const auto& r : d.reviewers) {
    w.begin_object();
    w.key("user"), write(w, r.user);
    w.key("state"), w.string(r.state);
    w.end_object();
  }
  w.end_array();
  w.key("assignees"), w.begin_array();
  for (const auto& u : d.assignees) write(w, u);
  w.end_array();
  w.key("labels"), w.begin_array();
  for (const auto& l : d.labels) {
    w.begin_object();
    w.key("name"), w.string(l.name);
    if (l.color) w.key("color"), w.string(*l.color);
    w.end_object();
  }
  w.end_array();
  w.key("mergeable"), w.string(d.mergeable);
  w.key("viewer"), w.begin_object();
  w.key("canComment"), w.boolean(d.viewer.can_comment);
  w.key("canApprove"), w.boolean(d.viewer.can_approve);
  w.key("canMerge"), w.boolean(d.viewer.can_merge);
  w.key("isAuthor"), w.boolean(d.viewer.is_author);
  w.key("canUpdate"), w.boolean(d.viewer.can_update);
  if (d.viewer.approve_reason) w.key("approveReason"), w.string(*d.viewer.approve_reason);
  w.end_object();
  // raw inserts the text as it is, so it must already be one complete JSON value.
  w.key("capabilities"), w.raw(capabilities_text(d.capabilities));
  w.key("crossRepo"), w.boolean(d.cross_repo);
  // The key is written before the choice, so each branch must supply exactly one value. Without
  // auto-merge that is null; with it, an unknown method or user is null, while an unknown time is
  // left out.
  w.key("autoMerge");
  if (d.auto_merge) {
    w.begin_object();
    w.key("method"), string_or_null(w, d.auto_merge->method);
    w.key("by");
    if (d.auto_merge->by) write(w, *d.auto_merge->by);
    else w.null();
    if (d.auto_merge->at) w.key("at"), w.string(*d.auto_merge->at);
    w.end_object();
  } else {
    w.null();
  }
  w.key("mergeQueued"), w.boolean(d.merge_queued);
  w.key("mergeOngoing"), w.boolean(d.merge_ongoing);
  w.end_object();
}

void write(json::Writer& w, const PrFile& f) {
  w.begin_object();
  w.key("path"), w.string(f.path);
  if (f.old_path) w.key("oldPath"), w.string(*f.old_path);
  w.key("status"), w.string(f.status);
  w.key("additions"), w.number(f.additions);
  w.key("deletions"), w.number(f.deletions);
  w.key("binary"), w.boolean(f.binary);
  w.key("viewed"), w.string(f.viewed);
  if (f.blob_sha) w.key("blobSha"), w.string(*f.blob_sha);
  w.key("comments"), w.number(f.comments);
  w.end_object();
}

// A field added to the matching write appears here without further change; the same holds for
// summaries, details and files.
OJson to_json(const User& u) { return read_back(u); }

OJson to_json(const std::optional<User>& u) { return u ? to_json(*u) : OJson(nullptr); }

OJson to_json(const PrSummary& s) { return read_back(s); }

OJson to_json(const PrDetail& d) { return read_back(d); }

OJson to_json(const PrFile& f) { return read_back(f); }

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

// A missing thread is written as null, so "threadId" is present either way.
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
  // Starting from an explicit object makes a record with neither field come out as {}; a
  // default-constructed value would stay null.
  OJson o = OJson::object();
  if (d.title) o["title"] = *d.title;
  if (d.message) o["message"] = *d.message;
  return o;
}

OJson to_json(const MergeDefaultsMap& m) {
  // With no methods the result is {} for the same reason; otherwise the keys follow the map's
  // sorted order.
  OJson o = OJson::object();
  for (const auto& [method, d] : m) o[method] = to_json(d);
  return o;
}

// An empty list gives {"items": []}, because list_json starts from an array.
OJson items_json(const std::vector<PrSummary>& items) {
  OJson o;
  o["items"] = list_json(items);
  return o;
}

}  // namespace kivo::forge::model
