#pragma once
// Installed web apps: their store, runtime and command group.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/expected.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"
#include "webapps/model.hpp"

namespace kivo::webapps {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();

struct Inner {
  std::filesystem::path path;
  model::AppsFile file;
  std::optional<std::string> read_only;
  std::optional<std::string> problem;
  std::map<std::string, std::string> tabs;
  std::map<std::string, std::optional<std::uint32_t>> badges;
  std::map<std::string, std::optional<std::string>> live_themes;
  std::map<std::string, model::NotifyLimiter> notify_limits;
  bool loaded = false;
};

// Installed web apps and their open tabs. One lock around everything; it is never held
// across a wait, and when both are needed it is taken before the browser state's.
struct WebAppsState {
  std::mutex mutex;
  Inner inner;
};

// The arguments of an install, from the interface or an agent.
struct InstallArgs {
  std::optional<std::string> name, start_url, scope, icon, theme_color, background_color, manifest_url, account,
      catalog, site;
  std::vector<model::Shortcut> shortcuts;
  std::optional<model::AppSession> session;
  static Result<InstallArgs> read(const nlohmann::json& v);
};

Status ensure_loaded(shell::App& app);
// Writes webapps.json (0600: it holds last addresses, which may carry one-time tokens)
// unless the list is read-only; answers the write's failure.
Status save_now(Inner& in);
void changed(shell::App& app);
Result<model::WebApp> get_app(shell::App& app, std::string_view key);
Result<model::WebApp> install_app(shell::App& app, InstallArgs args);

// Text typed as a site's address, as a normalised http(s) address.
Result<std::string> install_url(std::string_view text);
Status check_session(shell::App& app, const model::AppSession& s);

// Subscribes the web-app runtime to the browser's tab events.
void install(shell::App& app);

}  // namespace kivo::webapps
