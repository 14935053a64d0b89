// Token table, "hello" and dispatch, called directly with the stand-in back end.
#include <set>

#include "control/server/dispatch.hpp"
#include "control/server/tokens.hpp"
#include "support.hpp"

namespace kivo::control::test {
namespace {

using protocol::CallerKind;

TEST(Tokens, CheckInsertRemove) {
  server::Tokens t;
  t.insert("aaaa", {"w1", {}, CallerKind::terminal});
  t.insert("bbbb", {{}, {}, CallerKind::external});
  EXPECT_EQ(t.check("aaaa")->window, "w1");
  // The near misses are a token of the same length with a different last character, a mere prefix
  // and the empty string. Only the full token matches.
  EXPECT_FALSE(t.check("aaab"));
  EXPECT_FALSE(t.check("aaa"));
  EXPECT_FALSE(t.check(""));
  t.insert("aaaa", {"w2", {}, CallerKind::terminal});  // replaces
  EXPECT_EQ(t.check("aaaa")->window, "w2");
  t.remove("zzzz");  // absent: nothing happens
  // Three inserts leave two entries, because the second "aaaa" took the place of the first.
  EXPECT_EQ(t.size(), 2u);
  // Drops entries by kind: the external "bbbb" goes, while the terminal's "aaaa" stays until
  // clear.
  t.remove_kind(CallerKind::external);
  EXPECT_FALSE(t.check("bbbb"));
  EXPECT_EQ(t.size(), 1u);
  t.clear();
  EXPECT_FALSE(t.check("aaaa"));
}

TEST(Hello, CallerFromGrantAndNames) {
  server::Tokens t;
  const std::string tok = "0123456789abcdef0123456789abcdef";
  t.insert(tok, {"main", {}, CallerKind::terminal});
  struct Case {
    json params;
    std::optional<protocol::Caller> caller;
    std::string error;
  };
  std::string upper = tok;
  // Positions 0 and 5 held the digits 0 and 5, so the result is another token of equal length that
  // the table does not hold.
  upper[5] = 'F';
  upper[0] = 'A';
  // White space around the token is trimmed. Version 0 passes and 2 is refused, so only clients
  // newer than this side are turned away. The row with a bad token and version 3 gets the version
  // message, which shows that the version is checked first. Client is cut to 80 characters and
  // role to 40, and a blank client counts as absent.
  const std::vector<Case> cases = {
      {{{"token", " " + tok + "\n"}}, protocol::Caller{CallerKind::terminal, "main", {}, {}, {}}, ""},
      {{{"token", upper}}, {}, "invalid kivo control token"},
      {{{"token", tok}, {"protocolVersion", 0}, {"client", std::string(100, 'c')}, {"role", std::string(50, 'r')}},
       protocol::Caller{CallerKind::terminal, "main", {}, std::string(80, 'c'), std::string(40, 'r')}, ""},
      {{{"token", tok}, {"client", "   "}, {"role", "\u00e9\u00e9"}},
       protocol::Caller{CallerKind::terminal, "main", {}, {}, "\u00e9\u00e9"}, ""},
      {{{"token", tok}, {"protocolVersion", 2}}, {}, "client speaks control protocol 2, this kivo speaks 1: update kivo"},
      {{{"token", "bad"}, {"protocolVersion", 3}}, {}, "client speaks control protocol 3, this kivo speaks 1: update kivo"},
      {{{"token", tok}, {"protocolVersion", -1}}, {}, "bad hello: invalid value: integer `-1`, expected u32"},
      {nullptr, {}, "bad hello: invalid type: null, expected struct Hello"},
  };
  for (const auto& tc : cases) {
    auto r = server::hello(tc.params, t);
    if (tc.caller) {
      ASSERT_TRUE(r) << tc.params.dump() << " " << r.error().message;
      EXPECT_EQ(*r, *tc.caller) << tc.params.dump();
    } else {
      ASSERT_FALSE(r) << tc.params.dump();
      EXPECT_EQ(r.error().message, tc.error);
      EXPECT_FALSE(r.error().data);
    }
  }
  // A client of 100 multi-byte characters keeps 80 of them.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\u00fc";
  auto r = server::hello(json{{"token", tok}, {"client", wide}}, t);
  // The limit counts characters, not bytes: 80 characters of two bytes each make 160. A cut at 80
  // bytes would keep only 40 of them.
  EXPECT_EQ(r->client->size(), 160u);
}

// Runs dispatch and answers what it completed with, if anything.
std::optional<protocol::RpcResult<json>> run(StubBackend& b, std::string_view method, const json& params,
                                             std::optional<std::string_view> dup = {}) {
  // Stays empty if the call has not completed by the time dispatch returns. The completion refers
  // to this local variable, so the helper suits only calls that finish before then.
  std::optional<protocol::RpcResult<json>> out;
  server::dispatch(b, protocol::Caller{CallerKind::external, {}, {}, "t", {}}, method, params, server::Cancel{},
                   [&](protocol::RpcResult<json> r) { out = std::move(r); }, dup);
  return out;
}

TEST(Dispatch, ListParams) {
  StubBackend b;
  // Members other than "prefix" and "window" are ignored, whatever they hold.
  for (const auto& p : {json(nullptr), json::object(), json{{"prefix", "a"}, {"extra", true}},
                        json{{"prefix", "browser."}, {"tools", true}}, json{{"window", "w2"}, {"tools", "yes"}}}) {
    auto r = run(b, "actions.list", p);
    ASSERT_TRUE(r && *r) << p.dump();
  }
  auto lists = b.lists();
  // One entry for each accepted request, in the order sent, which the index checks below rely on.
  ASSERT_EQ(lists.size(), 5u);
  // Null parameters and an empty object mean the same: no filter at all.
  EXPECT_EQ(lists[0], protocol::ListParams{});
  EXPECT_EQ(lists[1], protocol::ListParams{});
  EXPECT_EQ(lists[2], (protocol::ListParams{"a", std::nullopt}));
  EXPECT_EQ(lists[3], (protocol::ListParams{"browser.", std::nullopt}));
  EXPECT_EQ(lists[4], (protocol::ListParams{std::nullopt, "w2"}));
  auto bad = run(b, "actions.list", json{{"prefix", 5}});
  EXPECT_EQ(bad->error(), protocol::RpcError::invalid_params("invalid type: integer `5`, expected a string"));
  // A parsed JSON object cannot hold the same member twice, so the name of a repeated member
  // travels beside the parameters. The value "b" is valid here, and the request still fails.
  auto dup = run(b, "actions.list", json{{"prefix", "b"}}, "prefix");
  EXPECT_EQ(dup->error().message, "duplicate field `prefix`");
}

TEST(Dispatch, CallParamsChecksAndTimeouts) {
  struct Case {
    std::string method;
    std::string params;
    std::optional<std::string> error;  // the exact message, or a prefix ending in ": "
    std::int64_t timeout_ms = 0;
    json args = nullptr;
  };
  const std::vector<Case> cases = {
      {"actions.call", R"({"action":"echo"})", {}, 150000, json::object()},
      {"actions.call", R"({"action":"echo","args":null,"timeoutMs":5000})", {}, 5000, json::object()},
      {"actions.call", R"({"action":"echo","args":{"timeoutMs":600000}})", {}, 630000, {{"timeoutMs", 600000}}},
      {"actions.call", R"({"action":"x","args":[1,2]})", "`args` must be an object"},
      {"actions.call", R"({"action":"x","args":"text"})", "`args` must be an object"},
      {"actions.call", R"({"action":"   "})", "`action` is required"},
      {"actions.call", R"({"action":"\u3000"})", "`action` is required"},
      {"actions.call", R"({"args":{}})", "bad actions.call: missing field `action`"},
      {"actions.call", "null", "bad actions.call: "},
      {"actions.call", R"({"action":"x","timeoutMs":-5})", "bad actions.call: "},
      {"Actions.List", "{}", "Method not found: Actions.List"},
      {"actions.lists", "{}", "Method not found: actions.lists"},
      {"ping", "{}", "Method not found: ping"},
  };
  for (const auto& tc : cases) {
    // A new back end for each row, so the counts below concern one call only.
    StubBackend b;
    auto r = run(b, tc.method, json::parse(tc.params));
    ASSERT_TRUE(r) << tc.params;
    if (tc.error) {
      ASSERT_FALSE(*r) << tc.params;
      const auto& e = r->error();
      // Only "actions.call" begins with "actions.c", so the other failing rows must carry the code
      // for an unknown method.
      EXPECT_EQ(e.code, tc.method.starts_with("actions.c") ? protocol::kInvalidParams : protocol::kMethodNotFound);
      if (tc.error->ends_with(": "))
        EXPECT_TRUE(e.message.starts_with(*tc.error)) << e.message;
      else
        EXPECT_EQ(e.message, *tc.error);
      // A bad request is answered by dispatch itself and must not reach the back end.
      EXPECT_TRUE(b.calls().empty());
    } else {
      ASSERT_TRUE(*r) << tc.params << " " << r->error().message;
      auto calls = b.calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].timeout.count(), tc.timeout_ms) << tc.params;
      EXPECT_EQ(calls[0].args, tc.args) << tc.params;
    }
  }
  // The action id is passed on exactly as sent.
  StubBackend b;
  run(b, "actions.call", json{{"action", " x "}, {"args", json::object()}});
  // Trimming serves only the check for a blank id; the back end gets the spaces too.
  EXPECT_EQ(b.calls().at(0).action, " x ");
}

TEST(Dispatch, CancelledCallNeverCompletes) {
  StubBackend b;
  server::Cancel cancel;
  // Atomic, because a completion may arrive on another thread while the test sleeps.
  std::atomic<int> completions{0};
  server::dispatch(b, protocol::Caller{}, "actions.call", json{{"action", "slow"}, {"args", {{"ms", 100}}}}, cancel,
                   [&](protocol::RpcResult<json>) { ++completions; });
  cancel.cancel();
  // Waits until the back end has seen the cancellation, so the pause that follows starts from a
  // known state.
  EXPECT_TRUE(b.wait_cancelled(1));
  // Three times the 100 ms asked of the action, so a completion that slipped through would have
  // arrived by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(completions, 0);
  // A handler registered after the cancellation runs at once.
  bool ran = false;
  // Without this rule, work that registers its handler just after the cancellation would never
  // hear of it.
  cancel.on_cancel([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kivo::control::test
