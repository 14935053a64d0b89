// The control server on a real Unix socket, driven by raw JSON-RPC lines.
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fstream>
#include <functional>
#include <atomic>
#include <deque>
#include <optional>
#include <set>
#include <thread>

#include "control/server/connection.hpp"
#include "control/server/server.hpp"
#include "support.hpp"

namespace kivo::control::test {
namespace {

constexpr const char* kTerminalToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kExternalToken = "fedcba9876543210fedcba9876543210";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tokens->insert(kTerminalToken, server::Grant{"main", std::nullopt, protocol::CallerKind::terminal});
    tokens->insert(kExternalToken, server::Grant{std::nullopt, std::nullopt, protocol::CallerKind::external});
    auto started = server::start(discovery::Endpoint::unix_socket(socket_path()), backend, tokens);
    ASSERT_TRUE(started) << started.error();
    srv.emplace(std::move(*started));
  }

  std::filesystem::path socket_path() const { return dir.path() / "ctl" / "kivo-4242.sock"; }

  LineClient connect() { return LineClient::unix_socket(socket_path()); }

  LineClient hello_client(const char* token = kTerminalToken) {
    auto c = connect();
    c.send_json(req(0, "hello", {{"token", token}, {"client", "test"}}));
    auto r = c.read_json();
    EXPECT_TRUE(r.contains("result")) << r.dump();
    return c;
  }

  TempDir dir;
  std::shared_ptr<StubBackend> backend = std::make_shared<StubBackend>();
  std::shared_ptr<server::Tokens> tokens = std::make_shared<server::Tokens>();
  std::optional<server::Server> srv;
};

