// Finding other browsers' bookmark stores and reading them. Nothing here changes a store:
// Firefox's database is copied into a private folder and only the copy is read.
#include "browser/bookmark_sources.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "platform/json/fields.hpp"
#include "platform/proc.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace kivo::browser::bookmarks {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string text_of(const fs::path& p) { return utf8::lossy(p.string()); }

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return fs::path(h);
  if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return fs::path(pw->pw_dir);
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json Source::to_json() const {
  nlohmann::ordered_json o;
  o["id"] = id;
  o["browser"] = browser;
  o["profile"] = profile;
  o["kind"] = kind;
  o["file"] = file;
  if (note) o["note"] = *note;
  return o;
}

std::string Source::label() const {
  if (profile.empty() || profile == "Default") return browser;
  return browser + " \xC2\xB7 " + profile;
}

Roots Roots::system() {
  Roots r;
  auto home = home_dir();
  if (!home) return r;
  fs::path config = *home / ".config";
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') config = x;
  for (auto [name, folder] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Chrome", "google-chrome"},
           {"Chrome Beta", "google-chrome-beta"},
           {"Chromium", "chromium"},
           {"Brave", "BraveSoftware/Brave-Browser"},
           {"Edge", "microsoft-edge"},
           {"Vivaldi", "vivaldi"},
           {"Opera", "opera"}})
    r.chromium.emplace_back(name, config / folder);
  r.firefox = *home / ".mozilla/firefox";
  return r;
}

std::vector<Source> sources_in(const Roots& roots) {
  std::vector<Source> out;
  for (const auto& [browser, folder] : roots.chromium) {
    std::map<std::string, std::string> names;
    if (auto text = read_text(folder / "Local State")) {
      if (auto doc = ::kivo::json::parse_outside(*text); doc && doc->is_object()) {
        auto ptr = nlohmann::json::json_pointer("/profile/info_cache");
        if (doc->contains(ptr) && (*doc)[ptr].is_object())
          for (const auto& [key, v] : (*doc)[ptr].items())
            if (v.is_object() && v.contains("name") && v["name"].is_string()) names[key] = v["name"].get<std::string>();
      }
    }
    // Each store with its profile folder's name as text (empty for the browser folder's own
    // store). The store's path is kept apart: a folder name that is not UTF-8 reads with
    // U+FFFD in the id and label, while the file is still found under its real name.
    struct Candidate {
      std::string name;
      fs::path store;
    };
    std::vector<Candidate> folders;
    if (regular(folder / "Bookmarks")) folders.push_back({"", folder / "Bookmarks"});
    std::vector<Candidate> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (regular(it->path() / "Bookmarks"))
        found.push_back({utf8::lossy(it->path().filename().string()), it->path() / "Bookmarks"});
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
      return std::pair(a.name != "Default", std::string_view(a.name)) <
             std::pair(b.name != "Default", std::string_view(b.name));
    });
    folders.insert(folders.end(), found.begin(), found.end());
    for (const auto& [f, store] : folders) {
      Source s;
      s.id = "chrome:" + browser + ":" + f;
      s.browser = browser;
      auto n = names.find(f);
      s.profile = n != names.end() ? n->second : (f.empty() || f == "Default") ? "Default" : f;
      s.kind = "chrome";
      s.path = store;
      s.file = text_of(s.path);
      out.push_back(std::move(s));
    }
  }
  if (roots.arc && regular(*roots.arc))
    out.push_back({"arc:sidebar", "Arc", "Sidebar (spaces and pinned tabs)", "arc", *roots.arc, text_of(*roots.arc), {}});
  if (roots.firefox) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator(*roots.firefox, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (regular(it->path() / "places.sqlite")) found.push_back(it->path());
    std::sort(found.begin(), found.end());
    for (const auto& p : found) {
      auto name = utf8::lossy(p.filename().string());
      auto dot = name.find('.');
      auto profile = dot == std::string::npos ? name : name.substr(dot + 1);
      out.push_back({"firefox:" + name, "Firefox", profile, "firefox", p / "places.sqlite",
                     text_of(p / "places.sqlite"), {}});
    }
  }
  if (roots.safari) {
    std::error_code a, b;
    (void)fs::status(roots.safari->parent_path(), a);
    (void)fs::status(*roots.safari, b);
    bool parent_ok = !a && fs::exists(roots.safari->parent_path(), a);
    bool file_ok = !b && fs::exists(*roots.safari, b);
    if (parent_ok || file_ok)
      out.push_back({"safari", "Safari", "Default", "safari", *roots.safari, text_of(*roots.safari),
                     "Needs Full Disk Access for kivo (System Settings \xE2\x80\xBA Privacy & Security), or export from "
                     "Safari (File \xE2\x80\xBA Export \xE2\x80\xBA Bookmarks\xE2\x80\xA6) and import the file."});
  }
  return out;
}

// --- Chromium ---

