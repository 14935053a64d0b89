// The workspace documents on real files: reading, keeping aside, normalising, the edits of
// the catalogue and of the window sessions, start-up, the presence map, and the move of
// documents an earlier build kept in the configuration directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "settings/settings.hpp"
#include "workspaces/workspaces.hpp"

#include "../support/temp_dir.hpp"
#include "../support/files.hpp"

namespace ws = kivo::workspaces;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Gives each test a fresh temporary directory with a store folder in it. The tests plant raw
// document text there, call the workspace functions with the directory, then read the files back,
// so what is checked is the bytes on disk as well as the returned values. Nothing carries over
// between tests, because gtest builds a new fixture object for each one.
class Docs : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir / "store"); }

  // Builds the path without checking the key, so "workspaces" gives store/workspaces.json under
  // the test directory.
  fs::path file(std::string_view key) const { return dir / "store" / (std::string(key) + ".json"); }
  // Replaces the whole document. The stream is a temporary, closed at the end of the statement, so
  // the text is on disk before the next call reads it. The store folder has to exist already,
  // which SetUp sees to.
  void write(std::string_view key, const std::string& text) const { std::ofstream(file(key)) << text; }
  std::string read(const fs::path& p) const { return kivo::testing::slurp(p); }
  Json stored(std::string_view key) const { return kivo::testing::read_json(file(key)); }
  // Sorted, because a directory iterator yields its entries in no particular order.
  std::vector<std::string> store_names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir / "store")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A catalogue with the given ids, in that order.
  void catalog(std::vector<std::string> ids, Json extra = Json::object()) const {
    // There is no "rev" here unless a test passes one in, so the first edit that changes such a
    // catalogue brings it to 1.
    Json c = {{"v", 1}, {"items", Json::object()}, {"order", ids}};
    for (auto& id : ids) c["items"][id] = {{"name", id}, {"projects", Json::array()}, {"webApps", Json::array()}};
    // Merges at the top level only: a key in extra replaces the whole value built above. A test
    // can thus pass its own "order", with repeats for instance, while the items still come from
    // ids.
    c.update(extra);
    write("workspaces", c.dump());
  }

  // Has to stay declared before dir: members are initialised in declaration order, and dir takes
  // its value from tmp.
  kivo::testing::TempDir tmp;
  fs::path dir = tmp.path();
};

// Separates two kinds of bad outcome. A file whose bytes can be read but do not hold a JSON object
// is a result with the state Unreadable; a malformed key or a failing read is an error and gives
// no state at all.
TEST_F(Docs, ReadDocTellsMissingUnreadableAndPresent) {
  EXPECT_EQ(ws::read_doc(dir, "workspaces")->state, ws::DocState::Missing);
  // Covers valid JSON that is not an object, cut-off JSON, an empty file, bytes that are not text,
  // and an object followed by something else. All of them have to give a value, not an error.
  for (std::string text : {"[]", "null", "{", "", "\xff\xfe", "{} x", "\"s\""}) {
    write("workspaces", text);
    auto doc = ws::read_doc(dir, "workspaces");
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(doc->state, ws::DocState::Unreadable) << text;
  }
  // White space around the object is accepted, unlike the trailing "x" in the list above.
  write("workspaces", " {\"a\":1} \n");
  EXPECT_EQ(ws::read_doc(dir, "workspaces")->value, Json({{"a", 1}}));
  EXPECT_EQ(ws::read_doc(dir, "bad/key").error(), "invalid store key: bad/key");
  // A folder in the document's place makes the read itself fail. It is created under another name
  // first, because the old file still occupies the path and has to be removed before the folder
  // can take it.
  fs::create_directories(file("workspaces").string() + ".d");
  fs::remove(file("workspaces"));
  fs::rename(file("workspaces").string() + ".d", file("workspaces"));
  auto failed = ws::read_doc(dir, "workspaces");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("cannot read workspaces: ")) << failed.error();
}

// Runs the same move five times under the same reason word, with different text each time, "{0" to
// "{4", so the kept files can be told apart by content.
TEST_F(Docs, KeepAsideNeverReplacesAnEarlierKeptFile) {
  std::set<std::string> contents;
  for (int i = 0; i < 5; ++i) {
    write("workspaces", "{" + std::to_string(i));
    testing::internal::CaptureStderr();
    auto kept = ws::keep_aside(dir, "workspaces", "corrupt");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(kept) << kept.error();
    // Compared in full, so the message has to carry the whole path that was returned, and nothing
    // else may be printed.
    EXPECT_EQ(err, "kivo: workspaces kept as " + kept->string() + "\n");
    EXPECT_TRUE(kept->filename().string().starts_with("workspaces.corrupt-"));
    contents.insert(read(*kept));
  }
  EXPECT_EQ(contents.size(), 5u);  // five distinct files, each with its own content
  EXPECT_FALSE(fs::exists(file("workspaces")));
  // The document is gone after the last round. Keeping aside a missing file is an error, so a
  // caller cannot take it for a successful move.
  auto none = ws::keep_aside(dir, "workspaces", "corrupt");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("cannot move workspaces aside: ")) << none.error();
}

