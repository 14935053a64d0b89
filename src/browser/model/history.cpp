/*
 * Keeps the browsing history of each profile in memory, saves it as one JSON file per profile, and
 * answers searches, removals and address bar suggestions from it. Book loads a profile's Store on
 * first use, and a Store maps each address to one Entry with its counts and visit times. Saving
 * takes two steps: take_dirty turns the changed stores into bytes, then write_all puts them on
 * disk. remove hands back what it took out, in a form that restore can merge in again.
 */
#include "browser/model/history.hpp"

#include <glib.h>

#include <algorithm>
#include <map>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "browser/model/read.hpp"
#include "files/fsops.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/view.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "platform/glib.hpp"

namespace kivo::browser::history {
namespace {

// Adds in 64 bits and stops at the largest 32-bit value: 4294967290 plus 10 gives 4294967295,
// where a plain 32-bit sum would wrap round to 4.
std::uint32_t add_sat(std::uint32_t a, std::uint64_t b) {
  auto s = static_cast<std::uint64_t>(a) + b;
  return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
}

// `s` lower-cased into `out`, whose storage is reused: the suggestions lower every entry on each
// keystroke, and a fresh string per entry was most of their time.
void lower_into(std::string& out, std::string_view s) {
  // Plain ASCII (nearly every address) needs no Unicode case tables.
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (!ascii) {
    // Text that can't be lowered becomes empty, and an empty text holds no search word.
    out = glib::utf8_down(s).value_or("");
    return;
  }
  out.assign(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string lower(std::string_view s) {
  std::string out;
  lower_into(out, s);
  return out;
}

// Newest first; equal times by address.
bool newer(const Entry* a, const Entry* b) {
  // The address breaks ties so that equal times still give one fixed order; the entries are keyed
  // by address, so two of them never compare equal.
  if (a->last != b->last) return a->last > b->last;
  return a->url < b->url;
}

}  // namespace

bool storable(std::string_view url) {
  return (url.starts_with("http://") || url.starts_with("https://")) && url.size() <= kMaxUrl;
}

nlohmann::json Entry::to_json() const {
  return {{"url", url}, {"title", title}, {"visits", visits}, {"typed", typed}, {"last", last}, {"times", times}};
}

Result<Entry> Entry::read(const nlohmann::json& v) {
  // An object, or an array in field order that reaches at least `last`, the last required field.
  auto m = TRY(fields::Members::of(v, "struct Entry", {"url", "title", "visits", "typed", "last", "times"}, 5));
  Entry e;
  e.url = TRY(m.req_str(0));
  // The title, the typed count and the times may be missing and then keep the Entry's defaults;
  // the other three fields are required.
  auto title = m.at(1);
  if (title) {
    if (!title->is_string()) return fail(fields::invalid_type(*title, "a string"));
    e.title = title->get<std::string>();
  }
  // The upper bound given to req_uint makes the narrowing cast lossless: a larger count is
  // refused, not cut.
  e.visits = static_cast<std::uint32_t>(TRY(m.req_uint(2, 0xFFFFFFFFull, "u32")));
  if (auto t = m.at(3)) e.typed = static_cast<std::uint32_t>(TRY(fields::Members::uint_of(*t, 0xFFFFFFFFull, "u32")));
  e.last = TRY(m.req_uint(4, UINT64_MAX, "u64"));
  if (auto t = m.at(5)) {
    if (!t->is_array()) return fail(fields::invalid_type(*t, "a sequence"));
    for (const auto& n : *t) e.times.push_back(TRY(fields::Members::uint_of(n, UINT64_MAX, "u64")));
  }
  return e;
}

namespace {

// The document's value. A key given twice makes it unreadable only where the key is one of
// the document's own members ("entries" at the top, the six members of an entry object);
// a member the document does not know is ignored, given twice or not, and so is anything
// inside one. Files with no key given twice, all that kivo writes, are read in one pass.
Result<nlohmann::json> document_of(std::string_view bytes) {
  // The strict pass settles most cases. Only a repeated key leads on to the slower pass, which
  // keeps repeated members and can tell whether the key is one that matters; other failures end
  // here.
  auto strict = json::parse_unique_keys(bytes);
  if (strict) return std::move(*strict);
  if (!strict.error().repeated) return fail("expected value: the text is not JSON");
  auto doc = TRY(json::Doc::parse(std::string(bytes)));
  // The first of `known` that `object` gives twice.
  auto repeated = [](const json::Value& object, std::initializer_list<std::string_view> known) {
    std::vector<std::string> seen;
    for (auto& member : object.members()) {
      auto& name = member.first;
      if (std::find(known.begin(), known.end(), name) == known.end()) continue;
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) return std::optional<std::string>(name);
      // Moving the name out comes last, since both lookups above still need it.
      seen.push_back(std::move(name));
    }
    return std::optional<std::string>();
  };
  auto root = doc.root();
  // The top level is checked before the entries, because a second "entries" would leave open which
  // list is meant.
  if (auto key = repeated(root, {"entries"})) return fail(fields::duplicate_field(*key));
  if (auto list = root["entries"]; root.is_object() && list.is_array())
    for (auto e : list.elements())
      if (auto key = repeated(e, {"url", "title", "visits", "typed", "last", "times"}))
        return fail(fields::duplicate_field(*key));
  return root.to_json();
}

Result<std::vector<Entry>> entries_of(const nlohmann::json& v) {
  if (!v.is_object()) return fail(fields::invalid_type(v, "struct File"));
  std::vector<Entry> out;
  auto it = v.find("entries");
  // A document without "entries" is an empty history and counts as readable; "entries" with a
  // value that is not an array does not.
  if (it == v.end()) return out;
  if (!it->is_array()) return fail(fields::invalid_type(*it, "a sequence"));
  out.reserve(it->size());
  for (const auto& e : *it) {
    // The file holds entry objects only: any other form makes it unreadable.
    if (!e.is_object()) return fail(fields::invalid_type(e, "struct Entry"));
    out.push_back(TRY(Entry::read(e)));
  }
  return out;
}

}  // namespace

// One malformed entry makes the whole document unreadable and gives an empty Store. `readable`
// tells that apart from a history that is really empty, and may be null when the caller does not
// care.
Store Store::parse(std::string_view bytes, bool* readable) {
  Store s;
  auto doc = document_of(bytes);
  auto read = doc ? entries_of(*doc) : Result<std::vector<Entry>>(std::unexpected(doc.error()));
  if (readable) *readable = read.has_value();
  if (!read) return s;
  s.entries_.reserve(read->size());
  for (auto& e : *read) {
    // An address that can't be stored is dropped quietly and does not make the file unreadable.
    if (!storable(e.url)) continue;
    // The key is a copy because the entry, with its url, is moved in the same call. If an address
    // occurs twice, the later record wins.
    auto key = e.url;
    s.entries_.insert_or_assign(std::move(key), std::move(e));
  }
  return s;
}

// Sorted with `newer`, so equal contents give equal bytes whatever order the map holds them in.
nlohmann::json Store::to_json() const {
  std::vector<const Entry*> order;
  order.reserve(entries_.size());
  for (const auto& [k, e] : entries_) order.push_back(&e);
  std::sort(order.begin(), order.end(), newer);
  auto list = nlohmann::json::array();
  for (const auto* e : order) list.push_back(e->to_json());
  return {{"entries", std::move(list)}};
}

std::string Store::to_bytes() const {
  // With the replace handler, bytes that are not UTF-8 become replacement characters; the default
  // handler would throw and the save would be lost.
  return to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Drops entries last visited before the age limit, then the oldest beyond the size limit. The
// result says whether whole entries went; old visit times dropped from a kept entry do not count.
bool Store::prune(std::uint64_t now) {
  // Without the test, a `now` smaller than the age limit would wrap to a huge cutoff and empty the
  // store.
  auto cutoff = now > kMaxAgeMs ? now - kMaxAgeMs : 0;
  auto before = entries_.size();
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.last < cutoff) {
      it = entries_.erase(it);
      continue;
    }
    auto& t = it->second.times;
    // Only the list of times shrinks. The visits count stays, so it can be larger than the number
    // of times kept.
    t.erase(std::remove_if(t.begin(), t.end(), [&](std::uint64_t x) { return x < cutoff; }), t.end());
    ++it;
  }
  bool removed = entries_.size() != before;
  // trim_to stands first because `||` would skip it once something had been removed by age.
  return trim_to() || removed;
}

bool Store::trim_to() {
  if (entries_.size() <= kMaxEntries) return false;
  // Works on copies of the addresses, so erasing from the map can't disturb the list being walked.
  // Sorting by time and then address puts the oldest first, and of equally old ones the smaller
  // address goes first.
  std::vector<std::pair<std::uint64_t, std::string>> pairs;
  pairs.reserve(entries_.size());
  for (const auto& [k, e] : entries_) pairs.emplace_back(e.last, k);
  std::sort(pairs.begin(), pairs.end());
  auto extra = entries_.size() - kMaxEntries;
  for (std::size_t i = 0; i < extra; ++i) entries_.erase(pairs[i].second);
  return true;
}

// Merges entries back, also when the address was visited again meanwhile. An entry with 3 visits
// at times 10 and 20, given one with 2 visits at 20 and 30, ends with 5 visits, times 10, 20, 30
// and last 30.
void Store::restore(const std::vector<Entry>& given) {
  for (const auto& g : given) {
    if (!storable(g.url)) continue;
    auto it = entries_.find(g.url);
    if (it == entries_.end()) {
      entries_.emplace(g.url, g);
      continue;
    }
    auto& e = it->second;
    e.visits = add_sat(e.visits, g.visits);
    e.typed = add_sat(e.typed, g.typed);
    e.last = std::max(e.last, g.last);
    e.times.insert(e.times.end(), g.times.begin(), g.times.end());
    // std::unique only joins neighbours, so the times must be sorted first. The sort also puts the
    // oldest in front, which is where the cut to kMaxTimes takes from.
    std::sort(e.times.begin(), e.times.end());
    e.times.erase(std::unique(e.times.begin(), e.times.end()), e.times.end());
    if (e.times.size() > kMaxTimes) e.times.erase(e.times.begin(), e.times.end() - kMaxTimes);
    // A title already there is kept, as it may come from a later visit than the one restored.
    if (e.title.empty()) e.title = g.title;
  }
}

// Splits at Unicode spaces and lower-cases each word: "Foo  BAR" gives "foo" and "bar". Runs of
// spaces give no empty words. The matching functions rely on words being lower-case already.
std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t c = text::next_char(s, i);
    if (text::is_unicode_space(c)) {
      if (!cur.empty()) out.push_back(lower(cur));
      cur.clear();
    } else {
      // Appends the whole character, which may be several bytes, from where it started to where
      // next_char left `i`.
      cur.append(s.substr(start, i - start));
    }
  }
  if (!cur.empty()) out.push_back(lower(cur));
  return out;
}

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether ASCII `hay` holds the lower-case `word`, letter case ignored, without a copy.
bool ascii_contains(std::string_view hay, std::string_view word) {
  if (word.size() > hay.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(hay.begin(), hay.end(), word.begin(), word.end(), [&](char a, char b) { return fold(a) == b; }) != hay.end();
}

}  // namespace

