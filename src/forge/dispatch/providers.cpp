// The operations of the dispatch value: each is one choice over the six clients, and each
// branch is its host's own request sequence (the kind's operations below), mapped into the
// provider-neutral records, for the pull-request reads, the workflow and the review writes.
// Hosts that offer no merging or state change from the application answer fixed refusals
// without a request.
#include "forge/dispatch/provider.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/diff/readers.hpp"
#include "forge/dispatch/workflow.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/providers/bitbucket/review.hpp"
#include "forge/providers/bitbucket/workflow.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/bitbucket_dc/workflow.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/comments.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/github/ops.hpp"
#include "forge/providers/github/pulls.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/providers/gitlab/ops.hpp"
#include "forge/providers/gitlab/pulls.hpp"
#include "forge/review/review.hpp"
#include "forge/workflow/people.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"

namespace kivo::forge::dispatch {

namespace {

using Json = nlohmann::json;
using model::ForgeKind;
using model::PrKey;
using Marks = std::map<std::string, std::string>;
using Detail = std::pair<model::PrDetail, std::optional<std::string>>;
using Patch = std::pair<std::string, bool>;
using Blob = FResult<std::optional<local_diff::PrBlob>>;


// Shared answer for the state changes a host lacks. The callers return it before they send
// anything, so the pull request is untouched when it is seen.
ForgeError unsupported() { return ForgeError::bad("not-supported: This code host does not support that here"); }

// A GraphQL write: any data answer confirms it; a refusal fails; what stays a network
// failure leaves the outcome open.
FResult<state_hosts::Write> graphql_write(FResult<Json> answer) {
  if (answer) return state_hosts::Write{};
  auto e = state_hosts::gh_refusal(std::move(answer).error());
  // The open outcome is a successful result that carries the failure's text, so callers must look
  // into the record and not only at whether the call succeeded. An empty text is replaced by
  // "network" so that the record still names a reason.
  if (e.kind == ForgeError::Kind::Network) return state_hosts::Write{e.text.empty() ? std::string("network") : e.text};
  return fail_with(std::move(e));
}

// Turns the optional text that Bitbucket Data Center's state change answers into the common write
// record. A failure passes through, and an absent text becomes an empty one.
FResult<state_hosts::Write> opened_or(FResult<std::optional<std::string>> r) {
  if (!r) return fail_with(std::move(r).error());
  return state_hosts::Write{r->value_or("")};
}

// Reads a whole number of zero or more at a JSON pointer, and gives nothing for a missing member,
// null, a string or a negative number. With {"head_pipeline": {"id": 7}} the pointer
// "/head_pipeline/id" gives 7; with "head_pipeline": null it gives nothing, which is how the
// GitLab checks recognise a merge request without a pipeline. Testing `contains` first matters
// because `at` throws on a path that is not there.
std::optional<std::uint64_t> id_at(const Json& v, const char* pointer) {
  auto p = Json::json_pointer(pointer);
  if (!v.is_object() || !v.contains(p)) return std::nullopt;
  const auto& x = v.at(p);
  if (x.is_number_unsigned()) return x.get<std::uint64_t>();
  if (x.is_number_integer() && x.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(x.get<std::int64_t>());
  return std::nullopt;
}

// A title and description edit: the description under the host's own member.
Json edit_body(const edit::Plan& p, const char* body_member) {
  // Only the planned parts are put in, so a part that is not being edited is left out of the
  // request instead of being sent as null. A part that is set but empty is still sent.
  Json body = Json::object();
  if (p.title) body["title"] = *p.title;
  if (p.body) body[body_member] = *p.body;
  return body;
}

// Separates the draft changes from "close" and "reopen". Where this is false, the callers that
// offer both directions test only for "close" and treat every other word as a reopen, so a new
// word for `change` would be taken as a reopen unless it is handled here or before them.
bool toggles(std::string_view change) { return change == "ready" || change == "draft"; }

// Both Bitbucket hosts keep a submission's progress in the same record: the outbox's is handed
// over and taken back around the submission.
template <typename Submit>
FResult<void> with_submit_progress(arms::Progress& progress, Submit&& submit) {
  // The host works on its own copy of the progress. The time of the first attempt, the attempted
  // texts and the uncertain flag go in but are not read back, while the summary id, the verdict
  // marker and the summary flag are.
  model::SubmitProgress p;
  p.first_attempt_ms = progress.posted_since;
  p.attempted = progress.attempted_bodies;
  p.summary = progress.ref_id;
  p.may_have_posted = progress.uncertain;
  p.verdict_marker = progress.compensate;
  auto done = submit(p);
  // The copy back happens before anyone looks at `done`, so a submission that failed halfway still
  // leaves its summary id and verdict marker in the outbox's record for the next attempt.
  progress.ref_id = p.summary;
  progress.compensate = p.verdict_marker;
  progress.summary_kept = p.summary_untouched;
  return done;
}

// For clients that already decided size and kind themselves; the hosts that answer plain file
// bytes go through local_diff::blob_of_bytes instead. The record takes its members in the reverse
// order of these parameters, so keep the two apart when editing either.
local_diff::PrBlob blob_from(std::uint64_t size, bool binary, std::optional<std::string> text) {
  return local_diff::PrBlob{std::move(text), binary, size};
}

// A missing member, a null parent or a value that is no string all read as "", so callers test for
// an empty text instead of handling each case. A review whose author is null therefore compares as
// an empty login and does not throw.
std::string text_at(const Json& v, const char* pointer) {
  auto p = Json::json_pointer(pointer);
  return v.contains(p) && v[p].is_string() ? v[p].get<std::string>() : std::string();
}

// The id of the note a GitLab answer names; an answer without one is no comment posted (a
// network failure, so the draft stays and the next attempt looks on the host first). `what`
// names what was asked for: a draft note of the pending review, or a comment.
FResult<std::uint64_t> gitlab_note_id(const Json& answer, const char* pointer, std::string_view what = "comment") {
  auto p = Json::json_pointer(pointer);
  // The JSON library stores a parsed whole number without a minus sign as unsigned, so this one
  // test refuses strings, null, fractions and negative numbers alike.
  if (answer.is_object() && answer.contains(p) && answer[p].is_number_unsigned()) return answer[p].get<std::uint64_t>();
  return fail_with(ForgeError::network(fmt::format("GitLab did not return the {}", what)));
}

// The user's own pending review. The host lists pending reviews to their author only, but
// the author is still compared: a review listed under another login is never taken as ours.
FResult<arms::ReviewState> github_review_state(const github::GitHub& gh, const model::PrKey& key, std::string_view login) {
  auto variables = TRY(github::vars(key));
  auto data = TRY(gh.gql("query($owner: String!, $name: String!, $number: Int!) {\n"
                         "  repository(owner: $owner, name: $name) { pullRequest(number: $number) {\n"
                         "    reviews(states: PENDING, first: 5) { nodes { id author { login } commit { oid } comments { "
                         "totalCount } } } } } }",
                         variables));
  auto pr_at = Json::json_pointer("/repository/pullRequest");
  // GraphQL can answer with data in which the pull request itself is null; that is reported as not
  // found rather than as a pull request without reviews.
  if (!data.contains(pr_at) || data[pr_at].is_null())
    return fail_with(ForgeError::not_found(fmt::format("{} not found", key.to_string())));
  arms::ReviewState s;
  // Set before the list is looked at, so a pull request without a pending review still tells the
  // caller that comments can be gathered into one here.
  s.batching = true;
  const auto& pr = data[pr_at];
  auto nodes = Json::json_pointer("/reviews/nodes");
  if (!pr.contains(nodes) || !pr[nodes].is_array()) return s;
  auto me = kivo::text::ascii_lower(login);
  for (const auto& n : pr[nodes]) {
    // Both sides are lower-cased because GitHub logins ignore case: an account kept as "Octo"
    // still finds the review listed under "octo".
    if (kivo::text::ascii_lower(text_at(n, "/author/login")) != me) continue;
    // Each fact is taken only when it is present, so an answer without a commit or a count still
    // gives the review's id. The loop stops at the first review of this user.
    if (auto id = text_at(n, "/id"); !id.empty()) s.pending_id = id;
    if (auto oid = text_at(n, "/commit/oid"); !oid.empty()) s.commit = oid;
    auto count = Json::json_pointer("/comments/totalCount");
    if (n.contains(count) && n[count].is_number_unsigned()) s.pending_count = n[count].get<std::uint64_t>();
    break;
  }
  return s;
}

// Publishes the review; after an uncertain attempt the user's latest reviews are looked at
// first, so a review that reached the host is not published twice.
FResult<void> github_submit(const github::GitHub& gh, const model::PrKey& key, const arms::Where& where,
                            const std::optional<std::string>& pending_id, std::string_view body, std::string_view login,
                            arms::Progress& progress, model::ReviewEvent event) {
  using model::ReviewEvent;
  // The same verdict has two spellings: `word` is the event sent with the mutation, `state` is
  // what GitHub later lists for the stored review and is used only by the search below. An event
  // other than Approve or RequestChanges is sent as a plain comment review.
  const char* word = event == ReviewEvent::Approve ? "APPROVE" : event == ReviewEvent::RequestChanges ? "REQUEST_CHANGES" : "COMMENT";
  const char* state = event == ReviewEvent::Approve ? "APPROVED" : event == ReviewEvent::RequestChanges ? "CHANGES_REQUESTED" : "COMMENTED";
  // After an attempt whose outcome is unknown, the newest of the user's latest reviews in the
  // same state on the reviewed head, submitted since then with a text this review was sent
  // under, is this review: it is kept (brought to the current text) and nothing is sent again.
  if (!pending_id && progress.uncertain && progress.posted_since) {
    auto variables = TRY(github::vars(key));
    auto data = TRY(gh.gql("query($owner: String!, $name: String!, $number: Int!) {\n"
                           "  repository(owner: $owner, name: $name) { pullRequest(number: $number) {\n"
                           "    reviews(last: 20) { nodes { id author { login } state body submittedAt commit { oid } } } } } }",
                           variables));
    auto nodes = Json::json_pointer("/repository/pullRequest/reviews/nodes");
    // An answer without a list of reviews counts as nothing found, and the submission goes on
    // below. A failed read, in contrast, has already left the function, so nothing is sent while
    // it is unknown whether the earlier attempt arrived.
    if (data.contains(nodes) && data[nodes].is_array()) {
      auto norm = review::norm_body(body);
      auto me = kivo::text::ascii_lower(login);
      const auto& list = data[nodes];
      // `last: 20` lists the newest review at the end, so walking backwards meets the newest match
      // first. Only these twenty are looked at.
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const auto& n = *it;
        if (kivo::text::ascii_lower(text_at(n, "/author/login")) != me || text_at(n, "/state") != state ||
            text_at(n, "/commit/oid") != where.head)
          continue;
        auto at = review::rfc3339_ms(text_at(n, "/submittedAt"));
        if (!at || *at < *progress.posted_since) continue;
        auto got = review::norm_body(text_at(n, "/body"));
        // Both texts are normalised before they are compared, so a difference that norm_body
        // removes does not hide the match. Earlier attempted texts count too, because the user may
        // have edited the summary after the uncertain attempt.
        bool known = got == norm || std::any_of(progress.attempted_bodies.begin(), progress.attempted_bodies.end(),
                                                [&](const std::string& b) { return review::norm_body(b) == got; });
        if (!known) continue;
        // The host already holds the current text, so there is nothing to write. Otherwise the
        // stored review is updated: if "Looks good" was sent, and the user then changed it to
        // "Looks good, thanks", the review found under the first text is given the second one.
        if (got == norm) return {};
        auto id = TRY(github::node(text_at(n, "/id")));
        TRY(gh.mutate("updatePullRequestReview", "UpdatePullRequestReviewInput", "pullRequestReview { id }",
                      {{"pullRequestReviewId", id}, {"body", body}}));
        return {};
      }
    }
  }
  // A pending review already exists on GitHub with its comments, so it is submitted by its id and
  // turned into the published review. Starting a new one would leave those comments behind. The id
  // is checked first, so a malformed one is refused without a request.
  if (pending_id) {
    if (!review::valid_node_id(*pending_id)) return fail_with(ForgeError::bad("invalid id"));
    TRY(gh.mutate("submitPullRequestReview", "SubmitPullRequestReviewInput", "pullRequestReview { id }",
                  {{"pullRequestReviewId", *pending_id}, {"event", word}, {"body", body}}));
    return {};
  }
  // Without a pending review one is created and published in a single mutation. That needs the
  // pull request's node id, since GraphQL does not address it by number here. `commitOID` ties the
  // verdict to the head the user reviewed, even when new commits have arrived meanwhile.
  if (!where.node) return fail_with(ForgeError::not_found("pull request not loaded"));
  TRY(gh.mutate("addPullRequestReview", "AddPullRequestReviewInput", "pullRequestReview { id }",
                {{"pullRequestId", *where.node}, {"commitOID", where.head}, {"event", word}, {"body", body}}));
  return {};
}

// The people changes of a host that offers them, answered by its own functions.
template <auto people_fn, auto candidates_fn>
struct WithPeople : Refusals {
  // This static function hides the one of the same name in Refusals. Nothing is virtual: the
  // operations below name the kind's struct, and name lookup finds the most derived function. A
  // misspelt name would therefore still compile and quietly answer the refusal.
  static PeopleWrites people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                             const std::vector<std::string>& remove, const model::PrDetail& current) {
    return people_fn(state, ctx, reviewers, add, remove, current);
  }
  static FResult<std::vector<model::User>> people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                             std::string_view query) {
    return candidates_fn(state, ctx, reviewers, query);
  }
};

