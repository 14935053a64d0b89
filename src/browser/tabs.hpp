#pragma once
// Browser tabs: opening one (its record and its view over the interface), placing and
// showing it, and closing it.
#include <string>

#include "browser/browser.hpp"
#include "browser/guard/guard.hpp"

namespace kivo::browser {

// Adds the tab commands to the browser command table.
void tab_commands(shell::CommandTable& table);
// Forgets the tab, destroys its view on the main thread and announces "browser:tab-closed".
// Waits for the main thread: never call it with the state lock held.
Status close_tab(shell::App& app, const std::string& id);
// The user's keyword shortcuts, or the built-in ones when the settings hold no list.
std::vector<guard::Keyword> search_keywords(shell::App& app);
// The address typed text opens: a keyword search, the address itself, or a web search.
Result<std::string> resolve_input(shell::App& app, const std::string& text);

}  // namespace kivo::browser
