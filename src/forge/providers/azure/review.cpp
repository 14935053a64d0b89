// The write side of Azure DevOps conversations: comments, replies, edits, deletions,
// resolving, and review submission as a summary conversation plus the reviewer's vote.
#include <fmt/format.h>

#include "forge/azure_version.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/review/review.hpp"
#include "platform/text.hpp"

namespace kivo::forge::azure {

namespace {

// A number the JSON library stores as signed still counts when it is zero or more. A missing key,
// a null, -1, 1.5 and "7" come back as nullopt, so callers pick their own fallback.
std::optional<std::uint64_t> unsigned_of(const Json& j, std::string_view key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

bool is_true(const Json& j, std::string_view key) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// A missing, null or zero parent id counts as no parent, which matches the 0 that new_thread sends
// for an opening comment.
bool is_root(const Json& c) {
  auto parent = unsigned_of(c, "parentCommentId");
  return !parent || *parent == 0;
}

// The root comment of a conversation: the smallest id among those without a parent.
const Json* root_comment(const Json& thread) {
  if (!thread.is_object()) return nullptr;
  auto comments = thread.find("comments");
  if (comments == thread.end() || !comments->is_array()) return nullptr;
  const Json* best = nullptr;
  std::uint64_t best_id = 0;
  for (const auto& c : *comments) {
    if (!is_root(c)) continue;
    auto id = unsigned_of(c, "id").value_or(0);
    // Roots 7 and 3 plus a reply 2 give 3, since the reply was skipped above. The pointer refers
    // into `thread`, so it must not outlive that JSON.
    if (!best || id < best_id) best = &c, best_id = id;
  }
  return best;
}

std::string string_or_empty(const Json& j, std::string_view key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

Json new_thread(std::string_view text) {
  return {{"comments", Json::array({{{"parentCommentId", 0}, {"content", text}, {"commentType", 1}}})}, {"status", 1}};
}

// Builds the "thread:comment" form that comment_id takes apart again. An answer with id 12 whose
// first comment has id 1 gives "12:1"; without a usable comment id the second part falls back to
// 1.
std::string posted_ref(const Json& answer) {
  auto thread = unsigned_of(answer, "id").value_or(0);
  std::uint64_t comment = 1;
  if (answer.is_object())
    if (auto it = answer.find("comments"); it != answer.end() && it->is_array() && !it->empty())
      comment = unsigned_of((*it)[0], "id").value_or(1);
  return fmt::format("{}:{}", thread, comment);
}

std::optional<std::int64_t> vote_for(model::ReviewEvent event) {
  switch (event) {
    // A plain comment carries no vote, and submit_review stops at this nullopt before it touches
    // the reviewer entry.
    case model::ReviewEvent::Comment: return std::nullopt;
    case model::ReviewEvent::Approve: return 10;
    case model::ReviewEvent::ApproveWithSuggestions: return 5;
    case model::ReviewEvent::RequestChanges: return -5;
    case model::ReviewEvent::Reject: return -10;
  }
  return std::nullopt;
}

bool auto_complete_on(const Json& pr) {
  if (!pr.is_object()) return false;
  auto it = pr.find("autoCompleteSetBy");
  return it != pr.end() && !it->is_null();
}

}  // namespace

// Fetches the conversation to find the comment a reply must hang on, so each reply costs one extra
// request before its own POST.
FResult<std::uint64_t> Azure::reply_parent(const model::PrKey& key, std::uint64_t thread) const {
  auto answer = TRY(call("GET", TRY(sub(key, fmt::format("threads/{}", thread), "")), std::nullopt));
  if (is_true(answer, "isDeleted") || is_system_thread(answer))
    return fail_with(ForgeError::bad("this conversation was deleted or is a system message"));
  auto root = root_comment(answer);
  auto id = root ? unsigned_of(*root, "id").value_or(0) : 0;
  // Zero covers both a conversation without a root and a root without a usable id, so a reply is
  // never posted with parent 0, which would make it look like another root.
  if (id == 0) return fail_with(ForgeError::not_found("conversation not found"));
  return id;
}

FResult<model::CommentAdded> Azure::add_comment_any(const model::PrKey& key, std::string_view text,
                                                    const std::optional<model::Anchor>& anchor,
                                                    const std::optional<std::string>& reply_to,
                                                    model::CommentMode mode) const {
  // The refusals come before any request, so a rejected call leaves nothing on the server. An
  // anchor matters only for a new conversation; with reply_to set it is ignored, because the reply
  // lands wherever its thread already is.
  if (anchor && !reply_to)
    return fail_with(ForgeError::bad(
        "line comments aren't available on Azure DevOps yet; comment on the pull request or reply to a conversation"));
  if (mode == model::CommentMode::Review)
    return fail_with(ForgeError::bad("this code host cannot batch review comments; add a single comment"));
  if (mode == model::CommentMode::Summary) return fail_with(ForgeError::bad("the review summary is sent with Submit review"));
  model::CommentAdded added;
  if (reply_to) {
    auto thread = TRY(thread_id(*reply_to));
    // The parent is the thread's root even when reply_to came from a later comment, which keeps
    // replies one level deep.
    auto parent = TRY(reply_parent(key, thread));
    auto answer = TRY(call("POST", TRY(sub(key, fmt::format("threads/{}/comments", thread), "")),
                           Json{{"content", text}, {"parentCommentId", parent}, {"commentType", 1}}));
    added.thread_id = std::to_string(thread);
    added.comment_id = fmt::format("{}:{}", thread, unsigned_of(answer, "id").value_or(0));
    return added;
  }
  auto answer = TRY(call("POST", TRY(sub(key, "threads", "")), new_thread(text)));
  added.comment_id = posted_ref(answer);
  added.thread_id = std::to_string(unsigned_of(answer, "id").value_or(0));
  return added;
}

FResult<void> Azure::edit_comment(const model::PrKey& key, std::string_view id, std::string_view text) const {
  // A comment is addressed by its thread and its own id together, so "12:3" becomes
  // threads/12/comments/3.
  auto [t, c] = TRY(comment_id(id));
  TRY(call("PATCH", TRY(sub(key, fmt::format("threads/{}/comments/{}", t, c), "")), Json{{"content", text}}));
  return {};
}

FResult<void> Azure::delete_comment(const model::PrKey& key, std::string_view id) const {
  auto [t, c] = TRY(comment_id(id));
  TRY(call("DELETE", TRY(sub(key, fmt::format("threads/{}/comments/{}", t, c), "")), std::nullopt));
  return {};
}

// Works both ways: passing false sets the conversation back to active.
FResult<void> Azure::resolve_thread(const model::PrKey& key, std::string_view id, bool resolved) const {
  auto t = TRY(thread_id(id));
  TRY(call("PATCH", TRY(sub(key, fmt::format("threads/{}", t), "")), Json{{"status", resolved ? "fixed" : "active"}}));
  return {};
}

// Posts, finds or updates the summary first and casts the vote last. The caller must pass the same
// `progress` to a retry: summary_ref and kept_summary are written here, while uncertain,
// attempted_bodies and look_back_ms are only read. attempted_bodies has to hold text already
// passed through norm_body, or the search below finds no match.
FResult<void> Azure::submit_review(const model::PrKey& key, std::string_view head, model::ReviewEvent event,
                                   std::string_view summary, SubmitProgress& progress) const {
  using model::ReviewEvent;
  auto who = TRY(me());
  auto pr_address = with_v(TRY(pr_url(key)));
  auto pr = TRY(call("GET", pr_address, std::nullopt));
  bool approving = event == ReviewEvent::Approve || event == ReviewEvent::ApproveWithSuggestions;
  // With auto-complete on, an approval could let the merge go through at once. Checking here
  // refuses before a summary has been posted.
  if (approving && auto_complete_on(pr)) return fail_with(ForgeError::bad("Auto-complete is on — approve on the web"));
  if (event != ReviewEvent::Comment) {
    auto l = TRY(latest(key));
    // A vote applies to the commit the reviewer saw, so a moved head stops the submission before
    // anything is written. Plain comments skip this check.
    if (l.source_commit != head)
      return fail_with(ForgeError::stale("the pull request has new commits; reload and review again"));
  }
  // The normalised text serves for comparing and for the empty test; what gets sent is the summary
  // as written.
  auto normalised = review::norm_body(summary);

  // An earlier attempt may have posted the summary without hearing back: look for it.
  if (!progress.summary_ref && progress.uncertain && !progress.attempted_bodies.empty() && progress.look_back_ms) {
    auto [fresh, threads] = TRY(thread_list(key));
    // Above 1000 threads the attempt fails instead of risking a second copy of the summary.
    if (threads.size() > 1000) return fail_with(ForgeError::network("could not check whether the summary was already posted"));
    for (const auto& t : threads) {
      if (!t.is_object()) continue;
      auto context = t.find("threadContext");
      // Threads with a context are tied to a place in the code, and new_thread sends none, so they
      // cannot be the summary.
      if (context != t.end() && !context->is_null()) continue;
      if (is_true(t, "isDeleted")) continue;
      auto root = root_comment(t);
      if (!root || string_or_empty(*root, "commentType") == "system" || is_true(*root, "isDeleted")) continue;
      auto author = root->find("author");
      if (author == root->end() || !same_id(*author, who)) continue;
      auto body = review::norm_body(string_or_empty(*root, "content"));
      // Any earlier attempt's text counts, not just the current one, since the reviewer may have
      // changed the summary between tries. The comparison further down then edits the found
      // comment to the new text.
      if (std::find(progress.attempted_bodies.begin(), progress.attempted_bodies.end(), body) ==
          progress.attempted_bodies.end())
        continue;
      auto published = review::rfc3339_ms(string_or_empty(*root, "publishedDate"));
      if (!published || *published < *progress.look_back_ms) continue;
      progress.summary_ref = fmt::format("t:{}:{}", unsigned_of(t, "id").value_or(0), unsigned_of(*root, "id").value_or(0));
      break;
    }
  }

  if (progress.summary_ref) {
    // The stored form "t:12:1" loses its prefix here, and comment_id reads "12:1" as thread 12,
    // comment 1.
    std::string_view ref = *progress.summary_ref;
    while (ref.starts_with("t:")) ref.remove_prefix(2);
    auto [t, c] = TRY(comment_id(ref));
    auto posted = call("GET", TRY(sub(key, fmt::format("threads/{}/comments/{}", t, c), "")), std::nullopt);
    if (!posted && posted.error().kind == ForgeError::Kind::NotFound) {
      // A summary that has since vanished is not posted again; the flag records this and the vote
      // still goes ahead.
      progress.kept_summary = true;
    } else if (!posted) {
      return fail_with(posted.error());
    } else if (review::norm_body(string_or_empty(*posted, "content")) != normalised) {
      // An emptied summary does not blank the posted one: the old text stays and kept_summary
      // tells the caller so.
      if (!normalised.empty()) TRY(edit_comment(key, fmt::format("{}:{}", t, c), summary));
      else progress.kept_summary = true;
    }
  } else if (!normalised.empty()) {
    auto answer = TRY(call("POST", TRY(sub(key, "threads", "")), new_thread(summary)));
    // Saved before the vote is sent, so if the vote fails, a retry reuses this comment instead of
    // posting a twin.
    progress.summary_ref = "t:" + posted_ref(answer);
  } else if (event == ReviewEvent::Comment) {
    // Only a plain comment needs text; the other events may send a vote alone.
    return fail_with(ForgeError::bad("write a summary or add comments"));
  }

  auto vote = vote_for(event);
  if (!vote) return {};
  if (approving) {
    // Auto-complete may have been switched on while the summary was being posted, so approvals
    // read the pull request again. A refusal at this point leaves the summary in place, with its
    // reference in `progress`.
    pr = TRY(call("GET", pr_address, std::nullopt));
    if (auto_complete_on(pr)) return fail_with(ForgeError::bad("Auto-complete is on — approve on the web"));
  }
  if (pr.is_object())
    if (auto reviewers = pr.find("reviewers"); reviewers != pr.end() && reviewers->is_array())
      for (const auto& r : *reviewers) {
        if (!r.is_object()) continue;
        auto id = r.find("id");
        if (id == r.end() || !id->is_string() || kivo::text::ascii_lower(id->get<std::string>()) != kivo::text::ascii_lower(who.id))
          continue;
        auto v = r.find("vote");
        // Approving when the recorded vote is already 10 ends here without a PUT, so repeating a
        // finished submission does not cast the vote again.
        if (v != r.end() && v->is_number_integer() && v->get<std::int64_t>() == *vote) return {};
        break;
      }
  TRY(call("PUT", TRY(sub(key, fmt::format("reviewers/{}", enc(who.id)), "")), Json{{"vote", *vote}, {"id", who.id}}));
  return {};
}

}  // namespace kivo::forge::azure
