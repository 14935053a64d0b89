// The Azure DevOps client against a fake over TLS reached under the cloud's own name and a
// server's: addresses, the REST version learned from a refusal (a read is sent again once, a
// write never), refused sign-ins that answer with a page, rate limits, and the pull-request
// detail and threads mapped into the provider-neutral records.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/git.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "files/app_state.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/diff/readers.hpp"
#include "forge/dispatch/provider.hpp"
#include "forge/dispatch/workflow.hpp"
#include "forge/pr/context.hpp"
#include "forge/forge.hpp"
#include "forge/model/thread.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/signin.hpp"
#include "forge/state.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;

// The token is a fixed text so tests can look for it in what comes out: the credentials test
// expects it inside the Basic and Bearer headers, and the refusal test puts it into a 401 message
// and expects "[redacted]" in its place.
const std::string kToken = "azpat-client-0123456789abcdef";
// The source commit of iteration 2 in the fixtures, and so the head the client should report. The
// repeated digit tells it apart at sight from kBase and from the 3333 and 4444 commits that the
// pull request itself names.
const std::string kHead = "1111111111111111111111111111111111111111";
const std::string kBase = "2222222222222222222222222222222222222222";
// The path the client is expected to build for the key dev.azure.com/fabrikam/proj/repo#5.
// Scripted routes and expected request lists both start from it, so a change to the organisation,
// project or repository name here has to go along with the keys parsed in the tests.
const std::string kRepo = "/fabrikam/proj/_apis/git/repositories/repo";

// A client and the host it talks to, set up for one account. The Azure objects handed out by az()
// get pointers to the client and auth members, so a Cloud has to outlive them. Tests may still
// change auth after construction, as the credentials test does with the user.
struct Cloud {
  Cloud() {
    http::TestHooks hooks;
    hooks.ca_file = testing::fake_certs().ca;
    // Requests for these two names on port 443 are led to the fake's port on the loopback address,
    // so the client keeps using the addresses of the cloud while nothing leaves the machine. A
    // host that is not listed here, such as the target of the scripted redirect, does not lead to
    // the fake.
    hooks.connect_to = {"dev.azure.com:443:127.0.0.1:" + std::to_string(fake.port()),
                        "azure.test:443:127.0.0.1:" + std::to_string(fake.port())};
    client.set_test_hooks(hooks);
    auth.id = next_id();
    auth.token = kToken;
    // Empty is not the same as absent: an empty user makes the client send Basic credentials, an
    // absent one Bearer. This is the form of a token account.
    auth.user = "";
    auth.origin = *http::Origin::of("https://dev.azure.com");
    // Stored with slashes at both ends; the client strips them when it builds the root, so
    // "/fabrikam/" gives the address part "fabrikam".
    auth.org = "/fabrikam/";
  }
  // Every client starts with an account of its own, so no version or identity carries over.
  static std::string next_id() {
    // One counter serves the whole test program, including the tests that call next_id() without a
    // Cloud. The ids run az-00000001, az-00000002 and so on, and because the learned version is
    // looked up by account id, a repeated id would let one test start at the version another one
    // learned.
    static int n = 0;
    return fmt::format("az-{:08}", ++n);
  }
  // Each call builds a new client object that is told version 7.1. What must survive between two
  // calls, such as a kept list of changes, therefore cannot live in the object; the paging test
  // depends on that when it calls az() again and expects no request.
  azure::Azure az() { return azure::Azure{&client, &auth, "dev.azure.com", auth.id, "7.1"}; }
  // The requests as "METHOD path" in the order of the fake's journal, with the query as part of
  // the path. Comparing the whole list checks three things at once: what was sent, in which order,
  // and that nothing else was.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (const auto& r : fake.journal()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
  // The constructor's body asks for the fake's port and configures the client, which works because
  // members are initialised before that body runs.
  testing::FakeHost fake{"scripted", true};
  http::Http client = http::Http::with_timeout(std::chrono::seconds(10));
  http::Auth auth;
};

// One scripted answer, by default a GET answered with 200. The path includes the query, so the
// same resource at api-version=7.1 and at 7.0 takes two routes, and a client that speaks the wrong
// version does not get the other one's answer.
Json route(const std::string& path, Json answer, int status = 200, std::string method = "GET") {
  return {{"method", method}, {"path", path}, {"status", status}, {"json", std::move(answer)}};
}

// The refusal that makes the client look for another REST version: status 400 with this typeKey. A
// 400 that carries just a message is an ordinary error, as the case "bad:HTTP 400: no such thing"
// shows.
Json out_of_range(const std::string& path, std::string method = "GET") {
  return route(path, {{"typeKey", "VssVersionOutOfRangeException"}, {"message", "version out of range"}}, 400,
               std::move(method));
}

// The address the client asks to find out which version the server speaks. It tries the version in
// use first, then an older one, so a test of the change from 7.1 to 7.0 scripts projects("7.1") as
// refused and projects("7.0") as answered.
std::string projects(const std::string& v) { return "/fabrikam/_apis/projects?$top=1&api-version=" + v; }

TEST(AzureAddresses, OrganisationsProjectsAndVersions) {
  // No test hooks are set on this client: the test only builds addresses and parses text, so
  // nothing is sent.
  http::Http client = http::Http::with_timeout(std::chrono::seconds(1));
  struct Case {
    std::optional<std::string> org;
    // The expected root is either the organisation path or "!" followed by the error text; with an
    // error the last two fields stay empty and are not compared.
    std::string host, root, org_name, base;
  };
  // On dev.azure.com a single segment is accepted, while azure.test also takes a collection below
  // a folder. For "/tfs/Coll/" the root is "tfs/Coll", the organisation name is its last segment
  // "Coll", and the base address keeps both segments.
  std::vector<Case> cases = {
      {"/fabrikam/", "dev.azure.com", "fabrikam", "fabrikam", "https://dev.azure.com/fabrikam"},
      {"/tfs/Coll/", "azure.test", "tfs/Coll", "Coll", "https://azure.test/tfs/Coll"},
      {"coll", "azure.test:8443", "coll", "coll", "https://azure.test:8443/coll"},
      {"/a/b/", "dev.azure.com", "!bad:this account has no Azure DevOps organization", "", ""},
      {"/tfs/a/b/", "dev.azure.com", "!bad:this account has no Azure DevOps organization", "", ""},
      // Not a plain organisation name, but still a valid first segment of a project path.
      {"/-x/", "dev.azure.com", "-x", "-x", "https://dev.azure.com/-x"},
      {"/a b/", "dev.azure.com", "!bad:this account has no Azure DevOps organization", "", ""},
      // Over 50 characters a name is judged as the first segment of a project path, which is
      // lower case.
      {"/" + std::string(51, 'a') + "/", "dev.azure.com", std::string(51, 'a'), std::string(51, 'a'),
       "https://dev.azure.com/" + std::string(51, 'a')},
      {"/" + std::string(51, 'A') + "/", "dev.azure.com", "!bad:this account has no Azure DevOps organization", "", ""},
      {"/-X/", "dev.azure.com", "!bad:this account has no Azure DevOps organization", "", ""},
      {"/x/tfs/", "dev.azure.com", "!bad:this account has no Azure DevOps organization", "", ""},
      {"//", "dev.azure.com", "!bad:this account has no Azure DevOps organization", "", ""},
      {std::nullopt, "dev.azure.com", "!bad:this account has no Azure DevOps organization", "", ""},
  };
  for (const auto& c : cases) {
    http::Auth auth;
    auth.org = c.org;
    const auto az_id = Cloud::next_id();
    azure::Azure az{&client, &auth, c.host, az_id, "7.1"};
    auto root = az.root();
    // Success and failure are folded into one string, so a root that should have been refused
    // shows up as a plain mismatch instead of a dereferenced error.
    EXPECT_EQ(root ? *root : "!" + root.error().to_string(), c.root) << c.org.value_or("(none)");
    // Without a root there is no organisation name or base address to compare; dereferencing those
    // results would read a value that is not there.
    if (!root) continue;
    EXPECT_EQ(*az.org(), c.org_name);
    EXPECT_EQ(*az.base(), c.base);
  }
  http::Auth auth;
  auth.org = "/fabrikam/";
  const auto az_id = Cloud::next_id();
  azure::Azure az{&client, &auth, "dev.azure.com", az_id, "7.1"};
  // A text that does not parse is recorded as a failure and answered with an empty key, so the
  // test goes on to the remaining checks rather than dereferencing nothing.
  auto key = [](const std::string& text) {
    auto k = model::PrKey::parse(text);
    EXPECT_TRUE(k) << text;
    return k ? *k : model::PrKey{};
  };
  EXPECT_EQ(*az.pr_url(key("dev.azure.com/fabrikam/proj/repo#5")),
            "https://dev.azure.com/fabrikam/proj/_apis/git/repositories/repo/pullrequests/5");
  // The account's organisation may be spelled in another case than the key's.
  http::Auth upper;
  // The organisations are compared without regard to case, and the address then takes the
  // account's spelling: the key says fabrikam, the account Fabrikam, and the result contains
  // Fabrikam.
  upper.org = "/Fabrikam/";
  const auto uz_id = Cloud::next_id();
  azure::Azure uz{&client, &upper, "dev.azure.com", uz_id, "7.1"};
  EXPECT_EQ(*uz.pr_url(key("dev.azure.com/fabrikam/proj/repo#5")),
            "https://dev.azure.com/Fabrikam/proj/_apis/git/repositories/repo/pullrequests/5");
  // The version is added with "?" when the address has no query yet and with "&" when it has one.
  // Both forms matter because sub() passes addresses on with and without a query of their own.
  EXPECT_EQ(az.with_v("https://x/a"), "https://x/a?api-version=7.1");
  EXPECT_EQ(az.with_v("https://x/a?b=1"), "https://x/a?b=1&api-version=7.1");
  // Sub-resources are spelled pullRequests with a capital R, while pr_url() writes pullrequests.
  // Request lists are compared exactly, so scripted routes and expectations have to follow the
  // spelling of the function that builds the address.
  EXPECT_EQ(*az.sub(key("dev.azure.com/fabrikam/proj/repo#5"), "threads", ""),
            "https://dev.azure.com/fabrikam/proj/_apis/git/repositories/repo/pullRequests/5/threads?api-version=7.1");
  EXPECT_EQ(*az.sub(key("dev.azure.com/fabrikam/proj/repo#5"), "threads", "$iteration=2"),
            "https://dev.azure.com/fabrikam/proj/_apis/git/repositories/repo/pullRequests/5/threads?$iteration=2&"
            "api-version=7.1");
  // A key of another organisation is refused while the address is built, so the account's token is
  // not sent along with a request for it.
  EXPECT_EQ(az.pr_url(key("dev.azure.com/contoso/proj/repo#5")).error().to_string(),
            "bad:this pull request belongs to another organization");
  // These keys are built directly instead of being parsed, to hand the client project paths of
  // other lengths. One or two segments are reported as a wrong shape, four as another
  // organisation.
  EXPECT_EQ(az.pr_url(model::PrKey{"dev.azure.com", "fabrikam/proj", 5}).error().to_string(),
            "bad:Azure DevOps projects are organization/project/repository");
  EXPECT_EQ(az.pr_url(model::PrKey{"dev.azure.com", "fabrikam/proj/repo/more", 5}).error().to_string(),
            "bad:this pull request belongs to another organization");
  EXPECT_EQ(az.pr_url(model::PrKey{"dev.azure.com", "fabrikam", 5}).error().to_string(),
            "bad:Azure DevOps projects are organization/project/repository");
  // A key of the account's organisation on an account whose organisation is unusable: the
  // account's error, not the key's.
  http::Auth none;
  const auto nz_id = Cloud::next_id();
  azure::Azure nz{&client, &none, "dev.azure.com", nz_id, "7.1"};
  EXPECT_EQ(nz.pr_url(key("dev.azure.com/fabrikam/proj/repo#5")).error().to_string(),
            "bad:this account has no Azure DevOps organization");
  // The replacement is by text and covers each occurrence, even one inside the value of another
  // parameter: both places in the example turn from 7.1 to 7.0.
  EXPECT_EQ(azure::retarget("a?api-version=7.1&b=api-version=7.1", "7.1", "7.0"), "a?api-version=7.0&b=api-version=7.0");
  // Three kinds of body that are not JSON: blank reads as null, one whose first visible character
  // is "<" is taken for a sign-in page and so a refused token, and anything else malformed counts
  // as a network error.
  EXPECT_EQ(azure::parse(" \n").value(), Json(nullptr));
  EXPECT_EQ(azure::parse("  <html>").error().to_string(), "auth:the token was refused; it may have expired");
  EXPECT_EQ(azure::parse("{x").error().kind, ForgeError::Kind::Network);
}

