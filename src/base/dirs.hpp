#pragma once
// The per-user directories the application keeps its files in, named after the
// application identifier and following the XDG Base Directory rules. They are resolved
// at each call, so they follow a HOME changed at start (headless mode). Nothing here
// creates a directory or checks that it exists.
#include <filesystem>
#include <string>

#include "platform/expected.hpp"

namespace kivo::shell {
class App;
}

namespace kivo {

// {config base}/{identifier}, e.g. ~/.config/com.tarnwick.kivo.
// Error: "cannot resolve config dir: {}".
Result<std::filesystem::path> config_dir(const shell::App& app);
Result<std::filesystem::path> config_dir(const std::string& identifier);

// {data base}/{identifier}, e.g. ~/.local/share/com.tarnwick.kivo.
// Error: "cannot resolve data dir: {}".
Result<std::filesystem::path> data_dir(const shell::App& app);
Result<std::filesystem::path> data_dir(const std::string& identifier);

namespace dirs {

// The user's home: HOME when it is a non-empty value, else the password database's entry.
Result<std::filesystem::path> home();
// XDG_CONFIG_HOME when absolute, else {home}/.config.
Result<std::filesystem::path> config_base();
// XDG_DATA_HOME when absolute, else {home}/.local/share (also the local data base here).
Result<std::filesystem::path> data_base();
// XDG_CACHE_HOME when absolute, else {home}/.cache.
Result<std::filesystem::path> cache_base();

}  // namespace dirs

}  // namespace kivo
