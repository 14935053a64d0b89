#include "browser/webkit/spare.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "browser/webkit/host.hpp"
#include "platform/glib.hpp"

namespace kivo::browser::host::spare {
namespace {

// A spare nobody took in this long goes: it holds a web process's memory.
constexpr guint kUnusedSeconds = 120;
// An agent that has just connected opens its first tabs in a row: two are kept ready for it.
constexpr std::size_t kMostSpares = 2;

struct Spare {
  std::string window;
  // The container whose context the spare lives in. For a clean tab's kind this is a key of
  // the spare's own, handed to the tab's container when it is taken.
  std::string key;
  bool fresh = false;  // a fresh in-memory context, for clean tabs
  // The tabs' container it was made for, folders and all: the second spare of its kind is made
  // for the same one.
  model::Container kind;
  WebKitWebView* view = nullptr;
  bool lost = false;  // its process ended
  guint timer = 0;
};

// The spares, oldest first: all of one kind in one window.
std::vector<Spare>& spares() {
  static auto* s = new std::vector<Spare>();
  return *s;
}

// The signals' and timers' tag of the spares' handlers.
gpointer tag() { return &spares(); }

unsigned next_number() {
  static unsigned n = 0;
  return ++n;
}

// Lets go of the spare's view; its context goes with it unless a tab took it over.
void release(Spare& s, bool context_taken) {
  if (s.timer) g_source_remove(s.timer);
  s.timer = 0;
  // The handle holds the spare's own reference until the view is destroyed.
  auto view = glib::GPtr<WebKitWebView>::adopt(std::exchange(s.view, nullptr));
  g_signal_handlers_disconnect_matched(view.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, tag());
  gtk_widget_destroy(GTK_WIDGET(view.get()));
  if (s.fresh && !context_taken) webkit::drop_context(s.key);
}

// Takes the spare of `view` out of the list, or nothing.
std::optional<Spare> take_out(WebKitWebView* view) {
  auto& all = spares();
  auto it = std::find_if(all.begin(), all.end(), [view](const Spare& s) { return s.view == view; });
  if (it == all.end()) return std::nullopt;
  Spare out = std::move(*it);
  all.erase(it);
  return out;
}

// Ends the spare of `view`; `in_its_timer` when called from the spare's own source, which
// ends as it returns.
void end_spare(WebKitWebView* view, bool in_its_timer = false) {
  if (auto gone = take_out(view)) {
    if (in_its_timer) gone->timer = 0;
    release(*gone, false);
  }
}

gboolean on_unused(gpointer view) {
  end_spare(static_cast<WebKitWebView*>(view), true);
  return G_SOURCE_REMOVE;
}

// Its window is going: the spare goes with it.
void on_spare_destroyed(WebKitWebView* view, gpointer) {
  end_spare(view);
}

// Its process ended: nothing is left to hand on. The view goes once the engine's signal is over.
void on_spare_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  for (auto& s : spares())
    if (s.view == view) {
      s.lost = true;
      if (s.timer) g_source_remove(s.timer);
      s.timer = g_idle_add(on_unused, view);
    }
}

// Whether the spare serves tabs of `container`'s kind in `window`.
bool serves(const Spare& s, const std::string& window, const model::Container& container) {
  if (s.lost || s.window != window) return false;
  return container.ephemeral ? s.fresh : (!s.fresh && s.key == container.key);
}

std::size_t serving(const std::string& window, const model::Container& container) {
  return std::count_if(spares().begin(), spares().end(),
                       [&](const Spare& s) { return serves(s, window, container); });
}

void make(const std::string& window, GtkOverlay* overlay, const model::Container& container);

struct After {
  std::string window;
  GtkOverlay* overlay = nullptr;  // weak: cleared if the overlay goes first
  model::Container container;
};

After* after_for(const std::string& window, GtkOverlay* overlay, const model::Container& container) {
  auto* after = new After{window, overlay, container};
  g_object_add_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&after->overlay));
  return after;
}

gboolean on_soon(gpointer data) {
  auto* after = static_cast<After*>(data);
  // Made for the kind the tab just opened; one still ready for it is enough.
  if (after->overlay && serving(after->window, after->container) == 0)
    make(after->window, after->overlay, after->container);
  return G_SOURCE_REMOVE;
}

void forget_after(gpointer data) {
  auto* after = static_cast<After*>(data);
  if (after->overlay) g_object_remove_weak_pointer(G_OBJECT(after->overlay), reinterpret_cast<gpointer*>(&after->overlay));
  delete after;
}

void make(const std::string& window, GtkOverlay* overlay, const model::Container& container) {
  // Spares of another kind or window serve nobody now: the newest kind replaces them.
  auto& all = spares();
  for (std::size_t i = all.size(); i-- > 0;)
    if (!serves(all[i], window, container)) end_spare(all[i].view);
  while (all.size() >= kMostSpares) end_spare(all.front().view);
  Spare s;
  s.window = window;
  s.fresh = container.ephemeral;
  s.kind = container;
  model::Container home = container;
  if (s.fresh) {
    home = model::Container{};
    home.key = "spare:" + std::to_string(next_number());
    home.ephemeral = true;
  }
  s.key = home.key;
  WebKitWebContext* context = webkit::context_for(home);
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_ref_sink(s.view);
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_spare_process_gone), tag());
  // Its window's overlay holds it hidden, so that it goes when the window does.
  g_signal_connect(s.view, "destroy", G_CALLBACK(on_spare_destroyed), tag());
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(s.view));
  gtk_widget_set_no_show_all(GTK_WIDGET(s.view), TRUE);
  gtk_widget_hide(GTK_WIDGET(s.view));
  s.timer = g_timeout_add_seconds(kUnusedSeconds, on_unused, s.view);
  // A blank page starts the process (and the network side of its context) and keeps nothing.
  webkit_web_view_load_uri(s.view, "about:blank");
  all.push_back(std::move(s));
}

}  // namespace

void alongside(const std::string& window, GtkOverlay* overlay, const model::Container& container) {
  // Once the new tab's own load has been handed to the engine: the two processes start side by
  // side, so the spare is up by the time the agent's next tab asks for one.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_soon, after_for(window, overlay, container), forget_after);
}

WebKitWebView* take(const std::string& window, const model::Container& container, WebKitUserContentManager* content) {
  auto& all = spares();
  // The oldest first: its process is the likeliest to be up. Its blank page may still be
  // loading: the new view shares the process all the same.
  auto it = std::find_if(all.begin(), all.end(), [&](const Spare& s) { return serves(s, window, container); });
  if (it == all.end()) return nullptr;
  // A spare whose data was cleared or dropped since it was made serves nobody.
  const bool current_data = it->fresh ? webkit::rename_context(it->key, container.key)
                                      : webkit_web_view_get_context(it->view) == webkit::context_for(container);
  if (!current_data) {
    drop();
    return nullptr;
  }
  // Its own settings, as any tab's: a related view would otherwise share the spare's.
  auto settings = glib::GPtr<WebKitSettings>::adopt(webkit_settings_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", it->view, "settings", settings.get(),
                                            "user-content-manager", content, nullptr));
  Spare used = std::move(*it);
  all.erase(it);
  release(used, true);
  return view;
}

void drop() {
  auto& all = spares();
  while (!all.empty()) end_spare(all.back().view);
}

}  // namespace kivo::browser::host::spare
