#include "windows/windows.hpp"

namespace kivo::windows {

bool handler(shell::Invocation&) { return false; }

std::optional<std::string> front_window(shell::App& app) {
  auto labels = app.window_labels();
  for (const auto& l : labels)
    if (l == "main") return l;
  if (labels.empty()) return std::nullopt;
  return *std::min_element(labels.begin(), labels.end());
}

void ensure_on_screen(shell::Window&) {}

}  // namespace kivo::windows
