#include "browser/webkit/pages.hpp"

#include <gdk/gdkkeysyms.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <memory>

#include "browser/page_tools.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"
#include "platform/glib.hpp"
#include "platform/shell/gtk_access.hpp"

namespace kivo::browser::host {
namespace {

struct Watch {
  shell::App* app = nullptr;
  std::string id;
  bool browser_tab = true;
  bool inspector_open = false;
  // The type of the document the view last committed. A navigation that turns into a
  // download never commits, yet the view's main resource is then the download's response:
  // the page that stays on screen keeps the type of its own document.
  std::optional<std::string> committed_type;
};

std::map<std::string, std::unique_ptr<Watch>>& watches() {
  static auto* m = new std::map<std::string, std::unique_ptr<Watch>>();
  return *m;
}

Watch* watch_of(gpointer data) { return static_cast<Watch*>(data); }

std::optional<std::string> main_type(WebKitWebView* view) {
  auto* res = webkit_web_view_get_main_resource(view);
  if (!res) return std::nullopt;
  auto* response = webkit_web_resource_get_response(res);
  if (!response) return std::nullopt;
  const char* mime = webkit_uri_response_get_mime_type(response);
  if (!mime || !*mime) return std::nullopt;
  return std::string(mime);
}

void report_state(WebKitWebView* view, Watch* w, bool with_type) {
  std::optional<std::string> type;
  if (with_type) type = w->committed_type;
  on_page_state(*w->app, w->id, webkit_web_view_can_go_back(view), webkit_web_view_can_go_forward(view), type);
}

void on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
  auto* w = watch_of(data);
  if (ev == WEBKIT_LOAD_COMMITTED) w->committed_type = main_type(view);
  if (ev == WEBKIT_LOAD_COMMITTED || ev == WEBKIT_LOAD_FINISHED) report_state(view, w, true);
}

// Same-document moves (fragments, pushState) change the history without a load.
void on_uri(WebKitWebView* view, GParamSpec*, gpointer data) { report_state(view, watch_of(data), false); }

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* w = watch_of(data);
  guint base = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), 0, &base, nullptr,
                                           nullptr, nullptr))
    base = gdk_keyval_to_lower(event->keyval);
  Chord chord;
  chord.code = code_of_keyval(base);
  if (chord.code.empty()) return FALSE;
  chord.ctrl = event->state & GDK_CONTROL_MASK;
  chord.alt = event->state & GDK_MOD1_MASK;
  chord.shift = event->state & GDK_SHIFT_MASK;
  // X servers often map Meta onto the Alt key; Meta counts only apart from Alt.
  chord.meta = (event->state & GDK_SUPER_MASK) || ((event->state & GDK_META_MASK) && !(event->state & GDK_MOD1_MASK));
  return on_page_key(*w->app, w->id, chord, w->browser_tab) ? TRUE : FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = watch_of(data);
  on_page_focus(*w->app, w->id);
  return FALSE;
}

void on_inspector_front(WebKitWebInspector*, gpointer data) { watch_of(data)->inspector_open = true; }
gboolean on_inspector_closed(WebKitWebInspector*, gpointer data) {
  watch_of(data)->inspector_open = false;
  return FALSE;
}
gboolean on_inspector_front_bool(WebKitWebInspector* inspector, gpointer data) {
  on_inspector_front(inspector, data);
  return FALSE;
}

}  // namespace

std::string code_of_keyval(unsigned keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return std::string("Key") + char('A' + (keyval - GDK_KEY_a));
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return std::string("Key") + char('A' + (keyval - GDK_KEY_A));
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return std::string("Digit") + char('0' + (keyval - GDK_KEY_0));
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return std::string("Numpad") + char('0' + (keyval - GDK_KEY_KP_0));
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return "F" + std::to_string(keyval - GDK_KEY_F1 + 1);
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return "Tab";
    case GDK_KEY_bracketleft: return "BracketLeft";
    case GDK_KEY_bracketright: return "BracketRight";
    case GDK_KEY_equal: return "Equal";
    case GDK_KEY_minus: return "Minus";
    case GDK_KEY_comma: return "Comma";
    case GDK_KEY_period: return "Period";
    case GDK_KEY_slash: return "Slash";
    case GDK_KEY_backslash: return "Backslash";
    case GDK_KEY_grave: return "Backquote";
    case GDK_KEY_semicolon: return "Semicolon";
    case GDK_KEY_apostrophe: return "Quote";
    case GDK_KEY_Left: return "ArrowLeft";
    case GDK_KEY_Right: return "ArrowRight";
    case GDK_KEY_Up: return "ArrowUp";
    case GDK_KEY_Down: return "ArrowDown";
    case GDK_KEY_KP_Add: return "NumpadAdd";
    case GDK_KEY_KP_Subtract: return "NumpadSubtract";
    case GDK_KEY_Return: return "Enter";
    case GDK_KEY_Escape: return "Escape";
    case GDK_KEY_space: return "Space";
    case GDK_KEY_BackSpace: return "Backspace";
    case GDK_KEY_Delete: return "Delete";
    case GDK_KEY_Home: return "Home";
    case GDK_KEY_End: return "End";
    case GDK_KEY_Page_Up: return "PageUp";
    case GDK_KEY_Page_Down: return "PageDown";
    default: return "";
  }
}

