// File-service benchmarks, measured in-process on the services themselves:
//   list     project::list (with its JSON) on a generated 100,000-file tree with a
//            realistic .gitignore, against `rg --files` on the same tree, medians compared;
//   watcher  time from a file write to its "fs:changed" record, median over 100 writes,
//            compared with the debounce delay.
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
#include <thread>
#include <vector>

#include <fmt/format.h>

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

// About 100,000 files: a source tree, plus the folders a real project ignores.
void generate(const fs::path& root) {
  fs::create_directories(root);
  touch(root / ".gitignore",
        "# dependencies\nnode_modules/\n/vendor/\n# build output\ndist/\nbuild/\nout/\n*.o\n*.pyc\n"
        "# logs and editors\n*.log\n.idea/\n*.swp\n.env\ncoverage/\n!keep.log\n");
  int files = 0;
  for (int a = 0; a < 40; ++a) {
    for (int b = 0; b < 25; ++b) {
      fs::path dir = root / "src" / fmt::format("pkg{:02}", a) / fmt::format("mod{:02}", b);
      fs::create_directories(dir);
      for (int f = 0; f < 80; ++f) {
        const char* ext = f % 10 == 0 ? "o" : f % 17 == 0 ? "log" : f % 3 == 0 ? "ts" : "c";
        touch(dir / fmt::format("file{:03}.{}", f, ext));
        ++files;
      }
    }
  }
  for (int a = 0; a < 100 && files < 100000; ++a) {
    fs::path dir = root / "node_modules" / fmt::format("lib{:03}", a);
    fs::create_directories(dir);
    for (int f = 0; f < 150; ++f, ++files) touch(dir / fmt::format("index{:03}.js", f));
  }
  for (int f = 0; files < 100000; ++f, ++files) touch(root / "docs" / fmt::format("page{:05}.md", f));
  std::system(fmt::format("cd '{}' && git init -q 2>/dev/null", root.string()).c_str());
}

double time_rg(const fs::path& root) {
  auto t0 = Clock::now();
  int rc = std::system(fmt::format("cd '{}' && rg --files > /dev/null", root.string()).c_str());
  auto t = Clock::now() - t0;
  if (rc != 0) {
    std::fprintf(stderr, "bench: rg --files failed (%d)\n", rc);
    std::exit(1);
  }
  return ms(t);
}

int bench_list(const fs::path& work, int runs) {
  fs::path root = work / "tree";
  if (!fs::exists(root / ".gitignore")) generate(root);
  root = fs::canonical(root);
  // Warm both once so that neither pays for a cold cache.
  auto warm = kivo::project::list(root);
  time_rg(root);
  std::vector<double> ours, theirs;
  std::size_t entries = 0;
  bool truncated = false;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto l = kivo::project::list(root);
    std::string json = kivo::project::to_json(l);
    ours.push_back(ms(Clock::now() - t0));
    entries = l.entries.size();
    truncated = l.truncated;
    theirs.push_back(time_rg(root));
  }
  double a = median(ours), b = median(theirs);
  std::printf("project_list kivo median_ms=%.1f entries=%zu truncated=%s runs=%d\n", a, entries,
              truncated ? "true" : "false", runs);
  std::printf("project_list rg_files median_ms=%.1f runs=%d\n", b, runs);
  std::printf("project_list ratio=%.2f goal<=1.5 %s\n", a / b, a / b <= 1.5 ? "MET" : "MISSED");
  return 0;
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
  return rc;
}
