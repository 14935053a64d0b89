// The request path to code hosts against the scripted fake of tests/fakes/: redirects and
// origins, budgets, redaction, byte caps, failure kinds, conditional reads and paging.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <atomic>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/temp_dir.hpp"
#include "forge/http/http.hpp"
#include "forge/refresh/refresh.hpp"
#include "secrets/secrets.hpp"

namespace kivo::forge::http {
namespace {

using Json = nlohmann::json;
using testing::FakeHost;

Auth auth_for(const FakeHost& host, std::string id = "acct-1", std::string token = "tok-secret-123") {
  Auth a;
  a.id = std::move(id);
  a.token = std::move(token);
  a.origin = *Origin::of(host.base());
  return a;
}

Http client() { return Http::with_timeout(std::chrono::seconds(10)); }

TEST(ForgeHttp, FollowsFiveSameOriginRedirectsAndReturnsTheSixth) {
  FakeHost host;
  host.script(Json::array({{{"prefix", "/hop/"}, {"hops", true}, {"body", "done"}}}));
  auto http = client();
  auto a = auth_for(host);
  auto five = http.send("GET", host.base() + "/hop/5", &a, {});
  ASSERT_TRUE(five) << five.error().to_string();
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->text, "done");
  auto six = http.send("GET", host.base() + "/hop/6", &a, {});
  ASSERT_TRUE(six) << six.error().to_string();
  EXPECT_EQ(six->status, 302);
  EXPECT_EQ(six->header("location"), "/hop/0");
  auto journal = host.journal();
  ASSERT_EQ(journal.size(), 12u);  // 6 for the first chain, 6 for the second
  // Every hop carried the credentials: the origin never changed.
  for (const auto& r : journal) EXPECT_EQ(r["headers"]["authorization"], "Bearer tok-secret-123");
}

TEST(ForgeHttp, ASeeOtherAfterAWriteIsReadWithGet) {
  FakeHost host;
  host.script(Json::array({
      {{"path", "/write"}, {"status", 303}, {"headers", {{"location", "/result"}}}},
      {{"path", "/keep"}, {"status", 307}, {"headers", {{"location", "/result"}}}},
      {{"path", "/result"}, {"body", "{{path}}"}},
  }));
  auto http = client();
  auto a = auth_for(host);
  std::vector<Call> calls = {{"POST", host.base() + "/write", &a, {}, RequestBody::json({{"x", 1}})},
                             {"PUT", host.base() + "/keep", &a, {}, RequestBody::json({{"y", 2}})}};
  // Once alone and once among others: both paths follow the same way.
  auto single = http.send("POST", host.base() + "/write", &a, {}, RequestBody::json({{"x", 1}}));
  ASSERT_TRUE(single);
  auto both = http.send_all(calls);
  ASSERT_TRUE(both[0] && both[1]);
  auto j = host.journal();
  ASSERT_EQ(j.size(), 6u);
  std::vector<std::string> seen;
  for (const auto& e : j) seen.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>() + " " + e["body"].get<std::string>());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /result ", "GET /result ", "POST /write {\"x\":1}", "POST /write {\"x\":1}",
                                            "PUT /keep {\"y\":2}", "PUT /result {\"y\":2}"}));
}

