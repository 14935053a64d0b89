#pragma once
// One code host's way of answering: who a token belongs to, the pull-request lists, the inbox,
// reads, workflow and review writes, the server check, and the facts it keeps fixed. Each kind
// of host has one provider (`provider_for`); the operations ask it instead of choosing over
// the kinds themselves.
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

class Provider {
 public:
  virtual ~Provider() = default;

  virtual const Facts& facts() const = 0;

  // The detail, with the pull request's node id where the host has one.
  virtual FResult<std::pair<model::PrDetail, std::optional<std::string>>> get(const Forge& f, const model::PrKey& key,
                                                                               std::string_view login) const = 0;
  // `marks`: the local viewed marks (path → the blob it was marked with), for hosts that keep none.
  virtual FResult<std::vector<model::PrFile>> files(const Forge& f, const model::PrKey& key,
                                                    const std::map<std::string, std::string>& marks) const = 0;
  // `head`: the head commit the caller last saw.
  virtual FResult<std::vector<model::Thread>> threads(const Forge& f, const model::PrKey& key, std::string_view login,
                                                      const std::optional<std::string>& head) const = 0;
  virtual FResult<model::ChecksResult> checks(const Forge& f, const model::PrKey& key) const = 0;
  virtual FResult<model::MergeInfo> merge_info(const Forge& f, const model::PrKey& key) const = 0;
  // At most one request, never retried.
  virtual FResult<ci::MergeSend> merge(const Forge& f, const model::PrKey& key, std::string_view method,
                                       std::string_view head, const std::optional<std::string>& title,
                                       const std::optional<std::string>& message) const = 0;
  // One state change, already known to be "ready", "draft", "close" or "reopen".
  virtual FResult<state_hosts::Write> set_state(const Forge& f, const model::PrKey& key,
                                                const std::optional<std::string>& node,
                                                std::string_view change) const = 0;
  virtual FResult<std::vector<model::TimelineEvent>> timeline(const Forge& f, const model::PrKey& key) const = 0;
  virtual FResult<std::vector<model::PrCommit>> commits(const Forge& f, const model::PrKey& key) const = 0;
  // One commit's patch as the host gives it, and whether it was cut.
  virtual FResult<std::pair<std::string, bool>> commit_diff(const Forge& f, const model::PrKey& key,
                                                            std::string_view sha) const = 0;
  // The pull request's diff as the host gives it, whole or of one file (`path`), and whether
  // it was cut; `start` is the commit the pull request started from (else its base).
  virtual FResult<std::pair<std::string, bool>> diff(const Forge& f, const model::PrKey& key,
                                                     const std::optional<std::string>& path,
                                                     std::string_view start) const = 0;
  // A file at a commit as the host gives it; nothing when the host has no such file.
  virtual FResult<std::optional<local_diff::PrBlob>> blob(const Forge& f, const model::PrKey& key, std::string_view sha,
                                                          std::string_view path) const = 0;

  // The review writes (outbox/arms.hpp says what each takes and answers).
  virtual FResult<arms::ReviewState> review_state(const Forge& f, const model::PrKey& key,
                                                  std::string_view login) const = 0;
  virtual FResult<arms::Posted> add_comment(const Forge& f, const model::PrKey& key, std::string_view body,
                                            const std::optional<model::Anchor>& anchor,
                                            const std::optional<std::string>& reply_to, model::CommentMode mode,
                                            std::string_view login, const arms::Where& where,
                                            const std::optional<std::string>& pending_id) const = 0;
  virtual FResult<void> edit_comment(const Forge& f, const model::PrKey& key, std::string_view thread,
                                     std::string_view comment, std::string_view body) const = 0;
  virtual FResult<void> delete_comment(const Forge& f, const model::PrKey& key, std::string_view thread,
                                       std::string_view comment) const = 0;
  virtual FResult<void> resolve_thread(const Forge& f, const model::PrKey& key, std::string_view thread,
                                       bool resolved) const = 0;
  virtual FResult<std::vector<model::Thread>> lookup_threads(const Forge& f, const model::PrKey& key,
                                                             std::string_view login,
                                                             const std::optional<std::string>& head,
                                                             std::uint64_t since) const = 0;
  // `event` is one the host offers.
  virtual FResult<void> submit_review(const Forge& f, const model::PrKey& key, const arms::Where& where,
                                      const std::optional<std::string>& pending_id, std::string_view body,
                                      std::string_view login, arms::Progress& progress,
                                      model::ReviewEvent event) const = 0;
  virtual FResult<void> discard_review(const Forge& f, const model::PrKey& key,
                                       const std::optional<std::string>& pending_id) const = 0;

  // Who the token belongs to, as the host answers it (`Forge::user` bounds what is kept).
  virtual FResult<UserInfo> user(const Forge& f) const = 0;
  // Whether the host's copy of the pull request differs from the caller's marker; without a
  // marker, whether the host answered anything new since the last read of the same address.
  virtual FResult<bool> changed(const Forge& f, const model::PrKey& key, const std::optional<ci::Since>& since) const = 0;
  // One page of a project's pull requests; `login` is the account's own.
  virtual FResult<lists::ListPage> list(const Forge& f, const lists::ListQuery& query, std::string_view login) const = 0;
  // The account's share of the inbox, limited to `repos` when given; `force` skips what the
  // host keeps between reads.
  virtual FResult<std::vector<model::InboxSection>> inbox(const Forge& f,
                                                          const std::optional<std::vector<std::string>>& repos,
                                                          std::string_view login, bool force) const = 0;
  // The address of the pull request's own page on the host's web site, before it is vetted.
  virtual FResult<std::string> web_url(const model::PrKey& key, std::string_view base_path) const = 0;
  // The server check of a self-hosted server at `host`.
  virtual FResult<ServerProbe> probe(http::Http& client, std::string_view host) const = 0;

  // What only some hosts offer: the others answer the operation's fixed refusal (or, for the
  // issue search, no hits), defined next to the operation.
  // Issues and pull requests of the key's project matching the trimmed search text.
  virtual FResult<std::vector<meta::IssueRef>> issues(const Forge& f, const model::PrKey& key,
                                                      const std::string& trimmed) const;
  // Labels (when given) then the milestone, whose id each host reads where its writes need it.
  virtual FResult<void> set_labels(ForgeState& state, const Ctx& ctx,
                                   const std::optional<std::vector<std::string>>& labels,
                                   const meta::Milestone& milestone) const;
  virtual FResult<meta::LabelOptions> label_options(ForgeState& state, const Ctx& ctx) const;
  // Reviewers (or assignees) added and removed; `current` is the detail before the change.
  virtual PeopleWrites people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                              const std::vector<std::string>& remove, const model::PrDetail& current) const;
  // Who may be asked to review (or be assigned), for the search text `query`.
  virtual FResult<std::vector<model::User>> people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                              std::string_view query) const;
  // The planned title and description written, each only when planned.
  virtual FResult<state_hosts::Write> edit(ForgeState& state, const Ctx& ctx, const edit::Plan& plan) const;
};

// The provider of a kind of code host; nothing for a kind whose client this version lacks.
const Provider* provider_for(model::ForgeKind kind);

// The provider of the account's kind, or the refusal `not_yet` gives.
FResult<const Provider*> provider_of(const Forge& f);

}  // namespace kivo::forge::dispatch
