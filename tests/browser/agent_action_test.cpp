// Browser agent action objects: how each decodes into its typed action, the exact refusal an
// agent reads for each fault, and the five questions the dispatcher asks a decoded action.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "browser/agent/action.hpp"
#include "browser/agent/input_steps.hpp"

namespace kivo::browser::agent {
namespace {

using A = Action;

// A row does not say which outcome it wants. If an action is refused where its name was expected,
// the refusal text is compared with the name and fails, and the other way round. The two pointers
// own nothing, so their text must live until `run_table` returns.
struct Row {
  // Has to be well-formed JSON, since the tables are about decoding an object and not about
  // parsing text.
  const char* input;     // the action object as JSON text
  const char* expected;  // the refusal, or the action's name when it decodes
  // Runs only when the action decodes, to look at its typed fields. Left empty, the row checks the
  // name alone; on a row that expects a refusal it would not be called.
  std::function<void(const Action&)> check = {};
};

// Uses expectations, not assertions, so one bad row is reported and the rows after it still run.
void run_table(const char* group, std::initializer_list<Row> rows) {
  for (const auto& row : rows) {
    // Names the group and the input in each failure below, including those raised inside a row's
    // `check`, which would otherwise show only the line of the lambda.
    SCOPED_TRACE(std::string(group) + ": " + row.input);
    auto decoded = Action::deserialize(Json::parse(row.input));
    // There is no action to inspect after a refusal, so the row ends here. Reading `decoded`
    // further down depends on this `continue`.
    if (!decoded) {
      EXPECT_EQ(decoded.error(), row.expected);
      continue;
    }
    // A row meant to be refused but accepted by mistake fails here, because the action's name is
    // not the refusal text.
    EXPECT_EQ(decoded->name(), row.expected);
    if (row.check) row.check(*decoded);
  }
}

// The names stand in the order of their index: `tabs` is 0, `findInPage` 12 and `blockingSite` 74.
// An action added in the middle therefore changes this text and also the fixed numbers in the
// `NamesAndNumbers` test.
const std::string kAllNames =
    "one of `tabs`, `memory`, `profiles`, `open`, `close`, `select`, `navigate`, `back`, `forward`, `reload`, `stop`, "
    "`find`, `findInPage`, `viewport`, `snapshot`, `click`, `hover`, `type`, `press`, `selectOption`, `fill`, `check`, "
    "`scroll`, `drag`, `upload`, `drop`, `wait`, `eval`, `inspect`, `read`, `state`, `frames`, `handoff`, `screenshot`, "
    "`console`, `perf`, `storage`, `cookies`, `storageState`, `har`, `pdf`, `route`, `unroute`, `accessibility`, "
    "`audit`, `emulate`, `savePage`, `source`, `network`, `downloads`, `downloadKeep`, `downloadCancel`, "
    "`downloadResume`, `downloadsClear`, `downloadWait`, `clearData`, `profileAdd`, `profileUpdate`, `profileRemove`, "
    "`sitePermissions`, `sitePermissionsReset`, `links`, `openLink`, `recentLinks`, `release`, `sleep`, `wake`, "
    "`keepAwake`, `dialog`, `history`, `historyDelete`, `duplicate`, `mute`, `blocking`, `blockingSite`";

// The rows follow the order of the checks: first that the value is an object, then that `action`
// is there, then that it is a string, then that the name is known, and only then the arguments. So
// `{"url":5}` is refused for the missing `action` and not for the type of `url`.
TEST(AgentAction, Envelope) {
  // Held in a local because the row keeps only the pointer from `c_str()`.
  const std::string unknown_tabs = "unknown variant `Tabs`, expected " + kAllNames;
  // A trailing space makes an unknown name: names are neither trimmed nor case-folded before they
  // are compared.
  const std::string unknown_space = "unknown variant `tabs `, expected " + kAllNames;
  // The text for `nope` is a temporary, and its pointer stays good because temporaries last until
  // the whole call expression ends. Moving these rows into a variable first would leave that
  // pointer dangling. Keys an action does not know, such as `action2`, are passed over, and `URL`
  // is not `url`, so the required field counts as missing. With `tab` 1 and `url` 2 both wrong,
  // the refusal names `1`, because `tab` sorts before `url`.
  run_table("envelope",
            {
                {"null", "invalid type: null, expected internally tagged enum Action"},
                {"true", "invalid type: boolean `true`, expected internally tagged enum Action"},
                {"5", "invalid type: integer `5`, expected internally tagged enum Action"},
                {R"("tabs")", R"(invalid type: string "tabs", expected internally tagged enum Action)"},
                {R"([{"action":"tabs"}])", "invalid type: sequence, expected internally tagged enum Action"},
                {"{}", "missing field `action`"},
                {R"({"url":5})", "missing field `action`"},
                {R"({"action":null})", "invalid type: null, expected variant identifier"},
                {R"({"action":5})", "invalid type: integer `5`, expected variant identifier"},
                {R"({"action":true})", "invalid type: boolean `true`, expected variant identifier"},
                {R"({"action":[]})", "invalid type: sequence, expected variant identifier"},
                {R"({"action":{}})", "invalid type: map, expected variant identifier"},
                {R"({"action":"Tabs"})", unknown_tabs.c_str()},
                {R"({"action":"tabs "})", unknown_space.c_str()},
                // A bad name is reported before anything about the arguments.
                {R"({"action":"nope","tab":1})", ("unknown variant `nope`, expected " + kAllNames).c_str()},
                {R"({"action":"tabs","tab":"t1","x":[1,{}],"url":null})", "tabs"},
                {R"({"action":"navigate","url":"http://a/","action2":7})", "navigate"},
                {R"({"action":"navigate","URL":"http://a/"})", "missing field `url`"},
                {R"({"action":"navigate","url":5})", "invalid type: integer `5`, expected a string"},
                {R"({"action":"navigate","url":null})", "invalid type: null, expected a string"},
                // Entries are read in ascending key order, then missing fields in declaration order.
                {R"({"url":2,"tab":1,"action":"navigate"})", "invalid type: integer `1`, expected a string"},
                {R"({"action":"navigate","tab":1})", "invalid type: integer `1`, expected a string"},
                {R"({"action":"select"})", "select", [](const A& a) { EXPECT_FALSE(a.get<A::Select>()->tab); }},
                {R"({"action":"select","tab":null})", "select", [](const A& a) { EXPECT_FALSE(a.get<A::Select>()->tab); }},
            });
}

// Every type word's readings, shown on fields that have it.
TEST(AgentAction, TypeWords) {
  // "invalid type" means the wrong kind of JSON value, "invalid value" an integer outside the
  // field's range. A number written with a point or an exponent is a floating point value even
  // when it is whole, so `2.0` and `1e3` are refused for integer fields, and the second is echoed
  // as `1000.0`. Fields of type f64 take integers as well. For an optional field null reads as not
  // given. The limits are tested at the edge: 4294967295 fits a u32 and 4294967296 does not, while
  // a usize field takes the latter.
  run_table("types",
            {
                {R"({"action":"click","clickCount":255})", "click",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Click>()->click_count, 255); }},
                {R"({"action":"click","clickCount":300})", "invalid value: integer `300`, expected u8"},
                {R"({"action":"click","clickCount":-1})", "invalid value: integer `-1`, expected u8"},
                {R"({"action":"click","clickCount":1.5})", "invalid type: floating point `1.5`, expected u8"},
                {R"({"action":"click","clickCount":2.0})", "invalid type: floating point `2.0`, expected u8"},
                {R"({"action":"click","clickCount":"5"})", R"(invalid type: string "5", expected u8)"},
                {R"({"action":"click","clickCount":null})", "click",
                 [](const A& a) { EXPECT_FALSE(a.get<A::Click>()->click_count); }},
                {R"({"action":"click","clickcount":9})", "click",
                 [](const A& a) { EXPECT_FALSE(a.get<A::Click>()->click_count); }},
                {R"({"action":"route","url":"*","status":70000})", "invalid value: integer `70000`, expected u16"},
                {R"({"action":"route","url":"*","status":700})", "route",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Route>()->status, 700); }},
                {R"({"action":"snapshot","maxChars":4294967295})", "snapshot",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Snapshot>()->max_chars, 4294967295u); }},
                {R"({"action":"snapshot","maxChars":4294967296})", "invalid value: integer `4294967296`, expected u32"},
                {R"({"action":"wait","timeoutMs":-5})", "invalid value: integer `-5`, expected u64"},
                {R"({"action":"wait","timeoutMs":18446744073709551615})", "wait",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Wait>()->timeout_ms, 18446744073709551615ull); }},
                {R"({"action":"wait","timeoutMs":1e3})", "invalid type: floating point `1000.0`, expected u64"},
                {R"({"action":"har","limit":-1})", "invalid value: integer `-1`, expected usize"},
                {R"({"action":"har","limit":4294967296})", "har",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Har>()->limit, 4294967296u); }},
                {R"({"action":"viewport","zoomPercent":150})", "viewport",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Viewport>()->zoom_percent, 150.0); }},
                {R"({"action":"scroll","dy":-3})", "scroll", [](const A& a) { EXPECT_EQ(*a.get<A::Scroll>()->dy, -3.0); }},
                {R"({"action":"viewport","zoomPercent":"150"})", R"(invalid type: string "150", expected f64)"},
                {R"({"action":"reload","hard":"true"})", R"(invalid type: string "true", expected a boolean)"},
                {R"({"action":"reload","hard":null})", "reload", [](const A& a) { EXPECT_FALSE(a.get<A::Reload>()->hard); }},
                {R"({"action":"audit","rules":["a",5]})", "invalid type: integer `5`, expected a string"},
                {R"({"action":"audit","rules":"a"})", R"(invalid type: string "a", expected a sequence)"},
                {R"({"action":"fill","fields":{}})", "invalid type: map, expected a sequence"},
                {R"({"action":"route","url":"*","headers":[]})", "invalid type: sequence, expected a map"},
                {R"({"action":"route","url":"*","headers":{"X":"1"}})", "route",
                 [](const A& a) { EXPECT_EQ(a.get<A::Route>()->headers->dump(), R"({"X":"1"})"); }},
                {R"({"action":"wait","target":[1,2]})", "wait",
                 [](const A& a) { EXPECT_EQ(a.get<A::Wait>()->target->dump(), "[1,2]"); }},
                {R"({"action":"wait","target":null})", "wait", [](const A& a) { EXPECT_FALSE(a.get<A::Wait>()->target); }},
                {R"({"action":"eval","expression":"a\"b\\c\nd"})", "eval",
                 [](const A& a) { EXPECT_EQ(a.get<A::Eval>()->expression, "a\"b\\c\nd"); }},
                {R"({"action":"eval","expression":7.25})", "invalid type: floating point `7.25`, expected a string"},
                {R"({"action":"eval","expression":"x","world":["page"]})", "invalid type: sequence, expected a string"},
            });
}