TEST_F(ServerTest, PingAnswersWithSortedKeysWithoutHello) {
  auto c = connect();
  c.send_line(R"({"method":"ping","jsonrpc":"2.0","id":1})");
  EXPECT_EQ(c.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

TEST_F(ServerTest, CallsBeforeHelloAreRefused) {
  auto c = connect();
  c.send_json(req(7, "actions.list"));
  EXPECT_EQ(c.read_line(),
            R"({"error":{"code":-32001,"message":"send `hello` with a token first"},"id":7,"jsonrpc":"2.0"})");
  c.send_json(req(8, "actions.version"));
  EXPECT_EQ(c.read_json()["error"]["message"], "send `hello` with a token first");
  c.send_json(req(9, "actions.call", {{"action", "echo"}}));
  EXPECT_EQ(c.read_json()["error"]["code"], -32001);
  EXPECT_TRUE(backend->calls().empty());
}

TEST_F(ServerTest, HelloAnswersServerVersionAndCaller) {
  auto c = connect();
  c.send_json(req(2, "hello", {{"token", std::string(" ") + kTerminalToken + "\n"}, {"client", "  claude  "}, {"role", "lead"}}));
  EXPECT_EQ(c.read_line(),
            R"({"id":2,"jsonrpc":"2.0","result":{"caller":{"client":"claude","kind":"terminal","role":"lead","window":"main"},)"
            R"("protocolVersion":1,"server":"kivo","version":"1.1.3"}})");
  c.send_json(req(3, "actions.version"));
  EXPECT_EQ(c.read_line(), R"({"id":3,"jsonrpc":"2.0","result":{"version":"v-42"}})");
}

TEST_F(ServerTest, MalformedLinesGetTheirErrors) {
  struct Case {
    std::string line;
    std::string reply;  // empty: no reply at all
  };
  const std::vector<Case> cases = {
      {"[1,2]", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {"[]", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {"{", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"not json", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {" \t \r", ""},
      {"", ""},
      {R"({"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a-7","method":"ping"})" "\r", R"({"id":"a-7","jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"x":[1]},"method":"ping"})", R"({"id":{"x":[1]},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":3})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":5})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})"},
      // A method or id given twice is refused, and a doubled id is not echoed.
      {R"({"id":5,"method":"ping","method":"hello"})",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":1,"id":2,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      // Other members given twice are read as their last value: "jsonrpc" is not examined.
      {R"({"jsonrpc":"2.0","jsonrpc":"2.0","id":8,"method":"ping"})", R"({"id":8,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":9,"method":"ping","params":1,"params":{}})", R"({"id":9,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":10,"x":1,"x":2,"method":"ping"})", R"({"id":10,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":6,"method":"hello","params":{"token":"x","token":")" + std::string(kTerminalToken) + R"("}})",
       R"({"error":{"code":-32602,"message":"bad hello: duplicate field `token`"},"id":6,"jsonrpc":"2.0"})"},
      // A member the record does not list may be given twice; the record is read without it.
      {R"({"id":12,"method":"hello","params":{"token":"nope","x":1,"x":2}})",
       R"({"error":{"code":-32001,"message":"invalid kivo control token"},"id":12,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"Ping"})",
       R"({"error":{"code":-32001,"message":"send `hello` with a token first"},"id":7,"jsonrpc":"2.0"})"},
      // Nesting deep enough to exhaust a stack when echoed is refused as unreadable.
      {R"({"id":)" + std::string(2000, '[') + std::string(2000, ']') + R"(,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
  };
  auto c = connect();
  for (const auto& tc : cases) {
    c.send_line(tc.line);
    // A ping after each line proves what (if anything) the line produced came first.
    c.send_line(R"({"id":"sync","method":"ping"})");
    if (!tc.reply.empty()) EXPECT_EQ(c.read_line(), tc.reply) << tc.line.substr(0, 80);
    EXPECT_EQ(c.read_line(), R"({"id":"sync","jsonrpc":"2.0","result":{}})") << tc.line.substr(0, 80);
  }
}

TEST_F(ServerTest, LinesOfOneWriteAreServedInOrderFromTheFirstRead) {
  // A client that connects and writes "hello" with its first requests at once, before the
  // connection is even accepted: the hello is answered first, the ping overtakes the call,
  // and a refused hello leaves the requests behind it unrun.
  struct Case {
    const char* token;
    std::vector<std::string> replies;
  };
  const std::vector<Case> cases = {
      {kTerminalToken,
       {R"({"id":0,"jsonrpc":"2.0","result":{"caller":{"client":"test","kind":"terminal","window":"main"},)"
        R"("protocolVersion":1,"server":"kivo","version":"1.1.3"}})",
        R"({"id":2,"jsonrpc":"2.0","result":{}})",
        R"({"id":1,"jsonrpc":"2.0","result":{"action":"echo","args":{"n":1},"caller":{"client":"test","kind":)"
        R"("terminal","window":"main"},"timeoutMs":150000}})"}},
      {"wrong",
       {R"({"error":{"code":-32001,"message":"invalid kivo control token"},"id":0,"jsonrpc":"2.0"})",
        R"({"error":{"code":-32001,"message":"send `hello` with a token first"},"id":1,"jsonrpc":"2.0"})",
        R"({"id":2,"jsonrpc":"2.0","result":{}})"}},
  };
  for (const auto& tc : cases) {
    auto c = connect();
    ASSERT_TRUE(c.send_line(req(0, "hello", {{"token", tc.token}, {"client", "test"}}).dump() + "\n" +
                            req(1, "actions.call", {{"action", "echo"}, {"args", {{"n", 1}}}}).dump() + "\n" +
                            req(2, "ping").dump()));
    for (const auto& reply : tc.replies) EXPECT_EQ(c.read_line(), reply) << tc.token;
  }
  EXPECT_EQ(backend->calls().size(), 1u);
}

TEST_F(ServerTest, HelloRefusalsKeepTheEarlierCaller) {
  auto c = hello_client(kExternalToken);
  struct Case {
    json params;
    int code;
    std::string message_prefix;
  };
  const std::vector<Case> cases = {
      {{{"token", "nope"}}, -32001, "invalid kivo control token"},
      {{{"token", ""}}, -32001, "invalid kivo control token"},
      {json::object(), -32001, "invalid kivo control token"},
      {{{"token", kTerminalToken}, {"protocolVersion", 2}}, -32600,
       "client speaks control protocol 2, this kivo speaks 1: update kivo"},
      {{{"token", "nope"}, {"protocolVersion", 7}}, -32600, "client speaks control protocol 7"},
      {nullptr, -32602, "bad hello: "},
      {"text", -32602, "bad hello: "},
      {{{"token", kTerminalToken}, {"client", 5}}, -32602, "bad hello: "},
  };
  for (const auto& tc : cases) {
    json r = req(1, "hello");
    r["params"] = tc.params;
    c.send_json(r);
    auto reply = c.read_json();
    EXPECT_EQ(reply["error"]["code"], tc.code) << tc.params.dump();
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with(tc.message_prefix)) << reply.dump();
    EXPECT_FALSE(reply["error"].contains("data"));
  }
  c.send_json(req(2, "actions.call", {{"action", "echo"}}));
  auto reply = c.read_json();
  EXPECT_EQ(reply["result"]["caller"], (json{{"client", "test"}, {"kind", "external"}})) << reply.dump();
}

