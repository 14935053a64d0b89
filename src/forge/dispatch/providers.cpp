// The six code-host providers: each method is its host's own request sequence, mapped into
// the provider-neutral records. Hosts that offer no merging or state change from the
// application answer fixed refusals without a request.
#include "forge/dispatch/provider.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/dispatch/pulls.hpp"
#include "forge/dispatch/workflow.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/providers/bitbucket/workflow.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/bitbucket_dc/workflow.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/ops.hpp"
#include "forge/providers/github/pulls.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/providers/gitlab/ops.hpp"
#include "forge/providers/gitlab/pulls.hpp"
#include "forge/review/review.hpp"

namespace kivo::forge::dispatch {

namespace {

using Json = nlohmann::json;
using model::ForgeKind;
using model::PrKey;
using Marks = std::map<std::string, std::string>;
using Detail = std::pair<model::PrDetail, std::optional<std::string>>;
using Patch = std::pair<std::string, bool>;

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

bool toggles(std::string_view change) { return change == "ready" || change == "draft"; }

class GitHubProvider final : public Provider {
 public:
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
      auto doc = fmt::format("mutation($input: {}!) {{ {}(input: $input) {{ pullRequest {{ isDraft }} }} }}", input, name);
      return graphql_write(gh.gql(doc, Json{{"input", {{"pullRequestId", *node}}}}));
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
};

class GitLabProvider final : public Provider {
 public:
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
      auto j = Json::parse(r->text, nullptr, false);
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
    auto gl = gitlab_of(f);
    auto r = TRY(f.http->get(fmt::format("{}/repository/commits/{}/diff", TRY(gl.project_url(key)), sha), f.auth));
    auto ok = TRY(http::ok_or_auth_error(std::move(r), f.auth));
    auto doc = TRY(std::move(ok).doc());
    std::vector<gitlab::View> entries;
    for (auto v : doc.root().elements()) entries.push_back(v);
    return Patch{gitlab::assemble_diffs(entries, std::nullopt), false};
  }
};

class GiteaProvider final : public Provider {
 public:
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
};

class BitbucketProvider final : public Provider {
 public:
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
};

class AzureProvider final : public Provider {
 public:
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
};

class BitbucketDcProvider final : public Provider {
 public:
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
