#pragma once
// Installed web apps: their store, runtime and command group.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/expected.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"
#include "webapps/login.hpp"
#include "webapps/manifest.hpp"
#include "webapps/model.hpp"

namespace kivo::webapps {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();

// What an app's current document last said through the Badging API.
struct PageBadge {
  enum class Kind { Count, Flag, Clear } kind = Kind::Clear;
  std::uint32_t count = 0;  // with Count, at least 1
};

struct Inner {
  std::filesystem::path path;
  model::AppsFile file;
  std::optional<std::string> read_only;
  std::optional<std::string> problem;
  std::map<std::string, std::string> tabs;
  std::map<std::string, std::optional<std::uint32_t>> badges;
  std::map<std::string, std::optional<std::string>> live_themes;
  std::map<std::string, model::NotifyLimiter> notify_limits;
  std::map<std::string, PageBadge> page_badges;
  // Links an app's pages opened outside it: per app, the start of the window and its count.
  std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> open_budget;
  bool loaded = false;
  bool save_pending = false;  // a write of the list is queued on the blocking pool
};

// Installed web apps and their open tabs. One lock around everything; it is never held
// across a wait, and when both are needed it is taken before the browser state's.
struct WebAppsState {
  std::mutex mutex;
  Inner inner;
  // Held by an opening across its waits for the browser; guards no data, so holding it
  // never blocks the short lookups under `mutex`.
  std::mutex open_lock;
};

// The arguments of an install, from the interface or an agent.
struct InstallArgs {
  std::optional<std::string> name, start_url, scope, icon, theme_color, background_color, manifest_url, account,
      catalog, site;
  std::vector<model::Shortcut> shortcuts;
  std::optional<model::AppSession> session;
  static Result<InstallArgs> read(const nlohmann::json& v);
};

// A change of one app; each setting left out stays as it is.
struct Patch {
  std::optional<std::string> name, start_url, scope, icon, theme_color, account;
  std::optional<bool> notifications, background, restore_last;
  std::optional<double> zoom;
  std::optional<model::AppSession> session;
  std::optional<bool> refresh;
  std::optional<nlohmann::json> restart_above_mb;  // null: back to automatic
  bool name_from_site = false;
  static Result<Patch> read(const nlohmann::json& v);
};

// What a site calls itself and the icon it shows.
struct SiteIdentity {
  std::optional<std::string> name;
  std::optional<std::string> icon;
  bool has_manifest = false;
};

Status ensure_loaded(shell::App& app);
// Writes webapps.json (0600: it holds last addresses, which may carry one-time tokens)
// unless the list is read-only; answers the write's failure.
Status save_now(Inner& in);
void changed(shell::App& app);
Result<model::WebApp> get_app(shell::App& app, std::string_view key);
Result<model::WebApp> install_app(shell::App& app, InstallArgs args);

Result<model::WebApp> update_app(shell::App& app, const std::string& id, const Patch& patch);
Result<model::WebApp> update_live(shell::App& app, std::string_view key, Patch patch);
void forget_page_state(shell::App& app, const std::string& id);
Result<SiteIdentity> identity_of(const manifest::Candidate& c, std::string_view address);
Result<SiteIdentity> site_identity(shell::App& app, std::string_view address);
// In the background, at most 20 s: the site's own name and icon for an app whose name
// loading had to repair.
void refresh_repaired(shell::App& app, std::string start, std::string id, std::string repaired);
Status clear_app(shell::App& app, std::string_view key);
Status uninstall_app(shell::App& app, std::string_view key);
Status import_login(shell::App& app, std::string_view key, const login::Source& from);
// The app's open tab, when it still exists.
std::optional<std::string> live_tab(shell::App& app, const std::string& id);

// Text typed as a site's address, as a normalised http(s) address.
Result<std::string> install_url(std::string_view text);
Status check_session(shell::App& app, const model::AppSession& s);

// Subscribes the web-app runtime to the browser's tab events.
void install(shell::App& app);

}  // namespace kivo::webapps