// However many other keys a line repeats first, a listed member given twice is still refused,
// in the params and in the envelope alike; repeats of unlisted keys alone change nothing.
TEST_F(ServerTest, ARepeatedListedMemberIsRefusedBehindAnyPadding) {
  std::string pad;
  for (int i = 0; i < 10; ++i) pad += R"("z":1,)";
  const std::string valid = kTerminalToken;
  struct Case {
    std::string line;
    std::string reply;
  };
  const std::vector<Case> before_hello = {
      {R"({"id":1,"method":"hello","params":{)" + pad + R"("token":"bad","token":")" + valid + R"("}})",
       R"({"error":{"code":-32602,"message":"bad hello: duplicate field `token`"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":2,)" + pad + R"("id":3,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":4,)" + pad + R"("method":"ping","method":"hello"})",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})"},
      // Padding alone, in the params and beside them: the hello is read without it.
      {R"({"id":5,)" + pad + R"("method":"hello","params":{)" + pad + R"("token":")" + valid + R"(","client":"t"}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"caller":{"client":"t","kind":"terminal","window":"main"},)"
       R"("protocolVersion":1,"server":"kivo","version":"1.1.3"}})"},
  };
  auto c = connect();
  for (const auto& tc : before_hello) {
    c.send_line(tc.line);
    EXPECT_EQ(c.read_line(), tc.reply) << tc.line;
  }
  const std::vector<Case> after_hello = {
      {R"({"id":6,"method":"actions.call","params":{)" + pad + R"("action":"app.info","action":"control.whoami"}})",
       R"({"error":{"code":-32602,"message":"bad actions.call: duplicate field `action`"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"actions.list","params":{)" + pad + R"("prefix":"a.","prefix":"b."}})",
       R"({"error":{"code":-32602,"message":"duplicate field `prefix`"},"id":7,"jsonrpc":"2.0"})"},
  };
  for (const auto& tc : after_hello) {
    c.send_line(tc.line);
    EXPECT_EQ(c.read_line(), tc.reply) << tc.line;
  }
  EXPECT_TRUE(backend->calls().empty());
  EXPECT_TRUE(backend->lists().empty());
  c.send_line(R"({"id":8,"method":"actions.call","params":{)" + pad + R"("action":"echo"}})");
  auto ran = c.read_json();
  EXPECT_EQ(ran["result"]["action"], "echo") << ran.dump();
  ASSERT_EQ(backend->calls().size(), 1u);
}

TEST_F(ServerTest, CallsReachTheBackEndAndErrorsPassUnchanged) {
  auto c = hello_client();
  c.send_json(req(1, "actions.call", {{"action", "echo"}}));
  EXPECT_EQ(c.read_json()["result"],
            (json{{"action", "echo"}, {"args", json::object()}, {"caller", {{"client", "test"}, {"kind", "terminal"}, {"window", "main"}}},
                  {"timeoutMs", 150000}}));
  c.send_json(req(2, "actions.call", {{"action", "fail"}}));
  EXPECT_EQ(c.read_line(),
            R"({"error":{"code":-32002,"data":{"hint":1},"message":"no such action"},"id":2,"jsonrpc":"2.0"})");
  c.send_json(req(3, "actions.call", {{"action", "throw"}}));
  EXPECT_EQ(c.read_json()["error"], (json{{"code", -32000}, {"message", "boom"}}));
  c.send_json(req(4, "actions.lists"));
  EXPECT_EQ(c.read_json()["error"], (json{{"code", -32601}, {"message", "Method not found: actions.lists"}}));
  c.send_json(req(5, "actions.list", {{"prefix", "activity."}}));
  auto list = c.read_json()["result"]["actions"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "activity.list");
  c.send_json(req(6, "actions.call", {{"action", "x"}, {"args", {1, 2}}}));
  EXPECT_EQ(c.read_json()["error"]["message"], "`args` must be an object");
}

