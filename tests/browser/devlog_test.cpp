// The network log of a tab and the redaction of what it keeps.
#include <gtest/gtest.h>

#include "browser/devlog/devlog.hpp"
#include "platform/secret_words.hpp"

namespace kivo::browser::devlog {
namespace {

const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

TEST(Redaction, AddressesLoseTheirSecrets) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://u:pw@h.test/a?x=1&access_token=abc#code=9", "https://u:redacted@h.test/a?x=1&access_token=%28redacted%29#code=%28redacted%29"},
      {"http://h/api?token=abc", "http://h/api?token=%28redacted%29"},
      {"http://h/?a=1&&b&TOKEN=x=y", "http://h/?a=1&&b&TOKEN=%28redacted%29"},
      {"http://h/?api%5Fkey=1", "http://h/?api%5Fkey=%28redacted%29"},
      {"http://h/?keyword=1&codes=2&code=3", "http://h/?keyword=1&codes=2&code=%28redacted%29"},
      {"mailto:a@b:c", "mailto:a@b:c"},
      {"http://user@h/", "http://user@h/"},
      {"http://h/p:q@r", "http://h/p:q@r"},
      {"http://h/#section", "http://h/#section"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(redact_url(in), out) << in;
}

TEST(Redaction, BodiesLoseTheirSecretsWhateverTheirForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" {\"user\":\"a\", \"password\":\"x\", \"n\": {\"token\": 5, \"code\": 1}} ",
       R"j({"n":{"code":1,"token":"(redacted)"},"password":"(redacted)","user":"a"})j"},
      {"user=a&pass=b", "user=a&pass=%28redacted%29"},
      {"user=a&pass=b&", "user=a&pass=b&"},
      {"code=1&x=2", "code=1&x=2"},
      {"{not json", "{not json"},
      {R"j({"session":null,"auth":{"x":1},"list":[")j" + kJwt + R"j("]})j", R"j({"auth":{"x":1},"list":["(redacted)"],"session":null})j"},
      // A list under a secret name holds that secret's values: they are not logged as written.
      {R"j({"tokens":["plain1",2,["x"],{"id":1},null],"ids":["a"]})j",
       R"j({"ids":["a"],"tokens":["(redacted)","(redacted)",["(redacted)"],{"id":1},null]})j"},
      // Text the log cannot parse still loses its tokens.
      {"--b\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nBearer " + kJwt + "\r\n--b--",
       "--b\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nBearer (redacted)\r\n--b--"},
      {"{\"a\":1} trailing " + kJwt, "{\"a\":1} trailing (redacted)"},
      // Every Unicode white space around a body is trimmed, the next-line and ogham spaces too.
      {"\xC2\x85{\"pw\":\"hunter2\"}", R"j({"pw":"(redacted)"})j"},
      {"\xE1\x9A\x80{\"pw\":\"hunter2\"}\xE1\x9A\x80", R"j({"pw":"(redacted)"})j"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_body(in), out) << in;
  EXPECT_TRUE(secret_words::signed_token("aaaaaaaaaa.bbbbbbbbbb.cccccccccccccccc"));
  EXPECT_FALSE(secret_words::signed_token("aaaaaaaaaa.bbbbbbbbbb.ccccccccccccccc"));
  EXPECT_TRUE(secret_words::signed_token("Bearer " + kJwt));
  // The same tests mask the activity log's words: known API tokens too.
  EXPECT_EQ(secret_words::mask_tokens("auth=" + kJwt + ". key ghp_abcdefgh"), "auth=(redacted). key (redacted)");
}

// A JSON body comes back compact with every object's members in ascending byte order of their
// names, whatever order the page wrote them in; so does JSON held in a text member, at any
// depth, even when nothing in it was secret.
TEST(Redaction, BodiesComeBackWithTheirMembersInAscendingOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"j({"user":"bob","password":"hunter2"})j", R"j({"password":"(redacted)","user":"bob"})j"},
      {R"j({"z":1,"a":2,"m":{"y":true,"b":null}})j", R"j({"a":2,"m":{"b":null,"y":true},"z":1})j"},
      {R"j([{"zeta":1,"token":"t","alpha":2},{"b":1,"a":2}])j", R"j([{"alpha":2,"token":"(redacted)","zeta":1},{"a":2,"b":1}])j"},
      // Byte order: capitals before small letters, a name before the longer names it begins.
      {R"j({"b":1,"B":2,"ab":3,"a":4,"_":5})j", R"j({"B":2,"_":5,"a":4,"ab":3,"b":1})j"},
      {R"j({"wrapped":"{\"z\":1,\"secret\":\"s\",\"a\":2}","first":0})j",
       R"j({"first":0,"wrapped":"{\"a\":2,\"secret\":\"(redacted)\",\"z\":1}"})j"},
      {R"j({"outer":"{\"y\":\"[{\\\"k\\\":1,\\\"c\\\":2}]\",\"x\":0}"})j",
       R"j({"outer":"{\"x\":0,\"y\":\"[{\\\"c\\\":2,\\\"k\\\":1}]\"}"})j"},
      // A name given twice keeps its later value, in its sorted place.
      {R"j({"m":1,"a":2,"m":3})j", R"j({"a":2,"m":3})j"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_body(in), out) << in;
}

