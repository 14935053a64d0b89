#include "browser/webkit/popups.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "browser/browser.hpp"
#include "platform/glib.hpp"
#include "platform/shell/gtk_access.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser::host {
namespace {

constexpr int kMinWidth = 320, kMaxWidth = 1600, kMinHeight = 320, kMaxHeight = 1200;

using Clock = std::chrono::steady_clock;

// What the view's handlers share, fixed when the pop-up is built; freed with the view.
struct Handlers {
  std::uint64_t id = 0;
  shell::App* app = nullptr;
  std::string owner;
  std::string name;  // the web app whose windows these are; empty for a browser tab
  bool blank = false;       // started blank: shown only once its first web address is a sign-in
  bool site_known = false;  // its page is on a site it may stay on
  std::function<WindowAnswer(const std::string&, const WindowFeatures&)> route;
  std::function<bool(const std::string&)> allowed;
  std::function<bool(const std::string&)> in_scope;
  std::function<void(const std::string&)> leave;
  std::function<void(const std::string&)> plain;
  std::function<void(std::size_t)> count;
  bool decides = false;  // may prove plain: its readiness decides whether it is a pop-up
};

// One open pop-up.
struct Popup {
  std::string owner;
  std::string window_label;
  std::string url;                        // the address the page asked for
  GtkWidget* window = nullptr;            // the registry's reference
  GtkWidget* body = nullptr;              // the box holding the view
  WebKitWebView* view = nullptr;          // the registry's reference, until the pop-up closes
  std::shared_ptr<bool> destroyed;        // set by the window's "destroy"
  std::optional<Clock::time_point> deadline;  // set while it waits hidden for a decision
  std::function<void()> fallback;         // one-shot; runs only when an undecided pop-up is given up
  std::function<void(std::size_t)> count;
  bool agent_driven = false;
  bool blank = false;
  std::string name;                       // the opener's name, for the window's title
  std::string app;                        // the web app whose window it is; empty for a browser tab's
};

// The registry of open pop-ups by id, the last id given (ids start at 1 and are never given
// twice) and whether the sweep's tick runs. All three live on the GTK main thread only.
// Nothing here holds an iterator into the registry across a call that can reach it again
// (destroying a window or view, running a fallback).
std::map<std::uint64_t, Popup>& POPUPS = *new std::map<std::uint64_t, Popup>();
std::uint64_t SEQ = 0;
bool TICKING = false;

std::size_t open_of(const std::string& owner) {
  return static_cast<std::size_t>(
      std::count_if(POPUPS.begin(), POPUPS.end(), [&](const auto& e) { return e.second.owner == owner; }));
}

int clamp_size(double v, int lo, int hi) {
  if (!std::isfinite(v)) return lo;
  return static_cast<int>(std::clamp(v, double(lo), double(hi)));
}

bool web_address(const std::string& address) {
  auto u = url::parse(address);
  return u && (u->scheme == "http" || u->scheme == "https") && !u->hostname().empty() && u->username.empty() &&
         u->password.empty();
}

bool window_focused(shell::App& app, const std::string& label) {
  auto* w = app.window(label);
  return w && gtk_window_is_active(shell::gtk::toplevel(*w));
}

// The user came to kivo, to the window that asked for attention or to the pop-up it asked
// for: the request has been answered, so the hint goes (left set, taskbars would keep
// flagging the window). `asked` is the window that carries the hint.
gboolean on_attended(GtkWidget* focused, GdkEvent*, gpointer asked) {
  auto* window = GTK_WINDOW(asked);
  gtk_window_set_urgency_hint(window, FALSE);
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_attended), asked);
  if (focused != GTK_WIDGET(window))
    g_signal_handlers_disconnect_by_func(focused, reinterpret_cast<gpointer>(on_attended), asked);
  return FALSE;
}

// Asks the desktop to draw the user to `window` for `popup`, until either gets the focus.
void request_attention(GtkWindow* window, GtkWidget* popup) {
  gtk_window_set_urgency_hint(window, TRUE);
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_attended), window);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_attended), window);
  // Tied to the asking window: the handler goes if that window goes first.
  g_signal_connect_object(popup, "focus-in-event", G_CALLBACK(on_attended), window, GConnectFlags(0));
}

