#pragma once
// Windows and the application menu: the window registry, window creation, the window
// command group and the one application menu.
//
// Threads: every function here may be called from any thread; window work goes to the
// GTK main thread through the shell and is waited for, so callers must hold no lock that
// the main thread may take.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/shell/menu.hpp"
#include "platform/shell/places.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::windows {

using Json = nlohmann::json;

inline constexpr const char* kTitle = "kivo";
inline constexpr const char* kPage = "index.html";
// The size every new window opens with, and the least it may be resized to, in logical
// pixels: below that the stage cannot show one view beside its panel.
inline constexpr double kWidth = 1280, kHeight = 820;
inline constexpr double kMinWidth = 640, kMinHeight = 480;
// Each new window opens this far right of and below the focused one, so both stay visible.
inline constexpr double kCascade = 28;

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise.
bool handler(shell::Invocation& call);
// The group's commands.
const shell::CommandTable& commands();

// Window bookkeeping shared by the window commands and the hooks. The two locks are never
// held together, nor across a call into the shell.
class WindowState {
 public:
  // The window gained the focus: its label moves to the front of the focus order.
  void focused(const std::string& label);
  // The window is gone (its start-up payload stays).
  void forget(const std::string& label);
  // Labels, most recently focused first, each once; may name windows just gone.
  std::vector<std::string> recency() const;

  // Start-up payloads waiting for their window.
  void put_init(const std::string& label, Json value);
  std::optional<Json> take_init(const std::string& label);

  // One draw of the counter behind generated labels.
  std::uint64_t next_serial() { return serial_.fetch_add(1); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> recency_;
  std::mutex init_mutex_;
  std::map<std::string, Json> pending_init_;
  std::atomic<std::uint64_t> serial_{0};
};

// The options of one new window; every key optional, null counting as absent.
struct NewWindowOptions {
  std::optional<std::string> label;
  std::optional<Json> init;
  std::optional<double> x, y;  // logical pixels; used only together
  std::optional<bool> focus;   // absent means true
  // Reads the options object; a value of the wrong type fails with the JSON reader's
  // message. A null or missing object counts as every option absent.
  static Result<NewWindowOptions> from_json(const Json& value);
};

// 1..64 bytes of ASCII letters, digits, "-" and "_", never "_closed".
bool valid_label(std::string_view label);

// Creates an application window and answers its label. Failures: "invalid window label:
// {}", "window {} already exists", "cannot create window: {}".
Result<std::string> create_window(shell::App& app, const NewWindowOptions& options);

// Hands the window its start-up payload once.
std::optional<Json> window_init(shell::App& app, const std::string& label);

// The open window that reports having the keyboard focus.
std::optional<std::string> focused_window(shell::App& app);

// The label of the window the user used last, else "main", else the smallest open label;
// none when no window is open.
std::optional<std::string> front_window(shell::App& app);

// The window that menu actions address: the focused window, else the front window.
std::optional<std::string> menu_target(shell::App& app);

// Where a window opened from a focused one goes, in logical pixels: the focused window's
// outer position (physical pixels) divided by its scale factor, plus the cascade step.
std::pair<double, double> cascade_from(std::pair<int, int> outer, double scale);

// Centres a window whose position lies on no monitor (main thread).
void ensure_on_screen(shell::App& app, shell::Window& window);
// The on-screen rule on its own: the top-left corner (physical pixels) lies on a monitor.
bool on_some_monitor(int x, int y, const std::vector<shell::Monitor>& monitors);

// The command bodies.
nlohmann::ordered_json window_list(shell::App& app);
Status window_focus(shell::App& app, const std::string& label);
Status window_close(shell::App& app, const std::string& label);
Result<bool> window_fullscreen(shell::App& app, const std::string& label, std::optional<bool> on);
Status window_send(shell::App& app, const std::string& label, const nlohmann::ordered_json& payload);

// The screen frame of a window in logical pixels.
struct WindowFrame {
  std::string label;
  double x, y, width, height;
};
std::vector<WindowFrame> frames_window_at(shell::App& app);
// The window under a screen point other than the caller, the most recently focused first.
std::optional<std::string> window_at(shell::App& app, const std::string& caller, double x, double y);
// The choice of window_at over given frames and focus order (pure).
std::optional<std::string> pick_window_at(const std::vector<WindowFrame>& frames, const std::string& caller,
                                          double x, double y, const std::vector<std::string>& focus_order);

// ---------------------------------------------------------------------------------------
// The application menu.

// The built menu.
struct AppMenu {
  shell::MenuPtr menu;
};
// The three stage-mode check items, in the order fit, scroll, canvas.
struct StageModeMenu {
  std::mutex mutex;
  std::vector<shell::MenuItemPtr> items;
};

// The ids the interface handles; a pick of one reaches the menu target as "menu".
bool forwarded(std::string_view id);

// What other areas answer for this one: the quit handshake, the menu picks they own and the
// pause item's check mark. The app hands them over with the menu's installation, so this
// area needs none of those areas' headers.
struct Hooks {
  std::function<void(shell::App&, const std::string& window)> quit_ready;
  std::function<void(shell::App&, const std::string& window, std::uint64_t round, std::vector<std::string> unsaved)>
      flushed;
  // Menu ids answered by another area (quit, the agents' pause, the update check).
  std::map<std::string, std::function<void(shell::App&)>, std::less<>> menu;
  // Receives the setter of the "Pause All Agents" mark once the menu exists.
  std::function<void(shell::App&, std::function<void(bool)>)> pause_mark;
};

// Registers `hooks` (the menu's picks and the pause mark need them, and so does every window
// from the first one on), then builds the menu and registers AppMenu and StageModeMenu; hands
// the pause mark to its hook. The hooks stay registered when the menu cannot be built.
Status install_menu(shell::App& app, Hooks hooks);

// Routes one pick: quit, new window, the pause and the update check run here; the ids the
// interface handles go to the menu target as the event "menu".
void on_menu_event(shell::App& app, const std::string& id);

// The menu as a flat list of {section, id, label, checked}, in menu order.
nlohmann::ordered_json app_menu_items(shell::App& app);
void app_menu_pick(shell::App& app, const std::string& id);
// Sets the stage-mode marks from a mode name ("fit", "scroll", "canvas"); others do nothing.
void window_stage_mode(shell::App& app, const std::string& mode);
// Checks the stage-mode item with `id` and unchecks the other two.
void check_stage_mode(shell::App& app, const std::string& id);

}  // namespace kivo::windows
