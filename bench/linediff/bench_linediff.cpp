// The line diff against `git diff --no-index --minimal`, one process per file pair on both
// sides. Modes:
//   bench_linediff gen DIR          writes the 20 pairs DIR/NN.old, DIR/NN.new
//   bench_linediff diff OLD NEW     writes the unified diff of two files to standard output
//   bench_linediff run DIR RUNS     times both programs over the pairs and prints the ratio
// The driver links nothing but the line diff itself.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "forge/linediff/linediff.hpp"

extern char** environ;

namespace {

namespace ld = kivo::forge::linediff;

constexpr int kPairs = 20;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string pair_name(const std::string& dir, int i, const char* side) {
  char name[32];
  std::snprintf(name, sizeof name, "/%02d.%s", i, side);
  return dir + name;
}

// Source-like lines: mostly distinct, with the repeats real code has (braces, blank lines).
std::string code_line(std::mt19937& random, int n) {
  switch (random() % 8) {
    case 0: return "}\n";
    case 1: return "\n";
    default: {
      static const char* words[] = {"value", "count", "result", "index", "name", "size", "next", "item"};
      std::string line(4 * (1 + random() % 3), ' ');
      line += words[random() % 8];
      line += " = compute(" + std::to_string(n) + ", " + words[random() % 8] + ");\n";
      return line;
    }
  }
}

int gen(const std::string& dir) {
  std::mt19937 random(34113);
  for (int i = 0; i < kPairs; ++i) {
    int lines = 1000 + i * 1000;                      // 1,000 to 20,000 lines
    int budget = 100 + (i * 1900) / (kPairs - 1);      // up to 2,000 changed lines
    std::vector<std::string> old_lines;
    for (int n = 0; n < lines; ++n) old_lines.push_back(code_line(random, n));
    std::vector<std::string> new_lines = old_lines;
    int spent = 0, serial = lines;
    while (spent + 6 <= budget) {
      int at = static_cast<int>(random() % (new_lines.size() - 3));
      int k = 1 + static_cast<int>(random() % 3);
      switch (random() % 3) {
        case 0:  // replace k lines
          for (int j = 0; j < k; ++j) new_lines[at + j] = code_line(random, ++serial);
          spent += 2 * k;
          break;
        case 1:  // insert k lines
          for (int j = 0; j < k; ++j) new_lines.insert(new_lines.begin() + at, code_line(random, ++serial));
          spent += k;
          break;
        default:  // delete k lines
          new_lines.erase(new_lines.begin() + at, new_lines.begin() + at + k);
          spent += k;
          break;
      }
      if (static_cast<int>(new_lines.size()) > 20000) new_lines.pop_back(), ++spent;
    }
    std::ofstream o(pair_name(dir, i, "old"), std::ios::binary), n(pair_name(dir, i, "new"), std::ios::binary);
    for (auto& l : old_lines) o << l;
    for (auto& l : new_lines) n << l;
  }
  return 0;
}

int diff(const char* old_path, const char* new_path) {
  auto a = read_file(old_path), b = read_file(new_path);
  auto d = ld::unified("old", "new", a, b);
  std::fwrite(d.text.data(), 1, d.text.size(), stdout);
  return d.kind == ld::FileDiff::Kind::Text ? 0 : 2;
}

// Runs argv with its output into `out_path`; answers the wall time in milliseconds.
double timed(const std::vector<std::string>& argv, const char* out_path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Deleted plus inserted lines of a unified diff.
long changed(const std::string& text) {
  long count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (!line.starts_with("--- ") && !line.starts_with("+++ ") && (line.starts_with('+') || line.starts_with('-')))
      ++count;
    at = end + 1;
  }
  return count;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run(const char* self, const std::string& dir, int runs) {
  std::string ours_out = dir + "/ours.out", git_out = dir + "/git.out";
  long ours_changed = 0, git_changed = 0;
  bool never_more = true;
  std::string differing;
  for (int i = 0; i < kPairs; ++i) {
    auto o = pair_name(dir, i, "old"), n = pair_name(dir, i, "new");
    timed({self, "diff", o, n}, ours_out.c_str());
    timed({"git", "diff", "--no-index", "--minimal", "--no-color", o, n}, git_out.c_str());
    long a = changed(read_file(ours_out.c_str())), b = changed(read_file(git_out.c_str()));
    ours_changed += a;
    git_changed += b;
    if (a != b) differing += " pair " + std::to_string(i) + ": kivo " + std::to_string(a) + ", git " + std::to_string(b) + ";";
    if (a > b) never_more = false;
  }
  std::vector<double> ours, git, ratios;
  for (int r = 0; r < runs; ++r) {
    double a = 0, b = 0;
    for (int i = 0; i < kPairs; ++i) {
      auto o = pair_name(dir, i, "old"), n = pair_name(dir, i, "new");
      a += timed({self, "diff", o, n}, "/dev/null");
      b += timed({"git", "diff", "--no-index", "--minimal", "--no-color", o, n}, "/dev/null");
    }
    ours.push_back(a);
    git.push_back(b);
    ratios.push_back(a / b);
  }
  auto list = [](const std::vector<double>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%.1f", i ? "," : "", v[i]);
      s += buf;
    }
    return s + "]";
  };
  std::printf("linediff kivo median_ms=%.1f runs=%s\n", median(ours), list(ours).c_str());
  std::printf("linediff git median_ms=%.1f runs=%s\n", median(git), list(git).c_str());
  std::printf("linediff ratio=%.3f (median of each run's ratio; goal <= 1.0)\n", median(ratios));
  std::printf("linediff changed_lines kivo=%ld git=%ld (%s)%s\n", ours_changed, git_changed,
              ours_changed == git_changed ? "same" : never_more ? "kivo never more" : "KIVO MORE", differing.c_str());
  return never_more ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc == 3) return gen(argv[2]);
  if (mode == "diff" && argc == 4) return diff(argv[2], argv[3]);
  if (mode == "run" && argc == 4) return run(argv[0], argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: bench_linediff gen DIR | diff OLD NEW | run DIR RUNS\n");
  return 2;
}
