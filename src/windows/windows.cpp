#include "windows/windows.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/quit.hpp"
#include "app/router.hpp"

namespace kivo::windows {
namespace {

// How far a window may reach past a monitor's top-left corner, and how much of it must
// remain inside the monitor's far edges, to count as on that monitor.
constexpr int kOnScreenSlack = 16;
constexpr int kOnScreenKeep = 64;

// Menu items that the interface handles; they reach the menu target as "menu".
constexpr std::array<std::string_view, 35> kForwarded = {
    "open_folder",      "new_file",          "new_file_in_project", "new_board",        "settings",
    "app_activity",     "shortcuts",         "feedback",            "check_updates",    "close_project",
    "split_right",      "stage_split_down",  "stage_close",         "stage_zoom",       "stage_swap_panel",
    "stage_equalize",   "stage_mode_fit",    "stage_mode_scroll",   "stage_mode_canvas", "stage_overview",
    "stage_focus_left", "stage_focus_right", "stage_focus_up",      "stage_focus_down", "stage_move_left",
    "stage_move_right", "stage_move_up",     "stage_move_down",     "app_boards",       "app_files",
    "app_git",          "app_pulls",         "app_terminal",        "app_browser",      "view_detach",
};

void window_quit_ready(shell::Invocation& call) {
  if (auto state = call.app ? call.app->try_state<quit::QuitState>() : nullptr) state->ready(call.window);
  call.responder->resolve(nullptr);
}

void window_flushed(shell::Invocation& call) {
  auto round = args::required<shell::Json>(call, "round");
  if (args::rejected(call, round)) return;
  // The JSON library would turn -1 or 1.5 into some unsigned number; only a round number
  // the back end could have sent is accepted.
  if (!round->is_number_unsigned()) {
    call.responder->reject(args::invalid(call.name, "round", "expected an unsigned integer"));
    return;
  }
  auto unsaved = args::required<std::vector<std::string>>(call, "unsaved");
  if (args::rejected(call, unsaved)) return;
  if (auto state = call.app ? call.app->try_state<quit::QuitState>() : nullptr)
    state->answer(call.window, round->get<std::uint64_t>(), std::move(*unsaved));
  call.responder->resolve(nullptr);
}

}  // namespace

bool handler(shell::Invocation& call) {
  if (call.name == "window_quit_ready") return window_quit_ready(call), true;
  if (call.name == "window_flushed") return window_flushed(call), true;
  return false;
}

void WindowState::focused(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase(recency_, label);
  recency_.insert(recency_.begin(), label);
}

void WindowState::forget(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase(recency_, label);
}

std::vector<std::string> WindowState::recency() const {
  std::lock_guard lock(mutex_);
  return recency_;
}

std::optional<std::string> front_window(shell::App& app) {
  if (auto state = app.try_state<WindowState>())
    for (const auto& label : state->recency())
      if (app.window(label)) return label;
  auto labels = app.window_labels();
  if (std::find(labels.begin(), labels.end(), "main") != labels.end()) return "main";
  if (labels.empty()) return std::nullopt;
  return *std::min_element(labels.begin(), labels.end());
}

std::optional<std::string> menu_target(shell::App& app) {
  for (const auto& label : app.window_labels())
    if (auto* w = app.window(label); w && w->is_focused()) return label;
  if (auto state = app.try_state<WindowState>())
    for (const auto& label : state->recency())
      if (app.window(label)) return label;
  return std::nullopt;
}

void ensure_on_screen(shell::App& app, shell::Window& window) {
  auto monitors = app.monitors();
  if (monitors.empty()) return;
  auto [x, y] = window.outer_position();
  for (const auto& m : monitors) {
    if (x >= m.x - kOnScreenSlack && y >= m.y - kOnScreenSlack && x < m.x + m.width - kOnScreenKeep &&
        y < m.y + m.height - kOnScreenKeep)
      return;
  }
  window.center();
}

Status install_menu(shell::App&) { return {}; }

void on_menu_event(shell::App& app, const std::string& id) {
  if (id == "quit") quit::request(app, quit::ExitApp{});
  if (std::find(kForwarded.begin(), kForwarded.end(), id) == kForwarded.end()) return;
  if (auto target = menu_target(app)) app.emit_to(*target, "menu", shell::Json(id));
}

}  // namespace kivo::windows
