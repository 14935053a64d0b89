#include "control/cli/agents.hpp"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

namespace kivo::control::cli::agents {
namespace {

using nlohmann::json;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A path is used as it is when every character is safe in a shell word; else single-quoted.
std::string shell_quote(const std::string& text) {
  const bool safe = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ':' || c == '@';
  });
  if (safe && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; })) return text;
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) && c < 0x80) out.push_back(static_cast<char>(c));
    else if (std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
             std::uint8_t(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  if (i + 1 == bytes.size()) {
    auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

std::optional<Agent> parse_agent(std::string_view name) {
  const std::string n = lower(name);
  if (n == "claude" || n == "claudecode" || n == "claude-code") return Agent::claude_code;
  if (n == "codex" || n == "codex-cli" || n == "codex-app" || n == "codex-desktop") return Agent::codex;
  if (n == "opencode" || n == "open-code") return Agent::opencode;
  if (n == "gemini" || n == "gemini-cli") return Agent::gemini;
  if (n == "cursor") return Agent::cursor;
  if (n == "code" || n == "vscode" || n == "vs-code") return Agent::vscode;
  if (n == "claude-app" || n == "claude-desktop") return Agent::claude_desktop;
  return std::nullopt;
}

std::string_view display_name(Agent agent) {
  switch (agent) {
    case Agent::claude_code: return "Claude Code";
    case Agent::codex: return "Codex (CLI and app)";
    case Agent::opencode: return "OpenCode";
    case Agent::gemini: return "Gemini CLI";
    case Agent::cursor: return "Cursor";
    case Agent::vscode: return "VS Code";
    case Agent::claude_desktop: return "Claude desktop";
  }
  return "";
}

std::pair<std::string, std::string> snippet(Agent agent, const std::string& exe) {
  const json servers = {{"mcpServers", {{"kivo", {{"args", json::array({"mcp"})}, {"command", exe}}}}}};
  switch (agent) {
    case Agent::claude_code:
      return {fmt::format("claude mcp add --scope user kivo -- {} mcp", shell_quote(exe)),
              "Run in a terminal (adds kivo for all your projects)."};
    case Agent::codex:
      return {fmt::format("[mcp_servers.kivo]\ncommand = {}\nargs = [\"mcp\"]\nenv_vars = [\"KIVO_CONTROL_SOCKET\", "
                          "\"KIVO_CONTROL_TOKEN\", \"KIVO_ROLE\"]\n",
                          json(exe).dump()),
              "Add to ~/.codex/config.toml (the Codex CLI and the Codex app share it). Keep `env_vars`: Codex clears "
              "the environment of MCP servers."};
    case Agent::opencode:
      return {json{{"$schema", "https://opencode.ai/config.json"},
                   {"mcp", {{"kivo", {{"command", json::array({exe, "mcp"})}, {"enabled", true}, {"type", "local"}}}}}}
                  .dump(2),
              "Merge into ~/.config/opencode/opencode.json."};
    case Agent::gemini: return {servers.dump(2), "Merge into ~/.gemini/settings.json."};
    case Agent::cursor: {
      const std::string config = json{{"args", json::array({"mcp"})}, {"command", exe}}.dump();
      return {"cursor://anysphere.cursor-deeplink/mcp/install?name=kivo&config=" + percent_encode(base64(config)),
              "Open this link: Cursor asks to install the kivo MCP server."};
    }
    case Agent::vscode:
      return {"vscode:mcp/install?" +
                  percent_encode(json{{"args", json::array({"mcp"})}, {"command", exe}, {"name", "kivo"}}.dump()),
              "Open this link: VS Code asks to install the kivo MCP server."};
    case Agent::claude_desktop:
      return {servers.dump(2),
              "Merge into claude_desktop_config.json (Claude \u203a Settings \u203a Developer \u203a Edit Config), then "
              "restart Claude."};
  }
  return {};
}

std::string session_start_text(const std::optional<json>& snapshot, const std::string& cwd,
                               const std::optional<std::string>& role) {
  const json* terminal = nullptr;
  std::optional<std::string> workspace;
  if (snapshot && snapshot->is_object()) {
    const json& s = *snapshot;
    if (auto t = s.find("callerTerminal"); t != s.end() && t->is_string())
      if (auto list = s.find("terminals"); list != s.end() && list->is_array())
        for (const auto& item : *list)
          if (item.is_object() && item.contains("id") && item["id"] == *t) {
            terminal = &item;
            break;
          }
    if (auto w = s.find("callerWorkspace"); w != s.end() && w->is_object())
      if (auto n = w->find("name"); n != w->end() && n->is_string() && !n->get_ref<const std::string&>().empty())
        workspace = n->get<std::string>();
  }
  auto nonempty = [&](const char* key) -> std::optional<std::string> {
    if (!terminal) return std::nullopt;
    auto it = terminal->find(key);
    if (it == terminal->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  std::vector<std::string> parts;
  if (workspace) parts.push_back(fmt::format("workspace {}", json(*workspace).dump()));
  parts.push_back(fmt::format("project {}", nonempty("root").value_or(cwd)));
  if (auto title = nonempty("title"); title && terminal->contains("id") && (*terminal)["id"].is_string())
    parts.push_back(fmt::format("terminal {} ({})", json(*title).dump(), (*terminal)["id"].get<std::string>()));
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
  std::string text = fmt::format("This terminal runs inside kivo, the user's IDE ({}).\n", joined);
  text +=
      "The `kivo` CLI and the kivo MCP tools control the user's terminals, boards, built-in browser (screenshots, "
      "console, network), git and pull requests.\n"
      "`kivo guide` prints a short reference; `kivo state.snapshot` shows what is open.\n"
      "Views you open in kivo appear in the background; do not move the user's focus unless asked.\n";
  if (role && *role == "orchestrator")
    text += "You are the kivo orchestrator: run tasks in other kivo terminals (`kivo terminal.create`), follow them "
            "and report back.\n";
  return text;
}

int agent_cli(const std::vector<std::string>&, std::ostream&, std::ostream& err, std::istream&, bool,
              const std::string&, const std::string&) {
  err << "kivo: connecting agents from the command line is not in this build yet; `kivo setup <agent>` prints what "
         "to add by hand.\n";
  return 1;
}

}  // namespace kivo::control::cli::agents
