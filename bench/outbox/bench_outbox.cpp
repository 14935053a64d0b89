// Review comments through the outbox, in one run, against the code-host fakes over https:
//   comments  200 comments through `pr_comment_add` on Bitbucket Cloud (each: the outbox
//             entry written with fsync as "sending", the POST, the entry removed) against the
//             same 200 POSTs of the same bodies by one libcurl handle in sequence.
//             Goal: ratio <= 1.5. A third side, the floor, is libcurl's POST with the disk
//             work the store's form asks of every comment around it: the pull request's file
//             created with the entry and flushed before the POST (the store's own cheapest
//             write, `create_flushed`), and removed after the answer (`remove_soon`). No code
//             of the store can take less than that side.
//   retry     a retry after an uncertain attempt on a Bitbucket Data Center pull request with
//             1,000 conversations (the look-up reads every activity page and adopts the comment
//             it finds, posting nothing) against one libcurl handle reading the same pages.
//             Goal: ratio <= 1.2. The same retry on an Azure DevOps pull request with 1,000
//             conversations, which the look-up reads in one answer.
// The outbox lives in the build folder, on the real disk, never on a memory file system.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/env_guard.hpp"
#include "../../tests/support/fake_host.hpp"
#include "../../tests/support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "files/fsops.hpp"
#include "forge/forge.hpp"
#include "forge/outbox/checks.hpp"
#include "forge/outbox/store.hpp"
#include "forge/signin.hpp"
#include "forge/state.hpp"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace forge = kivo::forge;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}
size_t keep(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

struct App : kivo::testing::WindowlessApp {
  App(const std::string& connect, std::uint16_t port) {
    manage(std::make_shared<forge::ForgeState>(forge::http::Http::with_timeout(std::chrono::seconds(20))));
    forge::http::TestHooks hooks;
    hooks.ca_file = kivo::testing::fake_certs().ca;
    hooks.connect_to = {connect + ":127.0.0.1:" + std::to_string(port)};
    try_state<forge::ForgeState>()->http.set_test_hooks(hooks);
  }
  Json call(const std::string& name, Json args) {
    kivo::shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    inv.window = "main";
    auto text = forge::call_body(inv);
    if (!text) die(name + ": " + text.error());
    return Json::parse(*text);
  }
};

// One libcurl handle with the account's credentials, kept across requests.
struct Curl {
  Curl(const std::string& connect, const std::string& auth) {
    h = curl_easy_init();
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "content-type: application/json");
    headers = curl_slist_append(headers, "user-agent: kivo-desktop");
    to = curl_slist_append(to, connect.c_str());
    ca = kivo::testing::fake_certs().ca;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, to);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  }
  void get(const std::string& url) {
    body.clear();
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(h) != CURLE_OK) die("libcurl GET " + url);
  }
  void post(const std::string& url, const std::string& json) {
    body.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, json.c_str());
    if (curl_easy_perform(h) != CURLE_OK) die("libcurl POST " + url);
  }
  CURL* h;
  curl_slist* headers = nullptr;
  curl_slist* to = nullptr;
  std::string ca;
  std::string body;
};

