#pragma once
// What the user's code-host setup looks like from here: every connected account with
// whether credentials can be had for it now, and where the GitHub command-line tool is.
// Failures are explained in the words the diagnostics panel shows.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/model/account.hpp"
#include "forge/state.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::project {

// A failure's display text ("auth:…", "rate:…") as a sentence for the user.
std::string explain(std::string_view error_text);

// One connected account as the diagnostics panel lists it: its stored sign-in facts and
// whether credentials could be had for it just now (and why not).
struct AccountDiag {
  std::string id;
  model::ForgeKind kind = model::ForgeKind::GitHub;
  std::string host;
  std::string login;
  model::AuthMethod auth_method = model::AuthMethod::Pat;
  model::Health health = model::Health::Unknown;
  bool read_only = false;
  bool token_ok = false;
  std::optional<std::string> token_error;
};

// The diagnostics answer: where "gh" was found, and every account in the list's order.
struct AuthDiag {
  std::optional<std::string> gh_path;
  std::vector<AccountDiag> accounts;
};
nlohmann::ordered_json to_json(const AccountDiag& d);
nlohmann::ordered_json to_json(const AuthDiag& d);

// The diagnostics answer, "gh" looked up in the ":"-separated `dirs`.
std::string auth_diagnostics(const std::filesystem::path& config, ForgeState& state, std::string_view dirs);

Result<std::string> pr_auth_diagnostics(const shell::Invocation& call);

}  // namespace kivo::forge::project