TEST(ForgeHttp, PathPrefixCredentialsFollowNoRedirect) {
  FakeHost host;
  host.script(Json::array({{{"prefix", "/org/hop/"}, {"hops", true}, {"body", "done"}}}));
  auto http = client();
  auto a = auth_for(host);
  a.org = "/org/";
  auto r = http.send("GET", host.base() + "/org/hop/2", &a, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(host.journal().size(), 1u);
}

TEST(ForgeHttp, RefusesARedirectToAnotherOriginAndChargesTheHopsTaken) {
  FakeHost host, other;
  other.script(Json::array({{{"prefix", "/"}, {"body", "stolen"}}}));
  host.script(Json::array({
      {{"path", "/start"}, {"status", 302}, {"headers", {{"location", "/away"}}}},
      {{"path", "/away"}, {"status", 302}, {"headers", {{"location", other.base() + "/x"}}}},
  }));
  auto http = client();
  auto a = auth_for(host);
  a.budget = Budget{900, false};
  auto r = http.send("GET", host.base() + "/start", &a, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "network:refused a redirect to another origin");
  EXPECT_TRUE(other.journal().empty());
  EXPECT_EQ(host.journal().size(), 2u);
  // One unit for the request, one for the redirect that was followed.
  EXPECT_EQ(http.with_budgets([&](Budgets& b) { return b.size("acct-1"); }), 2u);
}

TEST(ForgeHttp, CredentialsStayWithTheirOriginAndPathPrefix) {
  FakeHost host;
  host.script(Json::array({{{"prefix", "/"}, {"body", "ok"}}}));
  auto http = client();
  auto a = auth_for(host);
  a.org = "/org/";
  struct Case {
    std::string url;
    std::string error;  // empty: sent
  };
  auto port = std::to_string(host.port());
  std::vector<Case> cases = {
      {host.base() + "/org/repo", ""},
      {host.base() + "/orgx/repo", "bad:refused to send credentials for acct-1 outside its organization"},
      {host.base() + "/org", "bad:refused to send credentials for acct-1 outside its organization"},
      {"https://127.0.0.1:" + port + "/org/x", "bad:refused to send credentials for acct-1 to another origin"},
      {"http://127.0.0.1:1/org/x", "bad:refused to send credentials for acct-1 to another origin"},
      {"http://localhost:" + port + "/org/x", "bad:refused to send credentials for acct-1 to another origin"},
      {"/org/x", "bad:invalid request URL"},
      {"ftp://127.0.0.1/org/x", "bad:only http(s) requests are allowed"},
      {"mailto:someone@example.test", "bad:only http(s) requests are allowed"},
      {"http://", "bad:invalid request URL"},
  };
  for (const auto& c : cases) {
    auto r = http.send("GET", c.url, &a, {});
    if (c.error.empty())
      EXPECT_TRUE(r) << c.url;
    else
      EXPECT_EQ(r ? std::string("sent") : r.error().to_string(), c.error) << c.url;
  }
  EXPECT_EQ(host.journal().size(), 1u);
  // The default port written out is the same origin.
  Auth https_auth = a;
  https_auth.origin = *Origin::of("https://example.test");
  EXPECT_EQ(*Origin::of("https://example.test:443/x"), https_auth.origin);
  EXPECT_NE(*Origin::of("http://example.test/x"), https_auth.origin);
}

TEST(ForgeHttp, TheBudgetRefusesThe721stRequestOfAnHour) {
  FakeHost host;
  host.script(Json::array({{{"prefix", "/"}, {"body", "[]"}}}));
  auto http = client();
  auto a = auth_for(host);
  a.budget = Budget{900, false};
  auto before = now_millis();
  std::vector<Call> calls(720, Call{"GET", host.base() + "/list", &a, {}, std::nullopt});
  auto answers = http.send_all(calls);
  for (const auto& r : answers) ASSERT_TRUE(r) << r.error().to_string();
  auto after = now_millis();
  auto r = http.send("GET", host.base() + "/list", &a, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ForgeError::Kind::Rate);
  auto at = r.error().retry_at;
  EXPECT_GE(at, (before + 3'600'000 + 999) / 1000);
  EXPECT_LE(at, (after + 3'600'000 + 999) / 1000);
  EXPECT_EQ(r.error().to_string(),
            "rate:" + std::to_string(at) + ":kivo paused requests to this code host to stay within its hourly limit");
  EXPECT_EQ(host.journal().size(), 720u);
}

TEST(ForgeHttp, ATokenEchoedByTheHostIsRedacted) {
  FakeHost host;
  host.script(Json::array({{{"prefix", "/"}, {"status", 401}, {"body", R"({"message":"bad credentials {{authorization}}"})"}}}));
  auto http = client();
  auto a = auth_for(host, "acct-echo", "tok-echo-9876");
  auto r = http.get(host.base() + "/user", a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "auth:HTTP 401: bad credentials Bearer [redacted]");
  // The refused token was reported to the sign-in layer, as a digest: once another token
  // is stored, the refusal tells that trying again is worthwhile without asking for a
  // renewal.
  {
    testing::EnvGuard env;
    env.set("KIVO_SECRETS_BACKEND", "file");
    testing::TempDir dir;
    ASSERT_TRUE(secrets::set(dir.path(), "forge.acct-echo", std::string("tok-echo-new-1")));
    EXPECT_TRUE(refresh::rejected(dir.path(), "acct-echo"));
    EXPECT_EQ(refresh::marks_of("acct-echo").requested, 0u);
    refresh::forget("acct-echo");
  }

  // With a user name both halves of the Basic pair are kept out.
  host.script(Json::array({{{"prefix", "/"}, {"status", 403}, {"body", R"({"message":"user someone@example.test token tok-echo-9876"})"}}}));
  a.user = "someone@example.test";
  auto basic = http.get(host.base() + "/user", a);
  ASSERT_FALSE(basic);
  EXPECT_EQ(basic.error().to_string(), "scope:HTTP 403: user [redacted] token [redacted]");
  auto sent = host.journal().back()["headers"]["authorization"].get<std::string>();
  EXPECT_EQ(sent, "Basic " + base64("someone@example.test:tok-echo-9876"));

  // Without credentials nothing is reported.
  auto bare = http.send("GET", host.base() + "/user", nullptr, {});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 403);
}

TEST(ForgeHttp, TransportFailureTextsAreRedactedToo) {
  // libcurl's own error text names the host; a token that appears there is taken out.
  auto http = client();
  Auth a;
  a.id = "acct-dns";
  a.token = "tok-in-host-4242";
  a.origin = *Origin::of("http://tok-in-host-4242.invalid");
  auto r = http.send("GET", "http://tok-in-host-4242.invalid/x", &a, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ForgeError::Kind::Network);
  EXPECT_EQ(r.error().to_string().find("tok-in-host"), std::string::npos) << r.error().to_string();
  EXPECT_NE(r.error().to_string().find("[redacted].invalid"), std::string::npos) << r.error().to_string();
  // A token under four bytes is left as it is.
  a.token = "tok";
  a.origin = *Origin::of("http://tok.invalid");
  auto shortened = http.send("GET", "http://tok.invalid/x", &a, {});
  ASSERT_FALSE(shortened);
  EXPECT_NE(shortened.error().to_string().find("tok.invalid"), std::string::npos);
}