void show_popup(shell::App& app, std::uint64_t id) {
  auto it = POPUPS.find(id);
  if (it == POPUPS.end()) return;
  it->second.deadline.reset();
  GtkWidget* window = it->second.window;
  bool blank = it->second.blank, agent = it->second.agent_driven;
  std::string label = it->second.window_label;

  bool opener_focused = window_focused(app, label);
  bool other_focused = false;
  for (const auto& l : app.window_labels())
    if (l != label && window_focused(app, l)) other_focused = true;
  enum class Mode { Quiet, Focused, Attention } mode;
  if (agent || headless::on()) mode = Mode::Quiet;
  else if (!blank && opener_focused) mode = Mode::Focused;
  else if (opener_focused || other_focused) mode = Mode::Quiet;
  else mode = Mode::Attention;

  gtk_window_set_focus_on_map(GTK_WINDOW(window), mode == Mode::Focused);
  gtk_widget_show_all(window);
  if (mode == Mode::Focused) gtk_window_present(GTK_WINDOW(window));
  if (mode == Mode::Attention)
    if (auto* w = app.window(label)) request_attention(shell::gtk::toplevel(*w), window);
}

// Takes the pop-up out of the registry, then its view and its window go. An undecided
// fallback goes with it unrun.
void close_popup(std::uint64_t id) {
  auto it = POPUPS.find(id);
  if (it == POPUPS.end()) return;
  Popup p = std::move(it->second);
  POPUPS.erase(it);
  // The registry held a reference to each; they go once the widgets are destroyed.
  if (auto view = glib::GPtr<WebKitWebView>::adopt(p.view)) gtk_widget_destroy(GTK_WIDGET(view.get()));
  auto window = glib::GPtr<GtkWidget>::adopt(p.window);
  if (!*p.destroyed) gtk_widget_destroy(window.get());
  if (p.count) p.count(open_of(p.owner));
}

// The page's window decided: a pop-up is shown, a plain window closes and its fallback runs.
void decided(shell::App& app, std::uint64_t id, bool is_popup) {
  shell::post([&app, id, is_popup] {
    auto it = POPUPS.find(id);
    if (it == POPUPS.end() || !it->second.fallback) return;
    auto fallback = std::move(it->second.fallback);
    it->second.fallback = nullptr;
    if (is_popup) {
      show_popup(app, id);
      return;
    }
    close_popup(id);
    fallback();
  });
}

gboolean tick(gpointer) {
  if (sweep_popups(Clock::now())) return G_SOURCE_CONTINUE;
  TICKING = false;
  return G_SOURCE_REMOVE;
}

Handlers* handlers_of(gpointer data) { return static_cast<Handlers*>(data); }

// The window's title follows the page: where it is, so that the user can see which site the
// window shows.
void retitle(WebKitWebView* view, std::uint64_t id) {
  auto it = POPUPS.find(id);
  if (it == POPUPS.end() || *it->second.destroyed || it->second.view != view) return;
  const char* uri = webkit_web_view_get_uri(view);
  gtk_window_set_title(GTK_WINDOW(it->second.window), popup_title(uri ? uri : "", it->second.name).c_str());
}

void on_load(WebKitWebView* view, WebKitLoadEvent, gpointer data) { retitle(view, handlers_of(data)->id); }
// Connected with the pop-up's id, not its handlers: the engine notifies while the view is
// being disposed, after the handlers' record went with it.
void on_page_facts(WebKitWebView* view, GParamSpec*, gpointer data) { retitle(view, *static_cast<std::uint64_t*>(data)); }

// The page is ready: a window the page gave a size takes it; one that may prove plain is a
// pop-up with such a size, and plain without one.
void on_ready(WebKitWebView* view, gpointer data) {
  auto* h = handlers_of(data);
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
  if (popup)
    if (auto it = POPUPS.find(h->id); it != POPUPS.end())
      gtk_window_resize(GTK_WINDOW(it->second.window), popup_width(geometry.width), popup_height(geometry.height));
  if (h->decides) decided(*h->app, h->id, popup);
}