// Besides the simple tab actions, this covers the two nested values: the `session` of `open` and
// the `place` of `close`. Both can be written as an object or as a list, and each form has its own
// refusals.
TEST(AgentAction, TabAndNavigationActions) {
  // A session list starts with the kind, by name or by position: `[2,"w1"]` is a window, because
  // the kinds count `profile` 0, `project` 1, `window` 2. The object form takes only a name; an
  // integer such as 5 gets the index message. The lengths in the refusals count differently:
  // `["profile"]` reports 0, the elements after the kind, while `["profile","p","x"]` reports 3,
  // the kind included.
  run_table("tabs",
            {
                {R"({"action":"memory","tab":"t1"})", "memory"},
                {R"({"action":"profiles"})", "profiles"},
                {R"({"action":"open","session":{"kind":"clean"}})", "missing field `url`"},
                {R"({"action":"open","url":5})", "invalid type: integer `5`, expected a string"},
                {R"({"action":"open","url":"http://a/","session":null,"profile":null})", "open",
                 [](const A& a) {
                   // An explicit null for an optional argument must leave it empty, just as if the
                   // key were absent.
                   EXPECT_FALSE(a.get<A::Open>()->session);
                   EXPECT_FALSE(a.get<A::Open>()->profile);
                 }},
                {R"({"action":"open","url":"http://a/","session":{"kind":"clean","id":5},"profile":"work"})", "open",
                 [](const A& a) {
                   // The `clean` kind has no content of its own, so the integer under `id` is not
                   // looked at; for `app`, by contrast, a null `id` is refused.
                   EXPECT_EQ(*a.get<A::Open>()->session, SessionSpec::clean());
                   // `session` and `profile` may be given together. Decoding keeps both and does
                   // not choose between them.
                   EXPECT_EQ(*a.get<A::Open>()->profile, "work");
                 }},
                {R"({"action":"open","url":"u","session":{"kind":"profile","id":"p1"}})", "open",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Open>()->session, SessionSpec::profile("p1")); }},
                {R"({"action":"open","url":"u","session":["project","/src"]})", "open",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Open>()->session, SessionSpec::project("/src")); }},
                {R"({"action":"open","url":"u","session":[2,"w1"]})", "open",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Open>()->session, SessionSpec::window("w1")); }},
                {R"({"action":"open","url":"u","session":"clean"})",
                 R"(invalid type: string "clean", expected internally tagged enum SessionSpec)"},
                {R"({"action":"open","url":"u","session":{}})", "missing field `kind`"},
                {R"({"action":"open","url":"u","session":{"kind":true}})",
                 "invalid type: boolean `true`, expected variant identifier"},
                {R"({"action":"open","url":"u","session":{"kind":5}})",
                 "invalid value: integer `5`, expected variant index 0 <= i < 5"},
                {R"({"action":"open","url":"u","session":{"kind":"guest"}})",
                 "unknown variant `guest`, expected one of `profile`, `project`, `window`, `clean`, `app`"},
                {R"({"action":"open","url":"u","session":{"kind":"window"}})", "missing field `label`"},
                {R"({"action":"open","url":"u","session":{"kind":"app","id":null}})",
                 "invalid type: null, expected a string"},
                {R"({"action":"open","url":"u","session":["profile"]})",
                 "invalid length 0, expected struct variant SessionSpec::Profile with 1 element"},
                {R"({"action":"open","url":"u","session":["profile","p","x"]})",
                 "invalid length 3, expected 2 elements in sequence"},
                {R"({"action":"open","url":"u","session":["clean","x"]})", "invalid length 2, expected 1 element in sequence"},
                {R"({"action":"close"})", "close",
                 [](const A& a) {
                   // Both fields are optional, so `close` with no arguments decodes and it is left
                   // to the caller to pick what to close.
                   EXPECT_FALSE(a.get<A::Close>()->tab);
                   EXPECT_FALSE(a.get<A::Close>()->place);
                 }},
                {R"({"action":"close","place":"left"})", R"(invalid type: string "left", expected struct Closing)"},
                {R"({"action":"close","place":{"view":"v1","index":3,"group":null,"closedBy":"agent","other":1}})",
                 "close",
                 [](const A& a) {
                   // Copied out of the optional, so the comparison below covers the whole struct
                   // at once.
                   auto p = *a.get<A::Close>()->place;
                   // In field order: pinned, view, index, group, closed by. The absent `pinned`
                   // becomes false and the null `group` becomes empty, while the unknown key
                   // `other` is dropped. An explicit null for `pinned` is refused in a later row,
                   // so absent and null are not the same for that field.
                   EXPECT_EQ(p, (Closing{false, "v1", 3u, std::nullopt, "agent"}));
                 }},
                {R"({"action":"close","place":[true,"v2"]})", "close",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Close>()->place, (Closing{true, "v2", {}, {}, {}})); }},
                {R"({"action":"close","place":{"pinned":null}})", "invalid type: null, expected a boolean"},
                {R"({"action":"close","place":{"index":-1}})", "invalid value: integer `-1`, expected u32"},
                {R"({"action":"close","place":[false,null,1,null,null,6]})",
                 "invalid length 6, expected 5 elements in sequence"},
                {R"({"action":"stop","url":"x"})", "stop"},
                {R"({"action":"back","tab":"t2"})", "back",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Back>()->tab, "t2"); }},
                {R"({"action":"forward"})", "forward"},
            });
}

