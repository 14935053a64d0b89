// The shell's own commands ("plugin:<component>|<command>"): events, the application's
// identity, the calling window and the monitors, on one table with the path commands
// (paths.cpp), the resources (resources.cpp) and the plugins' commands. Each
// passes the permission check first, and every body runs on the main thread, which owns
// the windows they read and change.
#include <fmt/format.h>

#include "platform/glib.hpp"
#include "platform/shell/internal.hpp"

namespace kivo::shell::impl {
namespace {

std::string missing_key(const std::string& command, const char* key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                     key);
}

std::optional<std::string> str_arg(const Invocation& call, const char* key) {
  const Json& args = call.args;
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return std::nullopt;
}

AppImpl& app_of(const Invocation& call) { return *static_cast<AppImpl*>(call.app); }

// ---------------------------------------------------------------------------------------
// Events.

Result<Reply> event_emit(const Invocation& call) {
  auto event = str_arg(call, "event");
  if (!event) return fail(missing_key(call.name, "event"));
  app_of(call).emit(*event, call.args.value("payload", Json()));
  return Json(nullptr);
}

Result<Reply> event_emit_to(const Invocation& call) {
  auto event = str_arg(call, "event");
  if (!event) return fail(missing_key(call.name, "event"));
  const Json& args = call.args;
  std::string target;
  if (auto t = str_arg(call, "target")) target = *t;
  else if (args.is_object() && args.contains("target") && args["target"].is_object())
    target = args["target"].value("label", "");
  else if (auto l = str_arg(call, "label")) target = *l;
  if (target.empty()) return fail(missing_key(call.name, "target"));
  app_of(call).emit_to(target, *event, args.value("payload", Json()));
  return Json(nullptr);
}

// The page keeps its own listener table; the back end learns only whether the page
// decides about closing its window, which changes what a close request does.
void note_close_listener(const Invocation& call, bool listening) {
  if (str_arg(call, "event") != kCloseRequestedEvent) return;
  if (auto* w = app_of(call).window_impl(call.window)) w->page_handles_close_ = listening;
}

Result<Reply> event_listen(const Invocation& call) {
  note_close_listener(call, true);
  return Json(app_of(call).next_page_listener());
}

Result<Reply> event_unlisten(const Invocation& call) {
  note_close_listener(call, false);
  return Json(nullptr);
}

// ---------------------------------------------------------------------------------------
// The application.

Result<Reply> app_version(const Invocation& call) { return Json(app_of(call).ctx_.version); }
Result<Reply> app_name(const Invocation& call) { return Json(app_of(call).ctx_.product_name); }
Result<Reply> app_identifier(const Invocation& call) { return Json(app_of(call).ctx_.identifier); }
// The shell is built with the application and carries its version.
Result<Reply> app_shell_version(const Invocation& call) { return Json(app_of(call).ctx_.version); }
// Any number of windows may be open at once here.
Result<Reply> app_supports_multiple_windows(const Invocation&) { return Json(true); }
// The kind of package this program came from, or null when none installed it.
Result<Reply> app_bundle_type(const Invocation& call) {
  const auto& kind = app_of(call).ctx_.bundle_type;
  auto answer = kind ? kind() : std::nullopt;
  return answer ? Json(*answer) : Json(nullptr);
}
// Application events a page may listen to: none reach pages on this platform, so a listener
// is only numbered and forgotten again.
Result<Reply> app_register_listener(const Invocation& call) {
  if (!str_arg(call, "event")) return fail(missing_key(call.name, "event"));
  return Json(app_of(call).next_page_listener());
}
Result<Reply> app_remove_listener(const Invocation& call) {
  if (!str_arg(call, "event")) return fail(missing_key(call.name, "event"));
  return Json(nullptr);
}

// ---------------------------------------------------------------------------------------
// Windows: the window named by "label", or the calling one.

Result<WindowImpl*> target(const Invocation& call) {
  std::string label = str_arg(call, "label").value_or(call.window);
  auto* w = app_of(call).window_impl(label);
  if (!w) return fail(fmt::format("window not found: {}", label));
  return w;
}

// A body over the target window that answers what `get` reads from it.
template <auto get>
Result<Reply> window_reads(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  return Json(get(*w));
}

// A body over the target window that answers null after `act`.
template <auto act>
Result<Reply> window_acts(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  act(*w);
  return Json(nullptr);
}

Result<Reply> window_labels(const Invocation& call) { return Json(app_of(call).window_labels()); }

Result<Reply> window_set_title(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  auto title = str_arg(call, "value");
  if (!title) title = str_arg(call, "title");
  if (!title) return fail(missing_key(call.name, "value"));
  w->set_title(*title);
  return Json(nullptr);
}

// ---------------------------------------------------------------------------------------
// The window's theme. GTK 3 keeps the wish for a theme's dark variant on the screen's
// settings, so the windows of the application show the one theme last set; the pages read
// their colour scheme from the same settings. Following the system means following the
// desktop's colour scheme, which the desktop portal tells and announces changes of; without
// a portal, or when it states no wish, GTK's own settings (settings.ini, XSettings) rule.

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

struct DesktopScheme {
  bool watching = false;
  // The theme set last was null (or none was set): the windows follow the desktop.
  bool follow = true;
  // The portal's colour scheme: 1 prefers dark, 2 prefers light, 0 states no wish.
  guint32 scheme = 0;
  // The bus whose SettingChanged signal is subscribed (one subscription per bus).
  GDBusConnection* subscribed = nullptr;
  // Counts the portal's appearances, so that a late answer of an owner gone is dropped.
  guint generation = 0;
};

DesktopScheme& desktop() {
  static DesktopScheme d;
  return d;
}

void follow_desktop(GtkSettings* settings) {
  switch (desktop().scheme) {
    case 1: g_object_set(settings, kPreferDark, TRUE, nullptr); break;
    case 2: g_object_set(settings, kPreferDark, FALSE, nullptr); break;
    // What the application set gives way to GTK's own value again.
    default: gtk_settings_reset_property(settings, kPreferDark);
  }
}

void take_scheme(guint32 scheme) {
  auto& d = desktop();
  d.scheme = scheme <= 2 ? scheme : 0;
  if (d.follow)
    if (GtkSettings* settings = gtk_settings_get_default()) follow_desktop(settings);
}

// The portal's value arrives as a variant (ReadOne) or a variant in a variant (Read).
guint32 scheme_of(GVariant* value) {
  glib::VariantPtr v{g_variant_ref(value)};
  while (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) v.reset(g_variant_get_variant(v.get()));
  return g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v.get()) : 0;
}

