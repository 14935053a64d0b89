#pragma once
// Who a token belongs to, asked of the account's code host, one way per kind. Every sign-in
// proves its token with it and the account check refreshes the record from it. The same
// client value answers the pull-request reads through its kind's provider (dispatch/provider.hpp).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forge/http/error.hpp"
#include "forge/http/http.hpp"
#include "forge/model/account.hpp"
#include "forge/model/caps.hpp"
#include "forge/model/key.hpp"
#include "forge/model/thread.hpp"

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
  std::optional<std::string> api_version;  // Azure DevOps: the REST version the account speaks
  std::vector<std::string> features;
  http::Auth auth;
  http::Http* http = nullptr;

  static Forge of(const model::ForgeAccount& account, http::Auth auth, http::Http& client);

  FResult<UserInfo> user() const;

  // Pull-request reads, asked of the kind's provider (dispatch/pulls.cpp). The detail comes with the
  // pull request's node id where the host has one; `marks` are the local viewed marks
  // (path → the blobSha it was marked with) for hosts that keep none; `head` is the head
  // commit the caller last saw.
  FResult<std::pair<model::PrDetail, std::optional<std::string>>> detail(const model::PrKey& key,
                                                                          std::string_view login) const;
  FResult<std::vector<model::PrFile>> files(const model::PrKey& key,
                                            const std::map<std::string, std::string>& marks) const;
  FResult<std::vector<model::Thread>> threads(const model::PrKey& key, std::string_view login,
                                              const std::optional<std::string>& head) const;
  model::Capabilities capabilities() const;
};

// Each host's answer to who a token belongs to, as its provider gives it (Bitbucket Cloud's
// client answers its own).
namespace users {
FResult<UserInfo> github(const Forge& f);
FResult<UserInfo> gitlab(const Forge& f);
FResult<UserInfo> gitea(const Forge& f);
FResult<UserInfo> azure(const Forge& f);
FResult<UserInfo> bitbucket_dc(const Forge& f);
}  // namespace users

// The scopes of a list of them: split at ",", each piece trimmed of Unicode white space,
// empty pieces dropped, order kept.
std::vector<std::string> scope_list(std::optional<std::string_view> text);
// The scopes an "x-oauth-scopes" answer header names: nothing for a value with bytes other
// than visible ASCII, spaces and tabs.
std::vector<std::string> header_scopes(std::optional<std::string_view> header);

}  // namespace kivo::forge::dispatch
