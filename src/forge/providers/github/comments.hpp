#pragma once
// Posting one comment on GitHub: on the pull request, on a file, on lines, as a reply in a
// review thread, or into the user's pending review, which is started when none is known.
#include <optional>
#include <string>

#include "forge/model/pr.hpp"
#include "forge/model/review.hpp"
#include "forge/providers/github/github.hpp"

namespace kivo::forge::github {

// The anchor's members of a review-thread input: "path", and for lines "line" and "side"
// (with "startLine" and "startSide" for a range).
Json thread_fields(const model::Anchor& anchor);
// The string at the pointer, else Network "GitHub did not return the comment": an answer
// without the new comment's id is never taken as a comment posted.
FResult<std::string> comment_id_at(const Json& answer, std::string_view pointer);
// The pending review's id: the one given (checked), else a new pending review on `head`.
FResult<std::string> ensure_pending(const GitHub& gh, std::string_view node, std::string_view head,
                                    const std::optional<std::string>& pending);

struct NewComment {
  std::string_view head;
  const std::optional<std::string>& node;     // the pull request's node id, when its detail was read
  const std::optional<std::string>& pending;  // the user's pending review, when known
  std::string_view body;
  const std::optional<model::Anchor>& anchor;
  const std::optional<std::string>& reply_to;  // a review thread's id
  model::CommentMode mode;
};

struct Posted {
  model::CommentAdded added;
  std::optional<std::string> pending;  // the pending review after the call
};

// At most two requests, one after the other: the pending review, then the comment.
FResult<Posted> add_comment(const GitHub& gh, const model::PrKey& key, const NewComment& c);

}  // namespace kivo::forge::github
