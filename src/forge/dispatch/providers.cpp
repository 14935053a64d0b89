// The six code-host providers: each method is its host's own request sequence, mapped into
// the provider-neutral records, for the pull-request reads, the workflow and the review writes. Hosts that offer no merging or state change from the
// application answer fixed refusals without a request.
#include "forge/dispatch/provider.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/diff/readers.hpp"
#include "forge/dispatch/pulls.hpp"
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

github::GitHub github_of(const Forge& f) { return github::GitHub{f.http, &f.auth, f.host, f.account_id}; }
gitea::Gitea gitea_of(const Forge& f) { return gitea::Gitea{f.http, &f.auth, f.host, f.account_id, &f.features}; }
gitlab::GitLab gitlab_of(const Forge& f) { return gitlab::GitLab{f.http, &f.auth, f.host, f.account_id}; }
bitbucket::Bitbucket bitbucket_of(const Forge& f) { return bitbucket::Bitbucket{f.http, &f.auth, f.host, f.account_id}; }
bitbucket_dc::BitbucketDc dc_of(const Forge& f) {
  return bitbucket_dc::BitbucketDc{f.http, &f.auth, f.host, f.account_id, f.base_path, &f.features};
}

ForgeError unsupported() { return ForgeError::bad("not-supported: This code host does not support that here"); }

// A GraphQL write: any data answer confirms it; a refusal fails; what stays a network
// failure leaves the outcome open.
FResult<state_hosts::Write> graphql_write(FResult<Json> answer) {
  if (answer) return state_hosts::Write{};
  auto e = state_hosts::gh_refusal(std::move(answer).error());
  if (e.kind == ForgeError::Kind::Network) return state_hosts::Write{e.text.empty() ? std::string("network") : e.text};
  return fail_with(std::move(e));
}

FResult<state_hosts::Write> opened_or(FResult<std::optional<std::string>> r) {
  if (!r) return fail_with(std::move(r).error());
  return state_hosts::Write{r->value_or("")};
}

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
  Json body = Json::object();
  if (p.title) body["title"] = *p.title;
  if (p.body) body[body_member] = *p.body;
  return body;
}

bool toggles(std::string_view change) { return change == "ready" || change == "draft"; }

// Both Bitbucket hosts keep a submission's progress in the same record: the outbox's is handed
// over and taken back around the submission.
template <typename Submit>
FResult<void> with_submit_progress(arms::Progress& progress, Submit&& submit) {
  model::SubmitProgress p;
  p.first_attempt_ms = progress.posted_since;
  p.attempted = progress.attempted_bodies;
  p.summary = progress.ref_id;
  p.may_have_posted = progress.uncertain;
  p.verdict_marker = progress.compensate;
  auto done = submit(p);
  progress.ref_id = p.summary;
  progress.compensate = p.verdict_marker;
  progress.summary_kept = p.summary_untouched;
  return done;
}

local_diff::PrBlob blob_from(std::uint64_t size, bool binary, std::optional<std::string> text) {
  return local_diff::PrBlob{std::move(text), binary, size};
}

std::string text_at(const Json& v, const char* pointer) {
  auto p = Json::json_pointer(pointer);
  return v.contains(p) && v[p].is_string() ? v[p].get<std::string>() : std::string();
}

// The id of the note a GitLab answer names; an answer without one is no comment posted (a
// network failure, so the draft stays and the next attempt looks on the host first). `what`
// names what was asked for: a draft note of the pending review, or a comment.
FResult<std::uint64_t> gitlab_note_id(const Json& answer, const char* pointer, std::string_view what = "comment") {
  auto p = Json::json_pointer(pointer);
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
  if (!data.contains(pr_at) || data[pr_at].is_null())
    return fail_with(ForgeError::not_found(fmt::format("{} not found", key.to_string())));
  arms::ReviewState s;
  s.batching = true;
  const auto& pr = data[pr_at];
  auto nodes = Json::json_pointer("/reviews/nodes");
  if (!pr.contains(nodes) || !pr[nodes].is_array()) return s;
  auto me = kivo::text::ascii_lower(login);
  for (const auto& n : pr[nodes]) {
    if (kivo::text::ascii_lower(text_at(n, "/author/login")) != me) continue;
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
    if (data.contains(nodes) && data[nodes].is_array()) {
      auto norm = review::norm_body(body);
      auto me = kivo::text::ascii_lower(login);
      const auto& list = data[nodes];
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const auto& n = *it;
        if (kivo::text::ascii_lower(text_at(n, "/author/login")) != me || text_at(n, "/state") != state ||
            text_at(n, "/commit/oid") != where.head)
          continue;
        auto at = review::rfc3339_ms(text_at(n, "/submittedAt"));
        if (!at || *at < *progress.posted_since) continue;
        auto got = review::norm_body(text_at(n, "/body"));
        bool known = got == norm || std::any_of(progress.attempted_bodies.begin(), progress.attempted_bodies.end(),
                                                [&](const std::string& b) { return review::norm_body(b) == got; });
        if (!known) continue;
        if (got == norm) return {};
        auto id = TRY(github::node(text_at(n, "/id")));
        TRY(gh.mutate("updatePullRequestReview", "UpdatePullRequestReviewInput", "pullRequestReview { id }",
                      {{"pullRequestReviewId", id}, {"body", body}}));
        return {};
      }
    }
  }
  if (pending_id) {
    if (!review::valid_node_id(*pending_id)) return fail_with(ForgeError::bad("invalid id"));
    TRY(gh.mutate("submitPullRequestReview", "SubmitPullRequestReviewInput", "pullRequestReview { id }",
                  {{"pullRequestReviewId", *pending_id}, {"event", word}, {"body", body}}));
    return {};
  }
  if (!where.node) return fail_with(ForgeError::not_found("pull request not loaded"));
  TRY(gh.mutate("addPullRequestReview", "AddPullRequestReviewInput", "pullRequestReview { id }",
                {{"pullRequestId", *where.node}, {"commitOID", where.head}, {"event", word}, {"body", body}}));
  return {};
}

// The people changes of a host that offers them, answered by its own functions.
template <auto people_fn, auto candidates_fn>
class WithPeople : public Provider {
 public:
  PeopleWrites people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                      const std::vector<std::string>& remove, const model::PrDetail& current) const override {
    return people_fn(state, ctx, reviewers, add, remove, current);
  }
  FResult<std::vector<model::User>> people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                      std::string_view query) const override {
    return candidates_fn(state, ctx, reviewers, query);
  }
};

// The issue search and the labels of a host that keeps them, answered by its own functions,
// with its people changes.
template <auto issues_fn, auto set_labels_fn, auto options_fn, auto people_fn, auto candidates_fn>
class WithLabels : public WithPeople<people_fn, candidates_fn> {
 public:
  FResult<std::vector<meta::IssueRef>> issues(const Forge& f, const PrKey& key, const std::string& trimmed) const override {
    return issues_fn(f, key, trimmed);
  }
  FResult<void> set_labels(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                           const meta::Milestone& milestone) const override {
    return set_labels_fn(state, ctx, labels, milestone);
  }
  FResult<meta::LabelOptions> label_options(ForgeState& state, const Ctx& ctx) const override { return options_fn(state, ctx); }
};

