// The shell's own commands and plugins through a real view: window commands, the window's
// theme and the desktop's colour scheme, the opener's URL scope, native actions skipped in
// headless runs, and the window-event hook.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "base/config/acl.hpp"
#include "base/config/config.hpp"
#include "../../support/dbus.hpp"
#include "../../support/shell_fixture.hpp"
#include "platform/shell/plugins.hpp"

namespace kivo::test {
namespace {

// A bus of this program's own: the desktop portal a test stands up must not answer the window of a
// test run beside it.
const kivo::testing::PrivateBusStarter kPrivateBus;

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

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";

// A desktop portal of the test's own on the session bus, telling the desktop's colour scheme
// (1 prefers dark, 2 light) and announcing its changes. An older portal knows only Read,
// which wraps the value in one more variant.
class FakePortal {
 public:
  FakePortal(guint32 scheme, bool older) : scheme_(scheme), older_(older) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus_) return;
    const std::string args = "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>";
    std::string xml = std::string("<node><interface name='") + kPortalSettings + "'>" +
                      (older ? "" : "<method name='ReadOne'>" + args + "</method>") + "<method name='Read'>" + args +
                      "</method><signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
                      "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    object_ =
        g_dbus_connection_register_object(bus_, kPortalPath, info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) {
      guint32 answer = 0;
      g_variant_get(owned, "(u)", &answer);
      named_ = answer == 1;
      g_variant_unref(owned);
    }
  }
  ~FakePortal() { stop(); }

  bool ok() const { return named_; }

  void change(guint32 scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(bus_, nullptr, kPortalPath, kPortalSettings, "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  // Leaves the bus, as a portal that quits.
  void stop() {
    if (!bus_) return;
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get(params, "(&s&s)", &ns, &key);
    if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found");
      return;
    }
    GVariant* value = g_variant_new_uint32(self->scheme_);
    if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  guint32 scheme_;
  bool older_;
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  bool named_ = false;
};

class WindowThemeTest : public ShellCommandsTest {
 protected:
  void TearDown() override {
    // The settings belong to the screen, which outlives the test's application.
    if (GtkSettings* s = gtk_settings_get_default()) {
      gtk_settings_reset_property(s, "gtk-application-prefer-dark-theme");
      gtk_settings_reset_property(s, "gtk-theme-name");
    }
    ShellCommandsTest::TearDown();
  }

  Json theme(shell::Window& w) { return call(w, "plugin:window|theme", Json::object()); }

  bool theme_becomes(shell::Window& w, const char* expected) {
    return pump_until([&] { return theme(w) == Json({"ok", expected}); }, 5s);
  }

  static bool prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
  }
};

// The theme the interface sets is the window's; null gives the choice back to GTK's own
// settings, and the page's colour scheme follows the window's.
TEST_F(WindowThemeTest, TheWindowShowsTheThemeSetAndNullGivesItBack) {
  start();
  auto& w = open("main", "index.html");
  const std::string dark_query = "return matchMedia('(prefers-color-scheme: dark)').matches;";
  EXPECT_EQ(theme(w), Json({"ok", "light"}));
  struct Case {
    Json args;
    Json answer;
    Json theme;
    bool prefer_dark;
  };
  const std::vector<Case> cases = {
      {Json{{"value", "dark"}}, Json{"ok", nullptr}, Json{"ok", "dark"}, true},
      {Json{{"value", "light"}}, Json{"ok", nullptr}, Json{"ok", "light"}, false},
      {Json{{"value", "dark"}, {"label", "main"}}, Json{"ok", nullptr}, Json{"ok", "dark"}, true},
      // Refused values and windows change nothing.
      {Json{{"value", "blue"}},
       Json{"err",
            "invalid args `value` for command `plugin:window|set_theme`: unknown variant \"blue\", expected `light` or "
            "`dark`"},
       Json{"ok", "dark"}, true},
      {Json{{"value", "light"}, {"label", "nope"}}, Json{"err", "window not found: nope"}, Json{"ok", "dark"}, true},
      {Json{{"value", nullptr}}, Json{"ok", nullptr}, Json{"ok", "light"}, false},
      {Json{{"value", "dark"}}, Json{"ok", nullptr}, Json{"ok", "dark"}, true},
      // No value follows the system too.
      {Json::object(), Json{"ok", nullptr}, Json{"ok", "light"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(w, "plugin:window|set_theme", c.args), c.answer) << c.args.dump();
    EXPECT_EQ(theme(w), c.theme) << c.args.dump();
    EXPECT_EQ(prefers_dark(), c.prefer_dark) << c.args.dump();
    bool page_dark = c.theme[1] == "dark";
    EXPECT_TRUE(pump_until([&] { return run_js(w, dark_query) == page_dark; }, 5s)) << c.args.dump();
  }
  // Following the system, a GTK theme named dark is shown dark.
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita-dark", nullptr);
  EXPECT_EQ(theme(w), Json({"ok", "dark"}));
}

// Following the system is following the desktop's colour scheme as the portal tells it and
// announces its changes; a theme set wins over the desktop's until null is set again.
TEST_F(WindowThemeTest, FollowingTheSystemTakesTheDesktopsColourScheme) {
  start();
  auto& w = open("main", "index.html");
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "a portal with Read only" : "a portal with ReadOne");
    FakePortal portal(1, older);
    if (!portal.ok()) GTEST_SKIP() << "no session bus: run under dbus-run-session";
    EXPECT_EQ(call(w, "plugin:window|set_theme", Json{{"value", "light"}}), Json({"ok", nullptr}));
    EXPECT_EQ(theme(w), Json({"ok", "light"}));
    EXPECT_EQ(call(w, "plugin:window|set_theme", Json{{"value", nullptr}}), Json({"ok", nullptr}));
    EXPECT_TRUE(theme_becomes(w, "dark"));
    portal.change(2);
    EXPECT_TRUE(theme_becomes(w, "light"));
    portal.change(1);
    EXPECT_TRUE(theme_becomes(w, "dark"));
    // A theme set is kept through the desktop's changes.
    EXPECT_EQ(call(w, "plugin:window|set_theme", Json{{"value", "light"}}), Json({"ok", nullptr}));
    portal.change(2);
    portal.change(1);
    pump_for(300ms);
    EXPECT_EQ(theme(w), Json({"ok", "light"}));
    EXPECT_EQ(call(w, "plugin:window|set_theme", Json{{"value", nullptr}}), Json({"ok", nullptr}));
    EXPECT_TRUE(theme_becomes(w, "dark"));
    // A portal that quits states no wish: GTK's own value is shown again.
    portal.stop();
    EXPECT_TRUE(theme_becomes(w, "light"));
  }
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
