// Writing to a Gitea pull request's conversation: issue comments, line comments (each sent
// inside a review of its own, or into the user's pending review), replies, edits, deletes,
// resolving, the pending review and its submission, and the re-send lookup of the outbox.
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "forge/providers/gitea/features.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/review/review.hpp"
#include "platform/text.hpp"

namespace kivo::forge::gitea {

namespace {

using model::PrKey;

// Bounds the reviews sole_review_of opens, since each candidate costs a review_comments call of
// its own.
constexpr std::size_t kSoleCandidates = 50;
// Above this count lookup_threads returns an error instead of a partial list, because a partial
// list could make a comment that was posted look as if it never was.
constexpr std::size_t kLookupReviews = 10;

FResult<std::uint64_t> reference(const std::string& ref) {
  // An unsigned decimal number, one leading "+" allowed, that fits in 64 bits.
  std::string_view r = ref;
  // std::from_chars does not accept a plus sign, so it is taken off here; "+42" gives 42, while
  // "+" alone is left empty and refused.
  if (r.starts_with("+")) r.remove_prefix(1);
  if (r.empty()) return fail_with(ForgeError::bad("invalid id"));
  for (char c : r)
    if (c < '0' || c > '9') return fail_with(ForgeError::bad("invalid id"));
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), n);
  // With only digits left, overflow is what this catches: 18446744073709551615 still fits,
  // 18446744073709551616 gives an error code.
  if (ec != std::errc() || end != r.data() + r.size()) return fail_with(ForgeError::bad("invalid id"));
  return n;
}

// A null feature list counts as a server that offers none of the words.
bool has(const std::vector<std::string>* features, std::string_view word) {
  return features && gitea_features::has(*features, word);
}

bool blank(std::string_view s) { return kivo::text::trim(s).empty(); }

}  // namespace

Json Gitea::inline_comment(std::string_view path, std::string_view side, std::uint64_t line, std::uint64_t extra,
                           std::string_view body) {
  Json c{{"path", path}, {"body", body}};
  if (side == "left") {
    c["old_position"] = line;
    c["new_position"] = 0;
  } else {
    c["new_position"] = line;
    c["old_position"] = 0;
    if (extra > 0) c["extra_lines_count"] = extra;
  }
  return c;
}

// Gives the text to send along when a comment goes into the pending review: the text that review
// already has, so that adding a comment repeats it. A missing reference, a failed read or a blank
// text all end in the fallback, so this step cannot make add_comment fail.
std::string Gitea::pending_body(const PrKey& key, const std::optional<std::string>& ref) const {
  const std::string fallback = "Review in progress";
  if (!ref) return fallback;
  auto id = reference(*ref);
  auto base = pr_url(key);
  if (!id || !base) return fallback;
  auto review = http->get_json(fmt::format("{}/reviews/{}", *base, *id), *auth);
  if (!review) return fallback;
  auto body = st(*review, "/body");
  return blank(body) ? fallback : body;
}

