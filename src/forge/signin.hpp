#pragma once
// Credentials for an account's requests, and connecting an account with a token: what was
// typed is checked, the host is asked whose token it is, and only then are the record and
// the secret stored.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "forge/accounts/host.hpp"
#include "forge/dispatch/user.hpp"
#include "forge/http/http.hpp"
#include "forge/model/account.hpp"

namespace kivo::forge {

struct ForgeState;

// The credentials of a stored account: its token, how it is sent and where it may go. The
// token is the stored one, a renewed OAuth sign-in's, or the GitHub CLI's (asked for once
// and then kept in `state`). Blocking.
FResult<http::Auth> auth_for(const std::filesystem::path& config, ForgeState& state, const model::ForgeAccount& account);

// Proves `token` with the host and stores the account (the token as its secret, except for
// GitHub CLI accounts, which keep none).
FResult<model::ForgeAccount> add_account_at(const std::filesystem::path& config, http::Http& client,
                                            model::ForgeKind kind, const std::string& host, std::string_view base_path,
                                            std::string_view token, std::optional<std::string> user,
                                            std::optional<std::string> org, model::AuthMethod method);

// Connects a collection of an on-premises Azure DevOps Server with a token: the interface
// version the server accepts is found first and kept with the account, then the token's
// user is asked for and the account stored with the collection as its organisation.
FResult<model::ForgeAccount> add_azure_server(const std::filesystem::path& config, http::Http& client,
                                              const accounts::AzureServer& target, std::string_view token);

// The server features of a new or checked account: Gitea's from its API description, none
// (and no request) for every other kind.
FResult<std::vector<std::string>> detect_features(http::Http& client, model::ForgeKind kind, std::string_view host);

// Asks the host again whose the account's credentials are and stores what it says, with the
// account's health ("reauth" when they were refused, "unknown" when the host could not tell).
FResult<model::ForgeAccount> check_account(const std::filesystem::path& config, ForgeState& state,
                                           std::string_view id);

// Connects the GitHub CLI's sign-in for `host` (as typed): the token `gh` holds is proven
// with the host, the account stored without a secret and the token kept in memory.
FResult<model::ForgeAccount> use_gh_cli(const std::filesystem::path& config, ForgeState& state, std::string_view host);

}  // namespace kivo::forge
