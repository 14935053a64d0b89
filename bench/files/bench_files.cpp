// File-service benchmarks, measured in-process on the services themselves:
//   list     project::list (with its JSON) on a generated tree of about 45,000 entries (below
//            the listing's cap) with a realistic .gitignore, against `rg --files` on the same
//            tree, the same files on both sides, medians compared;
//   watcher  time from a file write to its "fs:changed" record, median over 100 writes,
//            compared with the debounce delay;
//   copy     the import of a dropped tree of 20,000 small files and folders (dragdrop::import,
//            every file flushed to disk) against `cp -r` of the same tree followed by `sync`
//            of the copy, so that both sides leave the data on disk.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/file_cmds.hpp"
#include "files/external/dragdrop.hpp"
#include "files/listing.hpp"
#include "files/watcher/watcher.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void touch(const fs::path& p, std::string_view text = "x") {
  std::ofstream(p, std::ios::binary) << text;
}

// About 45,000 files and folders, below the listing's cap of 50,000 entries so that both
// sides walk the whole tree: a source tree with ignored build and log files among its own,
// plus ignored dependency and output folders that neither side descends into.
constexpr int kPackages = 30, kModules = 25, kFilesPerModule = 56, kDocs = 2000;

void generate(const fs::path& root) {
  fs::create_directories(root);
  touch(root / ".gitignore",
        "# dependencies\nnode_modules/\n/vendor/\n# build output\ndist/\nbuild/\nout/\n*.o\n*.pyc\n"
        "# logs and editors\n*.log\n.idea/\n*.swp\n.env\ncoverage/\n!keep.log\n");
  for (int a = 0; a < kPackages; ++a) {
    for (int b = 0; b < kModules; ++b) {
      fs::path dir = root / "src" / fmt::format("pkg{:02}", a) / fmt::format("mod{:02}", b);
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerModule; ++f) {
        const char* ext = f % 10 == 0 ? "o" : f % 17 == 0 ? "log" : f % 3 == 0 ? "ts" : "c";
        touch(dir / fmt::format("file{:03}.{}", f, ext));
      }
    }
  }
  fs::create_directories(root / "docs");
  for (int f = 0; f < kDocs; ++f) touch(root / "docs" / fmt::format("page{:05}.md", f));
  for (const char* ignored : {"node_modules", "dist"}) {
    for (int a = 0; a < 40; ++a) {
      fs::path dir = root / ignored / fmt::format("lib{:03}", a);
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) touch(dir / fmt::format("index{:03}.js", f));
    }
  }
  std::system(fmt::format("cd '{}' && git init -q 2>/dev/null", root.string()).c_str());
}

// Runs `rg --files` in the tree; answers the time and how many files it printed.
std::pair<double, std::size_t> time_rg(const fs::path& root, const fs::path& out) {
  auto t0 = Clock::now();
  int rc = std::system(fmt::format("cd '{}' && rg --files > '{}'", root.string(), out.string()).c_str());
  auto t = Clock::now() - t0;
  if (rc != 0) {
    std::fprintf(stderr, "bench: rg --files failed (%d)\n", rc);
    std::exit(1);
  }
  std::ifstream in(out);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return {ms(t), lines};
}

// The files of a listing that rg prints too: not ignored, not hidden.
std::size_t shown_files(const kivo::project::Listing& l) {
  std::size_t n = 0;
  for (const auto& e : l.entries)
    if (!e.is_dir && !e.ignored && !e.name.starts_with(".")) ++n;
  return n;
}

int bench_list(const fs::path& work, int runs) {
  fs::path root = work / "tree";
  if (!fs::exists(root / ".gitignore")) generate(root);
  root = fs::canonical(root);
  fs::path rg_out = work / "rg-files.txt";
  // Warm both once so that neither pays for a cold cache.
  auto warm = kivo::project::list(root);
  auto [rg_warm, rg_files] = time_rg(root, rg_out);
  (void)rg_warm;
  std::vector<double> ours, theirs;
  std::size_t entries = 0, files = 0;
  bool truncated = false;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    // The listing and the JSON text `project_list` answers with, as the command writes it.
    auto l = kivo::project::list(root);
    std::string json = kivo::core_cmds::listing_text(l);
    ours.push_back(ms(Clock::now() - t0));
    entries = l.entries.size();
    files = shown_files(l);
    truncated = l.truncated;
    theirs.push_back(time_rg(root, rg_out).first);
  }
  double a = median(ours), b = median(theirs);
  // Like with like: the whole tree below the cap on our side, and the same files on both.
  bool same = !truncated && files == rg_files;
  std::printf("project_list kivo median_ms=%.1f entries=%zu files=%zu truncated=%s runs=%d\n", a, entries, files,
              truncated ? "true" : "false", runs);
  std::printf("project_list rg_files median_ms=%.1f files=%zu runs=%d\n", b, rg_files, runs);
  std::printf("project_list same_files=%s ratio=%.2f goal<=1.2 %s\n", same ? "true" : "false", a / b,
              same && a / b <= 1.2 ? "MET" : "MISSED");
  return same ? 0 : 1;
}

