#include "files/watcher/watcher.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <mutex>
#include <thread>

#include "../support/temp_dir.hpp"
#include "files/fsops.hpp"
#include "files/mutate.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kivo::testing::spit;
using kivo::testing::TempDir;
namespace watcher = kivo::watcher;

namespace {

// Collects what the watcher publishes, with a way to wait for it on a timer.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<watcher::FsChanged> changes;
  int git = 0;
  int layout = 0;

  watcher::Sinks sinks() {
    return watcher::Sinks{
        [this](const watcher::FsChanged& c) {
          std::lock_guard l(mu);
          changes.push_back(c);
          cv.notify_all();
        },
        [this] {
          std::lock_guard l(mu);
          ++git;
          cv.notify_all();
        },
        [this] {
          std::lock_guard l(mu);
          ++layout;
        }};
  }
  template <typename Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock l(mu);
    return cv.wait_for(l, limit, [&] { return pred(); });
  }
  bool saw_path(const std::string& p) {
    for (auto& c : changes)
      for (auto& x : c.paths)
        if (x == p) return true;
    return false;
  }
  void clear() {
    std::lock_guard l(mu);
    changes.clear();
    git = 0;
    layout = 0;
  }
};

bool wait_registered(const watcher::ProjectWatcher& w) {
  for (int i = 0; i < 500 && !w.registered(); ++i) std::this_thread::sleep_for(10ms);
  return w.registered();
}

class LiveRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "repo";
    fs::create_directories(root);
    ASSERT_EQ(kivo::testing::git(root, "init -q -b main").exit_code, 0);
    spit(root / ".gitignore", "dist/\n*.log\n");
    spit(root / "notes.md", "hello");
    ASSERT_EQ(kivo::testing::git(root, "add -A && git commit -qm init").exit_code, 0);
    own = std::make_shared<watcher::OwnWrites>();
    auto started = watcher::start(root, root.string(), own, rec.sinks());
    ASSERT_TRUE(started) << started.error();
    w = *started;
    ASSERT_TRUE(wait_registered(*w));
  }
  TempDir tmp;
  fs::path root;
  Recorder rec;
  std::shared_ptr<watcher::OwnWrites> own;
  std::shared_ptr<watcher::ProjectWatcher> w;
};

}  // namespace

TEST_F(LiveRepo, TouchIsReported) {
  ASSERT_EQ(kivo::testing::shell("touch " + kivo::testing::q(root / "x")).exit_code, 0);
  ASSERT_TRUE(rec.wait([&] { return rec.saw_path("x"); })) << "no fs:changed for x";
  std::lock_guard l(rec.mu);
  const auto& c = rec.changes.front();
  EXPECT_EQ(c.root, root.string());
  EXPECT_EQ(c.paths, std::vector<std::string>{"x"});
  EXPECT_EQ(watcher::to_json(c), "{\"root\":\"" + root.string() + "\",\"paths\":[\"x\"]}");
}

TEST_F(LiveRepo, CommitAnnouncesGitChanged) {
  spit(root / "a.txt", "a");
  ASSERT_EQ(kivo::testing::git(root, "add a.txt && git commit -qm a").exit_code, 0);
  EXPECT_TRUE(rec.wait([&] { return rec.git > 0; }));
}

TEST_F(LiveRepo, OwnWriteIsNotEchoedButAnotherProgramsIs) {
  auto written = kivo::fsops::write_text(root, "notes.md", "saved by the app");
  ASSERT_TRUE(written) << written.error();
  own->record(*written);
  // Something else to wait for, so the test knows the batch with the save has passed.
  std::this_thread::sleep_for(50ms);
  spit(root / "marker", "m");
  ASSERT_TRUE(rec.wait([&] { return rec.saw_path("marker"); }));
  {
    std::lock_guard l(rec.mu);
    EXPECT_FALSE(rec.saw_path("notes.md"));
    for (auto& c : rec.changes)
      for (auto& p : c.ignored) EXPECT_EQ(p.find(".kivotmp-"), std::string::npos) << p;
  }
  spit(root / "notes.md", "changed by another program, longer");
  EXPECT_TRUE(rec.wait([&] { return rec.saw_path("notes.md"); }));
}

