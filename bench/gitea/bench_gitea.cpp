// One Gitea list page of 25 open pull requests with its status reads, in one run, against
// the Gitea fake (tests/fakes/gitea.mjs) over https as gitea.test:
//   kivo      `Gitea::list`: the list request, then the 25 commit-status reads at once on the
//             request path's concurrent sender (each conditional on an entity tag; the tags
//             are dropped before every run so that both sides read whole answers);
//   libcurl   the same list request on one handle, then the 25 reads on one multi handle
//             with at most 25 at once (what `curl --parallel --parallel-max 25` does, without
//             a process start that would flatter kivo). Handles and connections are kept
//             across runs on both sides.
// Goal: ratio <= 1.2 (medians).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/fake_host.hpp"
#include "forge/providers/gitea/gitea.hpp"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace forge = kivo::forge;

namespace {

const char* kToken = "gitea-bench-0123456789abcdef";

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

size_t keep(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

struct Curl {
  Curl(const std::string& connect, const std::string& ca) {
    headers = curl_slist_append(headers, fmt::format("authorization: Bearer {}", kToken).c_str());
    headers = curl_slist_append(headers, "user-agent: kivo-desktop");
    connect_to = curl_slist_append(connect_to, connect.c_str());
    this->ca = ca;
    bodies.reserve(64);  // the handles write into these: never moved
    one = setup(curl_easy_init(), &bodies.emplace_back());
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, 25L);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 25L);
  }
  CURL* setup(CURL* h, std::string* body) {
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    return h;
  }
  // The list, then every open row's status at once.
  std::size_t page(const std::string& list_url, const std::string& repo) {
    bodies[0].clear();
    curl_easy_setopt(one, CURLOPT_URL, list_url.c_str());
    if (curl_easy_perform(one) != CURLE_OK) die("libcurl: the list");
    auto rows = Json::parse(bodies[0]);
    std::vector<std::string> urls;
    for (const auto& r : rows)
      if (r["state"] == "open") urls.push_back(fmt::format("{}/commits/{}/status?page=1&limit=50", repo, r["head"]["sha"].get<std::string>()));
    while (handles.size() < urls.size()) {
      bodies.emplace_back();
      handles.push_back(setup(curl_easy_init(), &bodies.back()));
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
      bodies[i + 1].clear();
      curl_easy_setopt(handles[i], CURLOPT_URL, urls[i].c_str());
      curl_multi_add_handle(multi, handles[i]);
    }
    int running = 1;
    while (running) {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (std::size_t i = 0; i < urls.size(); ++i) curl_multi_remove_handle(multi, handles[i]);
    return urls.size();
  }
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  std::string ca;
  CURL* one = nullptr;
  CURLM* multi = nullptr;
  std::vector<CURL*> handles;
  std::vector<std::string> bodies;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  kivo::testing::FakeHost fake("gitea", true);
  Json prs = Json::object();
  for (int i = 1; i <= 25; ++i) prs[fmt::format("o/r#{}", i)] = {{"statuses", 3}};
  fake.post("/gitea", {{"token", kToken}, {"prs", prs}});
  fake.stop_journal();
  std::string connect = "gitea.test:443:127.0.0.1:" + std::to_string(fake.port());
  const auto& ca = kivo::testing::fake_certs().ca;

  auto http = forge::http::Http::with_timeout(std::chrono::seconds(20));
  http.set_test_hooks({ca, {connect}});
  forge::http::Auth auth;
  auth.id = "gt-bench0001";
  auth.token = kToken;
  auth.origin = *forge::http::Origin::of("https://gitea.test");
  std::vector<std::string> features;
  forge::gitea::Gitea client{&http, &auth, "gitea.test", auth.id, &features};
  forge::gitea::ListRequest ask{"o/r", "open", "", std::nullopt, std::nullopt};
  Curl curl(connect, ca);
  const std::string repo = "https://gitea.test/api/v1/repos/o/r";
  const std::string list_url = repo + "/pulls?state=open&limit=25&page=1";

  auto kivo_once = [&] {
    http.forget_account(auth.id);
    auto t0 = Clock::now();
    auto page = client.list(ask);
    auto t = ms(Clock::now() - t0);
    if (!page || page->items.size() != 25) die("kivo: " + (page ? std::string("short page") : page.error().to_string()));
    for (const auto& s : page->items)
      if (s.checks == "none") die("kivo: a row without its checks");
    return t;
  };
  auto curl_once = [&] {
    auto t0 = Clock::now();
    if (curl.page(list_url, repo) != 25) die("libcurl: short page");
    return ms(Clock::now() - t0);
  };
  for (int i = 0; i < 3; ++i) {
    kivo_once();
    curl_once();
  }
  auto before = fake.connections();
  kivo_once();
  auto mid = fake.connections();
  curl_once();
  std::printf("gitea_list connections_per_run kivo=%llu libcurl=%llu\n", static_cast<unsigned long long>(mid - before),
              static_cast<unsigned long long>(fake.connections() - mid));
  std::vector<double> k, c;
  for (int i = 0; i < runs; ++i) {
    k.push_back(kivo_once());
    c.push_back(curl_once());
  }
  std::printf("gitea_list kivo median_ms=%.2f runs=%s\n", median(k), list(k).c_str());
  std::printf("gitea_list libcurl median_ms=%.2f runs=%s\n", median(c), list(c).c_str());
  std::printf("gitea_list ratio=%.2f (goal <= 1.2)\n", median(k) / median(c));
  return 0;
}
