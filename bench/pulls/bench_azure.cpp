// pr_get of an Azure DevOps pull request (the command body: the key resolved to the stored
// account and its secret, the pull request, its iterations and its threads read through the
// response cache, mapped into the detail, the account noted) against the same three requests
// on one libcurl handle in sequence, with the same headers, over TLS to a fake reached as
// dev.azure.com. Goal: ratio <= 1.2. Options: --runs N (default 5), --threads N (default 100).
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

const char* kToken = "azpat-bench-0123456789abcdef";
// The scripted routes are built on this path, so it has to agree with the organisation, project
// and repository named by the key in main.
const std::string kRepo = "/fabrikam/proj/_apis/git/repositories/repo";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// The vector is taken by value, so sorting leaves the caller's samples in run order for list. An
// even count gives the upper of the two middle values: of four samples, the third smallest. No
// samples give 0.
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
// Drops the answer's body. It must still return the full byte count, because libcurl takes any
// other number as a write error and fails the transfer.
size_t sink(char*, size_t size, size_t n, void*) { return size * n; }

// One GET to replay: the full address and its headers as ready "name: value" lines.
struct Request {
  std::string url;
  std::vector<std::string> headers;
};

// Sends the whole sequence repeat times on the one handle, so a kept connection can serve all of
// it. The result is the total time in milliseconds, not the time of one pass, and it includes
// building the header lists.
double libcurl(CURL* h, const std::vector<Request>& requests, int repeat) {
  auto t0 = Clock::now();
  for (int i = 0; i < repeat; ++i)
    for (const auto& r : requests) {
      curl_slist* headers = nullptr;
      for (const auto& x : r.headers) headers = curl_slist_append(headers, x.c_str());
      curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
      // libcurl stores only the pointer to this list and does not copy it. The list must therefore
      // outlive the transfer, and the next request sets its own before performing.
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      auto rc = curl_easy_perform(h);
      curl_slist_free_all(headers);
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      // An HTTP error still returns CURLE_OK here, so the status is checked as well. 304 is
      // accepted because the replayed requests can carry if-none-match.
      if (rc != CURLE_OK || (status != 200 && status != 304)) die(fmt::format("libcurl: {} {}", (int)rc, status));
    }
  return ms(Clock::now() - t0);
}

