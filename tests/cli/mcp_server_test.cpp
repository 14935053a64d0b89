// The tool-protocol server as an agent meets it: the real executable started as `kivo mcp`,
// raw JSON lines on its standard input, a stand-in application on a real control socket.
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "support.hpp"

namespace kivo::cli_test {
namespace {

class McpServer : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"KIVO_CONTROL_DIR", (dir.path() / "control").string()}, {"HOME", dir.path().string()}};
  }
  Child start(std::map<std::string, std::string> extra = {}) {
    auto e = env();
    for (auto& [k, v] : extra) e[k] = v;
    return Child(kivo_link(dir.path()).string(), {"mcp"}, e);
  }
  json request(Child& c, json id, std::string method, json params = nullptr) {
    json r = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) r["params"] = params;
    c.send(r);
    return c.message();
  }
  std::unique_ptr<StubApp> app() {
    std::filesystem::create_directories(dir.path() / "control");
    return std::make_unique<StubApp>(dir.path() / "control");
  }

  TempDir dir;
};

TEST_F(McpServer, TransportAnswersAndSilences) {
  auto c = start();
  // Lines that must produce no output at all: blank lines, replies, notifications (no id
  // member at all).
  c.write("\n   \r\n");
  c.write(R"({"jsonrpc":"2.0","id":9,"result":{}})" "\n");
  // A reply is also a message whose method names nothing: the empty text, or no text at all.
  c.write(R"({"jsonrpc":"2.0","id":10,"method":"","result":{}})" "\n");
  c.write(R"({"jsonrpc":"2.0","id":11,"method":7,"error":{"code":-1,"message":"no"}})" "\n");
  c.write(R"({"jsonrpc":"2.0","id":12,"method":null,"result":null})" "\n");
  c.write(R"({"jsonrpc":"2.0","method":"","error":{}})" "\n");
  c.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  c.write(R"({"jsonrpc":"2.0","method":"ping"})" "\n");
  // A request whose id is null is a request all the same: answered, with the null id.
  c.write(R"({"jsonrpc":"2.0","id":null,"method":"ping"})" "\n");
  EXPECT_EQ(c.line(), R"({"id":null,"jsonrpc":"2.0","result":{}})");
  c.write("{\n");
  EXPECT_EQ(c.line(), R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
  c.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\r\n");
  EXPECT_EQ(c.line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  c.write(R"({"jsonrpc":"2.0","id":"s","method":"logging/setLevel","params":{"level":"debug"}})" "\n");
  EXPECT_EQ(c.line(), R"({"id":"s","jsonrpc":"2.0","result":{}})");
  c.write(R"({"jsonrpc":"2.0","id":2,"method":"frobnicate"})" "\n");
  EXPECT_EQ(c.line(), R"({"error":{"code":-32601,"message":"Method not found: frobnicate"},"id":2,"jsonrpc":"2.0"})");
  // The empty method with neither a result nor an error is a request for an unknown method.
  c.write(R"({"jsonrpc":"2.0","id":"e","method":""})" "\n");
  EXPECT_EQ(c.line(), R"({"error":{"code":-32601,"message":"Method not found: "},"id":"e","jsonrpc":"2.0"})");
  c.write(R"({"jsonrpc":"2.0","id":3})" "\n");
  EXPECT_EQ(c.line(),
            R"({"error":{"code":-32600,"message":"Invalid Request: `method` must be a string"},"id":3,"jsonrpc":"2.0"})");
  EXPECT_EQ(c.finish(), 0);
  EXPECT_EQ(c.out(), "");
}

TEST_F(McpServer, BadLinesAreAnsweredAndTheServerGoesOn) {
  struct Case {
    const char* what;
    std::string line;
    std::string answer;
  };
  const std::string parse = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  const std::string invalid = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
  const std::vector<Case> cases = {
      {"a byte that is not UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}", parse},
      {"an overlong form", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xC0\xAF\"}", parse},
      {"a surrogate", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xED\xA0\x80\"}", parse},
      {"a lone byte", "\x80", parse},
      {"not JSON", "{", parse},
      // Only JSON's own white space surrounds a value: a form feed alone, or a byte-order mark
      // before the value, is no JSON text.
      {"a form feed alone", "\f", parse},
      {"a byte-order mark first", "\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", parse},
      {"a number", "5", invalid},
      {"a text", "\"ping\"", invalid},
      {"no method", R"({"jsonrpc":"2.0","id":"m"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: `method` must be a string"},"id":"m","jsonrpc":"2.0"})"},
      {"a method that is not a text", R"({"jsonrpc":"2.0","id":"n","method":7})",
       R"({"error":{"code":-32600,"message":"Invalid Request: `method` must be a string"},"id":"n","jsonrpc":"2.0"})"},
      {"an empty batch", "[]", invalid},
      {"a batch before any revision was negotiated", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", invalid},
  };
  auto c = start();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    c.write(k.line + "\n");
    EXPECT_EQ(c.line(), k.answer);
    // The server is still there and answers in order.
    c.write(R"({"jsonrpc":"2.0","id":"after","method":"ping"})" "\n");
    EXPECT_EQ(c.line(), R"({"id":"after","jsonrpc":"2.0","result":{}})");
  }
  EXPECT_EQ(c.finish(), 0);
}

