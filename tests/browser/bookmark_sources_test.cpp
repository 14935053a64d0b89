// Other browsers' bookmark stores in a fixture home: listing them and reading each kind.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sqlite3.h>

#include <sys/inotify.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>

#include <fmt/format.h>
#include <fstream>

#include "../support/temp_dir.hpp"
#include "browser/bookmark_sources.hpp"

namespace kivo::browser::bookmarks {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

constexpr const char* kChromium = R"({"roots":{
  "bookmark_bar":{"type":"folder","children":[
    {"type":"url","name":"Docs","url":"https://docs.test/","date_added":"13283185200000000"},
    {"type":"folder","name":"Tools"},
    {"type":"url","name":"no address"},
    {"type":"separator"}]},
  "other":{"children":[{"type":"url","name":"O","url":"https://o.test/","date_added":12.5}]},
  "synced":{"children":[{"type":"url","name":"M","url":"https://m.test/","date_added":"+13283185200000000"}]}}})";

// A places.sqlite made by Debian's sqlite3 from SQL holding Firefox's four roots.
void make_places(const fs::path& db) {
  fs::create_directories(db.parent_path());
  auto sql = db.parent_path() / "make.sql";
  write(sql,
        "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT);"
        "CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER, position "
        "INTEGER, title TEXT, dateAdded INTEGER, guid TEXT);"
        "INSERT INTO moz_places VALUES (1,'https://ff.test/'),(2,'place:sort=8'),(3,'https://menu.test/');"
        "INSERT INTO moz_bookmarks VALUES (1,2,NULL,0,0,'',0,'root________'),"
        "(2,2,NULL,1,0,'menu',0,'menu________'),(3,2,NULL,1,1,'toolbar',0,'toolbar_____'),"
        "(4,2,NULL,1,2,'tags',0,'tags________'),(5,2,NULL,1,3,'unfiled',0,'unfiled_____'),"
        "(6,2,NULL,1,4,'mobile',0,'mobile______'),"
        "(10,1,1,3,0,'FF',1600000000000000,'a'),(11,1,2,3,1,'query',0,'b'),(12,3,NULL,3,2,'',0,'c'),"
        "(13,1,3,2,0,'Menu one',-5,'d'),(14,1,1,4,0,'tagged',0,'e');");
  std::string cmd = "sqlite3 '" + db.string() + "' < '" + sql.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(BookmarkSources, ListsChromiumProfilesAndFirefoxInOrder) {
  testing::TempDir home;
  auto chrome = home / "config/google-chrome";
  write(chrome / "Local State", R"({"profile":{"info_cache":{"Profile 1":{"name":"Work"},"Profile 2":{"name":3}}}})");
  for (auto p : {"Default", "Profile 2", "Profile 1", "Guest Profile"})
    if (std::string(p) != "Guest Profile") write(chrome / p / "Bookmarks", kChromium);
  fs::create_directories(chrome / "Guest Profile");
  fs::create_directories(chrome / "Bookmarks");  // a folder, not a store
  make_places(home / "firefox/a1b2.default-release/places.sqlite");
  write(home / "firefox/installs.ini", "");
  Roots roots;
  roots.chromium = {{"Chrome", chrome}, {"Brave", home / "config/missing"}};
  roots.firefox = home / "firefox";
  auto list = sources_in(roots);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "chrome:Chrome:Default");
  EXPECT_EQ(list[0].label(), "Chrome");
  EXPECT_EQ(list[1].id, "chrome:Chrome:Profile 1");
  EXPECT_EQ(list[1].label(), "Chrome \xC2\xB7 Work");
  EXPECT_EQ(list[2].profile, "Profile 2");
  EXPECT_EQ(list[3].id, "firefox:a1b2.default-release");
  EXPECT_EQ(list[3].profile, "default-release");
  EXPECT_EQ(list[3].to_json().dump(),
            R"({"id":"firefox:a1b2.default-release","browser":"Firefox","profile":"default-release","kind":"firefox","file":")" +
                (home / "firefox/a1b2.default-release/places.sqlite").string() + "\"}");
}