void attach_page(shell::App& app, WebKitWebView* view, const std::string& id, bool browser_tab) {
  auto w = std::make_unique<Watch>();
  w->app = &app;
  w->id = id;
  w->browser_tab = browser_tab;
  auto* raw = w.get();
  // The inspector answers what WebKit did, so it must be able to open at all.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), raw);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri), raw);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), raw);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus_in), raw);
  // A press into a page that holds the keyboard already is no focus change, but the user
  // has moved to that page all the same.
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_focus_in), raw);
  if (auto* inspector = webkit_web_view_get_inspector(view)) {
    g_signal_connect(inspector, "bring-to-front", G_CALLBACK(on_inspector_front_bool), raw);
    g_signal_connect(inspector, "closed", G_CALLBACK(on_inspector_closed), raw);
  }
  watches()[id] = std::move(w);
}

void detach_page(const std::string& id) {
  auto it = watches().find(id);
  if (it == watches().end()) return;
  if (auto* view = webkit::view_of(id)) {
    g_signal_handlers_disconnect_by_data(view, it->second.get());
    if (auto* inspector = webkit_web_view_get_inspector(view))
      g_signal_handlers_disconnect_by_data(inspector, it->second.get());
  }
  watches().erase(it);
}

Status load(const std::string& id, const std::string& url) {
  auto* view = webkit::view_of(id);
  if (!view) return fail("no tab " + id);
  webkit_web_view_load_uri(view, url.c_str());
  return {};
}

Status go(const std::string& id, const std::string& what) {
  auto* view = webkit::view_of(id);
  if (!view) return fail("no tab " + id);
  // A move with no history to go through is the engine's to ignore. The hard reload is the
  // plain one: the pages' own cache headers say what is fetched again.
  if (what == "back") {
    webkit_web_view_go_back(view);
  } else if (what == "forward") {
    webkit_web_view_go_forward(view);
  } else if (what == "reload" || what == "hardReload") {
    webkit_web_view_reload(view);
  } else if (what == "stop") {
    // The page's window.stop(), called from kivo's own script world: there it is the engine's,
    // whatever a script of the page put in its place.
    return call_function(id, true, "window.stop();", nlohmann::json::object(), {});
  } else {
    return fail("unknown navigation " + what);
  }
  return {};
}

bool inspector_open(const std::string& id) {
  auto it = watches().find(id);
  return it != watches().end() && it->second->inspector_open;
}

Result<bool> devtools(const std::string& id, std::optional<bool> open) {
  auto* view = webkit::view_of(id);
  auto it = watches().find(id);
  if (!view || it == watches().end()) return fail("no tab " + id);
  auto& w = *it->second;
  bool want = open.value_or(!w.inspector_open);
  auto* inspector = webkit_web_view_get_inspector(view);
  // The answer is the state asked for, also when the engine gave no inspector to show.
  if (!inspector) return want;
  if (want && !w.inspector_open) {
    webkit_web_inspector_show(inspector);
    w.inspector_open = true;
  } else if (!want && w.inspector_open) {
    webkit_web_inspector_close(inspector);
    w.inspector_open = false;
  }
  return want;
}


void main_document(const std::string& id, std::function<void(Result<std::pair<std::string, std::string>>)> done) {
  auto* view = webkit::view_of(id);
  if (!view) return done(fail("no tab " + id));
  auto* res = webkit_web_view_get_main_resource(view);
  if (!res) return done(fail("the page has no document yet"));
  auto type = main_type(view).value_or("text/html");
  struct Reading {
    std::function<void(Result<std::pair<std::string, std::string>>)> done;
    std::string type;
  };
  auto* r = new Reading{std::move(done), std::move(type)};
  webkit_web_resource_get_data(
      res, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reading> r(static_cast<Reading*>(data));
        gsize length = 0;
        glib::Error error;
        glib::Owned<guchar, g_free> bytes(
            webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, error.out()));
        if (!bytes) return r->done(fail(error.message("the document could not be read")));
        std::string text(reinterpret_cast<const char*>(bytes.get()), length);
        r->done(std::pair<std::string, std::string>{r->type, std::move(text)});
      },
      r);
}

}  // namespace kivo::browser::host