std::string basic(const std::string& user, const std::string& token) {
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string in = user + ":" + token, out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(b64[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(b64[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return "authorization: Basic " + out;
}

void comments(int runs, const std::filesystem::path& home) {
  const std::string token = "ATATT-bench-0123456789";
  kivo::testing::FakeHost fake("bitbucket", true);
  fake.post("/bitbucket", {{"token", token}});
  fake.stop_journal();
  App app("api.bitbucket.org:443", fake.port());
  auto account = forge::add_account_at(*kivo::config_dir(app), app.try_state<forge::ForgeState>()->http,
                                       kivo::forge::model::ForgeKind::Bitbucket, "bitbucket.org", "", token,
                                       std::string("ann@example.com"), std::nullopt, kivo::forge::model::AuthMethod::Pat);
  if (!account) die(account.error().to_string());
  const std::string key = "bitbucket.org/team/app#7";
  auto head = app.call("pr_get", {{"key", key}})["headSha"];
  Curl curl("api.bitbucket.org:443:127.0.0.1:" + std::to_string(fake.port()), basic("ann@example.com", token));
  const std::string url = "https://api.bitbucket.org/2.0/repositories/team/app/pullrequests/7/comments";
  // Every write of kivo goes on a connection of its own, so that no stale kept connection can
  // make the transfer library send the same post again; the second baseline does the same.
  Curl fresh("api.bitbucket.org:443:127.0.0.1:" + std::to_string(fake.port()), basic("ann@example.com", token));
  curl_easy_setopt(fresh.h, CURLOPT_FRESH_CONNECT, 1L);
  // The floor's file: an entry of the size kivo's store writes for these comments.
  const auto floor_dir = home / "floor";
  std::filesystem::create_directories(floor_dir);
  const std::string entry = Json{{"v", 1}, {"key", key}, {"entries", Json::array({{{"clientId", "bench-0000-0000"},
      {"body", "Comment 0 of run 0"}, {"anchor", nullptr}, {"mode", "single"}, {"inReplyTo", nullptr}, {"headSha", head},
      {"state", "sending"}, {"attempts", 1}, {"uncertain", false}, {"firstAttemptAt", 1772359200000},
      {"attemptedBodies", Json::array({"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})}}})}}.dump();
  std::vector<double> k, c, f, fl;
  for (int r = 0; r < runs; ++r) {
    // Bitbucket Cloud accounts carry an hourly budget of 900 requests; five runs of 200 posts
    // would spend it, so each run starts with the hour's count cleared (curl has no budget).
    app.try_state<forge::ForgeState>()->http.with_budgets([](forge::http::Budgets& b) { b = forge::http::Budgets{}; });
    // kivo and the floor stand next to each other and take turns going first, so neither always
    // follows the other's disk work or the fresh connections' handshakes.
    auto kivo_side = [&] {
      auto t0 = Clock::now();
      for (int i = 0; i < 200; ++i)
        app.call("pr_comment_add", {{"key", key}, {"clientId", fmt::format("bench-{:04}-{:04}", r, i)}, {"anchor", nullptr},
                                    {"body", fmt::format("Comment {} of run {}", i, r)}, {"mode", "single"},
                                    {"inReplyTo", nullptr}, {"headSha", head}});
      k.push_back(ms(Clock::now() - t0));
    };
    auto floor_side = [&] {
      auto t0 = Clock::now();
      for (int i = 0; i < 200; ++i) {
        const auto file = floor_dir / fmt::format("pr-{:04}.json", i);
        if (!kivo::fsops::create_flushed(file, entry, 0600)) die("floor: cannot write " + file.string());
        curl.post(url, Json{{"content", {{"raw", fmt::format("Comment {} of run {} by curl, floor", i, r)}}}}.dump());
        (void)kivo::fsops::remove_soon(file);
      }
      fl.push_back(ms(Clock::now() - t0));
    };
    if (r % 2 == 0) kivo_side(), floor_side();
    else floor_side(), kivo_side();
    auto t0 = Clock::now();
    for (int i = 0; i < 200; ++i)
      curl.post(url, Json{{"content", {{"raw", fmt::format("Comment {} of run {} by curl", i, r)}}}}.dump());
    c.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    for (int i = 0; i < 200; ++i)
      fresh.post(url, Json{{"content", {{"raw", fmt::format("Comment {} of run {} by curl, fresh", i, r)}}}}.dump());
    f.push_back(ms(Clock::now() - t0));
  }
  std::string pairs;
  for (std::size_t i = 0; i < k.size(); ++i) pairs += fmt::format("{}{:.2f}", i ? "," : "", k[i] / fl[i]);
  std::printf("outbox_comments kivo_to_floor per run=[%s] (kivo first in the runs at even places)\n", pairs.c_str());
  std::printf("outbox_comments kivo median_ms=%.1f libcurl median_ms=%.1f ratio=%.2f (goal <= 1.5)\n", median(k),
              median(c), median(k) / median(c));
  std::printf("outbox_comments floor median_ms=%.1f floor_ratio=%.2f kivo_to_floor=%.2f (libcurl with the store's "
              "new-file write of %zu bytes before each POST and its removal after)\n",
              median(fl), median(fl) / median(c), median(k) / median(fl), entry.size());
  std::printf("outbox_comments libcurl_fresh_connection median_ms=%.1f ratio_to_fresh=%.2f\n", median(f),
              median(k) / median(f));
}

// A retry of an entry left uncertain whose comment the host holds: the look-up finds it and
// posts nothing. Against one libcurl handle reading the same pages.
void retry_on(App& app, kivo::testing::FakeHost& fake, const std::string& account_id, const std::string& key,
              const std::string& origin, const std::string& connect, const std::string& auth, const char* label, int runs) {
  auto head = app.call("pr_get", {{"key", key}})["headSha"].get<std::string>();
  // The comment the uncertain attempt left on the host.
  app.call("pr_comment_add", {{"key", key}, {"clientId", "bench-seed-0001"}, {"anchor", nullptr}, {"body", "Already there"},
                              {"mode", "single"}, {"inReplyTo", nullptr}, {"headSha", head}});
  forge::outbox::Outbox box(*kivo::data_dir(app) / "pr-review");
  auto uncertain = [&](int r) {
    forge::model::OutboxEntry e;
    e.client_id = fmt::format("bench-retry-{:04}", r);
    e.body = "Already there";
    e.head_sha = head;
    e.state = forge::model::OutboxState::Sending;
    e.attempts = 1;
    e.uncertain = true;
    e.first_attempt_at = forge::outbox::wall_ms();
    forge::review::note_attempt(e.attempted_bodies, e.body);
    if (!box.upsert(account_id, key, e)) die("outbox");
    return e.client_id;
  };
  // The pages the look-up reads, taken from one retry's requests.
  fake.reset();
  app.call("pr_outbox_retry", {{"key", key}, {"clientId", uncertain(-1)}});
  std::vector<std::string> pages;
  for (const auto& j : fake.journal())
    if (j["method"] == "GET") pages.push_back(origin + j["path"].get<std::string>());
  if (pages.empty()) die("no pages read");
  for (const auto& j : fake.journal())
    if (j["method"] != "GET") die("the retry wrote to the host: " + j["path"].get<std::string>());
  fake.stop_journal();
  Curl curl(connect + ":127.0.0.1:" + std::to_string(fake.port()), auth);
  std::vector<double> k, c;
  for (int r = 0; r < runs; ++r) {
    auto id = uncertain(r);
    auto kivo_one = [&] {
      auto t0 = Clock::now();
      auto answer = app.call("pr_outbox_retry", {{"key", key}, {"clientId", id}});
      k.push_back(ms(Clock::now() - t0));
      if (answer["commentId"].get<std::string>().empty()) die("nothing adopted");
    };
    auto curl_one = [&] {
      auto t0 = Clock::now();
      for (const auto& p : pages) curl.get(p);
      c.push_back(ms(Clock::now() - t0));
    };
    // Each side first in every other run: the one that goes second finds the fake's answer
    // warm in the machine's caches.
    if (r % 2 == 0) kivo_one(), curl_one();
    else curl_one(), kivo_one();
  }
  std::printf("%s pages=%zu kivo median_ms=%.1f libcurl median_ms=%.1f ratio=%.2f (goal <= 1.2)\n", label,
              pages.size(), median(k), median(c), median(k) / median(c));
}

void retry(int runs) {
  const std::string token = "BBDC-bench-token-0123";
  kivo::testing::FakeHost fake("bitbucket_dc", true);
  // The default pull request, with 1,000 conversations.
  fake.post("/bbdc", {{"token", token},
                      {"prs", {{"PROJ/app#7", {{"title", "Faster widgets"}, {"author", "bob"},
                                               {"head", "c0ffee000000000000000000000000000000dc07"},
                                               {"base", "ba5e0000000000000000000000000000000000dc"}, {"version", 3},
                                               {"updated", 1772359200000}, {"reviewers", Json::array({{{"name", "ann"}, {"status", "UNAPPROVED"}}})},
                                               {"files", 3}, {"comments", 1000}, {"state", "OPEN"}}}}}});
  App app("bbdc.test:443", fake.port());
  auto account = forge::add_account_at(*kivo::config_dir(app), app.try_state<forge::ForgeState>()->http,
                                       kivo::forge::model::ForgeKind::BitbucketDc, "bbdc.test", "/bb", token,
                                       std::nullopt, std::nullopt, kivo::forge::model::AuthMethod::Pat);
  if (!account) die(account.error().to_string());
  retry_on(app, fake, account->id, "bbdc.test/PROJ/app#7", "https://bbdc.test", "bbdc.test:443", "authorization: Bearer " + token,
           "outbox_retry", runs);
}

// The same retry on an Azure DevOps pull request with 1,000 conversations: the look-up reads
// the latest iteration's conversations in one answer.
void retry_azure(int runs) {
  const std::string token = "azpat-bench-0123456789abcdef";
  kivo::testing::FakeHost fake("azure", true);
  // 999 conversations of another reviewer; the seeded comment makes the thousandth.
  fake.post("/azure", {{"token", token}, {"prs", {{"proj/repo#5", {{"threads", 999}}}}}});
  App app("dev.azure.com:443", fake.port());
  auto account = forge::add_account_at(*kivo::config_dir(app), app.try_state<forge::ForgeState>()->http,
                                       kivo::forge::model::ForgeKind::Azure, "dev.azure.com", "", token, std::nullopt,
                                       "fabrikam", kivo::forge::model::AuthMethod::Pat);
  if (!account) die(account.error().to_string());
  retry_on(app, fake, account->id, "dev.azure.com/fabrikam/proj/repo#5", "https://dev.azure.com", "dev.azure.com:443",
           basic("", token), "outbox_retry_azure", runs);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  // A retry takes a few milliseconds, which this machine's swings of speed make noisy: the two
  // retry measurements take more runs than the 200 comments (--retries N).
  int retries = 21;
  // --only comments|retry|retry_azure runs one measurement (to profile it alone).
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--retries") retries = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The outbox on the real disk: a folder beside the driver, not a memory file system.
  auto home = std::filesystem::path(KIVO_BUILD_DIR) / "bench" / "outbox-home";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  kivo::testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  env.set("XDG_CONFIG_HOME", (home / "config").string());
  env.set("XDG_DATA_HOME", (home / "data").string());
  if (only.empty() || only == "comments") comments(runs, home);
  if (only.empty() || only == "retry") retry(retries);
  if (only.empty() || only == "retry_azure") retry_azure(retries);
  std::filesystem::remove_all(home);
  return 0;
}