// The issue search and the labels of a host that keeps them, answered by its own functions,
// with its people changes.
template <auto issues_fn, auto set_labels_fn, auto options_fn, auto people_fn, auto candidates_fn>
struct WithLabels : WithPeople<people_fn, candidates_fn> {
  // The issue search is given the client and the key, whereas the label functions below get the
  // state and the command's context. The client's type stays a template parameter so that one
  // wrapper fits the three hosts that use it.
  template <class C>
  static FResult<std::vector<meta::IssueRef>> issues(const C& cl, const PrKey& key, const std::string& trimmed) {
    return issues_fn(cl, key, trimmed);
  }
  static FResult<void> set_labels(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                                  const meta::Milestone& milestone) {
    return set_labels_fn(state, ctx, labels, milestone);
  }
  static FResult<meta::LabelOptions> label_options(ForgeState& state, const Ctx& ctx) { return options_fn(state, ctx); }
};

// Serves GitHub. Comments, conversations, reviews and draft changes are written as GraphQL
// mutations that take node ids, while closing, reopening, editing the description and reading
// files go through REST addresses built from the key. An operation that is handed ids therefore
// needs the GraphQL kind, not numbers.
struct GitHubOps : WithLabels<&meta::github_issues, &meta::github_set_labels, &meta::github_label_options, &state::github_people,
                        &state::github_people_candidates> {
  using Client = github::GitHub;

  static const Facts& facts() {
    // Built on the first call and kept until the program ends; C++ guarantees that threads
    // arriving together see it built once. That is what lets dispatch::facts hand out a plain
    // pointer to it.
    static const Facts kept = [] {
      Facts f;
      f.api_base = &accounts::github_api_base;
      f.device_flow = Facts::DeviceFlow{"/login/device/code", "/login/oauth/access_token", "repo read:org"};
      auto& c = f.capabilities;
      // The values are matched to the members of the state record by position. Inserting or moving
      // a member in that record shifts every value after it, here and in the five other kinds, and
      // most of them are plain booleans that the compiler would accept in the wrong place.
      c.state = {true, true, true, true, "Close", "Reopen", true, true, "server", false, true, true, true, true};
      c.verdicts = model::verdicts("Request changes");
      c.line_comments = c.multi_line_comments = c.pending_review = c.request_changes = c.resolve_threads = true;
      c.viewed_server = c.file_comments = true;
      c.suggestion_style = "plain";
      c.local_head_ref = "pull";
      c.merge_methods = {"merge", "squash", "rebase"};
      return f;
    }();
    return kept;
  }
  static FResult<Detail> get(const Client& cl, const PrKey& key, std::string_view) {
    auto [d, id] = TRY(github::detail(cl, key));
    // GitHub is the one host that fills the second half of this pair; the other five answer
    // nothing there.
    return Detail{std::move(d), std::optional<std::string>(std::move(id))};
  }
  // GitHub keeps the viewed state itself; the local marks are not consulted.
  static FResult<std::vector<model::PrFile>> files(const Client& cl, const PrKey& key, const Marks&) {
    return github::files(cl, key);
  }
  // The unnamed parameters are not used on GitHub. They stay because op::threads makes the same
  // call, with the same arguments, on all six kinds; dropping one would break the build of that
  // operation.
  static FResult<std::vector<model::Thread>> threads(const Client& cl, const PrKey& key, std::string_view,
                                                     const std::optional<std::string>&) {
    return github::threads(cl, key);
  }
  static FResult<model::ChecksResult> checks(const Client& cl, const PrKey& key) {
    return github_ops::checks(cl, key);
  }
  static FResult<model::MergeInfo> merge_info(const Client& cl, const PrKey& key) {
    return github_ops::merge_info(cl, key);
  }
  static FResult<ci::MergeSend> merge(const Client& cl, const PrKey& key, std::string_view method, std::string_view head,
                                      const std::optional<std::string>& title,
                                      const std::optional<std::string>& message) {
    return github_ops::merge(cl, key, method, head, title, message);
  }
  static FResult<state_hosts::Write> set_state(const Client& cl, const PrKey& key, const std::optional<std::string>& node,
                                               std::string_view change) {
    const auto& gh = cl;
    if (toggles(change)) {
      // The draft mutations take the pull request's node id, which the key does not hold. A caller
      // that has not loaded the pull request has none, and is refused here before any request.
      if (!node || !review::valid_node_id(*node)) return fail_with(ForgeError::bad("pull request not loaded"));
      // The pair holds the input type first and the mutation's name second, while `mutate` takes
      // the name first. Both are plain strings, so swapping them would compile.
      auto [input, name] = change == "ready" ? std::pair{"MarkPullRequestReadyForReviewInput", "markPullRequestReadyForReview"}
                                             : std::pair{"ConvertPullRequestToDraftInput", "convertPullRequestToDraft"};
      return graphql_write(gh.mutate(name, input, "pullRequest { isDraft }", {{"pullRequestId", *node}}));
    }
    // Closing and reopening need no node id: a REST change of `state` does both. Everything that
    // is not "close" ends up as "open", which relies on `change` being one of the four known
    // words.
    return state_hosts::send_write(*cl.client, *cl.auth, "PATCH", TRY(gh.pulls_url(key)),
                                   Json{{"state", change == "close" ? "closed" : "open"}});
  }
  static FResult<std::vector<model::TimelineEvent>> timeline(const Client& cl, const PrKey& key) {
    return github_ops::timeline(cl, key);
  }
  static FResult<std::vector<model::PrCommit>> commits(const Client& cl, const PrKey& key) {
    return github_ops::commits(cl, key);
  }
  static FResult<Patch> commit_diff(const Client& cl, const PrKey& key, std::string_view sha) {
    return github_ops::commit_patch(cl, key, sha);
  }
  static FResult<Patch> diff(const Client& cl, const PrKey& key, const std::optional<std::string>& path,
                             std::string_view) {
    // The changed-files list, not the diff media type: it names renames and binary files
    // exactly, and one file is cut from it without reading the others' text.
    const auto& gh = cl;
    // A page of 100 keeps the number of requests low for large pull requests; get_paged gathers
    // the pages into one list.
    auto url = TRY(gh.pulls_url(key)) + "/files?per_page=100";
    auto files = TRY(cl.client->get_paged(url, *cl.auth));
    // With a path only that file's patch is put together, without one all of them. The whole file
    // list is fetched in both cases.
    return Patch{github::assemble_patches(nlohmann::json(std::move(files.items)), path), false};
  }
  static FResult<std::optional<local_diff::PrBlob>> blob(const Client& cl, const PrKey& key, std::string_view sha,
                                                         std::string_view path) {
    auto repo = TRY(cl.repo_api(key));
    // The raw media type makes GitHub answer the file's own content instead of a JSON record
    // holding it in base64. `sha` fixes the commit, so the text does not move when the branch
    // does.
    auto r = cl.client->get(fmt::format("{}/contents/{}?ref={}", repo, github::enc_path(path), sha), *cl.auth,
                         {{"accept", "application/vnd.github.raw"}});
    if (!r) return fail_with(r.error());
    // The response's raw bytes are taken when it has them, its text otherwise. The explicit
    // `Blob(...)` wraps the record into the result of an optional, which is the return type all
    // six kinds share.
    return Blob(local_diff::blob_of_bytes(r->bytes ? *r->bytes : r->text));
  }

  static FResult<arms::ReviewState> review_state(const Client& cl, const PrKey& key, std::string_view login) {
    return github_review_state(cl, key, login);
  }
  static FResult<arms::Posted> add_comment(const Client& cl, const PrKey& key, std::string_view body,
                                           const std::optional<model::Anchor>& anchor,
                                           const std::optional<std::string>& reply_to, model::CommentMode mode,
                                           std::string_view login, const arms::Where& where,
                                           const std::optional<std::string>& pending_id) {
    // The braces fill the client's request record by position. The pending id handed back is the
    // one the client answers, not the one passed in, unlike on GitLab, where the caller's own id
    // is returned unchanged.
    auto posted =
        TRY(github::add_comment(cl, key, {where.head, where.node, pending_id, body, anchor, reply_to, mode}));
    return arms::Posted{std::move(posted.added), std::move(posted.pending)};
  }
  static FResult<void> edit_comment(const Client& cl, const PrKey& key, std::string_view thread, std::string_view comment,
                                    std::string_view body) {
    // An issue comment when the conversation is the comment itself, else a review comment.
    const auto& gh = cl;
    bool issue = thread == comment;
    if (!review::valid_node_id(comment)) return fail_with(ForgeError::bad("invalid id"));
    auto name = issue ? "updateIssueComment" : "updatePullRequestReviewComment";
    auto input = issue ? "UpdateIssueCommentInput" : "UpdatePullRequestReviewCommentInput";
    // The two mutations name their target differently: an issue comment is given as "id", a review
    // comment as "pullRequestReviewCommentId". The input type, the name and the returned selection
    // are switched on the same flag, and all four have to agree.
    Json in = issue ? Json{{"id", comment}, {"body", body}} : Json{{"pullRequestReviewCommentId", comment}, {"body", body}};
    TRY(gh.mutate(name, input, issue ? "issueComment { id }" : "pullRequestReviewComment { id }", std::move(in)));
    return {};
  }
  static FResult<void> delete_comment(const Client& cl, const PrKey& key, std::string_view thread,
                                      std::string_view comment) {
    const auto& gh = cl;
    // A conversation that is a single issue comment carries the comment's own id as its thread id,
    // so equality of the two tells the kinds apart, as in edit_comment above.
    bool issue = thread == comment;
    auto name = issue ? "deleteIssueComment" : "deletePullRequestReviewComment";
    auto input = issue ? "DeleteIssueCommentInput" : "DeletePullRequestReviewCommentInput";
    // GraphQL demands that a mutation selects something from its answer, and the comment itself is
    // gone, so the harmless clientMutationId is asked for. Both delete inputs call the target
    // "id", unlike the two edit inputs.
    TRY(gh.mutate(name, input, "clientMutationId", Json{{"id", comment}}));
    return {};
  }
  static FResult<void> resolve_thread(const Client& cl, const PrKey& key, std::string_view thread,
                                      bool resolved) {
    const auto& gh = cl;
    // Resolving and reopening are two separate mutations on GitHub, each with its own input type,
    // where GitLab takes a flag. The name and the input must be switched together.
    auto name = resolved ? "resolveReviewThread" : "unresolveReviewThread";
    auto input = resolved ? "ResolveReviewThreadInput" : "UnresolveReviewThreadInput";
    TRY(gh.mutate(name, input, "thread { id isResolved }", Json{{"threadId", thread}}));
    return {};
  }
  static FResult<std::vector<model::Thread>> lookup_threads(const Client& cl, const PrKey& key, std::string_view login,
                                                            const std::optional<std::string>& head,
                                                            std::uint64_t since) {
    // Reads all conversations as an ordinary load does. `since` does not narrow the read, so the
    // caller has to sort out older comments itself.
    return threads(cl, key, login, head);
  }
  static FResult<void> submit_review(const Client& cl, const PrKey& key, const arms::Where& where,
                                     const std::optional<std::string>& pending_id, std::string_view body,
                                     std::string_view login, arms::Progress& progress,
                                     model::ReviewEvent event) {
    return github_submit(cl, key, where, pending_id, body, login, progress, event);
  }
  static FResult<void> discard_review(const Client& cl, const PrKey& key,
                                      const std::optional<std::string>& pending_id) {
    // Without a pending review there is nothing to discard, and that counts as success without a
    // request.
    if (!pending_id) return {};
    if (!review::valid_node_id(*pending_id)) return fail_with(ForgeError::bad("invalid id"));
    TRY(cl.mutate("deletePullRequestReview", "DeletePullRequestReviewInput", "pullRequestReview { id }",
                            Json{{"pullRequestReviewId", *pending_id}}));
    return {};
  }
  static FResult<bool> changed(const Client& cl, const PrKey& key, const std::optional<ci::Since>& since) {
    auto url = TRY(cl.pulls_url(key));
    // A conditional read: when nothing has changed since the last read of this address, the body
    // kept from that read is used instead of a new one. Without a marker the only question is
    // whether the answer was fresh.
    auto answer = TRY(cl.client->get_cond(url, *cl.auth));
    if (!since) return answer.kind == http::ConditionalKind::Fresh;
    // With a marker the kept body has to be examined as well. An unchanged answer only says that
    // the address is the same as at its last read, and that read may be newer than what the caller
    // holds. If another read has already fetched a new head, this one comes back unchanged, yet a
    // caller still on the old head must be told that something changed.
    std::string text = answer.kind == http::ConditionalKind::Fresh ? std::move(answer.response.text)
                                                                   : std::move(answer.cached_body);
    // A poll of an unchanged pull request gets the same kept answer every time: each thread
    // keeps the two facts it last read and the text they were read from, and reads a text
    // only when it is not that one.
    struct Read {
      std::string text, updated_at, head_sha;
    };
    // One slot per thread, so no lock is needed. The whole text is compared, so a thread that
    // turns to another pull request parses the new answer and replaces the slot; taking turns
    // between two costs a parse each time but does not mix them up.
    thread_local std::optional<Read> last;
    if (!last || last->text != text) {
      auto body = kivo::json::Doc::parse(text);
      if (!body) return fail_with(ForgeError::network(fmt::format("unexpected response: {}", body.error())));
      last = Read{std::move(text), github::st(body->root(), "/updated_at"), github::st(body->root(), "/head/sha")};
    }
    // Either fact is enough: a comment or a title edit can move the update time without touching
    // the head, and a different head counts even when the times agree.
    return !ci::same_time(last->updated_at, since->updated_at) || last->head_sha != since->head_sha;
  }
  static FResult<lists::ListPage> list(const Client& cl, const lists::ListQuery& query, std::string_view login) {
    return lists::github_list(cl, query);
  }
  static FResult<std::vector<model::InboxSection>> inbox(const Client& cl, const std::optional<std::vector<std::string>>& repos,
                                                         std::string_view login, bool force) {
    return inbox::github_inbox(cl, repos);
  }
  static FResult<std::string> web_url(const PrKey& key, std::string_view base_path) {
    // The base path is not used for GitHub. Project "octo/app" with number 7 gives the path
    // "/octo/app/pull/7" on the key's host.
    return fmt::format("https://{}/{}/pull/{}", key.host, key.project, key.number);
  }
  static FResult<ServerProbe> probe(http::Http& client, std::string_view host) {
    // A self-hosted GitHub server names its version as "installed_version" in the answer of its
    // /meta endpoint; the pointer in the braces picks that member.
    return probe_shape(client, ForgeKind::GitHub, host, {"/meta", true, "/installed_version", "GitHub"});
  }
  static FResult<state_hosts::Write> edit(ForgeState& state, const Ctx& ctx, const edit::Plan& plan) {
    auto f = ctx.forge(state);
    // std::get throws if the client is of another kind. It holds here because op::edit chose this
    // struct by looking at the client of the same context. GitHub calls the description "body";
    // edit_body is told the name because GitLab uses another.
    return state_hosts::send_write(state.http, ctx.auth, "PATCH", TRY(std::get<github::GitHub>(f.client).pulls_url(ctx.key)), edit_body(plan, "body"));
  }
};

