/*
 * Writes to a pull request: single comments, edits, deletions, thread resolution, and a review
 * made of a summary comment followed by a verdict. Comment ids are parsed before an address is
 * built from them. Submitting a review can be repeated, because the caller's progress record keeps
 * the summary already posted. A later attempt looks for or updates that summary before it sends
 * the verdict.
 */
#include "forge/providers/bitbucket/review.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/review/review.hpp"

namespace kivo::forge::bitbucket {

namespace {

// A value that is not an object counts as lacking the key, so callers need no type test of their
// own.
bool null_or_absent(const Json& v, std::string_view key) {
  if (!v.is_object()) return true;
  auto it = v.find(key);
  return it == v.end() || it->is_null();
}

}  // namespace

// A reply takes its place from its parent, so `anchor` is ignored when `reply_to` is set. With
// neither, the comment belongs to the pull request as a whole.
FResult<model::CommentAdded> add_comment(const Bitbucket& bb, const model::PrKey& key, std::string_view body,
                                         const std::optional<model::Anchor>& anchor,
                                         const std::optional<std::string>& reply_to, model::CommentMode mode) {
  if (mode == model::CommentMode::Review)
    return fail_with(ForgeError::bad("this code host cannot batch review comments; add a single comment"));
  if (mode == model::CommentMode::Summary) return fail_with(ForgeError::bad("the review summary is sent with Submit review"));
  Json request{{"content", {{"raw", body}}}};
  if (reply_to) {
    auto parent = TRY(bitbucket_dc::comment_id(*reply_to));
    request["parent"] = {{"id", parent}};
  } else if (anchor) {
    const auto* line = std::get_if<model::LineAnchor>(&*anchor);
    if (!line) return fail_with(ForgeError::bad("this code host has no file comments"));
    bool right = line->end.side == model::Side::Right;
    Json inl{{"path", line->path}, {right ? "to" : "from", line->end.line}};
    // A start equal to the end in both line and side is a single line and sends no start. Each end
    // picks its key by its own side, so a range may run from left to right.
    if (line->start && (line->start->line != line->end.line || line->start->side != line->end.side))
      inl[line->start->side == model::Side::Right ? "start_to" : "start_from"] = line->start->line;
    request["inline"] = std::move(inl);
  }
  // The comment is checked whole before the address is built: a refused reply target or
  // anchor is named as such whatever the pull request's key holds.
  auto url = TRY(bb.pr_url(key));
  auto posted = TRY(bb.write("POST", url + "/comments", request));
  model::CommentAdded added;
  added.comment_id = std::to_string(opt_num(posted, "/id").value_or(0));
  // A comment that is no reply opens a thread under its own id, which matches how build_threads()
  // names threads.
  added.thread_id = reply_to ? *reply_to : added.comment_id;
  return added;
}

FResult<void> edit_comment(const Bitbucket& bb, const model::PrKey& key, std::string_view id, std::string_view body) {
  auto n = TRY(bitbucket_dc::comment_id(id));
  auto url = TRY(bb.pr_url(key));
  TRY(bb.write("PUT", fmt::format("{}/comments/{}", url, n), Json{{"content", {{"raw", body}}}}));
  return {};
}

FResult<void> delete_comment(const Bitbucket& bb, const model::PrKey& key, std::string_view id) {
  auto n = TRY(bitbucket_dc::comment_id(id));
  auto url = TRY(bb.pr_url(key));
  TRY(bb.write("DELETE", fmt::format("{}/comments/{}", url, n), std::nullopt));
  return {};
}

// A thread is named by its root comment's number, so that is the id in the address. POST on the
// same address resolves the thread and DELETE opens it again.
FResult<void> resolve(const Bitbucket& bb, const model::PrKey& key, std::string_view thread_id, bool resolved) {
  auto n = TRY(bitbucket_dc::comment_id(thread_id));
  auto url = TRY(bb.pr_url(key));
  TRY(bb.write(resolved ? "POST" : "DELETE", fmt::format("{}/comments/{}/resolve", url, n), std::nullopt));
  return {};
}

// Looks for a summary that an earlier attempt posted without learning of its success. `bodies`
// must already be normalised, since the host's text is normalised before it is compared. Finding
// none is an empty value, not an error.
FResult<std::optional<std::string>> find_own_summary(const Bitbucket& bb, const model::PrKey& key, const Me& me,
                                                     const model::SubmitProgress& progress,
                                                     const std::vector<std::string>& bodies) {
  auto url = TRY(bb.pr_url(key));
  auto list = TRY(bb.client->get_values(url + "/comments?pagelen=100&sort=-created_on", *bb.auth, 3));
  for (const auto& c : list.items) {
    // A summary is neither tied to a line nor a reply, so comments that are either cannot be one.
    if (!null_or_absent(c, "inline") || !null_or_absent(c, "parent")) continue;
    if (c.is_object() && c.contains("deleted") && c["deleted"].is_boolean() && c["deleted"].get<bool>()) continue;
    if (opt_str(c, "/user/uuid") != me.uuid) continue;
    auto text = review::norm_body(str(c, "/content/raw"));
    if (std::find(bodies.begin(), bodies.end(), text) == bodies.end()) continue;
    auto at = review::rfc3339_ms(str(c, "/created_on"));
    // A comment older than the first attempt is not taken over even when its text is the same, as
    // the user may have written it separately. Without a readable time or a recorded first attempt
    // nothing matches.
    if (!at || !progress.first_attempt_ms || *at < *progress.first_attempt_ms) continue;
    return std::optional<std::string>(fmt::format("c:{}", opt_num(c, "/id").value_or(0)));
  }
  return std::optional<std::string>();
}

FResult<void> verdict(const Bitbucket& bb, const model::PrKey& key, std::string_view path) {
  auto url = TRY(bb.pr_url(key));
  // The raw response is needed here, so that the status can be looked at before it is turned into
  // an error.
  auto r = TRY(bb.client->send("POST", fmt::format("{}/{}", url, path), bb.auth, {}));
  // The host answers 409 when the verdict is in place already.
  if (r.status == 409) return {};
  TRY(http::ok_or_error(std::move(r), bb.auth->token));
  return {};
}

// The summary goes first and is noted in `progress` at once. If the verdict then fails, the next
// attempt with the same record finds the reference and does not post the text again.
FResult<void> submit_review(const Bitbucket& bb, const model::PrKey& key, model::ReviewEvent event,
                            std::string_view body, std::string_view head, model::SubmitProgress& progress) {
  using model::ReviewEvent;
  auto url = TRY(bb.pr_url(key));
  auto pr = TRY(bb.client->get_json(url, *bb.auth));
  auto me = TRY(bb.me());
  // A verdict speaks for the commits the user has read, so it needs the same head; a plain comment
  // does not. The host's hash may be short: "a1b2c3d" matches a reviewed head "a1b2c3d4...".
  if (event != ReviewEvent::Comment) {
    auto hash = str(pr, "/source/commit/hash");
    if (hash.empty() || !head.starts_with(hash))
      return fail_with(ForgeError::stale("the pull request has new commits; reload and review again"));
  }
  auto norm = review::norm_body(body);
  // A summary an earlier attempt posted carries one of the texts tried so far or the one sent now.
  std::vector<std::string> bodies = progress.attempted;
  if (!norm.empty() && std::find(bodies.begin(), bodies.end(), norm) == bodies.end()) bodies.push_back(norm);
  // The search is worth its requests only when an earlier attempt may have gone through and its
  // time and texts are known.
  if (!progress.summary && progress.may_have_posted && progress.first_attempt_ms && !progress.attempted.empty())
    if (auto found = TRY(find_own_summary(bb, key, me, progress, bodies))) progress.summary = *found;

  if (!progress.summary) {
    if (!norm.empty()) {
      auto posted = TRY(bb.write("POST", url + "/comments", Json{{"content", {{"raw", body}}}}));
      progress.summary = fmt::format("c:{}", opt_num(posted, "/id").value_or(0));
    } else if (event == ReviewEvent::Comment) {
      return fail_with(ForgeError::bad("write a summary or add comments"));
    }
  } else {
    // The comment's number is what follows the reference's first "c:" (the whole text without one).
    std::string_view ref = *progress.summary;
    if (auto mark = ref.find("c:"); mark != std::string_view::npos) ref.remove_prefix(mark + 2);
    auto id = TRY(bitbucket_dc::comment_id(ref));
    auto current = bb.client->get_json(fmt::format("{}/comments/{}", url, id), *bb.auth);
    if (!current) {
      // A summary that has since been deleted is not posted again; it is flagged as untouched and
      // the verdict still follows. Other errors stop here, because they leave the comment's state
      // unknown.
      if (current.error().kind != ForgeError::Kind::NotFound) return fail_with(current.error());
      progress.summary_untouched = true;
    } else if (review::norm_body(str(*current, "/content/raw")) != norm) {
      // An empty new text does not blank the posted summary; it stays as it is and is flagged.
      if (norm.empty()) progress.summary_untouched = true;
      else TRY(bb.write("PUT", fmt::format("{}/comments/{}", url, id), Json{{"content", {{"raw", body}}}}));
    }
  }

  // Points into `pr`, which was read at the start and must live until the switch is done.
  const Json* own = nullptr;
  if (auto parts = at(pr, "/participants"); parts && parts->is_array())
    for (const auto& p : *parts)
      if (opt_str(p, "/user/uuid") == me.uuid) {
        own = &p;
        break;
      }
  switch (event) {
    case ReviewEvent::Comment: return {};
    case ReviewEvent::Approve:
      // An approval already shown in that answer needs no request; one given since then is covered
      // by the 409 case in verdict().
      if (own && own->contains("approved") && (*own)["approved"] == true) return {};
      return verdict(bb, key, "approve");
    case ReviewEvent::RequestChanges:
      if (own && opt_str(*own, "/state") == "changes_requested") return {};
      return verdict(bb, key, "request-changes");
    default: return fail_with(ForgeError::bad("this verdict is only available on Azure DevOps"));
  }
}

}  // namespace kivo::forge::bitbucket
