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
#include "platform/shell/places.hpp"
#include "platform/shell/shell.hpp"

namespace kivo {
class AppState;
}
namespace kivo::git {
class RepoLayoutCache;
}
namespace kivo::watcher {
struct FsChanged;
}

namespace kivo::core_cmds {

inline constexpr const char* kFsChanged = "fs:changed";
inline constexpr const char* kGitChanged = "git:changed";

// Tells every window of `change` as "fs:changed", its members in the record's own order.
void announce_fs_changed(shell::App& app, const watcher::FsChanged& change);

// The application's registry of open projects, also handed to the local asset scheme;
// fails when it is not registered.
Result<std::shared_ptr<AppState>> app_state(const shell::Invocation& call);

// The root and path arguments of a file command and the folder the path resolves in.
// File: an open project, or the folder of a loose file that `path` names. Root: an open
// project only.
enum class Lookup { File, Root };
struct Target {
  std::string root;    // as the interface passed it
  std::string path;    // as the interface passed it
  std::string folder;  // the folder to resolve `path` in, once looked up
};
// Reads `root` and `path`.
Result<Target> target(const shell::Invocation& call);
// Looks the root up and sets `t.folder`.
Status resolve_root(const shell::Invocation& call, Target& t, Lookup lookup);

// Starts the change watcher of a root that `AppState::hold` just opened with `repos`, and
// installs it unless the root was closed (or closed and opened again) meanwhile. Blocking:
// runs as its own job on the blocking pool; nobody waits for it.
void start_watcher(shell::App& app, const std::string& root, std::shared_ptr<git::RepoLayoutCache> repos);

// The answer of the listing commands: {"entries": [...], "truncated": bool}, each entry's keys
// path, name, isDir, kind, size, then ignored and lazy when set.
nlohmann::ordered_json listing_json(const project::Listing& listing);
// The same answer written directly as the JSON text listing_json(listing).dump() gives:
// a whole-project listing has tens of thousands of entries, and building each as a value
// first costs more than the listing itself.
std::string listing_text(const project::Listing& listing);

Result<shell::Reply> project_open(const shell::Invocation& call);
Result<shell::Reply> project_close(const shell::Invocation& call);
Result<shell::Reply> project_list(const shell::Invocation& call);
Result<shell::Reply> project_list_dir(const shell::Invocation& call);
Result<shell::Reply> project_canonical(const shell::Invocation& call);

Result<shell::Reply> open_in_editor(const shell::Invocation& call);
Result<shell::Reply> reveal_in_finder(const shell::Invocation& call);
Result<shell::Reply> path_open(const shell::Invocation& call);
Result<shell::Reply> ref_stat(const shell::Invocation& call);

Result<shell::Reply> fs_read_text(const shell::Invocation& call);
Result<shell::Reply> fs_read_text_view(const shell::Invocation& call);
Result<shell::Reply> fs_read_base64(const shell::Invocation& call);
Result<shell::Reply> fs_read_bytes(const shell::Invocation& call);
Result<shell::Reply> fs_read_range(const shell::Invocation& call);
// The loopback address at which the web view's players read an audio or video file.
Result<shell::Reply> media_url(const shell::Invocation& call);
Result<shell::Reply> fs_read_asset(const shell::Invocation& call);
Result<shell::Reply> fs_read_dep(const shell::Invocation& call);
Result<shell::Reply> fs_sniff(const shell::Invocation& call);
Result<shell::Reply> fs_exists(const shell::Invocation& call);

Result<shell::Reply> fs_write_text(const shell::Invocation& call);
Result<shell::Reply> fs_create_file(const shell::Invocation& call);
Result<shell::Reply> fs_create_dir(const shell::Invocation& call);
Result<shell::Reply> fs_rename(const shell::Invocation& call);
Result<shell::Reply> fs_trash(const shell::Invocation& call);
Result<shell::Reply> fs_write_bytes(const shell::Invocation& call);
Result<shell::Reply> fs_import(const shell::Invocation& call);
Result<shell::Reply> fs_import_external(const shell::Invocation& call);
Result<shell::Reply> drop_open_target(const shell::Invocation& call);
Result<shell::Reply> drop_stash_bytes(const shell::Invocation& call);
Result<shell::Reply> drop_stash_paths(const shell::Invocation& call);

Result<shell::Reply> fs_read_sheet(const shell::Invocation& call);
Result<shell::Reply> sheet_cancel(const shell::Invocation& call);
Result<shell::Reply> fs_thumbnail(const shell::Invocation& call);

}  // namespace kivo::core_cmds