struct SchemeRead {
  guint generation;
  bool fallback;  // this is the older Read, asked after ReadOne failed
};

void read_scheme(GDBusConnection* bus, SchemeRead* read);

void scheme_read(GObject* source, GAsyncResult* res, gpointer data) {
  auto* read = static_cast<SchemeRead*>(data);
  GDBusConnection* bus = G_DBUS_CONNECTION(source);
  glib::Error err;
  glib::VariantPtr reply{g_dbus_connection_call_finish(bus, res, err.out())};
  bool current = read->generation == desktop().generation;
  if (reply) {
    GVariant* got = nullptr;
    g_variant_get(reply.get(), "(v)", &got);
    glib::VariantPtr value{got};
    if (current) take_scheme(scheme_of(value.get()));
    delete read;
    return;
  }
  bool unknown_method = g_error_matches(err.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
  if (current && unknown_method && !read->fallback) {
    read->fallback = true;
    read_scheme(bus, read);
    return;
  }
  // A portal that cannot say states no wish.
  if (current) take_scheme(0);
  delete read;
}

void read_scheme(GDBusConnection* bus, SchemeRead* read) {
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kPortalSettings, read->fallback ? "Read" : "ReadOne",
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &scheme_read, read);
}

void scheme_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                    gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* got = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &got);
  glib::VariantPtr value{got};
  if (g_strcmp0(ns, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) take_scheme(scheme_of(value.get()));
}

void portal_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
  auto& d = desktop();
  ++d.generation;
  if (d.subscribed != bus) {
    d.subscribed = bus;
    g_dbus_connection_signal_subscribe(bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearance,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &scheme_changed, nullptr, nullptr);
  }
  read_scheme(bus, new SchemeRead{d.generation, false});
}

void portal_vanished(GDBusConnection*, const gchar*, gpointer) {
  ++desktop().generation;
  take_scheme(0);
}

