// The `kivo agent` verb, in process and as the real executable racing the application.
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../support/process.hpp"
#include "fixture.hpp"

namespace kivo::agents::testing {
namespace {

using install::Agent;
namespace bridge = kivo::agents::bridge;

struct Ran {
  int code;
  std::string out, err;
};

class AgentCli : public AgentHome {
 protected:
  Ran cli(std::vector<std::string> args, std::string input = "", bool interactive = false) {
    std::ostringstream out, err;
    std::istringstream in(input);
    int code = bridge::cli(args, out, err, in, interactive, paths(), exe, root.string());
    return {code, out.str(), err.str()};
  }
};

TEST_F(AgentCli, UsageAndWrongWords) {
  auto none = cli({});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, bridge::usage_text() + "\n");
  EXPECT_EQ(cli({"--help"}).code, 0);
  EXPECT_EQ(cli({"help"}).code, 0);
  auto late = cli({"status", "--help"});
  EXPECT_EQ(late.code, 2);
  EXPECT_EQ(late.err, "kivo: unknown option --help. See `kivo agent --help`.\n");
  EXPECT_EQ(cli({"fly"}).err, "kivo: unknown command `agent fly`. See `kivo agent --help`.\n");
  auto all = cli({"setup", "ALL"});
  EXPECT_EQ(all.code, 2);
  EXPECT_NE(all.err.find("unknown agent `ALL`"), std::string::npos);
  // Every description starts in the 45th column.
  std::istringstream lines(bridge::usage_text());
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 44 && line.starts_with("  ") && line[2] != 'k') EXPECT_EQ(line.find_first_not_of(' '), 44u);
}

