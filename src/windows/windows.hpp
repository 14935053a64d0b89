#pragma once
// Windows and the application menu: the window command group.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::windows {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise.
bool handler(shell::Invocation& call);

// Window bookkeeping shared by the window commands and the hooks.
class WindowState {
 public:
  // The window gained the focus: its label moves to the front of the recency list.
  void focused(const std::string& label);
  // The window is gone.
  void forget(const std::string& label);
  // Labels, most recently focused first, each once.
  std::vector<std::string> recency() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> recency_;
};

// The label of the window to bring forward, or none when no window is open (main thread).
std::optional<std::string> front_window(shell::App& app);

// The window that menu commands address: the focused window, else the most recently
// focused open one, else none (main thread).
std::optional<std::string> menu_target(shell::App& app);

// Centres a window whose position lies on no monitor (main thread).
void ensure_on_screen(shell::App& app, shell::Window& window);

// Builds and installs the application menu.
Status install_menu(shell::App& app);

// Runs a picked menu item: "quit" starts a quit round; the items the interface handles go
// to the menu target as the event "menu".
void on_menu_event(shell::App& app, const std::string& id);

}  // namespace kivo::windows
