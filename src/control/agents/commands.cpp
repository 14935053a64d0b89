#include "control/agents/commands.hpp"

#include <map>

#include <fmt/format.h>

#include "agents/bridge.hpp"
#include "control/control.hpp"
#include "control/core/terminal_env.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"

namespace kivo::control::agent_commands {

namespace bridge = kivo::agents::bridge;
namespace install = kivo::agents::install;
using json = nlohmann::json;

namespace {

// The file locations of one command.
install::Paths agent_paths(shell::Invocation& call) {
  return install::Paths::for_user(call.app->state<ControlState>().dir);
}

std::optional<install::Agent> agent_of(shell::Invocation& call) {
  auto name = args::required<std::string>(call, "agent");
  if (args::rejected(call, name)) return std::nullopt;
  auto agent = install::parse(*name);
  if (!agent) call.responder->reject(fmt::format("unknown agent {}", *name));
  return agent;
}

json plain(const nlohmann::ordered_json& j) { return json::parse(j.dump()); }

void agents(shell::Invocation& call) {
  auto rows = bridge::status_all(agent_paths(call), cli_command_path());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : rows) list.push_back(r.to_json());
  call.responder->resolve(plain(list));
}

void plan(shell::Invocation& call) {
  auto agent = agent_of(call);
  if (!agent) return;
  auto paths = agent_paths(call);
  const bool external = call.app->state<ControlState>().config_copy().external;
  auto p = bridge::plan(*agent, paths, cli_command_path());
  if (!external && !p.blocker) p.steps.push_back(bridge::external_step());
  call.responder->resolve(plain(p.to_json()));
}

void setup(shell::Invocation& call) {
  auto agent = agent_of(call);
  if (!agent) return;
  auto done = bridge::setup(*agent, agent_paths(call), cli_command_path());
  if (!done) return call.responder->reject(done.error());
  auto& st = call.app->state<ControlState>();
  bool was_on = false;
  Config copy;
  {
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
      return call.responder->reject(saved.error());
    }
    apply_external(*call.app);
    call.app->emit("control:config", json::parse(copy.to_json().dump()));
    done->message += " \"Allow agents outside kivo\" is now on.";
  }
  call.responder->resolve(plain(done->to_json()));
}

void remove(shell::Invocation& call) {
  auto agent = agent_of(call);
  if (!agent) return;
  auto done = bridge::remove(*agent, agent_paths(call));
  if (!done) return call.responder->reject(done.error());
  call.responder->resolve(*done);
}

void init_repo(shell::Invocation& call) {
  auto root = args::required<std::string>(call, "root");
  if (args::rejected(call, root)) return;
  auto remove_flag = args::required<bool>(call, "remove");
  if (args::rejected(call, remove_flag)) return;
  auto dry = args::required<bool>(call, "dryRun");
  if (args::rejected(call, dry)) return;
  auto done = bridge::init_repo(*root, *remove_flag, *dry);
  if (!done) return call.responder->reject(done.error());
  call.responder->resolve(*done);
}

using Body = void (*)(shell::Invocation&);

// Every one of them reads files or runs agents' programs: all run on the blocking pool.
const std::map<std::string, Body, std::less<>>& commands() {
  static const std::map<std::string, Body, std::less<>> table = {
      {"control_agents", agents},
      {"control_agent_plan", plan},
      {"control_agent_setup", setup},
      {"control_agent_remove", remove},
      {"control_agent_init_repo", init_repo},
  };
  return table;
}

}  // namespace

bool handler(shell::Invocation& call) {
  auto it = commands().find(call.name);
  if (it == commands().end()) return false;
  runtime::spawn_blocking([call, body = it->second]() mutable { body(call); });
  return true;
}

}  // namespace kivo::control::agent_commands
