#pragma once
// What agents do with installed web apps: the catalogue of their actions, each app's settings
// as agents see them, and running one action — the apps' own actions here, page actions as
// the browser agent's actions on the app's page.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"
#include "webapps/login.hpp"
#include "webapps/model.hpp"
#include "webapps/webapps.hpp"

namespace kivo::webapps::agent {

// The catalogue: the web apps' own actions, then the browser's page actions taken over with
// `app` in place of `tab`. The same on every call.
nlohmann::json schema();
// The app's settings as agents see them (eleven keys).
nlohmann::json settings(const model::WebApp& a);
// Runs one action (an object whose "action" names it) in the name of `by`; `agreed_files`
// are files outside the open projects the user agreed to hand to the page.
Result<nlohmann::json> dispatch(shell::App& app, const nlohmann::json& action, const std::string& by,
                                const std::vector<std::string>& agreed_files = {});

// The readers of `install` and `update`; each failure is the refusal the agent is given.
// `session`: absent or null is none, else {"kind":"own"} or {"kind":"profile","id":…}.
Result<std::optional<model::AppSession>> session_arg(const nlohmann::json& args);
// `session_arg`, and a profile session must name a browser profile.
Result<std::optional<model::AppSession>> session_checked(shell::App& app, const nlohmann::json& args);
// `loginFrom`: {"tab": id} of an open browser tab or {"profile": id} of a browser profile.
Result<std::optional<login::Source>> login_arg(shell::App& app, const nlohmann::json& args);
// A scope address that holds the start address, normalised.
Result<std::string> checked_scope(std::string_view scope, std::string_view start);
// The change record of `update` (reads an icon address when one is given).
Result<Patch> patch_arg(const nlohmann::json& args);
// An install record completed from the site at `address`: start address (unless `start_url`
// overrides it), scope, name, icon, colours, manifest and shortcuts.
Result<InstallArgs> read_site(shell::App& app, InstallArgs record, const std::optional<std::string>& start_url,
                              std::string_view address);

}  // namespace kivo::webapps::agent