// Serves GitLab, where a pull request is a merge request and a conversation a discussion. Comments
// of an unpublished review are kept on the host as draft notes, in a place apart from published
// notes. An id that starts with "draft:" marks them, and editing and deleting depend on that mark.
struct GitLabOps : WithLabels<&meta::gitlab_issues, &meta::gitlab_set_labels, &meta::gitlab_label_options, &state::gitlab_people,
                        &state::gitlab_people_candidates> {
  using Client = gitlab::GitLab;

  static const Facts& facts() {
    static const Facts kept = [] {
      Facts f;
      f.api_base = &accounts::gitlab_api_base;
      f.device_flow = Facts::DeviceFlow{"/oauth/authorize_device", "/oauth/token", "api"};
      auto& c = f.capabilities;
      c.state = {true, true, true, true, "Close", "Reopen", true, true, "local", false, true, true, false, true};
      c.verdicts = model::verdicts("Request changes");
      c.line_comments = c.multi_line_comments = c.pending_review = c.resolve_threads = true;
      c.suggestion_style = "offsets";
      c.local_head_ref = "merge-requests";
      c.merge_methods = {"merge", "squash", "ff"};
      return f;
    }();
    return kept;
  }
  static FResult<Detail> get(const Client& cl, const PrKey& key, std::string_view login) {
    return Detail{TRY(gitlab::detail(cl, key, login)), std::nullopt};
  }
  static FResult<std::vector<model::PrFile>> files(const Client& cl, const PrKey& key, const Marks& marks) {
    return gitlab::files(cl, key, marks);
  }
  static FResult<std::vector<model::Thread>> threads(const Client& cl, const PrKey& key, std::string_view login,
                                                     const std::optional<std::string>& head) {
    return gitlab::threads(cl, key, login, head);
  }
  // The head pipeline's first page of jobs; no pipeline, no request.
  static FResult<model::ChecksResult> checks(const Client& cl, const PrKey& key) {
    const auto& gl = cl;
    // The merge request names its head pipeline, so it has to be read before the jobs can be asked
    // for.
    auto mr = TRY(cl.http->get_json_cached(TRY(gl.mr_url(key)), *cl.auth));
    Json jobs = Json::array();
    if (auto pipeline = id_at(mr, "/head_pipeline/id")) {
      std::string project;
      // The pipeline may run in another project than the merge request's target, for instance in a
      // fork. Its jobs are therefore looked up under the project the pipeline names, by number;
      // the key's project is only used when it names none.
      if (auto p = id_at(mr, "/head_pipeline/project_id"))
        project = fmt::format("{}/projects/{}", TRY(accounts::api_base(ForgeKind::GitLab, cl.host)), *p);
      else
        project = TRY(gl.project_url(key));
      auto list = cl.http->get_json_cached(fmt::format("{}/pipelines/{}/jobs?per_page=100", project, *pipeline), *cl.auth);
      // A token that lacks the right to list jobs, or a pipeline that cannot be found, must not
      // hide the rest: the checks are then mapped from the merge request with an empty job list.
      // Any other failure is passed on, since an empty list would wrongly look like a pipeline
      // without jobs.
      if (list) {
        if (list->is_array()) jobs = std::move(*list);
      } else if (list.error().kind != ForgeError::Kind::Scope && list.error().kind != ForgeError::Kind::NotFound) {
        return fail_with(std::move(list).error());
      }
    }
    return gitlab_ops::map_checks(cl.host, mr, jobs);
  }
  static FResult<model::MergeInfo> merge_info(const Client& cl, const PrKey& key) {
    const auto& gl = cl;
    auto mr = TRY(cl.http->get_json_cached(TRY(gl.mr_url(key)), *cl.auth));
    auto project_url = TRY(gl.project_url(key));
    // The project is extra information. If it cannot be read, null is handed to the mapping and
    // the merge information is still answered, while a failure to read the merge request itself
    // ends the call above.
    auto project = cl.http->get_json_cached(project_url, *cl.auth);
    return gitlab_ops::map_merge_info(mr, project ? *project : Json(nullptr));
  }
  static FResult<ci::MergeSend> merge(const Client& cl, const PrKey& key, std::string_view method, std::string_view head,
                                      const std::optional<std::string>& title,
                                      const std::optional<std::string>& message) {
    auto url = TRY(cl.mr_url(key)) + "/merge";
    bool squash = method == "squash";
    // GitLab merges only while the source branch still ends at `sha`, so commits pushed after the
    // user looked are not merged unseen.
    Json body{{"sha", head}, {"squash", squash}};
    if (auto text = gitlab_ops::message_of(title, message))
      body[squash ? "squash_commit_message" : "merge_commit_message"] = *text;
    // A merge can take the server a long while, so this request is given 90 seconds. It is sent
    // once: a repeat after a lost answer could meet a merge request that is already merged.
    auto r = cl.http->send_with(std::chrono::seconds(90), "PUT", url, cl.auth, {}, http::RequestBody::json(body));
    if (!r) {
      // After a network failure the request may still have reached GitLab, so this is not reported
      // as a failed merge. The leading `true` marks the outcome as unconfirmed, and the failure's
      // text is redacted with the token before it goes on.
      if (r.error().kind == ForgeError::Kind::Network)
        return ci::MergeSend{true, http::redact(r.error().text, cl.auth->token), std::nullopt, false};
      return fail_with(http::scrub_err(std::move(r).error(), cl.auth->token));
    }
    if (r->status >= 200 && r->status < 300) {
      // A 2xx status settles that the request was accepted, even when the body cannot be read. In
      // that case the answer keeps its defaults: not reported as merged, and no commit named.
      auto j = kivo::json::parse_or_discarded(r->text);
      ci::MergeSend sent;
      if (j.is_object()) {
        // An accepted request need not be a finished merge, so `merged` is set only when the
        // answer's state says so. Reading it through `value` with a null default keeps a missing
        // member from throwing.
        sent.merged = j.value("state", Json()).is_string() && j["state"] == "merged";
        // The first of the two that is a string wins: an answer with both gives the merge commit,
        // and one whose merge_commit_sha is null falls through to the squash commit.
        for (auto name : {"merge_commit_sha", "squash_commit_sha"})
          if (!sent.sha && j.contains(name) && j[name].is_string()) sent.sha = j[name].get<std::string>();
      }
      return sent;
    }
    // The rate limit is looked at before the general refusals, because it carries the time at
    // which trying again makes sense, and that would be lost in an ordinary error.
    if (auto at = http::rate_reset(r->status, r->headers))
      return fail_with(ForgeError::rate(fmt::format("HTTP {}", r->status), *at));
    if (auto e = ci::merge_error(true, r->status, r->text)) return fail_with(http::scrub_err(std::move(*e), cl.auth->token));
    // A status that is neither success, nor a rate limit, nor a recognised refusal proves nothing
    // about the merge, so it is reported as unconfirmed, like a network failure.
    return ci::MergeSend{true, fmt::format("HTTP {}", r->status), std::nullopt, false};
  }
  static FResult<state_hosts::Write> set_state(const Client& cl, const PrKey& key, const std::optional<std::string>&,
                                               std::string_view change) {
    const auto& gl = cl;
    // The draft state goes through GraphQL, everything else through REST. The merge request's
    // number is declared as a String in the mutation, so 42 is sent as "42"; `d` is true for
    // "draft" and false for "ready".
    if (toggles(change))
      return graphql_write(gl.gl_gql(
          "mutation($p: ID!, $i: String!, $d: Boolean!) { mergeRequestSetDraft(input: {projectPath: $p, iid: $i, "
          "draft: $d}) { errors mergeRequest { draft } } }",
          Json{{"p", key.project}, {"i", std::to_string(key.number)}, {"d", change == "draft"}}, "mergeRequestSetDraft"));
    // GitLab takes the action to perform, "close" or "reopen", where GitHub takes the resulting
    // state.
    return state_hosts::send_write(*cl.http, *cl.auth, "PUT", TRY(gl.mr_url(key)),
                                   Json{{"state_event", change == "close" ? "close" : "reopen"}});
  }
  static FResult<std::vector<model::TimelineEvent>> timeline(const Client& cl, const PrKey& key) {
    // Asked for newest first and turned round below, so the caller gets the oldest first. If the
    // reading stops at a page limit, it is the oldest events that are missing and not the latest
    // ones.
    auto paged = TRY(cl.http->get_paged(TRY(cl.mr_url(key)) + "/notes?sort=desc&order_by=created_at&per_page=100", *cl.auth));
    auto list = gitlab_ops::map_timeline(Json(paged.items));
    std::reverse(list.begin(), list.end());
    return list;
  }
  static FResult<std::vector<model::PrCommit>> commits(const Client& cl, const PrKey& key) {
    auto paged = TRY(cl.http->get_paged(TRY(cl.mr_url(key)) + "/commits?per_page=100", *cl.auth));
    std::vector<model::PrCommit> out;
    // GitLab lists a merge request's commits newest first; walking the pages' items backwards puts
    // the oldest first.
    for (auto it = paged.items.rbegin(); it != paged.items.rend(); ++it) out.push_back(gitlab_ops::map_commit(*it));
    return out;
  }
  static FResult<Patch> commit_diff(const Client& cl, const PrKey& key, std::string_view sha) {
    // GitLab answers 20 entries a page unless asked for more: a commit of many files is read
    // page by page, and a list cut by the page limit is reported as cut, not as the whole.
    auto url = fmt::format("{}/repository/commits/{}/diff?per_page=100", TRY(cl.project_url(key)), sha);
    auto paged = TRY(cl.http->get_paged(url, *cl.auth));
    // assemble_diffs takes views into a parsed document, while the pages come as JSON values, so
    // they are written out and parsed once more. `doc` is declared before `entries` and so
    // outlives the views taken from it.
    auto doc = kivo::json::Doc::parse(Json(std::move(paged.items)).dump());
    if (!doc) return fail_with(ForgeError::network("unexpected response"));
    std::vector<gitlab::View> entries;
    for (auto v : doc->root().elements()) entries.push_back(v);
    return Patch{gitlab::assemble_diffs(entries, std::nullopt), paged.truncated};
  }
  static FResult<Patch> diff(const Client& cl, const PrKey& key, const std::optional<std::string>& path,
                             std::string_view) {
    auto pages = TRY(gitlab::diffs(cl, key));
    // All changed files are read in either case; the path only selects what is put together from
    // them.
    return Patch{gitlab::assemble_diffs(gitlab::entries_of(pages), path), false};
  }
  static FResult<std::optional<local_diff::PrBlob>> blob(const Client& cl, const PrKey& key, std::string_view sha,
                                                         std::string_view path) {
    auto project = TRY(cl.project_url(key));
    // The files endpoint takes the whole path as a single segment of the address, in which a slash
    // has to be percent-encoded; an unencoded "src/a.c" would address something else.
    auto r = cl.http->get(fmt::format("{}/repository/files/{}/raw?ref={}", project, gitlab::enc(path), sha), *cl.auth);
    if (!r) return fail_with(r.error());
    return Blob(local_diff::blob_of_bytes(r->bytes ? *r->bytes : r->text));
  }

  static FResult<arms::ReviewState> review_state(const Client& cl, const PrKey& key, std::string_view login) {
    auto s = TRY(gitlab::review_state(cl, key));
    // The third member, the commit a pending review was made on, is left empty for GitLab; GitHub
    // and Gitea fill it in.
    return arms::ReviewState{s.pending_id, s.pending_count, std::nullopt, s.batching};
  }
  static FResult<arms::Posted> add_comment(const Client& cl, const PrKey& key, std::string_view body,
                                           const std::optional<model::Anchor>& anchor,
                                           const std::optional<std::string>& reply_to, model::CommentMode mode,
                                           std::string_view login, const arms::Where& where,
                                           const std::optional<std::string>& pending_id) {
    // A general note, a reply in its discussion, or a draft note of the pending review.
    const auto& gl = cl;
    auto mr = TRY(gl.mr_url(key));
    // The summary is no comment of its own here: submit_review sends it together with the verdict.
    // Refusing it at this point keeps it from being posted as a general note as well.
    if (mode == model::CommentMode::Summary)
      return fail_with(ForgeError::bad("the review summary is sent with Submit review"));
    // A line comment carries the diff it was written on: base, start and head commits, the
    // line on its side (both numbers for an unchanged line) and, for several lines, the range.
    // A reply belongs to its discussion, so its anchor is not sent.
    std::optional<Json> position;
    if (anchor && !reply_to) position = TRY(gitlab::position(*anchor, gitlab::DiffRefs{where.head, where.base, where.start}));
    if (mode == model::CommentMode::Review) {
      Json ask{{"note", body}};
      if (position) ask["position"] = *position;
      // A draft reply names its discussion inside the request, while a published reply further
      // down names it in the address. Both pass the id through discussion_id first, so an unusable
      // one ends the call before anything is written.
      if (reply_to) ask["in_reply_to_discussion_id"] = TRY(gitlab::discussion_id(*reply_to));
      auto answer = TRY(gl.write("POST", mr + "/draft_notes", ask));
      // A draft is the user's own until it is published: without its number it could be
      // neither edited nor found again, so an answer without one fails.
      auto id = fmt::format("draft:{}", TRY(gitlab_note_id(answer, "/id", "draft")));
      // A new draft has no discussion yet, so its own id stands in as the conversation: draft
      // number 12 gives "draft:12" for both the thread and the comment. A reply keeps the
      // discussion it answers. The last member says that the comment is still pending.
      return arms::Posted{model::CommentAdded{reply_to ? *reply_to : id, id, true}, pending_id};
    }
    // A published note is on the host whatever the answer says of it: an answer without the
    // note's number still counts as sent, with no id to edit it by.
    auto number_at = [](const Json& answer, const char* pointer) {
      auto id = gitlab_note_id(answer, pointer);
      return id ? std::to_string(*id) : std::string();
    };
    // A reply is posted into its discussion and no position goes with it. The thread in the answer
    // is simply the one the caller named, so only the note's number has to be read.
    if (reply_to) {
      auto d = TRY(gitlab::discussion_id(*reply_to));
      auto answer = TRY(gl.write("POST", fmt::format("{}/discussions/{}/notes", mr, d), Json{{"body", body}}));
      return arms::Posted{model::CommentAdded{*reply_to, number_at(answer, "/id"), false}, pending_id};
    }
    Json ask{{"body", body}};
    if (position) ask["position"] = *position;
    auto answer = TRY(gl.write("POST", mr + "/discussions", ask));
    std::optional<std::string> thread;
    // A new discussion answers its own id as a string and its notes as a list. The conversation's
    // id comes from the first, the comment's from the note at index 0, which is the one just
    // written.
    if (answer.contains("id") && answer["id"].is_string()) thread = answer["id"].get<std::string>();
    return arms::Posted{model::CommentAdded{thread, number_at(answer, "/notes/0/id"), false}, pending_id};
  }
  static FResult<void> edit_comment(const Client& cl, const PrKey& key, std::string_view thread, std::string_view comment,
                                    std::string_view body) {
    const auto& gl = cl;
    // The merge request's address first: an account whose address cannot be built is told so,
    // whatever the id it was handed.
    auto mr = TRY(gl.mr_url(key));
    // The id carries the kind: one with the "draft:" mark made by add_comment gives the draft flag
    // and the bare number. Looking up a draft's number among the published notes would miss it or
    // hit an unrelated note.
    auto [draft, id] = TRY(gitlab::note_id(comment));
    // The text member differs as well as the address: a draft note calls it "note", a published
    // one "body".
    if (draft) TRY(gl.write("PUT", fmt::format("{}/draft_notes/{}", mr, id), Json{{"note", body}}));
    else TRY(gl.write("PUT", fmt::format("{}/notes/{}", mr, id), Json{{"body", body}}));
    return {};
  }
  static FResult<void> delete_comment(const Client& cl, const PrKey& key, std::string_view thread,
                                      std::string_view comment) {
    const auto& gl = cl;
    auto [draft, id] = TRY(gitlab::note_id(comment));
    auto mr = TRY(gl.mr_url(key));
    // The same split as for editing: drafts and published notes are numbered separately and
    // deleted under different addresses.
    TRY(gl.write("DELETE", fmt::format("{}/{}/{}", mr, draft ? "draft_notes" : "notes", id), std::nullopt));
    return {};
  }
  static FResult<void> resolve_thread(const Client& cl, const PrKey& key, std::string_view thread,
                                      bool resolved) {
    const auto& gl = cl;
    auto d = TRY(gitlab::discussion_id(thread));
    auto mr = TRY(gl.mr_url(key));
    // One address serves both directions, with the wanted state as a flag.
    TRY(gl.write("PUT", fmt::format("{}/discussions/{}", mr, d), Json{{"resolved", resolved}}));
    return {};
  }
  static FResult<std::vector<model::Thread>> lookup_threads(const Client& cl, const PrKey& key, std::string_view login,
                                                            const std::optional<std::string>& head,
                                                            std::uint64_t since) {
    return threads(cl, key, login, head);
  }
  static FResult<void> submit_review(const Client& cl, const PrKey& key, const arms::Where& where,
                                     const std::optional<std::string>& pending_id, std::string_view body,
                                     std::string_view login, arms::Progress& progress,
                                     model::ReviewEvent event) {
    // Filled by position; the closing `false` is the summary flag, which the submission sets and
    // which is read back below.
    gitlab::SubmitProgress p{progress.posted_since, progress.draft_floor, progress.attempted_bodies,
                             progress.ref_id,       progress.uncertain,   false};
    // The draft floor has to be saved as soon as it is known and not only at the end, so that an
    // attempt cut short afterwards still finds it in the stored progress. The callback holds
    // `progress` by reference, so it must not be kept beyond this call. Without a `keep` function
    // there is nothing to store it with, and no callback is set.
    if (progress.keep)
      p.floor_known = [&progress](std::uint64_t floor) {
        progress.draft_floor = floor;
        progress.keep(progress);
      };
    auto done = gitlab::submit_review(cl, key, event, body, where.head, p);
    // Read back whether or not the submission succeeded, so that a retry goes on from what this
    // attempt reached.
    progress.draft_floor = p.draft_floor;
    progress.ref_id = p.ref_id;
    progress.summary_kept = p.summary_kept;
    return done;
  }
  static FResult<void> discard_review(const Client& cl, const PrKey& key,
                                      const std::optional<std::string>& pending_id) {
    const auto& gl = cl;
    auto mr = TRY(gl.mr_url(key));
    auto drafts = TRY(gitlab::drafts(gl, key));
    // The drafts are deleted one request at a time. The first failure ends the call with the
    // earlier ones already gone; since the list is read afresh on each call, discarding again
    // takes up the remaining ones. An entry without a usable number is passed over.
    for (const auto& d : drafts)
      if (d.contains("id") && d["id"].is_number_unsigned())
        TRY(gl.write("DELETE", fmt::format("{}/draft_notes/{}", mr, d["id"].get<std::uint64_t>()), std::nullopt));
    return {};
  }
  static FResult<bool> changed(const Client& cl, const PrKey& key, const std::optional<ci::Since>& since) {
    return gitlab::changed(cl, key, since);
  }
  static FResult<lists::ListPage> list(const Client& cl, const lists::ListQuery& query, std::string_view login) {
    return lists::gitlab_list(cl, query, login);
  }
  static FResult<std::vector<model::InboxSection>> inbox(const Client& cl, const std::optional<std::vector<std::string>>& repos,
                                                         std::string_view login, bool force) {
    return inbox::gitlab_inbox(cl, repos, login);
  }
  static FResult<std::string> web_url(const PrKey& key, std::string_view base_path) {
    // Project "group/app" with number 7 gives the path "/group/app/-/merge_requests/7". Nested
    // groups simply make the project part longer.
    return fmt::format("https://{}/{}/-/merge_requests/{}", key.host, key.project, key.number);
  }
  static FResult<ServerProbe> probe(http::Http& client, std::string_view host) {
    return probe_shape(client, ForgeKind::GitLab, host, {"/version", true, "/version", "GitLab"});
  }
  static FResult<state_hosts::Write> edit(ForgeState& state, const Ctx& ctx, const edit::Plan& plan) {
    auto f = ctx.forge(state);
    // GitLab calls the text "description" and takes the edit as a PUT. The std::get relies on
    // op::edit having chosen this struct for a GitLab client.
    return state_hosts::send_write(state.http, ctx.auth, "PUT", TRY(std::get<gitlab::GitLab>(f.client).mr_url(ctx.key)), edit_body(plan, "description"));
  }
};