// A batch is an invalid request under every revision an agent may negotiate: none of its
// members runs, and the answer is the one every value that is not an object gets.
TEST_F(McpServer, BatchesAreInvalidRequestsUnderEveryRevision) {
  auto a = app();
  const std::string invalid = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
  for (const char* revision : {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"}) {
    SCOPED_TRACE(revision);
    auto c = start();
    EXPECT_EQ(request(c, 0, "initialize", {{"protocolVersion", revision}})["result"]["protocolVersion"], revision);
    const auto calls = a->backend->seen_calls().size();
    c.write(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"kivo_run","arguments":{"action":"echo","args":{"k":1}}}}])"
            "\n");
    EXPECT_EQ(c.line(), invalid);
    // Notifications alone, or replies, make no difference.
    c.write(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])" "\n");
    EXPECT_EQ(c.line(), invalid);
    c.write(R"([{"jsonrpc":"2.0","id":9,"result":{}}])" "\n");
    EXPECT_EQ(c.line(), invalid);
    // The server goes on with the next request, and nothing of the batches reached the application.
    c.write(R"({"jsonrpc":"2.0","id":"after","method":"ping"})" "\n");
    EXPECT_EQ(c.line(), R"({"id":"after","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(a->backend->seen_calls().size(), calls);
    EXPECT_EQ(c.finish(), 0);
    EXPECT_EQ(c.out(), "");
  }
}

// The action runs with `args` when it is an object and with {} for anything else: a text is
// never read as JSON, and nothing is refused for it.
TEST_F(McpServer, RunArgumentsAreTheArgsObjectOrNone) {
  auto a = app();
  auto c = start();
  auto run = [&](json args) {
    json arguments = {{"action", "echo"}};
    if (!args.is_discarded()) arguments["args"] = std::move(args);
    static int id = 0;
    return request(c, ++id, "tools/call", {{"name", "kivo_run"}, {"arguments", arguments}})["result"];
  };
  struct Case {
    const char* what;
    json args;
    json ran;  // what the action received
  };
  const std::vector<Case> cases = {
      {"an object", json{{"k", 1}}, json{{"k", 1}}},
      {"an empty object", json::object(), json::object()},
      {"the text of an object", json(R"({"k": [1, 2]})"), json::object()},
      {"absent", json(json::value_t::discarded), json::object()},
      {"null", json(nullptr), json::object()},
      {"a text that is not JSON", json("{k: 1"), json::object()},
      {"the text of an array", json("[1]"), json::object()},
      {"an array", json::array({1}), json::object()},
      {"a number", json(4), json::object()},
      {"a boolean", json(true), json::object()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const int before = a->backend->calls.load();
    auto r = run(k.args);
    EXPECT_EQ(r["isError"], false) << r.dump();
    EXPECT_EQ(a->backend->calls.load(), before + 1) << "the action did not run";
    EXPECT_EQ(a->backend->seen_calls().back()["action"], "echo");
    EXPECT_EQ(a->backend->seen_calls().back()["args"], k.ran);
    EXPECT_EQ(json::parse(r["content"][0]["text"].get<std::string>()), k.ran) << r.dump();
  }
  EXPECT_EQ(c.finish(), 0);
}

// kivo_run hands the action its `args` and nothing else: a member of its own beside them (a
// `summary`, say) never becomes an argument of the action.
TEST_F(McpServer, KivoRunHandsTheActionItsArgsOnly) {
  auto a = app();
  auto c = start();
  struct Case {
    const char* what;
    json arguments;
    json ran;
  };
  const std::vector<Case> cases = {
      {"a summary beside the args", json{{"action", "echo"}, {"args", {{"k", 1}}}, {"summary", "Open page two"}},
       json{{"k", 1}}},
      {"no arguments", json{{"action", "echo"}, {"summary", "Look around"}}, json::object()},
      // The action's own summary argument is what it was given.
      {"a summary argument", json{{"action", "echo"}, {"args", {{"summary", "Tour note"}}}, {"summary", "other"}},
       json{{"summary", "Tour note"}}},
      {"an empty one", json{{"action", "echo"}, {"args", {{"k", 2}}}, {"summary", ""}}, json{{"k", 2}}},
  };
  int id = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = request(c, ++id, "tools/call", {{"name", "kivo_run"}, {"arguments", k.arguments}})["result"];
    EXPECT_EQ(r["isError"], false) << r.dump();
    EXPECT_EQ(a->backend->seen_calls().back()["args"], k.ran);
  }
  EXPECT_EQ(c.finish(), 0);
}

// An application that takes connections and never answers: its socket is there, its
// process does not run. The version read gives up and is no version; the listing is still
// asked for on a connection of its own, and its failure is what the meta tools say.
TEST_F(McpServer, FrozenApplicationGivesTheMetaToolsWithTheListingsFailure) {
  namespace cd = control::discovery;
  auto control_dir = dir.path() / "control";
  std::filesystem::create_directories(control_dir);
  auto sock = control_dir / "kivo-frozen.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  cd::EndpointFile file{"unix:" + sock.string(), static_cast<std::uint32_t>(::getpid()), "1.1.3", 1, true, kToken};
  ASSERT_TRUE(cd::write_endpoint_file(control_dir, file));

  auto c = start();
  c.send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
  auto tools = c.message(120s)["result"]["tools"];
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0]["name"], "kivo_actions");
  for (const auto& t : tools)
    EXPECT_TRUE(t["description"].get<std::string>().starts_with("(kivo: kivo did not answer in time) ")) << t.dump();
  // One connection for the version, one for the listing; each ended by its bounded wait.
  int connections = 0;
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  for (int a; (a = ::accept(fd, nullptr, nullptr)) >= 0; ++connections) ::close(a);
  EXPECT_EQ(connections, 2);
  ::close(fd);
  EXPECT_EQ(c.finish(), 0);
}

