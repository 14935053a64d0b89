// The pure rules of the request path: error kinds and texts, rate limits, budgets, the etag
// cache's order, "link" and "x-next-page" paging and the text cut.
#include <gtest/gtest.h>

#include "forge/http/http.hpp"

namespace kivo::forge::http {
namespace {

using Kind = ForgeError::Kind;
constexpr std::uint64_t kNow = 1'700'000'000;

TEST(ForgeErrors, StatusErrorsTakeTheirDetailAndKind) {
  struct Case {
    std::uint16_t status;
    std::string body;
    Headers headers;
    std::string want;
  };
  std::vector<Case> cases = {
      {401, R"({"message":"Bad credentials"})", {}, "auth:HTTP 401: Bad credentials"},
      {400, R"({"message":{"x":1},"error":"nope"})", {}, "bad:HTTP 400: HTTP 400"},
      {404, R"({"error":{"message":"no such repo"}})", {}, "notfound:HTTP 404: no such repo"},
      {404, "", {}, "notfound:HTTP 404: HTTP 404"},
      // A list of errors is no detail of its own, whoever sends it: the status stands twice.
      {404, R"({"errors":[{"context":null,"message":"Pull request 9 does not exist.","exceptionName":"x"}]})", {},
       "notfound:HTTP 404: HTTP 404"},
      {409, R"({"errors":[{"message":"A"},"B",{"message":""},{"message":"C"}]})", {}, "network:HTTP 409: HTTP 409"},
      {400, R"({"errors":[{"message":7}],"message":"first"})", {}, "bad:HTTP 400: first"},
      {400, R"({"errors":"nope"})", {}, "bad:HTTP 400: HTTP 400"},
      {410, "gone", {}, "notfound:HTTP 410: HTTP 410"},
      {422, R"({"error_description":"invalid"})", {}, "bad:HTTP 422: invalid"},
      {502, "", {}, "network:HTTP 502: HTTP 502"},
      {409, "{}", {}, "network:HTTP 409: HTTP 409"},
      {418, "{}", {}, "network:HTTP 418: HTTP 418"},
      {500, "{}", {}, "network:HTTP 500: HTTP 500"},
      {403, "{}", {{"x-ratelimit-remaining", "5"}}, "scope:HTTP 403: HTTP 403"},
      {403, "{}", {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1700000500"}}, "rate:1700000500:HTTP 403: HTTP 403"},
      {403, "{}", {{"x-ratelimit-remaining", "0"}}, "rate:1700000060:HTTP 403: HTTP 403"},
      {403, "{}", {{"retry-after", "soon"}}, "rate:1700000060:HTTP 403: HTTP 403"},
      {429, "{}", {{"retry-after", "30"}}, "rate:1700000030:HTTP 429: HTTP 429"},
      {429, "{}", {{"retry-after", "-5"}}, "rate:1700000060:HTTP 429: HTTP 429"},
      {429, "{}", {{"retry-after", "18446744073709551615"}}, "rate:18446744073709551615:HTTP 429: HTTP 429"},
      {429, "{}", {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "rate:1700000060:HTTP 429: HTTP 429"},
      {429, "{}", {{"x-ratelimit-reset", "later"}, {"ratelimit-reset", "1700000999"}}, "rate:1700000060:HTTP 429: HTTP 429"},
      {429, "{}", {{"ratelimit-reset", "+1700000999"}}, "rate:1700000999:HTTP 429: HTTP 429"},
      {403, "{}", {{"ratelimit-remaining", "  0 "}}, "rate:1700000060:HTTP 403: HTTP 403"},
      {403, "{}", {{"ratelimit-remaining", "00"}}, "scope:HTTP 403: HTTP 403"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_error(c.status, c.headers, c.body, kNow).to_string(), c.want) << c.body;
}

TEST(ForgeErrors, TextsAreCutAtACharacterBoundary) {
  auto long_detail = std::string(400, 'a');
  auto e = status_error(400, {}, R"({"message":")" + long_detail + R"("})", kNow);
  EXPECT_EQ(e.text.size(), 300u + 3);
  EXPECT_TRUE(e.text.ends_with("\u2026"));
  // "é" (two bytes) straddling byte 300 is left out whole.
  auto text = std::string(299, 'b') + "\xC3\xA9" + "tail";
  auto cut = truncate(text);
  EXPECT_EQ(cut, std::string(299, 'b') + "\u2026");
  EXPECT_EQ(truncate("  short  "), "short");
}

TEST(ForgeErrors, ScrubbingTheWholeTextFormTakesASecretAcrossThePrefix) {
  struct Case {
    ForgeError error;
    std::string secret;
    std::string want;
  };
  std::vector<Case> cases = {
      {ForgeError::not_found("no repo for abcd1234 here"), "abcd1234", "notfound:no repo for [redacted] here"},
      {ForgeError::not_found("abc left"), "abc", "notfound:abc left"},
      // A secret that begins in the kind's prefix: the message keeps what was replaced.
      {ForgeError::auth("xyz token"), "h:xyz", "auth:aut[redacted] token"},
      // A message that itself begins with the prefix loses every leading repetition.
      {ForgeError::bad("bad:bad:tok9 left"), "tok9", "bad:[redacted] left"},
      {ForgeError::rate("HTTP 429: a:b tok1", 77), "tok1", "rate:77:HTTP 429: a:b [redacted]"},
  };
  for (const auto& c : cases) {
    auto got = forge::scrub_err(c.error, c.secret);
    EXPECT_EQ(got.kind, c.error.kind) << c.want;
    EXPECT_EQ(got.to_string(), c.want);
  }
  // A secret made of the retry time keeps the time and drops it from nowhere else.
  auto rate = forge::scrub_err(ForgeError::rate("left 1234", 1234), "1234");
  EXPECT_EQ(rate.retry_at, 1234u);
  EXPECT_EQ(rate.text, "left [redacted]");
}

TEST(ForgeErrors, RedactionAndTransportKinds) {
  EXPECT_EQ(redact("a abc b", "abc"), "a abc b");
  EXPECT_EQ(redact("x abcd y abcd", "abcd"), "x [redacted] y [redacted]");
  auto rate = http::scrub_err(ForgeError::rate("tok1 tok1", 77), "tok1");
  EXPECT_EQ(rate.to_string(), "rate:77:[redacted] [redacted]");
  auto ok = ok_or_error(Response{401, {}, R"({"message":"abc wrong"})", std::nullopt}, "abc");
  EXPECT_EQ(ok.error().to_string(), "auth:HTTP 401: abc wrong");
  EXPECT_EQ(classify_transport(true, true, "x").to_string(), "network:refused a redirect to another origin");
  EXPECT_EQ(classify_transport(true, false, "x").to_string(), "network:request timed out");
  EXPECT_EQ(classify_transport(false, false, "invalid peer certificate: UnknownIssuer").kind, Kind::Tls);
  EXPECT_EQ(classify_transport(false, false, "connection refused").kind, Kind::Network);
  // After the request left, the same words are a lost answer, not a TLS failure.
  EXPECT_EQ(classify_transport(false, false, "TLS read: unexpected eof", true).kind, Kind::Network);
  EXPECT_EQ(classify_transport(false, false, "SSL connect error", false, true).kind, Kind::Tls);
  for (auto [kind, prefix] : std::vector<std::pair<Kind, std::string>>{
           {Kind::Auth, "auth:"}, {Kind::Scope, "scope:"}, {Kind::NotFound, "notfound:"}, {Kind::Network, "network:"},
           {Kind::Tls, "tls:"}, {Kind::Git, "git:"}, {Kind::Bad, "bad:"}, {Kind::Stale, "stale:"}})
    EXPECT_EQ((ForgeError{kind, "t"}.to_string()), prefix + "t");
}

TEST(ForgeBudgets, AllowanceWindowAndDecidingEntry) {
  EXPECT_EQ(allowance(900, false), 720u);
  EXPECT_EQ(allowance(5, false), 4u);
  EXPECT_EQ(allowance(1, false), 0u);
  EXPECT_EQ(allowance(5, true), 5u);

  Budgets b;
  const std::uint64_t t0 = 1'700'000'000'000;  // on a whole second
  for (int i = 0; i < 720; ++i) EXPECT_FALSE(b.take("a", 900, false, t0 + i)) << i;
  EXPECT_EQ(b.take("a", 900, false, t0 + 1000), (t0 + 3'600'000) / 1000);
  // An entry exactly one hour old leaves; one a millisecond younger still counts.
  EXPECT_EQ(b.take("a", 900, false, t0 + 3'599'999), (t0 + 3'600'000) / 1000);
  EXPECT_FALSE(b.take("a", 900, false, t0 + 3'600'000));

  Budgets one;
  EXPECT_EQ(one.take("k", 1, false, t0 + 1), (t0 + 1 + 3'600'000 + 999) / 1000);
  Budgets full;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(full.take("k", 5, true, t0));
  EXPECT_TRUE(full.take("k", 5, true, t0));

  // Allowance 4, three requests and three charged redirects: the third entry decides.
  Budgets charged;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(charged.take("k", 5, false, t0 + i * 1000));
  charged.charge("k", 3, t0 + 10'000);
  EXPECT_EQ(charged.size("k"), 6u);
  EXPECT_EQ(charged.take("k", 5, false, t0 + 20'000), (t0 + 2000 + 3'600'000) / 1000);
}

TEST(ForgeEtags, The501stKeyEvictsTheFirst) {
  EtagCache c;
  for (int i = 0; i < 500; ++i) c.put({"a", "u" + std::to_string(i)}, "e", "b");
  EXPECT_TRUE(c.get({"a", "u0"}));
  c.put({"a", "u0"}, "e2", "b2");  // a replacement keeps its place
  c.put({"a", "u500"}, "e", "b");
  EXPECT_FALSE(c.get({"a", "u0"}));
  EXPECT_TRUE(c.get({"a", "u1"}));
  EXPECT_EQ(c.size(), 500u);

  EtagCache two;
  two.put({"x", "1"}, "e", "b");
  two.put({"y", "1"}, "e", "b");
  two.put({"x", "2"}, "e", "b");
  two.put({"y", "2"}, "e", "b");
  two.forget_account("x");
  EXPECT_EQ(two.size(), 2u);
  for (int i = 0; i < 498; ++i) two.put({"z", std::to_string(i)}, "e", "b");
  two.put({"z", "last"}, "e", "b");
  EXPECT_FALSE(two.get({"y", "1"}));  // y's first entry was the oldest left
  EXPECT_TRUE(two.get({"y", "2"}));
}

// Large tagged answers leave the oldest out once their bodies pass the byte bound.
TEST(ForgeEtags, BodiesPastTheByteBoundEvictTheOldest) {
  EtagCache c;
  const std::string big(kEtagBytes / 4, 'x');
  for (int i = 0; i < 6; ++i) c.put({"a", "u" + std::to_string(i)}, "e", big);
  EXPECT_LE(c.bytes(), kEtagBytes);
  EXPECT_EQ(c.size(), 4u);
  EXPECT_FALSE(c.get({"a", "u1"}));
  EXPECT_TRUE(c.get({"a", "u5"}));
  c.put({"a", "u5"}, "e2", "small");  // a replacement counts its new body only
  EXPECT_EQ(c.bytes(), 3 * big.size() + 5);
  c.forget_account("a");
  EXPECT_EQ(c.bytes(), 0u);
}

Response with(Headers h) { return Response{200, std::move(h), "[]", std::nullopt}; }

TEST(ForgePaging, LinkHeaders) {
  EXPECT_EQ(link_next(with({{"link", R"(<https://h/a?page=2>; rel="next", <https://h/a?page=9>; rel="last")"}})),
            "https://h/a?page=2");
  EXPECT_EQ(link_next(with({{"link", "<https://h/b>; rel = next"}})), "https://h/b");
  EXPECT_EQ(link_next(with({{"link", "<https://h/b>; REL=next"}})), std::nullopt);
  EXPECT_EQ(link_next(with({{"link", "<https://h/b>"}})), std::nullopt);
  EXPECT_EQ(link_next(with({{"link", "<https://h/\xC3\xA9>; rel=next"}})), std::nullopt);
  EXPECT_EQ(link_next(with({})), std::nullopt);
}

TEST(ForgePaging, NextPageHeaders) {
  EXPECT_EQ(x_next_page(with({{"x-next-page", "3"}}), "https://h/a?per_page=100&page=2"),
            "https://h/a?per_page=100&page=3");
  EXPECT_EQ(x_next_page(with({{"x-next-page", "3"}}), "https://h/a?page=2&per_page=100"),
            "https://h/a?per_page=100&page=3");
  EXPECT_EQ(x_next_page(with({{"x-next-page", " 4 "}}), "https://h/a"), "https://h/a?page=4");
  EXPECT_EQ(x_next_page(with({{"x-next-page", "2"}}), "https://h/a?q=a+b%21#frag"), "https://h/a?q=a+b%21&page=2#frag");
  EXPECT_EQ(x_next_page(with({{"x-next-page", ""}}), "https://h/a?page=2"), std::nullopt);
  EXPECT_EQ(x_next_page(with({}), "https://h/a?page=2"), std::nullopt);
}

TEST(ForgeHttpText, Base64AndForms) {
  EXPECT_EQ(base64("user:tok"), "dXNlcjp0b2s=");
  EXPECT_EQ(form_encode({{"a b", "~!"}, {"x", ""}}), "a+b=%7E%21&x=");
}

}  // namespace
}  // namespace kivo::forge::http
