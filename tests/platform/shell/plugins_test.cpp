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

// A menu the page made and popped up is drawn as a GTK menu over the window; picking an item
// sends its id on the channel given with the menu, and a check item's mark follows the pick.
TEST_F(ShellCommandsTest, PoppedUpMenusReportPicksOnTheirChannel) {
  start();
  auto& w = open("main", "index.html");
  Json made = run_js(w, R"JS(
    const k = window.__KIVO_INTERNALS__;
    window.__picks = [];
    const handler = { __channel: k.transformCallback((id) => window.__picks.push(id)) };
    const [rid] = await k.invoke('plugin:menu|new', { kind: 'Menu', handler, options: {
      items: [{ id: 'open', text: 'Open' }, { id: 'wrap', text: 'Wrap', checked: false },
              { id: 'off', text: 'Off', enabled: false }] } });
    await k.invoke('plugin:menu|popup', { rid, kind: 'Menu', at: { x: 10, y: 10 } });
    return rid;)JS");
  ASSERT_TRUE(made.is_number()) << made.dump();
  GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(shell::gtk::view(w)));
  ASSERT_NE(menus, nullptr);
  GtkWidget* menu = GTK_WIDGET(menus->data);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_EQ(g_list_length(items), 3u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(items, 0))), "Open");
  EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(g_list_nth_data(items, 1)));
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(g_list_nth_data(items, 2))));
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 1)));
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 0)));
  g_list_free(items);
  ASSERT_TRUE(pump_until([&] { return run_js(w, "return window.__picks.length;") == 2; }, 5s));
  EXPECT_EQ(run_js(w, "return window.__picks;"), Json({"wrap", "open"}));
  EXPECT_EQ(call(w, "plugin:menu|is_checked", Json{{"rid", made.get<int>() - 2}, {"kind", "Check"}}), Json({"ok", true}));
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
