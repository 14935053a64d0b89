#pragma once
// The browser's engine side on the GTK main thread: one web context per container, and
// the registry of live tab views. Every function here runs on the main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/model/container.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace kivo::browser::webkit {

// The web context of a container: its website data (cookies in SQLite, storage, caches)
// under the container's directory, or in memory for an ephemeral one. Made on first use.
WebKitWebContext* context_for(const model::Container& container);
// A context of one view's own that keeps nothing on disk and is in no registry: what an
// ephemeral container's tab is made on. The handle keeps the context (and its data manager)
// alive; once it and the view are gone, so is everything the page kept.
std::shared_ptr<WebKitWebContext> private_context();
// Empties everything the view's own context keeps (cookies, storage, caches); `done` gets
// whether the engine managed it.
void clear_view_data(WebKitWebView* view, std::function<void(bool)> done);
// Forgets the container's context, so nothing holds its directory open any more.
void drop_context(const std::string& key);
// Gives the context made under `from` to the container `to`, which has none yet; false (and
// nothing moved) otherwise.
bool rename_context(const std::string& from, const std::string& to);
// Empties every kind of website data of the container's context and calls `done` when the
// engine has finished (true) or failed (false); with no context, `done(false)` at once.
void clear_context(const std::string& key, std::function<void(bool)> done);

// Live tab views by tab id. Tab hosting registers each view it creates.
void register_view(const std::string& tab, WebKitWebView* view);
void unregister_view(const std::string& tab);
WebKitWebView* view_of(const std::string& tab);
// The ids of every registered view, in the registry's order.
std::vector<std::string> registered_tabs();
// The ids of `ids` that have a live view, in order.
std::vector<std::string> live_tabs(const std::vector<std::string>& ids);

}  // namespace kivo::browser::webkit
