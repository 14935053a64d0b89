#pragma once
// Who a token belongs to, asked of the account's code host, one way per kind. Every sign-in
// proves its token with it and the account check refreshes the record from it.
#include <optional>
#include <string>
#include <vector>

#include "forge/http/error.hpp"
#include "forge/http/http.hpp"
#include "forge/model/account.hpp"

namespace kivo::forge::dispatch {

struct UserInfo {
  std::string login;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::vector<std::string> scopes;
  bool read_only = false;        // GitLab: no "api" among the token's scopes
  bool service_account = false;  // Bitbucket Data Center: the token has no person behind it
};

// A client for one account: its kind, host, server path and credentials on the shared client.
struct Forge {
  model::ForgeKind kind = model::ForgeKind::GitHub;
  std::string host;
  std::string account_id;
  std::string base_path;
  std::optional<std::string> org;
  http::Auth auth;
  http::Http* http = nullptr;

  static Forge of(const model::ForgeAccount& account, http::Auth auth, http::Http& client);

  FResult<UserInfo> user() const;
};

// The scopes of an "x-oauth-scopes" value: split at ",", trimmed, empty pieces dropped;
// nothing for a value with bytes other than visible ASCII, spaces and tabs.
std::vector<std::string> scope_list(std::optional<std::string_view> header);

}  // namespace kivo::forge::dispatch
