// The memory figures read from /proc: a live process has a footprint, a child is found by its
// command name among its parent's children (and a process of another name is not), and the
// machine's memory is known.
#include "platform/proc_memory.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace kivo::proc {
namespace {

TEST(ProcMemory, AChildIsFoundByNameWithAFootprint) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The child's name is "sleep" once it has run exec.
  std::vector<pid_t> found;
  for (int i = 0; i < 200 && found.empty(); i++) {
    found = children_named(getpid(), "sleep");
    if (found.empty()) usleep(10'000);
  }
  EXPECT_NE(std::find(found.begin(), found.end(), child), found.end());
  EXPECT_TRUE(children_named(getpid(), "WebKitWebProces").empty());
  auto bytes = footprint(child);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_GT(*bytes, 0u);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(footprint(child).has_value());
}

TEST(ProcMemory, TheInterfaceKeepsOnlyTheProcessesItsViewStartedWhileTheyLive) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // A process that was there before the view was made is not the view's.
  note_interface_processes({getpid()}, {getpid(), child});
  auto own = interface_processes();
  EXPECT_NE(std::find(own.begin(), own.end(), child), own.end());
  EXPECT_EQ(std::find(own.begin(), own.end(), getpid()), own.end());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  own = interface_processes();
  EXPECT_EQ(std::find(own.begin(), own.end(), child), own.end());
}

TEST(ProcMemory, ThisProcessAndTheMachineHaveMemory) {
  ASSERT_TRUE(footprint(getpid()).has_value());
  EXPECT_GT(*footprint(getpid()), 1u << 20);
  ASSERT_TRUE(ram_total().has_value());
  EXPECT_GT(*ram_total(), *footprint(getpid()));
}

}  // namespace
}  // namespace kivo::proc
