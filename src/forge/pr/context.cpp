#include "forge/pr/context.hpp"

#include <array>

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
  // A token that never expires is read once; a renewing sign-in asks its renewal each time,
  // which answers from memory until the token is due.
  CredentialCache* cache = account.auth_method == model::AuthMethod::Pat ? &state.credentials : nullptr;
  std::optional<http::Auth> cached = cache ? cache->get(account.id) : std::nullopt;
  if (!cached) {
    cached = TRY(auth_for(config, state, account));
    if (cache) cache->put(account.id, *cached);
  }
  auto auth = std::move(*cached);
  // A read stops short of the allowance a budgeted host keeps for writes.
  if (auth.budget) auth.budget->full = false;
  CliTokens* cli = account.auth_method == model::AuthMethod::GhCli ? &state.tokens : nullptr;
  return Ctx{config, {}, account, std::move(auth), cache, cli};
}

FResult<Ctx> pr_ctx_write(const shell::App& app, std::string_view key_text) {
  auto ctx = TRY(pr_ctx(app, key_text));
  if (ctx.auth.budget) ctx.auth.budget->full = true;
  return ctx;
}

FResult<std::shared_ptr<const Ctx>> pr_ctx_kept(const shell::App& app, std::string_view key_text, bool write) {
  // What a kept context was resolved from. The numbers of the list and of the cache are taken
  // before resolving: a change made meanwhile leaves the entry older than what it holds, so
  // the next call resolves again rather than serve it.
  struct Kept {
    const ForgeState* state = nullptr;
    std::string config, key;
    bool write = false;
    std::uint64_t accounts = 0, credentials = 0;
    std::shared_ptr<const Ctx> ctx;
  };
  constexpr std::size_t kKept = 4;
  thread_local std::array<Kept, kKept> kept;
  thread_local std::size_t next = 0;
  auto state = app.try_state<ForgeState>();
  auto config = config_dir(app);
  std::optional<std::uint64_t> accounts;
  std::uint64_t credentials = 0;
  if (state && config) {
    accounts = state->account_list.current(*config);
    credentials = state->credentials.generation();
    if (accounts)
      for (const auto& k : kept)
        if (k.ctx && k.state == state.get() && k.write == write && k.accounts == *accounts &&
            k.credentials == credentials && k.key == key_text && k.config == config->native())
          return k.ctx;
  }
  auto ctx = std::make_shared<const Ctx>(TRY(write ? pr_ctx_write(app, key_text) : pr_ctx(app, key_text)));
  // Only credentials read from the cache are kept; the list must have been read already.
  if (accounts && ctx->credentials) {
    Kept* slot = nullptr;
    for (auto& k : kept)
      if (k.ctx && k.state == state.get() && k.write == write && k.key == key_text) slot = &k;
    if (!slot) {
      slot = &kept[next];
      next = (next + 1) % kKept;
    }
    *slot = Kept{state.get(), config->native(), std::string(key_text), write, *accounts, credentials, ctx};
  }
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

void note(const Ctx& ctx, const ForgeError* failure) {
  note(ctx.config, ctx.credentials, ctx.account, failure, ctx.cli_tokens);
}

void note(const std::filesystem::path& config, CredentialCache* credentials, const model::ForgeAccount& account,
          const ForgeError* failure, CliTokens* cli_tokens) {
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
  if (failure && health && credentials) credentials->drop(account.id);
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