TEST_F(ServerTest, PingOvertakesTwoSlowCalls) {
  auto c = hello_client();
  c.send_json(req(10, "actions.call", {{"action", "slow"}, {"args", {{"ms", 300}}}}));
  c.send_json(req(11, "actions.call", {{"action", "slow"}, {"args", {{"ms", 300}}}}));
  c.send_json(req(12, "ping"));
  EXPECT_EQ(c.read_json()["id"], 12);
  std::set<int> rest;
  for (int i = 0; i < 2; ++i) {
    auto r = c.read_json();
    EXPECT_EQ(r["result"]["slept"], 300);
    rest.insert(r["id"].get<int>());
  }
  EXPECT_EQ(rest, (std::set<int>{10, 11}));
}

TEST_F(ServerTest, EndOfInputCancelsCallsButSendsQueuedReplies) {
  auto c = hello_client();
  c.send_json(req(20, "actions.call", {{"action", "slow"}, {"args", {{"ms", 20000}}}}));
  c.send_json(req(21, "actions.call", {{"action", "slow"}, {"args", {{"ms", 20000}}}}));
  // The last request has no line feed and is followed at once by end of input.
  c.send(R"({"id":22,"method":"ping"})");
  c.shutdown_write();
  EXPECT_EQ(c.read_line(), R"({"id":22,"jsonrpc":"2.0","result":{}})");
  EXPECT_TRUE(c.at_eof());
  EXPECT_TRUE(backend->wait_cancelled(2));
}

TEST_F(ServerTest, RevokedTokenRefusesCallsWhilePingWorks) {
  auto c = hello_client();
  tokens->remove(kTerminalToken);
  c.send_json(req(30, "actions.call", {{"action", "echo"}}));
  EXPECT_EQ(c.read_line(),
            R"({"error":{"code":-32001,"message":"this connection's token was revoked"},"id":30,"jsonrpc":"2.0"})");
  c.send_json(req(31, "actions.version"));
  EXPECT_EQ(c.read_json()["error"]["message"], "this connection's token was revoked");
  c.send_json(req(32, "ping"));
  EXPECT_EQ(c.read_line(), R"({"id":32,"jsonrpc":"2.0","result":{}})");
  // A new hello with a token still in the table makes calls pass again.
  c.send_json(req(33, "hello", {{"token", kExternalToken}}));
  EXPECT_EQ(c.read_json()["result"]["caller"]["kind"], "external");
  c.send_json(req(34, "actions.call", {{"action", "echo"}}));
  EXPECT_TRUE(c.read_json().contains("result"));
}

TEST_F(ServerTest, OversizedLineClosesTheConnection) {
  // The cap is small before hello and large after it.
  for (bool said_hello : {false, true}) {
    SCOPED_TRACE(said_hello ? "after hello" : "before hello");
    auto c = said_hello ? hello_client() : connect();
    std::string big((said_hello ? server::kLineCap : server::kPreHelloLineCap) + 1, 'x');
    c.send(big);
    EXPECT_EQ(c.read_line(), R"({"error":{"code":-32600,"message":"request too large"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_TRUE(c.at_eof());
  }
}

TEST_F(ServerTest, LineOfExactlyTheCapIsServed) {
  for (bool said_hello : {false, true}) {
    SCOPED_TRACE(said_hello ? "after hello" : "before hello");
    auto c = said_hello ? hello_client() : connect();
    const std::size_t cap = said_hello ? server::kLineCap : server::kPreHelloLineCap;
    std::string head = R"({"id":9,"method":"ping","params":")";
    std::string tail = R"("})";
    std::string line = head + std::string(cap - head.size() - tail.size(), 'p') + tail;
    ASSERT_EQ(line.size(), cap);
    ASSERT_TRUE(c.send_line(line));
    c.set_timeout(20s);
    EXPECT_EQ(c.read_line(), R"({"id":9,"jsonrpc":"2.0","result":{}})");
  }
}

