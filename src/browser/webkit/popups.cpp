#include "browser/webkit/popups.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "platform/shell/gtk_access.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser::host {
namespace {

constexpr int kMinWidth = 320, kMaxWidth = 1600, kMinHeight = 320, kMaxHeight = 1200;

// What one pop-up's handlers share; freed with its window.
struct Popup {
  shell::App* app = nullptr;
  std::string window_label;
  std::string url;  // the address the page asked for
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string name;  // the opener's host, shown after the page's own
  WindowAnswer mode = WindowAnswer::Popup;
  std::function<WindowAnswer(const std::string&)> route;
  std::function<void(const std::string&)> plain;
  std::function<void(std::size_t)> count;
  std::string owner;  // the tab whose page opened it
  bool decided = false;
};

// The open pop-ups by the tab that owns them.
std::multimap<std::string, Popup*>& owned() {
  static auto* m = new std::multimap<std::string, Popup*>();
  return *m;
}

void recount(const Popup* p) {
  if (p->count) p->count(owned().count(p->owner));
}

int clamp_size(double v, int lo, int hi) {
  if (!std::isfinite(v)) return lo;
  return static_cast<int>(std::clamp(v, double(lo), double(hi)));
}

void retitle(Popup* p) {
  const char* uri = webkit_web_view_get_uri(p->view);
  gtk_window_set_title(GTK_WINDOW(p->window), popup_title(uri ? uri : "", p->name).c_str());
}

void on_load(WebKitWebView*, WebKitLoadEvent, gpointer data) { retitle(static_cast<Popup*>(data)); }

void show(Popup* p) {
  gtk_widget_show_all(p->window);
  gtk_window_present(GTK_WINDOW(p->window));
}

// The page is ready: a window asked for without features is a plain one and becomes a tab;
// one without a toolbar or with a size is a pop-up, at that size.
void on_ready(WebKitWebView* view, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  if (p->decided) return;
  p->decided = true;
  if (p->mode != WindowAnswer::UnlessPlain) {
    show(p);
    return;
  }
  // The engine has no toolbar to report here (it reads as hidden for every request) and
  // reports the window's own default size when the page asked for none: only a size other
  // than that default is the page's own.
  WebKitWindowProperties* props = webkit_web_view_get_window_properties(view);
  bool popup = false;
  GdkRectangle geometry{0, 0, 0, 0};
  if (props) {
    webkit_window_properties_get_geometry(props, &geometry);
    popup = geometry.width > 0 && geometry.height > 0 &&
            !(geometry.width == kPopupWidth && geometry.height == kPopupHeight);
  }
  if (popup) {
    if (geometry.width > 0 && geometry.height > 0)
      gtk_window_resize(GTK_WINDOW(p->window), popup_width(geometry.width), popup_height(geometry.height));
    show(p);
    return;
  }
  // The page has not loaded yet: the address is the one it asked for.
  std::string address = p->url;
  auto plain = p->plain;
  gtk_widget_destroy(p->window);
  if (plain) plain(address);
}

// The page closed its own window.
void on_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Popup*>(data)->window); }

// A pop-up's page gets no camera, microphone, location or notifications; a pointer lock is
// left to the engine.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

// Nothing a pop-up's page sends is saved as a download: answers the engine cannot show are
// refused.
gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

void on_destroy(GtkWidget*, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  auto [from, to] = owned().equal_range(p->owner);
  for (auto it = from; it != to; ++it)
    if (it->second == p) {
      owned().erase(it);
      break;
    }
  recount(p);
  g_signal_handlers_disconnect_by_data(p->view, p);
  g_signal_handlers_disconnect_by_data(p->window, p);
  delete p;
}

}  // namespace

int popup_width(double requested) { return clamp_size(requested, kMinWidth, kMaxWidth); }
int popup_height(double requested) { return clamp_size(requested, kMinHeight, kMaxHeight); }

std::string popup_title(const std::string& address, const std::string& name) {
  auto u = url::parse(address);
  std::string host = u ? u->hostname() : "";
  if (host.empty()) return "Sign in — " + name;
  return host + " — " + name;
}

GtkWidget* open_popup(shell::App& app, WebKitWebView* opener, const std::string& owner, const std::string& name,
                      const std::string& window_label, const std::string& url, WindowAnswer mode,
                      std::function<WindowAnswer(const std::string&)> route,
                      std::function<void(const std::string&)> plain, std::function<void(std::size_t)> count) {
  auto p = std::make_unique<Popup>();
  p->owner = owner;
  p->count = std::move(count);
  if (!name.empty()) {
    p->name = name;
  } else {
    const char* opener_uri = webkit_web_view_get_uri(opener);
    auto ou = url::parse(opener_uri ? opener_uri : "");
    p->name = ou && !ou->hostname().empty() ? ou->hostname() : "Browser";
  }
  p->mode = mode;
  p->route = std::move(route);
  p->plain = std::move(plain);

  p->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(p->window), popup_title("", p->name).c_str());
  gtk_window_set_default_size(GTK_WINDOW(p->window), kPopupWidth, kPopupHeight);
  if (auto* w = app.window(window_label)) {
    gtk_window_set_transient_for(GTK_WINDOW(p->window), shell::gtk::toplevel(*w));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(p->window), TRUE);
    gtk_window_set_position(GTK_WINDOW(p->window), GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(GTK_WINDOW(p->window), GTK_WIN_POS_CENTER);
  }
  GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(p->window), body);

  // A related view shares the opener's web process and data (the page keeps its opener), but
  // not its settings: the pop-up's are its own, without script access to the clipboard.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings", settings, nullptr));
  g_object_unref(settings);
  p->view = view;
  gtk_box_pack_start(GTK_BOX(body), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_widget_show(body);

  p->app = &app;
  p->window_label = window_label;
  p->url = url;
  auto* raw = p.release();
  // The window owns the shared record: it goes when the window does, and the view's handlers
  // with it.
  g_signal_connect(raw->window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready), raw);
  g_signal_connect(view, "close", G_CALLBACK(on_close), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), raw);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
  owned().emplace(raw->owner, raw);
  recount(raw);
  return GTK_WIDGET(view);
}

bool popup_waiting(const std::string& owner) {
  auto [from, to] = owned().equal_range(owner);
  for (auto it = from; it != to; ++it)
    if (!it->second->decided) return true;
  return false;
}

void close_popups_of(const std::string& owner) {
  std::vector<GtkWidget*> windows;
  auto [from, to] = owned().equal_range(owner);
  for (auto it = from; it != to; ++it) windows.push_back(it->second->window);
  for (auto* w : windows) gtk_widget_destroy(w);
}

namespace {

// A window asked for inside a pop-up is routed as the opener's own request.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  auto* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!p->route) return nullptr;
  auto answer = p->route(uri ? uri : "");
  if (answer == WindowAnswer::Refuse) return nullptr;
  // A further pop-up of the same opener: its own window, related to this one's view.
  if (answer == WindowAnswer::BlankPopup && popup_waiting(p->owner)) return nullptr;
  return open_popup(*p->app, p->view, p->owner, p->name, p->window_label, uri ? uri : "", answer, p->route, p->plain,
                    p->count);
}

}  // namespace

}  // namespace kivo::browser::host
