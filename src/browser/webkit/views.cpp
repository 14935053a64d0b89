#include "browser/webkit/views.hpp"
#include "platform/base64.hpp"
#include "platform/startup.hpp"

#include <webkit2/webkit2.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <map>
#include <memory>

#include "base/headless.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/pages.hpp"
#include "browser/webkit/popups.hpp"
#include "browser/downloads.hpp"
#include "platform/glib.hpp"
#include "platform/shell/gtk_access.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"

namespace kivo::browser::host {
namespace {

// The overlay data keys: the rectangle a tab view is placed at, and the marker of an
// overlay whose child placement is ours.
constexpr const char* kRectKey = "kivo-tab-rect";
constexpr const char* kPlacerKey = "kivo-tab-placer";
// Set on a view once the interface has shown it at a place of its own.
// The content manager's data key of the view it serves.
constexpr const char* kViewKey = "kivo-tab-view";
// The marker of an engine dialog widget whose end we watch.
constexpr const char* kDialogWatchedKey = "kivo-dialog-watched";
// The size of a new view when neither the last tab area nor the window gives a usable one.
constexpr double kFallbackWidth = 1280, kFallbackHeight = 800;
// Smaller areas are transient layouts (a window being opened), not a size to build at.
constexpr double kMinWidth = 200, kMinHeight = 150;
constexpr double kMinZoom = 0.05, kMaxZoom = 10;
constexpr const char* kNeedsX11 =
    " — the built-in browser needs an X11 session on Linux (Wayland is not supported by the engine yet)";

struct Live {
  WebKitWebView* view = nullptr;  // owned by the overlay; we hold a reference too
  std::string window;
  std::unique_ptr<Events> events;
  shell::App* app = nullptr;
  PopupSetup popup_setup;  // what the tab's pop-ups are given
  // The view's own context, for a tab of an ephemeral container (none for a shared one).
  std::shared_ptr<WebKitWebContext> own_context;
  // Page calls are held back until the view's first load has ended: before that the view
  // shows no document of the tab's page, and a call run there would go to a document about
  // to be replaced. Each held call runs then, in the order it came, with no one to hear its
  // value; one withdrawn before then never runs. A page whose web process ends first takes
  // its held calls with it: they were meant for a document that never came.
  struct HeldCall {
    bool helper_world = false;
    std::string body;
    nlohmann::json args;
    std::uint64_t ticket = 0;
    // A script that is handed the view itself, run in place of the call above.
    std::function<void(WebKitWebView*)> run;
  };
  bool first_load_ended = false;
  std::vector<HeldCall> held_calls;
};

std::map<std::string, Live>& views() {
  static auto* m = new std::map<std::string, Live>();
  return *m;
}

std::map<std::string, Rect>& sizes() {
  static auto* m = new std::map<std::string, Rect>();
  return *m;
}

gboolean place_child(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer) {
  auto* rect = static_cast<Rect*>(g_object_get_data(G_OBJECT(child), kRectKey));
  if (!rect) return FALSE;
  out->x = static_cast<int>(std::lround(rect->x));
  out->y = static_cast<int>(std::lround(rect->y));
  out->width = std::max(1, static_cast<int>(std::lround(rect->width)));
  out->height = std::max(1, static_cast<int>(std::lround(rect->height)));
  return TRUE;
}

void set_rect(WebKitWebView* view, Rect r) {
  // The interface places its pages again for every reason it has (the keyboard handed to the
  // page, a check after a change elsewhere): the same place lays nothing out again, where a
  // queued resize made GTK lay out the whole window, in the middle of the page's load.
  if (auto* was = static_cast<const Rect*>(g_object_get_data(G_OBJECT(view), kRectKey));
      was && was->x == r.x && was->y == r.y && was->width == r.width && was->height == r.height)
    return;
  auto* held = new Rect(r);
  g_object_set_data_full(G_OBJECT(view), kRectKey, held, [](gpointer p) { delete static_cast<Rect*>(p); });
  // Moving only reallocates; the overlay asks place_child again.
  gtk_widget_queue_resize(GTK_WIDGET(view));
}

// A tab off screen stays allocated at its place: GTK gives a size only to a shown widget, and a
// page laid out at 0 x 0 has no viewport for an agent to read or click in. Left out of its
// parent's mapping it draws nothing and takes no input, and the engine, seeing it unmapped,
// keeps the page's document hidden.
void park(GtkWidget* view) {
  gtk_widget_set_child_visible(view, FALSE);
  gtk_widget_show(view);
}

// Whether the tab is on screen: shown and mapped along with its window.
bool on_screen(GtkWidget* view) { return gtk_widget_get_visible(view) && gtk_widget_get_child_visible(view); }

bool usable(const std::optional<Rect>& r) {
  return r && std::isfinite(r->width) && std::isfinite(r->height) && r->width >= kMinWidth && r->height >= kMinHeight;
}

Events* events_of(gpointer data) { return static_cast<Events*>(data); }

// What the view's current load has shown so far: whether a page was committed, and whether
// the engine said why it failed.
constexpr const char* kLoadCommitted = "kivo-load-committed";
constexpr const char* kLoadFailed = "kivo-load-failed";

void set_load_flag(WebKitWebView* view, const char* key, bool on) {
  g_object_set_data(G_OBJECT(view), key, GINT_TO_POINTER(on ? 1 : 0));
}
bool load_flag(WebKitWebView* view, const char* key) { return g_object_get_data(G_OBJECT(view), key) != nullptr; }

constexpr const char* kLoadStarted = "kivo-load-started";
// The address of the navigation the view let go last. A load the page itself starts (its
// script, a link) begins while the view still names the page it leaves: the engine moves its
// address on only once the new document arrives, so the load's start is told with this.
constexpr const char* kNavTarget = "kivo-nav-target";

// The ports web pages may not reach (mail, name service, shell and the like): the engine
// ends a load to one of them without a page and without a reason.
bool restricted_port(std::uint16_t port) {
  static constexpr std::uint16_t kPorts[] = {
      1,   7,   9,   11,  13,  15,  17,  19,  20,  21,  22,  23,  25,  37,   42,   43,   53,   69,   77,   79,
      87,  95,  101, 102, 103, 104, 109, 110, 111, 113, 115, 117, 119, 123, 135,  137,  139,  143,  161,  179,
      389, 427, 465, 512, 513, 514, 515, 526, 530, 531, 532, 540, 548, 554, 556,  563,  587,  601,  636,  989,
      990, 993, 995, 1719, 1720, 1723, 2049, 3659, 4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668,
      6669, 6679, 6697, 10080};
  for (auto p : kPorts)
    if (p == port) return true;
  return false;
}

// Why a load that ended without its page and without the engine's word failed, as far as
// the address tells.
std::string silent_failure(const char* started) {
  if (started) {
    auto u = url::parse(started);
    if (u && u->port && restricted_port(*u->port))
      return fmt::format("port {} is a restricted port: the browser engine does not connect to it", *u->port);
  }
  return "the page did not load";
}

void run_held_calls(WebKitWebView* view);
void drop_held_calls(WebKitWebView* view);

void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
  if (kivo::startup::tracing())
    kivo::startup::note(ev == WEBKIT_LOAD_STARTED     ? "browser load started"
                        : ev == WEBKIT_LOAD_COMMITTED ? "browser load committed"
                        : ev == WEBKIT_LOAD_FINISHED  ? "browser load finished"
                                                      : "browser load redirected");
  const char* uri = webkit_web_view_get_uri(view);
  // A load takes the target decided last, once: every navigation of the view's own is decided
  // just before its load starts, so one decided after (a frame's, a redirect) is overwritten
  // before it could name a load.
  std::string target;
  if (ev == WEBKIT_LOAD_STARTED) {
    if (auto* t = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kNavTarget))) target = t;
    g_object_set_data(G_OBJECT(view), kNavTarget, nullptr);
    if (!target.empty()) uri = target.c_str();
    set_load_flag(view, kLoadCommitted, false);
    set_load_flag(view, kLoadFailed, false);
    g_object_set_data_full(G_OBJECT(view), kLoadStarted, g_strdup(uri ? uri : ""), g_free);
  } else if (ev == WEBKIT_LOAD_COMMITTED) {
    set_load_flag(view, kLoadCommitted, true);
  }
  if (ev != WEBKIT_LOAD_STARTED && ev != WEBKIT_LOAD_FINISHED) return;
  // Some failures (a connection to a port the engine keeps closed, say) end a web address's
  // load without its page and without a word on why: the view ends on a blank page. That is
  // a failed load all the same, never a finished one.
  auto* started = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLoadStarted));
  bool web = started && (g_str_has_prefix(started, "http://") || g_str_has_prefix(started, "https://"));
  bool blank = !uri || !*uri || g_strcmp0(uri, "about:blank") == 0;
  if (ev == WEBKIT_LOAD_FINISHED && !load_flag(view, kLoadFailed) &&
      (!load_flag(view, kLoadCommitted) || (web && blank))) {
    set_load_flag(view, kLoadFailed, true);
    if (auto& cb = events_of(data)->failed) cb(uri ? uri : "", silent_failure(started), false);
  }
  if (ev == WEBKIT_LOAD_FINISHED) run_held_calls(view);
  if (auto& cb = events_of(data)->load) cb(ev == WEBKIT_LOAD_FINISHED, uri ? uri : "");
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  if (auto& cb = events_of(data)->title) cb(title ? title : "");
}

