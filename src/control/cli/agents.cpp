/*
 * Forwards the command line's agent calls to kivo::agents::install, for names and manual snippets,
 * and to kivo::agents::bridge, for the session texts and the verb itself. No state is kept between
 * calls. Only agent_cli prepares something of its own: the set of paths it searches for agents'
 * programs.
 */
#include "control/cli/agents.hpp"

#include <cstdlib>

#include "agents/bridge.hpp"
#include "control/discovery/discovery.hpp"
#include "platform/utf8.hpp"

namespace kivo::control::cli::agents {

namespace bridge = kivo::agents::bridge;
namespace install = kivo::agents::install;

std::optional<Agent> parse_agent(std::string_view name) { return install::parse(name); }

std::string_view display_name(Agent agent) { return install::name(agent); }

std::pair<std::string, std::string> snippet(Agent agent, const std::string& exe) { return install::snippet(agent, exe); }

std::string session_start_text(const std::optional<nlohmann::json>& snapshot, const std::string& cwd,
                               const std::optional<std::string>& role) {
  return bridge::session_start_text(snapshot, cwd, role);
}

std::string outside_session_text() { return bridge::outside_session_text(); }

int agent_cli(const std::vector<std::string>& words, std::ostream& out, std::ostream& err, std::istream& in,
              bool stdin_is_terminal, const std::string& exe, const std::string& cwd) {
  // The command line finds agents' programs on its own PATH; a PATH that is not valid text
  // counts as an empty one.
  const char* path = std::getenv("PATH");
  // An unset PATH ends up as the same empty text, so from_env gets a real string in each case.
  // PATH is read anew on every call, and the words, streams and terminal flag go on to the bridge
  // unchanged.
  std::string search = path && utf8::valid(path) ? path : "";
  auto paths = install::Paths::from_env(search, discovery::control_dir());
  return bridge::cli(words, out, err, in, stdin_is_terminal, paths, exe, cwd);
}

}  // namespace kivo::control::cli::agents
