#pragma once
// Browser profiles: adding, renaming, choosing the default and removing one (its tabs
// close, its history and web data go, and no workspace names it any longer).
#include <functional>
#include <optional>
#include <string>

#include "browser/browser.hpp"

namespace kivo::browser {

Result<model::Profile> browser_profile_add(shell::App& app, const std::string& name, std::optional<std::string> color);
Status browser_profile_rename(shell::App& app, const std::string& id, const std::string& name);
Status browser_profile_default(shell::App& app, const std::string& id);
Status browser_profile_remove(shell::App& app, const std::string& id);
// Sets a profile's colour (#rrggbb, stored in lower case).
Status browser_profile_color(shell::App& app, const std::string& id, const std::string& color);

// What removing a profile asks of the workspaces: forgetting it wherever one names it.
// The application sets it at start-up.
void set_profile_forget(std::function<void(shell::App&, const std::string&)> forget);

void profile_commands(shell::CommandTable& table);
// The extension list (kept, never run here) and the default-browser commands.
void extension_commands(shell::CommandTable& table);

}  // namespace kivo::browser