// The three documents that builds kept in the configuration directory come to the data
// directory: one the data directory holds as well is an older copy, set aside there (never
// replaced), and nothing else of the old folder comes along.
TEST(MoveDocuments, EachDocumentMovesAndAnOlderCopyInTheDataFolderIsSetAside) {
  // Used to check each document in every case, including those a case does not mention, which must
  // not appear in the data folder.
  const std::vector<std::string> keys = {"workspaces", "workspace-session", "session"};
  struct Case {
    const char* what;
    std::set<std::string> in_config, in_data;
    // Compared as a vector, so order counts: the catalogue first, then the window sessions, then
    // the session. The sets above iterate alphabetically, which is a different order, so the
    // expected names are spelled out.
    std::vector<std::string> moved;
  };
  const Case cases[] = {
      {"nothing anywhere", {}, {}, {}},
      {"all three only in the configuration folder", {"workspaces", "workspace-session", "session"}, {},
       {"workspaces.json", "workspace-session.json", "session.json"}},
      {"all three in both folders", {"workspaces", "workspace-session", "session"},
       {"workspaces", "workspace-session", "session"}, {"workspaces.json", "workspace-session.json", "session.json"}},
      {"the catalogue in both, the sessions only in the old one", {"workspaces", "workspace-session", "session"},
       {"workspaces"}, {"workspaces.json", "workspace-session.json", "session.json"}},
      {"only the data folder", {}, {"workspaces", "session"}, {}},
  };
  // Each case gets its own temporary directory, so files set aside in one case cannot be counted
  // in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kivo::testing::TempDir tmp;
    const fs::path config = tmp.path() / "config", data = tmp.path() / "data";
    auto doc = [](const fs::path& dir, const std::string& key) { return dir / "store" / (key + ".json"); };
    // Marks where a copy came from, for example "config session" against "data session". The text
    // is not JSON, so the cases also show that a document moves whatever it contains.
    auto text = [](const char* where, const std::string& key) { return std::string(where) + " " + key; };
    // Other documents and kept-aside copies of the old folder are not the workspaces' to move.
    fs::create_directories(config / "store");
    kivo::testing::spit(config / "store/pulls-notify.json", "{}");
    kivo::testing::spit(config / "store/workspaces.corrupt-1.json", "{");
    for (auto& key : c.in_config) {
      kivo::testing::spit(doc(config, key), text("config", key));
      // Sets the mode explicitly, since a newly created file gets whatever the process umask
      // allows. The permission check further down relies on this known starting point.
      fs::permissions(doc(config, key), fs::perms::owner_read | fs::perms::owner_write);
    }
    for (auto& key : c.in_data) {
      // The data folder is made only for cases that put a document in it. Creating it for all of
      // them would defeat the check that a move with nothing to do creates no folder.
      fs::create_directories(data / "store");
      kivo::testing::spit(doc(data, key), text("data", key));
    }

    testing::internal::CaptureStderr();
    auto moved = ws::move_documents(config, data);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(moved, c.moved);

    // Searched for instead of compared in full, because cases with a copy on both sides also print
    // a line for the copy that is set aside.
    for (auto& name : c.moved)
      EXPECT_NE(err.find("kivo: moved " + (config / "store" / name).string() + " → " + (data / "store" / name).string() + "\n"),
                std::string::npos) << err;
    for (auto& key : keys) {
      bool was_in_config = c.in_config.count(key) > 0, was_in_data = c.in_data.count(key) > 0;
      SCOPED_TRACE(key);
      // With a copy on both sides the one from the configuration folder wins, and the data
      // folder's own copy lives on under an "older-" name.
      if (was_in_data && was_in_config) {
        EXPECT_EQ(kivo::testing::slurp(doc(data, key)), text("config", key)) << "the last build's document is in use";
        EXPECT_FALSE(fs::exists(doc(config, key)));
        // The end of the kept name varies, so the copies are found by prefix. Comparing with a
        // one-element vector demands exactly one such file with the old content: none, or two,
        // would fail.
        std::vector<std::string> older;
        for (auto& e : fs::directory_iterator(data / "store"))
          if (e.path().filename().string().starts_with(key + ".older-")) older.push_back(kivo::testing::slurp(e.path()));
        EXPECT_EQ(older, std::vector<std::string>{text("data", key)}) << "the older copy is set aside, not lost";
        EXPECT_NE(err.find("kivo: " + key + " kept as "), std::string::npos) << err;
      } else if (was_in_data) {
        EXPECT_EQ(kivo::testing::slurp(doc(data, key)), text("data", key)) << "a data-folder document is kept";
      } else if (was_in_config) {
        EXPECT_EQ(kivo::testing::slurp(doc(data, key)), text("config", key));
        EXPECT_FALSE(fs::exists(doc(config, key)));
        // Masked to the permission bits and compared exactly, so one extra bit for group or others
        // fails the test.
        EXPECT_EQ(fs::status(doc(data, key)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << "moved files keep their private mode";
      } else {
        EXPECT_FALSE(fs::exists(doc(data, key)));
      }
    }
    EXPECT_TRUE(fs::exists(config / "store/pulls-notify.json"));
    EXPECT_TRUE(fs::exists(config / "store/workspaces.corrupt-1.json"));
    EXPECT_FALSE(fs::exists(data / "store/pulls-notify.json"));
    EXPECT_FALSE(fs::exists(data / "store/workspaces.corrupt-1.json"));
    // The last case also moves nothing, but its data folder exists because the setup made it,
    // hence the condition on in_data.
    if (c.in_data.empty() && c.moved.empty()) {
      EXPECT_FALSE(fs::exists(data)) << "nothing to move creates nothing";
    }
  }
}

// Across file systems the document is written anew with the store's private mode, the old
// file removed only after that; an older copy the data folder has is set aside, not replaced.
TEST(MoveDocuments, AcrossFileSystemsTheDocumentIsCopiedThenRemoved) {
  kivo::testing::TempDir tmp;
  // A writable array and not a string literal, because mkdtemp replaces the X characters in place
  // with the name it chose.
  char other[] = "/dev/shm/kivo-ws-move-XXXXXX";
  struct stat a, b;
  if (!::mkdtemp(other)) GTEST_SKIP() << "no second file system to move to";
  const fs::path config = tmp.path() / "config", data = fs::path(other) / "data";
  kivo::testing::spit(config / "store/workspaces.json", R"({"v":1})");
  fs::permissions(config / "store/workspaces.json", fs::perms::owner_read | fs::perms::owner_write);
  kivo::testing::spit(config / "store/session.json", "live");
  kivo::testing::spit(data / "store/session.json", "older");
  // Compares device numbers, since a plain rename works only within one file system and the
  // copying path would otherwise go untested. Both folders already exist at this point because
  // files were written into them.
  if (::stat(config.c_str(), &a) != 0 || ::stat(data.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    // GTEST_SKIP returns from the test, so the second folder has to be removed before it.
    kivo::testing::remove_tree(other);
    GTEST_SKIP() << "the two folders share a file system";
  }
  testing::internal::CaptureStderr();
  auto moved = ws::move_documents(config, data);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(moved, (std::vector<std::string>{"workspaces.json", "session.json"}));
  EXPECT_NE(err.find("kivo: moved " + (config / "store/workspaces.json").string() + " → " +
                     (data / "store/workspaces.json").string() + "\n"), std::string::npos) << err;
  EXPECT_EQ(kivo::testing::slurp(data / "store/workspaces.json"), R"({"v":1})");
  // The copy is a new file, so its mode is not carried along by a rename and has to be put in
  // place by the move itself.
  EXPECT_EQ(fs::status(data / "store/workspaces.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(config / "store/workspaces.json"));
  EXPECT_EQ(kivo::testing::slurp(data / "store/session.json"), "live");
  EXPECT_FALSE(fs::exists(config / "store/session.json"));
  bool set_aside = false;
  for (auto& e : fs::directory_iterator(data / "store"))
    if (e.path().filename().string().starts_with("session.older-")) set_aside = kivo::testing::slurp(e.path()) == "older";
  EXPECT_TRUE(set_aside);
  // Only tmp cleans up after itself. The checks above are EXPECTs, which do not leave the test
  // when they fail, so this line is reached even then.
  kivo::testing::remove_tree(other);
}

// A document that cannot be read stays where it is, named on standard error, and the others
// still move; the same folder on both sides moves nothing.
TEST(MoveDocuments, AnUnreadableDocumentStaysAndTheSameFolderMovesNothing) {
  kivo::testing::TempDir tmp;
  const fs::path config = tmp.path() / "config", data = tmp.path() / "data";
  // The unreadable entry is the catalogue, which comes first in the order of moving. That
  // session.json still arrives shows that a failure does not end the loop.
  fs::create_directories(config / "store/workspaces.json");  // a folder: reading it fails
  kivo::testing::spit(config / "store/session.json", "[1]");
  testing::internal::CaptureStderr();
  auto moved = ws::move_documents(config, data);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(moved, std::vector<std::string>{"session.json"});
  EXPECT_TRUE(fs::is_directory(config / "store/workspaces.json"));
  EXPECT_FALSE(fs::exists(data / "store/workspaces.json"));
  EXPECT_NE(err.find("kivo: " + (config / "store/workspaces.json").string() + " stays where it is: "), std::string::npos)
      << err;
  EXPECT_EQ(kivo::testing::slurp(data / "store/session.json"), "[1]");

  kivo::testing::spit(data / "store/workspace-session.json", "{}");
  // With one folder on both sides the document would be found as both the source and the older
  // copy. The call has to notice this and leave the file under its own name.
  EXPECT_EQ(ws::move_documents(data, data), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(data / "store/workspace-session.json"));
}

// Normalising always yields an object with "v" 1, "order" and "items", whatever comes in: 3 gives
// an empty catalogue, and "v" 7 becomes 1. Other top-level fields such as "rev" and "x" pass
// through untouched.
TEST(Normalize, Catalog) {
  struct Case {
    Json in, out;
  };
  Json ab = {{"a", Json::object()}, {"b", Json::object()}};
  // The two sides of the length limit: an id of 64 characters is kept and one of 65 is dropped
  // together with its item.
  std::string id64(64, 'x'), id65(65, 'x');
  // An item stays only if its id is well formed and its value is an object. In "order", entries
  // that are not ids of kept items go, and missing ids are appended: ["b"] becomes ["b","a"]. Only
  // neighbouring repeats collapse: ["a","a","b"] becomes ["a","b"], while ["b","a","b"] stays. A
  // "lastUsed" string naming no item is removed, but the number 5 is kept.
  std::vector<Case> cases = {
      {3, {{"v", 1}, {"order", Json::array()}, {"items", Json::object()}}},
      {{{"items", {{"a b", Json::object()}, {"x", "y"}, {id64, Json::object()}, {id65, Json::object()}}}},
       {{"v", 1}, {"order", {id64}}, {"items", {{id64, Json::object()}}}}},
      {{{"items", ab}, {"order", {"b", "a", "b"}}}, {{"v", 1}, {"order", {"b", "a", "b"}}, {"items", ab}}},
      {{{"items", ab}, {"order", {"a", "a", "b"}}}, {{"v", 1}, {"order", {"a", "b"}}, {"items", ab}}},
      {{{"items", ab}, {"order", {"x"}}}, {{"v", 1}, {"order", {"a", "b"}}, {"items", ab}}},
      {{{"items", ab}}, {{"v", 1}, {"order", {"a", "b"}}, {"items", ab}}},
      {{{"items", ab}, {"order", {"b"}}, {"v", 7}}, {{"v", 1}, {"order", {"b", "a"}}, {"items", ab}}},
      {{{"items", ab}, {"order", {7, "a"}}}, {{"v", 1}, {"order", {"a", "b"}}, {"items", ab}}},
      {{{"items", ab}, {"lastUsed", "gone"}, {"rev", 4}, {"x", true}},
       {{"v", 1}, {"order", {"a", "b"}}, {"items", ab}, {"rev", 4}, {"x", true}}},
      {{{"items", ab}, {"lastUsed", 5}}, {{"v", 1}, {"order", {"a", "b"}}, {"items", ab}, {"lastUsed", 5}}},
      {{{"lastUsed", "a"}}, {{"v", 1}, {"order", Json::array()}, {"items", Json::object()}}},
  };
  for (auto& c : cases) EXPECT_EQ(ws::normalize_catalog(c.in), c.out) << c.in.dump();
}

// The name check returns the trimmed name, so callers have to store the returned value and not
// their input. The colour check returns its input unchanged, letter case included.
TEST(Checks, NamesColoursIds) {
  EXPECT_EQ(*ws::check_name("  Work  "), "Work");
  EXPECT_EQ(*ws::check_name("\xe3\x80\x80Work\xc2\xa0"), "Work");  // ideographic and no-break spaces
  // Each character here takes two bytes. Eighty of them, 160 bytes, are accepted and one more is
  // refused, so the limit of 80 counts characters and not bytes.
  std::string e80, e81;
  for (int i = 0; i < 80; ++i) e80 += "\xc3\xa9";
  e81 = e80 + "\xc3\xa9";
  EXPECT_EQ(*ws::check_name(e80), e80);
  struct Bad {
    Json value;
    std::string message;
  };
  for (auto& b : std::vector<Bad>{{"   ", "workspace name must not be empty"},
                                  {e81, "workspace name is too long"},
                                  {5, "workspace name must be a string"},
                                  {nullptr, "workspace name must be a string"}})
    EXPECT_EQ(ws::check_name(b.value).error(), b.message) << b.value.dump();
  EXPECT_EQ(*ws::check_color("#A1b2C3"), "#A1b2C3");
  // Only "#" with six hex digits passes. Colours are not trimmed, so a trailing space is refused,
  // and "a1b2c3f" has the right length but lacks the "#".
  for (auto& b : std::vector<Bad>{{"#abc", "invalid workspace color: #abc"},
                                  {"a1b2c3f", "invalid workspace color: a1b2c3f"},
                                  {"#a1b2c3 ", "invalid workspace color: #a1b2c3 "},
                                  {"#a1b2cg", "invalid workspace color: #a1b2cg"},
                                  {nullptr, "workspace color must be a string"}})
    EXPECT_EQ(ws::check_color(b.value).error(), b.message);
  EXPECT_EQ(ws::check_id("").error(), "invalid workspace id: ");
  EXPECT_TRUE(ws::check_id("w-1a2b3c4d"));
  EXPECT_EQ(ws::check_id("w.1").error(), "invalid workspace id: w.1");
  // "_closed" is the slot name under which a closed window's arrangement is kept, so a window may
  // not use it as its label.
  EXPECT_FALSE(ws::valid_label("_closed"));
  EXPECT_TRUE(ws::valid_label("w2"));
}

TEST_F(Docs, EditsNeedACatalogue) {
  // The empty string writes nothing, so the first round runs with no file at all; the other two
  // have one that is not a catalogue.
  for (std::string text : {"", "[]", "{"}) {
    if (!text.empty()) write("workspaces", text);
    // The arguments are bad as well, yet the missing catalogue is what gets reported: it is
    // checked before the id and the entry.
    EXPECT_EQ(ws::create(dir, 5).error(), "workspaces are not initialized");
    EXPECT_EQ(ws::patch(dir, "bad id", {}).error(), "workspaces are not initialized");
    EXPECT_EQ(ws::last_used(dir, "bad id").error(), "workspaces are not initialized");
    EXPECT_EQ(ws::order(dir, {}).error(), "workspaces are not initialized");
  }
  EXPECT_EQ(read(file("workspaces")), "{");  // an unreadable file stays where it is
}

TEST_F(Docs, CreateAndPatch) {
  catalog({"a"}, {{"rev", 7}});
  // The entry holds more than is stored. The id becomes the key, the name is trimmed, the missing
  // "webApps" becomes an empty list, and "browserProfile" is left out, since only a patch sets it.
  auto made = ws::create(dir, {{"id", "w-1a2b3c4d"}, {"name", " Work "}, {"color", "#A1b2C3"},
                               {"projects", {"/home/u/p"}}, {"browserProfile", "p"}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->changed);
  // Each saved change adds one to the count, here 7 to 8.
  EXPECT_EQ(made->catalog["rev"], 8);
  EXPECT_EQ(made->catalog["items"]["w-1a2b3c4d"],
            Json({{"name", "Work"}, {"color", "#A1b2C3"}, {"projects", {"/home/u/p"}}, {"webApps", Json::array()}}));
  EXPECT_EQ(made->catalog["order"], Json({"a", "w-1a2b3c4d"}));
  EXPECT_EQ(stored("workspaces"), made->catalog);

  struct Bad {
    Json entry;
    std::string message;
  };
  // Each entry breaks one rule and must leave the catalogue as it was. The create that follows
  // shows this, by going from 8 to 9.
  for (auto& b : std::vector<Bad>{
           {5, "workspace entry must be an object"},
           {{{"id", 7}}, "workspace id missing"},
           {{{"id", ""}}, "invalid workspace id: "},
           {{{"id", "w-1a2b3c4d"}, {"name", "x"}}, "workspace exists: w-1a2b3c4d"},
           {{{"id", "n"}}, "workspace name must be a string"},
           {{{"id", "n"}, {"name", "x"}, {"color", nullptr}}, "workspace color must be a string"},
           {{{"id", "n"}, {"name", "x"}, {"projects", {"a", 1}}}, "projects must be a list of strings"},
           {{{"id", "n"}, {"name", "x"}, {"webApps", "x"}}, "webApps must be a list of strings"},
       })
    EXPECT_EQ(ws::create(dir, b.entry).error(), b.message) << b.entry.dump();
  // A null list counts as not given and becomes empty, whereas a null colour in the table above is
  // refused.
  auto plain = ws::create(dir, {{"id", "n"}, {"name", "N"}, {"projects", nullptr}});
  EXPECT_EQ(plain->catalog["items"]["n"], Json({{"name", "N"}, {"projects", Json::array()}, {"webApps", Json::array()}}));
  EXPECT_EQ(plain->catalog["rev"], 9);

  // A patch that changes nothing must not write: the result says so, and the file's modification
  // time and the count stay as they are.
  auto mtime = fs::last_write_time(file("workspaces"));
  auto same = ws::patch(dir, "w-1a2b3c4d", {{"name", "Work"}});
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->changed);
  EXPECT_EQ(fs::last_write_time(file("workspaces")), mtime);
  // Fields of the patch are checked before the workspace is looked up, so a blank name for "gone"
  // reports the name. Of several forbidden fields the alphabetically first is reported, because
  // JSON object keys are held sorted: "alpha" and not "zeta".
  for (auto& b : std::vector<std::tuple<std::string, Json, std::string>>{
           {"a", {{"projects", Json::array()}}, "workspace patch may not change projects"},
           {"a", {{"zeta", 1}, {"alpha", 2}}, "workspace patch may not change alpha"},
           {"a", {{"color", nullptr}}, "workspace color must be a string"},
           {"a", {{"browserProfile", std::string(41, 'p')}}, "invalid browser profile id"},
           {"a", {{"browserProfile", ""}}, "invalid browser profile id"},
           {"a", {{"browserProfile", "p.q"}}, "invalid browser profile id"},
           {"a", {{"browserProfile", 3}}, "invalid browser profile id"},
           {"gone", Json::object(), "unknown workspace: gone"},
           {"gone", {{"name", "   "}}, "workspace name must not be empty"},
           {"a", 5, "workspace patch must be an object"},
       })
    EXPECT_EQ(ws::patch(dir, std::get<0>(b), std::get<1>(b)).error(), std::get<2>(b)) << std::get<1>(b).dump();
  // Forty characters is the longest profile id; 41 was refused above. Two fields changed in one
  // patch count as a single edit, 9 to 10.
  auto prof = ws::patch(dir, "a", {{"browserProfile", std::string(40, 'p')}, {"color", "#000000"}});
  EXPECT_EQ(prof->catalog["items"]["a"]["browserProfile"], std::string(40, 'p'));
  EXPECT_EQ(prof->catalog["rev"], 10);
  // Null clears the profile. The second call finds nothing left to clear and so reports no change.
  EXPECT_TRUE(ws::patch(dir, "a", {{"browserProfile", nullptr}})->changed);
  EXPECT_FALSE(ws::patch(dir, "a", {{"browserProfile", nullptr}})->changed);
}

// Only a non-negative whole number is continued from. With -1, 2.5, the string "7" or no "rev" at
// all, the next edit writes 1 and does not fail.
TEST_F(Docs, RevStartsAgainWhenNotACount) {
  for (Json rev : {Json(-1), Json(2.5), Json("7"), Json()}) {
    // The null entry stands for a catalogue without the field, not for one that stores null.
    Json extra = rev.is_null() ? Json::object() : Json{{"rev", rev}};
    catalog({"a"}, extra);
    auto e = ws::last_used(dir, "a");
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->catalog["rev"], 1) << rev.dump();
  }
}

TEST_F(Docs, OrderAndLastUsed) {
  catalog({"a", "b", "c"});
  // The request may be partial or stale: "x" is unknown and skipped, the second "c" is ignored,
  // and "b", which was not mentioned, goes to the end. No workspace can drop out of the order this
  // way.
  auto o = ws::order(dir, {"c", "x", "a", "c"});
  EXPECT_EQ(o->catalog["order"], Json({"c", "a", "b"}));
  EXPECT_TRUE(o->changed);
  // An empty request leaves every id in its present place, so nothing changes.
  EXPECT_FALSE(ws::order(dir, {})->changed);
  EXPECT_FALSE(ws::order(dir, {"c", "a", "b"})->changed);
  // Loading keeps repeats that are not neighbours, but an explicit ordering removes them:
  // ["b","a","b"] becomes ["b","a"].
  catalog({"a", "b"}, {{"order", {"b", "a", "b"}}});
  EXPECT_EQ(ws::order(dir, {})->catalog["order"], Json({"b", "a"}));
  EXPECT_TRUE(ws::last_used(dir, "a")->changed);
  EXPECT_FALSE(ws::last_used(dir, "a")->changed);
  EXPECT_EQ(ws::last_used(dir, "zz").error(), "unknown workspace: zz");
}

TEST(MemberOp, Table) {
  struct Case {
    Json list;  // the item's "projects" before (null: no field)
    Json op;
    Json after;  // the field after, or the error text
  };
  // Leaves "before" out altogether when none is given, so the cases cover both an absent anchor
  // and one that names a value.
  auto op = [](std::string what, std::string value, Json before = Json()) {
    Json o = {{"kind", "projects"}, {"op", what}, {"value", value}};
    if (!before.is_null()) o["before"] = before;
    return o;
  };
  // Adding a value already present changes nothing. A "before" that is not in the list means the
  // end. Moving "a" in ["a","b","a","c","c"] takes out both copies and puts one back at the end,
  // giving ["b","c","c","a"], with the repeated "c" left alone. Moving an absent value does not
  // add it, and removing drops every copy.
  std::vector<Case> cases = {
      {{"a", "b"}, op("add", "a"), {"a", "b"}},
      {{"a", "b"}, op("add", "c", "zz"), {"a", "b", "c"}},
      {{"a", "b"}, op("add", "c", "b"), {"a", "c", "b"}},
      {{"a", "b"}, op("move", "a", "a"), {"a", "b"}},
      {{"a", "b"}, op("move", "z"), {"a", "b"}},
      {{"a", "b", "a", "c", "c"}, op("move", "a"), {"b", "c", "c", "a"}},
      {{"a", "b", "c"}, op("move", "c", "a"), {"c", "a", "b"}},
      {{"a", "b", "a"}, op("remove", "a"), {"b"}},
      {{"a", "b"}, op("remove", "z"), {"a", "b"}},
      {nullptr, op("add", "a"), {"a"}},
      {{"a", 1}, op("remove", "z"), {"a", 1}},
      {{"a"}, Json::object(), "unknown member kind: "},
      {{"a"}, {{"kind", "x"}}, "unknown member kind: x"},
      {{"a"}, {{"kind", "projects"}}, "member op needs a value"},
      {{"a"}, {{"kind", "projects"}, {"value", ""}}, "member op needs a value"},
      {{"a"}, {{"kind", "projects"}, {"value", "v"}, {"before", 3}}, "before must be a member or null"},
      {{"a"}, op("insert", "v"), "unknown member op: insert"},
      {{"a"}, 5, "member op must be an object"},
  };
  for (auto& c : cases) {
    // Built anew for each case, because the operation edits the catalogue it is given in place.
    Json catalog = ws::normalize_catalog({{"items", {{"w", {{"name", "W"}}}}}});
    if (!c.list.is_null()) catalog["items"]["w"]["projects"] = c.list;
    auto r = ws::apply_member_op(catalog, "w", c.op);
    // A string in "after" is an expected error text; a list is the expected field.
    if (c.after.is_string()) {
      ASSERT_FALSE(r) << c.op.dump();
      EXPECT_EQ(r.error(), c.after.get<std::string>());
    } else {
      ASSERT_TRUE(r) << c.op.dump() << r.error();
      EXPECT_EQ(catalog["items"]["w"]["projects"], c.after) << c.op.dump();
    }
  }
  Json catalog = ws::normalize_catalog({{"items", {{"w", {{"name", "W"}}}}}});
  EXPECT_EQ(ws::apply_member_op(catalog, "nope", {{"kind", "webApps"}, {"op", "add"}, {"value", "v"}}).error(),
            "unknown workspace: nope");
}

TEST_F(Docs, DeleteRefusalsAndCleanup) {
  ws::WsState state;
  // The predicate tells whether the window with a given label still exists. This one treats every
  // entry of the presence map as live.
  auto all = [](const std::string&) { return true; };
  catalog({"a"});
  EXPECT_EQ(ws::delete_workspace(dir, state, "main", "a", all).outcome.error(), "the last workspace cannot be deleted");
  // A refused delete must not leave its id marked as being deleted, or the workspace could no
  // longer be shown although it still exists.
  EXPECT_FALSE(state.deleting.contains("a"));
  EXPECT_EQ(ws::delete_workspace(dir, state, "main", "x.y", all).outcome.error(), "invalid workspace id: x.y");
  EXPECT_EQ(ws::delete_workspace(dir, state, "main", "zz", all).outcome.error(), "unknown workspace: zz");
  EXPECT_FALSE(state.deleting.contains("zz"));

  catalog({"a", "b", "c"}, {{"order", {"a", "b", "a"}}, {"lastUsed", "a"}, {"rev", 3}});
  // Each entry lists the mounted workspaces, the shown one, the activity and whether the window is
  // a satellite. Three windows show "a"; "mounts" shows "c" and has "b" only mounted.
  state.presence.entries["sat"] = {{"a"}, "a", {}, true};
  state.presence.entries["w3"] = {{"a"}, "a", {}, false};
  state.presence.entries["w2"] = {{"a"}, "a", {}, false};
  state.presence.entries["gone"] = {{"b"}, "b", {}, false};
  state.presence.entries["mounts"] = {{"c", "b"}, "c", {}, false};
  // Ordinary windows are reported ahead of satellites, although "sat" sorts before "w2", and among
  // them the lowest label is named.
  EXPECT_EQ(ws::delete_workspace(dir, state, "main", "a", all).outcome.error(),
            "workspace_shown_elsewhere: a is shown in window w2");
  state.presence.entries.erase("w2");
  state.presence.entries.erase("w3");
  // With only the satellite left the refusal still holds, but the message gives no label.
  EXPECT_EQ(ws::delete_workspace(dir, state, "main", "a", all).outcome.error(),
            "workspace_shown_elsewhere: a is shown in a separate window");
  EXPECT_TRUE(ws::delete_workspace(dir, state, "sat", "a", all).outcome);  // the caller may show it

  // A window that is gone, or one that only has the workspace mounted, does not hold it back.
  ws::window_put(dir, "main", {{"workspace", "b"}});
  ws::arrangement_put(dir, "main", "b", {{"stage", 1}}, false);
  // "b" is still held by two entries that must not count: "gone" shows it but no longer exists,
  // and "mounts" is live but shows "c".
  auto d = ws::delete_workspace(dir, state, "main", "b", [](const std::string& l) { return l != "gone"; });
  ASSERT_TRUE(d.outcome) << d.outcome.error();
  EXPECT_TRUE(d.outcome->changed);
  // The stored order ["a","b","a"] had the missing "c" appended on loading. Deleting "a" removed
  // both of its entries and deleting "b" left only "c".
  EXPECT_EQ(d.outcome->catalog["order"], Json({"c"}));
  EXPECT_FALSE(d.outcome->catalog.contains("lastUsed"));
  // Two successful deletes, 3 to 5. The refused ones in between did not count.
  EXPECT_EQ(d.outcome->catalog["rev"], 5);
  EXPECT_FALSE(stored("workspace-session")["arrangements"].contains("b"));
  EXPECT_EQ(stored("workspace-session")["windows"]["main"]["workspace"], "b");  // left to its window
  EXPECT_EQ(ws::show(dir, state, "main", "b", false).error(), "unknown workspace: b");
}

// An unreadable session document does not block a delete: it is kept aside as corrupt and an empty
// session takes its place.
TEST_F(Docs, DeleteWithUnreadableSessionStartsItAgain) {
  ws::WsState state;
  catalog({"a", "b"});
  write("workspace-session", "nope");
  auto d = ws::delete_workspace(dir, state, "main", "a", [](const std::string&) { return true; });
  ASSERT_TRUE(d.outcome) << d.outcome.error();
  EXPECT_EQ(stored("workspace-session"), Json({{"v", 1}, {"windows", Json::object()}, {"arrangements", Json::object()}}));
  auto names = store_names();
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return n.starts_with("workspace-session.corrupt-"); }), 1);
}

