// What the control plane keeps on disk: the configuration (and a damaged one moved aside),
// the activity log with its rotation and loading, and the undo store with its limits.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/control.hpp"
#include "platform/crypto/hash.hpp"
#include "../support/temp_dir.hpp"
#include "../support/files.hpp"

namespace kivo::control {
namespace {

namespace fs = std::filesystem;
using kivo::testing::slurp;
using kivo::testing::spit;
using json = nlohmann::json;

using kivo::testing::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ControlConfig, ReadsWhatTheFileGives) {
  struct Row {
    const char* file;  // nullptr: no file
    Config config;
  };
  const Row rows[] = {
      {nullptr, Config{}},
      {R"({"enabled": false})", Config{false, false, ConfirmPolicy::none}},
      {R"({"confirm": "never", "other": 1})", Config{}},
      {R"({"confirm": "destructive"})", Config{}},
      {"{\"external\": true, \"confirm\": \"changes\"}  \n\n", Config{true, true, ConfirmPolicy::changes}},
  };
  for (const auto& r : rows) {
    TempDir dir;
    if (r.file) spit(dir.path() / "config.json", r.file);
    ControlState st(dir.path());
    EXPECT_EQ(st.config, r.config) << (r.file ? r.file : "(none)");
    EXPECT_FALSE(st.config_notice) << (r.file ? r.file : "(none)");
  }
}

TEST(ControlConfig, DamagedFileIsMovedAsideWithANotice) {
  // A null member is a value of the wrong type in the file (only a patch reads it as "leave as it is").
  for (const char* damaged : {R"({"enabled": true, "enabled": false})", R"({"enabled": true} x)",
                              R"({"confirm": "sometimes"})", R"({"enabled": null})", R"({"external": null})",
                              R"({"confirm": null})"}) {
    TempDir dir;
    spit(dir.path() / "config.json", damaged);
    ControlState st(dir.path());
    EXPECT_EQ(st.config, Config{}) << damaged;
    ASSERT_TRUE(st.config_notice) << damaged;
    EXPECT_FALSE(fs::exists(dir.path() / "config.json"));
    fs::path kept;
    for (auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("config.corrupt-")) kept = e.path();
    ASSERT_FALSE(kept.empty()) << damaged;
    EXPECT_EQ(slurp(kept), damaged);
    EXPECT_EQ(*st.config_notice,
              "Agent settings could not be read, so the defaults apply (\"Allow agents outside kivo\" is off). The "
              "damaged file is kept as " + kept.string() + ".");
  }
}

TEST(ControlConfig, DamagedFileThatCannotMoveIsLeftAndNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may rename inside a read-only folder";
  TempDir dir;
  spit(dir.path() / "config.json", "{");
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  ControlState st(dir.path());
  ASSERT_TRUE(st.config_notice);
  EXPECT_TRUE(st.config_notice->ends_with("left at " + (dir.path() / "config.json").string() + "."));
}

// A file that cannot be read is no damaged file: it stays where it is, and the notice and the
// diagnostic carry the system's own words.
TEST(ControlConfig, UnreadableFileIsLeftInPlaceWithTheSystemsWords) {
  struct Row {
    const char* what;
    std::function<fs::path(const fs::path&)> make;  // answers the control directory
    std::string error;
  };
  const Row rows[] = {
      {"a folder named config.json",
       [](const fs::path& d) {
         fs::create_directories(d / "config.json" / "inside");
         return d;
       },
       "Is a directory (os error 21)"},
      {"a control directory that is a file",
       [](const fs::path& d) {
         spit(d / "control", "x");
         return d / "control";
       },
       "Not a directory (os error 20)"},
  };
  for (const auto& r : rows) {
    TempDir scratch;
    fs::path dir = r.make(scratch.path());
    bool there = fs::exists(dir / "config.json");
    ::testing::internal::CaptureStderr();
    ControlState st(dir);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(st.config, Config{}) << r.what;
    ASSERT_TRUE(st.config_notice) << r.what;
    EXPECT_EQ(*st.config_notice, "Agent settings could not be read (" + r.error + "), so the defaults apply.") << r.what;
    EXPECT_EQ(err, "kivo: cannot read " + (dir / "config.json").string() + ": " + r.error + "\n") << r.what;
    for (auto& e : fs::directory_iterator(scratch.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with("config.corrupt-")) << r.what << ": " << e.path();
    EXPECT_EQ(fs::exists(dir / "config.json"), there) << r.what;
  }
}

// The folder's failures are the system's text alone; a failed write says what it was saving.
TEST(ControlConfig, SaveFailuresNameTheirCause) {
  struct Row {
    const char* what;
    std::function<fs::path(const fs::path&)> make;  // answers the directory to save in
    std::string error;
  };
  const Row rows[] = {
      {"a control directory below a file",
       [](const fs::path& d) {
         spit(d / "file", "x");
         return d / "file" / "control";
       },
       "Not a directory (os error 20)"},
      {"a folder in the file's place",
       [](const fs::path& d) {
         fs::create_directories(d / "control" / "config.json" / "inside");
         return d / "control";
       },
       "cannot save agent settings: Is a directory (os error 21)"},
  };
  for (const auto& r : rows) {
    TempDir scratch;
    auto saved = save_config(r.make(scratch.path()), Config{});
    ASSERT_FALSE(saved) << r.what;
    EXPECT_EQ(saved.error(), r.error) << r.what;
  }
}

TEST(ControlConfig, SavesPrivatelyInItsOwnFormat) {
  TempDir dir;
  fs::path d = dir.path() / "control";
  ASSERT_TRUE(save_config(d, Config{true, false, ConfirmPolicy::none}));
  EXPECT_EQ(slurp(d / "config.json"), "{\n  \"enabled\": true,\n  \"external\": false,\n  \"confirm\": \"none\"\n}");
  EXPECT_EQ(mode_of(d / "config.json"), 0600u);
  EXPECT_EQ(mode_of(d), 0700u);
  auto patch = ConfigPatch::from_json(json{{"confirm", "changes"}, {"enabled", nullptr}});
  ASSERT_TRUE(patch);
  EXPECT_FALSE(patch->enabled);
  EXPECT_EQ(patch->confirm, ConfirmPolicy::changes);
  EXPECT_EQ(ConfigPatch::from_json(json::object(), "enabled").error(), "duplicate field `enabled`");
}

AuditEntry entry(std::uint64_t id, std::string args = "{}") {
  AuditEntry e;
  e.id = id;
  e.at = 1000 + id;
  e.caller = "Agent (outside kivo)";
  e.caller_kind = "external";
  e.action = "files.write";
  e.args = std::move(args);
  return e;
}

TEST(ActivityLog, RotatesOnlyPastFourMebibytes) {
  for (auto [size, rotates] : {std::pair<std::uintmax_t, bool>{4'194'304, false}, {4'194'305, true}}) {
    TempDir dir;
    spit(dir.path() / "activity.jsonl", std::string(size - 1, 'x') + "\n");
    ASSERT_TRUE(activity::append(dir.path(), entry(1)));
    EXPECT_EQ(fs::exists(dir.path() / "activity.1.jsonl"), rotates) << size;
    auto current = fs::file_size(dir.path() / "activity.jsonl");
    EXPECT_EQ(current, rotates ? entry(1).line().size() + 1 : size + entry(1).line().size() + 1);
    EXPECT_EQ(mode_of(dir.path()), 0700u);
  }
}

TEST(ActivityLog, ConcurrentAppendsRotateOnceAndNeverInterleave) {
  TempDir dir;
  spit(dir.path() / "activity.jsonl", std::string(4'194'305, 'x') + "\n");
  std::string big(3000, 'a');
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(activity::append(dir.path(), entry(t * 100 + i + 1, big)));
    });
  for (auto& w : writers) w.join();
  auto loaded = activity::load(dir.path());
  EXPECT_EQ(loaded.size(), 400u);  // the old generation holds only the filler line
  EXPECT_EQ(fs::file_size(dir.path() / "activity.1.jsonl"), 4'194'306u);
  EXPECT_EQ(mode_of(dir.path() / "activity.jsonl"), 0600u);
}

