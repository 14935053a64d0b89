// Web-app benchmarks, each against its yardstick in the same run:
//   load     reading a webapps.json of 64 apps (strict reading of every record and the
//            cleaning every record passes) against nlohmann::json parsing the same text;
//            medians of R runs of 200 loads each.
//   inspect  inspecting a site on 127.0.0.1 (page, manifest, six icons, one after another)
//            against one curl process fetching the same eight addresses one after another;
//            medians of R runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../../tests/support/windowless_app.hpp"
#include "webapps/inspect.hpp"
#include "webapps/model.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// Takes its own copy, so sorting leaves the caller's list in run order. An even count gives the
// upper of the two middle values: four runs yield index 2, the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Builds the input through the model's own add and write, so the text to be loaded has the form
// the model itself produces.
std::string sixty_four() {
  kivo::webapps::model::AppsFile f;
  for (int i = 0; i < 64; ++i) {
    kivo::webapps::model::WebApp a;
    // The step of 7919 keeps the ids distinct but not consecutive: i = 1 gives 4096 + 7919 =
    // 12015, so "w000000002eef".
    a.id = fmt::format("w{:012x}", 0x1000 + i * 7919);
    a.name = fmt::format("Service number {}", i);
    // Every third record, from 0 to 63, has no account: 22 of the 64.
    a.account = i % 3 ? std::optional<std::string>(fmt::format("Account {}", i)) : std::nullopt;
    a.start_url = fmt::format("https://app{}.service.example.com/inbox?view=all", i);
    a.scope = fmt::format("https://app{}.service.example.com/", i);
    a.extra_scopes = {fmt::format("https://*.cdn{}.example.net/", i), fmt::format("https://auth{}.example.org/", i)};
    // A real icon is a few kilobytes of base64.
    a.icon = "data:image/png;base64," + std::string(4096 + (i % 8) * 512, 'A');
    a.theme_color = "#336699";
    a.manifest_url = fmt::format("https://app{}.service.example.com/manifest.json", i);
    for (int s = 0; s < 4; ++s)
      a.shortcuts.push_back({fmt::format("Shortcut {}", s), fmt::format("https://app{}.service.example.com/s/{}", i, s)});
    a.last_url = fmt::format("https://app{}.service.example.com/inbox/thread/{}", i, i * 31);
    a.installed_at = 1'760'000'000'000ull + i;
    // A refused record would leave fewer than 64 and break the count that bench_load expects, so
    // stop at once.
    if (!f.add(a)) std::abort();
  }
  return f.write();
}

int bench_load(int runs) {
  auto text = sixty_four();
  constexpr int kLoads = 200;
  std::vector<double> ours, yard;
  // Both loops add to this sum, which ties their results to a visible outcome and lets the end of
  // the function prove that neither side came up short.
  std::size_t check = 0;
  // Runs one round more than asked for, since round 0 is dropped from the medians.
  for (int r = 0; r <= runs; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < kLoads; ++i) {
      auto f = kivo::webapps::model::AppsFile::load({kivo::webapps::model::AppsFile::Input::Text, text});
      check += f.apps.size();
    }
    auto t1 = Clock::now();
    for (int i = 0; i < kLoads; ++i) check += nlohmann::json::parse(text)["apps"].size();
    auto t2 = Clock::now();
    if (r == 0) continue;  // warm-up
    ours.push_back(ms(t1 - t0) / kLoads);
    yard.push_back(ms(t2 - t1) / kLoads);
  }
  // Each pass adds 64 from either side, hence 128, and the warm-up round counts too: 7 runs expect
  // 8 * 200 * 128 = 204800.
  if (check != static_cast<std::size_t>(runs + 1) * kLoads * 128) {
    std::fprintf(stderr, "load: the two sides did not read 64 apps each\n");
    return 1;
  }
  double a = median(ours), b = median(yard);
  std::printf("load: %zu bytes, 64 apps: webapps %.3f ms, nlohmann %.3f ms, ratio %.2fx (goal <= 3x)\n", text.size(), a,
              b, a / b);
  // The goal is only printed; a missed ratio doesn't change the exit status.
  return 0;
}

int bench_inspect(const std::string& base, int runs) {
  auto* app = new kivo::testing::WindowlessApp();
  std::vector<std::string> urls = {base + "/", base + "/app.webmanifest"};
  for (const char* p : {"/html.png", "/big.png", "/gone1.png", "/gone2.png", "/gone3.png", "/icon.png"})
    urls.push_back(base + p);
  std::string curl = "curl -s -L --max-redirs 8";
  // Each address needs its own -o. Without -f, curl exits with 0 on an HTTP error status, so a
  // missing icon doesn't fail the run.
  for (const auto& u : urls) curl += " -o /dev/null " + u;
  std::vector<double> ours, yard;
  for (int r = 0; r <= runs; ++r) {
    auto t0 = Clock::now();
    auto c = kivo::webapps::inspect(*app, base + "/", std::nullopt);
    auto t1 = Clock::now();
    // Checked after t1, outside the timing. A result without an icon ends the benchmark rather
    // than entering the medians.
    if (!c || !c->icon) {
      std::fprintf(stderr, "inspect: no icon found\n");
      return 1;
    }
    // The yardstick's time includes starting the shell and the curl process, in every round.
    if (std::system(curl.c_str()) != 0) {
      std::fprintf(stderr, "inspect: curl failed\n");
      return 1;
    }
    auto t2 = Clock::now();
    if (r == 0) continue;
    ours.push_back(ms(t1 - t0));
    yard.push_back(ms(t2 - t1));
  }
  double a = median(ours), b = median(yard);
  std::printf("inspect: page, manifest, six icons: webapps %.2f ms, curl %.2f ms, ratio %.2fx (goal <= 1x)\n", a, b,
              a / b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The site is given without a trailing slash, because the paths appended to it begin with one.
  std::string only, base;
  int runs = 7;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--site" && i + 1 < argc) base = argv[++i];
  }
  // Results are or-ed, so a failed load still lets inspect run and still shows in the exit status.
  int rc = 0;
  if (only.empty() || only == "load") rc |= bench_load(runs);
  // Without --site, inspect is skipped silently, even when --only names it.
  if ((only.empty() || only == "inspect") && !base.empty()) rc |= bench_inspect(base, runs);
  return rc;
}
