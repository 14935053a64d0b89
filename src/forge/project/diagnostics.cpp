/*
 * Collects the state of the code-host sign-ins into one JSON text for the diagnostics panel.
 * pr_auth_diagnostics resolves the config folder and the shared ForgeState, then auth_diagnostics
 * looks up "gh" and tries to get credentials for each stored account in turn. Errors arrive as
 * text with a kind in front, which explain turns into a sentence; the project status rows use it
 * too.
 */
#include "forge/project/diagnostics.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/dirs.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/signin.hpp"
#include "git/runner.hpp"
#include "git/toolpath.hpp"

namespace kivo::forge::project {

std::string explain(std::string_view t) {
  auto rest = [&](std::string_view prefix) { return std::string(t.substr(prefix.size())); };
  if (t.starts_with("auth:")) return fmt::format("Sign-in rejected: {}. Reconnect in Settings \u203a Code hosting.", rest("auth:"));
  // The detail after the prefix is dropped here, unlike in the other cases.
  if (t.starts_with("rate:")) return "Rate limit reached; it resumes shortly.";
  if (t.starts_with("scope:")) return fmt::format("Missing permission: {}", rest("scope:"));
  if (t.starts_with("network:")) return fmt::format("Network: {}", rest("network:"));
  if (t.starts_with("notfound:")) return fmt::format("Not found: {}. The account may not have access to this repository.", rest("notfound:"));
  // Any other kind loses only its prefix: "bad:no such project" becomes "no such project". Text
  // without a colon is shown whole.
  auto colon = t.find(':');
  return std::string(colon == std::string_view::npos ? t : t.substr(colon + 1));
}

nlohmann::ordered_json to_json(const AccountDiag& d) {
  using OJson = nlohmann::ordered_json;
  OJson o = OJson::object();
  o["id"] = d.id;
  o["kind"] = model::wire(d.kind);
  o["host"] = d.host;
  o["login"] = d.login;
  o["authMethod"] = model::wire(d.auth_method);
  o["health"] = model::wire(d.health);
  o["readOnly"] = d.read_only;
  o["tokenOk"] = d.token_ok;
  // The key is written even without an error, as null.
  o["tokenError"] = d.token_error ? OJson(*d.token_error) : OJson(nullptr);
  return o;
}

nlohmann::ordered_json to_json(const AuthDiag& d) {
  using OJson = nlohmann::ordered_json;
  OJson out = OJson::object();
  out["ghPath"] = d.gh_path ? OJson(*d.gh_path) : OJson(nullptr);
  OJson list = OJson::array();
  for (const auto& a : d.accounts) list.push_back(to_json(a));
  out["accounts"] = std::move(list);
  return out;
}

std::string auth_diagnostics(const std::filesystem::path& config, ForgeState& state, std::string_view dirs) {
  AuthDiag diag;
  if (auto gh = toolpath::which(dirs, "gh")) diag.gh_path = git::lossy(*gh);
  for (const auto& a : accounts::Accounts(config).list()) {
    // An account whose credentials cannot be had is still listed, with token_ok false and the
    // explained reason, so one broken sign-in does not hide the others.
    auto auth = auth_for(config, state, a);
    diag.accounts.push_back({a.id, a.kind, a.host, a.login, a.auth_method, a.health, a.read_only, auth.has_value(),
                             auth ? std::nullopt : std::optional<std::string>(explain(auth.error().to_string()))});
  }
  return to_json(diag).dump();
}

Result<std::string> pr_auth_diagnostics(const shell::Invocation& call) {
  // The config folder and the state are both needed, so lacking either fails the whole call; a
  // missing "gh" merely leaves its path null.
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto config = config_dir(*call.app);
  if (!config) return fail("bad:" + config.error());
  auto state = call.app->try_state<ForgeState>();
  if (!state) return fail("code hosts are not ready");
  return auth_diagnostics(*config, *state, toolpath::user_path());
}

}  // namespace kivo::forge::project