// An icon is drawn at 16 pixels, twice that on a dense screen.
constexpr int kIconMax = 32;

// The engine's icon of the page as a PNG `data:` address, scaled down to kIconMax; nothing
// for an icon that is no picture in memory.
std::optional<std::string> icon_address(cairo_surface_t* surface) {
  if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return std::nullopt;
  int w = cairo_image_surface_get_width(surface);
  int h = cairo_image_surface_get_height(surface);
  if (w <= 0 || h <= 0) return std::nullopt;
  double scale = std::min(1.0, double(kIconMax) / std::max(w, h));
  int tw = std::max(1, int(w * scale)), th = std::max(1, int(h * scale));
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th);
  cairo_t* cr = cairo_create(out);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  auto status = cairo_surface_write_to_png_stream(
      out,
      [](void* into, const unsigned char* bytes, unsigned int n) {
        static_cast<std::string*>(into)->append(reinterpret_cast<const char*>(bytes), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(out);
  if (status != CAIRO_STATUS_SUCCESS || png.empty()) return std::nullopt;
  return "data:image/png;base64," + base64::encode(png);
}

void on_favicon(WebKitWebView* view, GParamSpec*, gpointer data) {
  // The engine lets go of the last page's icon as the next one is shown: an empty address.
  auto icon = icon_address(webkit_web_view_get_favicon(view));
  if (auto& cb = events_of(data)->icon) cb(icon.value_or(""));
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  set_load_flag(view, kLoadFailed, true);
  // A navigation we refused ourselves has been answered already, unless it was where the
  // tab's own load was redirected to: that load ends here without a word of its own.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    if (auto& cb = events_of(data)->interrupted; cb && uri) cb(uri);
    return FALSE;
  }
  bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (auto& cb = events_of(data)->failed) cb(uri ? uri : "", error ? error->message : "the page did not load", cancelled);
  // The interface draws the failure itself; the engine's own error page would start a load
  // that clears it.
  return TRUE;
}

gboolean on_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Whatever ended it, the document is gone: nothing held back for it runs in the next one.
  drop_held_calls(view);
  // An end the application asked for is no crash of the page.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  if (auto& cb = events_of(data)->crashed) cb();
  return FALSE;
}