// A version the application cannot give is no version: the tools are listed all the same,
// and the watcher, comparing nothing with nothing, stays quiet until a version can be read.
TEST_F(McpServer, AFailedVersionReadStillListsTheTypedTools) {
  auto a = app();
  a->backend->refuse_version = true;
  auto c = start();
  auto tools = request(c, 1, "tools/list")["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"terminal_read", "git_status", "slow", "kivo_actions", "kivo_run",
                                             "kivo_status"}));
  for (const auto& t : tools)
    EXPECT_FALSE(t["description"].get<std::string>().starts_with("(kivo: ")) << t.dump();
  EXPECT_EQ(a->backend->seen_listings().size(), 1u);
  // The map is filled: the typed tool runs without a listing of its own.
  auto read = request(c, 2, "tools/call", {{"name", "terminal_read"}, {"arguments", {{"id", "pty-1"}}}})["result"];
  EXPECT_EQ(read["isError"], false) << read.dump();
  EXPECT_EQ(a->backend->seen_listings().size(), 1u);
  EXPECT_TRUE(c.silent_for(2500ms));
  a->backend->refuse_version = false;
  EXPECT_EQ(c.line(5s), R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  EXPECT_EQ(c.finish(), 0);
}

// The end of input while the watcher sleeps: the server ends at once without a notice, though
// the version has changed since the list and the watcher's sleep has not run out.
TEST_F(McpServer, EndOfInputWhileTheWatcherSleepsEndsTheServerWithoutANotice) {
  auto a = app();
  auto c = start();
  request(c, 1, "tools/list");
  {
    std::lock_guard lock(a->backend->mutex);
    a->backend->version = "v2";
  }
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.finish(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_EQ(c.out(), "");
}

TEST_F(McpServer, InitializeNegotiatesAndIsAnsweredFirst) {
  struct Case {
    json params;
    std::string version;
  };
  const std::vector<Case> cases = {
      {json{{"protocolVersion", "2025-11-25"}}, "2025-11-25"}, {json{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
      {json{{"protocolVersion", "2025-03-26"}}, "2025-03-26"}, {json{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
      {json{{"protocolVersion", "2024-10-07"}}, "2025-11-25"}, {json{{"protocolVersion", 5}}, "2025-11-25"},
      {json::array(), "2025-11-25"},
  };
  auto c = start({{"KIVO_ROLE", "orchestrator"}});
  int id = 0;
  for (const auto& k : cases) {
    auto r = request(c, ++id, "initialize", k.params);
    EXPECT_EQ(r["result"]["protocolVersion"], k.version) << k.params.dump();
  }
  auto r = request(c, 100, "initialize", json{{"clientInfo", {{"name", "a"}, {"version", "1"}}}});
  const auto& res = r["result"];
  EXPECT_EQ(res["serverInfo"]["version"], "1.1.3+mcp.4");
  EXPECT_EQ(res["capabilities"], json::parse(R"({"prompts":{},"resources":{},"tools":{"listChanged":true}})"));
  EXPECT_TRUE(res["instructions"].get<std::string>().ends_with("name terminals with `title`."));
  c.close_input();
  EXPECT_EQ(c.finish(), 0);
}

TEST_F(McpServer, ApplicationDownGivesMetaToolsAndInstructiveErrors) {
  auto c = start();
  auto tools = request(c, 1, "tools/list")["result"]["tools"];
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0]["name"], "kivo_actions");
  EXPECT_EQ(tools[1]["name"], "kivo_run");
  EXPECT_EQ(tools[2]["name"], "kivo_status");
  const std::string desc = tools[2]["description"];
  EXPECT_TRUE(desc.starts_with("(kivo: kivo is not running (no control endpoint). Open kivo, then try again.) "))
      << desc;

  auto status = request(c, 2, "tools/call", {{"name", "kivo_status"}})["result"];
  EXPECT_EQ(status["isError"], false);
  EXPECT_EQ(status["structuredContent"]["running"], false);
  EXPECT_EQ(status["structuredContent"]["next"], "Follow the message above, then call kivo_status again.");

  auto run = request(c, 3, "tools/call", {{"name", "kivo_run"}, {"arguments", {{"action", "app.info"}}}})["result"];
  EXPECT_EQ(run["isError"], true);
  EXPECT_EQ(run["structuredContent"]["error"]["kind"], "kivo not reachable");

  auto res = request(c, 4, "resources/list")["result"]["resources"];
  ASSERT_EQ(res.size(), 3u);
  auto guide = request(c, 5, "resources/read", {{"uri", "kivo://guide"}})["result"]["contents"][0];
  EXPECT_TRUE(guide["text"].get<std::string>().starts_with("# kivo for agents"));
  EXPECT_NE(guide["text"].get<std::string>().find("(The map of actions by area needs the running kivo: "),
            std::string::npos);
  auto state = request(c, 6, "resources/read", {{"uri", "kivo://state"}});
  EXPECT_EQ(state["error"]["code"], -32603);
  auto missing = request(c, 7, "resources/read", {{"uri", "kivo://guide/"}});
  EXPECT_EQ(missing["error"]["message"],
            "Resource not found: kivo://guide/ (resources/list and resources/templates/list show what exists)");
  EXPECT_EQ(c.finish(), 0);
}

TEST_F(McpServer, ApplicationUpGivesTypedToolsResourcesAndResults) {
  auto a = app();
  auto c = start();
  auto tools = request(c, 1, "tools/list")["result"]["tools"];
  std::vector<std::string> names;
  for (auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"terminal_read", "git_status", "slow", "kivo_actions", "kivo_run",
                                             "kivo_status"}));
  EXPECT_EQ(tools[1]["description"], "Working tree state (The kivo user may be asked to confirm.)");
  // Every typed tool carries its title, both hints (true only for a boolean true) and its
  // schema exactly as the action gives it; without one, an object schema with no properties.
  EXPECT_EQ(tools[0]["title"], "Read a terminal");
  EXPECT_EQ(tools[0]["description"], "Read a terminal");
  EXPECT_EQ(tools[0]["annotations"],
            json::parse(R"({"destructiveHint":false,"readOnlyHint":true,"title":"Read a terminal"})"));
  EXPECT_EQ(tools[0]["inputSchema"], json::parse(R"({"type":"object","properties":{"id":{"type":"string"}}})"));
  EXPECT_EQ(tools[1]["title"], "Git status");
  EXPECT_EQ(tools[1]["annotations"],
            json::parse(R"({"destructiveHint":false,"readOnlyHint":false,"title":"Git status"})"));
  EXPECT_EQ(tools[1]["inputSchema"], json::parse(R"({"type":"object","properties":{}})"));
  EXPECT_EQ(tools[2]["annotations"], json::parse(R"({"destructiveHint":true,"readOnlyHint":false,"title":"Slow"})"));
  EXPECT_EQ(tools[2]["description"], "Slow");
  EXPECT_FALSE(tools[2].contains("_meta")) << tools[2].dump();
  // The meta tools as fixed: kivo_status takes an empty argument list, kivo_run three.
  EXPECT_EQ(tools[5]["inputSchema"], json::parse(R"({"type":"object","properties":{}})"));
  std::vector<std::string> run_args;
  for (auto& [k, v] : tools[4]["inputSchema"]["properties"].items()) run_args.push_back(k);
  EXPECT_EQ(run_args, (std::vector<std::string>{"action", "args", "window"}));
  EXPECT_FALSE(tools[4].contains("annotations")) << tools[4].dump();
  EXPECT_EQ(tools[3]["annotations"], json::parse(R"({"readOnlyHint":true})"));

  // The typed tool whose name two ids share runs the first listed.
  request(c, 2, "tools/call", {{"name", "git_status"}, {"arguments", {{"x", 1}}}});
  EXPECT_EQ(a->backend->seen_calls().back()["action"], "git.status");

  auto status = request(c, 3, "tools/call", {{"name", "kivo_status"}})["result"];
  const auto& s = status["structuredContent"];
  EXPECT_EQ(s["running"], true);
  EXPECT_EQ(s["version"], "1.1.3");
  EXPECT_EQ(s["snapshot"], "no window has the interface loaded yet");
  EXPECT_FALSE(s.contains("projects"));
  EXPECT_EQ(s["browserTabs"][0], json::parse(R"({"id":"t1","title":"","url":"http://localhost:3000"})"));

  auto shot = request(c, 4, "tools/call", {{"name", "kivo_run"}, {"arguments", {{"action", "shot"}}}})["result"];
  ASSERT_EQ(shot["content"].size(), 2u);
  EXPECT_EQ(shot["content"][1]["type"], "image");
  EXPECT_EQ(shot["content"][1]["data"], b64(kImageBytes));
  EXPECT_NE(shot["content"][0]["text"].get<std::string>().find("(image 1 attached to this result)"), std::string::npos);

  auto paused = request(c, 5, "tools/call", {{"name", "kivo_run"}, {"arguments", {{"action", "paused"}}}})["result"];
  EXPECT_EQ(paused["content"][0]["text"],
            "Error (paused by the user \u2014 nothing ran; wait until they resume, do not retry in a loop): paused by "
            "the user");

  auto unknown = request(c, 6, "tools/call", {{"name", "nope_tool"}})["result"];
  EXPECT_EQ(unknown["structuredContent"]["error"]["message"],
            "Unknown kivo tool: nope_tool. Use kivo_actions to see what exists.");

  auto actions = request(c, 7, "tools/call", {{"name", "kivo_actions"}, {"arguments", {{"query", "  SOURCE  "}}}});
  auto rows = json::parse(actions["result"]["content"][0]["text"].get<std::string>());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "git.status");
  auto map = request(c, 8, "tools/call", {{"name", "kivo_actions"}});
  EXPECT_TRUE(map["result"]["content"][0]["text"].get<std::string>().starts_with("## Areas\n\n- **Git**"));

  auto listed = request(c, 9, "resources/list")["result"]["resources"];
  std::vector<std::string> uris;
  for (auto& r : listed) uris.push_back(r["uri"]);
  EXPECT_EQ(uris, (std::vector<std::string>{"kivo://guide", "kivo://state", "kivo://board/current",
                                            "kivo://terminal/pty-1/output", "kivo://terminal/pty-2/output",
                                            "kivo://browser/t1/console"}));
  EXPECT_EQ(listed[3]["description"], "Last lines of kivo terminal pty-1 (zsh, running).");
  EXPECT_EQ(listed[4]["description"], "Last lines of kivo terminal pty-2 (pty-2).");
  EXPECT_EQ(listed[5]["title"], "Console of http://localhost:3000");

  auto out = request(c, 10, "resources/read", {{"uri", "kivo://terminal/pty-1/output"}})["result"]["contents"][0];
  EXPECT_EQ(out["text"], "[terminal pty-1 \u00b7 running \u00b7 vim]\nhello");
  auto gone = request(c, 11, "resources/read", {{"uri", "kivo://terminal/pty-9/output"}});
  EXPECT_EQ(gone["error"]["code"], -32002);
  EXPECT_EQ(gone["error"]["message"],
            "Resource not found: kivo://terminal/pty-9/output: no terminal pty-9 (resources/list shows what exists)");
  auto area = request(c, 12, "resources/read", {{"uri", "kivo://guide/git"}})["result"]["contents"][0];
  EXPECT_TRUE(area["text"].get<std::string>().starts_with("## Git (`git`)"));

  auto prompt = request(c, 13, "prompts/get", {{"name", "review-pr"}, {"arguments", {{"pr", "12"}}}})["result"];
  EXPECT_NE(prompt["messages"][0]["content"]["text"].get<std::string>().find(
                "1. The pull request is #12 of the active project: "),
            std::string::npos);
  auto bad = request(c, 14, "prompts/get", {{"name", "nope"}});
  EXPECT_EQ(bad["error"]["message"], "Unknown prompt: nope (prompts/list lists them)");
  EXPECT_EQ(c.finish(), 0);
}

// A typed tool the agent did not list: the name is looked for in the listing of every
// action, tool or not, and that action runs with the tool's arguments. Nothing found that way
// is kept, so the same name is looked for again on its next call; a name the tool list gave
// runs with no listing at all.
TEST_F(McpServer, AnUnlistedTypedToolIsLookedForAmongEveryActionEachTime) {
  auto a = app();
  auto c = start();
  int id = 0;
  auto listings = [&] { return a->backend->seen_listings(); };
  auto call = [&](const char* tool, json args = json::object()) {
    return request(c, ++id, "tools/call", {{"name", tool}, {"arguments", args}})["result"];
  };
  struct Case {
    const char* tool;
    const char* ran;
  };
  // Before any tools/list: every call lists every action once, with no prefix and no window.
  // Two ids that share a name run the first listed; an action not marked as a tool runs too.
  std::vector<control::protocol::ListParams> expected;
  for (const Case& k : {Case{"terminal_read", "terminal.read"}, Case{"git_status", "git.status"},
                        Case{"view_split", "view.split"}, Case{"view_split", "view.split"},
                        Case{"terminal_read", "terminal.read"}}) {
    SCOPED_TRACE(k.tool);
    // The stand-in knows only some of these actions; whatever it answers is the action's own.
    auto r = call(k.tool, {{"id", "pty-1"}});
    EXPECT_EQ(r.dump().find("Unknown kivo tool"), std::string::npos) << r.dump();
    EXPECT_EQ(a->backend->seen_calls().back()["action"], k.ran);
    EXPECT_EQ(a->backend->seen_calls().back()["args"], (json{{"id", "pty-1"}}));
    expected.push_back({});
    EXPECT_EQ(listings(), expected);
  }
  // A name no action has: one listing, nothing run, the unknown-tool error.
  const int ran = a->backend->calls;
  auto unknown = call("nope_tool")["structuredContent"]["error"];
  EXPECT_EQ(unknown["message"], "Unknown kivo tool: nope_tool. Use kivo_actions to see what exists.");
  EXPECT_EQ(unknown["kind"], "unknown action");
  EXPECT_EQ(a->backend->calls, ran);
  expected.push_back({});
  EXPECT_EQ(listings(), expected);

  // After a tools/list the listed tools run from its map; a name it left out is still looked
  // for on each call, as the map is the tool list's alone.
  request(c, ++id, "tools/list");
  expected.push_back({});
  call("terminal_read");
  EXPECT_EQ(a->backend->seen_calls().back()["action"], "terminal.read");
  EXPECT_EQ(listings(), expected);
  for (int i = 0; i < 2; ++i) {
    call("view_split");
    EXPECT_EQ(a->backend->seen_calls().back()["action"], "view.split");
    expected.push_back({});
    EXPECT_EQ(listings(), expected);
  }

  // A listing that fails answers its own error and runs nothing; the map still serves.
  a->backend->refuse_listings = true;
  const int before = a->backend->calls;
  auto refused = call("view_split");
  EXPECT_EQ(refused["isError"], true);
  EXPECT_EQ(refused["structuredContent"]["error"]["message"], "the window did not list its actions");
  EXPECT_EQ(a->backend->calls, before);
  EXPECT_EQ(call("terminal_read")["isError"], false);
  EXPECT_EQ(a->backend->calls, before + 1);
  EXPECT_EQ(c.finish(), 0);
}

// The sockets a process holds open.
std::set<std::string> sockets_of(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && target.string().starts_with("socket:")) out.insert(target.string());
  }
  return out;
}