// Serves Gitea and Forgejo. The client has methods of its own for the pull request's reads and
// review writes, so the functions here mainly reshape arguments and answers into the records that
// all hosts share.
struct GiteaOps : WithLabels<&meta::gitea_issues, &meta::gitea_set_labels, &meta::gitea_label_options, &state::gitea_people,
                        &state::gitea_people_candidates> {
  using Client = gitea::Gitea;

  static const Facts& facts() {
    static const Facts kept = [] {
      Facts f;
      f.api_base = &accounts::gitea_api_base;
      auto& c = f.capabilities;
      c.state = {false, false, true, true, "Close", "Reopen", true, true, "server", false, true, true, true, true};
      c.verdicts = model::verdicts("Request changes");
      // `reply_needs_anchor` is set for this kind alone.
      c.line_comments = c.pending_review = c.request_changes = c.reply_needs_anchor = true;
      c.local_head_ref = "pull";
      c.merge_methods = {"merge", "squash", "rebase", "ff"};
      return f;
    }();
    return kept;
  }
  static FResult<Detail> get(const Client& cl, const PrKey& key, std::string_view login) {
    return Detail{TRY(cl.detail(key, login)), std::nullopt};
  }
  static FResult<std::vector<model::PrFile>> files(const Client& cl, const PrKey& key, const Marks& marks) {
    return cl.files(key, marks);
  }
  static FResult<std::vector<model::Thread>> threads(const Client& cl, const PrKey& key, std::string_view login,
                                                     const std::optional<std::string>&) {
    return cl.threads(key, login);
  }
  static FResult<model::ChecksResult> checks(const Client& cl, const PrKey& key) {
    return cl.checks(key);
  }
  static FResult<model::MergeInfo> merge_info(const Client& cl, const PrKey& key) {
    return merge_info_of(TRY(cl.merge_info(key)));
  }
  static FResult<ci::MergeSend> merge(const Client& cl, const PrKey& key, std::string_view method, std::string_view head,
                                      const std::optional<std::string>& title,
                                      const std::optional<std::string>& message) {
    gitea::MergeAsk ask{std::string(method), std::string(head), title, message};
    auto sent = TRY(cl.merge(key, ask));
    // An unconfirmed merge is passed on as a success with the unconfirmed mark and the client's
    // text, the same shape that GitLab's merge uses after a lost answer. Returning it as an error
    // would suggest that nothing was merged.
    if (sent.kind == gitea::MergeSendKind::Unconfirmed) return ci::MergeSend{true, sent.text, std::nullopt, false};
    ci::MergeSend out;
    out.merged = true;
    // The text is a commit only for the kind Merged, and it may be empty. In every other confirmed
    // case the merge is reported without a commit, so callers must not expect one whenever
    // `merged` is true.
    if (sent.kind == gitea::MergeSendKind::Merged && !sent.text.empty()) out.sha = sent.text;
    return out;
  }
  static FResult<state_hosts::Write> set_state(const Client& cl, const PrKey& key, const std::optional<std::string>&,
                                               std::string_view change) {
    // Draft changes are refused without a request, in line with the first two capability flags
    // being off for this kind.
    if (toggles(change)) return fail_with(unsupported());
    return state_hosts::send_write(*cl.http, *cl.auth, "PATCH", TRY(cl.pr_url(key)),
                                   Json{{"state", change == "close" ? "closed" : "open"}});
  }
  static FResult<std::vector<model::TimelineEvent>> timeline(const Client& cl, const PrKey& key) {
    return cl.timeline(key);
  }
  static FResult<std::vector<model::PrCommit>> commits(const Client& cl, const PrKey& key) {
    return cl.commits(key);
  }
  static FResult<Patch> commit_diff(const Client& cl, const PrKey& key, std::string_view sha) {
    return Patch{TRY(cl.commit_diff(key, sha)), false};
  }
  static FResult<Patch> diff(const Client& cl, const PrKey& key, const std::optional<std::string>& path,
                             std::string_view) {
    // The host's patch is read whole even when one file is wanted, and then cut by filter_diff. A
    // renamed file is found under its old or its new path, no path gives the entire text, and a
    // path that is not in the patch gives an empty one.
    return Patch{gitea::filter_diff(TRY(cl.diff_text(key)), path), false};
  }
  static FResult<std::optional<local_diff::PrBlob>> blob(const Client& cl, const PrKey& key, std::string_view sha,
                                                         std::string_view path) {
    auto b = cl.blob(key, path, sha);
    if (!b) return fail_with(b.error());
    // The client has already settled the size and whether the content is binary, so both are taken
    // over and not worked out again from the bytes.
    return Blob(blob_from(b->size, b->binary, std::move(b->text)));
  }

  static FResult<arms::ReviewState> review_state(const Client& cl, const PrKey& key, std::string_view login) {
    auto p = TRY(cl.review_state(key, login));
    // Whether comments can be gathered is the client's answer here, where GitHub states it as a
    // fixed fact.
    return arms::ReviewState{p.id, p.comments, p.commit, p.kept_on_host};
  }
  static FResult<arms::Posted> add_comment(const Client& cl, const PrKey& key, std::string_view body,
                                           const std::optional<model::Anchor>& anchor,
                                           const std::optional<std::string>& reply_to, model::CommentMode mode,
                                           std::string_view login, const arms::Where& where,
                                           const std::optional<std::string>& pending_id) {
    gitea::NewComment c{where.head, pending_id, std::string(body), anchor, reply_to, mode};
    // The login goes along as a separate argument; the other facts travel in the record, which is
    // filled by position. The pending review the client names in its answer is passed back to the
    // caller.
    auto added = TRY(cl.add_comment(key, c, login));
    return arms::Posted{std::move(added.added), std::move(added.pending_ref)};
  }
  static FResult<void> edit_comment(const Client& cl, const PrKey& key, std::string_view thread, std::string_view comment,
                                    std::string_view body) {
    return cl.edit_comment(key, comment, body);
  }
  static FResult<void> delete_comment(const Client& cl, const PrKey& key, std::string_view thread,
                                      std::string_view comment) {
    return cl.delete_comment(key, comment);
  }
  static FResult<void> resolve_thread(const Client& cl, const PrKey& key, std::string_view thread,
                                      bool resolved) {
    return cl.resolve(key, thread, resolved);
  }
  static FResult<std::vector<model::Thread>> lookup_threads(const Client& cl, const PrKey& key, std::string_view login,
                                                            const std::optional<std::string>& head,
                                                            std::uint64_t since) {
    // The time is handed to the client here, unlike on GitHub and GitLab, where the look-up is an
    // ordinary read of the conversations.
    return cl.lookup_threads(key, login, since);
  }
  static FResult<void> submit_review(const Client& cl, const PrKey& key, const arms::Where& where,
                                     const std::optional<std::string>& pending_id, std::string_view body,
                                     std::string_view login, arms::Progress& progress,
                                     model::ReviewEvent event) {
    gitea::Progress p{progress.posted_since, progress.uncertain, progress.attempted_bodies, false};
    // The pending review's id and the login are separate arguments, because this progress record
    // holds neither. Of the record only the summary flag is carried back to the outbox.
    auto done = cl.submit_review(key, event, body, where.head, pending_id, login, p);
    progress.summary_kept = p.summary_untouched;
    return done;
  }
  static FResult<void> discard_review(const Client& cl, const PrKey& key,
                                      const std::optional<std::string>& pending_id) {
    return cl.discard_review(key, pending_id);
  }
  static FResult<bool> changed(const Client& cl, const PrKey& key, const std::optional<ci::Since>& since) {
    std::optional<std::pair<std::string, std::string>> marker;
    // The client takes the marker as a plain pair, the update time first and the head second. Both
    // are strings, so the order is not checked by the compiler. Without a marker the pair stays
    // empty.
    if (since) marker.emplace(since->updated_at, since->head_sha);
    return cl.changed(key, marker);
  }
  static FResult<lists::ListPage> list(const Client& cl, const lists::ListQuery& query, std::string_view login) {
    return lists::gitea_list(cl, query, login);
  }
  static FResult<std::vector<model::InboxSection>> inbox(const Client& cl, const std::optional<std::vector<std::string>>& repos,
                                                         std::string_view login, bool force) {
    return inbox::gitea_inbox(cl, repos);
  }
  static FResult<std::string> web_url(const PrKey& key, std::string_view base_path) {
    return fmt::format("https://{}/{}/pulls/{}", key.host, key.project, key.number);
  }
  static FResult<ServerProbe> probe(http::Http& client, std::string_view host) {
    auto p = TRY(probe_shape(client, ForgeKind::Gitea, host, {"/version", false, "/version", "Gitea or Forgejo"}));
    // Forgejo speaks Gitea's API and answers one version address more. This second request, sent
    // without an account, only decides the flavor: a 404 or a failed connection both mean "gitea",
    // and neither fails a check that has already succeeded.
    auto forgejo = client.send("GET", accounts::web_base(host) + "/api/forgejo/v1/version", nullptr, {});
    p.flavor = forgejo && forgejo->status >= 200 && forgejo->status < 300 ? "forgejo" : "gitea";
    return p;
  }
  static FResult<state_hosts::Write> edit(ForgeState& state, const Ctx& ctx, const edit::Plan& plan) {
    auto f = ctx.forge(state);
    // Uses the pull request's REST address with "body" for the description, as GitHub does. The
    // client's kind is assured by op::edit.
    return state_hosts::send_write(state.http, ctx.auth, "PATCH", TRY(std::get<gitea::Gitea>(f.client).pr_url(ctx.key)), edit_body(plan, "body"));
  }
};

