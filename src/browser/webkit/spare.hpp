#pragma once
// Blank views kept ready in a window, their web processes already started, so that the next
// tab an agent opens there does not wait for the engine to launch a process: the new tab's
// view is made related to a spare (sharing its process) and the spare goes. Spares are made
// for tabs of one kind (a clean tab's fresh in-memory data, or the same container): one as an
// agent's tab starts loading when none is left. A spare lives
// only while its window does and ends when it has not been used for a while. Every function
// here runs on the GTK main thread.
#include <string>
#include <vector>

#include "browser/model/container.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkOverlay GtkOverlay;

namespace kivo::browser::host::spare {

// Makes a spare in the window's overlay once the main loop is next idle, beside a new tab
// whose load has just begun, unless one that serves tabs of `container`'s kind is still ready
// there; spares of another kind are replaced.
void alongside(const std::string& window, GtkOverlay* overlay, const model::Container& container);

// A new view for a tab of `container` in `window` on the spare's web process, with the
// given content manager (floating, as g_object_new gives it), or null when no spare
// fits. A clean tab's container takes over the spare's in-memory data, which nothing has used.
WebKitWebView* take(const std::string& window, const model::Container& container, WebKitUserContentManager* content);

// Ends the spares now, if there are any.
void drop();

}  // namespace kivo::browser::host::spare