// Each word must occur in the address or the title, and different words may be found in different
// ones. No words match everything, which is how a search without text lists the whole history.
bool matches_words(const Entry& e, const std::vector<std::string>& words) {
  if (words.empty()) return true;
  // The quick way is open only when both texts are ASCII, since ascii_contains folds just A to Z.
  // Otherwise both are lowered with the Unicode rules that the words went through.
  if (is_ascii(e.url) && is_ascii(e.title)) {
    for (const auto& w : words)
      if (!ascii_contains(e.url, w) && !ascii_contains(e.title, w)) return false;
    return true;
  }
  auto u = lower(e.url);
  auto t = lower(e.title);
  for (const auto& w : words)
    if (u.find(w) == std::string::npos && t.find(w) == std::string::npos) return false;
  return true;
}

// The host in small letters without its port, or nothing when the address can't be parsed or has
// no host, so callers need no test for an empty string.
std::optional<std::string> host_of(std::string_view address) {
  auto u = url::parse(address);
  if (!u || !u->host || u->host->empty()) return std::nullopt;
  return text::ascii_lower(*u->host);
}

// Neither a dot nor a slash is allowed in a profile id, so the file always lies directly in `dir`.
// It also means that no profile's file can have the name of a file set aside by aside_name.
std::optional<std::filesystem::path> file_of(const std::filesystem::path& dir, std::string_view profile) {
  if (profile.empty() || profile.size() > 64) return std::nullopt;
  for (char c : profile)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return std::nullopt;
  return dir / (std::string(profile) + ".json");
}