// kivo_status asks the application's facts, then the interface's state, then the browser's
// tabs, one after another on the one connection the status opens.
TEST_F(McpServer, StatusAsksInfoSnapshotAndTabsInTurnOnOneConnection) {
  auto a = app();
  auto c = start();
  ASSERT_EQ(request(c, 0, "ping")["id"], 0);
  // The sockets the tool server holds besides those it held before any call, as each call
  // arrives: one connection throughout the status is one and the same socket at every call.
  const auto before = sockets_of(c.pid());
  std::mutex held_mutex;
  std::vector<std::set<std::string>> held;
  a->backend->on_call = [&](const std::string&) {
    std::set<std::string> now;
    for (auto& s : sockets_of(c.pid()))
      if (!before.contains(s)) now.insert(s);
    std::lock_guard lock(held_mutex);
    held.push_back(std::move(now));
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const auto calls_before = a->backend->seen_calls().size();
    {
      std::lock_guard lock(held_mutex);
      held.clear();
    }
    auto r = request(c, round, "tools/call", {{"name", "kivo_status"}})["result"];
    EXPECT_EQ(r["isError"], false);
    auto seen = a->backend->seen_calls();
    std::vector<std::string> asked;
    for (auto i = calls_before; i < seen.size(); ++i) {
      asked.push_back(seen[i]["action"]);
      EXPECT_EQ(seen[i]["args"], json::object());
      EXPECT_EQ(seen[i]["window"], nullptr);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"app.info", "state.snapshot", "browser.tabs"}));
    {
      std::lock_guard lock(held_mutex);
      ASSERT_EQ(held.size(), 3u);
      EXPECT_EQ(held[0].size(), 1u);
      EXPECT_EQ(held[1], held[0]);
      EXPECT_EQ(held[2], held[0]);
    }
    // The answer as before: facts from the first, the failed snapshot's message, the tabs.
    const auto& s = r["structuredContent"];
    EXPECT_EQ(s["version"], "1.1.3");
    EXPECT_EQ(s["windows"], json::parse(R"([{"focused":true,"kind":"workspace","label":"main"}])"));
    EXPECT_EQ(s["caller"]["kind"], "external");
    EXPECT_EQ(s["snapshot"], "no window has the interface loaded yet");
    EXPECT_EQ(s["browserTabs"].size(), 2u);
  }
  a->backend->on_call = nullptr;
  EXPECT_EQ(c.finish(), 0);
}

