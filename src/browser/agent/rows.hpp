#pragma once
// What agents are shown of tabs and profiles: rows of the tab list, the state of one tab,
// the short page report after a load, and the profile rows. A session the user does not
// share with agents shows its addresses and titles as the hidden text.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"

namespace kivo::browser::agent {

// The zoom factor as a whole percentage (halves away from zero), a JSON number; null when
// the product is not finite.
nlohmann::json zoom_percent(double zoom);

nlohmann::json tab_row(const model::TabInfo& tab, bool shared, const std::vector<Popup>& popups);
// The rows of every open tab, in the browser's order, each hidden as its session is shared.
nlohmann::json tab_rows(shell::App& app);
// The rows of the memory report the memory saver last kept, by tab id (a later row of the
// same id wins); empty when none is kept. Takes the state lock only to copy.
std::map<std::string, memory::TabRow, std::less<>> memory_of_tabs(shell::App& app);
// A tab row with the measured figures added: `memoryMb` when the memory row has a footprint,
// `keptAwake` when it has a reason; a sleeping tab's row (and a row without figures) unchanged.
nlohmann::json with_memory(nlohmann::json row, const std::optional<memory::TabRow>& measured);
// The "state" answer of one tab (a page call asks the page what has the focus).
nlohmann::json tab_state(shell::App& app, const std::string& tab);
// {url, title, loading} of the tab; `url` falls back to `fallback` when the tab is gone.
nlohmann::json page_state(shell::App& app, const std::string& tab, const std::optional<std::string>& fallback);
std::optional<std::string> no_history(std::string_view op, bool can_go_back, bool can_go_forward);
nlohmann::json capabilities();
// Reads the tab up to 20 times, 50 ms apart, while it exists and has no title yet.
void settle_title(shell::App& app, const std::string& tab);

// A profile's row {color, default, id, name}, or the no-profile refusal.
Result<nlohmann::json> profile_row(shell::App& app, const std::string& id);
// The profile whose history an action reads: the given one (it must exist), else the default.
Result<std::string> history_profile_of(shell::App& app, const std::optional<std::string>& id);
// {profiles, default, sessions} of the `profiles` action.
nlohmann::json profiles_answer(shell::App& app);

}  // namespace kivo::browser::agent
