#pragma once
// What the command line needs of connecting coding agents: the agents' names, the entry a
// user adds by hand, the text the session-start hook prints and the `agent` verb. The work
// itself is the agents area's; this is the command line's front to it.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/install.hpp"

namespace kivo::control::cli::agents {

using Agent = kivo::agents::install::Agent;

std::optional<Agent> parse_agent(std::string_view name);
std::string_view display_name(Agent agent);
// The entry to add for a manual setup, and one line saying where to add it.
std::pair<std::string, std::string> snippet(Agent agent, const std::string& exe);
// Where this session runs in kivo, from the answer of "state.snapshot".
std::string session_start_text(const std::optional<nlohmann::json>& snapshot, const std::string& cwd,
                               const std::optional<std::string>& role);
// What `session-start` prints in a terminal that is not one of kivo's.
std::string outside_session_text();
// The `agent` verb; answers its exit code.
int agent_cli(const std::vector<std::string>& words, std::ostream& out, std::ostream& err, std::istream& in,
              bool stdin_is_terminal, const std::string& exe, const std::string& cwd);

}  // namespace kivo::control::cli::agents
