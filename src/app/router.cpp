#include "app/router.hpp"

#include "platform/shell/args.hpp"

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

namespace {
// The names a group's matcher knows are those of its command table.
template <const shell::CommandTable& (*Table)()>
bool in_table(std::string_view name) {
  return Table().contains(name);
}
}  // namespace

Matchers default_matchers() {
  return Matchers{
      .git = {&git::handler, &in_table<&git::commands>},
      .pty = {&pty::handler, &in_table<&pty::commands>},
      .windows = {&windows::handler, &in_table<&windows::commands>},
      .forge = {&forge::handler, &in_table<&forge::commands>},
      .browser = {&browser::handler, &in_table<&browser::commands>},
      .control = {&control::handler, &in_table<&control::commands>},
      .voice = {&voice::handler, &in_table<&voice::commands>},
      .webapps = {&webapps::handler, &in_table<&webapps::commands>},
      .workspaces = {&workspaces::handler, &in_table<&workspaces::commands>},
      .updates = {&updates::handler, &in_table<&updates::commands>},
      .openfile = {&openfile::handler, &in_table<&openfile::commands>},
      .core = {&core_cmds::handler, &in_table<&core_cmds::commands>},
  };
}

std::vector<Row> make_table(const Matchers& m) {
  return {
      {"git", "git_", {}, m.git.matcher, m.git.knows},
      {"pty", "pty_", {}, m.pty.matcher, m.pty.knows},
      {"windows", "window_", {"app_menu_items", "app_menu_pick"}, m.windows.matcher, m.windows.knows},
      {"forge", "pr_", {}, m.forge.matcher, m.forge.knows},
      {"browser", "browser_", {}, m.browser.matcher, m.browser.knows, true},
      {"control", "control_", {}, m.control.matcher, m.control.knows},
      {"voice", "voice_", {}, m.voice.matcher, m.voice.knows},
      {"webapps", "webapps_", {}, m.webapps.matcher, m.webapps.knows},
      {"workspaces", "ws_", {}, m.workspaces.matcher, m.workspaces.knows},
      {"updates", "updates_", {}, m.updates.matcher, m.updates.knows},
      {"openfile", "openfile_", {}, m.openfile.matcher, m.openfile.knows},
      {"core", "", {}, m.core.matcher, m.core.knows},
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
  const Row& row = row_for(table, invocation.name);
  // Only a known command reads its arguments; an unknown name is answered by its matcher's
  // false, so it is "not found" however its arguments were written.
  if (!row.reads_repeats && !invocation.repeated.empty() && (!row.knows || row.knows(invocation.name)) &&
      args::refuse_repeats(invocation))
    return true;
  return row.matcher ? row.matcher(invocation) : false;
}

}  // namespace router

bool route_command(shell::Invocation& invocation) {
  static const std::vector<router::Row> table = router::make_table(router::default_matchers());
  return router::route(table, invocation);
}

}  // namespace kivo