// Serves Bitbucket Cloud. It builds directly on Refusals, so the issue search, labels, milestones,
// people changes and description edits all give the fixed answers. A function added here under one
// of those names replaces its refusal.
struct BitbucketOps : Refusals {
  using Client = bitbucket::Bitbucket;

  static const Facts& facts() {
    static const Facts kept = [] {
      Facts f;
      f.api_base = &accounts::bitbucket_api_base;
      auto& c = f.capabilities;
      c.state = {false, false, true, false, "Decline", "Reopen", false, false, "local", false, false, false, false, false};
      c.verdicts = model::verdicts("Request changes");
      c.line_comments = c.multi_line_comments = c.request_changes = c.resolve_threads = true;
      c.local_head_ref = "bb-source";
      return f;
    }();
    return kept;
  }
  static FResult<Detail> get(const Client& cl, const PrKey& key, std::string_view) {
    return Detail{TRY(bitbucket::detail(cl, key)), std::nullopt};
  }
  static FResult<std::vector<model::PrFile>> files(const Client& cl, const PrKey& key, const Marks& marks) {
    return bitbucket::files(cl, key, marks);
  }
  static FResult<std::vector<model::Thread>> threads(const Client& cl, const PrKey& key, std::string_view login,
                                                     const std::optional<std::string>&) {
    return bitbucket::threads(cl, key, login);
  }
  static FResult<model::ChecksResult> checks(const Client& cl, const PrKey& key) {
    return bitbucket::checks(cl, key);
  }
  // A fixed answer that needs neither the client nor the key, so asking costs no request.
  static FResult<model::MergeInfo> merge_info(const Client&, const PrKey&) { return bitbucket::merge_info(); }
  static FResult<ci::MergeSend> merge(const Client&, const PrKey&, std::string_view, std::string_view,
                                      const std::optional<std::string>&, const std::optional<std::string>&) {
    return fail_with(ForgeError::bad("Merging from kivo isn't available on Bitbucket Cloud"));
  }
  // Close declines the pull request; nothing else is offered.
  static FResult<state_hosts::Write> set_state(const Client& cl, const PrKey& key, const std::optional<std::string>&,
                                               std::string_view change) {
    // "reopen", "ready" and "draft" are all refused before a request is made. Declining has an
    // address of its own and takes no body.
    if (change != "close") return fail_with(unsupported());
    return state_hosts::send_write(*cl.client, *cl.auth, "POST", TRY(cl.pr_url(key)) + "/decline", std::nullopt);
  }
  static FResult<std::vector<model::TimelineEvent>> timeline(const Client& cl, const PrKey& key) {
    return bitbucket::timeline(cl, key);
  }
  static FResult<std::vector<model::PrCommit>> commits(const Client& cl, const PrKey& key) {
    return bitbucket::commits(cl, key);
  }
  static FResult<Patch> commit_diff(const Client& cl, const PrKey& key, std::string_view sha) {
    return Patch{TRY(bitbucket::commit_diff(cl, key, sha)), false};
  }
  static FResult<Patch> diff(const Client& cl, const PrKey& key, const std::optional<std::string>& path,
                             std::string_view) {
    // The path goes to the client, which answers the text for it; no filtering takes place here.
    return Patch{TRY(bitbucket::diff_text(cl, key, path)), false};
  }
  static FResult<std::optional<local_diff::PrBlob>> blob(const Client& cl, const PrKey& key, std::string_view sha,
                                                         std::string_view path) {
    auto r = bitbucket::blob(cl, key, sha, path);
    if (!r) return fail_with(r.error());
    return Blob(local_diff::blob_of_bytes(r->bytes ? *r->bytes : r->text));
  }