class App : public kivo::testing::WindowlessApp {
 public:
  App() { manage(std::make_shared<forge::ForgeState>(forge::http::Http::with_timeout(std::chrono::seconds(20)))); }
  // Runs the command body directly on the calling thread and ends the program on an error, so a
  // failed read never becomes a sample. The answer stays unparsed text, which keeps JSON parsing
  // by the bench out of the timings.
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

// Builds the answers for the identity, the pull request, its iterations and its threads. Every
// third thread is fixed and the others active, so 100 threads give 33 fixed and 67 active; each
// has its own file and line, and a remark with one reply.
Json routes(int thread_count) {
  Json person = {{"id", "aaaa-1"}, {"uniqueName", "dana@fabrikam.test"}, {"displayName", "Dana"}};
  Json threads = Json::array();
  for (int i = 1; i <= thread_count; ++i)
    threads.push_back({{"id", i},
                       {"status", i % 3 ? "active" : "fixed"},
                       {"lastUpdatedDate", "2026-03-02T11:00:00Z"},
                       {"threadContext", {{"filePath", fmt::format("/src/f{}.rs", i)}, {"rightFileEnd", {{"line", i}}}}},
                       {"comments", Json::array({{{"id", 1}, {"author", person}, {"content", "A remark about this line."},
                                                  {"publishedDate", "2026-03-02T10:00:00Z"}},
                                                 {{"id", 2}, {"parentCommentId", 1}, {"author", person}, {"content", "Done."},
                                                  {"publishedDate", "2026-03-02T11:00:00Z"}}})}});
  Json pr = {{"pullRequestId", 5}, {"title", "Add the parser"}, {"description", std::string(2000, 'd')},
             {"status", "active"}, {"creationDate", "2026-03-01T10:00:00Z"}, {"createdBy", person},
             {"repository", {{"name", "repo"}, {"project", {{"name", "proj"}}}}},
             {"sourceRefName", "refs/heads/feature"}, {"targetRefName", "refs/heads/main"},
             {"lastMergeSourceCommit", {{"commitId", std::string(40, '1')}}}, {"mergeStatus", "succeeded"},
             {"reviewers", Json::array({{{"id", "bbbb-2"}, {"uniqueName", "lee"}, {"vote", 10}}})}};
  // The single iteration has the same source commit as the pull request's lastMergeSourceCommit,
  // so the two answers describe one head.
  Json iterations = {{"value", Json::array({{{"id", 1}, {"sourceRefCommit", {{"commitId", std::string(40, '1')}}},
                                             {"commonRefCommit", {{"commitId", std::string(40, '2')}}},
                                             {"createdDate", "2026-03-01T10:00:00Z"}}})}};
  auto route = [](std::string path, Json value) {
    return Json{{"path", std::move(path)}, {"etag", "auto"}, {"json", std::move(value)}};
  };
  return Json::array({route("/fabrikam/_apis/connectionData",
                            {{"authenticatedUser", {{"id", "aaaa-1"}, {"providerDisplayName", "Dana"}}}}),
                      route(kRepo + "/pullrequests/5?api-version=7.1", pr),
                      route(kRepo + "/pullRequests/5/iterations?api-version=7.1", iterations),
                      route(kRepo + "/pullRequests/5/threads?api-version=7.1", {{"value", threads}})});
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, thread_count = 100;
  // Stopping one short of the end guarantees that argv[i + 1] exists; an option given last without
  // a value is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--threads") thread_count = std::atoi(argv[i + 1]);
  }
  ::setenv("KIVO_SECRETS_BACKEND", "file", 1);
  kivo::testing::FakeHost fake("scripted", true);
  fake.script(routes(thread_count));
  // In libcurl's connect-to form, connections meant for dev.azure.com:443 go to the local port,
  // while the address and the certificate check keep the real host name. Both sides use this same
  // string.
  std::string connect = fmt::format("dev.azure.com:443:127.0.0.1:{}", fake.port());
  App app;
  auto& state = *app.try_state<forge::ForgeState>();
  forge::http::TestHooks hooks;
  hooks.ca_file = kivo::testing::fake_certs().ca;
  hooks.connect_to = {connect};
  // The hooks go in before the account is added, since that step is handed this same client.
  state.http.set_test_hooks(hooks);
  auto added = forge::add_account_at(*kivo::config_dir(app), state.http, forge::model::ForgeKind::Azure, "dev.azure.com",
                                     "", kToken, std::nullopt, "fabrikam", forge::model::AuthMethod::Pat);
  if (!added) die(added.error().to_string());
  const std::string key = "dev.azure.com/fabrikam/proj/repo#5";
  Json args = {{"key", key}};
  app.call("pr_get", args);  // learns the identity and fills the response cache
  // The routes are scripted again after the reset, and the journal is then expected to hold just
  // the two reads below: 2 x 3 = 6 requests.
  fake.reset();
  fake.script(routes(thread_count));
  app.call("pr_get", args);
  app.call("pr_get", args);
  auto journal = fake.journal();
  if (journal.size() != 6) die(fmt::format("a read sent {} requests, not 3", journal.size() / 2));
  std::vector<Request> sequence;
  // Entries 0 to 2 belong to the first read after the reset and 3 to 5 to the second. The second
  // is replayed, as it follows a read just like the timed ones do.
  for (int i = 3; i < 6; ++i) {
    Request r{"https://dev.azure.com" + journal[i]["path"].get<std::string>(), {}};
    // Only these four headers are copied, matched by their lowercase names; libcurl supplies host
    // and the rest itself. Copying if-none-match keeps the baseline's requests conditional too.
    for (const auto& [name, value] : journal[i]["headers"].items())
      if (name == "authorization" || name == "if-none-match" || name == "user-agent" || name == "accept")
        r.headers.push_back(name + ": " + value.get<std::string>());
    sequence.push_back(std::move(r));
  }
  fake.stop_journal();

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* handle = curl_easy_init();
  curl_slist* connect_to = curl_slist_append(nullptr, connect.c_str());
  // The handle borrows this list as well, so it is freed only after the last transfer.
  curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(handle, CURLOPT_CAINFO, hooks.ca_file.c_str());
  const int reads = 50;
  // An untimed warm-up of 5 x 3 requests, made before the connection counts are taken so that the
  // handle's first connection is not among them.
  libcurl(handle, sequence, 5);
  auto c0 = fake.connections();
  for (int i = 0; i < 10; ++i) app.call("pr_get", args);
  auto c1 = fake.connections();
  libcurl(handle, sequence, 10);
  fmt::print("pulls_azure_get connections: kivo {} for 10 reads, libcurl {}\n", c1 - c0, fake.connections() - c1);
  // The shared client alone, without the command and the mapping: the same three addresses.
  forge::http::Auth raw_auth;
  // Filled in by hand, because calling get_cond directly skips the step in which pr_get resolves
  // the key to the account and its secret.
  raw_auth.id = added->id;
  raw_auth.token = kToken;
  raw_auth.user = "";
  raw_auth.origin = *forge::http::Origin::of("https://dev.azure.com");
  raw_auth.org = "/fabrikam/";
  std::vector<double> raw;
  std::vector<double> kivo, base;
  // Each run times all three sides one after another, 50 x 3 = 150 requests a side, so a slow
  // spell of the machine is less likely to fall on one side alone.
  for (int r = 0; r < runs; ++r) {
    auto t1 = Clock::now();
    for (int i = 0; i < reads; ++i)
      for (const auto& q : sequence)
        if (!state.http.get_cond(q.url, raw_auth)) die("get_cond failed");
    raw.push_back(ms(Clock::now() - t1));
    auto t0 = Clock::now();
    for (int i = 0; i < reads; ++i) app.call("pr_get", args);
    kivo.push_back(ms(Clock::now() - t0));
    base.push_back(libcurl(handle, sequence, reads));
  }
  // This divides the medians and is not a median of per-run ratios: 60 ms against 50 ms gives 1.2,
  // which still meets the goal. The raw client's time has no part in it.
  double ratio = median(kivo) / median(base);
  fmt::print("pulls_azure_get http median_ms={:.1f} runs={} (the shared client's {} x 3 conditional GETs, no mapping)\n",
             median(raw), list(raw), reads);
  fmt::print("pulls_azure_get kivo median_ms={:.1f} runs={} ({} pr_get, {} threads, three conditional reads each)\n",
             median(kivo), list(kivo), reads, thread_count);
  fmt::print("pulls_azure_get libcurl median_ms={:.1f} runs={} (the same {} x 3 GETs in sequence, one handle)\n", median(base),
             list(base), reads);
  fmt::print("pulls_azure_get ratio={:.3f} (goal <= 1.2: {})\n", ratio, ratio <= 1.2 ? "met" : "missed");
  curl_slist_free_all(connect_to);
  curl_easy_cleanup(handle);
  return 0;
}
