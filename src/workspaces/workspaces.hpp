#pragma once
// The workspace catalogue ("workspaces") and the window sessions ("workspace-session"),
// two documents of the key-value store, with the commands that read and edit them; and
// the window presence: which workspaces each open window has mounted and shows.
//
// Locks: `DOCS` is taken before the key-value store's own lock, never after it; the
// `WsState` lock and `DOCS` are never held together; neither is held while waiting for the
// main thread.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/shell/places.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::workspaces {

using Json = nlohmann::json;  // objects are sorted maps: keys come out in ascending byte order
namespace fs = std::filesystem;

inline constexpr std::string_view kCatalogKey = "workspaces";
inline constexpr std::string_view kSessionKey = "workspace-session";
inline constexpr std::string_view kLegacySessionKey = "session";
inline constexpr std::string_view kChangedEvent = "workspaces:changed";
// The slot a workspace keeps after the last window that showed it closed.
inline constexpr std::string_view kClosedSlot = "_closed";
// Longest workspace id and window label, in bytes; ids and labels name files and events.
inline constexpr std::size_t kMaxIdBytes = 64;
// Longest workspace name, in Unicode scalar values; it has to fit a chip and a menu row.
inline constexpr std::size_t kMaxNameChars = 80;
// Longest browser profile id, in bytes; the browser area names folders after it.
inline constexpr std::size_t kMaxProfileBytes = 40;

// Held by every read, and every read-modify-write, of the two documents.
extern std::mutex DOCS;

// ---------------------------------------------------------------------------------------
// Documents.

enum class DocState { Present, Missing, Unreadable };
struct Doc {
  DocState state = DocState::Missing;
  Json value;  // the object when present
};

// Reads a store document, telling a missing file from one that holds no JSON object.
// Errors: "invalid store key: {}", "cannot read {key}: {error}".
Result<Doc> read_doc(const fs::path& dir, std::string_view key);

// Moves a document's file aside as "{key}.{reason}-{ms}.json" (a further "-{n}" when that
// name is taken; an earlier kept file is never replaced) and answers the new path.
// Errors: "invalid store key: {}", "cannot move {key} aside: {error}".
Result<fs::path> keep_aside(const fs::path& dir, std::string_view key, std::string_view reason);

// Earlier builds kept the catalogue, the window sessions and the older "session" document
// in the configuration directory's store (`from`); they belong in the data directory's
// (`to`). Moves each of the three, and nothing else, that `to` has none of (nothing there is
// ever replaced; a document that cannot be read or moved stays where it was, named on
// standard error), writing "kivo: moved {from} → {to}" for each one moved. Answers the file
// names moved. Run once at start, before anything reads the documents.
std::vector<std::string> move_documents(const fs::path& from, const fs::path& to);

// The members of an object whose values are objects; an empty object for anything else.
Json object_map(const Json* value);

Json normalize_catalog(const Json& value);
// The normalised catalogue; null when it is missing or unreadable. Caller holds DOCS.
Result<Json> load_catalog(const fs::path& dir);
// Whether the catalogue holds an item `id` (false without a catalogue). Caller holds DOCS.
Result<bool> known(const fs::path& dir, const std::string& id);

Status check_id(std::string_view id);
Result<std::string> check_name(const Json& value);
Result<std::string> check_color(const Json& value);
Json& items_mut(Json& catalog);
Result<Json*> item_mut(Json& catalog, const std::string& id);
std::vector<std::string> str_list(const Json& value);

// Whether the label could name a window (the window registry's rule, which never admits
// the closed slot's key).
bool valid_label(std::string_view label);

// Sends "workspaces:changed" {origin, rev} to every window.
void emit_changed(shell::App& app, const std::string& origin, const Json& catalog);

// The outcome of a catalogue edit: the catalogue as it now stands and whether it was saved.
struct Edited {
  Json catalog;
  bool changed = false;
};

