// The document store shared by both workspace documents, and the catalogue with its edits.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "files/fsops.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"
#include "settings/settings.hpp"
#include "windows/windows.hpp"
#include "workspaces/workspaces.hpp"

namespace kivo::workspaces {

// Reads, repairs and edits the workspace catalogue, and gives the sibling files the document
// reader and checks they share. An edit runs through one cycle: read_doc loads the JSON,
// normalize_catalog puts it in a known shape, a callback changes the copy, and the result is saved
// with a higher rev only if something differs. DOCS guards the catalogue and session files; it is
// a plain mutex, so a function that takes it must not be called with it held. read_doc,
// load_catalog, known and keep_aside take no lock and rely on their caller. WsState has its own
// mutex, which is released before DOCS is taken.
std::mutex DOCS;

namespace {

// How many numbered names a kept file may try when its first name is taken; two keeps in
// the same millisecond are rare, a hundred means something else is wrong.
constexpr int kMaxKeepAsideTries = 100;

std::string os_text(int code) { return fsops::FsError::os(code).text; }

// Explicit ASCII ranges keep the answer independent of the locale, and leave out dots, slashes and
// spaces.
bool id_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool well_formed_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (unsigned char c : id)
    if (c >= 0x80 || !id_char(c)) return false;
  return true;
}


// The JSON library keeps signed and unsigned integers apart, so both forms are tested. 5 passes
// either way, while -1, 5.0 and "5" do not.
bool nonneg_int(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// A stored rev of 41 gives 42. A missing, negative or non-integer rev starts again at 1 rather
// than failing the edit.
std::uint64_t next_rev(const Json& catalog) {
  auto it = catalog.find("rev");
  if (it != catalog.end() && nonneg_int(*it)) return it->get<std::uint64_t>() + 1;
  return 1;
}

// Decodes one UTF-8 scalar at `i`; answers its value and advances `i`, or -1 on bad bytes.
long decode(std::string_view s, std::size_t& i) {
  unsigned char c = s[i];
  // The lead byte's high bits give the length; a stray continuation byte gives 0 and is refused.
  // For the bytes C3 A9, C3 >> 5 is 6, so the length is 2, the lead contributes 3, and (3 << 6) |
  // 0x29 is E9.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return -1;
  long cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = s[i + k];
    if ((cc >> 6) != 2) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

// The same set as Unicode's White_Space property, so a name made up only of no-break or
// ideographic spaces counts as empty in check_name.
bool unicode_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

bool valid_label(std::string_view label) { return windows::valid_label(label); }

// Keeps three outcomes apart that callers treat differently: no file is Missing, a file that is
// not a JSON object is Unreadable, and a failed open or read is an error. A passing I/O error
// therefore never looks like an absent document that may be replaced.
Result<Doc> read_doc(const fs::path& dir, std::string_view key) {
  fs::path path = TRY(settings::kv_path(dir, key));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return Doc{DocState::Missing, Json()};
    return fail(fmt::format("cannot read {}: {}", key, os_text(err)));
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal may interrupt the read before any data arrives; nothing is lost, so it is tried
      // again.
      if (errno == EINTR) continue;
      // Copied before close, which may set errno itself and hide the real cause.
      int err = errno;
      ::close(fd);
      return fail(fmt::format("cannot read {}: {}", key, os_text(err)));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  Json parsed = kivo::json::parse_or_discarded(bytes);
  // Valid JSON of another type, such as an array, also counts as unreadable, so callers can rely
  // on an object in a Present document.
  if (parsed.is_discarded() || !parsed.is_object()) return Doc{DocState::Unreadable, Json()};
  return Doc{DocState::Present, std::move(parsed)};
}

// Renames the document within its own folder and answers the new path. With key k, reason corrupt
// and time 1700000000000 the first name is k.corrupt-1700000000000.json, and the next is
// k.corrupt-1700000000000-1.json.
Result<fs::path> keep_aside(const fs::path& dir, std::string_view key, std::string_view reason) {
  fs::path path = TRY(settings::kv_path(dir, key));
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  // Starting at EEXIST lets the loop run its first pass. After that only a taken name leads to
  // another try; any other error ends the loop and is reported below.
  int err = EEXIST;
  for (int n = 0; n < kMaxKeepAsideTries && err == EEXIST; ++n) {
    std::string name = n == 0 ? fmt::format("{}.{}-{}.json", key, reason, ms)
                              : fmt::format("{}.{}-{}-{}.json", key, reason, ms, n);
    fs::path target = path.parent_path() / name;
    err = fsops::rename_noreplace(path, target);
    if (err == 0) {
      diag::warn("{} kept as {}", key, target.string());
      return target;
    }
  }
  return fail(fmt::format("cannot move {} aside: {}", key, os_text(err)));
}

// Moves each document on its own: one that cannot be read or moved is logged or passed over and
// the rest still go. Answers the file names that did move.
std::vector<std::string> move_documents(const fs::path& from, const fs::path& to) {
  std::vector<std::string> moved;
  std::error_code ec;
  // With an error code, equivalent answers false when it cannot compare, so a folder that does not
  // exist yet does not stop the move. The same folder on both sides must stop it, or each document
  // would be found as its own older copy.
  if (from.empty() || to.empty() || fs::equivalent(from, to, ec)) return moved;
  const fs::path old_folder = from / settings::kStoreFolder, new_folder = to / settings::kStoreFolder;
  // DOCS comes first, then the store's lock. Code that needs both must keep this order, or two
  // threads can block each other.
  std::lock_guard docs(DOCS);
  std::lock_guard store(settings::LOCK);
  for (auto key : {kCatalogKey, kSessionKey, kLegacySessionKey}) {
    const std::string name = fmt::format("{}.json", key);
    const fs::path source = old_folder / name, target = new_folder / name;
    struct stat st;
    // lstat does not follow links, so a link counts as present even when its target is gone.
    if (::lstat(source.c_str(), &st) != 0) continue;
    auto read = fsops::read_whole(source);
    if (read.missing) continue;
    if (read.error) {
      diag::warn("{} stays where it is: {}", source.string(), os_text(read.error));
      continue;
    }
    // A document in the configuration folder is the one the last build wrote; one the data
    // folder holds as well is an older copy left there, and is set aside rather than replaced.
    if (::lstat(target.c_str(), &st) == 0 && !keep_aside(to, key, "older")) continue;
    // Made as the store's writer makes it, so the documents' later saves find it as usual.
    fs::create_directories(new_folder, ec);
    int err = settings::move_document(source, target, read.bytes);
    if (err != 0) {
      // EEXIST means a target appeared after the check above. The source then stays in place,
      // without a warning.
      if (err != EEXIST) diag::warn("cannot move {} to {}: {}", source.string(), target.string(), os_text(err));
      continue;
    }
    diag::warn("moved {} → {}", source.string(), target.string());
    moved.push_back(name);
  }
  return moved;
}

// A null pointer or a non-object gives an empty object, so callers can pass the result of a failed
// lookup straight in.
Json object_map(const Json* value) {
  Json out = Json::object();
  if (!value || !value->is_object()) return out;
  for (auto& [k, v] : value->items())
    if (v.is_object()) out[k] = v;
  return out;
}

// Builds the shape the edits depend on: items holds only objects under well-formed ids, and order
// names every item and nothing else. Other top-level fields pass through. With items a, b, c and
// order [b, b, x, a], the second b and the unknown x go, then c is appended, giving [b, a, c].
Json normalize_catalog(const Json& value) {
  Json out = value.is_object() ? value : Json::object();
  Json items = Json::object();
  if (auto it = out.find("items"); it != out.end() && it->is_object())
    for (auto& [k, v] : it->items())
      if (well_formed_id(k) && v.is_object()) items[k] = v;
  std::vector<std::string> ids;
  if (auto it = out.find("order"); it != out.end() && it->is_array()) {
    for (auto& e : *it) {
      if (!e.is_string() || !items.contains(e.get<std::string>())) continue;
      auto s = e.get<std::string>();
      if (!ids.empty() && ids.back() == s) continue;  // a run of one id collapses
      ids.push_back(std::move(s));
    }
  }
  // An item that order forgot would otherwise be unreachable through the list, so it is added at
  // the end, in the map's key order.
  for (auto& [k, v] : items.items())
    if (std::find(ids.begin(), ids.end(), k) == ids.end()) ids.push_back(k);
  out["v"] = 1;
  out["order"] = ids;
  // Runs while the local items is still filled; the move into out comes last for that reason.
  if (auto it = out.find("lastUsed"); it != out.end() && it->is_string() && !items.contains(it->get<std::string>()))
    out.erase("lastUsed");
  out["items"] = std::move(items);
  return out;
}

// Missing and unreadable both give null here, so a caller that must tell them apart, such as init,
// uses read_doc itself.
Result<Json> load_catalog(const fs::path& dir) {
  Doc doc = TRY(read_doc(dir, kCatalogKey));
  if (doc.state != DocState::Present) return Json(nullptr);
  return normalize_catalog(doc.value);
}

// Without a usable catalogue the answer is false, not an error; only a failed read is an error.
// The caller holds DOCS.
Result<bool> known(const fs::path& dir, const std::string& id) {
  Json catalog = TRY(load_catalog(dir));
  if (!catalog.is_object()) return false;
  auto it = catalog.find("items");
  return it != catalog.end() && it->is_object() && it->contains(id);
}

Status check_id(std::string_view id) {
  if (!well_formed_id(id)) return fail(fmt::format("invalid workspace id: {}", id));
  return {};
}

// Answers the name without outer white space; inner spaces stay. The length limit counts Unicode
// scalars after trimming, not bytes.
Result<std::string> check_name(const Json& value) {
  if (!value.is_string()) return fail("workspace name must be a string");
  const std::string& s = value.get_ref<const std::string&>();
  // Trims whole scalars; a string JSON accepted is valid UTF-8.
  std::vector<std::pair<std::size_t, long>> cps;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    long cp = decode(s, i);
    if (cp < 0) return fail("workspace name must be a string");
    cps.emplace_back(at, cp);
  }
  std::size_t a = 0, b = cps.size();
  while (a < b && unicode_space(cps[a].second)) ++a;
  while (b > a && unicode_space(cps[b - 1].second)) --b;
  if (a == b) return fail("workspace name must not be empty");
  if (b - a > kMaxNameChars) return fail("workspace name is too long");
  // cps holds each scalar's byte offset, so the cut never splits a character. For two spaces, "ab"
  // and one space, a is 2 and b is 4, giving bytes 2 to 4. When nothing is trimmed at the end
  // there is no cps[b], and the string's size stands in.
  std::size_t from = cps[a].first, to = b < cps.size() ? cps[b].first : s.size();
  return s.substr(from, to - from);
}

// Accepts only # and six hex digits and keeps their case, so #FF00aa passes unchanged and #fff is
// refused.
Result<std::string> check_color(const Json& value) {
  if (!value.is_string()) return fail("workspace color must be a string");
  const std::string& s = value.get_ref<const std::string&>();
  bool ok = s.size() == 7 && s[0] == '#';
  for (std::size_t i = 1; ok && i < 7; ++i) ok = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f') || (s[i] >= 'A' && s[i] <= 'F');
  if (!ok) return fail(fmt::format("invalid workspace color: {}", s));
  return s;
}

// at throws when the key is absent, so this needs a catalogue that went through normalize_catalog.
Json& items_mut(Json& catalog) { return catalog.at("items"); }

// The pointer leads into the catalogue itself: writes through it change the document, and it is
// valid only while that entry stays there.
Result<Json*> item_mut(Json& catalog, const std::string& id) {
  auto& items = items_mut(catalog);
  auto it = items.find(id);
  if (it == items.end() || !it->is_object()) return fail(fmt::format("unknown workspace: {}", id));
  return &*it;
}

// The lenient reader for stored data: non-strings are skipped. string_list_field is the strict one
// for input.
std::vector<std::string> str_list(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (auto& e : value)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Listeners get the origin and the rev, or rev 0 when the catalogue has no usable one. A failed
// emit is swallowed because it must not turn a finished save into an error.
void emit_changed(shell::App& app, const std::string& origin, const Json& catalog) {
  std::uint64_t rev = 0;
  if (catalog.is_object())
    if (auto it = catalog.find("rev"); it != catalog.end() && nonneg_int(*it)) rev = it->get<std::uint64_t>();
  try {
    app.emit(std::string(kChangedEvent), Json{{"origin", origin}, {"rev", rev}});
  } catch (const std::exception&) {
    // A window that cannot be told reloads on its next start.
  }
}

namespace {

// The catalogue edit cycle: read, normalise, change, compare, count up, save, all under DOCS.
Result<Edited> edit(const fs::path& dir, const std::function<Status(Json&)>& change) {
  std::lock_guard lock(DOCS);
  Doc doc = TRY(read_doc(dir, kCatalogKey));
  if (doc.state != DocState::Present) return fail("workspaces are not initialized");
  Json catalog = normalize_catalog(doc.value);
  // Taken after normalising, so repairs alone do not count as a change and are not written until a
  // real edit comes along.
  const Json before = catalog;
  TRY_VOID(change(catalog));
  if (catalog == before) return Edited{std::move(catalog), false};
  // Counted from the earlier state, whatever the callback did to rev: 7 becomes 8. An edit that
  // changes nothing returns above and keeps its rev.
  catalog["rev"] = next_rev(before);
  TRY_VOID(settings::kv_save(dir, kCatalogKey, catalog));
  return Edited{std::move(catalog), true};
}

// Absent and null both mean an empty list. One non-string refuses the whole field instead of being
// dropped.
Result<Json> string_list_field(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return Json::array();
  bool ok = it->is_array();
  if (ok)
    for (auto& e : *it) ok = ok && e.is_string();
  if (!ok) return fail(fmt::format("{} must be a list of strings", key));
  return *it;
}

// Same alphabet as workspace ids, but with a length limit of its own.
bool valid_profile(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > kMaxProfileBytes) return false;
  for (unsigned char c : s)
    if (c >= 0x80 || !id_char(c)) return false;
  return true;
}

}  // namespace

// Every field is checked before the catalogue is touched. The item is built from the known fields
// alone, so anything else in the entry is not stored.
Result<Edited> create(const fs::path& dir, const Json& entry) {
  return edit(dir, [&](Json& catalog) -> Status {
    if (!entry.is_object()) return fail("workspace entry must be an object");
    auto idv = entry.find("id");
    if (idv == entry.end() || !idv->is_string()) return fail("workspace id missing");
    std::string id = idv->get<std::string>();
    TRY_VOID(check_id(id));
    if (items_mut(catalog).contains(id)) return fail(fmt::format("workspace exists: {}", id));
    auto nv = entry.find("name");
    // An absent name is passed on as null, which check_name refuses, so a name is required while a
    // color may be left out.
    std::string name = TRY(check_name(nv == entry.end() ? Json() : *nv));
    std::optional<std::string> color;
    if (auto cv = entry.find("color"); cv != entry.end()) color = TRY(check_color(*cv));
    Json projects = TRY(string_list_field(entry, "projects"));
    Json web_apps = TRY(string_list_field(entry, "webApps"));
    Json item = {{"name", name}, {"projects", projects}, {"webApps", web_apps}};
    if (color) item["color"] = *color;
    items_mut(catalog)[id] = std::move(item);
    catalog["order"].push_back(id);
    return {};
  });
}

// Applies only the fields present; an unexpected key refuses the whole patch. An empty patch on a
// known workspace succeeds with no change and no save.
Result<Edited> patch(const fs::path& dir, const std::string& id, const Json& p) {
  return edit(dir, [&](Json& catalog) -> Status {
    TRY_VOID(check_id(id));
    if (!p.is_object()) return fail("workspace patch must be an object");
    for (auto& [k, v] : p.items())
      if (k != "name" && k != "color" && k != "browserProfile")
        return fail(fmt::format("workspace patch may not change {}", k));
    std::optional<std::string> name, color;
    if (auto it = p.find("name"); it != p.end()) name = TRY(check_name(*it));
    if (auto it = p.find("color"); it != p.end()) color = TRY(check_color(*it));
    // The optional separates two cases: no value means the patch did not mention the profile, and
    // a JSON null inside it means the profile is to be removed.
    std::optional<Json> profile;
    if (auto it = p.find("browserProfile"); it != p.end()) {
      if (!it->is_null() && !valid_profile(*it)) return fail("invalid browser profile id");
      profile = *it;
    }
    Json* item = TRY(item_mut(catalog, id));
    if (name) (*item)["name"] = *name;
    if (color) (*item)["color"] = *color;
    if (profile) {
      if (profile->is_null()) item->erase("browserProfile");
      else (*item)["browserProfile"] = *profile;
    }
    return {};
  });
}

// Takes the wanted order as a hint: unknown and repeated ids are ignored, and ids left out follow
// in their present order. With [a, b, c] stored and [c, x, c] asked for, the result is [c, a, b].
Result<Edited> order(const fs::path& dir, const std::vector<std::string>& ids) {
  return edit(dir, [&](Json& catalog) -> Status {
    auto current = str_list(catalog["order"]);
    std::vector<std::string> next;
    auto add = [&](const std::string& id) {
      if (std::find(current.begin(), current.end(), id) != current.end() &&
          std::find(next.begin(), next.end(), id) == next.end())
        next.push_back(id);
    };
    for (auto& id : ids) add(id);
    for (auto& id : current) add(id);
    catalog["order"] = next;
    return {};
  });
}

Result<Edited> last_used(const fs::path& dir, const std::string& id) {
  return edit(dir, [&](Json& catalog) -> Status {
    TRY_VOID(check_id(id));
    // Called only for its failure on an unknown id, so lastUsed never names an item that is not
    // there.
    TRY(item_mut(catalog, id));
    catalog["lastUsed"] = id;
    return {};
  });
}

// Changes the catalogue in memory only, so that member_op and backfill_web_apps can both run it
// inside their own edit. The whole op is checked before the list is touched.
Status apply_member_op(Json& catalog, const std::string& id, const Json& op) {
  TRY_VOID(check_id(id));
  if (!op.is_object()) return fail("member op must be an object");
  auto kind_it = op.find("kind");
  std::string kind = kind_it != op.end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
  if (kind != "projects" && kind != "webApps") return fail(fmt::format("unknown member kind: {}", kind));
  auto value_it = op.find("value");
  if (value_it == op.end() || !value_it->is_string() || value_it->get_ref<const std::string&>().empty())
    return fail("member op needs a value");
  std::string value = value_it->get<std::string>();
  std::optional<std::string> before;
  if (auto it = op.find("before"); it != op.end() && !it->is_null()) {
    if (!it->is_string()) return fail("before must be a member or null");
    before = it->get<std::string>();
  }
  auto op_it = op.find("op");
  std::string what = op_it != op.end() && op_it->is_string() ? op_it->get<std::string>() : "";
  if (what != "add" && what != "remove" && what != "move") return fail(fmt::format("unknown member op: {}", what));
  Json* item = TRY(item_mut(catalog, id));
  auto field = item->find(kind);
  std::vector<std::string> list = field == item->end() ? std::vector<std::string>{} : str_list(*field);
  const auto copy = list;
  // Looks the place up afresh at each call, since an erase invalidates earlier iterators. No
  // before, or one that is not listed, means the end.
  auto position = [&] {
    if (!before) return list.end();
    return std::find(list.begin(), list.end(), *before);
  };
  bool listed = std::find(list.begin(), list.end(), value) != list.end();
  // Adding a listed value does nothing, even with a before; only move changes its place.
  if (what == "add") {
    if (!listed) list.insert(position(), value);
  } else if (what == "remove") {
    std::erase(list, value);
  } else if (listed && before != value) {
    std::erase(list, value);
    list.insert(position(), value);
  }
  // Written only on a real difference, so removing from an absent list does not create an empty
  // one and edit still sees no change.
  if (list != copy) (*item)[kind] = list;
  return {};
}

Result<Edited> member_op(const fs::path& dir, const std::string& id, const Json& op) {
  return edit(dir, [&](Json& catalog) { return apply_member_op(catalog, id, op); });
}

// Gives installed apps that no workspace holds to the first workspace in order, once. With x and y
// installed and y held elsewhere, only x is added.
Result<Edited> backfill_web_apps(const fs::path& dir, const std::vector<std::string>& installed) {
  return edit(dir, [&](Json& catalog) -> Status {
    if (auto it = catalog.find("webAppsBackfilled"); it != catalog.end() && *it == true) return {};
    auto ids = str_list(catalog["order"]);
    // Returns without setting the flag, so a later call can still do the work once a workspace
    // exists.
    if (ids.empty()) return {};
    const std::string target = ids.front();
    std::set<std::string> assigned;
    for (auto& [k, item] : items_mut(catalog).items())
      if (item.is_object())
        if (auto w = item.find("webApps"); w != item.end())
          for (auto& s : str_list(*w)) assigned.insert(s);
    for (auto& app : installed) {
      if (app.empty() || assigned.contains(app)) continue;
      TRY_VOID(apply_member_op(catalog, target, Json{{"kind", "webApps"}, {"op", "add"}, {"value", app}}));
    }
    // Set even when nothing was added, so an app the user removes later is not put back by another
    // call.
    catalog["webAppsBackfilled"] = true;
    return {};
  });
}

// Works in three steps: claim the id in memory, remove it from the catalogue, then drop its
// arrangements from the session. The second member of the answer is set only when the catalogue
// was saved but the session step failed.
Deleted delete_workspace(const fs::path& dir, WsState& ws, const std::string& caller, const std::string& id,
                         const std::function<bool(const std::string&)>& exists) {
  if (auto ok = check_id(id); !ok) return {fail(ok.error()), std::nullopt};
  {
    // The check and the mark share one hold of the mutex. show tests the mark and records its
    // window under the same mutex, so either the window is seen here or show is refused. exists
    // runs inside this hold and must not lock ws.mutex.
    std::lock_guard lock(ws.mutex);
    auto others = ws.presence.shown_elsewhere(caller, id, exists);
    if (!others.empty()) {
      const auto& first = others.front();
      if (first.satellite)
        return {fail(fmt::format("workspace_shown_elsewhere: {} is shown in a separate window", id)), std::nullopt};
      return {fail(fmt::format("workspace_shown_elsewhere: {} is shown in window {}", id, first.label)),
              std::nullopt};
    }
    ws.deleting.insert(id);
  }
  auto edited = edit(dir, [&](Json& catalog) -> Status {
    TRY_VOID(check_id(id));
    TRY(item_mut(catalog, id));
    auto& items = items_mut(catalog);
    // Checked after the lookup, so an unknown id is reported as unknown even when one workspace is
    // left.
    if (items.size() < 2) return fail("the last workspace cannot be deleted");
    items.erase(id);
    // Filters the whole list rather than erasing one place, because normalising collapses only
    // neighbouring repeats and an id may stand in order twice.
    Json kept = Json::array();
    for (auto& e : catalog["order"])
      if (!(e.is_string() && e.get_ref<const std::string&>() == id)) kept.push_back(e);
    catalog["order"] = std::move(kept);
    if (auto it = catalog.find("lastUsed"); it != catalog.end() && it->is_string() && *it == id)
      catalog.erase("lastUsed");
    return {};
  });
  if (!edited) {
    std::lock_guard lock(ws.mutex);
    // The workspace still exists, so the mark has to go or show would keep refusing it. After a
    // successful edit the mark stays.
    ws.deleting.erase(id);
    return {std::move(edited), std::nullopt};
  }
  // The catalogue is saved: whatever happens to the session now, the other windows have to
  // hear about it, so the caller gets the saved catalogue along with any failure.
  Status session = [&]() -> Status {
    std::lock_guard lock(DOCS);
    Json doc = TRY(load_session_for_write(dir));
    doc["arrangements"].erase(id);
    return settings::kv_save(dir, kSessionKey, doc);
  }();
  if (!session) return {fail(session.error()), edited->catalog};
  return {std::move(edited), std::nullopt};
}

}  // namespace kivo::workspaces