std::uint64_t chromium_time(const json* v) {
  std::uint64_t micros = 0;
  if (!v) return 0;
  if (v->is_string()) {
    auto s = std::string_view(v->get_ref<const std::string&>());
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    for (char c : s) {
      if (c < '0' || c > '9') return 0;
      if (micros > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return 0;
      micros = micros * 10 + static_cast<std::uint64_t>(c - '0');
    }
  } else if (v->is_number_unsigned()) {
    micros = v->get<std::uint64_t>();
  } else if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n < 0) return 0;
    micros = static_cast<std::uint64_t>(n);
  } else {
    return 0;
  }
  constexpr std::uint64_t kEpochGap = 11'644'473'600'000ull;
  auto ms = micros / 1000;
  return ms < kEpochGap ? 0 : ms - kEpochGap;
}

namespace {

std::vector<Node> chromium_kids(const json& node);

std::optional<Node> chromium_conv(const json& e) {
  if (!e.is_object()) return std::nullopt;
  std::string title;
  if (auto it = e.find("name"); it != e.end() && it->is_string()) title = it->get<std::string>();
  auto type = e.find("type");
  if (type == e.end() || !type->is_string()) return std::nullopt;
  if (*type == "folder") return Node::make_folder(std::move(title), chromium_kids(e), 0);
  if (*type == "url") {
    auto u = e.find("url");
    if (u == e.end() || !u->is_string()) return std::nullopt;
    auto d = e.find("date_added");
    return Node::link(std::move(title), u->get<std::string>(), chromium_time(d == e.end() ? nullptr : &*d));
  }
  return std::nullopt;
}

std::vector<Node> chromium_kids(const json& node) {
  std::vector<Node> out;
  if (!node.is_object()) return out;
  auto it = node.find("children");
  if (it == node.end() || !it->is_array()) return out;
  for (const auto& c : *it)
    if (auto n = chromium_conv(c)) out.push_back(std::move(*n));
  return out;
}

}  // namespace

Result<Imported> parse_chromium(std::string_view text) {
  auto doc = ::kivo::json::parse_outside(text);
  if (!doc || !doc->is_object() || !doc->contains("roots")) return fail("not a Chromium bookmarks file");
  const auto& roots = (*doc)["roots"];
  Imported out;
  if (roots.is_object()) {
    if (roots.contains("bookmark_bar")) out.bar = chromium_kids(roots["bookmark_bar"]);
    if (roots.contains("other")) out.other = chromium_kids(roots["other"]);
    if (roots.contains("synced")) {
      auto kids = chromium_kids(roots["synced"]);
      if (!kids.empty()) out.other.push_back(Node::make_folder("Mobile bookmarks", std::move(kids), 0));
    }
  }
  return out;
}

// --- Firefox ---

