// A desktop notification server for the end-to-end tests: owns
// org.freedesktop.Notifications on the test's session bus and prints each notification it
// is asked to show as one JSON line {"summary", "body", "app"}; "ready" first, or the reason
// it could not own the name.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "../../notify/notify_server.hpp"

int main() {
  auto& server = kivo::testing::NotifyServer::get();
  if (!server.error().empty()) {
    std::printf("error: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::size_t shown = 0;
  for (;;) {
    auto posted = server.posted();
    for (; shown < posted.size(); ++shown) {
      const auto& p = posted[shown];
      std::printf("%s\n", nlohmann::json{{"summary", p.summary}, {"body", p.body}, {"app", p.app_name}}.dump().c_str());
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}
