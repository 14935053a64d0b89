// Not a test of its own: with KIVO_STUB_APP_DIR set, this serves the stand-in application
// in that control directory until standard input ends, so that the end-to-end tests can
// reach actions the real application cannot be made to run on demand (a call that takes
// seconds, an image answer). Skipped otherwise.
#include <cstdlib>
#include <iostream>

#include "support.hpp"

namespace kivo::cli_test {
namespace {

TEST(StubApp, Serve) {
  const char* dir = std::getenv("KIVO_STUB_APP_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "serves only for the end-to-end tests";
  std::filesystem::create_directories(dir);
  StubApp app{std::filesystem::path(dir)};
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "stop") app.stop();
    if (line == "start") app.start();
    std::cout << "ok" << std::endl;
  }
  app.stop();
}

}  // namespace
}  // namespace kivo::cli_test