class GitHubProvider final
    : public WithLabels<&meta::github_issues, &meta::github_set_labels, &meta::github_label_options, &state::github_people,
                        &state::github_people_candidates> {
 public:
  const Facts& facts() const override {
    static const Facts kept = [] {
      Facts f;
      f.api_base = &accounts::github_api_base;
      f.device_flow = Facts::DeviceFlow{"/login/device/code", "/login/oauth/access_token", "repo read:org"};
      auto& c = f.capabilities;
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
  FResult<Detail> get(const Forge& f, const PrKey& key, std::string_view) const override {
    auto [d, id] = TRY(github::detail(github_of(f), key));
    return Detail{std::move(d), std::optional<std::string>(std::move(id))};
  }
  // GitHub keeps the viewed state itself; the local marks are not consulted.
  FResult<std::vector<model::PrFile>> files(const Forge& f, const PrKey& key, const Marks&) const override {
    return github::files(github_of(f), key);
  }
  FResult<std::vector<model::Thread>> threads(const Forge& f, const PrKey& key, std::string_view,
                                              const std::optional<std::string>&) const override {
    return github::threads(github_of(f), key);
  }
  FResult<model::ChecksResult> checks(const Forge& f, const PrKey& key) const override {
    return github_ops::checks(github_of(f), key);
  }
  FResult<model::MergeInfo> merge_info(const Forge& f, const PrKey& key) const override {
    return github_ops::merge_info(github_of(f), key);
  }
  FResult<ci::MergeSend> merge(const Forge& f, const PrKey& key, std::string_view method, std::string_view head,
                               const std::optional<std::string>& title,
                               const std::optional<std::string>& message) const override {
    return github_ops::merge(github_of(f), key, method, head, title, message);
  }
  FResult<state_hosts::Write> set_state(const Forge& f, const PrKey& key, const std::optional<std::string>& node,
                                        std::string_view change) const override {
    auto gh = github_of(f);
    if (toggles(change)) {
      if (!node || !review::valid_node_id(*node)) return fail_with(ForgeError::bad("pull request not loaded"));
      auto [input, name] = change == "ready" ? std::pair{"MarkPullRequestReadyForReviewInput", "markPullRequestReadyForReview"}
                                             : std::pair{"ConvertPullRequestToDraftInput", "convertPullRequestToDraft"};
      return graphql_write(gh.mutate(name, input, "pullRequest { isDraft }", {{"pullRequestId", *node}}));
    }
    return state_hosts::send_write(*f.http, f.auth, "PATCH", TRY(gh.pulls_url(key)),
                                   Json{{"state", change == "close" ? "closed" : "open"}});
  }
  FResult<std::vector<model::TimelineEvent>> timeline(const Forge& f, const PrKey& key) const override {
    return github_ops::timeline(github_of(f), key);
  }
  FResult<std::vector<model::PrCommit>> commits(const Forge& f, const PrKey& key) const override {
    return github_ops::commits(github_of(f), key);
  }
  FResult<Patch> commit_diff(const Forge& f, const PrKey& key, std::string_view sha) const override {
    return github_ops::commit_patch(github_of(f), key, sha);
  }
  FResult<Patch> diff(const Forge& f, const PrKey& key, const std::optional<std::string>& path,
                      std::string_view) const override {
    // The changed-files list, not the diff media type: it names renames and binary files
    // exactly, and one file is cut from it without reading the others' text.
    auto gh = github_of(f);
    auto url = TRY(gh.pulls_url(key)) + "/files?per_page=100";
    auto files = TRY(f.http->get_paged(url, f.auth));
    return Patch{github::assemble_patches(nlohmann::json(std::move(files.items)), path), false};
  }
  FResult<std::optional<local_diff::PrBlob>> blob(const Forge& f, const PrKey& key, std::string_view sha,
                                                  std::string_view path) const override {
    auto repo = TRY(github_of(f).repo_api(key));
    auto r = f.http->get(fmt::format("{}/contents/{}?ref={}", repo, github::enc_path(path), sha), f.auth,
                         {{"accept", "application/vnd.github.raw"}});
    if (!r) return fail_with(r.error());
    return Blob(local_diff::blob_of_bytes(r->bytes ? *r->bytes : r->text));
  }

  FResult<arms::ReviewState> review_state(const Forge& f, const PrKey& key, std::string_view login) const override {
    return github_review_state(github_of(f), key, login);
  }
  FResult<arms::Posted> add_comment(const Forge& f, const PrKey& key, std::string_view body,
                                    const std::optional<model::Anchor>& anchor,
                                    const std::optional<std::string>& reply_to, model::CommentMode mode,
                                    std::string_view login, const arms::Where& where,
                                    const std::optional<std::string>& pending_id) const override {
    auto posted =
        TRY(github::add_comment(github_of(f), key, {where.head, where.node, pending_id, body, anchor, reply_to, mode}));
    return arms::Posted{std::move(posted.added), std::move(posted.pending)};
  }
  FResult<void> edit_comment(const Forge& f, const PrKey& key, std::string_view thread, std::string_view comment,
                             std::string_view body) const override {
    // An issue comment when the conversation is the comment itself, else a review comment.
    auto gh = github_of(f);
    bool issue = thread == comment;
    if (!review::valid_node_id(comment)) return fail_with(ForgeError::bad("invalid id"));
    auto name = issue ? "updateIssueComment" : "updatePullRequestReviewComment";
    auto input = issue ? "UpdateIssueCommentInput" : "UpdatePullRequestReviewCommentInput";
    Json in = issue ? Json{{"id", comment}, {"body", body}} : Json{{"pullRequestReviewCommentId", comment}, {"body", body}};
    TRY(gh.mutate(name, input, issue ? "issueComment { id }" : "pullRequestReviewComment { id }", std::move(in)));
    return {};
  }
  FResult<void> delete_comment(const Forge& f, const PrKey& key, std::string_view thread,
                               std::string_view comment) const override {
    auto gh = github_of(f);
    bool issue = thread == comment;
    auto name = issue ? "deleteIssueComment" : "deletePullRequestReviewComment";
    auto input = issue ? "DeleteIssueCommentInput" : "DeletePullRequestReviewCommentInput";
    TRY(gh.mutate(name, input, "clientMutationId", Json{{"id", comment}}));
    return {};
  }
  FResult<void> resolve_thread(const Forge& f, const PrKey& key, std::string_view thread,
                               bool resolved) const override {
    auto gh = github_of(f);
    auto name = resolved ? "resolveReviewThread" : "unresolveReviewThread";
    auto input = resolved ? "ResolveReviewThreadInput" : "UnresolveReviewThreadInput";
    TRY(gh.mutate(name, input, "thread { id isResolved }", Json{{"threadId", thread}}));
    return {};
  }
  FResult<std::vector<model::Thread>> lookup_threads(const Forge& f, const PrKey& key, std::string_view login,
                                                     const std::optional<std::string>& head,
                                                     std::uint64_t since) const override {
    return f.threads(key, login, head);
  }
  FResult<void> submit_review(const Forge& f, const PrKey& key, const arms::Where& where,
                              const std::optional<std::string>& pending_id, std::string_view body,
                              std::string_view login, arms::Progress& progress,
                              model::ReviewEvent event) const override {
    return github_submit(github_of(f), key, where, pending_id, body, login, progress, event);
  }
  FResult<void> discard_review(const Forge& f, const PrKey& key,
                               const std::optional<std::string>& pending_id) const override {
    if (!pending_id) return {};
    if (!review::valid_node_id(*pending_id)) return fail_with(ForgeError::bad("invalid id"));
    TRY(github_of(f).mutate("deletePullRequestReview", "DeletePullRequestReviewInput", "pullRequestReview { id }",
                            Json{{"pullRequestReviewId", *pending_id}}));
    return {};
  }
  FResult<UserInfo> user(const Forge& f) const override { return users::github(f); }
  FResult<bool> changed(const Forge& f, const PrKey& key, const std::optional<ci::Since>& since) const override {
    auto url = TRY(github_of(f).pulls_url(key));
    auto answer = TRY(f.http->get_cond(url, f.auth));
    if (!since) return answer.kind == http::ConditionalKind::Fresh;
    std::string text = answer.kind == http::ConditionalKind::Fresh ? std::move(answer.response.text)
                                                                   : std::move(answer.cached_body);
    // A poll of an unchanged pull request gets the same kept answer every time: each thread
    // keeps the two facts it last read and the text they were read from, and reads a text
    // only when it is not that one.
    struct Read {
      std::string text, updated_at, head_sha;
    };
    thread_local std::optional<Read> last;
    if (!last || last->text != text) {
      auto body = kivo::json::Doc::parse(text);
      if (!body) return fail_with(ForgeError::network(fmt::format("unexpected response: {}", body.error())));
      last = Read{std::move(text), github::st(body->root(), "/updated_at"), github::st(body->root(), "/head/sha")};
    }
    return !ci::same_time(last->updated_at, since->updated_at) || last->head_sha != since->head_sha;
  }
  FResult<lists::ListPage> list(const Forge& f, const lists::ListQuery& query, std::string_view login) const override {
    return lists::github_list(f, query);
  }
  FResult<std::vector<model::InboxSection>> inbox(const Forge& f, const std::optional<std::vector<std::string>>& repos,
                                                  std::string_view login, bool force) const override {
    return inbox::github_inbox(github_of(f), repos);
  }
  FResult<std::string> web_url(const PrKey& key, std::string_view base_path) const override {
    return fmt::format("https://{}/{}/pull/{}", key.host, key.project, key.number);
  }
  FResult<ServerProbe> probe(http::Http& client, std::string_view host) const override {
    return probe_shape(client, ForgeKind::GitHub, host, {"/meta", true, "/installed_version", "GitHub"});
  }
  FResult<state_hosts::Write> edit(ForgeState& state, const Ctx& ctx, const edit::Plan& plan) const override {
    auto f = ctx.forge(state);
    return state_hosts::send_write(state.http, ctx.auth, "PATCH", TRY(github_of(f).pulls_url(ctx.key)), edit_body(plan, "body"));
  }
};

class GitLabProvider final
    : public WithLabels<&meta::gitlab_issues, &meta::gitlab_set_labels, &meta::gitlab_label_options, &state::gitlab_people,
                        &state::gitlab_people_candidates> {
 public:
  const Facts& facts() const override {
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
  FResult<Detail> get(const Forge& f, const PrKey& key, std::string_view login) const override {
    return Detail{TRY(gitlab::detail(gitlab_of(f), key, login)), std::nullopt};
  }
  FResult<std::vector<model::PrFile>> files(const Forge& f, const PrKey& key, const Marks& marks) const override {
    return gitlab::files(gitlab_of(f), key, marks);
  }
  FResult<std::vector<model::Thread>> threads(const Forge& f, const PrKey& key, std::string_view login,
                                              const std::optional<std::string>& head) const override {
    return gitlab::threads(gitlab_of(f), key, login, head);
  }
  // The head pipeline's first page of jobs; no pipeline, no request.
  FResult<model::ChecksResult> checks(const Forge& f, const PrKey& key) const override {
    auto gl = gitlab_of(f);
    auto mr = TRY(f.http->get_json_cached(TRY(gl.mr_url(key)), f.auth));
    Json jobs = Json::array();
    if (auto pipeline = id_at(mr, "/head_pipeline/id")) {
      std::string project;
      if (auto p = id_at(mr, "/head_pipeline/project_id"))
        project = fmt::format("{}/projects/{}", TRY(accounts::api_base(ForgeKind::GitLab, f.host)), *p);
      else
        project = TRY(gl.project_url(key));
      auto list = f.http->get_json_cached(fmt::format("{}/pipelines/{}/jobs?per_page=100", project, *pipeline), f.auth);
      if (list) {
        if (list->is_array()) jobs = std::move(*list);
      } else if (list.error().kind != ForgeError::Kind::Scope && list.error().kind != ForgeError::Kind::NotFound) {
        return fail_with(std::move(list).error());
      }
    }
    return gitlab_ops::map_checks(f.host, mr, jobs);
  }
  FResult<model::MergeInfo> merge_info(const Forge& f, const PrKey& key) const override {
    auto gl = gitlab_of(f);
    auto mr = TRY(f.http->get_json_cached(TRY(gl.mr_url(key)), f.auth));
    auto project_url = TRY(gl.project_url(key));
    auto project = f.http->get_json_cached(project_url, f.auth);
    return gitlab_ops::map_merge_info(mr, project ? *project : Json(nullptr));
  }
  FResult<ci::MergeSend> merge(const Forge& f, const PrKey& key, std::string_view method, std::string_view head,
                               const std::optional<std::string>& title,
                               const std::optional<std::string>& message) const override {
    auto url = TRY(gitlab_of(f).mr_url(key)) + "/merge";
    bool squash = method == "squash";
    Json body{{"sha", head}, {"squash", squash}};
    if (auto text = gitlab_ops::message_of(title, message))
      body[squash ? "squash_commit_message" : "merge_commit_message"] = *text;
    auto r = f.http->send_with(std::chrono::seconds(90), "PUT", url, &f.auth, {}, http::RequestBody::json(body));
    if (!r) {
      if (r.error().kind == ForgeError::Kind::Network)
        return ci::MergeSend{true, http::redact(r.error().text, f.auth.token), std::nullopt, false};
      return fail_with(http::scrub_err(std::move(r).error(), f.auth.token));
    }
    if (r->status >= 200 && r->status < 300) {
      auto j = kivo::json::parse_or_discarded(r->text);
      ci::MergeSend sent;
      if (j.is_object()) {
        sent.merged = j.value("state", Json()).is_string() && j["state"] == "merged";
        for (auto name : {"merge_commit_sha", "squash_commit_sha"})
          if (!sent.sha && j.contains(name) && j[name].is_string()) sent.sha = j[name].get<std::string>();
      }
      return sent;
    }
    if (auto at = http::rate_reset(r->status, r->headers))
      return fail_with(ForgeError::rate(fmt::format("HTTP {}", r->status), *at));
    if (auto e = ci::merge_error(true, r->status, r->text)) return fail_with(http::scrub_err(std::move(*e), f.auth.token));
    return ci::MergeSend{true, fmt::format("HTTP {}", r->status), std::nullopt, false};
  }
  FResult<state_hosts::Write> set_state(const Forge& f, const PrKey& key, const std::optional<std::string>&,
                                        std::string_view change) const override {
    auto gl = gitlab_of(f);
    if (toggles(change))
      return graphql_write(gl.gl_gql(
          "mutation($p: ID!, $i: String!, $d: Boolean!) { mergeRequestSetDraft(input: {projectPath: $p, iid: $i, "
          "draft: $d}) { errors mergeRequest { draft } } }",
          Json{{"p", key.project}, {"i", std::to_string(key.number)}, {"d", change == "draft"}}, "mergeRequestSetDraft"));
    return state_hosts::send_write(*f.http, f.auth, "PUT", TRY(gl.mr_url(key)),
                                   Json{{"state_event", change == "close" ? "close" : "reopen"}});
  }
  FResult<std::vector<model::TimelineEvent>> timeline(const Forge& f, const PrKey& key) const override {
    auto paged = TRY(f.http->get_paged(TRY(gitlab_of(f).mr_url(key)) + "/notes?sort=desc&order_by=created_at&per_page=100", f.auth));
    auto list = gitlab_ops::map_timeline(Json(paged.items));
    std::reverse(list.begin(), list.end());
    return list;
  }
  FResult<std::vector<model::PrCommit>> commits(const Forge& f, const PrKey& key) const override {
    auto paged = TRY(f.http->get_paged(TRY(gitlab_of(f).mr_url(key)) + "/commits?per_page=100", f.auth));
    std::vector<model::PrCommit> out;
    for (auto it = paged.items.rbegin(); it != paged.items.rend(); ++it) out.push_back(gitlab_ops::map_commit(*it));
    return out;
  }
  FResult<Patch> commit_diff(const Forge& f, const PrKey& key, std::string_view sha) const override {
    // GitLab answers 20 entries a page unless asked for more: a commit of many files is read
    // page by page, and a list cut by the page limit is reported as cut, not as the whole.
    auto url = fmt::format("{}/repository/commits/{}/diff?per_page=100", TRY(gitlab_of(f).project_url(key)), sha);
    auto paged = TRY(f.http->get_paged(url, f.auth));
    auto doc = kivo::json::Doc::parse(Json(std::move(paged.items)).dump());
    if (!doc) return fail_with(ForgeError::network("unexpected response"));
    std::vector<gitlab::View> entries;
    for (auto v : doc->root().elements()) entries.push_back(v);
    return Patch{gitlab::assemble_diffs(entries, std::nullopt), paged.truncated};
  }
  FResult<Patch> diff(const Forge& f, const PrKey& key, const std::optional<std::string>& path,
                      std::string_view) const override {
    auto pages = TRY(gitlab::diffs(gitlab_of(f), key));
    return Patch{gitlab::assemble_diffs(gitlab::entries_of(pages), path), false};
  }
  FResult<std::optional<local_diff::PrBlob>> blob(const Forge& f, const PrKey& key, std::string_view sha,
                                                  std::string_view path) const override {
    auto project = TRY(gitlab_of(f).project_url(key));
    auto r = f.http->get(fmt::format("{}/repository/files/{}/raw?ref={}", project, gitlab::enc(path), sha), f.auth);
    if (!r) return fail_with(r.error());
    return Blob(local_diff::blob_of_bytes(r->bytes ? *r->bytes : r->text));
  }

  FResult<arms::ReviewState> review_state(const Forge& f, const PrKey& key, std::string_view login) const override {
    auto s = TRY(gitlab::review_state(gitlab_of(f), key));
    return arms::ReviewState{s.pending_id, s.pending_count, std::nullopt, s.batching};
  }
  FResult<arms::Posted> add_comment(const Forge& f, const PrKey& key, std::string_view body,
                                    const std::optional<model::Anchor>& anchor,
                                    const std::optional<std::string>& reply_to, model::CommentMode mode,
                                    std::string_view login, const arms::Where& where,
                                    const std::optional<std::string>& pending_id) const override {
    // A general note, a reply in its discussion, or a draft note of the pending review.
    auto gl = gitlab_of(f);
    auto mr = TRY(gl.mr_url(key));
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
      if (reply_to) ask["in_reply_to_discussion_id"] = TRY(gitlab::discussion_id(*reply_to));
      auto answer = TRY(gl.write("POST", mr + "/draft_notes", ask));
      // A draft is the user's own until it is published: without its number it could be
      // neither edited nor found again, so an answer without one fails.
      auto id = fmt::format("draft:{}", TRY(gitlab_note_id(answer, "/id", "draft")));
      return arms::Posted{model::CommentAdded{reply_to ? *reply_to : id, id, true}, pending_id};
    }
    // A published note is on the host whatever the answer says of it: an answer without the
    // note's number still counts as sent, with no id to edit it by.
    auto number_at = [](const Json& answer, const char* pointer) {
      auto id = gitlab_note_id(answer, pointer);
      return id ? std::to_string(*id) : std::string();
    };
    if (reply_to) {
      auto d = TRY(gitlab::discussion_id(*reply_to));
      auto answer = TRY(gl.write("POST", fmt::format("{}/discussions/{}/notes", mr, d), Json{{"body", body}}));
      return arms::Posted{model::CommentAdded{*reply_to, number_at(answer, "/id"), false}, pending_id};
    }
    Json ask{{"body", body}};
    if (position) ask["position"] = *position;
    auto answer = TRY(gl.write("POST", mr + "/discussions", ask));
    std::optional<std::string> thread;
    if (answer.contains("id") && answer["id"].is_string()) thread = answer["id"].get<std::string>();
    return arms::Posted{model::CommentAdded{thread, number_at(answer, "/notes/0/id"), false}, pending_id};
  }
  FResult<void> edit_comment(const Forge& f, const PrKey& key, std::string_view thread, std::string_view comment,
                             std::string_view body) const override {
    auto gl = gitlab_of(f);
    // The merge request's address first: an account whose address cannot be built is told so,
    // whatever the id it was handed.
    auto mr = TRY(gl.mr_url(key));
    auto [draft, id] = TRY(gitlab::note_id(comment));
    if (draft) TRY(gl.write("PUT", fmt::format("{}/draft_notes/{}", mr, id), Json{{"note", body}}));
    else TRY(gl.write("PUT", fmt::format("{}/notes/{}", mr, id), Json{{"body", body}}));
    return {};
  }
  FResult<void> delete_comment(const Forge& f, const PrKey& key, std::string_view thread,
                               std::string_view comment) const override {
    auto gl = gitlab_of(f);
    auto [draft, id] = TRY(gitlab::note_id(comment));
    auto mr = TRY(gl.mr_url(key));
    TRY(gl.write("DELETE", fmt::format("{}/{}/{}", mr, draft ? "draft_notes" : "notes", id), std::nullopt));
    return {};
  }
  FResult<void> resolve_thread(const Forge& f, const PrKey& key, std::string_view thread,
                               bool resolved) const override {
    auto gl = gitlab_of(f);
    auto d = TRY(gitlab::discussion_id(thread));
    auto mr = TRY(gl.mr_url(key));
    TRY(gl.write("PUT", fmt::format("{}/discussions/{}", mr, d), Json{{"resolved", resolved}}));
    return {};
  }
  FResult<std::vector<model::Thread>> lookup_threads(const Forge& f, const PrKey& key, std::string_view login,
                                                     const std::optional<std::string>& head,
                                                     std::uint64_t since) const override {
    return f.threads(key, login, head);
  }
  FResult<void> submit_review(const Forge& f, const PrKey& key, const arms::Where& where,
                              const std::optional<std::string>& pending_id, std::string_view body,
                              std::string_view login, arms::Progress& progress,
                              model::ReviewEvent event) const override {
    gitlab::SubmitProgress p{progress.posted_since, progress.draft_floor, progress.attempted_bodies,
                             progress.ref_id,       progress.uncertain,   false};
    if (progress.keep)
      p.floor_known = [&progress](std::uint64_t floor) {
        progress.draft_floor = floor;
        progress.keep(progress);
      };
    auto done = gitlab::submit_review(gitlab_of(f), key, event, body, where.head, p);
    progress.draft_floor = p.draft_floor;
    progress.ref_id = p.ref_id;
    progress.summary_kept = p.summary_kept;
    return done;
  }
  FResult<void> discard_review(const Forge& f, const PrKey& key,
                               const std::optional<std::string>& pending_id) const override {
    auto gl = gitlab_of(f);
    auto mr = TRY(gl.mr_url(key));
    auto drafts = TRY(gitlab::drafts(gl, key));
    for (const auto& d : drafts)
      if (d.contains("id") && d["id"].is_number_unsigned())
        TRY(gl.write("DELETE", fmt::format("{}/draft_notes/{}", mr, d["id"].get<std::uint64_t>()), std::nullopt));
    return {};
  }
  FResult<UserInfo> user(const Forge& f) const override { return users::gitlab(f); }
  FResult<bool> changed(const Forge& f, const PrKey& key, const std::optional<ci::Since>& since) const override {
    return gitlab::changed(gitlab_of(f), key, since);
  }
  FResult<lists::ListPage> list(const Forge& f, const lists::ListQuery& query, std::string_view login) const override {
    return lists::gitlab_list(f, query, login);
  }
  FResult<std::vector<model::InboxSection>> inbox(const Forge& f, const std::optional<std::vector<std::string>>& repos,
                                                  std::string_view login, bool force) const override {
    return inbox::gitlab_inbox(gitlab_of(f), repos, login);
  }
  FResult<std::string> web_url(const PrKey& key, std::string_view base_path) const override {
    return fmt::format("https://{}/{}/-/merge_requests/{}", key.host, key.project, key.number);
  }
  FResult<ServerProbe> probe(http::Http& client, std::string_view host) const override {
    return probe_shape(client, ForgeKind::GitLab, host, {"/version", true, "/version", "GitLab"});
  }
  FResult<state_hosts::Write> edit(ForgeState& state, const Ctx& ctx, const edit::Plan& plan) const override {
    auto f = ctx.forge(state);
    return state_hosts::send_write(state.http, ctx.auth, "PUT", TRY(gitlab_of(f).mr_url(ctx.key)), edit_body(plan, "description"));
  }
};

class GiteaProvider final
    : public WithLabels<&meta::gitea_issues, &meta::gitea_set_labels, &meta::gitea_label_options, &state::gitea_people,
                        &state::gitea_people_candidates> {
 public:
  const Facts& facts() const override {
    static const Facts kept = [] {
      Facts f;
      f.api_base = &accounts::gitea_api_base;
      auto& c = f.capabilities;
      c.state = {false, false, true, true, "Close", "Reopen", true, true, "server", false, true, true, true, true};
      c.verdicts = model::verdicts("Request changes");
      c.line_comments = c.pending_review = c.request_changes = c.reply_needs_anchor = true;
      c.local_head_ref = "pull";
      c.merge_methods = {"merge", "squash", "rebase", "ff"};
      return f;
    }();
    return kept;
  }
  FResult<Detail> get(const Forge& f, const PrKey& key, std::string_view login) const override {
    return Detail{TRY(gitea_of(f).detail(key, login)), std::nullopt};
  }
  FResult<std::vector<model::PrFile>> files(const Forge& f, const PrKey& key, const Marks& marks) const override {
    return gitea_of(f).files(key, marks);
  }
  FResult<std::vector<model::Thread>> threads(const Forge& f, const PrKey& key, std::string_view login,
                                              const std::optional<std::string>&) const override {
    return gitea_of(f).threads(key, login);
  }
  FResult<model::ChecksResult> checks(const Forge& f, const PrKey& key) const override {
    return gitea_of(f).checks(key);
  }
  FResult<model::MergeInfo> merge_info(const Forge& f, const PrKey& key) const override {
    return merge_info_of(TRY(gitea_of(f).merge_info(key)));
  }
  FResult<ci::MergeSend> merge(const Forge& f, const PrKey& key, std::string_view method, std::string_view head,
                               const std::optional<std::string>& title,
                               const std::optional<std::string>& message) const override {
    gitea::MergeAsk ask{std::string(method), std::string(head), title, message};
    auto sent = TRY(gitea_of(f).merge(key, ask));
    if (sent.kind == gitea::MergeSendKind::Unconfirmed) return ci::MergeSend{true, sent.text, std::nullopt, false};
    ci::MergeSend out;
    out.merged = true;
    if (sent.kind == gitea::MergeSendKind::Merged && !sent.text.empty()) out.sha = sent.text;
    return out;
  }
  FResult<state_hosts::Write> set_state(const Forge& f, const PrKey& key, const std::optional<std::string>&,
                                        std::string_view change) const override {
    if (toggles(change)) return fail_with(unsupported());
    return state_hosts::send_write(*f.http, f.auth, "PATCH", TRY(gitea_of(f).pr_url(key)),
                                   Json{{"state", change == "close" ? "closed" : "open"}});
  }
  FResult<std::vector<model::TimelineEvent>> timeline(const Forge& f, const PrKey& key) const override {
    return gitea_of(f).timeline(key);
  }
  FResult<std::vector<model::PrCommit>> commits(const Forge& f, const PrKey& key) const override {
    return gitea_of(f).commits(key);
  }
  FResult<Patch> commit_diff(const Forge& f, const PrKey& key, std::string_view sha) const override {
    return Patch{TRY(gitea_of(f).commit_diff(key, sha)), false};
  }
  FResult<Patch> diff(const Forge& f, const PrKey& key, const std::optional<std::string>& path,
                      std::string_view) const override {
    return Patch{gitea::filter_diff(TRY(gitea_of(f).diff_text(key)), path), false};
  }
  FResult<std::optional<local_diff::PrBlob>> blob(const Forge& f, const PrKey& key, std::string_view sha,
                                                  std::string_view path) const override {
    auto b = gitea_of(f).blob(key, path, sha);
    if (!b) return fail_with(b.error());
    return Blob(blob_from(b->size, b->binary, std::move(b->text)));
  }

  FResult<arms::ReviewState> review_state(const Forge& f, const PrKey& key, std::string_view login) const override {
    auto p = TRY(gitea_of(f).review_state(key, login));
    return arms::ReviewState{p.id, p.comments, p.commit, p.kept_on_host};
  }
  FResult<arms::Posted> add_comment(const Forge& f, const PrKey& key, std::string_view body,
                                    const std::optional<model::Anchor>& anchor,
                                    const std::optional<std::string>& reply_to, model::CommentMode mode,
                                    std::string_view login, const arms::Where& where,
                                    const std::optional<std::string>& pending_id) const override {
    gitea::NewComment c{where.head, pending_id, std::string(body), anchor, reply_to, mode};
    auto added = TRY(gitea_of(f).add_comment(key, c, login));
    return arms::Posted{std::move(added.added), std::move(added.pending_ref)};
  }
  FResult<void> edit_comment(const Forge& f, const PrKey& key, std::string_view thread, std::string_view comment,
                             std::string_view body) const override {
    return gitea_of(f).edit_comment(key, comment, body);
  }
  FResult<void> delete_comment(const Forge& f, const PrKey& key, std::string_view thread,
                               std::string_view comment) const override {
    return gitea_of(f).delete_comment(key, comment);
  }
  FResult<void> resolve_thread(const Forge& f, const PrKey& key, std::string_view thread,
                               bool resolved) const override {
    return gitea_of(f).resolve(key, thread, resolved);
  }
  FResult<std::vector<model::Thread>> lookup_threads(const Forge& f, const PrKey& key, std::string_view login,
                                                     const std::optional<std::string>& head,
                                                     std::uint64_t since) const override {
    return gitea_of(f).lookup_threads(key, login, since);
  }
  FResult<void> submit_review(const Forge& f, const PrKey& key, const arms::Where& where,
                              const std::optional<std::string>& pending_id, std::string_view body,
                              std::string_view login, arms::Progress& progress,
                              model::ReviewEvent event) const override {
    gitea::Progress p{progress.posted_since, progress.uncertain, progress.attempted_bodies, false};
    auto done = gitea_of(f).submit_review(key, event, body, where.head, pending_id, login, p);
    progress.summary_kept = p.summary_untouched;
    return done;
  }
  FResult<void> discard_review(const Forge& f, const PrKey& key,
                               const std::optional<std::string>& pending_id) const override {
    return gitea_of(f).discard_review(key, pending_id);
  }
  FResult<UserInfo> user(const Forge& f) const override { return users::gitea(f); }
  FResult<bool> changed(const Forge& f, const PrKey& key, const std::optional<ci::Since>& since) const override {
    std::optional<std::pair<std::string, std::string>> marker;
    if (since) marker.emplace(since->updated_at, since->head_sha);
    return gitea_of(f).changed(key, marker);
  }
  FResult<lists::ListPage> list(const Forge& f, const lists::ListQuery& query, std::string_view login) const override {
    return lists::gitea_list(f, query, login);
  }
  FResult<std::vector<model::InboxSection>> inbox(const Forge& f, const std::optional<std::vector<std::string>>& repos,
                                                  std::string_view login, bool force) const override {
    return inbox::gitea_inbox(f, repos);
  }
  FResult<std::string> web_url(const PrKey& key, std::string_view base_path) const override {
    return fmt::format("https://{}/{}/pulls/{}", key.host, key.project, key.number);
  }
  FResult<ServerProbe> probe(http::Http& client, std::string_view host) const override {
    auto p = TRY(probe_shape(client, ForgeKind::Gitea, host, {"/version", false, "/version", "Gitea or Forgejo"}));
    auto forgejo = client.send("GET", accounts::web_base(host) + "/api/forgejo/v1/version", nullptr, {});
    p.flavor = forgejo && forgejo->status >= 200 && forgejo->status < 300 ? "forgejo" : "gitea";
    return p;
  }
  FResult<state_hosts::Write> edit(ForgeState& state, const Ctx& ctx, const edit::Plan& plan) const override {
    auto f = ctx.forge(state);
    return state_hosts::send_write(state.http, ctx.auth, "PATCH", TRY(gitea_of(f).pr_url(ctx.key)), edit_body(plan, "body"));
  }
};

class BitbucketProvider final : public Provider {
 public:
  const Facts& facts() const override {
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
  FResult<Detail> get(const Forge& f, const PrKey& key, std::string_view) const override {
    return Detail{TRY(bitbucket::detail(bitbucket_of(f), key)), std::nullopt};
  }
  FResult<std::vector<model::PrFile>> files(const Forge& f, const PrKey& key, const Marks& marks) const override {
    return bitbucket::files(bitbucket_of(f), key, marks);
  }
  FResult<std::vector<model::Thread>> threads(const Forge& f, const PrKey& key, std::string_view login,
                                              const std::optional<std::string>&) const override {
    return bitbucket::threads(bitbucket_of(f), key, login);
  }
  FResult<model::ChecksResult> checks(const Forge& f, const PrKey& key) const override {
    return bitbucket::checks(bitbucket_of(f), key);
  }
  FResult<model::MergeInfo> merge_info(const Forge&, const PrKey&) const override { return bitbucket::merge_info(); }
  FResult<ci::MergeSend> merge(const Forge&, const PrKey&, std::string_view, std::string_view,
                               const std::optional<std::string>&, const std::optional<std::string>&) const override {
    return fail_with(ForgeError::bad("Merging from kivo isn't available on Bitbucket Cloud"));
  }
  // Close declines the pull request; nothing else is offered.
  FResult<state_hosts::Write> set_state(const Forge& f, const PrKey& key, const std::optional<std::string>&,
                                        std::string_view change) const override {
    if (change != "close") return fail_with(unsupported());
    return state_hosts::send_write(*f.http, f.auth, "POST", TRY(bitbucket_of(f).pr_url(key)) + "/decline", std::nullopt);
  }
  FResult<std::vector<model::TimelineEvent>> timeline(const Forge& f, const PrKey& key) const override {
    return bitbucket::timeline(bitbucket_of(f), key);
  }
  FResult<std::vector<model::PrCommit>> commits(const Forge& f, const PrKey& key) const override {
    return bitbucket::commits(bitbucket_of(f), key);
  }
  FResult<Patch> commit_diff(const Forge& f, const PrKey& key, std::string_view sha) const override {
    return Patch{TRY(bitbucket::commit_diff(bitbucket_of(f), key, sha)), false};
  }
  FResult<Patch> diff(const Forge& f, const PrKey& key, const std::optional<std::string>& path,
                      std::string_view) const override {
    return Patch{TRY(bitbucket::diff_text(bitbucket_of(f), key, path)), false};
  }
  FResult<std::optional<local_diff::PrBlob>> blob(const Forge& f, const PrKey& key, std::string_view sha,
                                                  std::string_view path) const override {
    auto r = bitbucket::blob(bitbucket_of(f), key, sha, path);
    if (!r) return fail_with(r.error());
    return Blob(local_diff::blob_of_bytes(r->bytes ? *r->bytes : r->text));
  }

  // Every comment is published at once: there is no pending review to ask about or discard.
  FResult<arms::ReviewState> review_state(const Forge&, const PrKey&, std::string_view) const override {
    return arms::ReviewState{};
  }
  FResult<arms::Posted> add_comment(const Forge& f, const PrKey& key, std::string_view body,
                                    const std::optional<model::Anchor>& anchor,
                                    const std::optional<std::string>& reply_to, model::CommentMode mode,
                                    std::string_view login, const arms::Where& where,
                                    const std::optional<std::string>& pending_id) const override {
    return arms::Posted{TRY(bitbucket::add_comment(bitbucket_of(f), key, body, anchor, reply_to, mode)), std::nullopt};
  }
  FResult<void> edit_comment(const Forge& f, const PrKey& key, std::string_view thread, std::string_view comment,
                             std::string_view body) const override {
    return bitbucket::edit_comment(bitbucket_of(f), key, comment, body);
  }
  FResult<void> delete_comment(const Forge& f, const PrKey& key, std::string_view thread,
                               std::string_view comment) const override {
    return bitbucket::delete_comment(bitbucket_of(f), key, comment);
  }
  FResult<void> resolve_thread(const Forge& f, const PrKey& key, std::string_view thread,
                               bool resolved) const override {
    return bitbucket::resolve(bitbucket_of(f), key, thread, resolved);
  }
  FResult<std::vector<model::Thread>> lookup_threads(const Forge& f, const PrKey& key, std::string_view login,
                                                     const std::optional<std::string>& head,
                                                     std::uint64_t since) const override {
    // The search takes the first attempt's time and looks two minutes further.
    return bitbucket::lookup_threads(bitbucket_of(f), key, login, since);
  }
  FResult<void> submit_review(const Forge& f, const PrKey& key, const arms::Where& where,
                              const std::optional<std::string>& pending_id, std::string_view body,
                              std::string_view login, arms::Progress& progress,
                              model::ReviewEvent event) const override {
    return with_submit_progress(progress, [&](model::SubmitProgress& p) { return bitbucket::submit_review(bitbucket_of(f), key, event, body, where.head, p); });
  }
  FResult<void> discard_review(const Forge&, const PrKey&, const std::optional<std::string>&) const override {
    return {};
  }
  FResult<UserInfo> user(const Forge& f) const override { return bitbucket_of(f).user(); }
  FResult<bool> changed(const Forge& f, const PrKey& key, const std::optional<ci::Since>& since) const override {
    return bitbucket::changed(bitbucket_of(f), key, since);
  }
  FResult<lists::ListPage> list(const Forge& f, const lists::ListQuery& query, std::string_view login) const override {
    return lists::bitbucket_list(f, query);
  }
  FResult<std::vector<model::InboxSection>> inbox(const Forge& f, const std::optional<std::vector<std::string>>& repos,
                                                  std::string_view login, bool force) const override {
    return inbox::bitbucket_inbox(f, repos, force);
  }
  FResult<std::string> web_url(const PrKey& key, std::string_view base_path) const override {
    return fmt::format("https://{}/{}/pull-requests/{}", key.host, key.project, key.number);
  }
  FResult<ServerProbe> probe(http::Http&, std::string_view) const override {
    return fail_with(ForgeError::bad("Bitbucket Cloud needs no server check"));
  }
};

class AzureProvider final : public Provider {
 public:
  const Facts& facts() const override {
    static const Facts kept = [] {
      Facts f;
      f.api_base = &accounts::azure_api_base;
      auto& c = f.capabilities;
      c.state = {false, false, true, true, "Abandon", "Reactivate", false, false, "local", true, false, false, false, false};
      c.verdicts = model::verdicts("Request changes");
      c.request_changes = c.resolve_threads = true;
      c.local_head_ref = "pull-merge";
      c.verdicts = {{model::ReviewEvent::Comment, "Comment"},
                    {model::ReviewEvent::Approve, "Approve"},
                    {model::ReviewEvent::ApproveWithSuggestions, "Approve with suggestions"},
                    {model::ReviewEvent::RequestChanges, "Wait for author"},
                    {model::ReviewEvent::Reject, "Reject"}};
      return f;
    }();
    return kept;
  }
  FResult<Detail> get(const Forge& f, const PrKey& key, std::string_view) const override {
    return Detail{TRY(azure_of(f).detail(key)), std::nullopt};
  }
  FResult<std::vector<model::PrFile>> files(const Forge& f, const PrKey& key, const Marks& marks) const override {
    return azure_of(f).files(key, marks);
  }
  FResult<std::vector<model::Thread>> threads(const Forge& f, const PrKey& key, std::string_view,
                                              const std::optional<std::string>&) const override {
    return azure_of(f).threads(key);
  }
  FResult<model::ChecksResult> checks(const Forge& f, const PrKey& key) const override {
    return azure_of(f).checks(key);
  }
  FResult<model::MergeInfo> merge_info(const Forge&, const PrKey&) const override { return azure::hidden_merge_info(); }
  FResult<ci::MergeSend> merge(const Forge&, const PrKey&, std::string_view, std::string_view,
                               const std::optional<std::string>&, const std::optional<std::string>&) const override {
    return fail_with(ForgeError::bad("Merging from kivo isn't available on Azure DevOps yet"));
  }
  FResult<state_hosts::Write> set_state(const Forge& f, const PrKey& key, const std::optional<std::string>&,
                                        std::string_view change) const override {
    if (toggles(change)) return fail_with(unsupported());
    auto az = azure_of(f);
    return state_hosts::send_write(*f.http, f.auth, "PATCH", az.with_v(TRY(az.pr_url(key))),
                                   Json{{"status", change == "close" ? "abandoned" : "active"}});
  }
  FResult<std::vector<model::TimelineEvent>> timeline(const Forge& f, const PrKey& key) const override {
    return azure_of(f).timeline(key);
  }
  FResult<std::vector<model::PrCommit>> commits(const Forge& f, const PrKey& key) const override {
    return azure_of(f).commits(key);
  }
  FResult<Patch> commit_diff(const Forge& f, const PrKey& key, std::string_view sha) const override {
    return azure_of(f).commit_diff(key, sha);
  }
  FResult<Patch> diff(const Forge& f, const PrKey& key, const std::optional<std::string>& path,
                      std::string_view start) const override {
    if (!path) return fail_with(ForgeError::bad("open a file: Azure DevOps diffs are computed per file"));
    // The file as the latest iteration changed it: a moved file reads its old side from its
    // previous path, an added one has no old side and a deleted one no new side, and a path
    // the pull request does not touch is not made into an empty diff.
    auto az = azure_of(f);
    auto latest = TRY(az.latest(key));
    auto changes = TRY(az.changes(key, latest.id));
    auto change = std::find_if(changes.first.begin(), changes.first.end(), [&](const azure::Change& c) { return c.path == *path; });
    if (change == changes.first.end()) return fail_with(ForgeError::not_found("the file is not part of this pull request"));
    auto new_side = azure::BlobRead::missing();
    if (change->status != "deleted") {
      auto object = change->object_id;
      if (!object) object = TRY(az.object_at(key, latest.source_commit, change->path));
      if (object) new_side = TRY(az.blob_bytes(key, *object, azure::kDiffSideLimit));
    }
    const std::string old_path = change->old_path.value_or(change->path);
    auto old_side = azure::BlobRead::missing();
    if (change->status != "added") {
      const std::string from = latest.common_commit.empty() ? std::string(start) : latest.common_commit;
      old_side = TRY(az.blob_at(key, from, old_path, azure::kDiffSideLimit));
    }
    return Patch{TRY(azure::file_diff(old_path, change->path, old_side, new_side)), false};
  }
  FResult<std::optional<local_diff::PrBlob>> blob(const Forge& f, const PrKey& key, std::string_view sha,
                                                  std::string_view path) const override {
    auto b = TRY(azure_of(f).blob_at(key, sha, path, local_diff::kBlobLimit));
    if (b.kind == azure::BlobRead::Kind::Missing) return fail_with(ForgeError::not_found("no such file at that commit"));
    if (b.kind == azure::BlobRead::Kind::TooLarge) return Blob(blob_from(b.size, false, std::nullopt));
    return Blob(local_diff::blob_of_bytes(b.bytes));
  }

  // Every comment is published at once: there is no pending review to ask about or discard.
  FResult<arms::ReviewState> review_state(const Forge&, const PrKey&, std::string_view) const override {
    return arms::ReviewState{};
  }
  FResult<arms::Posted> add_comment(const Forge& f, const PrKey& key, std::string_view body,
                                    const std::optional<model::Anchor>& anchor,
                                    const std::optional<std::string>& reply_to, model::CommentMode mode,
                                    std::string_view login, const arms::Where& where,
                                    const std::optional<std::string>& pending_id) const override {
    return arms::Posted{TRY(azure_of(f).add_comment_any(key, body, anchor, reply_to, mode)), std::nullopt};
  }
  FResult<void> edit_comment(const Forge& f, const PrKey& key, std::string_view thread, std::string_view comment,
                             std::string_view body) const override {
    return azure_of(f).edit_comment(key, comment, body);
  }
  FResult<void> delete_comment(const Forge& f, const PrKey& key, std::string_view thread,
                               std::string_view comment) const override {
    return azure_of(f).delete_comment(key, comment);
  }
  FResult<void> resolve_thread(const Forge& f, const PrKey& key, std::string_view thread,
                               bool resolved) const override {
    return azure_of(f).resolve_thread(key, thread, resolved);
  }
  FResult<std::vector<model::Thread>> lookup_threads(const Forge& f, const PrKey& key, std::string_view login,
                                                     const std::optional<std::string>& head,
                                                     std::uint64_t since) const override {
    auto az = azure_of(f);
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
  FResult<void> submit_review(const Forge& f, const PrKey& key, const arms::Where& where,
                              const std::optional<std::string>& pending_id, std::string_view body,
                              std::string_view login, arms::Progress& progress,
                              model::ReviewEvent event) const override {
    azure::SubmitProgress p{progress.posted_since, progress.attempted_bodies, progress.ref_id, progress.uncertain, false};
    auto done = azure_of(f).submit_review(key, where.head, event, body, p);
    progress.ref_id = p.summary_ref;
    progress.summary_kept = p.kept_summary;
    return done;
  }
  FResult<void> discard_review(const Forge&, const PrKey&, const std::optional<std::string>&) const override {
    return {};
  }
  FResult<UserInfo> user(const Forge& f) const override { return users::azure(f); }
  // Three conditional reads: the pull request, its iterations and its threads.
  FResult<bool> changed(const Forge& f, const PrKey& key, const std::optional<ci::Since>& since) const override {
    std::optional<std::pair<std::string, std::string>> marker;
    if (since) marker.emplace(since->updated_at, since->head_sha);
    return azure_of(f).changed(key, marker, &ci::same_time);
  }
  FResult<lists::ListPage> list(const Forge& f, const lists::ListQuery& query, std::string_view login) const override {
    return lists::azure_list(f, query);
  }
  FResult<std::vector<model::InboxSection>> inbox(const Forge& f, const std::optional<std::vector<std::string>>& repos,
                                                  std::string_view login, bool force) const override {
    return inbox::azure_inbox(f, repos, force);
  }
  FResult<std::string> web_url(const PrKey& key, std::string_view base_path) const override {
    auto first = key.project.find('/');
    auto second = first == std::string::npos ? std::string::npos : key.project.find('/', first + 1);
    if (second == std::string::npos) return fail_with(ForgeError::bad("invalid Azure DevOps project"));
    auto org = key.project.substr(0, first);
    auto project = key.project.substr(first + 1, second - first - 1);
    auto repo = key.project.substr(second + 1);
    std::string prefix = base_path.empty() ? "/" + org : std::string(base_path);
    return fmt::format("https://{}{}/{}/_git/{}/pullrequest/{}", key.host, prefix, project, repo, key.number);
  }
  FResult<ServerProbe> probe(http::Http&, std::string_view) const override {
    return fail_with(ForgeError::bad("Azure DevOps Services needs no server check"));
  }
};

class BitbucketDcProvider final : public WithPeople<&state::dc_people, &state::dc_people_candidates> {
 public:
  const Facts& facts() const override {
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
  FResult<Detail> get(const Forge& f, const PrKey& key, std::string_view login) const override {
    return Detail{TRY(bitbucket_dc::detail(dc_of(f), key, login)), std::nullopt};
  }
  FResult<std::vector<model::PrFile>> files(const Forge& f, const PrKey& key, const Marks& marks) const override {
    return bitbucket_dc::files(dc_of(f), key, marks);
  }
  FResult<std::vector<model::Thread>> threads(const Forge& f, const PrKey& key, std::string_view login,
                                              const std::optional<std::string>&) const override {
    return bitbucket_dc::threads(dc_of(f), key, login);
  }
  FResult<model::ChecksResult> checks(const Forge& f, const PrKey& key) const override {
    return bitbucket_dc::checks(dc_of(f), key);
  }
  FResult<model::MergeInfo> merge_info(const Forge&, const PrKey&) const override { return bitbucket_dc::merge_info(); }
  FResult<ci::MergeSend> merge(const Forge&, const PrKey&, std::string_view, std::string_view,
                               const std::optional<std::string>&, const std::optional<std::string>&) const override {
    return fail_with(ForgeError::bad("Merging from kivo isn't available on Bitbucket Data Center yet"));
  }
  FResult<state_hosts::Write> set_state(const Forge& f, const PrKey& key, const std::optional<std::string>&,
                                        std::string_view change) const override {
    if (toggles(change)) return fail_with(unsupported());
    return opened_or(bitbucket_dc::set_state(dc_of(f), key, change == "close" ? bitbucket_dc::StateChange::Close
                                                                             : bitbucket_dc::StateChange::Reopen));
  }
  FResult<std::vector<model::TimelineEvent>> timeline(const Forge& f, const PrKey& key) const override {
    return bitbucket_dc::timeline(dc_of(f), key);
  }
  FResult<std::vector<model::PrCommit>> commits(const Forge& f, const PrKey& key) const override {
    return bitbucket_dc::commits(dc_of(f), key);
  }
  FResult<Patch> commit_diff(const Forge& f, const PrKey& key, std::string_view sha) const override {
    auto d = TRY(bitbucket_dc::commit_diff(dc_of(f), key, sha));
    return Patch{std::move(d.text), d.truncated};
  }
  FResult<Patch> diff(const Forge& f, const PrKey& key, const std::optional<std::string>& path,
                      std::string_view) const override {
    auto text = TRY(bitbucket_dc::api_diff(dc_of(f), key, path));
    return Patch{std::move(text.text), text.truncated};
  }
  FResult<std::optional<local_diff::PrBlob>> blob(const Forge& f, const PrKey& key, std::string_view sha,
                                                  std::string_view path) const override {
    auto b = bitbucket_dc::blob(dc_of(f), key, path, sha);
    if (!b) return fail_with(b.error());
    return Blob(blob_from(b->size, b->binary, std::move(b->text)));
  }

  // Every comment is published at once: there is no pending review to ask about or discard.
  FResult<arms::ReviewState> review_state(const Forge&, const PrKey&, std::string_view) const override {
    return arms::ReviewState{};
  }
  FResult<arms::Posted> add_comment(const Forge& f, const PrKey& key, std::string_view body,
                                    const std::optional<model::Anchor>& anchor,
                                    const std::optional<std::string>& reply_to, model::CommentMode mode,
                                    std::string_view login, const arms::Where& where,
                                    const std::optional<std::string>& pending_id) const override {
    return arms::Posted{TRY(bitbucket_dc::add_comment(dc_of(f), key, body, mode, anchor, reply_to, where.base, where.head)),
                        std::nullopt};
  }
  FResult<void> edit_comment(const Forge& f, const PrKey& key, std::string_view thread, std::string_view comment,
                             std::string_view body) const override {
    return bitbucket_dc::edit_comment(dc_of(f), key, comment, body);
  }
  FResult<void> delete_comment(const Forge& f, const PrKey& key, std::string_view thread,
                               std::string_view comment) const override {
    return bitbucket_dc::delete_comment(dc_of(f), key, comment);
  }
  FResult<void> resolve_thread(const Forge&, const PrKey&, std::string_view, bool) const override {
    return fail_with(ForgeError::bad("resolving conversations on Bitbucket Data Center isn't available from kivo yet"));
  }
  FResult<std::vector<model::Thread>> lookup_threads(const Forge& f, const PrKey& key, std::string_view login,
                                                     const std::optional<std::string>& head,
                                                     std::uint64_t since) const override {
    // The search adopts only the account's own comments, so only conversations holding one
    // are built.
    return bitbucket_dc::threads(dc_of(f), key, login, true);
  }
  FResult<void> submit_review(const Forge& f, const PrKey& key, const arms::Where& where,
                              const std::optional<std::string>& pending_id, std::string_view body,
                              std::string_view login, arms::Progress& progress,
                              model::ReviewEvent event) const override {
    return with_submit_progress(progress, [&](model::SubmitProgress& p) { return bitbucket_dc::submit_review(dc_of(f), key, login, event, body, where.head, p); });
  }
  FResult<void> discard_review(const Forge&, const PrKey&, const std::optional<std::string>&) const override {
    return {};
  }
  FResult<UserInfo> user(const Forge& f) const override { return users::bitbucket_dc(f); }
  FResult<bool> changed(const Forge& f, const PrKey& key, const std::optional<ci::Since>& since) const override {
    return bitbucket_dc::changed(dc_of(f), key, since);
  }
  FResult<lists::ListPage> list(const Forge& f, const lists::ListQuery& query, std::string_view login) const override {
    return lists::dc_list(f, query, login);
  }
  FResult<std::vector<model::InboxSection>> inbox(const Forge& f, const std::optional<std::vector<std::string>>& repos,
                                                  std::string_view login, bool force) const override {
    return inbox::dc_inbox(f, repos, login);
  }
  FResult<std::string> web_url(const PrKey& key, std::string_view base_path) const override {
    auto slash = key.project.find('/');
    if (slash == std::string::npos) return fail_with(ForgeError::bad("invalid Bitbucket project"));
    return fmt::format("https://{}{}/projects/{}/repos/{}/pull-requests/{}/overview", key.host, base_path,
                       key.project.substr(0, slash), key.project.substr(slash + 1), key.number);
  }
  FResult<ServerProbe> probe(http::Http& client, std::string_view host) const override {
    return probe_bitbucket_dc(client, host, "");
  }
};

}  // namespace

const Provider* provider_for(ForgeKind kind) {
  static const GitHubProvider github;
  static const GitLabProvider gitlab;
  static const GiteaProvider gitea;
  static const BitbucketProvider bitbucket;
  static const AzureProvider azure;
  static const BitbucketDcProvider dc;
  switch (kind) {
    case ForgeKind::GitHub: return &github;
    case ForgeKind::GitLab: return &gitlab;
    case ForgeKind::Gitea: return &gitea;
    case ForgeKind::Bitbucket: return &bitbucket;
    case ForgeKind::Azure: return &azure;
    case ForgeKind::BitbucketDc: return &dc;
  }
  return nullptr;
}

FResult<const Provider*> provider_of(const Forge& f) {
  if (const auto* p = provider_for(f.kind)) return p;
  return fail_with(not_yet(f.kind));
}

}  // namespace kivo::forge::dispatch

namespace kivo::forge::model {

// The fixed facts live with each kind's provider.
StateCaps StateCaps::for_kind(ForgeKind kind) { return Capabilities::for_kind(kind).state; }

Capabilities Capabilities::for_kind(ForgeKind kind) {
  if (const auto* p = dispatch::provider_for(kind)) return p->facts().capabilities;
  Capabilities c;
  c.verdicts = model::verdicts("Request changes");
  return c;
}

}  // namespace kivo::forge::model
