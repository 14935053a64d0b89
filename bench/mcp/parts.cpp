// The parts of one typed tool call inside `kivo mcp`, each timed on its own against a running
// headless kivo (KIVO_CONTROL_DIR names its control folder): reading the endpoint, reading the
// agent's request line, the call to the application (connect, hello, call, answer: what the
// server does for every tool call), shaping the result, and writing the answer line. Prints the
// median of N repetitions of each, in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/client/client.hpp"
#include "control/discovery/discovery.hpp"
#include "control/mcp/mcp.hpp"

using namespace kivo::control;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

template <class F>
double median_us(int n, F&& f) {
  std::vector<double> t;
  t.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  auto target = discovery::resolve_target();
  if (!target) {
    std::fprintf(stderr, "parts: no endpoint: %s\n", target.error().c_str());
    return 1;
  }
  // What the SDK client sends for `callTool({name: "app_info", arguments: {}})`.
  const std::string line =
      R"({"method":"tools/call","params":{"name":"app_info","arguments":{},"_meta":{"progressToken":7}},"jsonrpc":"2.0","id":7})";
  json answer;
  {
    auto c = client::Client::connect(*target, "bench");
    if (!c) return 1;
    auto a = c->call("app.info", json::object());
    if (!a) {
      std::fprintf(stderr, "parts: app.info failed: %s\n", a.error().message.c_str());
      return 1;
    }
    answer = *a;
  }
  volatile std::size_t sink = 0;
  const double endpoint = median_us(n, [&] { sink += discovery::resolve_target()->token.size(); });
  const double parse = median_us(n, [&] { sink += json::parse(line).size(); });
  const double call = median_us(n / 4, [&] {
    auto c = client::Client::connect(*target, "bench");
    sink += c->call("app.info", json::object())->size();
  });
  // The same call on one connection kept open, as the server keeps its own between calls.
  auto kept = client::Client::connect(*target, "bench");
  if (!kept) return 1;
  const double kept_call = median_us(n / 4, [&] { sink += kept->call("app.info", json::object())->size(); });
  const double shape = median_us(n, [&] { sink += mcp::ok_result(answer).size(); });
  const json result = mcp::ok_result(answer);
  const double encode = median_us(n, [&] {
    json whole = {{"jsonrpc", "2.0"}, {"id", 7}, {"result", result}};
    sink += whole.dump().size();
  });
  std::printf("mcp_parts endpoint_us=%.1f request_parse_us=%.1f application_call_us=%.1f kept_connection_call_us=%.1f result_shaping_us=%.1f answer_encoding_us=%.1f answer_bytes=%zu\n",
              endpoint, parse, call, kept_call, shape, encode, result.dump().size() + 40);
  return sink == 0 ? 1 : 0;
}