TEST_F(ServerTest, PeerThatNeverReadsIsDisconnected) {
  auto c = connect();
  // Far more replies than the queue may hold for a peer that does not read.
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += R"({"id":1,"method":"ping"})" "\n";
  std::atomic<bool> writer_done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200 && c.send(burst); ++i) {
    }
    writer_done = true;
  });
  std::this_thread::sleep_for(500ms);  // let the server fill its queue while nobody reads
  std::size_t replies = 0;
  c.set_timeout(10s);
  while (c.read_line()) ++replies;
  writer.join();
  EXPECT_TRUE(writer_done);
  EXPECT_LT(replies, 400'000u);
  // The server is unaffected for everyone else.
  auto other = connect();
  other.send_json(req(1, "ping"));
  EXPECT_EQ(other.read_json()["id"], 1);
}

TEST_F(ServerTest, CallsInFlightAreBoundedPerConnection) {
  auto c = hello_client();
  std::string burst;
  const int calls = static_cast<int>(server::kMaxCallsInFlight) + 20;
  for (int i = 0; i < calls; ++i)
    burst += req(i, "actions.call", {{"action", "slow"}, {"args", {{"ms", 400}}}}).dump() + "\n";
  burst += req("last", "ping").dump() + "\n";
  ASSERT_TRUE(c.send(burst));
  // Reading stopped at the bound, so the ping is read only after a call has finished.
  EXPECT_NE(c.read_json()["id"], "last");
  int answered = 1;
  bool saw_ping = false;
  while (answered < calls + 1) {
    auto r = c.read_json();
    saw_ping |= r["id"] == "last";
    ++answered;
  }
  EXPECT_TRUE(saw_ping);
}

TEST_F(ServerTest, ManyClientsAtOnce) {
  constexpr int kClients = 24;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      try {
        auto c = hello_client();
        c.send_json(req(i, "actions.call", {{"action", "slow"}, {"args", {{"ms", 200}}}}));
        if (c.read_json()["id"] == i) ++ok;
      } catch (...) {
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, kClients);
}

TEST_F(ServerTest, DroppingTheServerStopsAcceptingButKeepsConnections) {
  auto c = hello_client();
  EXPECT_TRUE(srv->accepting());
  srv.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  EXPECT_THROW(connect(), std::runtime_error);
  c.send_json(req(1, "ping"));
  EXPECT_EQ(c.read_json()["id"], 1);
  c.send_json(req(2, "actions.call", {{"action", "echo"}}));
  EXPECT_TRUE(c.read_json().contains("result"));
}

TEST_F(ServerTest, SocketAndFolderArePrivate) {
  struct stat st{};
  ASSERT_EQ(::stat(socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(socket_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ServerTest, SecondServerOnALivePathIsRefused) {
  auto again = server::start(discovery::Endpoint::unix_socket(socket_path()), backend, tokens);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "another kivo is serving " + socket_path().native());
}

TEST(ServerStart, StaleSocketsAreClearedOnlyWhenTheyAreOurs) {
  TempDir dir;
  auto backend = std::make_shared<StubBackend>();
  auto tokens = std::make_shared<server::Tokens>();
  auto path = dir.path() / "kivo-77.sock";
  {
    auto first = server::start(discovery::Endpoint::unix_socket(path), backend, tokens);
    ASSERT_TRUE(first);
    // Leave the socket file behind as a crash would: a hard link keeps it after the drop.
    std::filesystem::create_hard_link(path, dir.path() / "keep");
  }
  std::filesystem::rename(dir.path() / "keep", path);
  auto second = server::start(discovery::Endpoint::unix_socket(path), backend, tokens);
  EXPECT_TRUE(second) << second.error();

  // A file that is not a socket of ours is left alone, and binding then fails.
  auto foreign = dir.path() / "kivo-78.sock";
  { std::ofstream(foreign) << "data"; }
  auto third = server::start(discovery::Endpoint::unix_socket(foreign), backend, tokens);
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().starts_with("cannot listen on " + foreign.native() + ": ")) << third.error();
  EXPECT_TRUE(std::filesystem::exists(foreign));
}

TEST(ServerStart, RefusesFoldersItDoesNotOwnAndOverlongPaths) {
  TempDir dir;
  auto backend = std::make_shared<StubBackend>();
  auto tokens = std::make_shared<server::Tokens>();
  auto foreign = dir.path() / "foreign";
  std::filesystem::create_directory(foreign);
  ::chmod(foreign.c_str(), 0755);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto r = server::start(discovery::Endpoint::unix_socket(foreign / "kivo-1.sock"), backend, tokens);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot create " + foreign.native() + ": " + foreign.native() + " belongs to another user");
    struct stat st{};
    ::stat(foreign.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);  // its mode was not touched
  }
  auto long_path = dir.path() / std::string(120, 'd') / "kivo-1.sock";
  auto r = server::start(discovery::Endpoint::unix_socket(long_path), backend, tokens);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("cannot listen on " + long_path.native() + ": ")) << r.error();
}

