// The back end's pull-request reads in a driver against one libcurl handle, in one run, both
// against one GitHub fake (tests/fakes/github.mjs) on 127.0.0.1:
//   poll  100 conditional pr_get of an unchanged pull request (the command body: the key
//         resolved to the stored account and its secret, one GET answered 304, the marker
//         compared, the account noted) against 100 GETs with If-None-Match on one handle
//         (goal: ratio <= 1.2; libcurl in a driver is the baseline the goal names, so this is
//         the goal's figure, and bench/pulls/run prints it beside the one through the page);
//         before the timing, every one of 100 polls is checked to be one conditional GET that
//         found the copy unchanged, and every baseline GET to be answered 304;
//         beside it, two figures that tell where a difference comes from: the fake's own CPU
//         while it answers each side's 100 polls, and the same calls taken in turn (one
//         pr_get, then one GET), where each side meets the fake in the same state;
//   read  pr_get and pr_files of a pull request of 300 files and 100 threads against the
//         same four GraphQL POSTs on one handle (the figure beside the bridge's).
// The baseline sends the very requests kivo sent, recorded by the fake: the same header lines in
// the same order, and the same bodies. Untimed rounds come first, and in the timed ones each side
// goes first in every other round.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "../../tests/support/fake_host.hpp"
#include "../../tests/support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "forge/forge.hpp"
#include "forge/signin.hpp"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace forge = kivo::forge;

namespace {

const char* kToken = "ghp-bench-0123456789abcdef";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// CPU time of this thread in ms: beside the wall time, the part that the load of the machine
// and the fake's answers do not move.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
// `runs` rounds of both sides, each side first in every other round, so neither is always the
// one that meets the fake and the machine as the round before left them.
template <class A, class B>
void in_turn(int runs, A& a, B& b) {
  for (int r = 0; r < runs; ++r) {
    if (r % 2 == 0) {
      a();
      b();
    } else {
      b();
      a();
    }
  }
}
std::string list(const std::vector<double>& v) {
  std::string out;
  for (double x : v) out += fmt::format("{}{:.1f}", out.empty() ? "" : ",", x);
  return "[" + out + "]";
}
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}

// CPU time in ms of the fake's main thread (Node answers on that one thread), or a negative
// value where the kernel does not list this process's children.
double fake_cpu_ms() {
  static const pid_t child = [] {
    std::ifstream f(fmt::format("/proc/self/task/{}/children", ::getpid()));
    pid_t p = 0;
    f >> p;
    return p;
  }();
  if (child <= 0) return -1;
  std::ifstream s(fmt::format("/proc/{}/task/{}/schedstat", child, child));
  double ns = -1;
  s >> ns;
  return ns < 0 ? -1 : ns / 1e6;
}

// Task switches of the calling thread, of the driver's other threads and of the fake's main
// thread: they tell whether a poll hands work to another thread of the driver, and whether the
// fake sleeps before each request (voluntary) or is put aside while this thread runs on its CPU
// (involuntary). Read from /proc between the timed batches.
struct Switches {
  long self_voluntary = 0, self_forced = 0, others = 0, fake_voluntary = 0, fake_forced = 0;
};
std::pair<long, long> switches_of(const std::string& status) {
  std::ifstream f(status);
  std::string line;
  long v = 0, n = 0;
  while (std::getline(f, line)) {
    if (line.starts_with("voluntary_ctxt_switches:")) v = std::atol(line.c_str() + 24);
    if (line.starts_with("nonvoluntary_ctxt_switches:")) n = std::atol(line.c_str() + 27);
  }
  return {v, n};
}
Switches switches() {
  Switches s;
  const pid_t self = ::getpid(), me = static_cast<pid_t>(::gettid());
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", self), ec)) {
    auto [v, n] = switches_of((e.path() / "status").string());
    if (e.path().filename() == std::to_string(me)) {
      s.self_voluntary = v, s.self_forced = n;
    } else {
      s.others += v + n;
    }
  }
  std::ifstream f(fmt::format("/proc/self/task/{}/children", self));
  pid_t child = 0;
  if (f >> child) std::tie(s.fake_voluntary, s.fake_forced) = switches_of(fmt::format("/proc/{}/task/{}/status", child, child));
  return s;
}
Switches operator-(const Switches& a, const Switches& b) {
  return {a.self_voluntary - b.self_voluntary, a.self_forced - b.self_forced, a.others - b.others,
          a.fake_voluntary - b.fake_voluntary, a.fake_forced - b.fake_forced};
}
std::string median_switches(const std::vector<Switches>& v) {
  auto m = [&](long Switches::*f) {
    std::vector<double> x;
    for (const auto& s : v) x.push_back(static_cast<double>(s.*f));
    return median(x);
  };
  return fmt::format("thread {:.0f}+{:.0f}, other threads {:.0f}, fake {:.0f}+{:.0f}", m(&Switches::self_voluntary),
                     m(&Switches::self_forced), m(&Switches::others), m(&Switches::fake_voluntary), m(&Switches::fake_forced));
}

