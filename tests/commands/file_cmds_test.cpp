// The project and file commands called from real application pages through the real bridge:
// opening and closing projects, live change events from real git repositories, listings
// within their caps, capped reads, writes announced to every window, renames, the desktop
// trash, and editors and xdg-open started as stub programs that record their arguments.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "files/app_state.hpp"
#include "app_harness.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/listing.hpp"
#include "files/sheet_worker.hpp"
#include "files/thumbnail.hpp"
#include "../support/dbus.hpp"
#include "../support/env_guard.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/raw_http.hpp"
#include "../support/temp_dir.hpp"

namespace kivo::core_cmds {
namespace {

namespace fs = std::filesystem;

const testing::PrivateBusStarter kPrivateBus;
using testing::AppHarness;
using testing::Json;
using testing::slurp;
using testing::spit;

// Page helpers these tests add: the file events, and calls whose answer is bytes.
constexpr const char* kHooks = R"JS((function () {
  if (window.__filesHooked) return;
  window.__filesHooked = true;
  var K = window.__KIVO_INTERNALS__;
  var label = K.metadata.currentWindow.label;
  function report(r) { r.label = label; return K.invoke('test_report', r); }
  ['fs:changed', 'git:changed'].forEach(function (name) {
    K.listen(name, function (e) { report({ event: e.event, payload: e.payload === undefined ? null : e.payload }); });
  });
  window.__callBytes = function (tag, name, args) {
    K.invoke(name, args).then(function (v) {
      var ok = v instanceof ArrayBuffer;
      report({ call: tag, ok: ok, bytes: ok ? Array.from(new Uint8Array(v)) : null, value: ok ? null : v });
    }, function (e) { report({ call: tag, ok: false, error: String(e) }); });
  };
})())JS";

// A stub program that appends its arguments, one line per run, to `log`.
void stub(const fs::path& dir, const std::string& name, const fs::path& log) {
  spit(dir / name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log.string() + "'\n");
  fs::permissions(dir / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& h = AppHarness::get();
    ASSERT_TRUE(h.ok()) << h.error();
    if (!h.app().try_state<AppState>()) h.app().manage(std::make_shared<AppState>());
    for (const char* label : {"main", "w2"}) h.app().window(label)->eval(kHooks);
    // Evaluations run in order: once a call answers, the hooks are in place.
    call("fs_exists", {{"root", "/nowhere"}, {"path", ""}}, "w2");
    h.clear();
    root = (scratch.path() / "proj").string();
    fs::create_directories(root);
  }
  void TearDown() override {
    // Leave no project open for the next test.
    for (const char* label : {"main", "w2"})
      for (auto& r : state().roots_held_by(label)) call("project_close", {{"root", r}}, label);
  }
  AppState& state() { return *AppHarness::get().app().try_state<AppState>(); }
  Json call(const std::string& name, const Json& args = Json::object(), const std::string& label = "main") {
    return AppHarness::get().call(label, name, args);
  }
  // The same, for a command that answers bytes (as a list of numbers).
  Json call_bytes(const std::string& name, const Json& args, const std::string& label = "main") {
    static int next = 0;
    std::string tag = "bytes-" + std::to_string(++next);
    auto& h = AppHarness::get();
    h.app().window(label)->eval("window.__callBytes(" + Json(tag).dump() + "," + Json(name).dump() + "," +
                                args.dump() + ")");
    std::optional<Json> got;
    h.pump_until([&] {
      for (auto& r : h.reports())
        if (r.value("call", "") == tag) {
          got = r;
          return true;
        }
      return false;
    });
    return got ? *got : Json{{"ok", false}, {"error", "timed out"}};
  }
  static std::string text_of(const Json& answer) {
    std::string s;
    for (auto& b : answer["bytes"]) s.push_back(static_cast<char>(b.get<int>()));
    return s;
  }
  Json open(const std::string& path, const std::string& label = "main") {
    return call("project_open", {{"path", path}}, label);
  }
  // "fs:changed" payloads for `root` that `label` received.
  std::vector<Json> changes(const std::string& label = "main") {
    std::vector<Json> out;
    for (auto& p : AppHarness::get().events(label, "fs:changed"))
      if (p.value("root", "") == root) out.push_back(p);
    return out;
  }
  void settle(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    AppHarness::get().pump_until([&] { return std::chrono::steady_clock::now() >= until; });
  }

  testing::TempDir scratch;
  testing::EnvGuard env;
  std::string root;
};

// Listings are answered as text written directly; it must be exactly what writing the
// value would give, whatever the names hold.
TEST(ListingText, MatchesTheValueWriterByteForByte) {
  project::Listing listing;
  auto add = [&](std::string path, std::string name, bool dir, std::uint64_t size, bool ignored, bool lazy) {
    listing.entries.push_back(project::entry_for(std::move(path), std::move(name), dir, size, ignored, lazy));
  };
  add("src", "src", true, 0, false, false);
  add("src/a.ts", "a.ts", false, 12345678901234ull, false, false);
  add("node_modules", "node_modules", true, 0, true, true);
  add("q\"uo\\te\n\t\x01\x1f\x7f.md", "q\"uo\\te\n\t\x01\x1f\x7f.md", false, 0, true, false);
  add("caf\xc3\xa9/\xe4\xb8\xad.png", "\xe4\xb8\xad.png", false, 1, false, false);
  add("bad\xff\xfe.txt", "bad\xff\xfe.txt", false, 2, false, false);
  add("deep", "deep", true, 0, false, true);
  for (bool truncated : {false, true}) {
    listing.truncated = truncated;
    EXPECT_EQ(listing_text(listing), listing_json(listing).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  EXPECT_EQ(listing_text(project::Listing{}), R"({"entries":[],"truncated":false})");
  // Each entry's keys go out as path, name, isDir, kind, size, then the marks it has.
  EXPECT_EQ(listing_text(project::Listing{{listing.entries[0], listing.entries[2]}, false}),
            R"({"entries":[{"path":"src","name":"src","isDir":true,"kind":"dir","size":0},)"
            R"({"path":"node_modules","name":"node_modules","isDir":true,"kind":"dir","size":0,"ignored":true,"lazy":true}],)"
            R"("truncated":false})");

  // Whole-project listings are written in parts by several threads; the parts join into the
  // same text, at every size around the split.
  project::Listing big;
  for (std::size_t n : {8191u, 8192u, 16385u, 50000u, 70001u}) {
    while (big.entries.size() < n) {
      std::size_t i = big.entries.size();
      std::string name = i % 7 == 0 ? fmt::format("caf\xc3\xa9-{}", i) : i % 11 == 0 ? fmt::format("q\"{}", i)
                                                                                       : fmt::format("m{}.ts", i);
      big.entries.push_back(project::entry_for("pkg/" + name, name, i % 5 == 0, i, i % 3 == 0, i % 10 == 0));
    }
    big.truncated = n % 2 == 0;
    EXPECT_EQ(listing_text(big), listing_json(big).dump(-1, ' ', false, Json::error_handler_t::replace)) << n;
  }
}

TEST_F(FileCommands, ProjectsAreHeldPerWindowAndClosedByTheirLastHolder) {
  auto a = open(root);
  ASSERT_TRUE(a["ok"]) << a.dump();
  EXPECT_EQ(a["value"], (Json{{"root", root}, {"name", "proj"}}));
  EXPECT_EQ(open(root)["value"], a["value"]);
  ASSERT_TRUE(open(root, "w2")["ok"]);
  EXPECT_EQ(state().roots_held_by("main"), std::vector<std::string>{root});

  // One close of the window that opened twice releases its hold; the other window keeps it.
  EXPECT_EQ(call("project_close", {{"root", root}})["value"], nullptr);
  EXPECT_TRUE(state().roots_held_by("main").empty());
  EXPECT_TRUE(call("project_list", {{"root", root}})["ok"]);
  // Root texts compare by component: a trailing slash names the same root.
  EXPECT_EQ(call("project_close", {{"root", root + "/"}}, "w2")["value"], nullptr);
  auto closed = call("project_list", {{"root", root}});
  EXPECT_EQ(closed["error"], "project not open: " + root);
  // Closing what is not open is no failure.
  EXPECT_EQ(call("project_close", {{"root", root}})["value"], nullptr);

  // Opening through a link answers the real folder.
  fs::create_symlink(root, scratch.path() / "link");
  auto via = open((scratch.path() / "link").string());
  EXPECT_EQ(via["value"]["root"], root);
  auto canon = call("project_canonical", {{"path", (scratch.path() / "link").string()}});
  EXPECT_EQ(canon["value"], root);
}

TEST_F(FileCommands, OpeningRefusesWhatIsNoProjectFolder) {
  spit(scratch.path() / "file.txt", "x");
  const char* home = std::getenv("HOME");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"relative/dir", "project path must be absolute"},
      {"~/x", "project path must be absolute"},
      {(scratch.path() / "file.txt").string(), "project path is not a directory"},
      {"/", "refusing to open / as a project (system or home root)"},
      {"/usr", "refusing to open /usr as a project (system or home root)"},
      {home ? home : "/root", std::string("refusing to open ") + fs::canonical(home ? home : "/root").string() +
                                   " as a project (system or home root)"},
  };
  for (auto& c : cases) {
    for (const char* name : {"project_open", "project_canonical"}) {
      auto r = call(name, {{"path", c.path}});
      EXPECT_FALSE(r["ok"]) << name << " " << c.path;
      EXPECT_EQ(r["error"], c.error) << name << " " << c.path;
    }
  }
  auto missing = call("project_open", {{"path", (scratch.path() / "gone").string()}});
  EXPECT_EQ(missing["error"], "cannot open project: No such file or directory (os error 2)") << missing.dump();
  // A payload that is not an object holds no key: a required one is missing.
  for (const Json& payload : {Json::object(), Json::array({"/x"}), Json("/x"), Json(7)}) {
    auto empty = call("project_open", payload);
    EXPECT_EQ(empty["error"], "invalid args `path` for command `project_open`: command project_open missing required key path")
        << payload.dump();
  }
  EXPECT_TRUE(state().roots_held_by("main").empty());
}