// A response the engine would save goes down its own download path, on the one request the
// page or the user made: asking again would break a link that works once, a form's answer
// and the cookies the answer sets.
gboolean on_decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& cb = events_of(data)->navigate;
  // A data: document may fill a frame of a page but never the tab itself. The engine does not
  // say which frame a navigation is for; its response does, so a data: address is let through
  // as a navigation and judged, in the top frame only, when its document arrives.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    // The engine's own choice saves only an answer marked as an attachment and drops one it
    // cannot show (a .zip, a binary) without a word, leaving the tab blank: a tab saves it
    // instead, as a link to a file is meant.
    if (!webkit_response_policy_decision_is_mime_type_supported(response) && !(uri && g_str_has_prefix(uri, "data:"))) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    if (!uri || !g_str_has_prefix(uri, "data:") || !cb || cb(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  auto* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The view's next load, when one starts, is this navigation's (a frame's navigation is
  // decided here too, but starts no load of the view's own).
  auto note_target = [&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
      g_object_set_data_full(G_OBJECT(view), kNavTarget, g_strdup(uri ? uri : ""), g_free);
  };
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && g_str_has_prefix(uri, "data:")) {
    note_target();
    return FALSE;
  }
  if (cb && !cb(uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A link clicked with Ctrl or the middle button is the user's ask for a tab of its own
  // (in front with Shift too); the tab that showed it stays where it is.
  auto& as_tab = events_of(data)->plain_window;
  if (as_tab && uri && *uri && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    guint mods = webkit_navigation_action_get_modifiers(action);
    if (webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE || (mods & GDK_CONTROL_MASK)) {
      webkit_policy_decision_ignore(decision);
      as_tab(uri, (mods & GDK_SHIFT_MASK) != 0);
      return TRUE;
    }
  }
  note_target();
  return FALSE;
}

void on_message(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
  auto& cb = events_of(data)->message;
  if (!cb) return;
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(content), kViewKey));
  if (auto post = read_post(webkit_javascript_result_get_js_value(result), view)) cb(post->address, post->body);
}

// A view whose new engine dialog is looked for once the engine's own handler has made it.
struct DialogWatch {
  glib::GPtr<WebKitWebView> view;
  Events* events;
};
gboolean find_dialog_widget(gpointer p);

// Whether the events still belong to a live view (a closing view's late callbacks do not).
bool live_events(const Events* ev) {
  for (const auto& [id, live] : views())
    if (live.events.get() == ev) return true;
  return false;
}

// The engine shows the dialog itself (its default handler runs after this one) and only the
// user can answer it there. The tab learns that its page waits behind one, so that whoever
// waits on the page is told why; nothing is recorded as a dialog to be answered.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto& cb = events_of(data)->dialog_open;
  if (!cb) return FALSE;
  std::string kind;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: kind = "alert"; break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: kind = "confirm"; break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: kind = "prompt"; break;
    default: return FALSE;
  }
  const char* message = webkit_script_dialog_get_message(dialog);
  cb(kind, message ? message : "");
  g_idle_add(find_dialog_widget, new DialogWatch{glib::GPtr<WebKitWebView>::ref(view), events_of(data)});
  return FALSE;
}

void on_dialog_gone(GtkWidget*, gpointer data) {
  auto* ev = events_of(data);
  if (live_events(ev) && ev->dialog_closed) ev->dialog_closed();
}

void watch_dialog_widget(GtkWidget* child, gpointer data) {
  if (std::string_view(G_OBJECT_TYPE_NAME(child)) != "WebKitScriptDialogImpl") return;
  if (g_object_get_data(G_OBJECT(child), kDialogWatchedKey)) return;
  g_object_set_data(G_OBJECT(child), kDialogWatchedKey, GINT_TO_POINTER(1));
  g_signal_connect(child, "destroy", G_CALLBACK(on_dialog_gone), data);
}

// The engine's dialog is a child widget of the view while it is open, made by the engine's
// own handler after ours; its end is the dialog's end, however it was answered (or the page
// went away under it).

gboolean find_dialog_widget(gpointer p) {
  std::unique_ptr<DialogWatch> w(static_cast<DialogWatch*>(p));
  if (live_events(w->events)) gtk_container_forall(GTK_CONTAINER(w->view.get()), watch_dialog_widget, w->events);
  return G_SOURCE_REMOVE;
}

// The tab's current answer to a window request, looked up anew: the tab may have gone.
WindowAnswer route_for(const std::string& id, const std::string& uri, const WindowFeatures& features) {
  auto it = views().find(id);
  if (it == views().end() || !it->second.events->new_window) return WindowAnswer::Refuse;
  return it->second.events->new_window(uri, features);
}

void plain_for(const std::string& id, const std::string& uri) {
  auto it = views().find(id);
  if (it != views().end() && it->second.events->plain_window) it->second.events->plain_window(uri, true);
}

bool allowed_for(const std::string& id, const std::string& uri) {
  auto it = views().find(id);
  return it != views().end() && (!it->second.events->navigate || it->second.events->navigate(uri));
}

void popups_for(const std::string& id, std::size_t open) {
  auto it = views().find(id);
  if (it != views().end() && it->second.events->popups) it->second.events->popups(open);
}

// Full screen and the inspector are the engine's to do; the tab only learns of them.
gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) {
  if (auto& cb = events_of(data)->fullscreen) cb(true);
  return FALSE;
}

gboolean on_leave_fullscreen(WebKitWebView*, gpointer data) {
  if (auto& cb = events_of(data)->fullscreen) cb(false);
  return FALSE;
}

gboolean on_inspector_shown(WebKitWebInspector*, gpointer data) {
  if (auto& cb = events_of(data)->inspector) cb(true);
  return FALSE;
}

void on_inspector_closed(WebKitWebInspector*, gpointer data) {
  if (auto& cb = events_of(data)->inspector) cb(false);
}

