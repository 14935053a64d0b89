#pragma once
// Browser tabs: opening one (its record and its view over the interface), placing and
// showing it, and closing it.
#include <string>

#include "browser/browser.hpp"

namespace kivo::browser {

// Adds the tab commands to the browser command table.
void tab_commands(shell::CommandTable& table);

}  // namespace kivo::browser