TEST_F(McpServer, CancelledCallIsNeverAnsweredAndOnlyItsOwnKeyCounts) {
  auto a = app();
  auto c = start();
  c.send(json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"},
              {"params", {{"name", "kivo_run"}, {"arguments", {{"action", "slow"}, {"args", {{"ms", 30000}}}}}}}});
  c.send(json{{"jsonrpc", "2.0"}, {"id", "5"}, {"method", "tools/call"},
              {"params", {{"name", "kivo_run"}, {"arguments", {{"action", "slow"}, {"args", {{"ms", 300}}}}}}}});
  // A cancellation of an id nobody sent, and of one that never arrives, leave nothing behind.
  c.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 77}}}});
  for (int i = 0; i < 100 && a->backend->calls < 2; ++i) std::this_thread::sleep_for(20ms);
  c.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 5}}}});
  auto first = c.message();
  EXPECT_EQ(first["id"], "5");
  EXPECT_EQ(first["result"]["isError"], false);
  for (int i = 0; i < 100 && a->backend->cancelled < 1; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(a->backend->cancelled, 1);  // the application saw the call end at once
  // A later request that reuses the cancelled id, and one with the never-sent id, are answered.
  EXPECT_EQ(request(c, 5, "ping")["id"], 5);
  EXPECT_EQ(request(c, 77, "ping")["id"], 77);
  EXPECT_EQ(c.finish(), 0);
  EXPECT_EQ(c.out(), "");
}

