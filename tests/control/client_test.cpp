// The blocking client against the real server, and against scripted raw servers for the
// replies a real server never sends.
#include <poll.h>

#include <functional>
#include <mutex>

#include "control/client/client.hpp"
#include "control/mcp/mcp.hpp"
#include "control/server/server.hpp"
#include "support.hpp"

namespace kivo::control::test {
namespace {

using client::Client;
namespace fs = std::filesystem;

// SetUp registers both tokens with the real server. This one is granted as a terminal caller tied
// to window "main"; the other is external with no window, so the caller kind in a hello answer
// tells which token a client ended up using.
constexpr const char* kTerminalToken = "11112222333344445555666677778888";
constexpr const char* kExternalToken = "aaaabbbbccccddddeeeeffff00001111";

// Accepts one connection and answers each request line with the lines `script` returns.
class ScriptedServer {
 public:
  using Script = std::function<std::vector<std::string>(const json& request)>;

  // Binding and listening finish before the thread starts, so a client may connect as soon as the
  // constructor returns; the listen queue holds it until the accept. A failed bind or listen
  // throws before any thread exists to be joined.
  ScriptedServer(const fs::path& path, Script script) : path_(path) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // `addr` starts zeroed and at most size minus one bytes are copied, so the path stays
    // terminated even when a long one is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0)
      throw std::runtime_error("cannot listen");
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{listen_fd_, POLLIN, 0};
      // The wait is bounded so that the join in the destructor still returns when no client ever
      // connects.
      if (::poll(&p, 1, 5000) != 1) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      LineClient conn(fd, 15s);
      try {
        // The conversation ends when no further line comes or when anything in the loop throws: a
        // request that isn't JSON, a failed send, or the script itself. The catch is needed
        // because an exception leaving a thread function terminates the whole test program.
        while (auto line = conn.read_line()) {
          // An empty vector from the script sends nothing and keeps the connection open, which is
          // how a test plays a silent server.
          for (const auto& out : script(json::parse(*line))) conn.send_line(out);
        }
      } catch (...) {
      }
    });
  }
  ~ScriptedServer() {
    // The join comes before the close because the thread still polls and accepts on `listen_fd_`.
    // The tests declare their client after the server, so the client is destroyed before this wait
    // begins.
    thread_.join();
    ::close(listen_fd_);
  }

 private:
  fs::path path_;
  int listen_fd_ = -1;
  std::thread thread_;
};

// Takes connections one after another and answers every line only after a pause, looking
// whether anything more came meanwhile: what a client sends before its previous line was
// answered (a request before its hello's answer, or two requests at once) is noted as early.
class OrderServer {
 public:
  // Connections are numbered from 1 in the order they were accepted.
  struct Seen {
    int connection;
    std::string method;
    bool early;  // more bytes came before this line was answered
  };