  // Every comment is published at once: there is no pending review to ask about or discard.
  static FResult<arms::ReviewState> review_state(const Client&, const PrKey&, std::string_view) {
    // The default record stands for no pending review, so the caller has no id that it could pass
    // on to a submission or a discard.
    return arms::ReviewState{};
  }
  static FResult<arms::Posted> add_comment(const Client& cl, const PrKey& key, std::string_view body,
                                           const std::optional<model::Anchor>& anchor,
                                           const std::optional<std::string>& reply_to, model::CommentMode mode,
                                           std::string_view login, const arms::Where& where,
                                           const std::optional<std::string>& pending_id) {
    return arms::Posted{TRY(bitbucket::add_comment(cl, key, body, anchor, reply_to, mode)), std::nullopt};
  }
  static FResult<void> edit_comment(const Client& cl, const PrKey& key, std::string_view thread, std::string_view comment,
                                    std::string_view body) {
    return bitbucket::edit_comment(cl, key, comment, body);
  }
  static FResult<void> delete_comment(const Client& cl, const PrKey& key, std::string_view thread,
                                      std::string_view comment) {
    return bitbucket::delete_comment(cl, key, comment);
  }
  static FResult<void> resolve_thread(const Client& cl, const PrKey& key, std::string_view thread,
                                      bool resolved) {
    return bitbucket::resolve(cl, key, thread, resolved);
  }
  static FResult<std::vector<model::Thread>> lookup_threads(const Client& cl, const PrKey& key, std::string_view login,
                                                            const std::optional<std::string>& head,
                                                            std::uint64_t since) {
    // The search takes the first attempt's time and looks two minutes further.
    return bitbucket::lookup_threads(cl, key, login, since);
  }
  static FResult<void> submit_review(const Client& cl, const PrKey& key, const arms::Where& where,
                                     const std::optional<std::string>& pending_id, std::string_view body,
                                     std::string_view login, arms::Progress& progress,
                                     model::ReviewEvent event) {
    // The lambda receives the host's progress record that with_submit_progress has filled from the
    // outbox's, and the changes made to it are carried back when the lambda returns, on failure
    // too.
    return with_submit_progress(progress, [&](model::SubmitProgress& p) { return bitbucket::submit_review(cl, key, event, body, where.head, p); });
  }
  static FResult<void> discard_review(const Client&, const PrKey&, const std::optional<std::string>&) {
    return {};
  }
  static FResult<bool> changed(const Client& cl, const PrKey& key, const std::optional<ci::Since>& since) {
    return bitbucket::changed(cl, key, since);
  }
  static FResult<lists::ListPage> list(const Client& cl, const lists::ListQuery& query, std::string_view login) {
    return lists::bitbucket_list(cl, query);
  }
  static FResult<std::vector<model::InboxSection>> inbox(const Client& cl, const std::optional<std::vector<std::string>>& repos,
                                                         std::string_view login, bool force) {
    // Only Bitbucket Cloud and Azure DevOps are handed `force`; the other four kinds read their
    // inbox without it.
    return inbox::bitbucket_inbox(cl, repos, force);
  }
  static FResult<std::string> web_url(const PrKey& key, std::string_view base_path) {
    return fmt::format("https://{}/{}/pull-requests/{}", key.host, key.project, key.number);
  }
  static FResult<ServerProbe> probe(http::Http&, std::string_view) {
    // There is one Bitbucket Cloud and no server of the user's own to check, so this is answered
    // without a request.
    return fail_with(ForgeError::bad("Bitbucket Cloud needs no server check"));
  }
};

// Serves Azure DevOps. Changes are counted in iterations, one for each push, and the host gives no
// patch text for a pull request, so a file's diff is computed here from its two sides. Labels,
// people, the issue search and description edits are the fixed refusals.
struct AzureOps : Refusals {
  using Client = azure::Azure;

  static const Facts& facts() {
    static const Facts kept = [] {
      Facts f;
      f.api_base = &accounts::azure_api_base;
      auto& c = f.capabilities;
      c.state = {false, false, true, true, "Abandon", "Reactivate", false, false, "local", true, false, false, false, false};
      c.verdicts = model::verdicts("Request changes");
      c.request_changes = c.resolve_threads = true;
      c.local_head_ref = "pull-merge";
      // Five verdicts, following the host's own votes. RequestChanges is shown as "Wait for
      // author", and Reject is a stronger verdict of its own rather than another name for it.
      c.verdicts = {{model::ReviewEvent::Comment, "Comment"},
                    {model::ReviewEvent::Approve, "Approve"},
                    {model::ReviewEvent::ApproveWithSuggestions, "Approve with suggestions"},
                    {model::ReviewEvent::RequestChanges, "Wait for author"},
                    {model::ReviewEvent::Reject, "Reject"}};
      return f;
    }();
    return kept;
  }
  static FResult<Detail> get(const Client& cl, const PrKey& key, std::string_view) {
    return Detail{TRY(cl.detail(key)), std::nullopt};
  }
  static FResult<std::vector<model::PrFile>> files(const Client& cl, const PrKey& key, const Marks& marks) {
    return cl.files(key, marks);
  }
  static FResult<std::vector<model::Thread>> threads(const Client& cl, const PrKey& key, std::string_view,
                                                     const std::optional<std::string>&) {
    return cl.threads(key);
  }
  static FResult<model::ChecksResult> checks(const Client& cl, const PrKey& key) {
    return cl.checks(key);
  }
  static FResult<model::MergeInfo> merge_info(const Client&, const PrKey&) { return azure::hidden_merge_info(); }
  static FResult<ci::MergeSend> merge(const Client&, const PrKey&, std::string_view, std::string_view,
                                      const std::optional<std::string>&, const std::optional<std::string>&) {
    return fail_with(ForgeError::bad("Merging from kivo isn't available on Azure DevOps yet"));
  }
  static FResult<state_hosts::Write> set_state(const Client& cl, const PrKey& key, const std::optional<std::string>&,
                                               std::string_view change) {
    if (toggles(change)) return fail_with(unsupported());
    const auto& az = cl;
    // Azure DevOps calls a closed pull request "abandoned" and an open one "active"; there is no
    // separate address for closing.
    return state_hosts::send_write(*cl.http, *cl.auth, "PATCH", az.with_v(TRY(az.pr_url(key))),
                                   Json{{"status", change == "close" ? "abandoned" : "active"}});
  }
  static FResult<std::vector<model::TimelineEvent>> timeline(const Client& cl, const PrKey& key) {
    return cl.timeline(key);
  }
  static FResult<std::vector<model::PrCommit>> commits(const Client& cl, const PrKey& key) {
    return cl.commits(key);
  }
  static FResult<Patch> commit_diff(const Client& cl, const PrKey& key, std::string_view sha) {
    return cl.commit_diff(key, sha);
  }
  static FResult<Patch> diff(const Client& cl, const PrKey& key, const std::optional<std::string>& path,
                             std::string_view start) {
    // Computing every file would take reads for both sides of each one, so a diff without a path
    // is refused instead of being started.
    if (!path) return fail_with(ForgeError::bad("open a file: Azure DevOps diffs are computed per file"));
    // The file as the latest iteration changed it: a moved file reads its old side from its
    // previous path, an added one has no old side and a deleted one no new side, and a path
    // the pull request does not touch is not made into an empty diff.
    const auto& az = cl;
    auto latest = TRY(az.latest(key));
    auto changes = TRY(az.changes(key, latest.id));
    // The match is on the path after the change, so a moved file has to be asked for under its new
    // name.
    auto change = std::find_if(changes.first.begin(), changes.first.end(), [&](const azure::Change& c) { return c.path == *path; });
    if (change == changes.first.end()) return fail_with(ForgeError::not_found("the file is not part of this pull request"));
    // Both sides begin as missing and are replaced only when there is something to read. file_diff
    // is thus given a missing side for an added or a deleted file, which differs from a side that
    // exists and is empty.
    auto new_side = azure::BlobRead::missing();
    if (change->status != "deleted") {
      auto object = change->object_id;
      // The change may not name the file's object. It is then looked up by path at the iteration's
      // source commit, and if that gives nothing either, the new side stays missing.
      if (!object) object = TRY(az.object_at(key, latest.source_commit, change->path));
      if (object) new_side = TRY(az.blob_bytes(key, *object, azure::kDiffSideLimit));
    }
    const std::string old_path = change->old_path.value_or(change->path);
    auto old_side = azure::BlobRead::missing();
    if (change->status != "added") {
      // The old side is read at the commit both branches share, not at the target's current tip;
      // otherwise changes made on the target since would show up as the pull request's own,
      // reversed. When the iteration does not name that commit, the caller's `start` is used. This
      // is the only kind that reads `start`.
      const std::string from = latest.common_commit.empty() ? std::string(start) : latest.common_commit;
      // The old path matters for a move: for a file moved from "a.c" to "b.c" this reads "a.c" at
      // the shared commit, where "b.c" does not exist yet.
      old_side = TRY(az.blob_at(key, from, old_path, azure::kDiffSideLimit));
    }
    return Patch{TRY(azure::file_diff(old_path, change->path, old_side, new_side)), false};
  }
  static FResult<std::optional<local_diff::PrBlob>> blob(const Client& cl, const PrKey& key, std::string_view sha,
                                                         std::string_view path) {
    auto b = TRY(cl.blob_at(key, sha, path, local_diff::kBlobLimit));
    if (b.kind == azure::BlobRead::Kind::Missing) return fail_with(ForgeError::not_found("no such file at that commit"));
    // Beyond the limit only the size is reported. The content was not examined, so the file is not
    // called binary, and the missing text tells the caller that there is nothing to show.
    if (b.kind == azure::BlobRead::Kind::TooLarge) return Blob(blob_from(b.size, false, std::nullopt));
    return Blob(local_diff::blob_of_bytes(b.bytes));
  }