// Catalogue edits. Each takes DOCS for its read-modify-write and answers the catalogue.
Result<Edited> create(const fs::path& dir, const Json& entry);
Result<Edited> patch(const fs::path& dir, const std::string& id, const Json& patch);
Result<Edited> order(const fs::path& dir, const std::vector<std::string>& ids);
Result<Edited> last_used(const fs::path& dir, const std::string& id);
Result<Edited> member_op(const fs::path& dir, const std::string& id, const Json& op);
Status apply_member_op(Json& catalog, const std::string& id, const Json& op);
Result<Edited> backfill_web_apps(const fs::path& dir, const std::vector<std::string>& installed);

// ---------------------------------------------------------------------------------------
// Window sessions.

Json normalize_session(const Json& value);
std::string flat_owner(const std::string& id, const Json& windows);
// Caller holds DOCS. An unreadable file reads as the empty document and stays in place.
Result<Json> load_session(const fs::path& dir);
// Caller holds DOCS. An unreadable file is moved aside as "corrupt" first.
Result<Json> load_session_for_write(const fs::path& dir);
Status apply_window(Json& session, const std::string& label, const Json& entry);

Status window_put(const fs::path& dir, const std::string& label, const Json& entry);
Status window_close(const fs::path& dir, const std::string& label);
Status arrangement_put(const fs::path& dir, const std::string& label, const std::string& id, const Json& entry,
                       bool adopted);
Result<bool> prune(const fs::path& dir);

// {catalog, session} read under one holding of DOCS.
Result<Json> load(const fs::path& dir);
// Creates both documents from the interface's prepared ones unless a readable catalogue
// exists; answers {catalog, session, created[, catalogUnreadable, keptAside]}.
Result<Json> init(const fs::path& dir, const Json& catalog, const Json& session);

// ---------------------------------------------------------------------------------------
// Window presence.

// What one window mounted, shows and reported.
struct WindowPresence {
  std::vector<std::string> mounted;
  std::optional<std::string> shown;
  std::map<std::string, Json> activity;
  bool satellite = false;
  bool operator==(const WindowPresence&) const = default;
};

struct ShownElsewhere {
  std::string label;
  bool satellite = false;
};

// The presence map; every member is called with the WsState lock held.
class Presence {
 public:
  bool report(const std::string& label, const std::vector<std::string>& mounted, const Json& activity);
  Json snapshot() const;
  // Other live windows showing `id`: ordinary windows first, then by label.
  std::vector<ShownElsewhere> shown_elsewhere(const std::string& caller, const std::string& id,
                                              const std::function<bool(const std::string&)>& exists) const;
  std::map<std::string, WindowPresence> entries;
};

// Workspaces shown by each window, and the ids deleted during this run.
struct WsState {
  std::mutex mutex;
  Presence presence;
  std::set<std::string> deleting;
};

// Makes window `label` show `id`; answers whether its entry changed.
Result<bool> show(const fs::path& dir, WsState& ws, const std::string& label, const std::string& id, bool satellite);

// Deletes a workspace. `exists` tells whether a window label is still open. On a session
// failure after the catalogue was saved, `catalog` is set (so that the change can still be
// announced) and the failure is answered.
struct Deleted {
  Result<Edited> outcome;
  std::optional<Json> saved_catalog;
};
Deleted delete_workspace(const fs::path& dir, WsState& ws, const std::string& caller, const std::string& id,
                         const std::function<bool(const std::string&)>& exists);

// Whether the window is a separate view window (a satellite of another window), by its
// live presence; false for a window that never showed a workspace.
bool is_satellite(shell::App& app, const std::string& label);

// Removes a window's presence entry; true when there was one.
bool remove_presence(shell::App& app, const std::string& label);

// Tells every window ("workspaces:changed") that the presence of `label` changed.
void emit_presence(shell::App& app, const std::string& label);

// Removes a deleted browser profile from every workspace. Failures are swallowed: the
// workspaces then keep naming a profile that the browser treats as the default.
void forget_browser_profile(shell::App& app, const std::string& profile);

// The browser profile of the workspace that window `label` shows, if it names one.
std::optional<std::string> browser_profile_of_window(shell::App& app, const std::string& label);

// ---------------------------------------------------------------------------------------
// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise.
bool handler(shell::Invocation& call);
// The group's commands.
const shell::CommandTable& commands();

}  // namespace kivo::workspaces
