// Search suggestions from a loopback service: an answer outside 2xx is given up at its head,
// and a long answer is read only as far as the part that is used. The test service is taken
// only in background mode, decided once per process, so the checks run in a child started
// with that mode on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/self_spawn.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/headless.hpp"
#include "browser/browser.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kChildMark = "KIVO_TEST_SUGGEST_CHILD";

// Answers by the request's path: "/error" a 500 head announcing a body that never comes,
// "/long" a 2xx list followed by 17 MiB of spaces.
class SuggestService {
 public:
  SuggestService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        auto n = ::recv(c, buf, sizeof buf, 0);
        std::string head(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (head.find("GET /error") == 0) {
          std::string answer = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100000\r\n\r\n";
          (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
          // The body never comes: the connection stays open until the test ends.
          held_.push_back(c);
          continue;
        }
        std::string body = R"(["kivo",["kivo one","kivo two"]])";
        body.append(17u << 20, ' ');
        auto answer = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                                  body.size());
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        (void)::send(c, body.data(), body.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~SuggestService() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::string endpoint(const std::string& path) const { return fmt::format("http://127.0.0.1:{}/{}?q=%s", port_, path); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<int> held_;
};

json suggest(shell::App& app, const std::string& input) {
  shell::Invocation call;
  call.name = "browser_search_suggest";
  call.args = {{"input", input}};
  call.app = &app;
  auto r = commands().at("browser_search_suggest").body(call);
  if (!r) return r.error();
  return std::get<json>(*r);
}

TEST(SearchSuggest, AnErrorIsGivenUpAtItsHeadAndALongAnswerIsReadOnlyAsFarAsItsStart) {
  if (!std::getenv(kChildMark)) {
    testing::EnvGuard env;
    env.set("KIVO_HEADLESS", "1");
    auto child = test::spawn_self("SearchSuggest.*", {}, kChildMark, "1");
    ASSERT_TRUE(child->started) << child->error;
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!child->ended && std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(child->ended);
    EXPECT_TRUE(WIFEXITED(child->status) && WEXITSTATUS(child->status) == 0) << "the child's checks failed";
    return;
  }
  ASSERT_TRUE(headless::on());
  testing::TempDir home;
  testing::EnvGuard env;
  env.set("XDG_DATA_HOME", (home / "data").string());
  env.set("XDG_CONFIG_HOME", (home / "config").string());
  env.set("HOME", home.path().string());
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "settings.json")
      << json{{"browser", {{"searchSuggest", true}, {"searchEngine", "duckduckgo"}}}}.dump();
  testing::WindowlessApp app;
  app.manage(std::make_shared<BrowserState>());
  SuggestService service;

  env.set("KIVO_SEARCH_SUGGEST_ENDPOINT", service.endpoint("error"));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(suggest(app, "kivo"), json::array());
  // Reading the body would last until the request's 1.5 s limit; the head alone comes at once
  // (the margin is for a loaded machine).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);

  env.set("KIVO_SEARCH_SUGGEST_ENDPOINT", service.endpoint("long"));
  EXPECT_EQ(suggest(app, "kivo"), json({"kivo one", "kivo two"}));
}

}  // namespace
}  // namespace kivo::browser
