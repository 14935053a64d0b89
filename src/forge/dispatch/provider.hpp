#pragma once
// One code host's way of answering the pull-request operations and review writes. Each kind of host has one
// provider (`provider_for`); the dispatch object and the workflow operations ask it instead
// of choosing over the kinds themselves.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forge/ci/ci.hpp"
#include "forge/dispatch/user.hpp"
#include "forge/local_diff.hpp"
#include "forge/model/workflow.hpp"
#include "forge/outbox/arms.hpp"
#include "forge/state_hosts/state_hosts.hpp"

namespace kivo::forge::dispatch {

class Provider {
 public:
  virtual ~Provider() = default;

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
  virtual FResult<model::CommentAdded> add_comment(const Forge& f, const model::PrKey& key, std::string_view body,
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
};

// The provider of a kind of code host; nothing for a kind whose client this version lacks.
const Provider* provider_for(model::ForgeKind kind);

// The provider of the account's kind, or the refusal `not_yet` gives.
FResult<const Provider*> provider_of(const Forge& f);

}  // namespace kivo::forge::dispatch
