#pragma once
// One fuzz input through `kivo agent setup` on an agent's configuration file: the first byte
// picks the agent, the rest is the file the user already has. The installer connects kivo,
// then disconnects it again, in a private folder. Whatever the file holds, a file it cannot
// edit safely must be left byte for byte as it was; one it edits must then name kivo's
// server, keep every other setting, and lose kivo's entry again on disconnecting.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/install.hpp"
#include "platform/json/exact.hpp"
#include "platform/json/json.hpp"
#include "scratch.hpp"

namespace kivo::fuzz {

inline constexpr const char* kFuzzExe = "/opt/kivo/bin/kivo";

inline const std::filesystem::path& agent_folder() {
  static const Scratch dir("kivo-agent-fuzz");
  return dir.path();
}

inline std::optional<std::string> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The user's settings: the value without kivo's member of `container`, and without the
// container itself once it is empty (the installer makes it and takes it away again).
inline nlohmann::json settings_of(nlohmann::json v, const std::string& container) {
  if (!v.is_object()) return v;
  auto it = v.find(container);
  if (it != v.end() && it->is_object()) {
    it->erase("kivo");
    if (it->empty()) v.erase(it);
  }
  v.erase("$schema");
  return v;
}

// A file's value as the installer reads it, every number exact; nothing when it is no JSON.
inline std::optional<nlohmann::json> exact_json(std::string_view text) {
  auto v = kivo::json::parse_outside_exact(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

inline std::optional<std::string> agent_config_input(std::string_view data) {
  namespace in = agents::install;
  using in::Agent;
  if (data.empty()) return std::nullopt;
  static constexpr Agent kAgents[] = {Agent::Codex, Agent::Gemini, Agent::Cursor, Agent::VsCode, Agent::ClaudeDesktop,
                                      Agent::OpenCode, Agent::ClaudeCode};
  const Agent agent = kAgents[static_cast<unsigned char>(data[0]) % std::size(kAgents)];
  data.remove_prefix(1);
  const auto& dir = agent_folder();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
  in::Paths paths;
  paths.claude_code_config = dir / "claude.json";
  paths.codex_config = dir / "codex" / "config.toml";
  paths.opencode_config = dir / "opencode" / "opencode.json";
  paths.claude_desktop_config = dir / "Claude" / "claude_desktop_config.json";
  paths.gemini_config = dir / "gemini" / "settings.json";
  paths.cursor_config = dir / "cursor" / "mcp.json";
  paths.vscode_config = dir / "Code" / "User" / "mcp.json";
  paths.claude_dir = dir / "claude";
  paths.agents_home = dir / "agents";
  paths.bridge_dir = dir / "bridge";
  paths.control_dir = dir / "control";
  paths.backups = false;
  const auto& file = paths.config_file(agent);
  std::filesystem::create_directories(file.parent_path(), ec);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  (void)in::status(agent, paths, kFuzzExe);
  const std::string container = agent == Agent::OpenCode ? "mcp" : agent == Agent::VsCode ? "servers" : "mcpServers";

  auto done = in::install(agent, paths, kFuzzExe);
  auto after = file_bytes(file);
  if (!done) {
    if (!after || *after != data) return "a refused file that changed: " + done.error();
    return std::nullopt;
  }
  auto st = in::status(agent, paths, kFuzzExe);
  if (!st.connected || !st.current) return "a file that does not name kivo after connecting";
  std::optional<nlohmann::json> before_json;
  if (agent != Agent::Codex && !data.empty()) {
    // Numbers are compared as written: the file is written whole, and a number must come
    // back as the same number, not the nearest one a double holds.
    before_json = exact_json(data);
    auto a = exact_json(*after);
    if (!a) return "a connected file that is no JSON";
    if (before_json && settings_of(*before_json, container) != settings_of(*a, container))
      return "a connected file that lost a setting";
  }
  auto undone = in::uninstall(agent, paths);
  if (!undone) return "a connected file that cannot be disconnected: " + undone.error();
  if (*undone != "Disconnected.") return "a connected file that was not disconnected: " + *undone;
  if (in::status(agent, paths, kFuzzExe).connected) return "a file that still names kivo after disconnecting";
  if (before_json) {
    auto final_text = file_bytes(file);
    auto f = final_text ? exact_json(*final_text) : std::nullopt;
    if (!f) return "a disconnected file that is no JSON";
    if (settings_of(*before_json, container) != settings_of(*f, container)) return "a disconnected file that lost a setting";
  }
  return std::nullopt;
}

}  // namespace kivo::fuzz