// "work.json" set aside at 1700 becomes "work.corrupt-1700.json" in the same folder, which keeps
// the rename within one file system.
std::filesystem::path aside_name(const std::filesystem::path& file, std::uint64_t now) {
  auto stem = file.stem().string();
  return file.parent_path() / fmt::format("{}.corrupt-{}.json", stem, now);
}

// Gives nothing when the id is not valid or the file can't be read. An unreadable document still
// gives a result, with an empty store, after its file has been renamed.
std::optional<Loaded> load_file(const std::filesystem::path& dir, const std::string& profile, std::uint64_t now) {
  auto path = file_of(dir, profile);
  if (!path) return std::nullopt;
  auto bytes = model::read_file(*path);
  if (!bytes) return std::nullopt;
  Loaded l;
  bool readable = true;
  l.store = Store::parse(*bytes, &readable);
  if (!readable) {
    // Keep what the user had: one bad entry must not cost the whole history for good.
    std::error_code ec;
    std::filesystem::rename(*path, aside_name(*path, now), ec);
    // The old file is still in its place, and saving would overwrite it. The mark makes take_dirty
    // pass this profile over.
    if (ec) l.held = true;
  }
  l.pruned = l.store.prune(now);
  return l;
}

// The file is read once per profile. A missing file is remembered as an empty store, so later
// calls do not go to the disk again.
Store& Book::store(const std::filesystem::path& dir, const std::string& profile, std::uint64_t now) {
  auto it = stores_.find(profile);
  if (it != stores_.end()) return it->second;
  Store s;
  if (auto loaded = load_file(dir, profile, now)) {
    s = std::move(loaded->store);
    if (loaded->held) held_.insert(profile);
    // Pruning changed the contents, so the file is out of date until the next save.
    if (loaded->pruned) dirty_.insert(profile);
  }
  return stores_.emplace(profile, std::move(s)).first->second;
}

