// The end of a download as the engine reports it: what becomes of the file, its row and the
// event, worked out before the report returns (the engine reports on the main thread).
#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/downloads.hpp"
#include "files/external/openfile.hpp"

namespace kivo::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kTab = "bt000000000000a1";

// Runs the main loop until `done` holds, and returns false once the limit has passed. `done` is
// tested before the clock, so a condition that already holds succeeds even with a limit of zero.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Dispatches whatever is ready without blocking, then the thread sleeps briefly so that the
    // wait does not spin.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A file that is missing or cannot be opened reads as an empty string, so comparing with known
// content also proves that the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Tests put a row, and where needed a staged file, into a loaded state, report an end or ask for a
// start or resume, then check disk, row and events. No tab record exists unless put_tab() makes
// one, so the end-of-download tests run without it.
class DownloadEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    vars.set("XDG_DATA_HOME", (home / "data").string());
    vars.set("XDG_CONFIG_HOME", (home / "config").string());
    vars.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    ASSERT_TRUE(ensure_loaded(app).has_value());
    auto lock = state(app).lock();
    // Only the paths are taken here. Tests that write straight into the folder create it first.
    folder = state(app).inner().browser_dir / "downloads";
    pending = state(app).inner().browser_dir / "downloads-pending";
  }
  // Background jobs must end before the members are destroyed, because they may still use the
  // application.
  void TearDown() override { ASSERT_TRUE(pump_until([&] { return state(app).jobs() == 0; })); }

  // A row as a start leaves it, with the destination the engine writes to in the book.
  void start(const std::string& id, const std::string& url, const fs::path& dest, std::optional<std::string> row_path,
             const std::string& row_state) {
    auto lock = state(app).lock();
    auto& in = state(app).inner();
    // The destination is filed under its URL, in a list, since one URL may be downloading to
    // several places. The row goes in with it, under the same lock.
    in.download_book[url].push_back(dest);
    // The row begins at 3 of 10 bytes and with no session, so a test can tell figures the report
    // updated from figures it left alone.
    in.downloads.push(downloads::DownloadItem{id, kTab, url, dest.filename().string(), row_path, row_state, 3, 10, 1, false, {}});
  }
  fs::path staged(const std::string& id, const std::string& url, const std::string& name, bool kept) {
    auto p = pending / id / name;
    // Makes only the folder around the staged name. The test decides what stands at the name
    // itself: a file, a folder or nothing.
    fs::create_directories(p.parent_path());
    auto lock = state(app).lock();
    state(app).inner().staged.records[id] = downloads::Staged{kTab, url, p, kept, false, false};
    return p;
  }
  downloads::DownloadItem row(const std::string& id) {
    auto lock = state(app).lock();
    // Returns a copy, which stays valid once the lock is gone. The id must already have a row, as
    // the result of get() is dereferenced unchecked.
    return *state(app).inner().downloads.get(id);
  }
  bool has_record(const std::string& id) {
    auto lock = state(app).lock();
    return state(app).inner().staged.records.count(id) == 1;
  }
  // The tab downloads come from, in the given session and container.
  void put_tab(const model::SessionSpec& session, const std::string& container, const std::string& url = "") {
    model::TabInfo info;
    info.id = kTab;
    info.window = "main";
    info.session = session;
    info.url = url;
    auto lock = state(app).lock();
    // Replaces an earlier record of the same tab, so a test may call this again with another
    // session.
    state(app).inner().tabs.insert_or_assign(kTab, TabRec::make(info, "n1", container, now_ms()));
  }

  testing::TempDir home;
  testing::EnvGuard vars;
  testing::WindowlessApp app;
  fs::path folder, pending;
};

TEST_F(DownloadEnd, APlainDownloadKeepsItsFileAndItsPathWhetherItFinishedOrFailed) {
  // A finished download takes both counts from the file: "12345" gives 5 of 5 in place of 3 of 10.
  // A failed one keeps the 3 of 10 it had, though five bytes lie on disk.
  struct Case {
    std::string report;
    std::string state;
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    bool granted;
  } cases[] = {
      {"done", "done", 5, 5, true},
      // A transfer that broke leaves what arrived at its name; the row still names it.
      {"failed", "failed", 3, 10, false},
  };
  fs::create_directories(folder);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    // The cases share one state, so each gets its own id, URL and file name.
    auto id = "dl" + std::to_string(++n);
    auto url = "http://files.test/" + id + ".bin";
    auto dest = folder / (id + ".bin");
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the end is reported.
    std::ofstream(dest, std::ios::binary) << "12345";
    start(id, url, dest, dest.string(), "downloading");
    // Drops the events of the case before, since the lists below are compared whole.
    app.events.clear();
    on_download(app, kTab, url, dest, c.report, c.report == "done" ? "" : "connection reset");
    // All of it is done by the time the report returns.
    auto r = row(id);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.path, std::optional<std::string>(dest.string()));
    EXPECT_FALSE(r.resumable);
    EXPECT_EQ(r.received, c.received);
    EXPECT_EQ(r.total, c.total);
    EXPECT_EQ(read(dest), "12345");
    // Leave to open the file comes with a finished download only, even though the failed row names
    // its file as well.
    EXPECT_EQ(openfile::granted(app, dest), c.granted);
    EXPECT_EQ(app.sent("browser:download"),
              (std::vector<json>{{{"id", id}, {"path", dest.string()}, {"state", c.report}, {"tab", kTab}, {"url", url}}}));
    auto items = app.sent("browser:download-item");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["state"], c.state);
    EXPECT_EQ(items[0]["path"], dest.string());
  }
}

