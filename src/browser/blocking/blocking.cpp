// Tracker and ad blocking as this platform has it: no filter rule reaches a page and no
// list is fetched, so the status says "unavailable"; the per-site switch is still kept in
// the settings, so it holds once blocking runs here.
#include "browser/blocking/blocking.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "browser/blocking/convert.hpp"
#include "browser/model/read.hpp"
#include "browser/pages.hpp"
#include "browser/webkit/pages.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"
#include "platform/json/strict.hpp"
#include "platform/shell/args.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "settings/settings.hpp"

namespace kivo::browser::blocking {
namespace {

using json = nlohmann::json;
using shell::Invocation;
using shell::Reply;

constexpr const char* kUnavailable = "content blocking is not available on this system yet";
constexpr const char* kUnknownOp = "unknown blocking op (status | update | site)";

struct Prefs {
  bool block_trackers = true;
  bool https_upgrade = true;
  std::vector<std::string> off_sites;
  std::vector<std::string> off_profiles;
};

Prefs prefs_of(const json& browser) {
  Prefs p;
  if (!browser.is_object()) return p;
  auto strings = [&](const char* key) {
    std::vector<std::string> out;
    if (auto it = browser.find(key); it != browser.end() && it->is_array())
      for (const auto& s : *it)
        if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
  };
  if (auto it = browser.find("blockTrackers"); it != browser.end() && it->is_boolean()) p.block_trackers = it->get<bool>();
  if (auto it = browser.find("httpsUpgrade"); it != browser.end() && it->is_boolean()) p.https_upgrade = it->get<bool>();
  p.off_sites = strings("blockingOffSites");
  p.off_profiles = strings("blockingOffProfiles");
  return p;
}

// A list as the status shows it: its stored figures when "meta.json" has a record of it.
json list_row(const StoredMeta& meta, const char* id, const char* title, const char* url) {
  std::uint64_t rules = 0, fetched = 0;
  if (auto it = meta.lists.find(id); it != meta.lists.end()) {
    rules = it->second.rules;
    fetched = it->second.fetched_at;
  }
  return json{{"id", id},       {"title", title}, {"url", url},
              {"rules", rules}, {"ready", false}, {"updatedAt", fetched ? json(fetched) : json(nullptr)},
              {"error", nullptr}};
}

constexpr const char* kRecordKeys[] = {"identifier", "rules", "skipped", "fetchedAt", "etag", "lastModified"};

// In this document only `etag` and `lastModified` may be null; a null anywhere else is a
// wrong type like any other and spoils the whole document, where the shared readers take a
// null as absent.
Result<std::string> strict_str(const fields::Members& m, std::size_t i) {
  auto v = m.at(i);
  if (v && v->is_null()) return fail(fields::invalid_type(*v, "a string"));
  return TRY(m.opt_str(i)).value_or("");
}
Result<std::uint64_t> strict_u64(const fields::Members& m, std::size_t i) {
  auto v = m.at(i);
  if (v && v->is_null()) return fail(fields::invalid_type(*v, "u64"));
  return TRY(m.opt_uint(i, UINT64_MAX, "u64")).value_or(0);
}

Result<ListMeta> read_list(const json& v) {
  auto m = TRY(fields::Members::of(v, "struct ListMeta",
                                   {"identifier", "rules", "skipped", "fetchedAt", "etag", "lastModified"}, 0));
  ListMeta l;
  l.identifier = TRY(strict_str(m, 0));
  l.rules = TRY(strict_u64(m, 1));
  l.skipped = TRY(strict_u64(m, 2));
  l.fetched_at = TRY(strict_u64(m, 3));
  l.etag = TRY(m.opt_str(4));
  l.last_modified = TRY(m.opt_str(5));
  return l;
}

Result<StoredMeta> read_meta_value(const json& v) {
  auto m = TRY(fields::Members::of(v, "struct Meta", {"checkedAt", "lists"}, 0));
  StoredMeta meta;
  meta.checked_at = TRY(strict_u64(m, 0));
  if (auto lists = m.at(1)) {
    if (!lists->is_object()) return fail(fields::invalid_type(*lists, "a map"));
    for (const auto& [id, record] : lists->items()) meta.lists[id] = TRY(read_list(record));
  }
  return meta;
}

struct State {
  std::optional<std::filesystem::path> dir;
  StoredMeta meta;
  // The preferences as the last settings change left them; unset until a change or the
  // first report records them.
  std::optional<Prefs> prefs;
};

std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}
State& the_state() {
  static State s;
  return s;
}

}  // namespace