// The page closed its own window: the view leaves its box, and the next sweep forgets it.
void on_close(WebKitWebView* view, gpointer) { gtk_widget_destroy(GTK_WIDGET(view)); }

// A pop-up's page gets no camera, microphone, location or notifications; a pointer lock is
// left to the engine.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

// Where a pop-up may go: the opener's rules first; then a sign-in window stays on the opener's
// sites and on sign-in pages, and hands anything else on and closes.
bool may_navigate(Handlers* h, const std::string& address) {
  if (h->allowed && !h->allowed(address)) return false;
  if (h->site_known) return true;
  bool scoped = !h->blank && h->in_scope && h->in_scope(address);
  if (!web_address(address)) return true;
  auto is_identity = webapp_hooks_now().is_identity;
  bool identity = is_identity && is_identity(address);
  if (scoped || identity) {
    h->site_known = true;
    if (h->blank) shell::post([app = h->app, id = h->id] { show_popup(*app, id); });
    return true;
  }
  if (!h->blank && h->leave) h->leave(address);
  shell::post([id = h->id] { close_popup(id); });
  return false;
}

// Nothing a pop-up's page sends is saved as a download: answers the engine cannot show are
// refused. Navigations follow the pop-up's rules.
gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (may_navigate(handlers_of(data), uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A window asked for inside a pop-up is routed as the opener's own request: a further pop-up
// of the same opener, its view related to this one's.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* h = handlers_of(data);
  if (!h->route) return nullptr;
  auto* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string address = uri ? uri : "";
  auto answer = h->route(address, WindowFeatures{});
  if (answer == WindowAnswer::Refuse) return nullptr;
  auto it = POPUPS.find(h->id);
  PopupRequest req;
  req.opener_view = view;
  req.owner = h->owner;
  req.window_label = it != POPUPS.end() ? it->second.window_label : "";
  req.url = address;
  req.mode = answer;
  req.posts = posts_body(request);
  req.opener_facts = {h->name, it != POPUPS.end() && it->second.agent_driven, h->in_scope, h->leave};
  req.route = h->route;
  req.allowed = h->allowed;
  req.plain = h->plain;
  req.count = h->count;
  return open_popup(*h->app, std::move(req));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The user closed it: the window goes through the registry, not by GTK's own hand.
  auto id = *static_cast<std::uint64_t*>(data);
  shell::post([id] { close_popup(id); });
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) { **static_cast<std::shared_ptr<bool>*>(data) = true; }

// The pop-up's channel: its pages post as the opener tab's own (they carry the tab's nonce,
// which the tab's handler checks), with the address the pop-up shows.
struct Channel {
  std::string owner;
  WebKitWebView* view = nullptr;  // weak: cleared when the view goes
};

void on_channel(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* ch = static_cast<Channel*>(data);
  if (auto post = read_post(webkit_javascript_result_get_js_value(result), ch->view))
    pass_popup_message(ch->owner, post->address, post->body);
}

void forget_channel(gpointer data, GClosure*) {
  auto* ch = static_cast<Channel*>(data);
  if (ch->view) g_object_remove_weak_pointer(G_OBJECT(ch->view), reinterpret_cast<gpointer*>(&ch->view));
  delete ch;
}

}  // namespace

bool posts_body(WebKitURIRequest* request) {
  const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr;
  return method && g_ascii_strcasecmp(method, "POST") == 0;
}

namespace {

void not_opened(const std::string& why) { fmt::print(stderr, kPopupNotOpened, why); }

}  // namespace

int popup_width(double requested) { return clamp_size(requested, kMinWidth, kMaxWidth); }
int popup_height(double requested) { return clamp_size(requested, kMinHeight, kMaxHeight); }

std::string popup_title(const std::string& address, const std::string& opener) {
  auto u = url::parse(address);
  std::string host = u ? u->hostname() : "";
  // The title names the site the window shows (a page cannot put its own words there) and
  // whose window it is.
  return (host.empty() ? std::string("Sign in") : host) + " — " + opener;
}

bool popup_waiting(const std::string& owner) {
  for (const auto& [id, p] : POPUPS)
    if (p.owner == owner && p.deadline) return true;
  return false;
}

