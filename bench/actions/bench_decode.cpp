// Decoding browser agent action objects into their typed actions, against the JSON
// library's own parsing of the same texts, in one program with the same flags:
//   decode   Action::deserialize over 75,000 parsed action objects (each of the 75 actions
//            1,000 times, with typical arguments); the trees are parsed before the clock
//            starts, since decoding consumes its input
//   parse    nlohmann::json::parse over the same 75,000 texts
// Prints both medians (of --runs alternated rounds) and the ratio decode / parse
// (goal: at most 2x), and parse + decode against parse alone for reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/agent/action.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using kivo::browser::agent::Action;
using kivo::browser::agent::decoded_keys;

// One action object per action, with its required arguments and a few optional ones.
std::vector<std::string> texts() {
  const std::pair<const char*, const char*> fillers[] = {
      {"url", R"("http://127.0.0.1:8080/a.html")"},
      {"query", R"("Sign in")"},
      {"expression", R"("document.title")"},
      {"message", R"("Please sign in, then press Done")"},
      {"value", R"("hello world")"},
      {"values", R"(["red","green"])"},
      {"fields", R"([{"ref":"e3","value":"a"},{"ref":"e4","value":"b"}])"},
      {"checked", "true"},
      {"from", R"({"ref":"e12"})"},
      {"files", R"(["/tmp/upload.txt"])"},
      {"op", R"("load")"},
      {"id", R"("d17")"},
      {"session", R"({"kind":"project","root":"/home/user/project"})"},
      {"name", R"("Work")"},
      {"on", "true"},
      {"accept", "true"},
  };
  std::vector<std::string> one;
  for (std::size_t i = 0; i < Action::kCount; ++i) {
    json o{{"action", Action::name_of(i)}};
    for (const auto& key : decoded_keys(i)) {
      std::string k(key.key);
      if (k == "tab") o["tab"] = "t12";
      else if (k == "timeoutMs") o[k] = 5000;
      else if (k == "selector") o[k] = "#main .item";
      else if (!key.required) continue;
      for (const auto& [name, value] : fillers)
        if (key.required && k == name) o[k] = json::parse(value);
    }
    one.push_back(o.dump());
  }
  std::vector<std::string> all;
  all.reserve(one.size() * 1000);
  for (int round = 0; round < 1000; ++round) all.insert(all.end(), one.begin(), one.end());
  return all;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  auto all = texts();
  std::size_t bytes = 0;
  for (const auto& t : all) bytes += t.size();

  std::vector<double> decode_ms, parse_ms;
  std::size_t checksum = 0;
  for (int r = 0; r < runs + 1; ++r) {  // the first round warms up and is not counted
    std::vector<json> trees;
    trees.reserve(all.size());
    for (const auto& t : all) trees.push_back(json::parse(t));
    auto t0 = Clock::now();
    for (auto& tree : trees) {
      auto a = Action::deserialize(std::move(tree));
      if (!a) {
        std::fprintf(stderr, "refused: %s\n", a.error().c_str());
        return 1;
      }
      checksum += a->index();
    }
    auto t1 = Clock::now();
    for (const auto& t : all) checksum += json::parse(t).size();
    auto t2 = Clock::now();
    if (r == 0) continue;
    decode_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    parse_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  double d = median(decode_ms), p = median(parse_ms);
  double ratio = d / p;
  std::printf("actions decode: %.1f ms, nlohmann parse %.1f ms (%zu actions, %zu bytes, median of %d; check %zu)\n", d, p,
              all.size(), bytes, runs, checksum % 1000);
  std::printf("actions parse+decode vs parse: %.2fx\n", (d + p) / p);
  std::printf("actions decode ratio: %.2fx (goal: at most 2x: %s)\n", ratio, ratio <= 2.0 ? "met" : "missed");
  return ratio <= 2.0 ? 0 : 3;
}