// The scan's edge cases: a store in the browser folder itself, names without "Local State",
// links, a folder name that is not UTF-8, Firefox entries without a database, and Arc and
// Safari when a record names them, all in the order Chromium, Arc, Firefox, Safari.
TEST(BookmarkSources, EdgesOfTheScan) {
  testing::TempDir home;
  auto brave = home / "brave";
  write(brave / "Bookmarks", kChromium);
  for (auto p : {"Profile 2", "Default", "Profile 10"}) write(brave / p / "Bookmarks", kChromium);
  fs::create_directories(brave / "Profile 4/Bookmarks");  // a folder where the store would be
  fs::create_directories(brave / "System Profile");
  write(home / "elsewhere/Bookmarks", kChromium);
  fs::create_directory_symlink(home / "elsewhere", brave / "Profile 5");
  fs::create_directories(brave / "Profile 6");
  fs::create_symlink(home / "elsewhere/Bookmarks", brave / "Profile 6/Bookmarks");
  write(brave / "Prof\xFF/Bookmarks", kChromium);
  auto vivaldi = home / "vivaldi";  // "Local State" that is no JSON: the folder names stay
  write(vivaldi / "Local State", "{not json");
  write(vivaldi / "Profile 1/Bookmarks", kChromium);
  auto edge = home / "edge";  // an info cache whose names are not text
  write(edge / "Local State", R"({"profile":{"info_cache":{"Default":{"name":7},"Profile 1":{}}}})");
  for (auto p : {"Default", "Profile 1"}) write(edge / p / "Bookmarks", kChromium);
  write(home / "arc/StorableSidebar.json", "{}");
  make_places(home / "ff/abcd/places.sqlite");
  make_places(home / "ff/abcd./places.sqlite");
  write(home / "ff/installs.ini", "");
  fs::create_directories(home / "ff/Crash Reports");
  fs::create_directories(home / "Safari");

  Roots roots;
  roots.chromium = {{"Brave", brave}, {"Vivaldi", vivaldi}, {"Edge", edge}};
  roots.arc = home / "arc/StorableSidebar.json";
  roots.firefox = home / "ff";
  roots.safari = home / "Safari/Bookmarks.plist";  // the folder is there, the file is not
  auto list = sources_in(roots);
  std::vector<std::array<std::string, 3>> got;
  for (const auto& s : list) got.push_back({s.id, s.profile, s.kind});
  const std::vector<std::array<std::string, 3>> want = {
      {"chrome:Brave:", "Default", "chrome"},
      {"chrome:Brave:Default", "Default", "chrome"},
      {"chrome:Brave:Profile 10", "Profile 10", "chrome"},
      {"chrome:Brave:Profile 2", "Profile 2", "chrome"},
      {"chrome:Brave:Profile 5", "Profile 5", "chrome"},
      {"chrome:Brave:Profile 6", "Profile 6", "chrome"},
      {"chrome:Brave:Prof\xEF\xBF\xBD", "Prof\xEF\xBF\xBD", "chrome"},
      {"chrome:Vivaldi:Profile 1", "Profile 1", "chrome"},
      {"chrome:Edge:Default", "Default", "chrome"},
      {"chrome:Edge:Profile 1", "Profile 1", "chrome"},
      {"arc:sidebar", "Sidebar (spaces and pinned tabs)", "arc"},
      {"firefox:abcd", "abcd", "firefox"},
      {"firefox:abcd.", "", "firefox"},
      {"safari", "Default", "safari"},
  };
  EXPECT_EQ(got, want);
  ASSERT_EQ(list.size(), want.size());
  EXPECT_EQ(list[0].path, brave / "Bookmarks");
  // The store of the folder whose name is not UTF-8 is found under its real name.
  EXPECT_EQ(list[6].path, brave / "Prof\xFF/Bookmarks");
  auto odd = read_source(list[6]);
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->bar.size(), 2u);
  EXPECT_EQ(list[6].file, (brave / "Prof").string() + "\xEF\xBF\xBD/Bookmarks");
  EXPECT_EQ(list[4].path, brave / "Profile 5/Bookmarks");
  EXPECT_TRUE(read_source(list[5]));
  EXPECT_EQ(list[10].to_json().dump(),
            R"x({"id":"arc:sidebar","browser":"Arc","profile":"Sidebar (spaces and pinned tabs)","kind":"arc","file":")x" +
                roots.arc->string() + "\"}");
  ASSERT_TRUE(list[13].note);
  EXPECT_EQ(*list[13].note,
            "Needs Full Disk Access for kivo (System Settings \xE2\x80\xBA Privacy & Security), or export from Safari "
            "(File \xE2\x80\xBA Export \xE2\x80\xBA Bookmarks\xE2\x80\xA6) and import the file.");
  EXPECT_EQ(list[13].to_json()["note"], *list[13].note);
  for (const auto& s : list) {
    if (s.kind != "safari") EXPECT_FALSE(s.to_json().contains("note")) << s.id;
  }

  // Places that are not there add nothing; an empty record lists nothing.
  Roots gone;
  gone.chromium = {{"Chrome", home / "none"}};
  gone.arc = home / "none/sidebar.json";
  gone.firefox = home / "none";
  gone.safari = home / "none/Safari/Bookmarks.plist";
  EXPECT_TRUE(sources_in(gone).empty());
  EXPECT_TRUE(sources_in(Roots{}).empty());
}

