// Bitbucket benchmarks, each measuring ours and its baseline in the same run:
//   convert  a Bitbucket Data Center JSON diff of 20,000 lines read and converted to unified
//            text, against reading the same JSON alone with nlohmann (goal: ratio <= 1.5);
//   read     a Bitbucket Cloud pull request's detail and changed files from the fake at
//            api.bitbucket.org (TLS, connect-to), a fresh client and caches each run, against
//            one curl process fetching the same URLs in sequence (goal: ratio <= 1.2).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/fake_host.hpp"
#include "forge/accounts/host.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace forge = kivo::forge;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The vector is taken by value, so sorting leaves the caller's samples in run order for list() to
// print. An even count gives the upper of the two middle values: ten runs pick index 5, the sixth
// smallest. An empty vector gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string list(const std::vector<double>& v) {
  std::string out;
  for (double x : v) out += fmt::format("{}{:.2f}", out.empty() ? "" : ",", x);
  return "[" + out + "]";
}

// 40 files of 500 lines each: context, removed and added segments.
std::string big_diff() {
  Json diffs = Json::array();
  for (int f = 0; f < 40; ++f) {
    Json segments = Json::array();
    for (int s = 0; s < 10; ++s) {
      Json lines = Json::array();
      // The text carries quotes, which dump() must escape and each parse must unescape again. With
      // f=2, s=3, l=4 the line is value_2_3 = compute(4, "12"); after its indent.
      for (int l = 0; l < 50; ++l) lines.push_back({{"line", fmt::format("    value_{}_{} = compute({}, \"{}\");", f, s, l, s * l)}});
      segments.push_back({{"type", s % 3 == 0 ? "CONTEXT" : s % 3 == 1 ? "REMOVED" : "ADDED"}, {"lines", lines}});
    }
    // Source and destination name the same path, so no file is a rename. File 8 becomes
    // src/module1/file8.cpp, since 8 % 7 is 1.
    diffs.push_back({{"source", {{"toString", fmt::format("src/module{}/file{}.cpp", f % 7, f)}}},
                     {"destination", {{"toString", fmt::format("src/module{}/file{}.cpp", f % 7, f)}}},
                     {"hunks", {{{"sourceLine", 1}, {"sourceSpan", 333}, {"destinationLine", 1}, {"destinationSpan", 333},
                                 {"segments", segments}}}}});
  }
  return Json{{"fromHash", nullptr}, {"toHash", "abc"}, {"contextLines", 3}, {"whitespace", "SHOW"}, {"diffs", diffs}}.dump();
}

void convert(int runs) {
  auto text = big_diff();
  std::vector<double> ours, base;
  std::size_t out_bytes = 0;
  for (int i = 0; i < runs + 1; ++i) {
    // Alternate which goes first, so that neither always meets a warm allocator.
    double parse_ms = 0, convert_ms = 0;
    for (int turn = 0; turn < 2; ++turn) {
      // Each iteration runs both branches once, whichever comes first. For i=0 turn 0 parses alone
      // and turn 1 converts; for i=1 the comparison flips and the conversion goes first.
      if ((turn == 0) == (i % 2 == 0)) {
        auto t0 = Clock::now();
        auto only = Json::parse(text);
        // The clock is read while the parsed document is still alive, so freeing it is not
        // counted. The other branch stops its clock at the same point, which keeps the two figures
        // comparable.
        parse_ms = ms(Clock::now() - t0);
        if (only.is_null()) std::abort();
      } else {
        auto t0 = Clock::now();
        auto parsed = Json::parse(text);
        auto unified = forge::bitbucket_dc::json_diff_to_unified(parsed);
        convert_ms = ms(Clock::now() - t0);
        out_bytes = unified.size();
      }
    }
    if (i == 0) continue;  // warm-up
    base.push_back(parse_ms);
    ours.push_back(convert_ms);
  }
  std::printf("bitbucket_convert input_bytes=%zu output_bytes=%zu lines=20000\n", text.size(), out_bytes);
  std::printf("bitbucket_convert kivo median_ms=%.2f runs=%s\n", median(ours), list(ours).c_str());
  std::printf("bitbucket_convert nlohmann_parse median_ms=%.2f runs=%s\n", median(base), list(base).c_str());
  // Our figure includes a parse of its own, so the ratio shows what conversion adds: 130 ms
  // against 100 ms gives 1.3, or 30% on top of parsing.
  std::printf("bitbucket_convert ratio=%.3f (goal <= 1.5)\n", median(ours) / median(base));
}

