// Device-code sign-in against scripted fakes with the waits between polls counted instead of
// slept: the code request and its checks, the poll's answers, and Microsoft's refusals.
#include <gtest/gtest.h>

#include "../support/fake_host.hpp"
#include "forge/device.hpp"
#include "forge/state.hpp"

namespace kivo::forge::device {
namespace {

using Json = nlohmann::json;
using model::ForgeKind;

// Scripts a fake host's answers and checks what the device sign-in functions make of them. A code
// is requested first and held to limits and page checks, then polled for until an answer, its
// expiry or a cancel ends the poll. Each poll but the cancelled one gets its sleep from Counted,
// which notes the wait and returns false at once, so the list of waits is the polling schedule
// with no time passing. What was sent is read back from the fake's journal. The settings and
// refusal tests work on plain values without a fake.
struct Counted {
  std::vector<std::uint64_t> waits;
  // The returned callable holds a pointer to this object, so the Counted must outlive the poll it
  // is passed to. Returning false lets the poll go on; the cancelled case further down returns
  // true instead.
  Sleep sleep() {
    return [this](std::uint64_t s) {
      waits.push_back(s);
      return false;
    };
  }
};

class Device : public ::testing::Test {
 protected:
  std::string host() const { return "localhost:" + std::to_string(fake.port()); }
  testing::FakeHost fake;
  http::Http client = http::Http::with_timeout(std::chrono::seconds(10));
  CancelHandle cancel;
};

TEST_F(Device, TheCodeIsCheckedBeforeItIsShown) {
  // The verification page has to lie on the origin that was asked for the code, so the accepted
  // address is built from the fake's own port.
  auto web = "http://" + host();
  auto answer = [&](Json j) { fake.script(Json::array({{{"path", "/login/device/code"}, {"json", j}}})); };
  answer({{"device_code", "dc-1"}, {"user_code", "ABCD-1234"}, {"verification_uri", web + "/login/device"}, {"interval", 1}});
  auto code = request_code(client, ForgeKind::GitHub, host(), "client-1");
  ASSERT_TRUE(code) << code.error().to_string();
  EXPECT_EQ(code->verification_uri, web + "/login/device");
  // The answer's interval of 1 comes back as 5, and the expires_in it left out comes back as 60.
  EXPECT_EQ(code->interval, 5u);
  EXPECT_EQ(code->expires_in, 60u);
  // The body is form-encoded: the space between the two scopes becomes "+" and the colon "%3A".
  // The last journal entry is the request just made.
  EXPECT_EQ(fake.journal().back()["body"], "client_id=client-1&scope=repo+read%3Aorg");
  // A page on another origin is never handed on, even with a good fallback.
  answer({{"device_code", "dc-1"}, {"verification_uri_complete", "https://evil.example/login/device"}, {"verification_uri", web + "/x"}});
  EXPECT_EQ(request_code(client, ForgeKind::GitHub, host(), "client-1").error().to_string(),
            "network:unexpected device authorization response");
  // An empty device code is refused like a foreign page, although the page itself is acceptable
  // here.
  answer({{"device_code", ""}, {"verification_uri", web + "/x"}});
  EXPECT_EQ(request_code(client, ForgeKind::GitHub, host(), "client-1").error().to_string(),
            "network:unexpected device authorization response");
  // A missing client id is a configuration problem, so the error is of kind bad and names the
  // host, while the unusable answers above are network errors.
  EXPECT_EQ(request_code(client, ForgeKind::GitHub, "github.com", "").error().to_string(),
            "bad:device sign-in is not configured for github.com");
}

TEST_F(Device, PendingPollsEndWhenTheCodeExpires) {
  // The pending word arrives with status 400, so the poll has to read the body before it judges
  // the status. Without a "times" member the route goes on answering, here for all twelve polls.
  fake.script(Json::array({{{"path", "/login/oauth/access_token"}, {"status", 400}, {"json", {{"error", "authorization_pending"}}}}}));
  // A lifetime of 60 with an interval of 5 leaves room for 60 / 5 = 12 waits, with one request
  // after each. The lifetime has to be used up by the waits asked for and not by the clock,
  // because the counted sleep returns at once.
  DeviceCode code{"dc-1", "U", "", 60, 5};
  Counted c;
  auto p = poll(client, ForgeKind::GitHub, host(), "client-1", code, c.sleep(), cancel);
  EXPECT_EQ(p.kind, Polled::Kind::Expired);
  EXPECT_EQ(c.waits.size(), 12u);
  EXPECT_EQ(fake.journal().size(), 12u);
  EXPECT_EQ(fake.journal()[0]["body"],
            "client_id=client-1&device_code=dc-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
}

TEST_F(Device, EachAnswerOfThePollEndsItItsOwnWay) {
  // A route answers as often as "times" says and then gives way to the next one, which is how a
  // row plays a sequence of answers.
  auto route = [](Json j, int times = 1) { return Json{{"path", "/login/oauth/access_token"}, {"times", times}, {"json", j}}; };
  struct Case {
    Json routes;
    Polled::Kind kind;
    std::string text;
    std::vector<std::uint64_t> waits;
  };
  // The wait comes before the request, so even an answer that ends the poll at once costs one wait
  // of 5. Each slow_down adds 5 to the interval: two of them and then the token give 5, 10, 15. A
  // body that is not JSON does not end the poll and leaves the interval alone, hence 5, 5. An
  // empty access token is a failure, not a token.
  std::vector<Case> cases = {
      {Json::array({route({{"error", "slow_down"}}, 2), route({{"access_token", "gho_tok"}})}), Polled::Kind::Token, "gho_tok", {5, 10, 15}},
      {Json::array({route({{"error", "access_denied"}})}), Polled::Kind::Failed, "auth:access denied", {5}},
      {Json::array({route({{"error", "expired_token"}})}), Polled::Kind::Expired, "", {5}},
      {Json::array({route({{"error", "weird_code"}})}), Polled::Kind::Failed, "auth:weird_code", {5}},
      {Json::array({route({{"access_token", ""}})}), Polled::Kind::Failed, "auth:unexpected token response", {5}},
      {Json::array({{{"path", "/login/oauth/access_token"}, {"times", 1}, {"body", "<html>"}}, route({{"access_token", "t2"}})}),
       Polled::Kind::Token, "t2", {5, 5}},
  };
  for (const auto& c : cases) {
    fake.script(c.routes);
    Counted n;
    auto p = poll(client, ForgeKind::GitHub, host(), "client-1", DeviceCode{"dc-1", "U", "", 900, 5}, n.sleep(), cancel);
    EXPECT_EQ(p.kind, c.kind) << c.routes.dump();
    EXPECT_EQ(p.text, c.text) << c.routes.dump();
    EXPECT_EQ(n.waits, c.waits) << c.routes.dump();
  }
  // A cancelled flow sends nothing more.
  CancelHandle h;
  // The sleep cancels the handle and returns true, as a wait cut short would. The handle is a
  // local one, so the fixture's own stays uncancelled.
  auto p = poll(client, ForgeKind::GitHub, host(), "client-1", DeviceCode{"dc-1", "U", "", 900, 5}, [&](std::uint64_t) {
    h.cancel();
    return true;
  }, h);
  EXPECT_EQ(p.kind, Polled::Kind::Cancelled);
  // A cancelled poll yields no final event at all, neither success nor failure.
  EXPECT_EQ(final_event(p, [] { return FResult<model::ForgeAccount>(); }, ""), std::nullopt);
}

TEST(DeviceSettings, NameTheHostsThatOfferBrowserSignIn) {
  auto settings = Json::parse(R"({"codeHostDeviceClients": [
      {"kind": "github", "host": "GitHub.com/", "clientId": " Iv1.abc "},
      {"kind": "gitea", "host": "gitea.com", "clientId": "x"},
      {"kind": "gitlab", "host": "gitlab.example.com", "clientId": ""}],
      "codeHostMicrosoftClientId": "11111111-2222"})");
  // The host is lowercased and loses its trailing slash. The gitea entry is left out although it
  // has a client id, and the gitlab one has an empty id. The Microsoft client id adds the Azure
  // host after the listed ones.
  EXPECT_EQ(device_hosts(settings).dump(), R"([{"host":"github.com","kind":"github"},{"host":"dev.azure.com","kind":"azure"}])");
  // The blanks around the configured client id are trimmed before use.
  EXPECT_EQ(configured_clients(settings).at(0).client_id, "Iv1.abc");
  EXPECT_EQ(device_hosts(Json::object()).dump(), "[]");
}

TEST(MicrosoftRefusal, NamesTheCodeAndTheFirstLine) {
  // The description is cut at its first line break, and with "\r\n" the carriage return goes too.
  EXPECT_EQ(refusal("invalid_request", "first line\r\nsecond"), "Microsoft refused the sign-in (invalid_request: first line)");
  // An empty description leaves out the colon as well.
  EXPECT_EQ(refusal("invalid_client", ""), "Microsoft refused the sign-in (invalid_client)");
  // The hint about a token comes from a code on the second line, so the whole description is
  // searched although only its first line is shown.
  EXPECT_EQ(refusal("x", "a\nAADSTS53003: blocked"), "Microsoft refused the sign-in (x: a). Use a personal access token instead");
  // A long line is cut to its first 200 characters: 300 go in, 200 come out.
  EXPECT_EQ(refusal("x", std::string(300, 'd')), "Microsoft refused the sign-in (x: " + std::string(200, 'd') + ")");
}

// Microsoft's identity platform, played by a fake over https under its own name: the code's
// limits and page checks, and each answer of the poll.
class Entra : public ::testing::Test {
 protected:
  // The mapping sends connections for Microsoft's name to the fake's local port, and the fake's
  // authority file lets its certificate pass. The code under test can then keep its real https
  // address.
  void SetUp() override {
    http::TestHooks hooks;
    hooks.ca_file = testing::fake_certs().ca;
    hooks.connect_to = {"login.microsoftonline.com:443:127.0.0.1:" + std::to_string(fake.port())};
    client.set_test_hooks(hooks);
  }
  testing::FakeHost fake{"scripted", true};
  http::Http client = http::Http::with_timeout(std::chrono::seconds(10));
  CancelHandle cancel;
};

TEST_F(Entra, TheCodeIsHeldToItsLimitsAndItsTwoPages) {
  // Scripts one answer and asks for a code straight away, so each call below is a complete round.
  auto answer = [&](int status, Json j) {
    fake.script(Json::array({{{"path", "/organizations/oauth2/v2.0/devicecode"}, {"status", status}, {"json", j}}}));
    return entra_request_code(client, "cid-1");
  };
  auto code = answer(200, {{"device_code", "dc-entra-1"}, {"user_code", "U1"}, {"verification_uri", "https://microsoft.com/devicelogin"},
                           {"expires_in", 3600}, {"interval", 0}});
  ASSERT_TRUE(code) << code.error().to_string();
  // The lifetime is capped, 3600 to 1800, and the interval of 0 is raised to 5.
  EXPECT_EQ(std::make_pair(code->expires_in, code->interval), std::make_pair(std::uint64_t{1800}, std::uint64_t{5}));
  EXPECT_EQ(fake.journal().back()["body"], "client_id=cid-1&scope=499b84ac-1321-427f-aa17-267ca6975798%2F.default+offline_access");
  code = answer(200, {{"device_code", "dc-entra-1"}, {"user_code", "U1"}, {"verification_uri", "https://login.microsoft.com/device"},
                      {"expires_in", 0}});
  ASSERT_TRUE(code) << code.error().to_string();
  // The lifetime has a lower bound too: 0 becomes 60.
  EXPECT_EQ(code->expires_in, 60u);
  struct Case {
    int status;
    Json body;
    std::string error;
  };
  // The page must match exactly: a trailing slash on the accepted address is enough to refuse it.
  // A refusal without an "error" member is shown with the word "error" in its place, as in the
  // last row.
  std::vector<Case> cases = {
      {200, {{"device_code", "d"}, {"user_code", "U"}, {"verification_uri", "https://microsoft.com/devicelogin/"}},
       "bad:Microsoft answered with an unexpected verification page; nothing was opened"},
      {200, {{"device_code", "d"}, {"user_code", "U"}, {"verification_uri", "https://evil.example/devicelogin"}},
       "bad:Microsoft answered with an unexpected verification page; nothing was opened"},
      {200, {{"device_code", ""}, {"user_code", "U"}, {"verification_uri", "https://microsoft.com/devicelogin"}},
       "network:unexpected device authorization response"},
      {400, {{"error", "invalid_client"}, {"error_description", "AADSTS700016: app not found\r\nTrace ID: 1"}},
       "auth:Microsoft refused the sign-in (invalid_client: AADSTS700016: app not found)"},
      {400, {{"error_description", "line\nAADSTS65001: consent"}},
       "auth:Microsoft refused the sign-in (error: line). Use a personal access token instead"},
  };
  for (const auto& c : cases) {
    auto r = answer(c.status, c.body);
    // Stops the test before error() is read from a result that holds a value.
    ASSERT_FALSE(r) << c.body.dump();
    EXPECT_EQ(r.error().to_string(), c.error) << c.body.dump();
  }
}

TEST_F(Entra, EachAnswerOfThePollEndsItItsOwnWay) {
  const std::string path = "/organizations/oauth2/v2.0/token";
  auto route = [&](int status, Json j, int times = 1) { return Json{{"path", path}, {"status", status}, {"times", times}, {"json", j}}; };
  struct Case {
    Json routes;
    Polled::Kind kind;
    std::string text;
    std::vector<std::uint64_t> waits;
  };
  // A pending answer keeps the interval and slow_down adds 5 from the next wait on, so pending,
  // slow_down, token gives 5, 5, 10. A 503 with an HTML body is polled past, while a 400 whose
  // JSON names no error ends the poll. The device code quoted in a description is replaced by
  // "[redacted]" before it reaches the message. A missing token type is accepted, "pop" is not.
  std::vector<Case> cases = {
      {Json::array({route(400, {{"error", "authorization_pending"}}), route(400, {{"error", "slow_down"}}),
                    route(200, {{"access_token", "at-entra-1"}, {"refresh_token", "rt-1"}, {"expires_in", 3600}})}),
       Polled::Kind::Token, "at-entra-1", {5, 5, 10}},
      {Json::array({{{"path", path}, {"status", 503}, {"times", 1}, {"body", "<html>busy</html>"}}, route(200, {{"access_token", "t2"}})}),
       Polled::Kind::Token, "t2", {5, 5}},
      {Json::array({route(400, Json::object())}), Polled::Kind::Failed, "auth:unexpected token response", {5}},
      {Json::array({route(400, {{"error", "authorization_declined"}})}), Polled::Kind::Failed, "auth:the sign-in was declined", {5}},
      {Json::array({route(400, {{"error", "access_denied"}})}), Polled::Kind::Failed, "auth:the sign-in was declined", {5}},
      {Json::array({route(400, {{"error", "code_expired"}})}), Polled::Kind::Expired, "", {5}},
      {Json::array({route(400, {{"error", "expired_token"}})}), Polled::Kind::Expired, "", {5}},
      {Json::array({route(400, {{"error", "invalid_grant"}, {"error_description", "code dc-entra-1 is bad\nmore"}})}),
       Polled::Kind::Failed, "auth:Microsoft refused the sign-in (invalid_grant: code [redacted] is bad)", {5}},
      {Json::array({route(200, {{"access_token", "tok"}, {"token_type", "pop"}})}), Polled::Kind::Failed, "auth:unsupported token type pop", {5}},
  };
  for (const auto& c : cases) {
    fake.script(c.routes);
    Counted n;
    auto p = entra_poll(client, "cid-1", DeviceCode{"dc-entra-1", "U", "", 900, 5}, n.sleep(), cancel);
    EXPECT_EQ(p.kind, c.kind) << c.routes.dump();
    EXPECT_EQ(p.text, c.text) << c.routes.dump();
    EXPECT_EQ(n.waits, c.waits) << c.routes.dump();
    // The token set is the answer's alone: it is never renewed, so it names no application.
    if (c.kind == Polled::Kind::Token) {
      // The envelope is checked for presence first, since the next line reads through it.
      ASSERT_TRUE(p.envelope) << c.routes.dump();
      EXPECT_FALSE(p.envelope->client_id);
    }
  }
  auto polls = fake.journal();
  ASSERT_FALSE(polls.empty());
  // The form names the grant type first here, unlike the other poll, and the text is compared
  // whole, so the order of the fields counts.
  EXPECT_EQ(polls.back()["body"], "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=cid-1&device_code=dc-entra-1");
}

}  // namespace
}  // namespace kivo::forge::device