// Picks one of three ways to post. Without a thread, a missing anchor means an issue comment and a
// line anchor a review holding one line comment. With a thread, "r" and "i" ids are answered by an
// issue comment, and plain ids by a direct reply or, where the server has none, by another line
// comment at the same place.
FResult<Added> Gitea::add_comment(const PrKey& key, const NewComment& c, std::string_view me) const {
  if (c.mode == model::CommentMode::Summary) return fail_with(ForgeError::bad("the review summary is sent with Submit review"));
  auto issue_comment = [&]() -> FResult<Added> {
    auto repo = TRY(repo_url(key));
    auto answer = TRY(write("POST", fmt::format("{}/issues/{}/comments", repo, key.number), Json{{"body", c.body}}));
    // The "i" marks the id as an issue comment for later calls: delete_comment picks its address
    // by it and resolve refuses it. Comment 17 becomes "i17", used as both thread id and comment
    // id.
    auto id = fmt::format("i{}", num(answer, "/id"));
    return Added{{id, id, false}, c.pending_ref};
  };
  auto line_comment = [&](const std::string& path, const std::string& side, std::uint64_t line,
                          std::uint64_t extra) -> FResult<Added> {
    auto base = TRY(pr_url(key));
    std::string word = c.mode == model::CommentMode::Review ? "PENDING" : "COMMENT";
    // A single comment is refused while the pending review already holds comments; a pending
    // review with none does not block it. If the review cannot be read, the call ends here, before
    // anything is written.
    if (word == "COMMENT" && c.pending_ref) {
      auto id = TRY(reference(*c.pending_ref));
      auto review = TRY(http->get_json(fmt::format("{}/reviews/{}", base, id), *auth));
      if (num(review, "/comments_count") > 0)
        return fail_with(ForgeError::bad("Finish or discard your pending review first, or add this comment to it"));
    }
    std::string text = word == "PENDING" ? pending_body(key, c.pending_ref) : std::string();
    Json body{{"event", word}, {"body", text}, {"commit_id", c.head_sha},
              {"comments", Json::array({inline_comment(path, side, line, extra, c.body)})}};
    auto answer = TRY(write("POST", base + "/reviews", body));
    auto review_id = num(answer, "/id");
    // The id taken from the answer is the review's, so the comment's own id is looked up by path
    // and normalised body. When several match, the highest id wins. The comment is already posted
    // at this point, so a failed lookup only leaves the id empty and is not returned as an error,
    // which could lead to a second post.
    std::optional<std::uint64_t> found;
    if (auto list = http->get_json(fmt::format("{}/reviews/{}/comments", base, review_id), *auth); list && list->is_array()) {
      auto want = review::norm_body(c.body);
      for (const auto& x : *list)
        if (st(x, "/path") == path && review::norm_body(st(x, "/body")) == want && (!found || num(x, "/id") > *found))
          found = num(x, "/id");
    }
    Added out;
    out.added.comment_id = found ? std::to_string(*found) : std::string();
    // A reply keeps the conversation it was given; a new conversation is named after its first
    // comment, or has no name when the lookup found nothing.
    out.added.thread_id = c.thread ? c.thread : found ? std::optional<std::string>(std::to_string(*found)) : std::nullopt;
    out.added.pending = word == "PENDING";
    // In review mode the caller gets the id of the review that now holds the comment, to pass in
    // with the next one. Otherwise its own reference comes back unchanged.
    out.pending_ref = word == "PENDING" ? std::optional<std::string>(std::to_string(review_id)) : c.pending_ref;
    return out;
  };

  if (!c.thread) {
    if (!c.anchor) return issue_comment();
    if (std::holds_alternative<model::FileAnchor>(*c.anchor))
      return fail_with(ForgeError::bad("this code host has no file comments"));
    const auto& a = std::get<model::LineAnchor>(*c.anchor);
    std::uint64_t line = a.end.line, extra = 0;
    // A start equal to the end in both line and side is a single-line comment and needs no feature
    // word.
    if (a.start && !(a.start->line == a.end.line && a.start->side == a.end.side)) {
      if (!has(features, "multiline")) return fail_with(ForgeError::bad("this code host comments on single lines"));
      // The end must lie below the start, which also keeps the unsigned subtraction for extra from
      // wrapping around.
      if (a.start->side != model::Side::Right || a.end.side != model::Side::Right || a.end.line <= a.start->line)
        return fail_with(ForgeError::bad("multi-line comments on this server work on added or unchanged lines (new side) only"));
      line = a.start->line;
      extra = a.end.line - a.start->line;
    }
    return line_comment(a.path, std::string(model::wire(a.end.side)), line, extra);
  }
  const auto& thread = *c.thread;
  if (!valid_thread_id(thread)) return fail_with(ForgeError::bad("invalid thread id"));
  // front() has a character to read because valid_thread_id requires at least one digit. The
  // answer to such a thread carries the new comment's "i" id as its thread, not the thread replied
  // to.
  if (thread.front() == 'r' || thread.front() == 'i') return issue_comment();
  if (has(features, "replies")) {
    auto number = TRY(comment_id(thread));
    auto base = TRY(pr_url(key));
    auto answer = TRY(write("POST", fmt::format("{}/comments/{}/replies", base, number), Json{{"body", c.body}}));
    auto id = num(answer, "/id");
    // num gives 0 when the answer has no usable id, and that is passed on as an empty comment id.
    return Added{{thread, id ? std::to_string(id) : std::string(), false}, c.pending_ref};
  }
  // Without direct replies, the conversation is found again to learn its path, side and line, and
  // the reply is posted there as a new line comment.
  auto all = TRY(threads(key, me));
  const model::Thread* t = nullptr;
  for (const auto& x : all)
    if (x.id == thread) t = &x;
  if (!t) return fail_with(ForgeError::not_found("the conversation is gone"));
  // The stored line number may now point at other code, so a reply placed by it could land in the
  // wrong spot.
  if (t->outdated) return fail_with(ForgeError::stale("the line of this conversation has changed since; reply on the code host"));
  if (!t->path || !t->side || !t->line) return fail_with(ForgeError::bad("not a line conversation"));
  return line_comment(*t->path, *t->side, *t->line, 0);
}

