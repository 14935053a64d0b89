// The agents' names, file locations and the installer's edits of their configuration files.
#include <toml++/toml.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fixture.hpp"

namespace kivo::agents::testing {
namespace {

using install::Agent;
using json = nlohmann::json;

// Letter case is ignored and several aliases lead to one agent, but nothing is trimmed or
// normalised: a leading space, an inner space or an underscore gives no agent, as does empty text.
TEST(AgentNames, ParseTable) {
  struct Case {
    const char* text;
    std::optional<Agent> agent;
  } cases[] = {
      {"CLAUDE", Agent::ClaudeCode},       {"Claude-Code", Agent::ClaudeCode}, {"claudecode", Agent::ClaudeCode},
      {" claude", std::nullopt},           {"claude code", std::nullopt},      {"claude_code", std::nullopt},
      {"codex-desktop", Agent::Codex},     {"claude-app", Agent::ClaudeDesktop}, {"code", Agent::VsCode},
      {"Open-Code", Agent::OpenCode},      {"", std::nullopt},                 {"gemini-cli", Agent::Gemini},
  };
  for (const auto& c : cases) EXPECT_EQ(install::parse(c.text), c.agent) << c.text;
  // Each id must parse back to its own agent, since ids are also what a caller passes as the
  // agent's name. An id that was missing from the parser's table would fail here.
  for (Agent a : install::kAllAgents) EXPECT_EQ(install::parse(install::id(a)), a);
}

// The variables set here stay in the process after the test. The fixture's SetUp clears these four
// again, so every test that uses the fixture starts from the home folder's defaults.
TEST_F(AgentHome, PathsFollowTheVariables) {
  ::setenv("CLAUDE_CONFIG_DIR", "/c", 1);
  ::setenv("CODEX_HOME", "/x", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("GEMINI_CLI_HOME", "/g", 1);
  // The environment is read when paths() is called, so this has to come after the variables are
  // set; `p` keeps those locations afterwards.
  auto p = paths();
  EXPECT_EQ(p.claude_code_config, "/c/.claude.json");
  // With the variable set, the folder is the value itself and .claude.json lies inside it. Without
  // it, .claude.json lies beside the .claude folder in the home folder, as the last two checks
  // show.
  EXPECT_EQ(p.claude_dir, "/c");
  EXPECT_EQ(p.codex_config, "/x/config.toml");
  EXPECT_EQ(p.opencode_config, "/cfg/opencode/opencode.json");
  EXPECT_EQ(p.claude_desktop_config, "/cfg/Claude/claude_desktop_config.json");
  EXPECT_EQ(p.vscode_config, "/cfg/Code/User/mcp.json");
  EXPECT_EQ(p.bridge_dir, "/cfg/com.tarnwick.kivo/agents");
  EXPECT_EQ(p.gemini_config, "/g/.gemini/settings.json");
  // None of the four variables moves Cursor's file; it follows HOME.
  EXPECT_EQ(p.cursor_config, home / ".cursor/mcp.json");
  ::setenv("CLAUDE_CONFIG_DIR", "", 1);
  // A variable set to empty text counts as not set, so the home folder's defaults return. Calling
  // paths() afresh is what picks up the change.
  EXPECT_EQ(paths().claude_code_config, home / ".claude.json");
  EXPECT_EQ(paths().claude_dir, home / ".claude");
}

TEST_F(AgentHome, WhichSkipsEmptyAndRelativeEntriesAndDirectories) {
  // A directory with the program's name sits in the first entry, so a lookup that tested only for
  // existence would stop here and return the wrong path.
  fs::create_directories(root / "a" / "claude");
  // Mode 0644 has no execute bit, yet the lookup below still finds this file: being a regular file
  // in an absolute entry is enough.
  spit(root / "b" / "claude", "#!/bin/sh\n", 0644);
  auto p = paths();
  // The doubled colon makes an empty entry between the two folders. A shell would take that as the
  // current folder; here it is skipped and the search goes on to `b`.
  p.search_path = (root / "a").string() + "::" + (root / "b").string();
  EXPECT_EQ(p.which("claude"), root / "b" / "claude");
  // A relative entry never matches, even when the current folder holds the program.
  spit(root / "rel" / "tool", "#!/bin/sh\n", 0755);
  // The current folder belongs to the whole process, so it is saved and put back. The check in
  // between is an EXPECT, which lets the test go on to the restoring line even when it fails.
  fs::path was = fs::current_path();
  fs::current_path(root);
  p.search_path = "rel:.";
  EXPECT_EQ(p.which("tool"), std::nullopt);
  fs::current_path(was);
  p.search_path = "";
  EXPECT_EQ(p.which("claude"), std::nullopt);
  fs::create_symlink(root / "b" / "claude", bin / "claude");
  p.search_path = bin.string();
  // The result is the link's own path in the search folder, not the file it points to.
  EXPECT_EQ(p.which("claude"), bin / "claude");
}

TEST_F(AgentHome, JsonInstallKeepsOtherServersTheUsersTextAndTheMode) {
  auto p = paths();
  spit(p.gemini_config, R"({"zeta": 1, "mcpServers": {"other": {"command": "x", "args": ["1"]}}, "alpha": true})", 0600);
  ASSERT_TRUE(install::install(Agent::Gemini, p, exe));
  std::string text = slurp(p.gemini_config);
  EXPECT_EQ(mode_of(p.gemini_config), 0600u);
  // The whole document is written again: two-space indent, every object's members in ascending
  // byte order of their names, one final newline; the other server and members keep their values.
  EXPECT_EQ(text, "{\n"
                  "  \"alpha\": true,\n"
                  "  \"mcpServers\": {\n"
                  "    \"kivo\": {\n"
                  "      \"args\": [\n"
                  "        \"mcp\"\n"
                  "      ],\n"
                  "      \"command\": \"" + exe + "\"\n"
                  "    },\n"
                  "    \"other\": {\n"
                  "      \"args\": [\n"
                  "        \"1\"\n"
                  "      ],\n"
                  "      \"command\": \"x\"\n"
                  "    }\n"
                  "  },\n"
                  "  \"zeta\": 1\n"
                  "}\n");
  json doc = json::parse(text);
  // Comparing parsed values as well as the text shows that the other server is intact whatever the
  // layout, and that kivo's entry holds just the command and its argument.
  EXPECT_EQ(doc["mcpServers"]["other"], (json{{"command", "x"}, {"args", {"1"}}}));
  EXPECT_EQ(doc["mcpServers"]["kivo"], (json{{"command", exe}, {"args", {"mcp"}}}));
  // The sibling backup holds the file as it was before the first rewrite, and stays so.
  fs::path backup = p.gemini_config;
  backup += ".kivo-backup";
  std::string first = slurp(backup);
  // A different executable makes this a real change to the entry. A backup taken again at this
  // point would contain kivo's entry and so differ from `first`.
  ASSERT_TRUE(install::install(Agent::Gemini, p, "/other"));
  EXPECT_EQ(slurp(backup), first);
  EXPECT_EQ(install::uninstall(Agent::Gemini, p).value(), "Disconnected.");
  // The installer's own removal takes out kivo's entry and does not restore the backup: the
  // sorted, indented layout from connecting stays, and the user's original one-line text does not
  // come back.
  EXPECT_EQ(slurp(p.gemini_config), "{\n"
                                    "  \"alpha\": true,\n"
                                    "  \"mcpServers\": {\n"
                                    "    \"other\": {\n"
                                    "      \"args\": [\n"
                                    "        \"1\"\n"
                                    "      ],\n"
                                    "      \"command\": \"x\"\n"
                                    "    }\n"
                                    "  },\n"
                                    "  \"zeta\": 1\n"
                                    "}\n");
  // Removing what is not there is a success with its own message, so a repeated removal is
  // harmless to callers that test for an error.
  EXPECT_EQ(install::uninstall(Agent::Gemini, p).value(), "kivo was not connected.");
}

// Removing the only server takes its container too; a file left with nothing is "{}" and a
// newline, never deleted. Other members stay, written in name order.
TEST_F(AgentHome, UninstallOfTheOnlyServerLeavesTheRestOrAnEmptyObject) {
  auto p = paths();
  struct Case {
    std::string before;
    std::string after;
  };
  // No install comes first: the entry is recognised by its name alone, whatever it holds, even an
  // empty object. In the second case the input has the six-character JSON escape for é, while the
  // expected text has the letter's UTF-8 bytes; the tab stays escaped.
  const std::vector<Case> cases = {
      {R"({"mcpServers":{"kivo":{"command":"x"}}})", "{}\n"},
      {R"({"z":[1,2],"mcpServers":{"kivo":{}},"a":"\u00e9\t"})", "{\n  \"a\": \"\u00e9\\t\",\n  \"z\": [\n    1,\n    2\n  ]\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    spit(p.cursor_config, c.before);
    EXPECT_EQ(install::uninstall(Agent::Cursor, p).value(), "Disconnected.");
    EXPECT_EQ(slurp(p.cursor_config), c.after);
  }
}

// Connecting and disconnecting write the whole file again: every object's members in
// ascending byte order of their names, a two-space indent, one final newline, strings as UTF-8
// with only the quotation mark, the reverse solidus and control characters escaped, and every
// value of the user's as it was, numbers no double holds included.
TEST_F(AgentHome, ConfigurationsAreWrittenWholeKeepingEveryValue) {
  auto p = paths();
  struct Case {
    const char* name;
    std::string value;    // as the user wrote it
    // The value sits one level deep in the document, so its continuation lines carry that depth:
    // elements of an array are indented by four spaces and its closing bracket by two.
    std::string written;  // as it is written back
  };
  // Only numbers a double or a 64-bit integer cannot carry keep their spelling, along with minus
  // zero; others may be respelled with the same value, as 1.50 becomes 1.5 and 1E2 becomes 100.0.
  // The surrogate pair becomes one character, U+1F600. In the last case `b` appears twice and the
  // later value, 5, wins; the order is by byte, so `$` (0x24) precedes `B` (0x42), `a` (0x61) and
  // é (first byte 0xC3).
  const std::vector<Case> cases = {
      {"a whole number past 64 bits", "123456789012345678901234567890", "123456789012345678901234567890"},
      {"more digits than a double keeps", "0.1000000000000000055511151231257827", "0.1000000000000000055511151231257827"},
      {"beyond a double's range", "1e400", "1e400"},
      {"below a double's range", "-1e-400", "-1e-400"},
      {"minus zero", "-0", "-0"},
      {"numbers a double holds", "[0, -7, 18446744073709551615, 0.5, 1.50, 1E2]",
       "[\n    0,\n    -7,\n    18446744073709551615,\n    0.5,\n    1.5,\n    100.0\n  ]"},
      {"text beyond ASCII unescaped", R"("\u00e9\u65e5\ud83d\ude00 é")", "\"\u00e9\u65e5\U0001F600 \u00e9\""},
      {"control characters escaped", R"("\u0001\u001f\b\f\n\r\t")", R"("\u0001\u001f\b\f\n\r\t")"},
      {"quotation mark and reverse solidus escaped, solidus not", R"("q\"r\\s\/t")", R"("q\"r\\s/t")"},
      {"line separator and delete as they are", R"("\u2028\u007f")", "\"\u2028\x7f\""},
      {"members in byte order, nested too", R"({"b": 1, "a": {"y": [], "x": {}}, "B": 2, "é": 3, "$": 4, "b": 5})",
       "{\n    \"$\": 4,\n    \"B\": 2,\n    \"a\": {\n      \"x\": {},\n      \"y\": []\n    },\n    \"b\": 5,\n"
       "    \"\u00e9\": 3\n  }"},
  };
  // `mcpServers` sorts before `v` and `zz`, so the expected document is simply this block followed
  // by the user's members.
  const std::string kivo = "  \"mcpServers\": {\n    \"kivo\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
                           "      \"command\": \"" + exe + "\"\n    }\n  },\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is spliced in as raw JSON text. Building the document with a JSON library would
    // turn the long numbers into doubles before the installer ever saw them.
    spit(p.gemini_config, "{\"zz\": [1, {\"k\": \"x\"}], \"v\": " + c.value + ", \"mcpServers\": {}}", 0600);
    auto done = install::install(Agent::Gemini, p, exe);
    ASSERT_TRUE(done) << done.error();
    const std::string rest =
        "  \"v\": " + c.written + ",\n  \"zz\": [\n    1,\n    {\n      \"k\": \"x\"\n    }\n  ]\n}\n";
    EXPECT_EQ(slurp(p.gemini_config), "{\n" + kivo + rest);
    EXPECT_EQ(mode_of(p.gemini_config), 0600u);
    EXPECT_TRUE(install::status(Agent::Gemini, p, exe).current);
    EXPECT_EQ(install::uninstall(Agent::Gemini, p).value(), "Disconnected.");
    // The empty `mcpServers` the user had is gone as well: once kivo's entry is out, an empty
    // container is dropped, whoever created it.
    EXPECT_EQ(slurp(p.gemini_config), "{\n" + rest);
  }
}

// Dotfile managers keep a configuration in a folder of their own and link it into place:
// connecting and removing write the linked file, atomically in its own folder, and the
// links stay links (a relative one, and a chain of two).
TEST_F(AgentHome, AConfigurationThatIsALinkIsWrittenThroughAndStaysALink) {
  auto p = paths();
  fs::path dotfiles = root / "dotfiles";
  fs::create_directories(dotfiles / "gemini");
  const std::string own = "{\n  \"theme\": \"dark\"\n}\n";
  spit(dotfiles / "gemini/settings.json", own, 0640);
  fs::create_directories(p.gemini_config.parent_path());
  // A relative link is resolved from the folder that holds it, so the target is computed against
  // the configuration's parent folder, not the current folder.
  fs::create_symlink(fs::relative(dotfiles / "gemini/settings.json", p.gemini_config.parent_path()), p.gemini_config);
  // Cursor's file: a link to a link to the file.
  spit(dotfiles / "cursor.json", "{}", 0600);
  fs::create_symlink(dotfiles / "cursor.json", dotfiles / "cursor-current.json");
  fs::create_directories(p.cursor_config.parent_path());
  fs::create_symlink(dotfiles / "cursor-current.json", p.cursor_config);

  for (Agent a : {Agent::Gemini, Agent::Cursor}) {
    const fs::path& link = p.config_file(a);
    SCOPED_TRACE(link.string());
    // read_symlink gives the stored target without following it, so the later comparison also
    // catches a link that was replaced by one spelled differently or pointing further down the
    // chain.
    const fs::path before = fs::read_symlink(link);
    ASSERT_TRUE(install::install(a, p, exe));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), before);
    EXPECT_TRUE(install::status(a, p, exe).connected);
  }
  EXPECT_NE(slurp(dotfiles / "gemini/settings.json").find("\"theme\""), std::string::npos);
  EXPECT_NE(slurp(dotfiles / "gemini/settings.json").find(exe), std::string::npos);
  // The two files have different modes, 0640 here and 0600 for Cursor's, so a fixed mode for new
  // files could not pass both checks.
  EXPECT_EQ(mode_of(dotfiles / "gemini/settings.json"), 0640u);
  EXPECT_NE(slurp(dotfiles / "cursor.json").find(exe), std::string::npos);
  // The middle link of the chain must survive too: the write has to go to the final file, not to
  // the first link's direct target.
  EXPECT_TRUE(fs::is_symlink(dotfiles / "cursor-current.json"));
  EXPECT_EQ(mode_of(dotfiles / "cursor.json"), 0600u);
  // Nothing was left behind in either folder.
  for (const auto& e : fs::directory_iterator(dotfiles))
    EXPECT_EQ(e.path().filename().string().find(".kivotmp-"), std::string::npos) << e.path();