TEST(ActivityLog, LoadsTheNewestEntriesAndSkipsBrokenLines) {
  TempDir dir;
  {
    std::ofstream old(dir.path() / "activity.1.jsonl");
    for (int i = 1; i <= 2500; ++i) old << entry(i).line() << "\n";
    std::ofstream cur(dir.path() / "activity.jsonl");
    for (int i = 2501; i <= 5000; ++i) cur << entry(i).line() << "\r\n";
    cur << "\n" << R"({"id":9,"at":1,"caller":"c","action":"a","args":"{}","ok":true})" << "\n";  // no ms
    cur << R"({"id":5001,"at":1,"caller":"c","action":"a","args":"{}","ok":true,"ms":0})" << "\n";  // no actor
    cur << R"({"id":5002,"at":1,"caller":"c","act)";  // half-written
  }
  auto loaded = activity::load(dir.path());
  ASSERT_EQ(loaded.size(), 2000u);
  EXPECT_EQ(loaded.front().id, 3002u);
  EXPECT_EQ(loaded.back().id, 5001u);
  EXPECT_EQ(loaded.back().actor, "agent");
  EXPECT_EQ(loaded[loaded.size() - 2], entry(5000));
}

TEST(ActivityLog, AnEntryAfterAHalfWrittenLineStartsALineOfItsOwn) {
  struct Row {
    const char* name;
    std::string before;  // the file as a crash left it; "" with `exists` false: no file yet
    bool exists;
    std::string after;   // what the append adds behind it
  };
  const std::string one = entry(1).line() + "\n";
  const std::string two = entry(2).line() + "\n";
  const std::string half = R"({"id":7,"at":1,"caller":"c","act)";
  for (const auto& row : std::vector<Row>{
           {"no file", "", false, two},
           {"empty file", "", true, two},
           {"whole lines", one, true, two},
           {"half-written line", one + half, true, "\n" + two},
           {"line ending in a carriage return", one + half + "\r", true, "\n" + two},
       }) {
    TempDir dir;
    if (row.exists) spit(dir.path() / "activity.jsonl", row.before);
    ASSERT_TRUE(activity::append(dir.path(), entry(2))) << row.name;
    EXPECT_EQ(slurp(dir.path() / "activity.jsonl"), row.before + row.after) << row.name;
    ASSERT_TRUE(activity::append(dir.path(), entry(3))) << row.name;
    std::vector<std::uint64_t> ids;
    for (const auto& e : activity::load(dir.path())) ids.push_back(e.id);
    std::vector<std::uint64_t> want = row.before.empty() ? std::vector<std::uint64_t>{2, 3} : std::vector<std::uint64_t>{1, 2, 3};
    EXPECT_EQ(ids, want) << row.name;
  }
}

