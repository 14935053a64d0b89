// Code-host account benchmarks, each measuring ours and its baseline in the same run, in one
// process, against the same Secret Service (a gnome-keyring-daemon the run script starts):
//   auth     credentials for a command 1,000 times: the account list read again and the
//            token looked up (Accounts::get + auth_for), against 1,000 bare
//            secret_password_lookup_sync calls for the same secret (goal: ratio <= 1.3);
//   signin   connecting an account by token (who-am-I request to a fake GitLab on loopback,
//            then record and secret stored) against the same identity requests made with one
//            libcurl handle plus secret_password_store_sync of the token (goal: ratio <= 1.2).
#include <curl/curl.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/support/fake_host.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/accounts/host.hpp"
#include "forge/signin.hpp"
#include "forge/state.hpp"
#include "secrets/secrets.hpp"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fs = std::filesystem;
namespace fo = kivo::forge;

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

// The store's own item form: service and account attributes, matched by attributes only.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.kivo.desktop.Secret",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

constexpr const char* kToken = "glpat-bench-0123456789abcdef";

void bench_auth(int runs, const fs::path& work) {
  auto dir = work / "auth";
  fs::create_directories(dir);
  fo::accounts::Accounts store(dir);
  auto a = fo::model::ForgeAccount::draft(fo::accounts::new_id(fo::model::ForgeKind::GitLab), fo::model::ForgeKind::GitLab,
                                          "gitlab.com");
  a.api_base = "https://gitlab.com/api/v4";
  a.login = "alice";
  a.health = fo::model::Health::Ok;
  if (auto r = store.upsert(a, std::string(kToken)); !r) die(r.error().to_string());
  auto name = fo::accounts::secret_name(a.id);
  fo::ForgeState state(fo::http::Http::with_timeout(std::chrono::seconds(30)));
  auto ours = [&] {
    auto t0 = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      auto found = store.get(a.id);
      if (!found) die("the account went missing");
      auto auth = fo::auth_for(dir, state, *found);
      if (!auth || auth->token != kToken) die("auth_for failed");
    }
    return ms(Clock::now() - t0);
  };
  auto bare = [&] {
    auto t0 = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      GError* error = nullptr;
      gchar* v = secret_password_lookup_sync(schema(), nullptr, &error, "service", "com.kivo.desktop", "account",
                                             name.c_str(), nullptr);
      if (!v || std::string(v) != kToken) die(error ? error->message : "lookup found nothing");
      secret_password_free(v);
    }
    return ms(Clock::now() - t0);
  };
  ours();
  bare();
  std::vector<double> o, b, ratios;
  for (int r = 0; r < runs; ++r) {
    o.push_back(ours());
    b.push_back(bare());
    ratios.push_back(o.back() / b.back());
  }
  std::printf("accounts_auth kivo median_ms=%.1f runs=%s\n", median(o), list(o).c_str());
  std::printf("accounts_auth libsecret median_ms=%.1f runs=%s\n", median(b), list(b).c_str());
  std::printf("accounts_auth ratio=%.3f (goal <= 1.3)\n", median(o) / median(b));
}

