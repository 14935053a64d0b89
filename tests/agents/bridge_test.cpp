// Plans, status rows, connecting and removing agents over fixture homes, with stand-in
// agent programs on the search path.
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "../support/files.hpp"

namespace kivo::agents::testing {
namespace {

using install::Agent;
using json = nlohmann::json;
namespace bridge = kivo::agents::bridge;

// A `claude` that answers like the real program: plugin commands succeed and record the
// plugin as installed in Claude Code's own folder; `mcp remove` takes a user-level entry
// out of ".claude.json" and fails when there is none.
constexpr const char* kClaudeBody = R"(case "$1 $2" in
  "plugin install") mkdir -p "$HOME/.claude/plugins"; echo '{"plugins":{"kivo@kivo":[{}]}}' > "$HOME/.claude/plugins/installed_plugins.json"; echo "Installed kivo@kivo";;
  "plugin uninstall") rm -f "$HOME/.claude/plugins/installed_plugins.json";;
  "mcp remove") grep -q '"kivo"' "$HOME/.claude.json" 2>/dev/null && { echo '{}' > "$HOME/.claude.json"; exit 0; }
                echo "No MCP server found with name: kivo" >&2; exit 1;;
esac
exit 0)";

// A home where every agent looks installed and holds a configuration of the user's.
void seed_all(AgentHome& h, const install::Paths& p) {
  spit(p.claude_code_config, R"({"numStartups": 3})", 0600);
  spit(p.codex_config, "model = \"o3\"\n", 0640);
  spit(p.opencode_config, R"({"theme": "dark"})");
  spit(p.gemini_config, R"({"mcpServers": {"fs": {"command": "mcp-fs"}}})");
  spit(p.cursor_config, "");
  spit(p.vscode_config, R"({"servers": {}, "inputs": []})", 0600);
  spit(p.claude_desktop_config, R"({"mcpServers": {}})");
  (void)h;
}

TEST_F(AgentHome, StatusAndPlansOfTheSevenAgentsInAnEmptyHome) {
  auto p = paths();
  auto rows = bridge::status_all(p, exe);
  ASSERT_EQ(rows.size(), 7u);
  const char* ids[] = {"claude-code", "codex", "opencode", "gemini", "cursor", "vscode", "claude-desktop"};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(rows[i].id, ids[i]);
    EXPECT_FALSE(rows[i].installed || rows[i].connected || rows[i].current || rows[i].managed || rows[i].skill);
    EXPECT_EQ(rows[i].via, "");
    EXPECT_EQ(rows[i].program.has_value(), i < 4);
  }
  struct Expect {
    Agent agent;
    std::vector<std::string> actions;
    bool blocked;
  } table[] = {
      {Agent::ClaudeCode, {}, true},
      {Agent::Codex, {"write", "create"}, false},
      {Agent::OpenCode, {"write", "create"}, false},
      {Agent::Gemini, {"write", "create"}, false},
      {Agent::Cursor, {"write", "create"}, false},
      {Agent::VsCode, {"write", "create"}, false},
      {Agent::ClaudeDesktop, {"write"}, false},
  };
  for (const auto& e : table) {
    auto plan = bridge::plan(e.agent, p, exe);
    std::vector<std::string> actions;
    for (const auto& s : plan.steps) actions.push_back(s.action);
    EXPECT_EQ(actions, e.actions) << plan.agent;
    EXPECT_EQ(plan.blocker.has_value(), e.blocked) << plan.agent;
    EXPECT_EQ(plan.mode, "connect");
    EXPECT_EQ(plan.notes.back().substr(0, 22), "Nothing else is change");
    EXPECT_EQ(plan.backups, (p.bridge_dir / "backups").string());
  }
}

TEST_F(AgentHome, ClaudeCodePlanFollowsItsProgramAndOlderEntry) {
  auto p = paths();
  spit(p.claude_code_config, R"({"mcpServers": {"kivo": {"command": "/old/kivo", "args": ["mcp", 3]}}})");
  auto without = bridge::plan(Agent::ClaudeCode, p, exe);
  ASSERT_EQ(without.steps.size(), 2u);
  EXPECT_EQ(without.steps[0].action, "write");
  EXPECT_EQ(without.steps[1].target, (p.claude_dir / "skills/kivo/SKILL.md").string());
  program("claude", kClaudeBody);
  auto with = bridge::plan(Agent::ClaudeCode, p, exe);
  ASSERT_EQ(with.steps.size(), 4u);
  EXPECT_EQ(with.steps[3].target, "claude mcp remove --scope user kivo");
  EXPECT_EQ(bridge::legacy_claude_entry(p.claude_code_config),
            (bridge::Argv{"claude", "mcp", "add", "--scope", "user", "kivo", "--", "/old/kivo", "mcp"}));
}

