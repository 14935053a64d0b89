// Code-host request benchmarks, each measuring ours and its baseline in the same run against
// the same fake code host (tests/fakes/, on loopback):
//   get     2,000 small authenticated GETs, 16 at a time, through Http::send_all, against one
//           `curl --parallel --parallel-max 16` process over the same URLs (goal: ratio <= 1.2);
//   cached  400 URLs of 64 KiB bodies read with conditional reads, then read again when every
//           answer is a 304 from the cache: the second pass against the first (goal: time
//           <= 0.5, bytes received <= 5 %). The bodies come from a static nginx on loopback
//           (started by bench/forge/run), which answers If-None-Match with its own etags at
//           about the cost of a 304, so the server does not dominate the figure; the bytes
//           are what nginx's access log says it sent, headers included.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/fake_host.hpp"
#include "forge/http/http.hpp"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fh = kivo::forge::http;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string list(const std::vector<double>& v) {
  std::string out;
  for (double x : v) out += fmt::format("{}{:.1f}", out.empty() ? "" : ",", x);
  return "[" + out + "]";
}

const char* kToken = "bench-token-0123456789";

double kivo_get(fh::Http& http, const fh::Auth& auth, const std::vector<std::string>& urls) {
  std::vector<fh::Call> calls;
  calls.reserve(urls.size());
  for (const auto& u : urls) calls.push_back({"GET", u, &auth, {}, std::nullopt});
  auto t0 = Clock::now();
  auto out = http.send_all(calls, 16);
  auto t = ms(Clock::now() - t0);
  for (const auto& r : out)
    if (!r || r->status != 200) {
      std::fprintf(stderr, "bench: a request failed: %s\n", r ? "status" : r.error().to_string().c_str());
      std::exit(1);
    }
  return t;
}

double curl_get(const std::string& config) {
  auto t0 = Clock::now();
  std::string cmd = fmt::format("curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max 16 --config '{}' > /dev/null", config);
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "bench: curl failed\n");
    std::exit(1);
  }
  return ms(Clock::now() - t0);
}

void bench_get(int runs, const std::string& work) {
  kivo::testing::FakeHost host;
  host.script(Json::array({{{"prefix", "/api/"}, {"json", {{"ok", true}, {"n", 1}}}}}));
  host.stop_journal();
  std::vector<std::string> urls;
  for (int i = 0; i < 2000; ++i) urls.push_back(fmt::format("{}/api/item/{}", host.base(), i));
  auto config = work + "/curl.conf";
  {
    std::ofstream f(config);
    f << "header = \"authorization: Bearer " << kToken << "\"\n";
    f << "header = \"accept: application/json\"\n";
    f << "user-agent = \"kivo-desktop\"\n";
    for (const auto& u : urls) f << "url = \"" << u << "\"\noutput = \"/dev/null\"\n";
  }
  auto http = fh::Http::with_timeout(std::chrono::seconds(60));
  fh::Auth auth{"bench", kToken, *fh::Origin::of(host.base()), std::nullopt, std::nullopt, std::nullopt};
  // Warm-up of both.
  kivo_get(http, auth, urls);
  curl_get(config);
  std::vector<double> ours, theirs;
  for (int r = 0; r < runs; ++r) {
    ours.push_back(kivo_get(http, auth, urls));
    theirs.push_back(curl_get(config));
  }
  double a = median(ours), b = median(theirs);
  std::printf("forge_get kivo median_ms=%.1f runs=%s\n", a, list(ours).c_str());
  std::printf("forge_get curl median_ms=%.1f runs=%s\n", b, list(theirs).c_str());
  std::printf("forge_get ratio=%.3f (goal <= 1.2)\n", b > 0 ? a / b : 0);
}

// Sum of the `$bytes_sent` lines nginx appended to its access log since `from` (a byte offset).
double log_bytes(const std::string& log, std::streamoff& from) {
  std::ifstream f(log);
  f.seekg(from);
  double sum = 0;
  std::string line;
  while (std::getline(f, line))
    if (!line.empty()) sum += std::atof(line.c_str());
  f.clear();
  f.seekg(0, std::ios::end);
  from = f.tellg();
  return sum;
}

void bench_cached(int runs, const std::string& base, const std::string& log) {
  if (base.empty() || log.empty()) {
    std::fprintf(stderr, "bench: cached needs --static-base and --static-log (bench/forge/run starts nginx)\n");
    std::exit(1);
  }
  std::vector<double> firsts, seconds, ratios;
  double bytes_first = 0, bytes_second = 0;
  std::streamoff offset = 0;
  log_bytes(log, offset);
  for (int r = 0; r < runs; ++r) {
    auto http = fh::Http::with_timeout(std::chrono::seconds(60));
    fh::Auth auth{"bench", kToken, *fh::Origin::of(base), std::nullopt, std::nullopt, std::nullopt};
    std::vector<std::string> urls;
    for (int i = 0; i < 400; ++i) urls.push_back(fmt::format("{}/big/{}", base, i));
    auto pass = [&](fh::ConditionalKind want, const fh::Auth& as) {
      log_bytes(log, offset);
      auto t0 = Clock::now();
      for (const auto& u : urls) {
        auto c = http.get_cond(u, as);
        if (!c || c->kind != want) {
          std::fprintf(stderr, "bench: unexpected conditional answer for %s: %s\n", u.c_str(),
                       c ? "other kind" : c.error().to_string().c_str());
          std::exit(1);
        }
      }
      auto t = ms(Clock::now() - t0);
      return std::pair{t, log_bytes(log, offset)};
    };
    // Both kinds of answer once under another account (its own cache entries), so that
    // neither timed pass pays for the server's page cache or the first connection.
    auto warm = auth;
    warm.id = "warm-up";
    pass(fh::ConditionalKind::Fresh, warm);
    pass(fh::ConditionalKind::Unchanged, warm);
    auto [t1, by1] = pass(fh::ConditionalKind::Fresh, auth);
    auto [t2, by2] = pass(fh::ConditionalKind::Unchanged, auth);
    firsts.push_back(t1);
    seconds.push_back(t2);
    ratios.push_back(t1 > 0 ? t2 / t1 : 0);
    bytes_first = by1;
    bytes_second = by2;
  }
  double a = median(firsts), b = median(seconds);
  std::printf("forge_cached first median_ms=%.1f runs=%s\n", a, list(firsts).c_str());
  std::printf("forge_cached second median_ms=%.1f runs=%s\n", b, list(seconds).c_str());
  std::printf("forge_cached time_ratio=%.3f runs=%s (median of each run's ratio; goal <= 0.5)\n", median(ratios),
              list(ratios).c_str());
  std::printf("forge_cached bytes first=%.0f second=%.0f ratio=%.4f (goal <= 0.05)\n", bytes_first, bytes_second,
              bytes_first > 0 ? bytes_second / bytes_first : 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string only, work = "/tmp", static_base, static_log;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--work" && i + 1 < argc) work = argv[++i];
    else if (a == "--static-base" && i + 1 < argc) static_base = argv[++i];
    else if (a == "--static-log" && i + 1 < argc) static_log = argv[++i];
  }
  if (only.empty() || only == "get") bench_get(runs, work);
  if (only.empty() || only == "cached") bench_cached(runs, static_base, static_log);
  return 0;
}