std::vector<std::uint64_t> popups_of(const std::string& owner) {
  std::vector<std::uint64_t> out;
  for (const auto& [id, p] : POPUPS)
    if (p.owner == owner) out.push_back(id);
  return out;  // the map keeps its ids ascending
}

std::vector<PopupView> popup_views_of(const std::string& owner) {
  std::vector<PopupView> out;
  for (const auto& [id, p] : POPUPS)
    if (p.owner == owner && p.view) out.push_back({p.view, gtk_window_is_active(GTK_WINDOW(p.window)) != FALSE});
  return out;
}

namespace {

// The pop-up of `owner` a page that asked to close means: the first showing `href`, else the newest.
std::optional<std::uint64_t> popup_to_close(const std::string& owner, const std::string& href) {
  auto ids = popups_of(owner);
  if (ids.empty()) return std::nullopt;
  for (auto id : ids) {
    auto it = POPUPS.find(id);
    if (it == POPUPS.end()) continue;
    const char* uri = it->second.view ? webkit_web_view_get_uri(it->second.view) : nullptr;
    if ((uri ? std::string(uri) : std::string()) == href) return id;
  }
  return ids.back();
}

}  // namespace

void close_popup_of(const std::string& owner, const std::string& href) {
  // The page that asks usually closes its own window right after (window.close), and the
  // registry forgets a closed one at its next sweep: the choice is made now, while the one
  // that asked is still listed, so that a late choice never falls on another pop-up.
  if (shell::on_main_thread()) {
    auto id = popup_to_close(owner, href);
    if (!id) return;
    runtime::after(kPopupCloseDelay, [id = *id] { shell::post([id] { close_popup(id); }); });
    return;
  }
  runtime::after(kPopupCloseDelay, [owner, href] {
    shell::post([owner, href] {
      if (auto id = popup_to_close(owner, href)) close_popup(*id);
    });
  });
}

bool sweep_popups(Clock::time_point now) {
  std::vector<std::uint64_t> gone;
  for (const auto& [id, p] : POPUPS) {
    bool late = p.deadline && now >= *p.deadline;
    // A destroyed window took its box along: only a live one is asked for its view.
    bool emptied = false;
    if (!*p.destroyed) {
      glib::Owned<GList, g_list_free> kids(gtk_container_get_children(GTK_CONTAINER(p.body)));
      emptied = kids == nullptr;
    }
    if (late || *p.destroyed || emptied) gone.push_back(id);
  }
  for (auto id : gone) {
    auto it = POPUPS.find(id);
    if (it == POPUPS.end()) continue;
    auto fallback = std::move(it->second.fallback);
    close_popup(id);
    if (fallback) fallback();
  }
  return !POPUPS.empty();
}