TEST(ForgeHttp, AControlByteInTheTokenRefusesTheRequestAfterTakingItsUnit) {
  FakeHost host;
  host.script(Json::array({{{"prefix", "/"}, {"body", "ok"}}}));
  auto http = client();
  auto a = auth_for(host, "acct-lf", "line\nfeed-token");
  a.budget = Budget{900, false};
  auto r = http.send("GET", host.base() + "/x", &a, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "auth:token has invalid characters");
  EXPECT_EQ(http.with_budgets([&](Budgets& b) { return b.size("acct-lf"); }), 1u);
  // Inside Basic's base64 the same token goes out.
  a.user = "me";
  EXPECT_TRUE(http.send("GET", host.base() + "/x", &a, {}));
  EXPECT_EQ(host.journal().size(), 1u);
  // A header the client refuses fails as network, and nothing goes out.
  auto bad = http.send("GET", host.base() + "/x", &a, {{"x-bad", "a\r\nb"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ForgeError::Kind::Network);
  EXPECT_EQ(host.journal().size(), 1u);
}

TEST(ForgeHttp, FixedHeadersAndBodies) {
  FakeHost host;
  host.script(Json::array({{{"prefix", "/"}, {"body", "{}"}}}));
  auto http = client();
  auto a = auth_for(host);
  ASSERT_TRUE(http.send("POST", host.base() + "/json", &a, {{"x-extra", "1"}}, RequestBody::json({{"b", 1}, {"a", "x y"}})));
  ASSERT_TRUE(http.send("POST", host.base() + "/form", nullptr, {},
                        RequestBody::form({{"grant type", "a*b-c._d"}, {"code", "é&="}})));
  auto j = host.journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["headers"]["user-agent"], "kivo-desktop");
  EXPECT_EQ(j[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(j[0]["headers"]["x-extra"], "1");
  EXPECT_EQ(j[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(j[0]["body"], R"({"a":"x y","b":1})");
  EXPECT_EQ(j[1]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(j[1]["body"], "grant+type=a*b-c._d&code=%C3%A9%26%3D");
  EXPECT_FALSE(j[1]["headers"].contains("authorization"));

  // An extra header the client cannot send as written fails the request before anything
  // leaves: a line break in a value never starts a header of its own.
  for (const auto& bad : std::vector<HeaderList>{{{"x-ok", "a\r\nx-injected: 1"}}, {{"bad name", "1"}}, {{"", "1"}}}) {
    auto r = http.send("GET", host.base() + "/h", &a, bad);
    ASSERT_FALSE(r) << bad[0].first;
    EXPECT_EQ(r.error().kind, ForgeError::Kind::Network) << bad[0].first;
    EXPECT_TRUE(r.error().text.find("failed to parse header") != std::string::npos) << r.error().text;
  }
  EXPECT_EQ(host.journal().size(), 2u);
}

TEST(ForgeHttp, RequestsOfEveryKindInTurnSendEachItsOwnMethodBodyAndHeaders) {
  // One thread takes the same kept handle for every request: each must leave with its own
  // method, body and headers whatever the one before it was, and a write without a body still
  // goes over a new connection.
  FakeHost host;
  host.script(Json::array({{{"prefix", "/"}, {"body", "{}"}}}));
  auto http = client();
  auto a = auth_for(host);
  struct Step {
    std::string method, path;
    std::optional<RequestBody> body;
    HeaderList headers;
  };
  std::vector<Step> steps = {
      {"GET", "/a", std::nullopt, {}},
      {"PUT", "/b", RequestBody::json({{"n", 1}}), {}},
      {"PUT", "/c", RequestBody::text("", false), {}},
      {"PUT", "/d", RequestBody::json({{"n", 2}}), {}},
      {"POST", "/e", RequestBody::query({{"q", 1}}), {}},
      {"POST", "/f", RequestBody::query({{"q", 2}}), {}},
      {"GET", "/g", std::nullopt, {{"x-n", "7"}}},
      {"DELETE", "/h", std::nullopt, {}},
      {"GET", "/i", std::nullopt, {}},
      {"PATCH", "/j", RequestBody::json({{"n", 3}}), {}},
      {"PATCH", "/k", RequestBody::json({{"n", 4}}), {}},
  };
  for (const auto& st : steps) ASSERT_TRUE(http.send(st.method, host.base() + st.path, &a, st.headers, st.body)) << st.path;
  auto j = host.journal();
  ASSERT_EQ(j.size(), steps.size());
  const char* bodies[] = {"", R"({"n":1})", "", R"({"n":2})", R"({"q":1})", R"({"q":2})", "", "", "", R"({"n":3})", R"({"n":4})"};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(j[i]["method"], steps[i].method) << i;
    EXPECT_EQ(j[i]["path"], steps[i].path) << i;
    EXPECT_EQ(j[i].value("body", std::string()), bodies[i]) << i;
    EXPECT_EQ(j[i]["headers"].contains("x-n"), i == 6) << i;
    EXPECT_EQ(j[i]["headers"]["user-agent"], "kivo-desktop") << i;
    EXPECT_FALSE(j[i]["headers"].contains("expect")) << i;
  }
  // The first GET's connection, then one new one for each of the two writes without a body.
  EXPECT_EQ(host.connections(), 3u);
}

TEST(ForgeHttp, AKeptHandleSendsEachRequestItsOwnHeaderLines) {
  // A handle keeps the lines it sent last for a request that sends the same ones: a line that
  // differs in any byte, a line more or less, or other credentials must each be sent as given.
  FakeHost host;
  host.script(Json::array({{{"prefix", "/"}, {"body", "{}"}}}));
  auto http = client();
  auto a = auth_for(host);
  auto b = auth_for(host, "acct-2", "tok-other-456");
  struct Step {
    const Auth* auth;
    HeaderList headers;
  };
  std::vector<Step> steps = {
      {&a, {{"x-a", "7"}, {"if-none-match", "W/\"1\""}}},
      {&a, {{"x-a", "7"}, {"if-none-match", "W/\"1\""}}},
      {&a, {{"x-a", "77"}, {"if-none-match", "W/\"1\""}}},
      {&a, {{"x-a", "7"}, {"if-none-match", "W/\"1\""}}},
      {&a, {{"x-a", "7"}}},
      {&a, {{"x-a", "7"}, {"if-none-match", "W/\"1\""}, {"x-b", "z"}}},
      {&a, {{"x-a", ""}, {"if-none-match", "W/\"1\""}, {"x-b", "z"}}},
      {&b, {{"x-a", ""}, {"if-none-match", "W/\"1\""}, {"x-b", "z"}}},
      {&a, {{"x-a", ""}, {"if-none-match", "W/\"1\""}, {"x-b", "z"}}},
      {&a, {{"x-b", "z"}, {"x-a", ""}, {"if-none-match", "W/\"1\""}}},
      {nullptr, {{"x-b", "z"}, {"x-a", ""}, {"if-none-match", "W/\"1\""}}},
      {&a, {}},
  };
  for (const auto& st : steps) ASSERT_TRUE(http.send("GET", host.base() + "/h", st.auth, st.headers));
  auto j = host.journal();
  ASSERT_EQ(j.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& got = j[i]["headers"];
    for (const auto& [name, value] : steps[i].headers) {
      ASSERT_TRUE(got.contains(name)) << i << " " << name;
      EXPECT_EQ(got[name], value) << i << " " << name;
    }
    for (const char* name : {"x-a", "x-b", "if-none-match"}) {
      bool asked = std::any_of(steps[i].headers.begin(), steps[i].headers.end(), [&](const auto& h) { return h.first == name; });
      EXPECT_EQ(got.contains(name), asked) << i << " " << name;
    }
    if (steps[i].auth)
      EXPECT_EQ(got["authorization"], "Bearer " + steps[i].auth->token) << i;
    else
      EXPECT_FALSE(got.contains("authorization")) << i;
    EXPECT_EQ(got["user-agent"], "kivo-desktop") << i;
    EXPECT_EQ(got["accept"], "application/json") << i;
  }
}

TEST(ForgeHttp, ACompressedAnswerIsReadAndEveryRequestSaysOnceWhatItDecodes) {
  FakeHost host;
  host.script(Json::array({{{"path", "/packed"}, {"gzip", true}, {"json", {{"title", "packed"}}}},
                           {{"prefix", "/"}, {"body", "{}"}}}));
  auto http = client();
  auto a = auth_for(host);
  for (int i = 0; i < 2; ++i) {
    auto v = http.get_json(host.base() + "/packed", a);
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ((*v)["title"], "packed");
  }
  ASSERT_TRUE(http.send("POST", host.base() + "/plain", &a, {}, RequestBody::query({{"q", 1}})));
  auto j = host.journal();
  ASSERT_EQ(j.size(), 3u);
  for (const auto& r : j) {
    auto said = r["headers"].value("accept-encoding", std::string());
    EXPECT_NE(said.find("gzip"), std::string::npos) << said;
    EXPECT_EQ(said.find("gzip"), said.rfind("gzip")) << "said once: " << said;
  }
}

TEST(ForgeHttp, AUserNameOrPasswordInTheUrlIsNeverSent) {
  FakeHost host;
  host.script(Json::array({{{"prefix", "/"}, {"body", "ok"}}}));
  auto http = client();
  auto url = "http://someone:pa55word@127.0.0.1:" + std::to_string(host.port()) + "/x";
  auto r = http.send("GET", url, nullptr, {});
  ASSERT_TRUE(r) << r.error().to_string();
  auto j = host.journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_FALSE(j[0]["headers"].contains("authorization"));
  EXPECT_EQ(j[0]["path"], "/x");
}

TEST(ForgeHttp, AByteCapKeepsOneByteMoreThanTheCap) {
  FakeHost host;
  host.script(Json::array({
      {{"path", "/eleven"}, {"bytes", 11}},
      {{"path", "/twelve"}, {"bytes", 12}},
      {{"path", "/big"}, {"bytes", 5'000'000}},
      {{"path", "/missing"}, {"status", 404}, {"bytes", 20}},
  }));
  auto http = client();
  auto a = auth_for(host);
  auto get = [&](const std::string& path) { return http.send_core(10, std::nullopt, std::nullopt, "GET", host.base() + path, {}, &a); };
  auto eleven = get("/eleven");
  ASSERT_TRUE(eleven);
  EXPECT_EQ(eleven->bytes->size(), 11u);
  EXPECT_TRUE(eleven->text.empty());
  auto twelve = get("/twelve");
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->bytes->size(), 11u);
  auto big = get("/big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->bytes->size(), 11u);
  auto missing = get("/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->bytes);
  EXPECT_EQ(missing->text, std::string(10, 'x'));
  // get_bytes turns a body past its cap into a refusal; a 404 is still an answer.
  auto file = http.get_bytes(host.base() + "/eleven", a, {}, 10);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().to_string(), "bad:the file is too large");
  EXPECT_TRUE(http.get_bytes(host.base() + "/missing", a, {}, 10));
}

TEST(ForgeHttp, ADropAfterTheRequestIsNetworkNotTls) {
  FakeHost host("scripted", true);
  host.script(Json::array({{{"path", "/drop"}, {"fault", "drop"}}, {{"path", "/ok"}, {"body", "fine"}}}));
  auto http = client();
  http.set_test_hooks({testing::fake_certs().ca, {}});
  auto a = auth_for(host);
  auto ok = http.send("GET", host.base() + "/ok", &a, {});
  ASSERT_TRUE(ok) << ok.error().to_string();
  auto dropped = http.send("POST", host.base() + "/drop", &a, {}, RequestBody::json({{"body", "x"}}));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, ForgeError::Kind::Network) << dropped.error().to_string();
  // Sent once: a write is never sent again behind the caller's back.
  ASSERT_EQ(host.journal().size(), 2u);
  EXPECT_EQ(host.journal().back()["path"], "/drop");
  // Without the test authority the certificate fails before anything is sent: that is TLS.
  auto untrusted = client();
  auto tls = untrusted.send("GET", host.base() + "/ok", &a, {});
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().kind, ForgeError::Kind::Tls) << tls.error().to_string();
  EXPECT_EQ(host.journal().size(), 2u);
}

// A connection that broke, was refused or never found its host reads in plain words with the
// host it was for, never in the HTTP library's own terms; each is a network failure.
TEST(ForgeHttp, ABrokenConnectionSaysWhatBecameOfItInPlainWords) {
  FakeHost host("scripted", true);
  host.script(Json::array({{{"path", "/drop"}, {"fault", "drop"}}, {{"path", "/ok"}, {"body", "fine"}},
                           {{"path", "/cut"}, {"fault", "cut-body"}}}));
  auto http = client();
  http.set_test_hooks({testing::fake_certs().ca, {"gitea.test:443:127.0.0.1:" + std::to_string(host.port())}});
  Auth a = auth_for(host);
  a.origin = *Origin::of("https://gitea.test");
  auto post = [&](const std::string& url) {
    Auth to = a;
    to.origin = *Origin::of(url);
    return http.send("POST", url + "/drop", &to, {}, RequestBody::json({{"body", "x"}}));
  };
  // The drop comes both on a fresh connection and on one kept from an answered request (where
  // the library would send the write again and is stopped from doing so).
  auto fresh = post("https://gitea.test");
  ASSERT_TRUE(http.send("GET", "https://gitea.test/ok", &a, {}));
  auto kept = post("https://gitea.test");
  struct Case {
    const char* what;
    FResult<Response> got;
    std::string want;
  } cases[] = {
      {"a drop on a fresh connection", std::move(fresh), "network:the connection to gitea.test closed before an answer came"},
      {"a drop on a kept connection", std::move(kept), "network:the connection to gitea.test closed before an answer came"},
      {"nothing listening", post("http://127.0.0.1:1"), "network:could not connect to 127.0.0.1:1"},
      {"a name that does not resolve", post("http://nowhere-kivo.invalid"),
       "network:could not find nowhere-kivo.invalid; check the address and the network"},
      {"an answer cut off after its head", http.send("GET", "https://gitea.test/cut", &a, {}),
       "network:the connection to gitea.test broke before the whole answer came"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error().to_string(), c.want) << c.what;
  }
  // Each drop was one request at the host: nothing was sent twice.
  int drops = 0;
  for (const auto& j : host.journal()) drops += j["path"] == "/drop";
  EXPECT_EQ(drops, 2);
}

TEST(ForgeHttp, ConnectToSendsAHostNameToTheFake) {
  FakeHost host("scripted", true);
  host.script(Json::array({{{"prefix", "/"}, {"body", "{{path}}"}}}));
  auto http = client();
  http.set_test_hooks({testing::fake_certs().ca, {"gitea.test:443:127.0.0.1:" + std::to_string(host.port())}});
  Auth a;
  a.id = "g";
  a.token = "tok-gitea-1";
  a.origin = *Origin::of("https://gitea.test");
  auto r = http.send("GET", "https://gitea.test/api/v1/user", &a, {});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "/api/v1/user");
  EXPECT_EQ(host.journal()[0]["headers"]["host"], "gitea.test");
}

TEST(ForgeHttp, TimeOutsAndRefusedConnections) {
  FakeHost host;
  host.script(Json::array({{{"path", "/hang"}, {"fault", "hang"}}}));
  auto http = client();
  auto a = auth_for(host);
  auto r = http.send_with(std::chrono::milliseconds(300), "GET", host.base() + "/hang", &a, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "network:request timed out");
  Auth closed = a;
  closed.origin = *Origin::of("http://127.0.0.1:1");
  auto refused = http.send("GET", "http://127.0.0.1:1/x", &closed, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ForgeError::Kind::Network);
  EXPECT_EQ(refused.error().to_string().find("tok-secret"), std::string::npos);
}

TEST(ForgeHttp, ABodyCutOffByTheTimeLimitIsALostAnswer) {
  FakeHost host;
  host.script(Json::array({{{"path", "/stall"}, {"fault", "stall-body"}}}));
  auto http = client();
  auto a = auth_for(host);
  auto r = http.send_with(std::chrono::milliseconds(400), "GET", host.base() + "/stall", &a, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ForgeError::Kind::Network);
  EXPECT_NE(r.error().text, "request timed out");
  EXPECT_TRUE(r.error().text.starts_with("error decoding response body: ")) << r.error().text;
}

TEST(ForgeHttp, AWriteTheHostStoredBeforeFailingIsReportedAsItsStatus) {
  FakeHost host;
  host.script(Json::array({{{"path", "/comments"}, {"fault", "store-then-5xx"}}}));
  auto http = client();
  auto a = auth_for(host);
  auto r = http.post_json(host.base() + "/comments", a, Json{{"body", "hello"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "network:HTTP 502: Bad Gateway");
  auto stored = host.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["body"], R"({"body":"hello"})");
}

TEST(ForgeHttp, ConnectionsAreKeptAcrossRequestsAndThreads) {
  FakeHost host;
  host.script(Json::array({{{"prefix", "/"}, {"body", "ok"}}}));
  auto http = client();
  auto a = auth_for(host);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(http.get(host.base() + "/seq", a));
  EXPECT_EQ(host.connections(), 1u);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (http.get(host.base() + "/par", a)) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 200);
  EXPECT_LE(host.connections(), 9u);
}

// Two threads reading two hosts side by side, as the inbox reads its accounts: each host's
// next request goes over the connection it already has, whichever thread gave its handle
// back last.
TEST(ForgeHttp, EachHostKeepsItsConnectionWhileAnotherThreadReadsAnotherHost) {
  FakeHost first, second;
  first.script(Json::array({{{"prefix", "/"}, {"body", "one"}}}));
  second.script(Json::array({{{"prefix", "/held"}, {"hold", true}, {"body", "two"}}, {{"prefix", "/"}, {"body", "two"}}}));
  auto http = client();
  auto a = auth_for(first, "acct-1");
  auto b = auth_for(second, "acct-2");
  // The second host's request waits on its own thread while the first host is read, so that
  // its handle is the one given back last.
  std::thread other([&] { EXPECT_TRUE(http.get(second.base() + "/held", b)); });
  auto asked = [&] {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < until;) {
      if (!second.journal().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(asked());
  ASSERT_TRUE(http.get(first.base() + "/a", a));
  second.post("/release", Json::object());
  other.join();
  for (int i = 0; i < 3; ++i) {
    auto one = http.get(first.base() + "/b", a);
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_EQ(one->text, "one");
    auto two = http.get(second.base() + "/c", b);
    ASSERT_TRUE(two) << two.error().to_string();
    EXPECT_EQ(two->text, "two");
  }
  EXPECT_EQ(first.connections(), 1u);
  EXPECT_EQ(second.connections(), 1u);
}

TEST(ForgeHttp, ConditionalReadsSendTheStoredEtag) {
  FakeHost host;
  host.script(Json::array({{{"path", "/pr"}, {"etag", "W/\"x\""}, {"json", {{"title", "first"}}}}}));
  auto http = client();
  auto a = auth_for(host);
  auto b = auth_for(host, "acct-2");
  auto first = http.get_cond(host.base() + "/pr", a);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, ConditionalKind::Fresh);
  auto second = http.get_cond(host.base() + "/pr", a);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, ConditionalKind::Unchanged);
  EXPECT_EQ(second->cached_body, R"({"title":"first"})");
  auto other = http.get_json_cached(host.base() + "/pr", b);
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["title"], "first");
  auto j = host.journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_FALSE(j[0]["headers"].contains("if-none-match"));
  EXPECT_EQ(j[1]["headers"]["if-none-match"], "W/\"x\"");
  EXPECT_FALSE(j[2]["headers"].contains("if-none-match"));  // another account, another entry

  // A 304 to a request that sent no etag is an error; an answer without etag keeps the old one.
  host.script(Json::array({{{"path", "/bare304"}, {"status", 304}}, {{"path", "/pr"}, {"json", {{"title", "new"}}}}}));
  auto bare = http.get_cond(host.base() + "/bare304", a);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().kind, ForgeError::Kind::Network);
  ASSERT_TRUE(http.get_cond(host.base() + "/pr", a));
  ASSERT_TRUE(http.get_cond(host.base() + "/pr", a));
  EXPECT_EQ(host.journal().back()["headers"]["if-none-match"], "W/\"x\"");
  http.forget_account("acct-1");
  ASSERT_TRUE(http.get_cond(host.base() + "/pr", a));
  EXPECT_FALSE(host.journal().back()["headers"].contains("if-none-match"));

  // An entity tag with a byte above the visible range is not kept: the next read asks afresh.
  host.script(Json::array({{{"path", "/high"}, {"etag", "W/\"\xC3\xA9\""}, {"json", {{"n", 1}}}}}));
  for (int i = 0; i < 2; ++i) {
    auto r = http.get_cond(host.base() + "/high", a);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, ConditionalKind::Fresh);
    EXPECT_FALSE(host.journal().back()["headers"].contains("if-none-match"));
  }
}