// A save of ours whose writing thread records it only after the notice's batch is due is not
// told; another program's change made while one of our saves runs, which then fails, is.
TEST_F(LiveRepo, ASlowSaveIsOursAndAChangeDuringAFailedSaveIsNot) {
  {
    auto writing = own->writing(root / "notes.md");
    auto written = kivo::fsops::write_text(root, "notes.md", "saved slowly by the app");
    ASSERT_TRUE(written) << written.error();
    std::this_thread::sleep_for(watcher::kDebounce * 3);
    own->record(*written);
  }
  std::this_thread::sleep_for(300ms);
  spit(root / "marker", "m");
  ASSERT_TRUE(rec.wait([&] { return rec.saw_path("marker"); }));
  {
    std::lock_guard l(rec.mu);
    EXPECT_FALSE(rec.saw_path("notes.md"));
  }
  rec.clear();
  {
    auto writing = own->writing(root / "notes.md");
    spit(root / "notes.md", "changed by another program while the app saves");
    std::this_thread::sleep_for(watcher::kDebounce * 3);
    // The save fails: nothing is recorded.
  }
  EXPECT_TRUE(rec.wait([&] { return rec.saw_path("notes.md"); }));
}

TEST_F(LiveRepo, IgnoredAndSkippedFolders) {
  fs::create_directories(root / "dist");
  fs::create_directories(root / "node_modules/pkg");
  spit(root / "debug.log", "x");
  ASSERT_TRUE(rec.wait([&] {
    for (auto& c : rec.changes)
      for (auto& p : c.ignored)
        if (p == "debug.log") return true;
    return false;
  }));
  // Folders that are never walked are not watched, so nothing below them is reported.
  std::this_thread::sleep_for(300ms);
  spit(root / "node_modules/pkg/index.js", "x");
  spit(root / "after", "x");
  ASSERT_TRUE(rec.wait([&] { return rec.saw_path("after"); }));
  std::lock_guard l(rec.mu);
  bool node_modules_seen = false;
  for (auto& c : rec.changes) {
    for (auto& p : c.paths) EXPECT_EQ(p.find("node_modules"), std::string::npos) << p;
    for (auto& p : c.ignored) {
      EXPECT_NE(p, "node_modules/pkg/index.js");
      if (p == "node_modules") node_modules_seen = true;
    }
  }
  EXPECT_TRUE(node_modules_seen);
}

TEST_F(LiveRepo, NewFolderContentsAreReported) {
  // Files written into a folder right after it appears, before its watch is in place.
  ASSERT_EQ(kivo::testing::shell("mkdir -p " + kivo::testing::q(root / "pkg/sub") + " && touch " +
                              kivo::testing::q(root / "pkg/sub/early.c"))
                .exit_code,
            0);
  ASSERT_TRUE(rec.wait([&] { return rec.saw_path("pkg/sub/early.c"); }));
  EXPECT_GT(rec.layout, 0);
  rec.clear();
  spit(root / "pkg/sub/late.c", "x");
  EXPECT_TRUE(rec.wait([&] { return rec.saw_path("pkg/sub/late.c"); }));
}

TEST_F(LiveRepo, DroppingTheHandleStopsIt) {
  w.reset();
  spit(root / "y", "x");
  std::this_thread::sleep_for(400ms);
  std::lock_guard l(rec.mu);
  EXPECT_FALSE(rec.saw_path("y"));
}