TEST_F(Docs, DeleteWhoseSessionStepFailsStillHandsBackTheSavedCatalogue) {
  ws::WsState state;
  catalog({"a", "b"});
  fs::create_directories(file("workspace-session"));  // reading it fails
  auto d = ws::delete_workspace(dir, state, "main", "a", [](const std::string&) { return true; });
  // The catalogue is saved before the session is touched, so at this point the workspace is
  // already gone although the call reports an error. The saved catalogue comes back beside the
  // error so that the caller can still pass the change on.
  ASSERT_FALSE(d.outcome);
  EXPECT_TRUE(d.outcome.error().starts_with("cannot read workspace-session: ")) << d.outcome.error();
  ASSERT_TRUE(d.saved_catalog);
  EXPECT_EQ((*d.saved_catalog)["order"], Json({"b"}));
  EXPECT_EQ(stored("workspaces"), *d.saved_catalog);
  // The mark stays, unlike after a refusal, because the workspace really has left the catalogue.
  EXPECT_TRUE(state.deleting.contains("a"));
}

TEST(Session, Normalize) {
  Json empty = {{"v", 1}, {"windows", Json::object()}, {"arrangements", Json::object()}};
  // Anything that is not an object becomes the empty session and not an error.
  for (Json v : {Json(), Json::array(), Json("s"), Json(4)}) EXPECT_EQ(ws::normalize_session(v), empty);
  // A window entry or an arrangement that is not an object is dropped, while an unknown top-level
  // field is kept.
  Json n = ws::normalize_session({{"v", 2}, {"x", 1}, {"windows", {{"a", "s"}}}, {"arrangements", {{"w", Json::array()}}}});
  EXPECT_EQ(n, Json({{"v", 1}, {"x", 1}, {"windows", Json::object()}, {"arrangements", Json::object()}}));

  struct Case {
    Json windows;
    Json arrangement;
    // The window label under which a flat arrangement is expected to be filed.
    std::string owner;  // empty: kept as it is
  };
  Json flat = {{"stage", 1}};
  // Every key is a window label or the closed slot and every value is an object, which is what
  // marks a map as already split into slots.
  Json slots = {{"main", Json::object()}, {"w2", Json::object()}, {"_closed", Json::object()}};
  // A flat arrangement goes to a window that shows the workspace: main if it does, otherwise the
  // first label in string order, so "w10" comes before "w2". Windows with a "satellite" value are
  // passed over, even when it is false; null counts as none. With no window left, main gets it. In
  // the last case the number 3 under "w2" means the map is not slots, so it is wrapped whole.
  std::vector<Case> cases = {
      {{{"w2", {{"workspace", "W"}}}, {"main", {{"workspace", "W"}}}}, flat, "main"},
      {{{"w2", {{"workspace", "W"}}}, {"w10", {{"workspace", "W"}}}}, flat, "w10"},
      {{{"w2", {{"workspace", "W"}, {"satellite", Json::object()}}}}, flat, "main"},
      {{{"w2", {{"workspace", "W"}, {"satellite", false}}}, {"w3", {{"workspace", "W"}}}}, flat, "w3"},
      {{{"w2", {{"workspace", "W"}, {"satellite", nullptr}}}}, flat, "w2"},
      {Json::object(), slots, ""},
      {Json::object(), Json::object(), ""},
      {{{"w2", {{"workspace", "W"}}}}, {{"main", Json::object()}, {"w2", 3}}, "w2"},
  };
  for (auto& c : cases) {
    Json out = ws::normalize_session({{"windows", c.windows}, {"arrangements", {{"W", c.arrangement}}}});
    Json want = c.owner.empty() ? c.arrangement : Json{{c.owner, c.arrangement}};
    EXPECT_EQ(out["arrangements"]["W"], want) << c.windows.dump() << c.arrangement.dump();
  }
  Json s = empty;
  EXPECT_EQ(ws::apply_window(s, "_closed", Json::object()).error(), "invalid window label: _closed");
  EXPECT_EQ(ws::apply_window(s, "w2", true).error(), "window entry must be an object");
  // Null removes a window's entry. Removing one that is not there succeeds and changes nothing.
  EXPECT_TRUE(ws::apply_window(s, "w2", nullptr));
  EXPECT_EQ(s, empty);
}