// A list polled unchanged is read once: the not-modified answer gives back the value read
// from the kept body; a new body is read again, and its value is the one kept from then on.
TEST(ForgeHttp, AKeptValueServesOnlyTheBodyItWasReadFrom) {
  FakeHost host;
  host.script(Json::array({{{"path", "/list"}, {"etag", "auto"}, {"json", Json::array({1, 2})}}}));
  auto http = client();
  auto a = auth_for(host);
  auto first = http.get_json_kept(host.base() + "/list", a);
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, Json::array({1, 2}));
  auto again = http.get_json_kept(host.base() + "/list", a);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get()) << "the same value, not read again";
  EXPECT_TRUE(host.journal().back()["headers"].contains("if-none-match"));

  host.script(Json::array({{{"path", "/list"}, {"etag", "auto"}, {"json", Json::array({3})}}}));
  auto changed = http.get_json_kept(host.base() + "/list", a);
  ASSERT_TRUE(changed);
  EXPECT_EQ(**changed, Json::array({3}));
  auto after = http.get_json_kept(host.base() + "/list", a);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->get(), changed->get());
  EXPECT_EQ(**first, Json::array({1, 2})) << "a value handed out stays as it was";

  // An answer without an entity tag leaves the kept entry as it was, and its body is read anew.
  host.script(Json::array({{{"path", "/list"}, {"json", Json::array({4})}}}));
  auto untagged = http.get_json_kept(host.base() + "/list", a);
  ASSERT_TRUE(untagged);
  EXPECT_EQ(**untagged, Json::array({4}));
  auto kept = http.with_etags([&](EtagCache& c) { return c.get({"acct-1", host.base() + "/list"}); });
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, "[3]");
  EXPECT_EQ(*kept->parsed, Json::array({3}));
  // Plain reads of the same address answer the same text.
  auto plain = http.get_json_cached(host.base() + "/list", a);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, Json::array({4}));
}