TEST_F(AgentHome, CursorWithCommentsPlansTheInstallLink) {
  auto p = paths();
  spit(p.cursor_config, "{ /* mine */ }");
  auto plan = bridge::plan(Agent::Cursor, p, exe);
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_EQ(plan.steps[0].action, "open");
  EXPECT_TRUE(plan.steps[0].target.starts_with("cursor://"));
  auto done = bridge::setup(Agent::Cursor, p, exe);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->link.has_value());
  EXPECT_EQ(slurp(p.cursor_config), "{ /* mine */ }");
}

// A configuration that cannot be read is planned as the write it would be; the connect then
// says why it cannot read it, rather than handing out an install link.
TEST_F(AgentHome, AnUnreadableEditorConfigurationIsPlannedAsAWrite) {
  auto p = paths();
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a folder", [](const fs::path& f) { fs::create_directories(f); }},
      {"a fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
  };
  for (Agent agent : {Agent::Cursor, Agent::VsCode}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(install::id(agent)) + ", " + c.name);
      const fs::path& file = p.config_file(agent);
      std::error_code ec;
      fs::remove_all(file, ec);
      fs::create_directories(file.parent_path());
      c.make(file);
      EXPECT_EQ(bridge::read_cfg(file), std::nullopt);
      auto plan = bridge::plan(agent, p, exe);
      ASSERT_EQ(plan.steps.size(), 2u);
      EXPECT_EQ(plan.steps[0].action, "write");
      EXPECT_EQ(plan.steps[0].target, file.string());
      auto done = bridge::setup(agent, p, exe);
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error().starts_with("cannot read " + file.string() + ": ")) << done.error();
    }
  }
}

// An editor configuration of several megabytes is plain JSON like any other: connecting writes
// kivo into it whole and removing puts the user's bytes back.
TEST_F(AgentHome, ALargeEditorConfigurationIsConnectedAndRemovedWhole) {
  auto p = paths();
  const std::string big = "{\"pad\": \"" + std::string(9u * 1024 * 1024, 'x') + "\"}";
  spit(p.cursor_config, big);
  EXPECT_EQ(bridge::read_cfg(p.cursor_config), std::nullopt);
  EXPECT_EQ(bridge::plan(Agent::Cursor, p, exe).steps.at(0).action, "write");
  auto done = bridge::setup(Agent::Cursor, p, exe);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->link.has_value());
  EXPECT_EQ(json::parse(slurp(p.cursor_config))["mcpServers"]["kivo"]["command"], exe);
  ASSERT_TRUE(bridge::remove(Agent::Cursor, p));
  EXPECT_EQ(slurp(p.cursor_config), big);
}

// Connecting every agent writes each one's entry; removing every agent puts every file
// back byte for byte, with its mode, and leaves no folder kivo made.
TEST_F(AgentHome, ConnectAllThenRemoveAllRestoresEveryFile) {
  auto p = paths();
  seed_all(*this, p);
  std::map<std::string, std::pair<std::string, mode_t>> before;
  for (Agent a : install::kAllAgents)
    before[p.config_file(a).string()] = {slurp(p.config_file(a)), mode_of(p.config_file(a))};
  for (Agent a : install::kAllAgents) {
    auto done = bridge::setup(a, p, exe);
    ASSERT_TRUE(done) << install::id(a) << ": " << done.error();
    EXPECT_TRUE(done->message.starts_with("Connected:")) << done->message;
    EXPECT_EQ(done->first, a == Agent::ClaudeCode);
  }
  for (Agent a : {Agent::Gemini, Agent::Cursor, Agent::VsCode, Agent::ClaudeDesktop, Agent::OpenCode,
                  Agent::ClaudeCode}) {
    std::string text = slurp(p.config_file(a));
    const std::string& was = before[p.config_file(a).string()].first;
    EXPECT_EQ(mode_of(p.config_file(a)), before[p.config_file(a).string()].second) << install::id(a);
    json doc = json::parse(text);
    // Every file is written whole: two-space indent, members in name order, a final newline
    // (OpenCode's new file aside, which the seed does not make).
    EXPECT_EQ(doc.dump(2) + "\n", text) << install::id(a);
    if (was.empty()) continue;
    // What the user had is all still there, with kivo's entry added beside it.
    json user = json::parse(was);
    json without = doc;
    const std::string container = a == Agent::OpenCode ? "mcp" : a == Agent::VsCode ? "servers" : "mcpServers";
    without[container].erase("kivo");
    if (!user.contains(container)) {
      EXPECT_TRUE(without[container].empty()) << install::id(a);
      without.erase(container);
    }
    EXPECT_EQ(without, user) << install::id(a) << ": " << text;
  }
  auto rows = bridge::status_all(p, exe);
  for (const auto& r : rows) {
    EXPECT_TRUE(r.connected && r.current && r.managed) << r.id;
    EXPECT_FALSE(r.outdated) << r.id;
    EXPECT_EQ(r.skill, r.id != "claude-desktop") << r.id;
  }
  for (Agent a : install::kAllAgents) {
    auto gone = bridge::remove(a, p);
    ASSERT_TRUE(gone) << gone.error();
  }
  for (Agent a : install::kAllAgents) {
    EXPECT_EQ(slurp(p.config_file(a)), before[p.config_file(a).string()].first) << install::id(a);
    EXPECT_EQ(mode_of(p.config_file(a)), before[p.config_file(a).string()].second) << install::id(a);
  }
  EXPECT_FALSE(fs::exists(home / ".agents"));
  EXPECT_FALSE(fs::exists(p.claude_dir / "skills"));
  EXPECT_TRUE(fs::is_empty(p.bridge_dir / "backups"));
  EXPECT_TRUE(bridge::Manifest::load(p)->agents.empty());
}