// A folder renamed while its files are watched: what happens inside it afterwards is told
// under the new name, whether the rename comes right after the project is opened (while its
// folders are still being registered) or once everything is watched.
TEST(Watcher, ChangesInsideARenamedFolderAreToldUnderItsNewName) {
  for (bool settled : {true, false}) {
    SCOPED_TRACE(settled ? "after registration" : "during registration");
    TempDir tmp;
    auto root = tmp.path() / "moving";
    fs::create_directories(root / "plans");
    for (int i = 0; i < 50; ++i) fs::create_directories(root / fmt::format("other{}/deep", i));
    spit(root / "plans/a.canvas", "{}");
    Recorder rec;
    auto started = watcher::start(root, root.string(), std::make_shared<watcher::OwnWrites>(), rec.sinks());
    ASSERT_TRUE(started) << started.error();
    auto w = *started;
    if (settled) ASSERT_TRUE(wait_registered(*w));
    fs::rename(root / "plans", root / "ideas");
    // Made before the root's own watch is in place, the rename itself may go untold.
    if (settled) ASSERT_TRUE(rec.wait([&] { return rec.saw_path("ideas"); }));
    ASSERT_TRUE(wait_registered(*w));
    std::this_thread::sleep_for(300ms);
    rec.clear();
    fs::rename(root / "ideas/a.canvas", root / "ideas/b.canvas");
    ASSERT_TRUE(rec.wait([&] { return rec.saw_path("ideas/a.canvas") && rec.saw_path("ideas/b.canvas"); }));
    std::this_thread::sleep_for(300ms);
    rec.clear();
    fs::remove(root / "ideas/b.canvas");
    EXPECT_TRUE(rec.wait([&] { return rec.saw_path("ideas/b.canvas"); })) << "the delete is told";
    {
      std::lock_guard l(rec.mu);
      for (auto& c : rec.changes)
        for (auto& p : c.paths) EXPECT_EQ(p.rfind("plans", 0), std::string::npos) << p;
    }
  }
}

// The batch rules, fed directly with the events a notifier would deliver.
TEST(BatchHandler, Rules) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / ".gitignore", "dist/\n");
  fs::create_directories(root / ".git/refs/heads");
  fs::create_directories(root / "pkg/sub");
  spit(root / "src/a.c", "a");
  using K = watcher::EventKind;
  auto ev = [&](std::vector<std::string> rels, K kind = K::ModifyData, bool rescan = false) {
    watcher::Event e{kind, {}, rescan};
    for (auto& r : rels) e.paths.push_back(r.empty() ? root : root / r);
    return e;
  };
  struct Case {
    const char* name;
    std::vector<watcher::Event> events;
    int git;
    int layout;
    std::optional<std::string> json;  // nullopt: nothing published
  } cases[] = {
      {"index only", {ev({".git/index"})}, 1, 0, std::nullopt},
      {"index lock", {ev({".git/index.lock"})}, 0, 0, std::nullopt},
      {"ref", {ev({".git/refs/heads/main"})}, 1, 0, std::nullopt},
      {"packed-refs", {ev({".git/packed-refs"})}, 1, 0, std::nullopt},
      {"module HEAD", {ev({".git/modules/lib/HEAD"})}, 1, 0, std::nullopt},
      {"worktree HEAD", {ev({".git/worktrees/wt/HEAD"})}, 1, 0, std::nullopt},
      {"logs", {ev({".git/logs/HEAD", ".git/objects/ab/cd", ".git/HEAD/x"})}, 0, 0, std::nullopt},
      {"nested repo", {ev({"vendor/lib/.git/HEAD"})}, 1, 0, std::nullopt},
      {"file", {ev({"src/a.c", "src/a.c"})}, 0, 0, R"("paths":["src/a.c"]})"},
      {"ignored", {ev({"dist"}, K::CreateFolder), ev({"dist/app.js"})}, 0, 0, R"("paths":[],"ignored":["dist"]})"},
      {"temp", {ev({".notes.md.kivotmp-a1"}, K::CreateFile)}, 0, 0, std::nullopt},
      {"overflow", {ev({}, K::Other, true)}, 1, 1, R"("paths":[],"rescan":true})"},
      {"overflow in node_modules", {ev({"node_modules/x"}, K::Other, true)}, 1, 1, std::nullopt},
      {"new folder", {ev({"pkg/sub"}, K::CreateFolder)}, 0, 1, R"("paths":["pkg/sub"]})"},
      {"gitmodules", {ev({".gitmodules"})}, 0, 1, R"("paths":[".gitmodules"]})"},
      {"root itself", {ev({""}, K::ModifyMeta)}, 0, 0, std::nullopt},
      {"outside", {watcher::Event{K::ModifyData, {tmp / "elsewhere"}, false}}, 0, 0, std::nullopt},
  };
  for (auto& c : cases) {
    Recorder rec;
    watcher::BatchHandler h(root, "R", {}, std::make_shared<watcher::OwnWrites>(), rec.sinks());
    h.handle_events(c.events);
    EXPECT_EQ(rec.git, c.git) << c.name;
    EXPECT_EQ(rec.layout, c.layout) << c.name;
    if (!c.json) {
      EXPECT_TRUE(rec.changes.empty()) << c.name << ": " << watcher::to_json(rec.changes.front());
    } else {
      ASSERT_EQ(rec.changes.size(), 1u) << c.name;
      EXPECT_EQ(watcher::to_json(rec.changes[0]), "{\"root\":\"R\"," + *c.json) << c.name;
    }
  }
}