void Book::offer(const std::string& profile, Store store, bool pruned) {
  // A store already in the book wins, as it may hold visits that the offered one lacks.
  if (stores_.count(profile)) return;
  if (pruned) dirty_.insert(profile);
  stores_.emplace(profile, std::move(store));
}

// The marks go together with the store; a mark left behind would apply to a new profile with the
// same id.
void Book::forget(const std::filesystem::path& dir, const std::string& profile) {
  stores_.erase(profile);
  dirty_.erase(profile);
  held_.erase(profile);
  if (auto path = file_of(dir, profile)) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
}

// Clears the dirty marks as it goes, so each change is handed out once. Whether the write then
// worked is known only from the paths that write_all returns.
std::vector<std::pair<std::filesystem::path, std::string>> Book::take_dirty(const std::filesystem::path& dir) {
  std::vector<std::pair<std::filesystem::path, std::string>> out;
  auto taken = std::move(dirty_);
  dirty_.clear();
  for (const auto& id : taken) {
    auto path = file_of(dir, id);
    auto it = stores_.find(id);
    if (!path || it == stores_.end()) continue;
    // The held profile's file still has the contents that could not be read, and stays untouched.
    if (held_.count(id)) continue;
    out.emplace_back(*path, it->second.to_bytes());
  }
  return out;
}

std::vector<std::filesystem::path> write_all(const std::vector<std::pair<std::filesystem::path, std::string>>& files) {
  std::vector<std::filesystem::path> failed;
  for (const auto& [path, bytes] : files) {
    // The folder is the owner's alone, also one made by someone else before.
    std::error_code ec;
    // Errors from these two calls are not looked at: if the folder can't be used, the write below
    // fails and the path is reported.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
    if (!fsops::atomic_write(path, bytes, 0600)) failed.push_back(path);
  }
  return failed;
}

// No field is required. A missing one stays unset, and search puts the default in its place.
Result<Query> Query::read(const nlohmann::json& v) {
  auto m = TRY(fields::Members::of(v, "struct Query", {"text", "from", "to", "limit"}, 0));
  Query q;
  q.text = TRY(m.opt_str(0));
  q.from = TRY(m.opt_uint(1, UINT64_MAX, "u64"));
  q.to = TRY(m.opt_uint(2, UINT64_MAX, "u64"));
  q.limit = TRY(m.opt_uint(3, UINT64_MAX, "usize"));
  return q;
}

bool Removal::valid() const {
  // Tells whether the removal names something at all. A `from` of 0 counts, since being given is
  // what matters, but a site of nothing but spaces does not.
  return !urls.empty() || (site && !text::trim_unicode(*site).empty()) || from || to || all;
}