Result<StoredMeta> read_meta(std::string_view text) {
  auto parsed = kivo::json::parse_strict(text);
  if (!parsed) return fail("meta.json cannot be read");
  // A list id given twice is no fault of its records: the later one holds. A named key given
  // twice, at the top or inside any list record, spoils the whole document. Past the number
  // of repeats the reader remembers, nothing can be told apart, so nothing is trusted.
  if (parsed->duplicates.size() >= kivo::json::kMaxDuplicatesKept) return fail("meta.json cannot be read");
  for (const auto& d : parsed->duplicates) {
    auto where = d.object.to_string();
    bool top = where.empty();
    bool record = !top && where.starts_with("/lists/") && where.find('/', 7) == std::string::npos;
    if (top && (d.key == "checkedAt" || d.key == "lists")) return fail(fields::duplicate_field(d.key));
    if (record && std::find(std::begin(kRecordKeys), std::end(kRecordKeys), d.key) != std::end(kRecordKeys))
      return fail(fields::duplicate_field(d.key));
  }
  return read_meta_value(parsed->value);
}

void start(const std::filesystem::path& browser_dir) {
  std::lock_guard lock(state_mutex());
  auto& s = the_state();
  if (s.dir) return;
  auto dir = browser_dir / "blocking";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  StoredMeta meta;
  if (auto text = model::read_file(dir / "meta.json"))
    if (auto read = read_meta(*text)) meta = std::move(*read);
  s.dir = dir;
  s.meta = std::move(meta);
}

void settings_changed(const json& settings) {
  auto browser = settings.is_object() && settings.contains("browser") ? settings["browser"] : json();
  auto p = prefs_of(browser);
  std::lock_guard lock(state_mutex());
  the_state().prefs = std::move(p);
}

StoredMeta stored_meta() {
  std::lock_guard lock(state_mutex());
  return the_state().meta;
}