void read(int runs, const std::string& work) {
  kivo::testing::FakeHost fake("bitbucket", true);
  // The seed has to agree with values further down: the token with the one in auth and in curl's
  // -u, "team/app#7" with the key's repository and number, and 300 files with the size check after
  // the read.
  fake.post("/bitbucket", {{"token", "ATATT-bench-0123"}, {"prs", {{"team/app#7", {{"title", "Bench"}, {"author", "{0b0b0000-0000-4000-8000-0000000000b0}"},
      {"reviewers", Json::array()}, {"participants", Json::array()}, {"head", "c0ffee000007"}, {"base", "ba5e00000007"},
      {"updatedOn", "2026-03-01T10:00:00Z"}, {"files", 300}, {"comments", 0}, {"draft", false}}}}}});
  // In curl's connect-to form, connections meant for port 443 of the public host go to the fake's
  // local port. The URLs keep the real host name, so both sides ask for the same addresses.
  std::string connect = "api.bitbucket.org:443:127.0.0.1:" + std::to_string(fake.port());
  auto auth = forge::http::Auth{"bench", "ATATT-bench-0123", *forge::accounts::api_origin(forge::model::ForgeKind::Bitbucket, "bitbucket.org"),
                                std::string("ann@example.com"), std::nullopt, std::nullopt};
  forge::model::PrKey key{"bitbucket.org", "team/app", 7};
  std::vector<double> ours, base;
  std::vector<std::string> urls;
  for (int i = 0; i < runs + 1; ++i) {
    auto client = forge::http::Http::with_timeout(std::chrono::seconds(20));
    client.set_test_hooks({kivo::testing::fake_certs().ca, {connect}});
    // Without fresh caches, answers kept from one iteration could serve the next, and curl would
    // be compared with a read that did less work.
    forge::bitbucket::with_caches([](forge::bitbucket::Caches& c) { c = forge::bitbucket::Caches{}; });
    forge::bitbucket::Bitbucket bb{&client, &auth, "bitbucket.org", "bench"};
    fake.reset();
    auto t0 = Clock::now();
    auto d = forge::bitbucket::detail(bb, key);
    auto f = forge::bitbucket::files(bb, key, {});
    auto t = ms(Clock::now() - t0);
    // The order of the tests matters: the size is read only once f is known to hold a value. In
    // the message, "count" means both calls succeeded but the number of files was wrong.
    if (!d || !f || f->size() != 300) {
      std::fprintf(stderr, "bench: the read failed: %s\n", d ? (f ? "count" : f.error().to_string().c_str()) : d.error().to_string().c_str());
      std::exit(1);
    }
    // The warm-up iteration also supplies curl's work: the paths the fake recorded become the URL
    // list, in the same order. Its time is dropped.
    if (i == 0) {
      for (const auto& r : fake.journal()) urls.push_back("https://api.bitbucket.org" + r["path"].get<std::string>());
      continue;
    }
    ours.push_back(t);
  }
  auto config = work + "/curl.conf";
  {
    // The inner block closes the stream, so the whole configuration is on disk before curl is
    // started.
    std::ofstream c(config);
    c << "silent\nfail\noutput = /dev/null\n";
    // curl pairs one output with one URL, so the option is repeated for each. A body without its
    // own output would go to standard output, among the printed figures.
    for (const auto& u : urls) c << "url = \"" << u << "\"\noutput = /dev/null\n";
  }
  auto cmd = fmt::format("curl -K '{}' --cacert '{}' --connect-to '{}' -u 'ann@example.com:ATATT-bench-0123'", config,
                         kivo::testing::fake_certs().ca, "api.bitbucket.org:443:127.0.0.1:" + std::to_string(fake.port()));
  for (int i = 0; i < runs + 1; ++i) {
    auto t0 = Clock::now();
    // The time covers starting the shell and one curl process as well as all the transfers, which
    // share that process.
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "bench: curl failed\n");
      std::exit(1);
    }
    if (i > 0) base.push_back(ms(Clock::now() - t0));
  }
  std::printf("bitbucket_read requests=%zu files=300\n", urls.size());
  std::printf("bitbucket_read kivo median_ms=%.2f runs=%s\n", median(ours), list(ours).c_str());
  std::printf("bitbucket_read curl median_ms=%.2f runs=%s\n", median(base), list(base).c_str());
  std::printf("bitbucket_read ratio=%.3f (goal <= 1.2)\n", median(ours) / median(base));
}

}  // namespace

// A flag given last without its value is ignored, as is an unknown argument. A --runs value that
// is not a number becomes 0, which leaves just the warm-up iterations.
int main(int argc, char** argv) {
  std::string only, work = "/tmp";
  int runs = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--work" && i + 1 < argc) work = argv[++i];
  }
  if (only.empty() || only == "convert") convert(runs);
  if (only.empty() || only == "read") read(runs, work);
  return 0;
}
