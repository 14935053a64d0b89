// Two workflow commands through the real command bodies and the one request path, each
// against the same requests sent by one warm libcurl handle, in one run and against one GitHub
// fake (tests/fakes/github.mjs) on 127.0.0.1:
//   pr_checks of a pull request with 100 check runs and 50 statuses (one GraphQL request);
//     goal: ratio <= 1.2.
//   a confirmed pr_merge from call to answer (the merge information query, then the PUT);
//     goal: ratio <= 1.3. Beside it, not the goal's figure: the same requests with the PUT's
//     body handed to libcurl by a read callback, so that it leaves after the request's head in
//     a second segment, as kivo's guarded writes do; the two baselines tell what that costs.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/fake_host.hpp"
#include "../../tests/support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "forge/forge.hpp"
#include "forge/pr/context.hpp"
#include "forge/providers/github/ops.hpp"
#include "forge/signin.hpp"
#include "forge/state.hpp"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace forge = kivo::forge;

namespace {

const char* kToken = "ghp-bench-workflow-0123456789";
const std::string kHead = "c0ffee0000000000000000000000000000000007";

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

// A body read through a callback, as kivo's client reads a write's body.
struct BodySource {
  const std::string* body;
  size_t at = 0;
};
size_t feed(char* p, size_t size, size_t n, void* from) {
  auto* s = static_cast<BodySource*>(from);
  size_t k = std::min(size * n, s->body->size() - s->at);
  std::copy_n(s->body->data() + s->at, k, p);
  s->at += k;
  return k;
}

std::string send(CURL* h, const char* method, const std::string& url, const std::string& body, bool body_after_head = false) {
  std::string answer;
  BodySource source{&body};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, fmt::format("authorization: Bearer {}", kToken).c_str());
  headers = curl_slist_append(headers, "user-agent: kivo-desktop");
  headers = curl_slist_append(headers, "accept: application/json");
  headers = curl_slist_append(headers, "content-type: application/json");
  // No "Expect: 100-continue" round trip for a body read through the callback, as kivo asks for none.
  if (body_after_head) headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (body_after_head) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, feed);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  }
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  auto rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  if (body_after_head) {
    curl_easy_setopt(h, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || status != 200) die(fmt::format("libcurl: {} {} {}", (int)rc, status, answer.substr(0, 200)));
  return answer;
}

class App : public kivo::testing::WindowlessApp {
 public:
  App() { manage(std::make_shared<forge::ForgeState>(forge::http::Http::with_timeout(std::chrono::seconds(30)))); }
  std::string call(const std::string& name, Json args) {
    kivo::shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    inv.window = "main";
    auto text = forge::call_body(inv);
    if (!text) die(name + ": " + text.error());
    return *text;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);

  kivo::testing::FakeHost fake("github");
  fake.post("/github", {{"token", kToken}, {"prs", {{"o/r#7", {{"files", 3}, {"threads", 2}, {"comments", 1},
                                                              {"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", kHead},
                                                              {"checkRuns", 100}, {"statuses", 50}}}}}});
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
  std::string key = host + "/o/r#7";
  App app;
  auto& state = *app.try_state<forge::ForgeState>();
  auto config = kivo::config_dir(app);
  if (!config) die("no configuration folder");
  std::filesystem::create_directories(*config);
  std::ofstream(*config / "settings.json") << R"({"pullsAllowMerge": true})";
  auto account = forge::add_account_at(*config, state.http, forge::model::ForgeKind::GitHub, host, "", kToken,
                                       std::nullopt, std::nullopt, forge::model::AuthMethod::Pat);
  if (!account) die(account.error().to_string());
  fake.stop_journal();

  const std::string graphql = fmt::format("http://{}/api/graphql", host);
  const std::string checks_body =
      Json{{"query", forge::github_ops::checks_query(true)}, {"variables", {{"owner", "o"}, {"name", "r"}, {"number", 7}}}}.dump();
  const std::string info_body =
      Json{{"query", forge::github_ops::merge_info_query(true)}, {"variables", {{"owner", "o"}, {"name", "r"}, {"number", 7}}}}.dump();
  const std::string merge_url = fmt::format("http://{}/api/v3/repos/o/r/pulls/7/merge", host);
  const std::string merge_body = Json{{"merge_method", "squash"}, {"sha", kHead}}.dump();

