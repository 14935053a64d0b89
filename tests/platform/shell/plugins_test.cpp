// The shell's own commands and plugins through a real view: window commands, the opener's
// URL scope, native actions skipped in headless runs, and the window-event hook.
#include <gtk/gtk.h>

#include "base/config/acl.hpp"
#include "base/config/config.hpp"
#include "../../support/shell_fixture.hpp"
#include "platform/shell/plugins.hpp"

namespace kivo::test {
namespace {

class ShellCommandsTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    pages_["/index.html"] = "<!doctype html><html><body>page</body></html>";
    allow_ = config::build_context().allow_plugin_command;
    // Every native action is skipped, as in a headless run; the list shows what was.
    auto skip = [this](std::string_view what) {
      skipped_.emplace_back(what);
      return true;
    };
    plugins_.push_back(shell::plugins::dialog(skip));
    plugins_.push_back(shell::plugins::opener(skip, &config::acl::opener_url_allowed));
    plugins_.push_back(shell::plugins::init_script("marker", "window.__MARKER__ = 7;"));
    plugins_.push_back(shell::plugins::navigation("guard", [](shell::App&, const std::string&, const std::string& uri) {
      return uri.find("blocked") == std::string::npos;
    }));
  }

  Json call(shell::Window& w, const std::string& cmd, const Json& args) {
    return run_js(w, "try { return ['ok', await window.__KIVO_INTERNALS__.invoke(" + Json(cmd).dump() + ", " +
                         args.dump() + ")]; } catch (e) { return ['err', e]; }");
  }

  std::vector<std::string> skipped_;
};

TEST_F(ShellCommandsTest, ShellCommandsAnswer) {
  start();
  auto& w = open("main", "index.html");
  struct Case {
    std::string cmd;
    Json args;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"plugin:app|version", Json::object(), Json{"ok", "1.1.3"}},
      {"plugin:window|set_title", Json{{"value", "renamed"}}, Json{"ok", nullptr}},
      {"plugin:window|title", Json::object(), Json{"ok", "renamed"}},
      {"plugin:window|get_all_windows", Json::object(), Json{"ok", {"main"}}},
      {"plugin:window|set_title", Json{{"label", "nope"}, {"value", "x"}}, Json{"err", "window not found: nope"}},
      {"plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}},
       Json{"err", "Not allowed to open url file:///etc/passwd"}},
      {"plugin:opener|open_url", Json{{"url", "https://example.com/x"}}, Json{"ok", nullptr}},
      {"plugin:dialog|open", Json{{"options", {{"directory", true}, {"title", "Open folder"}}}}, Json{"ok", nullptr}},
      {"plugin:dialog|message", Json{{"message", "Quit kivo?"}}, Json{"ok", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(w, c.cmd, c.args), c.expected) << c.cmd << " " << c.args.dump();
  EXPECT_STREQ(gtk_window_get_title(shell::gtk::toplevel(w)), "renamed");
  EXPECT_EQ(skipped_, (std::vector<std::string>{"opening https://example.com/x", "folder dialog", "message dialog"}));
}

TEST_F(ShellCommandsTest, PluginScriptsAndNavigationChecksApply) {
  start();
  auto& w = open("main", "index.html");
  EXPECT_EQ(run_js(w, "return window.__MARKER__;"), 7);
  // A refused navigation leaves the page where it was.
  run_js(w, "location.href = '/blocked.html'; return true;");
  pump_for(300ms);
  EXPECT_EQ(w.url(), std::string(shell::kAppOrigin) + "/index.html");
}

TEST_F(ShellCommandsTest, CloseRequestsGoThroughTheWindowHook) {
  std::vector<std::string> events;
  bool veto = true;
  window_hook_ = [&](shell::App&, const std::string& label, shell::WindowEvent& ev) {
    if (ev.kind == shell::WindowEventKind::CloseRequested) {
      events.push_back("close:" + label);
      ev.prevent = veto;
    } else if (ev.kind == shell::WindowEventKind::Destroyed) {
      events.push_back("destroyed:" + label);
    }
  };
  auto& app = start();
  auto& w = open("main", "index.html");
  w.close();
  pump_for(100ms);
  ASSERT_NE(app.window("main"), nullptr);
  veto = false;
  // The page asks; its own promise may not outlive the window, so it is not awaited.
  EXPECT_EQ(run_js(*app.window("main"), "setTimeout(() => window.__KIVO_INTERNALS__.invoke('plugin:window|close', {}), 50); return true;"),
            true);
  ASSERT_TRUE(pump_until([&] { return app.window("main") == nullptr; }, 5s));
  EXPECT_EQ(events, (std::vector<std::string>{"close:main", "close:main", "destroyed:main"}));
  EXPECT_TRUE(app.window_labels().empty());
}

}  // namespace
}  // namespace kivo::test
