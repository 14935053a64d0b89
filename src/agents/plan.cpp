// What connecting an agent will do, and each agent's status row.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agents/bridge.hpp"
#include "platform/json/exact.hpp"
#include "platform/json/json.hpp"
#include "platform/utf8.hpp"

namespace kivo::agents::bridge {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Follows symbolic links: a link whose target is gone counts as absent. So does a path that stat
// cannot reach, for example below a directory without search permission.
bool present(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// file_step and skill_step compare this form of a path with the paths recorded in the manifest, so
// a change to the conversion also changes which recorded items match.
std::string text(const fs::path& p) {
  return utf8::lossy(p.string());
}

// An unreadable file and unparsable text both give nullopt, which callers take as "nothing known".
// The document may be any JSON type, so callers check is_object() before looking inside.
std::optional<json> json_at(const fs::path& p) {
  auto bytes = install::read_config(p);
  if (!bytes) return std::nullopt;
  auto doc = kivo::json::parse_outside(*bytes);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the order of keys in
// the output.
ojson Plan::to_json() const {
  ojson j;
  j["agent"] = agent;
  j["name"] = name;
  j["mode"] = mode;
  // Set before the loop so that a plan without steps, such as a blocked one, still carries an
  // empty array instead of lacking the key.
  j["steps"] = ojson::array();
  for (const auto& s : steps) {
    ojson step;
    step["action"] = s.action;
    step["target"] = s.target;
    step["what"] = s.what;
    j["steps"].push_back(std::move(step));
  }
  j["notes"] = notes;
  j["restart"] = restart;
  j["backups"] = backups;
  j["blocker"] = blocker ? ojson(*blocker) : ojson(nullptr);
  return j;
}

// Claude Code has a folder of its own and Claude Desktop has none; the other agents share one
// folder under agents_home. That sharing is why skill_step looks through every agent's record.
std::optional<fs::path> skill_dir(const Paths& paths, Agent a) {
  if (a == Agent::ClaudeDesktop) return std::nullopt;
  if (a == Agent::ClaudeCode) return paths.claude_dir / "skills" / "kivo";
  return paths.agents_home / "skills" / "kivo";
}

// Only describes the write. `record` is null when the manifest does not know the agent, and then a
// file already there is taken as the user's.
Step file_step(Agent a, const Paths& paths, const Record* record) {
  const fs::path& file = paths.config_file(a);
  std::string what;
  switch (a) {
    case Agent::Codex: what = "adds [mcp_servers.kivo]: the kivo MCP server for the Codex CLI and app"; break;
    case Agent::OpenCode: what = "adds mcp.kivo: the kivo MCP server"; break;
    case Agent::VsCode: what = "adds servers.kivo: the kivo MCP server"; break;
    default: what = "adds mcpServers.kivo: the kivo MCP server"; break;
  }
  // A file kivo created itself, on an earlier connect, has no copy of the user's to keep: the
  // step says what it was, a new file, rather than claim a backup that was never made.
  bool own = false;
  if (record)
    for (const auto& item : record->items)
      if (auto f = std::get_if<FileItem>(&item); f && f->path == text(file) && f->created && !f->backup) own = true;
  // "(backup kept)" needs a file that exists and is not kivo's own. An absent file reads "(new
  // file)" even when the agent has a record.
  what += present(file) && !own ? " (backup kept)" : " (new file)";
  return {"write", text(file), what};
}

// The target here is a place in the settings, not a file path. plan() does not add this step
// itself.
Step external_step() {
  return {"write", "Settings \u203a Connect agents \u203a \u201cAllow agents outside kivo\u201d",
          "turns it on, so the agent can reach kivo from sessions outside kivo terminals too"};
}

// A returned value is the reason the file cannot be edited; nullopt means the normal file step
// applies. plan() tests only whether there is a value.
std::optional<std::string> read_cfg(const fs::path& path) {
  // A file that cannot be read is no reason to send the user to an install link: the
  // configuration step reports why it cannot be read.
  auto read = install::read_config(path);
  if (!read) return std::nullopt;
  const std::string& bytes = *read;
  // An empty or blank file is not a JSON document but holds nothing to lose, so it is settled
  // before the parser could reject it.
  if (bytes.find_first_not_of(" \t\n\f\r") == std::string::npos) return std::nullopt;
  // Read as the installer reads it: a file it can write back whole keeps its step.
  auto doc = kivo::json::parse_outside_exact(bytes);
  if (doc) return std::nullopt;
  return doc.error();
}

// Turns the user-scope entry into the command that would add it again: command "/opt/kivo" with
// args ["mcp"] gives `claude mcp add --scope user kivo -- /opt/kivo mcp`. Without a string command
// there is nothing to rebuild, hence nullopt.
std::optional<Argv> legacy_claude_entry(const fs::path& claude_json) {
  auto doc = json_at(claude_json);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto servers = doc->find("mcpServers");
  if (servers == doc->end() || !servers->is_object()) return std::nullopt;
  auto kivo = servers->find("kivo");
  if (kivo == servers->end() || !kivo->is_object()) return std::nullopt;
  auto cmd = kivo->find("command");
  if (cmd == kivo->end() || !cmd->is_string()) return std::nullopt;
  Argv out{"claude", "mcp", "add", "--scope", "user", "kivo", "--", cmd->get<std::string>()};
  if (auto args = kivo->find("args"); args != kivo->end() && args->is_array())
    for (const auto& a : *args)
      if (a.is_string()) out.push_back(a.get<std::string>());
  return out;
}

std::optional<Step> skill_step(const Paths& paths, Agent a, const std::map<std::string, Record>& records) {
  auto dir = skill_dir(paths, a);
  if (!dir) return std::nullopt;
  const std::string key = text(*dir);
  bool own = false;
  // With Codex connected first, the shared folder exists when OpenCode is planned; finding it in
  // Codex's record keeps the step from announcing a backup of kivo's own files.
  for (const auto& [id, r] : records)
    for (const auto& item : r.items)
      if (auto d = std::get_if<DirItem>(&item); d && d->path == key) own = true;
  const bool fresh = !present(*dir);
  return Step{"create", text(*dir / "SKILL.md"),
              own || fresh ? "the kivo skill: when and how to use kivo"
                           : "the kivo skill: when and how to use kivo (replaces the folder there; backup kept)"};
}

// Works out the steps without carrying them out; it only reads the manifest and the config files.
// A blocked plan still gets its mode, notes and restart text.
Plan plan(Agent a, const Paths& paths, const std::string& exe) {
  // Without a loadable manifest no agent has a record, so the mode becomes "connect".
  Manifest manifest = Manifest::load(paths).value_or(Manifest{});
  Plan p;
  p.agent = std::string(install::id(a));
  p.name = std::string(install::name(a));
  std::vector<std::string> notes;
  auto add_skill = [&] {
    if (auto s = skill_step(paths, a, manifest.agents)) p.steps.push_back(*s);
  };
  const auto record = manifest.agents.find(p.agent);
  // Points into `manifest`, which must stay alive and unchanged while the steps are built.
  const Record* recorded = record == manifest.agents.end() ? nullptr : &record->second;
  switch (a) {
    case Agent::ClaudeCode:
      // Three outcomes: the command on the PATH leads to the plugin, a config file alone to a
      // direct edit, and neither to a blocker without steps.
      if (paths.which("claude")) {
        const fs::path market = paths.bridge_dir / "claude-marketplace";
        p.steps.push_back({"create", text(market),
                           "the kivo plugin: the kivo MCP server, the kivo skill, and a SessionStart hook that prints "
                           "a few lines only inside kivo"});
        // The target is shown as a shell command, so quoting keeps a folder path with spaces one
        // word.
        p.steps.push_back({"run", "claude plugin marketplace add " + install::shell_quote(text(market)),
                           "registers kivo's local plugin folder with Claude Code"});
        p.steps.push_back({"run", "claude plugin install kivo@kivo", "installs the plugin for all your projects (user scope)"});
        if (record == manifest.agents.end() && legacy_claude_entry(paths.claude_code_config))
          p.steps.push_back({"run", "claude mcp remove --scope user kivo",
                             "replaces the older kivo MCP entry (Remove puts it back)"});
        notes.push_back(fmt::format(
            "If this Claude Code has no plugins, kivo runs `claude mcp add --scope user kivo -- {} mcp` and copies the "
            "skill to {} instead.",
            install::shell_quote(exe), text(paths.claude_dir / "skills/kivo")));
      } else if (present(paths.claude_code_config)) {
        p.steps.push_back(file_step(a, paths, recorded));
        add_skill();
        notes.push_back("The `claude` command was not found on the PATH, so kivo edits Claude Code's config file directly.");
      } else {
        p.blocker = "Claude Code was not found on this computer. Install it, or copy the setup command.";
      }
      break;
    case Agent::Cursor:
    case Agent::VsCode:
      // A config that cannot be written back whole gets an install link in place of the file step,
      // and the break keeps the file step out. Otherwise control falls through to the common
      // steps.
      if (read_cfg(paths.config_file(a))) {
        p.steps.push_back({"open", install::install_link(a, exe).value_or(""),
                           fmt::format("{} asks you to install the kivo MCP server ({} cannot be edited safely)",
                                       install::name(a), text(paths.config_file(a)))});
        add_skill();
        break;
      }
      [[fallthrough]];
    case Agent::Codex:
    case Agent::OpenCode:
    case Agent::Gemini:
      p.steps.push_back(file_step(a, paths, recorded));
      add_skill();
      break;
    case Agent::ClaudeDesktop: p.steps.push_back(file_step(a, paths, recorded)); break;
  }
  if (record == manifest.agents.end()) {
    // The bundle id covers the skill and hook texts. Claude Desktop receives neither, so a
    // recorded Claude Desktop is "again" whatever its bundle.
    p.mode = "connect";
  } else if (a == Agent::ClaudeDesktop || record->second.bundle == bundle_id()) {
    p.mode = "again";
    notes.insert(notes.begin(), "Already up to date: running it again rewrites the same files (backups unchanged).");
  } else {
    p.mode = "update";
    const std::string by =
        record->second.version.empty() ? std::string("an older kivo") : "kivo " + record->second.version;
    notes.insert(notes.begin(),
                 fmt::format("Updates what {} installed to kivo {}: the same steps again. The backups of your own "
                             "files stay, so Remove still puts them back.",
                             by, install::kVersion));
  }
  notes.push_back(
      "Nothing else is changed: no instruction files (CLAUDE.md, AGENTS.md), no project files. Remove undoes exactly "
      "these steps.");
  p.notes = std::move(notes);
  p.restart = restart_text(a);
  p.backups = text(paths.bridge_dir / "backups");
  return p;
}

// An explicit boolean in the settings decides, even when it is false for an installed plugin. The
// list of installed plugins counts only when the settings hold no boolean for it.
bool claude_plugin_on(const Paths& paths) {
  if (auto settings = json_at(paths.claude_dir / "settings.json"); settings && settings->is_object())
    if (auto e = settings->find("enabledPlugins"); e != settings->end() && e->is_object())
      if (auto k = e->find("kivo@kivo"); k != e->end() && k->is_boolean()) return k->get<bool>();
  auto installed = json_at(paths.claude_dir / "plugins/installed_plugins.json");
  if (!installed || !installed->is_object()) return false;
  auto plugins = installed->find("plugins");
  return plugins != installed->end() && plugins->is_object() && plugins->contains("kivo@kivo");
}

std::vector<install::AgentStatus> status_all(const Paths& paths, const std::string& exe) {
  Manifest manifest = Manifest::load(paths).value_or(Manifest{});
  const std::string bundle = bundle_id();
  std::vector<install::AgentStatus> rows;
  for (Agent a : install::kAllAgents) {
    auto row = install::status(a, paths, exe);
    if (auto r = manifest.agents.find(row.id); r != manifest.agents.end()) {
      row.managed = true;
      if (!r->second.version.empty()) row.installed_by = r->second.version;
      // Same rule as in plan(): a row is outdated exactly when the plan's mode would be "update".
      row.outdated = a != Agent::ClaudeDesktop && r->second.bundle != bundle;
    }
    // The plugin's files live in kivo's marketplace folder, so this state replaces what
    // install::status found for connection, hook and skill.
    if (a == Agent::ClaudeCode && claude_plugin_on(paths)) {
      const fs::path dir = plugin_dir(paths.bridge_dir);
      row.connected = true;
      row.via = "plugin";
      row.current = false;
      if (auto mcp = json_at(dir / ".mcp.json"); mcp && mcp->is_object()) {
        const json* cmd = nullptr;
        if (auto s = mcp->find("mcpServers"); s != mcp->end() && s->is_object())
          if (auto k = s->find("kivo"); k != s->end() && k->is_object())
            if (auto c = k->find("command"); c != k->end() && c->is_string()) cmd = &*c;
        // If kivo moved from /old/kivo to /new/kivo, the plugin still starts the old path, so the
        // row is connected but not current. A missing or malformed .mcp.json also leaves it not
        // current.
        row.current = cmd && cmd->get<std::string>() == exe;
      }
      row.hook = present(dir / "hooks/session-start.sh");
      row.skill = present(dir / "skills/kivo/SKILL.md");
    }
    // Runs only if no skill was found so far, so it never turns a true into a false.
    if (!row.skill)
      if (auto dir = skill_dir(paths, a)) row.skill = present(*dir / "SKILL.md");
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kivo::agents::bridge