// Shows mostly what decoding lets through. Whether a word or a number makes sense is not judged at
// this stage: a `world` of `elsewhere` and a zoom of 1000 percent both decode, and only a missing
// required field or a value of the wrong type is refused.
TEST(AgentAction, PageReadingAndWaitingActions) {
  // A required string may be empty but not left out: `findInPage` accepts `""` for `query` and
  // refuses its absence. Under several keys, such as `boxes` in `snapshot` or `limit` in `find`, a
  // value of an unexpected type does not stop the action from decoding. The target of `wait` keeps
  // whatever JSON it was given, be it an object, a string or a list, except that null reads as not
  // given.
  run_table("reading",
            {
                {R"({"action":"findInPage"})", "missing field `query`"},
                {R"({"action":"findInPage","query":""})", "findInPage",
                 [](const A& a) { EXPECT_EQ(a.get<A::FindInPage>()->query, ""); }},
                {R"({"action":"eval"})", "missing field `expression`"},
                {R"({"action":"handoff","tab":"t"})", "missing field `message`"},
                {R"({"action":"eval","expression":"1","world":"elsewhere"})", "eval",
                 [](const A& a) {
                   // A reference into the decoded action, which `run_table` keeps alive while the
                   // check runs.
                   auto& e = *a.get<A::Eval>();
                   EXPECT_FALSE(e.tab);
                   EXPECT_FALSE(e.frame);
                   // Kept word for word: an unfamiliar world is not replaced by a default.
                   EXPECT_EQ(*e.world, "elsewhere");
                 }},
                {R"({"action":"wait"})", "wait",
                 [](const A& a) {
                   auto& w = *a.get<A::Wait>();
                   // With only the name given, no condition may appear set. This matters because
                   // the classification further down depends on which of these fields were given.
                   EXPECT_FALSE(w.tab || w.selector || w.text || w.gone || w.url || w.network_idle || w.timeout_ms ||
                                w.target || w.state || w.stable || w.request || w.popup || w.dialog || w.download ||
                                w.frames);
                 }},
                {R"({"action":"wait","target":{"role":"button"}})", "wait",
                 [](const A& a) { EXPECT_TRUE(a.get<A::Wait>()->target->is_object()); }},
                {R"({"action":"wait","timeoutMs":2.5})", "invalid type: floating point `2.5`, expected u64"},
                {R"({"action":"snapshot","mode":"text","scope":"e1","viewportOnly":1,"boxes":"x"})", "snapshot",
                 [](const A& a) {
                   auto& s = *a.get<A::Snapshot>();
                   // None of the three was in the input, and the keys that were must not spill
                   // over into them.
                   EXPECT_FALSE(s.max_chars || s.diff || s.frames);
                 }},
                {R"({"action":"viewport","zoomPercent":1000})", "viewport"},
                {R"({"action":"inspect","ref":"f2e3","role":"button","name":"Go"})", "inspect",
                 [](const A& a) {
                   // `ref`, `role` and `name` can be given side by side; decoding keeps them all
                   // and settles no precedence.
                   auto& i = *a.get<A::Inspect>();
                   EXPECT_EQ(*i.ref, "f2e3");
                   EXPECT_EQ(*i.role, "button");
                   EXPECT_EQ(*i.name, "Go");
                 }},
                {R"({"action":"read","mode":"markdown"})", "read"},
                {R"({"action":"state"})", "state"},
                {R"({"action":"frames"})", "frames"},
                {R"({"action":"find","query":"Sign in","limit":"x","scope":3})", "find"},
                {R"({"action":"viewport","zoomPercent":150})", "viewport",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Viewport>()->zoom_percent, 150.0); }},
                {R"({"action":"snapshot","maxChars":4294967295})", "snapshot",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Snapshot>()->max_chars, 4294967295u); }},
                {R"({"action":"snapshot","maxChars":4294967296})", "invalid value: integer `4294967296`, expected u32"},
                {R"({"action":"wait","timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
                {R"({"action":"wait","stable":2.0})", "invalid type: floating point `2.0`, expected u64"},
                {R"({"action":"wait","timeoutMs":600000})", "wait",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Wait>()->timeout_ms, 600000u); }},
                {R"({"action":"wait","target":"Sign in"})", "wait",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Wait>()->target, "Sign in"); }},
                {R"({"action":"wait","target":[1,2]})", "wait",
                 [](const A& a) { EXPECT_EQ(a.get<A::Wait>()->target->dump(), "[1,2]"); }},
                {R"({"action":"wait","target":null})", "wait",
                 [](const A& a) { EXPECT_FALSE(a.get<A::Wait>()->target); }},
                {R"({"action":"eval","expression":"1"})", "eval",
                 [](const A& a) {
                   auto& e = *a.get<A::Eval>();
                   // With `expression` as the only argument, the other three stay empty; no tab,
                   // frame or world is filled in.
                   EXPECT_FALSE(e.tab || e.frame || e.world);
                 }},
            });
}

