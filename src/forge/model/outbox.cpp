/*
 * Turns outbox entries into ordered JSON and back, one at a time or as a list. Writing omits unset
 * optional fields, apart from the anchor, which becomes null. Reading checks for an object, then
 * for repeated keys, then converts each known key, and the first refusal ends it. The text reader
 * parses strictly and passes the noted duplicates down through a Where, which is how the repeat
 * check sees them.
 */
#include "forge/model/outbox.hpp"

#include <fmt/format.h>

namespace kivo::forge::model {

// The enum value is the index into the names, so both must keep one order: Sending is 1 and gives
// "sending".
std::string_view wire(OutboxState s) { return kOutboxStateNames[static_cast<std::size_t>(s)]; }

OJson to_json(const OutboxEntry& e) {
  OJson o;
  o["clientId"] = e.client_id;
  o["anchor"] = to_json(e.anchor);
  o["body"] = e.body;
  o["mode"] = wire(e.mode);
  if (e.in_reply_to) o["inReplyTo"] = *e.in_reply_to;
  o["headSha"] = e.head_sha;
  o["createdAt"] = e.created_at;
  o["updatedAt"] = e.updated_at;
  o["state"] = wire(e.state);
  o["attempts"] = e.attempts;
  if (e.error) o["error"] = *e.error;
  if (e.first_attempt_at) o["firstAttemptAt"] = *e.first_attempt_at;
  o["uncertain"] = e.uncertain;
  if (e.attempt_mode) o["attemptMode"] = wire(*e.attempt_mode);
  if (e.ref_id) o["refId"] = *e.ref_id;
  // An empty list is left out; the reader's default is also empty, so the entry comes back equal.
  if (!e.attempted_bodies.empty()) o["attemptedBodies"] = e.attempted_bodies;
  if (e.draft_floor) o["draftFloor"] = *e.draft_floor;
  if (e.compensate) o["compensate"] = *e.compensate;
  return o;
}

OJson to_json(const std::vector<OutboxEntry>& entries) {
  OJson a = OJson::array();
  for (const auto& e : entries) a.push_back(to_json(e));
  return a;
}

namespace {

// Only keys listed here are checked for repeats. A new field must be added here as well as to the
// writer and the reader.
constexpr std::array<std::string_view, 18> kEntryKeys = {
    "clientId", "anchor",   "body",           "mode",      "inReplyTo",   "headSha",  "createdAt",
    "updatedAt", "state",   "attempts",       "error",     "firstAttemptAt", "uncertain", "attemptMode",
    "refId",    "attemptedBodies", "draftFloor", "compensate"};

// Null reads as no value; anything else must pass as_u64.
Result<std::optional<std::uint64_t>> opt_u64(const Json& v) {
  if (v.is_null()) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>(TRY(as_u64(v)));
}

}  // namespace

Result<OutboxEntry> read_outbox_entry(const Json& v, const Where& w) {
  TRY_VOID(need_object(v, "OutboxEntry"));
  TRY_VOID(no_repeats(w, kEntryKeys));
  OutboxEntry e;
  // The optional keys that are present are checked first; a missing required key is named
  // after them, once the whole object was looked at.
  if (auto* m = member(v, "anchor")) e.anchor = TRY(read_anchor(*m, w / "anchor"));
  if (auto* m = member(v, "inReplyTo")) e.in_reply_to = TRY(as_opt_string(*m));
  // An absent key keeps the default 0, but an explicit null is refused, since as_u32 takes numbers
  // only.
  if (auto* m = member(v, "attempts")) e.attempts = TRY(as_u32(*m));
  if (auto* m = member(v, "error")) e.error = TRY(as_opt_string(*m));
  if (auto* m = member(v, "firstAttemptAt")) e.first_attempt_at = TRY(opt_u64(*m));
  if (auto* m = member(v, "uncertain")) e.uncertain = TRY(as_bool(*m));
  // Null is filtered out here because read_comment_mode accepts nothing but a string.
  if (auto* m = member(v, "attemptMode"); m && !m->is_null()) e.attempt_mode = TRY(read_comment_mode(*m));
  if (auto* m = member(v, "refId")) e.ref_id = TRY(as_opt_string(*m));
  if (auto* m = member(v, "attemptedBodies")) e.attempted_bodies = TRY(as_strings(*m));
  if (auto* m = member(v, "draftFloor")) e.draft_floor = TRY(opt_u64(*m));
  if (auto* m = member(v, "compensate")) e.compensate = TRY(as_opt_string(*m));
  e.client_id = TRY(as_string(*TRY(required(v, "clientId"))));
  e.body = TRY(as_string(*TRY(required(v, "body"))));
  e.mode = TRY(read_comment_mode(*TRY(required(v, "mode"))));
  e.head_sha = TRY(as_string(*TRY(required(v, "headSha"))));
  e.created_at = TRY(as_u64(*TRY(required(v, "createdAt"))));
  e.updated_at = TRY(as_u64(*TRY(required(v, "updatedAt"))));
  // as_variant returns an index within the names, so the cast gives a declared state.
  e.state = static_cast<OutboxState>(TRY(as_variant(*TRY(required(v, "state")), kOutboxStateNames)));
  return e;
}

Result<std::vector<OutboxEntry>> read_outbox_entries(const Json& v, const Where& w) {
  if (!v.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", describe(v)));
  std::vector<OutboxEntry> out;
  // The index extends the location, so a key repeated in the third entry is looked for at "/2".
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(TRY(read_outbox_entry(v[i], w / i)));
  return out;
}

// The Where points into `parsed`, which must outlive the read; the entries keep no pointer to it.
Result<std::vector<OutboxEntry>> read_outbox_entries_text(std::string_view text) {
  auto parsed = TRY(kivo::json::parse_strict(text));
  return read_outbox_entries(parsed.value, Where{&parsed.duplicates});
}

}  // namespace kivo::forge::model
