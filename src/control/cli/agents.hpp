#pragma once
// What the command line needs of connecting coding agents: the agents' names, the entry a
// user adds by hand, the text the session-start hook prints and the `agent` verb. Until the
// agent installer is part of the build, `agent` only points at `setup`.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::control::cli::agents {

enum class Agent { claude_code, codex, opencode, gemini, cursor, vscode, claude_desktop };

// ASCII case-insensitive: claude, claudecode, claude-code; codex, codex-cli, codex-app,
// codex-desktop; opencode, open-code; gemini, gemini-cli; cursor; code, vscode, vs-code;
// claude-app, claude-desktop.
std::optional<Agent> parse_agent(std::string_view name);
std::string_view display_name(Agent agent);
// The entry to add for a manual setup, and one line saying where to add it.
std::pair<std::string, std::string> snippet(Agent agent, const std::string& exe);
// Where this session runs in kivo, from the answer of "state.snapshot".
std::string session_start_text(const std::optional<nlohmann::json>& snapshot, const std::string& cwd,
                               const std::optional<std::string>& role);
// The `agent` verb; answers its exit code.
int agent_cli(const std::vector<std::string>& words, std::ostream& out, std::ostream& err, std::istream& in,
              bool stdin_is_terminal, const std::string& exe, const std::string& cwd);

}  // namespace kivo::control::cli::agents
