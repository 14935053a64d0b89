#include "forge/outbox/arms.hpp"

#include <fmt/format.h>

#include "forge/dispatch/pulls.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/providers/bitbucket/review.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/comments.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/providers/gitlab/pulls.hpp"
#include "forge/review/review.hpp"

namespace kivo::forge::arms {

namespace {

using model::ForgeKind;
using Json = nlohmann::json;

gitea::Gitea gitea_of(const dispatch::Forge& f) { return gitea::Gitea{f.http, &f.auth, f.host, f.account_id, &f.features}; }
bitbucket::Bitbucket bitbucket_of(const dispatch::Forge& f) {
  return bitbucket::Bitbucket{f.http, &f.auth, f.host, f.account_id};
}
bitbucket_dc::BitbucketDc dc_of(const dispatch::Forge& f) {
  return bitbucket_dc::BitbucketDc{f.http, &f.auth, f.host, f.account_id, f.base_path, &f.features};
}
gitlab::GitLab gitlab_of(const dispatch::Forge& f) { return gitlab::GitLab{f.http, &f.auth, f.host, f.account_id}; }
github::GitHub github_of(const dispatch::Forge& f) { return github::GitHub{f.http, &f.auth, f.host, f.account_id}; }

std::string mutation(std::string_view name, std::string_view input, std::string_view selection) {
  return fmt::format("mutation($input: {}!) {{ {}(input: $input) {{ {} }} }}", input, name, selection);
}

std::string text_at(const Json& v, const char* pointer) {
  auto p = Json::json_pointer(pointer);
  return v.contains(p) && v[p].is_string() ? v[p].get<std::string>() : std::string();
}

// The id of the note a GitLab answer names; an answer without one is no comment posted (a
// network failure, so the draft stays and the next attempt looks on the host first).
FResult<std::uint64_t> gitlab_note_id(const Json& answer, const char* pointer) {
  auto p = Json::json_pointer(pointer);
  if (answer.is_object() && answer.contains(p) && answer[p].is_number_unsigned()) return answer[p].get<std::uint64_t>();
  return fail_with(ForgeError::network("GitLab did not return the comment"));
}

// The viewer's pending review: only its author can see a pending review, so the first one
// listed is the user's own.
FResult<ReviewState> github_review_state(const github::GitHub& gh, const model::PrKey& key) {
  auto variables = TRY(github::vars(key));
  auto data = TRY(gh.gql("query($owner: String!, $name: String!, $number: Int!) { repository(owner: $owner, name: $name) "
                         "{ pullRequest(number: $number) { reviews(states: PENDING, first: 1) "
                         "{ nodes { id commit { oid } comments { totalCount } } } } } }",
                         variables));
  ReviewState s;
  s.batching = true;
  auto nodes = Json::json_pointer("/repository/pullRequest/reviews/nodes");
  if (data.contains(nodes) && data[nodes].is_array() && !data[nodes].empty()) {
    const auto& n = data[nodes][0];
    if (auto id = text_at(n, "/id"); !id.empty()) s.pending_id = id;
    if (auto oid = text_at(n, "/commit/oid"); !oid.empty()) s.commit = oid;
    auto count = Json::json_pointer("/comments/totalCount");
    if (n.contains(count) && n[count].is_number_unsigned()) s.pending_count = n[count].get<std::uint64_t>();
  }
  return s;
}

// Publishes the review; after an uncertain attempt the user's latest reviews are looked at
// first, so a review that reached the host is not published twice.
FResult<void> github_submit(const github::GitHub& gh, const model::PrKey& key, const Where& where,
                            const std::optional<std::string>& pending_id, std::string_view body, std::string_view login,
                            Progress& progress, model::ReviewEvent event) {
  using model::ReviewEvent;
  const char* word = event == ReviewEvent::Approve ? "APPROVE" : event == ReviewEvent::RequestChanges ? "REQUEST_CHANGES" : "COMMENT";
  const char* state = event == ReviewEvent::Approve ? "APPROVED" : event == ReviewEvent::RequestChanges ? "CHANGES_REQUESTED" : "COMMENTED";
  if (progress.uncertain) {
    auto variables = TRY(github::vars(key));
    variables["login"] = login;
    auto data = TRY(gh.gql("query($owner: String!, $name: String!, $number: Int!, $login: String!) { repository(owner: $owner, "
                           "name: $name) { pullRequest(number: $number) { reviews(author: $login, last: 20) "
                           "{ nodes { state body submittedAt } } } } }",
                           variables));
    auto nodes = Json::json_pointer("/repository/pullRequest/reviews/nodes");
    if (data.contains(nodes) && data[nodes].is_array()) {
      auto norm = review::norm_body(body);
      for (const auto& n : data[nodes]) {
        if (text_at(n, "/state") != state) continue;
        auto at = review::rfc3339_ms(text_at(n, "/submittedAt"));
        if (!at || *at < progress.posted_since.value_or(0)) continue;
        auto got = review::norm_body(text_at(n, "/body"));
        bool known = got == norm || std::find(progress.attempted_bodies.begin(), progress.attempted_bodies.end(), got) !=
                                        progress.attempted_bodies.end();
        if (!known) continue;
        if (got != norm) progress.summary_kept = true;
        return {};
      }
    }
  }
  if (pending_id) {
    TRY(gh.gql(mutation("submitPullRequestReview", "SubmitPullRequestReviewInput", "pullRequestReview { id }"),
               Json{{"input", {{"pullRequestReviewId", *pending_id}, {"event", word}, {"body", body}}}}));
    return {};
  }
  if (!where.node) return fail_with(ForgeError::not_found("pull request not loaded"));
  TRY(gh.gql(mutation("addPullRequestReview", "AddPullRequestReviewInput", "pullRequestReview { id }"),
             Json{{"input", {{"pullRequestId", *where.node}, {"commitOID", where.head}, {"event", word}, {"body", body}}}}));
  return {};
}

bool azure_only(model::ReviewEvent e) {
  return e == model::ReviewEvent::ApproveWithSuggestions || e == model::ReviewEvent::Reject;
}

}  // namespace

FResult<ReviewState> review_state(const dispatch::Forge& f, const model::PrKey& key, std::string_view login) {
  switch (f.kind) {
    case ForgeKind::Gitea: {
      auto p = TRY(gitea_of(f).review_state(key, login));
      return ReviewState{p.id, p.comments, p.commit, p.kept_on_host};
    }
    case ForgeKind::GitLab: {
      auto s = TRY(gitlab::review_state(gitlab_of(f), key));
      return ReviewState{s.pending_id, s.pending_count, std::nullopt, s.batching};
    }
    case ForgeKind::GitHub: return github_review_state(github_of(f), key);
    // These hosts publish every comment at once: there is no pending review to ask about.
    case ForgeKind::Bitbucket:
    case ForgeKind::BitbucketDc:
    case ForgeKind::Azure: return ReviewState{};
  }
  return fail_with(dispatch::not_yet(f.kind));
}

FResult<model::CommentAdded> add_comment(const dispatch::Forge& f, const model::PrKey& key, std::string_view body,
                                         const std::optional<model::Anchor>& anchor,
                                         const std::optional<std::string>& reply_to, model::CommentMode mode,
                                         std::string_view login, const Where& where,
                                         const std::optional<std::string>& pending_id) {
  switch (f.kind) {
    case ForgeKind::Gitea: {
      gitea::NewComment c{where.head, pending_id, std::string(body), anchor, reply_to, mode};
      auto added = TRY(gitea_of(f).add_comment(key, c, login));
      return added.added;
    }
    case ForgeKind::Bitbucket: return bitbucket::add_comment(bitbucket_of(f), key, body, anchor, reply_to);
    case ForgeKind::BitbucketDc:
      return bitbucket_dc::add_comment(dc_of(f), key, body, mode, anchor, reply_to, where.base, where.head);
    case ForgeKind::Azure: return dispatch::azure_of(f).add_comment_any(key, body, anchor, reply_to, mode);
    case ForgeKind::GitLab: {
      // A general note, a reply in its discussion, or a draft note of the pending review.
      auto gl = gitlab_of(f);
      auto mr = TRY(gl.mr_url(key));
      // A line comment carries the diff it was written on: base, start and head commits, the
      // line on its side (both numbers for an unchanged line) and, for several lines, the range.
      std::optional<Json> position;
      if (anchor && !reply_to) {
        if (!std::holds_alternative<model::LineAnchor>(*anchor))
          return fail_with(ForgeError::bad("this code host has no file comments"));
        position = TRY(gitlab::position(*anchor, gitlab::DiffRefs{where.head, where.base, where.start}));
      }
      if (mode == model::CommentMode::Review) {
        Json ask{{"note", body}};
        if (position) ask["position"] = *position;
        if (reply_to) ask["in_reply_to_discussion_id"] = TRY(gitlab::discussion_id(*reply_to));
        auto answer = TRY(gl.write("POST", mr + "/draft_notes", ask));
        return model::CommentAdded{reply_to, fmt::format("draft:{}", TRY(gitlab_note_id(answer, "/id"))), true};
      }
      if (reply_to) {
        auto d = TRY(gitlab::discussion_id(*reply_to));
        auto answer = TRY(gl.write("POST", fmt::format("{}/discussions/{}/notes", mr, d), Json{{"body", body}}));
        return model::CommentAdded{d, std::to_string(TRY(gitlab_note_id(answer, "/id"))), false};
      }
      Json ask{{"body", body}};
      if (position) ask["position"] = *position;
      auto answer = TRY(gl.write("POST", mr + "/discussions", ask));
      std::optional<std::string> thread;
      if (answer.contains("id") && answer["id"].is_string()) thread = answer["id"].get<std::string>();
      return model::CommentAdded{thread, std::to_string(TRY(gitlab_note_id(answer, "/notes/0/id"))), false};
    }
    case ForgeKind::GitHub: {
      auto posted = TRY(github::add_comment(github_of(f), key, {where.head, where.node, pending_id, body, anchor, reply_to, mode}));
      return std::move(posted.added);
    }
  }
  return fail_with(dispatch::not_yet(f.kind));
}

FResult<void> edit_comment(const dispatch::Forge& f, const model::PrKey& key, std::string_view thread,
                           std::string_view comment, std::string_view body) {
  switch (f.kind) {
    case ForgeKind::Gitea: return gitea_of(f).edit_comment(key, comment, body);
    case ForgeKind::Bitbucket: return bitbucket::edit_comment(bitbucket_of(f), key, comment, body);
    case ForgeKind::BitbucketDc: return bitbucket_dc::edit_comment(dc_of(f), key, comment, body);
    case ForgeKind::Azure: return dispatch::azure_of(f).edit_comment(key, comment, body);
    case ForgeKind::GitLab: {
      auto gl = gitlab_of(f);
      auto [draft, id] = TRY(gitlab::note_id(comment));
      auto mr = TRY(gl.mr_url(key));
      if (draft) TRY(gl.write("PUT", fmt::format("{}/draft_notes/{}", mr, id), Json{{"note", body}}));
      else TRY(gl.write("PUT", fmt::format("{}/notes/{}", mr, id), Json{{"body", body}}));
      (void)thread;
      return {};
    }
    case ForgeKind::GitHub: {
      // An issue comment when the conversation is the comment itself, else a review comment.
      auto gh = github_of(f);
      bool issue = thread == comment;
      auto name = issue ? "updateIssueComment" : "updatePullRequestReviewComment";
      auto input = issue ? "UpdateIssueCommentInput" : "UpdatePullRequestReviewCommentInput";
      Json in = issue ? Json{{"id", comment}, {"body", body}} : Json{{"pullRequestReviewCommentId", comment}, {"body", body}};
      auto doc = fmt::format("mutation($input: {}!) {{ {}(input: $input) {{ clientMutationId }} }}", input, name);
      TRY(gh.gql(doc, Json{{"input", in}}));
      return {};
    }
  }
  return fail_with(dispatch::not_yet(f.kind));
}

FResult<void> delete_comment(const dispatch::Forge& f, const model::PrKey& key, std::string_view thread,
                             std::string_view comment) {
  switch (f.kind) {
    case ForgeKind::Gitea: return gitea_of(f).delete_comment(key, comment);
    case ForgeKind::Bitbucket: return bitbucket::delete_comment(bitbucket_of(f), key, comment);
    case ForgeKind::BitbucketDc: return bitbucket_dc::delete_comment(dc_of(f), key, comment);
    case ForgeKind::Azure: return dispatch::azure_of(f).delete_comment(key, comment);
    case ForgeKind::GitLab: {
      auto gl = gitlab_of(f);
      auto [draft, id] = TRY(gitlab::note_id(comment));
      auto mr = TRY(gl.mr_url(key));
      TRY(gl.write("DELETE", fmt::format("{}/{}/{}", mr, draft ? "draft_notes" : "notes", id), std::nullopt));
      return {};
    }
    case ForgeKind::GitHub: {
      auto gh = github_of(f);
      bool issue = thread == comment;
      auto name = issue ? "deleteIssueComment" : "deletePullRequestReviewComment";
      auto input = issue ? "DeleteIssueCommentInput" : "DeletePullRequestReviewCommentInput";
      auto doc = fmt::format("mutation($input: {}!) {{ {}(input: $input) {{ clientMutationId }} }}", input, name);
      TRY(gh.gql(doc, Json{{"input", Json{{"id", comment}}}}));
      return {};
    }
  }
  return fail_with(dispatch::not_yet(f.kind));
}

FResult<void> resolve_thread(const dispatch::Forge& f, const model::PrKey& key, std::string_view thread, bool resolved) {
  switch (f.kind) {
    case ForgeKind::Gitea: return gitea_of(f).resolve(key, thread, resolved);
    case ForgeKind::Bitbucket: return bitbucket::resolve(bitbucket_of(f), key, thread, resolved);
    case ForgeKind::BitbucketDc:
      return fail_with(ForgeError::bad("resolving conversations on Bitbucket Data Center isn't available from kivo yet"));
    case ForgeKind::Azure: return dispatch::azure_of(f).resolve_thread(key, thread, resolved);
    case ForgeKind::GitLab: {
      auto gl = gitlab_of(f);
      auto d = TRY(gitlab::discussion_id(thread));
      auto mr = TRY(gl.mr_url(key));
      TRY(gl.write("PUT", fmt::format("{}/discussions/{}", mr, d), Json{{"resolved", resolved}}));
      return {};
    }
    case ForgeKind::GitHub: {
      auto gh = github_of(f);
      auto name = resolved ? "resolveReviewThread" : "unresolveReviewThread";
      auto input = resolved ? "ResolveReviewThreadInput" : "UnresolveReviewThreadInput";
      auto doc = fmt::format("mutation($input: {}!) {{ {}(input: $input) {{ thread {{ id isResolved }} }} }}", input, name);
      TRY(gh.gql(doc, Json{{"input", Json{{"threadId", thread}}}}));
      return {};
    }
  }
  return fail_with(dispatch::not_yet(f.kind));
}

FResult<std::vector<model::Thread>> lookup_threads(const dispatch::Forge& f, const model::PrKey& key,
                                                   std::string_view login, const std::optional<std::string>& head,
                                                   std::uint64_t since) {
  switch (f.kind) {
    case ForgeKind::Gitea: return gitea_of(f).lookup_threads(key, login, since);
    // The Bitbucket Cloud search takes the first attempt's time and looks two minutes further.
    case ForgeKind::Bitbucket: return bitbucket::lookup_threads(bitbucket_of(f), key, login, since);
    case ForgeKind::Azure: {
      auto az = dispatch::azure_of(f);
      auto me = TRY(az.me());
      auto latest = TRY(az.latest(key));
      auto url = TRY(az.sub(key, "threads", fmt::format("$iteration={}", latest.id)));
      // Read into a flat table: the look-up takes a few members of each of up to a thousand
      // conversations, and builds no value of the whole answer.
      auto doc = TRY(azure::read_answer(TRY(az.call_text("GET", url, std::nullopt))));
      auto list = doc.root()["value"];
      // Beyond this many conversations the comment could hide where the search does not read.
      constexpr std::size_t kMaxThreads = 1000;
      if (list.is_array() && list.size() > kMaxThreads)
        return fail_with(ForgeError::network("could not check whether the comment was already posted (too many threads)"));
      // The search adopts only the account's own comments, so only conversations holding one
      // are built.
      return azure::build_threads(list, me, latest.id, login);
    }
    // The search adopts only the account's own comments, so only conversations holding one
    // are built.
    case ForgeKind::BitbucketDc: return bitbucket_dc::threads(dc_of(f), key, login, true);
    case ForgeKind::GitHub:
    case ForgeKind::GitLab: return f.threads(key, login, head);
  }
  return fail_with(dispatch::not_yet(f.kind));
}

FResult<void> submit_review(const dispatch::Forge& f, const model::PrKey& key, const Where& where,
                            const std::optional<std::string>& node, const std::optional<std::string>& pending_id,
                            std::string_view body, std::string_view login, Progress& progress,
                            model::ReviewEvent event) {
  if (f.kind != ForgeKind::Azure && azure_only(event))
    return fail_with(ForgeError::bad("this verdict is only available on Azure DevOps"));
  (void)node;
  switch (f.kind) {
    case ForgeKind::Gitea: {
      gitea::Progress p{progress.posted_since, progress.uncertain, progress.attempted_bodies, false};
      auto done = gitea_of(f).submit_review(key, event, body, where.head, pending_id, login, p);
      progress.summary_kept = p.summary_untouched;
      return done;
    }
    case ForgeKind::Bitbucket:
    case ForgeKind::BitbucketDc: {
      model::SubmitProgress p;
      p.first_attempt_ms = progress.posted_since;
      p.attempted = progress.attempted_bodies;
      p.summary = progress.ref_id;
      p.may_have_posted = progress.uncertain;
      p.verdict_marker = progress.compensate;
      auto done = f.kind == ForgeKind::Bitbucket ? bitbucket::submit_review(bitbucket_of(f), key, event, body, where.head, p)
                                                 : bitbucket_dc::submit_review(dc_of(f), key, login, event, body, where.head, p);
      progress.ref_id = p.summary;
      progress.compensate = p.verdict_marker;
      progress.summary_kept = p.summary_untouched;
      return done;
    }
    case ForgeKind::Azure: {
      azure::SubmitProgress p{progress.posted_since, progress.attempted_bodies, progress.ref_id, progress.uncertain, false};
      auto done = dispatch::azure_of(f).submit_review(key, where.head, event, body, p);
      progress.ref_id = p.summary_ref;
      progress.summary_kept = p.kept_summary;
      return done;
    }
    case ForgeKind::GitLab: {
      gitlab::SubmitProgress p{progress.posted_since, progress.draft_floor, progress.attempted_bodies,
                               progress.ref_id, progress.uncertain, false};
      auto done = gitlab::submit_review(gitlab_of(f), key, event, body, where.head, p);
      progress.draft_floor = p.draft_floor;
      progress.ref_id = p.ref_id;
      progress.summary_kept = p.summary_kept;
      return done;
    }
    case ForgeKind::GitHub: return github_submit(github_of(f), key, where, pending_id, body, login, progress, event);
  }
  return fail_with(dispatch::not_yet(f.kind));
}

FResult<void> discard_review(const dispatch::Forge& f, const model::PrKey& key,
                             const std::optional<std::string>& pending_id) {
  switch (f.kind) {
    case ForgeKind::Gitea: return gitea_of(f).discard_review(key, pending_id);
    case ForgeKind::GitLab: {
      auto gl = gitlab_of(f);
      auto mr = TRY(gl.mr_url(key));
      auto drafts = TRY(gitlab::drafts(gl, key));
      for (const auto& d : drafts)
        if (d.contains("id") && d["id"].is_number_unsigned())
          TRY(gl.write("DELETE", fmt::format("{}/draft_notes/{}", mr, d["id"].get<std::uint64_t>()), std::nullopt));
      return {};
    }
    case ForgeKind::GitHub: {
      if (!pending_id) return {};
      if (!review::valid_node_id(*pending_id)) return fail_with(ForgeError::bad("invalid id"));
      auto doc = "mutation($input: DeletePullRequestReviewInput!) { deletePullRequestReview(input: $input) { pullRequestReview { id } } }";
      TRY(github_of(f).gql(doc, Json{{"input", Json{{"pullRequestReviewId", *pending_id}}}}));
      return {};
    }
    case ForgeKind::Bitbucket:
    case ForgeKind::BitbucketDc:
    case ForgeKind::Azure: return {};
  }
  return fail_with(dispatch::not_yet(f.kind));
}

}  // namespace kivo::forge::arms
