#pragma once
// Installed apps in their own browser tabs: opening, navigating, finding, closing, and what
// the runtime learns from the browser's tab events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser/browser.hpp"
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::webapps {

namespace model {
struct WebApp;
}

// How a tab of an installed app is shown: taken from the app's record when the tab's view
// is made.
using TabMode = browser::model::TabMode;
TabMode mode_of(const model::WebApp& app);
// The mode of a tab of `session`: none unless it is the session of an installed app.
std::optional<TabMode> tab_mode(shell::App& app, const browser::model::SessionSpec& session);

// The memory above which a hidden tab of the app is started again in a fresh page.
struct RestartCeiling {
  bool known = false;                 // the app is installed and its list readable
  std::optional<std::uint64_t> bytes;  // none: never restarted
};
// From the app's "restartAboveMb" (0: never; else at least 256 MiB), or when it has none
// 1.5 GiB on machines with more than 16 GiB of memory (or an unknown amount, `ram` 0), else
// 1 GiB.
RestartCeiling ceiling_of(const std::optional<std::uint64_t>& restart_above_mb, std::uint64_t ram);
RestartCeiling restart_ceiling(shell::App& app, const std::string& id, std::uint64_t ram);

// Whether the scopes (the app's own first, then its extra patterns) hold the address.
bool in_scopes(const std::string& url, const std::vector<std::string>& scopes);

// Closes every sign-in window of the tab, later on the main thread.
void close_popups_of(const std::string& tab);

// What becomes of a window that a page of the app's tab (or of one of its sign-in pop-ups)
// asks for: an outside application's link goes to it; windows without a gesture are blocked
// unless they are sign-in windows or in the app; a sign-in window or one in the app opens as
// a pop-up beside the app; anything else leaves the app. Main thread.
browser::host::WindowAnswer route_window_open(shell::App& app, const std::string& tab, const TabMode& mode,
                                              const std::string& url);

// The data store a tab's session uses: an app tab keeps its cookies in the app's own store,
// or in the browser profile whose sign-ins the app shares. Other sessions are their own.
browser::model::SessionSpec store_session(shell::App& app, const browser::model::SessionSpec& session);
// The sharing key and display name of an app's session, for the browser's agent consent.
std::pair<std::string, std::string> consent_of(shell::App& app, const std::string& id);
// Whether a link clicked in the tab stays in it: the tab is an app's and the address is in the
// app's scopes (wildcard ones included) or is an identity provider's sign-in page.
bool keeps_link(shell::App& app, const browser::model::TabInfo& tab, const std::string& address);

// Opens the app (id, label or name) in `window`: its running tab when it has one (moved
// there with `take`), else a new chromeless tab at the page the user left or the start.
Result<browser::model::TabInfo> open_app_in(shell::App& app, const std::optional<std::string>& window,
                                            std::string_view key, bool take);
// Closes the app's tab; an app that is not running is closed already.
Status close_app(shell::App& app, std::string_view key);
// Sends the app's tab (opened first when the app is not running) to an address.
Result<std::string> navigate_app(shell::App& app, const std::optional<std::string>& window, const std::string& key,
                                 const std::string& address);
// Finds text in the running app's page; `id` must be the app's id.
Result<browser::find::FindResult> find_in_app(shell::App& app, const std::string& id, const std::string& query,
                                              bool backwards);

// Writes a change of the list whose queued write has not started yet (before a quit).
void save_pending_blocking(shell::App& app);

// Works out the badge the app shows from its tab and announces it when it changed.
void refresh_badge(shell::App& app, const std::string& id, const browser::model::TabInfo& tab);

// The head of the page a browser tab shows, read from the live page.
struct LiveHead {
  std::string url;
  std::string html;
  bool local = false;  // the page is on this machine or the local network
};
// Nothing when the tab is gone, its page gives no answer within 5 s or an unreadable one.
std::optional<LiveHead> head_of_tab(shell::App& app, const std::string& tab);

}  // namespace kivo::webapps