TEST(ActivityLog, AFileItMayOnlyWriteIsStillAppendedTo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its permissions";
  TempDir dir;
  auto log = dir.path() / "activity.jsonl";
  spit(log, entry(1).line() + "\n");
  fs::permissions(log, fs::perms::owner_write, fs::perm_options::replace);
  ASSERT_TRUE(activity::append(dir.path(), entry(2)));
  EXPECT_EQ(mode_of(log), 0200u);
  fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  EXPECT_EQ(slurp(log), entry(1).line() + "\n" + entry(2).line() + "\n");
}

TEST(ActivityLog, QueryRowsAndSentences) {
  std::deque<AuditEntry> ring;
  for (std::uint64_t i = 1; i <= 3000 && ring.size() < 2000; ++i) ring.push_back(entry(i));
  auto read = entry(9000);
  read.effect = "read";
  ring.push_back(read);
  auto user = entry(9001);
  user.actor = "user";
  user.caller = "You";
  user.action = "activity.pause";
  user.summary = "pause all agents";
  ring.push_back(user);
  auto failed = entry(9002);
  failed.ok = false;
  ring.push_back(failed);

  auto rows = [&](json f) { return activity::rows(ring, *activity::Filter::from_json(f)); };
  EXPECT_EQ(rows(json::object()).size(), 50u);
  EXPECT_EQ(rows(json{{"limit", 0}}).size(), 1u);
  EXPECT_EQ(rows(json{{"limit", 10000}}).size(), 2000u);
  EXPECT_EQ(rows(json{{"actor", "Me"}}), json::array({activity::row(user)}));
  EXPECT_EQ(rows(json{{"failed", true}}).back()["text"],
            "Agent (outside kivo): files.write \u2014 failed");
  EXPECT_EQ(rows(json{{"actor", "OUTSIDE"}, {"limit", 1}}).back()["id"], 9002);
  EXPECT_EQ(rows(json{{"reads", true}, {"limit", 3}}).front()["id"], 9000);
  EXPECT_EQ(rows(json{{"area", "kivo"}}).back()["text"], "You: pause all agents");
  EXPECT_FALSE(activity::Filter::from_json(json{{"limit", "5"}}));
  EXPECT_EQ(activity::area_of("ai.run"), "terminal");
  EXPECT_EQ(activity::area_of("settings.set"), "kivo");
  EXPECT_EQ(activity::area_of("untitled.new"), "untitled");
  EXPECT_EQ(activity::area_of("browser"), "browser");
  EXPECT_FALSE(activity::clean_undo(json{{"token", std::string(65, 't')}}));
  EXPECT_EQ(*activity::clean_undo(json{{"token", "ab"}}), (json{{"label", "Undo"}, {"token", "ab"}}));
  EXPECT_EQ(*activity::clean_target(json{{"kind", "file"}, {"id", ""}, {"size", 3}}), (json{{"kind", "file"}}));
  EXPECT_FALSE(activity::clean_target(json("x")));
}