TEST_F(Docs, SessionLoadsForReadingAndForWriting) {
  write("workspace-session", "not json");
  // Loading for reading treats the broken document as empty and leaves the file alone.
  EXPECT_EQ(*ws::load_session(dir), ws::normalize_session(nullptr));
  EXPECT_EQ(read(file("workspace-session")), "not json");
  // A write loads the session first and moves the broken file aside, and only then looks at the
  // entry. So even this refused call has cleared the path.
  EXPECT_EQ(ws::window_put(dir, "w2", 5).error(), "window entry must be an object");
  EXPECT_FALSE(fs::exists(file("workspace-session")));  // moved aside, nothing saved
  EXPECT_TRUE(ws::window_put(dir, "w2", {{"workspace", "a"}}));
  EXPECT_EQ(stored("workspace-session")["windows"]["w2"], Json({{"workspace", "a"}}));
}

TEST_F(Docs, ArrangementPutAndWindowClose) {
  catalog({"A", "B", "C"});
  EXPECT_EQ(ws::arrangement_put(dir, "main", "a b", Json::object(), false).error(), "invalid workspace id: a b");
  EXPECT_EQ(ws::arrangement_put(dir, "main", "A", nullptr, false).error(), "arrangement must be an object");
  EXPECT_EQ(ws::arrangement_put(dir, "main", "Q", Json::object(), false).error(), "unknown workspace: Q");
  // All three refusals come before anything is saved, so not even an empty session document
  // appears.
  EXPECT_FALSE(fs::exists(file("workspace-session")));
  // The last argument decides whether the workspace's closed slot is dropped along with the write;
  // the w4 step near the end shows it.
  ASSERT_TRUE(ws::arrangement_put(dir, "main", "A", {{"m", 1}}, true));
  ASSERT_TRUE(ws::arrangement_put(dir, "w2", "A", {{"w", 2}}, false));
  ASSERT_TRUE(ws::arrangement_put(dir, "w2", "B", {{"w", 2}}, false));
  ASSERT_TRUE(ws::arrangement_put(dir, "main", "C", {{"m", 3}}, false));
  Json s = stored("workspace-session");
  s["arrangements"]["D"] = Json::object();
  ws::arrangement_put(dir, "w2", "A", {{"w", 2}}, false);
  write("workspace-session", s.dump());
  ASSERT_TRUE(ws::window_close(dir, "w2"));
  Json a = stored("workspace-session")["arrangements"];
  // Closing w2 treats each workspace by what else it has. "A" has a slot for main, so that one
  // stays and w2's is dropped. "B" had only w2's, which becomes main's. "C" is untouched, and "D",
  // an empty map, disappears.
  EXPECT_EQ(a, Json({{"A", {{"main", {{"m", 1}}}}}, {"B", {{"main", {{"w", 2}}}}}, {"C", {{"main", {{"m", 3}}}}}}));
  ASSERT_TRUE(ws::window_close(dir, "main"));
  a = stored("workspace-session")["arrangements"];
  // Main has no other window to hand its slot to, so the slot is kept under "_closed".
  EXPECT_EQ(a["C"], Json({{"_closed", {{"m", 3}}}}));
  // A slot of w3 next to a closed slot moves to main and the closed slot stays.
  ASSERT_TRUE(ws::arrangement_put(dir, "w3", "C", {{"x", 1}}, false));
  ASSERT_TRUE(ws::window_close(dir, "w3"));
  EXPECT_EQ(stored("workspace-session")["arrangements"]["C"], Json({{"_closed", {{"m", 3}}}, {"main", {{"x", 1}}}}));
  // Passing true removes the closed slot, which the earlier put from w3, with false, had left in
  // place.
  ASSERT_TRUE(ws::arrangement_put(dir, "w4", "C", {{"y", 1}}, true));
  EXPECT_FALSE(stored("workspace-session")["arrangements"]["C"].contains("_closed"));
  EXPECT_EQ(ws::window_close(dir, "_closed").error(), "invalid window label: _closed");
}