  // Every comment is published at once: there is no pending review to ask about or discard.
  static FResult<arms::ReviewState> review_state(const Client&, const PrKey&, std::string_view) {
    return arms::ReviewState{};
  }
  static FResult<arms::Posted> add_comment(const Client& cl, const PrKey& key, std::string_view body,
                                           const std::optional<model::Anchor>& anchor,
                                           const std::optional<std::string>& reply_to, model::CommentMode mode,
                                           std::string_view login, const arms::Where& where,
                                           const std::optional<std::string>& pending_id) {
    return arms::Posted{TRY(cl.add_comment_any(key, body, anchor, reply_to, mode)), std::nullopt};
  }
  static FResult<void> edit_comment(const Client& cl, const PrKey& key, std::string_view thread, std::string_view comment,
                                    std::string_view body) {
    return cl.edit_comment(key, comment, body);
  }
  static FResult<void> delete_comment(const Client& cl, const PrKey& key, std::string_view thread,
                                      std::string_view comment) {
    return cl.delete_comment(key, comment);
  }
  static FResult<void> resolve_thread(const Client& cl, const PrKey& key, std::string_view thread,
                                      bool resolved) {
    return cl.resolve_thread(key, thread, resolved);
  }
  static FResult<std::vector<model::Thread>> lookup_threads(const Client& cl, const PrKey& key, std::string_view login,
                                                            const std::optional<std::string>& head,
                                                            std::uint64_t since) {
    const auto& az = cl;
    // The account's own identity is needed along with its login, because both are used below to
    // pick out the conversations that hold its comments.
    auto me = TRY(az.me());
    auto latest = TRY(az.latest(key));
    // Asks for the positions as of the latest iteration, so a conversation begun on an earlier
    // push is placed on the current files.
    auto url = TRY(az.sub(key, "threads", fmt::format("$iteration={}", latest.id)));
    // Read into a flat table: the look-up takes a few members of each of up to a thousand
    // conversations, and builds no value of the whole answer.
    auto doc = TRY(azure::read_answer(TRY(az.call_text("GET", url, std::nullopt))));
    auto list = doc.root()["value"];
    // Beyond this many conversations the comment could hide where the search does not read.
    constexpr std::size_t kMaxThreads = 1000;
    // A list of 1000 is still searched, one of 1001 is refused. Answering with an error and not
    // with what was found keeps "not there" apart from "could not look": taking the second for the
    // first could post the comment twice.
    if (list.is_array() && list.size() > kMaxThreads)
      return fail_with(ForgeError::network("could not check whether the comment was already posted (too many threads)"));
    // The search adopts only the account's own comments, so only conversations holding one
    // are built.
    return azure::build_threads(list, me, latest.id, login);
  }
  static FResult<void> submit_review(const Client& cl, const PrKey& key, const arms::Where& where,
                                     const std::optional<std::string>& pending_id, std::string_view body,
                                     std::string_view login, arms::Progress& progress,
                                     model::ReviewEvent event) {
    // This record is filled in another order than GitLab's and Gitea's, with the attempted texts
    // directly after the time. The members go by position, so the lines cannot be copied between
    // the kinds.
    azure::SubmitProgress p{progress.posted_since, progress.attempted_bodies, progress.ref_id, progress.uncertain, false};
    auto done = cl.submit_review(key, where.head, event, body, p);
    // The id of a summary that was already posted is brought back even after a failure, so a
    // second attempt can know of it.
    progress.ref_id = p.summary_ref;
    progress.summary_kept = p.kept_summary;
    return done;
  }
  static FResult<void> discard_review(const Client&, const PrKey&, const std::optional<std::string>&) {
    return {};
  }
  // Three conditional reads: the pull request, its iterations and its threads.
  static FResult<bool> changed(const Client& cl, const PrKey& key, const std::optional<ci::Since>& since) {
    std::optional<std::pair<std::string, std::string>> marker;
    if (since) marker.emplace(since->updated_at, since->head_sha);
    // The comparison of times is handed in as a function, so this client judges two time stamps by
    // the same rule that GitHub's check uses.
    return cl.changed(key, marker, &ci::same_time);
  }
  static FResult<lists::ListPage> list(const Client& cl, const lists::ListQuery& query, std::string_view login) {
    return lists::azure_list(cl, query);
  }
  static FResult<std::vector<model::InboxSection>> inbox(const Client& cl, const std::optional<std::vector<std::string>>& repos,
                                                         std::string_view login, bool force) {
    return inbox::azure_inbox(cl, repos, force);
  }
  static FResult<std::string> web_url(const PrKey& key, std::string_view base_path) {
    // The key's project holds three parts split by slashes: "acme/web/api" is the organisation
    // "acme", the project "web" and the repository "api". Only the first two slashes split, and a
    // key with fewer is refused because no page can be named from it.
    auto first = key.project.find('/');
    auto second = first == std::string::npos ? std::string::npos : key.project.find('/', first + 1);
    if (second == std::string::npos) return fail_with(ForgeError::bad("invalid Azure DevOps project"));
    auto org = key.project.substr(0, first);
    auto project = key.project.substr(first + 1, second - first - 1);
    auto repo = key.project.substr(second + 1);
    // A given base path takes the place of the organisation's part and is not put before it.
    // Without one, "acme/web/api" and number 7 give "/acme/web/_git/api/pullrequest/7".
    std::string prefix = base_path.empty() ? "/" + org : std::string(base_path);
    return fmt::format("https://{}{}/{}/_git/{}/pullrequest/{}", key.host, prefix, project, repo, key.number);
  }
  static FResult<ServerProbe> probe(http::Http&, std::string_view) {
    return fail_with(ForgeError::bad("Azure DevOps Services needs no server check"));
  }
};

// Serves Bitbucket Data Center, whose interface differs from Bitbucket Cloud's in spite of the
// name and has its own client. Reviewers can be changed here, while the issue search, labels and
// description edits remain the fixed refusals.
struct BitbucketDcOps : WithPeople<&state::dc_people, &state::dc_people_candidates> {
  using Client = bitbucket_dc::BitbucketDc;

  static const Facts& facts() {
    static const Facts kept = [] {
      Facts f;
      f.api_base = &accounts::bitbucket_dc_api_base;
      auto& c = f.capabilities;
      c.state = {false, false, true, true, "Decline", "Reopen", true, false, "local", false, false, false, false, false};
      c.verdicts = model::verdicts("Request changes");
      c.line_comments = c.request_changes = true;
      c.local_head_ref = "bb-dc";
      c.verdicts = model::verdicts("Needs work");
      return f;
    }();
    return kept;
  }
  static FResult<Detail> get(const Client& cl, const PrKey& key, std::string_view login) {
    return Detail{TRY(bitbucket_dc::detail(cl, key, login)), std::nullopt};
  }
  static FResult<std::vector<model::PrFile>> files(const Client& cl, const PrKey& key, const Marks& marks) {
    return bitbucket_dc::files(cl, key, marks);
  }
  static FResult<std::vector<model::Thread>> threads(const Client& cl, const PrKey& key, std::string_view login,
                                                     const std::optional<std::string>&) {
    return bitbucket_dc::threads(cl, key, login);
  }
  static FResult<model::ChecksResult> checks(const Client& cl, const PrKey& key) {
    return bitbucket_dc::checks(cl, key);
  }
  static FResult<model::MergeInfo> merge_info(const Client&, const PrKey&) { return bitbucket_dc::merge_info(); }
  static FResult<ci::MergeSend> merge(const Client&, const PrKey&, std::string_view, std::string_view,
                                      const std::optional<std::string>&, const std::optional<std::string>&) {
    return fail_with(ForgeError::bad("Merging from kivo isn't available on Bitbucket Data Center yet"));
  }
  static FResult<state_hosts::Write> set_state(const Client& cl, const PrKey& key, const std::optional<std::string>&,
                                               std::string_view change) {
    if (toggles(change)) return fail_with(unsupported());
    // The client takes an enumeration instead of a word. Since the draft changes were turned away
    // above, whatever is not "close" is a reopen.
    return opened_or(bitbucket_dc::set_state(cl, key, change == "close" ? bitbucket_dc::StateChange::Close
                                                                             : bitbucket_dc::StateChange::Reopen));
  }
  static FResult<std::vector<model::TimelineEvent>> timeline(const Client& cl, const PrKey& key) {
    return bitbucket_dc::timeline(cl, key);
  }
  static FResult<std::vector<model::PrCommit>> commits(const Client& cl, const PrKey& key) {
    return bitbucket_dc::commits(cl, key);
  }
  static FResult<Patch> commit_diff(const Client& cl, const PrKey& key, std::string_view sha) {
    auto d = TRY(bitbucket_dc::commit_diff(cl, key, sha));
    // The client says whether the host cut the patch, and that is passed on, so a shortened text
    // is not taken for the whole. The diff below does the same.
    return Patch{std::move(d.text), d.truncated};
  }
  static FResult<Patch> diff(const Client& cl, const PrKey& key, const std::optional<std::string>& path,
                             std::string_view) {
    auto text = TRY(bitbucket_dc::api_diff(cl, key, path));
    return Patch{std::move(text.text), text.truncated};
  }
  static FResult<std::optional<local_diff::PrBlob>> blob(const Client& cl, const PrKey& key, std::string_view sha,
                                                         std::string_view path) {
    auto b = bitbucket_dc::blob(cl, key, path, sha);
    if (!b) return fail_with(b.error());
    return Blob(blob_from(b->size, b->binary, std::move(b->text)));
  }

  // Every comment is published at once: there is no pending review to ask about or discard.
  static FResult<arms::ReviewState> review_state(const Client&, const PrKey&, std::string_view) {
    return arms::ReviewState{};
  }
  static FResult<arms::Posted> add_comment(const Client& cl, const PrKey& key, std::string_view body,
                                           const std::optional<model::Anchor>& anchor,
                                           const std::optional<std::string>& reply_to, model::CommentMode mode,
                                           std::string_view login, const arms::Where& where,
                                           const std::optional<std::string>& pending_id) {
    // The arguments are ordered differently from Bitbucket Cloud's function, with the mode before
    // the anchor. Both the base and the head are handed over along with the anchor.
    return arms::Posted{TRY(bitbucket_dc::add_comment(cl, key, body, mode, anchor, reply_to, where.base, where.head)),
                        std::nullopt};
  }
  static FResult<void> edit_comment(const Client& cl, const PrKey& key, std::string_view thread, std::string_view comment,
                                    std::string_view body) {
    return bitbucket_dc::edit_comment(cl, key, comment, body);
  }
  static FResult<void> delete_comment(const Client& cl, const PrKey& key, std::string_view thread,
                                      std::string_view comment) {
    return bitbucket_dc::delete_comment(cl, key, comment);
  }
  static FResult<void> resolve_thread(const Client&, const PrKey&, std::string_view, bool) {
    return fail_with(ForgeError::bad("resolving conversations on Bitbucket Data Center isn't available from kivo yet"));
  }
  static FResult<std::vector<model::Thread>> lookup_threads(const Client& cl, const PrKey& key, std::string_view login,
                                                            const std::optional<std::string>& head,
                                                            std::uint64_t since) {
    // The search adopts only the account's own comments, so only conversations holding one
    // are built.
    return bitbucket_dc::threads(cl, key, login, true);
  }
  static FResult<void> submit_review(const Client& cl, const PrKey& key, const arms::Where& where,
                                     const std::optional<std::string>& pending_id, std::string_view body,
                                     std::string_view login, arms::Progress& progress,
                                     model::ReviewEvent event) {
    // Shares the progress hand-over with Bitbucket Cloud but also passes the login, which the
    // Cloud submission does not take.
    return with_submit_progress(progress, [&](model::SubmitProgress& p) { return bitbucket_dc::submit_review(cl, key, login, event, body, where.head, p); });
  }
  static FResult<void> discard_review(const Client&, const PrKey&, const std::optional<std::string>&) {
    return {};
  }
  static FResult<bool> changed(const Client& cl, const PrKey& key, const std::optional<ci::Since>& since) {
    return bitbucket_dc::changed(cl, key, since);
  }
  static FResult<lists::ListPage> list(const Client& cl, const lists::ListQuery& query, std::string_view login) {
    return lists::dc_list(cl, query, login);
  }
  static FResult<std::vector<model::InboxSection>> inbox(const Client& cl, const std::optional<std::vector<std::string>>& repos,
                                                         std::string_view login, bool force) {
    return inbox::dc_inbox(cl, repos, login);
  }
  static FResult<std::string> web_url(const PrKey& key, std::string_view base_path) {
    // The key's project is "PROJ/app", split at its first slash into the project's key and the
    // repository. With the base path "/git" and number 7 the address ends in
    // "/git/projects/PROJ/repos/app/pull-requests/7/overview"; the base path comes first because
    // such a server can be installed below the root of its host.
    auto slash = key.project.find('/');
    if (slash == std::string::npos) return fail_with(ForgeError::bad("invalid Bitbucket project"));
    return fmt::format("https://{}{}/projects/{}/repos/{}/pull-requests/{}/overview", key.host, base_path,
                       key.project.substr(0, slash), key.project.substr(slash + 1), key.number);
  }
  static FResult<ServerProbe> probe(http::Http& client, std::string_view host) {
    return probe_bitbucket_dc(client, host, "");
  }
};