int bench_watcher(const fs::path& work, int writes) {
  fs::path root = work / "watched";
  fs::create_directories(root / "src");
  root = fs::canonical(root);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  kivo::watcher::Sinks sinks{[&](const kivo::watcher::FsChanged& c) {
                               std::lock_guard l(mu);
                               for (auto& p : c.paths) seen.push_back(p);
                               cv.notify_all();
                             },
                             [] {}, [] {}};
  auto w = kivo::watcher::start(root, root.string(), nullptr, sinks);
  if (!w) {
    std::fprintf(stderr, "bench: %s\n", w.error().c_str());
    return 1;
  }
  while (!(*w)->registered()) std::this_thread::sleep_for(5ms);
  std::vector<double> lat;
  for (int i = 0; i < writes; ++i) {
    std::string name = fmt::format("src/f{:03}.txt", i);
    {
      std::lock_guard l(mu);
      seen.clear();
    }
    auto t0 = Clock::now();
    touch(root / name, "changed");
    std::unique_lock l(mu);
    if (!cv.wait_for(l, 2s, [&] { return std::find(seen.begin(), seen.end(), name) != seen.end(); })) {
      std::fprintf(stderr, "bench: no fs:changed for %s\n", name.c_str());
      return 1;
    }
    lat.push_back(ms(Clock::now() - t0));
    l.unlock();
    std::this_thread::sleep_for(20ms);
  }
  double m = median(lat);
  double debounce = std::chrono::duration<double, std::milli>(kivo::watcher::kDebounce).count();
  std::printf("watcher write_to_event median_ms=%.1f writes=%d min_ms=%.1f max_ms=%.1f\n", m, writes,
              *std::min_element(lat.begin(), lat.end()), *std::max_element(lat.begin(), lat.end()));
  std::printf("watcher over_debounce_ms=%.1f goal<=30 %s\n", m - debounce, m - debounce <= 30 ? "MET" : "MISSED");
  return 0;
}

// 20 folders of 998 small files under one folder: 19,981 entries, just below the import's
// cap of 20,000.
constexpr int kCopyFolders = 20, kCopyFiles = 998;

int bench_copy(const fs::path& work, int runs) {
  fs::path src = work / "dropped";
  if (!fs::exists(src)) {
    for (int d = 0; d < kCopyFolders; ++d) {
      fs::path dir = src / fmt::format("dir{:02}", d);
      fs::create_directories(dir);
      for (int f = 0; f < kCopyFiles; ++f) touch(dir / fmt::format("note{:04}.txt", f), fmt::format("note {} {}\n", d, f));
    }
  }
  src = fs::canonical(src);
  fs::path proj = work / "proj";
  fs::create_directories(proj);
  proj = fs::canonical(proj);
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    std::system("sync");
    auto t0 = Clock::now();
    auto copied = kivo::dragdrop::import(proj, fmt::format("kivo{}", i), {src});
    ours.push_back(ms(Clock::now() - t0));
    if (!copied) {
      std::fprintf(stderr, "bench: import failed: %s\n", copied.error().c_str());
      return 1;
    }
    std::system("sync");
    fs::path dest = proj / fmt::format("cp{}", i);
    auto t1 = Clock::now();
    int rc = std::system(fmt::format("cp -r '{}' '{}' && sync -f '{}'", src.string(), dest.string(), dest.string()).c_str());
    theirs.push_back(ms(Clock::now() - t1));
    if (rc != 0) {
      std::fprintf(stderr, "bench: cp -r failed (%d)\n", rc);
      return 1;
    }
    fs::remove_all(proj / fmt::format("kivo{}", i));
    fs::remove_all(dest);
  }
  double a = median(ours), b = median(theirs);
  std::printf("copy kivo_import median_ms=%.1f entries=%d runs=%d\n", a, 1 + kCopyFolders * (1 + kCopyFiles), runs);
  std::printf("copy cp_r_sync median_ms=%.1f runs=%d\n", b, runs);
  std::printf("copy ratio=%.2f goal<=1.5 %s\n", a / b, a / b <= 1.5 ? "MET" : "MISSED");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  int runs = 10, writes = 100;
  fs::path work;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--writes" && i + 1 < argc) writes = std::atoi(argv[++i]);
    else if (a == "--work" && i + 1 < argc) work = argv[++i];
  }
  if (work.empty()) {
    std::fprintf(stderr, "bench: --work folder is required\n");
    return 2;
  }
  int rc = 0;
  if (only.empty() || only == "list") rc |= bench_list(work, runs);
  if (only.empty() || only == "watcher") rc |= bench_watcher(work, writes);
  if (only.empty() || only == "copy") rc |= bench_copy(work, std::min(runs, 5));
  return rc;
}