// Starts following the desktop's colour scheme, once for the life of the program. The bus
// is reached without waiting, so a session without one changes nothing here.
void watch_desktop() {
  auto& d = desktop();
  if (d.watching) return;
  d.watching = true;
  g_bus_watch_name(G_BUS_TYPE_SESSION, kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START, &portal_appeared,
                   &portal_vanished, nullptr, nullptr);
}

GtkSettings* settings_of(WindowImpl& w) { return gtk_settings_get_for_screen(gtk_widget_get_screen(w.window_)); }

bool names_dark(std::string_view name) {
  constexpr std::string_view suffix = "-dark";
  if (name.size() < suffix.size()) return false;
  return g_ascii_strcasecmp(std::string(name.substr(name.size() - suffix.size())).c_str(), suffix.data()) == 0;
}

// Whether GTK shows a dark theme, by GTK's own rule: a theme forced through GTK_THEME
// ("Name" or "Name:variant") is shown as it is named, whatever the settings wish; otherwise
// the settings' theme shows its dark variant when one is wished for.
bool shows_dark(GtkSettings* settings) {
  const char* forced = g_getenv("GTK_THEME");
  if (forced && *forced) {
    std::string_view theme(forced);
    auto colon = theme.find(':');
    if (colon != std::string_view::npos) {
      if (theme.substr(colon + 1) == "dark") return true;
      theme = theme.substr(0, colon);
    }
    return names_dark(theme);
  }
  gboolean dark = FALSE;
  gchar* got = nullptr;
  g_object_get(settings, kPreferDark, &dark, "gtk-theme-name", &got, nullptr);
  glib::Str name{got};
  bool named_dark = name && names_dark(name.get());
  return dark || named_dark;
}

// {value: "light" | "dark" | null}; null (or no value) follows the system.
Result<Reply> window_set_theme(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  const Json& args = call.args;
  Json value = args.is_object() && args.contains("value") ? args["value"] : Json(nullptr);
  if (!value.is_null() && value != "light" && value != "dark")
    return fail(fmt::format("invalid args `value` for command `{}`: unknown variant {}, expected `light` or `dark`",
                            call.name, value.dump()));
  watch_desktop();
  GtkSettings* settings = settings_of(*w);
  desktop().follow = value.is_null();
  if (value.is_null()) follow_desktop(settings);
  else g_object_set(settings, kPreferDark, value == "dark" ? TRUE : FALSE, nullptr);
  return Json(nullptr);
}

// The theme the window shows now: "light" or "dark".
Result<Reply> window_theme(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  watch_desktop();
  return Json(shows_dark(settings_of(*w)) ? "dark" : "light");
}

// Sizes and positions in physical pixels, as the window answers them.
Result<Reply> window_size(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  auto [width, height] = call.name.ends_with("|outer_size") ? w->outer_size() : w->inner_size();
  return Json{{"width", width}, {"height", height}};
}

Result<Reply> window_position(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  auto [x, y] = w->outer_position();
  return Json{{"x", x}, {"y", y}};
}

// Monitors in physical pixels, as the window positions and sizes are.
Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle r, work;
  gdk_monitor_get_geometry(m, &r);
  gdk_monitor_get_workarea(m, &work);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
              {"size", {{"width", r.width * scale}, {"height", r.height * scale}}},
              {"workArea",
               {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
                {"size", {{"width", work.width * scale}, {"height", work.height * scale}}}}},
              {"scaleFactor", scale}};
}

Result<Reply> window_current_monitor(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  GdkWindow* gw = gtk_widget_get_window(w->window_);
  if (!gw) return Json(nullptr);
  return monitor_json(gdk_display_get_monitor_at_window(gtk_widget_get_display(w->window_), gw));
}

Result<Reply> window_primary_monitor(const Invocation& call) {
  TRY(target(call));
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Json(nullptr);
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // Without a primary monitor set, the first one stands in.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return monitor_json(m);
}

Result<Reply> window_available_monitors(const Invocation& call) {
  TRY(target(call));
  Json out = Json::array();
  if (GdkDisplay* display = gdk_display_get_default())
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return out;
}

