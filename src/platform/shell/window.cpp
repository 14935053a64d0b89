// A window: a GTK toplevel holding an overlay with the interface's web view, its signals,
// and the close handshake with the page.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/diag.hpp"
#include "platform/shell/internal.hpp"
#include "platform/startup.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/glib.hpp"

namespace kivo::shell::impl {
namespace {

AppImpl* owner_of(WindowImpl* w) { return app_of(w->view_); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  WindowEvent ev{WindowEventKind::CloseRequested, Json::object()};
  owner_of(w)->window_event(w->label(), ev);
  if (ev.prevent) return TRUE;
  // The page may keep its window open only while it can still answer: a crashed page, or
  // one that has not even taken the previous close request, must not trap the user.
  if (w->page_handles_close_ && !w->page_gone_ && !w->close_unanswered_ && on_app_origin(w->url())) {
    w->send_close_request();
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) startup::step("page loaded");
  if (event != WEBKIT_LOAD_COMMITTED) return;
  startup::step("page committed");
  // Noted at commit, not when a navigation starts: until then the old document is the one
  // making requests, whatever address the view already shows.
  const char* uri = webkit_web_view_get_uri(view);
  g_object_set_data(G_OBJECT(view), kAppPageKey, GINT_TO_POINTER(uri && on_app_origin(uri) ? 1 : 0));
  static_cast<WindowImpl*>(data)->page_committed();
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  auto* app = owner_of(w);
  w->window_ = nullptr;
  app->window_destroyed(w);
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  WindowEvent ev{event->in ? WindowEventKind::Focused : WindowEventKind::Blurred, Json::object()};
  owner_of(w)->window_event(w->label(), ev);
  // The page's own focus events do not tell: its document also loses focus when a native page
  // of this window takes the keyboard, and regains none when the window comes back to it.
  owner_of(w)->emit_to(w->label(), kFocusChangedEvent, Json{{"focused", event->in != 0}});
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowImpl*>(data)->placed();
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  auto* app = owner_of(w);
  int scale = gtk_widget_get_scale_factor(widget);
  WindowEvent moved{WindowEventKind::Moved, Json{{"x", event->x * scale}, {"y", event->y * scale}}};
  app->window_event(w->label(), moved);
  WindowEvent resized{WindowEventKind::Resized, Json{{"width", event->width * scale}, {"height", event->height * scale}}};
  app->window_event(w->label(), resized);
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* w = static_cast<WindowImpl*>(data);
  auto* app = app_of(view);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!app->offer_navigation(w->label(), uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages never open native windows by themselves; the windows area creates them.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The interface draws its own tooltips, which leave with the pointer; the engine's native
// ones, made from the same `title` attributes, would stay over a menu after a click and
// show only once the window had been clicked, so the interface view shows none.
gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) { static_cast<WindowImpl*>(data)->destroy(); }

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  w->page_gone_ = true;
  w->reveal_view();
  diag::warn("the web process of window {} ended ({})", w->label(),
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  return FALSE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
  // The engine's error page is shown at the window's size.
  static_cast<WindowImpl*>(data)->reveal_view();
  return FALSE;
}

// A size in whole pixels for GTK. Sizes come as read from the environment (headless runs):
// one past the range of int would make the conversion undefined, so it saturates.
int pixels(double v) {
  if (std::isnan(v)) return -1;
  return static_cast<int>(std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

// A page that never speaks (it failed before its first line) still gets the window's size.
constexpr guint kRevealFallbackMs = 3000;

// What the evaluation of a close request reports back to; the window may be gone by then.
struct CloseDelivery {
  AppImpl* app;
  std::string label;
  WindowImpl* window;
};

}  // namespace

WindowImpl::WindowImpl(AppImpl* app, const WindowSettings& s)
    : app_(app), label_(s.label), nonce_(new_bridge_nonce()) {
  GPtr<WebKitUserContentManager> ucm = GPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  install_bridge(*this, ucm.get(), nonce_);

  bool automated = automation() && label_ == "main";
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context_.get(),
                                       "user-content-manager", ucm.get(), "is-controlled-by-automation",
                                       automated ? TRUE : FALSE, nullptr));
  g_object_set_data(G_OBJECT(view_), kAppKey, app);
  g_object_set_data_full(G_OBJECT(view_), kLabelKey, g_strdup(label_.c_str()), g_free);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, automated || g_getenv("KIVO_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window_);
  gtk_window_set_title(gw, s.title.c_str());
  gtk_window_set_default_size(gw, pixels(s.width), pixels(s.height));
  GdkGeometry hints{};
  int mask = 0;
  if (s.min_width || s.min_height) {
    hints.min_width = static_cast<int>(s.min_width.value_or(0));
    hints.min_height = static_cast<int>(s.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (s.max_width || s.max_height) {
    hints.max_width = static_cast<int>(s.max_width.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(s.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(gw, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(gw, s.resizable);
  gtk_window_set_decorated(gw, s.decorations);
  gtk_window_set_deletable(gw, s.closable);
  gtk_window_set_keep_above(gw, s.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, s.skip_taskbar);
  gtk_window_set_focus_on_map(gw, s.focus);
  if (s.keep_off_screen) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
  // The settings' place is in logical pixels, as the toolkit takes it.
  if (s.x && s.y) move_logical(static_cast<int>(*s.x), static_cast<int>(*s.y));
  else if (s.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (s.maximized) gtk_window_maximize(gw);
  if (s.fullscreen) gtk_window_fullscreen(gw);

  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  hold_view_small();

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);

  gtk_widget_show_all(overlay_);
  if (s.visible) gtk_widget_show_all(window_);
  else gtk_widget_realize(window_);

  startup::step(fmt::format("window {} made", s.label));
  webkit_web_view_load_uri(view_, app_url(s.url).c_str());
}

WindowImpl::~WindowImpl() {
  if (reveal_fallback_ != 0) g_source_remove(reveal_fallback_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

// ---------------------------------------------------------------------------------------
// Geometry.

// A new view shows nothing until its page has a document and has run its first line, yet
// at the window's size the engine paints the empty view into a fresh picture as large as
// the window before it even asks for the document, and this process copies that picture
// and draws it, with the page's requests for its document and scripts waiting behind that
// drawing on the main thread. Held at a single pixel in the window's corner (the window's
// own background shows around it, as the empty view showed before), those pictures are a
// page of memory each. The page's first message gives the view its size; the page waits
// for its full-size viewport before anything that lays out or arranges the window.
void WindowImpl::hold_view_small() {
  GtkWidget* view = GTK_WIDGET(view_);
  gtk_widget_set_halign(view, GTK_ALIGN_START);
  gtk_widget_set_valign(view, GTK_ALIGN_START);
  gtk_widget_set_size_request(view, 1, 1);
  reveal_fallback_ = g_timeout_add(kRevealFallbackMs, +[](gpointer data) -> gboolean {
    auto* w = static_cast<WindowImpl*>(data);
    w->reveal_fallback_ = 0;
    w->reveal_view();
    return G_SOURCE_REMOVE;
  }, this);
}

void WindowImpl::reveal_view() {
  if (view_revealed_) return;
  view_revealed_ = true;
  if (reveal_fallback_ != 0) {
    g_source_remove(reveal_fallback_);
    reveal_fallback_ = 0;
  }
  GtkWidget* view = GTK_WIDGET(view_);
  gtk_widget_set_size_request(view, -1, -1);
  gtk_widget_set_halign(view, GTK_ALIGN_FILL);
  gtk_widget_set_valign(view, GTK_ALIGN_FILL);
  // Allocated at once rather than at the toolkit's next frame: the page waits for its size.
  GtkAllocation area;
  gtk_widget_get_allocation(overlay_, &area);
  if (gtk_widget_get_realized(overlay_) && area.width > 1 && area.height > 1) {
    gtk_widget_get_preferred_size(view, nullptr, nullptr);
    gtk_widget_size_allocate(view, &area);
  }
}

int WindowImpl::scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

void WindowImpl::move_logical(int x, int y) {
  if (!placed_) asked_ = {x, y};
  gtk_window_move(GTK_WINDOW(window_), x, y);
}

void WindowImpl::move_to(int x, int y) {
  // Physical pixels to the toolkit's logical ones, rounded towards the top left.
  int s = scale();
  auto down = [s](int v) { return v >= 0 ? v / s : -((-static_cast<long long>(v) + s - 1) / s); };
  move_logical(static_cast<int>(down(x)), static_cast<int>(down(y)));
}

void WindowImpl::center() {
  auto monitors = monitor_geometry();
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  move_logical(monitors.x + (monitors.width - w) / 2, monitors.y + (monitors.height - h) / 2);
}

namespace {

// A logical length or coordinate in physical pixels; beyond the range of int it saturates.
int physical(int logical, int scale) {
  auto v = static_cast<long long>(logical) * scale;
  return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

std::pair<int, int> WindowImpl::outer_position() const {
  int s = scale();
  // Not placed yet: the frame's extents would answer the corner where the toolkit made it.
  if (asked_) return {physical(asked_->first, s), physical(asked_->second, s)};
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (gw) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    return {physical(r.x, s), physical(r.y, s)};
  }
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return {physical(x, s), physical(y, s)};
}

std::pair<int, int> WindowImpl::outer_size() const {
  int s = scale();
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (gw) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    return {physical(r.width, s), physical(r.height, s)};
  }
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return {physical(w, s), physical(h, s)};
}

std::pair<int, int> WindowImpl::inner_size() const {
  int s = scale();
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return {physical(w, s), physical(h, s)};
}

GdkRectangle WindowImpl::monitor_geometry() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gw = gtk_widget_get_window(window_);
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  GdkRectangle r{0, 0, 1280, 800};
  if (m) gdk_monitor_get_geometry(m, &r);
  return r;
}

void WindowImpl::start_drag() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

// ---------------------------------------------------------------------------------------
// The close handshake.

void WindowImpl::send_close_request() {
  close_unanswered_ = true;
  std::string script = app_->event_script(kCloseRequestedEvent, Json::object());
  auto* delivery = new CloseDelivery{app_, label_, this};
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CloseDelivery> d(static_cast<CloseDelivery*>(data));
        glib::Error err;
        auto value =
            GPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, err.out()));
        bool taken = !err;
        if (!app_alive(d->app)) return;
        auto* w = d->app->window_impl(d->label);
        if (w != d->window) return;
        // The page ran the request: from now on it decides. A page that died before it
        // could take the request cannot decide any more, and the user asked to close.
        if (taken) w->close_unanswered_ = false;
        else w->destroy();
      },
      delivery);
}

}  // namespace kivo::shell::impl