// Below a repository metadata folder outside the project, only the names that tell the
// repository state count; a component that is not valid UTF-8 is left out of the test.
TEST(BatchHandler, OutsideMetadataFolders) {
  TempDir tmp;
  fs::path root = tmp / "wt", meta = tmp / "main.git";
  fs::create_directories(root);
  fs::create_directories(meta / "refs/heads");
  struct Case {
    const char* name;
    std::string below;  // the changed path below the metadata folder
    bool git;
  } cases[] = {
      {"HEAD", "HEAD", true},
      {"a branch", "refs/heads/side", true},
      {"the worktree's own HEAD", "worktrees/wt/HEAD", true},
      {"a lock", "refs/heads/side.lock", false},
      {"objects", "objects/ab/cdef", false},
      {"a component not valid UTF-8 before HEAD", "\xff\xfe/HEAD", true},
      {"a component not valid UTF-8 after HEAD", "HEAD/\xc3", true},
      {"a component not valid UTF-8 after refs", "refs/heads/\xe2\x82", true},
      {"a valid replacement character is a name like any", "\xef\xbf\xbd/HEAD", false},
  };
  for (const auto& c : cases) {
    Recorder rec;
    watcher::BatchHandler h(root, "R", {meta}, nullptr, rec.sinks());
    h.handle_events({watcher::Event{watcher::EventKind::ModifyData, {meta / c.below}, false}});
    EXPECT_EQ(rec.git, c.git ? 1 : 0) << c.name;
    EXPECT_TRUE(rec.changes.empty()) << c.name << ": a path outside the project is not told";
  }
}

TEST(BatchHandler, IgnoredListIsCappedAndGitignoreEditsApplyAtOnce) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / ".gitignore", "*.log\n");
  Recorder rec;
  watcher::BatchHandler h(root, "R", {}, nullptr, rec.sinks());
  std::vector<watcher::Event> evs;
  for (int i = 0; i < 300; ++i) evs.push_back({watcher::EventKind::ModifyData, {root / fmt::format("f{:03}.log", i)}, false});
  h.handle_events(evs);
  ASSERT_EQ(rec.changes.size(), 1u);
  EXPECT_EQ(rec.changes[0].ignored.size(), watcher::kIgnoredCap);
  EXPECT_EQ(rec.changes[0].ignored.back(), "f255.log");

  // The rules changed in the same batch decide that batch.
  h.handle_events({{watcher::EventKind::ModifyData, {root / "a.log"}, false}});  // fills the cache
  spit(root / ".gitignore", "");
  rec.changes.clear();
  h.handle_events({{watcher::EventKind::ModifyData, {root / ".gitignore", root / "a.log"}, false}});
  ASSERT_EQ(rec.changes.size(), 1u);
  EXPECT_EQ(rec.changes[0].paths, (std::vector<std::string>{".gitignore", "a.log"}));
}

