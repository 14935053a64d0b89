// The agent settings' switch command in a real application under Xvfb, called from a page:
// a configuration notice from a start-up file that could not be read stays through a save
// that fails and ends with the first save that succeeds, also when the server start after it
// fails.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "control/control.hpp"

namespace kivo::control {
namespace {

namespace fs = std::filesystem;
using kivo::test::run_js;
using nlohmann::json;

class Configure : public kivo::test::ShellFixture {
 protected:
  void TearDown() override {
    if (app_) control::stop(*app_);
  }
  json invoke(shell::Window& w, const std::string& name, const json& args) {
    return run_js(w, "try { return {ok: true, value: await window.__KIVO_INTERNALS__.invoke(" + json(name).dump() +
                         ", " + args.dump() + ")}; } catch (e) { return {ok: false, error: e}; }");
  }
  kivo::testing::TempDir dir_;
};

TEST_F(Configure, TheFirstSaveThatSucceedsEndsTheNoticeOfAnUnreadableFile) {
  fs::path control = dir_.path() / "control";
  fs::create_directories(control / "config.json" / "inside");
  // Something that is no socket of ours holds the socket's path: starting the server fails.
  fs::path socket = control / fmt::format("kivo-{}.sock", ::getpid());
  fs::create_directories(socket / "inside");

  pages_["/c.html"] = "<!doctype html><title>c</title>";
  command_ = [](shell::Invocation& call) { return handler(call); };
  shell::App& app = start();
  auto state = std::make_shared<ControlState>(control);
  app.manage(state);
  const std::string notice = "Agent settings could not be read (Is a directory (os error 21)), so the defaults apply.";
  ASSERT_EQ(state->config_notice, notice);
  shell::Window& w = open("main", "/c.html");

  struct Step {
    const char* what;
    std::function<void()> before;
    json patch;
    std::optional<std::string> error;  // none: the change is in force
    bool notice_stays;                 // the start-up notice is still there afterwards
  };
  const Step steps[] = {
      {"a save that fails", [] {}, {{"enabled", false}}, "cannot save agent settings: Is a directory (os error 21)", true},
      {"a start that fails", [&] { fs::remove_all(control / "config.json"); }, {{"enabled", true}},
       fmt::format("cannot listen on {}: Address already in use (os error 98)", socket.string()), false},
      {"a change in force", [&] { fs::remove_all(socket); }, {{"enabled", false}}, std::nullopt, false},
  };
  for (const auto& s : steps) {
    s.before();
    json r = invoke(w, "control_configure", {{"patch", s.patch}});
    json status = invoke(w, "control_status", json::object());
    ASSERT_TRUE(status["ok"]) << s.what << ": " << status.dump();
    if (s.error) {
      EXPECT_EQ(r, (json{{"ok", false}, {"error", *s.error}})) << s.what;
      EXPECT_EQ(status["value"]["configNotice"], s.notice_stays ? json(notice) : json(nullptr)) << s.what;
    } else {
      ASSERT_TRUE(r["ok"]) << s.what << ": " << r.dump();
      EXPECT_EQ(r["value"]["configNotice"], nullptr) << s.what;
      EXPECT_EQ(status["value"]["configNotice"], nullptr) << s.what;
    }
  }
  EXPECT_EQ(invoke(w, "control_status", json::object())["value"]["config"]["enabled"], false);
}

}  // namespace
}  // namespace kivo::control
