// The shell's own commands ("plugin:<component>|<command>"): events, the application's
// identity and the calling window. Each passes the permission check first.
#include <fmt/format.h>

#include "platform/shell/internal.hpp"

namespace kivo::shell::impl {
namespace {

std::string missing_key(const std::string& command, const char* key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                     key);
}

}  // namespace

void AppImpl::handle_shell_command(Invocation& inv) {
  std::optional<Json> scopes;
  if (ctx_.allow_plugin_command) scopes = ctx_.allow_plugin_command(inv.name, inv.window);
  if (!scopes) {
    inv.responder->reject(fmt::format("Command {} not allowed by ACL", inv.name));
    return;
  }
  if (builtin_command(inv)) return;
  for (auto& plugin : plugins_) {
    if (plugin->on_command(*this, inv, *scopes)) return;
  }
  inv.responder->reject(fmt::format("Command {} not found", inv.name));
}

bool AppImpl::builtin_command(Invocation& inv) {
  std::string_view name = inv.name;
  name.remove_prefix(std::string_view("plugin:").size());
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view component = name.substr(0, bar), cmd = name.substr(bar + 1);
  const Json& args = inv.args;
  auto str_arg = [&](const char* key) -> std::optional<std::string> {
    if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
    return std::nullopt;
  };
  auto& r = *inv.responder;

  if (component == "event") {
    if (cmd == "emit") {
      auto event = str_arg("event");
      if (!event) return r.reject(missing_key(inv.name, "event")), true;
      emit(*event, args.value("payload", Json()));
      r.resolve(nullptr);
      return true;
    }
    if (cmd == "emit_to") {
      auto event = str_arg("event");
      if (!event) return r.reject(missing_key(inv.name, "event")), true;
      std::string target;
      if (auto t = str_arg("target")) target = *t;
      else if (args.is_object() && args.contains("target") && args["target"].is_object())
        target = args["target"].value("label", "");
      else if (auto l = str_arg("label")) target = *l;
      if (target.empty()) return r.reject(missing_key(inv.name, "target")), true;
      emit_to(target, *event, args.value("payload", Json()));
      r.resolve(nullptr);
      return true;
    }
    // The page keeps its own listener table; the back end learns only whether the page
    // decides about closing its window, which changes what a close request does.
    if (cmd == "listen" || cmd == "unlisten") {
      if (str_arg("event") == kCloseRequestedEvent) {
        auto it = windows_.find(inv.window);
        if (it != windows_.end()) it->second->page_handles_close_ = cmd == "listen";
      }
      if (cmd == "listen") return r.resolve(Json(next_page_listener_++)), true;
      return r.resolve(nullptr), true;
    }
    return false;
  }

  if (component == "app") {
    if (cmd == "version") return r.resolve(ctx_.version), true;
    if (cmd == "name") return r.resolve(ctx_.product_name), true;
    if (cmd == "identifier") return r.resolve(ctx_.identifier), true;
    return false;
  }

  if (component == "window" || component == "webview") {
    if (cmd == "get_all_windows" || cmd == "get_all_webviews") return r.resolve(Json(window_labels())), true;
    std::string label = str_arg("label").value_or(inv.window);
    auto it = windows_.find(label);
    if (it == windows_.end()) return r.reject(fmt::format("window not found: {}", label)), true;
    WindowImpl& w = *it->second;
    GtkWindow* gw = GTK_WINDOW(w.window_);
    if (cmd == "close") return w.close(), r.resolve(nullptr), true;
    if (cmd == "destroy") return r.resolve(nullptr), w.destroy(), true;
    if (cmd == "set_title") {
      auto title = str_arg("value");
      if (!title) title = str_arg("title");
      if (!title) return r.reject(missing_key(inv.name, "value")), true;
      w.set_title(*title);
      return r.resolve(nullptr), true;
    }
    if (cmd == "set_focus") return w.focus(), r.resolve(nullptr), true;
    if (cmd == "unminimize") return w.unminimize(), r.resolve(nullptr), true;
    if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
      if (w.is_maximized()) gtk_window_unmaximize(gw);
      else gtk_window_maximize(gw);
      return r.resolve(nullptr), true;
    }
    if (cmd == "start_dragging") {
      w.start_drag();
      return r.resolve(nullptr), true;
    }
    if (cmd == "set_theme") return r.resolve(nullptr), true;
    if (cmd == "theme") {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return r.resolve(dark ? "dark" : "light"), true;
    }
    if (cmd == "title") return r.resolve(std::string(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "")), true;
    if (cmd == "is_maximized") return r.resolve(w.is_maximized()), true;
    if (cmd == "is_minimized") return r.resolve(w.is_minimized()), true;
    if (cmd == "is_fullscreen") return r.resolve(w.is_fullscreen()), true;
    if (cmd == "is_focused") return r.resolve(w.is_focused()), true;
    if (cmd == "is_visible") return r.resolve(w.is_visible()), true;
    if (cmd == "is_resizable") return r.resolve(static_cast<bool>(gtk_window_get_resizable(gw))), true;
    if (cmd == "is_decorated") return r.resolve(static_cast<bool>(gtk_window_get_decorated(gw))), true;
    if (cmd == "scale_factor") return r.resolve(gtk_widget_get_scale_factor(w.window_)), true;
    if (cmd == "inner_size" || cmd == "outer_size" || cmd == "webview_size") {
      int scale = gtk_widget_get_scale_factor(w.window_);
      auto [width, height] = cmd == "outer_size" ? w.outer_size() : w.inner_size();
      return r.resolve(Json{{"width", width * scale}, {"height", height * scale}}), true;
    }
    if (cmd == "inner_position" || cmd == "outer_position" || cmd == "webview_position") {
      int scale = gtk_widget_get_scale_factor(w.window_);
      auto [x, y] = w.outer_position();
      return r.resolve(Json{{"x", x * scale}, {"y", y * scale}}), true;
    }
    return false;
  }
  return false;
}

}  // namespace kivo::shell::impl