  explicit OrderServer(const fs::path& path) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0)
      throw std::runtime_error("cannot listen");
    thread_ = std::thread([this] {
      // A poll that times out takes back the loop's increment, so idle rounds don't use up
      // connection numbers. The 50 ms limit is also how soon an idle thread notices `stop_`.
      for (int n = 1; !stop_; ++n) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) {
          --n;
          continue;
        }
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Connections are served strictly one at a time: a second client waits in the listen queue
        // until `serve` returns for the first.
        serve(fd, n);
        ::close(fd);
      }
    });
  }
  // The flag is checked only between connections, so with a client still connected the join lasts
  // until `serve` returns: when the peer closes, or after five seconds without input.
  ~OrderServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  // Returns a copy taken under the lock, since the server thread may be appending at the same
  // moment.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Handles one connection until the peer closes, an error occurs or five seconds pass without
  // input. `buf` carries bytes over from one round to the next, so a line split over several reads
  // is put together and two lines from one read are handled in turn.
  void serve(int fd, int connection) {
    std::string buf;
    char tmp[4096];
    for (;;) {
      auto lf = buf.find('\n');
      if (lf == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return;
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, static_cast<std::size_t>(n));
        continue;
      }
      json req = json::parse(buf.substr(0, lf));
      buf.erase(0, lf + 1);
      // A client that waits for the answer sends nothing in this pause.
      std::this_thread::sleep_for(150ms);
      pollfd p{fd, POLLIN, 0};
      // Early bytes can be in two places: already read into `buf` behind the current line, or
      // still waiting in the socket. The zero time-out makes this poll a mere look. A peer that
      // hung up also makes the socket readable and so counts as early.
      const bool early = !buf.empty() || ::poll(&p, 1, 0) == 1;
      const std::string method = req["method"].get<std::string>();
      {
        // Noted before the answer goes out, so a client that has its answer can rely on `seen()`
        // holding that request, and the test needs no extra wait.
        std::lock_guard lock(mutex_);
        seen_.push_back({connection, method, early});
      }
      json result = json::object();
      if (method == "hello") result = {{"server", "kivo"}};
      // The version carries the connection number, so the caller can tell which connection
      // answered: the second one gives "v-2". Methods not named here get an empty object.
      if (method == "actions.version") result = {{"version", "v-" + std::to_string(connection)}};
      if (method == "actions.list") result = {{"actions", json::array()}};
      const std::string line = json{{"id", req["id"]}, {"jsonrpc", "2.0"}, {"result", result}}.dump() + "\n";
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // could end the test process.
      if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return;
    }
  }

  int listen_fd_ = -1;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// Repeats the request's id, because the client passes over replies that carry another one.
std::string hello_ok(const json& req) {
  return json{{"id", req["id"]}, {"jsonrpc", "2.0"}, {"result", {{"server", "kivo"}}}}.dump();
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tokens->insert(kTerminalToken, server::Grant{"main", std::nullopt, protocol::CallerKind::terminal});
    tokens->insert(kExternalToken, server::Grant{std::nullopt, std::nullopt, protocol::CallerKind::external});
    auto started = server::start(discovery::Endpoint::unix_socket(socket()), backend, tokens);
    ASSERT_TRUE(started) << started.error();
    // An ASSERT that fails in SetUp keeps the test body from running, so the tests may take `srv`
    // as filled.
    srv.emplace(std::move(*started));
  }

  fs::path socket() const { return dir.path() / "kivo-999.sock"; }

  // Has no control folder and a false last field, so a failed connect is reported directly.
  // `terminal_target` sets both, which lets `connect` fall back to the endpoint file that
  // `publish` writes in "ctl".
  discovery::Target file_target(std::string token = kExternalToken) const {
    return {std::move(token), std::nullopt, discovery::Endpoint::unix_socket(socket()), false};
  }
  discovery::Target terminal_target(fs::path sock, std::string token = kTerminalToken) const {
    return {std::move(token), dir.path() / "ctl", discovery::Endpoint::unix_socket(std::move(sock)), true};
  }
  // With `external` false the file still names the live socket but holds no token, so a client
  // learns that kivo runs yet doesn't admit it. The ASSERT inside leaves only this helper, not the
  // calling test.
  void publish(bool external) {
    discovery::EndpointFile f{"unix:" + socket().native(), static_cast<std::uint32_t>(::getpid()), "1.1.3", 1, external,
                              external ? std::optional<std::string>(kExternalToken) : std::nullopt};
    ASSERT_TRUE(discovery::write_endpoint_file(dir.path() / "ctl", f));
  }

  // Members are destroyed in reverse order, so the server goes first and the folder holding its
  // socket last. The test shares `backend` and `tokens` with the running server, to inspect calls
  // and revoke a token midway.
  TempDir dir;
  std::shared_ptr<StubBackend> backend = std::make_shared<StubBackend>();
  std::shared_ptr<server::Tokens> tokens = std::make_shared<server::Tokens>();
  std::optional<server::Server> srv;
};

