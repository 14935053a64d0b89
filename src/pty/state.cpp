// The registry of terminal sessions and of the processes kept after them.
#include <algorithm>
#include <charconv>

#include "pty/pty.hpp"

namespace kivo::pty {

// Returns a copy made under the lock, so the caller never holds a reference that `set_owner` could
// change underneath it.
std::string Session::owner() const {
  std::lock_guard lock(owner_mutex);
  return owner_label;
}

std::optional<std::string> Session::workspace() const {
  std::lock_guard lock(workspace_mutex);
  return workspace_id;
}

// `spawn` writes `owner_label` directly because its session is not registered yet; after `insert`
// other threads may be reading it, so a change has to take the lock.
void Session::set_owner(std::string label) {
  std::lock_guard lock(owner_mutex);
  owner_label = std::move(label);
}

// Waits for the same mutex the event sink in `spawn` holds while it sends, so the answer never
// falls in the middle of a delivery.
bool Session::handed_off() const {
  std::lock_guard lock(outlet->mutex);
  return outlet->detached_since.has_value();
}

// Gives the number that ids are sorted by: "pty-12" and "pty-+12" both yield 12. Anything that is
// not wholly a number yields 0, so 0 also stands for an unreadable id.
std::uint64_t id_number(std::string_view id) {
  while (id.starts_with("pty-")) id.remove_prefix(4);
  if (id.starts_with('+')) id.remove_prefix(1);
  std::uint64_t n = 0;
  if (id.empty()) return 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  // Parsing "12a" stops at the "a" without an error, so the end pointer is compared too; a value
  // beyond 64 bits is reported through `ec`.
  if (ec != std::errc() || end != id.data() + id.size()) return 0;
  return n;
}

void PtyState::insert(const std::string& id, std::shared_ptr<Session> session) {
  std::shared_ptr<Session> replaced;
  {
    std::lock_guard lock(sessions_mutex_);
    // A new id gets an empty slot here, which leaves `replaced` null.
    auto& slot = sessions_[id];
    replaced = std::move(slot);
    slot = std::move(session);
  }
  // `replaced` is released here, outside the lock: its last release ends its processes.
}

// An unknown id and a session of another window give the same error, so a caller cannot tell the
// two apart.
Result<std::shared_ptr<Session>> PtyState::get(const std::string& id, const std::string& window) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second->owner() != window) return fail("no terminal session " + id);
  return it->second;
}

// Checks no owner, unlike `get`; null means the id is not registered.
std::shared_ptr<Session> PtyState::find(const std::string& id) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::optional<PtyState::Owner> PtyState::owner_of(const std::string& id) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  std::string window = it->second->owner();
  // Takes the outlet's mutex while the registry is locked. Code holding an outlet's mutex must
  // therefore not call into the registry, or the two could deadlock.
  return Owner{std::move(window), it->second->handed_off()};
}

nlohmann::ordered_json PtyState::list() const {
  using Ordered = nlohmann::ordered_json;
  std::vector<std::pair<std::uint64_t, Ordered>> rows;
  {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& [id, s] : sessions_) {
      auto& meta = *s->process->meta;
      Ordered row;
      row["id"] = id;
      row["root"] = s->root;
      row["cwd"] = s->cwd;
      auto title = meta.title_copy();
      row["title"] = title ? Ordered(*title) : Ordered(nullptr);
      row["alive"] = meta.alive.load();
      row["windowLabel"] = s->owner();
      auto ws = s->workspace();
      row["workspace"] = ws ? Ordered(*ws) : Ordered(nullptr);
      // Read once, so that `busy` and `program` in a row agree: a row that says idle never names a
      // program.
      bool busy = meta.busy();
      row["busy"] = busy;
      std::optional<std::string> program = busy ? meta.program_copy() : std::nullopt;
      row["program"] = program ? Ordered(*program) : Ordered(nullptr);
      rows.emplace_back(id_number(id), std::move(row));
    }
  }
  // Numeric order puts "pty-2" before "pty-10", which text order would reverse. Rows with equal
  // numbers keep the order of the map.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto out = Ordered::array();
  for (auto& [n, row] : rows) out.push_back(std::move(row));
  return out;
}

std::vector<std::string> PtyState::busy_programs() const {
  std::vector<std::pair<std::uint64_t, std::string>> pairs;
  {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& [id, s] : sessions_) {
      auto& meta = *s->process->meta;
      // A busy session without a known program still adds an empty string, so the result has one
      // entry for each busy session.
      if (meta.busy()) pairs.emplace_back(id_number(id), meta.program_copy().value_or(""));
    }
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::string> out;
  for (auto& p : pairs) out.push_back(std::move(p.second));
  return out;
}

namespace {
bool any_alive(const KeptRecord& r) {
  if (r.sid < 2) return false;
  for (const auto& p : r.processes)
    if (procgroup::alive_in_session(p, r.sid)) return true;
  return false;
}
}  // namespace

void PtyState::keep(const std::string& id, const std::string& owner, bool keep_flag, std::uint32_t sid,
                    std::vector<procgroup::KeptProcess> processes) {
  if (!keep_flag || processes.empty()) return;
  std::lock_guard lock(kept_mutex_);
  // Dead records are swept only here, before the new one is stored, so the new one is not tested
  // until a later call.
  std::erase_if(kept_, [](const auto& entry) { return !any_alive(entry.second); });
  kept_[id] = KeptRecord{owner, std::move(processes), sid};
}

std::optional<KeptRecord> PtyState::take_kept(const std::string& id, const std::string& window) {
  std::lock_guard lock(kept_mutex_);
  auto it = kept_.find(id);
  // A wrong window leaves the record in place for its owner.
  if (it == kept_.end() || it->second.owner != window) return std::nullopt;
  KeptRecord out = std::move(it->second);
  kept_.erase(it);
  return out;
}

std::optional<KeptRecord> PtyState::kept_copy(const std::string& id) const {
  std::lock_guard lock(kept_mutex_);
  auto it = kept_.find(id);
  if (it == kept_.end()) return std::nullopt;
  return it->second;
}

void PtyState::drop_kept(const std::string& id) {
  std::lock_guard lock(kept_mutex_);
  kept_.erase(id);
}

// `pick` runs with the registry locked, so it must not call methods that lock it again. The
// sessions are handed back so that the caller drops them after the lock is gone.
std::vector<std::shared_ptr<Session>> PtyState::remove_if(
    const std::function<bool(const std::string&, Session&)>& pick) {
  std::vector<std::shared_ptr<Session>> out;
  std::lock_guard lock(sessions_mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (pick(it->first, *it->second)) {
      out.push_back(std::move(it->second));
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

Result<std::shared_ptr<Session>> PtyState::remove_owned(const std::string& id, const std::string& window) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  // An absent id is a success holding a null pointer, so callers must test the pointer as well as
  // the result.
  if (it == sessions_.end()) return std::shared_ptr<Session>();
  if (it->second->owner() != window) return fail("no terminal session " + id);
  auto out = std::move(it->second);
  sessions_.erase(it);
  return out;
}

}  // namespace kivo::pty
