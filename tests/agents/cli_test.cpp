// The `kivo agent` verb, in process and as the real executable racing the application.
#include <sys/stat.h>

#include <functional>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../support/process.hpp"
#include "platform/json/exact.hpp"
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

// A configuration kept as a link into a dotfiles folder whose file is not there yet: the
// connection writes the file through the link, and removing it deletes that file, never the
// user's link.
TEST_F(AgentCli, RemoveKeepsTheUsersDanglingLink) {
  fs::create_directories(root / "dotfiles");
  fs::create_directories(paths().gemini_config.parent_path());
  fs::create_symlink(root / "dotfiles/settings.json", paths().gemini_config);
  auto yes = cli({"setup", "gemini"}, "yes\n", true);
  ASSERT_EQ(yes.code, 0) << yes.err;
  EXPECT_TRUE(fs::is_symlink(paths().gemini_config));
  EXPECT_NE(slurp(root / "dotfiles/settings.json").find("\"kivo\""), std::string::npos);
  auto removal = cli({"remove", "--dry-run"});
  EXPECT_NE(removal.out.find("delete " + (root / "dotfiles/settings.json").string() + " (kivo created it)"), std::string::npos)
      << removal.out;
  auto removed = cli({"remove"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(paths().gemini_config)));
  EXPECT_EQ(fs::read_symlink(paths().gemini_config), root / "dotfiles/settings.json");
  EXPECT_FALSE(fs::exists(root / "dotfiles/settings.json"));
}

// A configuration that is no regular file (a FIFO, which would block a read forever, or a link
// to /dev/zero, which never ends) is refused by every verb with a reason, read no further.
TEST_F(AgentCli, AConfigurationThatIsNoRegularFileIsRefused) {
  fs::create_directories(paths().gemini_config.parent_path());
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"/dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(paths().gemini_config, ec);
    c.make(paths().gemini_config);
    auto status = cli({"status"});
    EXPECT_EQ(status.code, 0) << status.err;
    auto setup = cli({"setup", "gemini"}, "yes\n", true);
    EXPECT_NE(setup.code, 0);
    EXPECT_NE((setup.out + setup.err).find("not a regular file"), std::string::npos) << setup.out << setup.err;
    EXPECT_EQ(cli({"remove"}).out, "kivo has not connected any agent.\n");
  }
  // A large regular file is no such case: it is read and edited whole, and removal puts the
  // user's bytes back.
  fs::remove(paths().gemini_config);
  const std::string big_text = "{\"pad\": \"" + std::string(9u * 1024 * 1024, 'x') + "\"}";
  spit(paths().gemini_config, big_text);
  auto big = cli({"setup", "gemini"}, "yes\n", true);
  ASSERT_EQ(big.code, 0) << big.out << big.err;
  nlohmann::json doc = nlohmann::json::parse(slurp(paths().gemini_config));
  EXPECT_EQ(doc["pad"].get<std::string>().size(), 9u * 1024 * 1024);
  EXPECT_EQ(doc["mcpServers"]["kivo"]["command"], exe);
  EXPECT_EQ(cli({"remove"}).code, 0);
  EXPECT_EQ(slurp(paths().gemini_config), big_text);
}