TEST_F(Docs, Prune) {
  // Only w2 has a window entry, so the slot of w9 belongs to no window and goes. Main has no entry
  // either, but its slot is always kept.
  Json session = {{"windows", {{"w2", Json::object()}}},
                  {"arrangements",
                   {{"A", {{"main", Json::object()}, {"w2", Json::object()}, {"w9", Json::object()}}},
                    {"Gone", {{"main", Json::object()}}}}}};
  write("workspace-session", session.dump());
  // Without a catalogue every workspace's arrangements stay.
  EXPECT_TRUE(*ws::prune(dir));
  EXPECT_EQ(stored("workspace-session")["arrangements"],
            Json({{"A", {{"main", Json::object()}, {"w2", Json::object()}}}, {"Gone", {{"main", Json::object()}}}}));
  // A second run finds nothing to remove and must not rewrite the file.
  auto mtime = fs::last_write_time(file("workspace-session"));
  EXPECT_FALSE(*ws::prune(dir));
  EXPECT_EQ(fs::last_write_time(file("workspace-session")), mtime);
  catalog({"A"});
  EXPECT_TRUE(*ws::prune(dir));
  EXPECT_FALSE(stored("workspace-session")["arrangements"].contains("Gone"));
  // The slot for "A" is already in order, so a result of true can only come from "E" being
  // dropped.
  session["arrangements"] = {{"A", {{"main", Json::object()}}}, {"E", Json::object()}};
  write("workspace-session", session.dump());
  EXPECT_TRUE(*ws::prune(dir));  // only an empty slot map goes
  // A catalogue that is readable but lists no workspaces differs from a missing one: here no
  // arrangement has an owner, so all of them go.
  write("workspaces", Json({{"items", Json::object()}}).dump());
  EXPECT_TRUE(*ws::prune(dir));
  EXPECT_EQ(stored("workspace-session")["arrangements"], Json::object());
}

