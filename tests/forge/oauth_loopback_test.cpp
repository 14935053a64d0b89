// The loopback listener of browser sign-ins with real sockets on 127.0.0.1, and the reading
// of callbacks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "forge/oauth_loopback.hpp"

namespace kivo::forge::oauth_loopback {
namespace {

std::string outcome(const Outcome& o) {
  if (auto* c = std::get_if<Code>(&o)) return "code " + c->code;
  return std::get<Failed>(o).message;
}

// Sends `request` to the port and answers what came back.
std::string send_request(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "connect failed";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

TEST(OAuthCallback, IsReadInItsOrder) {
  struct Case {
    std::string target, want;
  };
  std::vector<Case> cases = {
      {"/callback?code=abc&state=S1", "code abc"},
      {"/callback?state=S1&code=a%2Bb+c", "code a+b c"},
      {"/callback?state=S2&code=abc", "State mismatch — the sign-in response was not for this request."},
      {"/callback?state=S1&state=S2&code=abc", "State mismatch — the sign-in response was not for this request."},
      {"/callback?error=access_denied&state=S1", "Access was denied in the browser."},
      {"/callback?error=server_error&error_description=%3Cb%3Eno%3C%2Fb%3E", "Provider error: server_error — <b>no</b>"},
      {"/callback?error=temporarily_unavailable", "Provider error: temporarily_unavailable"},
      {"/callback?code=abc", "State mismatch — the sign-in response had no state."},
      {"/callback?state=S1&code=", "The sign-in response had no authorization code."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_callback(c.target, "S1")), c.want) << c.target;
  EXPECT_TRUE(callback_belongs("/callback?state=S1&state=S2", "S1"));
  EXPECT_FALSE(callback_belongs("/callback?state=S2", "S1"));
  EXPECT_EQ(html_escape(R"(<a href="x">&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;");
  EXPECT_EQ(b64url_encode({0xfb, 0xff}), "-_8");
  EXPECT_EQ(b64url_encode({1}), "AQ");
  EXPECT_EQ(random_token(32).size(), 43u);
  EXPECT_EQ(random_token(24).size(), 32u);
}

TEST(OAuthLoopback, ServesOneSignInAndTurnsAwayOtherRequests) {
  auto bound = Loopback::bind();
  ASSERT_TRUE(std::holds_alternative<Loopback>(bound)) << std::get<std::string>(bound);
  auto l = std::get<Loopback>(std::move(bound));
  auto port = l.port();
  std::vector<std::string> answers;
  std::thread browser([&] {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    answers.push_back(send_request(port, "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n"));
    answers.push_back(send_request(port, "POST /callback?state=S1&code=c HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"));
    answers.push_back(send_request(port, "GET /callback?state=old&code=c HTTP/1.1\r\n" + host + "\r\n"));
    // A connection that never sends its request holds up no other.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(silent, reinterpret_cast<sockaddr*>(&a), sizeof a);
    answers.push_back(
        send_request(port, "GET /callback?state=S1&error=x&error_description=%3Ci%3E HTTP/1.1\r\n" + host + "\r\n"));
    ::close(silent);
  });
  auto got = l.wait("S1", std::chrono::seconds(20), [] { return false; });
  browser.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(outcome(*got), "Provider error: x — <i>");
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_TRUE(answers[0].starts_with("HTTP/1.1 404 Not Found\r\n")) << answers[0];
  EXPECT_TRUE(answers[0].ends_with("\r\n\r\nNot found"));
  // A request that is not GET is closed without an answer.
  EXPECT_EQ(answers[1], "");
  EXPECT_TRUE(answers[2].starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_NE(answers[3].find("<h1>Sign-in failed</h1><p>Provider error: x — &lt;i&gt; You can close this tab"), std::string::npos);
  EXPECT_NE(answers[3].find("Cache-Control: no-store\r\n"), std::string::npos);
}

TEST(OAuthLoopback, EndsWhenCancelledOrOutOfTime) {
  auto l = std::get<Loopback>(Loopback::bind());
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  EXPECT_FALSE(l.wait("S1", std::chrono::seconds(20), [&] { return stop.load(); }));
  canceller.join();
  auto timed = l.wait("S1", std::chrono::milliseconds(150), [] { return false; });
  ASSERT_TRUE(timed);
  EXPECT_EQ(outcome(*timed), "Sign-in timed out after 5 minutes.");
  // A fixed port that another listener holds cannot be taken.
  auto taken = Loopback::bind_fixed(l.port());
  ASSERT_TRUE(std::holds_alternative<std::string>(taken));
  EXPECT_TRUE(std::get<std::string>(taken).starts_with("cannot open loopback port " + std::to_string(l.port()) + ": "));
}

TEST(OAuthLoopback, AFixedPortLeftInTimeWaitIsTaken) {
  // An earlier sign-in on the same port that closed its connection first leaves the port in
  // TIME_WAIT for a minute; a second sign-in in that minute listens all the same.
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  int reuse = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  socklen_t n = sizeof a;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &n);
  const std::uint16_t port = ntohs(a.sin_port);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int accepted = ::accept(server, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ::close(server);
  ::close(accepted);
  char byte;
  EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
  ::close(client);
  auto taken = Loopback::bind_fixed(port);
  ASSERT_TRUE(std::holds_alternative<Loopback>(taken)) << std::get<std::string>(taken);
  EXPECT_EQ(std::get<Loopback>(taken).port(), port);
}

}  // namespace
}  // namespace kivo::forge::oauth_loopback
