// The window presence: what each open window mounted, shows and reported. In memory only.
#include <algorithm>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "platform/diag.hpp"
#include "settings/settings.hpp"
#include "workspaces/workspaces.hpp"

namespace kivo::workspaces {

// Tracks, per window label, which workspaces a window has mounted, which one it shows and the
// activity it reported, and links that to the browser profile stored in the catalogue. show and
// report fill the entries, remove_presence drops them, and delete_workspace consults them through
// shown_elsewhere. The Presence methods take no lock; the functions around them hold WsState's
// mutex while they touch the entries. Work on the catalogue file happens under DOCS instead, and
// the two locks are never held together here.
bool Presence::report(const std::string& label, const std::vector<std::string>& mounted, const Json& activity) {
  WindowPresence& entry = entries[label];
  const WindowPresence before = entry;
  std::vector<std::string> next;
  auto take = [&](const std::string& id) {
    if (!check_id(id)) return;
    if (std::find(next.begin(), next.end(), id) == next.end()) next.push_back(id);
  };
  // The shown workspace goes first whether or not the window listed it, so mounted always covers
  // it. With b shown and [a, b, a] reported, the list becomes [b, a].
  if (entry.shown) take(*entry.shown);
  for (auto& id : mounted) take(id);
  std::map<std::string, Json> acts;
  if (activity.is_object()) {
    for (auto& [k, v] : activity.items()) {
      if (!v.is_object()) continue;
      bool listed = std::find(next.begin(), next.end(), k) != next.end();
      // Activity for an unmounted workspace is dropped, except from a satellite, which may report
      // on any well-formed id.
      if (!listed && !(entry.satellite && check_id(k))) continue;
      acts.emplace(k, v);
    }
  }
  entry.mounted = std::move(next);
  entry.activity = std::move(acts);
  // The lists are replaced, not merged, and the answer says whether the entry differs, so an
  // identical report gives false.
  return !(entry == before);
}

Json Presence::snapshot() const {
  Json out = Json::object();
  for (auto& [label, e] : entries) {
    Json activity = Json::object();
    for (auto& [k, v] : e.activity) activity[k] = v;
    out[label] = Json{{"activity", std::move(activity)},
                      {"mounted", e.mounted},
                      {"satellite", e.satellite},
                      {"shown", e.shown ? Json(*e.shown) : Json()}};
  }
  return out;
}

// The label comparison leaves out the caller, and exists leaves out entries whose window is gone.
// Ordinary windows come before satellites, each group by label: satellite s1 with windows w2 and
// w1 gives w1, w2, s1. delete_workspace names the first one in its error.
std::vector<ShownElsewhere> Presence::shown_elsewhere(const std::string& caller, const std::string& id,
                                                      const std::function<bool(const std::string&)>& exists) const {
  std::vector<ShownElsewhere> out;
  for (auto& [label, e] : entries)
    if (label != caller && e.shown == id && exists(label)) out.push_back({label, e.satellite});
  std::stable_sort(out.begin(), out.end(), [](const ShownElsewhere& a, const ShownElsewhere& b) {
    if (a.satellite != b.satellite) return !a.satellite;
    return a.label < b.label;
  });
  return out;
}

// Records the window first and checks the catalogue second, so a delete running meanwhile already
// sees the window. Answers whether the entry changed.
Result<bool> show(const fs::path& dir, WsState& ws, const std::string& label, const std::string& id, bool satellite) {
  TRY_VOID(check_id(id));
  std::optional<WindowPresence> restore;
  bool changed = false;
  {
    std::lock_guard lock(ws.mutex);
    if (ws.deleting.contains(id)) return fail(fmt::format("unknown workspace: {}", id));
    auto& entries = ws.presence.entries;
    // Keeps a copy of the earlier entry for the unknown-id case below; it stays empty when the
    // label is new.
    if (auto it = entries.find(label); it != entries.end()) restore = it->second;
    WindowPresence& entry = entries[label];
    const WindowPresence before = entry;
    entry.shown = id;
    entry.satellite = satellite;
    if (std::find(entry.mounted.begin(), entry.mounted.end(), id) == entry.mounted.end())
      entry.mounted.insert(entry.mounted.begin(), id);
    changed = !(entry == before);
  }
  bool is_known = false;
  {
    // Taken only after ws.mutex is released, so the file read does not hold up other presence
    // calls.
    std::lock_guard lock(DOCS);
    is_known = TRY(known(dir, id));
  }
  if (!is_known) {
    std::lock_guard lock(ws.mutex);
    // Puts the window back to what it showed before, or removes the entry that entries[label] had
    // just created.
    if (restore) ws.presence.entries[label] = *restore;
    else ws.presence.entries.erase(label);
    return fail(fmt::format("unknown workspace: {}", id));
  }
  return changed;
}

// A missing state or an unknown label counts as an ordinary window.
bool is_satellite(shell::App& app, const std::string& label) {
  auto state = app.try_state<WsState>();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  auto it = state->presence.entries.find(label);
  return it != state->presence.entries.end() && it->second.satellite;
}

bool remove_presence(shell::App& app, const std::string& label) {
  auto state = app.try_state<WsState>();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return state->presence.entries.erase(label) > 0;
}

// Uses the same event as emit_changed, but carries presence instead of a rev, which lets a
// listener tell the two apart.
void emit_presence(shell::App& app, const std::string& label) {
  try {
    app.emit(std::string(kChangedEvent), Json{{"origin", label}, {"presence", true}});
  } catch (const std::exception&) {
    // The windows fetch the presence again on their next report.
  }
}

// Removes the profile from every workspace that uses it, with one save and one rev step for all. A
// missing or unreadable catalogue is left alone.
void forget_browser_profile(shell::App& app, const std::string& profile) {
  auto dir = data_dir(app);
  if (!dir) return;
  Json saved;
  {
    std::lock_guard lock(DOCS);
    auto doc = read_doc(*dir, kCatalogKey);
    if (!doc || doc->state != DocState::Present) return;
    Json catalog = normalize_catalog(doc->value);
    bool changed = false;
    for (auto& [id, item] : items_mut(catalog).items())
      if (auto it = item.find("browserProfile"); it != item.end() && it->is_string() && *it == profile) {
        // Erases from the item, not from the object being looped over, so the outer iteration
        // stays valid.
        item.erase(it);
        changed = true;
      }
    if (!changed) return;
    auto rev = catalog.find("rev");
    bool counted = rev != catalog.end() && (rev->is_number_unsigned() ||
                                            (rev->is_number_integer() && rev->get<std::int64_t>() >= 0));
    catalog["rev"] = counted ? rev->get<std::uint64_t>() + 1 : 1;
    if (auto ok = settings::kv_save(*dir, kCatalogKey, catalog); !ok) {
      diag::warn("cannot forget browser profile {}: {}", profile, ok.error());
      return;
    }
    saved = std::move(catalog);
  }
  // Sent after DOCS is released, so a listener that reads the documents does not wait on this
  // call. The empty origin names no window.
  emit_changed(app, "", saved);
}

std::optional<std::string> browser_profile_of_window(shell::App& app, const std::string& label) {
  auto state = app.try_state<WsState>();
  if (!state) return std::nullopt;
  std::string id;
  {
    std::lock_guard lock(state->mutex);
    auto it = state->presence.entries.find(label);
    if (it == state->presence.entries.end() || !it->second.shown) return std::nullopt;
    // Copied out because the entry may change or vanish once the mutex is released.
    id = *it->second.shown;
  }
  auto dir = data_dir(app);
  if (!dir) return std::nullopt;
  Result<Json> catalog;
  {
    std::lock_guard lock(DOCS);
    catalog = load_catalog(*dir);
  }
  if (!catalog || !catalog->is_object()) return std::nullopt;
  auto& items = (*catalog)["items"];
  auto item = items.find(id);
  if (item == items.end() || !item->is_object()) return std::nullopt;
  auto profile = item->find("browserProfile");
  if (profile == item->end() || !profile->is_string()) return std::nullopt;
  return profile->get<std::string>();
}

}  // namespace kivo::workspaces
