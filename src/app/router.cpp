#include "app/router.hpp"

#include "browser/browser.hpp"
#include "commands/core_cmds.hpp"
#include "control/control.hpp"
#include "files/external.hpp"
#include "forge/forge.hpp"
#include "git/git.hpp"
#include "pty/pty.hpp"
#include "updates/updates.hpp"
#include "voice/voice.hpp"
#include "webapps/webapps.hpp"
#include "windows/windows.hpp"
#include "workspaces/workspaces.hpp"

namespace kivo {
namespace router {

Matchers default_matchers() {
  return Matchers{
      .git = &git::handler,
      .pty = &pty::handler,
      .windows = &windows::handler,
      .forge = &forge::handler,
      .browser = &browser::handler,
      .control = &control::handler,
      .voice = &voice::handler,
      .webapps = &webapps::handler,
      .workspaces = &workspaces::handler,
      .updates = &updates::handler,
      .openfile = &openfile::handler,
      .core = &core_cmds::handler,
  };
}

std::vector<Row> make_table(const Matchers& m) {
  return {
      {"git", "git_", {}, m.git},
      {"pty", "pty_", {}, m.pty},
      {"windows", "window_", {"app_menu_items", "app_menu_pick"}, m.windows},
      {"forge", "pr_", {}, m.forge},
      {"browser", "browser_", {}, m.browser},
      {"control", "control_", {}, m.control},
      {"voice", "voice_", {}, m.voice},
      {"webapps", "webapps_", {}, m.webapps},
      {"workspaces", "ws_", {}, m.workspaces},
      {"updates", "updates_", {}, m.updates},
      {"openfile", "openfile_", {}, m.openfile},
      {"core", "", {}, m.core},
  };
}

const Row& row_for(const std::vector<Row>& table, std::string_view name) {
  for (std::size_t i = 0; i + 1 < table.size(); ++i) {
    const Row& row = table[i];
    // Names are compared byte for byte: a prefix test fails for a shorter name.
    if (!row.prefix.empty() && name.starts_with(row.prefix)) return row;
    for (auto exact : row.exact)
      if (name == exact) return row;
  }
  return table.back();
}

bool route(const std::vector<Row>& table, shell::Invocation& invocation) {
  // Only the name is looked at: a command's own readers refuse what they cannot read (a key
  // given twice among them), and a name no group knows is "not found" whatever its arguments.
  const Row& row = row_for(table, invocation.name);
  return row.matcher ? row.matcher(invocation) : false;
}

}  // namespace router

bool route_command(shell::Invocation& invocation) {
  static const std::vector<router::Row> table = router::make_table(router::default_matchers());
  return router::route(table, invocation);
}

}  // namespace kivo