std::uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

undo::NewRecord write_record(const std::string& token, std::string before = "old") {
  undo::NewRecord r;
  r.token = token;
  r.kind = "write";
  r.label = "Undo write";
  r.root = "/p";
  r.path = "a.txt";
  r.before = std::move(before);
  r.written = "new";
  return r;
}

TEST(UndoRecords, ValidateStoreAndCheck) {
  TempDir dir;
  auto now = now_ms();
  for (const char* bad : {"", ".x", "a/b", "a b"}) EXPECT_EQ(undo::put(dir.path(), write_record(bad), now).error(), "bad undo token");
  EXPECT_EQ(undo::put(dir.path(), write_record(std::string(65, 't')), now).error(), "bad undo token");
  auto empty_root = write_record("t1");
  empty_root.root = "";
  EXPECT_EQ(undo::put(dir.path(), empty_root, now).error(), "bad undo record");
  auto shouting = write_record("t1");
  shouting.kind = "Write";
  EXPECT_EQ(undo::put(dir.path(), shouting, now).error(), "unknown undo kind Write");
  // A trash is not kept: only renames and writes are.
  auto trashed = write_record("t1");
  trashed.kind = "trash";
  trashed.from = "a.txt";
  EXPECT_EQ(undo::put(dir.path(), trashed, now).error(), "unknown undo kind trash");
  EXPECT_EQ(undo::put(dir.path(), write_record("big", std::string(20'971'521, 'b')), now).error(),
            "not undoable: the file is too large");
  ASSERT_TRUE(undo::put(dir.path(), write_record("edge", std::string(20'971'520, 'b')), now));

  ASSERT_TRUE(undo::put(dir.path(), write_record("w1"), now));
  EXPECT_EQ(mode_of(dir.path() / "undo"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "undo" / "w1.json"), 0600u);
  EXPECT_TRUE(undo::get(dir.path(), "w1", std::string("new"), now)->unchanged);
  EXPECT_FALSE(undo::get(dir.path(), "w1", std::string("neW"), now)->unchanged);
  EXPECT_FALSE(undo::get(dir.path(), "w1", std::nullopt, now)->unchanged);
  // Seven days exactly still answers; one millisecond more deletes the record.
  EXPECT_TRUE(undo::get(dir.path(), "w1", std::nullopt, now + undo::kMaxAgeMs));
  EXPECT_FALSE(undo::get(dir.path(), "w1", std::nullopt, now + undo::kMaxAgeMs + 1));
  EXPECT_FALSE(fs::exists(dir.path() / "undo" / "w1.json"));

  undo::NewRecord rename{"r1", "rename", "Undo rename", "/p", "a", "before", "w", "a", "b"};
  ASSERT_TRUE(undo::put(dir.path(), rename, now));
  auto loaded = undo::get(dir.path(), "r1", std::nullopt, now);
  EXPECT_EQ(json::parse(loaded->to_json().dump()),
            json::parse(R"j({"kind":"rename","label":"Undo rename","root":"/p","before":null,"created":false,
                            "from":"a","to":"b","unchanged":true,"at":)j" + std::to_string(now) + "}"));
  auto created = write_record("c1");
  created.before.reset();
  ASSERT_TRUE(undo::put(dir.path(), created, now));
  EXPECT_TRUE(undo::get(dir.path(), "c1", std::nullopt, now)->created);

  spit(dir.path() / "undo" / "c1.json", "{broken");
  EXPECT_FALSE(undo::get(dir.path(), "c1", std::nullopt, now));
  EXPECT_FALSE(fs::exists(dir.path() / "undo" / "c1.json"));
}

