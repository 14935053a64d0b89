// pr_inbox over six accounts, one per code host (200 pull requests in all), against the same
// requests made in parallel on libcurl's multi interface, and what a second refresh right
// after costs in answer bytes. The hosts with names of their own (Gitea, both Bitbucket
// kinds, Azure DevOps) are reached over TLS through connect-to mappings, by kivo and curl
// alike. Goal: time ratio <= 1.3; second refresh's bytes <= a third of the first's.
// The baseline sends the requests of the second refresh (with their conditional headers), as
// every timed refresh after it does.
// A third side, the floor, sends the same requests on libcurl the way the inbox must: each
// account's one after another, the accounts side by side, one handle per account and no
// mapping of the answers. No inbox that keeps to one request at a time per account can take
// less than that side.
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

// The hosts with names of their own: where curl connects, and the authority it trusts.
curl_slist* connect_to = nullptr;
std::string ca_file;

struct Request {
  std::string method, url, body;
  std::vector<std::string> headers;
  std::size_t account = 0;  // the fake (one account each) the request goes to
};

// Points `h` at `r`; the header list it returns lives until the transfer is done.
curl_slist* set_request(CURL* h, const Request& r) {
  curl_slist* headers = nullptr;
  for (const auto& x : r.headers) headers = curl_slist_append(headers, x.c_str());
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
  if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  if (r.method == "POST") curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
  else curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  return headers;
}

// The floor: each account's requests in turn on the account's one handle, the accounts side by
// side on one multi handle; like `parallel`'s, the handles last for the whole run.
double chained(const std::vector<Request>& requests, std::size_t accounts, int rounds) {
  static CURLM* multi = curl_multi_init();
  static std::vector<CURL*> handles;
  while (handles.size() < accounts) handles.push_back(curl_easy_init());
  std::vector<std::vector<const Request*>> chains(accounts);
  for (const auto& r : requests) chains[r.account].push_back(&r);
  auto t0 = Clock::now();
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::size_t> next(accounts, 0);
    std::vector<curl_slist*> lists(accounts, nullptr);
    auto start = [&](std::size_t a) {
      if (lists[a]) curl_slist_free_all(lists[a]);
      lists[a] = set_request(handles[a], *chains[a][next[a]++]);
      curl_multi_add_handle(multi, handles[a]);
    };
    for (std::size_t a = 0; a < accounts; ++a)
      if (!chains[a].empty()) start(a);
    int running = 0;
    do {
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        auto a = static_cast<std::size_t>(std::find(handles.begin(), handles.end(), m->easy_handle) - handles.begin());
        long status = 0;
        curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200 && status != 304) die(fmt::format("curl: {} answered {}", chains[a][next[a] - 1]->url, status));
        curl_multi_remove_handle(multi, m->easy_handle);
        if (next[a] < chains[a].size()) {
          start(a);
          ++running;
        }
      }
      if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    } while (running);
    for (auto* l : lists)
      if (l) curl_slist_free_all(l);
  }
  return ms(Clock::now() - t0);
}

