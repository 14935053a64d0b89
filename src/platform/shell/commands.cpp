// The shell's own commands ("plugin:<component>|<command>"): events, the application's
// identity and the calling window, on one command table with the plugins' commands. Each
// passes the permission check first, and every body runs on the main thread, which owns
// the windows they read and change.
#include <fmt/format.h>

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

Result<Reply> window_theme(const Invocation& call) {
  TRY(target(call));
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return Json(dark ? "dark" : "light");
}

Result<Reply> window_size(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  int scale = gtk_widget_get_scale_factor(w->window_);
  auto [width, height] = call.name.ends_with("|outer_size") ? w->outer_size() : w->inner_size();
  return Json{{"width", width * scale}, {"height", height * scale}};
}

Result<Reply> window_position(const Invocation& call) {
  WindowImpl* w = TRY(target(call));
  int scale = gtk_widget_get_scale_factor(w->window_);
  auto [x, y] = w->outer_position();
  return Json{{"x", x * scale}, {"y", y * scale}};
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
      // The interface follows the system's theme itself; setting one changes nothing here.
      KIVO_WINDOW_COMMAND("set_theme", &window_acts<[](WindowImpl&) {}>),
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
