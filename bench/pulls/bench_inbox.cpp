// pr_inbox over a GitHub and a GitLab account (100 pull requests each: one GraphQL request
// with five searches, two conditional GitLab lists) against the same three requests made in
// parallel on libcurl's multi interface, and what a second refresh right after costs in
// answer bytes. Goal: time ratio <= 1.3; second refresh's bytes <= a third of the first's.
// Options: --runs N (default 5), --rounds N (default 20).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/fake_host.hpp"
#include "../../tests/support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "forge/forge.hpp"
#include "forge/signin.hpp"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace forge = kivo::forge;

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
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}
size_t sink(char*, size_t size, size_t n, void*) { return size * n; }

struct Request {
  std::string method, url, body;
  std::vector<std::string> headers;
};

double parallel(const std::vector<Request>& requests, int rounds) {
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> handles;
  for (std::size_t i = 0; i < requests.size(); ++i) handles.push_back(curl_easy_init());
  auto t0 = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    std::vector<curl_slist*> lists;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      auto* h = handles[i];
      curl_slist* headers = nullptr;
      for (const auto& x : requests[i].headers) headers = curl_slist_append(headers, x.c_str());
      lists.push_back(headers);
      curl_easy_setopt(h, CURLOPT_URL, requests[i].url.c_str());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
      if (requests[i].method == "POST") curl_easy_setopt(h, CURLOPT_POSTFIELDS, requests[i].body.c_str());
      else curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      curl_multi_add_handle(multi, h);
    }
    int running = 0;
    do {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    } while (running);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      long status = 0;
      curl_easy_getinfo(handles[i], CURLINFO_RESPONSE_CODE, &status);
      if (status != 200 && status != 304) die(fmt::format("curl: {} answered {}", requests[i].url, status));
      curl_multi_remove_handle(multi, handles[i]);
      curl_slist_free_all(lists[i]);
    }
  }
  auto took = ms(Clock::now() - t0);
  for (auto* h : handles) curl_easy_cleanup(h);
  curl_multi_cleanup(multi);
  return took;
}

class App : public kivo::testing::WindowlessApp {
 public:
  App() { manage(std::make_shared<forge::ForgeState>(forge::http::Http::with_timeout(std::chrono::seconds(20)))); }
  std::string call(const std::string& name, Json args) {
    kivo::shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    auto r = forge::call_body(inv);
    if (!r) die(name + ": " + r.error());
    return *r;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, rounds = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  ::setenv("KIVO_SECRETS_BACKEND", "file", 1);
  kivo::testing::FakeHost gh("github"), gl("gitlab");
  Json prs = Json::object(), mrs = Json::object();
  for (int n = 1; n <= 100; ++n) {
    prs[fmt::format("o/r#{}", n)] = {{"files", 1}, {"threads", 0}, {"comments", n % 4}, {"updatedAt", fmt::format("2026-03-01T10:{:02}:00Z", n % 60)},
                                     {"headSha", std::string(40, 'a')}, {"reviewRequested", {"octocat"}}};
    mrs[fmt::format("g/sub/app!{}", n)] = {{"reviewerLogins", {"alice"}}, {"author", "bob"},
                                            {"updatedAt", fmt::format("2026-03-01T11:{:02}:00.000Z", n % 60)}};
  }
  gh.post("/github", {{"token", "ghp-bench-inbox-0123456789"}, {"prs", prs}});
  gl.post("/gitlab", {{"mrs", mrs}});
  App app;
  auto& state = *app.try_state<forge::ForgeState>();
  auto config = *kivo::config_dir(app);
  if (!forge::add_account_at(config, state.http, forge::model::ForgeKind::GitHub, "127.0.0.1:" + std::to_string(gh.port()), "",
                             "ghp-bench-inbox-0123456789", std::nullopt, std::nullopt, forge::model::AuthMethod::Pat))
    die("github account");
  if (!forge::add_account_at(config, state.http, forge::model::ForgeKind::GitLab, "127.0.0.1:" + std::to_string(gl.port()), "",
                             "glpat-bench-inbox-0123456789", std::nullopt, std::nullopt, forge::model::AuthMethod::Pat))
    die("gitlab account");
  Json args = {{"scope", {{"kind", "all"}}}};

  // The first refresh against a second one right after, in answer bytes.
  gh.reset();
  gl.reset();
  auto b0 = gh.bytes_out() + gl.bytes_out();
  auto first = Json::parse(app.call("pr_inbox", args));
  auto b1 = gh.bytes_out() + gl.bytes_out();
  app.call("pr_inbox", args);
  auto b2 = gh.bytes_out() + gl.bytes_out();
  // GitHub lists the first 50 of its 100 and counts all of them.
  std::uint64_t total = 0;
  for (const auto& s : first["sections"]) total += s["total"].get<std::uint64_t>();
  if (total != 200) die(fmt::format("the inbox counted {} pull requests, not 200", total));

  std::vector<Request> requests;
  for (auto* fake : {&gh, &gl}) {
    auto journal = fake->journal();
    for (const auto& j : journal) {
      if (j["path"] == "/api/v3/user" || j["path"] == "/api/v4/user") continue;
      Request r{j["method"], fmt::format("http://127.0.0.1:{}{}", fake->port(), j["path"].get<std::string>()), j.value("body", ""), {}};
      for (const auto& [name, value] : j["headers"].items())
        if (name == "authorization" || name == "if-none-match" || name == "user-agent" || name == "accept" || name == "content-type")
          r.headers.push_back(name + ": " + value.get<std::string>());
      bool seen = std::any_of(requests.begin(), requests.end(), [&](const Request& x) { return x.url == r.url; });
      if (!seen) requests.push_back(std::move(r));
    }
  }
  if (requests.size() != 3) die(fmt::format("one refresh sent {} distinct requests, not 3", requests.size()));
  gh.stop_journal();
  gl.stop_journal();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  parallel(requests, 3);
  std::vector<double> kivo, base;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) app.call("pr_inbox", args);
    kivo.push_back(ms(Clock::now() - t0));
    base.push_back(parallel(requests, rounds));
  }
  double ratio = median(kivo) / median(base);
  double bytes = double(b2 - b1) / double(b1 - b0);
  fmt::print("pulls_inbox kivo median_ms={:.1f} runs={} ({} refreshes of 200 pull requests over 2 accounts)\n", median(kivo), list(kivo), rounds);
  fmt::print("pulls_inbox curl median_ms={:.1f} runs={} (the same 3 requests in parallel, curl multi)\n", median(base), list(base));
  fmt::print("pulls_inbox ratio={:.3f} (goal <= 1.3: {})\n", ratio, ratio <= 1.3 ? "met" : "missed");
  fmt::print("pulls_inbox second_refresh bytes first={} second={} ratio={:.3f} (goal <= 0.333: {})\n", b1 - b0, b2 - b1, bytes,
             bytes <= 1.0 / 3 ? "met" : "missed");
  return 0;
}