  EXPECT_EQ(install::uninstall(Agent::Gemini, p).value(), "Disconnected.");
  EXPECT_TRUE(fs::is_symlink(p.gemini_config));
  EXPECT_EQ(slurp(dotfiles / "gemini/settings.json").find(exe), std::string::npos);
  EXPECT_NE(slurp(dotfiles / "gemini/settings.json").find("\"theme\""), std::string::npos);
}

TEST_F(AgentHome, FilesThatAreNotPlainJsonAreLeftUntouched) {
  auto p = paths();
  const std::string with_comment = "{\n  // mine\n  \"mcpServers\": {}\n}\n";
  spit(p.cursor_config, with_comment);
  auto r = install::install(Agent::Cursor, p, exe);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("is not plain JSON"), std::string::npos);
  EXPECT_EQ(slurp(p.cursor_config), with_comment);
  // Removal reports an error here instead of saying kivo was not connected, because a file that
  // cannot be parsed cannot show whether the entry is there.
  EXPECT_FALSE(install::uninstall(Agent::Cursor, p));
  EXPECT_EQ(slurp(p.cursor_config), with_comment);
  EXPECT_FALSE(install::status(Agent::Cursor, p, exe).connected);

  // VS Code keeps its servers under `servers`. This is valid JSON, but an array cannot hold an
  // entry by name, so the install is refused with the member and the file named in the message.
  spit(p.vscode_config, R"({"servers": []})");
  auto bad = install::install(Agent::VsCode, p, exe);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), fmt::format("`servers` in {} is not an object", p.vscode_config.string()));
}

