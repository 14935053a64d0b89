// Native file drops onto a window's view.
#include "platform/shell/internal.hpp"
#include "platform/glib.hpp"

namespace kivo::shell::impl {
namespace {

// The engine asks for the dragged data while a drag moves over the view and again at the
// drop; each time the file paths it carries are handed to the window hook, so the latest
// native drop onto the window is known by the time the page asks for its paths. The page
// itself only ever sees names and sizes.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
  auto* w = static_cast<WindowImpl*>(user);
  auto* app = app_of(w->view_);
  if (!app || !data) return;
  glib::Owned<gchar*, g_strfreev> uris(gtk_selection_data_get_uris(data));
  if (!uris) return;
  Json paths = Json::array();
  for (gchar** u = uris.get(); *u; ++u)
    if (glib::Str file{g_filename_from_uri(*u, nullptr, nullptr)}) paths.push_back(std::string(file.get()));
  if (paths.empty()) return;
  WindowEvent ev{WindowEventKind::DragDrop, Json{{"paths", std::move(paths)}}};
  app->window_event(w->label(), ev);
}

}  // namespace

void watch_drops(WindowImpl& window) {
  g_signal_connect(window.view_, "drag-data-received", G_CALLBACK(on_drag_data_received), &window);
}

}  // namespace kivo::shell::impl