TEST_F(ClientTest, HelloCallsListAndVersion) {
  auto c = Client::connect(file_target(kTerminalToken), "kivo-cli", "lead");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->hello_answer()["caller"],
            (json{{"client", "kivo-cli"}, {"kind", "terminal"}, {"role", "lead"}, {"window", "main"}}));
  EXPECT_EQ(c->hello_answer()["server"], "kivo");

  auto r = c->call("echo", {{"a", 1}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["args"], (json{{"a", 1}}));
  ASSERT_TRUE(c->call("echo", json::object(), "w2"));
  auto seen = backend->calls();
  // The call without a window reaches the backend with none, although the token itself belongs to
  // "main"; only the explicit "w2" is passed on.
  EXPECT_EQ(seen.at(0).window, std::nullopt);
  EXPECT_EQ(seen.at(1).window, "w2");

  auto failed = c->call("fail", json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (protocol::RpcError{-32002, "no such action", json{{"hint", 1}}}));

  EXPECT_EQ(c->version().value(), "v-42");
  auto listing = c->list("activity.");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->actions.size(), 3u);
  EXPECT_FALSE(listing->warning);
}

TEST_F(ClientTest, SendsTheTimeoutItComputed) {
  struct Case {
    json args;
    std::optional<std::uint64_t> explicit_ms;
    std::int64_t sent;
  };
  // The expected values fit the argument plus 30000, kept between 150000 and 900000: 600000 gives
  // 630000, 5000 would give 35000 and is raised, 2000000 is cut. A string, zero or negative
  // argument ends at the lower bound. An explicit value wins over the argument and skips that
  // bound: 7000 stays 7000, and 0 becomes 1.
  const std::vector<Case> cases = {
      {{{"timeoutMs", 5000}}, {}, 150000},      {{{"timeoutMs", 600000}}, {}, 630000},
      {{{"timeoutMs", 2000000}}, {}, 900000},   {{{"timeoutMs", "10"}}, {}, 150000},
      {{{"timeoutMs", 0}}, {}, 150000},         {{{"timeoutMs", -5}}, {}, 150000},
      {{{"timeoutMs", 600000}}, 0, 1},          {json::object(), 7000, 7000},
  };
  auto c = Client::connect(file_target(), "t");
  ASSERT_TRUE(c);
  for (const auto& tc : cases) {
    auto r = c->call("echo", tc.args, std::nullopt, tc.explicit_ms);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["timeoutMs"], tc.sent) << tc.args.dump();
  }
}

TEST_F(ClientTest, ConnectFailures) {
  auto gone = dir.path() / "kivo-1.sock";
  auto r = Client::connect(discovery::Target{"t", std::nullopt, discovery::Endpoint::unix_socket(gone), false}, "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), protocol::RpcError::make(
                           -32005, "kivo is not running (No such file or directory (os error 2)). Open kivo, then try again."));

  // `connect_once` tries only the given socket, so its message names that address; `connect` with
  // the same target goes on to look for an endpoint file.
  auto once = Client::connect_once(terminal_target(gone), "t");
  EXPECT_EQ(once.error().message, "cannot reach kivo at unix:" + gone.native() +
                                      " (No such file or directory (os error 2)). Was this kivo window closed?");

  // The terminal's link is dead and there is no endpoint file either.
  auto dead = Client::connect(terminal_target(gone), "t");
  EXPECT_EQ(dead.error(), protocol::RpcError::make(
                              -32005, "This terminal's link to kivo ended (kivo restarted or quit, or its window "
                                      "closed): kivo is not running (no control endpoint). Open kivo, then try again."));

  // A target from the endpoint file never falls back.
  auto bad = Client::connect(file_target("wrong"), "t");
  EXPECT_EQ(bad.error(), protocol::RpcError::make(-32001, "invalid kivo control token"));
}