TEST_F(FileCommands, GitRepositoryChangesReachEveryWindowAndOwnWritesAreNotEchoed) {
  auto git = [&](const std::string& args) {
    auto r = testing::git(root, args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
  };
  git("init -q");
  spit(fs::path(root) / "README.md", "hi\n");
  git("add README.md");
  git("commit -q -m first");

  ASSERT_TRUE(open(root)["ok"]);
  // Give the watcher its start and its watches.
  settle(800);
  AppHarness::get().clear();

  auto t0 = std::chrono::steady_clock::now();
  int fd = ::open((fs::path(root) / "x").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto& h = AppHarness::get();
  ASSERT_TRUE(h.pump_until([&] {
    for (auto& c : changes("w2"))
      if (c["paths"] == Json::array({"x"})) return true;
    return false;
  }, 5));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::printf("fs:changed for a touched file arrived after %lld ms\n", static_cast<long long>(ms));
  EXPECT_LT(ms, 1000);
  for (auto& c : changes("main")) EXPECT_FALSE(c.contains("origin")) << c.dump();

  git("add x");
  git("commit -q -m second");
  ASSERT_TRUE(h.pump_until([&] {
    for (auto& p : h.events("main", "git:changed"))
      if (p == Json{{"root", root}}) return true;
    return false;
  }, 5)) << "no git:changed after a commit";

  // The application's own save is announced once, by the command, and not again by the
  // watcher; another program's write to the same file is reported.
  settle(500);
  h.clear();
  auto w = call("fs_write_text", {{"root", root}, {"path", "own.md"}, {"content", "mine"}}, "w2");
  ASSERT_TRUE(w["ok"]) << w.dump();
  EXPECT_EQ(slurp(fs::path(root) / "own.md"), "mine");
  settle(1200);
  auto mentions = [&](const std::string& label) {
    std::vector<Json> out;
    for (auto& c : changes(label))
      if (c["paths"].dump().find("own.md") != std::string::npos) out.push_back(c);
    return out;
  };
  ASSERT_EQ(mentions("main").size(), 1u) << Json(changes("main")).dump();
  EXPECT_EQ(mentions("main")[0], (Json{{"root", root}, {"paths", {"own.md"}}, {"origin", "w2"}}));
  EXPECT_EQ(mentions("w2").size(), 1u);

  spit(fs::path(root) / "own.md", "someone else's longer text");
  ASSERT_TRUE(h.pump_until([&] { return mentions("main").size() >= 2; }, 5)) << "an outside write was not reported";
  EXPECT_FALSE(mentions("main")[1].contains("origin"));
}

TEST_F(FileCommands, ListingsMarkIgnoredFoldersAndStopAtTheirCaps) {
  fs::path r(root);
  spit(r / "src/main.cpp", "int main() {}\n");
  spit(r / "node_modules/pkg/index.js", "x");
  spit(r / ".gitignore", "*.log\n");
  spit(r / "debug.log", "x");
  fs::create_symlink(r / "src/main.cpp", r / "link.cpp");
  fs::path deep = r;
  for (int i = 1; i <= 13; ++i) deep /= "d" + std::to_string(i);
  spit(deep / "bottom.txt", "x");
  ASSERT_TRUE(open(root)["ok"]);

  auto listed = call("project_list", {{"root", root}});
  ASSERT_TRUE(listed["ok"]) << listed.dump();
  std::map<std::string, Json> by_path;
  for (auto& e : listed["value"]["entries"]) by_path[e["path"]] = e;
  ASSERT_TRUE(by_path.count("node_modules"));
  EXPECT_EQ(by_path["node_modules"],
            (Json{{"path", "node_modules"}, {"name", "node_modules"}, {"isDir", true}, {"kind", "dir"}, {"size", 0},
                  {"ignored", true}, {"lazy", true}}));
  for (auto& [p, e] : by_path) EXPECT_FALSE(p.starts_with("node_modules/")) << p;
  EXPECT_EQ(by_path["src/main.cpp"]["kind"], "code");
  EXPECT_FALSE(by_path["src/main.cpp"].contains("ignored"));
  EXPECT_EQ(by_path["debug.log"]["ignored"], true);
  EXPECT_EQ(listed["value"]["truncated"], false);
  std::string d12 = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12";
  EXPECT_EQ(by_path[d12]["lazy"], true);
  EXPECT_FALSE(by_path.count(d12 + "/d13"));

  auto inside = call("project_list_dir", {{"root", root}, {"path", "node_modules"}});
  ASSERT_TRUE(inside["ok"]) << inside.dump();
  EXPECT_EQ(inside["value"],
            (Json{{"entries",
                   {{{"path", "node_modules/pkg"}, {"name", "pkg"}, {"isDir", true}, {"kind", "dir"}, {"size", 0},
                     {"ignored", true}, {"lazy", true}}}},
                  {"truncated", false}}));
  auto top = call("project_list_dir", {{"root", root}, {"path", ""}});
  for (auto& e : top["value"]["entries"]) EXPECT_NE(e["name"], "link.cpp") << "links are never listed";

  struct Case {
    std::string path, error;
  } refusals[] = {{"../..", "path outside project"},
                  {"/etc", "path outside project"},
                  {"src/main.cpp", "src/main.cpp is not a directory"}};
  for (auto& c : refusals)
    EXPECT_EQ(call("project_list_dir", {{"root", root}, {"path", c.path}})["error"], c.error) << c.path;
  EXPECT_EQ(call("project_list", {{"root", root + "X"}})["error"], "project not open: " + root + "X");
}

TEST_F(FileCommands, AWholeProjectListingAnswersAtMostFiftyThousandEntries) {
  fs::path r = fs::path(root);
  auto make = [](const fs::path& p) {
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
  };
  // 50 folders of 999 files: exactly 50,000 entries.
  for (int d = 0; d < 50; ++d) {
    fs::path dir = r / fmt::format("d{:02}", d);
    fs::create_directories(dir);
    for (int f = 0; f < 999; ++f) make(dir / fmt::format("f{:04}.txt", f));
  }
  ASSERT_TRUE(open(root)["ok"]);
  auto exact = call("project_list", {{"root", root}});
  ASSERT_TRUE(exact["ok"]);
  EXPECT_EQ(exact["value"]["entries"].size(), 50000u);
  EXPECT_EQ(exact["value"]["truncated"], false);

  for (int f = 0; f < 10000; ++f) make(r / fmt::format("extra{:05}.txt", f));
  auto over = call("project_list", {{"root", root}});
  ASSERT_TRUE(over["ok"]);
  auto& entries = over["value"]["entries"];
  EXPECT_EQ(entries.size(), 50000u);
  EXPECT_EQ(over["value"]["truncated"], true);
  // Tree order: every folder with its contents first, so the root's loose files are cut.
  EXPECT_EQ(entries[0]["path"], "d00");
  EXPECT_EQ(entries[1]["path"], "d00/f0000.txt");
  EXPECT_EQ(entries[1000]["path"], "d01");
}

// A change on disk made right before a listing (before the watcher has even read of it) is
// never missed: each answer equals a fresh walk of the tree at that moment.
TEST_F(FileCommands, AListingNeverHidesAChangeOnDisk) {
  fs::path r(root);
  // The user's global excludes, as git finds them, in a home of the test's own.
  fs::path home = scratch.path() / "home";
  fs::create_directories(home);
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (home / ".config").string());
  testing::git(r, "init -q");
  spit(r / ".gitignore", "*.log\n");
  spit(r / "a.txt", "a");
  spit(r / "sub/b.txt", "b");
  ASSERT_TRUE(open(root)["ok"]);
  // The watcher has its watches and has told of the files written before the open.
  settle(500);

  auto fresh = [&] { return Json::parse(listing_text(project::list(r))); };
  auto listed = [&] {
    auto answer = call("project_list", {{"root", root}});
    EXPECT_TRUE(answer["ok"]) << answer.dump();
    return answer["value"];
  };
  auto has = [](const Json& listing, const std::string& path) {
    for (auto& e : listing["entries"])
      if (e["path"] == path) return e;
    return Json();
  };

  struct Change {
    const char* what;
    std::function<void()> make;
    std::function<bool(const Json&)> shows;
  } changes[] = {
      {"outside write", [&] { spit(r / "a.txt", "a longer text"); },
       [&](const Json& l) { return has(l, "a.txt")["size"] == 13; }},
      {"create", [&] { spit(r / "c.txt", "c"); }, [&](const Json& l) { return !has(l, "c.txt").is_null(); }},
      {"delete", [&] { fs::remove(r / "sub/b.txt"); }, [&](const Json& l) { return has(l, "sub/b.txt").is_null(); }},
      {"rename", [&] { fs::rename(r / "a.txt", r / "z.txt"); },
       [&](const Json& l) { return has(l, "a.txt").is_null() && !has(l, "z.txt").is_null(); }},
      {".gitignore edit", [&] { spit(r / ".gitignore", "*.log\nz.txt\n"); },
       [&](const Json& l) { return has(l, "z.txt")["ignored"] == true; }},
      {"new folder with a file", [&] { spit(r / "fresh/one.txt", "1"); },
       [&](const Json& l) { return !has(l, "fresh/one.txt").is_null(); }},
      {"file in that folder", [&] { spit(r / "fresh/two.txt", "2"); },
       [&](const Json& l) { return !has(l, "fresh/two.txt").is_null(); }},
      {"ignored file grows", [&] { spit(r / "debug.log", "x"); spit(r / "debug.log", "xyz"); },
       [&](const Json& l) { return has(l, "debug.log")["size"] == 3; }},
      {".git/info/exclude edit", [&] { spit(r / ".git/info/exclude", "c.txt\n"); },
       [&](const Json& l) { return has(l, "c.txt")["ignored"] == true; }},
      {"global excludes edit", [&] { spit(home / ".config/git/ignore", "fresh/\n"); },
       [&](const Json& l) { return has(l, "fresh")["ignored"] == true && has(l, "fresh/one.txt").is_null(); }},
      {"saved by the app", [&] {
         ASSERT_TRUE(call("fs_write_text", {{"root", root}, {"path", "c.txt"}, {"content", "saved"}})["ok"]);
       },
       [&](const Json& l) { return has(l, "c.txt")["size"] == 5; }},
  };
  for (auto& c : changes) {
    // Listed twice while nothing changes, as a page does on its own events.
    EXPECT_EQ(listed(), listed()) << "before " << c.what;
    c.make();
    auto answer = listed();
    EXPECT_TRUE(c.shows(answer)) << c.what;
    EXPECT_EQ(answer, fresh()) << c.what;
  }
}

// A file with a second name outside the project can be written there without a notice in
// the project; the next listing shows it as it is.
TEST_F(FileCommands, AListingShowsAFileWrittenThroughANameElsewhere) {
  fs::path r(root);
  spit(scratch.path() / "elsewhere.txt", "x");
  fs::create_hard_link(scratch.path() / "elsewhere.txt", r / "shared.txt");
  ASSERT_TRUE(open(root)["ok"]);
  settle(300);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(call("project_list", {{"root", root}})["ok"]);
  spit(scratch.path() / "elsewhere.txt", "grown elsewhere");
  auto listed = call("project_list", {{"root", root}});
  ASSERT_EQ(listed["value"]["entries"].size(), 1u);
  EXPECT_EQ(listed["value"]["entries"][0]["size"], 15);
}

// Each listing is written for its own call and nothing of it is held once it is handed over:
// a project listed again and again holds no copy of the last answer.
TEST_F(FileCommands, NoListingIsKeptBetweenCalls) {
  struct Noting final : shell::Responder {
    std::atomic<bool> answered = false;
    std::string text;
    long others_holding = 0;  // holders of a shared answer text besides this one
    void resolve(Json v) override { text = v.dump(), answered = true; }
    void resolve_json_text(std::string t) override { text = std::move(t), answered = true; }
    void resolve_shared_text(std::shared_ptr<const std::string> t) override {
      others_holding = t.use_count() - 1;
      text = *t;
      answered = true;
    }
    void resolve_bytes(shell::Bytes) override { answered = true; }
    void reject(std::string e) override { text = "error: " + e, answered = true; }
  };
  spit(fs::path(root) / "a.txt", "a");
  spit(fs::path(root) / "sub/b.txt", "b");
  ASSERT_TRUE(open(root)["ok"]);
  settle(300);
  auto& h = AppHarness::get();
  for (int i = 0; i < 4; ++i) {
    auto slot = std::make_shared<Noting>();
    shell::call_on_main([&] {
      shell::Invocation c;
      c.name = "project_list";
      c.args = {{"root", root}};
      c.window = "main";
      c.responder = slot;
      c.app = &h.app();
      ASSERT_TRUE(handler(c));
    });
    ASSERT_TRUE(h.pump_until([&] { return slot->answered.load(); }, 10));
    EXPECT_EQ(Json::parse(slot->text), Json::parse(listing_text(project::list(fs::path(root))))) << i;
    EXPECT_EQ(slot->others_holding, 0) << "call " << i << ": the answer is still held after it was given";
  }
}

TEST_F(FileCommands, ReadsAreCappedAndNameTheFileAsPassed) {
  fs::path r(root);
  spit(r / "bom.txt", "\xEF\xBB\xBFhello");
  spit(r / "latin.txt", "caf\xE9");
  spit(r / "nul.bin", std::string("ab\0cd", 5));
  spit(r / "five.txt", std::string(5242880, 'a'));
  spit(r / "five1.txt", std::string(5242881, 'a'));
  spit(r / "css/site.css", "body{}");
  spit(r / "scene.bin", "\x01\x02\x03");
  spit(r / "range.dat", "0123456789");
  ASSERT_TRUE(open(root)["ok"]);
  auto arg = [&](const std::string& path, Json extra = Json::object()) {
    extra["root"] = root;
    extra["path"] = path;
    return extra;
  };

  EXPECT_EQ(call("fs_read_text", arg("bom.txt"))["value"], "\xEF\xBB\xBFhello");
  EXPECT_EQ(call("fs_read_text", arg("five.txt"))["value"].get<std::string>().size(), 5242880u);
  auto view = call("fs_read_text_view", arg("bom.txt"));
  EXPECT_EQ(view["value"], (Json{{"text", "hello"}, {"encoding", "utf-8-bom"}, {"truncated", false},
                                 {"totalBytes", 8}, {"editable", true}}));
  auto legacy = call("fs_read_text_view", arg("latin.txt"));
  EXPECT_EQ(legacy["value"]["editable"], false) << legacy.dump();
  auto made = call("fs_create_file", arg("made.canvas", {{"content", "{}"}}));
  ASSERT_TRUE(made["ok"]) << made.dump();
  EXPECT_EQ(made["value"], nullptr);
  EXPECT_EQ(call("fs_read_text", arg("made.canvas"))["value"], "{}");
  EXPECT_EQ(call("fs_read_base64", arg("range.dat"))["value"], "MDEyMzQ1Njc4OQ==");
  EXPECT_EQ(text_of(call_bytes("fs_read_bytes", arg("range.dat"))), "0123456789");
  EXPECT_EQ(text_of(call_bytes("fs_read_range", arg("range.dat", {{"offset", 8}, {"length", 5}}))), "89");
  EXPECT_EQ(text_of(call_bytes("fs_read_range", arg("range.dat", {{"offset", 10}, {"length", 5}}))), "");
  EXPECT_EQ(text_of(call_bytes("fs_read_dep", arg("scene.bin"))), "\x01\x02\x03");
  EXPECT_EQ(call("fs_read_asset", arg("./css//site.css", {{"base64", false}}))["value"], "body{}");
  EXPECT_EQ(call("fs_exists", arg(""))["value"], true);
  EXPECT_EQ(call("fs_exists", arg("nope"))["value"], false);
  auto sniffed = call("fs_sniff", arg("bom.txt"));
  ASSERT_TRUE(sniffed["ok"]) << sniffed.dump();
  EXPECT_EQ(sniffed["value"]["kind"], "text");
  EXPECT_EQ(sniffed["value"]["encoding"], "utf-8-bom");
  EXPECT_EQ(sniffed["value"]["firstLine"], "hello");
  EXPECT_TRUE(sniffed["value"].contains("modeLine"));
  EXPECT_TRUE(sniffed["value"]["mtimeMs"].is_number());

  struct Case {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"fs_read_text", arg("five1.txt"), "five1.txt is too large (> 5 MB)"},
      {"fs_read_text", arg("nul.bin"), "nul.bin is a binary file"},
      {"fs_read_text", arg("latin.txt"), "latin.txt is a binary file (not UTF-8)"},
      {"fs_read_text", arg("css"), "css is a directory"},
      {"fs_read_text", arg("../x"), "path outside project"},
      {"fs_read_text", arg("/etc/passwd"), "path outside project"},
      {"fs_read_text", {{"root", "/nowhere"}, {"path", "a"}}, "project not open: /nowhere"},
      {"fs_read_text", arg("bom.txt", {{"noDownload", "yes"}}),
       "invalid args `noDownload` for command `fs_read_text`: invalid type: string `\"yes\"`, expected a boolean"},
      {"fs_read_text_view", arg("missing.txt", {{"maxBytes", 20971521}}),
       "missing.txt: requested view is too large (> 20 MB)"},
      {"fs_read_bytes", arg("range.dat", {{"maxBytes", 0}}), "range.dat is too large (10 bytes > 0)"},
      {"fs_read_range", arg("missing", {{"offset", 0}, {"length", 1048577}}),
       "range of 1048577 bytes is too large (> 1048576)"},
      {"fs_read_range", arg("range.dat", {{"offset", 0}, {"length", -1}}),
       "invalid args `length` for command `fs_read_range`: invalid value: integer `-1`, expected u64"},
      {"fs_read_asset", arg("../x.js", {{"base64", false}}), "../x.js: not a prototype asset"},
      {"fs_read_dep", arg("model.obj"), "model.obj: not a model part type"},
      {"fs_sniff", arg("css"), "css is a directory"},
      {"fs_exists", arg("../../x"), "path outside project"},
  };
  for (auto& c : cases) {
    bool bytes = c.command == "fs_read_bytes" || c.command == "fs_read_range" || c.command == "fs_read_dep";
    auto r = bytes ? call_bytes(c.command, c.args) : call(c.command, c.args);
    EXPECT_FALSE(r["ok"]) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.value("error", ""), c.error) << c.command << " " << c.args.dump();
  }
}

