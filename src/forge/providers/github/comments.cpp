#include "forge/providers/github/comments.hpp"

#include <fmt/format.h>

#include "forge/review/review.hpp"

namespace kivo::forge::github {

namespace {

const char* side_word(model::Side s) { return s == model::Side::Left ? "LEFT" : "RIGHT"; }

// A general comment and a review's own text are each listed as a thread of their own, but
// GitHub's conversation is flat there: its thread replies take review threads only and refuse
// any other node. Their ids name their type ("IC_", "PRR_"; "PRRT_" is a review thread).
bool flat_conversation_node(std::string_view id) {
  return id.starts_with("IC_") || (id.starts_with("PRR_") && !id.starts_with("PRRT_"));
}

}  // namespace

Json thread_fields(const model::Anchor& anchor) {
  if (const auto* file = std::get_if<model::FileAnchor>(&anchor)) return Json{{"path", file->path}};
  const auto& line = std::get<model::LineAnchor>(anchor);
  Json t{{"path", line.path}, {"line", line.end.line}, {"side", side_word(line.end.side)}};
  if (line.start) {
    t["startLine"] = line.start->line;
    t["startSide"] = side_word(line.start->side);
  }
  return t;
}

FResult<std::string> comment_id_at(const Json& answer, std::string_view pointer) {
  auto p = Json::json_pointer(std::string(pointer));
  if (answer.is_object() && answer.contains(p) && answer[p].is_string()) return answer[p].get<std::string>();
  return fail_with(ForgeError::network("GitHub did not return the comment"));
}

FResult<std::string> ensure_pending(const GitHub& gh, std::string_view node, std::string_view head,
                                    const std::optional<std::string>& pending) {
  if (pending) {
    if (!review::valid_node_id(*pending)) return fail_with(ForgeError::bad("invalid id"));
    return *pending;
  }
  // No event: the review stays pending until it is submitted.
  auto answer = TRY(gh.mutate("addPullRequestReview", "AddPullRequestReviewInput", "pullRequestReview { id }",
                           Json{{"commitOID", head}, {"pullRequestId", node}}));
  auto p = Json::json_pointer("/pullRequestReview/id");
  if (answer.is_object() && answer.contains(p) && answer[p].is_string()) return answer[p].get<std::string>();
  return fail_with(ForgeError::network("GitHub did not return the review"));
}

FResult<Posted> add_comment(const GitHub& gh, const model::PrKey& key, const NewComment& c) {
  using model::CommentMode;
  if (!c.node) return fail_with(ForgeError::not_found("pull request not loaded"));
  const std::string& node = *c.node;
  if (c.mode == CommentMode::Summary) return fail_with(ForgeError::bad("the review summary is sent with Submit review"));
  if (c.reply_to && !review::valid_node_id(*c.reply_to)) return fail_with(ForgeError::bad("invalid id"));
  if (c.reply_to && !flat_conversation_node(*c.reply_to)) {
    Json in{{"body", c.body}, {"pullRequestReviewThreadId", *c.reply_to}};
    std::optional<std::string> pending = c.pending;
    if (c.mode == CommentMode::Review) {
      pending = TRY(ensure_pending(gh, node, c.head, c.pending));
      in["pullRequestReviewId"] = *pending;
    }
    auto answer = TRY(gh.mutate("addPullRequestReviewThreadReply", "AddPullRequestReviewThreadReplyInput", "comment { id }",
                             std::move(in)));
    auto id = TRY(comment_id_at(answer, "/comment/id"));
    return Posted{{*c.reply_to, std::move(id), c.mode == CommentMode::Review}, std::move(pending)};
  }
  if (!c.anchor || c.reply_to) {
    // A general comment is its own thread, and is posted at once even while a review is pending.
    // So is an answer to one: it follows it in the pull request's conversation.
    auto answer = TRY(gh.mutate("addComment", "AddCommentInput", "commentEdge { node { id } }",
                             Json{{"body", c.body}, {"subjectId", node}}));
    auto id = TRY(comment_id_at(answer, "/commentEdge/node/id"));
    return Posted{{id, id, false}, c.pending};
  }
  const bool file = std::holds_alternative<model::FileAnchor>(*c.anchor);
  if (c.mode == CommentMode::Review) {
    auto pending = TRY(ensure_pending(gh, node, c.head, c.pending));
    Json in = thread_fields(*c.anchor);
    in["pullRequestReviewId"] = pending;
    in["body"] = c.body;
    in["subjectType"] = file ? "FILE" : "LINE";
    auto answer = TRY(gh.mutate("addPullRequestReviewThread", "AddPullRequestReviewThreadInput",
                             "thread { id comments(first: 1) { nodes { id } } }", std::move(in)));
    std::optional<std::string> thread;
    if (auto p = Json::json_pointer("/thread/id"); answer.is_object() && answer.contains(p) && answer[p].is_string())
      thread = answer[p].get<std::string>();
    auto id = TRY(comment_id_at(answer, "/thread/comments/nodes/0/id"));
    return Posted{{std::move(thread), std::move(id), true}, std::move(pending)};
  }
  if (file) {
    // A comment on a whole file is one REST request; its answer names the comment by node id
    // or by number.
    const auto& anchor = std::get<model::FileAnchor>(*c.anchor);
    auto url = TRY(gh.pulls_url(key)) + "/comments";
    auto answer = TRY(gh.client->post_json(
        url, *gh.auth, Json{{"body", c.body}, {"commit_id", c.head}, {"path", anchor.path}, {"subject_type", "file"}}));
    std::string id;
    if (answer.is_object() && answer.contains("node_id") && answer["node_id"].is_string()) id = answer["node_id"].get<std::string>();
    else if (answer.is_object() && answer.contains("id")) id = answer["id"].dump();
    return Posted{{std::nullopt, std::move(id), false}, c.pending};
  }
  // A single comment on lines is a review of its own, submitted by the same request; while the
  // user's review is pending GitHub would put it there, so it is refused instead.
  if (c.pending) return fail_with(ForgeError::bad("a review is in progress: add the comment to the review"));
  Json thread = thread_fields(*c.anchor);
  thread["body"] = c.body;
  auto answer = TRY(gh.mutate("addPullRequestReview", "AddPullRequestReviewInput",
                           "pullRequestReview { id comments(first: 1) { nodes { id } } }",
                           Json{{"commitOID", c.head}, {"event", "COMMENT"}, {"pullRequestId", node},
                                {"threads", Json::array({std::move(thread)})}}));
  auto id = TRY(comment_id_at(answer, "/pullRequestReview/comments/nodes/0/id"));
  return Posted{{std::nullopt, std::move(id), false}, std::nullopt};
}

}  // namespace kivo::forge::github