// The same requests all at once, a handle each. The multi handle and its handles last for the
// whole run, as kivo's connections do, so that no timed round opens connections kivo keeps.
double parallel(const std::vector<Request>& requests, int rounds) {
  static CURLM* multi = curl_multi_init();
  static std::vector<CURL*> handles;
  while (handles.size() < requests.size()) handles.push_back(curl_easy_init());
  auto t0 = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    std::vector<curl_slist*> lists;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      lists.push_back(set_request(handles[i], requests[i]));
      curl_multi_add_handle(multi, handles[i]);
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
  return ms(Clock::now() - t0);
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
  using Kind = forge::model::ForgeKind;
  kivo::testing::FakeHost gh("github"), gl("gitlab"), gt("gitea", true), bb("bitbucket", true), dc("bitbucket_dc", true),
      az("scripted", true);
  // 34 + 34 + 33 + 33 + 33 + 33 = 200, waiting for the user's review (Bitbucket Cloud: the user's own, waiting for others).
  Json prs = Json::object(), mrs = Json::object(), bbs = Json::object(), dcs = Json::object();
  Json issues = Json::array(), pulls = Json::array(), azure = Json::array();
  for (int n = 1; n <= 34; ++n) {
    prs[fmt::format("o/r#{}", n)] = {{"files", 1}, {"threads", 0}, {"comments", n % 4}, {"updatedAt", fmt::format("2026-03-01T10:{:02}:00Z", n % 60)},
                                     {"headSha", std::string(40, 'a')}, {"reviewRequested", {"octocat"}}};
    mrs[fmt::format("g/sub/app!{}", n)] = {{"reviewerLogins", {"alice"}}, {"author", "bob"},
                                            {"updatedAt", fmt::format("2026-03-01T11:{:02}:00.000Z", n % 60)}};
  }
  for (int n = 1; n <= 33; ++n) {
    auto when = fmt::format("2026-03-01T12:{:02}:00Z", n % 60);
    Json who = {{"login", "bob"}, {"id", 2}};
    issues.push_back({{"number", n}, {"title", fmt::format("Gitea change {}", n)}, {"state", "open"}, {"updated_at", when}, {"created_at", when},
                      {"user", who}, {"html_url", fmt::format("https://gitea.test/o/r/pulls/{}", n)}, {"comments", n % 3},
                      {"repository", {{"full_name", "o/r"}}}, {"pull_request", {{"merged", false}, {"draft", false}}}});
    pulls.push_back({{"number", n}, {"title", fmt::format("Gitea change {}", n)}, {"state", "open"}, {"updated_at", when}, {"user", who},
                     {"head", {{"ref", fmt::format("topic-{}", n)}, {"sha", std::string(40, 'b')}}}, {"base", {{"ref", "main"}}},
                     {"base_repo", {{"full_name", "o/r"}}}});
    bbs[fmt::format("team/app#{}", n)] = {
        {"title", fmt::format("Bitbucket change {}", n)}, {"author", "{5d1a0000-0000-4000-8000-00000000a11c}"},
        {"reviewers", {"{0b0b0000-0000-4000-8000-0000000000b0}"}}, {"participants", Json::array()}, {"head", "c0ffee000007"},
        {"base", "ba5e00000007"}, {"updatedOn", fmt::format("2026-03-01T13:{:02}:00.000000+00:00", n % 60)}, {"files", 1},
        {"comments", 0}, {"draft", false}};
    dcs[fmt::format("PROJ/app#{}", n)] = {
        {"title", fmt::format("Data Center change {}", n)}, {"author", "bob"}, {"head", std::string(40, 'd')}, {"base", std::string(40, 'e')},
        {"version", 1}, {"updated", 1772370000000 + n}, {"reviewers", Json::array({{{"name", "ann"}, {"status", "UNAPPROVED"}}})},
        {"files", 1}, {"comments", 0}, {"state", "OPEN"}};
    azure.push_back({{"pullRequestId", n}, {"title", fmt::format("Azure change {}", n)}, {"status", "active"}, {"isDraft", false},
                     {"creationDate", when}, {"createdBy", {{"id", "1ee0-2"}, {"uniqueName", "lee@fabrikam.test"}, {"displayName", "Lee"}}},
                     {"repository", {{"name", "repo"}, {"project", {{"name", "proj"}, {"id", "0f1e-22"}}}}},
                     {"sourceRefName", fmt::format("refs/heads/topic-{}", n)}, {"targetRefName", "refs/heads/main"},
                     {"lastMergeSourceCommit", {{"commitId", std::string(40, 'c')}}},
                     {"reviewers", Json::array({{{"id", "d0d0-1"}, {"uniqueName", "dana@fabrikam.test"}, {"vote", 0}}})}});
  }
  gh.post("/github", {{"token", "ghp-bench-inbox-0123456789"}, {"prs", prs}});
  gl.post("/gitlab", {{"mrs", mrs}});
  gt.post("/gitea", {{"token", "gitea-bench-inbox-0123456789"}, {"prs", Json::object()}});
  bb.post("/bitbucket", {{"token", "ATATT-bench-inbox-0123456789"}, {"email", "ann@example.com"}, {"prs", bbs}});
  dc.post("/bbdc", {{"token", "BBDC-bench-inbox-0123456789"}, {"prs", dcs}});
  App app;
  auto& state = *app.try_state<forge::ForgeState>();
  forge::http::TestHooks hooks;
  hooks.ca_file = kivo::testing::fake_certs().ca;
  std::vector<std::pair<std::string, kivo::testing::FakeHost*>> named = {
      {"gitea.test", &gt}, {"api.bitbucket.org", &bb}, {"bbdc.test", &dc}, {"dev.azure.com", &az}};
  for (const auto& [name, fake] : named) hooks.connect_to.push_back(fmt::format("{}:443:127.0.0.1:{}", name, fake->port()));
  state.http.set_test_hooks(hooks);
  auto config = *kivo::config_dir(app);
  az.script(Json::array({{{"path", "/fabrikam/_apis/connectionData"},
                          {"json", {{"authenticatedUser", {{"id", "D0D0-1"}, {"providerDisplayName", "Dana"},
                                                           {"properties", {{"Account", {{"$value", "dana@fabrikam.test"}}}}}}}}}}}));
  struct Acc {
    Kind kind;
    std::string host, base, token;
    std::optional<std::string> user, org;
  };
  const Acc accounts[] = {
      {Kind::GitHub, "127.0.0.1:" + std::to_string(gh.port()), "", "ghp-bench-inbox-0123456789", {}, {}},
      {Kind::GitLab, "127.0.0.1:" + std::to_string(gl.port()), "", "glpat-bench-inbox-0123456789", {}, {}},
      {Kind::Gitea, "gitea.test", "", "gitea-bench-inbox-0123456789", {}, {}},
      {Kind::Bitbucket, "bitbucket.org", "", "ATATT-bench-inbox-0123456789", "ann@example.com", {}},
      {Kind::BitbucketDc, "bbdc.test", "/bb", "BBDC-bench-inbox-0123456789", {}, {}},
      {Kind::Azure, "dev.azure.com", "", "azpat-bench-inbox-0123456789", {}, "fabrikam"},
  };
  for (const auto& a : accounts) {
    auto added = forge::add_account_at(config, state.http, a.kind, a.host, a.base, a.token, a.user, a.org, forge::model::AuthMethod::Pat);
    if (!added) die(fmt::format("{} account: {}", a.host, added.error().to_string()));
  }
  std::vector<kivo::testing::FakeHost*> fakes = {&gh, &gl, &gt, &bb, &dc, &az};
  // Scripted answers go after every reset, which forgets them.
  auto script = [&] {
    gt.script(Json::array({
        {{"method", "GET"}, {"prefix", "/api/v1/repos/issues/search?type=pulls&state=open&review_requested=true"}, {"etag", "auto"}, {"json", issues}},
        {{"method", "GET"}, {"prefix", "/api/v1/repos/issues/search?type=pulls&state=open&created=true"}, {"etag", "auto"}, {"json", Json::array()}},
        {{"method", "GET"}, {"prefix", "/api/v1/repos/o/r/pulls?state=open"}, {"etag", "auto"}, {"json", pulls}},
    }));
    az.script(Json::array({
        {{"path", "/fabrikam/_apis/connectionData"},
         {"json", {{"authenticatedUser", {{"id", "D0D0-1"}, {"providerDisplayName", "Dana"}, {"properties", {{"Account", {{"$value", "dana@fabrikam.test"}}}}}}}}}},
        {{"prefix", "/fabrikam/_apis/projects?"}, {"etag", "auto"},
         {"json", {{"value", Json::array({{{"name", "proj"}, {"lastUpdateTime", "2026-03-01T00:00:00Z"}}})}}}},
        {{"prefix", "/fabrikam/_apis/projects/proj/teams?"}, {"etag", "auto"}, {"json", {{"value", Json::array()}}}},
        {{"prefix", "/fabrikam/proj/_apis/git/pullrequests?searchCriteria.reviewerId="}, {"etag", "auto"}, {"json", {{"value", azure}}}},
        {{"prefix", "/fabrikam/proj/_apis/git/pullrequests?searchCriteria.creatorId="}, {"etag", "auto"}, {"json", {{"value", Json::array()}}}},
    }));
  };
  Json args = {{"scope", {{"kind", "all"}}}};
  auto bytes = [&] {
    std::uint64_t b = 0;
    for (auto* f : fakes) b += f->bytes_out();
    return b;
  };

  // The first refresh against a second one right after, in answer bytes.
  for (auto* f : fakes) f->reset();
  script();
  auto each = [&] {
    std::vector<std::uint64_t> v;
    for (auto* f : fakes) v.push_back(f->bytes_out());
    return v;
  };
  auto b0 = bytes();
  auto e0 = each();
  auto first = Json::parse(app.call("pr_inbox", args));
  auto b1 = bytes();
  auto e1 = each();
  // The baseline replays the second refresh: what every timed refresh after it sends.
  std::vector<std::size_t> firsts;
  for (auto* f : fakes) firsts.push_back(f->journal().size());
  app.call("pr_inbox", args);
  auto b2 = bytes();
  auto e2 = each();
  const char* names[] = {"github", "gitlab", "gitea", "bitbucket", "bitbucket_dc", "azure"};
  std::string split;
  for (std::size_t i = 0; i < fakes.size(); ++i) split += fmt::format(" {}={}/{}", names[i], e1[i] - e0[i], e2[i] - e1[i]);
  std::uint64_t total = 0;
  for (const auto& s : first["sections"]) total += s["total"].get<std::uint64_t>();
  for (const auto& a : first["accounts"])
    if (a.contains("error")) std::fprintf(stderr, "bench: %s answered %s\n", a["accountId"].get<std::string>().c_str(), a["error"].dump().c_str());
  if (std::getenv("KIVO_BENCH_JOURNAL"))
    for (auto* f : fakes)
      for (const auto& j : f->journal()) std::fprintf(stderr, "%u %s %s\n", f->port(), j["method"].get<std::string>().c_str(), j["path"].get<std::string>().c_str());
  if (total != 200) die(fmt::format("the inbox counted {} pull requests, not 200", total));

  std::vector<Request> requests;
  for (std::size_t k = 0; k < fakes.size(); ++k) {
    auto* fake = fakes[k];
    std::string origin = fmt::format("http://127.0.0.1:{}", fake->port());
    for (const auto& [name, f] : named)
      if (f == fake) origin = "https://" + name;
    auto journal = fake->journal();
    for (std::size_t at = firsts[k]; at < journal.size(); ++at) {
      const auto& j = journal[at];
      auto path = j["path"].get<std::string>();
      if (path.ends_with("/user") || path.find("/myself") != std::string::npos || path.find("connectionData") != std::string::npos ||
          path.find("application-properties") != std::string::npos || path.find("whoami") != std::string::npos)
        continue;
      Request r{j["method"], origin + path, j.value("body", ""), {}, k};
      for (const auto& [name, value] : j["headers"].items())
        if (name == "authorization" || name == "if-none-match" || name == "user-agent" || name == "accept" || name == "content-type")
          r.headers.push_back(name + ": " + value.get<std::string>());
      bool seen = std::any_of(requests.begin(), requests.end(), [&](const Request& x) { return x.url == r.url; });
      if (!seen) requests.push_back(std::move(r));
    }
  }
  for (auto* f : fakes) f->stop_journal();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  connect_to = nullptr;
  for (const auto& h : hooks.connect_to) connect_to = curl_slist_append(connect_to, h.c_str());
  ca_file = hooks.ca_file;
  parallel(requests, 3);
  chained(requests, fakes.size(), 3);
  auto connections = [&] {
    std::vector<std::uint64_t> v;
    for (auto* f : fakes) v.push_back(f->connections());
    return v;
  };
  // New connections each side opened while timed, per host: a refresh that finds no open
  // connection to a host pays for a new one (and its TLS handshake) inside its time.
  std::vector<std::uint64_t> kivo_new(fakes.size()), curl_new(fakes.size());
  auto count = [&](std::vector<std::uint64_t>& into, const std::vector<std::uint64_t>& before) {
    auto now = connections();
    for (std::size_t i = 0; i < fakes.size(); ++i) into[i] += now[i] - before[i];
  };
  // The three sides take their refreshes in turn, one refresh each, the order turning every
  // round: this machine's speed swings by half within a second, so runs of one side's 20
  // refreshes after the other's compare moments, not programs. A run's figure is the sum of
  // its side's refreshes.
  std::vector<double> kivo, base, floor;
  for (int r = 0; r < runs; ++r) {
    double k = 0, b = 0, f = 0;
    for (int i = 0; i < rounds; ++i) {
      auto kivo_one = [&] {
        auto c0 = connections();
        auto t0 = Clock::now();
        app.call("pr_inbox", args);
        k += ms(Clock::now() - t0);
        count(kivo_new, c0);
      };
      auto curl_one = [&] {
        auto c1 = connections();
        b += parallel(requests, 1);
        count(curl_new, c1);
      };
      auto floor_one = [&] { f += chained(requests, fakes.size(), 1); };
      switch ((r * rounds + i) % 3) {
        case 0: kivo_one(), curl_one(), floor_one(); break;
        case 1: curl_one(), floor_one(), kivo_one(); break;
        default: floor_one(), kivo_one(), curl_one(); break;
      }
    }
    kivo.push_back(k);
    base.push_back(b);
    floor.push_back(f);
  }
  double ratio = median(kivo) / median(base);
  double second = double(b2 - b1) / double(b1 - b0);
  fmt::print("pulls_inbox kivo median_ms={:.1f} runs={} ({} refreshes of 200 pull requests over 6 accounts)\n", median(kivo), list(kivo), rounds);
  fmt::print("pulls_inbox curl median_ms={:.1f} runs={} (the same {} requests in parallel, curl multi)\n", median(base), list(base),
             requests.size());
  fmt::print("pulls_inbox ratio={:.3f} (goal <= 1.3: {})\n", ratio, ratio <= 1.3 ? "met" : "missed");
  fmt::print("pulls_inbox floor median_ms={:.1f} runs={} floor_ratio={:.3f} kivo_to_floor={:.3f} (the same requests on libcurl, "
             "each account's one after another, accounts side by side)\n",
             median(floor), list(floor), median(floor) / median(base), median(kivo) / median(floor));
  fmt::print("pulls_inbox second_refresh bytes first={} second={} ratio={:.3f} (goal <= 0.333: {})\n", b1 - b0, b2 - b1, second,
             second <= 1.0 / 3 ? "met" : "missed");
  fmt::print("pulls_inbox bytes per host (first/second):{}\n", split);
  std::string opened;
  for (std::size_t i = 0; i < fakes.size(); ++i) opened += fmt::format(" {}={}/{}", names[i], kivo_new[i], curl_new[i]);
  fmt::print("pulls_inbox new connections while timed (kivo/curl, {} refreshes each):{}\n", runs * rounds, opened);
  return 0;
}
