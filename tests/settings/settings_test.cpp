// The settings document and the key-value store, on real files in scratch folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "settings/settings.hpp"

namespace kivo::settings {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::slurp;
using testing::spit;

// Moved-aside copies in `dir` whose names start with `stem`.
std::vector<std::string> kept(const fs::path& dir, const std::string& stem) {
  // Directory iteration has no fixed order, so callers check that there is exactly one name before
  // they use the first.
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    // The longer prefix leaves out the live document, so "doc.json" is not returned for the stem
    // "doc".
    if (name.starts_with(stem + ".corrupt-")) out.push_back(name);
  }
  return out;
}

TEST(Settings, FirstPatchWritesOnlyItsKeyPrettyPrinted) {
  TempDir dir;
  auto loaded = read_settings(dir.path());
  // A missing file is a good outcome with an empty object, not an error.
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.document, Json::object());
  EXPECT_FALSE(fs::exists(dir / "settings.json")) << "reading never creates the file";

  auto patched = patch_settings(dir.path(), Json{{"theme", "dark"}});
  ASSERT_TRUE(patched) << patched.error();
  EXPECT_EQ(patched->settings, (Json{{"theme", "dark"}}));
  EXPECT_FALSE(patched->recovered);
  // Two-space indentation and no newline at the end.
  EXPECT_EQ(slurp(dir / "settings.json"), "{\n  \"theme\": \"dark\"\n}");
}

TEST(Settings, KeysAreSortedAndNestedObjectsIndented) {
  TempDir dir;
  // Both levels are given out of order, "zoom" before "editor" and "step" before "pinchSpeed", so
  // the sorting shows at each depth.
  ASSERT_TRUE(patch_settings(dir.path(), Json{{"zoom", {{"step", 1.5}, {"pinchSpeed", 1}}}, {"editor", "zed"}}));
  EXPECT_EQ(slurp(dir / "settings.json"),
            "{\n  \"editor\": \"zed\",\n  \"zoom\": {\n    \"pinchSpeed\": 1,\n    \"step\": 1.5\n  }\n}");
}

TEST(Settings, PatchIsShallowAndNullRemoves) {
  TempDir dir;
  Json browser = Json::object();
  // Ten entries that must all disappear once the patch replaces "browser".
  for (int i = 0; i < 10; ++i) browser["k" + std::to_string(i)] = i;
  ASSERT_TRUE(patch_settings(dir.path(), Json{{"theme", "dark"}, {"browser", browser}, {"keep", true}}));

  // Merging stops at the top level: the new "browser" replaces the old object entirely, null drops
  // "theme", and "keep" is untouched because the patch does not mention it.
  auto p = patch_settings(dir.path(), Json{{"browser", {{"saveHistory", false}}}, {"theme", nullptr}});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->settings, (Json{{"browser", {{"saveHistory", false}}}, {"keep", true}}));

  // Removing a key that is not there still rewrites the document.
  auto before = fs::last_write_time(dir / "settings.json");
  // File times can move in steps of some milliseconds. Without the pause, a rewritten file could
  // carry the same time as before and the last check would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto again = patch_settings(dir.path(), Json{{"theme", nullptr}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->settings, p->settings);
  EXPECT_NE(fs::last_write_time(dir / "settings.json"), before);
}

TEST(Settings, PatchMustBeAnObject) {
  TempDir dir;
  // Null removes a key when it is a value inside a patch, but as the patch itself it is refused.
  for (const Json& bad : {Json(nullptr), Json::array({1}), Json("theme"), Json(3), Json(true)}) {
    auto p = patch_settings(dir.path(), bad);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "settings patch must be an object") << bad.dump();
  }
  // The refusal comes before anything is written.
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

