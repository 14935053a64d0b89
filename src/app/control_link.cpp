#include "app/control_link.hpp"

#include "browser/browser.hpp"
#include "browser/profile_cmds.hpp"
#include "control/control.hpp"
#include "pty/pty.hpp"
#include "updates/updates.hpp"
#include "windows/windows.hpp"
#include "workspaces/workspaces.hpp"

namespace kivo {

void register_agent_actions() {
  control::register_agent_actions();
  updates::register_agent_actions();
  browser::register_agent_actions();
  // A removed browser profile leaves the workspaces that opened their links in it.
  browser::set_profile_forget(workspaces::forget_browser_profile);
  // A tab opened with no session of its own takes the profile of the workspace its window shows.
  browser::set_window_profile(workspaces::browser_profile_of_window);
  // Links other programs handed over go to the window the user was in last.
  browser::set_front_window(windows::front_window);
}

control::Links control_links() {
  control::Links links;
  links.terminal_owner = [](shell::App& app,
                            const std::string& session) -> std::optional<control::Links::TerminalOwner> {
    auto ptys = app.try_state<pty::PtyState>();
    if (!ptys) return std::nullopt;
    auto owner = ptys->owner_of(session);
    if (!owner) return std::nullopt;
    return control::Links::TerminalOwner{owner->window, owner->open};
  };
  links.is_view_window = [](shell::App& app, const std::string& label) { return workspaces::is_satellite(app, label); };
  links.agent_actions = register_agent_actions;
  return links;
}

}  // namespace kivo
