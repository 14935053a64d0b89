// Slow command bodies and the control socket: an application under Xvfb with the core
// command group and the control plane on its real socket, a page that starts more slow
// commands than the task pool has threads, and an agent that must still be answered.
// The slow command is the real "reveal_in_finder", whose file manager (a stand-in
// `xdg-open` on PATH) stays open until the test lets it end.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "../control/support.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/env_guard.hpp"
#include "files/app_state.hpp"
#include "commands/core_cmds.hpp"
#include "control/control.hpp"

namespace kivo::control {
namespace {

namespace fs = std::filesystem;
using kivo::test::pump_until;
using kivo::test::run_js;
using nlohmann::json;
using namespace std::chrono_literals;

// More than the task pool's largest thread count (4), well under the blocking pool's 16.
constexpr int kSlowCalls = 8;

constexpr const char* kPage = R"(<!doctype html><script>
window.__KIVO_INTERNALS__.invoke('control_attach', {});
</script>)";

class SlowBodies : public kivo::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    // A file manager that marks its start, then waits for the release file.
    fs::create_directories(bin());
    fs::create_directories(marks());
    fs::create_directories(project());
    std::ofstream(project() / "a.txt") << "a";
    {
      std::ofstream script(bin() / "xdg-open");
      script << "#!/bin/sh\n"
             << "touch '" << (marks() / "started.").string() << "'$$\n"
             << "while [ ! -e '" << release().string() << "' ]; do sleep 0.02; done\n";
    }
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env_.set("PATH", bin().string() + ":" + (path ? path : "/usr/bin:/bin"));
    env_.unset("KIVO_HEADLESS");

    pages_["/slow.html"] = kPage;
    command_ = [](shell::Invocation& call) { return core_cmds::handler(call) || handler(call); };
    shell::App& app = start();
    app.manage(std::make_shared<AppState>());
    state_ = std::make_shared<ControlState>(dir_.path() / "control");
    app.manage(state_);
    ASSERT_TRUE(control::start(app));
    std::string token = discovery::random_token();
    state_->tokens->insert(token, server::Grant{std::nullopt, std::nullopt, protocol::CallerKind::external});
    std::string endpoint = *state_->running.endpoint;
    client_ = std::make_unique<test::LineClient>(test::LineClient::unix_socket(endpoint.substr(5)));
    client_->send_json({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "hello"},
                        {"params", {{"protocolVersion", 1}, {"client", "probe"}, {"token", token}}}});
    auto hello = client_->read_json();
    ASSERT_TRUE(hello.contains("result")) << hello.dump();
  }

  void TearDown() override {
    // Whatever happened, the stand-in file managers end and the pools drain.
    std::ofstream(release()) << "";
    if (app_) {
      pump_for_calls();
      control::stop(*app_);
    }
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path marks() const { return dir_.path() / "marks"; }
  fs::path project() const { return dir_.path() / "project"; }
  fs::path release() const { return dir_.path() / "release"; }

  int started() const {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(marks(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
  }

  // Lets answers still on their way reach the page before the application goes.
  void pump_for_calls() {
    if (window_) pump_until([&] { return run_js(*window_, "return (window.revealed || []).length;") == kSlowCalls; }, 10s);
  }

  test::TempDir dir_;
  kivo::testing::EnvGuard env_;
  std::shared_ptr<ControlState> state_;
  std::unique_ptr<test::LineClient> client_;
  shell::Window* window_ = nullptr;
};

TEST_F(SlowBodies, TheControlSocketAnswersWhileMoreSlowCallsThanTaskThreadsAreInFlight) {
  shell::Window& w = open("main", "/slow.html");
  window_ = &w;
  ASSERT_TRUE(pump_until([&] { return !state_->attached_copy().empty(); }, 10s));
  json opened = run_js(w, "return await window.__KIVO_INTERNALS__.invoke('project_open', {path: " +
                              json(project().string()).dump() + "}).then(() => 'ok', (e) => String(e));");
  ASSERT_EQ(opened, "ok");

  // The slow calls, without waiting for them.
  json root = json(project().string());
  run_js(w, "window.revealed = []; for (let i = 0; i < " + std::to_string(kSlowCalls) +
                "; i++) window.__KIVO_INTERNALS__.invoke('reveal_in_finder', {root: " + root.dump() +
                ", path: 'a.txt'}).then((v) => window.revealed.push(v === undefined ? null : v), "
                "(e) => window.revealed.push(String(e))); return true;");
  // Every slow call gets to its file manager at once: none waits for a thread of another.
  EXPECT_TRUE(pump_until([&] { return started() == kSlowCalls; }, 10s)) << started() << " started";
  ASSERT_GE(started(), 2);

  // The agent's calls, from another thread while this one runs the windows.
  client_->set_timeout(5s);
  auto agent = std::async(std::launch::async, [this] {
    json out = json::object();
    try {
      client_->send_json(test::req(1, "ping"));
      out["ping"] = client_->read_json();
      client_->send_json(test::req(2, "actions.call", {{"action", "app.info"}}));
      out["info"] = client_->read_json();
    } catch (const std::exception& e) {
      out["failure"] = e.what();
    }
    return out;
  });
  ASSERT_TRUE(pump_until([&] { return agent.wait_for(0s) == std::future_status::ready; }, 15s));
  json got = agent.get();
  ASSERT_FALSE(got.contains("failure")) << got.dump();
  EXPECT_EQ(got["ping"], (json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", json::object()}}));
  EXPECT_EQ(got["info"]["result"]["app"], "kivo") << got["info"].dump();
  EXPECT_EQ(got["info"]["result"]["windows"][0]["label"], "main") << got["info"].dump();

  // Every slow call was still in flight meanwhile.
  EXPECT_EQ(run_js(w, "return window.revealed.length;"), 0);
  EXPECT_FALSE(fs::exists(release()));

  std::ofstream(release()) << "";
  ASSERT_TRUE(pump_until([&] { return run_js(w, "return window.revealed.length;") == kSlowCalls; }, 20s));
  json revealed = run_js(w, "return window.revealed;");
  for (const auto& r : revealed) EXPECT_EQ(r, nullptr) << revealed.dump();
}

}  // namespace
}  // namespace kivo::control