// A page asks for a window: the tab's owner decides; a pop-up gets a window of its own.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* ev = events_of(data);
  std::string id, window;
  shell::App* app = nullptr;
  for (const auto& [key, live] : views())
    if (live.events.get() == ev) id = key, window = live.window, app = live.app;
  if (id.empty() || !app) return nullptr;
  auto* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  PopupRequest req;
  req.url = uri ? uri : "";
  // The engine names no size when it asks for the window (its features come with the new
  // page's readiness), so the request goes to the router without one.
  req.mode = route_for(id, req.url, WindowFeatures{});
  if (req.mode == WindowAnswer::Refuse) return nullptr;
  // A window that may prove plain would be loaded again by its address in a tab (the app's
  // tab for a web app, a new browser tab otherwise): a posted form's body would be lost on
  // the way, so it stays a window of its own that the engine loads with what it sends.
  req.posts = posts_body(request);
  req.opener_view = view;
  req.owner = id;
  req.window_label = window;
  if (ev->popup_opener) req.opener_facts = ev->popup_opener();
  // The tab's own router answers the pop-up's further requests, also once the tab's view
  // is gone (the builder then refuses them for want of the tab's scripts).
  req.route = ev->new_window;
  req.allowed = [id](const std::string& u) { return allowed_for(id, u); };
  req.plain = [id](const std::string& u) { plain_for(id, u); };
  req.count = [id](std::size_t open) { popups_for(id, open); };
  return open_popup(*app, std::move(req));
}

// The kinds a request asks for, as the browser names them.
std::vector<std::string> kinds_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return {"microphone", "camera"};
    if (audio) return {"microphone"};
    if (video) return {"camera"};
    return {"display-capture"};
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {"geolocation"};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {"notifications"};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {"pointer-lock"};
  return {"other"};
}

// A page asks for a capability: every kind it needs must be allowed. A refusal of one
// refuses the whole request, and so does one the user must decide: that request is refused
// now, the question goes to the user, and an allowance reloads the page, whose renewed
// request meets the decision. Of the microphone and the camera asked together, the
// microphone is decided first; when it is left to the engine, the camera's answer decides.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto& cb = events_of(data)->permission;
  if (!cb) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  const auto kinds = kinds_of(request);
  for (std::size_t i = 0; i < kinds.size(); i++) {
    switch (cb(kinds[i])) {
      case PermissionWay::Engine:
        if (i + 1 < kinds.size()) break;  // the next kind decides
        return FALSE;
      case PermissionWay::Deny:
      case PermissionWay::Ask: webkit_permission_request_deny(request); return TRUE;
      case PermissionWay::Allow: break;
    }
  }
  webkit_permission_request_allow(request);
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const std::string& text, bool top_only, const char* world) {
  if (text.empty()) return;
  auto frames = top_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
  glib::Owned<WebKitUserScript, webkit_user_script_unref> script(
      world ? webkit_user_script_new_for_world(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                     nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

GVariant* variant_of(const nlohmann::json& args) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (auto it = args.begin(); it != args.end(); ++it) {
    const auto& v = it.value();
    GVariant* item = nullptr;
    if (v.is_string()) item = g_variant_new_string(v.get_ref<const std::string&>().c_str());
    // The engine takes no boolean arguments: a flag travels as 1 or 0.
    else if (v.is_boolean()) item = g_variant_new_double(v.get<bool>() ? 1 : 0);
    else if (v.is_number_unsigned()) item = g_variant_new_uint64(v.get<std::uint64_t>());
    else if (v.is_number_integer()) item = g_variant_new_int64(v.get<std::int64_t>());
    else if (v.is_number()) item = g_variant_new_double(v.get<double>());
    else item = g_variant_new_string(v.dump().c_str());
    g_variant_builder_add(&b, "{sv}", it.key().c_str(), item);
  }
  return g_variant_builder_end(&b);
}

struct CallDone {
  std::function<void(Result<std::string>)> done;
};

void call_finished(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<CallDone> call(static_cast<CallDone*>(data));
  glib::Error error;
  auto value = glib::GPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, error.out()));
  if (!value) {
    call->done(fail(error.message("the script did not run")));
    return;
  }
  // One conversion of the page's value into JSON text; undefined has none and reads as null.
  std::string json =
      glib::take(jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0), "null");
  call->done(std::move(json));
}

}  // namespace

PopupSetup popup_setup_for(const Scripts& scripts) {
  PopupSetup setup;
  auto add = [&](const std::string& text, bool top_only, bool helper_world) {
    if (!text.empty()) setup.scripts.push_back({text, top_only, helper_world});
  };
  add(scripts.helper, true, true);
  add(scripts.frames, false, true);
  add(scripts.app, true, true);
  // The guard first: the page-world hooks then build on what it replaced.
  add(scripts.pwguard, false, false);
  add(scripts.pageworld, false, false);
  add(scripts.apppage, true, false);
  return setup;
}

WebKitUserContentManager* scripted_content(const PopupSetup& setup) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Every page of a headless run can tell, before its own scripts run.
  if (headless::on()) add_script(content, headless::marker_script(), true, nullptr);
  for (const auto& s : setup.scripts) add_script(content, s.text, s.top_only, s.helper_world ? kHelperWorld : nullptr);
  // The channel exists in the helper world only: the page's own scripts have none to post on.
  webkit_user_content_manager_register_script_message_handler_in_world(content, "ipc", kHelperWorld);
  return content;
}

std::optional<PopupSetup> popup_setup_of(const std::string& id) {
  auto it = views().find(id);
  if (it == views().end()) return std::nullopt;
  return it->second.popup_setup;
}

std::optional<ChannelPost> read_post(JSCValue* value, WebKitWebView* view) {
  if (!value) return std::nullopt;
  if (jsc_value_is_string(value)) {
    // The top frame's post: the address the view shows when it arrives.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return ChannelPost{uri && *uri ? uri : "/", glib::take(jsc_value_to_string(value))};
  }
  if (!jsc_value_is_object(value)) return std::nullopt;
  // A sub-frame's: only the application's own script world has the channel, and there a
  // frame's address is its document's own, which the frame's page cannot change.
  auto frame = glib::GPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "frame"));
  auto body = glib::GPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "body"));
  if (!frame || !body || !jsc_value_is_string(frame.get()) || !jsc_value_is_string(body.get())) return std::nullopt;
  return ChannelPost{glib::take(jsc_value_to_string(frame.get())), glib::take(jsc_value_to_string(body.get()))};
}

void pass_popup_message(const std::string& id, const std::string& address, const std::string& body) {
  auto it = views().find(id);
  if (it == views().end() || !it->second.events->message) return;
  it->second.events->message(address, body);
}