TEST_F(FileCommands, LooseFilesAreReadableAndWritableOnlyByTheirOwnName) {
  fs::path folder = scratch.path() / "loose";
  spit(folder / "one.txt", "1");
  spit(folder / "two.txt", "2");
  state().add_loose(folder.string(), "one.txt");
  std::string f = folder.string();
  EXPECT_EQ(call("fs_read_text", {{"root", f}, {"path", "./one.txt"}})["value"], "1");
  EXPECT_EQ(call("fs_read_text", {{"root", f}, {"path", "two.txt"}})["error"], "project not open: " + f);
  EXPECT_TRUE(call("fs_write_text", {{"root", f}, {"path", "one.txt"}, {"content", "uno"}})["ok"]);
  EXPECT_EQ(slurp(folder / "one.txt"), "uno");
  EXPECT_EQ(call("fs_create_file", {{"root", f}, {"path", "one.txt"}, {"content", ""}})["error"],
            "project not open: " + f);
  EXPECT_EQ(call("fs_read_asset", {{"root", f}, {"path", "one.txt"}, {"base64", false}})["error"],
            "project not open: " + f);
  EXPECT_EQ(call("fs_trash", {{"root", f}, {"path", "one.txt"}})["error"], "project not open: " + f);
}

TEST_F(FileCommands, MediaIsServedOverLoopbackOnlyFromInsideTheProject) {
  fs::path r(root);
  std::string clip = "0123456789abcdef";
  spit(r / "media/clip.webm", clip);
  spit(r / "notes.txt", "text");
  spit(scratch.path() / "secret.webm", "outside");
  fs::create_directories(r / "dir.webm");
  fs::create_symlink(scratch.path() / "secret.webm", r / "away.webm");
  ASSERT_TRUE(open(root)["ok"]);
  auto arg = [&](const std::string& path) { return Json{{"root", root}, {"path", path}}; };

  auto answer = call("media_url", arg("media/clip.webm"));
  ASSERT_TRUE(answer["ok"]) << answer.dump();
  std::string url = answer["value"]["url"];
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  auto slash = url.find('/', 17);
  auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17, slash - 17)));
  auto got = testing::raw_http(port, "GET", url.substr(slash), "Range: bytes=4-7\r\n");
  EXPECT_EQ(got.status, 206);
  EXPECT_EQ(got.header("content-range"), "bytes 4-7/16");
  EXPECT_EQ(got.header("content-type"), "video/webm");
  EXPECT_EQ(got.body, "4567");

  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"../secret.webm", "path outside project"},
      {scratch.path().string() + "/secret.webm", "path outside project"},
      {"away.webm", "path outside project"},
      {"notes.txt", "notes.txt is not an audio or video file"},
      {"dir.webm", "dir.webm is a directory"},
  };
  for (const auto& c : cases) {
    auto refused = call("media_url", arg(c.path));
    EXPECT_FALSE(refused["ok"]) << c.path << " " << refused.dump();
    EXPECT_EQ(refused.value("error", ""), c.error) << c.path;
  }
  EXPECT_FALSE(call("media_url", arg("missing.webm"))["ok"]);
  EXPECT_EQ(call("media_url", {{"root", "/nowhere"}, {"path", "a.webm"}})["error"], "project not open: /nowhere");
}