TEST(Settings, CorruptDocumentIsReportedThenKeptAsideByThePatch) {
  struct Case {
    std::string content;
    std::string load_error;  // a regular expression
  };
  // Valid JSON of the wrong type has a message of its own. For the other two the column follows
  // from the parser: "{" ends after one character, so the end is met at column 2, and in "not
  // json" the "n" starts the literal null, which "o" breaks at column 2.
  const std::vector<Case> cases = {
      {"[1,2]", "settings\\.json is not an object"},
      {"{", "settings\\.json is corrupt: .*line 1, column 2.*"},
      {"not json", "settings\\.json is corrupt: .*line 1, column 2.*"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    spit(dir / "settings.json", c.content);
    auto loaded = read_settings(dir.path());
    ASSERT_EQ(loaded.kind, ReadOutcome::Kind::Corrupt) << c.content;
    EXPECT_TRUE(std::regex_match(loaded.message, std::regex(c.load_error))) << loaded.message;
    EXPECT_EQ(slurp(dir / "settings.json"), c.content) << "reading repairs nothing";

    ::testing::internal::CaptureStderr();
    // The null for "gone" shows that recovery applies the patch to an empty object and does not
    // save the null itself.
    auto p = patch_settings(dir.path(), Json{{"theme", "dark"}, {"gone", nullptr}});
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->recovered);
    EXPECT_TRUE(std::regex_match(*p->recovered, std::regex("settings\\.corrupt-[0-9]+\\.json"))) << *p->recovered;
    // The damaged text is moved byte for byte.
    EXPECT_EQ(slurp(dir / *p->recovered), c.content);
    EXPECT_EQ(p->settings, (Json{{"theme", "dark"}}));
    // One line carries both the reason and the new name; the reason is the same text read_settings
    // gave.
    EXPECT_EQ(err, "kivo: " + loaded.message + "; kept as " + *p->recovered + " and saved a new settings.json\n");
  }
}

TEST(Settings, AnEarlierKeptCopyIsNeverReplaced) {
  TempDir dir;
  spit(dir / "settings.json", "[1]");
  ::testing::internal::CaptureStderr();
  auto first = patch_settings(dir.path(), Json{{"a", 1}});
  ASSERT_TRUE(first && first->recovered);
  spit(dir / "settings.json", "[2]");
  // Follows the first recovery almost at once, so the name for the second copy must be checked
  // against those already there. Taking the same name again would replace "[1]".
  auto second = patch_settings(dir.path(), Json{{"b", 1}});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second && second->recovered);
  EXPECT_NE(*first->recovered, *second->recovered);
  EXPECT_EQ(slurp(dir / *first->recovered), "[1]");
  EXPECT_EQ(slurp(dir / *second->recovered), "[2]");
}

TEST(Settings, FailedWriteAfterRecoveryKeepsTheMovedCopy) {
  TempDir dir;
  spit(dir / "settings.json", "[1,2]");
  // A text that is not UTF-8 cannot be serialised, so the write step fails after the move.
  ::testing::internal::CaptureStderr();
  // Serialising with nlohmann::json throws on invalid UTF-8 by default; the caller must see an
  // error result here and not an exception.
  auto p = patch_settings(dir.path(), Json{{"bad", std::string("\xff\xfe")}});
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(p);
  auto copies = kept(dir.path(), "settings");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(slurp(dir / copies[0]), "[1,2]");
  // The old document has been moved and the new one was never written, so nothing is left under
  // the live name.
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
  EXPECT_TRUE(read_settings(dir.path()).ok()) << "the next load answers an empty document";
}

TEST(Settings, UnreadableFileIsLeftAlone) {
  TempDir dir;
  // A folder in the file's place makes the read fail for any user. Taking away permissions would
  // not, since root ignores them.
  fs::create_directories(dir / "settings.json");
  auto loaded = read_settings(dir.path());
  ASSERT_EQ(loaded.kind, ReadOutcome::Kind::Unreadable);
  EXPECT_EQ(loaded.message, "cannot read " + (dir / "settings.json").string() + ": Is a directory (os error 21)");
  auto p = patch_settings(dir.path(), Json{{"theme", "dark"}});
  ASSERT_FALSE(p);
  // Only a document that was read and found corrupt is moved aside. One that cannot be read stops
  // the patch with the read error, because its content may be fine.
  EXPECT_EQ(p.error(), loaded.message);
  EXPECT_TRUE(fs::is_directory(dir / "settings.json"));
  // The two convenience readers hide the failure: one answers an empty object, the other the
  // fallback it was given.
  EXPECT_TRUE(read_or_empty(dir.path()).empty());
  EXPECT_TRUE(read_flag(dir.path(), "pullsAllowMerge", true));
}

