#pragma once
// Sleeping tabs: the view goes (its history saved), the tab stays listed, and it wakes where
// it was. Also what keeps a tab awake, and the commands of the memory panel.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "browser/model/lifecycle.hpp"

namespace kivo::browser {

// The facts about one tab that decide whether it may sleep now (lock held).
protect::Signals protect_signals(const Inner& in, const TabRec& rec, std::uint64_t now, const AwakePrefs& prefs);

namespace sleep {

inline constexpr const char* kStaysAwake = "this tab stays awake: ";

// The clock the memory saver judges times by: the wall clock, moved on in a headless run
// by the test actions so that "a minute later" needs no minute.
std::uint64_t clock_now();
void advance_clock(std::uint64_t ms);

// Who asks for a tab's sleep. An agent's own recent use of the tab keeps it awake for the
// memory saver, not against the agent's request: asking an agent, the refusal reads the tab
// as if no agent had used it, so a reason further down (the user keeps it awake, unsent
// text, ...) is not hidden behind the agent's mark, which the agent's request itself sets.
enum class Asker { User, Agent };
// Why the tab must stay awake when asked to sleep, or none.
std::optional<std::string> sleep_refusal(shell::App& app, const std::string& id, Asker asker = Asker::User);
// Sleeping on request: {"asleep": id, "freed": bytes}.
Result<nlohmann::json> sleep_now(shell::App& app, const std::string& id, Asker asker = Asker::User);
// Saves the tab's state, destroys its view and marks it asleep; answers the bytes freed. A tab
// still waking is refused; a discard of the tab under way is waited for. A tab shown meanwhile
// stays awake, unless `restarting`: then its place is kept for the wake.
Result<std::uint64_t> discard_tab(shell::App& app, const std::string& id, bool restarting = false);
// Builds the tab's view again from its saved history; joins a wake under way.
Status wake_tab(shell::App& app, const std::string& id);
// Wakes the tab when it sleeps and waits (at most 30 s) for its page.
Status ensure_awake(shell::App& app, const std::string& id);
// Keeps a show request for a sleeping tab (and wakes it when it is to be seen); false when
// the tab is awake and the caller shows it itself.
bool show_while_asleep(shell::App& app, const std::string& id, PendingShow show, bool leaves_screen);
// Restarting: a discard and a wake at once.
Result<std::uint64_t> recycle_tab(shell::App& app, const std::string& id);

// The tab-lifecycle commands: sleep, wake, restart, pin, keep awake, the memory report.
void commands(shell::CommandTable& table);

}  // namespace sleep
}  // namespace kivo::browser
