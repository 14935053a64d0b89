// The quit paths and the second launch in real processes of the desktop executable:
// SIGTERM from a real kill, single instance over a real (private) session bus.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>

#include "process.hpp"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

const char* kBin = KIVO_DESKTOP_BIN;
constexpr const char* kBusName = "com._tarnwick.kivo";
constexpr const char* kHardExitLine = "kivo: SIGTERM: the app did not quit within 8s; exiting now";
// Long enough for the main window's page to load and declare itself ready for quit rounds.
constexpr auto kPageSettles = 5s;

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

std::map<std::string, std::optional<std::string>> headless_env(const TempDir& home,
                                                                std::optional<std::string> block_main = {}) {
  return {{"KIVO_HEADLESS", "1"},
          {"KIVO_HEADLESS_HOME", (home.path() / "headless").string()},
          {"HOME", home.path().string()},
          {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
          {"KIVO_TEST_BLOCK_MAIN_ON_SIGTERM", block_main}};
}

double seconds_since(Clock::time_point t, Clock::time_point now) {
  return std::chrono::duration<double>(now - t).count();
}

TEST(Sigterm, AnsweringWindowExitsZeroPromptly) {
  if (!have_display()) GTEST_SKIP() << "needs DISPLAY";
  TempDir home;
  Child app(kBin, {}, headless_env(home));
  std::this_thread::sleep_for(kPageSettles);
  ASSERT_TRUE(app.running()) << app.err();
  auto sent = Clock::now();
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  auto code = app.wait(8s);
  ASSERT_TRUE(code.has_value()) << "still running 8 s after SIGTERM\n" << app.err();
  EXPECT_EQ(*code, 0) << app.err();
  // A ready window that did not answer would hold the exit for the full 3 s wait.
  EXPECT_LT(seconds_since(sent, app.ended()), 2.5);
  EXPECT_EQ(app.err().find("did not quit"), std::string::npos) << app.err();
}

struct HardCase {
  const char* name;
  std::vector<std::chrono::milliseconds> gaps;  // delays between the SIGTERMs after the first
};

TEST(Sigterm, BlockedMainThreadEndsWith143AtEightSeconds) {
  if (!have_display()) GTEST_SKIP() << "needs DISPLAY";
  const std::vector<HardCase> cases = {
      {"one SIGTERM", {}},
      // The first timer wins: the process ends 8 s after the first signal, not 8 s after the
      // second (which would be 11 s); the gap leaves room for a loaded machine's delays.
      {"two SIGTERMs three seconds apart", {3s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    Child app(kBin, {}, headless_env(home, "1"));
    std::this_thread::sleep_for(kPageSettles);
    ASSERT_TRUE(app.running()) << app.err();
    auto first = Clock::now();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    for (auto gap : c.gaps) {
      std::this_thread::sleep_for(gap);
      ::kill(app.pid(), SIGTERM);
    }
    auto code = app.wait(15s);
    ASSERT_TRUE(code.has_value()) << app.err();
    EXPECT_EQ(*code, 143) << app.err();
    double took = seconds_since(first, app.ended());
    EXPECT_GT(took, 7.5);
    EXPECT_LT(took, 10.0);
    std::string err = app.err();
    EXPECT_NE(err.find(kHardExitLine), std::string::npos) << err;
    EXPECT_EQ(err.find(kHardExitLine), err.rfind(kHardExitLine)) << "the line must appear once\n" << err;
  }
}

// The desktop application ends with the normal quit even with the test hook in its
// environment: the hook that keeps the main thread busy is read in headless runs only.
TEST(Sigterm, TheMainThreadHookIsIgnoredOutsideHeadless) {
  if (!have_display()) GTEST_SKIP() << "needs DISPLAY";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  TempDir home;
  std::map<std::string, std::optional<std::string>> env = {
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"HOME", home.path().string()},
      {"XDG_DATA_HOME", (home.path() / "data").string()},
      {"XDG_CONFIG_HOME", (home.path() / "config").string()},
      {"KIVO_HEADLESS", std::nullopt},
      {"KIVO_TEST_BLOCK_MAIN_ON_SIGTERM", "1"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"NO_AT_BRIDGE", "1"}};
  Child app(kBin, {}, env);
  std::this_thread::sleep_for(kPageSettles);
  ASSERT_TRUE(app.running()) << app.err();
  auto sent = Clock::now();
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  auto code = app.wait(12s);
  ASSERT_TRUE(code.has_value()) << app.err();
  EXPECT_EQ(*code, 0) << app.err();
  EXPECT_LT(seconds_since(sent, app.ended()), 5.0);
  EXPECT_EQ(app.err().find(kHardExitLine), std::string::npos) << app.err();
}

bool bus_has_owner(const std::string& address, const char* name) {
  GError* err = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!conn) {
    g_clear_error(&err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  bool owned = false;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&err);
  g_object_unref(conn);
  return owned;
}

// A headless home that cannot be trusted is a fatal start-up error: the start stops with
// 101 before anything is written.
TEST(HeadlessHome, UnusableHomesExitWithTheFatalCodeAndOneLine) {
  struct Case {
    const char* name;
    bool empty;  // KIVO_HEADLESS_HOME is set to ""; else to a link another user owns
    const char* says;
  };
  std::vector<Case> cases = {{"empty", true, "KIVO_HEADLESS_HOME is empty"}};
  if (::geteuid() == 0) cases.push_back({"another user's link", false, "belongs to another user"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home, cwd, elsewhere;
    std::filesystem::path link = home.path() / "link";
    std::filesystem::create_directory_symlink(elsewhere.path(), link);
    if (!c.empty) {
      ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    }
    auto env = headless_env(home);
    env["KIVO_HEADLESS_HOME"] = c.empty ? std::string() : link.string();
    Child app(kBin, {}, env, cwd.path());
    auto code = app.wait(10s);
    ASSERT_TRUE(code.has_value()) << "still running\n" << app.err();
    EXPECT_EQ(*code, 101) << app.err();
    std::string err = app.err();
    ASSERT_FALSE(err.empty());
    EXPECT_TRUE(err.starts_with("kivo: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n') << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "nothing lands in the current folder";
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << "nothing lands behind the link";
  }
}

TEST(SecondLaunch, RealInstanceTakesTheLaunchAndTheSecondExitsZero) {
  if (!have_display()) GTEST_SKIP() << "needs DISPLAY";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  TempDir home;
  std::map<std::string, std::optional<std::string>> env = {
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"HOME", home.path().string()},
      {"XDG_DATA_HOME", (home.path() / "data").string()},
      {"XDG_CONFIG_HOME", (home.path() / "config").string()},
      {"KIVO_HEADLESS", std::nullopt},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"NO_AT_BRIDGE", "1"}};
  Child first(kBin, {}, env);
  auto end = Clock::now() + 30s;
  while (!bus_has_owner(bus.address(), kBusName) && Clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(bus_has_owner(bus.address(), kBusName)) << first.err();
  std::this_thread::sleep_for(2s);

  Child second(kBin, {"kivo://settings/agents?by=agent"}, env);
  auto code = second.wait(15s);
  ASSERT_TRUE(code.has_value()) << "the second launch did not end\n" << second.err();
  EXPECT_EQ(*code, 0) << second.err();
  EXPECT_EQ(second.err().find("kivo:"), std::string::npos) << second.err();
  EXPECT_TRUE(first.running()) << first.err();

  // The running instance registered the link scheme with the desktop as a handler of ours.
  auto entry = home.path() / "data" / "applications" / "kivo-kivo-handler.desktop";
  EXPECT_TRUE(std::filesystem::exists(entry));

  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  auto first_code = first.wait(10s);
  ASSERT_TRUE(first_code.has_value()) << first.err();
  EXPECT_EQ(*first_code, 0) << first.err();
}

}  // namespace
}  // namespace kivo::test