namespace {
void call_quietly(WebKitWebView* view, const std::string& body, const nlohmann::json& args) {
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()),
                                                 variant_of(args), kHelperWorld, nullptr, nullptr, nullptr, nullptr);
}
}  // namespace

bool popup_active(const std::string& id) {
  for (const auto& p : popup_views_of(id))
    if (p.active) return true;
  return false;
}

bool call_in_active_popup(const std::string& id, const std::string& body, const nlohmann::json& args) {
  for (const auto& p : popup_views_of(id))
    if (p.active) {
      call_quietly(p.view, body, args);
      return true;
    }
  return false;
}

void call_in_popups(const std::string& id, const std::string& body, const nlohmann::json& args) {
  for (const auto& p : popup_views_of(id)) call_quietly(p.view, body, args);
}

Result<ViewState> view_state(const std::string& id) {
  auto it = views().find(id);
  if (it == views().end()) return fail("no tab " + id);
  ViewState s;
  const char* uri = webkit_web_view_get_uri(it->second.view);
  s.uri = uri ? uri : "";
  s.back = webkit_web_view_can_go_back(it->second.view);
  s.forward = webkit_web_view_can_go_forward(it->second.view);
  return s;
}

namespace {

// The first load of the view has ended (finished, failed or turned into a download): the
// calls held back until then run now, in the document that load left.
void run_held_calls(WebKitWebView* view) {
  for (auto& [id, live] : views()) {
    if (live.view != view) continue;
    if (live.first_load_ended) return;
    live.first_load_ended = true;
    auto held = std::move(live.held_calls);
    live.held_calls.clear();
    for (auto& c : held) {
      if (c.run) c.run(view);
      else
        webkit_web_view_call_async_javascript_function(view, c.body.c_str(), static_cast<gssize>(c.body.size()),
                                                       variant_of(c.args), c.helper_world ? kHelperWorld : nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }
    return;
  }
}

// The view's web process ended: the calls it held go unrun. The queue is emptied before they
// go, since what a call holds may call back into the view as it goes.
void drop_held_calls(WebKitWebView* view) {
  for (auto& [id, live] : views()) {
    if (live.view != view) continue;
    auto held = std::move(live.held_calls);
    live.held_calls.clear();
    return;
  }
}

}  // namespace

bool holds_calls(const std::string& id) {
  auto it = views().find(id);
  return it != views().end() && !it->second.first_load_ended;
}

bool withdraw_held(const std::string& id, std::uint64_t ticket) {
  auto it = views().find(id);
  if (it == views().end() || ticket == 0) return false;
  auto& held = it->second.held_calls;
  auto c = std::find_if(held.begin(), held.end(), [&](const Live::HeldCall& h) { return h.ticket == ticket; });
  if (c == held.end()) return false;
  held.erase(c);
  return true;
}

Status call_page(const std::string& id, bool helper_world, const std::string& body, const nlohmann::json& args,
                 std::function<void(Result<std::string>)> done, std::uint64_t ticket) {
  auto it = views().find(id);
  if (it == views().end()) return fail("no tab " + id);
  if (!it->second.first_load_ended) {
    // Held back: it runs once the first load has ended, unless it is withdrawn before. Its
    // `done` goes now, unanswered: whoever waits on it hears at once that no value comes.
    it->second.held_calls.push_back({helper_world, body, args, ticket});
    done = nullptr;
    return {};
  }
  return call_function(id, helper_world, body, args, std::move(done));
}

Status run_when_loaded(const std::string& id, std::function<void(WebKitWebView*)> run, std::uint64_t ticket) {
  auto it = views().find(id);
  if (it == views().end()) return fail("no tab " + id);
  if (!it->second.first_load_ended) {
    it->second.held_calls.push_back({false, {}, nlohmann::json(), ticket, std::move(run)});
    return {};
  }
  run(it->second.view);
  return {};
}

Status call_function(const std::string& id, bool helper_world, const std::string& body, const nlohmann::json& args,
                     std::function<void(Result<std::string>)> done) {
  auto it = views().find(id);
  if (it == views().end()) return fail("no tab " + id);
  auto* call = done ? new CallDone{std::move(done)} : nullptr;
  webkit_web_view_call_async_javascript_function(it->second.view, body.c_str(), static_cast<gssize>(body.size()),
                                                 variant_of(args), helper_world ? kHelperWorld : nullptr, nullptr,
                                                 nullptr, call ? call_finished : nullptr, call);
  return {};
}

struct ScriptDone {
  std::function<void(Status)> done;
};

void script_finished(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<ScriptDone> call(static_cast<ScriptDone*>(data));
  glib::Error error;
  auto value =
      glib::GPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, error.out()));
  // A value the engine cannot hand back (a DOM node, a function) is still a script that ran:
  // its value is dropped whatever it is.
  if (!value && !g_error_matches(error.get(), WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))
    call->done(fail(error.message("the script did not run")));
  else
    call->done(Status{});
}

Status run_page_script(const std::string& id, const std::string& script, std::function<void(Status)> done) {
  auto it = views().find(id);
  if (it == views().end()) return fail("no tab " + id);
  auto* call = new ScriptDone{std::move(done)};
  webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, script_finished, call);
  return {};
}

void focus_interface(shell::App& app, const std::string& window) {
  auto* w = app.window(window);
  if (!w) return;
  // The window is asked to the front first: a widget's focus inside a window that is not the
  // active one takes no keys. Background mode never takes the user's focus.
  if (!headless::on()) w->focus();
  gtk_widget_grab_focus(GTK_WIDGET(shell::gtk::view(*w)));
}

Status set_media(const std::string& id, std::optional<bool> audio, std::optional<bool> camera,
                 std::optional<bool> microphone) {
  auto it = views().find(id);
  if (it == views().end()) return fail("no tab " + id);
  auto* view = it->second.view;
  if (audio) webkit_web_view_set_is_muted(view, *audio);
  // Only a capture that runs can be muted or resumed; the engine ignores the others.
  auto capture = [](bool mute) { return mute ? WEBKIT_MEDIA_CAPTURE_STATE_MUTED : WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE; };
  if (camera && webkit_web_view_get_camera_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE)
    webkit_web_view_set_camera_capture_state(view, capture(*camera));
  if (microphone && webkit_web_view_get_microphone_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE)
    webkit_web_view_set_microphone_capture_state(view, capture(*microphone));
  return {};
}