// Every request runs on a thread of its own: a request sent while a call waits for the
// application, and one written together with the call, are both answered while the call
// still runs.
TEST_F(McpServer, RequestsDoNotWaitForACallThatRuns) {
  auto a = app();
  auto c = start();
  auto slow = [](int id) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                {"params", {{"name", "kivo_run"}, {"arguments", {{"action", "slow"}, {"args", {{"ms", 30000}}}}}}}};
  };
  auto cancel = [](int id) {
    return json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}};
  };
  // Alone on the input: the call is read by itself and waits for the application when the
  // ping comes.
  c.send(slow(1));
  for (int i = 0; i < 250 && a->backend->calls < 1; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(a->backend->calls, 1);
  EXPECT_EQ(request(c, 2, "ping")["id"], 2);
  // In one write: the ping is read together with the call, before the call runs.
  c.write(slow(3).dump() + "\n" + R"({"jsonrpc":"2.0","id":4,"method":"ping"})" "\n");
  EXPECT_EQ(c.message()["id"], 4);
  for (int i = 0; i < 250 && a->backend->calls < 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(a->backend->calls, 2);
  // Neither call is done; both end at their cancellation, unanswered.
  c.send(cancel(1));
  c.send(cancel(3));
  for (int i = 0; i < 250 && a->backend->cancelled < 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(a->backend->cancelled, 2);
  EXPECT_EQ(request(c, 5, "ping")["id"], 5);
  EXPECT_EQ(c.finish(), 0);
  EXPECT_EQ(c.out(), "");
}

// A call stuck before it has any reply to wait for (its connect blocks: the application's
// socket has a full backlog and takes nothing) holds up no other request: a ping sent after
// it is answered at once, and the call itself is answered once the socket goes away.
TEST_F(McpServer, AStalledConnectDelaysNoOtherRequest) {
  namespace cd = control::discovery;
  auto control_dir = dir.path() / "control";
  std::filesystem::create_directories(control_dir);
  auto sock = control_dir / "kivo-full.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  // Connections nobody accepts, until one more would have to wait.
  std::vector<int> queued;
  for (int i = 0; i < 8; ++i) {
    int q = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(q, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      ::close(q);
      break;
    }
    queued.push_back(q);
  }
  ASSERT_FALSE(queued.empty());
  cd::EndpointFile file{"unix:" + sock.string(), static_cast<std::uint32_t>(::getpid()), "1.1.3", 1, true, kToken};
  ASSERT_TRUE(cd::write_endpoint_file(control_dir, file));

  auto c = start();
  ASSERT_EQ(request(c, 0, "initialize", {{"protocolVersion", "2025-06-18"}})["id"], 0);
  c.send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
              {"params", {{"name", "kivo_run"}, {"arguments", {{"action", "echo"}}}}}});
  std::this_thread::sleep_for(500ms);
  for (int id : {2, 3}) {
    const auto sent = std::chrono::steady_clock::now();
    c.send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}});
    auto answer = c.message(3s);
    EXPECT_EQ(answer, (json{{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object()}}));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
  }
  EXPECT_TRUE(c.silent_for(200ms));  // the call is still stuck in its connect
  // The socket goes away: the connect fails, and the call answers with what happened.
  ::close(listener);
  for (int q : queued) ::close(q);
  auto call = c.message(10s);
  EXPECT_EQ(call["id"], 1);
  EXPECT_EQ(call["result"]["isError"], true) << call.dump();
  EXPECT_EQ(c.finish(), 0);
}

