#include "forge/signin.hpp"

#include <fmt/format.h>

#include "forge/accounts/accounts.hpp"
#include "forge/accounts/gh.hpp"
#include "forge/azure_version.hpp"
#include "forge/providers/gitea/features.hpp"
#include "forge/refresh/refresh.hpp"
#include "forge/state.hpp"
#include "forge/accounts/host.hpp"
#include "platform/text.hpp"

namespace kivo::forge {

namespace {

using model::AuthMethod;
using model::ForgeKind;

constexpr std::uint32_t kBitbucketBudget = 900;

std::optional<std::string> nonempty_trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = kivo::text::trim_white(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<http::Budget> budget_of(ForgeKind kind, bool full) {
  if (kind != ForgeKind::Bitbucket) return std::nullopt;
  return http::Budget{kBitbucketBudget, full};
}

}  // namespace

namespace {

// The token of an account, by how it signed in.
FResult<std::string> token_of(const std::filesystem::path& config, ForgeState& state, const model::ForgeAccount& account) {
  bool renewable = account.auth_method == AuthMethod::Oauth ||
                   (account.auth_method == AuthMethod::Device && account.kind == ForgeKind::Azure);
  if (renewable) return refresh::access_token(config, account, state.http);
  if (account.auth_method == AuthMethod::GhCli) {
    if (auto cached = state.tokens.get(account.id)) return *cached;
    auto token = TRY(accounts::gh_token(account.host, &accounts::gh_run));
    state.tokens.put(account.id, token);
    return token;
  }
  accounts::Accounts store(config);
  auto token = TRY(store.token(account));
  if (!token) return fail_with(ForgeError::auth(fmt::format("no token stored for {}", account.host)));
  return std::move(*token);
}

}  // namespace

FResult<http::Auth> auth_for(const std::filesystem::path& config, ForgeState& state, const model::ForgeAccount& account) {
  auto origin = TRY(accounts::api_origin(account.kind, account.host));
  auto token = TRY(token_of(config, state, account));
  http::Auth auth;
  auth.id = account.id;
  auth.token = std::move(token);
  auth.origin = std::move(origin);
  if (account.auth_method == AuthMethod::Pat || account.auth_method == AuthMethod::GhCli) {
    if (account.kind == ForgeKind::Azure) auth.user = std::string();
    else auth.user = account.auth_user;
  }
  if (!account.base_path.empty()) auth.org = account.base_path + "/";
  else auth.org = accounts::path_prefix(account.kind, account.org);
  auth.budget = budget_of(account.kind, false);
  return auth;
}

FResult<model::ForgeAccount> add_account_at(const std::filesystem::path& config, http::Http& client, ForgeKind kind,
                                            const std::string& host, std::string_view base_path_in,
                                            std::string_view token_in, std::optional<std::string> user_in,
                                            std::optional<std::string> org_in, AuthMethod method) {
  auto base_path = TRY(accounts::normalize_base_path(base_path_in));
  if (!base_path.empty() && kind != ForgeKind::BitbucketDc)
    return fail_with(ForgeError::bad("this code host takes no server path"));
  accounts::Accounts store(config);
  if (kind == ForgeKind::BitbucketDc)
    for (const auto& a : store.list())
      if (a.kind == ForgeKind::BitbucketDc && a.host == host && a.base_path != base_path)
        return fail_with(ForgeError::bad(
            fmt::format("{} is already connected under another server path; disconnect it first", host)));
  std::string token(kivo::text::trim_white(token_in));
  if (token.empty() || token.size() > 1024 || kivo::text::has_white(token))
    return fail_with(ForgeError::bad("the token looks malformed"));
  auto user = nonempty_trimmed(user_in);
  if (kind == ForgeKind::Bitbucket) {
    if (!user) return fail_with(ForgeError::bad("Bitbucket needs the email of your Atlassian account with the API token"));
    if (!accounts::valid_auth_user(*user)) return fail_with(ForgeError::bad("enter the email of your Atlassian account"));
  } else if (user) {
    return fail_with(ForgeError::bad("this code host takes a token only"));
  }
  auto org = nonempty_trimmed(org_in);
  if (kind == ForgeKind::Azure) {
    if (!org) return fail_with(ForgeError::bad("Azure DevOps needs the name of your organization"));
    org = TRY(accounts::normalize_org(*org));
  } else if (org) {
    return fail_with(ForgeError::bad("only Azure DevOps takes an organization"));
  }

  auto id = accounts::new_id(kind);
  http::Auth check;
  check.id = id;
  check.token = token;
  check.origin = TRY(accounts::api_origin(kind, host));
  check.user = kind == ForgeKind::Azure ? std::optional<std::string>(std::string()) : user;
  check.org = base_path.empty() ? accounts::path_prefix(kind, org) : std::optional<std::string>(base_path + "/");
  check.budget = budget_of(kind, true);

  auto draft = model::ForgeAccount::draft(id, kind, host);
  draft.base_path = base_path;
  draft.org = org;
  // An Azure DevOps organisation is the path its requests live under.
  if (kind == ForgeKind::Azure && org && base_path.empty()) draft.base_path = "/" + *org;
  auto forge = dispatch::Forge::make(kind, client, check, host, draft);
  auto who = forge.user();
  if (!who) {
    auto e = forge::scrub_err(who.error(), token);
    if (user) e = forge::scrub_err(std::move(e), *user);
    return std::unexpected(std::move(e));
  }

  model::ForgeAccount account = draft;
  account.api_base = kind == ForgeKind::BitbucketDc ? TRY(accounts::dc_api_base(host, base_path))
                                                    : TRY(accounts::api_base(kind, host));
  account.login = who->login;
  account.name = who->name;
  account.avatar_url = who->avatar_url;
  account.scopes = who->scopes;
  account.read_only = who->read_only;
  account.auth_method = method;
  account.health = model::Health::Ok;
  account.auth_user = user;
  // A token with no person behind it is said so in the features, with no probe for more; a
  // server whose features cannot be learnt now still connects, with none.
  if (who->service_account) account.features = {"service-account"};
  else if (auto features = detect_features(client, kind, host)) account.features = std::move(*features);
  // Connecting the same user on the same host again (a renewed token, say) keeps the
  // account's id: its secret is replaced where it lies, and its drafts and marks, which
  // belong to that user, stay with it. Another user of the host gets a new account.
  bool known = false;
  for (const auto& a : store.list())
    if (a.kind == kind && a.host == host && a.org == account.org && a.login == account.login && accounts::valid_id(a.id)) {
      account.id = a.id;
      known = true;
    }
  // Connected again after the list was damaged and kept aside: the id it had comes back, and
  // with it the drafts and marks stored under it.
  if (!known)
    if (auto earlier = store.recovered_id(account, token)) account.id = *earlier;
  std::optional<std::string> secret;
  if (method != AuthMethod::GhCli) secret = token;
  return store.upsert(std::move(account), std::move(secret));
}

FResult<model::ForgeAccount> add_azure_server(const std::filesystem::path& config, http::Http& client,
                                              const accounts::AzureServer& target, std::string_view token_in) {
  accounts::Accounts store(config);
  for (const auto& a : store.list())
    if (a.kind == ForgeKind::Azure && a.host == target.host && a.org == target.collection && a.base_path != target.base_path)
      return fail_with(ForgeError::bad(fmt::format(
          "the collection {} on {} is already connected under another path; disconnect it first", target.collection,
          target.host)));
  std::string token(kivo::text::trim_white(token_in));
  if (token.empty() || token.size() > 1024 || kivo::text::has_white(token))
    return fail_with(ForgeError::bad("the token looks malformed"));

  auto id = accounts::new_id(ForgeKind::Azure);
  http::Auth check;
  check.id = id;
  check.token = token;
  check.origin = TRY(accounts::api_origin(ForgeKind::Azure, target.host));
  check.user = std::string();
  check.org = target.base_path + "/";
  auto api_base = TRY(accounts::api_base(ForgeKind::Azure, target.host));
  auto version = azure::probe_version(client, check, api_base + target.base_path);
  if (!version) return std::unexpected(forge::scrub_err(version.error(), token));

  auto account = model::ForgeAccount::draft(id, ForgeKind::Azure, target.host);
  account.base_path = target.base_path;
  account.org = target.collection;
  account.api_version = *version;
  auto who = dispatch::Forge::of(account, check, client).user();
  if (!who) return std::unexpected(forge::scrub_err(who.error(), token));
  account.api_base = api_base + target.base_path;
  account.login = who->login;
  account.name = who->name;
  account.avatar_url = who->avatar_url;
  account.scopes = who->scopes;
  account.read_only = who->read_only;
  account.auth_method = AuthMethod::Pat;
  account.health = model::Health::Ok;
  for (const auto& a : store.list())
    if (a.kind == ForgeKind::Azure && a.host == account.host && a.org == account.org && a.login == account.login &&
        accounts::valid_id(a.id))
      account.id = a.id;
  return store.upsert(std::move(account), token);
}

FResult<std::vector<std::string>> detect_features(http::Http& client, ForgeKind kind, std::string_view host) {
  if (kind != ForgeKind::Gitea) return std::vector<std::string>{};
  return gitea_features::detect(client, host);
}

FResult<model::ForgeAccount> check_account(const std::filesystem::path& config, ForgeState& state,
                                           std::string_view id) {
  auto& client = state.http;
  accounts::Accounts store(config);
  auto found = store.get(id);
  if (!found) return fail_with(ForgeError::not_found("no such account"));
  auto account = *found;
  auto auth = auth_for(config, state, account);
  // Credentials that cannot be had are the check's outcome; no request is sent without them.
  FResult<dispatch::UserInfo> outcome =
      auth ? dispatch::Forge::of(account, *auth, client).user() : std::unexpected(auth.error());
  // The server may have gained or lost features since, whatever it said of the token (the
  // feature probe asks without credentials); when it cannot tell, the old list stays.
  if (account.kind == ForgeKind::Gitea)
    if (auto features = detect_features(client, account.kind, account.host)) account.features = std::move(*features);
  if (outcome) {
    if (account.kind == ForgeKind::BitbucketDc)
      account.features = outcome->service_account ? std::vector<std::string>{"service-account"} : std::vector<std::string>{};
    account.health = model::Health::Ok;
    account.login = outcome->login;
    account.avatar_url = outcome->avatar_url;
    account.scopes = outcome->scopes;
    account.read_only = outcome->read_only;
  } else if (outcome.error().kind == ForgeError::Kind::Auth) {
    // A GitHub CLI sign-in asks the tool again next time.
    state.tokens.drop(account.id);
    account.health = model::Health::Reauth;
  } else {
    account.health = model::Health::Unknown;
  }
  TRY(store.update(account));
  return account;
}

FResult<model::ForgeAccount> use_gh_cli(const std::filesystem::path& config, ForgeState& state, std::string_view host_in) {
  auto host = TRY(accounts::normalize_host(host_in));
  auto token = TRY(accounts::gh_token(host, &accounts::gh_run));
  auto account = add_account_at(config, state.http, ForgeKind::GitHub, host, "", token, std::nullopt, std::nullopt,
                                AuthMethod::GhCli);
  if (!account) return std::unexpected(forge::scrub_err(account.error(), token));
  state.tokens.put(account->id, token);
  return account;
}

}  // namespace kivo::forge