// {x, y} in physical pixels: the monitor that holds the point, or null.
Result<Reply> window_monitor_from_point(const Invocation& call) {
  TRY(target(call));
  const Json& a = call.args;
  if (!a.is_object() || !a.contains("x") || !a["x"].is_number()) return fail(missing_key(call.name, "x"));
  if (!a.contains("y") || !a["y"].is_number()) return fail(missing_key(call.name, "y"));
  double x = a["x"].get<double>(), y = a["y"].get<double>();
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Json(nullptr);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    int scale = gdk_monitor_get_scale_factor(m);
    if (x >= r.x * scale && x < (r.x + r.width) * scale && y >= r.y * scale && y < (r.y + r.height) * scale)
      return monitor_json(m);
  }
  return Json(nullptr);
}

// The pointer on the screen, in physical pixels.
Result<Reply> window_cursor_position(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  GdkDisplay* display = gtk_widget_get_display(w->window_);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer on this display");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  int scale = gtk_widget_get_scale_factor(w->window_);
  return Json{{"x", x * scale}, {"y", y * scale}};
}

bool window_state_has(WindowImpl& w, GdkWindowState flag) {
  GdkWindow* gw = gtk_widget_get_window(w.window_);
  return gw && (gdk_window_get_state(gw) & flag);
}

// Shows the page's inspector, or closes it when it is shown.
Result<Reply> webview_toggle_devtools(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view_);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view_);
  if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
  else webkit_web_inspector_show(inspector);
  return Json(nullptr);
}

void toggle_maximize(WindowImpl& w) {
  if (w.is_maximized()) gtk_window_unmaximize(GTK_WINDOW(w.window_));
  else gtk_window_maximize(GTK_WINDOW(w.window_));
}

constexpr Place kMain = Place::Main;

// The window commands answer under both components, "window" and "webview".
#define KIVO_WINDOW_COMMAND(cmd, body) {"plugin:window|" cmd, {body, kMain}}, {"plugin:webview|" cmd, {body, kMain}}