Result<Removal> Removal::read(const nlohmann::json& v) {
  auto m = TRY(fields::Members::of(v, "struct Removal", {"urls", "site", "from", "to", "all"}, 0));
  Removal r;
  r.urls = TRY(m.opt_strings(0));
  r.site = TRY(m.opt_str(1));
  r.from = TRY(m.opt_uint(2, UINT64_MAX, "u64"));
  r.to = TRY(m.opt_uint(3, UINT64_MAX, "u64"));
  r.all = TRY(m.opt_bool(4));
  return r;
}

// Lists visits, not entries: an address visited three times within the span gives three rows.
// `from` is included and `to` is not, so neighbouring spans share no visit.
nlohmann::json search(const Store& store, const Query& q) {
  auto words = words_of(q.text.value_or(""));
  auto from = q.from.value_or(0);
  auto to = q.to.value_or(UINT64_MAX);
  // Without a limit 100 rows are given; 0 is raised to 1 and 5000 lowered to 1000.
  auto limit = std::clamp<std::uint64_t>(q.limit.value_or(100), 1, 1000);
  struct Row {
    const Entry* e;
    std::uint64_t at;
  };
  std::vector<Row> rows;
  for (const auto& [k, e] : store.entries()) {
    if (!matches_words(e, words)) continue;
    auto visit = [&](std::uint64_t t) {
      if (t >= from && t < to) rows.push_back({&e, t});
    };
    // An entry without kept times still shows once, at its last visit.
    if (e.times.empty()) visit(e.last);
    else
      for (auto t : e.times) visit(t);
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.e->url < b.e->url;
  });
  // Read before the cut, since afterwards the rows no longer tell that there were more.
  bool more = rows.size() > limit;
  if (more) rows.resize(limit);
  auto visits = nlohmann::json::array();
  for (const auto& r : rows)
    visits.push_back(
        {{"url", r.e->url}, {"title", r.e->title}, {"at", r.at}, {"visits", r.e->visits}, {"typed", r.e->typed}});
  return {{"more", more}, {"visits", std::move(visits)}};
}