void bench_signin(int runs, const fs::path& work) {
  kivo::testing::FakeHost host;
  std::string bearer = std::string("Bearer ") + kToken;
  host.script(Json::array({
      {{"path", "/api/v4/user"}, {"auth", bearer}, {"json", {{"username", "alice"}, {"name", "Alice"}}}},
      {{"path", "/api/v4/personal_access_tokens/self"}, {"auth", bearer}, {"json", {{"scopes", {"api"}}}}},
  }));
  host.stop_journal();
  auto hostname = fmt::format("localhost:{}", host.port());
  auto client = fo::http::Http::with_timeout(std::chrono::seconds(30));
  auto dir = work / "signin";
  fs::create_directories(dir);
  constexpr int kSignIns = 50;

  auto ours = [&] {
    auto t0 = Clock::now();
    for (int i = 0; i < kSignIns; ++i) {
      auto r = fo::add_account_at(dir, client, fo::model::ForgeKind::GitLab, hostname, "", kToken, std::nullopt,
                                  std::nullopt, fo::model::AuthMethod::Pat);
      if (!r) die(r.error().to_string());
    }
    return ms(Clock::now() - t0);
  };
  CURL* curl = curl_easy_init();
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, ("authorization: " + bearer).c_str());
  headers = curl_slist_append(headers, "accept: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  auto get = [&](const std::string& path) {
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, fmt::format("http://{}{}", hostname, path).c_str());
    if (auto rc = curl_easy_perform(curl); rc != CURLE_OK) die(std::string("curl failed: ") + curl_easy_strerror(rc));
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200 || !Json::accept(body)) die("curl got no answer");
  };
  auto bare = [&] {
    auto t0 = Clock::now();
    for (int i = 0; i < kSignIns; ++i) {
      get("/api/v4/user");
      get("/api/v4/personal_access_tokens/self");
      GError* error = nullptr;
      if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "bench", kToken, nullptr, &error, "service",
                                      "com.kivo.desktop", "account", "forge.bench-baseline", nullptr))
        die(error ? error->message : "store failed");
    }
    return ms(Clock::now() - t0);
  };
  ours();
  bare();
  std::vector<double> o, b;
  for (int r = 0; r < runs; ++r) {
    o.push_back(ours());
    b.push_back(bare());
  }
  // Where the time goes (not in the ratio): the store step alone, and the two requests alone.
  auto store_only = [&] {
    fo::accounts::Accounts store(dir);
    auto t0 = Clock::now();
    for (int i = 0; i < kSignIns; ++i) {
      auto a = fo::model::ForgeAccount::draft(fo::accounts::new_id(fo::model::ForgeKind::GitLab), fo::model::ForgeKind::GitLab, hostname);
      a.login = "alice";
      if (auto r = store.upsert(a, std::string(kToken)); !r) die(r.error().to_string());
    }
    return ms(Clock::now() - t0);
  };
  auto requests_only = [&] {
    auto t0 = Clock::now();
    for (int i = 0; i < kSignIns; ++i) {
      get("/api/v4/user");
      get("/api/v4/personal_access_tokens/self");
    }
    return ms(Clock::now() - t0);
  };
  // The store step's parts: storing a new secret, removing one, and writing the list.
  auto parts = [&] {
    std::vector<std::string> names;
    for (int i = 0; i < kSignIns; ++i) names.push_back(fmt::format("forge.bench-part-{}", i));
    auto t0 = Clock::now();
    for (auto& n : names)
      if (auto r = kivo::secrets::set(dir, n, std::string(kToken)); !r) die(r.error());
    auto t1 = Clock::now();
    for (auto& n : names)
      if (auto r = kivo::secrets::set(dir, n, std::nullopt); !r) die(r.error());
    auto t2 = Clock::now();
    for (int i = 0; i < kSignIns; ++i)
      if (auto r = kivo::secrets::set(dir, "forge.bench-again", std::string(kToken)); !r) die(r.error());
    auto t2b = Clock::now();
    fo::accounts::Accounts store(dir);
    auto list = store.list();
    if (list.empty()) die("no account to write");
    // A list that changes each time is written and flushed; the same list again is not.
    for (int i = 0; i < kSignIns; ++i) {
      list.front().health = i % 2 ? fo::model::Health::Ok : fo::model::Health::Unknown;
      if (auto r = store.save(list); !r) die(r.error().to_string());
    }
    auto t3 = Clock::now();
    for (int i = 0; i < kSignIns; ++i)
      if (auto r = store.save(list); !r) die(r.error().to_string());
    auto t4 = Clock::now();
    std::printf("accounts_signin parts (not in the ratio): new secret stored ms=%.1f, secret removed ms=%.1f, "
                "a secret stored again ms=%.1f, a changed list written ms=%.1f, the same list saved again ms=%.1f\n",
                ms(t1 - t0), ms(t2 - t1), ms(t2b - t2), ms(t3 - t2b), ms(t4 - t3));
  };
  parts();
  auto kivo_requests = [&] {
    fo::http::Auth auth;
    auth.id = "gl-0000beef";
    auth.token = kToken;
    auth.origin = *fo::accounts::api_origin(fo::model::ForgeKind::GitLab, hostname);
    auto t0 = Clock::now();
    for (int i = 0; i < kSignIns; ++i) {
      if (auto r = client.get(fmt::format("http://{}/api/v4/user", hostname), auth); !r) die(r.error().to_string());
      if (auto r = client.get(fmt::format("http://{}/api/v4/personal_access_tokens/self", hostname), auth); !r) die(r.error().to_string());
    }
    return ms(Clock::now() - t0);
  };
  std::printf("accounts_signin the two requests through kivo's client alone ms=%.1f (not in the ratio)\n", kivo_requests());
  std::printf("accounts_signin kivo median_ms=%.1f runs=%s (%d sign-ins)\n", median(o), list(o).c_str(), kSignIns);
  std::printf("accounts_signin kivo store step alone ms=%.1f, the two requests alone (libcurl) ms=%.1f (not in the ratio)\n",
              store_only(), requests_only());
  std::printf("accounts_signin baseline median_ms=%.1f runs=%s\n", median(b), list(b).c_str());
  std::printf("accounts_signin ratio=%.3f (goal <= 1.2)\n", median(o) / median(b));
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  fs::path work = "/tmp";
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--work" && i + 1 < argc) work = argv[++i];
  }
  if (only.empty() || only == "auth") bench_auth(runs, work);
  if (only.empty() || only == "signin") bench_signin(runs, work);
  return 0;
}
