#pragma once
// The address rules of code-host accounts: what a user types into a sign-in form becomes the
// canonical host, server path, Azure DevOps organisation or collection that an account
// stores, and every base URL a request is built on comes from the account's kind and host
// here and nowhere else. Pure functions; every refusal is a Bad error with a fixed text.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "forge/http/error.hpp"
#include "forge/http/http.hpp"
#include "forge/model/account.hpp"

namespace kivo::forge::accounts {

using model::ForgeKind;

// A lower-case host name of ASCII letters, digits, "-" and "." (1 to 253 bytes, not
// beginning with "-" or "."), optionally followed by ":" and a port of 1 to 65535 (one
// leading "+" tolerated).
bool valid_host(std::string_view host);
// "localhost" or "127.0.0.1", with or without a port: the only hosts reached over http.
bool is_loopback(std::string_view host);

// "http://{host}" for a loopback host, else "https://{host}".
std::string web_base(std::string_view host);
// The API base of a valid host as each kind's provider names it (`Facts::api_base`).
FResult<std::string> github_api_base(std::string_view host);
FResult<std::string> gitlab_api_base(std::string_view host);
FResult<std::string> gitea_api_base(std::string_view host);
FResult<std::string> bitbucket_api_base(std::string_view host);
FResult<std::string> azure_api_base(std::string_view host);
FResult<std::string> bitbucket_dc_api_base(std::string_view host);
// The API base of a kind on a host, after the host's own check.
FResult<std::string> api_base(ForgeKind kind, std::string_view host);
FResult<std::string> dc_api_base(std::string_view host, std::string_view base_path);
std::string graphql_url(std::string_view host);
FResult<http::Origin> api_origin(ForgeKind kind, std::string_view host);

FResult<std::string> normalize_host(std::string_view input);
FResult<std::pair<std::string, std::string>> split_base_url(std::string_view input);
FResult<std::string> normalize_base_path(std::string_view input);
FResult<std::string> normalize_org(std::string_view input);

struct AzureCloud {
  std::string org;
  bool operator==(const AzureCloud&) const = default;
};
struct AzureServer {
  std::string host;
  std::string base_path;
  std::string collection;  // encoded
  bool operator==(const AzureServer&) const = default;
};
using AzureTarget = std::variant<AzureCloud, AzureServer>;
FResult<AzureTarget> azure_target(std::string_view input);

// The path an account's credentials are held to when it has no server path: "/{org}/" for
// Azure DevOps with an organisation, a prefix no path begins with for one without.
std::optional<std::string> path_prefix(ForgeKind kind, const std::optional<std::string>& org);
// The Atlassian e-mail a Bitbucket Cloud API token is paired with.
bool valid_auth_user(std::string_view text);

}  // namespace kivo::forge::accounts
