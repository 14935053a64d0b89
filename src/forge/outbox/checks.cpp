#include "forge/outbox/checks.hpp"

#include <algorithm>

#include "forge/review/review.hpp"
#include "git/paths.hpp"
#include "platform/text.hpp"

namespace kivo::forge::review {

namespace {

// White space as the body normaliser reads it: a body of no-break or ideographic spaces is as
// empty as one of blanks, and would be sent as nothing.
bool blank(std::string_view s) { return text::trim_unicode(s).empty(); }

FResult<void> valid_path(const std::string& p) {
  auto ok = git::normalize_rel(p);
  if (!ok) return fail_with(ForgeError::bad(ok.error()));
  return {};
}

bool pos_ok(const model::LinePos& p) { return p.well_formed(); }

std::pair<std::uint64_t, std::uint64_t> order(const model::LinePos& p) { return {p.old_line + p.new_line, p.new_line}; }

}  // namespace

FResult<void> validate_body(std::string_view body) {
  if (blank(body)) return fail_with(ForgeError::bad("the comment is empty"));
  if (body.size() > kMaxBody) return fail_with(ForgeError::bad("the comment is too long (64 KB max)"));
  return {};
}

FResult<void> validate_anchor(const model::Anchor& anchor) {
  if (const auto* f = std::get_if<model::FileAnchor>(&anchor)) {
    TRY(valid_path(f->path));
    if (f->old_path) TRY(valid_path(*f->old_path));
    if (!f->file) return fail_with(ForgeError::bad("invalid file anchor"));
    return {};
  }
  const auto& l = std::get<model::LineAnchor>(anchor);
  TRY(valid_path(l.path));
  if (l.old_path) TRY(valid_path(*l.old_path));
  if (!pos_ok(l.end)) return fail_with(ForgeError::bad("invalid line anchor"));
  if (l.start) {
    if (!pos_ok(*l.start) || order(*l.start) > order(l.end)) return fail_with(ForgeError::bad("invalid line range"));
    if (order(l.end).first - order(*l.start).first > kMaxRange) return fail_with(ForgeError::bad("the range is too long"));
  }
  return {};
}

void note_attempt(std::vector<std::string>& bodies, std::string_view body) {
  auto n = norm_body(body);
  std::erase(bodies, n);
  bodies.push_back(std::move(n));
  if (bodies.size() > kMaxAttempted) bodies.erase(bodies.begin(), bodies.end() - kMaxAttempted);
}

std::uint64_t look_back(std::optional<std::uint64_t> first_attempt_at) {
  if (!first_attempt_at || *first_attempt_at < kLookBackMs) return 0;
  return *first_attempt_at - kLookBackMs;
}

std::optional<Found> find_posted_body(const std::vector<model::Thread>& threads, std::string_view login,
                                      const model::OutboxEntry& entry) {
  auto mode = entry.attempt_mode.value_or(entry.mode);
  bool want_pending = mode == model::CommentMode::Review;
  auto current = norm_body(entry.body);
  auto since = look_back(entry.first_attempt_at);
  // Where the comment must sit. A reply sits in the conversation replied to, or in another
  // one at that conversation's place: a host may have moved the answer into a conversation of
  // its own there (a draft conversation that was published gets a new id). A line comment
  // sits in a conversation on its file at its last line (or its first, on the same side), on
  // the same side; a file comment in one of the file without a line; anything else in a
  // conversation without a file.
  const model::Thread* target = nullptr;
  if (entry.in_reply_to) {
    for (const auto& t : threads)
      if (t.id == *entry.in_reply_to) {
        target = &t;
        break;
      }
    if (!target) return std::nullopt;
  }
  auto at_place = [&](const model::Thread& t) {
    if (target) {
      if (&t == target) return true;
      return target->path && target->line && t.path == target->path && t.line == target->line && t.side == target->side;
    }
    if (entry.anchor) {
      const std::string& path = std::visit([](const auto& a) -> const std::string& { return a.path; }, *entry.anchor);
      if (!t.path || *t.path != path) return false;
      if (const auto* l = std::get_if<model::LineAnchor>(&*entry.anchor)) {
        if (!t.line || !t.side) return false;
        bool on_end = *t.line == l->end.line;
        bool on_start = l->start && l->start->side == l->end.side && *t.line == l->start->line;
        if (!on_end && !on_start) return false;
        return *t.side == (l->end.side == model::Side::Right ? "right" : "left");
      }
      return !t.line;
    }
    return !t.path;
  };
  for (const auto& t : threads) {
    if (!at_place(t)) continue;
    for (const auto& c : t.comments) {
      if (c.author.login != login || c.pending != want_pending) continue;
      auto body = norm_body(c.body);
      bool same = body == current;
      if (!same && std::none_of(entry.attempted_bodies.begin(), entry.attempted_bodies.end(),
                                [&](const std::string& b) { return norm_body(b) == body; }))
        continue;
      if (auto at = rfc3339_ms(c.created_at); at && *at < since) continue;
      return Found{{t.id, c.id, c.pending}, same};
    }
  }
  return std::nullopt;
}

}  // namespace kivo::forge::review
