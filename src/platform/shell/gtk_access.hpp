#pragma once
// Native handles of a shell window, for the few areas that place their own widgets over
// the interface (browser tabs, web apps). Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/shell.hpp"

namespace kivo::shell::gtk {

GtkWindow* toplevel(Window& window);
// The overlay that holds the interface view as its main child.
GtkOverlay* overlay(Window& window);
WebKitWebView* view(Window& window);
// The web context of the interface views (where the app scheme lives).
WebKitWebContext* web_context(App& app);

}  // namespace kivo::shell::gtk
