/*
 * Answers the five agent connection commands by handing the user's agent file locations to the
 * bridge functions and turning what they return into replies. A body that takes arguments checks
 * them first, so a bad one ends the command before the bridge is called. Connecting an agent also
 * turns on the shared external setting in ControlState, which is guarded by its mutex, saved and
 * then announced. The project note relies on AppState instead, to learn which projects the calling
 * window holds. The table at the end ties command names to bodies.
 */
#include "control/agents/commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "agents/bridge.hpp"
#include "control/control.hpp"
#include "control/core/terminal_env.hpp"
#include "files/app_state.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"

namespace kivo::control::agent_commands {

namespace bridge = kivo::agents::bridge;
namespace install = kivo::agents::install;
using json = nlohmann::json;
using shell::Invocation;
using shell::Reply;

namespace {

// The file locations of one command.
install::Paths agent_paths(const Invocation& call) {
  return install::Paths::for_user(call.app->state<ControlState>().dir);
}

// An unknown name becomes an error that quotes it, so callers can use the agent without another
// check.
Result<install::Agent> agent_of(const Invocation& call) {
  auto name = TRY(args::required<std::string>(call, "agent"));
  auto agent = install::parse(name);
  if (!agent) return fail(fmt::format("unknown agent {}", name));
  return *agent;
}

Result<Reply> agents(const Invocation& call) {
  auto rows = bridge::status_all(agent_paths(call), cli_command_path());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : rows) list.push_back(r.to_json());
  return shell::ordered_reply(list);
}

Result<Reply> plan(const Invocation& call) {
  auto agent = TRY(agent_of(call));
  auto paths = agent_paths(call);
  const bool external = call.app->state<ControlState>().config_copy().external;
  auto p = bridge::plan(agent, paths, cli_command_path());
  // The extra step is added only while the setting is off; a plan with a blocker is answered
  // without it.
  if (!external && !p.blocker) p.steps.push_back(bridge::external_step());
  return shell::ordered_reply(p.to_json());
}

Result<Reply> setup(const Invocation& call) {
  auto agent = TRY(agent_of(call));
  // Connecting comes first: if it fails, the command returns here and the setting is left alone.
  auto done = TRY(bridge::setup(agent, agent_paths(call), cli_command_path()));
  auto& st = call.app->state<ControlState>();
  bool was_on = false;
  Config copy;
  {
    // The old value, the change and the copy share one lock, so the copy matches what was set.
    // Saving uses the copy after the lock is released.
    std::lock_guard lock(st.config_mutex);
    was_on = st.config.external;
    st.config.external = true;
    copy = st.config;
  }
  if (!was_on) {
    if (auto saved = save_config(st.dir, copy); !saved) {
      // The setting stays as it was on disk; memory follows the file.
      std::lock_guard lock(st.config_mutex);
      st.config.external = false;
      return fail(saved.error());
    }
    // Reached only after going from off to on and a successful save; if the setting was already
    // on, nothing is applied or emitted again.
    apply_external(*call.app);
    call.app->emit_ordered("control:config", copy.to_json());
    done.message += " \"Allow agents outside kivo\" is now on.";
  }
  return shell::ordered_reply(done.to_json());
}

// Does not turn the external setting back off.
Result<Reply> remove(const Invocation& call) {
  auto agent = TRY(agent_of(call));
  return json(TRY(bridge::remove(agent, agent_paths(call))));
}

Result<Reply> init_repo(const Invocation& call) {
  auto root = TRY(args::required<std::string>(call, "root"));
  auto remove_flag = TRY(args::required<bool>(call, "remove"));
  auto dry = TRY(args::required<bool>(call, "dryRun"));
  // The note goes only into a project this window has open: a page must not name any
  // folder on the disk and have an "AGENTS.md" written there.
  auto projects = call.app->try_state<AppState>();
  // Without an AppState the list is empty, so any root is refused as not open.
  const auto held = projects ? projects->roots_held_by(call.window) : std::vector<std::string>{};
  auto it = std::find_if(held.begin(), held.end(), [&](const std::string& r) { return paths::same_components(r, root); });
  if (it == held.end()) return fail(fmt::format("project not open: {}", root));
  return json(TRY(bridge::init_repo(*it, remove_flag, dry)));
}

}  // namespace

// Every one of them reads files or runs agents' programs: all run on the blocking pool, and
// one that throws still answers.
const shell::CommandTable& commands() {
  static const shell::CommandTable table = {
      {"control_agents", {guarded<&agents>, shell::Place::Blocking}},
      {"control_agent_plan", {guarded<&plan>, shell::Place::Blocking}},
      {"control_agent_setup", {guarded<&setup>, shell::Place::Blocking}},
      {"control_agent_remove", {guarded<&remove>, shell::Place::Blocking}},
      {"control_agent_init_repo", {guarded<&init_repo>, shell::Place::Blocking}},
  };
  return table;
}

}  // namespace kivo::control::agent_commands