TEST_F(ClientTest, DeadTerminalLinkFallsBackToTheEndpointFile) {
  publish(true);
  // The application restarted: the terminal's socket is gone.
  auto r = Client::connect(terminal_target(dir.path() / "kivo-1.sock"), "t");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->hello_answer()["caller"]["kind"], "external");

  // The window owning the terminal's token closed while the socket still answers.
  tokens->remove(kTerminalToken);
  // Here the socket answers but rejects the token, and that too must lead to the endpoint file.
  // The kind "external" proves the second attempt used the file's token.
  auto revoked = Client::connect(terminal_target(socket()), "t");
  ASSERT_TRUE(revoked) << revoked.error().message;
  EXPECT_EQ(revoked->hello_answer()["caller"]["kind"], "external");

  publish(false);
  auto refused = Client::connect(terminal_target(socket()), "t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, -32005);
  EXPECT_TRUE(refused.error().message.starts_with(
      "This terminal's link to kivo ended (kivo restarted or quit, or its window closed): kivo is running but does not "
      "accept agents from outside kivo terminals."))
      << refused.error().message;
}

TEST_F(ClientTest, CancellerEndsABlockedCall) {
  auto c = Client::connect(file_target(), "t");
  ASSERT_TRUE(c);
  // Taken before the thread starts, because from then on `c` is busy inside the blocked call.
  auto canceller = c->canceller();
  ASSERT_TRUE(canceller);
  std::optional<protocol::RpcResult<json>> result;
  auto started = std::chrono::steady_clock::now();
  std::thread caller([&] { result = c->call("slow", {{"ms", 20000}}); });
  // Gives the call time to reach the backend, so that the cancel interrupts a running action and
  // `wait_cancelled` has one to find.
  std::this_thread::sleep_for(200ms);
  canceller->cancel();
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Two checks in one: the call stored a result at all, and that result is an error. Reading it
  // here needs no lock because the thread has been joined.
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), protocol::RpcError::make(-32005, "kivo closed the connection"));
  EXPECT_TRUE(backend->wait_cancelled(1));
}

// Nothing goes out on a connection before the line sent last was answered: the hello is
// answered before the first request is written, and each request waits for its reply, for the
// client's own requests and for the tool-protocol server's version poll and tool list.
TEST(ClientOrder, OneLineAtATimeStartingWithTheAnsweredHello) {
  TempDir dir;
  auto path = dir.path() / "s.sock";
  const discovery::Target target{"t", std::nullopt, discovery::Endpoint::unix_socket(path), false};
  std::vector<OrderServer::Seen> seen;
  {
    OrderServer fake(path);
    {
      // The enclosing block destroys `c` before `current_version` connects. OrderServer takes one
      // connection at a time, so a client left open would hold up the next one.
      auto c = Client::connect(target, "t");
      ASSERT_TRUE(c) << c.error().message;
      ASSERT_TRUE(c->call("echo", json::object()));
      ASSERT_TRUE(c->list());
      ASSERT_TRUE(c->version());
    }
    auto config = std::make_shared<mcp::McpConfig>();
    config->resolver = [target] { return Result<discovery::Target>(target); };
    // Stopped from the start, so the watcher tools/list starts ends at once.
    mcp::Context ctx{std::make_shared<mcp::State>(), config, std::make_shared<mcp::Output>(-1),
                     std::make_shared<mcp::StopFlag>(true)};
    EXPECT_EQ(mcp::current_version(*ctx.state, *config), "v-2");
    auto tools = mcp::handle("tools/list", json::object(), "1", ctx);
    ASSERT_TRUE(tools);
    seen = fake.seen();
  }
  struct Want {
    int connection;
    std::string method;
  };
  const std::vector<Want> want = {
      {1, "hello"}, {1, "actions.call"}, {1, "actions.list"}, {1, "actions.version"},  // the client
      {2, "hello"}, {2, "actions.version"},                                             // current_version
      {3, "hello"}, {3, "actions.version"},                                             // tools/list: the version
      {4, "hello"}, {4, "actions.list"},                                                // then the listing
  };
  // Stops the test on a wrong count, since the loop below indexes `seen` by the length of `want`.
  ASSERT_EQ(seen.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seen[i].connection, want[i].connection) << i;
    EXPECT_EQ(seen[i].method, want[i].method) << i;
    EXPECT_FALSE(seen[i].early) << "a line came before " << seen[i].method << " on connection " << seen[i].connection
                                << " was answered";
  }
}