// The running user's places come from HOME and XDG_CONFIG_HOME, which counts only when it is
// an absolute path; Arc and Safari have no place on this system.
TEST(BookmarkSources, SystemRoots) {
  auto keep = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto home = keep("HOME"), config = keep("XDG_CONFIG_HOME");
  setenv("HOME", "/h/me", 1);
  setenv("XDG_CONFIG_HOME", "/c/fg", 1);
  auto r = Roots::system();
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  auto relative = Roots::system();
  if (home) setenv("HOME", home->c_str(), 1);
  else unsetenv("HOME");
  if (config) setenv("XDG_CONFIG_HOME", config->c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  const std::vector<std::pair<std::string, fs::path>> want = {
      {"Chrome", "/c/fg/google-chrome"},   {"Chrome Beta", "/c/fg/google-chrome-beta"},
      {"Chromium", "/c/fg/chromium"},      {"Brave", "/c/fg/BraveSoftware/Brave-Browser"},
      {"Edge", "/c/fg/microsoft-edge"},    {"Vivaldi", "/c/fg/vivaldi"},
      {"Opera", "/c/fg/opera"}};
  EXPECT_EQ(r.chromium, want);
  EXPECT_EQ(r.firefox, fs::path("/h/me/.mozilla/firefox"));
  EXPECT_FALSE(r.arc);
  EXPECT_FALSE(r.safari);
  ASSERT_EQ(relative.chromium.size(), 7u);
  EXPECT_EQ(relative.chromium[0].second, fs::path("/h/me/.config/google-chrome"));
}

TEST(BookmarkReaders, Chromium) {
  auto got = parse_chromium(kChromium);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->bar.size(), 2u);
  EXPECT_EQ(got->bar[0].added, 1'638'711'600'000ull);
  EXPECT_TRUE(got->bar[1].children && got->bar[1].children->empty());
  ASSERT_EQ(got->other.size(), 2u);
  EXPECT_EQ(got->other[0].added, 0u);
  EXPECT_EQ(got->other[1].title, "Mobile bookmarks");
  EXPECT_EQ(parse_chromium("[]").error(), "not a Chromium bookmarks file");
  EXPECT_EQ(parse_chromium("{}").error(), "not a Chromium bookmarks file");
}

