// The wire vocabulary: envelopes, error reading, time-outs, callers, record readers, the
// strict JSON reader.
#include "control/protocol/protocol.hpp"
#include "platform/json/strict.hpp"
#include "control/protocol/text.hpp"
#include "support.hpp"

namespace kivo::control::test {
namespace {

using namespace protocol;
using kivo::json::duplicate_in;
using kivo::json::kMaxJsonDepth;
using kivo::json::parse_strict;

// Whole strings are compared, so key order, spacing and the absence of unset members are all
// pinned. An error without data has no "data" key at all, rather than a null one.
TEST(Protocol, EnvelopesAreCompactWithSortedKeys) {
  EXPECT_EQ(compact(ok("a-7", {{"x", 1}})), R"({"id":"a-7","jsonrpc":"2.0","result":{"x":1}})");
  EXPECT_EQ(compact(err(3, RpcError::make(-32601, "Method not found: foo"))),
            R"({"error":{"code":-32601,"message":"Method not found: foo"},"id":3,"jsonrpc":"2.0"})");
  EXPECT_EQ(compact(request(1, "ping", json::object())), R"({"id":1,"jsonrpc":"2.0","method":"ping","params":{}})");
  // A null id is still written out as "id":null, unlike missing error data, which is left out.
  EXPECT_EQ(compact(err(nullptr, RpcError{-32000, "m", json{{"k", true}}})),
            R"({"error":{"code":-32000,"data":{"k":true},"message":"m"},"id":null,"jsonrpc":"2.0"})");
  // Text that is not UTF-8 is replaced, never allowed to stop a reply.
  EXPECT_EQ(compact(json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

// The literals in the test above pin compact(), which then serves here as the reference: 6 ids,
// each with 6 results and 3 errors, give 54 lines that must match byte for byte.
TEST(Protocol, ReplyWriterWritesWhatTheEnvelopesWouldInOneBuffer) {
  const std::vector<json> ids = {1, "a-7", nullptr, json{{"x", json::array({1, 2})}}, -3, 1.5};
  // These values stress the writer: keys given out of order, characters that need escaping, a byte
  // that is not UTF-8, and 2^64-1, which does not fit a signed 64-bit integer.
  const std::vector<json> results = {json::object(), {{"b", 2}, {"a", "\u00e9\n\"q\""}}, json::array(), nullptr,
                                     json(std::string("a\xff")), 18446744073709551615ull};
  const std::vector<RpcError> errors = {RpcError::make(-32601, "Method not found: foo"),
                                        RpcError{-32000, "m", json{{"k", true}}},
                                        RpcError::make(-32001, std::string("bad \xc3"))};
  // The writer works on this string itself, so the string must outlive it. The loops append line
  // feeds behind the writer's back, and the next reply has to land after them.
  std::string out;
  ReplyWriter writer(out);
  std::string expected;
  for (const auto& id : ids) {
    for (const auto& r : results) {
      writer.ok(id, r);
      out += '\n';
      expected += compact(ok(id, r)) + '\n';
    }
    for (const auto& e : errors) {
      writer.err(id, e);
      out += '\n';
      expected += compact(err(id, e)) + '\n';
    }
  }
  EXPECT_EQ(out, expected);
  // The writer keeps writing at the end of its buffer whatever happened to the contents.
  std::string other = "kept";
  // The swap leaves 4 characters where 54 lines stood, so a length or pointer remembered from
  // earlier writes would be wrong here.
  out.swap(other);
  writer.ok(9, json::object());
  EXPECT_EQ(out, R"(kept{"id":9,"jsonrpc":"2.0","result":{}})");
  out.clear();
  writer.err(10, RpcError::make(-32700, "Parse error"));
  EXPECT_EQ(out, R"({"error":{"code":-32700,"message":"Parse error"},"id":10,"jsonrpc":"2.0"})");
}

// An "error" member decides the outcome even when it is null or stands beside a result. If it
// lacks an integer code or a message, its whole JSON text becomes the message under -32000, so the
// string boom arrives with its quotes.
TEST(Protocol, IntoResult) {
  struct Case {
    std::string reply;
    std::optional<json> result;
    std::optional<RpcError> error;
  };
  // A reply with neither member, or one that is not an object, such as 42, counts as success with
  // a null result. In the case with data, json{1} builds the array [1], not the number 1.
  const std::vector<Case> cases = {
      {R"({"error":{"code":-32004,"message":"m"},"result":5})", {}, RpcError::make(-32004, "m")},
      {R"({"error":"boom"})", {}, RpcError::make(-32000, "\"boom\"")},
      {R"({"error":null,"result":5})", {}, RpcError::make(-32000, "null")},
      {R"({"error":{"code":1.5,"message":"m"}})", {}, RpcError::make(-32000, R"({"code":1.5,"message":"m"})")},
      {R"({"error":{"message":"m"}})", {}, RpcError::make(-32000, R"({"message":"m"})")},
      {R"({"error":{"code":-1,"message":"m","data":[1],"other":2}})", {}, RpcError{-1, "m", json{1}}},
      {R"({"id":1,"result":{"a":[]}})", json{{"a", json::array()}}, {}},
      {R"({"id":1})", json(nullptr), {}},
      {"42", json(nullptr), {}},
  };
  for (const auto& tc : cases) {
    auto r = into_result(json::parse(tc.reply));
    if (tc.error) {
      ASSERT_FALSE(r) << tc.reply;
      EXPECT_EQ(r.error(), *tc.error) << tc.reply;
    } else {
      ASSERT_TRUE(r) << tc.reply;
      EXPECT_EQ(*r, *tc.result) << tc.reply;
    }
  }
  // Read directly, the same incomplete object names the field it lacks, where into_result puts the
  // object's text in the message.
  EXPECT_EQ(RpcError::from_json(json{{"message", "m"}}).error(), "missing field `code`");
  EXPECT_EQ(RpcError::from_json(json{{"code", 1}}).error(), "missing field `message`");
}

TEST(Protocol, CallTimeouts) {
  struct Case {
    std::optional<std::uint64_t> t;
    std::string args;
    std::int64_t ms;
  };
  // An explicit time-out ignores the arguments and is held to 1..900000. Otherwise timeoutMs loses
  // its fraction, gains 30000 and is held to 150000..900000: 125000.9 gives 155000, 5000 gives
  // 150000, 900000 stays 900000. Values that are not positive numbers count as absent. The largest
  // u64 must not wrap when 30000 is added: it would become 29999 and yield 150000 instead of
  // 900000.
  const std::vector<Case> cases = {
      {0, R"({"timeoutMs":600000})", 1},
      {5000, "{}", 5000},
      {2000000, "null", 900000},
      {{}, R"({"timeoutMs":5000})", 150000},
      {{}, R"({"timeoutMs":600000})", 630000},
      {{}, R"({"timeoutMs":900000})", 900000},
      {{}, R"({"timeoutMs":120000.9})", 150000},
      {{}, R"({"timeoutMs":125000.9})", 155000},
      {{}, R"({"timeoutMs":-1})", 150000},
      {{}, R"({"timeoutMs":0})", 150000},
      {{}, R"({"timeoutMs":"600000"})", 150000},
      {{}, "{}", 150000},
      {{}, "null", 150000},
      {{}, "[1]", 150000},
      {{}, R"({"timeoutMs":1e300})", 900000},
      {{}, R"({"timeoutMs":18446744073709551615})", 900000},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(call_timeout_for(tc.t, json::parse(tc.args)).count(), tc.ms) << tc.args;
}

// The label falls back in two places: "Agent" when no client name is set, and "(kivo terminal)"
// when a terminal caller has no window. The JSON form leaves unset members out.
TEST(Protocol, CallerLabelsAndJson) {
  Caller ext{CallerKind::external, {}, {}, "claude", {}};
  EXPECT_EQ(ext.label(), "claude (outside kivo)");
  Caller term{CallerKind::terminal, "main", {}, {}, {}};
  EXPECT_EQ(term.label(), "Agent (terminal main)");
  EXPECT_EQ(compact(term.to_json()), R"({"kind":"terminal","window":"main"})");
  Caller bare{CallerKind::terminal, {}, {}, "x", {}};
  EXPECT_EQ(bare.label(), "x (kivo terminal)");
  EXPECT_EQ(caller_kind_from_json("terminal").value(), CallerKind::terminal);
  // Null reads successfully as no kind, while an unknown name is a failure; callers have to tell
  // the two apart.
  EXPECT_EQ(caller_kind_from_json(nullptr).value(), std::nullopt);
  EXPECT_FALSE(caller_kind_from_json("admin"));
}

TEST(Protocol, RecordReadersRefuseWrongShapes) {
  struct Case {
    std::string params;
    std::string error;  // empty: readable
  };
  // A fraction is refused as a wrong type, a negative integer as a wrong value. Null is accepted
  // for window and timeoutMs, and an array passes as args, so this reader does not vouch for the
  // shape of args.
  const std::vector<Case> call_cases = {
      {R"({"args":{}})", "missing field `action`"},
      {R"({"action":"x","timeoutMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"action":"x","timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"action":5})", "invalid type: integer `5`, expected a string"},
      {R"({"action":"x","window":3})", "invalid type: integer `3`, expected a string"},
      {"null", "invalid type: null, expected struct CallParams"},
      {"[\"x\"]", "invalid type: sequence, expected struct CallParams"},
      {R"({"action":"x","args":[1],"window":null,"timeoutMs":null,"other":1})", ""},
  };
  for (const auto& tc : call_cases) {
    auto r = read_call_params(json::parse(tc.params));
    if (tc.error.empty())
      EXPECT_TRUE(r) << tc.params;
    else
      EXPECT_EQ(r.error(), tc.error) << tc.params;
  }
  // 4294967296 is 2^32, one more than a u32 can hold.
  EXPECT_EQ(read_hello(json{{"protocolVersion", 4294967296ull}}).error(),
            "invalid value: integer `4294967296`, expected u32");
  // A null token is refused, although a missing one reads as an empty string.
  EXPECT_EQ(read_hello(json{{"token", nullptr}}).error(), "invalid type: null, expected a string");
  EXPECT_EQ(read_hello(json::object()).value().token, "");
  // Parsed JSON keeps one value per key, so a repeat can't be seen in it; the second argument
  // passes in the name of the repeated field.
  EXPECT_EQ(read_hello(json{{"token", "t"}}, "token").error(), "duplicate field `token`");
  EXPECT_EQ(read_list_params(json{{"prefix", 5}}).error(), "invalid type: integer `5`, expected a string");
  // Only "prefix" and "window" are read; any other member, of any type, is ignored.
  for (const json& other : {json{{"tools", true}}, json{{"tools", "yes"}}, json{{"extra", json::array({1})}}}) {
    SCOPED_TRACE(other.dump());
    EXPECT_EQ(read_list_params(other).value(), ListParams{});
  }
  EXPECT_EQ(read_list_params(json{{"prefix", "a."}, {"window", "w2"}, {"tools", 1}}).value(),
            (ListParams{"a.", "w2"}));
  EXPECT_EQ(read_list_params(json{{"window", 3}}).error(), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(read_list_params(json::array()).error(), "invalid type: sequence, expected struct ListParams");
}

TEST(StrictJson, NotesDuplicatesAndRefusesDeepNesting) {
  auto parsed = parse_strict(R"({"a":1,"a":2,"p":{"k":1,"k":2,"deep":{"z":0,"z":1}}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->value["a"], 2);  // the last value wins, like the plain reader
  ASSERT_EQ(parsed->duplicates.size(), 3u);
  EXPECT_EQ(duplicate_in(*parsed, json::json_pointer(""))->key, "a");
  // The pointer names the object that holds the repeat, not the repeated key, and a nested repeat
  // is reported under its own object only.
  EXPECT_EQ(duplicate_in(*parsed, json::json_pointer("/p"))->key, "k");
  EXPECT_EQ(duplicate_in(*parsed, json::json_pointer("/p/deep"))->key, "z");
  // A path that is not in the document gives null, so the result must be checked before use.
  EXPECT_EQ(duplicate_in(*parsed, json::json_pointer("/q")), nullptr);

  auto arr = parse_strict(R"([{"a":1},{"b":1,"b":2}])");
  ASSERT_TRUE(arr);
  ASSERT_EQ(arr->duplicates.size(), 1u);
  EXPECT_EQ(arr->duplicates[0].object, json::json_pointer("/1"));

  // The limit is inclusive: exactly kMaxJsonDepth nested arrays pass, and one more is refused.
  EXPECT_TRUE(parse_strict(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
  EXPECT_FALSE(parse_strict(std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')));
  EXPECT_FALSE(parse_strict("{} x"));
  EXPECT_FALSE(parse_strict("\"\xff\""));  // not UTF-8
}

TEST(Text, TrimAndCutByCharacters) {
  EXPECT_EQ(trim_unicode(" \t\u00a0\u3000tok\u2028\n"), "tok");
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("\u200bx"), "\u200bx");  // zero-width space is not white space
  // The count is in characters, not bytes: each é takes two bytes, so the result is 4 bytes long,
  // where a cut at 2 bytes would keep a single é.
  EXPECT_EQ(first_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_TRUE(valid_utf8("caf\u00e9"));
  // An overlong form of "/", which UTF-8 forbids.
  EXPECT_FALSE(valid_utf8("\xc0\xaf"));
  // These bytes would encode the surrogate U+D800, which is not a valid character in UTF-8.
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));
}

}  // namespace
}  // namespace kivo::control::test
