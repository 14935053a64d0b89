/*
 * Produces the JSON text of a pull request's diff or of one file at a commit, trying local git
 * before a request to the host. Both commands resolve a Ctx, ask `local_target` for a usable
 * clone, and fall through to the dispatch layer when that yields nothing. Only the host's outcome
 * reaches `note`, so local git trouble never touches the account's health. `pr_diff` depends on
 * the cached PrMeta for its commits and branches, while `pr_blob` works from the commit id it is
 * given.
 */
#include "forge/pr/diffs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/dispatch/provider.hpp"
#include "forge/links.hpp"
#include "forge/local_diff.hpp"
#include "forge/pr/context.hpp"
#include "git/paths.hpp"
#include "platform/shell/args.hpp"
#include "platform/utf8.hpp"

namespace kivo::forge::pr {

namespace {

using Invocation = shell::Invocation;
using args::maybe;
using args::need;

// Both commands dereference `call.app` afterwards without a test of their own, so this null check
// has to run first.
Result<Ctx> context(const Invocation& call, std::string_view key) {
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto ctx = pr_ctx(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  return std::move(*ctx);
}

// Reads the list from the configuration folder; callers do so only once a local attempt is
// possible.
std::vector<model::ForgeAccount> accounts_of(const Ctx& ctx) { return accounts::Accounts(ctx.config).list(); }

// The pull request's diff as the code host gives it, whole or of one file.
FResult<model::PrDiff> api_diff(const dispatch::Forge& f, const model::PrKey& key, const PrMeta& meta,
                                const std::optional<std::string>& path) {
  model::PrDiff d;
  d.source = "api";
  d.base_sha = meta.base_sha;
  d.head_sha = meta.head_sha;
  // The diff starts at `start_sha` when the host named one, else at the base: with start "s1" and
  // base "b1" it asks from "s1", without a start from "b1". The commits reported in the result are
  // still the cached base and head.
  auto [text, truncated] = TRY(dispatch::op::diff(f, key, path, meta.start_sha.value_or(meta.base_sha)));
  d.text = std::move(text);
  d.truncated = truncated;
  return d;
}

// A file at a commit as the code host gives it; nothing when the host has no such file.
FResult<std::optional<local_diff::PrBlob>> api_blob(const dispatch::Forge& f, const model::PrKey& key, std::string_view sha,
                                                    std::string_view path) {
  return dispatch::op::blob(f, key, sha, path);
}

}  // namespace

Result<std::string> pr_diff(const Invocation& call) {
  auto key_text = TRY(need<std::string>(call, "key"));
  auto path = TRY(maybe<std::string>(call, "path"));
  auto root = TRY(maybe<std::string>(call, "root"));
  auto repo = TRY(maybe<std::string>(call, "repo"));
  auto ctx = TRY(context(call, key_text));
  if (path) {
    auto checked = git::normalize_rel(*path);
    if (!checked) return fail("bad:" + checked.error());
  }
  auto state = call.app->try_state<ForgeState>();
  if (!state) return fail("code hosts are not ready");
  // With nothing cached this loads the detail first, so even a diff served locally may need the
  // host once.
  auto meta = meta_of(*state, ctx);
  if (!meta) return fail(meta.error().to_string());
  auto forge = ctx.forge(*state);
  auto style = local_diff::style_of(forge.capabilities());
  // A host whose capabilities map to no ref style skips the local attempt, even with both folder
  // arguments present.
  if (root && repo && style) {
    if (auto target = local_target(*call.app, *root, *repo, ctx.key, accounts_of(ctx))) {
      local_diff::LocalDiffReq req;
      req.repo = target->dir;
      req.remote = target->remote;
      req.base = meta->base_sha;
      req.head = meta->head_sha;
      req.base_branch = meta->base_ref;
      req.number = ctx.key.number;
      // A host that names where the pull request started (GitLab's and Azure DevOps's diff
      // references) gives its base as the merge base; otherwise git finds it.
      if (meta->start_sha) req.merge_base = meta->base_sha;
      req.path = path;
      req.style = *style;
      // The `Az` style names the source branch only within one repository, the `Bb` style always.
      // For a cross-repository pull request `Bb` also gets the fork, while `Az` gets neither.
      if ((*style == local_diff::RefStyle::Az && !meta->cross_repo) || *style == local_diff::RefStyle::Bb)
        req.source_branch = meta->head_ref;
      if (*style == local_diff::RefStyle::Bb && meta->cross_repo) req.fork = meta->head_repo;
      auto local = local_diff::local_diff(req);
      // Recorded before the result is examined, so the clone is remembered for this pull request
      // even when the local diff failed.
      state->local_refs.add(ctx.key_text(), LocalRefs{target->dir, ctx.key.number, *style});
      state->keys_in_use.record_diff(ctx.key_text());
      if (local) return model::to_json(*local).dump();
    }
  }
  auto remote = api_diff(forge, ctx.key, *meta, path);
  note(ctx, remote ? nullptr : &remote.error());
  if (!remote) return fail(remote.error().to_string());
  return model::to_json(*remote).dump();
}

Result<std::string> pr_blob(const Invocation& call) {
  auto key_text = TRY(need<std::string>(call, "key"));
  auto sha = TRY(need<std::string>(call, "sha"));
  auto path = TRY(need<std::string>(call, "path"));
  auto root = TRY(maybe<std::string>(call, "root"));
  auto repo = TRY(maybe<std::string>(call, "repo"));
  auto ctx = TRY(context(call, key_text));
  // Checked before either source is tried, since the same commit id and path go to local git and
  // to the host.
  if (!local_diff::commit_id_ok(sha) || !git::normalize_rel(path)) return fail("bad:invalid blob request");
  auto state = call.app->try_state<ForgeState>();
  if (!state) return fail("code hosts are not ready");
  // Some hosts hand over the whole file whatever its size: past the limit only its size travels.
  auto answer = [](std::optional<local_diff::PrBlob> b) {
    // A file exactly at the limit keeps its text. The cut applies to local and remote blobs alike,
    // as both go through this lambda.
    if (b && b->size > local_diff::kBlobLimit) b->text.reset();
    return b ? local_diff::to_json(*b).dump() : std::string("null");
  };
  if (root && repo) {
    if (auto target = local_target(*call.app, *root, *repo, ctx.key, accounts_of(ctx))) {
      auto local = local_diff::blob(target->dir, sha, path);
      // Success alone is not enough: a clone that answers without the file also leaves the
      // question to the host.
      if (local && *local) return answer(*local);
    }
  }
  auto remote = api_blob(ctx.forge(*state), ctx.key, sha, path);
  note(ctx, remote ? nullptr : &remote.error());
  if (!remote) return fail(remote.error().to_string());
  // A file the host does not have is a success here and becomes JSON null, unlike a failed
  // request.
  return answer(*remote);
}

}  // namespace kivo::forge::pr