TEST(Settings, AFlagFollowsEveryChangeOfTheFile) {
  TempDir dir;
  auto file = dir.path() / "settings.json";
  EXPECT_FALSE(read_flag(dir.path(), "pullsAllowMerge", false)) << "no file";
  ASSERT_TRUE(patch_settings(dir.path(), Json{{"pullsAllowMerge", true}}));
  EXPECT_TRUE(read_flag(dir.path(), "pullsAllowMerge", false));
  EXPECT_TRUE(read_flag(dir.path(), "pullsAllowMerge", false)) << "read again unchanged";
  EXPECT_FALSE(read_flag(dir.path(), "other", false)) << "another key of the same document";
  ASSERT_TRUE(patch_settings(dir.path(), Json{{"pullsAllowMerge", false}}));
  // Where a value is expected from the file, the fallback passed is its opposite, so a correct
  // answer cannot come from the fallback.
  EXPECT_FALSE(read_flag(dir.path(), "pullsAllowMerge", true)) << "saved by the application";
  // Written in place by another program, to the same size, a moment later (the clock of
  // file times moves in steps of a few milliseconds): the change is seen at once.
  auto in_place = [&](std::string_view text) {
    auto before = fs::last_write_time(file);
    spit(file, text);
    fs::last_write_time(file, before + std::chrono::seconds(1));
  };
  // The space before the closing brace makes this text as long as the one with "false", 25 bytes
  // each, so the size gives no hint of the change.
  in_place(R"({"pullsAllowMerge":true })");
  EXPECT_TRUE(read_flag(dir.path(), "pullsAllowMerge", false));
  in_place(R"({"pullsAllowMerge":false})");
  EXPECT_FALSE(read_flag(dir.path(), "pullsAllowMerge", true));
  // Rewritten in place to the same size with its modification time put back, right after a
  // read: nothing about the file's identity tells the two contents apart, and the new one is
  // still the one read.
  auto same_time = [&](std::string_view text) {
    auto before = fs::last_write_time(file);
    spit(file, text);
    fs::last_write_time(file, before);
  };
  // Each write directly follows a read, and alternating the value over three rounds means one
  // lucky answer is not enough.
  for (int round = 0; round < 3; ++round) {
    same_time(R"({"pullsAllowMerge":true })");
    EXPECT_TRUE(read_flag(dir.path(), "pullsAllowMerge", false)) << round;
    same_time(R"({"pullsAllowMerge":false})");
    EXPECT_FALSE(read_flag(dir.path(), "pullsAllowMerge", true)) << round;
  }
  // A broken file gives the fallback, every time, and a mended one its value again.
  spit(file, R"({"pullsAllowMerge":tru)");
  // Asked with both fallbacks, because a remembered value would agree with one of them.
  EXPECT_TRUE(read_flag(dir.path(), "pullsAllowMerge", true));
  EXPECT_FALSE(read_flag(dir.path(), "pullsAllowMerge", false));
  spit(file, R"({"pullsAllowMerge":true})");
  EXPECT_TRUE(read_flag(dir.path(), "pullsAllowMerge", false));
  fs::remove(file);
  // The last value read was true, so the false here shows that it was not remembered past the
  // removal.
  EXPECT_FALSE(read_flag(dir.path(), "pullsAllowMerge", false)) << "removed";
  // Two folders are two documents.
  TempDir other;
  ASSERT_TRUE(patch_settings(other.path(), Json{{"pullsAllowMerge", true}}));
  EXPECT_TRUE(read_flag(other.path(), "pullsAllowMerge", false));
  EXPECT_FALSE(read_flag(dir.path(), "pullsAllowMerge", false));
}

TEST(Settings, ConcurrentPatchesOfDifferentKeysAllSurvive) {
  TempDir dir;
  std::vector<std::thread> threads;
  // Each patch reads the document, changes it and writes it whole. Two that overlapped without a
  // lock would both start from the same text, and the later write would drop the other's key.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { ASSERT_TRUE(patch_settings(dir.path(), Json{{"k" + std::to_string(i), i}})); });
  for (auto& t : threads) t.join();
  auto doc = read_settings(dir.path());
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.document.size(), 8u);
}