// A client that judges answers itself keeps what it read beside the kept copy; a not-modified
// answer hands that back, and a new body (or a value kept for another text) never does.
TEST(ForgeHttp, AValueKeptBesideAnUncheckedReadComesBackOnlyWithItsBody) {
  FakeHost host;
  host.script(Json::array({{{"path", "/list"}, {"etag", "auto"}, {"json", Json::array({1, 2})}}}));
  auto http = client();
  auto a = auth_for(host);
  auto url = host.base() + "/list";
  auto fresh = http.get_cond_unchecked(url, a);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->kind, ConditionalKind::Fresh);
  EXPECT_FALSE(fresh->parsed);
  auto unchanged = http.get_cond_unchecked(url, a);
  ASSERT_TRUE(unchanged);
  ASSERT_EQ(unchanged->kind, ConditionalKind::Unchanged);
  EXPECT_EQ(unchanged->cached_body, "[1,2]");
  EXPECT_FALSE(unchanged->parsed) << "nothing was kept yet";
  // A value kept for another text or tag is refused.
  http.keep_parsed(url, a, unchanged->cached_etag, "[9]", std::make_shared<const Json>(Json::array({9})));
  http.keep_parsed(url, a, "W/\"other\"", unchanged->cached_body, std::make_shared<const Json>(Json::array({8})));
  EXPECT_FALSE(http.get_cond_unchecked(url, a)->parsed);
  auto value = std::make_shared<const Json>(Json::parse(unchanged->cached_body));
  http.keep_parsed(url, a, unchanged->cached_etag, unchanged->cached_body, value);
  auto again = http.get_cond_unchecked(url, a);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->kind, ConditionalKind::Unchanged);
  EXPECT_EQ(again->parsed.get(), value.get());
  // Another account's read of the same address has none of it.
  auto b = auth_for(host, "acct-2");
  ASSERT_TRUE(http.get_cond_unchecked(url, b));
  EXPECT_FALSE(http.get_cond_unchecked(url, b)->parsed);
  // A changed list is read fresh, and the value kept for the old body is gone with it.
  host.script(Json::array({{{"path", "/list"}, {"etag", "auto"}, {"json", Json::array({3})}}}));
  auto changed = http.get_cond_unchecked(url, a);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->kind, ConditionalKind::Fresh);
  EXPECT_EQ(changed->response.text, "[3]");
  auto after = http.get_cond_unchecked(url, a);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->kind, ConditionalKind::Unchanged);
  EXPECT_EQ(after->cached_body, "[3]");
  EXPECT_FALSE(after->parsed);
}