Result<bool> is_muted(const std::string& id) {
  auto it = views().find(id);
  if (it == views().end()) return fail("no tab " + id);
  return webkit_web_view_get_is_muted(it->second.view) != FALSE;
}

double zoom_level(double factor) {
  if (!std::isfinite(factor) || factor <= 0) return 1;
  return std::clamp(factor, kMinZoom, kMaxZoom);
}

Rect initial_size(std::optional<Rect> stored, std::optional<Rect> window) {
  if (usable(stored)) return {0, 0, stored->width, stored->height};
  if (usable(window)) return {0, 0, window->width, window->height};
  return {0, 0, kFallbackWidth, kFallbackHeight};
}

std::optional<std::string> capture_word(int state) {
  if (state == 1) return "on";
  if (state == 2) return "muted";
  return std::nullopt;
}

std::string download_name(const char* suggested, const std::string& url) {
  if (suggested && *suggested)
    if (auto leaf = std::filesystem::path(suggested).filename().string(); !leaf.empty()) return utf8::lossy(leaf);
  // A path of segments only: "data:" and "mailto:" addresses have one opaque text instead.
  auto u = url::parse(url);
  if (u && !u->opaque_path && !u->path.empty() && !u->path.back().empty()) return u->path.back();
  return "download";
}

// Puts a saved back and forward list into a fresh view and loads its current item; false
// when the state is unreadable or has no current item (the caller then loads the address).
static bool restore_history(WebKitWebView* view, const std::string& saved) {
  glib::BytesPtr bytes(g_bytes_new(saved.data(), saved.size()));
  glib::Owned<WebKitWebViewSessionState, webkit_web_view_session_state_unref> session(
      webkit_web_view_session_state_new(bytes.get()));
  if (!session) return false;
  webkit_web_view_restore_session_state(view, session.get());
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  WebKitBackForwardListItem* item = list ? webkit_back_forward_list_get_current_item(list) : nullptr;
  if (!item) return false;
  webkit_web_view_go_to_back_forward_list_item(view, item);
  return true;
}

std::optional<std::string> x11_refusal(std::string_view display_type, std::string_view window_type) {
  // A window not made yet gets its native window from this display when it is realised.
  if (!window_type.empty() && window_type != "GdkX11Window") return std::string("the window is not an X11 window") + kNeedsX11;
  if (display_type.empty()) return std::string("there is no display") + kNeedsX11;
  if (display_type != "GdkX11Display") return std::string("the display is not an X11 display") + kNeedsX11;
  return std::nullopt;
}

Status create(shell::App& app, NewTab tab) {
  auto* window = app.window(tab.window);
  if (!window) return fail("no window " + tab.window);
  // The engine draws only into X11 windows on an X11 display. The view is still a GTK child
  // of the window's overlay: GTK has no other way to embed it on this platform.
  // (Told by type names: the X11 header's macros clash with ours.)
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(shell::gtk::toplevel(*window)));
  if (auto refused = x11_refusal(display ? G_OBJECT_TYPE_NAME(display) : "", native ? G_OBJECT_TYPE_NAME(native) : ""))
    return fail(*refused);
  GtkOverlay* overlay = shell::gtk::overlay(*window);
  if (!g_object_get_data(G_OBJECT(overlay), kPlacerKey)) {
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(place_child), nullptr);
    g_object_set_data(G_OBJECT(overlay), kPlacerKey, GINT_TO_POINTER(1));
  }

  std::optional<Rect> stored;
  if (auto it = sizes().find(tab.window); it != sizes().end()) stored = it->second;
  std::optional<Rect> own;
  if (auto* top = GTK_WIDGET(shell::gtk::toplevel(*window)); gtk_widget_get_realized(top)) {
    // The overlay's allocation is already in logical pixels.
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(overlay), &a);
    own = Rect{0, 0, double(a.width), double(a.height)};
  }
  Rect size = initial_size(stored, own);

  PopupSetup setup = popup_setup_for(tab.scripts);
  auto content = glib::GPtr<WebKitUserContentManager>::adopt(scripted_content(setup));
  // A tab of an ephemeral container keeps what its pages store to itself: its context is its
  // own, in memory, and no other tab's.
  std::shared_ptr<WebKitWebContext> private_ctx;
  if (tab.container.ephemeral) private_ctx = webkit::private_context();
  WebKitWebContext* context = private_ctx ? private_ctx.get() : webkit::context_for(tab.container);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content.get(), nullptr));
  g_object_ref_sink(view);
  // The inspector and history gestures are on; a page's window-open without a gesture
  // reaches the engine's "create" (where the pop-up rules apply) rather than being dropped.
  // Page scripts get no clipboard of their own: what a page copies goes through the user.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (tab.user_agent) webkit_settings_set_user_agent(settings, tab.user_agent->c_str());

  auto events = std::make_unique<Events>(std::move(tab.events));
  // Page messages first, then navigation, title, loads, new windows, download start and
  // permissions. The channel exists in the helper world only: the page's own scripts have
  // none to post on.
  g_object_set_data(G_OBJECT(content.get()), kViewKey, view);
  g_signal_connect(content.get(), "script-message-received::ipc", G_CALLBACK(on_message), events.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), events.get());
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), events.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), events.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), events.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), events.get());
  // Downloads start on the context (once for all its views); each download's end is
  // watched on the download itself when it starts.
  watch_downloads(app, context);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), events.get());
  g_signal_connect(view, "notify::favicon", G_CALLBACK(on_favicon), events.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_gone), events.get());
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), events.get());
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), events.get());
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), events.get());
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  g_signal_connect(inspector, "attach", G_CALLBACK(on_inspector_shown), events.get());
  g_signal_connect(inspector, "open-window", G_CALLBACK(on_inspector_shown), events.get());
  g_signal_connect(inspector, "closed", G_CALLBACK(on_inspector_closed), events.get());

  // Built off screen at its size: it shows when the interface places it.
  set_rect(view, size);
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(view));
  // The overlay keeps a window of its own around each child, shown whenever the child is;
  // for a tab off screen that window is empty, and it must not catch the clicks meant for
  // the interface below it. The page's own window, while it shows, still takes them.
  gtk_overlay_set_overlay_pass_through(overlay, GTK_WIDGET(view), TRUE);
  gtk_widget_set_no_show_all(GTK_WIDGET(view), TRUE);
  park(GTK_WIDGET(view));

  close_view(tab.id);  // an earlier view under the same id is replaced
  views()[tab.id] = Live{view, tab.window, std::move(events), &app, std::move(setup), std::move(private_ctx)};
  webkit::register_view(tab.id, view);
  attach_page(app, view, tab.id, !tab.tab_mode);
  if (!tab.session_state || !restore_history(view, *tab.session_state)) webkit_web_view_load_uri(view, tab.url.c_str());
  return {};
}