// The user's choice to keep came first, so the end report itself moves the file out of staging.
// The name is taken in the download folder, so the file becomes "report 2.pdf" and the older one
// is left untouched.
TEST_F(DownloadEnd, AStagedDownloadKeptBeforeItsEndIsInTheDownloadFolderWhenTheReportReturns) {
  const std::string id = "dk1";
  const std::string url = "http://files.test/report.pdf";
  fs::create_directories(folder);
  std::ofstream(folder / "report.pdf") << "older";
  auto file = staged(id, url, "report.pdf", true);
  std::ofstream(file, std::ios::binary) << "new report";
  // A staged download has no path in its row until it is placed.
  start(id, url, file, std::nullopt, "downloading");
  app.events.clear();
  on_download(app, kTab, url, file, "done", "");
  auto placed = folder / "report 2.pdf";
  EXPECT_EQ(read(placed), "new report");
  EXPECT_EQ(read(folder / "report.pdf"), "older");
  EXPECT_FALSE(fs::exists(file.parent_path())) << "its staging folder goes with it";
  EXPECT_FALSE(has_record(id));
  auto r = row(id);
  EXPECT_EQ(r.state, "done");
  EXPECT_EQ(r.path, std::optional<std::string>(placed.string()));
  // The name in the row follows the name the file was given, not the one it was staged under.
  EXPECT_EQ(r.name, "report 2.pdf");
  // "new report" is ten bytes long, and the row began at 3, so the count was updated at the end.
  EXPECT_EQ(r.received, 10u);
  EXPECT_TRUE(openfile::granted(app, placed));
  EXPECT_EQ(app.sent("browser:download"),
            (std::vector<json>{{{"id", id}, {"path", placed.string()}, {"state", "done"}, {"tab", kTab}, {"url", url}}}));
}

TEST_F(DownloadEnd, AKeptFileThatCannotBePlacedStaysWhereItIsAndSoDoesWhatTheCopyLeft) {
  const std::string id = "dk2";
  const std::string url = "http://files.test/data.bin";
  // What stands at the staged name is a folder: neither a rename over the file claimed in
  // the download folder nor a copy of its bytes can place it.
  auto file = staged(id, url, "data.bin", true);
  // staged() created only the parent folder, so this puts a folder at the very name where the
  // engine's file would be. The file inside it shows afterwards whether anything was moved or
  // removed.
  fs::create_directories(file);
  std::ofstream(file / "inside") << "x";
  start(id, url, file, std::nullopt, "downloading");
  app.events.clear();
  on_download(app, kTab, url, file, "done", "");
  // The engine reported "done", yet the row and the event both say failed with no path: the
  // outcome follows the placing, not just the transfer.
  EXPECT_EQ(row(id).state, "failed");
  EXPECT_EQ(row(id).path, std::nullopt);
  EXPECT_EQ(app.sent("browser:download"),
            (std::vector<json>{{{"id", id}, {"path", nullptr}, {"state", "failed"}, {"tab", kTab}, {"url", url}}}));
  EXPECT_EQ(read(file / "inside"), "x") << "the staged file stays where it is";
  EXPECT_TRUE(fs::is_regular_file(folder / "data.bin")) << "what the failed copy left is not removed";
  // The name was claimed once. A failed placing does not go on to try the next free name.
  EXPECT_FALSE(fs::exists(folder / "data 2.bin"));
}