TEST(ClientReplies, SkipsOtherIdsAndReportsBadReplies) {
  TempDir dir;
  auto path = dir.path() / "s.sock";
  ScriptedServer fake(path, [](const json& req) -> std::vector<std::string> {
    const auto& m = req["method"];
    json id = req["id"];
    if (m == "hello") return {hello_ok(req)};
    // The first line has a foreign id and must be skipped, or the version would read "stale". The
    // second matches, but its version is a number, which the client reports as an empty string.
    if (m == "actions.version")
      return {R"({"id":99,"jsonrpc":"2.0","result":{"version":"stale"}})",
              json{{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"version", 7}}}}.dump()};
    // A listing whose actions aren't an array still succeeds: the list comes out empty while the
    // warning and code are kept.
    if (m == "actions.list")
      return {json{{"id", id}, {"result", {{"actions", "no"}, {"warning", "w"}, {"code", -32005}}}}.dump()};
    if (m == "actions.call") return {"this is not json"};
    return {};  // anything else: no answer, then the peer hangs up below
  });
  auto c = Client::connect(discovery::Target{"t", std::nullopt, discovery::Endpoint::unix_socket(path), false}, "t");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->version().value(), "");
  auto listing = c->list();
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->actions.empty());
  EXPECT_EQ(listing->warning, "w");
  EXPECT_EQ(listing->code, -32005);
  auto bad = c->call("x", json::object());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, -32000);
  EXPECT_TRUE(bad.error().message.starts_with("bad response from kivo: ")) << bad.error().message;
}

TEST(ClientReplies, SilenceTimesOut) {
  TempDir dir;
  auto path = dir.path() / "s.sock";
  ScriptedServer fake(path, [](const json& req) -> std::vector<std::string> {
    if (req["method"] == "hello") return {hello_ok(req)};
    // No answer, but the connection stays open, so the client runs into its own time-out and not
    // into a closed connection.
    return {};
  });
  auto c = Client::connect(discovery::Target{"t", std::nullopt, discovery::Endpoint::unix_socket(path), false}, "t");
  ASSERT_TRUE(c);
  // The read time-out is the request's own (1 ms) plus the ten-second margin.
  auto started = std::chrono::steady_clock::now();
  auto r = c->request("silence", json::object(), 1ms);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.error(), protocol::RpcError::make(-32004, "kivo did not answer in time"));
  // The expected wait is 10001 ms; the bounds leave room for timer slack below and a slow machine
  // above.
  EXPECT_GE(waited, 9500ms);
  EXPECT_LT(waited, 13s);
}

TEST(ClientReplies, ServerHangingUpIsReported) {
  TempDir dir;
  auto path = dir.path() / "s.sock";
  std::optional<ScriptedServer> fake;
  fake.emplace(path, [](const json& req) -> std::vector<std::string> {
    if (req["method"] == "hello") return {hello_ok(req)};
    throw std::runtime_error("hang up");  // ends the scripted connection
  });
  auto c = Client::connect(discovery::Target{"t", std::nullopt, discovery::Endpoint::unix_socket(path), false}, "t");
  ASSERT_TRUE(c);
  // The first request after the hello makes the script throw. ScriptedServer catches that and its
  // thread function returns, so the client, still waiting for a reply, sees the connection end.
  auto r = c->version();
  EXPECT_EQ(r.error(), protocol::RpcError::make(-32005, "kivo closed the connection"));
}

}  // namespace
}  // namespace kivo::control::test