TEST(UndoRecords, CreatedAndUnchangedFollowTheRecordsDigest) {
  // Records as they may lie on disk (written by another version or by hand): the flags follow the
  // digest and `before`, and the kind only decides where no digest can be compared.
  const std::string digest_of_new = crypto::sha256_hex("new");
  struct Row {
    std::string members;  // the record's members besides token, label, root and at
    std::optional<std::string> current;
    bool created, unchanged;
  };
  const Row rows[] = {
      {R"("kind":"write","path":"a","writtenSha":")" + digest_of_new + "\"", std::string("new"), true, true},
      {R"("kind":"write","path":"a","before":"old","writtenSha":")" + digest_of_new + "\"", std::string("new"), false,
       true},
      {R"("kind":"write","path":"a","writtenSha":")" + digest_of_new + "\"", std::string("neW"), true, false},
      {R"("kind":"write","path":"a","writtenSha":")" + digest_of_new + "\"", std::nullopt, true, false},
      // A write without a digest did not say what it wrote: not a creation, never unchanged.
      {R"("kind":"write","path":"a")", std::string("new"), false, false},
      {R"("kind":"rename","from":"a","to":"b")", std::string("anything"), false, true},
      {R"("kind":"rename","from":"a","to":"b")", std::nullopt, false, true},
      // A rename that carries a digest is compared like a write, and counts as a creation without `before`.
      {R"("kind":"rename","from":"a","to":"b","writtenSha":")" + digest_of_new + "\"", std::string("neW"), true,
       false},
      {R"("kind":"rename","from":"a","to":"b","writtenSha":")" + digest_of_new + "\"", std::string("new"), true,
       true},
      {R"("kind":"rename","from":"a","to":"b","before":"x","writtenSha":")" + digest_of_new + "\"", std::nullopt,
       false, true},
  };
  TempDir dir;
  auto now = now_ms();
  fs::create_directories(dir.path() / "undo");
  for (const auto& r : rows) {
    spit(dir.path() / "undo" / "t.json",
         R"({"token":"t","label":"L","root":"/p",)" + r.members + R"(,"at":)" + std::to_string(now) + "}");
    auto loaded = undo::get(dir.path(), "t", r.current, now);
    ASSERT_TRUE(loaded) << r.members;
    EXPECT_EQ(loaded->created, r.created) << r.members << " current " << r.current.value_or("(none)");
    EXPECT_EQ(loaded->unchanged, r.unchanged) << r.members << " current " << r.current.value_or("(none)");
  }
}

