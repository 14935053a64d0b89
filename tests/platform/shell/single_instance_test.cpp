// Single instance over the session bus: a second process hands its arguments and working
// directory to the first and exits with 0 before building anything else.
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "../../support/self_spawn.hpp"
#include "../../support/shell_fixture.hpp"
#include "platform/shell/plugins.hpp"

namespace kivo::test {
namespace {

constexpr const char* kChildEnv = "KIVO_TEST_SINGLE_INSTANCE_BUS";

bool have_session_bus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

// Also the body of the second process: started by the test below with kChildEnv set.
TEST(SingleInstance, SecondLaunchIsHandedOver) {
  if (!have_display() || !have_session_bus()) GTEST_SKIP() << "needs DISPLAY and a session bus";
  if (const char* bus = std::getenv(kChildEnv)) {
    // The second process: initialising the plugin must end it with status 0.
    shell::Builder builder;
    builder.plugin(shell::plugins::single_instance(bus, [](shell::App&, auto, auto) {}));
    shell::Context ctx;
    auto app = builder.build(std::move(ctx));
    std::_Exit(3);  // still here: the hand-over did not happen
  }

  // A bus name of this run only, so that parallel test runs do not meet.
  std::string bus_id = fmt::format("com._tarnwick.kivotest.p{}", getpid());
  std::vector<std::string> got_argv;
  std::string got_cwd;
  int launches = 0;
  shell::Builder builder;
  builder.plugin(shell::plugins::single_instance(bus_id, [&](shell::App&, std::vector<std::string> argv,
                                                             std::string cwd) {
    got_argv = std::move(argv);
    got_cwd = std::move(cwd);
    ++launches;
  }));
  shell::Context ctx;
  auto app = builder.build(std::move(ctx));
  ASSERT_TRUE(app.has_value()) << app.error();

  std::string extra = "kivo://settings";
  auto child = spawn_self("SingleInstance.SecondLaunchIsHandedOver", {extra}, kChildEnv, bus_id);
  ASSERT_TRUE(child->started) << child->error;
  const std::string& exe = child->exe;
  const std::string& filter = child->filter;
  const bool& ended = child->ended;
  const int& status = child->status;

  ASSERT_TRUE(pump_until([&] { return ended && launches == 1; }, 30s)) << "ended=" << ended << " launches=" << launches;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got_argv, (std::vector<std::string>{exe, filter, extra}));
  EXPECT_EQ(got_cwd, "/tmp");
}

}  // namespace
}  // namespace kivo::test
