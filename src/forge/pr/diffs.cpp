#include "forge/pr/diffs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/diff/readers.hpp"
#include "forge/dispatch/pulls.hpp"
#include "forge/links.hpp"
#include "forge/local_diff.hpp"
#include "forge/pr/context.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/github/pulls.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/providers/gitlab/pulls.hpp"
#include "git/paths.hpp"
#include "platform/shell/args.hpp"
#include "platform/utf8.hpp"

namespace kivo::forge::pr {

namespace {

using Invocation = shell::Invocation;
using model::ForgeKind;
using args::maybe;
using args::need;

Result<Ctx> context(const Invocation& call, std::string_view key) {
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto ctx = pr_ctx(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  return std::move(*ctx);
}

std::vector<model::ForgeAccount> accounts_of(const Ctx& ctx) { return accounts::Accounts(ctx.config).list(); }

local_diff::PrBlob blob_from(std::uint64_t size, bool binary, std::optional<std::string> text) {
  return local_diff::PrBlob{std::move(text), binary, size};
}

// The pull request's diff as the code host gives it, whole or of one file.
FResult<model::PrDiff> api_diff(const dispatch::Forge& f, const model::PrKey& key, const PrMeta& meta,
                                const std::optional<std::string>& path) {
  model::PrDiff d;
  d.source = "api";
  d.base_sha = meta.base_sha;
  d.head_sha = meta.head_sha;
  switch (f.kind) {
    case ForgeKind::GitHub: {
      // The changed-files list, not the diff media type: it names renames and binary files
      // exactly, and one file is cut from it without reading the others' text.
      github::GitHub gh{f.http, &f.auth, f.host, f.account_id};
      auto url = TRY(gh.pulls_url(key)) + "/files?per_page=100";
      auto files = TRY(f.http->get_paged(url, f.auth));
      d.text = github::assemble_patches(nlohmann::json(std::move(files.items)), path);
      break;
    }
    case ForgeKind::GitLab: {
      gitlab::GitLab gl{f.http, &f.auth, f.host, f.account_id};
      auto pages = TRY(gitlab::diffs(gl, key));
      d.text = gitlab::assemble_diffs(gitlab::entries_of(pages), path);
      break;
    }
    case ForgeKind::Gitea: {
      gitea::Gitea client{f.http, &f.auth, f.host, f.account_id, &f.features};
      d.text = gitea::filter_diff(TRY(client.diff_text(key)), path);
      break;
    }
    case ForgeKind::Bitbucket: {
      bitbucket::Bitbucket bb{f.http, &f.auth, f.host, f.account_id};
      d.text = TRY(bitbucket::diff_text(bb, key, path));
      break;
    }
    case ForgeKind::BitbucketDc: {
      bitbucket_dc::BitbucketDc dc{f.http, &f.auth, f.host, f.account_id, f.base_path, &f.features};
      auto text = TRY(bitbucket_dc::api_diff(dc, key, path));
      d.text = std::move(text.text);
      d.truncated = text.truncated;
      break;
    }
    case ForgeKind::Azure: {
      if (!path) return fail_with(ForgeError::bad("open a file: Azure DevOps diffs are computed per file"));
      // The file as the latest iteration changed it: a moved file reads its old side from its
      // previous path, an added one has no old side and a deleted one no new side, and a path
      // the pull request does not touch is not made into an empty diff.
      auto az = dispatch::azure_of(f);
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
        const std::string from = latest.common_commit.empty() ? meta.start_sha.value_or(meta.base_sha) : latest.common_commit;
        old_side = TRY(az.blob_at(key, from, old_path, azure::kDiffSideLimit));
      }
      d.text = azure::file_diff(old_path, change->path, old_side, new_side);
      break;
    }
  }
  return d;
}

// A file at a commit as the code host gives it; nothing when the host has no such file.
FResult<std::optional<local_diff::PrBlob>> api_blob(const dispatch::Forge& f, const model::PrKey& key, std::string_view sha,
                                                    std::string_view path) {
  using Out = std::optional<local_diff::PrBlob>;
  auto missing = [](const ForgeError& e) { return e.kind == ForgeError::Kind::NotFound; };
  switch (f.kind) {
    case ForgeKind::GitHub: {
      github::GitHub gh{f.http, &f.auth, f.host, f.account_id};
      auto repo = TRY(gh.repo_api(key));
      auto r = f.http->get(fmt::format("{}/contents/{}?ref={}", repo, github::enc_path(path), sha), f.auth,
                           {{"accept", "application/vnd.github.raw"}});
      if (!r) return missing(r.error()) ? FResult<Out>(Out{}) : fail_with(r.error());
      return Out(local_diff::blob_of_bytes(r->bytes ? *r->bytes : r->text));
    }
    case ForgeKind::GitLab: {
      gitlab::GitLab gl{f.http, &f.auth, f.host, f.account_id};
      auto project = TRY(gl.project_url(key));
      auto r = f.http->get(fmt::format("{}/repository/files/{}/raw?ref={}", project, bitbucket_dc::enc(path), sha), f.auth);
      if (!r) return missing(r.error()) ? FResult<Out>(Out{}) : fail_with(r.error());
      return Out(local_diff::blob_of_bytes(r->bytes ? *r->bytes : r->text));
    }
    case ForgeKind::Gitea: {
      gitea::Gitea client{f.http, &f.auth, f.host, f.account_id, &f.features};
      auto b = client.blob(key, path, sha);
      if (!b) return missing(b.error()) ? FResult<Out>(Out{}) : fail_with(b.error());
      return Out(blob_from(b->size, b->binary, std::move(b->text)));
    }
    case ForgeKind::Bitbucket: {
      bitbucket::Bitbucket bb{f.http, &f.auth, f.host, f.account_id};
      auto r = bitbucket::blob(bb, key, sha, path);
      if (!r) return missing(r.error()) ? FResult<Out>(Out{}) : fail_with(r.error());
      return Out(local_diff::blob_of_bytes(r->bytes ? *r->bytes : r->text));
    }
    case ForgeKind::BitbucketDc: {
      bitbucket_dc::BitbucketDc dc{f.http, &f.auth, f.host, f.account_id, f.base_path, &f.features};
      auto b = bitbucket_dc::blob(dc, key, path, sha);
      if (!b) return missing(b.error()) ? FResult<Out>(Out{}) : fail_with(b.error());
      return Out(blob_from(b->size, b->binary, std::move(b->text)));
    }
    case ForgeKind::Azure: {
      auto az = dispatch::azure_of(f);
      auto b = TRY(az.blob_at(key, sha, path, local_diff::kBlobLimit));
      if (b.kind == azure::BlobRead::Kind::Missing) return Out{};
      if (b.kind == azure::BlobRead::Kind::TooLarge) return Out(blob_from(b.size, false, std::nullopt));
      return Out(local_diff::blob_of_bytes(b.bytes));
    }
  }
  return fail_with(dispatch::not_yet(f.kind));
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
  auto meta = meta_of(*state, ctx);
  if (!meta) return fail(meta.error().to_string());
  auto forge = ctx.forge(*state);
  auto style = local_diff::style_of(forge.capabilities());
  if (root && repo && style) {
    if (auto target = local_target(*call.app, *root, *repo, ctx.key, accounts_of(ctx))) {
      local_diff::LocalDiffReq req;
      req.repo = target->dir;
      req.remote = target->remote;
      req.base = meta->base_sha;
      req.head = meta->head_sha;
      req.base_branch = meta->base_ref;
      req.number = ctx.key.number;
      // The host's merge base is trusted only when it names the commit the pull request started from.
      req.merge_base = meta->start_sha;
      req.path = path;
      req.style = *style;
      if ((*style == local_diff::RefStyle::Az && !meta->cross_repo) || *style == local_diff::RefStyle::Bb)
        req.source_branch = meta->head_ref;
      if (*style == local_diff::RefStyle::Bb && meta->cross_repo) req.fork = meta->head_repo;
      auto local = local_diff::local_diff(req);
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
  if (!local_diff::commit_id_ok(sha) || !git::normalize_rel(path)) return fail("bad:invalid blob request");
  auto state = call.app->try_state<ForgeState>();
  if (!state) return fail("code hosts are not ready");
  auto answer = [](const std::optional<local_diff::PrBlob>& b) {
    return b ? local_diff::to_json(*b).dump() : std::string("null");
  };
  if (root && repo) {
    if (auto target = local_target(*call.app, *root, *repo, ctx.key, accounts_of(ctx))) {
      auto local = local_diff::blob(target->dir, sha, path);
      if (local && *local) return answer(*local);
    }
  }
  auto remote = api_blob(ctx.forge(*state), ctx.key, sha, path);
  note(ctx, remote ? nullptr : &remote.error());
  if (!remote) return fail(remote.error().to_string());
  return answer(*remote);
}

}  // namespace kivo::forge::pr