TEST(ForgeHttp, PagedReadsFollowLinksAndStopAtTwenty) {
  FakeHost host, other;
  host.script(Json::array({
      {{"path", "/p25"}, {"pages", 25}},
      {{"path", "/p20"}, {"pages", 20}},
      {{"path", "/gl"}, {"pages", 3}, {"paging", "x-next-page"}},
      {{"path", "/away"}, {"pages", 3}, {"nextOrigin", other.base()}},
      {{"path", "/object"}, {"json", {{"a", 1}}}},
  }));
  auto http = client();
  auto a = auth_for(host);
  auto p25 = http.get_paged(host.base() + "/p25?per_page=1", a);
  ASSERT_TRUE(p25);
  EXPECT_EQ(p25->items.size(), 20u);
  EXPECT_TRUE(p25->truncated);
  auto p20 = http.get_paged(host.base() + "/p20", a);
  ASSERT_TRUE(p20);
  EXPECT_EQ(p20->items.size(), 20u);
  EXPECT_FALSE(p20->truncated);
  auto gl = http.get_paged(host.base() + "/gl?per_page=100&page=1", a);
  ASSERT_TRUE(gl);
  EXPECT_EQ(gl->items, (std::vector<Json>{1, 2, 3}));
  EXPECT_EQ(host.journal().back()["path"], "/gl?per_page=100&page=3");
  // A next page on another origin would carry the credentials there: refused.
  auto away = http.get_paged(host.base() + "/away", a);
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().to_string(), "bad:refused to send credentials for acct-1 to another origin");
  EXPECT_TRUE(other.journal().empty());
  auto object = http.get_paged(host.base() + "/object", a);
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().to_string(), "network:expected a list");
}