TEST(Redaction, HeadersAreCleanedAndCut) {
  nlohmann::json h = {{"Set-Cookie", "a=b"}, {"X-Csrf-Token", "t"}, {"Accept", "text/html"}, {"N", 5}};
  auto out = clean_headers(h);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (nlohmann::json{{"set-cookie", "(redacted)"}, {"x-csrf-token", "(redacted)"}, {"accept", "text/html"}, {"n", "5"}}));
  nlohmann::json many = nlohmann::json::object();
  for (int i = 0; i < 61; ++i) many["h" + std::to_string(100 + i)] = "v";
  EXPECT_EQ(clean_headers(many)->size(), 60u);
  EXPECT_FALSE(clean_headers(std::nullopt));
  EXPECT_EQ(cap(std::string(2000, 'a'), 2000).size(), 2000u);
  EXPECT_EQ(cap(std::string(2001, 'a'), 2000), std::string(2000, 'a') + "…");
  EXPECT_EQ(cap("äöü", 2), "äö…");
}

nlohmann::json net(const char* rid, const char* phase, nlohmann::json more = nlohmann::json::object()) {
  more["rid"] = rid;
  more["phase"] = phase;
  return more;
}

TEST(NetworkLog, StartsAndEndsMergeIntoOneEntry) {
  NetLog log;
  log.record(net("d1-1", "start", {{"kind", "fetch"}, {"method", "post"}, {"url", "http://h/api?token=abc"}, {"started", 1000},
                                   {"reqBody", "{\"password\":\"x\"}"}}),
             5000);
  EXPECT_EQ(log.pending(1000 + 29999), 1u);
  EXPECT_EQ(log.pending(1000 + 30000), 0u);
  log.record(net("d1-1", "end", {{"status", 200}, {"statusText", ""}, {"ms", 12.5}, {"size", 3}, {"resBody", "{}"}}), 6000);
  ASSERT_EQ(log.entries.size(), 1u);
  const auto& e = log.entries.front();
  EXPECT_EQ(e.state, "done");
  EXPECT_EQ(e.method, "POST");
  EXPECT_EQ(e.url, "http://h/api?token=%28redacted%29");
  EXPECT_EQ(*e.req_body, R"j({"password":"(redacted)"})j");
  EXPECT_FALSE(e.status_text);
  EXPECT_EQ(summary(e), (nlohmann::json{{"id", 1}, {"kind", "fetch"}, {"method", "POST"}, {"url", "http://h/api?token=%28redacted%29"},
                                        {"state", "done"}, {"started", 1000}, {"status", 200}, {"ms", 12.5}, {"size", 3}, {"bodies", true}}));
  // A second end finds no pending entry and carries no address: dropped.
  log.record(net("d1-1", "end", {{"status", 500}}), 7000);
  EXPECT_EQ(log.entries.size(), 1u);
  auto* taken = log.take_finished(0, "/API");
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->id, 1u);
  EXPECT_EQ(log.take_finished(0, "/api"), nullptr);
  // Addresses compare by the full Unicode lower case, beyond the letters of the short table.
  log.record(net("d1-2", "res", {{"kind", "img"}, {"url", "http://h/\u0100\u0531.png"}}), 8000);
  NetQuery q;
  q.url = "\u0101\u0561";
  ASSERT_EQ(log.query(q).size(), 1u);
  auto* unicode = log.take_finished(0, "\u0101\u0561");
  ASSERT_NE(unicode, nullptr);
  EXPECT_EQ(unicode->id, 2u);
  // A method past 16 characters is cut with the cut mark, its letters raised.
  log.record(net("d1-2", "start", {{"kind", "fetch"}, {"method", "abcdefghijklmnopqrst"}, {"url", "http://h/m"}, {"started", 1000}}), 5000);
  EXPECT_EQ(log.entries.back().method, "ABCDEFGHIJKLMNOP…");
}

