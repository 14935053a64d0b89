#pragma once
// Application updates: checks, downloads, installs and the update command group.
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/shell/shell.hpp"

namespace kivo::updates {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

// Reads the update preferences and starts the update scheduler.
void install(shell::App& app);

// The update status as JSON, or nothing while the updater is not loaded (it is not built
// yet, so it never is).
inline std::optional<nlohmann::json> status_json(shell::App&) { return std::nullopt; }
// Runs one update check and records its outcome in the update status.
inline void check(shell::App&) {}
// The number of terminals running a program.
inline std::size_t busy_terminals(shell::App&) { return 0; }
// Whether a downloaded update waits to be installed.
inline bool update_ready(shell::App&) { return false; }
// Installs the downloaded update in a background task.
inline void headless_action(shell::App&) {}

// The updater's state; the exit sequence asks only whether a downloaded update waits.
struct UpdatesState {
  bool install_waiting() const { return false; }
};

// Installs the downloaded update, starting the application again only with `relaunch`.
inline Status install_now(shell::App&, bool relaunch) { return {}; }

}  // namespace kivo::updates