TEST_F(AgentHome, ConnectingTwiceChangesNothingTheSecondTime) {
  auto p = paths();
  seed_all(*this, p);
  ASSERT_TRUE(bridge::setup(Agent::Codex, p, exe));
  std::string config = slurp(p.codex_config);
  std::string skill = slurp(home / ".agents/skills/kivo/SKILL.md");
  auto backups = std::distance(fs::directory_iterator(p.bridge_dir / "backups"), fs::directory_iterator{});
  auto first = bridge::Manifest::load(p)->agents["codex"];
  EXPECT_EQ(bridge::plan(Agent::Codex, p, exe).mode, "again");
  auto again = bridge::setup(Agent::Codex, p, exe);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->message.starts_with("Connected:"));
  EXPECT_FALSE(again->first);
  EXPECT_EQ(slurp(p.codex_config), config);
  EXPECT_EQ(slurp(home / ".agents/skills/kivo/SKILL.md"), skill);
  EXPECT_EQ(std::distance(fs::directory_iterator(p.bridge_dir / "backups"), fs::directory_iterator{}), backups);
  auto second = bridge::Manifest::load(p)->agents["codex"];
  ASSERT_EQ(second.items.size(), first.items.size());
  EXPECT_EQ(std::get<bridge::FileItem>(second.items[0]).backup, std::get<bridge::FileItem>(first.items[0]).backup);
  ASSERT_TRUE(bridge::remove(Agent::Codex, p));
  EXPECT_EQ(slurp(p.codex_config), "model = \"o3\"\n");
}

// The configuration step claims a backup only where one is kept: a file kivo created on the
// first connect is still a new file of kivo's when the plan is made again, and one of the user's
// keeps its backup before and after.
TEST_F(AgentHome, TheConfigurationStepClaimsABackupOnlyWhereOneIsKept) {
  auto p = paths();
  spit(p.gemini_config, R"({"mcpServers": {}})");
  const std::string codex = "adds [mcp_servers.kivo]: the kivo MCP server for the Codex CLI and app";
  const std::string gemini = "adds mcpServers.kivo: the kivo MCP server";
  EXPECT_EQ(bridge::plan(Agent::Codex, p, exe).steps.at(0).what, codex + " (new file)");
  EXPECT_EQ(bridge::plan(Agent::Gemini, p, exe).steps.at(0).what, gemini + " (backup kept)");
  ASSERT_TRUE(bridge::setup(Agent::Codex, p, exe));
  ASSERT_TRUE(bridge::setup(Agent::Gemini, p, exe));
  auto again = bridge::plan(Agent::Codex, p, exe);
  EXPECT_EQ(again.mode, "again");
  EXPECT_EQ(again.steps.at(0).what, codex + " (new file)");
  EXPECT_EQ(bridge::plan(Agent::Gemini, p, exe).steps.at(0).what, gemini + " (backup kept)");
  // Only Gemini's file was backed up.
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(p.bridge_dir / "backups")) kept.push_back(e.path().filename().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("gemini-")) << kept[0];
}