TEST(Settings, ChangedPayloadOrderAndRecovered) {
  Patched p{Json{{"theme", "dark"}}, std::nullopt};
  // "settings" comes before "origin", so the payload keeps the order of insertion; a plain
  // nlohmann::json object would sort "origin" first. "recovered" is left out altogether when
  // nothing was moved aside.
  EXPECT_EQ(changed_payload(p, "w2").dump(), R"({"settings":{"theme":"dark"},"origin":"w2"})");
  p.recovered = "settings.corrupt-5.json";
  EXPECT_EQ(changed_payload(p, "main").dump(),
            R"({"settings":{"theme":"dark"},"origin":"main","recovered":"settings.corrupt-5.json"})");
}

TEST(KeyValue, KeyRule) {
  const std::string k128(128, 'k');
  // Exactly at the limit; 129 characters are refused below.
  for (const std::string& good : std::vector<std::string>{"a", "x.y", "A-Z_09", "untitled.abc-1", k128}) {
    auto p = kv_path("/base", good);
    ASSERT_TRUE(p) << good;
    // The document lies in "store" below the base folder, with .json added to the key.
    EXPECT_EQ(*p, fs::path("/base/store") / (good + ".json"));
  }
  // Separators of both kinds and a leading dot are refused, which also rules out "..", so a key
  // cannot lead out of the store folder.
  for (const std::string& bad : std::vector<std::string>{"", ".hidden", "a/b", "a b", "caf\xc3\xa9", std::string(129, 'k'), "..", "a\\b"}) {
    auto p = kv_path("/base", bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error(), "invalid store key: " + bad);
    TempDir dir;
    // Loading and saving refuse a bad key with the same text as kv_path.
    EXPECT_EQ(kv_load(dir.path(), bad).error(), "invalid store key: " + bad);
    EXPECT_EQ(kv_save(dir.path(), bad, 1).error(), "invalid store key: " + bad);
  }
}

TEST(KeyValue, SaveLoadDelete) {
  TempDir dir;
  ::umask(0);  // the document must be 0600 whatever the creation mask
  auto saved = kv_save(dir.path(), "k", Json{{"x", 1}});
  ::umask(022);
  ASSERT_TRUE(saved) << saved.error();
  // Written compactly, unlike settings.json.
  EXPECT_EQ(slurp(dir / "store/k.json"), R"({"x":1})");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "store/k.json").c_str(), &st), 0);
  // With the mask at 0 during the save, these bits must come from the code that created the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*kv_load(dir.path(), "k"), (Json{{"x", 1}}));

  // Values that count as empty elsewhere are still documents here. Only null means delete.
  for (const Json& v : {Json(false), Json(0), Json(""), Json::object()}) {
    ASSERT_TRUE(kv_save(dir.path(), "v", v));
    EXPECT_EQ(*kv_load(dir.path(), "v"), v);
  }
  ASSERT_TRUE(kv_save(dir.path(), "k", nullptr));
  EXPECT_FALSE(fs::exists(dir / "store/k.json"));
  // An absent document loads as null, so a deleted key and one never saved look the same to a
  // caller.
  EXPECT_TRUE(kv_load(dir.path(), "k")->is_null());
  EXPECT_TRUE(kv_save(dir.path(), "never", nullptr)) << "deleting what is not there succeeds";
}

TEST(KeyValue, ReadFailures) {
  TempDir dir;
  spit(dir / "store/bad.json", "not json");
  // Content that does not parse loads as null, while a path that cannot be read, as below, is an
  // error.
  EXPECT_TRUE(kv_load(dir.path(), "bad")->is_null());
  EXPECT_EQ(slurp(dir / "store/bad.json"), "not json") << "loading never repairs";
  fs::create_directories(dir / "store/isdir.json");
  auto loaded = kv_load(dir.path(), "isdir");
  ASSERT_FALSE(loaded);
  // The message names the key and not the full path, which is what the settings message gives.
  EXPECT_EQ(loaded.error(), "cannot read isdir: Is a directory (os error 21)");
}

