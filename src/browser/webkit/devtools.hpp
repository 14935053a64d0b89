#pragma once
// The engine side of a tab's developer tools: the user agent its view asks with. Main thread.
#include <filesystem>
#include <optional>
#include <string>

namespace kivo::browser::host {

// Sets the user agent of the tab's view (the engine's own with none); a tab without a view
// is passed over. It applies from the view's next request on.
void set_user_agent(const std::string& id, const std::optional<std::string>& agent);

// The download folder the desktop declares (its user directory "DOWNLOAD"), if any.
std::optional<std::filesystem::path> user_download_dir();

}  // namespace kivo::browser::host
