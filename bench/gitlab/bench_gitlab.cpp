// The diff of a GitLab merge request of 2,000 files, read over 20 pages named by x-next-page
// and assembled into one patch text (GitLab::diffs and gitlab::assemble_diffs on the shared
// request path), against one libcurl handle fetching the same 20 page URLs in sequence, in
// one run and against one GitLab fake (tests/fakes/gitlab.mjs) on 127.0.0.1. Goal: ratio <= 1.2.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/fake_host.hpp"
#include "forge/diff/readers.hpp"
#include "forge/providers/gitlab/pulls.hpp"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace forge = kivo::forge;

namespace {

const char* kToken = "glpat-bench-0123456789abcdef";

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

size_t keep(char* p, size_t size, size_t n, void* into) {
  static_cast<std::string*>(into)->append(p, size * n);
  return size * n;
}

double libcurl(CURL* h, const std::vector<std::string>& urls, std::size_t& bytes) {
  auto t0 = Clock::now();
  bytes = 0;
  for (const auto& url : urls) {
    std::string body;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, fmt::format("authorization: Bearer {}", kToken).c_str());
    headers = curl_slist_append(headers, "user-agent: kivo-desktop");
    headers = curl_slist_append(headers, "accept: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    auto rc = curl_easy_perform(h);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200) die(fmt::format("libcurl: {} {}", (int)rc, status));
    bytes += body.size();
  }
  return ms(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);

  kivo::testing::FakeHost fake("gitlab");
  fake.post("/gitlab", {{"token", kToken}, {"mrs", {{"g/sub/app!7", {{"files", 2000}}}}}});
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
  auto http = forge::http::Http::with_timeout(std::chrono::seconds(30));
  forge::http::Auth auth;
  auth.id = "gl-bench";
  auth.token = kToken;
  auth.origin = *forge::http::Origin::of("http://" + host);
  forge::gitlab::GitLab gl{&http, &auth, host, auth.id};
  auto key = *forge::model::PrKey::parse(host + "/g/sub/app#7");

  auto kivo_once = [&](std::string& patch) {
    auto t0 = Clock::now();
    auto pages = forge::gitlab::diffs(gl, key);
    if (!pages) die(pages.error().to_string());
    patch = forge::gitlab::assemble_diffs(forge::gitlab::entries_of(*pages), std::nullopt);
    return ms(Clock::now() - t0);
  };

  // One read to learn the page URLs kivo asks for, and to check the patch.
  std::string patch;
  fake.reset();
  kivo_once(patch);
  std::vector<std::string> urls;
  for (const auto& r : fake.journal()) urls.push_back(fmt::format("http://{}{}", host, r["path"].get<std::string>()));
  if (urls.size() != 20) die(fmt::format("expected 20 pages, saw {}", urls.size()));
  if (forge::gitea::diff_sections(patch).size() != 2000) die("the patch does not hold 2,000 files");
  fake.stop_journal();

  CURL* h = curl_easy_init();
  std::size_t bytes = 0;
  libcurl(h, urls, bytes);  // warm the handle's connection as kivo's is warm
  std::vector<double> kivo, base;
  for (int r = 0; r < runs; ++r) {
    kivo.push_back(kivo_once(patch));
    base.push_back(libcurl(h, urls, bytes));
  }
  curl_easy_cleanup(h);
  double ratio = median(kivo) / median(base);
  fmt::print("gitlab_diff kivo median_ms={:.1f} runs={} (20 pages, 2,000 entries, patch of {} bytes)\n", median(kivo),
             list(kivo), patch.size());
  fmt::print("gitlab_diff libcurl median_ms={:.1f} runs={} (the same 20 GETs in sequence, one handle, {} bytes)\n",
             median(base), list(base), bytes);
  fmt::print("gitlab_diff ratio={:.3f} (goal <= 1.2: {})\n", ratio, ratio <= 1.2 ? "met" : "missed");
  return 0;
}
