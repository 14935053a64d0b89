// The engine side of a tab's developer tools.
#include "browser/webkit/devtools.hpp"

#include <webkit2/webkit2.h>

#include "browser/webkit/host.hpp"

namespace kivo::browser::host {

void set_user_agent(const std::string& id, const std::optional<std::string>& agent) {
  auto* view = webkit::view_of(id);
  if (!view) return;
  // The settings belong to this view alone, so no other tab changes with it.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_user_agent(settings, agent ? agent->c_str() : nullptr);
}

std::optional<std::filesystem::path> user_download_dir() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return std::filesystem::path(dir);
  return std::nullopt;
}

}  // namespace kivo::browser::host
