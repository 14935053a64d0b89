// Operations that check a project path and then act on it, run while another thread keeps
// exchanging a project folder with a link to an outside folder. Whatever moment the exchange
// lands at, nothing outside the project may be changed or read.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../git/support.hpp"
#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "files/external/dragdrop.hpp"
#include "files/fsops.hpp"
#include "files/listing.hpp"
#include "files/mutate.hpp"
#include "files/reads.hpp"
#include "files/sheet.hpp"
#include "files/sheet_worker.hpp"
#include "files/sniff.hpp"
#include "files/watcher/ignore.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"
#include "../support/zip.hpp"
#include "schemes/schemes.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kivo::testing::spit;
using kivo::testing::TempDir;
namespace fsops = kivo::fsops;

namespace {

// Everything below a folder: each entry's kind and, for files, content. Links are recorded
// by their target, never followed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) out[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir";
    else out[rel] = "file:" + kivo::testing::slurp(it->path());
  }
  return out;
}

// A project holding the folder "d" and the link "l" to a folder outside it, with the same
// names in both so that an operation carried outside would find its target there.
class SwapFixture {
 public:
  SwapFixture() {
    env_.set("XDG_DATA_HOME", (tmp_ / "data").string());
    root_ = tmp_ / "project";
    outside_ = tmp_ / "outside";
    for (const auto& [dir, text] : {std::pair{root_ / "d", "inside"}, std::pair{outside_, "outside"}}) {
      spit(dir / "a.txt", text);
      spit(dir / "pic.png", std::string(text) + " picture");
      spit(dir / "victim.txt", text);
      spit(dir / (std::string(text) + "-only.txt"), text);
      spit(dir / "sub" / (std::string(text) + "-deep.txt"), text);
    }
    fs::create_directory_symlink(outside_, root_ / "l");
    inside_fd_ = ::open((root_ / "d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    before_ = snapshot(outside_);
  }
  ~SwapFixture() {
    stop();
    if (inside_fd_ >= 0) ::close(inside_fd_);
  }

  // Starts exchanging "d" and "l" as fast as the kernel allows.
  void start() {
    running_ = true;
    swapper_ = std::thread([this] {
      while (running_.load(std::memory_order_relaxed)) {
        ::syscall(SYS_renameat2, AT_FDCWD, (root_ / "d").c_str(), AT_FDCWD, (root_ / "l").c_str(), RENAME_EXCHANGE);
        swaps_.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }

  // Stops the exchanges and puts the folder back under its own name.
  void stop() {
    if (!swapper_.joinable()) return;
    running_ = false;
    swapper_.join();
    if (fs::is_symlink(root_ / "d"))
      ::syscall(SYS_renameat2, AT_FDCWD, (root_ / "d").c_str(), AT_FDCWD, (root_ / "l").c_str(), RENAME_EXCHANGE);
  }

  // Puts a file back into the inside folder wherever the exchanges have moved it.
  void refill(const char* name, const char* text) {
    int fd = ::openat(inside_fd_, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
    ::close(fd);
  }

  // Removes a copy from the inside folder wherever the exchanges have moved it.
  void clear(const std::string& name) { ::unlinkat(inside_fd_, name.c_str(), 0); }

  // Removes a folder made in the inside folder, wherever the exchanges have moved it.
  void clear_tree(const std::string& name) {
    fs::remove_all(fs::path("/proc/self/fd") / std::to_string(inside_fd_) / name);
  }

  // A file of the user's outside both folders, as a drop brings one.
  fs::path dropped() {
    fs::path p = tmp_ / "desktop" / "dropped.txt";
    if (!fs::exists(p)) spit(p, "dropped");
    return p;
  }

  // Takes the outside folder as it is now as the state nothing may change.
  void settle() { before_ = snapshot(outside_); }

  const fs::path& root() const { return root_; }
  const fs::path& outside() const { return outside_; }
  const std::map<std::string, std::string>& before() const { return before_; }
  long swaps() const { return swaps_.load(); }

 private:
  TempDir tmp_;
  kivo::testing::EnvGuard env_;
  fs::path root_, outside_;
  int inside_fd_ = -1;
  std::map<std::string, std::string> before_;
  std::atomic<bool> running_{false};
  std::atomic<long> swaps_{0};
  std::thread swapper_;
};

// One operation on "d/..." under the exchanges. It answers whether it succeeded and, for
// reads, fails the test itself on anything that came from outside.
struct SwapCase {
  const char* name;
  std::function<bool(SwapFixture&)> run;
  // Run once before the exchanges start.
  std::function<void(SwapFixture&)> prepare = nullptr;
};

// A workbook whose one sheet holds `text` in its first cell.
void workbook(const fs::path& file, const std::string& text) {
  kivo::testing::make_zip(file, {
      {"[Content_Types].xml", "<Types/>"},
      {"xl/workbook.xml",
       R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml",
       R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>)" +
           text + "</t></is></c></row></sheetData></worksheet>"}});
}

// The project as a repository, open in a small application that runs the git commands.
struct GitProject {
  kivo::testing::StubApp app;
  explicit GitProject(const fs::path& root) {
    kivo::testing::make_repo(root, false);
    app.open(root);
  }
  kivo::Result<kivo::git::OJson> call(const fs::path& root, const std::string& name, nlohmann::json args) {
    args["root"] = root.string();
    return app.call(name, std::move(args));
  }
};

// How long each operation is repeated while the exchanges run.
constexpr auto kRaceTime = 400ms;

// The project as a repository in which "d/a.txt" is tracked, committed with other text than it
// holds now, so that the worktree shows a change of it; "d/pic.png" is staged changed too.
// One case at a time: the application of the case being run.
std::unique_ptr<GitProject>& tracked_project() {
  static std::unique_ptr<GitProject> project;
  return project;
}
GitProject& tracked_app() { return *tracked_project(); }
void track_inside(SwapFixture& f) {
  tracked_project() = std::make_unique<GitProject>(f.root());
  spit(f.root() / "d/a.txt", "committed");
  spit(f.root() / "d/pic.png", "committed picture");
  kivo::testing::sh(f.root(), "git add d/a.txt d/pic.png && git commit -qm tracked");
  spit(f.root() / "d/a.txt", "inside");
  spit(f.root() / "d/pic.png", "inside picture");
  kivo::testing::sh(f.root(), "git add d/pic.png");
}

}  // namespace

TEST(SwappedFolder, NothingOutsideIsChangedOrRead) {
  const std::vector<SwapCase> cases = {
      {"saving a text",
       [](SwapFixture& f) { return fsops::write_text(f.root(), "d/a.txt", "saved").has_value(); }},
      {"writing dropped bytes over a file",
       [](SwapFixture& f) {
         const std::string bytes = "dropped";
         return kivo::dragdrop::replace_bytes(f.root(), "d", "a.txt",
                                              std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                        bytes.size()))
             .has_value();
       }},
      {"moving a file to the trash",
       [](SwapFixture& f) {
         bool ok = fsops::trash(f.root(), "d/victim.txt").has_value();
         if (ok) f.refill("victim.txt", "inside");
         return ok;
       }},
      {"creating folders", [](SwapFixture& f) { return fsops::create_dir(f.root(), "d/made/deeper").has_value(); }},
      {"serving a project image",
       [](SwapFixture& f) {
         auto r = kivo::assets::answer({f.root()}, (f.root() / "d/pic.png").string(), std::nullopt);
         std::string body(r.body.begin(), r.body.end());
         EXPECT_EQ(body.find("outside"), std::string::npos) << "served an outside file";
         return r.status == 200;
       }},
      {"copying a dropped file into a folder",
       [](SwapFixture& f) {
         auto copies = kivo::dragdrop::import(f.root(), "d", {f.dropped()});
         if (!copies) return false;
         EXPECT_EQ(copies->size(), 1u);
         for (const auto& c : *copies) f.clear(fs::path(c).filename().string());
         return true;
       }},
      {"copying a dropped folder into a subfolder",
       [](SwapFixture& f) {
         fs::path folder = f.dropped().parent_path() / "album";
         if (!fs::exists(folder)) spit(folder / "song.txt", "la");
         // Each copy takes the next free name ("album 2", ...); none is removed by a path
         // that the exchanges could lead outside.
         auto copies = kivo::dragdrop::import(f.root(), "d/sub", {folder});
         return copies && copies->size() == 1;
       }},
      {"serving a prototype asset",
       [](SwapFixture& f) {
         auto text = fsops::read_asset_opt(f.root(), "d/a.txt", false, false);
         if (!text) return false;
         EXPECT_EQ(*text, "inside") << "served an outside file";
         return true;
       }},
      {"asking whether a file exists",
       [](SwapFixture& f) {
         auto outside = fsops::exists(f.root(), "d/outside-only.txt");
         EXPECT_FALSE(outside && *outside) << "saw a file outside";
         auto inside = fsops::exists(f.root(), "d/inside-only.txt");
         return outside && inside && *inside;
       }},
      {"sniffing a file",
       [](SwapFixture& f) {
         auto s = kivo::sniff::sniff_opt(f.root(), "d/a.txt");
         if (!s) return false;
         EXPECT_EQ(s->size, 6u) << "the size of an outside file";
         EXPECT_EQ(s->first_line.value_or(""), "inside");
         return true;
       }},
      {"reading a text view",
       [](SwapFixture& f) {
         auto v = fsops::read_text_view_opt(f.root(), "d/a.txt", std::nullopt, false);
         if (!v) return false;
         EXPECT_EQ(v->text, "inside");
         EXPECT_EQ(v->total_bytes, 6u) << "the size of an outside file";
         EXPECT_FALSE(v->truncated);
         return true;
       }},
      // One read a case: each meets the folder in place about every other call, where four
      // in one call would all have to, which a loaded machine can make too rare to see.
      {"reading a file whole",
       [](SwapFixture& f) {
         auto text = fsops::read_text_opt(f.root(), "d/a.txt");
         if (text) EXPECT_EQ(*text, "inside");
         return text.has_value();
       }},
      {"reading a file as Base64",
       [](SwapFixture& f) {
         auto b64 = fsops::read_base64(f.root(), "d/a.txt");
         if (b64) EXPECT_EQ(*b64, "aW5zaWRl");
         return b64.has_value();
       }},
      {"reading a file as bytes",
       [](SwapFixture& f) {
         auto bytes = fsops::read_bytes_opt(f.root(), "d/a.txt", std::nullopt, false);
         if (bytes) EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "inside");
         return bytes.has_value();
       }},
      {"reading a range of a file",
       [](SwapFixture& f) {
         auto range = fsops::read_range(f.root(), "d/a.txt", 1, 100);
         if (range) EXPECT_EQ(std::string(range->begin(), range->end()), "nside");
         return range.has_value();
       }},
      {"listing a folder",
       [](SwapFixture& f) {
         kivo::watcher::IgnoreMatcher matcher(f.root());
         auto listing = kivo::project::list_dir(f.root(), "d", matcher);
         if (!listing) return false;
         for (const auto& e : listing->entries) EXPECT_EQ(e.name.find("outside"), std::string::npos) << e.name;
         return true;
       }},
      {"listing the whole project",
       [](SwapFixture& f) {
         auto listing = kivo::project::list(f.root());
         for (const auto& e : listing.entries) EXPECT_EQ(e.name.find("outside"), std::string::npos) << e.path;
         for (const auto& e : listing.entries)
           if (e.path == "d/sub/inside-deep.txt") return true;
         return false;
       }},
      {"reading a spreadsheet",
       [](SwapFixture& f) {
         auto flag = std::make_shared<std::atomic<bool>>(false);
         auto v = kivo::sheet::read_sheet_cancellable(f.root(), "d/book.xlsx", std::nullopt, 0, 10, 10, flag);
         if (!v) return false;
         EXPECT_FALSE(v->rows.empty());
         if (!v->rows.empty()) EXPECT_EQ(v->rows[0][0], "inside") << "read an outside spreadsheet";
         return true;
       },
       [](SwapFixture& f) {
         kivo::sheet_worker::set_executable_for_tests(KIVO_DESKTOP_BIN);
         workbook(f.root() / "d/book.xlsx", "inside");
         workbook(f.outside() / "book.xlsx", "outside");
       }},
      {"making a folder a repository",
       [git = std::make_shared<std::unique_ptr<GitProject>>()](SwapFixture& f) {
         if (!*git) *git = std::make_unique<GitProject>(f.root());
         auto made = (*git)->call(f.root(), "git_init", {{"path", "d"}});
         if (made) f.clear_tree(".git");
         return made.has_value();
       }},
      {"showing an untracked file as a diff",
       [git = std::make_shared<std::unique_ptr<GitProject>>()](SwapFixture& f) {
         if (!*git) *git = std::make_unique<GitProject>(f.root());
         auto diff = (*git)->call(f.root(), "git_diff", {{"repo", ""}, {"spec", {{"kind", "untracked"}, {"path", "d/a.txt"}}}});
         if (!diff) return false;
         std::string text = diff->dump();
         EXPECT_EQ(text.find("outside"), std::string::npos) << "showed an outside file: " << text;
         return text.find("+inside") != std::string::npos;
       }},
      // git itself reads a tracked file's leading folders without following a link: a file
      // beneath a folder swapped for one reads as deleted, never as the file it leads to.
      {"showing a tracked file's changes as a diff",
       [](SwapFixture& f) {
         auto diff = tracked_app().call(f.root(), "git_diff", {{"repo", ""}, {"spec", {{"kind", "worktree"}, {"path", "d/a.txt"}}}});
         if (!diff) return false;
         std::string text = diff->dump();
         EXPECT_EQ(text.find("outside"), std::string::npos) << "showed an outside file: " << text;
         return text.find("+inside") != std::string::npos;
       },
       [](SwapFixture& f) { track_inside(f); }},
      {"showing a tracked file's changes in the whole worktree diff and the index",
       [](SwapFixture& f) {
         auto& app = tracked_app();
         auto whole = app.call(f.root(), "git_diff", {{"repo", ""}, {"spec", {{"kind", "worktree"}}}});
         auto staged = app.call(f.root(), "git_diff", {{"repo", ""}, {"spec", {{"kind", "index"}}}});
         if (!whole || !staged) return false;
         EXPECT_EQ(whole->dump().find("outside"), std::string::npos) << "showed an outside file: " << whole->dump();
         EXPECT_EQ(staged->dump().find("outside"), std::string::npos) << "staged an outside file: " << staged->dump();
         return whole->dump().find("+inside") != std::string::npos;
       },
       [](SwapFixture& f) { track_inside(f); }},
      {"reading the status of tracked and untracked files",
       [](SwapFixture& f) {
         auto status = tracked_app().call(f.root(), "git_status", {{"repo", ""}});
         if (!status) return false;
         std::string text = status->dump();
         EXPECT_EQ(text.find("outside"), std::string::npos) << "listed an outside file: " << text;
         return text.find("d/a.txt") != std::string::npos;
       },
       [](SwapFixture& f) { track_inside(f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwapFixture f;
    if (c.prepare) {
      c.prepare(f);
      f.settle();
    }
    f.start();
    long done = 0, ok = 0;
    for (auto end = std::chrono::steady_clock::now() + kRaceTime; std::chrono::steady_clock::now() < end; ++done)
      if (c.run(f)) ++ok;
    f.stop();
    EXPECT_EQ(snapshot(f.outside()), f.before()) << "changed outside after " << done << " calls, " << f.swaps()
                                                 << " exchanges";
    // The race really ran: the exchanges happened, and the operation still works whenever
    // it meets the folder in place.
    EXPECT_GT(f.swaps(), 100);
    EXPECT_GT(ok, 0) << done << " calls";
    EXPECT_TRUE(c.run(f)) << "fails without exchanges";
  }
}
