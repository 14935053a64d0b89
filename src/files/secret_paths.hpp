#pragma once
// Credential stores that agents must never read, copy or touch: other tools' key and token
// files, the desktop keychains and the application's own secret files. The rules look at
// path components only (compared lowercased), except one small look into .npmrc files.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::secret_paths {

// Entries a deep check examines at most; past this the check gives up (a folder that big
// is a project, not a credential store, and the walk must stay quick).
inline constexpr std::size_t kWalkCap = 20000;
// Bytes of an .npmrc read at most.
inline constexpr std::size_t kNpmrcCap = 1048576;

inline constexpr std::string_view kRefusalTail =
    " — secret stores are a hard limit, not for agents; ask the user to handle it themselves";

// The description of the credential store `path` names, from its components alone.
std::optional<std::string> secret_store(const std::filesystem::path& path);
// The description for one of the application's own secret file names (lowercased).
std::optional<std::string> own_secret(std::string_view name);
// Whether a (lowercased) folder name is one of the application's own directories.
bool is_kivo_dir_name(std::string_view name);
// "an .npmrc with a registry token" for an npmrc file that sets a registry credential.
std::optional<std::string> secret_content(const std::filesystem::path& path);

// The folders whose files are tested by name with own_secret: the control channel's folder.
std::vector<std::filesystem::path> own_dirs();

// The refusal text for `path`, or nothing when it is no credential store. With `deep`, a
// folder is also searched (without following links).
std::optional<std::string> refusal(const std::filesystem::path& path, bool deep,
                                   const std::vector<std::filesystem::path>& own_dirs);

// The blocking step of the command fs_secret_stores: one entry per path, "paths" first.
std::vector<std::optional<std::string>> fs_secret_stores(const std::vector<std::string>& paths,
                                                         const std::vector<std::string>& deep);

}  // namespace kivo::secret_paths