  CURL* h = curl_easy_init();
  auto reopen = [&] { fake.post("/github/pr", {{"key", "o/r#7"}, {"merged", false}}); };

  // Checks: both warm first; the answers must hold the 100 contexts.
  auto checks = Json::parse(app.call("pr_checks", {{"key", key}}));
  if (checks["checks"].size() != 100 || checks["truncated"] != true) die("the checks answer is not the expected one");
  send(h, "POST", graphql, checks_body);
  std::vector<double> kivo_checks, curl_checks, kivo_checks_cpu, curl_checks_cpu;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    double c0 = cpu_ms();
    app.call("pr_checks", {{"key", key}});
    kivo_checks.push_back(ms(Clock::now() - t0));
    double c1 = cpu_ms();
    kivo_checks_cpu.push_back(c1 - c0);
    t0 = Clock::now();
    send(h, "POST", graphql, checks_body);
    curl_checks.push_back(ms(Clock::now() - t0));
    curl_checks_cpu.push_back(cpu_ms() - c1);
  }

  // Where the time of a check read goes: the provider read alone, without the command; and,
  // in the same rounds as libcurl's request, the command's context, kivo's request path
  // without the parse, and the parse of the answer alone.
  std::vector<double> provider, request_only, map_only, text_only, context_only, send_only, parse_only, curl_again;
  {
    auto k = *forge::model::PrKey::parse(key);
    auto ctx = forge::pr_ctx(app, key);
    if (!ctx) die(ctx.error().to_string());
    auto vars = *forge::github::vars(k);
    Json query{{"query", forge::github_ops::checks_query(true)}, {"variables", vars}};
    for (int r = 0; r < runs; ++r) {
      auto t0 = Clock::now();
      auto c = forge::pr_ctx(app, key);
      context_only.push_back(ms(Clock::now() - t0));
      if (!c) die(c.error().to_string());
      t0 = Clock::now();
      auto sent = state.http.send("POST", graphql, &ctx->auth, {}, forge::http::RequestBody::query(query));
      send_only.push_back(ms(Clock::now() - t0));
      if (!sent) die(sent.error().to_string());
      t0 = Clock::now();
      auto doc = kivo::json::Doc::parse(std::move(sent->text));
      parse_only.push_back(ms(Clock::now() - t0));
      if (!doc) die("unreadable checks answer");
      t0 = Clock::now();
      send(h, "POST", graphql, checks_body);
      curl_again.push_back(ms(Clock::now() - t0));
    }
  }
  {
    forge::http::Auth auth;
    auth.id = account->id;
    auth.token = kToken;
    auth.origin = *forge::http::Origin::of("http://" + host);
    forge::github::GitHub gh{&state.http, &auth, host, auth.id};
    auto k = *forge::model::PrKey::parse(key);
    for (int r = 0; r < runs; ++r) {
      auto t0 = Clock::now();
      auto d = gh.gql_doc(forge::github_ops::checks_query(true), *forge::github::vars(k));
      request_only.push_back(ms(Clock::now() - t0));
      if (!d) die(d.error().to_string());
      t0 = Clock::now();
      auto mapped = forge::github_ops::map_checks(host, d->value["repository"]["pullRequest"]);
      map_only.push_back(ms(Clock::now() - t0));
      t0 = Clock::now();
      auto answer = forge::model::text(mapped);
      text_only.push_back(ms(Clock::now() - t0));
      t0 = Clock::now();
      auto c = forge::github_ops::checks(gh, k);
      if (!c) die(c.error().to_string());
      auto text = forge::model::text(*c);
      provider.push_back(ms(Clock::now() - t0));
    }
  }

  // Merge: the pull request is opened again on the fake (outside the timing) before each.
  std::vector<double> kivo_merge, curl_merge, curl_fresh, curl_split, kivo_merge_cpu, curl_merge_cpu;
  Json args{{"key", key}, {"method", "squash"}, {"headSha", kHead}};
  for (int r = 0; r <= runs; ++r) {
    reopen();
    auto t0 = Clock::now();
    double c0 = cpu_ms();
    auto text = app.call("pr_merge", args);
    double k = ms(Clock::now() - t0);
    double kc = cpu_ms() - c0;
    auto done = Json::parse(text);
    if (done["merged"] != true || done["already"] != false) die("the merge was not confirmed: " + done.dump());
    reopen();
    t0 = Clock::now();
    c0 = cpu_ms();
    send(h, "POST", graphql, info_body);
    send(h, "PUT", merge_url, merge_body);
    double c = ms(Clock::now() - t0);
    double cc = cpu_ms() - c0;
    // The same two requests with the PUT over a new connection, as kivo sends every write.
    reopen();
    t0 = Clock::now();
    send(h, "POST", graphql, info_body);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    send(h, "PUT", merge_url, merge_body);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
    double f = ms(Clock::now() - t0);
    // The same two requests with the PUT's body sent after its head, on the kept connection.
    reopen();
    t0 = Clock::now();
    send(h, "POST", graphql, info_body);
    send(h, "PUT", merge_url, merge_body, true);
    double s = ms(Clock::now() - t0);
    if (r == 0) continue;  // the warm-up
    kivo_merge.push_back(k);
    curl_merge.push_back(c);
    kivo_merge_cpu.push_back(kc);
    curl_merge_cpu.push_back(cc);
    curl_fresh.push_back(f);
    curl_split.push_back(s);
  }
  curl_easy_cleanup(h);

  double rc = median(kivo_checks) / median(curl_checks);
  double rm = median(kivo_merge) / median(curl_merge);
  fmt::print("pr_checks kivo median_ms={:.2f} runs={} (100 check runs and 50 statuses, first 100 answered)\n",
             median(kivo_checks), list(kivo_checks));
  fmt::print("pr_checks libcurl median_ms={:.2f} runs={} (the same GraphQL request, one handle)\n", median(curl_checks),
             list(curl_checks));
  fmt::print("pr_checks provider read and answer text alone median_ms={:.2f}; the request and its parse alone {:.2f}\n",
             median(provider), median(request_only));
  fmt::print("pr_checks mapping alone median_ms={:.3f}; answer text alone {:.3f}\n", median(map_only), median(text_only));
  fmt::print("pr_checks parts in alternating rounds: context {:.3f} ms, request path without the parse {:.3f} ms, parse {:.3f} ms; libcurl {:.3f} ms\n",
             median(context_only), median(send_only), median(parse_only), median(curl_again));
  fmt::print("pr_checks ratio={:.3f} (goal <= 1.2: {})\n", rc, rc <= 1.2 ? "met" : "missed");
  fmt::print("pr_checks cpu_ms kivo={:.3f} libcurl={:.3f} (this thread's CPU per call, medians)\n", median(kivo_checks_cpu),
             median(curl_checks_cpu));
  fmt::print("pr_merge kivo median_ms={:.2f} runs={} (call to confirmed answer)\n", median(kivo_merge), list(kivo_merge));
  fmt::print("pr_merge libcurl median_ms={:.2f} runs={} (merge information, then the PUT, one handle)\n",
             median(curl_merge), list(curl_merge));
  fmt::print("pr_merge ratio={:.3f} (goal <= 1.3: {})\n", rm, rm <= 1.3 ? "met" : "missed");
  fmt::print("pr_merge cpu_ms kivo={:.3f} libcurl={:.3f} (this thread's CPU per call, medians)\n", median(kivo_merge_cpu),
             median(curl_merge_cpu));
  fmt::print("pr_merge libcurl with the PUT on a new connection median_ms={:.2f}; kivo against it {:.3f}\n",
             median(curl_fresh), median(kivo_merge) / median(curl_fresh));
  fmt::print("pr_merge libcurl with the PUT's body after its head median_ms={:.2f}; against one segment {:.3f}; kivo against it {:.3f}\n",
             median(curl_split), median(curl_split) / median(curl_merge), median(kivo_merge) / median(curl_split));
  return 0;
}
