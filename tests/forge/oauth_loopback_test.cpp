// The loopback listener of browser sign-ins with real sockets on 127.0.0.1, and the reading
// of callbacks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "forge/oauth_loopback.hpp"

namespace kivo::forge::oauth_loopback {
namespace {

std::string outcome(const Outcome& o) {
  if (auto* c = std::get_if<Code>(&o)) return "code " + c->code;
  return std::get<Failed>(o).message;
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A listener that never closes would hang the test, not fail it.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the listener sends until it closes (or 10 seconds pass).
std::string read_all(int fd) {
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

// Sends `request` to the port and answers what came back.
std::string send_request(std::uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return read_all(fd);
}

std::string answer(std::string_view status, std::string_view body) {
  return std::string("HTTP/1.1 ") + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\n\r\n" +
         std::string(body);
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
  std::chrono::milliseconds bare_took{0}, silence_took{0};
  std::thread browser([&] {
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t) { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t); };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    answers.push_back(send_request(port, "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n"));
    // A request line without a target is closed at once, without a word.
    auto t = Clock::now();
    answers.push_back(send_request(port, "GET\r\n\r\n"));
    bare_took = since(t);
    answers.push_back(send_request(port, "POST /callback?state=S1&code=c HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"));
    // A connection that sends nothing is closed unanswered once its head's 5 seconds are up.
    t = Clock::now();
    answers.push_back(read_all(connect_to(port)));
    silence_took = since(t);
    // A head that never ends is cut past 8,191 bytes and judged by its first line: a callback of
    // another sign-in.
    answers.push_back(send_request(port, "GET /callback?state=old&code=c HTTP/1.1\r\n" + host + "X-Long: " +
                                             std::string(12'000, 'a')));
    answers.push_back(send_request(port, "GET /callback?code=abc&state=S1 HTTP/1.1\r\n" + host + "\r\n"));
  });
  auto got = l.wait("S1", std::chrono::seconds(30), [] { return false; });
  browser.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(outcome(*got), "code abc");
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], answer("404 Not Found", "Not found"));
  EXPECT_EQ(answers[1], "");
  EXPECT_LT(bare_took.count(), 2000);
  EXPECT_EQ(answers[2], "");
  EXPECT_EQ(answers[3], "");
  EXPECT_GE(silence_took.count(), 4500);
  EXPECT_LT(silence_took.count(), 8000);
  EXPECT_EQ(answers[4], answer("400 Bad Request", "This sign-in response does not belong to the sign-in in progress."));
  EXPECT_EQ(answers[5], answer("200 OK", page("Signed in", "You can close this tab and return to kivo.")));
}

TEST(OAuthLoopback, AFailedCallbackShowsItsEscapedMessage) {
  auto l = std::get<Loopback>(Loopback::bind());
  std::string shown;
  std::thread browser([&] {
    shown = send_request(l.port(), "GET /callback?state=S1&error=x&error_description=%3Ci%3E HTTP/1.1\r\n\r\n");
  });
  auto got = l.wait("S1", std::chrono::seconds(20), [] { return false; });
  browser.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(outcome(*got), "Provider error: x — <i>");
  EXPECT_EQ(shown, answer("200 OK", page("Sign-in failed", "Provider error: x — &lt;i&gt; You can close this tab and return to kivo.")));
}

TEST(OAuthLoopback, EndsWhenCancelledOrOutOfTime) {
  auto l = std::get<Loopback>(Loopback::bind());
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  // A silent connection being read does not hold the cancellation up.
  int silent = connect_to(l.port());
  auto t = std::chrono::steady_clock::now();
  EXPECT_FALSE(l.wait("S1", std::chrono::seconds(20), [&] { return stop.load(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(2));
  canceller.join();
  ::close(silent);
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
