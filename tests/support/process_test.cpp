// The tests' process runner against real programs: what it feeds, captures and reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "env_guard.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace kivo::testing {
namespace {

TEST(Run, ReportsExitCodeAndBothStreams) {
  auto r = shell("printf out; printf err >&2; exit 3");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
}

TEST(Run, FeedsInputLargerThanAPipeWhileTheChildWrites) {
  // 1 MiB is far more than a pipe holds, so `cat` blocks on its output unless `run` drains it
  // while still feeding; writing all the input first would deadlock.
  std::string input(1 << 20, 'x');
  auto r = run({"cat"}, {}, input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), input.size());
}

TEST(Run, AChildThatIgnoresItsInputEndsTheRunNotTheTest) {
  // `true` exits without reading, so the pipe loses its reader with input left over; `run` must
  // drop the rest without SIGPIPE ending this program.
  auto r = run({"true"}, {}, std::string(1 << 20, 'x'));
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Run, KillsAChildPastItsDeadline) {
  auto started = std::chrono::steady_clock::now();
  auto r = run({"sleep", "30"}, RunOptions{.seconds = 1});
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  // Ten seconds lies between the 1 s deadline and the 30 s sleep, so only a real kill passes, even
  // on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(Run, ChangesTheEnvironmentAndFolderOfTheChildOnly) {
  EnvGuard env;
  env.set("KIVO_RUN_KEPT", "kept");
  env.set("KIVO_RUN_REPLACED", "old");
  env.set("KIVO_RUN_GONE", "here");
  TempDir dir;
  // `${NAME-unset}` without a colon falls back only when the variable is absent; one left empty
  // would print nothing.
  auto r = run({"/bin/sh", "-c", "printf '%s|%s|%s|' \"$KIVO_RUN_KEPT\" \"$KIVO_RUN_REPLACED\" \"${KIVO_RUN_GONE-unset}\"; pwd"},
               RunOptions{.env = {"KIVO_RUN_REPLACED=new"}, .unset = {"KIVO_RUN_GONE"}, .cwd = dir.path()});
  EXPECT_EQ(r.out, "kept|new|unset|" + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_STREQ(std::getenv("KIVO_RUN_REPLACED"), "old");
}

TEST(Run, SaysWhenTheProgramCannotStart) {
  // The spawn itself fails, so `exit_code` keeps its initial -1.
  auto r = run({"kivo-no-such-program"});
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.err, "cannot start kivo-no-such-program");
}

}  // namespace
}  // namespace kivo::testing