TEST(BookmarkReaders, ChromiumTimesAndMissingRoots) {
  using nlohmann::json;
  struct Case {
    json value;
    std::uint64_t ms;
  };
  for (const Case& c : {Case{"13283185200000000", 1'638'711'600'000ull}, Case{"+13283185200000000", 1'638'711'600'000ull},
                        Case{13283185200000000ull, 1'638'711'600'000ull}, Case{"", 0}, Case{"+", 0}, Case{"-", 0},
                        Case{"-13283185200000000", 0}, Case{"1328x", 0}, Case{"99999999999999999999999", 0},
                        Case{12.5, 0}, Case{-5, 0}, Case{true, 0}, Case{json::array(), 0},
                        Case{"11644473599999999", 0}, Case{"11644473600001000", 1}})
    EXPECT_EQ(chromium_time(&c.value), c.ms) << c.value.dump();
  EXPECT_EQ(chromium_time(nullptr), 0u);
  // No bar root: an empty bar; a synced root without children: no "Mobile bookmarks" folder.
  auto got = parse_chromium(R"({"roots":{"other":{"children":[{"type":"url","name":"O","url":"https://o.test/"}]},"synced":{"children":[]}}})");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->bar.empty());
  ASSERT_EQ(got->other.size(), 1u);
  EXPECT_EQ(got->other[0].url, "https://o.test/");
  EXPECT_EQ(parse_chromium("not json").error(), "not a Chromium bookmarks file");
}

TEST(BookmarkReaders, FirefoxFromAPrivateCopy) {
  testing::TempDir home;
  auto db = home / "p/places.sqlite";
  make_places(db);
  auto tmp = home / "tmp";
  fs::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  auto got = read_firefox(db);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->bar.size(), 1u);
  EXPECT_EQ(got->bar[0].url, "https://ff.test/");
  EXPECT_EQ(got->bar[0].added, 1'600'000'000'000ull);
  ASSERT_EQ(got->other.size(), 1u);
  EXPECT_EQ(got->other[0].title, "Bookmarks menu");
  EXPECT_EQ((*got->other[0].children)[0].added, 0u);
  EXPECT_TRUE(fs::is_empty(tmp));
  // Not a database: what sqlite3 printed on standard error, and no scratch folder left.
  write(home / "q/places.sqlite", "not sqlite");
  auto bad = read_firefox(home / "q/places.sqlite");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("could not read Firefox's bookmarks: ")) << bad.error();
  EXPECT_NE(bad.error().find("file is not a database"), std::string::npos) << bad.error();
  EXPECT_FALSE(bad.error().ends_with("\n")) << bad.error();
  EXPECT_TRUE(fs::is_empty(tmp));
  // The reader runs the sqlite3 program: without one on PATH it says it could not start it.
  std::string path = std::getenv("PATH");
  setenv("PATH", (home / "empty").c_str(), 1);
  auto none = read_firefox(db);
  setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "could not run sqlite3 to read Firefox's bookmarks: No such file or directory");
  EXPECT_TRUE(fs::is_empty(tmp));
  // What the program is given: "-json", the copy and the statement, nothing on standard
  // input; its rows arrive keyed by the statement's names, and a row it prints as an array
  // of the seven values reads the same.
  auto bin = home / "bin";
  write(bin / "sqlite3",
        "#!/bin/sh\n"
        "[ \"$#\" = 3 ] && [ \"$1\" = -json ] && [ \"$(basename \"$2\")\" = places.sqlite ] || exit 9\n"
        "case \"$3\" in \"SELECT b.id AS id, b.parent AS parent, b.type AS type, IFNULL(b.title,'') AS title, IFNULL(p.url,'') "
        "AS url, IFNULL(b.guid,'') AS guid, IFNULL(b.dateAdded,0) AS dateAdded FROM moz_bookmarks b LEFT JOIN moz_places p ON "
        "b.fk = p.id ORDER BY b.parent, b.position;\") ;; *) exit 8;; esac\n"
        "[ -z \"$(cat)\" ] || exit 7\n"
        "echo '[{\"id\":1,\"parent\":0,\"type\":2,\"guid\":\"toolbar_____\"},[2,1,1,\"T\",\"https://arr.test/\",\"\",5000]]'\n");
  fs::permissions(bin / "sqlite3", fs::perms::owner_all);
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  auto faked = read_firefox(db);
  // A program that fails: its standard error, trimmed, is the message.
  write(bin / "sqlite3", "#!/bin/sh\nprintf '  Error: in prepare, no such table: moz_bookmarks (1)\\n\\n' >&2\nexit 1\n");
  auto failed = read_firefox(db);
  // Output that is not an array of rows.
  write(bin / "sqlite3", "#!/bin/sh\necho '[{\"id\":1,\"parent\":0}]'\n");
  auto shapeless = read_firefox(db);
  setenv("PATH", path.c_str(), 1);
  unsetenv("TMPDIR");
  ASSERT_TRUE(faked) << faked.error();
  ASSERT_EQ(faked->bar.size(), 1u);
  EXPECT_EQ(faked->bar[0].url, "https://arr.test/");
  EXPECT_EQ(faked->bar[0].added, 5u);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not read Firefox's bookmarks: Error: in prepare, no such table: moz_bookmarks (1)");
  ASSERT_FALSE(shapeless);
  EXPECT_EQ(shapeless.error(), "could not read Firefox's bookmarks: missing field `type` at line 1 column 21") << shapeless.error();
  EXPECT_TRUE(fs::is_empty(tmp));
}

