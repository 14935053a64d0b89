// Reading a command's arguments: the bridge's reader, which refuses a key given twice,
// against the JSON library's plain reader the bridge used before, on the same texts and
// the same number of reads, both compiled with the same flags in this one program:
//   write     one file write of 8 MiB of text (the largest arguments the page sends)
//   records   a list of 20,000 small records
//   small     a typical call of a few hundred bytes, read 20,000 times per round
// Each prints both medians (of --runs alternated rounds) and the ratio (goal: at most 1.1x,
// that is as fast as the plain reader within the noise of a shared machine).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

struct Input {
  const char* name;
  std::string text;
  int reads;
};

std::string write_text() {
  std::string body;
  const std::string line = "    let answer = compute(\\\"value\\\", 42);\\t// a line of code\\n";
  while (body.size() < (8u << 20)) body += line;
  return R"({"root":"/home/user/project","path":"src/generated/table.ts","text":")" + body + R"("})";
}

std::string records_text() {
  json list = json::array();
  for (int i = 0; i < 20000; ++i)
    list.push_back({{"name", "entry-" + std::to_string(i)}, {"size", i}, {"dir", i % 7 == 0}, {"mtime", 1.5 * i}});
  return json{{"root", "/home/user/project"}, {"entries", list}}.dump();
}

std::string small_text() {
  return json{{"root", "/home/user/project"},
              {"repo", ""},
              {"spec", {{"kind", "commit"}, {"sha", "0123456789abcdef0123456789abcdef01234567"}, {"path", "src/a.ts"}}},
              {"limit", 50}}
      .dump();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double time_reads(const Input& in, F read) {
  auto start = Clock::now();
  std::size_t sink = 0;
  for (int i = 0; i < in.reads; ++i) sink += read(in.text);
  auto end = Clock::now();
  if (sink == 0) std::puts("");  // keeps the reads from being optimised away
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  const char* only = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
  }
  // Only the inputs asked for are built: the allocator's state left by building the others
  // moves both readers' times by a quarter, so the runner gives each input its own process.
  std::vector<Input> inputs;
  auto wanted = [&](const char* name) { return !only || !std::strcmp(only, name); };
  if (wanted("write")) inputs.push_back({"write", write_text(), 1});
  if (wanted("records")) inputs.push_back({"records", records_text(), 1});
  if (wanted("small")) inputs.push_back({"small", small_text(), 20000});
  auto plain = [](const std::string& t) {
    json v = json::parse(t, nullptr, false);
    return v.is_discarded() ? std::size_t{0} : v.size();
  };
  auto unique = [](const std::string& t) {
    auto v = kivo::json::parse_unique_keys(t);
    return v ? v->size() : std::size_t{0};
  };
  bool missed = false;
  for (const auto& in : inputs) {
    if (plain(in.text) != unique(in.text)) {
      std::printf("args %s: the readers disagree\n", in.name);
      return 1;
    }
    std::vector<double> a, b;
    for (int r = 0; r < runs; ++r) {
      // Alternated, and the order swapped every round, so neither side always runs warm.
      if (r % 2) {
        b.push_back(time_reads(in, unique));
        a.push_back(time_reads(in, plain));
      } else {
        a.push_back(time_reads(in, plain));
        b.push_back(time_reads(in, unique));
      }
    }
    double pa = median(a), pb = median(b), ratio = pb / pa;
    bool met = ratio <= 1.1;
    missed = missed || !met;
    std::printf("args %s: kivo %.2f ms, plain reader %.2f ms (%zu bytes x %d reads, median of %d)\n", in.name, pb, pa,
                in.text.size(), in.reads, runs);
    std::printf("args %s ratio: %.2fx (goal: at most 1.1x: %s)\n", in.name, ratio, met ? "met" : "missed");
  }
  return missed ? 3 : 0;
}