// What the user wrote between two connects survives the removal: the backup of the first
// connect predates it, so only kivo's entry is taken out.
TEST_F(AgentHome, AConnectAgainAfterTheUsersOwnChangesKeepsThemOnRemoval) {
  auto p = paths();
  seed_all(*this, p);
  ASSERT_TRUE(bridge::setup(Agent::Codex, p, exe));
  spit(p.codex_config, "effort = \"high\"\n" + slurp(p.codex_config));
  ASSERT_TRUE(bridge::setup(Agent::Codex, p, exe));
  auto gone = bridge::remove(Agent::Codex, p);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_NE(gone->find("changed after kivo connected it"), std::string::npos) << *gone;
  std::string left = slurp(p.codex_config);
  EXPECT_NE(left.find("effort = \"high\""), std::string::npos) << left;
  EXPECT_NE(left.find("model = \"o3\""), std::string::npos) << left;
  EXPECT_EQ(left.find("kivo"), std::string::npos) << left;
}

TEST_F(AgentHome, RemovalKeepsWhatTheUserChangedOrAdded) {
  auto p = paths();
  seed_all(*this, p);
  ASSERT_TRUE(bridge::setup(Agent::Gemini, p, exe));
  ASSERT_TRUE(bridge::setup(Agent::OpenCode, p, exe));
  // The user edits the configuration and puts a file of their own into the skill folder.
  json doc = kivo::testing::read_json(p.gemini_config);
  doc["theme"] = "light";
  spit(p.gemini_config, doc.dump(2) + "\n");
  spit(home / ".agents/skills/kivo/notes.md", "mine");
  // Gemini's removal keeps the shared folder for OpenCode.
  auto gone = bridge::remove(Agent::Gemini, p);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_NE(gone->find("changed after kivo connected it"), std::string::npos);
  json after = kivo::testing::read_json(p.gemini_config);
  EXPECT_EQ(after["theme"], "light");
  EXPECT_FALSE(after["mcpServers"].contains("kivo"));
  EXPECT_TRUE(after["mcpServers"].contains("fs"));
  EXPECT_TRUE(fs::exists(home / ".agents/skills/kivo/SKILL.md"));
  ASSERT_TRUE(bridge::remove(Agent::OpenCode, p));
  EXPECT_FALSE(fs::exists(home / ".agents/skills/kivo/SKILL.md"));
  EXPECT_EQ(slurp(home / ".agents/skills/kivo/notes.md"), "mine");
}

TEST_F(AgentHome, AFolderOfTheUsersIsBackedUpAndPutBack) {
  auto p = paths();
  spit(p.codex_config, "");
  spit(home / ".agents/skills/kivo/SKILL.md", "my own skill", 0600);
  spit(home / ".agents/skills/kivo/extra.txt", "extra", 0755);
  ASSERT_EQ(bridge::plan(Agent::Codex, p, exe).steps[1].what,
            "the kivo skill: when and how to use kivo (replaces the folder there; backup kept)");
  ASSERT_TRUE(bridge::setup(Agent::Codex, p, exe));
  EXPECT_FALSE(fs::exists(home / ".agents/skills/kivo/extra.txt"));
  auto gone = bridge::remove(Agent::Codex, p);
  ASSERT_TRUE(gone);
  EXPECT_NE(gone->find("what was there before is back"), std::string::npos);
  EXPECT_EQ(slurp(home / ".agents/skills/kivo/SKILL.md"), "my own skill");
  EXPECT_EQ(mode_of(home / ".agents/skills/kivo/SKILL.md"), 0600u);
  EXPECT_EQ(mode_of(home / ".agents/skills/kivo/extra.txt"), 0755u);
}

TEST_F(AgentHome, ClaudeCodeThroughItsPluginAndBack) {
  auto p = paths();
  spit(p.claude_code_config, R"({"mcpServers": {"kivo": {"command": "/old/kivo", "args": ["mcp"]}}})");
  program("claude", kClaudeBody);
  auto done = bridge::setup(Agent::ClaudeCode, p, exe);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->message, "Connected: Claude Code has the kivo plugin (MCP server, skill, SessionStart hook) in every project.");
  std::string log = log_of("claude");
  EXPECT_NE(log.find("plugin marketplace add " + (p.bridge_dir / "claude-marketplace").string()), std::string::npos);
  EXPECT_NE(log.find("plugin install kivo@kivo"), std::string::npos);
  auto row = bridge::status_all(p, exe)[0];
  EXPECT_TRUE(row.connected && row.current && row.hook && row.skill);
  EXPECT_EQ(row.via, "plugin");
  auto market = p.bridge_dir / "claude-marketplace";
  EXPECT_EQ(mode_of(market / "plugins/kivo/hooks/session-start.sh"), 0755u);
  EXPECT_EQ(kivo::testing::read_json(market / "plugins/kivo/.mcp.json")["mcpServers"]["kivo"]["command"], exe);
  ASSERT_TRUE(bridge::remove(Agent::ClaudeCode, p));
  log = log_of("claude");
  EXPECT_NE(log.find("plugin uninstall kivo@kivo"), std::string::npos);
  EXPECT_NE(log.find("plugin marketplace remove kivo"), std::string::npos);
  // The older entry that the connect replaced is added back by its own command.
  EXPECT_NE(log.find("mcp add --scope user kivo -- /old/kivo mcp"), std::string::npos);
  EXPECT_FALSE(fs::exists(market));
}