// Start-up writes both documents when there is no usable catalogue. What it replaces is kept aside
// if it could not be read, or if it may still matter because the catalogue itself was broken.
TEST_F(Docs, InitKeepsAsideWhatItReplaces) {
  struct Case {
    std::string catalog, session;  // "" missing
    std::vector<std::string> kept;  // name prefixes, in order
    bool unreadable;
  };
  // A readable session next to a missing catalogue is replaced without a copy. Next to an
  // unreadable catalogue the same kind of session is kept under "kept-", since it may belong with
  // the broken file. A session that cannot be read is kept as "corrupt-" either way.
  std::vector<Case> cases = {
      {"", "", {}, false},
      {"", R"({"windows":{"old":{}}})", {}, false},
      {"", "[", {"workspace-session.corrupt-"}, false},
      {"{", "", {"workspaces.corrupt-"}, true},
      {"{", "{}", {"workspaces.corrupt-", "workspace-session.kept-"}, true},
      {"[]", "x", {"workspaces.corrupt-", "workspace-session.corrupt-"}, true},
  };
  Json cat = {{"items", {{"w-1", {{"name", "One"}}}}}};
  Json ses = {{"windows", {{"main", {{"workspace", "w-1"}}}}}};
  for (auto& c : cases) {
    // Starts each case from an empty store, because the number of files is checked at the end.
    fs::remove_all(dir / "store");
    fs::create_directories(dir / "store");
    if (!c.catalog.empty()) write("workspaces", c.catalog);
    if (!c.session.empty()) write("workspace-session", c.session);
    testing::internal::CaptureStderr();
    auto r = ws::init(dir, cat, ses);
    // The text is not needed, but the capture has to be ended: gtest allows only one at a time,
    // and the next round starts another.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["created"], true);
    EXPECT_EQ((*r)["catalogUnreadable"], c.unreadable);
    ASSERT_EQ((*r)["keptAside"].size(), c.kept.size()) << c.catalog << "|" << c.session;
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      std::string name = (*r)["keptAside"][i];
      EXPECT_TRUE(name.starts_with(c.kept[i])) << name;
      EXPECT_TRUE(fs::exists(dir / "store" / name));
    }
    EXPECT_EQ(stored("workspaces"), ws::normalize_catalog(cat));
    EXPECT_EQ(stored("workspace-session"), ws::normalize_session(ses));
    // Nothing but the two documents and what was kept aside is left in the store.
    auto entries = std::distance(fs::directory_iterator(dir / "store"), fs::directory_iterator());
    EXPECT_EQ(entries, static_cast<long>(2 + c.kept.size())) << c.catalog << "|" << c.session;
  }
  // With a readable catalogue nothing is looked at or written.
  auto again = ws::init(dir, 5, 6);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["created"], false);
  EXPECT_FALSE(again->contains("keptAside"));
  fs::remove(file("workspaces"));
  // With the catalogue gone the arguments count again, so the 5 that was ignored above is now
  // refused.
  EXPECT_EQ(ws::init(dir, 5, Json::object()).error(), "workspace documents must be objects");
  // The only item has a malformed id and is dropped by normalising, so the check for at least one
  // workspace has to run on the normalised catalogue.
  EXPECT_EQ(ws::init(dir, {{"items", {{"a b", Json::object()}}}}, Json::object()).error(),
            "at least one workspace is required");
  EXPECT_FALSE(fs::exists(file("workspaces")));
}