// The filters add up and do not narrow each other: a site together with a span removes that site
// whole and, besides, the visits of other sites within the span. Each step works on what the one
// before has left, so nothing is returned twice.
std::vector<Entry> remove(Store& store, const Removal& r) {
  std::vector<Entry> removed;
  auto& entries = store.entries();
  // `all` overrides the other filters. The entries are moved out of the map first and returned
  // newest first.
  if (r.all) {
    for (auto& [k, e] : entries) removed.push_back(std::move(e));
    entries.clear();
    std::stable_sort(removed.begin(), removed.end(), [](const Entry& a, const Entry& b) { return a.last > b.last; });
    return removed;
  }
  for (const auto& u : r.urls) {
    auto it = entries.find(u);
    if (it == entries.end()) continue;
    removed.push_back(std::move(it->second));
    entries.erase(it);
  }
  if (r.site && !text::trim_unicode(*r.site).empty()) {
    std::string_view s = text::trim_unicode(*r.site);
    while (s.starts_with("https://")) s.remove_prefix(8);
    while (s.starts_with("http://")) s.remove_prefix(7);
    while (s.ends_with("/")) s.remove_suffix(1);
    s = text::trim_unicode(s);
    while (s.starts_with("www.")) s.remove_prefix(4);
    auto site = text::ascii_lower(s);
    // A site named with its port ("localhost:3000") is that server only; without one, every
    // port of the host and its sub-domains.
    bool with_port = site.starts_with("[") ? site.find("]:") != std::string::npos : site.find(':') != std::string::npos;
    // A site that was only a scheme, slashes or "www." names nothing.
    for (auto it = entries.begin(); !site.empty() && it != entries.end();) {
      std::optional<std::string> host;
      // An IPv6 address in brackets has colons of its own, so there only "]:" marks a port. With a
      // port, the entry's host and port are compared together.
      if (with_port) {
        if (auto u = url::parse(it->second.url); u && u->host && !u->host->empty()) host = text::ascii_lower(u->host_port());
      } else {
        host = host_of(it->second.url);
      }
      bool match = false;
      if (host) {
        std::string_view h = *host;
        while (h.starts_with("www.")) h.remove_prefix(4);
        // The dot before the match keeps it to whole labels: for "example.com", "shop.example.com"
        // matches, but "notexample.com" has a "t" there and does not.
        match = h == site || (h.size() > site.size() && h.ends_with(site) && h[h.size() - site.size() - 1] == '.');
      }
      if (match) {
        removed.push_back(std::move(it->second));
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (r.from || r.to) {
    auto from = r.from.value_or(0);
    auto to = r.to.value_or(UINT64_MAX);
    for (auto it = entries.begin(); it != entries.end();) {
      auto& e = it->second;
      // An entry without kept times is treated as one visit at `last`, as in search.
      auto times = e.times.empty() ? std::vector<std::uint64_t>{e.last} : e.times;
      std::vector<std::uint64_t> inside, rest;
      for (auto t : times) (t >= from && t < to ? inside : rest).push_back(t);
      if (inside.empty()) {
        ++it;
      } else if (rest.empty()) {
        removed.push_back(std::move(e));
        it = entries.erase(it);
      } else {
        // The entry is split. With 5 visits, times 10, 20, 30 and the span 15 to 25, the removed
        // copy has time 20 and 1 visit, and the entry keeps times 10 and 30, last 30 and 4 visits.
        Entry copy;
        copy.url = e.url;
        copy.title = e.title;
        copy.times = inside;
        copy.last = *std::max_element(inside.begin(), inside.end());
        copy.visits = std::min<std::uint32_t>(static_cast<std::uint32_t>(inside.size()), e.visits);
        // It isn't recorded which visits were typed, so the typed count stays with the remaining
        // entry. Restoring the copy then adds none twice.
        copy.typed = 0;
        removed.push_back(std::move(copy));
        auto left = e.visits > inside.size() ? e.visits - static_cast<std::uint32_t>(inside.size()) : 0u;
        // The count never falls below the number of times that remain.
        e.visits = std::max<std::uint32_t>(left, static_cast<std::uint32_t>(rest.size()));
        e.last = *std::max_element(rest.begin(), rest.end());
        e.times = std::move(rest);
        ++it;
      }
    }
  }
  return removed;
}

}  // namespace kivo::browser::history

// --- Suggestions for the address bar ---

namespace kivo::browser::history {
namespace {

double recency_weight(std::uint64_t now, std::uint64_t t) {
  // A time ahead of the clock counts as age 0; the unsigned subtraction would otherwise make it
  // very old.
  auto age = t >= now ? 0 : now - t;
  // In milliseconds, the unit of kMaxAgeMs, the steps are 4, 14, 31 and 90 days.
  if (age < 345'600'000ull) return 100;
  if (age < 1'209'600'000ull) return 70;
  if (age < 2'678'400'000ull) return 50;
  if (age < 7'776'000'000ull) return 30;
  return 10;
}

// The product of three factors: typed count (1 to 3, full at 4 typed visits), mean recency of the
// kept times (10 to 100) and visits (1 to 1000). Typed twice, 10 visits, one kept time 5 days old:
// 2 * 70 * 10 = 1400.
double base_score(const Entry& e, std::uint64_t now) {
  double typed = 1 + 0.5 * std::min<std::uint32_t>(e.typed, 4);
  double recency = 0;
  if (e.times.empty()) recency = recency_weight(now, e.last);
  else {
    for (auto t : e.times) recency += recency_weight(now, t);
    recency /= static_cast<double>(e.times.size());
  }
  // An entry counted with 0 visits is still in the history; a factor of 0 would wipe out its other
  // two.
  double visits = e.visits == 0 ? 1 : std::min<std::uint32_t>(e.visits, 1000);
  return typed * recency * visits;
}

std::string_view after_scheme(std::string_view url) {
  auto at = url.find("://");
  return at == std::string_view::npos ? url : url.substr(at + 3);
}

std::string display_form(std::string_view url, bool keep_www) {
  auto rest = after_scheme(url);
  if (!keep_www && rest.starts_with("www.")) rest.remove_prefix(4);
  return std::string(rest);
}

// The starts of the alphanumeric runs of a (lower-cased) title.
// The runs of the title: its maximal stretches of alphanumeric characters, as [start, end)
// byte ranges.
std::vector<std::pair<std::uint32_t, std::uint32_t>> title_runs(std::string_view title) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  bool in_run = false;
  for (std::size_t i = 0; i < title.size();) {
    auto at = i;
    auto c = text::next_char(title, i);
    bool alnum = g_unichar_isalnum(static_cast<gunichar>(c));
    // A run opens empty at its first character, and the next line stretches it past each further
    // one. "git - docs" gives [0, 3) and [6, 10).
    if (alnum && !in_run) runs.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at));
    if (alnum) runs.back().second = static_cast<std::uint32_t>(i);
    in_run = alnum;
  }
  return runs;
}

// Whether every word begins some run: the run itself starts with the word, so a word that
// goes on past the run's end ("docs.test" in "docs.test page") begins none.
bool title_runs_begin(std::string_view title, const std::vector<std::string>& words) {
  auto runs = title_runs(title);
  for (const auto& w : words) {
    bool ok = false;
    for (auto [start, end] : runs)
      if (title.substr(start, end - start).starts_with(w)) {
        ok = true;
        break;
      }
    if (!ok) return false;
  }
  return true;
}

// The entry's address and title lower-cased, as the matching and the classes read them.
struct Lowered {
  std::string url, title;
};

// The same rule as matches_words, on texts already lowered, so that suggest lowers each entry once
// for both matching and class.
bool holds_words(const Lowered& l, const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (l.url.find(w) == std::string::npos && l.title.find(w) == std::string::npos) return false;
  return true;
}

double class_of(const Entry& e, const Lowered& l, const std::string& q, const std::vector<std::string>& words) {
  if (lower(display_form(e.url, false)).starts_with(q) || l.url.starts_with(q)) return 4;
  if (!words.empty())
    if (auto host = host_of(e.url)) {
      std::string_view h = *host;
      while (h.starts_with("www.")) h.remove_prefix(4);
      if (h.starts_with(words.front())) return 2;
    }
  if (title_runs_begin(l.title, words)) return 1.5;
  return 1;
}

}  // namespace

namespace {

// The fields of Entry::to_json, but in the order set here; plain nlohmann::json would sort the
// keys by name.
nlohmann::ordered_json entry_in_order(const Entry& e) {
  nlohmann::ordered_json o;
  o["url"] = e.url;
  o["title"] = e.title;
  o["visits"] = e.visits;
  o["typed"] = e.typed;
  o["last"] = e.last;
  o["times"] = e.times;
  return o;
}

// An http(s) address's scheme and host read from its text without the parser, when the text is
// already in the parser's own form — plain labels of small letters, digits and dashes, nothing
// before the host, no port — so that the parser would give that very scheme and host.
// Anything else is left to the parser. The site completion reads every address on each keystroke.
struct PlainSite {
  std::string_view scheme, host;
};

std::optional<PlainSite> plain_site(std::string_view url) {
  PlainSite out;
  std::string_view rest;
  if (url.starts_with("https://")) {
    out.scheme = url.substr(0, 5);
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    out.scheme = url.substr(0, 4);
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  // The backslash is among the ends because URL parsers take it as a slash in http addresses.
  auto end = rest.find_first_of("/?#\\");
  out.host = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
  if (out.host.empty()) return std::nullopt;
  // Plain labels only: letters, digits and inner dashes, none empty, none that a number could start
  // or that is already in its encoded form ("xn--").
  std::size_t from = 0;
  while (from <= out.host.size()) {
    auto dot = out.host.find('.', from);
    auto label = out.host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    // An empty label covers a doubled dot as well as a leading or trailing one.
    if (label.empty() || label.front() == '-' || label.back() == '-' || (label.front() >= '0' && label.front() <= '9') ||
        label.starts_with("xn--"))
      return std::nullopt;
    // This also turns away ports, user names and capital letters, since ":", "@" and A to Z are
    // not in the set.
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return out;
}

// Finds the text to complete in the address bar and the address it opens. With a slash in the
// query a full address is completed, without one just a site. `q` must be lower-case and trimmed.
std::optional<std::pair<std::string, std::string>> inline_of(const Store& store, const std::string& q,
                                                             std::uint64_t now) {
  // A space means search words and not an address. A typed scheme gets no completion either, since
  // the shown forms leave it out.
  for (std::size_t i = 0; i < q.size();)
    if (text::is_unicode_space(text::next_char(q, i))) return std::nullopt;
  if (q.find("://") != std::string::npos) return std::nullopt;
  bool www = q.starts_with("www.");
  if (q.find('/') != std::string::npos) {
    const Entry* best = nullptr;
    double best_score = 0;
    std::string shown;
    for (const auto& [url, e] : store.entries()) {
      auto rest = after_scheme(e.url);
      if (!www && rest.starts_with("www.")) rest.remove_prefix(4);
      lower_into(shown, rest);
      if (!shown.starts_with(q)) continue;
      // The user has typed a known address in full, so nothing is completed, not even to a longer
      // one.
      if (shown == q) return std::nullopt;
      auto s = base_score(e, now);
      // Equal scores go to the shorter address, the smaller step from what was typed.
      if (!best || s > best_score || (s == best_score && e.url.size() < best->url.size())) {
        best = &e;
        best_score = s;
      }
    }
    if (!best) return std::nullopt;
    return std::pair{display_form(best->url, www), best->url};
  }
  struct Group {
    double sum = 0;
    // Lower than base_score can give, so the first entry of a group always sets the origin.
    double best = -1;
    std::string origin;
  };
  std::map<std::string, Group> groups;
  for (const auto& [url, e] : store.entries()) {
    std::string host, scheme;
    if (auto plain = plain_site(e.url)) {
      auto key = plain->host;
      if (!www && key.starts_with("www.")) key.remove_prefix(4);
      // Tested on the views, so the many addresses that do not fit cost no string copy.
      if (!key.starts_with(q)) continue;
      host = plain->host;
      scheme = plain->scheme;
    } else {
      auto u = url::parse(e.url);
      if (!u || !u->host || u->host->empty()) continue;
      // The port is part of the name, so "localhost:3000" and "localhost:8080" are separate sites.
      host = u->port ? fmt::format("{}:{}", *u->host, *u->port) : *u->host;
      auto key = !www && host.starts_with("www.") ? host.substr(4) : host;
      if (!lower(key).starts_with(q)) continue;
      scheme = u->scheme;
    }
    auto key = !www && host.starts_with("www.") ? host.substr(4) : host;
    auto origin = fmt::format("{}://{}/", scheme, host);
    auto s = base_score(e, now);
    auto& g = groups[key];
    g.sum += s;
    if (s > g.best || (s == g.best && origin < g.origin)) {
      g.best = s;
      g.origin = std::move(origin);
    }
  }
  const std::string* win = nullptr;
  const Group* wg = nullptr;
  for (const auto& [key, g] : groups) {
    // Most used site first, then the shorter name, then the smaller one.
    if (!wg || g.sum > wg->sum || (g.sum == wg->sum && (key.size() < win->size() || (key.size() == win->size() && key < *win)))) {
      win = &key;
      wg = &g;
    }
  }
  if (!wg) return std::nullopt;
  return std::pair{*win + "/", wg->origin};
}

}  // namespace

// Every call works from the entries as they are: nothing is kept from one keystroke to the next.
std::string suggest(const Store& store, std::string_view input, std::uint64_t limit, std::uint64_t now) {
  nlohmann::ordered_json out;
  // Set now to fix the key order: ordered_json keeps the place of "inline" before "items" when it
  // is filled in at the end.
  out["inline"] = nullptr;
  out["items"] = nlohmann::ordered_json::array();
  auto query = text::trim_unicode(input);
  // An empty query still gets a complete answer, with null and an empty list.
  if (query.empty()) return out.dump();
  auto words = words_of(query);
  auto q = lower(query);
  struct Cand {
    const Entry* e;
    double score;
  };
  std::vector<Cand> cands;
  Lowered l;
  for (const auto& [url, e] : store.entries()) {
    lower_into(l.url, e.url);
    lower_into(l.title, e.title);
    if (!holds_words(l, words)) continue;
    // The class multiplies the score and does not rank above it: a 4 on a base of 100 gives 400
    // and loses to a 1 on a base of 500.
    cands.push_back({&e, class_of(e, l, q, words) * base_score(e, now)});
  }
  // A limit of 0 counts as 1 and 500 as 50. The number of candidates bounds it last, so the
  // partial sort and the loop stay within the list, also when it is empty.
  auto n = std::min<std::size_t>(std::clamp<std::uint64_t>(limit, 1, 50), cands.size());
  // Only the first n are answered: the rest need no order.
  std::partial_sort(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(n), cands.end(), [](const Cand& a, const Cand& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.e->url < b.e->url;
  });
  for (std::size_t i = 0; i < n; ++i) out["items"].push_back(entry_in_order(*cands[i].e));
  // Looked up apart from the items, over the whole store, so it does not depend on `limit`.
  if (auto in = inline_of(store, q, now)) out["inline"] = {{"text", in->first}, {"url", in->second}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kivo::browser::history
