#pragma once
// What the engine tells about live tab views for sleeping and the memory report: their
// media, their serialised history, their address now. Main thread only.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser.hpp"

namespace kivo::browser::host {

// The media state of every live view among `ids`, in order.
std::vector<std::pair<std::string, MediaProbe>> probe(const std::vector<std::string>& ids);
// The view's session state (its back and forward list) as the engine serialises it; none
// without a view.
std::optional<std::string> capture_state(const std::string& id);
// The view's current address ("" when it has none); none without a view.
std::optional<std::string> view_url(const std::string& id);

}  // namespace kivo::browser::host
