/*
 * Puts text on GTK's CLIPBOARD selection, leaving the primary one alone.
 */
#include "platform/shell/clipboard.hpp"

#include <gtk/gtk.h>

namespace kivo::shell {

bool set_clipboard_text(const std::string& text) {
  auto* display = gdk_display_get_default();
  if (!display) return false;
  auto* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return false;
  // With the byte length given, GTK need not stop at the first NUL.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_store(clipboard);
  return true;
}

}  // namespace kivo::shell
