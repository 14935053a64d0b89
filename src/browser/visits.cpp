// Visits into the per-profile history, the debounced write, and history queries.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "browser/browser.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text.hpp"

namespace kivo::browser {
namespace fs = std::filesystem;

// Marks the tab's next recorded visit as typed. Clearing title_url also lets record_visit count
// the address again when the user types the one already shown.
void note_typed(shell::App& app, const std::string& tab) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(tab);
  if (it == st.inner().tabs.end()) return;
  it->second.typed_at = now_ms();
  it->second.title_url.clear();
}

// Works in two locked steps: the first copies what it needs out of the tab's record, the second
// writes it to the profile's store. The setting is read between them without the lock, and a tab
// closed meanwhile does no harm because the copies are used.
void record_visit(shell::App& app, const std::string& tab) {
  auto now = now_ms();
  std::string profile, address, title;
  bool typed = false;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(tab);
    if (it == st.inner().tabs.end()) return;
    auto& rec = it->second;
    if (rec.info.session.kind != model::SessionSpec::Kind::Profile) return;
    profile = rec.info.session.value;
    // title_url holds the address last taken for a visit, so repeated calls for the same page
    // count once.
    if (rec.info.url == rec.title_url) return;
    if (!history::storable(rec.info.url)) return;
    if (rec.agents_tab()) return;
    // The address and the typed mark are used up here, before the setting is read: a visit skipped
    // because history is off is not counted later.
    rec.title_url = rec.info.url;
    // Typed within the last 30 seconds: a mark at 100,000 ms counts at 129,999 but not at 130,000.
    // A clock that went backwards gives an age of 0 instead of a huge unsigned number.
    typed = rec.typed_at != 0 && (now > rec.typed_at ? now - rec.typed_at : 0) < 30'000;
    rec.typed_at = 0;
    address = rec.info.url;
    title = rec.info.title;
  }
  if (!settings_flag(app, "browser", "saveHistory", true)) return;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    auto& store = in.history.store(in.browser_dir / "history", profile, now);
    auto [it, fresh] = store.entries().try_emplace(address);
    auto& e = it->second;
    if (fresh) e.url = address;
    // The counters stop at the largest 32-bit value rather than wrap to 0.
    if (e.visits != 0xFFFFFFFFu) ++e.visits;
    if (typed && e.typed != 0xFFFFFFFFu) ++e.typed;
    e.last = std::max(e.last, now);
    e.times.push_back(now);
    // Drops the oldest times from the front, leaving the newest kMaxTimes.
    if (e.times.size() > history::kMaxTimes) e.times.erase(e.times.begin(), e.times.end() - history::kMaxTimes);
    auto t = text::trim_unicode(title);
    // A page without a title yet keeps the one stored by an earlier visit.
    if (!t.empty()) e.title = std::string(text::first_chars(t, 300));
    if (store.entries().size() > history::kMaxEntries) store.trim_to();
    in.history.mark(profile);
  }
  save_history_soon(app);
}

// Gathers changes into one write: the first starts a four-second timer and later ones join it, so
// changes at 0, 1 and 3 seconds are written together at 4. It takes the state lock itself, so the
// callers here release theirs first.
void save_history_soon(shell::App& app) {
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (st.inner().history_pending) return;
    st.inner().history_pending = true;
  }
  runtime::after(std::chrono::seconds(4), [&app, job = state(app).job()] {
    std::vector<std::pair<fs::path, std::string>> files;
    {
      auto& st = state(app);
      auto lock = st.lock();
      auto& in = st.inner();
      // Cleared under the same lock that takes the changed stores: a change made after this starts
      // a new timer and is not lost.
      in.history_pending = false;
      files = in.history.take_dirty(in.browser_dir / "history");
    }
    // The files are written on a blocking worker without the state lock, which is taken again just
    // to mark failures.
    runtime::spawn_blocking([&app, files = std::move(files), job] {
      // A failed write is not reported. Its profile is marked changed again: the quit writes only
      // marked stores, so visits with no later change would otherwise never reach the file.
      auto failed = history::write_all(files);
      if (failed.empty()) return;
      auto& st = state(app);
      auto lock = st.lock();
      for (const auto& path : failed) st.inner().history.mark(path.stem().string());
    });
  });
}