// A start's row carries the session of the tab it came from, whichever way the download went,
// and none for a tab that is gone; refused rows included.
TEST_F(DownloadEnd, AStartedStagedOrRefusedRowCarriesItsTabsSession) {
  const auto work = model::SessionSpec::project("/home/u/work");
  put_tab(work, "project:/home/u/work", "https://files.test/");
  const auto gone = std::string("bt00000000000099");
  // The gesture decides between "downloading" and "confirm", and the number of files already
  // staged for the same tab decides whether the page's own download is refused. The session
  // depends on neither, only on whether the tab exists.
  struct Case {
    std::string what, tab;
    bool gesture;
    std::size_t staged_before;
    std::string state;
    std::optional<model::SessionSpec> session;
  } cases[] = {
      {"the user's own", kTab, true, 0, "downloading", work},
      {"the page's own", kTab, false, 0, "confirm", work},
      {"a fourth of the page's", kTab, false, kStagedPerTab, "refused", work},
      {"from a tab that is gone", gone, false, 0, "confirm", std::nullopt},
      {"a fourth from a tab that is gone", gone, false, kStagedPerTab, "refused", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    {
      // The lock ends with this block, before on_download_start is called, and is taken again
      // afterwards to read the row.
      auto lock = state(app).lock();
      auto& in = state(app).inner();
      // Clears what earlier cases staged, so that each one starts from exactly `staged_before`
      // records.
      in.staged.records.clear();
      for (std::size_t i = 0; i < c.staged_before; ++i)
        in.staged.records["w" + std::to_string(i)] = downloads::Staged{c.tab, "u", pending / "w" / "f", false, false, false};
      // This is set on the existing tab even in the cases for the one that is gone, which has no
      // record to hold a gesture.
      in.tabs.at(kTab).gesture_at = c.gesture ? now_ms() : 0;
    }
    auto url = "https://files.test/f" + std::to_string(++n) + ".txt";
    auto started = on_download_start(app, c.tab, url, "f.txt", home / "Downloads");
    // A refused start returns no value, yet it still leaves a row, which the checks below read.
    EXPECT_EQ(started.has_value(), c.state != "refused") << c.what;
    auto lock = state(app).lock();
    // New rows go to the front. This is a reference into the shared list, so the lock above must
    // be held for as long as it is used.
    const auto& front = state(app).inner().downloads.rows.front();
    EXPECT_EQ(front.url, url) << c.what;
    EXPECT_EQ(front.state, c.state) << c.what;
    EXPECT_EQ(front.session, c.session) << c.what;
  }
}

// Where a failed download would go on from: the row's own path, else its staged file; with
// neither it cannot be resumed.
TEST_F(DownloadEnd, AResumeGoesOnFromTheRowsPathElseItsStagedFile) {
  const auto work = model::SessionSpec::profile("work");
  put_tab(work, "profile:work");
  // s1 has just this file to go on from. p1 gets a staged file as well as a path in its row, to
  // show that the path wins.
  auto held = staged("s1", "http://files.test/s", "s.bin", true);
  (void)staged("p1", "http://files.test/p", "other.bin", true);
  struct Case {
    std::string id;
    std::optional<std::string> path;
    std::optional<std::string> dest;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"p1", "/home/u/Downloads/p.bin", "/home/u/Downloads/p.bin", ""},
      {"s1", std::nullopt, held.string(), ""},
      {"n1", std::nullopt, std::nullopt, "download n1 kept no place to go on from — download it again"},
  };
  for (const auto& c : cases) {
    // A failed row at 1 of 10 bytes, marked as resumable and carrying the same session as the tab.
    downloads::DownloadItem r{c.id, kTab, "http://files.test/x", "x", c.path, "failed", 1, 10, 1, true, work};
    {
      auto lock = state(app).lock();
      state(app).inner().downloads.push(r);
    }
    EXPECT_EQ(resume_dest(app, r), c.dest) << c.id;
    app.events.clear();
    // An accepted resume is turned into an empty string, so one comparison covers both acceptance
    // and the exact refusal text.
    auto got = download_resume(app, c.id);
    EXPECT_EQ(got ? std::string() : got.error(), c.refusal) << c.id;
    // The event carries the row's own path and not the place the resume uses. For s1 it is
    // therefore null, although the download goes on from its staged file.
    if (c.refusal.empty())
      EXPECT_EQ(app.sent("browser:download"),
                (std::vector<json>{{{"id", c.id},
                                    {"path", c.path ? json(*c.path) : json(nullptr)},
                                    {"state", "started"},
                                    {"tab", kTab},
                                    {"url", "http://files.test/x"}}}))
          << c.id;
    else
      EXPECT_TRUE(app.sent("browser:download").empty()) << c.id;
    // The row still reads failed right after the call, for accepted and refused resumes alike.
    EXPECT_EQ(row(c.id).state, "failed") << "a resume changes no row";
  }
}

}  // namespace
}  // namespace kivo::browser