GtkWidget* open_popup(shell::App& app, PopupRequest req) {
  if (req.posts && req.mode == WindowAnswer::UnlessPlain) req.mode = WindowAnswer::Popup;
  bool asked_blank = req.mode == WindowAnswer::BlankPopup;
  // One hidden blank window per tab at a time: a page cannot pile them up unseen.
  if (asked_blank && popup_waiting(req.owner)) return nullptr;
  // The pop-up runs its opener tab's page scripts: an opener without a live view has none.
  auto setup = popup_setup_of(req.owner);
  if (!setup) {
    not_opened(kOpenerGone);
    return nullptr;
  }
  bool site_known = web_address(req.url);
  bool blank = asked_blank && !site_known;
  bool deferred = req.mode == WindowAnswer::UnlessPlain || blank;
  std::string name = req.opener_facts.name;
  if (name.empty()) {
    const char* opener_uri = webkit_web_view_get_uri(req.opener_view);
    auto ou = url::parse(opener_uri ? opener_uri : "");
    name = ou && !ou->hostname().empty() ? ou->hostname() : "Browser";
  }
  std::uint64_t id = ++SEQ;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window);
  gtk_window_set_title(GTK_WINDOW(window), popup_title(req.url, name).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kPopupWidth, kPopupHeight);
  if (auto* w = app.window(req.window_label)) {
    gtk_window_set_transient_for(GTK_WINDOW(window), shell::gtk::toplevel(*w));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  auto destroyed = std::make_shared<bool>(false);
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), new std::uint64_t(id),
                        [](gpointer p, GClosure*) { delete static_cast<std::uint64_t*>(p); }, GConnectFlags(0));
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new std::shared_ptr<bool>(destroyed),
                        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(p); }, GConnectFlags(0));
  GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), body);
  gtk_widget_show(body);

  // A related view shares the opener's web process and data (the page keeps its opener), but
  // not its settings: the pop-up's are its own, without script access to the clipboard.
  auto settings = glib::GPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  // Pages in the pop-up may open further windows without a gesture: its own routing decides.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  // Its pages carry the opener tab's scripts and post on a channel of their own that reports
  // as the tab's.
  auto content = glib::GPtr<WebKitUserContentManager>::adopt(scripted_content(*setup));
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", req.opener_view, "settings",
                                            settings.get(), "user-content-manager", content.get(), nullptr));
  if (!view) {
    auto held = glib::GPtr<GtkWidget>::adopt(window);
    if (!*destroyed) gtk_widget_destroy(window);
    not_opened("the engine made no view");
    return nullptr;
  }
  g_object_ref_sink(view);
  auto* channel = new Channel{req.owner, view};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&channel->view));
  g_signal_connect_data(content.get(), "script-message-received::ipc", G_CALLBACK(on_channel), channel,
                        forget_channel, GConnectFlags(0));
  gtk_box_pack_start(GTK_BOX(body), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(view));
  if (!req.opener_facts.agent_driven && !blank) gtk_widget_grab_focus(GTK_WIDGET(view));

  auto* h = new Handlers{id,        &app,      req.owner,  req.opener_facts.name,
                         blank,     site_known, req.route, req.allowed,
                         req.opener_facts.in_scope, req.opener_facts.leave, req.plain, req.count};
  h->decides = req.mode == WindowAnswer::UnlessPlain;
  // The handlers' record lives as long as the view that calls them.
  g_object_set_data_full(G_OBJECT(view), "kivo-popup", h, [](gpointer p) { delete static_cast<Handlers*>(p); });
  // The engine tells the page's window features only once the page is ready: every pop-up
  // listens then, for the size its page asked for.
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready), h);
  g_signal_connect(view, "close", G_CALLBACK(on_close), h);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), h);
  for (const char* fact : {"notify::uri"})
    g_signal_connect_data(view, fact, G_CALLBACK(on_page_facts), new std::uint64_t(id),
                          [](gpointer p, GClosure*) { delete static_cast<std::uint64_t*>(p); }, GConnectFlags(0));
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), h);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), h);
  g_signal_connect(view, "create", G_CALLBACK(on_create), h);

  Popup p;
  p.owner = req.owner;
  p.window_label = req.window_label;
  p.url = req.url;
  p.window = window;
  p.body = body;
  p.view = view;
  p.destroyed = destroyed;
  if (deferred) p.deadline = Clock::now() + kPopupDecisionWait;
  if (req.mode == WindowAnswer::UnlessPlain && req.plain)
    p.fallback = [plain = req.plain, address = req.url] { plain(address); };
  p.count = req.count;
  p.agent_driven = req.opener_facts.agent_driven;
  p.blank = blank;
  p.name = name;
  p.app = req.opener_facts.name;
  POPUPS[id] = std::move(p);
  if (req.count) req.count(open_of(req.owner));
  if (!deferred) show_popup(app, id);
  // A hidden window is realized once the engine has taken the page's window features (it
  // reads the size from a realized window instead): shown later at the page's word, a window
  // the engine first meets then waits about half a second for its first frame there.
  else shell::post([id] {
    auto it = POPUPS.find(id);
    if (it != POPUPS.end() && !*it->second.destroyed) gtk_widget_realize(it->second.window);
  });
  if (!TICKING) {
    TICKING = true;
    g_timeout_add(kPopupTickMs, tick, nullptr);
  }
  return GTK_WIDGET(view);
}

void close_popups_of(const std::string& owner) {
  for (auto id : popups_of(owner)) close_popup(id);
}

}  // namespace kivo::browser::host
