#pragma once
// Browser tabs: opening one (its record and its view over the interface), placing and
// showing it, and closing it.
#include <string>

#include "browser/browser.hpp"

namespace kivo::browser {

// Adds the tab commands to the browser command table.
void tab_commands(shell::CommandTable& table);
// Forgets the tab, destroys its view on the main thread and announces "browser:tab-closed".
// Waits for the main thread: never call it with the state lock held.
Status close_tab(shell::App& app, const std::string& id);

}  // namespace kivo::browser