TEST_F(AgentCli, StatusPadsNamesAndNotesOutsideAccess) {
  spit(paths().codex_config, "");
  ASSERT_TRUE(bridge::setup(Agent::Codex, paths(), exe));
  auto r = cli({"status"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Codex (CLI and app)  connected (MCP, skill)  [by kivo: `kivo agent remove` undoes it]\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Claude Code          not found\n"), std::string::npos);
  EXPECT_NE(r.out.find("which is off."), std::string::npos);
  spit(root / "control/config.json", R"({"external": "true"})");
  EXPECT_FALSE(bridge::outside_allowed(paths()));
  spit(root / "control/config.json", R"({"external": true})");
  EXPECT_TRUE(bridge::outside_allowed(paths()));
  EXPECT_EQ(cli({"status"}).out.find("which is off."), std::string::npos);
  auto json_rows = nlohmann::json::parse(cli({"status", "--json"}).out);
  EXPECT_EQ(json_rows.size(), 7u);
  EXPECT_EQ(json_rows[1]["managed"], true);
}

TEST_F(AgentCli, SetupAsksAndNeverChangesWithoutYes) {
  spit(paths().gemini_config, "{}");
  auto dry = cli({"setup", "gemini", "--dry-run"});
  EXPECT_EQ(dry.code, 0);
  EXPECT_NE(dry.out.find("Gemini CLI: connect (not connected yet)\n  write   "), std::string::npos);
  auto no_tty = cli({"setup", "gemini"});
  EXPECT_EQ(no_tty.code, 2);
  EXPECT_EQ(slurp(paths().gemini_config), "{}");
  auto declined = cli({"setup", "gemini"}, "no\n", true);
  EXPECT_EQ(declined.code, 1);
  EXPECT_TRUE(declined.out.ends_with("Connect? [y/N] Nothing changed.\n"));
  auto yes = cli({"setup", "gemini"}, " YES \n", true);
  EXPECT_EQ(yes.code, 0) << yes.err;
  EXPECT_NE(yes.out.find("Gemini CLI: Connected: Gemini CLI can use kivo (new sessions).\n"), std::string::npos);
  auto plans = nlohmann::json::parse(cli({"setup", "gemini", "--dry-run", "--json"}).out);
  EXPECT_EQ(plans[0]["mode"], "again");
  auto removal = cli({"remove", "--dry-run"});
  EXPECT_NE(removal.out.find("Gemini CLI: would undo, in this order\n"), std::string::npos);
  EXPECT_EQ(cli({"remove"}).code, 0);
  EXPECT_EQ(slurp(paths().gemini_config), "{}");
  EXPECT_EQ(cli({"remove"}).out, "kivo has not connected any agent.\n");
}

TEST_F(AgentCli, InitRepoFindsTheRepositoryTop) {
  fs::create_directories(root / "proj/.git");
  fs::create_directories(root / "proj/src/deep");
  std::ostringstream out, err;
  std::istringstream in;
  int code = bridge::cli({"init-repo", "--dry-run"}, out, err, in, false, paths(), exe, (root / "proj/src/deep").string());
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(out.str().starts_with("Would add to " + (root / "proj/AGENTS.md").string()));
  EXPECT_EQ(cli({"init-repo", (root / "missing").string()}).code, 2);
}

TEST(SessionStart, TextFromTheSnapshot) {
  nlohmann::json snap = {{"callerTerminal", "pty-3"},
                         {"callerWorkspace", {{"name", "My \"big\" one"}}},
                         {"terminals", {{{"id", "pty-3"}, {"title", "zsh"}, {"root", "/home/u/app"}}}}};
  std::string t = bridge::session_start_text(snap, "/cwd", std::string("Orchestrator"));
  EXPECT_TRUE(t.starts_with(
      "This terminal runs inside kivo, the user's IDE (workspace \"My \\\"big\\\" one\", project /home/u/app, terminal "
      "\"zsh\" (pty-3)).\n"));
  EXPECT_EQ(t.find("orchestrator:"), std::string::npos);
  EXPECT_TRUE(bridge::session_start_text(std::nullopt, "/cwd", std::nullopt)
                  .starts_with("This terminal runs inside kivo, the user's IDE (project /cwd).\n"));
}

// The application and `kivo agent` connect different agents at the same moment, again and
// again: the manifest lock keeps both records every time.
TEST_F(AgentHome, ConcurrentConnectsFromTheAppAndTheCommandLineKeepBothRecords) {
  const std::string kivo = (fs::path(KIVO_DESKTOP_BIN).parent_path() / "kivo").string();
  auto p = paths();
  spit(p.gemini_config, "{}");
  spit(p.codex_config, "");
  for (int round = 0; round < 6; ++round) {
    auto cli = std::async(std::launch::async, [&] { return kivo::testing::run({kivo, "agent", "setup", "gemini", "--yes"}); });
    auto done = bridge::setup(Agent::Codex, p, exe);
    auto ran = cli.get();
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    auto m = bridge::Manifest::load(p);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->agents.contains("codex")) << "round " << round;
    EXPECT_TRUE(m->agents.contains("gemini")) << "round " << round;
    ASSERT_TRUE(bridge::remove(Agent::Codex, p));
    ASSERT_TRUE(bridge::remove(Agent::Gemini, p));
  }
  EXPECT_EQ(slurp(p.gemini_config), "{}");
}

// A number past the range of a double is valid JSON text that the reader still refuses;
// each agent's file holding one refuses that agent alone, also through the real command.
TEST_F(AgentHome, AnOutOfRangeNumberInOneAgentsFileRefusesOnlyThatAgent) {
  const std::string kivo = (fs::path(KIVO_DESKTOP_BIN).parent_path() / "kivo").string();
  auto p = paths();
  // The command runs under this test's home (set in its environment) like the others here.
  const std::vector<std::string> env;
  for (Agent bad : install::kAllAgents) {
    if (bad == Agent::Codex) continue;  // its configuration is TOML
    SCOPED_TRACE(std::string(install::id(bad)));
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path& file = p.config_file(bad);
    const std::string bytes = "{\"mcpServers\": {\"other\": {\"timeout\": 1e400}}, \"servers\": {}, \"mcp\": {}}\n";
    spit(file, bytes);
    // A second agent, well configured, is connected in the same run.
    Agent good = bad == Agent::Gemini ? Agent::Cursor : Agent::Gemini;
    spit(p.config_file(good), "{}");

    auto status = kivo::testing::run({kivo, "agent", "status", "--json"}, kivo::testing::RunOptions{.env = env});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    auto rows = nlohmann::json::parse(status.out);
    ASSERT_EQ(rows.size(), 7u);
    for (const auto& row : rows)
      if (row["id"] == std::string(install::id(bad))) EXPECT_EQ(row["connected"], false);
    auto text = kivo::testing::run({kivo, "agent", "status"}, kivo::testing::RunOptions{.env = env});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    // The panel's list: every agent, without an exception.
    EXPECT_EQ(bridge::status_all(p, exe).size(), 7u);

    auto refused = kivo::testing::run({kivo, "agent", "setup", std::string(install::id(bad)), "--yes"},
                                      kivo::testing::RunOptions{.env = env});
    // Refused with the reader's reason, or (the editors with an install link) not edited.
    EXPECT_LT(refused.exit_code, 128) << "ended by a signal";
    const bool linked = bad == Agent::Cursor || bad == Agent::VsCode;
    EXPECT_NE((refused.out + refused.err).find(linked ? "cannot be edited safely" : "number overflow"), std::string::npos)
        << refused.out << refused.err;
    if (!linked) EXPECT_NE(refused.exit_code, 0);
    EXPECT_EQ(slurp(file), bytes);
    auto connected = kivo::testing::run({kivo, "agent", "setup", std::string(install::id(good)), "--yes"},
                                        kivo::testing::RunOptions{.env = env});
    EXPECT_EQ(connected.exit_code, 0) << connected.out << connected.err;
    auto removed = kivo::testing::run({kivo, "agent", "remove", "--yes"}, kivo::testing::RunOptions{.env = env});
    EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
    EXPECT_EQ(slurp(file), bytes);
    EXPECT_EQ(slurp(p.config_file(good)), "{}");
  }
  // The bridge's own record and the control settings read the same way.
  spit(root / "control/config.json", R"({"external": true, "n": 1e400})");
  EXPECT_FALSE(bridge::outside_allowed(p));
  fs::create_directories(p.bridge_dir);
  spit(p.bridge_dir / "manifest.json", R"({"version": 1e400})");
  auto m = bridge::Manifest::load(p);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("is damaged"), std::string::npos) << m.error();
}

}  // namespace
}  // namespace kivo::agents::testing
