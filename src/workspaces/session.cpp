// The window-session document, its commands, and the start-up documents.
#include <fmt/format.h>

#include "settings/settings.hpp"
#include "workspaces/workspaces.hpp"

namespace kivo::workspaces {
namespace {

// Keeps the session document, which records each window's entry and, per workspace, one
// arrangement per window label plus a slot for closed windows. Reads go through normalize_session,
// which wraps an older flat arrangement under the window that owned it. Writers hold DOCS from
// load_session_for_write to the save, so two windows cannot overwrite each other's change. init
// stores the first pair of documents, and prune clears out what no longer has a workspace or
// window.
bool is_flat(const Json& value) {
  // These names are tested first because one of them could also pass as a window label with an
  // object under it.
  for (const char* key : {"stage", "activeRoot", "lastBoard", "columns"})
    if (value.contains(key)) return true;
  // In the per-window form each key is a label or the closed slot and each value an object, so a
  // single exception, such as a number, marks the value as flat. An empty object is not flat.
  for (auto& [k, v] : value.items())
    if ((!valid_label(k) && k != kClosedSlot) || !v.is_object()) return true;
  return false;
}

Status save_session(const fs::path& dir, const Json& session) { return settings::kv_save(dir, kSessionKey, session); }

// Drops every member of `arrangements` that is not a non-empty object.
void drop_empty(Json& arrangements) {
  // erase answers the next element, so the iterator is advanced by hand only when a member is
  // kept.
  for (auto it = arrangements.begin(); it != arrangements.end();) {
    if (!it->is_object() || it->empty()) it = arrangements.erase(it);
    else ++it;
  }
}

}  // namespace

// Picks the window that a flat arrangement belongs to. With w2 and w3 both on the workspace it is
// w2; with no window on it, the arrangement goes to main.
std::string flat_owner(const std::string& id, const Json& windows) {
  std::vector<std::string> candidates;
  for (auto& [label, entry] : windows.items()) {
    if (!entry.is_object()) continue;
    // A satellite never inherits a flat arrangement; any value but null marks one.
    if (auto s = entry.find("satellite"); s != entry.end() && !s->is_null()) continue;
    if (auto w = entry.find("workspace"); w != entry.end() && w->is_string() && *w == id) candidates.push_back(label);
  }
  // "main" first, then the labels in byte order (the map already sorts them).
  if (std::find(candidates.begin(), candidates.end(), "main") != candidates.end()) return "main";
  return candidates.empty() ? "main" : candidates.front();
}

Json normalize_session(const Json& value) {
  Json root = value.is_object() ? value : Json::object();
  auto windows_it = root.find("windows");
  Json windows = object_map(windows_it == root.end() ? nullptr : &*windows_it);
  auto arr_it = root.find("arrangements");
  Json in = object_map(arr_it == root.end() ? nullptr : &*arr_it);
  Json out = Json::object();
  for (auto& [id, v] : in.items()) {
    // With no windows stored, {"a": {"stage": 1}} becomes {"a": {"main": {"stage": 1}}}.
    if (is_flat(v)) out[id] = Json{{flat_owner(id, windows), v}};
    else out[id] = v;
  }
  root["arrangements"] = std::move(out);
  root["windows"] = std::move(windows);
  root["v"] = 1;
  return root;
}

// For reading only: an unreadable file gives an empty session and stays on disk untouched.
Result<Json> load_session(const fs::path& dir) {
  Doc doc = TRY(read_doc(dir, kSessionKey));
  return normalize_session(doc.state == DocState::Present ? doc.value : Json());
}

Result<Json> load_session_for_write(const fs::path& dir) {
  Doc doc = TRY(read_doc(dir, kSessionKey));
  // The save that follows would overwrite the unreadable file, so it is moved away first. If that
  // fails, the write is given up and the file survives.
  if (doc.state == DocState::Unreadable) TRY(keep_aside(dir, kSessionKey, "corrupt"));
  return normalize_session(doc.state == DocState::Present ? doc.value : Json());
}

// Changes the session in memory only. A null entry removes the window, which is how window_close
// uses it, and removing an unknown label does nothing.
Status apply_window(Json& session, const std::string& label, const Json& entry) {
  if (!valid_label(label)) return fail(fmt::format("invalid window label: {}", label));
  if (entry.is_null()) {
    session["windows"].erase(label);
    return {};
  }
  if (!entry.is_object()) return fail("window entry must be an object");
  session["windows"][label] = entry;
  return {};
}

Status window_put(const fs::path& dir, const std::string& label, const Json& entry) {
  std::lock_guard lock(DOCS);
  Json session = TRY(load_session_for_write(dir));
  TRY_VOID(apply_window(session, label, entry));
  return save_session(dir, session);
}

// Removes the window but saves its arrangement where it was the last one. If w2 closes and only it
// arranged the workspace, its slot moves to main; if w3 has one too, the slot of w2 is dropped.
Status window_close(const fs::path& dir, const std::string& label) {
  std::lock_guard lock(DOCS);
  Json session = TRY(load_session_for_write(dir));
  TRY_VOID(apply_window(session, label, Json()));
  auto& arrangements = session["arrangements"];
  for (auto& [id, slots] : arrangements.items()) {
    if (!slots.is_object()) continue;
    auto it = slots.find(label);
    if (it == slots.end()) continue;
    // Moved out before the erase, which destroys the element.
    Json slot = std::move(*it);
    slots.erase(it);
    bool alone = slots.empty() || (slots.size() == 1 && slots.contains(kClosedSlot));
    if (!alone) continue;  // another window still arranges this workspace
    // Closing main itself puts the slot under the closed key, replacing an earlier one there.
    std::string target = label != "main" && !slots.contains("main") ? "main" : std::string(kClosedSlot);
    slots[target] = std::move(slot);
  }
  drop_empty(arrangements);
  return save_session(dir, session);
}

Status arrangement_put(const fs::path& dir, const std::string& label, const std::string& id, const Json& entry,
                       bool adopted) {
  TRY_VOID(check_id(id));
  if (!entry.is_object()) return fail("arrangement must be an object");
  std::lock_guard lock(DOCS);
  // The lookup and the save share one hold of DOCS, so the workspace cannot leave the catalogue
  // between them.
  if (!TRY(known(dir, id))) return fail(fmt::format("unknown workspace: {}", id));
  Json session = TRY(load_session_for_write(dir));
  if (!valid_label(label)) return fail(fmt::format("invalid window label: {}", label));
  auto& slots = session["arrangements"][id];
  if (!slots.is_object()) slots = Json::object();
  slots[label] = entry;
  // The window has taken over the closed arrangement, so the kept copy is no longer needed.
  if (adopted) slots.erase(std::string(kClosedSlot));
  return save_session(dir, session);
}

Result<bool> prune(const fs::path& dir) {
  std::lock_guard lock(DOCS);
  Json catalog = TRY(load_catalog(dir));
  // Stays unset without a usable catalogue. An empty set would instead match nothing and wipe
  // every arrangement.
  std::optional<std::set<std::string>> ids;
  if (catalog.is_object())
    if (auto it = catalog.find("items"); it != catalog.end() && it->is_object()) {
      ids.emplace();
      for (auto& [k, v] : it->items()) ids->insert(k);
    }
  Json session = TRY(load_session_for_write(dir));
  const Json& windows = session["windows"];
  auto& arrangements = session["arrangements"];
  std::size_t count = arrangements.size();
  if (ids)
    for (auto it = arrangements.begin(); it != arrangements.end();) {
      if (!ids->contains(it.key())) it = arrangements.erase(it);
      else ++it;
    }
  bool removed_slot = false;
  for (auto& [id, slots] : arrangements.items()) {
    if (!slots.is_object()) continue;
    for (auto it = slots.begin(); it != slots.end();) {
      const std::string& key = it.key();
      // main and the closed slot stay even without a window entry; other labels need one in
      // windows.
      if (key != "main" && key != kClosedSlot && !windows.contains(key)) {
        it = slots.erase(it);
        removed_slot = true;
      } else {
        ++it;
      }
    }
  }
  drop_empty(arrangements);
  // Removing a slot need not change the number of arrangements, hence the separate flag. If
  // neither shows a change, nothing is written.
  if (!removed_slot && arrangements.size() == count) return false;
  TRY_VOID(save_session(dir, session));
  return true;
}

// One hold of DOCS covers both reads, so the pair matches. The catalogue is null when none is
// usable.
Result<Json> load(const fs::path& dir) {
  std::lock_guard lock(DOCS);
  Json catalog = TRY(load_catalog(dir));
  Json session = TRY(load_session(dir));
  return Json{{"catalog", std::move(catalog)}, {"session", std::move(session)}};
}

Result<Json> init(const fs::path& dir, const Json& catalog_arg, const Json& session_arg) {
  std::lock_guard lock(DOCS);
  Doc stored = TRY(read_doc(dir, kCatalogKey));
  // An existing catalogue wins: the arguments are ignored and nothing is written, so calling this
  // again is harmless.
  if (stored.state == DocState::Present) {
    Json session = TRY(load_session(dir));
    return Json{{"catalog", normalize_catalog(stored.value)}, {"session", std::move(session)}, {"created", false}};
  }
  if (!catalog_arg.is_object() || !session_arg.is_object()) return fail("workspace documents must be objects");
  Json catalog = normalize_catalog(catalog_arg);
  // Counted after normalising, so entries with malformed ids do not help. This and the checks
  // above come before any file is moved.
  if (catalog["items"].empty()) return fail("at least one workspace is required");
  Json session = normalize_session(session_arg);
  bool unreadable = stored.state == DocState::Unreadable;
  Json kept = Json::array();
  // Only the file name is passed on, not the full path.
  if (unreadable) kept.push_back(TRY(keep_aside(dir, kCatalogKey, "corrupt")).filename().string());
  // A readable session beside an unreadable catalogue is the only record of how the windows
  // were arranged and is kept aside; beside no catalogue at all it names workspaces that never
  // existed here and is simply replaced.
  Doc old_session = TRY(read_doc(dir, kSessionKey));
  if (old_session.state == DocState::Present && unreadable)
    kept.push_back(TRY(keep_aside(dir, kSessionKey, "kept")).filename().string());
  else if (old_session.state == DocState::Unreadable)
    kept.push_back(TRY(keep_aside(dir, kSessionKey, "corrupt")).filename().string());
  // The catalogue goes last: until it is stored, the next start takes this path again.
  TRY_VOID(save_session(dir, session));
  TRY_VOID(settings::kv_save(dir, kCatalogKey, catalog));
  return Json{{"catalog", std::move(catalog)},
              {"session", std::move(session)},
              {"created", true},
              {"catalogUnreadable", unreadable},
              {"keptAside", std::move(kept)}};
}

}  // namespace kivo::workspaces