FResult<void> Gitea::edit_comment(const PrKey& key, std::string_view id, std::string_view body) const {
  // Both "i17" and "17" become 17 and share the issue comment address below; an "r" id is refused
  // by comment_id before any request.
  auto number = TRY(comment_id(id));
  auto repo = TRY(repo_url(key));
  TRY(write("PATCH", fmt::format("{}/issues/comments/{}", repo, number), Json{{"body", body}}));
  return {};
}

// Finds the review that consists of nothing but this comment, so that delete_comment can remove
// the comment by deleting the review. A comment that shares its review with others is not matched
// and ends in the error at the bottom.
FResult<std::uint64_t> Gitea::sole_review_of(const PrKey& key, std::uint64_t comment) const {
  auto all = TRY(reviews(key));
  std::vector<std::uint64_t> candidates;
  for (const auto& r : all)
    if (sole_comment_review(r)) candidates.push_back(num(r, "/id"));
  // Highest ids first, so that when there are more candidates than the limit, the lowest ids are
  // the ones left out.
  std::stable_sort(candidates.begin(), candidates.end(), std::greater<>());
  for (std::size_t i = 0; i < candidates.size() && i < kSoleCandidates; ++i) {
    auto pairs = TRY(review_comments(key, {candidates[i]}));
    // One id was asked for, so its comments are read from the first entry.
    for (const auto& x : pairs[0].second)
      if (num(x, "/id") == comment) return candidates[i];
  }
  return fail_with(ForgeError::bad(
      "not-supported: this code host deletes a review comment only with its review; delete it on the code host"));
}

FResult<void> Gitea::delete_comment(const PrKey& key, std::string_view id) const {
  auto number = TRY(comment_id(id));
  if (id.starts_with("i")) {
    auto repo = TRY(repo_url(key));
    TRY(write("DELETE", fmt::format("{}/issues/comments/{}", repo, number), std::nullopt));
    return {};
  }
  // The DELETE below removes a whole review. This lookup must succeed first, or other comments in
  // the same review would go with it.
  auto review = TRY(sole_review_of(key, number));
  auto base = TRY(pr_url(key));
  TRY(write("DELETE", fmt::format("{}/reviews/{}", base, review), std::nullopt));
  return {};
}

FResult<void> Gitea::resolve(const PrKey& key, std::string_view thread, bool resolved) const {
  if (!has(features, "resolve")) return fail_with(ForgeError::bad("Resolving conversations isn't available on this server"));
  // comment_id would turn "i17" into 17, a number from the issue comments, so prefixed ids have to
  // be refused before it runs.
  if (thread.starts_with("i") || thread.starts_with("r")) return fail_with(ForgeError::bad("only code conversations can be resolved"));
  auto number = TRY(comment_id(thread));
  auto repo = TRY(repo_url(key));
  TRY(write("POST", fmt::format("{}/pulls/comments/{}/{}", repo, number, resolved ? "resolve" : "unresolve"), std::nullopt));
  return {};
}

// Takes the first pending review of this login in the order reviews returns them. When there is
// none the result is still a success, with no id and a count of 0.
FResult<PendingReview> Gitea::review_state(const PrKey& key, std::string_view login) const {
  auto all = TRY(reviews(key));
  PendingReview p;
  for (const auto& r : all) {
    if (st(r, "/state") != "PENDING" || st(r, "/user/login") != login) continue;
    p.id = std::to_string(num(r, "/id"));
    if (auto commit = st(r, "/commit_id"); !commit.empty()) p.commit = commit;
    p.comments = num(r, "/comments_count");
    break;
  }
  return p;
}

