// Git benchmarks, each measuring ours and its baseline in the same run on the same input:
//   status  the git_status command on a generated repository of 100,000 files with 1,000
//           changes, against `git status --porcelain=v2 -z` run directly (goal: ratio <= 1.1);
//   repos   git_repos over 50 repositories with the layout cache warm, against running
//           `git status` for each repository in sequence (goal: ratio <= 0.5).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/windowless_app.hpp"
#include "files/app_state.hpp"
#include "git/git.hpp"
#include "git/toolpath.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void sh(const fs::path& dir, const std::string& cmd) {
  std::string full = "cd '" + dir.string() + "' && " + cmd;
  if (std::system(full.c_str()) != 0) {
    std::fprintf(stderr, "bench: failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

void touch(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Runs git with `args` in `dir` as a plain child, reading all of its output: the baseline.
void run_git(const fs::path& dir, const std::vector<std::string>& args) {
  static std::string git = kivo::toolpath::which(kivo::toolpath::user_path(), "git").value_or("/usr/bin/git");
  std::vector<std::string> store = {"git"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid;
  if (::posix_spawn(&pid, git.c_str(), &fa, nullptr, argv.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  char buf[65536];
  while (::read(fds[0], buf, sizeof buf) > 0) {
  }
  ::close(fds[0]);
  int status;
  ::waitpid(pid, &status, 0);
}

class BenchApp : public kivo::testing::WindowlessApp {
 public:
  BenchApp() { manage(std::make_shared<kivo::AppState>()); }

  kivo::Result<kivo::git::OJson> call(const std::string& name, Json args) {
    kivo::shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    return kivo::git::call_body(inv);
  }
};

// Automatic maintenance stays off: after a commit of 100,000 new objects git would start a
// detached `gc` that repacks while the timed runs go on, slowing both sides unevenly.
void init_repo(const fs::path& dir) {
  sh(dir,
     "git init -q -b main && git config user.name Bench && git config user.email b@example.com"
     " && git config gc.auto 0 && git config maintenance.auto false");
}

int bench_status(const fs::path& work, int runs) {
  fs::path repo = work / "big";
  fs::create_directories(repo);
  init_repo(repo);
  for (int a = 0; a < 100; ++a)
    for (int b = 0; b < 10; ++b) {
      fs::path dir = repo / fmt::format("pkg{:02}", a) / fmt::format("mod{}", b);
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) touch(dir / fmt::format("f{:03}.txt", f), fmt::format("{} {} {}\n", a, b, f));
    }
  // Packed, as a repository of that size is once git has maintained it.
  sh(repo, "git add -A && git commit -qm init && git repack -adq");
  // 1,000 changes: 700 modified, 200 untracked, 100 deleted.
  for (int i = 0; i < 700; ++i) touch(repo / fmt::format("pkg{:02}/mod{}/f{:03}.txt", i % 100, i % 10, i / 10), "changed\n");
  for (int i = 0; i < 200; ++i) touch(repo / fmt::format("pkg{:02}/mod{}/new{:03}.txt", i % 100, i % 10, i), "new\n");
  for (int i = 0; i < 100; ++i) fs::remove(repo / fmt::format("pkg{:02}/mod{}/f{:03}.txt", i, (i + 3) % 10, 90 + i % 10));
  // The index is refreshed once so that both sides read the same warm state.
  sh(repo, "git status --porcelain=v2 -z >/dev/null");

  BenchApp app;
  app.try_state<kivo::AppState>()->hold(repo.string(), "bench");
  auto first = app.call("git_status", {{"root", repo.string()}, {"repo", ""}});
  if (!first) {
    std::fprintf(stderr, "bench: git_status failed: %s\n", first.error().c_str());
    return 1;
  }
  std::size_t files = first->at("files").size();
  std::vector<double> ours, base;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    run_git(repo, {"status", "--porcelain=v2", "-z"});
    base.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    auto s = app.call("git_status", {{"root", repo.string()}, {"repo", ""}});
    ours.push_back(ms(Clock::now() - t0));
    if (!s) return 1;
  }
  double o = median(ours), b = median(base);
  std::printf("git_status (100,000 files, %zu entries): ours %.1f ms, git status --porcelain=v2 -z %.1f ms, ratio %.2f (goal <= 1.1)\n",
              files, o, b, o / b);
  return 0;
}

int bench_repos(const fs::path& work, int runs) {
  fs::path project = work / "many";
  fs::create_directories(project);
  std::vector<fs::path> repos;
  for (int i = 0; i < 50; ++i) {
    fs::path repo = project / fmt::format("repo{:02}", i);
    fs::create_directories(repo / "src");
    init_repo(repo);
    for (int f = 0; f < 200; ++f) touch(repo / "src" / fmt::format("f{:03}.txt", f), fmt::format("{}\n", f));
    sh(repo, "git add -A && git commit -qm init");
    for (int f = 0; f < 10; ++f) touch(repo / "src" / fmt::format("f{:03}.txt", f), "changed\n");
    sh(repo, "git status >/dev/null");
    repos.push_back(repo);
  }
  BenchApp app;
  app.try_state<kivo::AppState>()->hold(project.string(), "bench");
  auto warm = app.call("git_repos", {{"root", project.string()}});
  if (!warm || warm->size() != 50) {
    std::fprintf(stderr, "bench: git_repos failed\n");
    return 1;
  }
  std::vector<double> ours, base;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    for (const auto& repo : repos) run_git(repo, {"status"});
    base.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    auto s = app.call("git_repos", {{"root", project.string()}});
    ours.push_back(ms(Clock::now() - t0));
    if (!s) return 1;
  }
  double o = median(ours), b = median(base);
  std::printf("git_repos (50 repositories, layout cached): ours %.1f ms, git status in sequence %.1f ms, ratio %.2f (goal <= 0.5)\n",
              o, b, o / b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work;
  std::string only;
  int runs = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--work") work = argv[i + 1];
    else if (a == "--only") only = argv[i + 1];
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
  }
  if (work.empty()) {
    std::fprintf(stderr, "usage: bench_git --work DIR [--only status|repos] [--runs N]\n");
    return 2;
  }
  int rc = 0;
  if (only.empty() || only == "status") rc |= bench_status(work, runs);
  if (only.empty() || only == "repos") rc |= bench_repos(work, runs);
  return rc;
}
