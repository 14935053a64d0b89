// Browser benchmarks, measured in-process, each against its yardstick in the same run:
//   load  the first load of a browser home with 16 profiles, 2,000 saved tab records and 16
//         history files of 10,000 entries (the loading itself, the history preload of every
//         profile and the saved-tab clean-up, as the first browser command runs them) against
//         nlohmann::json parsing the same files; medians of R runs, each on a fresh copy.
//   url   100,000 addresses parsed and serialised against Node's URL on the same list (the
//         node script times its own loop; both sides read the list first).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../../tests/support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "platform/url/url.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Converts to a floating-point count, so fractions of a millisecond survive; 1,500 microseconds
// gives 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// Takes its own copy to sort, so the caller's samples keep their order. An even count yields the
// upper of the two middle values (four samples give index 2), and no samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
// Reads byte for byte, with no newline translation. A file that cannot be opened yields an empty
// string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes the home that each run copies. The generator has a fixed seed, so between invocations
// only the times that hang on now change.
void generate_home(const fs::path& browser, std::uint64_t now) {
  fs::create_directories(browser / "history");
  fs::create_directories(browser / "tabstate");
  kivo::browser::model::ProfileFile doc;
  // The id is p and sixteen hex digits: i = 1 gives 7919, hence p0000000000001eef. Distinct ids
  // matter because history files are named after them.
  for (int i = 0; i < 16; ++i) doc.profiles.push_back({fmt::format("p{:016x}", i * 7919), fmt::format("Profile {}", i), "#4f8cff"});
  doc.default_profile = doc.profiles[0].id;
  // The unnamed stream is flushed and closed at the end of the statement, so the file is complete
  // before the next step.
  std::ofstream(browser / "profiles.json") << doc.to_text();
  std::ofstream(browser / "install-secret") << std::string(64, 'a');
  std::mt19937_64 rng(7);
  for (int t = 0; t < 2000; ++t) {
    kivo::browser::tabstate::Meta m;
    m.id = fmt::format("bt{:014x}", t);
    m.url = fmt::format("https://site{}.example.com/path/{}?q={}", t % 97, t, rng() % 1000);
    m.title = fmt::format("Saved tab number {} with a title of ordinary length", t);
    m.favicon = fmt::format("https://site{}.example.com/favicon.ico", t % 97);
    // Deals the tabs round the sixteen profiles in turn, 125 to each.
    m.session = kivo::browser::model::SessionSpec::profile(doc.profiles[t % 16].id);
    // Less than 1,000,000,000 ms back, which is at most about eleven and a half days.
    m.saved_at = now - (rng() % 1'000'000'000);
    std::ofstream(browser / "tabstate" / (m.id + ".json")) << m.text();
  }
  for (const auto& p : doc.profiles) {
    kivo::browser::history::Store s;
    // The address contains e, so no two entries of a profile share a key and none overwrites
    // another. Each store therefore ends with exactly 10,000 entries, the number bench_load counts
    // on.
    for (int e = 0; e < 10'000; ++e) {
      kivo::browser::history::Entry en;
      en.url = fmt::format("https://host{}.example.org/articles/{}/{}", e % 501, e, rng() % 100000);
      en.title = fmt::format("Article {} — a page title of ordinary length", e);
      en.visits = 1 + static_cast<std::uint32_t>(rng() % 40);
      en.typed = static_cast<std::uint32_t>(rng() % 3);
      // The bound is drawn anew at each test, but it is at least 1 and at most 10. The first pass
      // always happens, so times is never empty and back() below is valid.
      for (int k = 0; k < 1 + static_cast<int>(rng() % 10); ++k) en.times.push_back(now - (rng() % 5'000'000'000ull));
      // Ascending order puts the newest visit at the back, where last is taken from.
      std::sort(en.times.begin(), en.times.end());
      en.last = en.times.back();
      s.entries()[en.url] = en;
    }
    std::ofstream(browser / "history" / (p.id + ".json")) << s.to_bytes();
  }
}

int bench_load(const fs::path& work, int runs) {
  const auto now = kivo::browser::now_ms();
  auto seed = work / "seed" / "browser";
  generate_home(seed, now);
  // Picks up profiles.json, 2,000 tab records and 16 histories, 2,017 files in all; install-secret
  // has no .json extension and stays out. The paths point into the seed, so the yardstick reads
  // the seed while our load reads the run's copy.
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(seed))
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);
  std::vector<double> ours, theirs;
  // One run more than asked for, because run 0 only warms up.
  for (int r = 0; r < runs + 1; ++r) {
    auto home = work / fmt::format("run{}", r);
    fs::create_directories(home / "data");
    // The copy has no overwrite option and throws if a target file exists, so the work directory
    // must not hold run directories from earlier.
    fs::copy(seed, home / "data" / "browser", fs::copy_options::recursive);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // The yardstick: every file read and parsed by the JSON library, nothing kept.
    auto t0 = Clock::now();
    // Adding up the sizes gives every parse a used result; the sum is checked after the load.
    std::size_t sink = 0;
    for (const auto& f : files) sink += nlohmann::json::parse(slurp(f)).size();
    auto t1 = Clock::now();
    // The first load as the first browser command starts it: the documents, then the
    // background preload of every profile's history (one job, profile after profile) and
    // the clean-up of the saved tabs; timed until both have ended.
    auto* app = new kivo::testing::WindowlessApp();  // lives on: the state's jobs refer to it
    // The state has to be registered before the next line can fetch it.
    app->manage(std::make_shared<kivo::browser::BrowserState>());
    auto& st = kivo::browser::state(*app);
    // Starts after the application and its state are built, so their construction is not counted.
    auto t2 = Clock::now();
    if (!kivo::browser::ensure_loaded(*app)) return 1;
    while (st.jobs() != 0) std::this_thread::yield();
    auto t3 = Clock::now();
    // Counts what was loaded, 16 x 10,000 entries, so that a load that skipped files ends the
    // benchmark with 1 instead of passing for a fast one.
    std::size_t entries = 0;
    {
      auto lock = st.lock();
      for (const auto& p : st.inner().profiles.profiles)
        entries += st.inner().history.store(st.inner().browser_dir / "history", p.id, now).entries().size();
    }
    if (entries != 160'000 || sink == 0) {
      fmt::print(stderr, "bench: the load read {} history entries\n", entries);
      return 1;
    }
    // Comes after the count check, so the warm-up run has to load everything too.
    if (r == 0) continue;  // warm-up
    theirs.push_back(ms(t1 - t0));
    ours.push_back(ms(t3 - t2));
  }
  // With the default five runs this is the third smallest time of each side. The goal is only
  // printed: missing it does not change the return value.
  double a = median(ours), b = median(theirs);
  fmt::print("load: {} files, {:.1f} MiB; first load {:.1f} ms, nlohmann parse {:.1f} ms; ratio {:.2f} (goal <= 1.5)\n",
             files.size(), bytes / 1048576.0, a, b, a / b);
  return 0;
}

std::vector<std::string> url_list() {
  std::mt19937_64 rng(11);
  const char* hosts[] = {"example.com", "Example.COM", "sub.domain.example.org", "bücher.de", "xn--nxasmq6b.com",
                         "127.0.0.1", "[2001:db8::1]", "localhost", "0x7f.1", "日本語.jp"};
  // Each form takes the host first and the index second. Between them they bring in default ports,
  // dot segments, credentials, escapes, stray spaces and a tab, so the parser's slower paths are
  // timed as well.
  const char* forms[] = {"https://{}/", "http://{}:8080/a/b/../c?q={}#f", "https://user:pass@{}/p%20q/{}",
                         "https://{}:443/x/./y/{}?a=b&c=d", "ws://{}/socket/{}", "ftp://{}:21/file{}.txt",
                         "  https://{}/\tpath/{}  ", "https://{}/search?q=a b&n={}"};
  std::vector<std::string> out;
  out.reserve(100'000);
  for (int i = 0; i < 100'000; ++i) {
    // Values 0 to 9 build a web-like address from the tables, 10 a mailto and 11 a file address:
    // on average ten in twelve use the tables.
    int k = static_cast<int>(rng() % 12);
    if (k == 10) out.push_back(fmt::format("mailto:person{}@example.com", i));
    else if (k == 11) out.push_back(fmt::format("file:///home/user/doc{}.txt", i));
    else out.push_back(fmt::format(fmt::runtime(forms[rng() % 8]), hosts[rng() % 10], i));
  }
  return out;
}

// The script must print one short JSON object with its own loop time as ms and its summed length
// as total.
int bench_url(const fs::path& work, const fs::path& script, int runs) {
  auto list = url_list();
  auto file = work / "urls.json";
  std::ofstream(file) << nlohmann::json(list).dump();
  std::vector<double> ours, theirs;
  for (int r = 0; r < runs + 1; ++r) {
    auto t0 = Clock::now();
    // The summed length of the serialised addresses is compared with Node's total, so the two
    // times count only when both sides produced equally many bytes.
    std::size_t total = 0;
    for (const auto& s : list) {
      auto u = kivo::url::parse(s);
      if (u) total += u->href().size();
    }
    // Taken before node is started; its start-up and its reading of the list fall outside both
    // times.
    auto t1 = Clock::now();
    auto cmd = fmt::format("node {} {}", script.string(), file.string());
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return 1;
    char buf[256] = {};
    auto n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    // Exceptions are off: empty or broken output gives a discarded value, which the next test
    // turns into a failure.
    auto answer = nlohmann::json::parse(std::string(buf, n), nullptr, false);
    if (answer.is_discarded() || answer.value("total", 0ull) != total) {
      fmt::print(stderr, "bench: node serialised {} bytes, we {}\n", answer.dump(), total);
      return 1;
    }
    if (r == 0) continue;
    ours.push_back(ms(t1 - t0));
    theirs.push_back(answer["ms"].get<double>());
  }
  double a = median(ours), b = median(theirs);
  fmt::print("url: 100000 addresses; ours {:.1f} ms, Node's URL {:.1f} ms; ratio {:.2f} (goal <= 2)\n", a, b, a / b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::temp_directory_path();
  std::string only;
  int runs = 5;
  fs::path script;
  // An unknown argument, or an option with no value after it, is passed over.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--work" && i + 1 < argc) work = argv[++i];
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--node-script" && i + 1 < argc) script = argv[++i];
  }
  // The results are combined by OR, so the second benchmark still runs after the first has failed
  // and the exit code keeps the failure.
  int rc = 0;
  if (only.empty() || only == "load") rc |= bench_load(work, runs);
  if (only.empty() || only == "url") rc |= bench_url(work, script, runs);
  return rc;
}
