#pragma once
// The project and file commands of the core command group: opening, closing, watching and
// listing projects; reading, writing, creating, renaming and trashing project files; and
// handing files to editors, the file manager and the system handler. Every path is
// resolved inside its project by the file services; these bodies look the root up, move
// the file work to the blocking pool and answer.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "files/listing.hpp"
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo {
class AppState;
}
namespace kivo::git {
class RepoLayoutCache;
}

namespace kivo::core_cmds {

inline constexpr const char* kFsChanged = "fs:changed";
inline constexpr const char* kGitChanged = "git:changed";

// The application's registry of open projects, also handed to the local asset scheme.
// Rejects the call and answers null when it is not registered.
std::shared_ptr<AppState> app_state(shell::Invocation& call);

// The root and path arguments of a file command and the folder the path resolves in.
// File: an open project, or the folder of a loose file that `path` names. Root: an open
// project only.
enum class Lookup { File, Root };
struct Target {
  std::string root;    // as the interface passed it
  std::string path;    // as the interface passed it
  std::string folder;  // the folder to resolve `path` in, once looked up
};
// Reads `root` and `path`; rejects the call and answers none on failure.
std::optional<Target> target(shell::Invocation& call);
// Looks the root up; rejects the call and answers false on failure.
bool resolve_root(shell::Invocation& call, Target& t, Lookup lookup);

// Starts the change watcher of a root that `AppState::hold` just opened with `repos`, and
// installs it unless the root was closed (or closed and opened again) meanwhile. Blocking:
// runs as its own job on the blocking pool; nobody waits for it.
void start_watcher(shell::App& app, const std::string& root, std::shared_ptr<git::RepoLayoutCache> repos);

// The answer of the listing commands: {"entries": [...], "truncated": bool}.
nlohmann::json listing_json(const project::Listing& listing);
// The same answer written directly as the JSON text listing_json(listing).dump() gives:
// a whole-project listing has tens of thousands of entries, and building each as a value
// first costs more than the listing itself.
std::string listing_text(const project::Listing& listing);

void project_open(shell::Invocation& call);
void project_close(shell::Invocation& call);
void project_list(shell::Invocation& call);
void project_list_dir(shell::Invocation& call);
void project_canonical(shell::Invocation& call);

void open_in_editor(shell::Invocation& call);
void reveal_in_finder(shell::Invocation& call);
void path_open(shell::Invocation& call);
void ref_stat(shell::Invocation& call);

void fs_read_text(shell::Invocation& call);
void fs_read_text_view(shell::Invocation& call);
void fs_read_base64(shell::Invocation& call);
void fs_read_bytes(shell::Invocation& call);
void fs_read_range(shell::Invocation& call);
void fs_read_asset(shell::Invocation& call);
void fs_read_dep(shell::Invocation& call);
void fs_sniff(shell::Invocation& call);
void fs_exists(shell::Invocation& call);

void fs_write_text(shell::Invocation& call);
void fs_create_file(shell::Invocation& call);
void fs_create_dir(shell::Invocation& call);
void fs_rename(shell::Invocation& call);
void fs_trash(shell::Invocation& call);
void fs_write_bytes(shell::Invocation& call);
void fs_import(shell::Invocation& call);
void fs_import_external(shell::Invocation& call);
void drop_open_target(shell::Invocation& call);
void drop_stash_bytes(shell::Invocation& call);
void drop_stash_paths(shell::Invocation& call);

void fs_read_sheet(shell::Invocation& call);
void sheet_cancel(shell::Invocation& call);
void fs_thumbnail(shell::Invocation& call);

}  // namespace kivo::core_cmds