// An automatic save names the text it last saw on disk: the file is compared and written
// in one step, and a file that changed or went meanwhile is left as it is.
TEST_F(FileCommands, ACheckedWriteLeavesAFileThatChangedOrWentAsItIs) {
  fs::path r(root);
  ASSERT_TRUE(open(root)["ok"]);
  spit(r / "doc.md", "base");
  struct Case {
    const char* what;
    std::optional<std::string> disk;  // what the file holds before the write; none: gone
    std::string content;
    Json answer;
    std::optional<std::string> after;  // what the file holds after; none: still gone
  } cases[] = {
      {"unchanged since the editor's last look", "base", "mine", {{"written", true}}, "mine"},
      {"already holding the text to save", "mine", "mine", {{"written", true}}, "mine"},
      {"changed by another program", "theirs", "mine", {{"written", false}, {"disk", "theirs"}}, "theirs"},
      {"deleted", std::nullopt, "mine", {{"written", false}, {"disk", nullptr}}, std::nullopt},
  };
  for (auto& c : cases) {
    std::error_code ec;
    fs::remove(r / "doc.md", ec);
    if (c.disk) spit(r / "doc.md", *c.disk);
    auto w = call("fs_write_text", {{"root", root}, {"path", "doc.md"}, {"content", c.content}, {"expected", "base"}});
    ASSERT_TRUE(w["ok"]) << c.what << " " << w.dump();
    EXPECT_EQ(w["value"], c.answer) << c.what;
    if (c.after) EXPECT_EQ(slurp(r / "doc.md"), *c.after) << c.what;
    else EXPECT_FALSE(fs::exists(r / "doc.md")) << c.what;
  }
  // A file that is there but is no text is a failure, never taken for a deleted one and written over.
  spit(r / "doc.md", std::string("bin\0ary", 7));
  auto binary = call("fs_write_text", {{"root", root}, {"path", "doc.md"}, {"content", "mine"}, {"expected", "base"}});
  EXPECT_FALSE(binary["ok"]) << binary.dump();
  EXPECT_EQ(slurp(r / "doc.md"), std::string("bin\0ary", 7));
  // The checks on the path are the plain write's.
  auto outside = call("fs_write_text", {{"root", root}, {"path", "../x"}, {"content", "x"}, {"expected", ""}});
  EXPECT_EQ(outside["error"], "path outside project") << outside.dump();
  EXPECT_FALSE(fs::exists(r.parent_path() / "x"));
}

