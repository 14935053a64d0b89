// The command names the back end's groups answer against the interface's command table
// (ui/src/native/commands.ts): a command only one side knows is a call that fails with
// "Command … not found", or a body nobody can reach.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "browser/browser.hpp"
#include "commands/core_cmds.hpp"
#include "control/control.hpp"
#include "files/external/openfile.hpp"
#include "forge/forge.hpp"
#include "git/git.hpp"
#include "pty/pty.hpp"
#include "updates/updates.hpp"
#include "voice/voice.hpp"
#include "webapps/webapps.hpp"
#include "windows/windows.hpp"
#include "workspaces/workspaces.hpp"

namespace kivo {
namespace {

using Groups = std::map<std::string, std::set<std::string>>;

// The groups of COMMAND_TABLE and the names in each, read from the source file.
Groups interface_groups() {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/ui/src/native/commands.ts");
  std::stringstream text;
  text << in.rdbuf();
  std::string source = text.str();
  auto start = source.find("export const COMMAND_TABLE = {");
  // The end marker is searched for only from the table's start, so an earlier object closed by the
  // same text in the file is not taken for the end.
  auto end = source.find("} as const", start);
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  std::istringstream table(source.substr(start, end - start));
  Groups groups;
  std::string current, line;
  // Indentation tells the two levels apart: a line such as "  git: {" with two spaces opens a
  // group, and one with four spaces, a lower-case name and ": [" is a command. A line indented in
  // another way matches neither pattern and is skipped, so reformatting the table changes what is
  // read here.
  const std::regex group(R"(^  ([A-Za-z_]+): \{\s*$)");
  const std::regex name(R"(^    ([a-z0-9_]+): \[)");
  std::smatch m;
  while (std::getline(table, line)) {
    // Indexing the map creates the group's set at its heading, so a group without commands still
    // appears, empty, and EveryInterfaceGroupNamesCommands can report it.
    if (std::regex_search(line, m, group)) groups[current = m[1]];
    else if (std::regex_search(line, m, name)) groups[current].insert(m[1]);
  }
  return groups;
}

std::set<std::string> names_of(const shell::CommandTable& table) {
  std::set<std::string> out;
  for (const auto& [name, command] : table) out.insert(std::string(name));
  return out;
}

// Guards the reading itself: if the patterns stopped matching the source, groups would be missing
// or empty, and the one-way check of the core commands could no longer be relied on to explain
// why.
TEST(CommandNames, EveryInterfaceGroupNamesCommands) {
  auto groups = interface_groups();
  EXPECT_GE(groups.size(), 10u);
  for (const auto& [group, names] : groups) EXPECT_FALSE(names.empty()) << group;
  EXPECT_FALSE(groups.contains("undefined"));
}

// Equal sets mean that a name missing on either side fails. A group absent from the interface
// reads as an empty set through operator[], which differs from a table that has commands.
TEST(CommandNames, WindowsWorkspacesAndUpdatesMatchTheInterfaceExactly) {
  auto groups = interface_groups();
  EXPECT_EQ(names_of(windows::commands()), groups["windows"]);
  EXPECT_EQ(names_of(workspaces::commands()), groups["workspaces"]);
  EXPECT_EQ(names_of(updates::commands()), groups["updates"]);
}

TEST(CommandNames, ControlTerminalAndGitMatchTheInterfaceExactly) {
  auto groups = interface_groups();
  EXPECT_EQ(names_of(control::commands()), groups["control"]);
  EXPECT_EQ(names_of(pty::commands()), groups["terminal"]);
  EXPECT_EQ(names_of(git::commands()), groups["git"]);
}

TEST(CommandNames, CodeHostMatchesTheInterfaceExactly) {
  EXPECT_EQ(names_of(forge::commands()), interface_groups()["codeHost"]);
}

TEST(CommandNames, VoiceMatchesTheInterfaceExactly) {
  EXPECT_EQ(names_of(voice::commands()), interface_groups()["voice"]);
}

// The groups whose areas are still being built answer only names the interface knows in
// the same group.
TEST(CommandNames, GrowingGroupsAnswerOnlyNamesOfTheirInterfaceGroup) {
  auto groups = interface_groups();
  const std::pair<const shell::CommandTable*, const char*> rows[] = {
      {&browser::commands(), "browser"},
      {&webapps::commands(), "webapps"},
      {&openfile::commands(), "openedFiles"},
  };
  for (const auto& [table, group] : rows) {
    // Asserted before any indexing, because groups[group] would insert an empty set and then
    // report each command instead of the missing group.
    ASSERT_TRUE(groups.contains(group)) << group;
    for (const auto& name : names_of(*table)) EXPECT_TRUE(groups[group].contains(name)) << group << ": " << name;
  }
}

// Checks one direction only: a core command may stand in either of two interface groups, and
// interface names without a core command are not reported here.
TEST(CommandNames, EveryCoreCommandIsKnownToTheInterface) {
  auto groups = interface_groups();
  std::set<std::string> known = groups["coreBackend"];
  known.insert(groups["coreDirect"].begin(), groups["coreDirect"].end());
  for (const auto& name : names_of(core_cmds::commands())) EXPECT_TRUE(known.contains(name)) << name;
}

}  // namespace
}  // namespace kivo