size_t sink(char*, size_t size, size_t n, void*) { return size * n; }

struct Request {
  std::string url;
  std::string body;  // a POST when not empty
  std::vector<std::string> headers;  // every line but Host and Content-Length, which libcurl writes
  long status = 200;  // the answer each one must get
};

// The header lines of a request kivo sent, in the order they arrived, for the baseline to send
// the same bytes: the fake then reads and answers the same request on both sides, and libcurl
// writes the same lines. Host and Content-Length are libcurl's own on both sides; a custom
// "accept" line stands in for libcurl's "Accept: */*" as it does on kivo's handle.
std::vector<std::string> lines_of(const nlohmann::ordered_json& request) {
  std::vector<std::string> out;
  for (const auto& [name, value] : request["headers"].items())
    if (name != "host" && name != "content-length") out.push_back(name + ": " + value.get<std::string>());
  return out;
}

// One handle, the requests in sequence; answers ms.
double libcurl(CURL* h, const std::vector<Request>& requests) {
  auto t0 = Clock::now();
  for (const auto& r : requests) {
    curl_slist* headers = nullptr;
    for (const auto& x : r.headers) headers = curl_slist_append(headers, x.c_str());
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
    if (!r.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    auto rc = curl_easy_perform(h);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != r.status) die(fmt::format("libcurl: {} {}, not {}", (int)rc, status, r.status));
  }
  return ms(Clock::now() - t0);
}