// The log line names the damage and its place, never the document's content around it.
TEST(KeyValue, CorruptDocumentIsNamedWithoutQuotingIt) {
  TempDir dir;
  spit(dir / "store/doc.json", "{\"token\":\"s3cr3t\",s3cr3t}");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(kv_save(dir.path(), "doc", Json{{"fresh", true}}));
  std::string err = ::testing::internal::GetCapturedStderr();
  // Column 19 is the first letter after the comma: the brace takes column 1, "token" with its
  // quotes 2 to 8, the colon 9, the quoted value 10 to 17 and the comma 18.
  EXPECT_NE(err.find("store/doc.json is corrupt: parse error at line 1, column 19: syntax error while parsing object key"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
  // The parser's own message carries a "last read" fragment that quotes the input, so it has to be
  // cut from the text before logging.
  EXPECT_EQ(err.find("last read"), std::string::npos) << err;
}

TEST(KeyValue, CorruptDocumentIsKeptAsideBeforeASave) {
  TempDir dir;
  // Cut off after the colon, as a half-written document would be.
  spit(dir / "store/doc.json", "{\"half\":");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(kv_save(dir.path(), "doc", Json{{"fresh", true}}));
  std::string err = ::testing::internal::GetCapturedStderr();
  auto copies = kept(dir / "store", "doc");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(slurp(dir / "store" / copies[0]), "{\"half\":");
  // The new value is written alone; nothing is taken over from the damaged text.
  EXPECT_EQ(slurp(dir / "store/doc.json"), R"({"fresh":true})");
  EXPECT_TRUE(err.starts_with("kivo: store/doc.json is corrupt: ")) << err;
  EXPECT_NE(err.find("kept as " + copies[0]), std::string::npos) << err;
  // Reason and new name share a single log line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

  // A delete keeps the damaged document too.
  spit(dir / "store/gone.json", "garbage");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(kv_save(dir.path(), "gone", nullptr));
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(dir / "store/gone.json"));
  // Deleting moves the damaged document aside instead of unlinking it, so the live name is gone
  // and its content is not.
  EXPECT_EQ(kept(dir / "store", "gone").size(), 1u);
}

TEST(KeyValue, FailedWriteAfterMoveAsideReportsAndKeepsTheCopy) {
  TempDir dir;
  spit(dir / "store/doc.json", "[broken");
  ::testing::internal::CaptureStderr();
  // The value cannot be serialised, but the damaged document has been moved by then, so the failed
  // save costs neither its content nor its copy.
  auto saved = kv_save(dir.path(), "doc", Json{{"bad", std::string("\xff")}});
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(saved);
  auto copies = kept(dir / "store", "doc");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(slurp(dir / "store" / copies[0]), "[broken");
}

// Nothing reads a stored document with a size limit, so none limits what is written: a large
// settings document (a long text, or a deep value that grows many times once indented) and a
// large store document are written whole and read back as they were.
TEST(DocumentSize, LargeDocumentsAreWrittenAndReadBackWhole) {
  Json deep = Json::array();
  // Every round wraps the previous value one level deeper beside a 40-character string.
  // Indentation grows with depth, so 500 levels take far more room on disk than their content:
  // twelve copies are roughly 270 KB of compact text but pass 4 MiB once indented.
  for (int i = 0; i < 500; ++i) deep = Json::array({deep, std::string(40, 'x')});
  struct Case {
    const char* what;
    Json value;
  } cases[] = {
      {"one long text", std::string(5u << 20, 'a')},
      {"deep and indented", Json::array({deep, deep, deep, deep, deep, deep, deep, deep, deep, deep, deep, deep})},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Gives the large patch an existing document to merge with, so the check covers reading,
    // merging and rewriting.
    ASSERT_TRUE(patch_settings(dir.path(), Json{{"theme", "dark"}}));
    auto p = patch_settings(dir.path(), Json{{"big", c.value}});
    ASSERT_TRUE(p) << c.what << ": " << p.error();
    // Makes sure the case really is large; otherwise the comparison below would prove little.
    EXPECT_GT(std::filesystem::file_size(dir / "settings.json"), 4u << 20) << c.what;
    auto read = read_settings(dir.path());
    ASSERT_EQ(read.kind, ReadOutcome::Kind::Document) << c.what;
    EXPECT_EQ(read.document, (Json{{"big", c.value}, {"theme", "dark"}})) << c.what;
  }
  TempDir dir;
  // A single string of 33 MiB, saved in the compact form.
  Json blob{{"blob", std::string(33u << 20, 'b')}};
  ASSERT_TRUE(kv_save(dir.path(), "board", blob));
  EXPECT_EQ(*kv_load(dir.path(), "board"), blob);
}

}  // namespace
}  // namespace kivo::settings