// A connection that cannot be handed to the place it would run in counts as a failed accept:
// the loop says so, pauses, and only then serves the next peer.
TEST(ServerStart, AFailedHandOffPausesLikeAFailedAccept) {
  TempDir dir;
  auto backend = std::make_shared<StubBackend>();
  auto tokens = std::make_shared<server::Tokens>();
  auto loops = server::socket_loops();
  auto placed = std::make_shared<std::atomic<int>>(0);
  server::Placement flaky = [placed, loops]() -> server::Place {
    if ((*placed)++ == 0) throw std::system_error(EMFILE, std::generic_category());
    return loops();
  };
  auto path = dir.path() / "ctl" / "kivo-7.sock";
  auto srv = server::start(discovery::Endpoint::unix_socket(path), backend, tokens, flaky);
  ASSERT_TRUE(srv) << srv.error();
  ::testing::internal::CaptureStderr();
  // Timed from before the first connection: the server's pause starts as it drops that
  // connection, a moment before this side sees the end of it.
  auto closed = std::chrono::steady_clock::now();
  auto first = LineClient::unix_socket(path);
  EXPECT_TRUE(first.at_eof()) << "the connection that could not be placed is closed";
  auto second = LineClient::unix_socket(path);
  second.send_json(req(1, "ping"));
  auto answer = second.read_json();
  auto waited = std::chrono::steady_clock::now() - closed;
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer["id"], 1) << answer.dump();
  EXPECT_GE(waited, server::kAcceptPause);
  EXPECT_NE(err.find("kivo control: accept failed: Too many open files (os error 24)\n"), std::string::npos) << err;
  EXPECT_EQ(placed->load(), 2);
}