class App : public kivo::testing::WindowlessApp {
 public:
  App() { manage(std::make_shared<forge::ForgeState>(forge::http::Http::with_timeout(std::chrono::seconds(20)))); }
  kivo::shell::Invocation invocation(const std::string& name, Json args) {
    kivo::shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    return inv;
  }
  std::string call(const kivo::shell::Invocation& inv) {
    auto r = forge::call_body(inv);
    if (!r) die(inv.name + ": " + r.error());
    return std::move(*r);
  }
  std::string call(const std::string& name, Json args) { return call(invocation(name, std::move(args))); }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 21, warm = 20;
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--warm") warm = std::atoi(argv[i + 1]);
    if (a == "--only") only = argv[i + 1];
  }
  ::setenv("KIVO_SECRETS_BACKEND", "file", 1);
  kivo::testing::FakeHost fake("github");
  fake.post("/github", {{"token", kToken},
                        {"prs", {{"o/r#7", {{"files", 300}, {"threads", 100}, {"comments", 10},
                                            {"updatedAt", "2026-03-01T10:00:00Z"},
                                            {"headSha", "c0ffee0000000000000000000000000000000007"}}}}}});
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
  std::string key = host + "/o/r#7";
  App app;
  auto& state = *app.try_state<forge::ForgeState>();
  auto added = forge::add_account_at(*kivo::config_dir(app), state.http, forge::model::ForgeKind::GitHub, host, "",
                                     kToken, std::nullopt, std::nullopt, forge::model::AuthMethod::Pat);
  if (!added) die(added.error().to_string());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* handle = curl_easy_init();

  // What kivo sends, recorded once for the baseline to replay: the conditional GET of a
  // poll and the four GraphQL POSTs of a read.
  auto detail = Json::parse(app.call("pr_get", {{"key", key}}));
  Json since = {{"updatedAt", detail["updatedAt"]}, {"headSha", detail["headSha"]}};
  // A poll's arguments are made once, as a caller holds them: the timing is of the command
  // body, not of copying its arguments into a new value for every call.
  auto poll = app.invocation("pr_get", {{"key", key}, {"ifChanged", true}, {"since", since}});
  if (app.call(poll) != "null") die("the first check saw a change");
  fake.reset();
  if (app.call(poll) != "null") die("an unchanged pull request read as changed");
  auto journal = fake.journal_in_order();
  if (journal.size() != 1 || !journal[0]["headers"].contains("if-none-match")) die("a poll is not one conditional GET");
  const std::string etag = journal[0]["headers"]["if-none-match"].get<std::string>();
  std::vector<Request> gets(100, Request{fmt::format("http://{}{}", host, journal[0]["path"].get<std::string>()), "",
                                         lines_of(journal[0]), 304});
  fake.reset();
  for (int i = 0; i < 100; ++i)
    if (app.call(poll) != "null") die("a poll of an unchanged pull request read it as changed");
  journal = fake.journal_in_order();
  if (journal.size() != 100) die(fmt::format("100 polls sent {} requests, not 100", journal.size()));
  for (const auto& r : journal) {
    if (r["method"] != "GET" || r["headers"].value("if-none-match", "") != etag)
      die("a poll is not one GET with the held copy's entity tag");
    if (lines_of(r) != gets[0].headers) die("the polls do not all send the same header lines");
  }
  fake.reset();
  app.call("pr_get", {{"key", key}});
  app.call("pr_files", {{"key", key}});
  std::vector<Request> posts;
  for (const auto& r : fake.journal_in_order()) {
    if (r["path"] != "/api/graphql") die(fmt::format("a read sent {} {}", r["method"].get<std::string>(), r["path"].get<std::string>()));
    posts.push_back({fmt::format("http://{}/api/graphql", host), r["body"].get<std::string>(), lines_of(r)});
  }
  if (posts.size() != 4) die(fmt::format("one read sent {} GraphQL requests, not 4", posts.size()));
  std::vector<Request> reads;
  for (int i = 0; i < 20; ++i) reads.insert(reads.end(), posts.begin(), posts.end());
  fake.stop_journal();

  if (only.empty() || only == "poll") {
    std::vector<double> kivo, base;
    libcurl(handle, gets);
    auto c0 = fake.connections();
    for (int i = 0; i < 100; ++i) app.call(poll);
    auto c1 = fake.connections();
    libcurl(handle, gets);
    fmt::print("pulls_poll_backend connections: kivo {} for 100 polls, libcurl {}\n", c1 - c0, fake.connections() - c1);
    // The fake answers its first few thousand requests slower (its handlers are still being
    // compiled), so the rounds before it settles are not timed: in them the batch timed first
    // meets a slower fake than the one after it.
    for (int r = 0; r < warm; ++r) {
      for (int i = 0; i < 100; ++i) app.call(poll);
      libcurl(handle, gets);
    }
    std::vector<double> kivo_cpu, base_cpu, kivo_fake, base_fake;
    std::vector<Switches> kivo_switches, base_switches;
    auto kivo_batch = [&] {
      auto s0 = switches();
      double f0 = fake_cpu_ms();
      auto t0 = Clock::now();
      double c0 = cpu_ms();
      for (int i = 0; i < 100; ++i) app.call(poll);
      kivo.push_back(ms(Clock::now() - t0));
      kivo_cpu.push_back(cpu_ms() - c0);
      kivo_fake.push_back(fake_cpu_ms() - f0);
      kivo_switches.push_back(switches() - s0);
    };
    auto base_batch = [&] {
      auto s0 = switches();
      double f0 = fake_cpu_ms();
      double c0 = cpu_ms();
      base.push_back(libcurl(handle, gets));
      base_cpu.push_back(cpu_ms() - c0);
      base_fake.push_back(fake_cpu_ms() - f0);
      base_switches.push_back(switches() - s0);
    };
    in_turn(runs, kivo_batch, base_batch);
    double ratio = median(kivo) / median(base);
    fmt::print("pulls_poll_backend kivo median_ms={:.1f} runs={} (100 conditional pr_get, one 304 each)\n", median(kivo), list(kivo));
    fmt::print("pulls_poll_backend libcurl median_ms={:.1f} runs={} (100 GETs with If-None-Match, one handle)\n", median(base), list(base));
    fmt::print("pulls_poll_backend ratio={:.3f} (goal <= 1.2: {})\n", ratio, ratio <= 1.2 ? "met" : "missed");
    fmt::print("pulls_poll_backend cpu_ms kivo={:.1f} libcurl={:.1f} (this thread's CPU, medians)\n", median(kivo_cpu), median(base_cpu));
    if (fake_cpu_ms() >= 0)
      fmt::print("pulls_poll_backend fake_cpu_ms kivo={:.1f} libcurl={:.1f} (the fake's CPU while answering each side's 100, medians)\n",
                 median(kivo_fake), median(base_fake));
    fmt::print("pulls_poll_backend switches per 100, voluntary+forced: kivo {}; libcurl {} (medians)\n",
               median_switches(kivo_switches), median_switches(base_switches));
    // The same calls in turn: one pr_get and one GET, each side first in every other pair. A
    // difference in the batches above that is gone here, beyond the difference in this thread's
    // CPU, comes from the state each batch leaves the fake and the machine in, not from kivo's
    // request or its answer.
    std::vector<Request> one(1, gets[0]);
    std::vector<double> kivo_turn, base_turn, kivo_turn_cpu, base_turn_cpu;
    for (int r = 0; r < runs; ++r) {
      double k = 0, b = 0, kc = 0, bc = 0;
      auto kivo_call = [&] {
        auto t0 = Clock::now();
        double c0 = cpu_ms();
        app.call(poll);
        k += ms(Clock::now() - t0);
        kc += cpu_ms() - c0;
      };
      auto base_call = [&] {
        auto t0 = Clock::now();
        double c0 = cpu_ms();
        libcurl(handle, one);
        b += ms(Clock::now() - t0);
        bc += cpu_ms() - c0;
      };
      in_turn(100, kivo_call, base_call);
      kivo_turn.push_back(k);
      base_turn.push_back(b);
      kivo_turn_cpu.push_back(kc);
      base_turn_cpu.push_back(bc);
    }
    fmt::print("pulls_poll_backend in_turn kivo median_ms={:.1f} libcurl median_ms={:.1f} ratio={:.3f} cpu_ms kivo={:.1f} libcurl={:.1f} "
               "(100 pairs of one pr_get and one GET; not the goal's figure)\n",
               median(kivo_turn), median(base_turn), median(kivo_turn) / median(base_turn), median(kivo_turn_cpu),
               median(base_turn_cpu));
  }
  if (only.empty() || only == "read") {
    std::vector<double> kivo, base;
    // Made once, as a caller holds its arguments (see the poll's).
    auto get = app.invocation("pr_get", {{"key", key}});
    auto files = app.invocation("pr_files", {{"key", key}});
    auto kivo_reads = [&] {
      for (int i = 0; i < 20; ++i) {
        app.call(get);
        app.call(files);
      }
    };
    // Untimed rounds first, as for the poll, until the fake has settled.
    for (int r = 0; r < warm; ++r) {
      kivo_reads();
      libcurl(handle, reads);
    }
    std::vector<double> kivo_cpu, base_cpu;
    auto kivo_batch = [&] {
      auto t0 = Clock::now();
      double c0 = cpu_ms();
      kivo_reads();
      kivo.push_back(ms(Clock::now() - t0));
      kivo_cpu.push_back(cpu_ms() - c0);
    };
    auto base_batch = [&] {
      double c0 = cpu_ms();
      base.push_back(libcurl(handle, reads));
      base_cpu.push_back(cpu_ms() - c0);
    };
    in_turn(runs, kivo_batch, base_batch);
    double ratio = median(kivo) / median(base);
    fmt::print("pulls_read_backend kivo median_ms={:.1f} runs={} (20 x pr_get + pr_files, 300 files)\n", median(kivo), list(kivo));
    fmt::print("pulls_read_backend libcurl median_ms={:.1f} runs={} (20 x the same 4 POSTs, one handle)\n", median(base), list(base));
    fmt::print("pulls_read_backend ratio={:.3f} (goal <= 1.3: {})\n", ratio, ratio <= 1.3 ? "met" : "missed");
    fmt::print("pulls_read_backend cpu_ms kivo={:.1f} libcurl={:.1f} (this thread's CPU, medians)\n", median(kivo_cpu), median(base_cpu));
  }
  curl_easy_cleanup(handle);
  return 0;
}