std::optional<std::string> site_of(std::string_view address) {
  auto u = url::parse(address);
  if (!u || (u->scheme != "http" && u->scheme != "https") || !u->host) return std::nullopt;
  auto host = u->hostname();
  while (!host.empty() && host.back() == '.') host.pop_back();
  host = text::ascii_lower(host);
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

bool site_matches(std::string_view host, std::string_view entry_in) {
  auto entry = std::string(text::trim(entry_in));
  while (entry.starts_with("www.")) entry.erase(0, 4);
  entry = text::ascii_lower(entry);
  if (entry.empty()) return false;
  return host == entry || (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.');
}

Result<std::string> site_arg(std::string_view text_in) {
  auto t = text::trim(text_in);
  auto key = site_of(t.find("://") != std::string_view::npos ? std::string(t) : "https://" + std::string(t));
  bool ok = key && !key->empty() && std::all_of(key->begin(), key->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '[' || c == ']';
  });
  if (!ok) return fail(fmt::format("not a site: {} (a host like example.com)", text_in));
  return *key;
}

std::vector<std::string> with_site(const std::vector<std::string>& list, const std::string& site, bool on) {
  std::vector<std::string> out;
  for (const auto& e : list)
    if (!site_matches(site, e)) out.push_back(e);
  if (!on) out.push_back(site);
  return out;
}

json status(shell::App& app, const std::optional<std::string>& tab) {
  std::optional<Prefs> kept;
  {
    std::lock_guard lock(state_mutex());
    kept = the_state().prefs;
  }
  Prefs p;
  if (kept) {
    p = std::move(*kept);
  } else {
    p = prefs_of(browser_settings(app));
    std::lock_guard lock(state_mutex());
    the_state().prefs = p;
  }
  auto meta = stored_meta();
  json lists = json::array();
  lists.push_back(json{{"id", "seed"}, {"title", "kivo built-in"}, {"rules", seed().rules}, {"ready", false},
                       {"updatedAt", nullptr}, {"error", nullptr}});
  lists.push_back(list_row(meta, "easylist", "EasyList", "https://easylist.to/easylist/easylist.txt"));
  lists.push_back(list_row(meta, "easyprivacy", "EasyPrivacy", "https://easylist.to/easylist/easyprivacy.txt"));
  json checked = meta.checked_at ? json(meta.checked_at) : json(nullptr);
  json out = {{"available", false},   {"checkedAt", checked},    {"httpsUpgrade", p.https_upgrade},
              {"lists", lists},       {"offProfiles", p.off_profiles}, {"offSites", p.off_sites},
              {"on", p.block_trackers}, {"rules", 0},            {"state", "unavailable"}};
  if (tab && tab_info(app, *tab))
    out["tab"] = json{{"id", *tab}, {"url", ""}, {"site", nullptr}, {"reason", "off"}, {"blocking", false}, {"blocked", 0}};
  return out;
}

Result<std::vector<std::string>> set_site(shell::App& app, const std::string& site, bool on,
                                          const std::optional<std::string>& reload, bool site_tabs) {
  auto dir = TRY(config_dir(app));
  auto doc = settings::read_or_empty(dir);
  json browser = doc.is_object() && doc.contains("browser") && doc["browser"].is_object() ? doc["browser"] : json::object();
  // Only the list changes: every other browser preference goes back as it was read.
  browser["blockingOffSites"] = with_site(prefs_of(browser).off_sites, site, on);
  auto patched = TRY(settings::patch_settings(dir, json{{"browser", browser}}));
  app.emit_ordered("settings:changed", settings::changed_payload(patched, "browser"));
  settings_changed(patched.settings);
  std::vector<std::string> chosen, reloaded;
  if (reload) chosen.push_back(*reload);
  if (site_tabs) {
    auto& st = state(app);
    auto lock = st.lock();
    for (const auto& id : st.inner().order)
      if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end() && !it->second.container.starts_with("app:"))
        if (auto key = site_of(it->second.info.url); key && site_matches(*key, site)) chosen.push_back(id);
  }
  // Through the browser's own move: a sleeping tab is woken, and a tab showing a failed load
  // loads its address again rather than reloading the error page.
  for (const auto& id : chosen)
    if (browser::go(app, id, "reload")) reloaded.push_back(id);
  return reloaded;
}

namespace {

Result<Reply> browser_blocking(const Invocation& call) {
  auto& app = *call.app;
  (void)ensure_loaded(app);
  auto op = TRY(args::given(call, "op"));
  if (!op.is_object() || !op.contains("op") || !op["op"].is_string()) return fail(kUnknownOp);
  std::optional<std::string> tab;
  if (auto it = op.find("tab"); it != op.end() && it->is_string()) tab = it->get<std::string>();
  auto name = op["op"].get<std::string>();
  if (name == "status") return status(app, tab);
  if (name == "update") return fail(kUnavailable);
  if (name != "site") return fail(kUnknownOp);
  auto s = op.find("site");
  if (s == op.end() || !s->is_string()) return fail("site is missing");
  auto site = TRY(site_arg(s->get<std::string>()));
  auto o = op.find("on");
  if (o == op.end() || !o->is_boolean()) return fail("on is missing");
  bool on = o->get<bool>();
  auto reloaded = TRY(set_site(app, site, on, tab));
  return json{{"on", on}, {"reloadedTabs", reloaded}, {"site", site}, {"status", status(app, tab)}};
}

}  // namespace

// A site's switch reloads the tabs of that site, waking each that sleeps: a wait of seconds.
void commands(shell::CommandTable& t) { t.insert({"browser_blocking", {browser_blocking, shell::Place::Blocking}}); }

// Registered once, whoever calls first; the listener is `settings_changed` itself, which
// computes the preferences before it takes the module's lock.
void follow_settings() {
  static std::once_flag once;
  std::call_once(once, [] { settings::on_patched([](const json& doc) { settings_changed(doc); }); });
}

}  // namespace kivo::browser::blocking
