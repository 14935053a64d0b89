/*
 * Keeps the seen marks in one JSON file that is read, changed in memory and written back whole.
 * The marking command checks its arguments and hands them to mark, which validates every entry
 * before it takes LOCK, then loads, merges, prunes and writes while holding it. The reading
 * command goes through get, which takes the same lock around load. parse refuses a document whose
 * known fields have the wrong shape, and load answers such a document with an empty one after
 * trying to move the file aside.
 */
#include "forge/inbox/seen.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/dirs.hpp"
#include "files/fsops.hpp"
#include "forge/model/key.hpp"
#include "forge/review/review.hpp"
#include "platform/diag.hpp"
#include "platform/json/view.hpp"
#include "platform/shell/args.hpp"

namespace kivo::forge::seen {

std::mutex LOCK;

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using View = kivo::json::Value;

constexpr std::string_view kFile = "pr-seen.json";

// The members of an object, refusing a name written twice when it is one of `named`.
std::optional<std::vector<std::pair<std::string, View>>> members(View v, std::initializer_list<std::string_view> named) {
  // Only names listed in `named` are checked for repeats. With an empty list none is refused, and
  // in parse a later value for the same key overwrites the earlier one.
  if (!v.is_object()) return std::nullopt;
  auto list = v.members();
  std::set<std::string> seen_names;
  for (const auto& [name, _] : list)
    if (std::find(named.begin(), named.end(), name) != named.end() && !seen_names.insert(name).second) return std::nullopt;
  return list;
}

bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Control characters of U+0000–U+001F and U+007F–U+009F (the latter as UTF-8 C2 80–C2 9F).
bool valid_account(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    auto c = static_cast<unsigned char>(id[i]);
    if (control(c)) return false;
    // In UTF-8 the byte after C2 decides: C2 85 is refused, C2 A0 passes. The index test keeps a
    // C2 in last place from reading past the end.
    if (c == 0xC2 && i + 1 < id.size()) {
      auto d = static_cast<unsigned char>(id[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return false;
    }
  }
  return true;
}

void prune(SeenDoc& doc, std::uint64_t now) {
  // A mark stamped later than `now`, as after the clock was set back, counts as age 0; the
  // unsigned subtraction would otherwise wrap to a huge age and drop it. An age of exactly
  // kMaxAgeMs stays.
  std::erase_if(doc.seen, [&](const auto& kv) { return (kv.second.m > now ? 0 : now - kv.second.m) > kMaxAgeMs; });
  while (doc.seen.size() > kMaxMarks) {
    auto oldest = doc.seen.begin();
    // Each scan finds one mark to drop, the one with the smallest m. On a tie the first in key
    // order goes.
    for (auto it = doc.seen.begin(); it != doc.seen.end(); ++it)
      if (it->second.m < oldest->second.m) oldest = it;
    doc.seen.erase(oldest);
  }
}

}  // namespace

std::string text(const SeenDoc& doc) {
  // The ordered type keeps insertion order; plain nlohmann::json would sort the names and put
  // baselinedAt first.
  OJson o = OJson::object();
  o["v"] = doc.v;
  OJson seen = OJson::object();
  for (const auto& [k, m] : doc.seen) seen[k] = OJson{{"u", m.u}, {"m", m.m}};
  o["seen"] = std::move(seen);
  OJson base = OJson::object();
  for (const auto& [k, t] : doc.baselined_at) base[k] = t;
  o["baselinedAt"] = std::move(base);
  return o.dump();
}

std::optional<SeenDoc> parse(std::string_view bytes) {
  auto doc = kivo::json::Doc::parse(std::string(bytes));
  if (!doc) return std::nullopt;
  auto top = members(doc->root(), {"v", "seen", "baselinedAt"});
  if (!top) return std::nullopt;
  SeenDoc out;
  for (const auto& [name, value] : *top) {
    if (name == "v") {
      auto n = value.count();
      // Tested before the cast, which would turn 4294967296 into 0.
      if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
      out.v = static_cast<std::uint32_t>(*n);
    } else if (name == "seen") {
      auto marks = members(value, {});
      if (!marks) return std::nullopt;
      for (const auto& [key, mark] : *marks) {
        auto fields = members(mark, {"u", "m"});
        if (!fields) return std::nullopt;
        std::optional<std::string> u;
        std::optional<std::uint64_t> m;
        for (const auto& [f, x] : *fields) {
          if (f == "u") {
            u = x.string();
            if (!u) return std::nullopt;
          } else if (f == "m") {
            m = x.count();
            if (!m) return std::nullopt;
          }
        }
        // Both fields are required. Other names are passed over, and since SeenDoc has no place
        // for them the next write drops them.
        if (!u || !m) return std::nullopt;
        out.seen[key] = {std::move(*u), *m};
      }
    } else if (name == "baselinedAt") {
      auto accounts = members(value, {});
      if (!accounts) return std::nullopt;
      for (const auto& [id, at] : *accounts) {
        auto n = at.count();
        if (!n) return std::nullopt;
        out.baselined_at[id] = *n;
      }
    }
  }
  return out;
}

SeenDoc load(const std::filesystem::path& data) {
  auto path = data / kFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream buf;
  buf << in.rdbuf();
  if (auto doc = parse(buf.str())) return *doc;
  // Kept for the user to look at; the next mark starts from an empty document.
  auto moved = fsops::move_aside(path, "pr-seen");
  if (!moved) diag::warn("pr-seen.json is unreadable and could not be moved aside (errno {})", moved.error());
  else diag::warn("pr-seen.json was unreadable; kept as {}", *moved);
  return {};
}

SeenDoc get(const std::filesystem::path& data) {
  // A read needs the lock too, because load may move the file. LOCK is not recursive, so code that
  // already holds it must call load instead.
  std::lock_guard lock(LOCK);
  return load(data);
}

FResult<bool> mark(const std::filesystem::path& data, const std::vector<std::pair<std::string, std::string>>& entries,
                   const std::vector<std::string>& accounts, std::uint64_t now) {
  if (entries.size() > kMaxEntries || accounts.size() > kMaxAccounts) return fail_with(ForgeError::bad("too many entries"));
  struct Entry {
    std::string key;
    std::string u;
    std::uint64_t ms;
  };
  // Everything is validated before the file is touched, so one bad key, time or account id rejects
  // the whole call and nothing is recorded.
  std::vector<Entry> kept;
  for (const auto& [key, updated] : entries) {
    auto parsed = model::PrKey::parse(key);
    if (!parsed) return fail_with(ForgeError::bad("invalid pull request key"));
    auto ms = review::rfc3339_ms(updated);
    if (!ms) return fail_with(ForgeError::bad("invalid time"));
    kept.push_back({parsed->to_string(), updated, *ms});
  }
  for (const auto& a : accounts)
    if (!valid_account(a)) return fail_with(ForgeError::bad("invalid account id"));

  std::lock_guard lock(LOCK);
  auto doc = load(data);
  bool changed = false;
  for (const auto& e : kept) {
    auto it = doc.seen.find(e.key);
    if (it != doc.seen.end()) {
      // Times are compared as milliseconds, not as text. With 2000 stored and 1500 given, u stays
      // and only m moves to `now`, so a late call cannot take a mark back. A stored time that does
      // not parse is replaced.
      auto stored = review::rfc3339_ms(it->second.u);
      if (stored && *stored >= e.ms) {
        it->second.m = now;
        continue;
      }
    }
    doc.seen[e.key] = {e.u, now};
    changed = true;
  }
  // emplace leaves an existing baseline alone, so an account keeps its first time however often it
  // is sent.
  for (const auto& a : accounts)
    if (doc.baselined_at.emplace(a, now).second) changed = true;
  doc.v = 1;
  prune(doc, now);
  // Written even when `changed` is false, since confirmed marks have a new m that delays their
  // pruning.
  auto written = fsops::atomic_write(data / kFile, text(doc), 0600);
  if (!written) return fail_with(ForgeError::bad(fmt::format("cannot save the seen marks: {}", written.error().message())));
  return changed;
}

Result<std::string> pr_seen_mark(const shell::Invocation& call) {
  auto raw = TRY(args::need<Json>(call, "entries"));
  if (!raw.is_array()) return fail(args::invalid(call.name, "entries", "invalid type: expected a sequence"));
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& e : raw) {
    // An entry may be an object with named fields or an array of exactly two texts, key first.
    auto field = [&](std::string_view name, std::size_t index) -> std::optional<std::string> {
      const Json* v = nullptr;
      if (e.is_object() && e.contains(name)) v = &e[std::string(name)];
      else if (e.is_array() && e.size() == 2) v = &e[index];
      if (!v || !v->is_string()) return std::nullopt;
      return v->get<std::string>();
    };
    auto key = field("key", 0);
    auto updated = field("updatedAt", 1);
    if (!key || !updated)
      return fail(args::invalid(call.name, "entries", "expected struct SeenEntry with `key` and `updatedAt` texts"));
    entries.emplace_back(std::move(*key), std::move(*updated));
  }
  auto accounts = TRY(args::maybe<std::vector<std::string>>(call, "baselineAccounts")).value_or(std::vector<std::string>{});
  if (!call.app) return fail("cannot resolve data dir: no application");
  auto data = data_dir(*call.app);
  if (!data) return fail(data.error());
  auto changed = mark(*data, entries, accounts, http::now_millis());
  if (!changed) return fail(changed.error().to_string());
  // Refreshing m alone does not count as a change and emits nothing.
  if (*changed) call.app->emit("pulls-seen", nullptr);
  return std::string("null");
}

Result<std::string> pr_seen_get(const shell::Invocation& call) {
  if (!call.app) return fail("cannot resolve data dir: no application");
  auto data = data_dir(*call.app);
  if (!data) return fail(data.error());
  return text(get(*data));
}

}  // namespace kivo::forge::seen
