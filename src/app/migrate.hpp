#pragma once
// One-time move of the per-user directories kept under the application's previous
// identifier to the current one.
#include <string>

namespace kivo::migrate {

// The identifier the application used before.
inline constexpr const char* kOldIdentifier = "com.kivo.desktop";

// For each XDG base (cache, configuration, data; each visited once) renames
// "{old}" to "{current}" and "{old}.binarycookies" to "{current}.binarycookies" when only
// the old one exists. Never copies or merges. Writes "kivo: cannot move ..." at once for a
// failed rename and "kivo: moved ..." for each move after all of them. Does nothing when
// `current_identifier` is the old one.
void migrate_identifier_dirs(const std::string& current_identifier);

}  // namespace kivo::migrate