TEST_F(Docs, BackfillAndProfiles) {
  catalog({"a", "b"});
  Json c = stored("workspaces");
  c["items"]["b"]["webApps"] = {"x"};
  write("workspaces", c.dump());
  // Only "y" and "z" reach "a": "x" already belongs to "b", the empty string is skipped and the
  // repeated "y" is added once.
  auto b = ws::backfill_web_apps(dir, {"x", "", "y", "y", "z"});
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->catalog["items"]["a"]["webApps"], Json({"y", "z"}));
  EXPECT_EQ(b->catalog["webAppsBackfilled"], true);
  // The flag stored by the first run makes this a one-time step: "q" is new, yet nothing changes.
  EXPECT_FALSE(ws::backfill_web_apps(dir, {"q"})->changed);
  // With no workspace to receive the apps the flag is not set, so a later run can still do the
  // work.
  write("workspaces", R"({"items":{},"order":[]})");
  auto none = ws::backfill_web_apps(dir, {});
  EXPECT_FALSE(none->changed);
  EXPECT_FALSE(none->catalog.contains("webAppsBackfilled"));
  catalog({"a"});
  // With a workspace present but no apps to hand out, the flag alone counts as a change and is
  // saved.
  auto flag = ws::backfill_web_apps(dir, {});
  EXPECT_TRUE(flag->changed);
  EXPECT_EQ(flag->catalog["rev"], 1);
}

