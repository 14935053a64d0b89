#include "forge/pr/context.hpp"

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/hosts.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/refresh/refresh.hpp"
#include "forge/signin.hpp"

namespace kivo::forge {

namespace {

// The host, or for the Azure DevOps cloud host the host and the organisation.
std::string account_scope(const model::PrKey& key) {
  if (key.host == hosts::kAzure) return fmt::format("{}/{}", key.host, key.project.substr(0, key.project.find('/')));
  return key.host;
}

}  // namespace

FResult<Ctx> pr_ctx(const shell::App& app, std::string_view key_text) {
  auto parsed = model::PrKey::parse(key_text);
  if (!parsed) {
    std::string_view why = parsed.error();
    while (why.starts_with("bad:")) why.remove_prefix(4);
    return fail_with(ForgeError::bad(std::string(why)));
  }
  auto config = config_dir(app);
  if (!config) return fail_with(ForgeError::bad(config.error()));
  auto state = app.try_state<ForgeState>();
  // The first account that serves the key, from the list as last read while its file is
  // unchanged.
  std::optional<model::ForgeAccount> account;
  if (state) {
    account = state->account_list.serving(*config, parsed->host, parsed->project);
  } else {
    account = accounts::Accounts(*config).for_key(parsed->host, parsed->project);
  }
  if (!account) return fail_with(ForgeError::auth(fmt::format("no account connected for {}", account_scope(*parsed))));
  if (!state) return fail_with(ForgeError::bad("code hosts are not ready"));
  auto ctx = TRY(account_ctx(*config, *state, *account));
  ctx.key = std::move(*parsed);
  return ctx;
}

FResult<Ctx> account_ctx(const std::filesystem::path& config, ForgeState& state, const model::ForgeAccount& account) {
  // The credentials are read for every command, so a token changed or removed in the secret
  // store is the one the next request sends.
  auto auth = TRY(auth_for(config, state, account));
  // A read stops short of the allowance a budgeted host keeps for writes.
  if (auth.budget) auth.budget->full = false;
  CliTokens* cli = account.auth_method == model::AuthMethod::GhCli ? &state.tokens : nullptr;
  return Ctx{config, {}, account, std::move(auth), cli};
}

FResult<Ctx> pr_ctx_write(const shell::App& app, std::string_view key_text) {
  auto ctx = TRY(pr_ctx(app, key_text));
  if (ctx.auth.budget) ctx.auth.budget->full = true;
  return ctx;
}

FResult<model::PrDetail> fetch_detail(ForgeState& state, const Ctx& ctx) {
  auto forge = ctx.forge(state);
  auto [detail, node] = TRY(forge.detail(ctx.key, ctx.account.login));
  PrMeta meta;
  meta.base_sha = detail.base_sha;
  meta.head_sha = detail.head_sha;
  meta.base_ref = detail.summary.base_ref;
  meta.head_ref = detail.summary.head_ref;
  if (node && !node->empty()) meta.node = std::move(node);
  meta.start_sha = detail.start_sha;
  meta.head_repo = detail.head_repo;
  meta.cross_repo = detail.cross_repo;
  state.meta.put(ctx.key_text(), std::move(meta));
  return detail;
}

FResult<PrMeta> meta_of(ForgeState& state, const Ctx& ctx) {
  auto key = ctx.key_text();
  if (auto m = state.meta.get(key)) return *m;
  TRY(fetch_detail(state, ctx));
  if (auto m = state.meta.get(key)) return *m;
  return fail_with(ForgeError::not_found("pull request not loaded"));
}

void note(const Ctx& ctx, const ForgeError* failure) { note(ctx.config, ctx.account, failure, ctx.cli_tokens); }

void note(const std::filesystem::path& config, const model::ForgeAccount& account, const ForgeError* failure,
          CliTokens* cli_tokens) {
  std::optional<model::Health> health;
  if (!failure) {
    health = model::Health::Ok;
  } else if (failure->kind == ForgeError::Kind::Auth) {
    // A sign-in that renews itself gets a new token first; only a refusal the renewal
    // cannot mend asks the user to sign in again.
    bool renews = account.auth_method == model::AuthMethod::Oauth ||
                  (account.kind == model::ForgeKind::Azure && account.auth_method == model::AuthMethod::Device);
    if (!renews || !refresh::rejected(config, account.id)) health = model::Health::Reauth;
  }
  // A refused `gh` token may have been replaced by a new `gh auth login`: the next request
  // asks the tool again.
  if (failure && failure->kind == ForgeError::Kind::Auth && cli_tokens &&
      account.auth_method == model::AuthMethod::GhCli)
    cli_tokens->drop(account.id);
  // An Azure DevOps server that changed its REST version keeps the one learned in this run
  // for the next start, whatever the command's outcome.
  std::optional<std::string> version;
  if (account.kind == model::ForgeKind::Azure) {
    auto learned = azure::version_of(account.id);
    if (learned && learned != account.api_version) version = learned;
  }
  // The record was read for this command just now: most outcomes change nothing in it.
  if ((!health || account.health == *health) && !version) return;
  // Only these fields change, read and written under the list's lock, so nothing another
  // command stored meanwhile is written over.
  accounts::Accounts store(config);
  std::lock_guard lock(accounts::LOCK);
  auto list = store.load();
  if (!list) return;
  for (auto& a : *list)
    if (a.id == account.id) {
      bool changed = false;
      if (health && a.health != *health) a.health = *health, changed = true;
      if (version && a.api_version != version) a.api_version = version, changed = true;
      if (changed) (void)store.save(*list);
      return;
    }
}

}  // namespace kivo::forge
