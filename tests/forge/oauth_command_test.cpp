// The OAuth sign-in commands through their bodies: the registry of waiting sign-ins, what is
// refused before a listener opens, and cancelling. The program runs headless (set before
// anything asks), so no sign-in page is opened in a browser.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "../git/support.hpp"
#include "forge/forge.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;

const bool kHeadless = [] {
  ::setenv("KIVO_HEADLESS", "1", 1);
  return true;
}();

class OAuthApp : public testing::StubApp {
 public:
  OAuthApp() { manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(5)))); }
  ForgeState& forge() { return *try_state<ForgeState>(); }
  std::string call(const std::string& name, Json args) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    inv.window = "main";
    auto r = call_body(inv);
    return r ? *r : r.error();
  }
};

Json start(const std::string& host, const std::string& client, Json port = nullptr, const std::string& kind = "gitea") {
  return {{"kind", kind}, {"host", host}, {"clientId", client}, {"port", port}};
}

TEST(OAuthCommands, ANewerSignInForTheHostCancelsTheWaitingOne) {
  ASSERT_TRUE(kHeadless);
  OAuthApp app;
  auto first = std::async(std::launch::async, [&] { return app.call("pr_account_oauth_start", start("Gitea.Test", "client-1")); });
  for (int i = 0; i < 500 && !app.forge().sign_ins.contains("oauth:gitea.test"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(app.forge().sign_ins.contains("oauth:gitea.test"));
  // Its registration comes before its checks, so even a refused start ends the waiting one.
  EXPECT_EQ(app.call("pr_account_oauth_start", start("gitea.test", "has space")),
            "bad:enter the Client ID of the OAuth2 application you registered");
  ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(first.get(), "bad:cancelled");
  EXPECT_FALSE(app.forge().sign_ins.contains("oauth:gitea.test"));
}

// A loopback port nothing uses now: a fixed number could be any other test's own local port.
int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(OAuthCommands, CancelStopsAWaitingSignIn) {
  OAuthApp app;
  const int port = unused_port();
  auto waiting = std::async(std::launch::async, [&] { return app.call("pr_account_oauth_start", start("gitea.test", "client-1", port)); });
  for (int i = 0; i < 500 && !app.forge().sign_ins.contains("oauth:gitea.test"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(app.call("pr_account_oauth_cancel", {{"host", "https://gitea.test/"}}), "null");
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "bad:cancelled");
  EXPECT_EQ(app.call("pr_account_oauth_cancel", {{"host", "nobody.example"}}), "null");
  EXPECT_EQ(app.call("pr_account_oauth_cancel", {{"host", "ftp://x"}}), "bad:not a valid server address: ftp://x");
}

TEST(OAuthCommands, WhatIsRefusedBeforeAnyListenerOpens) {
  OAuthApp app;
  struct Case {
    Json args;
    std::string want;
  };
  std::vector<Case> cases = {
      {start("github.com", "c", nullptr, "github"), "bad:OAuth sign-in is offered for Gitea / Forgejo only"},
      {start("gitea.test", "c", nullptr, "nope"), "bad:unknown code host kind nope"},
      {start("http://localhost:3000", "c"), "bad:only https servers are supported"},
      {start("gitea.test", "c", 1023), "bad:the port must be 1024 or higher"},
      {start("gitea.test", std::string(129, 'a')), "bad:enter the Client ID of the OAuth2 application you registered"},
      {start("gitea.test", "a+b"), "bad:enter the Client ID of the OAuth2 application you registered"},
  };
  for (const auto& c : cases) EXPECT_EQ(app.call("pr_account_oauth_start", c.args), c.want) << c.args.dump();
  EXPECT_FALSE(app.forge().sign_ins.contains("oauth:gitea.test"));
}

}  // namespace
}  // namespace kivo::forge
