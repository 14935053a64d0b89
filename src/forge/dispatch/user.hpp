#pragma once
// The dispatch value of an account, and who a token belongs to, asked of the account's code
// host, one way per kind. Every sign-in proves its token with it and the account check
// refreshes the record from it.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "forge/dispatch/user_info.hpp"
#include "forge/http/error.hpp"
#include "forge/http/http.hpp"
#include "forge/model/account.hpp"
#include "forge/model/caps.hpp"
#include "forge/model/key.hpp"
#include "forge/model/thread.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"
#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/gitlab/gitlab.hpp"

namespace kivo::forge::dispatch {

// A choice written as one branch per client: `std::visit(Branches{...}, forge.client)`.
template <class... Branch>
struct Branches : Branch... {
  using Branch::operator()...;
};

// The client of one account, one kind of host each, in the order of the kinds.
using Client = std::variant<github::GitHub, gitlab::GitLab, gitea::Gitea, bitbucket::Bitbucket, azure::Azure,
                            bitbucket_dc::BitbucketDc>;

// The one value every pull-request operation reaches a code host through: the client of the
// account's kind. Every field of it is borrowed from the caller (the account record, the
// credentials and the shared client), so it is built for one command, copied freely, and
// must not outlive what it was built from; it is never built from a temporary record or
// credentials. Each operation is one choice over the clients (dispatch/providers.cpp).
struct Forge {
  Client client;

  // The client of `kind` at `host`, with the account's id and the extras its kind reads (an
  // Azure DevOps account's API version, "7.1" when it has none; a Data Center server's base
  // path; the feature words of Gitea and Data Center).
  static Forge make(model::ForgeKind kind, http::Http& http, const http::Auth& auth, std::string_view host,
                    const model::ForgeAccount& account);
  // The same for a stored account, at its own host.
  static Forge of(const model::ForgeAccount& account, const http::Auth& auth, http::Http& http) {
    return make(account.kind, http, auth, account.host, account);
  }
  static Forge make(model::ForgeKind, http::Http&, const http::Auth&&, std::string_view,
                    const model::ForgeAccount&) = delete;
  static Forge make(model::ForgeKind, http::Http&, const http::Auth&, std::string_view,
                    const model::ForgeAccount&&) = delete;
  static Forge of(const model::ForgeAccount&&, const http::Auth&, http::Http&) = delete;
  static Forge of(const model::ForgeAccount&, const http::Auth&&, http::Http&) = delete;

  // What every client holds.
  model::ForgeKind kind() const { return static_cast<model::ForgeKind>(client.index()); }
  http::Http& http() const;
  const http::Auth& auth() const;
  std::string_view host() const;
  std::string_view account_id() const;

  FResult<UserInfo> user() const;

  // Pull-request reads (dispatch/providers.cpp). The detail comes with the pull request's
  // node id where the host has one; `marks` are the local viewed marks (path → the blobSha it
  // was marked with) for hosts that keep none; `head` is the head commit the caller last saw.
  FResult<std::pair<model::PrDetail, std::optional<std::string>>> detail(const model::PrKey& key,
                                                                          std::string_view login) const;
  FResult<std::vector<model::PrFile>> files(const model::PrKey& key,
                                            const std::map<std::string, std::string>& marks) const;
  FResult<std::vector<model::Thread>> threads(const model::PrKey& key, std::string_view login,
                                              const std::optional<std::string>& head) const;
  // The fixed facts of the kind; a Gitea server's feature words refine them.
  model::Capabilities capabilities() const;
};

// Each host's answer to who a token belongs to, as its client gives it (Bitbucket Cloud's
// client answers its own).
namespace users {
FResult<UserInfo> github(const github::GitHub& gh);
FResult<UserInfo> gitlab(const gitlab::GitLab& gl);
FResult<UserInfo> gitea(const gitea::Gitea& gt);
FResult<UserInfo> azure(const azure::Azure& az);
FResult<UserInfo> bitbucket_dc(const bitbucket_dc::BitbucketDc& dc);
}  // namespace users

// The scopes of a list of them: split at ",", each piece trimmed of Unicode white space,
// empty pieces dropped, order kept.
std::vector<std::string> scope_list(std::optional<std::string_view> text);
// The scopes an "x-oauth-scopes" answer header names: nothing for a value with bytes other
// than visible ASCII, spaces and tabs.
std::vector<std::string> header_scopes(std::optional<std::string_view> header);

}  // namespace kivo::forge::dispatch