TEST_F(AgentHome, OpenCodeNewFileGetsTheSchemaAndJsoncIsRefused) {
  auto p = paths();
  ASSERT_TRUE(install::install(Agent::OpenCode, p, exe));
  std::string text = slurp(p.opencode_config);
  // A file created from nothing is written without a final newline, unlike a rewritten one. The
  // comparison after the second install relies on exactly that one-character difference.
  EXPECT_NE(text.back(), '\n');
  EXPECT_LT(text.find("$schema"), text.find("\"mcp\""));
  // Connecting again writes the file whole: "$schema" stays, and the final newline comes.
  ASSERT_TRUE(install::install(Agent::OpenCode, p, exe));
  EXPECT_EQ(slurp(p.opencode_config), text + "\n");
  EXPECT_EQ(json::parse(slurp(p.opencode_config)).value("$schema", ""), json::parse(text).value("$schema", ""));
  fs::path jsonc = p.opencode_config;
  jsonc.replace_extension(".jsonc");
  spit(jsonc, "{}");
  // The .jsonc file beside the configuration is enough for a refusal, even though its content is
  // plain `{}` and a usable .json file exists.
  auto r = install::install(Agent::OpenCode, p, exe);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("uses comments (JSONC)"), std::string::npos);
}

TEST_F(AgentHome, CodexBlockReparsesNamingTheExecutable) {
  auto p = paths();
  // Spaces, quotation marks and a backslash all need care in a TOML string; parsing the file again
  // and comparing the command shows that the escaping is undone exactly.
  const std::string odd = "/opt/my \"kivo\"\\bin/kivo";
  // The text has no final newline. The installer must end that line before adding its block, or
  // the block's comment would run on from `[tui]`.
  spit(p.codex_config, "[tui]");
  ASSERT_TRUE(install::install(Agent::Codex, p, odd));
  std::string text = slurp(p.codex_config);
  EXPECT_TRUE(text.starts_with("[tui]\n\n# Added by kivo (Settings > Connect agents)\n[mcp_servers.kivo]\n"));
  toml::table doc = toml::parse(text);
  EXPECT_EQ(doc["mcp_servers"]["kivo"]["command"].value<std::string>(), odd);
  EXPECT_EQ(doc["mcp_servers"]["kivo"]["env_vars"].as_array()->size(), 5u);
  // Installing again leaves one block, at the end.
  ASSERT_TRUE(install::install(Agent::Codex, p, exe));
  std::string again = slurp(p.codex_config);
  // Equal first and last positions mean the header does not occur twice. They would also be equal
  // if it were absent, which the status check on the next line rules out.
  EXPECT_EQ(again.find("[mcp_servers.kivo]"), again.rfind("[mcp_servers.kivo]"));
  EXPECT_TRUE(install::status(Agent::Codex, p, exe).current);
  EXPECT_EQ(install::uninstall(Agent::Codex, p).value(), "Disconnected.");
  // The block goes together with its comment and the blank line before it, but the newline added
  // after `[tui]` stays, so the result is one byte longer than the user's text.
  EXPECT_EQ(slurp(p.codex_config), "[tui]\n");
}