TEST(AzureRequests, AReadIsSentAgainOnceAtTheLearnedVersionAndAWriteNever) {
  Cloud c;
  const std::string pr = kRepo + "/pullrequests/5";
  // The two PATCH routes are there although the test sends no PATCH to this host. If the read were
  // repeated with the wrong method, it would find an answer and show up in the journal.
  c.fake.script(Json::array({out_of_range(pr + "?api-version=7.1"), out_of_range(projects("7.1")),
                             route(projects("7.0"), {{"value", Json::array()}}),
                             route(pr + "?api-version=7.0", {{"pullRequestId", 5}}),
                             out_of_range(pr + "?api-version=7.1", "PATCH"),
                             route(pr + "?api-version=7.0", {{"status", "abandoned"}}, 200, "PATCH")}));
  auto az = c.az();
  // One call becomes four requests: the read at 7.1 is refused, the probe at 7.1 is refused too,
  // the probe at 7.0 is answered, and the read goes out again at 7.0. The caller sees just the
  // last answer.
  auto got = az.call("GET", az.with_v(*az.pr_url(*model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5"))),
                     std::nullopt);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ((*got)["pullRequestId"], 5);
  EXPECT_EQ(c.seen(), (std::vector<std::string>{"GET " + pr + "?api-version=7.1", "GET " + projects("7.1"),
                                                "GET " + projects("7.0"), "GET " + pr + "?api-version=7.0"}));
  // The learned version is held twice: in this client object, which stamps it on later addresses,
  // and under the account id, where a client made later for the same account can find it.
  EXPECT_EQ(az.version(), "7.0");
  EXPECT_EQ(azure::version_of(c.auth.id), "7.0");
  // Later calls speak 7.0 from the start.
  c.fake.reset();
  // Only the 7.0 address is scripted now. A client that still began at 7.1 would add a refused
  // read and the probes to the journal, and the comparison below would fail.
  c.fake.script(Json::array({route(pr + "?api-version=7.0", {{"pullRequestId", 5}})}));
  ASSERT_TRUE(az.call("GET", az.with_v("https://dev.azure.com" + pr), std::nullopt));
  EXPECT_EQ(c.seen(), (std::vector<std::string>{"GET " + pr + "?api-version=7.0"}));

  // Another account on the same server, still at 7.1: its write is refused, the version is
  // learned, and nothing is sent a second time.
  Cloud other;
  // The PATCH at 7.0 is scripted to succeed on purpose: if the client repeated the write, the call
  // would return a value and the journal would hold a fourth request. Repeating a write without
  // the user asking could carry it out twice.
  other.fake.script(Json::array({out_of_range(pr + "?api-version=7.1", "PATCH"), out_of_range(projects("7.1")),
                                 route(projects("7.0"), {{"value", Json::array()}}),
                                 route(pr + "?api-version=7.0", {{"status", "abandoned"}}, 200, "PATCH")}));
  auto oz = other.az();
  // The address is stamped 7.1 before the call. The version is learned during the call, so the
  // caller has to build the address anew for the next attempt, as the later PATCH does through
  // with_v().
  auto write = oz.call("PATCH", oz.with_v("https://dev.azure.com" + pr), Json{{"status", "abandoned"}});
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().to_string(), "bad:the server's REST API version changed; kivo adjusted to it — try again");
  EXPECT_EQ(other.seen(), (std::vector<std::string>{"PATCH " + pr + "?api-version=7.1", "GET " + projects("7.1"),
                                                    "GET " + projects("7.0")}));
  EXPECT_EQ(oz.version(), "7.0");
  // The user's next attempt goes out once, at the adjusted version.
  other.fake.reset();
  other.fake.script(Json::array({route(pr + "?api-version=7.0", {{"status", "abandoned"}}, 200, "PATCH")}));
  ASSERT_TRUE(oz.call("PATCH", oz.with_v("https://dev.azure.com" + pr), Json{{"status", "abandoned"}}));
  EXPECT_EQ(other.seen(), (std::vector<std::string>{"PATCH " + pr + "?api-version=7.0"}));
}

TEST(AzureRequests, PagesRedirectsAndLimitsAreRefusalsNeverData) {
  Cloud c;
  const std::string path = kRepo + "/pullrequests/5?api-version=7.1";
  struct Case {
    Json route;
    std::string want;
  };
  // The first two cases answer with a success status and are refusals all the same: an HTML page,
  // and status 203 even with valid JSON. The 401 case repeats the token in its message, and the
  // expected text has it replaced.
  std::vector<Case> cases = {
      {{{"path", path}, {"status", 200}, {"headers", {{"content-type", "text/html"}}}, {"body", "<!DOCTYPE html><p>Sign in"}},
       "auth:the token was refused; it may have expired"},
      {{{"path", path}, {"status", 203}, {"json", {{"a", 1}}}}, "auth:the token was refused; it may have expired"},
      {{{"path", path}, {"status", 400}, {"json", {{"message", "no such thing"}}}}, "bad:HTTP 400: no such thing"},
      {{{"path", path}, {"status", 401}, {"json", {{"message", "token " + kToken + " expired"}}}},
       "auth:HTTP 401: token [redacted] expired"},
      {{{"path", path}, {"status", 404}, {"json", {{"message", "gone"}}}}, "notfound:HTTP 404: gone"},
  };
  auto az = c.az();
  // Built once at 7.1 for all cases. The plain 400 among them must not start a search for another
  // version, or the cases after it would no longer match the scripted path.
  auto address = az.with_v("https://dev.azure.com" + kRepo + "/pullrequests/5");
  for (const auto& k : cases) {
    c.fake.script(Json::array({k.route}));
    auto got = az.call("GET", address, std::nullopt);
    ASSERT_FALSE(got) << k.want;
    EXPECT_EQ(got.error().to_string(), k.want);
  }
  // A rate limit names when to come back.
  c.fake.script(Json::array({{{"path", path}, {"status", 429}, {"headers", {{"retry-after", "30"}}}, {"json", {{"message", "slow"}}}}}));
  auto limited = az.get_h(address);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind, ForgeError::Kind::Rate);
  // retry_at is a point in time, not a span. With retry-after 30 an answer taken at second 1000
  // gives 1030; a check made at second 1003 asks for at least 1028, so a slow run has five seconds
  // to spare.
  EXPECT_GE(limited.error().retry_at, http::now_seconds() + 25);
  // get_h hands the headers back with the value.
  c.fake.script(Json::array({{{"path", path}, {"headers", {{"x-ratelimit-remaining", "17"}}}, {"json", {{"a", 1}}}}}));
  auto with_headers = az.get_h(address);
  ASSERT_TRUE(with_headers) << with_headers.error().to_string();
  EXPECT_EQ(http::first_header(with_headers->first, "x-ratelimit-remaining"), "17");
  // And it is a plain read: an address the host tagged is asked again without the tag.
  c.fake.script(Json::array({{{"path", path}, {"etag", "auto"}, {"json", {{"a", 2}}}}}));
  ASSERT_TRUE(az.get_h(address));
  // The journal is not reset here, so the count taken before the second read is what proves that
  // exactly one more request went out and that the last entry is this read.
  auto before = c.fake.journal().size();
  auto again = az.get_h(address);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->second, (Json{{"a", 2}}));
  auto journal = c.fake.journal();
  ASSERT_EQ(journal.size(), before + 1);
  // Even with an entity tag seen on the earlier answer, get_h sends no condition. A "not modified"
  // would come without a body, and this function promises the headers together with a value;
  // cond() is the one that uses the tag.
  EXPECT_FALSE(journal.back()["headers"].contains("if-none-match"));
}

// How each send carries the account's credentials, a refusal the new probe cannot explain,
// redirects, and a conditional read answered from the stored copy.
TEST(AzureRequests, CredentialsSameVersionRedirectsAndStoredAnswers) {
  const std::string pr = kRepo + "/pullrequests/5";
  const auto pr_key = *model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5");
  // A token account has an empty user name (Basic of ":" and the token); a Microsoft sign-in none (Bearer).
  for (auto [user, want] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"", "Basic " + http::base64(":" + kToken)}, {std::nullopt, "Bearer " + kToken}}) {
    Cloud c;
    c.auth.user = user;
    c.fake.script(Json::array({route(pr + "?api-version=7.1", {{"pullRequestId", 5}})}));
    auto az = c.az();
    ASSERT_TRUE(az.call("GET", az.with_v(*az.pr_url(pr_key)), std::nullopt));
    // Asserted, not just expected, since the next line indexes the first journal entry.
    ASSERT_EQ(c.fake.journal().size(), 1u);
    EXPECT_EQ(c.fake.journal()[0]["headers"]["authorization"], want);
  }

  // The probe finds the version already in use: a read is not sent again either.
  Cloud same;
  // Here the probe at 7.1 is answered, so the version in use is fine by the server's own account
  // and a second read would be refused in the same way. The client gives up after two requests
  // instead of going round in circles.
  same.fake.script(Json::array({out_of_range(pr + "?api-version=7.1"), route(projects("7.1"), {{"value", Json::array()}})}));
  auto sz = same.az();
  auto refused = sz.call("GET", sz.with_v(*sz.pr_url(pr_key)), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "bad:the server's REST API version changed; kivo adjusted to it — try again");
  EXPECT_EQ(same.seen(), (std::vector<std::string>{"GET " + pr + "?api-version=7.1", "GET " + projects("7.1")}));

  // A redirect (to a sign-in page) is a refused token, for every kind of read.
  Cloud moved;
  // The redirect itself has to count as the refusal. Its target is not among the names led to the
  // fake, so a client that followed it would end with a different error than the one expected.
  moved.fake.script(Json::array({{{"path", pr + "?api-version=7.1"}, {"status", 302},
                                  {"headers", {{"location", "https://login.example.test/"}}}, {"body", ""}}}));
  auto mz = moved.az();
  const auto address = mz.with_v("https://dev.azure.com" + pr);
  EXPECT_EQ(mz.call("GET", address, std::nullopt).error().to_string(), "auth:the token was refused; it may have expired");
  EXPECT_EQ(mz.cond(address).error().to_string(), "auth:the token was refused; it may have expired");

  // The stored entity tag: unchanged is answered from the stored body, not fresh.
  Cloud kept;
  // The fake tags this answer, which lets cond() keep the body and ask conditionally the next
  // time. The first result is fresh; the second is the same value with fresh false, which is how
  // callers learn that nothing moved without comparing bodies.
  kept.fake.script(Json::array({{{"path", pr + "?api-version=7.1"}, {"etag", "auto"}, {"json", {{"pullRequestId", 5}}}}}));
  auto kz = kept.az();
  auto first = kz.cond(kz.with_v("https://dev.azure.com" + pr));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(first->fresh);
  auto second = kz.cond(kz.with_v("https://dev.azure.com" + pr));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_FALSE(second->fresh);
  EXPECT_EQ(second->value, (Json{{"pullRequestId", 5}}));
  ASSERT_EQ(kept.fake.journal().size(), 2u);
  EXPECT_TRUE(kept.fake.journal()[1]["headers"].contains("if-none-match"));
}

// The pull request, its two iterations and its threads as the fake serves them.
Json pull_request(int vote) {
  // The vote passed in belongs to the first reviewer; the second reviewer is the author, whose id
  // is written aaaa-1 here and AAAA-1 under createdBy. The merge commits 3333 and 4444 differ from
  // those of the iterations, so a test can tell which source a head or base was taken from. One
  // label is inactive and should be dropped.
  return {{"pullRequestId", 5},
          {"title", "Add the parser"},
          {"description", "Parses things."},
          {"status", "active"},
          {"isDraft", false},
          {"creationDate", "2026-03-01T10:00:00.123Z"},
          {"createdBy", {{"id", "AAAA-1"}, {"uniqueName", "dana@fabrikam.test"}, {"displayName", "Dana"}}},
          {"repository", {{"name", "Repo"}, {"project", {{"name", "Proj"}}}}},
          {"sourceRefName", "refs/heads/feature/parser"},
          {"targetRefName", "refs/heads/main"},
          {"lastMergeSourceCommit", {{"commitId", "3333333333333333333333333333333333333333"}}},
          {"lastMergeTargetCommit", {{"commitId", "4444444444444444444444444444444444444444"}}},
          {"mergeStatus", "succeeded"},
          {"labels", Json::array({{{"name", "parser"}, {"active", true}}, {{"name", "old"}, {"active", false}}})},
          {"reviewers", Json::array({{{"id", "BBBB-2"}, {"uniqueName", "lee@fabrikam.test"}, {"vote", vote}, {"isRequired", true}},
                                     {{"id", "aaaa-1"}, {"uniqueName", "dana@fabrikam.test"}, {"vote", 0}}})}};
}

// The highest id is the latest iteration. Its source commit becomes the detail's head and its
// common commit the base, while iteration 1 carries kBase as its source, so picking the wrong
// iteration gives a wrong head.
Json iterations() {
  return {{"value", Json::array({{{"id", 1}, {"sourceRefCommit", {{"commitId", kBase}}}, {"createdDate", "2026-03-01T10:00:00Z"}},
                                 {{"id", 2}, {"sourceRefCommit", {{"commitId", kHead}}}, {"commonRefCommit", {{"commitId", kBase}}},
                                  {"createdDate", "2026-03-02T09:30:00Z"}}})}};
}

// Three conversations, each for its own rule: 7 sits on lines of a file and belongs to iteration
// 1, so with iteration 2 as the latest it is outdated; 8 holds nothing but a system message and
// disappears; 9 has no file and is resolved by its status "fixed".
Json threads() {
  Json dana = {{"id", "aaaa-1"}, {"uniqueName", "dana@fabrikam.test"}};
  Json lee = {{"id", "BBBB-2"}, {"uniqueName", "lee@fabrikam.test"}};
  return {{"value",
           Json::array(
               {{{"id", 7},
                 {"status", "active"},
                 {"lastUpdatedDate", "2026-03-02T11:00:00Z"},
                 {"threadContext", {{"filePath", "/src/parse.rs"}, {"rightFileStart", {{"line", 10}}}, {"rightFileEnd", {{"line", 12}}}}},
                 {"pullRequestThreadContext", {{"iterationContext", {{"secondComparingIteration", 1}}}}},
                 {"comments", Json::array({{{"id", 2}, {"parentCommentId", 1}, {"author", dana}, {"content", "Done."},
                                            {"publishedDate", "2026-03-02T11:00:00Z"}},
                                           {{"id", 1}, {"author", lee}, {"content", "Why?"}, {"publishedDate", "2026-03-02T10:00:00Z"},
                                            {"lastContentUpdatedDate", "2026-03-02T10:00:00.001Z"}}})}},
                {{"id", 8}, {"comments", Json::array({{{"id", 1}, {"commentType", "system"}, {"content", "voted"}}})}},
                {{"id", 9},
                 {"status", "fixed"},
                 {"comments", Json::array({{{"id", 1}, {"author", dana}, {"content", "General"}, {"publishedDate", "2026-03-01T12:00:00Z"}}})}}})}};
}