TEST(NetworkLog, StatesKindsAndQueries) {
  NetLog log;
  log.record(net("d1-1", "start", {{"kind", "xhr"}, {"url", "http://h/a"}}), 100);
  log.record(net("d1-1", "end", {{"status", 0}, {"error", "network error"}, {"left", true}}), 100);
  EXPECT_EQ(log.entries.back().state, "canceled");
  EXPECT_EQ(*log.entries.back().error, "the page navigated away before it finished");
  log.record(net("d1-2", "start", {{"kind", "fetch"}, {"url", "http://h/b"}}), 100);
  log.record(net("d1-2", "end", {{"status", 404}}), 100);
  EXPECT_EQ(log.entries.back().state, "done");
  log.record(net("d1-r1", "res", {{"kind", "link"}, {"url", "http://h/s.CSS?v=1"}, {"status", 404}}), 100);
  EXPECT_EQ(log.entries.back().kind, "css");
  EXPECT_EQ(log.entries.back().state, "failed");
  log.record(net("d1-r2", "res", {{"kind", "xmlhttprequest"}, {"url", "http://h/c"}}), 100);
  EXPECT_EQ(log.entries.back().kind, "xhr");
  log.record(net("d1-r3", "res", {{"kind", "Script"}, {"url", "http://h/d"}}), 100);
  EXPECT_EQ(log.entries.back().kind, "other");
  log.record(net("d1-r4", "res", {}), 100);  // no address: no entry, no id
  EXPECT_EQ(log.last_id, 5u);
  // A pending request of an older document is canceled by the next document's first record.
  log.record(net("d1-9", "start", {{"kind", "fetch"}, {"url", "http://h/slow"}}), 100);
  log.record(net("d2-1", "start", {{"kind", "fetch"}, {"url", "http://h/new"}}), 100);
  EXPECT_EQ(log.get(6)->state, "canceled");
  EXPECT_EQ(log.get(7)->state, "pending");
  auto ids = [&](NetQuery q) {
    std::vector<std::uint64_t> out;
    for (auto* e : log.query(q)) out.push_back(e->id);
    return out;
  };
  EXPECT_EQ(ids({.status = "4xx"}), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(ids({.status = " +404 "}), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(ids({.status = "error"}), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(ids({.status = "-1"}), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(ids({.status = "000404"}), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(ids({.status = "65536"}), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(ids({.status = "0"}), (std::vector<std::uint64_t>{1, 4, 5, 6, 7}));
  EXPECT_EQ(ids({.status = "+"}), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(ids({.kind = "api, css"}), (std::vector<std::uint64_t>{1, 2, 3, 4, 6, 7}));
  // Pieces and expressions are trimmed of any white space, line breaks and form feeds too.
  EXPECT_EQ(ids({.kind = "api,\n\fcss\v"}), (std::vector<std::uint64_t>{1, 2, 3, 4, 6, 7}));
  EXPECT_EQ(ids({.status = "\f0\v"}), (std::vector<std::uint64_t>{1, 4, 5, 6, 7}));
  EXPECT_EQ(ids({.kind = "API"}), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(ids({.limit = 0}), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(ids({.since = 5, .url = "SLOW"}), (std::vector<std::uint64_t>{6}));
  for (int i = 0; i < 500; ++i) log.record(net("d2-x", "res", {{"url", "http://h/n"}}), 100);
  EXPECT_EQ(log.entries.size(), 500u);
  EXPECT_EQ(log.dropped, 7u);
  log.clear();
  log.record(net("d2-y", "res", {{"url", "http://h/z"}}), 100);
  EXPECT_EQ(log.entries.front().id, 508u);
}

// An end without a status whose page left first is canceled; "left" null, like absent or
// false, says nothing of the kind, and the end is a plain failure.
TEST(NetworkLog, AnEndCountsAsLeftOnlyWhenItSaysTrue) {
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {{{"left", true}}, "canceled"},
      {{{"left", false}}, "failed"},
      {{{"left", nullptr}}, "failed"},
      {nlohmann::json::object(), "failed"},
  };
  for (const auto& [left, state] : cases) {
    NetLog log;
    log.record(net("d1-1", "start", {{"kind", "fetch"}, {"url", "http://h/a"}}), 100);
    auto end = left;
    end["error"] = "network error";
    log.record(net("d1-1", "end", end), 200);
    ASSERT_EQ(log.entries.size(), 1u) << left.dump();
    EXPECT_EQ(log.entries.front().state, state) << left.dump();
    EXPECT_EQ(*log.entries.front().error, state == "canceled" ? "the page navigated away before it finished" : "network error")
        << left.dump();
  }
}

TEST(NetworkLog, AMessageWithAWrongMemberIsNotRecordedAtAll) {
  const std::vector<nlohmann::json> bad = {
      {{"phase", "res"}, {"url", "http://h/a"}},                         // no rid
      {{"rid", "d1-1"}, {"url", "http://h/a"}},                          // no phase
      net("d1-1", "res", {{"url", "http://h/a"}, {"status", 70000}}),   // status beyond 65,535
      net("d1-1", "res", {{"url", "http://h/a"}, {"status", -1}}),
      net("d1-1", "res", {{"url", "http://h/a"}, {"status", 200.5}}),
      net("d1-1", "res", {{"url", "http://h/a"}, {"status", "200"}}),
      net("d1-1", "res", {{"url", "http://h/a"}, {"reqHeaders", "a: b"}}),  // text where an object is expected
      net("d1-1", "res", {{"url", "http://h/a"}, {"ms", "12"}}),
      net("d1-1", "res", {{"url", 7}}),
      net("d1-1", "res", {{"url", "http://h/a"}, {"left", 1}}),
      {{"rid", 1}, {"phase", "res"}, {"url", "http://h/a"}},
  };
  for (const auto& m : bad) {
    NetLog log;
    log.record(m, 100);
    EXPECT_TRUE(log.entries.empty()) << m.dump();
    EXPECT_EQ(log.last_id, 0u) << m.dump();
  }
  // Null means "not given", and members the log does not know are ignored.
  NetLog log;
  log.record(net("d1-1", "res", {{"url", "http://h/a"}, {"status", nullptr}, {"mime", nullptr}, {"type", "net"}, {"seq", 4}}), 100);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_FALSE(log.entries.front().status);
  // A pending entry keeps waiting when its end is unreadable.
  log.record(net("d1-2", "start", {{"kind", "fetch"}, {"url", "http://h/b"}}), 100);
  log.record(net("d1-2", "end", {{"status", 65536}}), 100);
  EXPECT_EQ(log.entries.back().state, "pending");
}

TEST(NetworkLog, AddressFiltersIgnoreCaseBeyondAscii) {
  NetLog log;
  log.record(net("d1-1", "res", {{"url", "http://h/Ärger/ΣΟΦΙΑ"}}), 100);
  log.record(net("d1-2", "res", {{"url", "http://h/other"}}), 100);
  EXPECT_EQ(log.query({.url = "ärger/σοφια"}).size(), 1u);
  auto* e = log.take_finished(0, "ÄRGER");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id, 1u);
}

}  // namespace
}  // namespace kivo::browser::devlog