TEST_F(AgentHome, CodexFormsItDoesNotEditAreRefused) {
  auto p = paths();
  // The first text is valid TOML, but kivo is an inline table there instead of a section of its
  // own. In the second, `mcp_servers` is a string, so no table can be added under it. The third
  // does not parse at all.
  struct Case {
    std::string text;
    std::string fragment;
  } cases[] = {
      {"[mcp_servers]\nkivo = { command = \"x\" }\n", "in a form kivo does not edit"},
      {"mcp_servers = \"x\"\n", "cannot add kivo to"},
      {"this is = = not toml\n", "is not valid TOML"},
  };
  for (const auto& c : cases) {
    spit(p.codex_config, c.text);
    auto r = install::install(Agent::Codex, p, exe);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.fragment), std::string::npos) << r.error();
    EXPECT_EQ(slurp(p.codex_config), c.text);
  }
}

// Codex's file is read as UTF-8 text for every operation: bytes that are not UTF-8 make it
// unreadable, so install refuses, removal finds nothing to remove and status is not connected,
// even with kivo's own block in the file.
TEST_F(AgentHome, CodexFileThatIsNotUtf8IsUnreadableForEveryOperation) {
  auto p = paths();
  // The byte 0xE9 opens a three-byte UTF-8 sequence, and the space after it cannot continue one.
  // The block after it is genuine, so a result of not connected comes from the unreadable text and
  // not from a missing entry.
  const std::string text = "# caf\xe9 au lait\n\n" + install::toml_entry(exe);
  const struct {
    const char* op;
    // A failed ASSERT inside one of these functions leaves only that function; the loop still
    // checks that the file is unchanged and goes on to the next row.
    std::function<void()> check;
  } rows[] = {
      {"install",
       [&] {
         auto r = install::install(Agent::Codex, p, exe);
         ASSERT_FALSE(r);
         EXPECT_TRUE(r.error().starts_with("cannot read " + p.codex_config.string() + ": ")) << r.error();
       }},
      {"uninstall", [&] { EXPECT_EQ(install::uninstall(Agent::Codex, p).value_or("(error)"), "kivo was not connected."); }},
      {"status",
       [&] {
         auto s = install::status(Agent::Codex, p, exe);
         EXPECT_FALSE(s.connected);
         EXPECT_FALSE(s.current);
         EXPECT_EQ(s.via, "");
         EXPECT_TRUE(s.installed);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.op);
    // The file is written anew for each row, so no operation sees what an earlier one may have
    // left.
    spit(p.codex_config, text);
    row.check();
    EXPECT_EQ(slurp(p.codex_config), text);
  }
}

// A configuration is read whole, however large: a settings file of several megabytes is edited
// and keeps every byte of the user's values.
TEST_F(AgentHome, ALargeConfigurationIsReadAndEditedWhole) {
  auto p = paths();
  // That is 9,437,184 bytes in a single string value, so a read cut short anywhere inside it would
  // leave invalid JSON.
  const std::string pad(9u * 1024 * 1024, 'x');
  spit(p.gemini_config, "{\"pad\": \"" + pad + "\"}");
  EXPECT_FALSE(install::status(Agent::Gemini, p, exe).connected);
  auto r = install::install(Agent::Gemini, p, exe);
  ASSERT_TRUE(r) << r.error();
  json doc = json::parse(slurp(p.gemini_config));
  EXPECT_EQ(doc["pad"], pad);
  EXPECT_EQ(doc["mcpServers"]["kivo"]["command"], exe);
  EXPECT_TRUE(install::status(Agent::Gemini, p, exe).current);
  EXPECT_EQ(install::uninstall(Agent::Gemini, p).value_or("(error)"), "Disconnected.");
  // Only the layout differs from the start: the one-line document is now indented, while the long
  // value is the same byte for byte.
  EXPECT_EQ(slurp(p.gemini_config), "{\n  \"pad\": \"" + pad + "\"\n}\n");
}

TEST(CodexText, BlockCutKeepsWhatFollows) {
  // The cut runs from kivo's header through its `env` sub-table and the comment that follows, and
  // stops before the blank line. That line belongs to `[other]`, so it stays as the separator
  // after `a = 1`.
  std::string text = "a = 1\n[mcp_servers.kivo]\ncommand = \"x\"\n[mcp_servers.kivo.env]\nK = \"v\"\n# c\n\n[other]\nb = 2\n";
  auto cut = install::codex_without_kivo(text, "f", "update");
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, "a = 1\n\n[other]\nb = 2\n");
}

