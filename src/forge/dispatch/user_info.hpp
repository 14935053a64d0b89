#pragma once
// Who a token belongs to, as a code host answers it.
#include <optional>
#include <string>
#include <vector>

namespace kivo::forge::dispatch {

struct UserInfo {
  std::string login;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::vector<std::string> scopes;
  bool read_only = false;        // GitLab: no "api" among the token's scopes
  bool service_account = false;  // Bitbucket Data Center: the token has no person behind it
};

}  // namespace kivo::forge::dispatch