// Covers the input actions, where the typed fields are narrow and the free-form ones, such as
// `submit` and `at`, are stored as the JSON they came in.
TEST(AgentAction, PointerAndKeyboardActions) {
  // `value` and `values` are required, so null is refused for them, though an empty string or an
  // empty list is fine. `submit` may be a string, a number or a boolean, and the rows check that
  // each comes back unchanged. `press` decodes with neither `key` nor `keys`, so code that runs it
  // cannot rely on having one. `clickCount` is one byte wide: 256 is the first value past the end.
  // The misspelt `clickcount` is ignored, not refused, and leaves the count empty.
  run_table("pointer",
            {
                {R"({"action":"type","selector":"#q"})", "missing field `value`"},
                {R"({"action":"type","value":""})", "type"},
                {R"({"action":"type","value":42})", "invalid type: integer `42`, expected a string"},
                {R"({"action":"type","value":null})", "invalid type: null, expected a string"},
                {R"({"action":"type","value":"x","submit":"Meta+Enter","delayMs":18446744073709551615})", "type",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Type>()->submit, "Meta+Enter"); }},
                {R"({"action":"type","value":"x","submit":1})", "type",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Type>()->submit, 1); }},
                {R"({"action":"selectOption","values":"a"})", R"(invalid type: string "a", expected a sequence)"},
                {R"({"action":"selectOption","values":[]})", "selectOption"},
                {R"({"action":"selectOption","values":null})", "invalid type: null, expected a sequence"},
                {R"({"action":"selectOption"})", "missing field `values`"},
                {R"({"action":"click","clickCount":256})", "invalid value: integer `256`, expected u8"},
                {R"({"action":"click","clickCount":3,"double":true,"modifiers":["Shift"]})", "click",
                 [](const A& a) {
                   // Three arguments that bear on the same click are kept separately. `double`
                   // does not overwrite the count of 3.
                   auto& c = *a.get<A::Click>();
                   EXPECT_EQ(*c.click_count, 3);
                   // The JSON key is `double`, which is a keyword in C++, hence the longer member
                   // name.
                   EXPECT_TRUE(*c.double_click);
                   EXPECT_EQ(c.modifiers->at(0), "Shift");
                 }},
                {R"({"action":"click","at":{"x":120,"y":48}})", "click",
                 [](const A& a) { EXPECT_EQ(a.get<A::Click>()->at->dump(), R"({"x":120,"y":48})"); }},
                {R"({"action":"click","at":null})", "click", [](const A& a) { EXPECT_FALSE(a.get<A::Click>()->at); }},
                {R"({"action":"hover","ref":"e7","durationMs":800})", "hover",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Hover>()->ref, "e7"); }},
                {R"({"action":"press"})", "press",
                 [](const A& a) { EXPECT_FALSE(a.get<A::Press>()->key || a.get<A::Press>()->keys); }},
                {R"({"action":"press","key":"Enter","keys":["a","b"],"repeat":4294967295})", "press"},
                {R"({"action":"press","repeat":4294967296})", "invalid value: integer `4294967296`, expected u32"},
                {R"({"action":"click","clickcount":2})", "click",
                 [](const A& a) { EXPECT_FALSE(a.get<A::Click>()->click_count); }},
                {R"({"action":"type","value":"x","submit":true})", "type",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Type>()->submit, true); }},
                {R"({"action":"selectOption","values":["a"]})", "selectOption",
                 [](const A& a) { EXPECT_EQ(a.get<A::SelectOption>()->values.at(0), "a"); }},
            });
}

// Covers required arguments that are not plain strings: a boolean for `check`, lists for `fill`
// and `upload`, and a free JSON value for `drag`.
TEST(AgentAction, FormGestureAndFileActions) {
  // `checked` takes a real boolean only; neither 1 nor `"true"` is converted. The entries of
  // `fields` are not examined here, so a list of a string, a number and a null decodes with size
  // 3. For `steps`, 2.5 is refused as a type and -1 as a value, in keeping with the two kinds of
  // refusal for integers.
  run_table("forms",
            {
                {R"({"action":"check","ref":"e5"})", "missing field `checked`"},
                {R"({"action":"check","checked":"true"})", R"(invalid type: string "true", expected a boolean)"},
                {R"({"action":"check","checked":1})", "invalid type: integer `1`, expected a boolean"},
                {R"({"action":"check","checked":false,"text":5})", "check"},
                {R"({"action":"fill"})", "missing field `fields`"},
                {R"({"action":"fill","fields":null})", "invalid type: null, expected a sequence"},
                {R"({"action":"fill","fields":["a",1,null]})", "fill",
                 [](const A& a) { EXPECT_EQ(a.get<A::Fill>()->fields.size(), 3u); }},
                {R"({"action":"drag","to":{"ref":"e1"}})", "missing field `from`"},
                {R"({"action":"drag","from":null,"to":null})", "drag",
                 [](const A& a) {
                   // `from` is required but free-form, so null counts as given and is stored as a
                   // JSON null. The optional `to` beside it turns the same null into an empty
                   // field.
                   EXPECT_TRUE(a.get<A::Drag>()->from.is_null());
                   EXPECT_FALSE(a.get<A::Drag>()->to);
                 }},
                {R"({"action":"drag","from":"e1","steps":2.5})", "invalid type: floating point `2.5`, expected usize"},
                {R"({"action":"drag","from":"e1","steps":-1})", "invalid value: integer `-1`, expected usize"},
                {R"({"action":"drag","from":"e1","steps":null,"x":3})", "drag",
                 [](const A& a) {
                   // A null step count reads as not given, so the default is left to the code that
                   // performs the drag.
                   EXPECT_FALSE(a.get<A::Drag>()->steps);
                   // The integer 3 is accepted for a floating point coordinate.
                   EXPECT_EQ(*a.get<A::Drag>()->x, 3.0);
                 }},
                {R"({"action":"upload","ref":"e2"})", "missing field `files`"},
                {R"({"action":"upload","files":["/tmp/a"],"input":"native"})", "upload"},
                {R"({"action":"drop"})", "drop"},
                {R"({"action":"drop","input":5,"text":"Zone","data":"hello"})", "drop",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Drop>()->data, "hello"); }},
                {R"({"action":"scroll","dy":300,"to":"bottom","maxSteps":"x","until":null})", "scroll",
                 [](const A& a) {
                   // `dy` and `to` may be given together, and decoding does not pick one of them.
                   EXPECT_EQ(*a.get<A::Scroll>()->dy, 300.0);
                   EXPECT_FALSE(a.get<A::Scroll>()->until);
                 }},
            });
}