// The signed-in user. The login is read from the Account property, and the id is in upper case
// although reviewers and comment authors spell it in lower case, so the fixtures need a comparison
// that ignores case to recognise the user.
Json connection() {
  return {{"authenticatedUser",
           {{"id", "AAAA-1"}, {"providerDisplayName", "Dana"}, {"properties", {{"Account", {{"$value", "dana@fabrikam.test"}}}}}}}};
}

// The answers that detail() and threads() need together. The conversations are listed under two
// addresses because the detail reads them plainly, while threads() asks for them relative to the
// latest iteration, whose number 2 it has to learn from the iterations first.
Json pr_routes(int vote) {
  return Json::array({route("/fabrikam/_apis/connectionData", connection()),
                      route(kRepo + "/pullrequests/5?api-version=7.1", pull_request(vote)),
                      route(kRepo + "/pullRequests/5/iterations?api-version=7.1", iterations()),
                      route(kRepo + "/pullRequests/5/threads?api-version=7.1", threads()),
                      route(kRepo + "/pullRequests/5/threads?$iteration=2&api-version=7.1", threads())});
}

TEST(AzurePulls, DetailAndThreadsInTheNeutralForm) {
  Cloud c;
  c.fake.script(pr_routes(10));
  auto az = c.az();
  auto key = *model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5");
  auto d = az.detail(key);
  ASSERT_TRUE(d) << d.error().to_string();
  // The inbox scans the projects of pull requests the user opened first.
  EXPECT_EQ(azure::with_caches(az.account_id).second, (std::vector<std::string>{"proj"}));
  // Goes through the serialised text and back, so the field names and values checked are those the
  // views receive, not the members of the C++ record.
  auto j = Json::parse(model::text(*d));
  EXPECT_EQ(j["key"], "dev.azure.com/fabrikam/proj/repo#5");
  EXPECT_EQ(j["project"], "fabrikam/proj/repo");
  EXPECT_EQ(j["url"], "https://dev.azure.com/fabrikam/proj/_git/repo/pullrequest/5");
  EXPECT_EQ(j["author"]["login"], "dana@fabrikam.test");
  EXPECT_EQ(j["state"], "open");
  EXPECT_EQ(j["headRef"], "feature/parser");
  EXPECT_EQ(j["baseRef"], "main");
  EXPECT_EQ(j["headSha"], kHead);
  EXPECT_EQ(j["baseSha"], kBase);
  // Base and start both come from the common commit of the latest iteration. The target commit
  // 4444 named by the pull request is not used for them.
  EXPECT_EQ(j["startSha"], kBase);
  // The summary inside keeps the head the pull request itself names; the detail's head is the
  // latest iteration's.
  EXPECT_EQ(d->summary.head_sha, std::optional<std::string>("3333333333333333333333333333333333333333"));
  EXPECT_EQ(d->head_sha, kHead);
  // A vote of 10 from one reviewer decides, although the author is listed as a second reviewer
  // with a vote of 0.
  EXPECT_EQ(j["reviewDecision"], "approved");
  EXPECT_EQ(j["mergeable"], "clean");
  EXPECT_EQ(j["labels"], (Json::array({{{"name", "parser"}}})));
  EXPECT_EQ(j["reviewers"][0]["state"], "approved");
  EXPECT_EQ(j["reviewers"][1]["user"]["login"], "dana@fabrikam.test");
  EXPECT_EQ(j["viewer"]["isAuthor"], true);
  EXPECT_EQ(j["viewer"]["canApprove"], false);
  // The newest date is the thread's 11:00; the milliseconds fingerprint the votes.
  std::string voted = j["updatedAt"];
  // The first 20 characters reach up to and including the dot, so the date is compared to the
  // second and the three digits after it stay out of this check. Creation on 1 March and iteration
  // 2 at 09:30 are both older than the conversation's 11:00.
  EXPECT_EQ(voted.substr(0, 20), "2026-03-02T11:00:00.");
  // A reviewer's vote moves no date but changes the change time.
  c.fake.script(pr_routes(-5));
  auto again = az.detail(key);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->summary.review_decision, "changesRequested");
  EXPECT_EQ(again->summary.updated_at.substr(0, 20), "2026-03-02T11:00:00.");
  EXPECT_NE(again->summary.updated_at, voted);

  auto t = az.threads(key);
  ASSERT_TRUE(t) << t.error().to_string();
  // Compared as a whole text, so field order, nulls and left-out fields count too: a comment that
  // was not edited has no editedAt, while a conversation without a file has path, side and line as
  // null. The comments of 7 come out as 7:1 and 7:2, the reverse of how they were served.
  EXPECT_EQ(model::list_text(*t),
            R"([{"id":"7","path":"src/parse.rs","side":"right","line":12,"startLine":10,"outdated":true,"resolved":false,)"
            R"("comments":[{"id":"7:1","author":{"login":"lee@fabrikam.test"},"body":"Why?",)"
            R"("createdAt":"2026-03-02T10:00:00Z","editedAt":"2026-03-02T10:00:00.001Z","pending":false,"canEdit":false,)"
            R"("canDelete":false},{"id":"7:2","author":{"login":"dana@fabrikam.test"},"body":"Done.",)"
            R"("createdAt":"2026-03-02T11:00:00Z","pending":false,"canEdit":true,"canDelete":true}]},)"
            R"({"id":"9","path":null,"side":null,"line":null,"startLine":null,"outdated":false,"resolved":true,)"
            R"("comments":[{"id":"9:1","author":{"login":"dana@fabrikam.test"},"body":"General",)"
            R"("createdAt":"2026-03-01T12:00:00Z","pending":false,"canEdit":true,"canDelete":true}]}])");
  // The identity was asked once for all of it.
  int identity = 0;
  // Adds one for each match. Two details and one list of conversations were asked for through the
  // same account, and a count of 1 shows that the identity is kept between them.
  for (const auto& s : c.seen()) identity += s == "GET /fabrikam/_apis/connectionData";
  EXPECT_EQ(identity, 1);
}

// The detail's reads go out one after the other: a failed read ends the detail before the
// next one is sent.
TEST(AzurePulls, DetailReadsStopAtTheFirstFailure) {
  // The addresses are used as the key of the failing route and as part of the expected list, so
  // both are certain to use the same spelling.
  const std::string pr = kRepo + "/pullrequests/5?api-version=7.1";
  const std::string iters = kRepo + "/pullRequests/5/iterations?api-version=7.1";
  const std::string threads_path = kRepo + "/pullRequests/5/threads?api-version=7.1";
  struct Case {
    std::string failing;
    std::vector<std::string> sent;
  };
  // Each expected list ends with the read that fails. The shorter lists are the telling ones: a
  // client that sent the reads side by side would have the later ones in the journal as well.
  const Case cases[] = {
      {pr, {"GET /fabrikam/_apis/connectionData", "GET " + pr}},
      {iters, {"GET /fabrikam/_apis/connectionData", "GET " + pr, "GET " + iters}},
      {threads_path, {"GET /fabrikam/_apis/connectionData", "GET " + pr, "GET " + iters, "GET " + threads_path}},
  };
  auto key = *model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5");
  for (const auto& k : cases) {
    Cloud c;
    auto routes = pr_routes(10);
    // Only the failing route is swapped for a 404; the others would still answer. A later read
    // missing from the journal was therefore not sent, rather than sent and lost.
    for (auto& r : routes)
      if (r["path"] == k.failing) r = route(k.failing, {{"message", "gone"}}, 404);
    c.fake.script(routes);
    // A new Cloud per case gives a new account id, so the identity is asked for again and stands
    // first in each expected list.
    auto d = c.az().detail(key);
    ASSERT_FALSE(d) << k.failing;
    EXPECT_EQ(d.error().to_string(), "notfound:HTTP 404: gone") << k.failing;
    EXPECT_EQ(c.seen(), k.sent) << k.failing;
  }
}

TEST(AzurePulls, TheLookUpBuildsOnlyConversationsOfTheGivenLogin) {
  auto doc = azure::read_answer(threads().dump());
  ASSERT_TRUE(doc) << doc.error().to_string();
  azure::Me me;
  me.id = "AAAA-1";
  me.login = "dana@fabrikam.test";
  auto ids = [](const std::vector<model::Thread>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.id);
    return out;
  };
  auto list = doc->root()["value"];
  // Without a login, conversations 7 and 9 remain, since 8 is a system message. With one, it is
  // enough to have written any comment: dana merely replied in 7 and still gets it, whereas lee
  // wrote nothing in 9.
  EXPECT_EQ(ids(azure::build_threads(list, me, 2)), (std::vector<std::string>{"7", "9"}));
  EXPECT_EQ(ids(azure::build_threads(list, me, 2, "dana@fabrikam.test")), (std::vector<std::string>{"7", "9"}));
  EXPECT_EQ(ids(azure::build_threads(list, me, 2, "lee@fabrikam.test")), (std::vector<std::string>{"7"}));
  EXPECT_TRUE(azure::build_threads(list, me, 2, "nobody").empty());
  // Blank and HTML answers read as they did as JSON values.
  ASSERT_TRUE(azure::read_answer(""));
  EXPECT_TRUE(azure::read_answer("")->root().is_null());
  EXPECT_EQ(azure::read_answer("<html>").error().kind, ForgeError::Kind::Auth);
}

// One pull request as a row: its state, review decision and branch names by their
// rules, and the project and address of a collection on a server (stored lower-cased, as
// accounts keep server collections).
TEST(AzurePulls, RowsReadStatesVotesBranchesAndCollections) {
  // The extra fields are laid over a minimal record and replace fields of the same name. That is
  // how the last checks turn the number 7 into a text.
  auto pr = [](Json extra) {
    Json p{{"pullRequestId", 7}, {"repository", {{"name", "Repo"}, {"project", {{"name", "My Project"}}}}}};
    p.update(extra);
    return p;
  };
  struct Case {
    Json extra;
    std::string state;
    std::optional<std::string> decision;
    std::string head_ref;
  };
  // A negative vote outweighs an approval (10 and -5 give changesRequested), 5 approves as 10
  // does, and votes of 0 leave reviewRequired. A vote of 1.5 and an entry that is no object are
  // passed over. A missing status reads as open. Branch names lose "refs/heads/", and a ref of
  // another kind is kept whole.
  const Case cases[] = {
      {{{"status", "active"}}, "open", std::nullopt, ""},
      {{{"status", "notSet"}, {"reviewers", Json::array()}}, "open", std::nullopt, ""},
      {{{"status", "completed"}, {"reviewers", {{{"vote", 10}}, {{"vote", -5}}}}}, "merged", "changesRequested", ""},
      {{{"status", "abandoned"}, {"reviewers", {{{"vote", 5}}, {{"vote", 0}}}}}, "closed", "approved", ""},
      {{{"reviewers", {{{"vote", 0}}, {{"vote", 1.5}}, 3}}, {"sourceRefName", "refs/heads/feature/x"}}, "open", "reviewRequired", "feature/x"},
      {{{"sourceRefName", "refs/heads/"}}, "open", std::nullopt, ""},
      {{{"sourceRefName", "refs/pull/7/merge"}}, "open", std::nullopt, "refs/pull/7/merge"},
  };
  for (const auto& c : cases) {
    auto s = azure::map_summary(pr(c.extra), "tfs.example.com", "tfs/collection", "az-1", std::nullopt);
    ASSERT_TRUE(s) << c.extra.dump();
    EXPECT_EQ(s->state, c.state) << c.extra.dump();
    EXPECT_EQ(s->review_decision, c.decision) << c.extra.dump();
    EXPECT_EQ(s->head_ref, c.head_ref) << c.extra.dump();
    // The project begins with the last segment of the collection path, is in lower case, and has
    // its space as %20. The address below keeps the full "tfs/collection", since the server needs
    // the folder in front as well.
    EXPECT_EQ(s->project, "collection/my%20project/repo");
    EXPECT_EQ(s->url, "https://tfs.example.com/tfs/collection/my%20project/_git/repo/pullrequest/7");
    EXPECT_EQ(s->author.login, "");
  }
  // Refused records: a pull-request id given as text, and a record without a repository, from
  // which no project path could be made.
  EXPECT_FALSE(azure::map_summary(pr({{"pullRequestId", "7"}}), "h", "org", "a", std::nullopt));
  EXPECT_FALSE(azure::map_summary(Json{{"pullRequestId", 7}}, "h", "org", "a", std::nullopt));
}