const CommandTable& builtin_commands() {
  static const CommandTable t = {
      {"plugin:event|emit", {&event_emit, kMain}},
      {"plugin:event|emit_to", {&event_emit_to, kMain}},
      {"plugin:event|listen", {&event_listen, kMain}},
      {"plugin:event|unlisten", {&event_unlisten, kMain}},
      {"plugin:app|version", {&app_version, kMain}},
      {"plugin:app|name", {&app_name, kMain}},
      {"plugin:app|identifier", {&app_identifier, kMain}},
      {"plugin:app|shell_version", {&app_shell_version, kMain}},
      {"plugin:app|supports_multiple_windows", {&app_supports_multiple_windows, kMain}},
      {"plugin:app|bundle_type", {&app_bundle_type, Place::Blocking}},
      {"plugin:app|register_listener", {&app_register_listener, kMain}},
      {"plugin:app|remove_listener", {&app_remove_listener, kMain}},
      {"plugin:webview|internal_toggle_devtools", {&webview_toggle_devtools, kMain}},
      KIVO_WINDOW_COMMAND("get_all_windows", &window_labels),
      KIVO_WINDOW_COMMAND("get_all_webviews", &window_labels),
      KIVO_WINDOW_COMMAND("close", &window_acts<[](WindowImpl& w) { w.close(); }>),
      KIVO_WINDOW_COMMAND("destroy", &window_acts<[](WindowImpl& w) { w.destroy(); }>),
      KIVO_WINDOW_COMMAND("set_title", &window_set_title),
      KIVO_WINDOW_COMMAND("set_focus", &window_acts<[](WindowImpl& w) { w.focus(); }>),
      KIVO_WINDOW_COMMAND("unminimize", &window_acts<[](WindowImpl& w) { w.unminimize(); }>),
      KIVO_WINDOW_COMMAND("toggle_maximize", &window_acts<&toggle_maximize>),
      KIVO_WINDOW_COMMAND("internal_toggle_maximize", &window_acts<&toggle_maximize>),
      KIVO_WINDOW_COMMAND("start_dragging", &window_acts<[](WindowImpl& w) { w.start_drag(); }>),
      KIVO_WINDOW_COMMAND("set_theme", &window_set_theme),
      KIVO_WINDOW_COMMAND("theme", &window_theme),
      KIVO_WINDOW_COMMAND("title", &window_reads<[](WindowImpl& w) { return w.title(); }>),
      KIVO_WINDOW_COMMAND("is_maximized", &window_reads<[](WindowImpl& w) { return w.is_maximized(); }>),
      KIVO_WINDOW_COMMAND("is_minimized", &window_reads<[](WindowImpl& w) { return w.is_minimized(); }>),
      KIVO_WINDOW_COMMAND("is_fullscreen", &window_reads<[](WindowImpl& w) { return w.is_fullscreen(); }>),
      KIVO_WINDOW_COMMAND("is_focused", &window_reads<[](WindowImpl& w) { return w.is_focused(); }>),
      KIVO_WINDOW_COMMAND("is_visible", &window_reads<[](WindowImpl& w) { return w.is_visible(); }>),
      KIVO_WINDOW_COMMAND("is_resizable",
                          &window_reads<[](WindowImpl& w) { return static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(w.window_))); }>),
      KIVO_WINDOW_COMMAND("is_decorated",
                          &window_reads<[](WindowImpl& w) { return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(w.window_))); }>),
      KIVO_WINDOW_COMMAND("scale_factor", &window_reads<[](WindowImpl& w) { return gtk_widget_get_scale_factor(w.window_); }>),
      KIVO_WINDOW_COMMAND("is_always_on_top",
                          &window_reads<[](WindowImpl& w) { return window_state_has(w, GDK_WINDOW_STATE_ABOVE); }>),
      KIVO_WINDOW_COMMAND("is_closable",
                          &window_reads<[](WindowImpl& w) { return static_cast<bool>(gtk_window_get_deletable(GTK_WINDOW(w.window_))); }>),
      KIVO_WINDOW_COMMAND("is_enabled",
                          &window_reads<[](WindowImpl& w) { return static_cast<bool>(gtk_widget_get_sensitive(w.window_)); }>),
      // A GTK window can be maximised exactly when it can be resized; every one can be minimised.
      KIVO_WINDOW_COMMAND("is_maximizable",
                          &window_reads<[](WindowImpl& w) { return static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(w.window_))); }>),
      KIVO_WINDOW_COMMAND("is_minimizable", &window_reads<[](WindowImpl&) { return true; }>),
      // Activities and scenes are other systems' groupings of windows; a window here has none.
      KIVO_WINDOW_COMMAND("activity_name", &window_reads<[](WindowImpl&) { return Json(nullptr); }>),
      KIVO_WINDOW_COMMAND("scene_identifier", &window_reads<[](WindowImpl&) { return Json(nullptr); }>),
      KIVO_WINDOW_COMMAND("current_monitor", &window_current_monitor),
      KIVO_WINDOW_COMMAND("primary_monitor", &window_primary_monitor),
      KIVO_WINDOW_COMMAND("available_monitors", &window_available_monitors),
      KIVO_WINDOW_COMMAND("monitor_from_point", &window_monitor_from_point),
      KIVO_WINDOW_COMMAND("cursor_position", &window_cursor_position),
      KIVO_WINDOW_COMMAND("inner_size", &window_size),
      KIVO_WINDOW_COMMAND("outer_size", &window_size),
      KIVO_WINDOW_COMMAND("webview_size", &window_size),
      KIVO_WINDOW_COMMAND("inner_position", &window_position),
      KIVO_WINDOW_COMMAND("outer_position", &window_position),
      KIVO_WINDOW_COMMAND("webview_position", &window_position),
  };
  return t;
}

#undef KIVO_WINDOW_COMMAND

}  // namespace

void AppImpl::collect_shell_commands() {
  shell_commands_ = builtin_commands();
  add_path_commands(shell_commands_);
  add_resource_commands(shell_commands_);
  // The shell's own names come first: a plugin cannot take one over.
  for (auto& plugin : plugins_)
    for (const auto& [name, command] : plugin->commands()) shell_commands_.emplace(name, command);
}

void AppImpl::handle_shell_command(Invocation& inv) {
  if (!ctx_.allow_plugin_command || !ctx_.allow_plugin_command(inv.name, inv.window)) {
    inv.responder->reject(fmt::format("Command {} not allowed by ACL", inv.name));
    return;
  }
  if (!shell::dispatch(shell_commands_, inv)) inv.responder->reject(fmt::format("Command {} not found", inv.name));
}

}  // namespace kivo::shell::impl
