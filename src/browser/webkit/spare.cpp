#include "browser/webkit/spare.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <utility>

#include "browser/webkit/host.hpp"
#include "platform/glib.hpp"

namespace kivo::browser::host::spare {
namespace {

// A spare nobody took in this long goes: it holds a web process's memory.
constexpr guint kUnusedSeconds = 120;

struct Spare {
  std::string window;
  // The container whose context the spare lives in. For a clean tab's kind this is a key of
  // the spare's own, handed to the tab's container when it is taken.
  std::string key;
  bool fresh = false;  // a fresh in-memory context, for clean tabs
  WebKitWebView* view = nullptr;
  bool lost = false;  // its process ended
  guint timer = 0;
};

std::optional<Spare>& current() {
  static auto* s = new std::optional<Spare>();
  return *s;
}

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
  g_signal_handlers_disconnect_matched(view.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &current());
  gtk_widget_destroy(GTK_WIDGET(view.get()));
  if (s.fresh && !context_taken) webkit::drop_context(s.key);
}

gboolean on_unused(gpointer) {
  auto& s = current();
  if (s) {
    s->timer = 0;  // this source ends as we return
    Spare gone = std::move(*s);
    s.reset();
    release(gone, false);
  }
  return G_SOURCE_REMOVE;
}

// Its window is going: the spare goes with it.
void on_spare_destroyed(WebKitWebView* view, gpointer) {
  auto& s = current();
  if (!s || s->view != view) return;
  Spare gone = std::move(*s);
  s.reset();
  release(gone, false);
}

// Its process ended: nothing is left to hand on. The view goes once the engine's signal is over.
void on_spare_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  auto& s = current();
  if (!s || s->view != view) return;
  s->lost = true;
  if (s->timer) g_source_remove(s->timer);
  s->timer = g_idle_add(on_unused, nullptr);
}

void make(const std::string& window, GtkOverlay* overlay, const model::Container& container) {
  drop();
  Spare s;
  s.window = window;
  s.fresh = container.ephemeral;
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
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_spare_process_gone), &current());
  // Its window's overlay holds it hidden, so that it goes when the window does.
  g_signal_connect(s.view, "destroy", G_CALLBACK(on_spare_destroyed), &current());
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(s.view));
  gtk_widget_set_no_show_all(GTK_WIDGET(s.view), TRUE);
  gtk_widget_hide(GTK_WIDGET(s.view));
  s.timer = g_timeout_add_seconds(kUnusedSeconds, on_unused, nullptr);
  // A blank page starts the process (and the network side of its context) and keeps nothing.
  webkit_web_view_load_uri(s.view, "about:blank");
  current() = std::move(s);
}

struct After {
  std::string window;
  GtkOverlay* overlay = nullptr;  // weak: cleared if the overlay goes first
  model::Container container;
};

gboolean on_soon(gpointer data) {
  auto* after = static_cast<After*>(data);
  if (after->overlay) make(after->window, after->overlay, after->container);
  return G_SOURCE_REMOVE;
}

void forget_after(gpointer data) {
  auto* after = static_cast<After*>(data);
  if (after->overlay) g_object_remove_weak_pointer(G_OBJECT(after->overlay), reinterpret_cast<gpointer*>(&after->overlay));
  delete after;
}

}  // namespace

void alongside(const std::string& window, GtkOverlay* overlay, const model::Container& container) {
  auto* after = new After{window, overlay, container};
  g_object_add_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&after->overlay));
  // Once the new tab's own load has been handed to the engine: the two processes start side by
  // side, so the spare is up by the time the agent's next tab asks for one.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_soon, after, forget_after);
}

WebKitWebView* take(const std::string& window, const model::Container& container, WebKitUserContentManager* content) {
  auto& s = current();
  // Its blank page may still be loading: the new view shares the process all the same.
  if (!s || s->lost || s->window != window) return nullptr;
  if (container.ephemeral ? !s->fresh : (s->fresh || s->key != container.key)) return nullptr;
  // A spare whose data was cleared or dropped since it was made serves nobody.
  const bool current_data = s->fresh ? webkit::rename_context(s->key, container.key)
                                     : webkit_web_view_get_context(s->view) == webkit::context_for(container);
  if (!current_data) {
    drop();
    return nullptr;
  }
  // Its own settings, as any tab's: a related view would otherwise share the spare's.
  auto settings = glib::GPtr<WebKitSettings>::adopt(webkit_settings_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", s->view, "settings", settings.get(),
                                            "user-content-manager", content, nullptr));
  Spare used = std::move(*s);
  s.reset();
  release(used, true);
  return view;
}

void drop() {
  auto& s = current();
  if (!s) return;
  Spare gone = std::move(*s);
  s.reset();
  release(gone, false);
}

}  // namespace kivo::browser::host::spare