namespace kivo::settings {
namespace {

// An earlier build's documents move from the old store to the new one once: only where the
// new folder has no document of that name, never over one, never when they cannot be read,
// and never the documents that belong in the old folder.
TEST(KeyValue, AnEarlierStoreMovesOverOnce) {
  // All rows are laid out in one folder and moved by one call, so a row that goes wrong could also
  // disturb its neighbours.
  struct Case {
    const char* what;
    const char* name;
    std::optional<std::string> old_content;  // none: a folder in its place (cannot be read)
    std::optional<std::string> new_content;  // what the new folder already holds
    bool moved;
  } cases[] = {
      {"absent in the new folder: moved", "workspaces.json", R"({"items":{}})", std::nullopt, true},
      {"present in the new folder: the old one is left", "workspace-session.json", R"({"v":1})", R"({"v":2})",
       false},
      {"a damaged document is moved as it is", "pulls-notify.json", "{half", std::nullopt, true},
      {"an unreadable one stays", "untitled-index.json", std::nullopt, std::nullopt, false},
      {"the updater's document stays", "updates.json", R"({"installId":null})", std::nullopt, false},
      {"and so do its kept-aside copies", "updates.corrupt-17.json", "[", std::nullopt, false},
      {"a document of another key with that prefix moves", "updates-x.json", "1", std::nullopt, true},
      {"a name no key can have stays", ".hidden.json", "1", std::nullopt, false},
      {"a file of another kind stays", "notes.txt", "1", std::nullopt, false},
  };
  TempDir dir;
  fs::path from = dir / "data", to = dir / "config";
  for (const auto& c : cases) {
    if (c.old_content) spit(from / "store" / c.name, *c.old_content);
    else fs::create_directories(from / "store" / c.name);
    if (c.new_content) spit(to / "store" / c.name, *c.new_content);
  }
  // The last argument lists keys whose documents stay behind. It covers the key's own file and its
  // ".corrupt-" copies, but not a longer key such as "updates-x".
  auto moves = move_store(from, to, {"updates"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path old_file = from / "store" / c.name, new_file = to / "store" / c.name;
    // Counting, rather than searching, also catches a name reported twice.
    EXPECT_EQ(std::count(moves.moved.begin(), moves.moved.end(), c.name), c.moved ? 1 : 0);
    if (c.moved) {
      EXPECT_FALSE(fs::exists(old_file));
      // Compared as text, so the damaged "{half" has to arrive unchanged and unparsed.
      EXPECT_EQ(slurp(new_file), *c.old_content);
    } else {
      EXPECT_TRUE(fs::exists(old_file));
      if (c.old_content) EXPECT_EQ(slurp(old_file), *c.old_content);
      // When both folders hold the document, both texts must survive. When only the old one does
      // and it stays, nothing may appear in the new folder.
      if (c.new_content) EXPECT_EQ(slurp(new_file), *c.new_content) << "never replaced";
      else if (c.old_content) EXPECT_FALSE(fs::exists(new_file));
    }
  }
  // Lists just the documents that qualified but could not be moved: one unreadable, one already
  // present. Those ruled out by key, name or file type are not mentioned.
  EXPECT_EQ(moves.left, (std::vector<std::string>{"untitled-index.json", "workspace-session.json"}));
  // The moved file is found under its key, which is the file name without .json.
  EXPECT_EQ(kv_load(to, "workspaces").value(), (Json{{"items", Json::object()}}));

  // Done once: a second start finds nothing more to move, and one whose folders are the same
  // moves nothing at all.
  auto again = move_store(from, to, {"updates"});
  // The two documents left behind are still in the old folder, and a repeated call leaves them
  // there again.
  EXPECT_TRUE(again.moved.empty());
  EXPECT_TRUE(move_store(to, to, {}).moved.empty());
  // An old folder that does not exist is no error and moves nothing.
  EXPECT_TRUE(move_store(dir / "none", to, {}).moved.empty());
}

}  // namespace
}  // namespace kivo::settings