TEST_F(AgentHome, ClaudeCodeWithoutPluginsFallsBackToItsMcpEntry) {
  auto p = paths();
  program("claude", R"(case "$1 $2" in
  "plugin install") echo "error: plugins are not supported" >&2; exit 1;;
esac
exit 0)");
  auto done = bridge::setup(Agent::ClaudeCode, p, exe);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->message,
            "Connected: Claude Code can use kivo (MCP server and skill; this Claude Code has no plugins, so no hook).");
  EXPECT_NE(log_of("claude").find("mcp add --scope user kivo -- " + exe + " mcp"), std::string::npos);
  EXPECT_FALSE(fs::exists(p.bridge_dir / "claude-marketplace"));
  auto record = bridge::Manifest::load(p)->agents["claude-code"];
  EXPECT_EQ(record.via, "mcp");
  for (const auto& item : record.items)
    if (auto c = std::get_if<bridge::CommandItem>(&item)) EXPECT_EQ(c->run[1], "mcp");
  EXPECT_TRUE(fs::exists(p.claude_dir / "skills/kivo/SKILL.md"));
}

TEST_F(AgentHome, AFailedConnectIsRecordedSoRemovalUndoesIt) {
  auto p = paths();
  spit(p.codex_config, "x = 1\n");
  // A file where the skill folder's parent should be makes the skill step fail after the
  // configuration was written.
  spit(home / ".agents", "not a folder");
  auto done = bridge::setup(Agent::Codex, p, exe);
  ASSERT_FALSE(done);
  auto record = bridge::Manifest::load(p)->agents["codex"];
  EXPECT_EQ(record.via, "mcp");
  EXPECT_EQ(record.items.size(), 1u);
  ASSERT_TRUE(bridge::remove(Agent::Codex, p));
  EXPECT_EQ(slurp(p.codex_config), "x = 1\n");
}

TEST_F(AgentHome, DamagedManifestIsRefusedAndLeftAlone) {
  auto p = paths();
  struct Case {
    std::string text;
  } cases[] = {{""}, {"  \n"}, {R"({"version": 1})"},
               {R"({"version":1,"agents":{"codex":{"at":1,"exe":"x","via":"mcp","items":[{"kind":"link","path":"p"}]}}})"},
               {R"({"version":1,"agents":{"codex":{"at":1,"exe":"x","via":"mcp","items":[{"kind":"file","path":"p","created":true}]}}})"}};
  for (const auto& c : cases) {
    spit(p.bridge_dir / "manifest.json", c.text);
    auto m = bridge::Manifest::load(p);
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().find("is damaged"), std::string::npos);
    EXPECT_FALSE(bridge::setup(Agent::Gemini, p, exe));
    EXPECT_EQ(slurp(p.bridge_dir / "manifest.json"), c.text);
    EXPECT_EQ(bridge::plan(Agent::Gemini, p, exe).mode, "connect");
  }
  spit(p.bridge_dir / "manifest.json",
       R"({"agents":{"codex":{"items":[{"path":"/d","kind":"dir"}],"via":"mcp","exe":"x","at":5,"extra":1}},"version":7})");
  auto m = bridge::Manifest::load(p);
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(m->save(p.bridge_dir));
  EXPECT_EQ(slurp(p.bridge_dir / "manifest.json"),
            "{\n  \"version\": 7,\n  \"agents\": {\n    \"codex\": {\n      \"at\": 5,\n      \"exe\": \"x\",\n      "
            "\"via\": \"mcp\",\n      \"items\": [\n        {\n          \"kind\": \"dir\",\n          \"path\": \"/d\",\n"
            "          \"backup\": null\n        }\n      ]\n    }\n  }\n}\n");
  EXPECT_EQ(mode_of(p.bridge_dir / "manifest.json"), 0600u);
}

