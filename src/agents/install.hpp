#pragma once
// The seven coding agents kivo connects to, where each keeps its configuration, and the
// installer that puts kivo's MCP server entry ("kivo") into those files and takes it out
// again. Everything here edits the user's files as data: only kivo's own entry changes,
// files that are not plain JSON or TOML are refused, and rewrites are atomic and keep the
// file's permission bits.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::agents::install {

using Text = std::expected<std::string, std::string>;
using Done = std::expected<void, std::string>;

// The application version that connected entries and records carry.
inline constexpr std::string_view kVersion = "1.1.3";
// OpenCode's published configuration schema.
inline constexpr std::string_view kOpenCodeSchema = "https://opencode.ai/config.json";
// Host of Cursor's deep-link handler for installing an MCP server.
inline constexpr std::string_view kCursorLinkHost = "anysphere.cursor-deeplink";

enum class Agent { ClaudeCode, Codex, OpenCode, Gemini, Cursor, VsCode, ClaudeDesktop };

inline constexpr Agent kAllAgents[] = {Agent::ClaudeCode, Agent::Codex,  Agent::OpenCode,     Agent::Gemini,
                                       Agent::Cursor,     Agent::VsCode, Agent::ClaudeDesktop};

// ASCII letters folded to lower case, nothing trimmed; the whole name must match.
std::optional<Agent> parse(std::string_view name);
std::string_view id(Agent agent);
std::string_view name(Agent agent);
// The agent's own command-line program, or nothing (Cursor, VS Code, Claude desktop).
std::optional<std::string_view> command(Agent agent);

// Every file location of one operation, built once and then only read.
struct Paths {
  std::filesystem::path claude_code_config;
  std::filesystem::path codex_config;
  std::filesystem::path opencode_config;
  std::filesystem::path claude_desktop_config;
  std::filesystem::path gemini_config;
  std::filesystem::path cursor_config;
  std::filesystem::path vscode_config;
  std::filesystem::path claude_dir;
  std::filesystem::path agents_home;
  std::filesystem::path bridge_dir;
  std::filesystem::path control_dir;
  std::string search_path;
  std::vector<std::filesystem::path> app_dirs;
  bool backups = true;

  // From HOME, CLAUDE_CONFIG_DIR, CODEX_HOME, XDG_CONFIG_HOME and GEMINI_CLI_HOME; the
  // search path and the control directory come from the caller. Never fails.
  static Paths from_env(std::string search_path, std::filesystem::path control_dir);
  // The same with the login shell's tool path, which finds the agents' programs as it does
  // every other tool kivo runs.
  static Paths for_user(std::filesystem::path control_dir);
  const std::filesystem::path& config_file(Agent agent) const;
  // The first regular file `name` in an absolute directory of the search path. Relative
  // entries are skipped, so a project folder can never plant a program that kivo runs.
  std::optional<std::filesystem::path> which(std::string_view program) const;
  bool has_app(std::string_view app) const;
};

// One agent's status row.
struct AgentStatus {
  std::string id;
  std::string name;
  bool installed = false;
  bool connected = false;
  bool current = false;
  std::string config_path;
  std::string snippet;
  std::string snippet_hint;
  std::optional<std::string> program;
  bool managed = false;
  bool skill = false;
  bool hook = false;
  std::string via;
  std::optional<std::string> installed_by;
  bool outdated = false;

  nlohmann::ordered_json to_json() const;
};

// The base status of one agent, from its own configuration only. Never fails.
AgentStatus status(Agent agent, const Paths& paths, const std::string& exe);
// Puts kivo's entry into the agent's configuration; answers the confirmation.
Text install(Agent agent, const Paths& paths, const std::string& exe);
// Takes kivo's entry out; answers "Disconnected." or "kivo was not connected.".
Text uninstall(Agent agent, const Paths& paths);

// JSON configuration files.
// Whether a link in the file's place is followed to its target.
enum class Follow { Yes, No };
// A configuration file's bytes: a regular file only (a link to one is followed unless `follow`
// says No, when a link fails with ELOOP), read whole. On failure `error` holds the
// reason and errno its code (ENOENT: missing).
std::optional<std::string> read_config(const std::filesystem::path& path, std::string* error = nullptr,
                                       Follow follow = Follow::Yes);
// A configuration's value, nothing when the file does not exist; a number the JSON library
// cannot hold as written is kept as its text (platform/json/exact.hpp), so that the file
// written back whole keeps every value.
std::expected<std::optional<nlohmann::json>, std::string> read_json(const std::filesystem::path& path);
Done merge_json(const std::filesystem::path& path, const std::string& container, const nlohmann::json& entry,
                bool create, bool backup);
std::expected<bool, std::string> remove_json(const std::filesystem::path& path, const std::string& container,
                                             bool backup);
Done write_with_backup(const std::filesystem::path& path, std::string_view bytes, bool backup);
std::optional<std::string> json_server_command(const nlohmann::json& value, const std::string& container);
// Two-space indent, members in byte order, UTF-8 left as it is (only the quotation mark, the
// reverse solidus and control characters escaped), a number kept as its text written as it.
std::string pretty(const nlohmann::json& value);

// Codex's TOML block.
std::string forward_env_toml();
std::string toml_entry(const std::string& exe);
std::optional<std::pair<std::size_t, std::size_t>> toml_block(std::string_view text);
// error: the reader's message; value: none (no server kivo) or its command ("" when not a string).
std::expected<std::optional<std::string>, std::string> toml_kivo(std::string_view text);
Text codex_without_kivo(std::string_view text, const std::string& path, std::string_view verb);

// Manual setup text and install links.
std::pair<std::string, std::string> snippet(Agent agent, const std::string& exe);
std::optional<std::string> install_link(Agent agent, const std::string& exe);
std::string percent_encode(std::string_view text);
std::string shell_quote(std::string_view text);

}  // namespace kivo::agents::install
