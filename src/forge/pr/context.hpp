#pragma once
// What every pull-request command starts from: the key resolved to the account that serves
// it and its credentials, the detail load that refreshes the cached head and base facts, and
// the account bookkeeping after a read.
#include <filesystem>
#include <string>
#include <string_view>

#include "forge/dispatch/user.hpp"
#include "forge/forge.hpp"
#include "forge/model/account.hpp"
#include "forge/model/key.hpp"
#include "forge/model/pr.hpp"

namespace kivo::forge {

struct Ctx {
  std::filesystem::path config;
  model::PrKey key;
  model::ForgeAccount account;
  http::Auth auth;
  // Where a GitHub CLI sign-in's token was kept, so that a refusal asks `gh` again.
  CliTokens* cli_tokens = nullptr;

  // The key's canonical text "{host}/{project}#{number}", printed again from the parsed key.
  std::string key_text() const { return key.to_string(); }
  // The dispatch value borrows this context's account and credentials: it lives no longer
  // than the context, which is why a temporary context gives none.
  dispatch::Forge forge(ForgeState& state) const& { return dispatch::Forge::of(account, auth, state.http); }
  dispatch::Forge forge(ForgeState& state) const&& = delete;
};

// Resolves a key for a reading command; its requests stop at 80 % of a budgeted account's
// hourly allowance so that reading never starves writing. The account's credentials are read
// anew (from the secret store, a renewal or the GitHub CLI's kept token) for every call.
FResult<Ctx> pr_ctx(const shell::App& app, std::string_view key_text);
// The same for a change: its requests may use the whole allowance.
FResult<Ctx> pr_ctx_write(const shell::App& app, std::string_view key_text);
// Loads the detail through the provider and replaces the cached facts of the pull request.
FResult<model::PrDetail> fetch_detail(ForgeState& state, const Ctx& ctx);
// The cached facts, loaded first when this run has none yet.
FResult<PrMeta> meta_of(ForgeState& state, const Ctx& ctx);
// The credentials for a read made for an account as a whole rather than for one pull request
// (the inbox, the projects' status), found the way `pr_ctx` finds them; the key stays empty.
FResult<Ctx> account_ctx(const std::filesystem::path& config, ForgeState& state, const model::ForgeAccount& account);
// After a read: a success marks the account healthy, a refused sign-in marks it for renewal;
// the record is rewritten only when that changes it. A sign-in that renews itself is left
// alone while its renewal may still mend the refusal.
void note(const Ctx& ctx, const ForgeError* failure);
// The same without a context (a call that failed before it had credentials); `cli_tokens`
// is where a GitHub CLI sign-in's refused token is dropped from, or none.
void note(const std::filesystem::path& config, const model::ForgeAccount& account, const ForgeError* failure,
          CliTokens* cli_tokens = nullptr);

}  // namespace kivo::forge