TEST_F(FileCommands, WritesCreateRenameAndTrashInsideTheProject) {
  fs::path r(root);
  ASSERT_TRUE(open(root)["ok"]);
  auto& h = AppHarness::get();
  h.clear();

  EXPECT_TRUE(call("fs_write_text", {{"root", root}, {"path", "notes/new/a.md"}, {"content", "# a"}})["ok"]);
  EXPECT_EQ(slurp(r / "notes/new/a.md"), "# a");
  EXPECT_TRUE(call("fs_write_text", {{"root", root}, {"path", "a/../b.txt"}, {"content", "b"}})["ok"]);
  EXPECT_EQ(slurp(r / "b.txt"), "b");
  // The other window hears of the write with its origin. Under load the watcher's own
  // report of the first write may come in between, so the notice is looked for, not counted.
  const Json written{{"root", root}, {"paths", {"a/../b.txt"}}, {"origin", "main"}};
  EXPECT_TRUE(h.pump_until([&] {
    auto seen = changes("w2");
    return std::find(seen.begin(), seen.end(), written) != seen.end();
  }, 5)) << Json(changes("w2")).dump();

  spit(r / "ro.txt", "keep");
  fs::permissions(r / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  spit(r / "exec.sh", "#!/bin/sh\n");
  fs::permissions(r / "exec.sh", fs::perms(0755));
  EXPECT_TRUE(call("fs_write_text", {{"root", root}, {"path", "exec.sh"}, {"content", "#!/bin/sh\necho\n"}})["ok"]);
  EXPECT_EQ(fs::status(r / "exec.sh").permissions() & fs::perms::mask, fs::perms(0755));
  fs::create_symlink(r / "gone", r / "dangling");

  struct Case {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"fs_write_text", {{"path", "ro.txt"}, {"content", "x"}}, "cannot write ro.txt: the file is read-only"},
      {"fs_write_text", {{"path", ""}, {"content", "x"}}, "cannot write to the project root"},
      {"fs_write_text", {{"path", "."}, {"content", "x"}}, "cannot write to the project root"},
      {"fs_write_text", {{"path", "../x"}, {"content", "x"}}, "path outside project"},
      {"fs_write_text", {{"path", "/etc/x"}, {"content", "x"}}, "path outside project"},
      {"fs_write_text", {{"path", "notes"}, {"content", "x"}}, "notes is a directory"},
      {"fs_write_text", {{"path", "big.txt"}, {"content", std::string(5242881, 'a')}}, "big.txt is too large (> 5 MB)"},
      {"fs_create_file", {{"path", "b.txt"}, {"content", "x"}}, "b.txt already exists"},
      {"fs_create_file", {{"path", "dangling"}, {"content", "x"}}, "dangling already exists"},
      {"fs_create_dir", {{"path", ""}}, "operation not allowed on the project root"},
      {"fs_rename", {{"from", "a.txt"}, {"to", "b.txt"}}, ""},  // filled below: from is missing
      {"fs_rename", {{"from", "b.txt"}, {"to", ""}}, "operation not allowed on the project root"},
      {"fs_rename", {{"from", "b.txt"}, {"to", "../x"}}, "path outside project"},
      {"fs_rename", {{"from", "notes"}, {"to", "notes/old"}}, "cannot move a directory into itself"},
      {"fs_rename", {{"from", "b.txt"}, {"to", "exec.sh"}}, "exec.sh already exists"},
      {"fs_trash", {{"path", ""}}, "operation not allowed on the project root"},
  };
  for (auto& c : cases) {
    Json args = c.args;
    args["root"] = root;
    auto res = call(c.command, args);
    EXPECT_FALSE(res["ok"]) << c.command << " " << c.args.dump().substr(0, 80);
    if (c.error.empty()) EXPECT_TRUE(res["error"].get<std::string>().starts_with("cannot rename a.txt: ")) << res.dump();
    else EXPECT_EQ(res["error"], c.error) << c.command << " " << c.args.dump().substr(0, 80);
  }
  EXPECT_EQ(slurp(r / "ro.txt"), "keep");
  EXPECT_FALSE(fs::exists(r / "big.txt"));

  EXPECT_TRUE(call("fs_create_file", {{"root", root}, {"path", "made/new.txt"}, {"content", "n"}})["ok"]);
  EXPECT_EQ(slurp(r / "made/new.txt"), "n");
  // A creation has no size limit of its own: what a text save refuses, a new file takes whole.
  const std::string huge(5242881, 'a');
  EXPECT_TRUE(call("fs_create_file", {{"root", root}, {"path", "huge.txt"}, {"content", huge}})["ok"]);
  EXPECT_EQ(slurp(r / "huge.txt"), huge);
  EXPECT_TRUE(call("fs_create_dir", {{"root", root}, {"path", "x/y/z"}})["ok"]);
  EXPECT_TRUE(call("fs_create_dir", {{"root", root}, {"path", "x/y/z"}})["ok"]);
  EXPECT_TRUE(fs::is_directory(r / "x/y/z"));
  EXPECT_EQ(call("fs_rename", {{"root", root}, {"from", "b.txt"}, {"to", "./b.txt"}})["value"], nullptr);
  EXPECT_TRUE(call("fs_rename", {{"root", root}, {"from", "b.txt"}, {"to", "sub/new/c.txt"}})["ok"]);
  EXPECT_EQ(slurp(r / "sub/new/c.txt"), "b");
  EXPECT_FALSE(fs::exists(r / "b.txt"));

  // Into the desktop trash, where the desktop's own tools find it; then out of it again.
  fs::create_directories(r / "old/inner");
  spit(r / "old/inner/f.txt", "f");
  auto trashed = call("fs_trash", {{"root", root}, {"path", "old"}});
  ASSERT_TRUE(trashed["ok"]) << trashed.dump();
  EXPECT_EQ(trashed["value"], nullptr);
  EXPECT_FALSE(fs::exists(r / "old"));
  // The home trash of the freedesktop.org specification: the entry under files/ and its
  // record under info/ with the former location ("gio trash --list" needs gvfs, which is
  // not always running).
  const char* data_home = std::getenv("XDG_DATA_HOME");
  fs::path trash = data_home && *data_home ? fs::path(data_home) / "Trash"
                                           : fs::path(std::getenv("HOME")) / ".local/share/Trash";
  std::string found;
  std::error_code ec;
  for (auto& info : fs::directory_iterator(trash / "info", ec))
    if (slurp(info.path()).find("\nPath=" + (r / "old").string() + "\n") != std::string::npos)
      found = info.path().stem().string();
  ASSERT_FALSE(found.empty()) << "no trash record for " << (r / "old");
  EXPECT_EQ(slurp(trash / "files" / found / "inner/f.txt"), "f");
  EXPECT_NE(slurp(trash / "info" / (found + ".trashinfo")).find("DeletionDate="), std::string::npos);
  fs::remove_all(trash / "files" / found);
  fs::remove(trash / "info" / (found + ".trashinfo"));
  auto missing = call("fs_trash", {{"root", root}, {"path", "old"}});
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("cannot trash old: ")) << missing.dump();
}

