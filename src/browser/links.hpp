#pragma once
// Links the application opens on someone's behalf: in a tab of the built-in browser or in
// the desktop's browser, by the link settings; every one is remembered without its password.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"

namespace kivo::browser {

inline constexpr const char* kOnlyWebToSystem = "only http(s) and mailto links open in the system browser";
inline constexpr const char* kOpeningSystemLink = "opening a link in the system browser";

// "system" or "builtin": a requested one of those as it is, else by the address and the
// settings "links.localhostIn" (local hosts) and "links.openIn".
std::string resolve_link_target(shell::App& app, const std::string& url, const std::string& target);
// Whether the address's host is this machine's ("localhost", loopback, ".localhost", ".test").
bool local_link(const std::string& url);
// The "browser:open" payload for a tab opened for a link: {reveal, select, tab}, an agent's
// also {agent, first}; a plain object, so its keys go out sorted.
nlohmann::json link_opened(const model::TabInfo& tab, bool by_agent);
// Opens the link where it belongs: a tab (answered) or the system (no tab). A new tab is
// announced ("browser:open") unless `announce` is false, for a caller that announces it itself.
Result<std::optional<model::TabInfo>> open_link(shell::App& app, const std::string& url, const std::string& target,
                                                const std::string& source,
                                                const std::optional<model::SessionSpec>& session,
                                                const std::optional<std::string>& window, bool announce = true);
// A link a scoped tab's page follows out of its scope: in the tab when the scope holds it,
// else as a link of its own. ("tab" | "outside", outcome).
std::pair<std::string, Result<std::optional<model::TabInfo>>> route_out_link(shell::App& app, const std::string& tab,
                                                                             const std::string& url,
                                                                             const std::string& source, bool announce = true);
// Opens a link for a flow that must not wait for it (a code host's sign-in page): the system's
// road at once, the built-in one in a task of its own, falling back to the system when the tab
// cannot be opened. Only http(s) and mailto links; the error text when refused.
Result<void> open_link_detached(shell::App& app, std::string url, std::string source);
void link_commands(shell::CommandTable& table);
// The page dialog commands: answers are checked and refused on this platform.
void dialog_commands(shell::CommandTable& table);

}  // namespace kivo::browser