// Each read makes its own scratch folder, "kivo-bookmarks-" and 16 hexadecimal digits, under
// TMPDIR (made with its missing parents), and removes it again; a TMPDIR that cannot be a
// folder fails the read with the system's words.
TEST(BookmarkReaders, FirefoxScratchFolder) {
  testing::TempDir home;
  auto db = home / "p/places.sqlite";
  make_places(db);
  auto tmp = home / "tmp/a/b";
  auto old = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
  setenv("TMPDIR", tmp.c_str(), 1);
  auto first = read_firefox(db);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(fs::is_directory(tmp));
  EXPECT_TRUE(fs::is_empty(tmp));

  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, tmp.c_str(), IN_CREATE | IN_DELETE), 0);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(read_firefox(db));
  std::vector<std::pair<std::uint32_t, std::string>> seen;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    for (char* at = buf; at < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(at);
      if (e->mask & IN_ISDIR) seen.emplace_back(e->mask & (IN_CREATE | IN_DELETE), e->len ? e->name : "");
      at += sizeof(inotify_event) + e->len;
    }
  ::close(fd);
  ASSERT_EQ(seen.size(), 4u);
  const std::regex name("kivo-bookmarks-[0-9a-f]{16}");
  for (std::size_t i = 0; i < 4; i += 2) {
    EXPECT_EQ(seen[i].first, IN_CREATE);
    EXPECT_TRUE(std::regex_match(seen[i].second, name)) << seen[i].second;
    EXPECT_EQ(seen[i + 1], std::pair(std::uint32_t(IN_DELETE), seen[i].second));
  }
  EXPECT_NE(seen[0].second, seen[2].second);

  write(home / "plain", "x");
  setenv("TMPDIR", (home / "plain").c_str(), 1);
  auto bad = read_firefox(db);
  if (old) setenv("TMPDIR", old->c_str(), 1);
  else unsetenv("TMPDIR");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), std::strerror(ENOTDIR));
}

// Firefox keeps recent changes in places.sqlite-wal while it runs: the log is copied beside
// the database, so a bookmark not yet written back into the database is read too.
TEST(BookmarkReaders, FirefoxWriteAheadLog) {
  testing::TempDir home;
  auto db = home / "p/places.sqlite";
  make_places(db);
  sqlite3* open = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &open), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> keep(open, &sqlite3_close);
  for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA wal_autocheckpoint=0;",
                          "INSERT INTO moz_places VALUES (9,'https://late.test/');",
                          "INSERT INTO moz_bookmarks VALUES (90,1,9,3,9,'Late',0,'late');"})
    ASSERT_EQ(sqlite3_exec(open, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  auto wal = db;
  wal += "-wal";
  ASSERT_GT(fs::file_size(wal), 0u);
  auto got = read_firefox(db);
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> bar;
  for (const auto& n : got->bar) bar.push_back(n.url.value_or(""));
  EXPECT_EQ(bar, (std::vector<std::string>{"https://ff.test/", "https://late.test/"}));
}

// A database without bookmarks reads as two empty lists; a root with nothing under it adds no
// folder; folders nested past 64 levels below a root come in empty.
TEST(BookmarkReaders, FirefoxEmptyRootsAndDeepFolders) {
  testing::TempDir home;
  auto make = [&](const fs::path& db, const std::string& rows) {
    fs::create_directories(db.parent_path());
    auto sql = db.parent_path() / "make.sql";
    write(sql,
          "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT);"
          "CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER, position "
          "INTEGER, title TEXT, dateAdded INTEGER, guid TEXT);" +
              rows);
    std::string cmd = "sqlite3 '" + db.string() + "' < '" + sql.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  make(home / "empty/places.sqlite", "");
  auto none = read_firefox(home / "empty/places.sqlite");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->bar.empty());
  EXPECT_TRUE(none->other.empty());
  // The menu root is empty; the unfiled root holds a chain of 66 folders and a link at its end.
  std::string rows = "INSERT INTO moz_places VALUES (1,'https://deep.test/');"
                     "INSERT INTO moz_bookmarks VALUES (1,2,NULL,0,0,'',0,'root________'),"
                     "(2,2,NULL,1,0,'menu',0,'menu________'),(5,2,NULL,1,1,'unfiled',0,'unfiled_____')";
  for (int i = 0; i < 66; ++i) rows += fmt::format(",({},2,NULL,{},0,'f{}',7000,'g{}')", 100 + i, i == 0 ? 5 : 99 + i, i, i);
  rows += ",(300,1,1,165,0,'deep',1000,'x');";
  make(home / "deep/places.sqlite", rows);
  auto deep = read_firefox(home / "deep/places.sqlite");
  ASSERT_TRUE(deep) << deep.error();
  ASSERT_EQ(deep->other.size(), 1u);
  EXPECT_EQ(deep->other[0].title, "Other bookmarks");
  int levels = 0;
  const Node* at = &(*deep->other[0].children)[0];
  while (true) {
    ++levels;
    EXPECT_EQ(at->added, 0u) << "a folder keeps no creation time";
    if (!at->children || at->children->empty()) break;
    at = &(*at->children)[0];
  }
  // Folders at depths 0 to 64 below the root are built; the one at 64 is empty.
  EXPECT_EQ(levels, 65);
  EXPECT_EQ(at->title, "f64");
}

plist_t leaf(const char* url, const char* title) {
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "WebBookmarkType", plist_new_string("WebBookmarkTypeLeaf"));
  plist_dict_set_item(d, "URLString", plist_new_string(url));
  if (title) {
    plist_t u = plist_new_dict();
    plist_dict_set_item(u, "title", plist_new_string(title));
    plist_dict_set_item(d, "URIDictionary", u);
  }
  return d;
}