void close_view(const std::string& id) {
  auto it = views().find(id);
  if (it == views().end()) return;
  Live live = std::move(it->second);
  views().erase(it);
  detach_page(id);
  webkit::unregister_view(id);
  // Destroying runs engine callbacks; with the entry gone they find no tab.
  g_signal_handlers_disconnect_by_data(live.view, live.events.get());
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(live.view), live.events.get());
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(live.view), live.events.get());
  // The entry held the view's own reference; it goes once the widget is destroyed.
  auto view = glib::GPtr<WebKitWebView>::adopt(live.view);
  gtk_widget_destroy(GTK_WIDGET(view.get()));
}

std::vector<std::string> views_in(const std::string& window) {
  std::vector<std::string> out;
  for (const auto& [id, live] : views())
    if (live.window == window) out.push_back(id);
  return out;
}

std::optional<std::string> window_of(const std::string& id) {
  auto it = views().find(id);
  if (it == views().end()) return std::nullopt;
  return it->second.window;
}

std::optional<Rect> shown_rect(const std::string& id) {
  auto it = views().find(id);
  if (it == views().end() || !on_screen(GTK_WIDGET(it->second.view))) return std::nullopt;
  auto* r = static_cast<const Rect*>(g_object_get_data(G_OBJECT(it->second.view), kRectKey));
  if (!r) return std::nullopt;
  return *r;
}

Status reparent(shell::App& app, const std::string& id, const std::string& window) {
  if (!app.window(window)) return fail("no window " + window);
  // The engine's views cannot change windows here, and none is moved at all, not even into
  // the window it stands in: the caller keeps the tab where it is.
  if (views().count(id)) return fail(kNoReparent);
  return fail("no tab " + id);
}

Status show_clipped(shell::App& app, const std::string& id, const std::string& window, std::optional<Rect> rect,
                    std::optional<Rect> clip, const std::vector<Hole>& holes, bool visible, bool focus,
                    const std::optional<std::vector<PassRect>>& pass) {
  // The interface computes holes and pass rectangles for engines that let input through or
  // leave a page unpainted there; it sends none here, and the view is not shaped by them.
  (void)holes;
  (void)pass;
  auto home = window_of(id);
  if (!home || *home != window) {
    if (!visible) return {};
    TRY_VOID(reparent(app, id, window));
  }
  // The window's tab area is stored before the view is looked up: it is the window's, and a
  // view built there later starts at it. Views already built keep their size until placed.
  if (rect && visible) sizes()[window] = Rect{0, 0, rect->width, rect->height};
  auto it = views().find(id);
  if (it == views().end()) return fail("no tab " + id);
  auto* widget = GTK_WIDGET(it->second.view);
  if (rect) {
    Rect r = clip ? *clip : *rect;
    r.width = std::max(1.0, std::isfinite(r.width) ? r.width : 1.0);
    r.height = std::max(1.0, std::isfinite(r.height) ? r.height : 1.0);
    set_rect(it->second.view, r);
  }
  if (visible) {
    gtk_widget_set_child_visible(widget, TRUE);
    gtk_widget_show(widget);
    if (focus) gtk_widget_grab_focus(widget);
  } else {
    // A page that held the keyboard hands it back to the interface as it hides: GTK would
    // leave the window with no focused widget, and the next key (Ctrl+Tab, Esc, Ctrl+U) would
    // reach nothing until a click. It is the window's focus widget that counts, also while
    // another window is active: coming back, the user types into this one.
    const bool had_keys = gtk_widget_is_focus(widget);
    park(widget);
    if (had_keys)
      if (auto* w = app.window(window)) gtk_widget_grab_focus(GTK_WIDGET(shell::gtk::view(*w)));
  }
  return {};
}

void set_hidden(shell::App& app, const std::vector<std::string>& ids, const std::string& window, bool hidden) {
  std::vector<std::string> kept;
  for (const auto& id : ids)
    if (auto w = window_of(id); w && *w == window) kept.push_back(id);
  for (const auto& id : kept) (void)show_clipped(app, id, window, std::nullopt, std::nullopt, !hidden, false);
}

Status set_user_zoom(const std::string& id, double factor) {
  auto it = views().find(id);
  if (it == views().end()) return fail("no tab " + id);
  webkit_web_view_set_zoom_level(it->second.view, zoom_level(factor));
  return {};
}

Status load_uri(const std::string& id, const std::string& url) {
  auto it = views().find(id);
  if (it == views().end()) return fail("no tab " + id);
  webkit_web_view_load_uri(it->second.view, url.c_str());
  return {};
}

// --- downloads ---

