#include "browser/webkit/probe.hpp"

#include <webkit2/webkit2.h>

#include "browser/webkit/host.hpp"
#include "platform/glib.hpp"

namespace kivo::browser::host {

std::vector<std::pair<std::string, MediaProbe>> probe(const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, MediaProbe>> out;
  for (const auto& id : ids) {
    auto* view = webkit::view_of(id);
    if (!view) continue;
    MediaProbe p;
    p.audio = webkit_web_view_is_playing_audio(view);
    p.camera = static_cast<int>(webkit_web_view_get_camera_capture_state(view));
    p.microphone = static_cast<int>(webkit_web_view_get_microphone_capture_state(view));
    // A shared screen counts as a capture too: the page is in a call.
    if (p.camera == 0 && webkit_web_view_get_display_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE)
      p.camera = static_cast<int>(webkit_web_view_get_display_capture_state(view));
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
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", data ? size : 0);
}

std::optional<std::string> view_url(const std::string& id) {
  auto* view = webkit::view_of(id);
  if (!view) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(view);
  return std::string(uri ? uri : "");
}

}  // namespace kivo::browser::host