TEST(SetupTexts, QuotingAndLinks) {
  EXPECT_EQ(install::shell_quote("/usr/local/bin/kivo"), "/usr/local/bin/kivo");
  EXPECT_EQ(install::shell_quote("/opt/my app/kivo"), "'/opt/my app/kivo'");
  // Nothing can be escaped inside single quotes, so the quoted text is closed, an escaped
  // apostrophe is added and a new quoted part is opened.
  EXPECT_EQ(install::shell_quote("/tmp/it's"), "'/tmp/it'\\''s'");
  // Empty text has to become a pair of quotes, or the shell would drop the argument altogether.
  EXPECT_EQ(install::shell_quote(""), "''");
  EXPECT_EQ(install::percent_encode("a b/c"), "a%20b%2Fc");
  // Encoding works on bytes, not characters: é is two bytes in UTF-8 and gives two escapes. The
  // slash is encoded as well, so the result fits inside one part of a link.
  EXPECT_EQ(install::percent_encode("\xC3\xA9"), "%C3%A9");
  auto vs = install::install_link(Agent::VsCode, "/k");
  ASSERT_TRUE(vs);
  // The encoded JSON follows the question mark directly, with no parameter name before it; any
  // equals sign in the data would itself be encoded.
  EXPECT_EQ(vs->find('='), std::string::npos);
  EXPECT_TRUE(vs->starts_with("vscode:mcp/install?%7B%22args%22"));
  EXPECT_FALSE(install::install_link(Agent::Codex, "/k"));
  // Codex has no install link, yet a snippet must exist for every agent, so there is always text
  // to set it up by hand.
  for (Agent a : install::kAllAgents) EXPECT_FALSE(install::snippet(a, "/k").first.empty());
}

}  // namespace
}  // namespace kivo::agents::testing