// Setup writes the configuration whole, in name order with a two-space indent and a final
// newline, with the user's members beside kivo's and every number as the user wrote it, even
// one no double holds; removal puts the user's own bytes back from the copy kept before.
TEST_F(AgentCli, SetupWritesTheConfigurationWholeAndRemovePutsTheUsersTextBack) {
  const std::string original =
      "{\n    \"theme\": \"Dark\",\n    \"big\": 123456789012345678901234567890,\n"
      "    \"mcpServers\": {\n        \"fs\": {\"command\": \"mcp-fs\", \"n\": [1e400, -0, 0.1000000000000000055511151231257827]}\n    }\n}\n";
  const std::string kivo = "    \"kivo\": {\n      \"args\": [\n        \"mcp\"\n      ],\n      \"command\": \"" + exe + "\"\n    }";
  struct Case {
    const char* name;
    std::string text;
    std::string after;
  } cases[] = {
      {"into the user's servers", original,
       "{\n  \"big\": 123456789012345678901234567890,\n  \"mcpServers\": {\n    \"fs\": {\n      \"command\": \"mcp-fs\",\n"
       "      \"n\": [\n        1e400,\n        -0,\n        0.1000000000000000055511151231257827\n      ]\n    },\n" +
           kivo + "\n  },\n  \"theme\": \"Dark\"\n}\n"},
      {"a new servers member", "{\"z\": [1,2], \"big\": -5}",
       "{\n  \"big\": -5,\n  \"mcpServers\": {\n" + kivo + "\n  },\n  \"z\": [\n    1,\n    2\n  ]\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(paths().bridge_dir);
    fs::create_directories(paths().gemini_config.parent_path());
    spit(paths().gemini_config, c.text);
    auto yes = cli({"setup", "gemini"}, "yes\n", true);
    ASSERT_EQ(yes.code, 0) << yes.err;
    std::string after = slurp(paths().gemini_config);
    EXPECT_EQ(after, c.after);
    auto doc = kivo::json::parse_outside_exact(after).value();
    EXPECT_TRUE(doc["mcpServers"].contains("kivo")) << after;
    EXPECT_TRUE(install::status(Agent::Gemini, paths(), exe).current);
    bool backed_up = false;
    for (const auto& e : fs::recursive_directory_iterator(paths().bridge_dir))
      if (e.is_regular_file() && slurp(e.path()) == c.text) backed_up = true;
    EXPECT_TRUE(backed_up);
    ASSERT_EQ(cli({"remove"}).code, 0);
    EXPECT_EQ(slurp(paths().gemini_config), c.text);
  }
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

// A number past the range of a double is valid JSON text: each agent's file holding one is
// connected with the number written back as it was, and given back byte for byte on removal,
// through the real command, beside a second agent connected in the same run.
TEST_F(AgentHome, AnOutOfRangeNumberInAnAgentsFileIsKeptAsWritten) {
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
    const std::string bytes = "{\"mcpServers\": {\"other\": {\"timeout\": 1e400}}, \"servers\": {}, \"mcp\": {}, "
                              "\"big\": 123456789012345678901234567890}\n";
    spit(file, bytes);
    Agent good = bad == Agent::Gemini ? Agent::Cursor : Agent::Gemini;
    spit(p.config_file(good), "{}");

    auto status = kivo::testing::run({kivo, "agent", "status", "--json"}, kivo::testing::RunOptions{.env = env});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    auto rows = nlohmann::json::parse(status.out);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(bridge::status_all(p, exe).size(), 7u);

    auto setup = kivo::testing::run({kivo, "agent", "setup", std::string(install::id(bad)), "--yes"},
                                    kivo::testing::RunOptions{.env = env});
    EXPECT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    const std::string written = slurp(file);
    EXPECT_NE(written.find("\"timeout\": 1e400\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\"big\": 123456789012345678901234567890,\n"), std::string::npos) << written;
    EXPECT_TRUE(written.ends_with("}\n")) << written;
    auto after = kivo::testing::run({kivo, "agent", "status", "--json"}, kivo::testing::RunOptions{.env = env});
    for (const auto& row : nlohmann::json::parse(after.out))
      if (row["id"] == std::string(install::id(bad))) EXPECT_EQ(row["connected"], true);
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

// The real command looks for agents' programs on its own PATH, and on none when that PATH is
// not valid text.
TEST_F(AgentHome, TheCommandLineSearchesItsOwnPathOnlyWhenItIsText) {
  const std::string kivo = (fs::path(KIVO_DESKTOP_BIN).parent_path() / "kivo").string();
  program("gemini");
  const struct {
    std::string path;
    bool found;
  } cases[] = {{bin.string() + ":/usr/bin:/bin", true}, {bin.string() + ":/usr/bin:/bin:/opt/caf\xe9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto status = kivo::testing::run({kivo, "agent", "status", "--json"}, kivo::testing::RunOptions{.env = {"PATH=" + c.path}});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    auto rows = nlohmann::json::parse(status.out);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[3]["id"], "gemini");
    EXPECT_EQ(rows[3]["installed"], c.found);
  }
}

}  // namespace
}  // namespace kivo::agents::testing