TEST(OwnWrites, Records) {
  TempDir tmp;
  watcher::OwnWrites own;
  own.record(tmp / "missing");
  EXPECT_FALSE(own.is_own(tmp / "missing"));
  spit(tmp / "a", "one");
  own.record(tmp / "a");
  EXPECT_TRUE(own.is_own(tmp / "a"));
  EXPECT_TRUE(own.is_own(tmp.path() / "." / "a"));  // same components
  EXPECT_TRUE(own.is_own(fs::path(tmp.path().string() + "//a")));
  spit(tmp / "a", "longer");
  EXPECT_FALSE(own.is_own(tmp / "a"));
  // The record went with the mismatch.
  EXPECT_FALSE(own.is_own(tmp / "a"));
}

// A write in progress is only marked: whether a change is ours is told by the record alone.
TEST(OwnWrites, AWriteInProgressIsMarkedUntilItsTokenGoes) {
  TempDir tmp;
  watcher::OwnWrites own;
  {
    auto writing = own.writing(tmp / "sub" / "a");
    auto again = own.writing(tmp.path() / "sub" / "." / "a");  // the same file, twice at once
    spit(tmp / "sub" / "a", "one");
    EXPECT_TRUE(own.being_written(tmp / "sub" / "a"));
    EXPECT_FALSE(own.being_written(tmp / "sub" / "b"));
    EXPECT_FALSE(own.is_own(tmp / "sub" / "a")) << "not recorded yet";
    { auto moved = std::move(again); }
    EXPECT_TRUE(own.being_written(tmp / "sub" / "a")) << "the first write still runs";
    own.record(tmp / "sub" / "a");
    EXPECT_TRUE(own.is_own(tmp / "sub" / "a"));
  }
  EXPECT_FALSE(own.being_written(tmp / "sub" / "a"));
  EXPECT_TRUE(own.is_own(tmp / "sub" / "a"));
}

// A file we are writing is left out of the batch and handed back, to be judged once the
// write has ended: as ours when the record matches, else as a change.
TEST(BatchHandler, AFileBeingWrittenIsJudgedWhenTheWriteEnds) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / "a.txt", "old");
  spit(root / "b.txt", "b");
  auto own = std::make_shared<watcher::OwnWrites>();
  Recorder rec;
  watcher::BatchHandler h(root, "R", {}, own, rec.sinks());
  auto notice = [&](std::vector<fs::path> paths) {
    return h.handle_events({watcher::Event{watcher::EventKind::ModifyData, std::move(paths), false}});
  };
  struct Case {
    const char* name;
    bool recorded;           // the write ended with a record
    const char* afterwards;  // another program's text after the write, or none
    bool reported;
  } cases[] = {
      {"our save", true, nullptr, false},
      {"our save, then another program's change", true, "changed by another program", true},
      {"a failed save while another program changed it", false, "changed meanwhile", true},
  };
  for (const auto& c : cases) {
    rec.clear();
    std::vector<fs::path> held;
    {
      auto writing = own->writing(root / "a.txt");
      spit(root / "a.txt", std::string("saved: ") + c.name);
      held = notice({root / "a.txt", root / "b.txt"});
      if (c.recorded) own->record(root / "a.txt");
    }
    EXPECT_EQ(held, std::vector<fs::path>{root / "a.txt"}) << c.name;
    ASSERT_EQ(rec.changes.size(), 1u) << c.name;
    EXPECT_EQ(rec.changes[0].paths, std::vector<std::string>{"b.txt"}) << c.name << ": the rest goes out at once";
    if (c.afterwards) spit(root / "a.txt", c.afterwards);
    rec.clear();
    EXPECT_TRUE(notice(held).empty()) << c.name;
    EXPECT_EQ(rec.saw_path("a.txt"), c.reported) << c.name;
  }
}