TEST(ForgeHttp, ValuesPagesFollowNextUntilNull) {
  FakeHost host, other;
  auto base = host.base();
  host.script(Json::array({
      {{"path", "/v1"}, {"json", {{"values", {1, 2}}, {"next", base + "/v2"}}}},
      {{"path", "/v2"}, {"json", {{"values", {3}}, {"next", nullptr}}}},
      {{"path", "/nolist"}, {"json", {{"next", nullptr}}}},
      {{"path", "/away"}, {"json", {{"values", {1}}, {"next", other.base() + "/v2"}}}},
  }));
  auto http = client();
  auto a = auth_for(host);
  auto v = http.get_values(base + "/v1", a, 20);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->items, (std::vector<Json>{1, 2, 3}));
  EXPECT_FALSE(v->truncated);
  auto one = http.get_values(base + "/v1", a, 1);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->truncated);
  auto none = http.get_values(base + "/v1", a, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->items.empty() && none->truncated);
  EXPECT_EQ(http.get_values(base + "/nolist", a, 5).error().to_string(), "network:expected a list");
  // A next page on another origin fails the whole read at the request path, not a shorter list,
  // and nothing reaches the other host.
  auto away = http.get_values(base + "/away", a, 20);
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().to_string(), "bad:refused to send credentials for acct-1 to another origin");
  EXPECT_TRUE(other.journal().empty());
}

