#pragma once
// Browser tabs: opening one (its record and its view over the interface), placing and
// showing it, and closing it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.hpp"
#include "browser/guard/guard.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::browser {

// Adds the tab commands to the browser command table.
void tab_commands(shell::CommandTable& table);
// Adds the command that reopens the views' tabs, asleep, after a restart.
void restore_commands(shell::CommandTable& table);
// The user's keyword shortcuts, or the built-in ones when the settings hold no list.
std::vector<guard::Keyword> search_keywords(shell::App& app);
// The address typed text opens: a keyword search, the address itself, or a web search.
Result<std::string> resolve_input(shell::App& app, const std::string& text);
// Closes the tab on someone's behalf: saves its state while it has one, forgets it with the
// closing record, destroys its view and lets its container go when no tab uses it any more
// (deleting its data when it was a window's guest run that is over).
Status close_tab_as(shell::App& app, const std::string& id, const tabstate::Closing& closing);
// Whether `key` names the container of a window's guest run that has ended (lock held).
bool window_run_ended(const Inner& in, std::string_view key);
// Takes the tab out of the browser state: its waiting page calls fail with "the tab was
// closed", its load waits end, and its saved record (not for a clean session) is marked
// closed. Gives the record taken, or none. Never call it with the state lock held.
std::optional<TabRec> forget_tab_as(shell::App& app, const std::string& id, const tabstate::Closing& closing);
// Mutes (true) or unmutes (false) the tab's sound, camera and microphone; absent ones stay.
// Answers the tab's record afterwards.
Result<model::TabInfo> set_tab_media(shell::App& app, const std::string& id, std::optional<bool> audio,
                                     std::optional<bool> camera, std::optional<bool> microphone);
// The description of a new view for the tab's record (lock held): what waking builds, with
// the web-app mode asked for beforehand (`tab_mode_of`, without the lock).
host::NewTab new_view_for(shell::App& app, const Inner& in, const TabRec& rec, std::optional<model::TabMode> mode);
// The web-app mode of a tab of `session`, asked of the web-app runtime: never with the
// browser's lock held, since the runtime's lock comes first.
std::optional<model::TabMode> tab_mode_of(shell::App& app, const model::SessionSpec& session);
// Gives a new view its web-app mode: the app's page scripts and its window routing.
void with_mode(shell::App& app, host::NewTab& tab, std::optional<model::TabMode> mode);
// Changes the tab's record under the lock (an address never keeps a password) and then
// announces it; a tab that has gone meanwhile is skipped.
void update_tab(shell::App& app, const std::string& id, const std::function<void(TabRec&)>& change);
// The same, announcing the record also when the change left it as it was: what a caller that
// asked for the change waits to hear.
void publish_tab(shell::App& app, const std::string& id, const std::function<void(TabRec&)>& change);
// Gives the tab the page's title, cut to the length a tab keeps.
void set_tab_title(shell::App& app, const std::string& id, std::string_view title);

// The failure text of a load the user or an agent stopped; never shown on the tab.
inline constexpr const char* kLoadStopped = "the load was stopped";
// Ends the tab's load as a failure with `text`, from a task of its own that returns at once:
// once the view has settled, a page it still shows wins over the text, the failure is kept
// for agents that waited on the load, and every waiter of the tab is released.
void on_load_failed(shell::App& app, const std::string& id, std::string text);
// Stops the tab's view; a load that was running ends as "the load was stopped".
Status stop_load(shell::App& app, const std::string& id);

}  // namespace kivo::browser