TEST(AzurePulls, ActivityAndIdentifiers) {
  Json pr = {{"creationDate", "2026-03-02T10:20:30.999Z"}};
  // The fraction of the date served (.999) is thrown away and replaced by a value computed from
  // the votes, which is 037 when there are no reviewers. The seconds stay as they were.
  EXPECT_EQ(azure::activity(pr, {}, {}), "2026-03-02T10:20:30.037Z");
  pr["reviewers"] = Json::array({{{"id", "ABC"}, {"vote", 10}, {"isRequired", true}}});
  // The date is the same as before and only the reviewers were added, so the fraction alone moves,
  // here to 441.
  EXPECT_EQ(azure::activity(pr, {}, {}), "2026-03-02T10:20:30.441Z");
  // With no date at all the result falls back to the epoch, so the field can still be compared as
  // a time.
  EXPECT_EQ(azure::activity(Json::object(), {}, {}), "1970-01-01T00:00:00.037Z");
  // The highest id wins wherever it stands, and of two entries with id 3 the later one is taken,
  // which is why created is "b".
  auto latest = azure::latest_iteration({Json{{"id", 1}}, Json{{"id", 3}, {"createdDate", "a"}}, Json{{"id", 2}},
                                         Json{{"id", 3}, {"createdDate", "b"}}});
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->id, 3u);
  EXPECT_EQ(latest->created, "b");
  // Leading zeros are allowed and dropped: "07:00012" is conversation 7, comment 12.
  EXPECT_EQ(*azure::comment_id("07:00012"), (std::pair<std::uint64_t, std::uint64_t>{7, 12}));
  // Refused are a missing colon or second part, a second colon, a sign, and parts with too many
  // digits (six after the colon, twelve before it). These ids end up in request paths, so a loose
  // reading would send requests to odd addresses.
  for (const char* bad : {"42", "42:", "42:123456", "1:2:3", "123456789012:1", "-1:2"})
    EXPECT_EQ(azure::comment_id(bad).error().to_string(), "bad:invalid id") << bad;
  // The largest value of 32 unsigned bits still passes, so an id must not go through a signed type
  // on the way.
  EXPECT_EQ(*azure::thread_id("4294967295"), 4294967295u);
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// Runs the real command bodies without a window, against the same kind of fake as Cloud. The HTTP
// client here belongs to ForgeState, so the hooks are set on that one.
class AzureApp : public testing::WindowlessApp {
 public:
  AzureApp() {
    // The state has to be registered before state() is called a few lines below, because state()
    // dereferences what it finds without a check.
    manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10))));
    http::TestHooks hooks;
    hooks.ca_file = testing::fake_certs().ca;
    hooks.connect_to = {"dev.azure.com:443:127.0.0.1:" + std::to_string(fake.port())};
    state().http.set_test_hooks(hooks);
  }
  ForgeState& state() { return *try_state<ForgeState>(); }
  // Calls a command as the window "main" would. A failed command comes back as its error text; a
  // successful one is parsed from the JSON text it answers, so the tests see what the views get.
  Result<Json> call(const std::string& name, Json args) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    inv.window = "main";
    auto text = call_body(inv);
    if (!text) return fail(text.error());
    return Json::parse(*text);
  }
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (const auto& r : fake.journal()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
  testing::FakeHost fake{"scripted", true};
};

// Entries for the numbers from (included) to to (excluded), plus one folder at the end that must
// not count as a file. The pages 0 to 2000 and 2000 to 2001 thus hold 2,001 and 2 entries, but
// 2,001 files together.
Json change_entries(int from, int to) {
  Json list = Json::array();
  // Number 0 is the one renamed file and has another previous path; the rest are added and repeat
  // their own path as the previous one. Object ids are the number plus one in 40 hex digits, so
  // none of them is all zeros.
  for (int i = from; i < to; ++i)
    list.push_back({{"changeType", i == 0 ? "edit, rename" : "add"},
                    {"item", {{"path", fmt::format("/src/f{}.txt", i)}, {"objectId", fmt::format("{:040x}", i + 1)}}},
                    {"originalPath", i == 0 ? "/old/f0.txt" : fmt::format("/src/f{}.txt", i)}});
  list.push_back({{"changeType", "edit"}, {"item", {{"path", "/src"}, {"isFolder", true}}}});
  return list;
}

// What the commands of the pull-request views answer for an Azure DevOps account, through
// the real command bodies, and what they store of the account.
TEST(AzureCommands, DetailFilesThreadsAndTheChangeCheck) {
  // Declared in this order because destruction runs backwards: the app goes first, then the
  // environment is restored, and the folders are removed last, when nothing uses them any more.
  testing::TempDir dirs;
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  // Accounts and local marks of this test stay in its own folders.
  env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
  env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
  AzureApp app;
  // Marks the answers as tagged so that the change check can ask conditionally. The routes are
  // taken by value, so the list from pr_routes is copied and not changed in place. The change
  // pages are added afterwards and carry no tag.
  auto with_etags = [](Json routes) {
    for (auto& r : routes) r["etag"] = "auto";
    return routes;
  };
  auto routes = [&](int vote) {
    Json r = with_etags(pr_routes(vote));
    // The second page is reached by the nextSkip of 2000 in the first; the second names no further
    // skip, which ends the reading.
    r.push_back(route(kRepo + "/pullRequests/5/iterations/2/changes?$top=2000&$skip=0&$compareTo=0&api-version=7.1",
                      {{"changeEntries", change_entries(0, 2000)}, {"nextSkip", 2000}}));
    r.push_back(route(kRepo + "/pullRequests/5/iterations/2/changes?$top=2000&$skip=2000&$compareTo=0&api-version=7.1",
                      {{"changeEntries", change_entries(2000, 2001)}}));
    return r;
  };
  app.fake.script(routes(10));
  auto config = *config_dir(app);
  // Adding the account asks the host who the token belongs to, so the routes have to be scripted
  // before this call.
  auto account = add_account_at(config, app.state().http, model::ForgeKind::Azure, "dev.azure.com", "", kToken,
                                std::nullopt, "fabrikam", model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  EXPECT_EQ(account->org, "fabrikam");
  const std::string key = "dev.azure.com/fabrikam/proj/repo#5";

  auto detail = app.call("pr_get", {{"key", key}});
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ((*detail)["accountId"], account->id);
  EXPECT_EQ((*detail)["headSha"], kHead);
  EXPECT_EQ((*detail)["capabilities"], model::to_json(model::Capabilities::for_kind(model::ForgeKind::Azure)));

  // 2,001 changed files are two requests; a second read of the same iteration none.
  app.fake.reset();
  app.fake.script(routes(10));
  auto files = app.call("pr_files", {{"key", key}});
  ASSERT_TRUE(files) << files.error();
  // Page one contributes files 0 to 1999 and page two file 2000; the folder entry at the end of
  // each page is gone.
  ASSERT_EQ(files->size(), 2001u);
  EXPECT_EQ((*files)[0]["path"], "src/f0.txt");
  EXPECT_EQ((*files)[0]["oldPath"], "old/f0.txt");
  EXPECT_EQ((*files)[0]["status"], "renamed");
  EXPECT_EQ((*files)[1]["status"], "added");
  EXPECT_EQ((*files)[1]["viewed"], "unviewed");
  int change_reads = 0;
  for (const auto& s : app.seen()) change_reads += s.find("/changes?") != std::string::npos;
  EXPECT_EQ(change_reads, 2);
  app.fake.reset();
  app.fake.script(routes(10));
  ASSERT_TRUE(app.call("pr_files", {{"key", key}}));
  for (const auto& s : app.seen()) EXPECT_EQ(s.find("/changes?"), std::string::npos) << s;
  // A local mark with the file's content key reads back as viewed.
  std::string blob = (*files)[1]["blobSha"];
  ASSERT_TRUE(app.call("pr_viewed_set", {{"key", key}, {"path", "src/f1.txt"}, {"viewed", true}, {"blobSha", blob}}));
  EXPECT_EQ((*app.call("pr_files", {{"key", key}}))[1]["viewed"], "viewed");

  auto conversations = app.call("pr_threads", {{"key", key}});
  ASSERT_TRUE(conversations) << conversations.error();
  ASSERT_EQ(conversations->size(), 2u);
  EXPECT_EQ((*conversations)[0]["comments"][1]["id"], "7:2");

  // The change check: three conditional reads, nothing more when nothing moved.
  Json since = {{"updatedAt", (*detail)["updatedAt"]}, {"headSha", kHead}};
  app.fake.reset();
  app.fake.script(routes(10));
  auto unchanged = app.call("pr_get", {{"key", key}, {"ifChanged", true}, {"since", since}});
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_TRUE(unchanged->is_null());
  EXPECT_EQ(app.seen(), (std::vector<std::string>{"GET " + kRepo + "/pullrequests/5?api-version=7.1",
                                                  "GET " + kRepo + "/pullRequests/5/iterations?api-version=7.1",
                                                  "GET " + kRepo + "/pullRequests/5/threads?api-version=7.1"}));
  // Without a marker the copy loaded before is compared with: three "not modified" are no change.
  app.fake.reset();
  app.fake.script(routes(10));
  auto kept = app.call("pr_get", {{"key", key}, {"ifChanged", true}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->is_null());
  EXPECT_EQ(app.seen().size(), 3u);
  // A reviewer votes: no date moves, but the detail is read again.
  app.fake.reset();
  // Of all routes only the pull request's body differs, by one vote. The iterations and
  // conversations are the same as before, and so is each date, which leaves the changed fraction
  // of updatedAt as the sign of the move.
  app.fake.script(routes(-10));
  auto voted = app.call("pr_get", {{"key", key}, {"ifChanged", true}, {"since", since}});
  ASSERT_TRUE(voted) << voted.error();
  ASSERT_TRUE(voted->is_object());
  EXPECT_EQ((*voted)["reviewDecision"], "changesRequested");
  EXPECT_NE((*voted)["updatedAt"], (*detail)["updatedAt"]);
  // Read again unchanged, the detail is the same one; once the vote goes back, so does it.
  auto again = app.call("pr_get", {{"key", key}});
  ASSERT_TRUE(again) << again.error();
  // Compared as whole objects: reading the same state twice must give the same updatedAt, or the
  // next change check would report a change that did not happen.
  EXPECT_EQ(*again, *voted);
  app.fake.reset();
  app.fake.script(routes(10));
  auto back = app.call("pr_get", {{"key", key}});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)["reviewDecision"], "approved");
  // The fraction depends on the votes themselves and not on a counter or clock, so votes that
  // return to an earlier state bring back the earlier time.
  EXPECT_EQ((*back)["updatedAt"], (*detail)["updatedAt"]);

  // The server stops speaking 7.1: the read goes again at 7.0, and the account keeps it.
  app.fake.reset();
  // The change of version strikes in the middle of a command: the iterations are still answered at
  // 7.1, then the conversations are refused, the probes find 7.0 and the read is repeated there.
  // No identity route is scripted, so the user has to come from what was kept.
  Json older = Json::array({route(kRepo + "/pullRequests/5/iterations?api-version=7.1", iterations()),
                            out_of_range(kRepo + "/pullRequests/5/threads?$iteration=2&api-version=7.1"),
                            out_of_range(projects("7.1")), route(projects("7.0"), {{"value", Json::array()}}),
                            route(kRepo + "/pullRequests/5/threads?$iteration=2&api-version=7.0", threads())});
  app.fake.script(older);
  auto later = app.call("pr_threads", {{"key", key}});
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->size(), 2u);
  // A new Accounts object over the same folder is asked, so the version must have been stored with
  // the account and not just remembered by the running client.
  EXPECT_EQ(accounts::Accounts(config).get(account->id)->api_version, "7.0");

  // Removing the account forgets what the client learned of it.
  ASSERT_TRUE(app.call("pr_account_remove", {{"accountId", account->id}}));
  EXPECT_FALSE(azure::version_of(account->id));
  // The identities are counted inside with_caches, the one way the tests look into the shared
  // tables. An entry left behind would still name the removed account's user.
  EXPECT_EQ(azure::with_caches([&](azure::Caches& c) { return c.identities.count(account->id); }), 0u);
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// The address of a file at a commit. The path goes in as given, so callers pass it encoded with
// its leading slash, for example "%2Fsrc%2Fmy%20file.txt" for src/my file.txt.
std::string item(const std::string& path, const std::string& commit) {
  return fmt::format("{}/items?path={}&versionDescriptor.version={}&versionDescriptor.versionType=commit&api-version=7.1",
                     kRepo, path, commit);
}