TEST(ForgeHttp, JsonWritesAndEmptyAnswers) {
  FakeHost host;
  host.script(Json::array({{{"path", "/blank"}, {"body", "  \n"}},
                           {{"path", "/empty"}, {"body", ""}},
                           {{"path", "/echo"}, {"body", "{\"a\": {{authorization}}"}}}));
  auto http = client();
  auto a = auth_for(host);
  auto blank = http.request_json("PATCH", host.base() + "/blank", a, Json{{"x", 1}});
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->is_null());
  auto empty = http.post_json(host.base() + "/empty", a, Json::object());
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().to_string().starts_with("network:unexpected response: "));
  EXPECT_EQ(host.journal()[0]["method"], "PATCH");
  // The reader's description of a broken body never quotes the body, which may echo the token.
  for (auto r : {http.get_json(host.base() + "/echo", a), http.get_json_cached(host.base() + "/echo", a)}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("network:unexpected response: ")) << r.error().to_string();
    EXPECT_EQ(r.error().to_string().find("tok-secret"), std::string::npos) << r.error().to_string();
  }
}

TEST(ForgeHttp, SendAllAnswersEveryRequestInOrder) {
  FakeHost host;
  host.script(Json::array({{{"prefix", "/n/"}, {"body", "{{path}}"}}, {{"prefix", "/hop/"}, {"hops", true}, {"body", "end"}}}));
  auto http = client();
  auto a = auth_for(host);
  std::vector<Call> calls;
  for (int i = 0; i < 40; ++i) calls.push_back({"GET", host.base() + "/n/" + std::to_string(i), &a, {}, std::nullopt});
  calls.push_back({"GET", host.base() + "/hop/3", &a, {}, std::nullopt});
  calls.push_back({"GET", "/relative", &a, {}, std::nullopt});
  auto out = http.send_all(calls, 16);
  ASSERT_EQ(out.size(), 42u);
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(out[i]);
    EXPECT_EQ(out[i]->text, "/n/" + std::to_string(i));
  }
  ASSERT_TRUE(out[40]);
  EXPECT_EQ(out[40]->text, "end");
  EXPECT_EQ(out[41].error().to_string(), "bad:invalid request URL");
}

}  // namespace
}  // namespace kivo::forge::http