TEST(ServerStart, TcpListensOnLoopbackOnly) {
  auto backend = std::make_shared<StubBackend>();
  auto tokens = std::make_shared<server::Tokens>();
  auto refused = server::start(discovery::Endpoint::tcp(asio::ip::make_address("0.0.0.0"), 0), backend, tokens);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the control server only listens on loopback");

  auto srv = server::start(discovery::Endpoint::tcp(asio::ip::make_address("127.0.0.1"), 0), backend, tokens);
  ASSERT_TRUE(srv) << srv.error();
  auto port = srv->endpoint().port;
  ASSERT_NE(port, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  LineClient c(fd);
  c.send_json(req(1, "ping"));
  EXPECT_EQ(c.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

}  // namespace
}  // namespace kivo::control::test

namespace kivo::control::test {
namespace {

std::size_t rss_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Sends `bytes` of a line that never ends; false once the server has closed the connection.
bool send_unfinished(LineClient& c, std::size_t bytes) {
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t sent = 0; sent < bytes; sent += chunk.size())
    if (!c.send(chunk)) return false;
  return true;
}

TEST_F(ServerTest, UnauthenticatedPeersBufferLittle) {
  constexpr std::size_t kPeers = server::kMaxWaitingForHello;
  constexpr std::size_t kEach = 4 * 1024 * 1024;
  const std::size_t before = rss_bytes();
  std::vector<LineClient> peers;
  for (std::size_t i = 0; i < kPeers; ++i) peers.push_back(connect());
  std::vector<std::thread> senders;
  std::atomic<int> cut_off{0};
  for (auto& p : peers)
    senders.emplace_back([&p, &cut_off] {
      if (!send_unfinished(p, kEach)) ++cut_off;
    });
  for (auto& t : senders) t.join();
  // Every peer was cut off long before its line ended, and told why.
  EXPECT_EQ(cut_off.load(), static_cast<int>(kPeers));
  for (auto& p : peers) {
    p.set_timeout(5s);
    std::optional<std::string> line;
    try {
      line = p.read_line();
    } catch (const std::exception&) {
    }
    if (line) EXPECT_NE(line->find("request too large"), std::string::npos) << *line;
  }
  const std::size_t during = rss_bytes();
  EXPECT_LT(during, before + 48 * 1024 * 1024) << "the server kept what unauthenticated peers sent";
  peers.clear();
  // After a hello the full line cap applies again.
  auto c = hello_client();
  std::string big(server::kPreHelloLineCap * 4, 'a');
  c.send_json(req(1, "actions.call", {{"action", "echo"}, {"args", {{"text", big}}}}));
  EXPECT_EQ(c.read_json()["result"]["args"]["text"].get<std::string>().size(), big.size());
}

TEST_F(ServerTest, OnlySoManyPeersMayWaitForHello) {
  std::vector<LineClient> waiting;
  auto take = [&] {
    auto c = connect();
    // A ping is answered without hello, and shows the connection was taken.
    c.send_json(req(1, "ping"));
    EXPECT_EQ(c.read_json()["result"], json::object());
    return c;
  };
  for (std::size_t i = 0; i < server::kMaxWaitingForHello; ++i) waiting.push_back(take());

  // One more takes the place of the one that waited longest, which is closed with nothing
  // sent: the channel carries only replies.
  auto newest = take();
  EXPECT_EQ(waiting[0].read_line(), std::nullopt);

  // A hello gives the place back: the next connection evicts nobody, and a later one the
  // oldest still waiting, never the peer that said hello.
  waiting[1].send_json(req(2, "hello", {{"token", kTerminalToken}, {"client", "test"}}));
  ASSERT_TRUE(waiting[1].read_json().contains("result"));
  auto one = take();
  waiting[2].send_json(req(3, "ping"));
  EXPECT_EQ(waiting[2].read_json()["result"], json::object());
  auto two = take();
  // A read that times out (throws) means the oldest still waiting was not the one closed.
  EXPECT_EQ(waiting[2].read_line(), std::nullopt) << "not the oldest was evicted";
  waiting[1].send_json(req(4, "actions.call", {{"action", "echo"}}));
  EXPECT_TRUE(waiting[1].read_json().contains("result"));
  waiting[3].send_json(req(5, "ping"));
  EXPECT_EQ(waiting[3].read_json()["result"], json::object());
}

// Idle peers that never say hello, however many and however fast they come, cannot keep
// an agent out: each agent that connects and says hello at once gets in, while the idle
// connections keep coming and after they stopped, all of them still open.
TEST_F(ServerTest, IdlePeersNeverLockAnAgentOut) {
  constexpr std::size_t kIdle = 16 * server::kMaxWaitingForHello;
  std::deque<LineClient> idle;
  std::atomic<std::size_t> opened{0};
  std::thread flood([&] {
    while (idle.size() < kIdle) {
      try {
        idle.push_back(connect());
        ++opened;
      } catch (const std::exception&) {
        std::this_thread::yield();  // the listener's queue is full for a moment
      }
    }
  });
  auto agent_gets_in = [&](const std::string& when) {
    auto agent = connect();
    agent.send_json(req(1, "hello", {{"token", kTerminalToken}, {"client", "agent"}}));
    auto r = agent.read_json();
    ASSERT_TRUE(r.contains("result")) << when << ": " << r.dump();
    agent.send_json(req(2, "actions.call", {{"action", "echo"}}));
    EXPECT_TRUE(agent.read_json().contains("result")) << when;
  };
  while (opened.load() < 2 * server::kMaxWaitingForHello) std::this_thread::yield();
  for (int round = 0; round < 10; ++round) agent_gets_in("during the flood, round " + std::to_string(round));
  flood.join();
  for (int round = 0; round < 10; ++round) agent_gets_in("after the flood, round " + std::to_string(round));
}

}  // namespace
}  // namespace kivo::control::test

