#pragma once
// The built-in browser: tabs, profiles and the browser command groups.
#include <string>

#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::browser {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();

// The browser's tabs, profiles and sessions.
struct BrowserState {};

// Adds "headless.memory" to the agent actions (start-up).
void register_agent_actions();

// Closes the browser tabs hosted in a window that is going away.
void release_window(shell::App& app, const std::string& label);

// Loads the browser's stored state once.
inline Status ensure_loaded(shell::App&) { return {}; }

namespace memory {
// Samples the memory of the tabs and web apps; the browser is not built yet.
inline Result<nlohmann::json> refresh(shell::App&) {
  return fail("the browser's memory report is not available in this version");
}
}  // namespace memory

namespace lifecycle {
// One round of the tab lifecycle at a pressure level 0, 1 or 2.
inline void tick(shell::App&, int) {}
}  // namespace lifecycle

// Writes the changed history and the kept tabs' states before a quit; blocks its caller
// (at most about 2 s for the tab states) and reports nothing.
inline void save_all_blocking(shell::App&) {}

}  // namespace kivo::browser