FResult<void> Gitea::submit_review(const PrKey& key, model::ReviewEvent event, std::string_view summary,
                                   std::string_view head, const std::optional<std::string>& pending_ref,
                                   std::string_view login, Progress& progress) const {
  using model::ReviewEvent;
  if (event == ReviewEvent::RequestChanges && blank(summary)) return fail_with(ForgeError::bad("Request changes needs a summary"));
  auto base = TRY(pr_url(key));
  // Approving or requesting changes judges a particular commit, so the head is read afresh and
  // must equal the one the user saw. A plain comment skips this request.
  if (event != ReviewEvent::Comment) {
    auto pull = TRY(http->get_json(base, *auth));
    if (st(pull, "/head/sha") != head)
      return fail_with(ForgeError::stale("the pull request has new commits; reload and review again"));
  }
  std::string word;
  switch (event) {
    case ReviewEvent::Comment: word = "COMMENT"; break;
    case ReviewEvent::Approve: word = "APPROVED"; break;
    case ReviewEvent::RequestChanges: word = "REQUEST_CHANGES"; break;
    default: return fail_with(ForgeError::bad("this verdict is only available on Azure DevOps"));
  }
  auto norm = review::norm_body(summary);
  // After an attempt with an unknown outcome, the submission may already be on the host. A review
  // counts as that attempt if login and verdict match, it was submitted no earlier than the first
  // attempt, and its normalised body equals the current summary or one tried before. Nothing is
  // sent then, which prevents a duplicate.
  if (progress.may_have_posted && progress.first_attempt_ms) {
    auto all = TRY(reviews(key));
    for (const auto& r : all) {
      if (st(r, "/user/login") != login || st(r, "/state") != word) continue;
      auto at = review::rfc3339_ms(st(r, "/submitted_at"));
      if (!at || *at < *progress.first_attempt_ms) continue;
      auto body = review::norm_body(st(r, "/body"));
      bool known = body == norm || std::find(progress.attempted.begin(), progress.attempted.end(), body) != progress.attempted.end();
      if (!known) continue;
      // The host holds the text of an earlier attempt, not the current summary, and the caller has
      // to learn that although the call succeeds.
      if (body != norm) progress.summary_untouched = true;
      return {};
    }
  }
  // Posting to the existing review submits it together with the comments it holds; without a
  // reference a new review is created on the given head.
  if (pending_ref) {
    auto id = TRY(reference(*pending_ref));
    TRY(write("POST", fmt::format("{}/reviews/{}", base, id), Json{{"event", word}, {"body", summary}}));
    return {};
  }
  // Checked only here because a pending review may have comments that make up for an empty
  // summary. An approval may go out without any text.
  if (event == ReviewEvent::Comment && norm.empty()) return fail_with(ForgeError::bad("write a summary or add comments"));
  TRY(write("POST", base + "/reviews", Json{{"event", word}, {"body", summary}, {"commit_id", head}}));
  return {};
}

FResult<void> Gitea::discard_review(const PrKey& key, const std::optional<std::string>& pending_ref) const {
  // Nothing pending means nothing to discard, which is a success without a request.
  if (!pending_ref) return {};
  auto id = TRY(reference(*pending_ref));
  auto base = TRY(pr_url(key));
  TRY(write("DELETE", fmt::format("{}/reviews/{}", base, id), std::nullopt));
  return {};
}

FResult<std::vector<model::Thread>> Gitea::lookup_threads(const PrKey& key, std::string_view login,
                                                          std::uint64_t cutoff_ms) const {
  auto all = TRY(reviews(key));
  std::vector<std::uint64_t> ids;
  for (const auto& r : all) {
    if (st(r, "/user/login") != login) continue;
    auto recent = [&](const char* ptr) {
      auto at = review::rfc3339_ms(st(r, ptr));
      return at && *at >= cutoff_ms;
    };
    // Pending reviews are taken whatever their age, since a comment may have been added to an old
    // one. For the others either time at or after the cutoff is enough, and a missing or
    // unreadable time counts as not recent.
    if (st(r, "/state") == "PENDING" || recent("/submitted_at") || recent("/updated_at")) ids.push_back(num(r, "/id"));
  }
  if (ids.size() > kLookupReviews)
    return fail_with(ForgeError::network("could not check whether the comment was already posted (too many reviews)"));
  auto comments = TRY(review_comments(key, ids));
  std::string since;
  // Whole seconds, rounded down: a cutoff of 1500 ms asks for comments since 1970-01-01T00:00:01Z.
  // That can only widen the window, so a comment just after the cutoff is not lost.
  std::time_t secs = static_cast<std::time_t>(cutoff_ms / 1000);
  std::tm tm{};
  if (gmtime_r(&secs, &tm)) {
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm)) since = buf;
  }
  auto repo = TRY(repo_url(key));
  auto issue = TRY(http->get_paged(fmt::format("{}/issues/{}/comments?limit=50&since={}", repo, key.number, enc(since)), *auth));
  // The nullopt stands for the diff, which this lookup does not fetch.
  return build_threads(all, comments, issue.items, std::nullopt, login);
}

}  // namespace kivo::forge::gitea