TEST(Presence, ReportShowAndSnapshot) {
  ws::Presence p;
  // The malformed id and the second "b" are left out. Activity is kept only for mounted workspaces
  // and only as an object, so "c", which is not mounted, and the number under "b" are dropped.
  EXPECT_TRUE(p.report("w", {"b", "bad id", "a", "b"}, {{"a", {{"s", 1}}}, {"c", {{"s", 2}}}, {"b", 3}}));
  // The result is judged on what is kept after filtering, so a tidier report of the same state is
  // no change.
  EXPECT_FALSE(p.report("w", {"b", "a"}, {{"a", {{"s", 1}}}}));
  Json snap = p.snapshot();
  EXPECT_EQ(snap.dump(), R"({"w":{"activity":{"a":{"s":1}},"mounted":["b","a"],"satellite":false,"shown":null}})");
  // A satellite keeps activity of any well-formed id; the shown workspace stays first.
  p.entries["w"].satellite = true;
  p.entries["w"].shown = "s";
  // The shown workspace "s" is missing from the report but is put first all the same. For a
  // satellite the activity need not belong to a mounted workspace, so "zz" stays and only the
  // malformed id goes.
  EXPECT_TRUE(p.report("w", {"a"}, {{"zz", Json::object()}, {"bad id", Json::object()}}));
  EXPECT_EQ(p.entries["w"].mounted, (std::vector<std::string>{"s", "a"}));
  EXPECT_EQ(p.entries["w"].activity.size(), 1u);
  // A report is the window's own interface speaking: no count or size of its own limits what is
  // kept, only the rules above do.
  std::vector<std::string> many;
  Json acts = Json::object();
  for (int i = 0; i < 1000; ++i) {
    many.push_back("m" + std::to_string(i));
    acts["m" + std::to_string(i)] = Json::object();
  }
  acts["m1"] = {{"big", std::string(64 * 1024, 'x')}};
  EXPECT_TRUE(p.report("w", many, acts));
  std::vector<std::string> want{"s"};
  want.insert(want.end(), many.begin(), many.end());
  EXPECT_EQ(p.entries["w"].mounted, want);
  EXPECT_EQ(p.entries["w"].activity.size(), 1000u);
  EXPECT_EQ(p.entries["w"].activity["m1"], acts["m1"]);
}

// Showing records the choice in the presence map and checks it against the catalogue. A refusal
// must leave the map as it was before the call.
TEST_F(Docs, ShowRestoresOnUnknownAndRefusesDeleting) {
  ws::WsState state;
  catalog({"a", "b"});
  EXPECT_TRUE(*ws::show(dir, state, "w", "a", false));
  EXPECT_FALSE(*ws::show(dir, state, "w", "a", false));
  // The failed call also asked for a satellite, so both the shown workspace and the satellite flag
  // have to be back at their old values.
  EXPECT_EQ(ws::show(dir, state, "w", "q", true).error(), "unknown workspace: q");
  EXPECT_EQ(state.presence.entries["w"].shown, "a");
  EXPECT_FALSE(state.presence.entries["w"].satellite);
  EXPECT_EQ(ws::show(dir, state, "new", "q", false).error(), "unknown workspace: q");
  // A window that had no entry before the failed call must not be left with one.
  EXPECT_FALSE(state.presence.entries.contains("new"));
  EXPECT_EQ(ws::show(dir, state, "w", "a b", false).error(), "invalid workspace id: a b");
  // "b" is still in the catalogue, but the mark alone is enough to refuse it. This keeps a window
  // from opening a workspace while it is being deleted.
  state.deleting.insert("b");
  EXPECT_EQ(ws::show(dir, state, "w", "b", false).error(), "unknown workspace: b");
  // The workspace is the same as before, but turning the window into a satellite is a change too.
  EXPECT_TRUE(*ws::show(dir, state, "w", "a", true));
  EXPECT_EQ(state.presence.entries["w"].mounted, std::vector<std::string>{"a"});
  // Showing a workspace not yet mounted puts it first and drops none of the others.
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("m" + std::to_string(i));
  state.deleting.clear();
  // The shown "a" goes in front of the 300 reported ids, making 301; showing "b" adds one more at
  // the front, hence 302 with "b" first and "a" second.
  state.presence.report("w", many, Json::object());
  EXPECT_TRUE(*ws::show(dir, state, "w", "b", false));
  const auto& mounted = state.presence.entries["w"].mounted;
  ASSERT_EQ(mounted.size(), 302u);
  EXPECT_EQ(mounted[0], "b");
  EXPECT_EQ(mounted[1], "a");
  EXPECT_EQ(mounted.back(), "m299");
}

// Every edit reads the catalogue, changes it and writes it back, so two that overlap without a
// lock would lose one of the changes. All values differ, such as "/p/3/7", so no add is a repeat
// and each must raise the count by one: 8 threads with 25 edits give 200.
TEST_F(Docs, ConcurrentEditsEachCountOnce) {
  catalog({"a"});
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(ws::member_op(dir, "a", {{"kind", "projects"}, {"op", "add"},
                                             {"value", "/p/" + std::to_string(t) + "/" + std::to_string(i)}}));
    });
  // All threads have to finish before the document is read, or the totals would be taken in
  // mid-run.
  for (auto& th : threads) th.join();
  Json c = stored("workspaces");
  // The count and the list are checked separately: a lost update would leave both short of 200.
  EXPECT_EQ(c["rev"], kThreads * kEach);
  EXPECT_EQ(c["items"]["a"]["projects"].size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