// A manifest that cannot be read is named as unreadable, as the system says why, and is not
// mistaken for a damaged one; a FIFO in its place is refused rather than waited on.
TEST_F(AgentHome, UnreadableManifestSaysWhy) {
  auto p = paths();
  const fs::path file = p.bridge_dir / "manifest.json";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  } cases[] = {
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }, "Is a directory (os error 21)"},
      {"a fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(file, ec);
    fs::create_directories(p.bridge_dir);
    c.make(file);
    auto m = bridge::Manifest::load(p);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "cannot read " + file.string() + ": " + c.reason);
    EXPECT_EQ(bridge::setup(Agent::Gemini, p, exe).error(), m.error());
    EXPECT_EQ(bridge::remove(Agent::Gemini, p).error(), m.error());
    EXPECT_EQ(bridge::plan(Agent::Gemini, p, exe).mode, "connect");
  }
  EXPECT_TRUE(fs::is_fifo(file));
}

// A fault in the manifest is named with the place it was found at; a member given twice is
// one, except an agent named twice (the later record wins) and members kivo does not read.
TEST_F(AgentHome, ManifestFaultsNameTheirPlace) {
  auto p = paths();
  const std::string record = R"({"at":1,"exe":"x","via":"mcp","items":[]})";
  const struct {
    std::string text;
    std::string why;  // empty: it loads
  } cases[] = {
      {R"({"version":1,"version":2,"agents":{}})", "duplicate field `version` at line 1 column 24"},
      {"{\n  \"version\": 1,\n  \"agents\": {\n    \"codex\": {\"at\": 1, \"exe\": \"x\", \"via\": \"mcp\",\n"
       "      \"items\": [{\"kind\": \"file\", \"path\": \"p\", \"created\": true}]}\n  }\n}\n",
       "missing field `sha` in a file item at line 5 column 62"},
      {R"({"version":1,"agents":{"codex":{"at":1,"exe":"x","via":"mcp","items":[{"kind":"dir","path":"/d","kind":"file"}]}}})",
       "duplicate field `kind` at line 1 column 104"},
      {R"({"version":1,"agents":{"codex":{"at":"1","exe":"x","via":"mcp","items":[]}}})",
       "invalid type for `at`: expected an unsigned number at line 1 column 38"},
      {R"({"version":1,"agents":{"codex":)" + record + R"(,"codex":{"at":2,"exe":"y","via":"mcp","items":[]}}})", ""},
      {R"({"version":1,"n":1,"n":2,"agents":{"codex":{"at":1,"x":1,"x":2,"exe":"x","via":"mcp","items":[]}}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    spit(p.bridge_dir / "manifest.json", c.text);
    auto m = bridge::Manifest::load(p);
    if (c.why.empty()) {
      ASSERT_TRUE(m) << m.error();
      EXPECT_EQ(m->agents.size(), 1u);
      continue;
    }
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), (p.bridge_dir / "manifest.json").string() + " is damaged (" + c.why +
                             "); kivo cannot tell what it installed");
    // Nothing is removed on a guess.
    EXPECT_EQ(bridge::remove(Agent::Codex, p).error(), m.error());
    EXPECT_EQ(slurp(p.bridge_dir / "manifest.json"), c.text);
  }
  spit(p.bridge_dir / "manifest.json", cases[4].text);
  auto later = bridge::Manifest::load(p);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->agents["codex"].exe, "y");
}

TEST(UndoSteps, OrderAndSharedFolders) {
  bridge::Manifest m;
  m.agents["codex"].items = {bridge::DirItem{"/s", std::nullopt, {"/a", "/a/b"}},
                             bridge::CommandItem{{"x", "1"}, {"undo", "1"}},
                             bridge::CommandItem{{"x", "2"}, {"undo", "2"}},
                             bridge::CommandItem{{"x", "3"}, {}}};
  m.agents["opencode"].items = {bridge::DirItem{"/s", std::nullopt, {}}};
  m.agents["gemini"].items = {bridge::DirItem{"/s", std::string("/bk"), {}}};
  auto steps = bridge::undo_steps(m, Agent::Codex);
  ASSERT_TRUE(steps);
  std::vector<std::string> texts;
  for (const auto& s : *steps) texts.push_back(bridge::undo_text(s));
  EXPECT_EQ(texts, (std::vector<std::string>{"run undo 2", "run undo 1",
                                             "keep /s: Gemini CLI still uses it (removing Gemini CLI puts back what was there)"}));
  EXPECT_FALSE(m.agents.contains("codex"));
  EXPECT_EQ(std::get<bridge::DirItem>(m.agents["gemini"].items[0]).dirs, (std::vector<std::string>{"/a", "/a/b"}));
  EXPECT_FALSE(bridge::undo_steps(m, Agent::Codex));
}