namespace {

constexpr const char* kDownloadsWatched = "kivo-downloads-watched";

// What one running download of a tab carries between the engine's signals.
struct Transfer {
  shell::App* app = nullptr;
  std::string tab;
  std::string url;
  std::string id;  // empty until the destination is chosen
  std::string path;
  bool refused = false;
  gint64 told_at = 0;  // monotonic µs of the last progress told
  bool tell_later = false;  // a tell of the bytes that arrived since is pending
};

std::map<std::string, WebKitDownload*>& transfers() {
  static auto* m = new std::map<std::string, WebKitDownload*>();
  return *m;
}

Transfer* transfer_of(WebKitDownload* d) { return static_cast<Transfer*>(g_object_get_data(G_OBJECT(d), "kivo-transfer")); }

// The desktop's download folder, else one of the browser's own. The desktop's is the user's
// and is left as it is (a missing one fails the download); the browser's own would never be
// made by anyone else, so it is made here, or no download the user asks for could be kept.
std::filesystem::path downloads_folder(shell::App& app) {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
  std::filesystem::path own;
  {
    auto& st = state(app);
    auto lock = st.lock();
    own = st.inner().browser_dir / "downloads";
  }
  std::error_code ec;
  if (!own.parent_path().empty()) std::filesystem::create_directories(own, ec);
  return own;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto* t = transfer_of(download);
  if (!t) return FALSE;
  auto started = on_download_start(*t->app, t->tab, t->url, download_name(suggested, t->url), downloads_folder(*t->app));
  if (!started) {
    t->refused = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  t->id = started->id;
  t->path = started->dest.string();
  transfers()[t->id] = download;
  glib::Str uri(g_filename_to_uri(t->path.c_str(), nullptr, nullptr));
  // The file was made (empty) by the start itself, under a name of its own; a name it could
  // not claim is never written over.
  webkit_download_set_allow_overwrite(download, started->overwrite ? TRUE : FALSE);
  if (uri) webkit_download_set_destination(download, uri.get());
  return TRUE;
}

// The bytes that arrived and the length the answer announced (none when it announced none,
// or sent its body encoded: the engine counts it decoded, so the two do not compare).
std::pair<std::uint64_t, std::optional<std::uint64_t>> received_of(WebKitDownload* download) {
  std::uint64_t received = webkit_download_get_received_data_length(download);
  auto* response = webkit_download_get_response(download);
  if (!response) return {received, std::nullopt};
  auto announced = webkit_uri_response_get_content_length(response);
  auto* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (announced <= 0 || (encoding && g_ascii_strcasecmp(encoding, "identity") != 0)) return {received, std::nullopt};
  return {received, static_cast<std::uint64_t>(announced)};
}

void ended(WebKitDownload* download, const char* word, const std::string& why) {
  auto* t = transfer_of(download);
  if (!t || t->refused || t->id.empty()) return;
  transfers().erase(t->id);
  std::string id = t->id;
  t->id.clear();  // one end per download
  // The row ends with the bytes that arrived, not those last told while they ran.
  auto [received, announced] = received_of(download);
  on_download_progress(*t->app, id, received, announced);
  on_download(*t->app, t->tab, t->url, std::filesystem::path(t->path), word, why);
}

void tell_received(WebKitDownload* download, Transfer* t) {
  t->told_at = g_get_monotonic_time();
  std::optional<std::uint64_t> total;
  if (auto* response = webkit_download_get_response(download))
    if (auto length = webkit_uri_response_get_content_length(response); length > 0) total = length;
  on_download_progress(*t->app, t->id, webkit_download_get_received_data_length(download), total);
}

// Bytes so far, told a few times a second: the engine reports every small piece it writes.
// Pieces that come within the wait are told once it is over, not with the next piece: a
// server that sends a burst and then pauses (or breaks off) may send none, and the row would
// go on naming the first few bytes of the burst as all that arrived.
void on_received(WebKitDownload* download, guint64, gpointer) {
  auto* t = transfer_of(download);
  if (!t || t->refused || t->id.empty()) return;
  auto every = std::chrono::duration_cast<std::chrono::microseconds>(kProgressEvery).count();
  auto since = g_get_monotonic_time() - t->told_at;
  if (!t->told_at || since >= every) return tell_received(download, t);
  if (t->tell_later) return;
  auto wait = static_cast<guint>((every - since + 999) / 1000);
  t->tell_later = true;
  // The pending tell holds the download; once it has ended, the tell does nothing.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, wait,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<WebKitDownload*>(data);
        auto* later = transfer_of(d);
        if (!later) return G_SOURCE_REMOVE;
        later->tell_later = false;
        if (!later->refused && !later->id.empty()) tell_received(d, later);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(download), g_object_unref);
}

// The engine's words for a broken transfer (a connection reset, a refused write) are the
// reason the row gives, after how much of the file arrived when that is known.
void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  std::string said = error && error->message ? error->message : "";
  auto [received, announced] = received_of(download);
  if (announced && received < *announced) return ended(download, "failed", cut_short_reason(received, *announced, said));
  ended(download, "failed", said);
}

// The engine also calls a body that stopped short of its announced length finished (a server
// that said it would close the connection, and closed it early): what was written is only
// the start of the file.
void on_download_finished(WebKitDownload* download, gpointer) {
  auto [received, announced] = received_of(download);
  if (announced && received < *announced) return ended(download, "failed", cut_short_reason(received, *announced, ""));
  ended(download, "done", "");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<shell::App*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::string tab;
  for (const auto& [id, live] : views())
    if (view && live.view == view) tab = id;
  // Pop-ups and views that are not tabs download nothing.
  if (tab.empty()) {
    webkit_download_cancel(download);
    return;
  }
  note_download_begun(tab);
  auto* req = webkit_download_get_request(download);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  auto* t = new Transfer{app, tab, uri ? uri : "", {}, {}, false};
  g_object_set_data_full(G_OBJECT(download), "kivo-transfer", t, [](gpointer p) { delete static_cast<Transfer*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

void watch_downloads(shell::App& app, WebKitWebContext* context) {
  if (g_object_get_data(G_OBJECT(context), kDownloadsWatched)) return;
  g_object_set_data(G_OBJECT(context), kDownloadsWatched, GINT_TO_POINTER(1));
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

void cancel_download(const std::string& id) {
  if (auto it = transfers().find(id); it != transfers().end()) webkit_download_cancel(it->second);
}

}  // namespace kivo::browser::host
