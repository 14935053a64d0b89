#pragma once
// What agents do with installed web apps: the catalogue of their actions, each app's settings
// as agents see them, and running one action — the apps' own actions here, page actions as
// the browser agent's actions on the app's page.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"
#include "webapps/model.hpp"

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

}  // namespace kivo::webapps::agent
