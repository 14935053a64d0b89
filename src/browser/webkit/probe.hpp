#pragma once
// What the engine tells about live tab views for the memory report and for sleeping: their
// probes, their serialised history, their address now. Main thread only.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser.hpp"

namespace kivo::browser::host {

// A (tab id, probe) pair for every registered view, in the registry's order.
std::vector<std::pair<std::string, Probe>> probe_all();
// The view's session state (its back and forward list) as the engine serialises it; none
// without a view.
std::optional<std::string> capture_state(const std::string& id);
// The view's current address ("" when it has none); none without a view.
std::optional<std::string> view_url(const std::string& id);

}  // namespace kivo::browser::host