TEST(Watcher, LinkedWorktreeMetadataOutsideTheProject) {
  TempDir tmp;
  fs::path main = tmp / "main", wt = tmp / "wt";
  fs::create_directories(main);
  ASSERT_EQ(kivo::testing::git(main, "init -q -b main && git commit -q --allow-empty -m i").exit_code, 0);
  ASSERT_EQ(kivo::testing::git(main, "worktree add -q " + kivo::testing::q(wt) + " -b side").exit_code, 0);
  auto dirs = watcher::external_git_dirs(fs::canonical(wt));
  ASSERT_EQ(dirs.size(), 1u);  // the worktree's own folder lies inside the common one
  EXPECT_EQ(dirs[0], fs::canonical(main / ".git"));
  EXPECT_TRUE(watcher::external_git_dirs(fs::canonical(main)).empty());

  Recorder rec;
  auto w = watcher::start(fs::canonical(wt), wt.string(), nullptr, rec.sinks());
  ASSERT_TRUE(w);
  ASSERT_TRUE(wait_registered(**w));
  ASSERT_EQ(kivo::testing::git(main, "branch other").exit_code, 0);
  EXPECT_TRUE(rec.wait([&] { return rec.git > 0; }));
  std::lock_guard l(rec.mu);
  for (auto& c : rec.changes) EXPECT_TRUE(c.paths.empty());
}

namespace {

// The resident memory of this process.
std::size_t rss_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

}  // namespace