TEST(UndoRecords, PrunesByAgeAndSizeAndDropsStrangers) {
  TempDir dir;
  auto now = now_ms();
  ASSERT_TRUE(undo::put(dir.path(), write_record("old"), now));
  auto stamp = [&](const std::string& token, std::uint64_t ms) {
    auto when = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
        std::chrono::milliseconds(ms)));
    fs::last_write_time(dir.path() / "undo" / (token + ".json"), when);
  };
  stamp("old", now - undo::kMaxAgeMs - 1000);
  // Strangers in the folder: a left-over temporary file, a name with a space, another ending.
  spit(dir.path() / "undo" / ".t.tmp", "x");
  spit(dir.path() / "undo" / "a b.json", "x");
  spit(dir.path() / "undo" / "notes.txt", "x");
  // 25 records of 10 MiB each: 250 MiB before pruning, oldest first.
  for (int i = 0; i < 25; ++i) {
    std::string token = "s" + std::to_string(100 + i);
    ASSERT_TRUE(undo::put(dir.path(), write_record(token, std::string(10 * 1024 * 1024, 'x')), now));
    stamp(token, now - 100'000 + i * 1000);
  }
  auto tokens = undo::tokens(dir.path(), now);
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "old"), 0);
  std::uintmax_t total = 0;
  for (auto& e : undo::entries(dir.path())) total += e.size;
  EXPECT_LE(total, undo::kMaxStoreBytes);
  EXPECT_EQ(tokens.size(), 19u);
  EXPECT_EQ(tokens.front(), "s106");
  EXPECT_EQ(tokens.back(), "s124");
  EXPECT_TRUE(fs::exists(dir.path() / "undo" / ".t.tmp"));
  for (const char* stranger : {"a b.json", "notes.txt"}) EXPECT_FALSE(fs::exists(dir.path() / "undo" / stranger));
}

TEST(UndoRecords, RetentionDeletesPlainFilesNoTokenCouldName) {
  enum Kind { File, Folder, Link };
  struct Row {
    std::string name;
    Kind kind;
    bool stays, listed;
  };
  const std::vector<Row> rows = {
      {"notes.txt", File, false, false},
      {"a b.json", File, false, false},
      {"json", File, false, false},
      {"x.json.bak", File, false, false},
      {"\xc3\xa9.json", File, false, false},
      {std::string(65, 't') + ".json", File, false, false},
      {"-ok_1.v2.json", File, true, true},
      // Not a record by content, but by name it is one: reading it is what throws it away.
      {"broken.json", File, true, true},
      {".json", File, true, false},
      {".t.tmp", File, true, false},
      {".hidden", File, true, false},
      {"sub", Folder, true, false},
      {"d.json", Folder, true, false},
      {"link.txt", Link, true, false},
      {"l.json", Link, true, false},
  };
  auto now = now_ms();
  // Both the store's writes and its listing prune.
  for (bool by_put : {true, false}) {
    SCOPED_TRACE(by_put ? "put" : "tokens");
    TempDir dir;
    fs::path undo_dir = dir.path() / "undo";
    fs::create_directories(undo_dir);
    spit(dir.path() / "outside.txt", "keep");
    for (auto& r : rows) {
      if (r.kind == File) spit(undo_dir / r.name, r.name == "broken.json" ? "{" : "x");
      if (r.kind == Folder) spit(undo_dir / r.name / "inner.txt", "x");
      if (r.kind == Link) fs::create_symlink(dir.path() / "outside.txt", undo_dir / r.name);
    }
    if (by_put) {
      ASSERT_TRUE(undo::put(dir.path(), write_record("fresh"), now));
    }
    auto tokens = undo::tokens(dir.path(), now);
    for (auto& r : rows) {
      EXPECT_EQ(fs::symlink_status(undo_dir / r.name).type() != fs::file_type::not_found, r.stays) << r.name;
      std::string token = r.name.size() > 5 ? r.name.substr(0, r.name.size() - 5) : r.name;
      EXPECT_EQ(std::count(tokens.begin(), tokens.end(), token) == 1, r.listed) << r.name;
    }
    EXPECT_EQ(tokens.size(), by_put ? 3u : 2u);
    EXPECT_TRUE(fs::exists(undo_dir / "sub" / "inner.txt"));
    EXPECT_TRUE(fs::exists(undo_dir / "d.json" / "inner.txt"));
    EXPECT_EQ(slurp(dir.path() / "outside.txt"), "keep");
  }
}

}  // namespace
}  // namespace kivo::control
