// Reading a code host's answers: the flat-table reader (platform/json/view.hpp) against the
// JSON library's tree reader, on the same texts and the same members read. Each text is a
// page of 100 changed-file records as a code host answers them (about 60 KB), and the work is
// what the file list's mapping does: parse the page, then read a dozen members of every record.
// Prints the medians of each and their ratio (ours / library's). A second row times the tree
// reader every other text goes through (platform/json/json.hpp's `read`: the same scanner,
// then the library's value built from its table) against the library's own parse, on the
// same page and the same members read.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "platform/json/view.hpp"

using Clock = std::chrono::steady_clock;

namespace {

std::string page(int records) {
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; i < records; ++i) {
    out.push_back({{"sha", fmt::format("{:040x}", 0x1234567u * static_cast<unsigned>(i + 1))},
                   {"filename", fmt::format("src/area_{}/module_{}/file_{}.cpp", i % 7, i % 13, i)},
                   {"status", i % 5 == 0 ? "renamed" : "modified"},
                   {"previous_filename", fmt::format("src/old/file_{}.cpp", i)},
                   {"additions", i * 3},
                   {"deletions", i % 11},
                   {"changes", i * 3 + i % 11},
                   {"blob_url", fmt::format("https://github.com/o/r/blob/{:040x}/src/file_{}.cpp", i, i)},
                   {"raw_url", fmt::format("https://github.com/o/r/raw/{:040x}/src/file_{}.cpp", i, i)},
                   {"contents_url", fmt::format("https://api.github.com/repos/o/r/contents/src/file_{}.cpp?ref=x", i)},
                   {"patch", fmt::format("@@ -1,{} +1,{} @@\n-old line \"{}\"\n+new line\\t{}\n", i % 9 + 1, i % 9 + 2, i, i)}});
  }
  return out.dump();
}

constexpr std::array<std::string_view, 8> kNames = {"sha",       "filename", "status",   "previous_filename",
                                                    "additions", "deletions", "changes", "patch"};

std::size_t ours(const std::string& text) {
  auto doc = kivo::json::Doc::parse(text);
  if (!doc) std::abort();
  std::size_t seen = 0;
  std::array<kivo::json::Value, kNames.size()> got;
  for (auto record : doc->root().elements()) {
    record.pick(kNames, got);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (auto s = got[i].string()) seen += s->size();
      else if (auto n = got[i].count()) seen += *n;
    }
  }
  return seen;
}

std::size_t members(const nlohmann::json& doc);

std::size_t library(const std::string& text) { return members(nlohmann::json::parse(text)); }

std::size_t tree(const std::string& text) {
  auto doc = kivo::json::read(text);
  if (!doc) std::abort();
  return members(*doc);
}

std::size_t members(const nlohmann::json& doc) {
  std::size_t seen = 0;
  for (const auto& record : doc) {
    for (auto name : kNames) {
      auto it = record.find(name);
      if (it == record.end()) continue;
      if (it->is_string()) seen += it->get_ref<const std::string&>().size();
      else if (it->is_number_unsigned()) seen += it->get<std::uint64_t>();
    }
  }
  return seen;
}

template <typename F>
double median_us(F&& f, const std::string& text, int runs, int rounds) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    std::size_t sink = 0;
    for (int i = 0; i < rounds; ++i) sink += f(text);
    auto t = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;
    if (sink == 0) std::abort();
    times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  auto text = page(100);
  if (ours(text) != library(text) || tree(text) != library(text) ||
      *kivo::json::read(text) != nlohmann::json::parse(text)) {
    std::fprintf(stderr, "bench: the readers read different values\n");
    return 1;
  }
  // Warm both once, then alternate so the machine's load falls on both alike.
  median_us(ours, text, 1, 20);
  median_us(library, text, 1, 20);
  median_us(tree, text, 1, 20);
  std::vector<double> a, b, c;
  for (int r = 0; r < runs; ++r) {
    a.push_back(median_us(ours, text, 1, 50));
    b.push_back(median_us(library, text, 1, 50));
    c.push_back(median_us(tree, text, 1, 50));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::sort(c.begin(), c.end());
  double x = a[a.size() / 2], y = b[b.size() / 2], z = c[c.size() / 2];
  std::printf("code-host page read (%zu bytes, 100 records): flat table %.1f us, JSON library %.1f us; ratio %.2f\n",
              text.size(), x, y, x / y);
  std::printf("tree read (%zu bytes, 100 records): own reader %.1f us, JSON library %.1f us; ratio %.2f\n",
              text.size(), z, y, z / y);
  return 0;
}
