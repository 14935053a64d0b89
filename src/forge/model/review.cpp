/*
 * Converts the review vocabulary to JSON and back. Enums travel as names, looked up by index in
 * the tables beside them. An anchor carries no tag for its form: a line anchor has "end", a file
 * anchor has "file", and the reader finds out by trying the line form and then the file form.
 * Positions are read for type only; well_formed is a separate check on their numbers.
 */
#include "forge/model/review.hpp"

namespace kivo::forge::model {

// Each enum value indexes its name table, so reordering one without the other would change the
// names written.
std::string_view wire(Side s) { return kSideNames[static_cast<std::size_t>(s)]; }
std::string_view wire(LineType t) { return kLineTypeNames[static_cast<std::size_t>(t)]; }
std::string_view wire(CommentMode m) { return kCommentModeNames[static_cast<std::size_t>(m)]; }
std::string_view wire(ReviewEvent e) { return kReviewEventNames[static_cast<std::size_t>(e)]; }

// Offers three of the five events; ApproveWithSuggestions and Reject are readable but not listed
// here.
std::vector<VerdictChoice> verdicts(std::string request_changes_label) {
  return {{ReviewEvent::Comment, "Comment"},
          {ReviewEvent::Approve, "Approve"},
          {ReviewEvent::RequestChanges, std::move(request_changes_label)}};
}

OJson to_json(const VerdictChoice& v) {
  OJson o;
  o["event"] = wire(v.event);
  o["label"] = v.label;
  return o;
}

bool LinePos::well_formed() const {
  if (line < 1) return false;
  // Left and Del must occur together, so a context row counts as right.
  if ((side == Side::Left) != (type == LineType::Del)) return false;
  return side == Side::Left ? line == old_line : line == new_line;
}

OJson to_json(const LinePos& p) {
  OJson o;
  o["side"] = wire(p.side);
  o["line"] = p.line;
  o["old"] = p.old_line;
  o["new"] = p.new_line;
  o["type"] = wire(p.type);
  if (p.text) o["text"] = *p.text;
  return o;
}

// Exactly one of "end" and "file" is written, which lets read_anchor tell the forms apart.
OJson to_json(const Anchor& a) {
  OJson o;
  if (const auto* l = std::get_if<LineAnchor>(&a)) {
    o["path"] = l->path;
    if (l->old_path) o["oldPath"] = *l->old_path;
    o["end"] = to_json(l->end);
    if (l->start) o["start"] = to_json(*l->start);
  } else {
    const auto& f = std::get<FileAnchor>(a);
    o["path"] = f.path;
    if (f.old_path) o["oldPath"] = *f.old_path;
    o["file"] = f.file;
  }
  return o;
}

OJson to_json(const std::optional<Anchor>& a) { return a ? to_json(*a) : OJson(nullptr); }

namespace {

// The keys each reader checks for repeats; other keys are ignored.
constexpr std::array<std::string_view, 6> kPosKeys = {"side", "line", "old", "new", "type", "text"};
constexpr std::array<std::string_view, 4> kLineKeys = {"path", "oldPath", "end", "start"};
constexpr std::array<std::string_view, 3> kFileKeys = {"path", "oldPath", "file"};

Result<LineAnchor> try_line(const Json& v, const Where& w) {
  TRY_VOID(need_object(v, "LineAnchor"));
  TRY_VOID(no_repeats(w, kLineKeys));
  LineAnchor a;
  a.path = TRY(as_string(*TRY(required(v, "path"))));
  if (auto* m = member(v, "oldPath")) a.old_path = TRY(as_opt_string(*m));
  a.end = TRY(read_line_pos(*TRY(required(v, "end")), w / "end"));
  // A null start means a single line. It is caught here because read_line_pos refuses anything but
  // an object.
  if (auto* m = member(v, "start"); m && !m->is_null()) a.start = TRY(read_line_pos(*m, w / "start"));
  return a;
}

Result<FileAnchor> try_file(const Json& v, const Where& w) {
  TRY_VOID(need_object(v, "FileAnchor"));
  TRY_VOID(no_repeats(w, kFileKeys));
  FileAnchor a;
  a.path = TRY(as_string(*TRY(required(v, "path"))));
  if (auto* m = member(v, "oldPath")) a.old_path = TRY(as_opt_string(*m));
  // The key is required, but false is accepted and kept.
  a.file = TRY(as_bool(*TRY(required(v, "file"))));
  return a;
}

}  // namespace

Result<LinePos> read_line_pos(const Json& v, const Where& w) {
  TRY_VOID(need_object(v, "LinePos"));
  TRY_VOID(no_repeats(w, kPosKeys));
  LinePos p;
  p.side = static_cast<Side>(TRY(as_variant(*TRY(required(v, "side")), kSideNames)));
  // Zero passes here, though well_formed would reject it as a line.
  p.line = TRY(as_u64(*TRY(required(v, "line"))));
  p.old_line = TRY(as_u64(*TRY(required(v, "old"))));
  p.new_line = TRY(as_u64(*TRY(required(v, "new"))));
  p.type = static_cast<LineType>(TRY(as_variant(*TRY(required(v, "type")), kLineTypeNames)));
  if (auto* m = member(v, "text")) p.text = TRY(as_opt_string(*m));
  return p;
}

Result<std::optional<Anchor>> read_anchor(const Json& v, const Where& w) {
  if (v.is_null()) return std::optional<Anchor>{};
  // The line form goes first, so an object with both a valid "end" and "file" becomes a line
  // anchor. Its refusal is dropped: {"path":"a","file":true} lacks "end" and goes on to the file
  // form.
  if (auto l = try_line(v, w)) return std::optional<Anchor>(std::move(*l));
  if (auto f = try_file(v, w)) return std::optional<Anchor>(std::move(*f));
  // The specific reasons are lost by now; even a repeated "path" ends in this general message.
  return fail("data did not match any variant of untagged enum Anchor");
}

// The index comes from the mode names, so the cast yields a declared mode; null is refused.
Result<CommentMode> read_comment_mode(const Json& v) {
  return static_cast<CommentMode>(TRY(as_variant(v, kCommentModeNames)));
}

Result<ReviewEvent> read_review_event(const Json& v) {
  return static_cast<ReviewEvent>(TRY(as_variant(v, kReviewEventNames)));
}

}  // namespace kivo::forge::model
