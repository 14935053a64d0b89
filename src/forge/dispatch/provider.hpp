#pragma once
// The operations of the dispatch value (dispatch/user.hpp), each one choice over the account's
// client, and the facts each kind of host keeps fixed.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forge/ci/ci.hpp"
#include "forge/dispatch/user.hpp"
#include "forge/inbox/inbox.hpp"
#include "forge/lists.hpp"
#include "forge/local_diff.hpp"
#include "forge/meta/issues.hpp"
#include "forge/meta/labels.hpp"
#include "forge/model/workflow.hpp"
#include "forge/outbox/arms.hpp"
#include "forge/pr/since.hpp"
#include "forge/probe.hpp"
#include "forge/state_hosts/state_hosts.hpp"
#include "forge/workflow/edit.hpp"

namespace kivo::forge::dispatch {

// The two halves of a people change, adding and removing, each with its own outcome.
using PeopleWrites = std::pair<FResult<state_hosts::Write>, FResult<state_hosts::Write>>;

// What a kind of host keeps fixed.
struct Facts {
  // What it supports for a pull request, before a server's own features refine it.
  model::Capabilities capabilities;
  // The API base on a host already found valid (accounts/host.hpp holds the rules).
  FResult<std::string> (*api_base)(std::string_view host) = nullptr;
  // The device authorization grant on the host's web site, for the hosts that offer it.
  struct DeviceFlow {
    std::string_view code_path, token_path, scope;
  };
  std::optional<DeviceFlow> device_flow;
};

// The fixed facts of a kind of host; nothing for a value that names no kind.
const Facts* facts(model::ForgeKind kind);

// The address of the pull request's own page on the host's web site, before it is vetted.
FResult<std::string> web_url(model::ForgeKind kind, const model::PrKey& key, std::string_view base_path);

// The server check of a self-hosted server of `kind` at `host`.
FResult<ServerProbe> probe(model::ForgeKind kind, http::Http& client, std::string_view host);

// The refusal of a pull-request operation for a value that names no kind of host this
// version has a client for, made before any request: Bad "not-supported: …".
ForgeError not_yet(model::ForgeKind kind);

// What only some hosts offer: the others answer the operation's fixed refusal (or, for the
// issue search, no hits), defined next to the operation.
struct Refusals {
  template <class Client>
  static FResult<std::vector<meta::IssueRef>> issues(const Client&, const model::PrKey&, const std::string&) {
    return no_issues();
  }
  static FResult<std::vector<meta::IssueRef>> no_issues();
  static FResult<void> set_labels(ForgeState& state, const Ctx& ctx,
                                  const std::optional<std::vector<std::string>>& labels,
                                  const meta::Milestone& milestone);
  static FResult<meta::LabelOptions> label_options(ForgeState& state, const Ctx& ctx);
  static PeopleWrites people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                             const std::vector<std::string>& remove, const model::PrDetail& current);
  static FResult<std::vector<model::User>> people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                             std::string_view query);
  static FResult<state_hosts::Write> edit(ForgeState& state, const Ctx& ctx, const edit::Plan& plan);
};