namespace {

struct FirefoxRow {
  std::int64_t id = 0, parent = 0, type = 0;
  std::string title, url, guid;
  std::int64_t date_added = 0;
};

using Groups = std::map<std::int64_t, std::vector<const FirefoxRow*>>;

std::vector<Node> firefox_build(const Groups& groups, std::int64_t parent, int depth) {
  std::vector<Node> out;
  if (depth > 64 || groups.empty()) return out;
  auto it = groups.find(parent);
  if (it == groups.end()) return out;
  for (const auto* r : it->second) {
    if (r->type == 1) {
      if (r->url.empty() || r->url.starts_with("place:")) continue;
      auto ms = r->date_added / 1000;
      out.push_back(Node::link(r->title, r->url, ms > 0 ? static_cast<std::uint64_t>(ms) : 0));
    } else if (r->type == 2) {
      out.push_back(Node::make_folder(r->title, firefox_build(groups, r->id, depth + 1), 0));
    }
  }
  return out;
}

Result<std::int64_t> signed_of(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return fail(fields::invalid_type(v, "i64"));
}

Result<FirefoxRow> firefox_row(const json& v) {
  auto m = TRY(fields::Members::of(v, "struct FirefoxRow", {"id", "parent", "type", "title", "url", "guid", "dateAdded"}, 3));
  FirefoxRow r;
  static constexpr const char* kNames[] = {"id", "parent", "type"};
  for (int i = 0; i < 3; ++i) {
    auto* x = m.at(static_cast<std::size_t>(i));
    if (!x) return fail(fields::missing_field(kNames[i]));
    auto n = TRY(signed_of(*x));
    (i == 0 ? r.id : i == 1 ? r.parent : r.type) = n;
  }
  r.title = TRY(m.opt_str(3)).value_or("");
  r.url = TRY(m.opt_str(4)).value_or("");
  r.guid = TRY(m.opt_str(5)).value_or("");
  if (auto* d = m.at(6)) r.date_added = TRY(signed_of(*d));
  return r;
}

// The whole file, whatever its size or bytes, as text.
std::string whole_text_of(const fs::path& p) {
  std::string out;
  if (auto* f = std::fopen(p.c_str(), "rb")) {
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return utf8::lossy(out);
}

struct Ran {
  bool ok = false;
  std::string out, err;
};

// Runs sqlite3 on the copy and waits for it to end. Its output goes to files in the private
// scratch folder, so neither stream can fill up and stall it. HOME is the scratch folder:
// a ~/.sqliterc of the user's (an .output or .bail line) would otherwise change what is read.
Result<Ran> run_sqlite(const fs::path& scratch, const fs::path& db) {
  static constexpr const char* kQuery =
      "SELECT b.id AS id, b.parent AS parent, b.type AS type, IFNULL(b.title,'') AS title, IFNULL(p.url,'') AS url, "
      "IFNULL(b.guid,'') AS guid, IFNULL(b.dateAdded,0) AS dateAdded FROM moz_bookmarks b LEFT JOIN moz_places p ON "
      "b.fk = p.id ORDER BY b.parent, b.position;";
  auto out_path = scratch / "out.json", err_path = scratch / "err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  proc::prepare_spawnattr(&attr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (!kv.starts_with("HOME=")) env.emplace_back(kv);
  }
  env.push_back("HOME=" + scratch.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string a0 = "sqlite3", a1 = "-json", a2 = db.string(), a3 = kQuery;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "sqlite3", &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("could not run sqlite3 to read Firefox's bookmarks: {}", std::strerror(rc)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(fmt::format("could not read Firefox's bookmarks: {}", std::strerror(errno)));
  }
  Ran r;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.out = whole_text_of(out_path);
  r.err = whole_text_of(err_path);
  return r;
}

Result<std::vector<FirefoxRow>> query_places(const fs::path& scratch, const fs::path& db) {
  auto ran = TRY(run_sqlite(scratch, db));
  if (!ran.ok) return fail(fmt::format("could not read Firefox's bookmarks: {}", text::trim_unicode(ran.err)));
  auto body = text::trim_unicode(ran.out);
  if (body.empty()) return std::vector<FirefoxRow>{};
  auto read = fields::from_text(body, [&](const json& v) -> Result<std::vector<FirefoxRow>> {
    if (!v.is_array()) return fail(fields::invalid_type(v, "a sequence"));
    std::vector<FirefoxRow> out;
    for (const auto& r : v) out.push_back(TRY(firefox_row(r)));
    return out;
  });
  if (!read) return fail(fmt::format("could not read Firefox's bookmarks: {}", read.error()));
  return std::move(*read);
}

}  // namespace

namespace {

// A scratch folder of this read alone under the temporary folder: "kivo-bookmarks-" and a
// random 64-bit number in hexadecimal. mkdir refuses a name that is already taken, so a
// folder or link someone else put there is never used, and the folder is the user's alone:
// the copy it holds carries Firefox's whole browsing history, not only the bookmarks.
Result<fs::path> make_scratch() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp && *tmp ? tmp : "/tmp";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return fail(ec.message());
  for (int attempt = 0;; ++attempt) {
    std::uint64_t n = 0;
    if (::getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n))
      n = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (static_cast<std::uint64_t>(::getpid()) << 40);
    auto p = base / fmt::format("kivo-bookmarks-{:016x}", n);
    if (::mkdir(p.c_str(), 0700) == 0) return p;
    if (errno != EEXIST || attempt == 7) return fail(std::strerror(errno));
  }
}

}  // namespace

Result<Imported> read_firefox(const fs::path& places) {
  const fs::path scratch = TRY(make_scratch());
  std::error_code ec;
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(p, e);
    }
  } cleanup{scratch};
  auto copy = scratch / "places.sqlite";
  fs::copy_file(places, copy, ec);
  if (ec) return fail(io_error(ec.value()));
  auto wal = places;
  wal += "-wal";
  if (regular(wal)) fs::copy_file(wal, scratch / "places.sqlite-wal", ec);
  const auto rows = TRY(query_places(scratch, copy));
  Groups groups;
  for (const auto& r : rows) groups[r.parent].push_back(&r);
  Imported out;
  auto root = [&](const char* guid) -> const FirefoxRow* {
    for (const auto& r : rows)
      if (r.guid == guid) return &r;
    return nullptr;
  };
  if (auto* r = root("toolbar_____")) out.bar = firefox_build(groups, r->id, 0);
  for (auto [guid, title] : std::initializer_list<std::pair<const char*, const char*>>{
           {"menu________", "Bookmarks menu"}, {"unfiled_____", "Other bookmarks"}, {"mobile______", "Mobile bookmarks"}})
    if (auto* r = root(guid)) {
      auto kids = firefox_build(groups, r->id, 0);
      if (!kids.empty()) out.other.push_back(Node::make_folder(title, std::move(kids), 0));
    }
  return out;
}

Result<Imported> read_source(const Source& s) {
  if (s.kind == "chrome") {
    auto text = TRY(read_text(s.path));
    return parse_chromium(text);
  }
  if (s.kind == "firefox") return read_firefox(s.path);
  if (s.kind == "safari") return read_safari(s.path);
  if (s.kind == "arc") {
    auto text = TRY(read_text(s.path));
    return parse_arc(text);
  }
  return fail("unknown source");
}

}  // namespace kivo::browser::bookmarks
