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
  // Inside a sentence: a host message that ends with its own full stop does not get a second
  // one (the sentence's own stop takes its place, so an ellipsis keeps its three dots).
  auto clause = [&](std::string_view prefix) {
    std::string r = rest(prefix);
    if (r.ends_with('.')) r.pop_back();
    return r;
  };
  if (t.starts_with("auth:")) return fmt::format("Sign-in rejected: {}. Reconnect in Settings \u203a Code hosting.", clause("auth:"));
  if (t.starts_with("rate:")) return "Rate limit reached; it resumes shortly.";
  if (t.starts_with("scope:")) return fmt::format("Missing permission: {}", rest("scope:"));
  if (t.starts_with("network:")) return fmt::format("Network: {}", rest("network:"));
  if (t.starts_with("notfound:")) return fmt::format("Not found: {}. The account may not have access to this repository.", clause("notfound:"));
  auto colon = t.find(':');
  return std::string(colon == std::string_view::npos ? t : t.substr(colon + 1));
}

std::string auth_diagnostics(const std::filesystem::path& config, ForgeState& state, std::string_view dirs) {
  using OJson = nlohmann::ordered_json;
  OJson out = OJson::object();
  auto gh = toolpath::which(dirs, "gh");
  out["ghPath"] = gh ? OJson(git::lossy(*gh)) : OJson(nullptr);
  OJson list = OJson::array();
  for (const auto& a : accounts::Accounts(config).list()) {
    auto account = model::to_json(a);
    OJson d = OJson::object();
    for (const char* k : {"id", "kind", "host", "login", "authMethod", "health", "readOnly"}) d[k] = account.contains(k) ? account[k] : OJson(nullptr);
    auto auth = auth_for(config, state, a);
    d["tokenOk"] = auth.has_value();
    d["tokenError"] = auth ? OJson(nullptr) : OJson(explain(auth.error().to_string()));
    list.push_back(std::move(d));
  }
  out["accounts"] = std::move(list);
  return out.dump();
}

Result<std::string> pr_auth_diagnostics(const shell::Invocation& call) {
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto config = config_dir(*call.app);
  if (!config) return fail("bad:" + config.error());
  auto state = call.app->try_state<ForgeState>();
  if (!state) return fail("code hosts are not ready");
  return auth_diagnostics(*config, *state, toolpath::user_path());
}

}  // namespace kivo::forge::project
