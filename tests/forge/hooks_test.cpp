// The code hosts' test hooks are read from an injected environment: nothing outside headless
// mode, loopback targets only, and one "kivo:" line announcing what was taken.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "../support/temp_dir.hpp"
#include "forge/http/hooks.hpp"

namespace kivo::forge::http {
namespace {

// Answers lookups from a map, so the test never touches the real process environment. The lambda
// from fn() captures this, and the pointers it returns point into the stored strings, so an Env
// must outlive its function and stay unchanged while they are in use.
struct Env {
  std::map<std::string, std::string> values;
  std::function<const char*(const char*)> fn() const {
    return [this](const char* name) -> const char* {
      auto it = values.find(name);
      // An unset name gives nullptr, as std::getenv does, which keeps it distinct from a name set
      // to an empty string.
      return it == values.end() ? nullptr : it->second.c_str();
    };
  }
};

TEST(ForgeHooks, IgnoredOutsideHeadlessModeHonouredAndAnnouncedInIt) {
  kivo::testing::TempDir dir;
  auto ca = dir.path() / "ca.pem";
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // hooks are read.
  std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
  Env env{{{kEnvCaFile, ca.string()}, {kEnvConnectTo, "gitea.test:443:127.0.0.1:4567, dev.azure.com:443:10.0.0.5:443"}}};

  ::testing::internal::CaptureStderr();
  auto desktop = read_test_hooks(false, env.fn());
  auto quiet = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(desktop.ca_file.empty());
  EXPECT_TRUE(desktop.connect_to.empty());
  EXPECT_EQ(quiet, "");

  ::testing::internal::CaptureStderr();
  // Same environment as before, so the headless flag alone accounts for the different result.
  auto headless = read_test_hooks(true, env.fn());
  auto said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(headless.ca_file, ca.string());
  // The mapping to a host off the machine is refused.
  EXPECT_EQ(headless.connect_to, std::vector<std::string>{"gitea.test:443:127.0.0.1:4567"});
  EXPECT_NE(said.find("kivo: KIVO_FORGE_CONNECT_TO ignored 1 mapping(s)"), std::string::npos) << said;
  EXPECT_NE(said.find("kivo: code-host test hooks: certificate authority " + ca.string() + ", 1 connect-to mapping(s)\n"),
            std::string::npos)
      << said;

  Env bad{{{kEnvCaFile, "relative/ca.pem"}}};
  ::testing::internal::CaptureStderr();
  auto refused = read_test_hooks(true, bad.fn());
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(refused.ca_file.empty());
  // Comparing the whole output also proves that no announcement follows when nothing was taken.
  EXPECT_EQ(said, "kivo: KIVO_FORGE_CA_FILE ignored: not an absolute path to a file\n");

  Env none;
  ::testing::internal::CaptureStderr();
  read_test_hooks(true, none.fn());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace kivo::forge::http