// Covers the actions that read from or write to the page's records, and the region of a
// screenshot, which like a session has an object form and a list form.
TEST(AgentAction, CaptureLogAndStorageActions) {
  // A region list needs exactly four numbers, and its two refusals differ in wording: three
  // elements report the struct that could not be filled, five report the length of the sequence.
  // In the object form the unknown `z` is ignored, and the capital `X` is unknown too, so `x` is
  // reported as missing. The limits differ in width between actions: 4294967296 is accepted for
  // `console` and refused for `storage`.
  run_table("capture",
            {
                {R"({"action":"storageState"})", "missing field `op`"},
                {R"({"action":"storageState","op":null})", "invalid type: null, expected a string"},
                {R"({"action":"storageState","op":"save","state":"x"})", "storageState"},
                {R"({"action":"storageState","op":"load","state":null})", "storageState",
                 [](const A& a) { EXPECT_FALSE(a.get<A::StorageState>()->state); }},
                {R"({"action":"screenshot","region":[10,20,300,200]})", "screenshot",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Screenshot>()->region, (Box4{10, 20, 300, 200})); }},
                {R"({"action":"screenshot","region":{"x":1,"y":2,"w":3}})", "missing field `h`"},
                {R"({"action":"screenshot","region":{"X":1,"y":2,"w":3,"h":4,"z":5}})", "missing field `x`"},
                {R"({"action":"screenshot","region":{"x":1.5,"y":2,"w":3,"h":4,"z":5}})", "screenshot"},
                {R"({"action":"screenshot","region":{"x":1,"y":"2","w":3,"h":4}})",
                 R"(invalid type: string "2", expected f64)"},
                {R"({"action":"screenshot","region":[1,2,3]})", "invalid length 3, expected struct Box4 with 4 elements"},
                {R"({"action":"screenshot","region":[1,2,3,4,5]})", "invalid length 5, expected 4 elements in sequence"},
                {R"({"action":"screenshot","region":"all"})", R"(invalid type: string "all", expected struct Box4)"},
                {R"({"action":"screenshot","region":null,"width":800})", "screenshot",
                 [](const A& a) {
                   // A null region must read as none. The classification counts a screenshot with
                   // a region as running page script, so the difference has consequences.
                   EXPECT_FALSE(a.get<A::Screenshot>()->region);
                   EXPECT_EQ(*a.get<A::Screenshot>()->width, 800.0);
                 }},
                {R"({"action":"cookies","maxAge":3600,"sameSite":"lax"})", "cookies",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Cookies>()->max_age, 3600.0); }},
                {R"({"action":"console","since":-1})", "invalid value: integer `-1`, expected u64"},
                {R"({"action":"console","since":0,"limit":4294967296})", "console"},
                {R"({"action":"storage","limit":4294967295})", "storage"},
                {R"({"action":"storage","limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
                {R"({"action":"perf","sampleMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
                {R"({"action":"pdf","paper":"A4","margin":1,"extra":{}})", "pdf"},
            });
}

// Covers arguments that look alike but differ in type from one action to the next.
TEST(AgentAction, RoutingAuditEmulationAndSourceActions) {
  // `id` is a u32 for `unroute`, where 4294967296 is refused, yet the same number under `id`
  // passes for `network`. The `status` of `network` is a string, so the integer 404 is refused,
  // whereas `route` takes its status as a u16. A scale factor of 0 decodes, so a range check has
  // to come later. `MaxChars` is not the key `maxChars` and is ignored.
  run_table("devtools",
            {
                {R"({"action":"unroute"})", "unroute",
                 [](const A& a) { EXPECT_FALSE(a.get<A::Unroute>()->tab || a.get<A::Unroute>()->id); }},
                {R"({"action":"unroute","id":4294967296})", "invalid value: integer `4294967296`, expected u32"},
                {R"({"action":"network","id":4294967296,"limit":0})", "network",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Network>()->limit, 0u); }},
                {R"({"action":"network","status":404})", "invalid type: integer `404`, expected a string"},
                {R"({"action":"route"})", "missing field `url`"},
                {R"({"action":"route","url":null})", "invalid type: null, expected a string"},
                {R"({"action":"audit","limit":-2})", "invalid value: integer `-2`, expected u32"},
                {R"({"action":"audit","tags":["wcag2a"],"incomplete":true})", "audit"},
                {R"({"action":"emulate","deviceScaleFactor":2})", "emulate",
                 [](const A& a) { EXPECT_EQ(*a.get<A::Emulate>()->device_scale_factor, 2.0); }},
                {R"({"action":"emulate","deviceScaleFactor":0})", "emulate"},
                {R"({"action":"source","MaxChars":5})", "source",
                 [](const A& a) { EXPECT_FALSE(a.get<A::Source>()->max_chars); }},
                {R"({"action":"accessibility","maxNodes":10,"all":true})", "accessibility"},
                {R"({"action":"savePage","format":"html"})", "savePage"},
            });
}

