#pragma once
// One-time moves of what earlier builds kept elsewhere: the per-user directories kept under
// the application's previous identifier, and the key-value documents of the data directory.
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

// Earlier builds kept the key-value documents in the data directory's "store"; they live in
// the configuration directory's now, except the updater's own and the workspace documents.
// Moves them over with `settings::move_store` and writes "kivo: moved {from} → {to}" for
// each one moved; then brings the workspace documents that builds left in the configuration
// directory to the data directory (`workspaces::move_documents`).
void move_store_documents(const std::string& identifier);

}  // namespace kivo::migrate
