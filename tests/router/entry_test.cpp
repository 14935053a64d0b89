// The process entry in a child process of the real executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/process.hpp"

namespace {

// Runs the executable with `args` outside headless mode, stdin empty, and fails the test
// when it outlives the deadline.
kivo::testing::RunResult run_binary(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KIVO_DESKTOP_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = kivo::testing::run(argv, kivo::testing::RunOptions{.unset = {"KIVO_HEADLESS"}});
  EXPECT_FALSE(r.timed_out) << "the child did not end in time";
  return r;
}

TEST(Entry, SheetWorkerFlagWithoutModeOneExitsTwoSilently) {
  const std::vector<std::vector<std::string>> cases = {
      {"--kivo-sheet-worker"},
      {"--kivo-sheet-worker", "2"},
      {"--kivo-sheet-worker", ""},
      {"--kivo-sheet-worker", "1 "},
      {"--kivo-sheet-worker", "0", "1"},
  };
  for (const auto& args : cases) {
    auto o = run_binary(args);
    std::string shown = args.size() > 1 ? args[1] : "(none)";
    EXPECT_EQ(o.exit_code, 2) << shown;
    EXPECT_EQ(o.out, "") << shown;
    EXPECT_EQ(o.err, "") << shown;
  }
}

}  // namespace