TEST_F(McpServer, EndOfInputWaitsForRunningCallsAndConcurrentAnswersStayWhole) {
  auto a = app();
  auto c = start();
  c.send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
              {"params", {{"name", "kivo_run"}, {"arguments", {{"action", "slow"}, {"args", {{"ms", 500}}}}}}}});
  for (int i = 2; i < 40; ++i)
    c.send(json{{"jsonrpc", "2.0"}, {"id", i}, {"method", i % 2 ? "ping" : "prompts/list"}});
  EXPECT_EQ(c.finish(), 0);
  std::set<int> ids;
  std::istringstream lines(c.out());
  for (std::string l; std::getline(lines, l);) ids.insert(json::parse(l)["id"].get<int>());
  EXPECT_EQ(ids.size(), 39u);
  EXPECT_TRUE(ids.contains(1));  // the slow call finished and was answered before the exit
}

// The sockets the server holds, by inode: its control connections (standard input and output
// are pipes).
TEST_F(McpServer, EveryToolCallHasAConnectionOfItsOwnThatEndsWithIt) {
  auto a = app();
  auto c = start();
  ASSERT_EQ(request(c, 0, "ping")["id"], 0);
  // What the server holds before any call (the stand-in's own socket may be inherited).
  const auto before = sockets_of(c.pid());
  auto open_now = [&] {
    std::set<std::string> out;
    for (auto& s : sockets_of(c.pid()))
      if (!before.contains(s)) out.insert(s);
    return out;
  };
  auto none_left = [&] {
    for (int i = 0; i < 100; ++i) {
      if (open_now().empty()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  int id = 0;
  for (const char* tool : {"kivo_run", "kivo_actions", "terminal_read", "kivo_status"}) {
    SCOPED_TRACE(tool);
    json params = {{"name", tool}, {"arguments", json::object()}};
    if (std::string_view(tool) == "kivo_run") params["arguments"] = {{"action", "echo"}, {"args", {{"n", id}}}};
    auto r = request(c, ++id, "tools/call", params)["result"];
    EXPECT_EQ(r["isError"], false) << r.dump();
    // Answered: nothing of the call's connection is kept for a later one.
    EXPECT_TRUE(none_left()) << "a connection is still open";
  }
  // Two calls at once each run on a connection of their own.
  for (int n : {100, 101})
    c.send(json{{"jsonrpc", "2.0"}, {"id", n}, {"method", "tools/call"},
                {"params", {{"name", "kivo_run"}, {"arguments", {{"action", "slow"}, {"args", {{"ms", 600}}}}}}}});
  for (int i = 0; i < 250 && a->backend->calls < 8; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(open_now().size(), 2u);
  std::set<int> answered;
  for (int i = 0; i < 2; ++i) answered.insert(c.message()["id"].get<int>());
  EXPECT_EQ(answered, (std::set<int>{100, 101}));
  EXPECT_TRUE(none_left());
  EXPECT_EQ(c.finish(), 0);
}

TEST_F(McpServer, ACallWhoseParamsAreNoObjectIsAnsweredInAToolResult) {
  auto a = app();
  auto c = start();
  int id = 0;
  for (const json& params : {json("x"), json(5), json::array({json{{"name", "kivo_status"}}}), json(true), json(nullptr)}) {
    SCOPED_TRACE(params.dump());
    auto r = request(c, ++id, "tools/call", params);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // Read as no params at all: the empty tool name, which names no tool.
    EXPECT_EQ(r["result"]["isError"], true);
    EXPECT_EQ(r["result"]["structuredContent"]["error"]["message"],
              "Unknown kivo tool: . Use kivo_actions to see what exists.");
    EXPECT_EQ(r["result"]["structuredContent"]["error"]["kind"], "unknown action");
  }
  EXPECT_EQ(a->backend->calls.load(), 0) << "no action ran";
  EXPECT_EQ(c.finish(), 0);
}

TEST_F(McpServer, AnswersReadAsPrettyJsonWithTwoSpaces) {
  auto a = app();
  auto c = start();
  auto text = [](const json& r) { return r["result"]["content"][0]["text"].get<std::string>(); };
  auto echoed = request(c, 1, "tools/call",
                        {{"name", "kivo_run"}, {"arguments", {{"action", "echo"}, {"args", {{"b", 1}, {"a", {2, "x"}}}}}}});
  EXPECT_EQ(text(echoed), "{\n  \"a\": [\n    2,\n    \"x\"\n  ],\n  \"b\": 1\n}");
  // The status and an action listing are rendered the same way.
  auto status = request(c, 2, "tools/call", {{"name", "kivo_status"}});
  EXPECT_EQ(text(status), status["result"]["structuredContent"].dump(2));
  auto listed = request(c, 3, "tools/call", {{"name", "kivo_actions"}, {"arguments", {{"prefix", "view."}}}});
  EXPECT_EQ(text(listed), json::array({StubBackend::descriptors()[4]}).dump(2));
  EXPECT_EQ(c.finish(), 0);
}

TEST_F(McpServer, ToolCallsFollowTheApplicationAcrossRestarts) {
  auto run = [](json args) {
    return json{{"name", "kivo_run"}, {"arguments", {{"action", "echo"}, {"args", std::move(args)}}}};
  };
  auto a = app();
  auto c = start();
  auto first = request(c, 1, "tools/call", run({{"n", 1}}))["result"];
  EXPECT_EQ(first["isError"], false) << first.dump();
  EXPECT_EQ(a->backend->seen_calls().back()["args"], (json{{"n", 1}}));

  // The application restarts under a new token, and then goes away: every call sees it as
  // it is now, never the endpoint an earlier call found.
  a.reset();
  auto b = std::make_unique<StubApp>(dir.path() / "control", "fedcba9876543210fedcba9876543210");
  auto second = request(c, 2, "tools/call", run({{"n", 2}}))["result"];
  EXPECT_EQ(second["isError"], false) << second.dump();
  EXPECT_EQ(b->backend->seen_calls().back()["args"], (json{{"n", 2}}));
  b->stop();
  auto third = request(c, 3, "tools/call", run({{"n", 3}}))["result"];
  EXPECT_EQ(third["isError"], true);
  EXPECT_EQ(third["structuredContent"]["error"]["code"], -32005);
  EXPECT_EQ(c.finish(), 0);
}

TEST_F(McpServer, ARefusedTokenIsTheToolCallsAnswerBeforeItsArgumentsAreRead) {
  auto a = app();
  // The endpoint file names the running server but a token it does not know.
  auto file = control::discovery::read_endpoint_file(dir.path() / "control");
  ASSERT_TRUE(file);
  file->token = "ffffffffffffffffffffffffffffffff";
  ASSERT_TRUE(control::discovery::write_endpoint_file(dir.path() / "control", *file));
  auto c = start();
  struct Case {
    std::string name;
    json arguments;
  };
  const Case cases[] = {
      {"kivo_run", json::object()},               // would be "`action` is required"
      {"kivo_run", {{"action", "echo"}}},
      {"kivo_actions", {{"prefix", "view."}}},
      {"no_such_tool", json::object()},           // would be "Unknown kivo tool"
  };
  int id = 0;
  for (const auto& k : cases) {
    auto r = request(c, ++id, "tools/call", {{"name", k.name}, {"arguments", k.arguments}})["result"];
    EXPECT_EQ(r["isError"], true) << k.name;
    EXPECT_EQ(r["structuredContent"]["error"]["code"], -32001) << k.name << ": " << r.dump();
    EXPECT_EQ(r["structuredContent"]["error"]["message"], "invalid kivo control token") << k.name;
  }
  EXPECT_TRUE(a->backend->seen_calls().empty());
  EXPECT_EQ(c.finish(), 0);
}

TEST_F(McpServer, ToolListChangeIsAnnouncedOncePerChange) {
  auto c = start();
  request(c, 1, "tools/list");
  EXPECT_TRUE(c.silent_for(2500ms));  // down and staying down: nothing to say
  std::filesystem::create_directories(dir.path() / "control");
  auto a = std::make_unique<StubApp>(dir.path() / "control");
  EXPECT_EQ(c.line(5s), R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  EXPECT_TRUE(c.silent_for(2500ms));  // same version: no second notice
  {
    std::lock_guard lock(a->backend->mutex);
    a->backend->version = "v2";
  }
  EXPECT_EQ(c.line(5s), R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  a->stop();
  EXPECT_EQ(c.line(5s), R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  EXPECT_EQ(c.finish(), 0);
}

}  // namespace
}  // namespace kivo::cli_test
