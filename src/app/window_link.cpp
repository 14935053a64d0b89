#include "app/window_link.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "app/quit.hpp"
#include "control/control.hpp"
#include "platform/runtime/runtime.hpp"
#include "updates/updates.hpp"

namespace kivo {
namespace {

// The scheduler's wake-up arrives with the update checker; until then only the interface
// hears about the pick.
template <typename S>
void wake_updates(S& state) {
  if constexpr (requires { state.wake(); }) state.wake();
}

// The start allocates and frees more than the program keeps (the interface's files
// decompressed for the page, the first answers built and sent, the threads' first work), and
// the C library keeps what was freed in its heaps, one per thread that allocated. Once the first
// window is up and the boot's first background answers are out, what lies free is handed back
// to the kernel, once: later work allocates again as it needs.
constexpr std::chrono::milliseconds kStartSettled{1000};

void release_start_memory() {
  static std::atomic<bool> released{false};
  if (released.exchange(true)) return;
  runtime::after(kStartSettled, [] { runtime::spawn_blocking([] { ::malloc_trim(0); }); });
}

}  // namespace

windows::Hooks window_hooks() {
  windows::Hooks hooks;
  hooks.quit_ready = [](shell::App& app, const std::string& window) {
    if (auto state = app.try_state<quit::QuitState>()) state->ready(window);
    release_start_memory();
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
