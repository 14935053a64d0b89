#pragma once
// Where a session's web data lives: its container key and data directory.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "browser/model/profiles.hpp"
#include "browser/model/session.hpp"
#include "platform/expected.hpp"

namespace kivo::browser::model {

struct StoreEnv {
  std::filesystem::path base;  // the browser data directory
  std::string secret;          // the installation secret, mixed into every directory name
  bool persistent = false;     // containers may keep data on disk
};

struct Container {
  std::string key;
  std::filesystem::path dir;
  bool ephemeral = true;
  bool temporary = false;
};

// The container of a session. `guests` maps window labels to their guest ids; `seq`
// numbers clean sessions.
Result<Container> container_for(const SessionSpec& session, const ProfileFile& profiles, const StoreEnv& env,
                                const std::map<std::string, std::string>& guests, std::uint64_t seq);
std::string project_key(std::string_view root);
std::filesystem::path dir_of(const std::filesystem::path& base, std::string_view secret, std::string_view key);
// The kind of a key: its text before the first ":".
std::string_view key_kind(std::string_view key);
// Whether `key` is a key that container_for could have made: only such a key may name a
// directory to delete, so a key read from a file can never reach outside "containers".
bool valid_container_key(std::string_view key);

}  // namespace kivo::browser::model