// The operations of the dispatch value, each one choice over its client (dispatch/providers.cpp).
// `marks`: the local viewed marks (path → the blob it was marked with), for hosts that keep
// none; `head`: the head commit the caller last saw; `merge` sends at most one request, never
// retried; `set_state` takes a change already known to be "ready", "draft", "close" or
// "reopen"; `commit_diff` and `diff` answer the patch as the host gives it and whether it was
// cut (`start` is the commit the pull request started from, else its base); `blob` answers
// nothing when the host has no such file; `submit_review` takes an event the host offers;
// `changed` says whether the host's copy differs from the caller's marker (without one,
// whether the host answered anything new since the last read of the same address); `list`
// is one page of a project's pull requests (`login` the account's own); `inbox` is the
// account's share of the inbox, limited to `repos` when given (`force` skips what the host
// keeps between reads); `issues` are the issues and pull requests of the key's project
// matching the trimmed search text; the operations on a command's context write labels then
// the milestone, read the label options, change reviewers (or assignees) and list who may be
// asked, and write the planned title and description.
namespace op {
FResult<std::pair<model::PrDetail, std::optional<std::string>>> detail(const Forge& f, const model::PrKey& key, std::string_view login);
FResult<std::vector<model::PrFile>> files(const Forge& f, const model::PrKey& key, const std::map<std::string, std::string>& marks);
FResult<std::vector<model::Thread>> threads(const Forge& f, const model::PrKey& key, std::string_view login, const std::optional<std::string>& head);
FResult<model::ChecksResult> checks(const Forge& f, const model::PrKey& key);
FResult<model::MergeInfo> merge_info(const Forge& f, const model::PrKey& key);
FResult<ci::MergeSend> merge(const Forge& f, const model::PrKey& key, std::string_view method, std::string_view head, const std::optional<std::string>& title, const std::optional<std::string>& message);
FResult<state_hosts::Write> set_state(const Forge& f, const model::PrKey& key, const std::optional<std::string>& node, std::string_view change);
FResult<std::vector<model::TimelineEvent>> timeline(const Forge& f, const model::PrKey& key);
FResult<std::vector<model::PrCommit>> commits(const Forge& f, const model::PrKey& key);
FResult<std::pair<std::string, bool>> commit_diff(const Forge& f, const model::PrKey& key, std::string_view sha);
FResult<std::pair<std::string, bool>> diff(const Forge& f, const model::PrKey& key, const std::optional<std::string>& path, std::string_view start);
FResult<std::optional<local_diff::PrBlob>> blob(const Forge& f, const model::PrKey& key, std::string_view sha, std::string_view path);
FResult<arms::ReviewState> review_state(const Forge& f, const model::PrKey& key, std::string_view login);
FResult<arms::Posted> add_comment(const Forge& f, const model::PrKey& key, std::string_view body, const std::optional<model::Anchor>& anchor, const std::optional<std::string>& reply_to, model::CommentMode mode, std::string_view login, const arms::Where& where, const std::optional<std::string>& pending_id);
FResult<void> edit_comment(const Forge& f, const model::PrKey& key, std::string_view thread, std::string_view comment, std::string_view body);
FResult<void> delete_comment(const Forge& f, const model::PrKey& key, std::string_view thread, std::string_view comment);
FResult<void> resolve_thread(const Forge& f, const model::PrKey& key, std::string_view thread, bool resolved);
FResult<std::vector<model::Thread>> lookup_threads(const Forge& f, const model::PrKey& key, std::string_view login, const std::optional<std::string>& head, std::uint64_t since);
FResult<void> submit_review(const Forge& f, const model::PrKey& key, const arms::Where& where, const std::optional<std::string>& pending_id, std::string_view body, std::string_view login, arms::Progress& progress, model::ReviewEvent event);
FResult<void> discard_review(const Forge& f, const model::PrKey& key, const std::optional<std::string>& pending_id);
FResult<bool> changed(const Forge& f, const model::PrKey& key, const std::optional<ci::Since>& since);
FResult<lists::ListPage> list(const Forge& f, const lists::ListQuery& query, std::string_view login);
FResult<std::vector<model::InboxSection>> inbox(const Forge& f, const std::optional<std::vector<std::string>>& repos, std::string_view login, bool force);
FResult<std::vector<meta::IssueRef>> issues(const Forge& f, const model::PrKey& key, const std::string& trimmed);
FResult<void> set_labels(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels, const meta::Milestone& milestone);
FResult<meta::LabelOptions> label_options(ForgeState& state, const Ctx& ctx);
PeopleWrites people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add, const std::vector<std::string>& remove, const model::PrDetail& current);
FResult<std::vector<model::User>> people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers, std::string_view query);
FResult<state_hosts::Write> edit(ForgeState& state, const Ctx& ctx, const edit::Plan& plan);
}  // namespace op

}  // namespace kivo::forge::dispatch