TEST_F(FileCommands, EditorsAndTheSystemHandlerAreStartedWithTheResolvedPath) {
  fs::path r(root);
  spit(r / "doc.txt", "d");
  spit(r / "run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(r / "run.sh", fs::perms(0755));
  spit(r / "app.desktop", "[Desktop Entry]\nExec=sh\n");
  ASSERT_TRUE(open(root)["ok"]);

  fs::path bin = scratch.path() / "bin";
  fs::path log = scratch.path() / "launched.log";
  fs::create_directories(bin);
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  auto launched = [&](const std::string& want) {
    bool ok = AppHarness::get().pump_until([&] { return slurp(log).find(want) != std::string::npos; }, 5);
    return ok ? want : slurp(log);
  };
  auto edit = [&](const std::string& path, const Json& editor) {
    return call("open_in_editor", {{"root", root}, {"path", path}, {"editor", editor}});
  };

  // Nothing installed: "zed" cannot start, an unknown name is refused, a missing file is
  // reported as missing whatever the editor.
  EXPECT_EQ(edit("doc.txt", "zed")["error"], "could not launch editor zed");
  EXPECT_EQ(edit("doc.txt", "vim")["error"], "unsupported editor: vim");
  EXPECT_EQ(edit("gone.txt", "vim")["error"], "gone.txt does not exist");
  EXPECT_EQ(edit("../x", nullptr)["error"], "path outside project");
  EXPECT_EQ(call("open_in_editor", {{"root", "/nowhere"}, {"path", "a"}})["error"], "project not open: /nowhere");

  // Neither cursor nor code: the system handler opens the document.
  stub(bin, "xdg-open", log);
  EXPECT_EQ(edit("doc.txt", nullptr)["value"], nullptr);
  EXPECT_EQ(launched("xdg-open " + (r / "doc.txt").string()), "xdg-open " + (r / "doc.txt").string());

  // Documents the mend does not concern go to the system handler as the user asked: a web
  // page, a script without an execute bit, a file without an extension.
  for (const char* doc : {"page.html", "tool.py", "LICENSE"}) {
    spit(r / doc, "text\n");
    fs::remove(log);
    EXPECT_EQ(edit(doc, "system")["value"], nullptr) << doc;
    EXPECT_EQ(launched("xdg-open " + (r / doc).string()), "xdg-open " + (r / doc).string());
  }

  // Programs and desktop entries are shown in the file manager, never launched.
  fs::remove(log);
  EXPECT_EQ(edit("run.sh", "system")["value"], nullptr);
  EXPECT_EQ(edit("app.desktop", "system")["value"], nullptr);
  EXPECT_EQ(launched("xdg-open " + root + "\n"), "xdg-open " + root + "\n");
  EXPECT_EQ(slurp(log).find("run.sh"), std::string::npos) << slurp(log);
  EXPECT_EQ(slurp(log).find("app.desktop"), std::string::npos) << slurp(log);

  // With code installed, "auto" starts it; with cursor too, cursor comes first.
  stub(bin, "code", log);
  EXPECT_EQ(edit("doc.txt", nullptr)["value"], nullptr);
  EXPECT_EQ(launched("code " + (r / "doc.txt").string()), "code " + (r / "doc.txt").string());
  stub(bin, "cursor", log);
  EXPECT_EQ(edit("doc.txt", nullptr)["value"], nullptr);
  EXPECT_EQ(launched("cursor " + (r / "doc.txt").string()), "cursor " + (r / "doc.txt").string());

  // Revealing opens the folder that holds the entry; the project itself reveals its parent.
  fs::remove(log);
  EXPECT_EQ(call("reveal_in_finder", {{"root", root}, {"path", ""}})["value"], nullptr);
  EXPECT_EQ(launched("xdg-open " + scratch.path().string() + "\n"), "xdg-open " + scratch.path().string() + "\n");
  EXPECT_EQ(call("reveal_in_finder", {{"root", root}, {"path", "gone"}})["error"], "gone does not exist");
}

// A one-sheet xlsx with the given sheetData rows, written with libzip.
void write_xlsx(const fs::path& file, const std::string& rows) {
  const std::pair<std::string, std::string> parts[] = {
      {"xl/workbook.xml",
       R"(<workbook xmlns:r="r"><sheets><sheet name="Only" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"}};
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (auto& [name, body] : parts) {
    void* copy = std::malloc(body.size());
    std::memcpy(copy, body.data(), body.size());
    ASSERT_GE(zip_file_add(z, name.c_str(), zip_source_buffer(z, copy, body.size(), 1), 0), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

class SheetCommands : public FileCommands {
 protected:
  void SetUp() override {
    FileCommands::SetUp();
    // The test binary is not the application: workers are the real executable.
    sheet_worker::set_executable_for_tests(KIVO_DESKTOP_BIN);
  }
  void TearDown() override {
    sheet_worker::set_executable_for_tests(KIVO_DESKTOP_BIN);
    FileCommands::TearDown();
  }
  Json arg(const std::string& path, Json extra = Json::object()) {
    extra["root"] = root;
    extra["path"] = path;
    return extra;
  }
};

TEST_F(SheetCommands, ReadsPagesThroughTheWorker) {
  std::string rows;
  for (int r = 1; r <= 30; ++r) rows += fmt::format(R"(<row r="{0}"><c r="A{0}"><v>{0}</v></c><c r="C{0}" t="inlineStr"><is><t>c{0}</t></is></c></row>)", r);
  write_xlsx(fs::path(root) / "book.xlsx", rows);
  ASSERT_TRUE(open(root)["ok"]);
  auto page = call("fs_read_sheet", arg("book.xlsx", {{"startRow", 5}, {"maxRows", 2}, {"maxCols", 0},
                                                       {"sheet", nullptr}, {"requestId", nullptr}}));
  ASSERT_TRUE(page["ok"]) << page.dump();
  EXPECT_EQ(page["value"],
            Json::parse(R"({"sheets":["Only"],"sheet":"Only","startRow":5,"rows":[["6"],["7"]],"totalRows":30,"totalCols":3,"hasMore":true})"));
  auto whole = call("fs_read_sheet", arg("book.xlsx"));
  ASSERT_TRUE(whole["ok"]) << whole.dump();
  EXPECT_EQ(whole["value"]["rows"].size(), 30u);
  EXPECT_EQ(whole["value"]["rows"][29], (Json{"30", "", "c30"}));
  EXPECT_EQ(whole["value"]["hasMore"], false);

  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {arg("book.xlsx", {{"sheet", "only"}}), "book.xlsx has no sheet named \"only\""},
      {arg("missing.xlsx"), "cannot read missing.xlsx: No such file or directory (os error 2)"},
      {arg("../x.xlsx"), "path outside project"},
      {{{"root", "/nowhere"}, {"path", "a.xlsx"}}, "project not open: /nowhere"},
  };
  for (auto& c : cases) {
    auto r = call("fs_read_sheet", c.args);
    EXPECT_FALSE(r["ok"]) << c.args.dump();
    EXPECT_EQ(r.value("error", ""), c.error) << c.args.dump() << " " << r.dump();
  }
  EXPECT_EQ(call("sheet_cancel", {{"requestId", "unknown"}})["value"], nullptr);
}

// A workbook saved by a program that never calculates holds formulas without results: such
// a cell reads empty in the page, never as its formula text.
TEST_F(SheetCommands, AFormulaWithoutAStoredResultReadsEmpty) {
  write_xlsx(fs::path(root) / "sums.xlsx",
             R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c><c r="C1"><f>SUM(A1:B1)</f></c></row>)"
             R"(<row r="2"><c r="A2"><f>A1*2</f></c><c r="B2"><f>B1*2</f><v>4</v></c></row>)");
  ASSERT_TRUE(open(root)["ok"]);
  auto page = call("fs_read_sheet", arg("sums.xlsx"));
  ASSERT_TRUE(page["ok"]) << page.dump();
  EXPECT_EQ(page["value"],
            Json::parse(R"({"sheets":["Only"],"sheet":"Only","startRow":0,"rows":[["1","2"],["","4"]],"totalRows":2,"totalCols":2,"hasMore":false})"));
}

TEST_F(SheetCommands, TwoSlotsAndCancellingAWaitingRead) {
  write_xlsx(fs::path(root) / "book.xlsx", "");
  auto hang = scratch.path() / "hang";
  auto started = scratch.path() / "started";
  // Each worker notes that it started, then hangs.
  spit(hang, "#!/bin/sh\necho x >> '" + started.string() + "'\nexec sleep 100\n");
  fs::permissions(hang, fs::perms::owner_all);
  sheet_worker::set_executable_for_tests(hang);
  ASSERT_TRUE(open(root)["ok"]);
  auto& h = AppHarness::get();
  auto start = [&](const char* id) {
    h.app().window("main")->eval(fmt::format("window.__callBytes('sheet-{0}', 'fs_read_sheet', {1})", id,
                                             arg("book.xlsx", {{"requestId", id}}).dump()));
  };
  start("a");
  start("b");
  settle(500);
  start("c");
  settle(400);
  auto answered = [&](const std::string& tag) -> std::optional<Json> {
    for (auto& r : h.reports())
      if (r.value("call", "") == tag) return r;
    return std::nullopt;
  };
  EXPECT_FALSE(answered("sheet-a") || answered("sheet-b") || answered("sheet-c"));
  auto workers = [&] { return fs::exists(started) ? kivo::testing::slurp(started).size() / 2 : 0u; };
  ASSERT_TRUE(h.pump_until([&] { return workers() == 2u; }));
  // The first two hold the slots and the third waits; cancelling it is honoured when a slot
  // is granted to it: until then it waits, as it would have without the cancel.
  EXPECT_EQ(call("sheet_cancel", {{"requestId", "c"}})["value"], nullptr);
  settle(300);
  EXPECT_FALSE(answered("sheet-a") || answered("sheet-b") || answered("sheet-c"));
  EXPECT_EQ(sheet_worker::slots().waiting(), 1u);
  // A cancel from another window names another key and touches nothing.
  call("sheet_cancel", {{"requestId", "a"}}, "w2");
  settle(300);
  EXPECT_FALSE(answered("sheet-a"));
  // The first read ends with the worker wait's message; its slot goes to the third, which
  // ends as cancelled without starting a worker.
  call("sheet_cancel", {{"requestId", "a"}});
  h.pump_until([&] { return answered("sheet-a") && answered("sheet-c"); });
  auto c = answered("sheet-c");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->value("error", ""), "cancelled");
  EXPECT_FALSE(answered("sheet-b"));
  call("sheet_cancel", {{"requestId", "b"}});
  h.pump_until([&] { return answered("sheet-b").has_value(); });
  for (const char* tag : {"sheet-a", "sheet-b"}) {
    auto r = answered(tag);
    ASSERT_TRUE(r) << tag;
    EXPECT_EQ(r->value("error", ""), "book.xlsx: too large or malformed to preview \u2014 open it in its app");
  }
  settle(200);
  EXPECT_EQ(workers(), 2u) << "a worker started for the cancelled read";
}

// Reads waiting for one of the two workers hold no thread of the blocking pool, so workers
// that hang keep no other file work waiting: a text read answers while all of them still
// wait, and the waiting reads are granted in the order they came.
TEST_F(SheetCommands, HungWorkersDoNotDelayAnUnrelatedRead) {
  write_xlsx(fs::path(root) / "book.xlsx", "");
  spit(fs::path(root) / "notes.txt", "hello");
  auto hang = scratch.path() / "hang";
  auto started = scratch.path() / "started";
  // Each worker notes that it started, then hangs.
  spit(hang, "#!/bin/sh\necho x >> '" + started.string() + "'\nexec sleep 100\n");
  fs::permissions(hang, fs::perms::owner_all);
  sheet_worker::set_executable_for_tests(hang);
  ASSERT_TRUE(open(root)["ok"]);
  auto& h = AppHarness::get();
  auto workers = [&] { return fs::exists(started) ? kivo::testing::slurp(started).size() / 2 : 0u; };
  // More than the blocking pool has threads; each started once the one before is placed, so
  // that their order is known.
  constexpr int kReads = 18;
  for (int i = 0; i < kReads; ++i) {
    h.app().window("main")->eval(fmt::format("window.__callBytes('hung-{0}', 'fs_read_sheet', {1})", i,
                                             arg("book.xlsx", {{"requestId", fmt::format("h{}", i)}}).dump()));
    if (i < 2) ASSERT_TRUE(h.pump_until([&] { return workers() == static_cast<std::size_t>(i + 1); })) << i;
    else ASSERT_TRUE(h.pump_until([&] { return sheet_worker::slots().waiting() == static_cast<std::size_t>(i - 1); }));
  }
  auto answered = [&](const std::string& tag) -> std::optional<Json> {
    for (auto& r : h.reports())
      if (r.value("call", "") == tag) return r;
    return std::nullopt;
  };
  EXPECT_EQ(sheet_worker::slots().waiting(), static_cast<std::size_t>(kReads - 2));

  auto text = call("fs_read_text", arg("notes.txt"));
  ASSERT_TRUE(text["ok"]) << text.dump();
  EXPECT_EQ(text["value"], "hello");
  auto thumb = call_bytes("fs_thumbnail", arg("notes.txt", {{"maxPx", 256}}));
  EXPECT_TRUE(thumb["ok"]) << thumb.dump();
  int early = 0;
  for (int i = 0; i < kReads; ++i) early += answered(fmt::format("hung-{}", i)).has_value();
  EXPECT_EQ(early, 0) << "the unrelated reads waited for the hung workers";

  // Ending the first two hands their slots to the next two in arrival order.
  call("sheet_cancel", {{"requestId", "h0"}});
  call("sheet_cancel", {{"requestId", "h1"}});
  h.pump_until([&] { return answered("hung-0") && answered("hung-1"); });
  h.pump_until([&] { return workers() == 4u; });
  EXPECT_EQ(workers(), 4u);
  EXPECT_EQ(sheet_worker::slots().waiting(), static_cast<std::size_t>(kReads - 4));
  // The waiting ones, cancelled, keep waiting for their slots; once the two running end
  // (with the worker wait's message), each is granted a slot in turn and ends as cancelled
  // without a worker.
  for (int i = 4; i < kReads; ++i) call("sheet_cancel", {{"requestId", fmt::format("h{}", i)}});
  auto all_from = [&](int first) {
    for (int i = first; i < kReads; ++i)
      if (!answered(fmt::format("hung-{}", i))) return false;
    return true;
  };
  settle(300);
  for (int i = 2; i < kReads; ++i) EXPECT_FALSE(answered(fmt::format("hung-{}", i))) << i;
  EXPECT_EQ(sheet_worker::slots().waiting(), static_cast<std::size_t>(kReads - 4));
  call("sheet_cancel", {{"requestId", "h2"}});
  call("sheet_cancel", {{"requestId", "h3"}});
  h.pump_until([&] { return all_from(0); });
  EXPECT_TRUE(all_from(0));
  for (int i = 4; i < kReads; ++i) {
    auto r = answered(fmt::format("hung-{}", i));
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->value("error", ""), "cancelled") << i;
  }
  EXPECT_EQ(sheet_worker::slots().waiting(), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(answered(fmt::format("hung-{}", i))->value("error", ""), "book.xlsx: too large or malformed to preview \u2014 open it in its app") << i;
  EXPECT_EQ(workers(), 4u);
}

// A cancel that lands just before the waiting read is granted its slot still ends the read
// as cancelled, and no worker starts for it.
TEST_F(SheetCommands, AReadCancelledAsItsSlotFreesEndsCancelled) {
  write_xlsx(fs::path(root) / "book.xlsx", "");
  auto hang = scratch.path() / "hang";
  auto started = scratch.path() / "started";
  spit(hang, "#!/bin/sh\necho x >> '" + started.string() + "'\nexec sleep 100\n");
  fs::permissions(hang, fs::perms::owner_all);
  sheet_worker::set_executable_for_tests(hang);
  ASSERT_TRUE(open(root)["ok"]);
  auto& h = AppHarness::get();
  // The test holds both slots itself, so it frees one at the moment it chooses.
  std::mutex mutex;
  std::vector<runtime::Slots::Permit> held;
  for (int i = 0; i < 2; ++i)
    sheet_worker::slots().acquire([&](runtime::Slots::Permit p) {
      std::lock_guard lock(mutex);
      held.push_back(std::move(p));
    });
  auto held_count = [&] {
    std::lock_guard lock(mutex);
    return held.size();
  };
  ASSERT_TRUE(h.pump_until([&] { return held_count() == 2u; }));
  h.app().window("main")->eval(fmt::format("window.__callBytes('sheet-d', 'fs_read_sheet', {})",
                                           arg("book.xlsx", {{"requestId", "d"}}).dump()));
  ASSERT_TRUE(h.pump_until([&] { return sheet_worker::slots().waiting() == 1u; }));
  // The flag is set and the slot freed at once.
  ASSERT_TRUE(sheet_worker::cancel("main:d"));
  {
    std::lock_guard lock(mutex);
    held.pop_back();
  }
  auto answered = [&]() -> std::optional<Json> {
    for (auto& r : h.reports())
      if (r.value("call", "") == "sheet-d") return r;
    return std::nullopt;
  };
  ASSERT_TRUE(h.pump_until([&] { return answered().has_value(); }));
  EXPECT_EQ(answered()->value("error", ""), "cancelled");
  settle(200);
  EXPECT_FALSE(fs::exists(started)) << "a worker started for a cancelled read";
  // The read gave its slot back: the slot the test freed is free again.
  auto again = std::make_shared<std::atomic<bool>>(false);
  sheet_worker::slots().acquire([again](runtime::Slots::Permit) { *again = true; });
  EXPECT_TRUE(h.pump_until([&] { return again->load(); }));
  std::lock_guard lock(mutex);
  held.clear();
}

TEST_F(SheetCommands, ThumbnailsComeFromTheCache) {
  env.set("XDG_CACHE_HOME", (scratch.path() / "cache").string());
  fs::path r(root);
  spit(r / "notes.txt", "hello");
  spit(r / "pic.png", "not really a png");
  ASSERT_TRUE(open(root)["ok"]);
  auto none = call_bytes("fs_thumbnail", arg("notes.txt", {{"maxPx", 256}}));
  ASSERT_TRUE(none["ok"]) << none.dump();
  EXPECT_EQ(text_of(none), "");
  auto missing = call_bytes("fs_thumbnail", arg("pic.png", {{"maxPx", 300}}));
  ASSERT_TRUE(missing["ok"]) << missing.dump();
  EXPECT_EQ(text_of(missing), "");

  // A cached thumbnail of the 512 class is answered for any size up to 512.
  auto file = fs::canonical(r / "pic.png");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  auto mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  auto key = thumbnail::key(file, mtime, static_cast<std::uint64_t>(st.st_size), 512);
  auto cache = scratch.path() / "cache" / AppHarness::get().app().context().identifier / "thumbnails";
  std::string png("\x89PNG\r\n\x1a\n-thumb", 14);
  spit(cache / (key + ".png"), png);
  auto hit = call_bytes("fs_thumbnail", arg("pic.png", {{"maxPx", 300}}));
  ASSERT_TRUE(hit["ok"]) << hit.dump();
  EXPECT_EQ(text_of(hit), png);
  EXPECT_EQ(text_of(call_bytes("fs_thumbnail", arg("pic.png", {{"maxPx", 256}}))), "");

  auto no_size = call_bytes("fs_thumbnail", arg("pic.png"));
  EXPECT_FALSE(no_size["ok"]);
  EXPECT_EQ(no_size.value("error", ""), "invalid args `maxPx` for command `fs_thumbnail`: command fs_thumbnail missing required key maxPx");
  EXPECT_EQ(call_bytes("fs_thumbnail", arg("../x.png", {{"maxPx", 1}})).value("error", ""), "path outside project");
}

}  // namespace
}  // namespace kivo::core_cmds