// The caller holds the lock. A missing or empty name means the default profile; an unknown one is
// a failure rather than a fallback.
Result<std::string> history_target(Inner& in, const std::optional<std::string>& profile) {
  if (profile && !profile->empty()) {
    if (!in.profiles.get(*profile))
      return fail(fmt::format("no browser profile {} — list them with browser.profiles", *profile));
    return *profile;
  }
  return in.profiles.default_profile;
}

Result<nlohmann::json> history_visits(shell::App& app, const std::optional<std::string>& profile,
                                      const history::Query& query) {
  TRY_VOID(ensure_loaded(app));
  auto& st = state(app);
  auto lock = st.lock();
  auto& in = st.inner();
  // The lock is held through the search, since the store is a reference into the shared state.
  auto id = TRY(history_target(in, profile));
  auto& store = in.history.store(in.browser_dir / "history", id, now_ms());
  auto answer = history::search(store, query);
  answer["profile"] = id;
  return answer;
}

Result<Removed> history_remove(shell::App& app, const std::optional<std::string>& profile,
                               const history::Removal& removal) {
  TRY_VOID(ensure_loaded(app));
  if (!removal.valid()) return fail("say what to delete: urls, site, from / to, or all: true");
  Removed out;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    out.profile = TRY(history_target(in, profile));
    auto& store = in.history.store(in.browser_dir / "history", out.profile, now_ms());
    out.entries = history::remove(store, removal);
    // When nothing matched, the profile is still answered, but nothing is marked, saved or
    // announced.
    if (out.entries.empty()) return out;
    in.history.mark(out.profile);
  }
  save_history_soon(app);
  app.emit("browser:history", {{"profile", out.profile}});
  return out;
}

Status history_restore(shell::App& app, const std::string& profile, const std::vector<history::Entry>& entries) {
  TRY_VOID(ensure_loaded(app));
  std::string id;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    // An empty profile name lands in the default profile, so the event carries the resolved id and
    // not the argument.
    id = TRY(history_target(in, profile));
    auto& store = in.history.store(in.browser_dir / "history", id, now_ms());
    store.restore(entries);
    in.history.mark(id);
  }
  save_history_soon(app);
  app.emit("browser:history", {{"profile", id}});
  return {};
}

Result<std::string> history_suggest(shell::App& app, const std::optional<std::string>& profile,
                                    const std::string& input, std::uint64_t limit) {
  TRY_VOID(ensure_loaded(app));
  auto& st = state(app);
  auto lock = st.lock();
  auto& in = st.inner();
  auto id = TRY(history_target(in, profile));
  auto now = now_ms();
  auto& store = in.history.store(in.browser_dir / "history", id, now);
  return history::suggest(store, input, limit, now);
}

// Accepts a web address of up to 2048 bytes or an inline image of up to 65,536, after trimming.
// Too long a value is dropped, not cut, because a shortened address or image would be useless.
std::optional<std::string> clean_icon(std::string_view raw) {
  auto t = text::trim_unicode(raw);
  if ((t.starts_with("https://") || t.starts_with("http://")) && t.size() <= 2048) return std::string(t);
  if (t.starts_with("data:image/") && t.size() <= 65'536) return std::string(t);
  return std::nullopt;
}

// A JSON value: its keys, and the session's ("id" before "kind"), are written in alphabetical order.
nlohmann::json closed_row(const tabstate::Meta& m) {
  nlohmann::json row = {{"id", m.id},
                        {"url", m.url},
                        {"title", m.title},
                        {"favicon", m.favicon ? nlohmann::json(*m.favicon) : nlohmann::json()},
                        {"session", m.session.to_json()},
                        {"closedAt", m.closed_at ? nlohmann::json(*m.closed_at) : nlohmann::json()}};
  // The optional details are left out when absent, unlike favicon and closedAt above, which are
  // written as null.
  if (m.closing.pinned) row["pinned"] = true;
  if (m.closing.view) row["view"] = *m.closing.view;
  if (m.closing.index) row["index"] = *m.closing.index;
  if (m.closing.group) row["group"] = *m.closing.group;
  if (m.closing.closed_by) row["closedBy"] = *m.closing.closed_by;
  return row;
}

}  // namespace kivo::browser