namespace kivo::control::test {
namespace {

TEST_F(ServerTest, ATokenRevokedBetweenCallsIsRefusedAtTheNextCall) {
  auto c = hello_client();
  struct Step {
    std::function<void()> change;  // what happens to the table before the call
    bool passes;
  };
  const server::Grant grant{"main", std::nullopt, protocol::CallerKind::terminal};
  const std::vector<Step> steps = {
      {[] {}, true},
      {[] {}, true},
      {[&] { tokens->remove(kTerminalToken); }, false},
      {[&] { tokens->insert("another-token-another-token-0000", grant); }, false},
      {[&] { tokens->insert(kTerminalToken, grant); }, true},
      {[&] { tokens->remove_kind(protocol::CallerKind::terminal); }, false},
      {[&] { tokens->insert(kTerminalToken, grant); }, true},
      {[&] { tokens->clear(); }, false},
  };
  int id = 0;
  for (const auto& step : steps) {
    step.change();
    c.send_json(req(++id, "actions.call", {{"action", "echo"}}));
    auto reply = c.read_json();
    if (step.passes)
      EXPECT_TRUE(reply.contains("result")) << id << ": " << reply.dump();
    else
      EXPECT_EQ(reply["error"]["message"], "this connection's token was revoked") << id << ": " << reply.dump();
  }
}

TEST_F(ServerTest, ConnectionsAreServedWhileTheTaskPoolIsBusy) {
  // Every thread of the task pool waits until the end of the test.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> waiting{0};
  std::atomic<int> finished{0};
  constexpr int kJobs = 32;
  for (int i = 0; i < kJobs; ++i)
    runtime::spawn([&] {
      ++waiting;
      {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 30s, [&] { return release; });
      }
      --waiting;
      ++finished;
    });
  // Jobs still queued behind the busy threads run after the release too, and use this frame's
  // mutex: the test ends only once every one of them has.
  auto free_pool = [&] {
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    cv.notify_all();
    while (finished.load() < kJobs) std::this_thread::sleep_for(1ms);
  };
  while (waiting.load() < 2) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);

  // A new connection is accepted and answered, hello and calls included.
  auto c = connect();
  c.send_json(req(1, "ping"));
  auto ping = c.read_line();
  c.send_json(req(2, "hello", {{"token", kTerminalToken}, {"client", "test"}}));
  auto hello = c.read_json();
  c.send_json(req(3, "actions.call", {{"action", "echo"}, {"args", {{"n", 3}}}}));
  auto call = c.read_json();
  c.send_json(req(4, "actions.version"));
  auto version = c.read_json();
  c.send_json(req(5, "actions.list", {{"prefix", "activity."}}));
  auto list = c.read_json();
  EXPECT_GE(waiting.load(), 2) << "the pool stayed busy throughout";
  free_pool();

  EXPECT_EQ(ping, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_TRUE(hello.contains("result")) << hello.dump();
  EXPECT_EQ(call["result"]["args"], (json{{"n", 3}})) << call.dump();
  EXPECT_EQ(version["result"]["version"], "v-42");
  EXPECT_EQ(list["result"]["actions"].size(), 3u) << list.dump();
}

TEST_F(ServerTest, LargeRepliesReachASlowReaderWholeAndInOrder) {
  auto c = hello_client();
  c.set_timeout(20s);
  constexpr int kCalls = 4;
  const std::string big(3 * 1024 * 1024, 'b');
  std::string burst;
  for (int i = 1; i <= kCalls; ++i)
    burst += req(i, "actions.call", {{"action", "echo"}, {"args", {{"text", big + std::to_string(i)}}}}).dump() + "\n";
  burst += req("p", "ping").dump() + "\n";
  // Written from a thread: the server answers while the request is still arriving, and
  // nobody reads its answers for a while.
  std::thread writer([&] { c.send(burst); });
  std::this_thread::sleep_for(300ms);
  std::vector<json> calls;
  bool saw_ping = false;
  for (int i = 0; i < kCalls + 1; ++i) {
    auto r = c.read_json();
    if (r["id"] == "p") {
      saw_ping = true;
      continue;
    }
    calls.push_back(std::move(r));
  }
  writer.join();
  EXPECT_TRUE(saw_ping);
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(kCalls));
  for (int i = 1; i <= kCalls; ++i) {
    EXPECT_EQ(calls[i - 1]["id"], i);
    EXPECT_EQ(calls[i - 1]["result"]["args"]["text"], big + std::to_string(i)) << i;
  }
  // The connection goes on as before.
  c.send_json(req(9, "ping"));
  EXPECT_EQ(c.read_line(), R"({"id":9,"jsonrpc":"2.0","result":{}})");
}

}  // namespace
}  // namespace kivo::control::test