// The folders to clean up come last, longest path first (equal lengths in the order they
// were collected), each folder once even when the same folder was collected apart from its
// twin; a file that is already gone still hands in the folders made for it.
TEST(UndoSteps, FoldersToCleanUpComeLastEachOnceLongestFirst) {
  bridge::Manifest m;
  m.agents["codex"].items = {bridge::FileItem{"/nonexistent-kivo/one", true, std::nullopt, "0", {"/x/bb", "/x"}},
                             bridge::FileItem{"/nonexistent-kivo/two", true, std::nullopt, "0", {"/x/cc"}},
                             bridge::DirItem{"/s2", std::nullopt, {"/x/bb", "/y"}}};
  auto steps = bridge::undo_steps(m, Agent::Codex);
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ(std::get<bridge::UndoPutBack>((*steps)[0]).path, "/s2");
  EXPECT_EQ(std::get<bridge::UndoRemoveDirs>((*steps)[1]).dirs, (std::vector<std::string>{"/x/bb", "/x/cc", "/y", "/x"}));
}

TEST_F(AgentHome, RunCapsOutputAndKillsTheProgramAtItsLimit) {
  auto p = paths();
  program("chatty", "head -c 3000000 /dev/zero | tr '\\0' x");
  auto big = bridge::run(p, {"chatty"});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), bridge::kRunOutputCap);
  // The program's own process is killed at the limit; the run does not wait for a child of
  // it that still holds the pipes.
  program("stuck", "sleep 300 & echo $! > \"" + (root / "child.pid").string() + "\"; wait");
  auto started = std::chrono::steady_clock::now();
  auto r = bridge::run_for(p, {"stuck", "now"}, std::chrono::milliseconds(500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "`stuck now` did not finish within 0 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  pid_t child = std::stoi(slurp(root / "child.pid"));
  EXPECT_EQ(::kill(child, SIGKILL), 0) << "the child was left running";
  program("fails", "echo 'error: no such plugin'; exit 1");
  EXPECT_EQ(bridge::run(p, {"fails", "a"}).error(), "`fails a` failed: error: no such plugin");
  program("path", "printf %s \"$PATH\" >&2");
  EXPECT_EQ(bridge::run(p, {"path"}).value(), p.search_path);
  EXPECT_EQ(bridge::run(p, {"nowhere"}).error(), "`nowhere` was not found on the PATH");
}

// A program that fails silently is described by its status: the exit code, or the signal's
// number and its name, the same in every language.
TEST_F(AgentHome, ASilentFailureNamesItsStatus) {
  auto p = paths();
  const struct {
    std::string body;
    std::string why;
  } cases[] = {
      {"exit 3", "exit exit status: 3"},
      {"kill -KILL $$", "exit signal: 9 (SIGKILL)"},
      {"kill -TERM $$", "exit signal: 15 (SIGTERM)"},
      {"kill -SEGV $$", "exit signal: 11 (SIGSEGV)"},
      {"kill -36 $$", "exit signal: " + std::to_string(SIGRTMIN + 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    program("quiet", c.body);
    EXPECT_EQ(bridge::run(p, {"quiet", "x"}).error(), "`quiet x` failed: " + c.why);
  }
}

// What a program leaves running after its own normal end is not kivo's to end.
TEST_F(AgentHome, RunLeavesWhatTheProgramStartedAfterANormalEnd) {
  auto p = paths();
  program("starter", "sleep 300 >/dev/null 2>&1 </dev/null & echo $! > \"" + (root / "left.pid").string() +
                         "\"; echo started");
  EXPECT_EQ(bridge::run(p, {"starter"}).value(), "started");
  pid_t left = std::stoi(slurp(root / "left.pid"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(::kill(left, 0), 0) << "the program's background child still runs";
  ::kill(left, SIGKILL);
}

// A program on the search path that cannot be started is told apart from one that fails:
// the reason is the system's, whichever way the program is run.
TEST_F(AgentHome, AProgramThatCannotStartSaysWhy) {
  auto p = paths();
  const struct {
    std::string body;
    mode_t mode;
    std::string why;
  } cases[] = {
      {"#!/bin/sh\nexit 0\n", 0644, "Permission denied"},
      {"#!/no/such/shell\nexit 0\n", 0755, "No such file or directory"},
      {"plain words, no program\n", 0755, "Exec format error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    spit(bin / "claude", c.body, c.mode);
    EXPECT_EQ(bridge::run(p, {"claude", "plugin", "install", "kivo@kivo"}).error(), "cannot run claude: " + c.why);
    EXPECT_EQ(install::install(Agent::ClaudeCode, p, exe).error(), "cannot run claude: " + c.why);
    EXPECT_EQ(install::uninstall(Agent::ClaudeCode, p).error(), "cannot run claude: " + c.why);
  }
  // Connecting goes through both roads and names both failures.
  auto done = bridge::setup(Agent::ClaudeCode, p, exe);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "cannot run claude: Exec format error (the plugin install failed too: cannot run claude: Exec format error)");
}

TEST_F(AgentHome, InitRepoAddsAndRemovesTheNote) {
  fs::path repo = root / "repo";
  fs::create_directories(repo);
  spit(repo / "AGENTS.md", "# Rules\r\nBe kind.\n\n\n", 0640);
  auto dry = bridge::init_repo(repo, false, true);
  ASSERT_TRUE(dry);
  EXPECT_TRUE(dry->starts_with("Would add to"));
  auto added = bridge::init_repo(repo, false, false);
  ASSERT_TRUE(added);
  EXPECT_EQ(mode_of(repo / "AGENTS.md"), 0640u);
  EXPECT_NE(slurp(repo / "AGENTS.md").find("Be kind.\n\n<!-- kivo"), std::string::npos);
  EXPECT_NE(bridge::init_repo(repo, false, false)->find("already has the kivo block"), std::string::npos);
  ASSERT_TRUE(bridge::init_repo(repo, true, false));
  EXPECT_EQ(slurp(repo / "AGENTS.md"), "# Rules\nBe kind.\n");
  fs::path empty = root / "empty";
  fs::create_directories(empty);
  ASSERT_TRUE(bridge::init_repo(empty, false, false));
  EXPECT_TRUE(bridge::init_repo(empty, true, false)->ends_with("(it held only the kivo block)."));
  EXPECT_FALSE(fs::exists(empty / "AGENTS.md"));
}

// An AGENTS.md that is not the folder's own regular file is refused whatever is asked, and
// nothing is written: neither the link nor what it points to changes, and no file appears.
TEST_F(AgentHome, InitRepoRefusesAnAgentsFileThatIsNotAFileOfTheFolder) {
  fs::path secret = root / "home/.aws/credentials";
  fs::create_directories(secret.parent_path());
  spit(secret, "[default]\naws_secret_access_key = abc\n", 0600);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"link to a secret", [&](const fs::path& f) { fs::create_symlink(secret, f); },
       "it is a symbolic link, not a file of the folder"},
      {"relative link out of the folder", [&](const fs::path& f) { fs::create_symlink("../home/.aws/credentials", f); },
       "it is a symbolic link, not a file of the folder"},
      {"dangling link", [&](const fs::path& f) { fs::create_symlink("../nowhere/AGENTS.md", f); },
       "it is a symbolic link, not a file of the folder"},
      {"FIFO", [&](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    fs::path repo = root / ("repo-" + std::to_string(&c - cases.data()));
    fs::create_directories(repo);
    const fs::path file = repo / "AGENTS.md";
    c.make(file);
    for (bool remove : {false, true})
      for (bool dry : {false, true}) {
        auto r = bridge::init_repo(repo, remove, dry);
        ASSERT_FALSE(r) << c.name << " remove=" << remove << " dry=" << dry << ": " << *r;
        EXPECT_EQ(r.error(), "cannot read " + file.string() + ": " + c.reason) << c.name;
      }
    EXPECT_EQ(std::distance(fs::directory_iterator(repo), fs::directory_iterator()), 1) << c.name;
    EXPECT_EQ(fs::symlink_status(file).type(),
              c.name == "FIFO" ? fs::file_type::fifo : fs::file_type::symlink) << c.name;
  }
  EXPECT_EQ(slurp(secret), "[default]\naws_secret_access_key = abc\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(secret.parent_path()), fs::directory_iterator()), 1);
}

TEST(Texts, HookAndSkillCarryTheBundle) {
  std::string id = bridge::bundle_id();
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(bridge::bundle_id(), id);
  std::string hook = bridge::hook_text();
  EXPECT_TRUE(hook.starts_with("#!/bin/sh\n# kivo 1.1.3+" + id + "\n"));
  std::string skill = bridge::skill_text();
  EXPECT_NE(skill.find("---\n<!-- kivo 1.1.3+" + id), std::string::npos);
  auto files = bridge::marketplace_files("/opt/my app/kivo");
  ASSERT_EQ(files.size(), 6u);
  for (const auto& f : files) {
    EXPECT_EQ(f.mode, f.rel.ends_with(".sh") ? 0755u : 0644u);
    if (f.rel.ends_with(".json")) EXPECT_EQ(json::parse(f.bytes).dump(2) + "\n", f.bytes) << f.rel;
  }
  EXPECT_EQ(json::parse(files[0].bytes)["name"], "kivo");
  EXPECT_EQ(json::parse(files[1].bytes)["name"], "kivo");
}

}  // namespace
}  // namespace kivo::agents::testing
