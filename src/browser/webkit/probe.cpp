/*
 * Looks each tab's view up by id at the moment of the call and hands results back as values, so a
 * caller never holds a pointer into a view that may go away.
 */
#include "browser/webkit/probe.hpp"

#include <webkit2/webkit2.h>

#include "browser/webkit/host.hpp"
#include "browser/webkit/pages.hpp"
#include "platform/glib.hpp"

namespace kivo::browser::host {

std::vector<std::pair<std::string, Probe>> probe_all() {
  // The ids first, then each view looked up again: a view may go away between the two.
  auto ids = webkit::registered_tabs();
  std::vector<std::pair<std::string, Probe>> out;
  for (const auto& id : ids) {
    // An id whose view has gone is skipped, so the result can be shorter than the list of ids.
    if (!webkit::view_of(id)) continue;
    Probe p;
    p.devtools = inspector_open(id);
    out.emplace_back(id, p);
  }
  return out;
}

std::optional<std::string> capture_state(const std::string& id) {
  auto* view = webkit::view_of(id);
  if (!view) return std::nullopt;
  glib::Owned<WebKitWebViewSessionState, webkit_web_view_session_state_unref> session(
      webkit_web_view_get_session_state(view));
  if (!session) return std::nullopt;
  glib::BytesPtr bytes(webkit_web_view_session_state_serialize(session.get()));
  if (!bytes) return std::nullopt;
  gsize size = 0;
  // GLib answers null for zero-length bytes, and a string can't be built from null: empty data
  // gives an empty string, not none.
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", data ? size : 0);
}

std::optional<std::string> view_url(const std::string& id) {
  auto* view = webkit::view_of(id);
  if (!view) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(view);
  // Copied because the engine owns the text; a save takes "" as a live tab and falls back to the
  // entry's own address.
  return std::string(uri ? uri : "");
}

}  // namespace kivo::browser::host