// File contents at a commit, and a commit's diff made from them by the local line diff.
// The latest iteration is the one whose source commit is taken as the head; when that commit
// is not a commit id the pull request counts as having none, even with valid older ones.
// A project folder's Azure DevOps link feeds the account's linked projects whichever command
// resolves it: the links command, and the inbox scoped to that folder.
TEST(AzureCommands, AProjectsLinksAreRememberedByTheLinksCommandAndTheScopedInbox) {
  testing::TempDir dirs;
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
  env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
  AzureApp app;
  // Adding the account needs nothing but the identity, so that is the single route at this point.
  app.fake.script(Json::array({route("/fabrikam/_apis/connectionData", connection())}));
  auto account = add_account_at(*config_dir(app), app.state().http, model::ForgeKind::Azure, "dev.azure.com", "", kToken,
                                std::nullopt, "fabrikam", model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  // The folder helper below registers directories in this state, so it has to exist before the
  // first folder is made.
  app.manage(std::make_shared<AppState>());
  // Makes a repository whose origin points at a project of the host. Adding a remote just writes
  // the configuration, so git contacts nobody. The folder is then held for "main", the same window
  // name that call() puts into its invocations.
  auto folder = [&](const std::string& name, const std::string& project) {
    auto dir = dirs.path() / name;
    std::filesystem::create_directories(dir);
    EXPECT_EQ(testing::git(dir, "init -q -b main").exit_code, 0);
    EXPECT_EQ(testing::git(dir, "remote add origin https://dev.azure.com/fabrikam/" + project + "/_git/repo").exit_code, 0);
    app.try_state<AppState>()->hold(dir.string(), "main");
    return dir.string();
  };
  auto linked = [&] { return azure::with_caches(account->id).first; };
  auto resolved = app.call("pr_repos_resolve", {{"root", folder("one", "alpha")}});
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_EQ(resolved->size(), 1u);
  // The remote address fabrikam/alpha/_git/repo becomes the three-part project path, with "_git"
  // dropped.
  EXPECT_EQ((*resolved)[0]["project"], "fabrikam/alpha/repo");
  EXPECT_EQ(linked(), (std::vector<std::string>{"alpha"}));
  // The scope's project answers its searches (a project the host refuses would be forgotten).
  app.fake.script(Json::array({{{"prefix", "/fabrikam/beta/_apis/git/pullrequests?"}, {"json", {{"value", Json::array()}}}}}));
  auto inbox = app.call("pr_inbox", {{"scope", {{"kind", "project"}, {"root", folder("two", "beta")}}}});
  ASSERT_TRUE(inbox) << inbox.error();
  EXPECT_EQ((*inbox)["accounts"].size(), 1u);
  // The project resolved last stands first, and the earlier one is kept behind it.
  EXPECT_EQ(linked(), (std::vector<std::string>{"beta", "alpha"}));
}

TEST(AzurePulls, TheLatestIterationMustNameItsHead) {
  Cloud c;
  auto az = c.az();
  auto key = *model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5");
  const std::string address = kRepo + "/pullRequests/5/iterations?api-version=7.1";
  auto iteration = [](int id, const std::string& source) {
    return Json{{"id", id}, {"sourceRefCommit", {{"commitId", source}}}, {"commonRefCommit", {{"commitId", kBase}}}};
  };
  // A shortened id is good enough for the latest iteration: eight digits of kHead are accepted.
  c.fake.script(Json::array({route(address, {{"value", Json::array({iteration(1, kHead), iteration(2, kHead.substr(0, 8))})}})}));
  auto good = az.latest(key);
  ASSERT_TRUE(good) << good.error().to_string();
  EXPECT_EQ(good->id, 2u);
  EXPECT_EQ(good->common_commit, kBase);
  // No iterations, then a latest one whose source is empty, six digits long, or 40 characters that
  // are not all hex digits. Iteration 1 names a good commit in the last three, and falling back to
  // it would show an outdated head as the current one.
  const Json refused[] = {Json::array(), Json::array({iteration(1, kHead), iteration(2, "")}),
                          Json::array({iteration(1, kHead), iteration(2, "abcdef")}),
                          Json::array({iteration(1, kHead), iteration(2, "abcdefg1" + std::string(32, 'x'))})};
  for (const auto& list : refused) {
    Cloud fresh;
    fresh.fake.script(Json::array({route(address, {{"value", list}})}));
    auto l = fresh.az().latest(key);
    ASSERT_FALSE(l) << list.dump();
    EXPECT_EQ(l.error().to_string(), "network:the pull request has no iterations") << list.dump();
  }
}

// What a change entry says of a file: its kind from the server's combined change words, the
// paths without their leading "/", the previous path only when it differs, the object only
// when it is a commit-like id; folders, trees and entries without a path are left out.
TEST(AzureChanges, EntriesBecomeChangedFiles) {
  struct Case {
    // One entry as the server sends it, which may also be malformed or no object at all.
    Json entry;
    std::string want;  // "status path <old> <object> tracking", or "-" when left out
  };
  const std::string object(40, 'c');
  // Where several words are combined, "edit, rename" is a rename and "delete, sourceRename" a
  // deletion; no word at all means modified. Object ids of six digits or with a letter beyond f
  // are dropped while the file stays. A tracking id of -1 becomes 0, and a previous path that is a
  // number is ignored.
  const std::vector<Case> cases = {
      {{{"changeType", "edit, rename"}, {"item", {{"path", "/src/a.txt"}}}, {"originalPath", "/old/a.txt"}},
       "renamed src/a.txt <old/a.txt> <> 0"},
      {{{"changeType", "delete, sourceRename"}, {"item", {{"path", "/gone.txt"}}}}, "deleted gone.txt <> <> 0"},
      {{{"changeType", "add"}, {"item", {{"path", "/new.txt"}, {"objectId", object}}}, {"changeTrackingId", 7}},
       "added new.txt <> <" + object + "> 7"},
      {{{"changeType", "edit"}, {"item", {{"path", "/src/a.txt"}}}, {"originalPath", "/src/a.txt"}},
       "modified src/a.txt <> <> 0"},
      {{{"item", {{"path", "//deep/b.txt"}, {"objectId", "abcdef"}}}}, "modified deep/b.txt <> <> 0"},
      {{{"changeType", "edit"}, {"item", {{"path", "/c.txt"}, {"objectId", "abcdefg"}}}, {"changeTrackingId", -1}},
       "modified c.txt <> <> 0"},
      {{{"changeType", "edit"}, {"item", {{"path", "/d.txt"}}}, {"originalPath", 5}}, "modified d.txt <> <> 0"},
      {{{"changeType", "edit"}, {"item", {{"path", "/src"}, {"isFolder", true}}}}, "-"},
      {{{"changeType", "edit"}, {"item", {{"path", "/src"}, {"gitObjectType", "tree"}}}}, "-"},
      {{{"changeType", "edit"}, {"item", {{"path", "/"}}}}, "-"},
      {{{"changeType", "edit"}, {"item", {{"path", 3}}}}, "-"},
      {{{"changeType", "edit"}}, "-"},
      {Json("not an entry"), "-"},
  };
  for (const auto& c : cases) {
    auto mapped = azure::map_changes({c.entry});
    // The dash stands for an entry that was left out, so files and skipped entries can share one
    // table. Absent previous paths and objects print as empty angle brackets.
    std::string got = "-";
    if (!mapped.empty()) {
      const auto& m = mapped[0];
      got = fmt::format("{} {} <{}> <{}> {}", m.status, m.path, m.old_path.value_or(""), m.object_id.value_or(""),
                        m.change_tracking_id);
    }
    EXPECT_EQ(got, c.want) << c.entry.dump();
  }
  // The order of the server's entries is kept.
  auto both = azure::map_changes({cases[1].entry, cases[0].entry});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].path, "gone.txt");
  EXPECT_EQ(both[1].path, "src/a.txt");
  EXPECT_EQ(azure::path_of("///x/y"), "x/y");
}

// The changes of one iteration: a page of 2,000 entries at a time while the server names a
// further skip, at most five pages, then kept for the run; and the file list's viewed states
// from the local marks, keyed by the head commit so that a push asks for a new look.
TEST(AzureChanges, PagesTheKeptTableAndViewedStates) {
  // The placeholders are pull request, iteration and skip. The pattern is built at run time, which
  // is why fmt needs fmt::runtime to accept it wherever it is filled in.
  const std::string changes = kRepo + "/pullRequests/{}/iterations/{}/changes?$top=2000&$skip={}&$compareTo=0&api-version=7.1";
  // Each page holds a single file named after its skip, such as f2000.txt for the page at 2000.
  // The paths in the result thus tell which pages were read and in what order. Without a next
  // value the page is the last.
  auto page = [&](int number, int iteration, std::uint64_t skip, std::optional<std::uint64_t> next) {
    Json answer = {{"changeEntries", Json::array({{{"changeType", "edit"},
                                                   {"item", {{"path", fmt::format("/f{}.txt", skip)}}}}})}};
    if (next) answer["nextSkip"] = *next;
    return route(fmt::format(fmt::runtime(changes), number, iteration, skip), answer);
  };
  auto key = [](int number) { return model::PrKey{"dev.azure.com", "fabrikam/proj/repo", static_cast<std::uint64_t>(number)}; };
  struct Case {
    std::string what;
    int number;
    Json routes;
    std::vector<std::uint64_t> skips;
    bool truncated;
  };
  // A next skip that is not greater than the current one ends the reading, which keeps a confused
  // server from causing an endless loop: page 0 naming 0 is one request. In the last case page six
  // is scripted but not asked for, and the list is reported as cut after skip 8000.
  const std::vector<Case> cases = {
      {"three pages", 61, Json::array({page(61, 1, 0, 2000), page(61, 1, 2000, 4000), page(61, 1, 4000, std::nullopt)}),
       {0, 2000, 4000}, false},
      {"a skip that does not move on", 62, Json::array({page(62, 1, 0, 0)}), {0}, false},
      {"a skip back", 63, Json::array({page(63, 1, 0, 2000), page(63, 1, 2000, 2000)}), {0, 2000}, false},
      {"more than five pages", 64,
       Json::array({page(64, 1, 0, 2000), page(64, 1, 2000, 4000), page(64, 1, 4000, 6000), page(64, 1, 6000, 8000),
                    page(64, 1, 8000, 10000), page(64, 1, 10000, std::nullopt)}),
       {0, 2000, 4000, 6000, 8000}, true},
  };
  for (const auto& c : cases) {
    Cloud cloud;
    cloud.fake.script(c.routes);
    // Each case has a pull-request number of its own, because the lists are kept for the whole run
    // and one case must not be answered from another's entry.
    auto got = cloud.az().changes(key(c.number), 1);
    ASSERT_TRUE(got) << c.what << ": " << got.error().to_string();
    std::vector<std::string> paths, sent;
    for (const auto& s : c.skips) {
      paths.push_back(fmt::format("f{}.txt", s));
      sent.push_back("GET " + fmt::format(fmt::runtime(changes), c.number, 1, s));
    }
    std::vector<std::string> mapped;
    for (const auto& ch : got->first) mapped.push_back(ch.path);
    EXPECT_EQ(mapped, paths) << c.what;
    EXPECT_EQ(got->second, c.truncated) << c.what;
    EXPECT_EQ(cloud.seen(), sent) << c.what;
    // Read again: the same answer, and nothing sent.
    cloud.fake.reset();
    // A new client object and a journal cleared just before: the list and its cut flag must both
    // come from the kept table.
    auto again = cloud.az().changes(key(c.number), 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first.size(), got->first.size()) << c.what;
    EXPECT_EQ(again->second, c.truncated) << c.what;
    EXPECT_TRUE(cloud.seen().empty()) << c.what;
  }
  // A failing page stores nothing: the next read asks again.
  {
    Cloud cloud;
    // The first page succeeds and the second fails with 500. Keeping the first page alone would
    // make an incomplete file list look whole for the rest of the run.
    cloud.fake.script(Json::array({page(65, 1, 0, 2000), route(fmt::format(fmt::runtime(changes), 65, 1, 2000), {}, 500)}));
    ASSERT_FALSE(cloud.az().changes(key(65), 1));
    cloud.fake.reset();
    cloud.fake.script(Json::array({page(65, 1, 0, std::nullopt)}));
    auto later = cloud.az().changes(key(65), 1);
    ASSERT_TRUE(later) << later.error().to_string();
    EXPECT_EQ(later->first.size(), 1u);
    EXPECT_EQ(cloud.seen().size(), 1u);
  }
  // With 201 entries kept, the next one starts the table over.
  azure::with_caches([&](azure::Caches& c) {
    // Filled up to exactly 201, counting the lists that the cases above left behind. The loop ends
    // because each i makes a new key.
    for (std::uint64_t i = 0; c.changes.size() < 201; ++i) c.changes[{"filler", i}] = {{}, false};
  });
  {
    Cloud cloud;
    cloud.fake.script(Json::array({page(66, 1, 0, std::nullopt)}));
    ASSERT_TRUE(cloud.az().changes(key(66), 1));
    // The 201 earlier entries are gone and only the list just read remains, so the table cannot
    // grow without bound.
    EXPECT_EQ(azure::with_caches([](azure::Caches& c) { return c.changes.size(); }), 1u);
  }

  // The file list of the latest iteration: a mark with the content key of now is viewed, any
  // other mark (the plain one too) is changed since; after a push every mark is.
  const std::string other(40, '9');
  // A push is imitated by passing a higher iteration id with another head; iteration 1 stays the
  // same.
  auto iterations_of = [&](int latest, const std::string& head) {
    return route(kRepo + "/pullRequests/67/iterations?api-version=7.1",
                 {{"value", Json::array({{{"id", 1}, {"sourceRefCommit", {{"commitId", kBase}}}},
                                         {{"id", latest}, {"sourceRefCommit", {{"commitId", head}}}}})}});
  };
  auto entries = [&](int iteration) {
    return route(fmt::format(fmt::runtime(changes), 67, iteration, 0),
                 {{"changeEntries", Json::array({{{"changeType", "edit"}, {"item", {{"path", "/a.txt"}, {"objectId", std::string(40, 'a')}}}},
                                                 {{"changeType", "add"}, {"item", {{"path", "/b.txt"}}}},
                                                 {{"changeType", "edit, rename"}, {"item", {{"path", "/c.txt"}}}, {"originalPath", "/was.txt"}}})}});
  };
  Cloud cloud;
  cloud.fake.script(Json::array({iterations_of(2, kHead), entries(2)}));
  // Read without marks first, because the content keys needed for the marks are part of the
  // answer.
  auto first = cloud.az().files(key(67), {});
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->size(), 3u);
  auto j = model::to_json((*first)[2]);
  EXPECT_EQ(j["oldPath"], "was.txt");
  EXPECT_EQ(j["status"], "renamed");
  EXPECT_EQ(j["additions"], 0);
  EXPECT_EQ(j["deletions"], 0);
  EXPECT_EQ(j["binary"], false);
  EXPECT_EQ(j["comments"], 0);
  // The key covers the path and then "status:object:head". A file without an object leaves that
  // place empty, as in "added::" followed by the head.
  EXPECT_EQ((*first)[0].blob_sha, gitlab::content_key("a.txt", "modified:" + std::string(40, 'a') + ":" + kHead));
  EXPECT_EQ((*first)[1].blob_sha, gitlab::content_key("b.txt", "added::" + kHead));
  std::map<std::string, std::string> marks = {{"a.txt", *(*first)[0].blob_sha}, {"b.txt", "viewed"}};
  // a.txt carries its current key, b.txt just the word "viewed", and c.txt has no mark, which
  // gives the three states in one reading.
  auto marked = cloud.az().files(key(67), marks);
  ASSERT_TRUE(marked);
  EXPECT_EQ((std::vector<std::string>{(*marked)[0].viewed, (*marked)[1].viewed, (*marked)[2].viewed}),
            (std::vector<std::string>{"viewed", "changedSinceViewed", "unviewed"}));
  cloud.fake.reset();
  // The object of a.txt is the same as before; only the head moved from kHead to the other commit.
  // Since the head is part of the key, the stored mark no longer matches, and the file has to be
  // looked at again.
  cloud.fake.script(Json::array({iterations_of(3, other), entries(3)}));
  auto pushed = cloud.az().files(key(67), marks);
  ASSERT_TRUE(pushed) << pushed.error().to_string();
  EXPECT_EQ((*pushed)[0].viewed, "changedSinceViewed");
  // The latest iteration's changes were read, not the earlier one's kept list.
  EXPECT_EQ(cloud.seen().back(), "GET " + fmt::format(fmt::runtime(changes), 67, 3, 0));
}

