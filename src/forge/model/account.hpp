#pragma once
// Code-host kinds and connected accounts: the account list's record, the link of a local
// repository's remote to a code-host project, and which account serves a project.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forge/model/read.hpp"

namespace kivo::forge::model {

enum class ForgeKind { GitHub, GitLab, Gitea, Bitbucket, Azure, BitbucketDc };
inline constexpr std::array<std::string_view, 6> kKindNames = {"github", "gitlab", "gitea", "bitbucket", "azure", "bitbucket-dc"};
std::string_view wire(ForgeKind k);
// Exact wire names; anything else is "bad:unknown code host kind {text}".
Result<ForgeKind> parse_kind(std::string_view text);

enum class AuthMethod { Device, Pat, GhCli, Oauth };
inline constexpr std::array<std::string_view, 4> kAuthMethodNames = {"device", "pat", "ghCli", "oauth"};
std::string_view wire(AuthMethod m);

enum class Health { Ok, Reauth, Unknown };
inline constexpr std::array<std::string_view, 3> kHealthNames = {"ok", "reauth", "unknown"};
std::string_view wire(Health h);

struct ForgeAccount {
  std::string id;
  ForgeKind kind = ForgeKind::GitHub;
  std::string host;
  std::string api_base;
  std::string login;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  AuthMethod auth_method = AuthMethod::Pat;
  std::vector<std::string> scopes;
  bool read_only = false;
  Health health = Health::Unknown;
  std::optional<std::string> auth_user;
  std::optional<std::string> org;
  std::vector<std::string> features;
  std::string base_path;
  std::optional<std::string> api_version;

  // A new account before its sign-in details are known.
  static ForgeAccount draft(std::string id, ForgeKind kind, std::string host);
  // Whether it serves `project` on `host`: the same host, and the organisation (when it has
  // one) as the project's first segment without regard to ASCII case.
  bool serves(std::string_view host, std::string_view project) const;
  bool operator==(const ForgeAccount&) const = default;
};

OJson to_json(const ForgeAccount& a);
Result<ForgeAccount> read_account(const Json& v, const Where& w = {});
// A JSON array of accounts, read whole: one refused element refuses the list.
Result<std::vector<ForgeAccount>> read_accounts(const Json& v, const Where& w = {});
// The account list file's text, read with its repeated keys noted.
Result<std::vector<ForgeAccount>> read_accounts_text(std::string_view text);

struct ForgeRepoLink {
  std::string root;
  std::string repo;
  std::string remote;
  std::string host;
  std::optional<ForgeKind> kind;
  std::optional<std::string> account_id;
  std::string project;
  std::optional<std::string> org;
};

OJson to_json(const ForgeRepoLink& l);

}  // namespace kivo::forge::model