// Which kind's operations serve a client: each op below is the same choice over the six
// clients, handed to the kind's own function of that name.
template <class C> struct OpsOf;
// The general template is declared but not defined, so a client type added to the variant without
// a line here stops the build instead of failing when it is used.
template <> struct OpsOf<github::GitHub> { using type = GitHubOps; };
template <> struct OpsOf<gitlab::GitLab> { using type = GitLabOps; };
template <> struct OpsOf<gitea::Gitea> { using type = GiteaOps; };
template <> struct OpsOf<bitbucket::Bitbucket> { using type = BitbucketOps; };
template <> struct OpsOf<azure::Azure> { using type = AzureOps; };
template <> struct OpsOf<bitbucket_dc::BitbucketDc> { using type = BitbucketDcOps; };

// Calls `fn` with the client that the variant holds and a tag naming its operations. std::visit
// requires every alternative to give the same return type, so an operation has to return the same
// type in all six structs, and its arguments have to fit all six as well.
template <class Variant, class Fn>
decltype(auto) on_ops(const Variant& client, Fn&& fn) {
  return std::visit(
      [&](const auto& cl) -> decltype(auto) {
        // type_identity is an empty value that only carries the type, so no operations object is
        // made; the callers get it back as `decltype(ops)::type`. `cl` is a const reference, and
        // OpsOf knows only the bare type, hence the removal.
        return fn(std::type_identity<typename OpsOf<std::remove_cvref_t<decltype(cl)>>::type>{}, cl);
      },
      client);
}

}  // namespace

// Answers pointers into the statics of the kinds, so the result stays valid and must not be freed.
// There is no default branch, which lets a compiler warn about a kind that was added and forgotten
// here; a value outside the enumeration falls out of the switch to nullptr.
const Facts* facts(ForgeKind kind) {
  switch (kind) {
    case ForgeKind::GitHub: return &GitHubOps::facts();
    case ForgeKind::GitLab: return &GitLabOps::facts();
    case ForgeKind::Gitea: return &GiteaOps::facts();
    case ForgeKind::Bitbucket: return &BitbucketOps::facts();
    case ForgeKind::Azure: return &AzureOps::facts();
    case ForgeKind::BitbucketDc: return &BitbucketDcOps::facts();
  }
  return nullptr;
}

// This and the server check work without an account's client, so they choose by the kind itself
// and not through on_ops. A new kind has to be added in both switches as well as in OpsOf.
FResult<std::string> web_url(ForgeKind kind, const PrKey& key, std::string_view base_path) {
  switch (kind) {
    case ForgeKind::GitHub: return GitHubOps::web_url(key, base_path);
    case ForgeKind::GitLab: return GitLabOps::web_url(key, base_path);
    case ForgeKind::Gitea: return GiteaOps::web_url(key, base_path);
    case ForgeKind::Bitbucket: return BitbucketOps::web_url(key, base_path);
    case ForgeKind::Azure: return AzureOps::web_url(key, base_path);
    case ForgeKind::BitbucketDc: return BitbucketDcOps::web_url(key, base_path);
  }
  return fail_with(not_yet(kind));
}

FResult<ServerProbe> probe(ForgeKind kind, http::Http& client, std::string_view host) {
  switch (kind) {
    case ForgeKind::GitHub: return GitHubOps::probe(client, host);
    case ForgeKind::GitLab: return GitLabOps::probe(client, host);
    case ForgeKind::Gitea: return GiteaOps::probe(client, host);
    case ForgeKind::Bitbucket: return BitbucketOps::probe(client, host);
    case ForgeKind::Azure: return AzureOps::probe(client, host);
    case ForgeKind::BitbucketDc: return BitbucketDcOps::probe(client, host);
  }
  // Reached only by a value that names none of the six kinds. The kinds that need no check have
  // already answered with their own refusals.
  return fail_with(ForgeError::bad("unknown code host kind"));
}

// The part before the colon is fixed, so callers can recognise the refusal by it whatever kind is
// named after it.
ForgeError not_yet(ForgeKind kind) {
  return ForgeError::bad(fmt::format("not-supported: pull requests on {} are not available in this version",
                                     model::wire(kind)));
}

namespace op {

FResult<Detail> detail(const Forge& f, const PrKey& key, std::string_view login) {
  // The kinds call this function `get`; the other operations keep their own name in the structs.
  // The lambda returns the kind's answer unchanged, failures included.
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::get(cl, key, login); });
}

FResult<std::vector<model::PrFile>> files(const Forge& f, const PrKey& key, const Marks& marks) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::files(cl, key, marks); });
}

FResult<std::vector<model::Thread>> threads(const Forge& f, const PrKey& key, std::string_view login, const std::optional<std::string>& head) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::threads(cl, key, login, head); });
}

FResult<model::ChecksResult> checks(const Forge& f, const PrKey& key) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::checks(cl, key); });
}

FResult<model::MergeInfo> merge_info(const Forge& f, const PrKey& key) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::merge_info(cl, key); });
}

FResult<ci::MergeSend> merge(const Forge& f, const PrKey& key, std::string_view method, std::string_view head, const std::optional<std::string>& title, const std::optional<std::string>& message) {
  // No retry is added at this level either, so an unconfirmed result reaches the caller exactly as
  // the host's function reported it.
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::merge(cl, key, method, head, title, message); });
}

FResult<state_hosts::Write> set_state(const Forge& f, const PrKey& key, const std::optional<std::string>& node, std::string_view change) {
  // `node` is used by GitHub's draft changes only; the other five kinds leave the parameter
  // unnamed.
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::set_state(cl, key, node, change); });
}

FResult<std::vector<model::TimelineEvent>> timeline(const Forge& f, const PrKey& key) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::timeline(cl, key); });
}

FResult<std::vector<model::PrCommit>> commits(const Forge& f, const PrKey& key) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::commits(cl, key); });
}

FResult<Patch> commit_diff(const Forge& f, const PrKey& key, std::string_view sha) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::commit_diff(cl, key, sha); });
}

FResult<Patch> diff(const Forge& f, const PrKey& key, const std::optional<std::string>& path, std::string_view start) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::diff(cl, key, path, start); });
}

Blob blob(const Forge& f, const PrKey& key, std::string_view sha, std::string_view path) {
  // `Blob` here is the alias for the result of an optional record, which is the return type that
  // provider.hpp spells out.
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::blob(cl, key, sha, path); });
}

FResult<arms::ReviewState> review_state(const Forge& f, const PrKey& key, std::string_view login) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::review_state(cl, key, login); });
}

FResult<arms::Posted> add_comment(const Forge& f, const PrKey& key, std::string_view body, const std::optional<model::Anchor>& anchor, const std::optional<std::string>& reply_to, model::CommentMode mode, std::string_view login, const arms::Where& where, const std::optional<std::string>& pending_id) {
  // The arguments are the union of what the six hosts need, so each kind leaves some of them
  // unused. A fact that a new host requires has to be added to all six signatures.
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::add_comment(cl, key, body, anchor, reply_to, mode, login, where, pending_id); });
}

FResult<void> edit_comment(const Forge& f, const PrKey& key, std::string_view thread, std::string_view comment, std::string_view body) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::edit_comment(cl, key, thread, comment, body); });
}

FResult<void> delete_comment(const Forge& f, const PrKey& key, std::string_view thread, std::string_view comment) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::delete_comment(cl, key, thread, comment); });
}

FResult<void> resolve_thread(const Forge& f, const PrKey& key, std::string_view thread, bool resolved) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::resolve_thread(cl, key, thread, resolved); });
}

FResult<std::vector<model::Thread>> lookup_threads(const Forge& f, const PrKey& key, std::string_view login, const std::optional<std::string>& head, std::uint64_t since) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::lookup_threads(cl, key, login, head, since); });
}

FResult<void> submit_review(const Forge& f, const PrKey& key, const arms::Where& where, const std::optional<std::string>& pending_id, std::string_view body, std::string_view login, arms::Progress& progress, model::ReviewEvent event) {
  // `progress` is passed on by reference the whole way, because the kinds write into it what a
  // later attempt has to know, including when they answer a failure.
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::submit_review(cl, key, where, pending_id, body, login, progress, event); });
}

FResult<void> discard_review(const Forge& f, const PrKey& key, const std::optional<std::string>& pending_id) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::discard_review(cl, key, pending_id); });
}

FResult<bool> changed(const Forge& f, const PrKey& key, const std::optional<ci::Since>& since) {
  // The meaning of an empty marker is carried through to the kinds: it asks for news since the
  // last read of the address, not since a known state.
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::changed(cl, key, since); });
}

FResult<lists::ListPage> list(const Forge& f, const lists::ListQuery& query, std::string_view login) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::list(cl, query, login); });
}

FResult<std::vector<model::InboxSection>> inbox(const Forge& f, const std::optional<std::vector<std::string>>& repos, std::string_view login, bool force) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::inbox(cl, repos, login, force); });
}

FResult<std::vector<meta::IssueRef>> issues(const Forge& f, const PrKey& key, const std::string& trimmed) {
  return on_ops(f.client, [&](auto ops, const auto& cl) { return decltype(ops)::type::issues(cl, key, trimmed); });
}

FResult<void> set_labels(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels, const meta::Milestone& milestone) {
  // The context gives the client, but here the client only picks the struct, and the function
  // itself works on the state and the context. A client obtained as a temporary lives until the
  // end of this full expression, so it is still there while the visit runs.
  return on_ops(ctx.forge(state).client, [&](auto ops, const auto&) { return decltype(ops)::type::set_labels(state, ctx, labels, milestone); });
}

FResult<meta::LabelOptions> label_options(ForgeState& state, const Ctx& ctx) {
  return on_ops(ctx.forge(state).client, [&](auto ops, const auto&) { return decltype(ops)::type::label_options(state, ctx); });
}

PeopleWrites people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add, const std::vector<std::string>& remove, const model::PrDetail& current) {
  // Answers the plain pair and not one result around it, since adding may succeed where removing
  // fails and the caller has to see both.
  return on_ops(ctx.forge(state).client, [&](auto ops, const auto&) { return decltype(ops)::type::people(state, ctx, reviewers, add, remove, current); });
}

FResult<std::vector<model::User>> people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers, std::string_view query) {
  return on_ops(ctx.forge(state).client, [&](auto ops, const auto&) { return decltype(ops)::type::people_candidates(state, ctx, reviewers, query); });
}

FResult<state_hosts::Write> edit(ForgeState& state, const Ctx& ctx, const edit::Plan& plan) {
  // The kinds that implement this fetch the client from the context once more to build the
  // address. Choosing by the same context here is what makes their std::get hold.
  return on_ops(ctx.forge(state).client, [&](auto ops, const auto&) { return decltype(ops)::type::edit(state, ctx, plan); });
}

}  // namespace op

// The three member functions are mere shorthands for the free operations, so a change to a host's
// behaviour belongs in its struct and not here.
FResult<Detail> Forge::detail(const PrKey& key, std::string_view login) const { return op::detail(*this, key, login); }

FResult<std::vector<model::PrFile>> Forge::files(const PrKey& key, const Marks& marks) const {
  return op::files(*this, key, marks);
}

FResult<std::vector<model::Thread>> Forge::threads(const PrKey& key, std::string_view login,
                                                   const std::optional<std::string>& head) const {
  return op::threads(*this, key, login, head);
}

}  // namespace kivo::forge::dispatch

namespace kivo::forge::model {

// The fixed facts live with each kind's operations.
StateCaps StateCaps::for_kind(ForgeKind kind) { return Capabilities::for_kind(kind).state; }

Capabilities Capabilities::for_kind(ForgeKind kind) {
  // Returned as a copy, so a caller can adapt the capabilities to one server without touching the
  // facts shared by the whole program.
  if (const auto* facts = dispatch::facts(kind)) return facts->capabilities;
  // For a value that names no kind the flags keep their defaults, and only the list of verdicts is
  // filled in.
  Capabilities c;
  c.verdicts = model::verdicts("Request changes");
  return c;
}

}  // namespace kivo::forge::model