plist_t list(const char* title, std::vector<plist_t> kids) {
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "WebBookmarkType", plist_new_string("WebBookmarkTypeList"));
  if (title) plist_dict_set_item(d, "Title", plist_new_string(title));
  plist_t a = plist_new_array();
  for (auto k : kids) plist_array_append_item(a, k);
  plist_dict_set_item(d, "Children", a);
  return d;
}

TEST(BookmarkReaders, SafariPropertyList) {
  testing::TempDir dir;
  plist_t root = list(nullptr, {list("BookmarksBar", {leaf("https://bar.test/", "Bar")}),
                                list("BookmarksMenu", {leaf("https://menu.test/", nullptr)}),
                                list("com.apple.ReadingList", {}), list("Mine", {})});
  for (bool binary : {false, true}) {
    char* data = nullptr;
    std::uint32_t len = 0;
    if (binary) plist_to_bin(root, &data, &len);
    else plist_to_xml(root, &data, &len);
    write(dir / "Bookmarks.plist", std::string_view(data, len));
    free(data);
    auto got = read_safari(dir / "Bookmarks.plist");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->bar.size(), 1u);
    EXPECT_EQ(got->bar[0].title, "Bar");
    ASSERT_EQ(got->other.size(), 3u);
    EXPECT_EQ(got->other[0].title, "Bookmarks menu");
    EXPECT_EQ((*got->other[0].children)[0].title, "");
    EXPECT_EQ(got->other[1].title, "Reading list");
    EXPECT_EQ(got->other[2].title, "Mine");
  }
  plist_free(root);
  write(dir / "locked.plist", "x");
  fs::permissions(dir / "locked.plist", fs::perms::none);
  if (::geteuid() != 0)
    EXPECT_TRUE(read_safari(dir / "locked.plist").error().starts_with("This computer does not let kivo read Safari's bookmarks without Full Disk Access. "));
  write(dir / "junk.plist", "junk");
  EXPECT_TRUE(read_safari(dir / "junk.plist").error().starts_with("could not read Safari's bookmarks: "));
}

