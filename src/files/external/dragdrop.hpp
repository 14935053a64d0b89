#pragma once
// Files dropped onto windows, and the navigation guard of every application view.
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo::dragdrop {

// What was dropped onto each window, behind one lock.
struct DropGrants {
  // Forgets everything dropped onto a window that is going away.
  void release_window(const std::string& label) {}
};

// Offered every navigation of every application view; false cancels it.
bool nav_guard(shell::App& app, const std::string& window, const std::string& uri);

}  // namespace kivo::dragdrop