TEST(AzureContents, BlobsBySizeAndTheCommitDiff) {
  Cloud c;
  auto az = c.az();
  auto key = *model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5");
  const std::string parent = "5555555555555555555555555555555555555555";
  const std::string blob_a = "aaaaaaa1", blob_a0 = "aaaaaaa0", blob_big = "bbbbbbb1", blob_new = "ccccccc1";
  // A blob takes two routes: its description with the size, and its content as an octet stream.
  // The client reads the description first and decides by it whether to ask for the content.
  auto blob = [&](const std::string& id, int size, const std::string& body) {
    return Json::array({route(kRepo + "/blobs/" + id + "?api-version=7.1", {{"size", size}}),
                        {{"path", kRepo + "/blobs/" + id + "?$format=octetstream&api-version=7.1"},
                         {"headers", {{"content-type", "application/octet-stream"}}},
                         {"body", body}}});
  };
  // The two sides of big.bin have the same object, which is described further down as 2,000,000
  // bytes and gets no content route. new.txt exists at the head alone, and odd.txt names an object
  // id that is not one.
  Json routes = Json::array({route(item("%2Fsrc%2Fmy%20file.txt", kHead), {{"objectId", blob_a}}),
                             route(item("%2Fsrc%2Fmy%20file.txt", parent), {{"objectId", blob_a0}}),
                             route(item("%2Fbig.bin", kHead), {{"objectId", blob_big}}),
                             route(item("%2Fbig.bin", parent), {{"objectId", blob_big}}),
                             route(item("%2Fnew.txt", kHead), {{"objectId", blob_new}}),
                             route(item("%2Fodd.txt", kHead), {{"objectId", "xyz"}}),
                             route(kRepo + "/commits/" + kHead + "?api-version=7.1", {{"parents", {parent}}}),
                             route(kRepo + "/commits/" + kHead + "/changes?top=30&skip=0&api-version=7.1",
                                   {{"changes", Json::array({{{"changeType", "edit"}, {"item", {{"path", "/src/my file.txt"}}}},
                                                             {{"changeType", "add"}, {"item", {{"path", "/new.txt"}}}},
                                                             {{"changeType", "delete"}, {"item", {{"path", "/gone.txt"}}}},
                                                             {{"changeType", "edit"}, {"item", {{"path", "/big.bin"}}}}})}})});
  for (auto& r : blob(blob_a, 4, "one\ntwo\n")) routes.push_back(r);
  for (auto& r : blob(blob_a0, 4, "one\n")) routes.push_back(r);
  for (auto& r : blob(blob_new, 3, "hi\n")) routes.push_back(r);
  routes.push_back(route(kRepo + "/blobs/" + blob_big + "?api-version=7.1", {{"size", 2000000}}));
  routes.push_back(route(item("%2Fgone.txt", parent), {{"objectId", blob_a0}}));
  // A blob described but refused when its content is asked for.
  routes.push_back(route(kRepo + "/blobs/ddddddd1?api-version=7.1", {{"size", 5}}));
  routes.push_back(route(kRepo + "/blobs/ddddddd1?$format=octetstream&api-version=7.1", {{"message", "TF401174: the item is gone"}}, 404));
  c.fake.script(routes);

  // The refusal of the content itself names the host's reason.
  EXPECT_EQ(az.blob_bytes(key, "ddddddd1", 100).error().to_string(), "notfound:HTTP 404: TF401174: the item is gone");
  // A path is sent with its slashes and spaces encoded; a missing path is no error.
  auto got = az.blob_at(key, kHead, "src/my file.txt", 100);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->kind, azure::BlobRead::Kind::Bytes);
  EXPECT_EQ(got->bytes, "one\ntwo\n");
  // Nothing is scripted for this path. A missing file is an ordinary result here, because the diff
  // of an added or deleted file has one side that does not exist.
  EXPECT_EQ(az.blob_at(key, kHead, "nothing.txt", 100)->kind, azure::BlobRead::Kind::Missing);
  EXPECT_EQ(az.blob_at(key, kHead, "odd.txt", 100)->kind, azure::BlobRead::Kind::Missing);
  // Over the limit by its description alone: the content is never asked for.
  c.fake.reset();
  c.fake.script(routes);
  // Uses the limit that applies to one side of a diff. The result still carries the described
  // size, so a caller can say how large the file is.
  auto big = az.blob_at(key, kHead, "big.bin", azure::kDiffSideLimit);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->kind, azure::BlobRead::Kind::TooLarge);
  EXPECT_EQ(big->size, 2000000u);
  for (const auto& s : c.seen()) EXPECT_EQ(s.find("octetstream"), std::string::npos) << s;
  // Wrong ids are refused by their form: six digits are too few for a commit, and "ghijklm" is not
  // hex.
  EXPECT_EQ(az.blob_at(key, "abc123", "a", 10).error().to_string(), "bad:invalid commit id");
  EXPECT_EQ(az.blob_bytes(key, "ghijklm", 10).error().to_string(), "bad:invalid blob id");

  // The commit has one parent, which gives the old sides. The flag is false because 4 entries are
  // fewer than the 30 asked for, so the list is known to be complete.
  auto diff = az.commit_diff(key, kHead);
  ASSERT_TRUE(diff) << diff.error().to_string();
  EXPECT_FALSE(diff->second);
  // An added file has /dev/null as its old side and a deleted one as its new side. For src/my
  // file.txt the old text is one line and the new one two, hence "-1,1 +1,2" with "one" as
  // context. The file over the limit keeps its header, so it is still listed, with a note in place
  // of its hunks.
  EXPECT_EQ(diff->first,
            "diff --git a/src/my file.txt b/src/my file.txt\n--- a/src/my file.txt\n+++ b/src/my file.txt\n"
            "@@ -1,1 +1,2 @@\n one\n+two\n"
            "diff --git a/new.txt b/new.txt\nnew file mode 100644\n--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,1 @@\n+hi\n"
            "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ /dev/null\n@@ -1,1 +0,0 @@\n-one\n"
            "diff --git a/big.bin b/big.bin\nDiff too large to compute here: open the pull request on dev.azure.com\n");
  EXPECT_EQ(az.commit_diff(key, "12345g7").error().to_string(), "bad:invalid commit id");
}

// A commit's change list: 30 entries (the most asked for) are a cut list, 29 are whole; a root
// commit has no old sides; a rename reads its old side at its old path; a binary file says so.
TEST(AzureContents, CommitDiffsCutRootsRenamesAndBinaries) {
  Cloud c;
  auto az = c.az();
  auto key = *model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5");
  const std::string parent = "5555555555555555555555555555555555555555";
  const std::string text_blob = "ddddddd1", old_blob = "ddddddd0", bin_blob = "eeeeeee1", bin_old = "eeeeeee0";
  // Adds both routes of a blob to the list passed in; the described size is the body's real length
  // here.
  auto blob = [&](Json& routes, const std::string& id, const std::string& body) {
    routes.push_back(route(kRepo + "/blobs/" + id + "?api-version=7.1", {{"size", body.size()}}));
    routes.push_back({{"path", kRepo + "/blobs/" + id + "?$format=octetstream&api-version=7.1"},
                      {"headers", {{"content-type", "application/octet-stream"}}}, {"body", body}});
  };
  for (bool root : {true, false}) {
    // Thirty entries for the root commit, 29 for the other: the two counts on either side of the
    // point where a list must be taken as cut, since a full answer cannot show whether more would
    // follow.
    const std::size_t count = root ? 30 : 29;
    Json routes = Json::array();
    Json changes = Json::array();
    blob(routes, text_blob, "new\n");
    blob(routes, old_blob, "old\n");
    // The length is given because a string built from the bare literal would end at the zero byte.
    blob(routes, bin_blob, std::string("\x01\x00\x02", 3));
    blob(routes, bin_old, std::string("\x01\x00\x03", 3));
    routes.push_back(route(kRepo + "/commits/" + kHead + "?api-version=7.1", root ? Json{{"parents", Json::array()}} : Json{{"parents", {parent}}}));
    if (!root) {
      // The words come in the other order than in the pull request's entries, and the change still
      // counts as a rename. The old name is scripted at the parent only, so the old side has to be
      // read there under its old path.
      changes.push_back({{"changeType", "rename, edit"}, {"item", {{"path", "/new name.txt"}}}, {"originalPath", "/old name.txt"}});
      routes.push_back(route(item("%2Fnew%20name.txt", kHead), {{"objectId", text_blob}}));
      routes.push_back(route(item("%2Fold%20name.txt", parent), {{"objectId", old_blob}}));
      changes.push_back({{"changeType", "edit"}, {"item", {{"path", "/logo.bin"}}}});
      routes.push_back(route(item("%2Flogo.bin", kHead), {{"objectId", bin_blob}}));
      routes.push_back(route(item("%2Flogo.bin", parent), {{"objectId", bin_old}}));
    }
    // Fills the list up to the count. For the second commit this begins at 2, after the rename and
    // the binary file, so its plain files are f2.txt to f28.txt.
    for (std::size_t i = changes.size(); i < count; ++i) {
      auto path = fmt::format("/f{}.txt", i);
      changes.push_back({{"changeType", root ? "add" : "edit"}, {"item", {{"path", path}}}});
      routes.push_back(route(item(fmt::format("%2Ff{}.txt", i), kHead), {{"objectId", text_blob}}));
      // The old side is scripted for the root commit as well. If the client asked for it, it would
      // get an answer and the request would be found in the journal; that none is there shows the
      // empty parent list was respected.
      routes.push_back(route(item(fmt::format("%2Ff{}.txt", i), parent), {{"objectId", old_blob}}));
    }
    routes.push_back(route(kRepo + "/commits/" + kHead + "/changes?top=30&skip=0&api-version=7.1", {{"changes", changes}}));
    c.fake.reset();
    c.fake.script(routes);
    auto diff = az.commit_diff(key, kHead);
    ASSERT_TRUE(diff) << diff.error().to_string();
    // The second value says that the list was cut: true for the 30 entries, false for the 29.
    EXPECT_EQ(diff->second, root) << count << " entries";
    const auto& text = diff->first;
    if (root) {
      // Every file of a root commit is new: nothing is read at a parent.
      EXPECT_EQ(text.find("diff --git a/f0.txt b/f0.txt\nnew file mode 100644\n--- /dev/null\n+++ b/f0.txt\n@@ -0,0 +1,1 @@\n+new\n"), 0u) << text;
      for (const auto& s : c.seen()) EXPECT_EQ(s.find(parent), std::string::npos) << s;
    } else {
      // Position 0 means that the first entry of the list also comes first in the text, with the
      // old name on the left and the new one on the right.
      EXPECT_EQ(text.find("diff --git a/old name.txt b/new name.txt\n"), 0u) << text;
      EXPECT_NE(text.find("--- a/old name.txt\n+++ b/new name.txt\n@@ -1,1 +1,1 @@\n-old\n+new\n"), std::string::npos) << text;
      EXPECT_NE(text.find("diff --git a/logo.bin b/logo.bin\nBinary files a/logo.bin and b/logo.bin differ\n"), std::string::npos) << text;
    }
  }
}