// Without a bar at the top the bar is empty; other kinds of child are left out; a list
// without a title is a folder without one; lists 64 levels down are left out with what they hold.
TEST(BookmarkReaders, SafariShapesAndDepth) {
  testing::TempDir dir;
  plist_t odd = plist_new_dict();
  plist_dict_set_item(odd, "WebBookmarkType", plist_new_string("WebBookmarkTypeProxy"));
  plist_dict_set_item(odd, "Title", plist_new_string("History"));
  plist_t deep = list("bottom", {leaf("https://deep.test/", "Deep")});
  for (int i = 0; i < 64; ++i) deep = list(fmt::format("d{}", 63 - i).c_str(), {deep});
  plist_t root = list(nullptr, {odd, list(nullptr, {leaf("https://a.test/", "A")}), deep});
  char* data = nullptr;
  std::uint32_t len = 0;
  plist_to_xml(root, &data, &len);
  write(dir / "Bookmarks.plist", std::string_view(data, len));
  free(data);
  plist_free(root);
  auto got = read_safari(dir / "Bookmarks.plist");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->bar.empty());
  ASSERT_EQ(got->other.size(), 2u);
  EXPECT_EQ(got->other[0].title, "");
  EXPECT_EQ((*got->other[0].children)[0].url, "https://a.test/");
  // d0 sits at depth 0, d63 at depth 63; "bottom" would be at 64 and is left out.
  const Node* at = &got->other[1];
  int levels = 1;
  while (at->children && !at->children->empty()) {
    at = &(*at->children)[0];
    ++levels;
  }
  EXPECT_EQ(levels, 64);
  EXPECT_EQ(at->title, "d63");
}

TEST(BookmarkReaders, ArcSidebar) {
  auto got = parse_arc(R"({"sidebar":{"containers":[{},{"items":[
      "loose",
      {"id":"fav","childrenIds":["t1"]},
      {"id":"t1","title":"","data":{"tab":{"savedURL":"https://fav.test/","savedTitle":"Fav"}}},
      {"id":"pin","title":"ignored","childrenIds":["f","t2","gone"]},
      {"id":"f","title":"","childrenIds":[]},
      {"id":"t2","title":"Two","data":{"tab":{"savedURL":"https://two.test/"}}},
      {"id":"bad","data":{"tab":{"savedTitle":"no url"}}}],
    "topAppsContainerIDs":["fav"],
    "spaces":["x",{"title":"","containerIDs":["unpinned","u","pinned","pin"]},{"title":"Lonely","containerIDs":["pinned"]}]}]}})");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->bar.empty());
  ASSERT_EQ(got->other.size(), 2u);
  EXPECT_EQ(got->other[0].title, "Favorites");
  EXPECT_EQ((*got->other[0].children)[0].title, "Fav");
  EXPECT_EQ(got->other[1].title, "Space");
  ASSERT_EQ(got->other[1].children->size(), 2u);
  EXPECT_EQ((*got->other[1].children)[0].title, "Folder");
  EXPECT_EQ((*got->other[1].children)[1].url, "https://two.test/");
  EXPECT_EQ(parse_arc("{}").error(), "not an Arc sidebar file");
  EXPECT_EQ(parse_arc(R"({"sidebar":{"containers":{}}})").error(), "not an Arc sidebar file");
  EXPECT_EQ(parse_arc("not json").error(), "not an Arc sidebar file");
  // A tab without any title; a folder without children; a chain of folders deeper than 32
  // below the pinned one is cut there, with what it holds.
  std::string items = R"({"id":"pin","childrenIds":["t","empty","c0"]},{"id":"t","data":{"tab":{"savedURL":"https://t.test/"}}},{"id":"empty","title":"E"})";
  for (int i = 0; i < 40; ++i) items += fmt::format(R"(,{{"id":"c{}","title":"c{}","childrenIds":["c{}"]}})", i, i, i + 1);
  auto deep = parse_arc(R"({"sidebar":{"containers":[{"items":[)" + items + R"(],"spaces":[{"title":"S","containerIDs":["pinned","pin"]}]}]}})");
  ASSERT_TRUE(deep) << deep.error();
  ASSERT_EQ(deep->other.size(), 1u);
  const auto& kids = *deep->other[0].children;
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].title, "");
  EXPECT_EQ(kids[0].url, "https://t.test/");
  EXPECT_EQ(kids[1].title, "E");
  EXPECT_TRUE(kids[1].children && kids[1].children->empty());
  // "pin" is at depth 0, c0 at 1, …, c31 at 32; c32 would be at 33 and is dropped.
  const Node* at = &kids[2];
  while (at->children && !at->children->empty()) at = &(*at->children)[0];
  EXPECT_EQ(at->title, "c31");
}

}  // namespace
}  // namespace kivo::browser::bookmarks