// Covers the actions that name a download, a profile or a session, most of which cannot work
// without that argument.
TEST(AgentAction, DownloadProfileAndSiteDataActions) {
  // Each of the first six actions refuses a bare name, since it would not say which download or
  // profile is meant. The list actions `downloads` and `downloadsClear` have no such need and
  // decode with a stray `id`. The session rules are the ones tested for `open`, but `clearData`
  // requires a session, so nothing is cleared on a guess. `blockingSite` needs `on`, with no
  // default and no conversion from the string `"false"`; plain `blocking` does not.
  run_table("downloads",
            {
                {R"({"action":"downloadKeep"})", "missing field `id`"},
                {R"({"action":"downloadCancel"})", "missing field `id`"},
                {R"({"action":"downloadResume"})", "missing field `id`"},
                {R"({"action":"downloadWait"})", "missing field `id`"},
                {R"({"action":"profileUpdate"})", "missing field `id`"},
                {R"({"action":"profileRemove"})", "missing field `id`"},
                {R"({"action":"downloadWait","id":"d1","timeoutMs":null})", "downloadWait",
                 [](const A& a) { EXPECT_FALSE(a.get<A::DownloadWait>()->timeout_ms); }},
                {R"({"action":"downloadWait","id":"d1","timeoutMs":900000})", "downloadWait",
                 [](const A& a) { EXPECT_EQ(*a.get<A::DownloadWait>()->timeout_ms, 900000u); }},
                {R"({"action":"downloadWait","id":"d1","timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
                {R"({"action":"downloads","id":"d1"})", "downloads"},
                {R"({"action":"downloadsClear","id":"d1"})", "downloadsClear"},
                {R"({"action":"clearData"})", "missing field `session`"},
                {R"({"action":"clearData","session":{"kind":"app","id":"mail"}})", "clearData",
                 [](const A& a) { EXPECT_EQ(a.get<A::ClearData>()->session, SessionSpec::app("mail")); }},
                {R"({"action":"profileAdd"})", "missing field `name`"},
                {R"({"action":"profileAdd","name":"Work","color":"blue"})", "profileAdd"},
                {R"({"action":"profileUpdate","id":"p","default":false})", "profileUpdate",
                 [](const A& a) { EXPECT_FALSE(*a.get<A::ProfileUpdate>()->make_default); }},
                {R"({"action":"sitePermissionsReset","session":{"kind":"clean"}})", "sitePermissionsReset",
                 [](const A& a) { EXPECT_FALSE(a.get<A::SitePermissionsReset>()->origin); }},
                {R"({"action":"sitePermissions","session":5})",
                 "invalid type: integer `5`, expected internally tagged enum SessionSpec"},
                {R"({"action":"blockingSite","site":"a.example"})", "missing field `on`"},
                {R"({"action":"blockingSite","on":null})", "invalid type: null, expected a boolean"},
                {R"({"action":"blockingSite","on":"false"})", R"(invalid type: string "false", expected a boolean)"},
                {R"({"action":"blockingSite","on":true})", "blockingSite"},
                {R"({"action":"blocking","tab":"t1"})", "blocking"},
            });
}

// Covers the remaining actions, many of which take no more than a tab.
TEST(AgentAction, LinkLifecycleDialogAndHistoryActions) {
  // `keepAwake` and `dialog` require their boolean, and null does not stand in for it. `openLink`
  // accepts any string for `target`, such as `anything`. In `history` the limit is a usize and may
  // be 0, and a fractional `from` is refused because that field is a u64. Even where `tab` is the
  // only argument its type is checked, as `sleep` shows.
  run_table("links",
            {
                {R"({"action":"keepAwake","tab":"t1"})", "missing field `on`"},
                {R"({"action":"keepAwake","on":null})", "invalid type: null, expected a boolean"},
                {R"({"action":"dialog"})", "missing field `accept`"},
                {R"({"action":"dialog","accept":null})", "invalid type: null, expected a boolean"},
                {R"({"action":"dialog","accept":true,"password":"pw","files":["/a"],"mute":true})", "dialog"},
                {R"({"action":"openLink"})", "missing field `url`"},
                {R"({"action":"openLink","url":null})", "invalid type: null, expected a string"},
                {R"({"action":"openLink","url":"http://a/","tab":7,"target":"anything"})", "openLink"},
                {R"({"action":"history"})", "history"},
                {R"({"action":"history","limit":-1})", "invalid value: integer `-1`, expected usize"},
                {R"({"action":"history","from":1.5})", "invalid type: floating point `1.5`, expected u64"},
                {R"({"action":"history","limit":0})", "history",
                 [](const A& a) { EXPECT_EQ(*a.get<A::History>()->limit, 0u); }},
                {R"({"action":"historyDelete","url":"a","urls":["b"]})", "historyDelete",
                 [](const A& a) {
                   // One address and a list of addresses can come together, and both are kept.
                   EXPECT_EQ(*a.get<A::HistoryDelete>()->url, "a");
                   EXPECT_EQ(a.get<A::HistoryDelete>()->urls->size(), 1u);
                 }},
                {R"({"action":"mute"})", "mute"},
                {R"({"action":"mute","audio":false})", "mute",
                 [](const A& a) {
                   // False means the caller asked for sound to be switched, while the empty
                   // `camera` means it was not mentioned. The two states must stay apart for
                   // `mute`.
                   EXPECT_FALSE(*a.get<A::Mute>()->audio);
                   EXPECT_FALSE(a.get<A::Mute>()->camera);
                 }},
                {R"({"action":"links"})", "links"},
                {R"({"action":"recentLinks","tab":"t"})", "recentLinks"},
                {R"({"action":"release","tab":"t"})", "release"},
                {R"({"action":"sleep","tab":5})", "invalid type: integer `5`, expected a string"},
                {R"({"action":"wake"})", "wake"},
                {R"({"action":"duplicate","tab":"t"})", "duplicate"},
            });
}

// Ties three things together for each index: its name, the table of keys that `decoded_keys`
// reports, and what the decoder really requires.
TEST(AgentAction, NamesAndNumbers) {
  EXPECT_EQ(Action::name_of(0), "tabs");
  EXPECT_EQ(Action::name_of(12), "findInPage");
  EXPECT_EQ(Action::name_of(74), "blockingSite");
  // An index just past the last action gives an empty name instead of reading beyond the table.
  EXPECT_EQ(Action::name_of(75), "");
  for (std::size_t i = 0; i < Action::kCount; ++i) {
    // Only the name is given, so success or refusal depends on the required arguments alone.
    auto decoded = Action::deserialize(Json{{"action", Action::name_of(i)}});
    // Name to index and index to name must undo each other, which also rules out two actions
    // sharing a name.
    EXPECT_EQ(*Action::index_of(Action::name_of(i)), i);
    // Every action but those with a required argument decodes from its name alone.
    bool needs = false;
    // One required key is enough to make the bare name fail.
    for (const auto& k : decoded_keys(i)) needs |= k.required;
    // Fails in both directions: when the key table marks a key as required that the decoder does
    // not need, and when the decoder needs one the table does not mark.
    EXPECT_EQ(decoded.has_value(), !needs) << Action::name_of(i);
    // The decoded value must hold the alternative its name stands for, not merely report the right
    // name.
    if (decoded) EXPECT_EQ(decoded->index(), i);
  }
  // The lookup by name is case-sensitive, like the decoder.
  EXPECT_FALSE(Action::index_of("Tabs"));
}

// Tests the record around an action: who asked, what was agreed to, and whether the person at the
// window did it. The action inside is carried as plain JSON and not decoded at this step.
TEST(AgentAction, AgentArgs) {
  // Turns a result into one string so that a single comparison covers the whole record: `ok`, the
  // actor, the action as JSON, then the agreed files and the user mark if there are any. A refusal
  // is returned as it is and cannot be mistaken for a success, which starts with `ok`.
  auto read = [](const char* text) {
    auto r = AgentArgs::read(Json::parse(text));
    if (!r) return r.error();
    // `actor()` answers `Agent` when `by` was absent or null, as the rows below show.
    std::string out = "ok " + r->actor() + " " + r->action.dump();
    // Each file adds a space and its path, so an empty list adds nothing and looks the same as no
    // list.
    for (const auto& f : r->agreed) out += " " + f;
    if (r->user) out += " (user)";
    return out;
  };
  // The unknown key `x` is ignored, and the action comes back unchanged.
  EXPECT_EQ(read(R"({"action":{"action":"tabs"},"by":"Claude","x":1})"), R"(ok Claude {"action":"tabs"})");
  // An action of 5 is accepted here; its own decoder is what would refuse it.
  EXPECT_EQ(read(R"({"action":5,"by":null})"), "ok Agent 5");
  EXPECT_EQ(read(R"({"action":{}})"), "ok Agent {}");
  // Of the two claimed keys only `action` is required.
  EXPECT_EQ(read(R"({"by":"Claude"})"), "missing field `action`");
  // Unlike the marks tested further down, `by` is checked: a wrong type refuses the whole record.
  EXPECT_EQ(read(R"({"action":{},"by":7})"), "invalid type: integer `7`, expected a string");
  // Only an object is the record: every other value, a list of its two fields included, is
  // refused by its type before anything in it is read.
  for (auto [text, refusal] : std::vector<std::pair<const char*, const char*>>{
           {R"([{"action":"tabs"},null])", "invalid type: sequence, expected struct AgentArgs"},
           {R"([{"action":"tabs"},"Claude"])", "invalid type: sequence, expected struct AgentArgs"},
           {R"([{"action":"tabs"}])", "invalid type: sequence, expected struct AgentArgs"},
           {R"([{"action":"tabs"},7])", "invalid type: sequence, expected struct AgentArgs"},
           {R"([])", "invalid type: sequence, expected struct AgentArgs"},
           {R"("tabs")", R"(invalid type: string "tabs", expected struct AgentArgs)"},
           {R"(7)", "invalid type: integer `7`, expected struct AgentArgs"},
           {R"(true)", "invalid type: boolean `true`, expected struct AgentArgs"},
           {R"(null)", "invalid type: null, expected struct AgentArgs"}})
    EXPECT_EQ(read(text), refusal) << text;
  // The files the user agreed to travel beside the action, never inside it.
  EXPECT_EQ(read(R"({"action":{"action":"upload"},"agreed":["/tmp/a.txt","/tmp/b.txt"]})"),
            R"(ok Agent {"action":"upload"} /tmp/a.txt /tmp/b.txt)");
  // Null reads as no files agreed to, and the record is still accepted.
  EXPECT_EQ(read(R"({"action":{},"agreed":null})"), "ok Agent {}");
  // The person at the window acting through the interface, told apart from an agent.
  EXPECT_EQ(read(R"({"action":{},"by":"You","user":true})"), "ok You {} (user)");
  // Null does not count as true, so the actor remains an agent.
  EXPECT_EQ(read(R"({"action":{},"user":null})"), "ok Agent {}");
  // Like every key but the two the reader claims, these marks refuse nothing: one of the wrong
  // type reads as not given, so nothing is agreed and nobody but an agent acts.
  for (const char* text : {R"({"action":{},"user":"yes"})", R"({"action":{},"user":1})", R"({"action":{},"user":false})",
                           R"({"action":{},"agreed":"/tmp/a.txt"})", R"({"action":{},"agreed":[1]})",
                           R"({"action":{},"agreed":["/tmp/a.txt",1]})", R"({"action":{},"agreed":{"f":"/tmp/a.txt"}})"})
    EXPECT_EQ(read(text), "ok Agent {}") << text;
}

// The five questions, as a table: tab named, find-bar search, pop-up, page script, drives.
TEST(AgentAction, Classification) {
  // Here each input must decode; what is tested is how the decoded action answers, not what it
  // refuses.
  struct Case {
    const char* input;
    // The tab the action reports, which may be none even when the input has a `tab` key: the
    // `history` and `blocking` rows pass `t1` and expect no tab.
    const char* tab;  // nullptr for none
    // In this order in each row: searches with the find bar, works in a pop-up, runs page script,
    // drives the page. The answers are independent enough that each is written out.
    bool finds, popup, script, drives;
  };
  // For several actions the answer depends on the arguments. `find` goes to the find bar when
  // `backwards` is given, even as false, or when the query is empty and there is no `role`. For
  // `wait`, giving `popup` matters and its value does not: true and false have the same answers.
  // Words are compared exactly, so `storage` with `List` counts as driving while `list` does not,
  // and `savePage` runs script for `html` but not for `HTML`. `emulate` with only `reload` neither
  // runs script nor drives.
  const Case cases[] = {
      {R"({"action":"find","query":"Sign in"})", nullptr, false, true, true, false},
      {R"({"action":"find","query":"Sign in","backwards":false})", nullptr, true, false, false, true},
      {R"({"action":"find","query":""})", nullptr, true, false, false, true},
      {R"({"action":"find","query":"","role":"button"})", nullptr, false, true, true, false},
      {R"({"action":"findInPage","query":"x","tab":"t1"})", "t1", true, false, false, true},
      {R"({"action":"wait","dialog":true})", nullptr, false, true, false, false},
      {R"({"action":"wait","selector":"#a"})", nullptr, false, true, true, false},
      {R"({"action":"wait","popup":true})", nullptr, false, false, false, false},
      {R"({"action":"wait","popup":false})", nullptr, false, false, false, false},
      {R"({"action":"storage","op":"set"})", nullptr, false, false, true, true},
      {R"({"action":"storage","op":"list"})", nullptr, false, false, true, false},
      {R"({"action":"storage","op":"List"})", nullptr, false, false, true, true},
      {R"({"action":"cookies","op":"get"})", nullptr, false, false, false, false},
      {R"({"action":"cookies","op":"set"})", nullptr, false, false, false, true},
      {R"({"action":"savePage","format":"html"})", nullptr, false, false, true, false},
      {R"({"action":"savePage","format":"HTML"})", nullptr, false, false, false, false},
      {R"({"action":"savePage","format":"mhtml"})", nullptr, false, false, false, false},
      {R"({"action":"savePage"})", nullptr, false, false, false, false},
      {R"({"action":"emulate","reload":true})", nullptr, false, false, false, false},
      {R"({"action":"emulate","reset":true})", nullptr, false, false, true, true},
      {R"({"action":"emulate","colorScheme":"dark"})", nullptr, false, false, true, true},
      {R"({"action":"viewport"})", nullptr, false, false, false, false},
      {R"({"action":"viewport","zoomPercent":100})", nullptr, false, false, false, true},
      {R"({"action":"perf","reload":true})", nullptr, false, false, true, true},
      {R"({"action":"perf"})", nullptr, false, false, true, false},
      {R"({"action":"screenshot"})", nullptr, false, false, false, false},
      {R"({"action":"screenshot","fullPage":true})", nullptr, false, false, true, false},
      {R"({"action":"screenshot","fullPage":false,"annotate":false})", nullptr, false, false, false, false},
      {R"({"action":"screenshot","region":[0,0,1,1]})", nullptr, false, false, true, false},
      {R"({"action":"navigate","url":"u"})", nullptr, false, false, false, true},
      {R"({"action":"navigate","url":"u","tab":"t3.popup1"})", "t3.popup1", false, false, false, true},
      {R"({"action":"history","tab":"t1"})", nullptr, false, false, false, false},
      {R"({"action":"blocking","tab":"t1"})", nullptr, false, false, false, true},
      {R"({"action":"blockingSite","tab":"t1","on":true})", nullptr, false, false, false, true},
      {R"({"action":"click","tab":"t1"})", "t1", false, true, true, true},
      {R"({"action":"dialog","accept":true,"tab":"t2"})", "t2", false, true, false, true},
      {R"({"action":"release","tab":"t2"})", "t2", false, true, false, false},
      {R"({"action":"close","tab":"t2"})", "t2", false, true, false, true},
      {R"({"action":"links"})", nullptr, false, true, true, false},
      {R"({"action":"audit"})", nullptr, false, true, true, false},
      {R"({"action":"eval","expression":"1"})", nullptr, false, true, true, true},
      {R"({"action":"storageState","op":"load"})", nullptr, false, false, false, true},
      {R"({"action":"keepAwake","on":true,"tab":"t"})", "t", false, false, false, false},
      {R"({"action":"open","url":"u"})", nullptr, false, false, false, true},
      {R"({"action":"tabs"})", nullptr, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto a = Action::deserialize(Json::parse(c.input));
    // An assertion, because the lines below read through `a`. It ends the test at once, so the
    // rows after a refused input are not tried.
    ASSERT_TRUE(a) << a.error();
    // A null pointer must not be turned into a string view, hence the separate branch for rows
    // with no tab.
    if (c.tab) EXPECT_EQ(a->tab(), std::optional<std::string_view>(c.tab));
    else EXPECT_FALSE(a->tab());
    EXPECT_EQ(a->finds_in_page(), c.finds);
    EXPECT_EQ(a->works_in_popup(), c.popup);
    EXPECT_EQ(a->runs_page_script(), c.script);
    EXPECT_EQ(a->drives(), c.drives);
  }
}

// The counts the action lists name: 53 actions report a tab, 22 work in pop-ups, 24 always
// run page script, 27 never drive.
TEST(AgentAction, ClassificationCounts) {
  // `still` counts the actions that do not drive; the other three count actions that answer yes.
  int with_tab = 0, popup = 0, script = 0, still = 0;
  for (std::size_t i = 0; i < Action::kCount; ++i) {
    // Each action is given a tab, so the first count shows which of them report it and not which
    // were sent one.
    Json object{{"action", Action::name_of(i)}, {"tab", "t"}};
    // Fill the required arguments with a value of their type so every action decodes.
    for (const auto& k : decoded_keys(i))
      if (k.required) object[std::string(k.key)] = Json();
    // Key and JSON text of a value with the right type. `from` keeps null, which `drag` accepts.
    // One value per key is enough as long as a key has the same type in the actions that require
    // it.
    const char* filler[][2] = {{"url", R"("u")"}, {"query", R"("q")"}, {"expression", R"("1")"}, {"message", R"("m")"},
                               {"value", R"("v")"}, {"values", "[]"}, {"fields", "[]"}, {"checked", "true"},
                               {"from", "null"}, {"files", "[]"}, {"op", R"("x")"}, {"id", R"("d")"},
                               {"session", R"({"kind":"clean"})"}, {"name", R"("n")"}, {"on", "true"},
                               {"accept", "true"}};
    // Only keys added above as null are replaced. The `contains` test comes first because indexing
    // a missing key would create it, and optional arguments are meant to stay out so that the bare
    // form of each action is counted.
    for (auto& [k, v] : filler)
      if (object.contains(k) && object[k].is_null()) object[k] = Json::parse(v);
    auto a = Action::deserialize(object);
    // A newly required argument with no filler stays null and in general stops the test here, with
    // the name of the action that needs a new entry.
    ASSERT_TRUE(a) << Action::name_of(i) << ": " << a.error();
    if (a->tab()) ++with_tab;
    // `find` and `wait` without arguments fall on the find-bar and the page-script side.
    if (a->works_in_popup() && !a->is<A::Find>() && !a->is<A::Wait>()) ++popup;
    // The five actions left out answer differently depending on their arguments, as the table in
    // the previous test shows, so they do not belong in a count of those that run script in every
    // form.
    if (a->runs_page_script() && !a->is<A::Find>() && !a->is<A::Wait>() && !a->is<A::Emulate>() &&
        !a->is<A::SavePage>() && !a->is<A::Screenshot>())
      ++script;
    // No exceptions are made here, so actions that drive only with certain arguments are counted
    // in their bare form.
    if (!a->drives()) ++still;
  }
  EXPECT_EQ(with_tab, 53);
  EXPECT_EQ(popup, 22);
  EXPECT_EQ(script, 24);
  // The 27 that never drive, and five that drive only when asked to change something:
  // `viewport`, `perf`, `storage`, `cookies` and `emulate` without arguments.
  EXPECT_EQ(still, 32);
}

}  // namespace
}  // namespace kivo::browser::agent

namespace kivo::browser::agent {
namespace {

// The step a fill makes of one field: the action by the field's kind, the value as text, a
// checkbox's truth, and the refusals for a file field and an unknown kind.
TEST(FillSteps, KindsAndValuesBecomeOneStep) {
  // `args` is the complete expected object, so an argument too many in the step fails as surely as
  // a missing one.
  struct Case {
    const char* kind;
    Json field;
    const char* action;
    Json args;
  };
  // The null `name` is there on purpose: none of the expected arguments below contains it, so an
  // empty target key has to be dropped from the step.
  const Json at = {{"selector", "#f"}, {"name", nullptr}};
  // Takes the field by value, so `at` itself is unchanged and can serve as the base of each row.
  auto with = [](Json field, const char* key, Json value) {
    field[key] = std::move(value);
    return field;
  };
  // Text kinds turn the value into a string, so 42 becomes `"42"`, and the `value` kind also sets
  // `mode` to `dom`. List kinds always send an array: a single value is wrapped, the entries of a
  // list become text one by one, and a missing value becomes one empty string. A checkbox reads `"
  // YeS "` as true in spite of blanks and case, and 2 as true, while 0, `"no"`, an object or
  // nothing is false. A radio is checked even when the value is false.
  const Case cases[] = {
      {"text", with(at, "value", "Ada"), "type", {{"selector", "#f"}, {"value", "Ada"}}},
      {"password", with(at, "value", 42), "type", {{"selector", "#f"}, {"value", "42"}}},
      {"value", with(at, "value", "2026-12-31"), "type", {{"selector", "#f"}, {"value", "2026-12-31"}, {"mode", "dom"}}},
      {"select", with(at, "value", 42), "selectOption", {{"selector", "#f"}, {"values", {"42"}}}},
      {"combobox", with(at, "value", Json::array({"a", 1, true})), "selectOption", {{"selector", "#f"}, {"values", {"a", "1", "true"}}}},
      {"list", at, "selectOption", {{"selector", "#f"}, {"values", {""}}}},
      {"checkbox", with(at, "value", "  YeS "), "check", {{"selector", "#f"}, {"checked", true}}},
      {"checkbox", with(at, "value", 2), "check", {{"selector", "#f"}, {"checked", true}}},
      {"checkbox", with(at, "value", "no"), "check", {{"selector", "#f"}, {"checked", false}}},
      {"checkbox", with(at, "value", 0), "check", {{"selector", "#f"}, {"checked", false}}},
      {"checkbox", with(at, "value", Json::object()), "check", {{"selector", "#f"}, {"checked", false}}},
      {"checkbox", at, "check", {{"selector", "#f"}, {"checked", false}}},
      {"radio", with(at, "value", false), "check", {{"selector", "#f"}, {"checked", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.field.dump());
    auto step = fill_step(c.kind, c.field);
    // `step` is read below only if it holds a pair: the action's name first, its arguments second.
    ASSERT_TRUE(step.has_value()) << step.error();
    EXPECT_EQ(step->first, c.action);
    EXPECT_EQ(step->second, c.args);
  }
  // The refusal tells the agent which action to use instead, so its exact wording is part of what
  // is tested.
  EXPECT_EQ(fill_step("file", at).error(), "a file field takes files: browser.upload {ref, files: [absolute paths]}");
  // The kind is appended to the message, so an empty kind leaves the text ending in a space.
  EXPECT_EQ(fill_step("", at).error(), "cannot fill a field of kind ");
  // A target needs one of ref, selector, text or role; a name alone names nothing.
  EXPECT_FALSE(target_of(Json{{"name", "Plan"}}).has_value());
  // A bare string is not taken as a target, even though it could be read as visible text.
  EXPECT_FALSE(target_of(Json("Ada")).has_value());
  // Only the keys that describe the target are copied. `value` belongs to the step and is left
  // out, and `name` is kept because `role` is there to give it meaning.
  EXPECT_EQ(target_of(Json{{"role", "textbox"}, {"name", "Plan"}, {"value", 1}}), (Json{{"role", "textbox"}, {"name", "Plan"}}));
}

}  // namespace
}  // namespace kivo::browser::agent