// One file from its two versions, compared on the blocking pool: a side over the read limit
// and a comparison the line diff gives up on both end in the advice to look on the host.
TEST(AzureContents, OneFileFromItsTwoVersions) {
  using azure::BlobRead;
  const std::string note = "Diff too large to compute here: open the pull request on dev.azure.com\n";
  std::string many;
  // 20,001 short lines: few bytes, but more lines than the line diff is willing to compare. This
  // reaches the second way to end in the note, which has nothing to do with the size limit.
  for (int i = 0; i < 20001; ++i) many += fmt::format("{}\n", i);
  // The sides are given ready-made, so no host is needed. A missing old side makes the file a new
  // one, and the header then uses new.txt on both sides although another old path is passed.
  struct Case {
    const char* what;
    BlobRead old_side, new_side;
    std::string want;
  } cases[] = {
      {"changed", BlobRead::of("a\n"), BlobRead::of("b\n"),
       "diff --git a/old.txt b/new.txt\nrename from old.txt\nrename to new.txt\n--- a/old.txt\n+++ b/new.txt\n"
       "@@ -1,1 +1,1 @@\n-a\n+b\n"},
      {"side over the limit", BlobRead::of("a\n"), BlobRead::too_large(2000000),
       "diff --git a/old.txt b/new.txt\nrename from old.txt\nrename to new.txt\n" + note},
      {"too many lines", BlobRead::missing(), BlobRead::of(many),
       "diff --git a/new.txt b/new.txt\nnew file mode 100644\n" + note},
  };
  for (const auto& c : cases) {
    auto got = azure::file_diff("old.txt", "new.txt", c.old_side, c.new_side);
    ASSERT_TRUE(got) << c.what << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

// The description's size against the caller's limit, and descriptions of no usable size.
TEST(AzureContents, TheSizeAgainstTheLimitAndOddDescriptions) {
  Cloud c;
  auto az = c.az();
  auto key = *model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5");
  const std::string id = "abcdef12";
  // The description and the content have different queries on the same blob path, which lets the
  // test see from the journal which of the two was asked for.
  const std::string described = kRepo + "/blobs/" + id + "?api-version=7.1";
  const std::string content = kRepo + "/blobs/" + id + "?$format=octetstream&api-version=7.1";
  struct Case {
    Json size;  // null: no "size" member
    std::string body;
    std::size_t limit;
    std::string want;  // "bytes:…", "large:N" or the error
  };
  // A size equal to the limit is allowed (5 against 5), one more is not. The understated size
  // passes the first check and is stopped during the download. A size that is negative,
  // fractional, a text or absent is an unexpected answer, not an empty file.
  std::vector<Case> cases = {
      {5, "hello", 5, "bytes:hello"},
      {6, "hello!", 5, "large:6"},
      {0, "", 5, "bytes:"},
      // The description understated the size: the capped download refuses the rest.
      {3, "hello world", 5, "bad:the file is too large"},
      {-1, "", 5, "network:unexpected blob shape"},
      {2.5, "", 5, "network:unexpected blob shape"},
      {"5", "", 5, "network:unexpected blob shape"},
      {nullptr, "", 5, "network:unexpected blob shape"},
  };
  for (const auto& k : cases) {
    c.fake.reset();
    // A null size stands for a description without that field, so another field is sent in its
    // place to keep the answer an object.
    Json desc = k.size.is_null() ? Json{{"id", id}} : Json{{"size", k.size}};
    c.fake.script(Json::array({route(described, desc),
                               {{"path", content}, {"headers", {{"content-type", "application/octet-stream"}}}, {"body", k.body}}}));
    auto got = az.blob_bytes(key, id, k.limit);
    // Content, size and error are written as one text, so each case needs a single expected value.
    std::string seen = !got ? got.error().to_string()
                       : got->kind == azure::BlobRead::Kind::TooLarge ? fmt::format("large:{}", got->size)
                                                                      : "bytes:" + got->bytes;
    EXPECT_EQ(seen, k.want) << k.size.dump();
    // Too large from the description: only the description was asked for.
    if (k.want.starts_with("large:")) {
      EXPECT_EQ(c.seen(), (std::vector<std::string>{"GET " + described}));
    }
  }
  // Ids of the wrong form fail before any request.
  c.fake.reset();
  // Six digits are too few for either kind of id, and the empty journal below proves that this was
  // settled without asking the host.
  EXPECT_EQ(az.blob_bytes(key, "abcde1", 5).error().to_string(), "bad:invalid blob id");
  EXPECT_EQ(az.object_at(key, "abcdef", "a.txt").error().to_string(), "bad:invalid commit id");
  EXPECT_TRUE(c.seen().empty());
  // An item without an object id of the right form is no object.
  c.fake.script(Json::array({route(item("%2Fa.txt", kHead), {{"path", "/a.txt"}})}));
  // The call succeeds and holds nothing: the host did answer, but named no object. Callers have to
  // check both the result and the value inside it.
  auto none = az.object_at(key, kHead, "a.txt");
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// One file's diff follows the latest iteration's changed files: a moved file is diffed
// against its previous path at the common commit, an added one has no old side, and a path
// the pull request does not change is refused, never answered with an empty diff.
TEST(AzureCommands, TheFileDiffFollowsTheChangedFiles) {
  testing::TempDir dirs;
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
  env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
  AzureApp app;
  const std::string moved = "aaaaaaa1", before = "aaaaaaa0", fresh = "ccccccc1";
  auto blob = [&](const std::string& id, int size, const std::string& body) {
    return Json::array({route(kRepo + "/blobs/" + id + "?api-version=7.1", {{"size", size}}),
                        {{"path", kRepo + "/blobs/" + id + "?$format=octetstream&api-version=7.1"},
                         {"headers", {{"content-type", "application/octet-stream"}}},
                         {"body", body}}});
  };
  // A third iteration, whose changed files no other test has read (they are kept for the run).
  Json routes = Json::array({route(kRepo + "/pullRequests/5/iterations?api-version=7.1",
                                   {{"value", Json::array({{{"id", 3}, {"sourceRefCommit", {{"commitId", kHead}}},
                                                            {"commonRefCommit", {{"commitId", kBase}}},
                                                            {"createdDate", "2026-03-02T09:30:00Z"}}})}})});
  for (auto& r : pr_routes(10)) routes.push_back(r);
  routes.push_back(route(kRepo + "/pullRequests/5/iterations/3/changes?$top=2000&$skip=0&$compareTo=0&api-version=7.1",
                         {{"changeEntries", Json::array({{{"changeType", "edit, rename"}, {"item", {{"path", "/src/new.txt"}, {"objectId", moved}}},
                                                           {"originalPath", "/src/old.txt"}},
                                                          {{"changeType", "add"}, {"item", {{"path", "/added.txt"}, {"objectId", fresh}}}}})}}));
  routes.push_back(route(item("%2Fsrc%2Fold.txt", kBase), {{"objectId", before}}));
  routes.push_back(route(item("%2Fgone.txt", kBase), {{"message", "no such item"}}, 404));
  for (auto& r : blob(moved, 8, "one\ntwo\n")) routes.push_back(r);
  for (auto& r : blob(before, 4, "one\n")) routes.push_back(r);
  for (auto& r : blob(fresh, 3, "hi\n")) routes.push_back(r);
  app.fake.script(routes);
  auto account = add_account_at(*config_dir(app), app.state().http, model::ForgeKind::Azure, "dev.azure.com", "", kToken,
                                std::nullopt, "fabrikam", model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = "dev.azure.com/fabrikam/proj/repo#5";
  ASSERT_TRUE(app.call("pr_get", {{"key", key}}));
  // The root, which other commands fill with a local folder, is null here, as is the repository,
  // so the text can only come from the host's blobs.
  auto diff = [&](const char* path) { return app.call("pr_diff", {{"key", key}, {"path", path}, {"root", nullptr}, {"repo", nullptr}}); };

  // The old version is "one" and the new one "one" and "two", so the hunk reads "-1,1 +1,2" with
  // one added line.
  auto renamed = diff("src/new.txt");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ((*renamed)["text"], "diff --git a/src/old.txt b/src/new.txt\nrename from src/old.txt\nrename to src/new.txt\n"
                                "--- a/src/old.txt\n+++ b/src/new.txt\n@@ -1,1 +1,2 @@\n one\n+two\n");
  auto added = diff("added.txt");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)["text"], "diff --git a/added.txt b/added.txt\nnew file mode 100644\n--- /dev/null\n+++ b/added.txt\n@@ -0,0 +1,1 @@\n+hi\n");
  auto outside = diff("README.md");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "notfound:the file is not part of this pull request");
  // A null path asks for the whole pull request. That is refused with advice, because the host
  // delivers no diff and each file would have to be read on both sides.
  auto whole = app.call("pr_diff", {{"key", key}, {"path", nullptr}, {"root", nullptr}, {"repo", nullptr}});
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "bad:open a file: Azure DevOps diffs are computed per file");

  // A file at a commit: its object's text, or the refusal when no object is there.
  auto blob_call = [&](const char* path) {
    return app.call("pr_blob", {{"key", key}, {"sha", kBase}, {"path", path}, {"root", nullptr}, {"repo", nullptr}});
  };
  auto old_text = blob_call("src/old.txt");
  ASSERT_TRUE(old_text) << old_text.error();
  // Compared as dumped text, which works because the JSON library keeps object keys in
  // alphabetical order. The size 4 counts the line end of "one".
  EXPECT_EQ(old_text->dump(), R"({"binary":false,"size":4,"text":"one\n"})");
  auto gone = blob_call("gone.txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "notfound:no such file at that commit");
}

// Comments are posted at once; a review is one summary conversation and one vote, and a
// repeated submission reuses the summary and sends no second vote.
TEST(AzureReview, CommentsRepliesAndAReviewSubmittedTwice) {
  Cloud c;
  auto az = c.az();
  auto key = *model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5");
  const std::string threads = kRepo + "/pullRequests/5/threads";
  // The answers for one state of the host. The first parameter is the signed-in user's own vote,
  // the second says whether somebody else has switched on auto-complete.
  auto base_routes = [&](int my_vote, bool auto_complete = false) {
    Json pr = pull_request(10);
    pr["reviewers"][1]["vote"] = my_vote;  // the signed-in user, by an id in another case
    if (auto_complete) pr["autoCompleteSetBy"] = {{"uniqueName", "lee@example.com"}};
    // Conversation 7 has two comments without a parent, 5 and 4, the latter with parent 0;
    // conversation 9 has just a reply to a comment that is not there. Posting a summary answers
    // with conversation 31 and comment 1, and the routes below read and edit that comment. Its
    // stored text ends in a line break that was not sent.
    return Json::array({route("/fabrikam/_apis/connectionData", connection()),
                        route(kRepo + "/pullrequests/5?api-version=7.1", pr),
                        route(kRepo + "/pullRequests/5/iterations?api-version=7.1", iterations()),
                        route(threads + "/7?api-version=7.1",
                              {{"id", 7},
                               {"comments", Json::array({{{"id", 5}}, {{"id", 6}, {"parentCommentId", 5}},
                                                         {{"id", 4}, {"parentCommentId", 0}}})}}),
                        route(threads + "/9?api-version=7.1",
                              {{"id", 9}, {"comments", Json::array({{{"id", 3}, {"parentCommentId", 2}}})}}),
                        route(threads + "/8?api-version=7.1",
                              {{"id", 8}, {"comments", Json::array({{{"id", 1}, {"commentType", "system"}}})}}),
                        route(threads + "/7/comments?api-version=7.1", {{"id", 9}}, 200, "POST"),
                        route(threads + "?api-version=7.1", {{"id", 31}, {"comments", Json::array({{{"id", 1}}})}}, 200, "POST"),
                        route(threads + "/31/comments/1?api-version=7.1", {{"id", 1}, {"content", "Looks good.\r\n"}}),
                        route(threads + "/31/comments/1?api-version=7.1", {{"id", 1}}, 200, "PATCH"),
                        route(kRepo + "/pullRequests/5/reviewers/AAAA-1?api-version=7.1", {{"vote", 10}}, 200, "PUT")});
  };
  c.fake.script(base_routes(0));
  // The bodies of the requests with this method since the last reset. An empty list for POST, PUT
  // and PATCH together is how the test shows that nothing was written.
  auto bodies = [&](const std::string& method) {
    std::vector<Json> out;
    for (const auto& r : c.fake.journal())
      if (r["method"] == method) out.push_back(Json::parse(r["body"].get<std::string>()));
    return out;
  };

  // A line comment that is no reply is refused before anything is sent; so are the modes
  // that batch comments.
  model::Anchor anchor = model::FileAnchor{"src/a.rs", std::nullopt, true};
  EXPECT_EQ(az.add_comment_any(key, "x", anchor, std::nullopt, model::CommentMode::Single).error().to_string(),
            "bad:line comments aren't available on Azure DevOps yet; comment on the pull request or reply to a conversation");
  EXPECT_EQ(az.add_comment_any(key, "x", std::nullopt, std::nullopt, model::CommentMode::Review).error().to_string(),
            "bad:this code host cannot batch review comments; add a single comment");
  EXPECT_EQ(az.add_comment_any(key, "x", std::nullopt, "12a", model::CommentMode::Single).error().to_string(),
            "bad:invalid id");
  EXPECT_TRUE(c.fake.journal().empty());
  // A reply goes under the conversation's root, the smallest id without a parent.
  auto reply = az.add_comment_any(key, "Thanks", std::nullopt, "7", model::CommentMode::Single);
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->thread_id, "7");
  // The comment id joins the conversation asked for and the id in the host's answer: 7 and 9.
  EXPECT_EQ(reply->comment_id, "7:9");
  EXPECT_EQ(bodies("POST").back(), (Json{{"content", "Thanks"}, {"parentCommentId", 4}, {"commentType", 1}}));
  EXPECT_EQ(az.add_comment_any(key, "x", std::nullopt, "8", model::CommentMode::Single).error().to_string(),
            "bad:this conversation was deleted or is a system message");
  // Here the conversation exists, but none of its comments can serve as the root, so there is
  // nothing a reply could be attached to.
  EXPECT_EQ(az.add_comment_any(key, "x", std::nullopt, "9", model::CommentMode::Single).error().to_string(),
            "notfound:conversation not found");

  // The first submission posts the summary and votes.
  c.fake.reset();
  c.fake.script(base_routes(0));
  // Carries what has been done from one submission to the next. The caller must pass the same
  // object again after a failure or a repeat, or the summary would be posted a second time.
  azure::SubmitProgress progress;
  auto first = az.submit_review(key, kHead, model::ReviewEvent::Approve, "Looks good.", progress);
  ASSERT_TRUE(first) << first.error().to_string();
  // Conversation 31 and comment 1, as answered to the POST. This reference is what later
  // submissions read and edit.
  EXPECT_EQ(progress.summary_ref, "t:31:1");
  ASSERT_EQ(bodies("POST").size(), 1u);
  EXPECT_EQ(bodies("POST")[0]["comments"][0]["content"], "Looks good.");
  ASSERT_EQ(bodies("PUT").size(), 1u);
  EXPECT_EQ(bodies("PUT")[0], (Json{{"vote", 10}, {"id", "AAAA-1"}}));
  // Submitted again (the vote is now in place): the summary is only read, nothing is sent.
  c.fake.reset();
  // The host now reports the vote 10, so no PUT is needed. The stored text "Looks good." with its
  // trailing line break counts as equal to the submitted one, or the summary would be edited
  // without need.
  c.fake.script(base_routes(10));
  ASSERT_TRUE(az.submit_review(key, kHead, model::ReviewEvent::Approve, "Looks good.", progress));
  EXPECT_TRUE(bodies("POST").empty());
  EXPECT_TRUE(bodies("PUT").empty());
  EXPECT_TRUE(bodies("PATCH").empty());
  // A changed summary edits the one posted.
  ASSERT_TRUE(az.submit_review(key, kHead, model::ReviewEvent::Approve, "Looks good, thanks.", progress));
  // Still the journal of the repeat above, which sent no PATCH, so the single entry belongs to the
  // changed summary.
  ASSERT_EQ(bodies("PATCH").size(), 1u);
  EXPECT_EQ(bodies("PATCH")[0], (Json{{"content", "Looks good, thanks."}}));
  EXPECT_TRUE(bodies("POST").empty());
  // A review of an older head is refused before any write.
  c.fake.reset();
  c.fake.script(base_routes(0));
  // The head passed in is the commit the user looked at. It differs from the latest iteration's
  // source, and a vote now would approve commits that were not seen.
  EXPECT_EQ(az.submit_review(key, kBase, model::ReviewEvent::Approve, "x", progress).error().to_string(),
            "stale:the pull request has new commits; reload and review again");
  azure::SubmitProgress empty;
  // Spaces and line ends count as no summary, and a plain comment without text has nothing to
  // send.
  EXPECT_EQ(az.submit_review(key, kHead, model::ReviewEvent::Comment, "  \r\n", empty).error().to_string(),
            "bad:write a summary or add comments");
  EXPECT_TRUE(bodies("POST").empty());
  EXPECT_TRUE(bodies("PUT").empty());
  // With auto-complete set an approval is refused before anything is written; a comment goes on.
  c.fake.reset();
  c.fake.script(base_routes(0, true));
  azure::SubmitProgress fresh;
  // An approval could let the host complete the pull request at once, so it is refused as long as
  // auto-complete is set.
  EXPECT_EQ(az.submit_review(key, kHead, model::ReviewEvent::Approve, "Fine.", fresh).error().to_string(),
            "bad:Auto-complete is on — approve on the web");
  EXPECT_TRUE(bodies("POST").empty());
  EXPECT_TRUE(bodies("PUT").empty());
  // The same progress object is used after the refusal, and a summary is still posted: the refused
  // approval left no reference behind.
  ASSERT_TRUE(az.submit_review(key, kHead, model::ReviewEvent::Comment, "Fine.", fresh));
  EXPECT_EQ(bodies("POST").size(), 1u);
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

TEST(AzureWorkflow, OnlyClosingAndReopeningAreSent) {
  Cloud c;
  auto key = *model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5");
  // Merging and people changes are refused by the account's dispatch before anything is sent.
  {
    auto account = model::ForgeAccount::draft(c.auth.id, model::ForgeKind::Azure, "dev.azure.com");
    auto forge = dispatch::Forge::of(account, c.auth, c.client);
    EXPECT_EQ(dispatch::merge(forge, key, "merge", std::string(40, 'a'), std::nullopt, std::nullopt).error().to_string(),
              "bad:Merging from kivo isn't available on Azure DevOps yet");
    ForgeState state(http::Http::with_timeout(std::chrono::seconds(1)));
    Ctx ctx;
    ctx.key = key;
    ctx.account = account;
    ctx.auth = c.auth;
    // Adding and removing are answered separately, so each gets its own error.
    auto [added, removed] = dispatch::op::people(state, ctx, true, {"a"}, {"b"}, {});
    EXPECT_EQ(added.error().to_string(), "bad:not-supported: people editing is not available here");
    EXPECT_EQ(removed.error().to_string(), "bad:not-supported: people editing is not available here");
    EXPECT_TRUE(c.fake.journal().empty());
  }

  // The same changes as the state command sends them, through the account's dispatch: one
  // PATCH each with the version in use, ready and draft refused unsent, a 5xx left open.
  auto account = model::ForgeAccount::draft(c.auth.id, model::ForgeKind::Azure, "dev.azure.com");
  auto forge = dispatch::Forge::of(account, c.auth, c.client);
  struct Case {
    // Status 0 means that no request is expected; no route is scripted for those cases.
    const char* change;
    int status;
    std::string want;  // "sent", "open:{why}" or the error
  };
  const Case cases[] = {{"ready", 0, "bad:not-supported: This code host does not support that here"},
                        {"draft", 0, "bad:not-supported: This code host does not support that here"},
                        {"close", 200, "sent"},
                        {"reopen", 200, "sent"},
                        {"close", 502, "open:HTTP 502"},
                        {"reopen", 404, "notfound:"}};
  for (const auto& k : cases) {
    c.fake.reset();
    // Matched by prefix up to the version, so the test holds for whichever version the account
    // speaks.
    if (k.status) c.fake.script(Json::array({{{"prefix", kRepo + "/pullrequests/5?api-version="}, {"method", "PATCH"}, {"status", k.status}, {"json", Json::object()}}}));
    auto sent = dispatch::set_state(forge, key, std::nullopt, k.change);
    // After a 5xx nobody knows whether the host carried the write out, so the result is neither
    // success nor error but carries the reason it is unknown. A 404 is a definite refusal and
    // stays an error.
    std::string got = !sent ? sent.error().to_string() : sent->confirmed() ? "sent" : "open:" + sent->unknown;
    // An expectation ending in a colon fixes only the kind of error; the other ones are compared
    // in full.
    if (k.want.ends_with(":")) EXPECT_TRUE(got.starts_with(k.want)) << k.change << " " << k.status << ": " << got;
    else EXPECT_EQ(got, k.want) << k.change << " " << k.status;
    auto seen = c.fake.journal();
    if (!k.status) {
      EXPECT_TRUE(seen.empty()) << k.change;
      continue;
    }
    // Counts for the 502 as well: a write with an unknown outcome must not be repeated by the
    // client, since the first one may have worked.
    ASSERT_EQ(seen.size(), 1u) << k.change << ": sent once";
    EXPECT_EQ(seen[0]["method"], "PATCH");
    EXPECT_TRUE(seen[0]["path"].get<std::string>().starts_with(kRepo + "/pullrequests/5?api-version=")) << seen[0]["path"];
    // Closing is sent as the host's status "abandoned" and reopening as "active".
    EXPECT_EQ(Json::parse(seen[0]["body"].get<std::string>()),
              (Json{{"status", std::string(k.change) == "close" ? "abandoned" : "active"}}));
  }
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

TEST(AzureChecks, StatusesNewestPerKeyPoliciesAndTheRollup) {
  // The updated date is the same in each status, so which one is newest can only follow from the
  // creation date passed in.
  auto status = [](std::string genre, std::string name, std::string state, std::string created) {
    return Json{{"context", {{"genre", genre}, {"name", name}}}, {"state", state}, {"creationDate", created},
                {"updatedDate", "2026-03-02T11:00:00Z"}};
  };
  // The newest of one key wins; on equal times the later one in the answer.
  auto r = azure::map_checks("dev.azure.com", kHead,
                             {status("ci", "build", "failed", "2026-03-02T10:00:00Z"),
                              status("ci", "build", "succeeded", "2026-03-02T09:00:00Z")},
                             {});
  // Both statuses have the key ci/build, and the one from 10:00 wins over the one from 09:00
  // although it comes first in the list. Taking the last entry would turn a failure into a
  // success.
  ASSERT_EQ(r.checks.size(), 1u);
  EXPECT_EQ(r.checks[0].id, "status:ci/build");
  EXPECT_EQ(r.checks[0].state, "failure");
  EXPECT_EQ(r.rollup, "failure");
  // Now the success is the newer one. A status without a genre gets the bare id "status:deploy",
  // the disabled policy e2 is dropped, and e3 has no configuration from which to take a name or
  // whether it is required.
  r = azure::map_checks("dev.azure.com", kHead,
                        {status("ci", "build", "failed", "2026-03-02T09:00:00Z"),
                         status("ci", "build", "succeeded", "2026-03-02T10:00:00Z"), status("", "deploy", "pending", "x")},
                        {{{"evaluationId", "e1"}, {"status", "approved"},
                          {"startedDate", "2026-03-02T10:00:00.900Z"}, {"completedDate", "2026-03-02T10:00:02.100Z"},
                          {"configuration", {{"isBlocking", true}, {"type", {{"displayName", "Build"}}}}}},
                         {{"evaluationId", "e2"}, {"configuration", {{"isEnabled", false}}}},
                         {{"evaluationId", "e3"}, {"status", "queued"}}});
  std::vector<std::string> order;
  for (const auto& c : r.checks) order.push_back(c.id + "=" + c.state);
  // Pending checks come before successful ones, whether they are statuses or policies, and not in
  // the order of the input.
  EXPECT_EQ(order, (std::vector<std::string>{"status:deploy=pending", "policy:e3=pending", "policy:e1=success",
                                             "status:ci/build=success"}));
  // One pending check is enough to hold back the two successes.
  EXPECT_EQ(r.rollup, "pending");
  EXPECT_FALSE(r.checks[0].completed_at) << "a pending status has no completion";
  EXPECT_EQ(r.checks[1].name, "Policy");
  EXPECT_FALSE(r.checks[1].required);
  // From 0.900 to 2.100 seconds is 1.2 seconds, cut to 1. Subtracting whole seconds would give 2.
  EXPECT_EQ(r.checks[2].duration_sec, 1u);
  EXPECT_EQ(r.checks[2].required, true);
  EXPECT_EQ(azure::map_checks("h", kHead, {}, {}).rollup, "none");
  // A status that does not apply has no say in the rollup, so the result is the same as with no
  // checks.
  EXPECT_EQ(azure::map_checks("h", kHead, {status("", "x", "notApplicable", "")}, {}).rollup, "none");
  // The fixed answer for a host on which merging is not offered: blocked with one reason, and no
  // methods that a view could show as a choice.
  auto hidden = azure::hidden_merge_info();
  EXPECT_EQ(hidden.state, "blocked");
  ASSERT_EQ(hidden.reasons.size(), 1u);
  EXPECT_EQ(hidden.reasons[0].code, "host");
  EXPECT_EQ(hidden.reasons[0].message, "Merging from kivo isn't available on this code host yet");
  EXPECT_TRUE(hidden.methods.empty() && hidden.warnings.empty() && !hidden.viewer_can_merge);

  // Through the host: a token that may not read policies still shows the statuses.
  Cloud c;
  auto az = c.az();
  auto key = *model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5");
  Json pr = pull_request(0);
  pr["repository"]["project"]["id"] = "0f1e-22";
  c.fake.script(Json::array(
      {route(kRepo + "/pullrequests/5?api-version=7.1", pr), route(kRepo + "/pullRequests/5/iterations?api-version=7.1", iterations()),
       route(kRepo + "/pullRequests/5/statuses?api-version=7.1", {{"value", Json::array({status("ci", "build", "succeeded", "2026-03-02T10:00:00Z")})}}),
       route("/fabrikam/proj/_apis/policy/evaluations?artifactId=vstfs%3A%2F%2F%2FCodeReview%2FCodeReviewId%2F0f1e-22%2F5&"
             "api-version=7.1-preview.1",
             {{"message", "no access"}}, 403)}));
  auto checks = az.checks(key);
  // The 403 for the policies does not fail the call; the rollup is then made from the single
  // status.
  ASSERT_TRUE(checks) << checks.error().to_string();
  EXPECT_EQ(checks->head_sha, kHead);
  ASSERT_EQ(checks->checks.size(), 1u);
  EXPECT_EQ(checks->rollup, "success");
  // The policies were really asked for, after the statuses. Without this check the test would also
  // pass if the request were left out.
  EXPECT_EQ(c.seen().back().substr(0, 40), "GET /fabrikam/proj/_apis/policy/evaluati");
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

TEST(AzureHistory, CommitsOldestFirstAndTheTimeline) {
  // The first line is the title; the rest is the body without the blank line between them and
  // without trailing spaces.
  auto c = azure::map_commit({{"commitId", "c1"}, {"comment", "Fix bug\n\nDetails here  "}, {"author", {{"name", "Dana"}}}});
  EXPECT_EQ(c.title, "Fix bug");
  EXPECT_EQ(c.body, "Details here");
  EXPECT_EQ(c.author_name, "Dana");
  // The iteration that created the pull request gives no event, a push gives "commits" and a
  // forced push its own kind. The completed status adds the final "merged" entry.
  auto events = azure::map_timeline({{"status", "completed"}, {"closedDate", "2026-03-03T10:00:00Z"}},
                                    {{{"id", 2}, {"reason", "push"}, {"sourceRefCommit", {{"commitId", "b"}}}},
                                     {{"id", 3}, {"reason", "forcePush"}},
                                     {{"id", 1}, {"reason", "create"}}},
                                    std::nullopt);
  std::vector<std::string> shown;
  for (const auto& e : events) shown.push_back(e.id + " " + e.kind);
  EXPECT_EQ(shown, (std::vector<std::string>{"iteration:2 commits", "iteration:3 forcePush", "status:merged merged"}));
  EXPECT_EQ(events[0].sha, "b");

  Cloud cloud;
  auto az = cloud.az();
  auto key = *model::PrKey::parse("dev.azure.com/fabrikam/proj/repo#5");
  // The host lists the newest commit first, c3 to c1, and the client turns the list round, so
  // index 0 is the oldest.
  cloud.fake.script(Json::array({route(kRepo + "/pullRequests/5/commits?$top=100&api-version=7.1",
                                       {{"value", Json::array({{{"commitId", "c3"}}, {{"commitId", "c2"}}, {{"commitId", "c1"}}})}})}));
  auto list = az.commits(key);
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].sha, "c1");
  EXPECT_EQ((*list)[2].sha, "c3");
  // An answer without a list of commits is no commits, not an error.
  for (Json answer : {Json::object(), Json{{"value", nullptr}}, Json{{"value", "c1"}}}) {
    cloud.fake.script(Json::array({route(kRepo + "/pullRequests/5/commits?$top=100&api-version=7.1", answer)}));
    auto none = az.commits(key);
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_TRUE(none->empty()) << answer.dump();
  }
}

}  // namespace
}  // namespace kivo::forge
