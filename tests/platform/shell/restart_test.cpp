// A restart asked of the window shell: the loop ends with the restart exit code, the exit
// steps run, and the same program starts again with the same arguments only once the first
// process has ended.
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "../../support/files.hpp"
#include "../../support/self_spawn.hpp"
#include "../../support/shell_fixture.hpp"
#include "../../support/temp_dir.hpp"

namespace kivo::test {
namespace {

constexpr const char* kChildEnv = "KIVO_TEST_RESTART_LOG";

void note(const std::string& log, const std::string& line) {
  std::ofstream(log, std::ios::app) << line << "\n";
}

std::vector<std::string> lines_of(const std::string& log) {
  std::ifstream in(log);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Also the body of the restarted processes: started by the test below with kChildEnv set.
TEST(Restart, TheProgramStartsAgainWithItsArgumentsOnceTheFirstHasEnded) {
  if (!have_display()) GTEST_SKIP() << "needs DISPLAY";
  std::string extra = "kivo://settings";
  if (const char* log = std::getenv(kChildEnv)) {
    bool first = lines_of(log).empty();
    std::string args;
    for (auto& a : ::testing::internal::GetArgvs()) args += " " + a;
    note(log, fmt::format("start {} {}{}", getpid(), getppid(), args));
    if (!first) std::_Exit(0);
    shell::Builder builder;
    auto app = builder.build(shell::Context{});
    if (!app) std::_Exit(4);
    builder.run(*app, [log = std::string(log)](shell::App& a, shell::RunEvent& ev) {
      if (ev.kind == shell::RunEventKind::Ready) a.restart({});
      if (ev.kind == shell::RunEventKind::Exit) note(log, fmt::format("exit {}", ev.code.value_or(-1)));
    });
  }

  kivo::testing::TempDir tmp;
  std::string log = (tmp.path() / "log").string();
  auto child = spawn_self("Restart.TheProgramStartsAgainWithItsArgumentsOnceTheFirstHasEnded", {extra}, kChildEnv, log);
  ASSERT_TRUE(child->started) << child->error;
  const std::string& exe = child->exe;
  const std::string& filter = child->filter;
  const GPid pid = child->pid;
  const bool& ended = child->ended;
  const int& status = child->status;

  ASSERT_TRUE(pump_until([&] { return ended && lines_of(log).size() >= 3; }, 30s))
      << "ended=" << ended << " log:\n" << kivo::testing::slurp(log);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 3u) << kivo::testing::slurp(log);
  std::string args = fmt::format(" {} {} {}", exe, filter, extra);
  std::istringstream one(lines[0]), two(lines[2]);
  std::string word;
  long first_pid = 0, first_parent = 0, second_pid = 0, second_parent = 0;
  one >> word >> first_pid >> first_parent;
  two >> word >> second_pid >> second_parent;
  EXPECT_EQ(lines[0], fmt::format("start {} {}{}", first_pid, first_parent, args));
  EXPECT_EQ(lines[1], "exit 2147483647") << "the loop ends with the restart exit code, after the exit steps";
  EXPECT_EQ(lines[2], fmt::format("start {} {}{}", second_pid, second_parent, args)) << "the same arguments again";
  EXPECT_EQ(first_pid, static_cast<long>(pid));
  // Started by a waiter that the first process left behind, after that process had ended.
  EXPECT_NE(second_parent, first_pid);
}

}  // namespace
}  // namespace kivo::test