// Any program that can write in a project can rename its folders as fast as the kernel
// allows; the watcher's memory must not follow: bursts past its bound become a rescan, and
// it still reports a change made once the loop ends.
TEST(Watcher, MemoryStaysFlatWhileFoldersAreRenamedInALoop) {
  TempDir tmp;
  fs::path root = tmp.path() / "p";
  for (int i = 0; i < 1500; ++i) spit(root / "a" / fmt::format("file-{:04}.txt", i), "x");
  for (int i = 0; i < 500; ++i) spit(root / "a" / "deeper" / fmt::format("more-{:03}.txt", i), "y");
  std::atomic<long> batches{0}, rescans{0};
  std::atomic<bool> saw_after{false};
  watcher::Sinks sinks{[&](const watcher::FsChanged& c) {
                         ++batches;
                         if (c.rescan) ++rescans;
                         for (const auto& p : c.paths)
                           if (p == "after.txt") saw_after = true;
                       },
                       [] {}, [] {}};
  auto started = watcher::start(fs::canonical(root), root.string(), nullptr, sinks);
  ASSERT_TRUE(started) << started.error();
  auto w = *started;
  ASSERT_TRUE(wait_registered(*w));

  // How long and how many renames the loop runs; each rename moves 2,000 files.
  constexpr auto kLoopTime = 4s;
  constexpr long kMaxRenames = 400'000;
  // What the watcher may take on top of what it held before the loop.
  constexpr std::size_t kAllowedGrowth = 96u * 1024 * 1024;
  const std::size_t before = rss_bytes();
  std::size_t peak = before;
  long renames = 0;
  const fs::path a = root / "a", b = root / "b";
  for (auto end = std::chrono::steady_clock::now() + kLoopTime;
       std::chrono::steady_clock::now() < end && renames < kMaxRenames;) {
    ASSERT_EQ(::rename(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(::rename(b.c_str(), a.c_str()), 0);
    renames += 2;
    if (renames % 64 == 0) peak = std::max(peak, rss_bytes());
  }
  // The watcher goes on working through the notices after the loop: memory is watched then too.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(50ms);
    peak = std::max(peak, rss_bytes());
  }
  EXPECT_LT(peak - before, kAllowedGrowth) << renames << " renames, " << batches.load() << " batches, "
                                           << rescans.load() << " rescans";
  EXPECT_GT(renames, 1000);
  EXPECT_GT(batches.load(), 0);

  spit(root / "after.txt", "done");
  for (int i = 0; i < 200 && !saw_after.load(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(saw_after.load()) << "the watcher did not catch up after the loop";
  peak = std::max(peak, rss_bytes());
  EXPECT_LT(peak - before, kAllowedGrowth);
}

// Links to folders are followed: what changes in a linked folder is told under the link's
// name inside the project, also for a folder outside it, and a folder that links lead to
// inside the project under each of its names. Links back to a folder on the way, and links
// that lead to each other, end the walk with one watch per folder.
TEST(Watcher, LinkedFoldersAreToldUnderTheLinksNames) {
  TempDir tmp;
  fs::path root = tmp.path() / "p", ext = tmp.path() / "extdir", later = tmp.path() / "later";
  spit(ext / "deep/keep", "k");
  fs::create_directories(later);
  spit(root / "src/inner/keep", "k");
  fs::create_directories(root / "w");
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  fs::create_directories(root / "c");
  fs::create_symlink(ext, root / "linked");
  fs::create_symlink(ext, root / "w/linked");
  fs::create_symlink("src/inner", root / "inlink");
  fs::create_symlink("..", root / "a/up");
  fs::create_symlink(root, root / "a/root");
  fs::create_symlink("../c", root / "b/toc");
  fs::create_symlink("../b", root / "c/tob");
  // A link to a folder that holds the project leads back into it: not followed, so nothing
  // around the project (the folder "later" beside it) is watched through it.
  fs::create_symlink(tmp.path(), root / "holder");
  // A web: each of four folders links to all four, which names them in countless ways.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      fs::create_directories(root / fmt::format("web{}", i));
      fs::create_symlink(fmt::format("../web{}", j), root / fmt::format("web{}/to{}", i, j));
    }
  Recorder rec;
  auto started = watcher::start(fs::canonical(root), root.string(), nullptr, rec.sinks());
  ASSERT_TRUE(started) << started.error();
  auto w = *started;
  ASSERT_TRUE(wait_registered(*w));
  // p, extdir, extdir/deep, src, src/inner, w, a, b, c and the four web folders.
  EXPECT_EQ(w->watch_count(), 13u);

  struct Case {
    const char* what;
    fs::path file;
    std::vector<std::string> told;
    std::vector<std::string> not_told;
  } cases[] = {
      {"a write in the outside folder", ext / "h.txt", {"linked/h.txt", "w/linked/h.txt"}, {}},
      {"a write through the link", root / "w/linked/g.txt", {"linked/g.txt", "w/linked/g.txt"}, {}},
      {"a write deeper in the outside folder", ext / "deep/d.txt", {"linked/deep/d.txt", "w/linked/deep/d.txt"}, {}},
      {"a write in a linked folder inside", root / "src/inner/q.txt", {"src/inner/q.txt", "inlink/q.txt"}, {}},
      {"a write in a folder two links join", root / "b/x.txt", {"b/x.txt", "c/tob/x.txt"}, {"b/toc/tob/x.txt"}},
      {"a write beside a link to an ancestor", root / "a/f.txt", {"a/f.txt"}, {"a/up/a/f.txt", "a/root/a/f.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec.clear();
    spit(c.file, "x");
    ASSERT_TRUE(rec.wait([&] {
      for (const auto& p : c.told)
        if (!rec.saw_path(p)) return false;
      return true;
    })) << "not all of the link's names were told";
    std::this_thread::sleep_for(300ms);
    std::lock_guard l(rec.mu);
    for (const auto& p : c.not_told) EXPECT_FALSE(rec.saw_path(p)) << p;
    for (const auto& change : rec.changes)
      for (const auto& p : change.paths) EXPECT_EQ(p.find(ext.filename().string()), std::string::npos) << p;
  }

  // A folder of the web is told under a few of its names, not under every way to it.
  rec.clear();
  spit(root / "web0/z.txt", "z");
  ASSERT_TRUE(rec.wait([&] { return rec.saw_path("web0/z.txt"); }));
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard l(rec.mu);
    std::set<std::string> names;
    for (const auto& change : rec.changes)
      for (const auto& p : change.paths)
        if (p.ends_with("/z.txt")) names.insert(p);
    EXPECT_LE(names.size(), 8u);
  }

  // A link made after the project opened is followed too, and a removed one is let go.
  rec.clear();
  fs::create_symlink(later, root / "late");
  ASSERT_TRUE(rec.wait([&] { return rec.saw_path("late"); }));
  std::this_thread::sleep_for(300ms);
  spit(later / "n.txt", "n");
  EXPECT_TRUE(rec.wait([&] { return rec.saw_path("late/n.txt"); }));
  EXPECT_EQ(w->watch_count(), 14u);

  fs::remove(root / "linked");
  fs::remove(root / "w/linked");
  ASSERT_TRUE(rec.wait([&] { return rec.saw_path("linked") && rec.saw_path("w/linked"); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(w->watch_count(), 12u) << "the outside folders are still watched";
  rec.clear();
  spit(ext / "gone.txt", "g");
  spit(root / "marker", "m");
  ASSERT_TRUE(rec.wait([&] { return rec.saw_path("marker"); }));
  std::this_thread::sleep_for(300ms);
  std::lock_guard l(rec.mu);
  for (const auto& change : rec.changes)
    for (const auto& p : change.paths) EXPECT_EQ(p.find("gone.txt"), std::string::npos) << p;
}

// Every change goes out once it is as old as the debounce delay, never sooner and at most a
// tick later, also while changes keep coming: a project written to all the time is still
// told of each change as it ages. Due changes go out together, one batch a tick at most.
TEST(Watcher, EveryChangeGoesOutOnceItIsAsOldAsTheDelay) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* what;
    int files;                      // f00.txt, f01.txt … written in this order
    std::chrono::milliseconds gap;  // between two writes
  } cases[] = {
      {"five files 40 ms apart", 5, 40ms},
      {"a steady stream: a file every 100 ms for 2.5 s", 25, 100ms},
      {"a steady stream faster than the tick: a file every 30 ms for 1.5 s", 50, 30ms},
      {"two files 700 ms apart", 2, 700ms},
  };
  // What a busy machine may add to the tick (the rule broken holds changes for seconds).
  constexpr auto kLate = 400ms;
  for (const auto& c : cases) {
    TempDir tmp;
    fs::path root = tmp.path() / "p";
    fs::create_directories(root);
    std::mutex mu;
    std::vector<std::pair<Clock::time_point, std::vector<std::string>>> told;
    watcher::Sinks sinks{[&](const watcher::FsChanged& ch) {
                           auto now = Clock::now();
                           std::lock_guard l(mu);
                           told.emplace_back(now, ch.paths);
                         },
                         [] {}, [] {}};
    auto started = watcher::start(fs::canonical(root), root.string(), nullptr, sinks);
    ASSERT_TRUE(started) << started.error();
    auto w = *started;
    ASSERT_TRUE(wait_registered(*w));
    std::this_thread::sleep_for(100ms);

    std::map<std::string, Clock::time_point> made;
    for (int i = 0; i < c.files; ++i) {
      if (i > 0) std::this_thread::sleep_for(c.gap);
      auto name = fmt::format("f{:02}.txt", i);
      made[name] = Clock::now();
      spit(root / name, name);
    }
    const auto last = Clock::now();
    std::this_thread::sleep_for(watcher::kDebounce + watcher::kTick + kLate + 200ms);
    std::lock_guard l(mu);
    std::map<std::string, Clock::time_point> first_told;
    for (const auto& [at, paths] : told)
      for (const auto& p : paths) first_told.emplace(p, at);
    for (const auto& [name, at] : made) {
      ASSERT_TRUE(first_told.count(name)) << c.what << ": " << name << " was never told";
      auto age = std::chrono::duration_cast<std::chrono::milliseconds>(first_told[name] - at);
      EXPECT_GE(age, watcher::kDebounce) << c.what << ": " << name << " went out at " << age.count() << " ms";
      EXPECT_LE(age, watcher::kDebounce + watcher::kTick + kLate)
          << c.what << ": " << name << " went out at " << age.count() << " ms";
    }
    if (c.files * c.gap > 3 * watcher::kDebounce) {
      EXPECT_LT(told.front().first, last) << c.what << ": nothing was told while the changes kept coming";
    }
    for (std::size_t i = 1; i < told.size(); ++i) {
      auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(told[i].first - told[i - 1].first);
      EXPECT_GE(apart, watcher::kTick) << c.what << ": batches " << i - 1 << " and " << i;
    }
  }
}
