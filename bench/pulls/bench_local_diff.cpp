// The local diff of a pull request: forge::local_diff::local_diff (what pr_diff runs in the
// user's clone: commit checks, merge base, the capped diff) on a generated 300-file pull
// request whose commits are all present, against `git diff {merge base} {head}` of the same
// range run directly as one child (goal: ratio <= 1.2). Runs alternate, medians compared.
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

#include "forge/local_diff.hpp"
#include "git/toolpath.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

std::string out_of(const fs::path& dir, const std::string& cmd) {
  std::string full = "cd '" + dir.string() + "' && " + cmd;
  FILE* p = ::popen(full.c_str(), "r");
  std::string s;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) s += buf;
  if (p) ::pclose(p);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// git with `args` in `dir` as one plain child, all of its output read: the baseline.
std::size_t run_git(const fs::path& dir, const std::vector<std::string>& args) {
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
  std::size_t total = 0;
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) total += static_cast<std::size_t>(n);
  ::close(fds[0]);
  int status;
  ::waitpid(pid, &status, 0);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work;
  int runs = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--work") work = argv[i + 1];
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
  }
  if (work.empty()) {
    std::fprintf(stderr, "usage: bench_local_diff --work DIR [--runs N]\n");
    return 2;
  }
  fs::path repo = work / "clone";
  fs::create_directories(repo / "src");
  sh(repo, "git init -q -b main && git config user.name Bench && git config user.email b@example.com && git config gc.auto 0");
  for (int f = 0; f < 300; ++f) {
    std::ofstream out(repo / "src" / fmt::format("file{}.txt", f));
    for (int l = 0; l < 200; ++l) out << fmt::format("line {} of file {}\n", l, f);
  }
  sh(repo, "git add -A && git commit -qm base");
  std::string base = out_of(repo, "git rev-parse HEAD");
  sh(repo, "git checkout -qb topic");
  for (int f = 0; f < 300; ++f) {
    std::ofstream out(repo / "src" / fmt::format("file{}.txt", f));
    for (int l = 0; l < 200; ++l) out << (l % 10 == f % 10 ? fmt::format("changed {} of {}\n", l, f) : fmt::format("line {} of file {}\n", l, f));
  }
  sh(repo, "git commit -qam head");
  std::string head = out_of(repo, "git rev-parse HEAD");

  kivo::forge::local_diff::LocalDiffReq req;
  req.repo = repo;
  req.remote = "origin";
  req.base = base;
  req.head = head;
  req.base_branch = "main";
  req.number = 1;
  auto first = kivo::forge::local_diff::local_diff(req);
  if (!first) {
    std::fprintf(stderr, "bench: local diff failed: %s\n", first.error().to_string().c_str());
    return 1;
  }
  std::vector<double> ours, theirs;
  std::size_t bytes = 0;
  run_git(repo, {"diff", base, head});
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    auto d = kivo::forge::local_diff::local_diff(req);
    ours.push_back(ms(Clock::now() - t0));
    if (!d) return 1;
    auto t1 = Clock::now();
    bytes = run_git(repo, {"diff", base, head});
    theirs.push_back(ms(Clock::now() - t1));
  }
  double a = median(ours), b = median(theirs);
  std::printf("pr_diff local (300 files, %zu bytes of diff): ours %.1f ms, git diff %.1f ms, ratio %.2f (goal <= 1.2)\n", bytes, a,
              b, a / b);
  return 0;
}
