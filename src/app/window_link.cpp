#include "app/window_link.hpp"

#include <memory>
#include <utility>

#include "app/quit.hpp"
#include "control/control.hpp"
#include "updates/updates.hpp"

namespace kivo {
namespace {

// The scheduler's wake-up arrives with the update checker; until then only the interface
// hears about the pick.
template <typename S>
void wake_updates(S& state) {
  if constexpr (requires { state.wake(); }) state.wake();
}

}  // namespace

windows::Hooks window_hooks() {
  windows::Hooks hooks;
  hooks.quit_ready = [](shell::App& app, const std::string& window) {
    if (auto state = app.try_state<quit::QuitState>()) state->ready(window);
  };
  hooks.flushed = [](shell::App& app, const std::string& window, std::uint64_t round,
                     std::vector<std::string> unsaved) {
    if (auto state = app.try_state<quit::QuitState>()) state->answer(window, round, std::move(unsaved));
  };
  hooks.menu["quit"] = [](shell::App& app) { quit::request(app, quit::ExitApp{}); };
  hooks.menu["agents_pause"] = [](shell::App& app) {
    if (app.try_state<control::ControlState>()) control::toggle_pause_from_menu(app);
  };
  hooks.menu["check_updates"] = [](shell::App& app) {
    if (auto updates = app.try_state<updates::UpdatesState>()) wake_updates(*updates);
  };
  hooks.pause_mark = [](shell::App& app, std::function<void(bool)> set_checked) {
    // A second installation keeps the first menu's mark.
    if (app.try_state<control::PauseMenu>()) return;
    auto pause_menu = std::make_shared<control::PauseMenu>();
    pause_menu->set_checked = std::move(set_checked);
    app.manage(pause_menu);
  };
  return hooks;
}

}  // namespace kivo
