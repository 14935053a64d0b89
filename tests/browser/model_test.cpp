// The browser's records: how they read and write, and the rules of profiles, permissions,
// containers and saved tab files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "../support/temp_dir.hpp"
#include "browser/model/container.hpp"
#include "browser/model/downloads.hpp"
#include "browser/model/permissions.hpp"
#include "browser/model/profiles.hpp"
#include "browser/model/read.hpp"
#include "browser/model/rings.hpp"
#include "browser/model/session.hpp"
#include "browser/model/tab_info.hpp"
#include "browser/model/tabstate.hpp"
#include "browser/passkeys.hpp"
#include "browser/permissions.hpp"

namespace kivo::browser {
namespace {

using model::SessionSpec;
using nlohmann::json;

// Folds both outcomes into one string so a table row needs a single expected text. Success is
// marked with "ok " and the record written back, so a text that wrongly reads shows up as a
// mismatch rather than passing unseen, and an error text is compared whole.
std::string read_error(std::string_view text) {
  auto s = SessionSpec::parse(text);
  return s ? std::string("ok ") + s->text() : s.error();
}

// Reading is checked through what is written back. The rewritten form puts the kind first whatever
// order the input had, and drops a member the kind does not use: the clean session loses its id.
// In the array form the first element is the kind and the rest are that kind's members by
// position, so ["app"] alone fails with length 0 because the count starts after the kind.
TEST(SessionSpec, ReadsTheTaggedFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    // The wanted text is either "ok " plus the rewritten record or the complete error with its
    // place. The columns count from 1: in {"kind":"Profile","id":"work"} the closing brace is
    // character 30, which is where the bad variant is reported, while the second "kind" of the
    // repeated-key row ends at character 33, before its value is looked at.
    const char* want;
  } cases[] = {
      {R"({"kind":"clean","id":"x"})", R"(ok {"kind":"clean"})"},
      {R"({"id":"work","kind":"profile"})", R"(ok {"kind":"profile","id":"work"})"},
      {R"({"kind":"project","root":"/a"})", R"(ok {"kind":"project","root":"/a"})"},
      {R"({"kind":"window","label":"main"})", R"(ok {"kind":"window","label":"main"})"},
      {R"(["app","notes"])", R"(ok {"kind":"app","id":"notes"})"},
      // Read from text, every failure ends with where in the text it was found: a record the
      // reader refuses at the end of its value, a key given twice at the end of its second use.
      {R"({"kind":"Profile","id":"work"})",
       "unknown variant `Profile`, expected one of `profile`, `project`, `window`, `clean`, `app` at line 1 column 30"},
      {R"({"kind":"window"})", "missing field `label` at line 1 column 17"},
      {R"({"id":"x"})", "missing field `kind` at line 1 column 10"},
      {R"("clean")", R"(invalid type: string "clean", expected internally tagged enum SessionSpec at line 1 column 7)"},
      {"null", "invalid type: null, expected internally tagged enum SessionSpec at line 1 column 4"},
      {R"(["app"])", "invalid length 0, expected struct variant SessionSpec::App with 1 element at line 1 column 7"},
      {R"({"kind":"profile","id":"a","kind":"clean"})", "duplicate field `kind` at line 1 column 33"},
      {R"({"kind":"profile","id":"a","id":"b"})", "duplicate field `id` at line 1 column 31"},
      {R"({"kind":"profile","id":5})", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {"{\"kind\":\"window\",\n  \"label\": 7\n}\n", "invalid type: integer `7`, expected a string at line 3 column 1"},
      // Text that is not JSON: the reader's description and the place where it stopped.
      {R"({"kind":"clean")", "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 16"},
      {"{\"kind\":\"clean\",\n}", "syntax error while parsing object key - unexpected '}'; expected string literal at line 2 column 1"},
      {R"({"kind":clean})", "syntax error while parsing value - invalid literal; last read: 'c' at line 1 column 9"},
      {R"({"kind":"clean"} x)",
       "syntax error while parsing value - invalid literal; last read: 'x'; expected end of input at line 1 column 18"},
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
      {R"({"kind":"app","id":1e400})", "number overflow parsing '1e400' at line 1 column 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.want) << c.text;
  // Only agent action arguments take the variant's number.
  EXPECT_EQ(SessionSpec::read(json{{"kind", 3}}, true)->kind, SessionSpec::Kind::Clean);
  // Numbers follow the order in which the error texts list the kinds: profile 0, project 1, window
  // 2, clean 3, app 4. So 3 above reads as clean, and 7 lies outside the five. Reordering the
  // kinds would change what a stored or sent number means.
  EXPECT_EQ(SessionSpec::read(json{{"kind", 7}}, true).error(),
            "invalid value: integer `7`, expected variant index 0 <= i < 5");
  // Without the second argument the same record is refused, so a number accepted from an agent
  // does not become a valid form for the other readers.
  EXPECT_FALSE(SessionSpec::read(json{{"kind", 3}}).has_value());
  // The value form sorts its keys, so id comes before kind here, while text() puts kind first.
  // Code that compares written sessions must compare the same form on both sides.
  EXPECT_EQ(SessionSpec::profile("p").to_json().dump(), R"({"id":"p","kind":"profile"})");
}

TEST(NavScope, ContainsByOriginPathAndFurtherOrigins) {
  model::NavScope plain{"https://app.example", std::nullopt, {}};
  // Slashes at the end of the scope's origin do not count, so this one covers the same pages as
  // the plain scope.
  model::NavScope slashes{"https://app.example//", std::nullopt, {}};
  model::NavScope upper{"https://App.example", std::nullopt, {}};
  model::NavScope docs{"https://app.example", "/docs", {"https://cdn.example/"}};
  // The prefix is a plain, case-sensitive string prefix and not a folder rule. "/docs" also covers
  // /docsearch, and "/docs/" does not cover /docs itself, because that path is one character
  // shorter than the prefix.
  model::NavScope docs_slash{"https://app.example", "/docs/", {}};
  // Guards against searching the whole address: in /b?next=/a the prefix does occur, but in the
  // query, so the page is outside.
  model::NavScope a{"https://app.example", "/a", {}};
  struct Case {
    // Points at the scopes declared above, which live until the test ends, so several rows can
    // share one scope.
    const model::NavScope* scope;
    const char* url;
    bool inside;
  } cases[] = {
      {&plain, "https://app.example/x", true},       {&plain, "https://app.example:8443/x", false},
      {&plain, "http://app.example/x", false},       {&plain, "https://APP.example/x", true},
      {&plain, "about:blank", true},                 {&plain, "data:text/plain,x", true},
      {&plain, "mailto:a@b.c", true},                {&plain, "not an address", false},
      {&plain, "https://app.example:443/x", true},   {&slashes, "https://app.example/x", true},
      {&upper, "https://app.example/x", false},      {&docs, "https://app.example/docs", true},
      {&docs, "https://app.example/docs/a", true},   {&docs, "https://app.example/docsearch", true},
      {&docs, "https://app.example/doc", false},     {&docs, "https://app.example/Docs", false},
      {&docs, "https://cdn.example/any/where", true}, {&docs_slash, "https://app.example/docs", false},
      {&a, "https://app.example/b?next=/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.scope->contains(c.url), c.inside) << c.scope->origin << " " << c.url;
  // The reader answers in two layers: the outer one says whether reading worked, the inner one
  // whether there is a scope. That is why the members are reached through (*read)->. A missing
  // path prefix reads as none and missing further origins as an empty list; the origin is the one
  // member that must be there.
  auto read = model::read_scope(json::parse(R"({"origin":"https://x"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE((*read)->path_prefix);
  EXPECT_TRUE((*read)->also.empty());
  // The star opens the outer layer, so this checks that null was read successfully as no scope.
  // The empty object on the next check is different: it is meant as a scope and fails for its
  // missing origin.
  EXPECT_FALSE(*model::read_scope(nullptr));
  EXPECT_EQ(model::read_scope(json::object()).error(), "missing field `origin`");
}

// The shared starting record of the tab tests: an ordinary open tab with the optional members
// unset. Several tests compare its exact text or add a member before its last brace, so setting
// one more member here changes the outcome of those tests.
model::TabInfo new_tab() {
  model::TabInfo t;
  t.id = "bt0123456789abcd";
  t.window = "main";
  t.session = SessionSpec::profile("default");
  t.url = "https://example.com/";
  t.title = "Example";
  return t;
}

// Two groups of keys are told apart. Fifteen are written even when they hold nothing, such as
// scope and favicon as null, so a reader finds them in place; marks such as muted or camera appear
// once they are set.
TEST(TabInfo, WritesFifteenKeysForANewTabAndOnlyTheStateItHas) {
  auto t = new_tab();
  EXPECT_EQ(t.text(),
            R"({"id":"bt0123456789abcd","window":"main","session":{"kind":"profile","id":"default"},)"
            R"("url":"https://example.com/","title":"Example","loading":false,"canGoBack":false,)"
            R"("canGoForward":false,"zoom":1.0,"openedBy":"user","crashed":false,)"
            R"("agent":{"active":false,"paused":false,"by":"","last":"","log":[]},"scope":null,)"
            R"("chromeless":false,"favicon":null})");
  // Two of the optional marks are set and their neighbours audible and microphone are left alone,
  // so the checks below show both sides: a set mark is written, and setting one does not bring the
  // others along.
  t.muted = true;
  t.camera = "muted";
  auto text = t.text();
  EXPECT_NE(text.find(R"("muted":true)"), std::string::npos);
  EXPECT_EQ(text.find("audible"), std::string::npos);
  EXPECT_NE(text.find(R"("camera":"muted")"), std::string::npos);
  EXPECT_EQ(text.find("microphone"), std::string::npos);
  EXPECT_EQ(model::write_tabs({}), "[]");
  // The value form holds the same keys.
  EXPECT_EQ(t.to_json(), json::parse(text));
}

// The emulation and the passkey notice are written in place, with the bytes their own stored
// forms have.
TEST(TabInfo, WritesTheEmulationAndThePasskeyNoticeInPlace) {
  // Each row gives the two members and the exact tail of the record. The tail check works because
  // the emulation, the pin and the passkey notice are written last and in that order, with the
  // record's own closing brace at the end.
  struct Case {
    model::Emulation emulation;
    nlohmann::ordered_json passkey;
    std::string want;
  };
  model::Emulation full;
  full.color_scheme = "dark";
  full.reduced_motion = "reduce";
  full.offline = true;
  full.media = "print";
  full.user_agent = "Agent \"q\" \u00e9\x01";
  full.device_scale_factor = 2.0;
  // One field set out of six: the others must be left out rather than written as null or false.
  // The third row goes further, with an emulation that has no field at all, and still wants
  // "emulation":{}, because it is the member's presence and not its content that decides whether
  // the key is written.
  model::Emulation scale;
  scale.device_scale_factor = 1.5;
  // The notice with a browser writes four keys and the one below writes three: a browser that is
  // not set leaves no key behind.
  passkeys::PasskeyNotice with_browser{"https://bank.example", "signIn", "Firefox \u00e9", 7};
  passkeys::PasskeyNotice plain{"https://a.example", "create", std::nullopt, 5};
  const Case cases[] = {
      {full, with_browser.to_json(),
       R"("emulation":{"colorScheme":"dark","reducedMotion":"reduce","offline":true,"media":"print",)"
       R"("userAgent":"Agent \"q\" é\u0001","deviceScaleFactor":2.0},"pinned":true,)"
       R"("passkey":{"origin":"https://bank.example","op":"signIn","browser":"Firefox é","at":7}})"},
      {scale, plain.to_json(),
       R"("emulation":{"deviceScaleFactor":1.5},"pinned":true,)"
       R"("passkey":{"origin":"https://a.example","op":"create","at":5}})"},
      {model::Emulation{}, nlohmann::ordered_json::object(), R"("emulation":{},"pinned":true,"passkey":{}})"},
  };
  for (const auto& c : cases) {
    auto t = new_tab();
    t.emulation = c.emulation;
    // The pin is set so that the tail also fixes where it stands, between the emulation and the
    // notice.
    t.pinned = true;
    t.passkey = c.passkey;
    auto text = t.text();
    EXPECT_TRUE(text.ends_with(c.want)) << text;
    // The same bytes as the members' own writers give.
    EXPECT_NE(text.find("\"emulation\":" + c.emulation.to_json().dump() + ","), std::string::npos) << text;
    // The record's writer must give the same bytes as the notice's own dump. If either one changed
    // its order or escaping, a record read and written again would no longer be identical.
    EXPECT_TRUE(text.ends_with("\"passkey\":" + c.passkey.dump() + "}")) << text;
    // Compares parsed values, where key order plays no part, so the value form and the text form
    // are held to the same content although their keys come in a different order.
    EXPECT_EQ(t.to_json(), json::parse(text));
  }
}

// A round trip first, then what may be missing. The text comparison covers each member that is
// written, so a member the reader forgot would show as a difference.
TEST(TabInfo, ReadsWithDefaultsAndReportsTheFirstMissingKey) {
  auto t = new_tab();
  t.keep_awake = true;
  t.scope = model::NavScope{"https://a", "/p", {"https://b"}};
  t.dialog = page_dialog::PageDialog{.id = 1, .kind = page_dialog::DialogKind::Alert, .message = "Hi", .origin = "http://a.test"};
  auto back = model::TabInfo::parse(t.text());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->text(), t.text());

  // These three are in the text of each new tab, yet a record without them must still read, with
  // chromeless false and no scope. The unknown key added below must be passed over instead of
  // failing the record.
  auto minimal = json::parse(new_tab().text());
  for (auto k : {"chromeless", "scope", "favicon"}) minimal.erase(k);
  minimal["foo"] = 1;
  auto read = model::TabInfo::read(minimal);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->chromeless);
  EXPECT_FALSE(read->scope);

  // Takes out two required keys at once to fix which one is named. The record's order has crashed
  // before agent, so crashed is reported first, and agent only after crashed is put back.
  auto no_agent = json::parse(new_tab().text());
  no_agent.erase("agent");
  no_agent.erase("crashed");
  EXPECT_EQ(model::TabInfo::read(no_agent).error(), "missing field `crashed`");
  no_agent["crashed"] = false;
  EXPECT_EQ(model::TabInfo::read(no_agent).error(), "missing field `agent`");
  EXPECT_EQ(model::TabInfo::read(json("x")).error(), R"(invalid type: string "x", expected struct TabInfo)");
}

// A passkey notice read back keeps its own shape: its keys in order, the browser only when set.
TEST(TabInfo, ReadsThePasskeyNoticeByItsShape) {
  // Places one notice in an otherwise valid record, in the value form, so a failure can come from
  // nothing but the notice. A key given twice cannot be expressed this way; the end of the test
  // builds text for that.
  auto with = [](json passkey) {
    auto v = json::parse(new_tab().text());
    v["passkey"] = std::move(passkey);
    return model::TabInfo::read(v);
  };
  // The keys are given out of order with one the notice does not know. What is read is rebuilt in
  // the notice's own shape, so the dump has origin, op and at in that order and the extra key is
  // gone.
  auto read = with(json{{"at", 5u}, {"op", "create"}, {"extra", 1}, {"origin", "https://bank.example"}});
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->passkey->dump(), R"({"origin":"https://bank.example","op":"create","at":5})");
  read = with(json{{"origin", "https://a.example"}, {"op", "signIn"}, {"browser", "Firefox"}, {"at", 7u}});
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->passkey->dump(), R"({"origin":"https://a.example","op":"signIn","browser":"Firefox","at":7})");
  // A null notice reads as a tab without a notice. A wrong value in its place, such as the plain
  // string below, fails the whole record instead.
  EXPECT_FALSE(with(json(nullptr))->passkey);
  EXPECT_EQ(with(json{{"origin", "https://a.example"}, {"at", 1}}).error(), "missing field `op`");
  EXPECT_EQ(with(json{{"origin", "https://a.example"}, {"op", "create"}}).error(), "missing field `at`");
  EXPECT_FALSE(with(json("create")).has_value());
  EXPECT_NE(with(json("create")).error().find("expected struct PasskeyNotice"), std::string::npos)
      << with(json("create")).error();
  EXPECT_FALSE(with(json{{"origin", 1}, {"op", "create"}, {"at", 1}}).has_value());
  // A browser given as null is no browser; the four values in their order stand for the object.
  read = with(json{{"origin", "https://a.example"}, {"op", "signIn"}, {"browser", nullptr}, {"at", 3u}});
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->passkey->dump(), R"({"origin":"https://a.example","op":"signIn","at":3})");
  // In the array form the null still takes up the browser's place, so the fourth value is read as
  // the time. Leaving the element out would shift the time into the browser's position.
  read = with(json::array({"https://a.example", "create", nullptr, 9u}));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->passkey->dump(), R"({"origin":"https://a.example","op":"create","at":9})");
  read = with(json::array({"https://a.example", "create", "Firefox", 9u}));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->passkey->dump(), R"({"origin":"https://a.example","op":"create","browser":"Firefox","at":9})");
  EXPECT_EQ(with(json{{"op", "create"}, {"at", 1}}).error(), "missing field `origin`");
  // Takes off the record's closing brace, then adds a notice whose op appears twice together with
  // a new closing brace. It has to be text, because a parsed JSON object holds each key once and
  // the repeat would be lost before the reader saw it.
  auto text = new_tab().text();
  text.pop_back();
  text += R"(,"passkey":{"origin":"https://a.example","op":"get","op":"create","at":1}})";
  // The column depends on how long the record in front of the notice is, so the check stops before
  // the number.
  EXPECT_TRUE(model::TabInfo::parse(text).error().starts_with("duplicate field `op` at line 1 column ")) << text;
}

// A notice as the page handling makes it is written into the tab record and read back the same:
// from the record's text, and from its value form, whose keys come in byte order.
TEST(TabInfo, APasskeyNoticeRoundTrips) {
  // Rows hold a notice and its exact bytes. They cover the ends of the time's range, 0 and
  // 18446744073709551615 (the largest unsigned 64-bit value, which a signed or floating reading
  // would damage), quotes and accents in the browser's name, and an empty name, which is a browser
  // that is set and so keeps its key.
  struct Case {
    passkeys::PasskeyNotice notice;
    const char* written;
  } cases[] = {
      {{"https://bank.example", "signIn", std::nullopt, 1767225600000},
       R"({"origin":"https://bank.example","op":"signIn","at":1767225600000})"},
      {{"http://127.0.0.1:8080", "create", std::string("Firefox"), 0},
       R"({"origin":"http://127.0.0.1:8080","op":"create","browser":"Firefox","at":0})"},
      {{"https://xn--bcher-kva.example", "signIn", std::string("Navegador \"beta\" ñ"), 18446744073709551615ull},
       R"({"origin":"https://xn--bcher-kva.example","op":"signIn","browser":"Navegador \"beta\" ñ","at":18446744073709551615})"},
      {{"https://a.example", "create", std::string(""), 42}, R"({"origin":"https://a.example","op":"create","browser":"","at":42})"},
  };
  for (const auto& c : cases) {
    auto tab = new_tab();
    tab.passkey = c.notice.to_json();
    auto text = tab.text();
    // The last brace searched for closes the tab record, so this also checks that the notice is
    // the record's final member.
    EXPECT_NE(text.find(std::string(",\"passkey\":") + c.written + "}"), std::string::npos) << text;
    auto from_text = model::TabInfo::parse(text);
    ASSERT_TRUE(from_text.has_value()) << c.written << ": " << from_text.error();
    ASSERT_TRUE(from_text->passkey);
    EXPECT_EQ(from_text->passkey->dump(), c.written);
    EXPECT_EQ(from_text->text(), text);
    // The value form sorts its keys, which puts at before origin. Reading has to restore the
    // notice's own order; taking over the object as it comes would give a different text from the
    // one above.
    auto from_value = model::TabInfo::read(tab.to_json());
    ASSERT_TRUE(from_value.has_value()) << c.written << ": " << from_value.error();
    EXPECT_EQ(from_value->text(), text) << c.written;
  }
}

// A tab record's emulation is read as the emulation it is: its fields in any order come back
// written in the record's own order, a field of the wrong type or a key given twice fails the
// record, and unknown keys are passed over.
TEST(TabInfo, ReadsTheEmulationAsAnEmulation) {
  // Goes through text rather than a value so that rows can repeat a key. In the format string the
  // first pair of braces is the place for the emulation and the doubled brace after it is the
  // record's closing one.
  auto with = [](std::string_view emulation) {
    auto text = new_tab().text();
    text.pop_back();
    text += fmt::format(R"(,"emulation":{}}})", emulation);
    return model::TabInfo::parse(text);
  };
  // The third row is the subtle one: offline false and a null user agent are both the same as not
  // given, so an emulation is present but writes as {}. The fourth row, a plain null, gives no
  // emulation at all.
  struct Read {
    const char* given;
    const char* written;  // the emulation written back, or null for none
  } reads[] = {
      {R"({"userAgent":"chrome","deviceScaleFactor":2.0,"media":"print","offline":true,"colorScheme":"dark","reducedMotion":"reduce"})",
       R"({"colorScheme":"dark","reducedMotion":"reduce","offline":true,"media":"print","userAgent":"chrome","deviceScaleFactor":2.0})"},
      {R"({"media":"print","zz":[1],"colorScheme":"light"})", R"({"colorScheme":"light","media":"print"})"},
      {R"({"offline":false,"userAgent":null})", "{}"},
      {"null", nullptr},
  };
  for (const auto& r : reads) {
    auto read = with(r.given);
    ASSERT_TRUE(read.has_value()) << r.given << ": " << read.error();
    if (!r.written) {
      // A row without a wanted text stops here, before the optional is opened for the checks
      // below.
      EXPECT_FALSE(read->emulation) << r.given;
      continue;
    }
    ASSERT_TRUE(read->emulation) << r.given;
    EXPECT_NE(read->text().find(fmt::format(R"(,"emulation":{})", r.written)), std::string::npos) << read->text();
    // The value form reads the same.
    auto again = model::TabInfo::read(read->to_json());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->text(), read->text());
  }
  // The errors are the reader's text without its place. The last three rows show that a number, a
  // string and an array are each refused as a whole; unlike the passkey notice, the emulation has
  // no form read by position.
  struct Refused {
    const char* given;
    const char* error;
  } refused[] = {
      {R"({"colorScheme":"dark","colorScheme":"light"})", "duplicate field `colorScheme`"},
      {R"({"offline":true,"media":"print","offline":false})", "duplicate field `offline`"},
      {R"({"colorScheme":5})", "invalid type: integer `5`, expected a string"},
      {R"({"offline":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"deviceScaleFactor":"2"})", R"(invalid type: string "2", expected f64)"},
      {R"({"userAgent":["chrome"]})", "invalid type: sequence, expected a string"},
      {"5", "invalid type: integer `5`, expected struct Emulation"},
      {R"("dark")", R"(invalid type: string "dark", expected struct Emulation)"},
      {R"(["dark"])", "invalid type: sequence, expected struct Emulation"},
  };
  // Read from a tab record's text, the failure names its place in that text.
  for (const auto& r : refused)
    EXPECT_TRUE(with(r.given).error().starts_with(std::string(r.error) + " at line 1 column ")) << with(r.given).error();
}

// A page dialog in a tab record keeps every member through writing and reading, with the
// members it lacks (false flags, an empty list, no preset text) left out of the text.
TEST(PageDialog, RoundTripsInsideATabRecordAndLeavesOutWhatItLacks) {
  using page_dialog::DialogKind;
  using page_dialog::PageDialog;
  // Rows pair a dialog with its exact text. The count is written even when it is 0, and an empty
  // preset text is written because it is set, while flags that are false and an empty accept list
  // leave no key. The largest id and count, 18446744073709551615 and 4294967295, are the limits of
  // their 64-bit and 32-bit types.
  struct Case {
    PageDialog dialog;
    const char* written;
  } cases[] = {
      {{.id = 7, .kind = DialogKind::Alert, .message = "Hi", .origin = "http://a.test", .count = 1},
       R"({"id":7,"kind":"alert","message":"Hi","origin":"http://a.test","count":1})"},
      {{.id = 8, .kind = DialogKind::Prompt, .message = "Name?", .origin = "http://a.test", .default_text = "",
        .count = 2},
       R"({"id":8,"kind":"prompt","message":"Name?","origin":"http://a.test","defaultText":"","count":2})"},
      {{.id = 18446744073709551615ull, .kind = DialogKind::Auth, .message = "", .origin = "https://b.test",
        .retry = true, .count = 4294967295u},
       R"({"id":18446744073709551615,"kind":"auth","message":"","origin":"https://b.test","retry":true,"count":4294967295})"},
      {{.id = 9, .kind = DialogKind::File, .message = "", .origin = "https://c.test", .accept = {".png", "image/*"},
        .multiple = true, .directories = true, .panel = true, .popup = true, .count = 3},
       R"({"id":9,"kind":"file","message":"","origin":"https://c.test","accept":[".png","image/*"],"multiple":true,)"
       R"("directories":true,"panel":true,"popup":true,"count":3})"},
      {{.id = 10, .kind = DialogKind::Confirm, .message = "Go “on”?\n", .origin = "null"},
       R"({"id":10,"kind":"confirm","message":"Go “on”?\n","origin":"null","count":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.dialog.text(), c.written);
    auto tab = new_tab();
    tab.dialog = c.dialog;
    auto text = tab.text();
    // The dialog is the last member of this record, so the extra brace is the record's own.
    // Finding the dialog's text unchanged inside it shows that both writers agree byte for byte.
    EXPECT_NE(text.find(std::string(",\"dialog\":") + c.written + "}"), std::string::npos) << text;
    auto back = model::TabInfo::parse(text);
    ASSERT_TRUE(back.has_value()) << c.written << ": " << back.error();
    // Compares the members themselves and not a written form, so a difference that the writer
    // leaves out of the text would still be caught.
    EXPECT_EQ(back->dialog, c.dialog) << c.written;
    auto from_value = model::TabInfo::read(tab.to_json());
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_EQ(from_value->dialog, c.dialog) << c.written;
  }
  // A tab without a dialog has no key for it; one read with null has none.
  EXPECT_EQ(new_tab().text().find("dialog"), std::string::npos);
  auto v = json::parse(new_tab().text());
  v["dialog"] = nullptr;
  auto none = model::TabInfo::read(v);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->dialog);
}

// One fault at a time is put into a valid dialog, so the error named belongs to that fault. With
// several members missing, as in the row holding a count alone, the first one in the record's
// order is named, which is the id.
TEST(PageDialog, ReadingNamesTheFirstFault) {
  // Holds the five required members and nothing else, so taking out any one of them must fail.
  const json full = {{"id", 1}, {"kind", "alert"}, {"message", "m"}, {"origin", "o"}, {"count", 1}};
  auto without = [&](const char* key) {
    auto v = full;
    v.erase(key);
    return v;
  };
  // Replaces or adds one member. The rows use it for kinds spelled with a capital or unknown, and
  // for a count of 4294967296, one more than 32 bits can hold, which must be refused instead of
  // wrapping to 0.
  auto with = [&](const char* key, json value) {
    auto v = full;
    v[key] = std::move(value);
    return v;
  };
  const std::pair<json, std::string> cases[] = {
      {without("id"), "missing field `id`"},
      {without("kind"), "missing field `kind`"},
      {without("message"), "missing field `message`"},
      {without("origin"), "missing field `origin`"},
      {without("count"), "missing field `count`"},
      {json{{"count", 1}}, "missing field `id`"},
      {with("kind", "Alert"), "unknown variant `Alert`, expected one of `alert`, `confirm`, `prompt`, `auth`, `file`"},
      {with("kind", "dialog"), "unknown variant `dialog`, expected one of `alert`, `confirm`, `prompt`, `auth`, `file`"},
      {with("count", 4294967296u), "invalid value: integer `4294967296`, expected u32"},
      {with("retry", "yes"), R"(invalid type: string "yes", expected a boolean)"},
      {with("accept", json::array({1})), "invalid type: integer `1`, expected a string"},
      {json("alert"), R"(invalid type: string "alert", expected struct PageDialog)"},
      {json(nullptr), "invalid type: null, expected struct PageDialog"},
  };
  for (const auto& [value, error] : cases) {
    auto r = page_dialog::PageDialog::read(value);
    ASSERT_FALSE(r.has_value()) << value.dump();
    EXPECT_EQ(r.error(), error) << value.dump();
  }
  // A tab record holding a dialog it cannot read is not read.
  auto v = json::parse(new_tab().text());
  // The dialog's own error comes up through the tab record unchanged, and the tab is not read with
  // its dialog quietly dropped.
  v["dialog"] = with("kind", "popup");
  EXPECT_EQ(model::TabInfo::read(v).error(),
            "unknown variant `popup`, expected one of `alert`, `confirm`, `prompt`, `auth`, `file`");
  // The user's answer has its own reader, in which accept is the one member these checks require.
  EXPECT_EQ(page_dialog::Answer::read(json("yes")).error(), R"(invalid type: string "yes", expected struct Answer)");
  EXPECT_EQ(page_dialog::Answer::read(json::object()).error(), "missing field `accept`");
  // The texts and the files may be null, as if not given; `mute` is a plain boolean.
  auto answered = page_dialog::Answer::read(json{{"accept", true}, {"text", nullptr}, {"files", nullptr}});
  ASSERT_TRUE(answered.has_value());
  EXPECT_FALSE(answered->mute);
  // The difference from the text and files above: a null is taken as not given where the member is
  // optional, but mute is a boolean that may be left out and not nulled.
  EXPECT_EQ(page_dialog::Answer::read(json{{"accept", true}, {"mute", nullptr}}).error(),
            "invalid type: null, expected a boolean");
}

// What agents are shown of an open dialog, and the refusal of page work it holds up.
TEST(PageDialog, SummaryAndBlockedDescribeEachKind) {
  using page_dialog::DialogKind;
  using page_dialog::PageDialog;
  // One hundred characters: 79 times x, one ü, 20 times y. The refusal text keeps the first 80,
  // which end right after the ü. Since ü takes two bytes, that is 81 bytes; a cut counted in bytes
  // would split the letter and leave broken UTF-8. The summary keeps the message whole.
  const std::string long_message = std::string(79, 'x') + "ü" + std::string(20, 'y');
  struct Case {
    PageDialog dialog;
    // What an agent sees differs by kind: a prompt adds its preset text, a sign-in its retry mark,
    // and a file chooser its accept list and multiple flag, which are present even when empty and
    // false. Members such as the id, the count, and the popup and panel marks do not appear.
    json summary;
    // Just the part that changes with the kind; the loop adds the fixed words around it. A sign-in
    // names the origin rather than its message, and a file chooser names neither.
    std::string blocked;
  } cases[] = {
      {{.id = 1, .kind = DialogKind::Alert, .message = "Saved!", .origin = "http://a.test", .count = 3},
       {{"answer", "browser.dialog {accept, …}"}, {"kind", "alert"}, {"message", "Saved!"}, {"origin", "http://a.test"}},
       "an alert “Saved!”"},
      {{.id = 2, .kind = DialogKind::Confirm, .message = "Sure?", .origin = "http://a.test", .popup = true},
       {{"answer", "browser.dialog {accept, …}"}, {"kind", "confirm"}, {"message", "Sure?"}, {"origin", "http://a.test"}},
       "a confirm “Sure?”"},
      {{.id = 3, .kind = DialogKind::Prompt, .message = long_message, .origin = "http://a.test", .default_text = "Ann"},
       {{"answer", "browser.dialog {accept, …}"}, {"defaultText", "Ann"}, {"kind", "prompt"}, {"message", long_message},
        {"origin", "http://a.test"}},
       "a prompt “" + std::string(79, 'x') + "ü”"},
      {{.id = 4, .kind = DialogKind::Auth, .message = "Realm", .origin = "https://intranet.test", .retry = true},
       {{"answer", "browser.dialog {accept, …}"}, {"kind", "auth"}, {"message", "Realm"},
        {"origin", "https://intranet.test"}, {"retry", true}},
       "a sign-in for https://intranet.test"},
      {{.id = 5, .kind = DialogKind::File, .message = "", .origin = "https://c.test", .directories = true, .panel = true},
       {{"accept", json::array()}, {"answer", "browser.dialog {accept, …}"}, {"kind", "file"}, {"message", ""},
        {"multiple", false}, {"origin", "https://c.test"}},
       "a file chooser"},
      {{.id = 6, .kind = DialogKind::File, .message = "", .origin = "https://c.test", .accept = {".pdf"}, .multiple = true},
       {{"accept", {".pdf"}}, {"answer", "browser.dialog {accept, …}"}, {"kind", "file"}, {"message", ""},
        {"multiple", true}, {"origin", "https://c.test"}},
       "a file chooser"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_dialog::summary(c.dialog), c.summary) << c.dialog.text();
    EXPECT_EQ(page_dialog::blocked(c.dialog),
              "the page shows " + c.blocked + " and waits for it — answer it with browser.dialog {accept, …} first");
  }
}

// The log is a bounded list that loses its oldest entry. 51 steps are recorded against a limit of
// 50, so "step 1" is gone and "step 2" leads.
TEST(AgentState, KeepsTheFiftyNewestActionsAndTheLastName) {
  model::AgentState a;
  a.record("codex", "step 1");
  // Records with an empty name. The name "codex" from the first call must survive the 50 calls
  // that follow, so an empty name means no change and not no name.
  for (int i = 2; i <= 51; ++i) a.record("", "step " + std::to_string(i));
  EXPECT_EQ(a.log.size(), 50u);
  EXPECT_EQ(a.log.front(), "step 2");
  EXPECT_EQ(a.last, "step 51");
  EXPECT_EQ(a.by, "codex");
  // Recording is what marks the agent active; a new tab's text shows the mark starting out false.
  EXPECT_TRUE(a.active);

  std::string out;
  a.handoff = "take over";
  a.write(out);
  // The hand-off is written after the log as the last key, and only when there is one, which is
  // why a new tab's agent object ends with its log.
  EXPECT_TRUE(out.ends_with(R"(],"handoff":"take over"})"));
  EXPECT_FALSE(model::AgentState::read(json::parse(R"({"active":true,"paused":false,"by":"a","last":"b","log":[]})"))
                   ->handoff);
  EXPECT_FALSE(model::AgentState::read(
                   json::parse(R"({"active":true,"paused":false,"by":"a","last":"b","log":[],"handoff":null})"))
                   ->handoff);
  EXPECT_EQ(model::AgentState::read(json::parse(R"({"active":true,"paused":false,"by":"a","last":"b"})")).error(),
            "missing field `log`");
  // Read by position, five elements are enough because the sixth, the hand-off, may be missing.
  // Four leave out the required log, and that is reported as a wrong length and not as a missing
  // field.
  EXPECT_TRUE(model::AgentState::read(json::parse(R"([true,false,"a","b",[]])")).has_value());
  EXPECT_EQ(model::AgentState::read(json::parse(R"([true,false,"a","b"])")).error(),
            "invalid length 4, expected struct AgentState with 6 elements");
  // The first missing member in declaration order is the one named; another type is refused whole.
  EXPECT_EQ(model::AgentState::read(json::parse(R"({"by":"a","last":"b","log":[]})")).error(),
            "missing field `active`");
  EXPECT_EQ(model::AgentState::read(json::parse(R"({"active":true,"last":"b","log":[]})")).error(),
            "missing field `paused`");
  EXPECT_EQ(model::AgentState::read(json::parse(R"("on")")).error(),
            R"(invalid type: string "on", expected struct AgentState)");
  // With six elements the last one becomes the hand-off. Both flags are true here, so the check on
  // paused cannot pass merely because of a default.
  auto six = model::AgentState::read(json::parse(R"([true,true,"a","b",["b"],"yours"])"));
  ASSERT_TRUE(six.has_value()) << six.error();
  EXPECT_EQ(six->handoff, "yours");
  EXPECT_TRUE(six->paused);
  // In the value form the keys come out in byte order, the hand-off among them.
  EXPECT_EQ(a.to_json().dump().substr(0, 40), R"({"active":true,"by":"codex","handoff":"t)");
  // A member given twice inside a tab record's text is named.
  auto text = new_tab().text();
  auto at = text.find(R"("paused":false,)");
  // Stops the test if the searched text is not there, since inserting at npos would throw
  // std::out_of_range and hide the real cause.
  ASSERT_NE(at, std::string::npos);
  text.insert(at, R"("paused":true,)");
  // The inserted key stands in front of the one already in the text, so it is the original that
  // becomes the repeat and is refused. This shows that a repeat is found inside a nested object as
  // well as at the top of the record.
  EXPECT_TRUE(model::TabInfo::parse(text).error().starts_with("duplicate field `paused` at line 1 column ")) << text;
}

// A permission's origin text is either one origin or "frame in top". An origin is concerned when
// it equals one of the two sides exactly. The rows that must fail hold the origin as the start or
// the end of a longer text, or with a port added, which a plain substring search would accept.
TEST(Permissions, AnOriginCoversItsFramesAndTheFramesItHolds) {
  struct Case {
    const char* part;
    bool about;
  } cases[] = {
      {"https://a.example", true},
      {"https://a.example in https://top.example", true},
      {"https://frame.example in https://a.example", true},
      {"https://a.example:8080", false},
      {"https://a.example.evil", false},
      {"https://b.example in https://a.example.evil", false},
      {"https://xa.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(permission_about(c.part, "https://a.example"), c.about) << c.part;
}

// Decisions are kept under a key of container, origin and kind, so the same site can be allowed in
// one session and denied in another. Asking, keeping and forgetting all work on these keys.
TEST(Permissions, DecidesRemembersAndForgets) {
  model::Permissions p;
  auto def = "profile:default";
  // Six decisions are set up, and two containers have names of which one begins the other,
  // profile:a and profile:ab, with opposite answers for the camera. Mixing them up in a lookup or
  // while forgetting would show.
  p.decided[model::Permissions::key(def, "https://a.example", "autoplay")] = false;
  p.decided[model::Permissions::key(def, "https://a.example", "camera")] = true;
  p.decided[model::Permissions::key("profile:a", "https://a.example", "camera")] = false;
  p.decided[model::Permissions::key("profile:ab", "https://a.example", "camera")] = true;
  p.decided[model::Permissions::key("window:main:0badf00d", "https://a.example", "camera")] = true;
  p.decided[model::Permissions::key("clean:3", "https://a.example", "camera")] = true;
  using D = model::PermissionDecision;
  // The rows fix the order of the rules. Autoplay is left to the engine even though a decision is
  // stored for it. A missing or "null" origin is denied without asking, as is an unknown or
  // wrongly capitalised kind. A known kind without a decision asks, and so does "external:" with a
  // scheme behind it, while "external:" alone is denied.
  struct Case {
    const char* container;
    const char* origin;
    const char* kind;
    D want;
  } cases[] = {
      {def, "https://a.example", "autoplay", D::EngineDefault}, {def, "https://a.example", "pointer-lock", D::EngineDefault},
      {def, "https://a.example", "camera", D::Allow},           {"profile:a", "https://a.example", "camera", D::Deny},
      {def, "null", "camera", D::Deny},                         {def, "", "camera", D::Deny},
      {def, "https://a.example", "other", D::Deny},             {def, "https://a.example", "Camera", D::Deny},
      {def, "https://a.example", "external:zoommtg", D::Ask},   {def, "https://a.example", "external:", D::Deny},
      {def, "https://b.example", "geolocation", D::Ask},         {"window:main:0badf00d", "https://a.example", "camera", D::Allow},
  };
  for (const auto& c : cases) EXPECT_EQ(p.decide(c.container, c.origin, c.kind), c.want) << c.kind << " " << c.origin;
  auto kept = p.persistent();
  // Four of the six remain: the two of profile:default and one each of profile:a and profile:ab.
  // The window's and the clean session's decisions are left out, although the window's decision
  // still answers while the program runs, as the table above shows.
  EXPECT_EQ(kept.decided.size(), 4u);
  p.forget_container("profile:a");
  EXPECT_EQ(p.decide("profile:a", "https://a.example", "camera"), D::Ask);
  // Forgetting has to match the container's whole name. A comparison by bare prefix would have
  // removed this one together with profile:a, and the answer would be Ask.
  EXPECT_EQ(p.decide("profile:ab", "https://a.example", "camera"), D::Allow);

  EXPECT_EQ(model::Permissions{}.to_text(), "{\n  \"decided\": {}\n}");
  auto text = kept.to_text();
  EXPECT_NE(text.find("profile:default\\u0000https://a.example\\u0000camera"), std::string::npos);
  // Forms that must read without error: the map missing, an unknown member beside it, and the
  // array form with or without its one element. Each of them gives an empty set of decisions.
  for (auto ok : {R"({"decided":{}})", "{}", R"({"decided":{},"extra":1})", R"([{}])", "[]"})
    EXPECT_TRUE(model::Permissions::parse(ok).has_value()) << ok;
  EXPECT_EQ(model::Permissions::parse(R"([{"a\u0000b\u0000camera":true}])")->decided.size(), 1u);
  EXPECT_EQ(model::Permissions::parse(R"({"decided":{},"decided":{}})").error(), "duplicate field `decided`");
  EXPECT_FALSE(model::Permissions::parse(R"({"decided":{"k":1}})").has_value());
  // Closes the circle: what was written with escaped NULs reads back to the same keys, so
  // decisions still match after being stored.
  EXPECT_EQ(model::Permissions::parse(text)->decided, kept.decided);
}

// Builds a profiles document around a list given as raw JSON. The second argument carries the
// remaining members without braces; by default it names "a" as the default profile, which is not
// in most lists used here and so also exercises the fallback.
std::string profiles_json(const std::string& list, const std::string& rest = R"("defaultProfile":"a")") {
  return "{\"profiles\":" + list + "," + rest + "}";
}

// A key written twice inside the decisions is taken as it stands, the later value holding;
// only a second "decided" spoils the file. Every member is still checked in order.
TEST(Permissions, ReadsDecisionKeysAsTheyStandAndRefusesOnlyASecondDecided) {
  using D = model::PermissionDecision;
  const auto def = "profile:default";
  // Each readable row holds an Allow for a.example, so the loop can check that a repeat concerning
  // b.example leaves its neighbour alone.
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // nullptr: the file reads
    std::size_t decisions;
    D b_camera;  // what a later request from b.example for the camera gets
  } cases[] = {
      {"a decision key twice, the later true",
       R"({"decided":{"profile:default\u0000https://a.example\u0000camera":true,)"
       R"("profile:default\u0000https://b.example\u0000camera":false,)"
       R"("profile:default\u0000https://b.example\u0000camera":true}})",
       nullptr, 2, D::Allow},
      {"a decision key twice, the later false",
       R"({"decided":{"profile:default\u0000https://b.example\u0000camera":true,)"
       R"("profile:default\u0000https://a.example\u0000camera":true,)"
       R"("profile:default\u0000https://b.example\u0000camera":false}})",
       nullptr, 2, D::Deny},
      {"the same key spelled once with an escape",
       R"({"decided":{"profile:default\u0000https://b.example\u0000camera":false,)"
       R"("profile:default\u0000https://b.example\u0000c\u0061mera":true,)"
       R"("profile:default\u0000https://a.example\u0000camera":true}})",
       nullptr, 2, D::Allow},
      {"the array form with a repeated key",
       R"([{"profile:default\u0000https://b.example\u0000camera":false,)"
       R"("profile:default\u0000https://a.example\u0000camera":true,)"
       R"("profile:default\u0000https://b.example\u0000camera":true}])",
       nullptr, 2, D::Allow},
      {"an ignored key twice", R"({"extra":1,"decided":{"profile:default\u0000https://a.example\u0000camera":true},"extra":{"x":1,"x":2}})",
       nullptr, 1, D::Ask},
      {"two decided", R"({"decided":{"profile:default\u0000https://a.example\u0000camera":true},"decided":{}})",
       "duplicate field `decided`", 0, D::Ask},
      {"two decided, the second spelled with an escape", R"({"decided":{},"extra":[],"d\u0065cided":{}})",
       "duplicate field `decided`", 0, D::Ask},
      {"two decided behind repeats inside the first",
       R"({"x":1,"x":2,"decided":{"k":true,"k":true,"k":true,"k":true,"k":true,"k":true,"k":true,"k":true,"k":true},"decided":{}})",
       "duplicate field `decided`", 0, D::Ask},
      {"a repeated key's earlier value not a boolean",
       R"({"decided":{"profile:default\u0000https://b.example\u0000camera":1,"profile:default\u0000https://b.example\u0000camera":true}})",
       "invalid type: integer `1`, expected a boolean", 0, D::Ask},
  };
  for (const auto& c : cases) {
    auto got = model::Permissions::parse(c.text);
    if (c.error) {
      // For a row that must fail, the remaining expectations have no meaning, so the loop goes on
      // to the next one after comparing the error.
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
    EXPECT_EQ(got->decided.size(), c.decisions) << c.what;
    EXPECT_EQ(got->decide(def, "https://a.example", "camera"), D::Allow) << c.what;
    // For the row where b.example has no entry the answer is Ask, which tells a decision that was
    // never made from one that a repeat turned to false.
    EXPECT_EQ(got->decide(def, "https://b.example", "camera"), c.b_camera) << c.what;
  }
}

// Only a left-out "decided" means no decisions: a null in the place of the document or of
// the map is a value of the wrong type, so the loader keeps the file aside rather than
// starting from nothing and overwriting it.
TEST(Permissions, ANullDocumentOrNullDecidedIsATypeError) {
  // Each row puts a wrong value at a different depth: in the place of the document, of the map, in
  // the array form, and of a single decision. The error names what was expected at that depth.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"null", "invalid type: null, expected struct Permissions"},
      {R"({"decided":null})", "invalid type: null, expected a map"},
      {R"([null])", "invalid type: null, expected a map"},
      {R"({"decided":{"k":null}})", "invalid type: null, expected a boolean"},
      {"true", "invalid type: boolean `true`, expected struct Permissions"},
  };
  for (const auto& c : cases) {
    auto got = model::Permissions::parse(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    // These errors are compared whole and end without a line and column, unlike the ones from
    // reading a session or tab record as text.
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

// Reading profiles never fails towards the caller: a text that cannot be used gives the default
// document, and a usable one is trimmed to what is valid. The rest of the program can therefore
// rely on at least one profile and on a default that exists.
TEST(Profiles, RepairsWhatItReadsAndFallsBackToTheDefault) {
  // The expected result for the texts below: empty, not JSON, without profiles, with a profile
  // lacking its color, and a valid document with something after its end.
  auto def = model::ProfileFile::defaults();
  for (auto text : {"", "not json", R"({"defaultProfile":"a"})",
                    R"({"profiles":[{"id":"a","name":"A"}],"defaultProfile":"a"})",
                    R"({"profiles":[],"defaultProfile":"a"} x)"}) {
    bool readable = true;
    EXPECT_EQ(model::ProfileFile::parse(text, &readable), def) << text;
  }
  // Twenty profiles against a limit of 16: the first 16 stay and the rest are dropped. The
  // document names "a" as default, which is none of them, so the first profile, p0, takes its
  // place.
  std::string twenty = "[";
  for (int i = 0; i < 20; ++i) twenty += (i ? "," : "") + fmt::format(R"({{"id":"p{}","name":"P","color":"#000000"}})", i);
  twenty += "]";
  auto many = model::ProfileFile::parse(profiles_json(twenty));
  EXPECT_EQ(many.profiles.size(), 16u);
  EXPECT_EQ(many.default_profile, "p0");

  // Seven entries of which one survives. Ids with a space or a dot, an empty one and an overlong
  // one are dropped, as is a blank name; of two entries with the id k the first stays.
  auto mixed = model::ProfileFile::parse(profiles_json(
      R"([{"id":"a b","name":"x","color":"#000000"},{"id":"a.b","name":"x","color":"#000000"},)"
      R"({"id":"","name":"x","color":"#000000"},{"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","name":"x","color":"#000000"},)"
      R"({"id":"blank","name":"   ","color":"#000000"},{"id":"k","name":"Kept","color":"red"},{"id":"k","name":"Later","color":"#111111"}])",
      R"("defaultProfile":"gone","stores":["profile:k"])"));
  ASSERT_EQ(mixed.profiles.size(), 1u);
  // The color "red" is kept as read, although adding a profile with such a color is refused. The
  // form of a color is checked on edits and not when a stored document is read.
  EXPECT_EQ(mixed.profiles[0], (model::Profile{"k", "Kept", "red"}));
  EXPECT_EQ(mixed.default_profile, "k");
  EXPECT_EQ(mixed.stores, std::vector<std::string>{"profile:k"});

  // When no entry is valid the result is the whole default document, so the list does not end up
  // empty.
  auto none = model::ProfileFile::parse(profiles_json(R"([{"id":"a b","name":"x","color":"c"}])", R"("defaultProfile":"a b")"));
  EXPECT_EQ(none, def);
  // The array forms read by position.
  auto arrays = model::ProfileFile::parse(R"([[["w","Work","#123456"]],"w"])");
  EXPECT_EQ(arrays.profiles[0].name, "Work");
}

// Each edit either does everything or returns an error. Since later checks count on the list's
// exact length and order, an edit that failed halfway would disturb the ones after it.
TEST(Profiles, EditsCheckEverythingBeforeChangingAnything) {
  auto doc = model::ProfileFile::defaults();
  auto added = doc.add_colored("  two\twords  ", "p1", std::nullopt);
  ASSERT_TRUE(added.has_value());
  // Characters such as the tab are removed and not turned into spaces, which joins the two words;
  // the blanks at both ends are trimmed as well.
  EXPECT_EQ(added->name, "twowords");
  // Without a color given, one is picked from a fixed series by the profile's position; this is
  // the one for the second profile.
  EXPECT_EQ(added->color, "#2fb67c");
  // A long name is cut to 40 characters and not refused, and a color given in capitals is stored
  // in lower case, so equal colors are equal texts.
  EXPECT_EQ(doc.add_colored(std::string(50, 'x'), "p2", "#ABCDEF")->name, std::string(40, 'x'));
  EXPECT_EQ(doc.profiles.back().color, "#abcdef");
  // One digit too many, the # in the wrong place, and a letter that is not hexadecimal.
  for (auto bad : {"#abcdef0", "abcdef#", "#abcdeg"})
    EXPECT_EQ(doc.add_colored("n", "p3", bad).error(), "a profile color is #rrggbb");
  // A name of control characters alone is empty once they are removed, so emptiness is checked
  // after cleaning.
  EXPECT_EQ(doc.add_colored("\x01\x02", "p3", std::nullopt).error(), "a profile needs a name");
  // An id already in use gives the same error as a malformed one.
  EXPECT_EQ(doc.add_colored("n", "p1", std::nullopt).error(), "invalid profile id");
  EXPECT_EQ(doc.add_colored("n", "bad id", std::nullopt).error(), "invalid profile id");
  while (doc.profiles.size() < 16) ASSERT_TRUE(doc.add_colored("n", fmt::format("q{}", doc.profiles.size()), std::nullopt));
  // The seventh profile has the first one's color again: the picked colors come round after six
  // positions.
  EXPECT_EQ(doc.profiles[6].color, "#4f8cff");
  // With 16 profiles and a bad id the full list is what gets reported, and with a missing name as
  // well it is the name. The order of the checks is name, then number of profiles, then id.
  EXPECT_EQ(doc.add_colored("n", "bad id", std::nullopt).error(), "at most 16 profiles");
  EXPECT_EQ(doc.add_colored("", "bad id", std::nullopt).error(), "a profile needs a name");

  auto one = model::ProfileFile::defaults();
  // The number of profiles is checked before the id is looked up, so with one profile left even an
  // unknown id gets this answer. Once there are two, the same call reports the unknown id.
  EXPECT_EQ(one.remove("nope").error(), "the last profile cannot be deleted");
  ASSERT_TRUE(one.add_colored("B", "b", std::nullopt));
  EXPECT_EQ(one.remove("nope").error(), "no such profile");
  EXPECT_TRUE(one.remove("default").has_value());
  // Removing the default profile passes its role to one that remains, so the default never names a
  // deleted profile.
  EXPECT_EQ(one.default_profile, "b");
  ASSERT_TRUE(one.add_colored("C", "c", std::nullopt));
  // Names need not be unique: this gives c the name that b already has. Profiles are told apart by
  // id alone.
  EXPECT_TRUE(one.rename("c", "B").has_value());
  EXPECT_EQ(one.rename("zz", "B").error(), "no such profile");
  // As with adding, the name is checked first, so a blank name is reported even though the profile
  // does not exist either.
  EXPECT_EQ(one.rename("zz", " ").error(), "a profile needs a name");
  EXPECT_EQ(one.set_default("zz").error(), "no such profile");
  // No id, an empty id and an unknown id all fall back to the default, so a caller can pass on a
  // stored or requested id without checking it.
  for (auto id : {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"zz"}})
    EXPECT_EQ(model::profile_or_default(one, id), "b");
  EXPECT_EQ(model::profile_or_default(one, "c"), "c");

  // Fixes the stored document byte for byte: two-space indent, the order of the keys, empty lists
  // written out and no newline at the end.
  EXPECT_EQ(model::ProfileFile::defaults().to_text(),
            "{\n  \"profiles\": [\n    {\n      \"id\": \"default\",\n      \"name\": \"Default\",\n      \"color\": "
            "\"#4f8cff\"\n    }\n  ],\n  \"defaultProfile\": \"default\",\n  \"staleContainers\": [],\n  \"stores\": []\n}");
}

// A session is turned into a container in two steps: a readable key that says which data belongs
// together, and a folder name derived from that key and a secret. Sessions that give the same key
// share their data.
TEST(Containers, KeysAndDirectoriesFollowTheSession) {
  auto doc = model::ProfileFile::defaults();
  model::StoreEnv env{"/b", "secret-one", true};
  // Maps a window's label to its guest id. The id becomes part of the key, so a window that later
  // gets another guest id gets another container.
  std::map<std::string, std::string> guests = {{"main", "0badf00d"}};
  // Returns the key or the refusal as one text, for use in single comparisons. The number counts
  // for clean sessions, where it keeps each of them apart: 7 gives clean:7.
  auto key = [&](const SessionSpec& s, std::uint64_t seq = 0) {
    auto c = model::container_for(s, doc, env, guests, seq);
    return c ? c->key : "refused: " + c.error();
  };
  EXPECT_EQ(key(SessionSpec::profile("default")), "profile:default");
  EXPECT_EQ(key(SessionSpec::profile("x")), "refused: no browser profile x");
  // A slash at the end of a project's path does not make another project, but a space does, as the
  // next check shows: a space can be part of a real folder name.
  EXPECT_EQ(key(SessionSpec::project("/a/b")), key(SessionSpec::project("/a/b/")));
  EXPECT_NE(key(SessionSpec::project("/a/b")), key(SessionSpec::project("/a/b ")));
  EXPECT_EQ(key(SessionSpec::project("   ")), "refused: a project session needs a project");
  EXPECT_EQ(key(SessionSpec::window("main")), "window:main:0badf00d");
  EXPECT_EQ(key(SessionSpec::window("other")), "refused: window other has no guest session");
  EXPECT_EQ(key(SessionSpec::clean(), 7), "clean:7");
  EXPECT_EQ(key(SessionSpec::app(std::string(41, 'a'))), "refused: invalid app id " + std::string(41, 'a'));
  EXPECT_EQ(key(SessionSpec::app("a/b")), "refused: invalid app id a/b");
  // The hashed texts are fixed: a project's key is the same in every installation.
  EXPECT_EQ(model::project_key("/a/b"), "ca4b6bfe672b4e0f87ece4ee");
  // The path here is /a/b/\/ and gives the same key as /a/b, so slashes and backslashes at the end
  // are removed in any mix before hashing.
  EXPECT_EQ(model::project_key("/a/b/\\/"), "ca4b6bfe672b4e0f87ece4ee");

  auto c = *model::container_for(SessionSpec::profile("default"), doc, env, guests, 0);
  EXPECT_FALSE(c.ephemeral);
  EXPECT_EQ(c.dir.parent_path(), std::filesystem::path("/b/containers"));
  EXPECT_TRUE(c.dir.filename().string().starts_with("profile-"));
  // The exact folder name is fixed on purpose: were the derivation to change, profiles with data
  // on disk would be looked for under a new name and appear empty.
  EXPECT_EQ(c.dir.filename().string(), "profile-147d45fd2c11dae1");
  // The secret takes part in the name, so the same key gives different folders for different
  // secrets; the same pair gives the same folder each time.
  EXPECT_NE(model::dir_of("/b", "secret-two", c.key), c.dir);
  EXPECT_EQ(model::dir_of("/b", "secret-one", c.key), c.dir);
  EXPECT_TRUE(model::container_for(SessionSpec::clean(), doc, env, guests, 1)->ephemeral);

  // A key is valid when its kind is known and the rest has that kind's exact form. The rows break
  // this by a path in the name, an empty name, no kind, a guest id that is not hexadecimal, a
  // letter for the clean session's number, and a project hash that is too short.
  for (auto bad : {"../../x:y", "profile:../x", "profile:", "nokind", "window:main:xyz", "clean:a", "project:abc"})
    EXPECT_FALSE(model::valid_container_key(bad)) << bad;
  // The last entry uses c_str() because all elements of such a list must have one type, here const
  // char*. The string it points into belongs to the container above, which outlives the loop.
  for (auto good : {"profile:default", "app:notes", "window:main:0badf00d", "clean:12", c.key.c_str()})
    EXPECT_TRUE(model::valid_container_key(good)) << good;
}

// A saved tab's description with fixed content. Leaving out the last argument gives a tab that was
// saved while open, which is not listed among the closed ones.
tabstate::Meta meta_of(const std::string& id, std::uint64_t saved, std::optional<std::uint64_t> closed = {}) {
  tabstate::Meta m;
  m.id = id;
  m.url = "https://example.com/";
  m.title = "t";
  m.session = SessionSpec::profile("default");
  m.saved_at = saved;
  m.closed_at = closed;
  return m;
}

// Makes a valid id, "bt" and 14 hexadecimal digits padded with zeros: 100 gives bt00000000000064.
// Because of the padding, sorting the ids as text is the same as sorting the numbers, on which the
// expected order of removals relies.
std::string id_of(int n) { return fmt::format("bt{:014x}", n); }

TEST(TabState, IdsFilesAndDescriptions) {
  EXPECT_TRUE(tabstate::valid_id("bt0123456789abcd"));
  EXPECT_TRUE(tabstate::valid_id("bt0123456789ABCD"));
  EXPECT_FALSE(tabstate::valid_id("bt0123456789abc"));
  EXPECT_FALSE(tabstate::valid_id("BT0123456789abcd"));
  EXPECT_FALSE(tabstate::valid_id("bt0123456789abcg"));
  // An id that is not valid gets no path at all, so such text cannot lead to a file outside the
  // folder.
  EXPECT_FALSE(tabstate::file("/d", "../etc/passwd", "json"));

  testing::TempDir dir;
  auto ts = dir / "tabstate";
  auto clean = meta_of(id_of(1), 5);
  clean.session = SessionSpec::clean();
  // Saving a clean session reports success but writes nothing, not even the folder. A caller need
  // not treat such tabs apart.
  EXPECT_TRUE(tabstate::write(ts, clean, std::string("s"), std::string("p")).has_value());
  EXPECT_FALSE(std::filesystem::exists(ts));

  auto m = meta_of(id_of(2), 5);
  // Exactly the largest state allowed, which must still be written and read. One byte more, below,
  // is not written, while the call itself still succeeds.
  std::string big(tabstate::kMaxState, 's');
  ASSERT_TRUE(tabstate::write(ts, m, big, std::string("jpeg")).has_value());
  EXPECT_EQ(tabstate::read_state(ts, m.id)->size(), big.size());
  ASSERT_TRUE(tabstate::write(ts, m, big + "x", std::string()).has_value());
  EXPECT_EQ(tabstate::read_state(ts, m.id)->size(), big.size());  // the older state stays
  // The second write passed an empty picture, and the earlier one is still there: an empty picture
  // means nothing new and does not erase the old.
  EXPECT_EQ(*tabstate::read_picture(ts, m.id), "jpeg");
  struct stat st {};
  ASSERT_EQ(::stat((ts / (m.id + ".json")).c_str(), &st), 0);
  // The description can be read and written by the user alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  { std::ofstream(ts / (m.id + ".state"), std::ios::binary) << big << "x"; }
  // The limit holds on reading too: a state file that another writer made one byte too long is
  // treated as missing instead of being loaded.
  EXPECT_FALSE(tabstate::read_state(ts, m.id));
  EXPECT_EQ(*tabstate::read_meta(ts, m.id), m);

  { std::ofstream(ts / (id_of(3) + ".json")) << meta_of(id_of(4), 5).text(); }
  // The file is named after tab 3 but describes tab 4. A description counts only when its id
  // agrees with its file name, since the name is what the other files of the tab are found by.
  EXPECT_FALSE(tabstate::read_meta(ts, id_of(3)));
  { std::ofstream(ts / (id_of(5) + ".json")) << R"({"id":")" << id_of(5) << R"(","url":"u","session":{"kind":"clean"},"savedAt":1})"; }
  // A missing title reads as empty. The time of saving, missing in the next file, is required,
  // because the age of a record cannot be told without it.
  EXPECT_EQ(tabstate::read_meta(ts, id_of(5))->title, "");
  { std::ofstream(ts / (id_of(6) + ".json")) << R"({"id":")" << id_of(6) << R"(","url":"u","session":{"kind":"clean"}})"; }
  EXPECT_FALSE(tabstate::read_meta(ts, id_of(6)));
  { std::ofstream(ts / (id_of(7) + ".json")) << meta_of(id_of(7), 5).text() << " {}"; }
  // A valid description followed by a second value is refused whole; the reader does not stop at
  // the first complete object.
  EXPECT_FALSE(tabstate::read_meta(ts, id_of(7)));

  // Each text here breaks its own rule: the view is 65 characters long, the group holds a slash
  // and the last one is in capitals. Each is dropped by itself, while the index stays.
  tabstate::Closing c{true, std::string(65, 'v'), 3, "g/1", "USER"};
  auto s = c.sanitized();
  EXPECT_FALSE(s.view);
  EXPECT_FALSE(s.group);
  EXPECT_FALSE(s.closed_by);
  EXPECT_EQ(s.index, 3u);
  // The view and the group are each kept by their own form: a well-formed group stays when
  // the view is dropped or missing.
  for (auto [view, kept] : {std::pair{std::string(65, 'v'), false}, {"a view", false}, {"", false}, {"v.1:x-y_z", true}}) {
    // The index and the group are well formed in each row, so what varies is the view: too long,
    // with a space, empty, and one with the punctuation that is allowed.
    auto g = tabstate::Closing{false, view, 1, "g1", "user"}.sanitized();
    EXPECT_EQ(g.view.has_value(), kept) << view;
    EXPECT_EQ(g.group, "g1") << view;
  }
  EXPECT_EQ((tabstate::Closing{false, std::nullopt, 1, "g1", "user"}.sanitized().group), "g1");
  EXPECT_FALSE((tabstate::Closing{false, "v1", 1, "g 1", "user"}.sanitized().group));
  EXPECT_EQ(tabstate::Closing::read(json(1)).error(), "invalid type: integer `1`, expected struct Closing");
}

TEST(TabState, TheFolderIsMadeByTheFirstWriteAndADescriptionIsReadWhole) {
  testing::TempDir dir;
  // Neither of the two folders exists yet, so the write has to make both.
  auto ts = dir / "browser" / "tabstate";
  // The atomic writer makes the folder and its missing parents, with the process's own bits.
  auto old_mask = ::umask(022);
  auto written = tabstate::write(ts, meta_of(id_of(1), 5), std::nullopt, std::nullopt);
  ::umask(old_mask);
  // The mask is put back before this check, because it belongs to the whole process and a failed
  // ASSERT leaves the function at once.
  ASSERT_TRUE(written.has_value()) << written.error();
  struct stat st {};
  ASSERT_EQ(::stat(ts.c_str(), &st), 0);
  // 0777 with the bits of the mask 022 taken away is 0755. Setting the mask first makes the result
  // independent of where the test runs.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // However long the description is, it is read whole.
  auto long_one = meta_of(id_of(2), 5);
  // 17 MiB and 3 bytes, 17825795 characters. The odd length would bring out a last piece lost by
  // reading in blocks, and the size a limit applied to descriptions by mistake.
  long_one.title = std::string((17u << 20) + 3, 't');
  ASSERT_TRUE(tabstate::write(ts, long_one, std::nullopt, std::nullopt).has_value());
  auto back = tabstate::read_meta(ts, long_one.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title.size(), long_one.title.size());
}

// The reader of every stored browser document: a regular file is read whole, also through a
// chain of links (a document the user keeps elsewhere); what is no regular file in the end,
// or is longer than the caller's own bound, reads as nothing, and never waits.
TEST(StoredFiles, AReadFollowsLinksToARegularFileAndAnswersNothingForAnythingElse) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  const auto& d = dir.path();
  fs::create_directories(d / "elsewhere");
  std::ofstream(d / "elsewhere" / "doc.json", std::ios::binary) << "{\"kept\":true}";
  fs::create_symlink(d / "elsewhere" / "doc.json", d / "linked.json");
  // A relative target is resolved from the folder the link stands in, so this is a link to the
  // link made above: two steps to the file.
  fs::create_symlink("linked.json", d / "twice.json");
  fs::create_symlink(d / "elsewhere" / "gone.json", d / "dangling.json");
  fs::create_symlink(d / "elsewhere", d / "folder-link.json");
  // Opening a pipe for reading normally waits until someone opens it for writing, and nobody does
  // here. A reader that did not look at the kind of file first, or opened it without care for
  // this, would hang the test.
  ASSERT_EQ(::mkfifo((d / "elsewhere" / "pipe").c_str(), 0600), 0);
  fs::create_symlink(d / "elsewhere" / "pipe", d / "pipe-link.json");
  struct Case {
    const char* name;
    // The bound is inclusive and does not cut. The document is 13 bytes long, so 13 gives all of
    // it and 12 gives nothing, since part of a JSON document would be of no use.
    std::size_t max;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"elsewhere/doc.json", SIZE_MAX, "{\"kept\":true}"},
      {"linked.json", SIZE_MAX, "{\"kept\":true}"},
      {"twice.json", SIZE_MAX, "{\"kept\":true}"},
      {"linked.json", 13, "{\"kept\":true}"},
      {"linked.json", 12, std::nullopt},
      {"dangling.json", SIZE_MAX, std::nullopt},
      {"folder-link.json", SIZE_MAX, std::nullopt},
      {"pipe-link.json", SIZE_MAX, std::nullopt},
      {"missing.json", SIZE_MAX, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model::read_file(d / c.name, c.max), c.want) << c.name << " " << c.max;
}

TEST(TabState, PruneKeepsTheTwentyNewestClosedAndNothingOlderThanNinetyDays) {
  testing::TempDir dir;
  auto ts = dir / "tabstate";
  // One hundred days in milliseconds, 8640000000. It lies beyond the maximum age, so the
  // subtractions below stay above zero, and it needs more than 32 bits, hence the unsigned 64-bit
  // start of the product.
  const std::uint64_t now = 100ull * 86'400'000;
  // 25 tabs closed one millisecond apart, tab 24 last. With the one closed in the future, 20
  // places are left for tabs 24 to 6 and that one; tabs 5 to 0 fall out.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(tabstate::write(ts, meta_of(id_of(i), now - 1000, now - 1000 + i), {}, {}));
  // The age limit itself is still kept, and one millisecond more, on the next line, is not.
  // Neither of these tabs was closed, so they are judged by age alone and take no place among the
  // 20.
  ASSERT_TRUE(tabstate::write(ts, meta_of(id_of(100), now - tabstate::kMaxAgeMs), {}, {}));
  ASSERT_TRUE(tabstate::write(ts, meta_of(id_of(101), now - tabstate::kMaxAgeMs - 1), {}, {}));
  // Closed before it was last saved: aged by the save.
  ASSERT_TRUE(tabstate::write(ts, meta_of(id_of(102), now - 10, now - tabstate::kMaxAgeMs - 5), {}, {}));
  // Subtracting a later time from now in unsigned numbers would give a huge age and remove the
  // newest record, so such a record must count as new.
  ASSERT_TRUE(tabstate::write(ts, meta_of(id_of(103), now, now + 50'000), {}, {}));  // in the future: age 0
  { std::ofstream(ts / (id_of(104) + ".jpg")) << "lonely"; }
  { std::ofstream(ts / ".x.json.kivotmp-1") << "tmp"; }
  { std::ofstream(ts / "notes.txt") << "keep"; }
  // A name without a dot is no tab's file, even when it reads as an id.
  { std::ofstream(ts / id_of(105)) << "not a tab's"; }

  // Listing already applies the limit of 20 before anything is removed, so the list looks the same
  // before and after pruning.
  auto listed = tabstate::closed(ts);
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.front().id, id_of(103));

  auto removed = tabstate::prune(ts, now);
  // Without a readable description or past 90 days first, in id order; then the closed
  // records past the 20 newest, newest first (102 was closed earliest of all).
  std::vector<std::string> want = {id_of(101), id_of(104), id_of(5), id_of(4), id_of(3),
                                   id_of(2),   id_of(1),   id_of(0), id_of(102)};
  EXPECT_EQ(removed, want);
  // A picture without a description belongs to no readable tab, so it is deleted along with the
  // record's id being reported.
  EXPECT_FALSE(std::filesystem::exists(ts / (id_of(104) + ".jpg")));
  EXPECT_TRUE(std::filesystem::exists(ts / (id_of(100) + ".json")));
  // Files that do not have the form of a tab's file are left alone, among them the temporary file
  // of a write that may still be going on.
  EXPECT_TRUE(std::filesystem::exists(ts / ".x.json.kivotmp-1"));
  EXPECT_TRUE(std::filesystem::exists(ts / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(ts / id_of(105)));
  EXPECT_EQ(tabstate::closed(ts).size(), 20u);
}

// The closed list passes over every entry it cannot read as a description and lists the rest.
TEST(TabState, TheClosedListPassesOverEntriesItCannotRead) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  auto ts = dir / "tabstate";
  ASSERT_TRUE(tabstate::write(ts, meta_of(id_of(1), 10, 10), {}, {}));
  ASSERT_TRUE(tabstate::write(ts, meta_of(id_of(2), 20, 30), {}, {}));
  // Entries with valid names that cannot be read as a description, each for another reason: a
  // folder, a link to nothing, a pipe that would make a careless reader wait, broken JSON, and a
  // name with no id in front of its ending.
  fs::create_directories(ts / (id_of(3) + ".json"));
  fs::create_symlink(ts / "gone", ts / (id_of(4) + ".json"));
  ASSERT_EQ(::mkfifo((ts / (id_of(5) + ".json")).c_str(), 0600), 0);
  { std::ofstream(ts / (id_of(6) + ".json")) << "{not json"; }
  { std::ofstream(ts / ".json") << "{}"; }
  auto listed = tabstate::closed(ts);
  ASSERT_EQ(listed.size(), 2u);
  // Ordered by the time of closing, newest first: tab 2 was closed at 30 and tab 1 at 10.
  EXPECT_EQ(listed[0].id, id_of(2));
  EXPECT_EQ(listed[1].id, id_of(1));
  // Before the first save there is no folder, and that reads as an empty list and not as an error.
  EXPECT_TRUE(tabstate::closed(dir / "missing").empty());
}

TEST(Downloads, RowsWriteTheirKeysInOrderAndTheListKeepsTheNewestHundred) {
  downloads::DownloadItem row;
  row.id = std::string(32, 'a');
  row.tab = "bt0123456789abcd";
  row.url = "https://a.example/f.zip";
  row.name = "f.zip";
  row.state = "confirm";
  row.started_at = 7;
  row.session = SessionSpec::profile("default");
  // The session is set above and missing here: it stays in memory with the row and is not written.
  // A path and a total that are unknown are written as null, while resumable has a key only when
  // it is true.
  EXPECT_EQ(row.text(), R"({"id":")" + row.id + R"(","tab":"bt0123456789abcd","url":"https://a.example/f.zip","name":"f.zip",)"
                            R"("path":null,"state":"confirm","received":0,"total":null,"startedAt":7})");
  row.resumable = true;
  row.path = "/d/f.zip";
  row.total = 9;
  EXPECT_TRUE(row.text().ends_with(R"("total":9,"startedAt":7,"resumable":true})")) << row.text();

  downloads::DownloadList list;
  // 101 rows against a limit of 100. New rows go to the front, so the last one pushed leads and
  // the very first, number 0, is dropped.
  for (int i = 0; i < 101; ++i) {
    auto r = row;
    r.id = fmt::format("{:032x}", i);
    list.push(r);
  }
  ASSERT_EQ(list.rows.size(), 100u);
  EXPECT_EQ(list.rows.front().id, fmt::format("{:032x}", 100));
  EXPECT_EQ(list.rows.back().id, fmt::format("{:032x}", 1));
  EXPECT_FALSE(list.find(fmt::format("{:032x}", 0)));
  EXPECT_TRUE(list.find(fmt::format("{:032x}", 50)));
  EXPECT_FALSE(list.get(fmt::format("{:032x}", 0)));
  // Unlike find, this hands out a copy, so the caller can go on using the row after the list has
  // changed.
  auto copy = list.get(fmt::format("{:032x}", 50));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->session, row.session);  // a copy carries the unwritten session too
  EXPECT_EQ(list.all().front().id, fmt::format("{:032x}", 100));
}

TEST(Downloads, AStagedDownloadIsKeptOrDiscardedOnceAndItsFileGoesWithItsFolder) {
  // Names the step a decision leads to, for short comparisons. "none" means there is nothing to
  // do, because the id is unknown or the matter was already decided the other way.
  auto is = [](const std::optional<downloads::Next>& n) -> std::string {
    if (!n) return "none";
    if (std::holds_alternative<downloads::Finish>(*n)) return "finish";
    if (std::holds_alternative<downloads::Delete>(*n)) return "delete";
    if (std::holds_alternative<downloads::Pending>(*n)) return "pending";
    return "fail-kept";
  };
  downloads::StagedBook book;
  // Puts in an undecided download, by default one still running. Whether it has finished decides
  // if a choice can be carried out at once or has to wait.
  auto stage = [&](const std::string& id, bool finished = false) {
    book.records[id] = downloads::Staged{"t1", "https://a.example/" + id, "/p/" + id + "/f", false, finished, false};
  };
  stage("run");
  // The transfer is still running, so the choice is noted and carried out when it ends. The record
  // stays in the book for that, and the next check shows the first choice holds: keeping it
  // afterwards is refused.
  EXPECT_EQ(is(book.discard("run")), "pending");
  EXPECT_EQ(is(book.keep("run")), "none");  // discarded: no keep
  stage("kept");
  EXPECT_EQ(is(book.keep("kept")), "pending");
  // Saying keep twice is harmless and gives the same answer; only the opposite choice is turned
  // down.
  EXPECT_EQ(is(book.keep("kept")), "pending");
  EXPECT_EQ(is(book.discard("kept")), "none");
  stage("done", true);
  // The file is complete, so keeping gives the final step at once, with the path to move on from,
  // and takes the record out. A second keep then finds nothing, so the file is not finished twice.
  auto finish = book.keep("done");
  EXPECT_EQ(is(finish), "finish");
  EXPECT_EQ(std::get<downloads::Finish>(*finish).path, std::filesystem::path("/p/done/f"));
  EXPECT_FALSE(book.records.count("done"));
  EXPECT_EQ(is(book.keep("done")), "none");
  stage("gone", true);
  EXPECT_EQ(is(book.discard("gone")), "delete");
  EXPECT_FALSE(book.records.count("gone"));
  EXPECT_EQ(is(book.keep("nothing")), "none");

  stage("undecided");
  // Drops a record only when the user chose to keep it, and then returns the path of its file. An
  // undecided record stays, since the user's answer is still to come.
  EXPECT_FALSE(book.drop_held("undecided"));
  EXPECT_TRUE(book.records.count("undecided"));
  EXPECT_EQ(book.drop_held("kept"), std::filesystem::path("/p/kept/f"));
  EXPECT_FALSE(book.records.count("kept"));

  // A closing tab discards what it left undecided; a kept download goes on.
  book.records["t2-run"] = downloads::Staged{"t2", "u", "/p/t2-run/f", false, false, false};
  book.records["t2-done"] = downloads::Staged{"t2", "u", "/p/t2-done/f", false, true, false};
  book.records["t2-kept"] = downloads::Staged{"t2", "u", "/p/t2-kept/f", true, false, false};
  // The result is ordered by id and not by when the records were added: t2-done comes before
  // t2-run. The kept one is not in it.
  auto dropped = book.discard_tab("t2");
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].first, "t2-done");
  EXPECT_EQ(is(dropped[0].second), "delete");
  EXPECT_EQ(dropped[1].first, "t2-run");
  EXPECT_EQ(is(dropped[1].second), "pending");
  // The running download cannot be deleted yet, so its record remains, marked as discarded, until
  // the transfer ends.
  EXPECT_TRUE(book.records.at("t2-run").discarded);
  EXPECT_FALSE(book.records.at("t2-kept").discarded);
  EXPECT_TRUE(book.records.count("undecided"));  // another tab's record stays

  testing::TempDir dir;
  auto folder = dir / "downloads-pending" / "x";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.txt") << "a";
  std::ofstream(folder / "b.txt") << "b";
  // Deletes the one file and then its folder, but the folder only once it is empty. The second
  // file stands for anything else in there and must survive the first call.
  downloads::delete_staged(folder / "a.txt");
  EXPECT_FALSE(std::filesystem::exists(folder / "a.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder / "b.txt"));
  downloads::delete_staged(folder / "b.txt");
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(Rings, LinksAndConsoleLinesStayBounded) {
  std::deque<LinkRecord> links;
  // Links are added at the end and dropped at the front, so the oldest leads: after 101 links the
  // first is number 2. The list of downloads above runs the other way round.
  for (int i = 1; i <= 101; ++i) push_link(links, {fmt::format("https://x/{}", i), "builtin", "ui", 1});
  EXPECT_EQ(links.size(), 100u);
  EXPECT_EQ(links.front().url, "https://x/2");
  std::string out;
  links.back().write(out);
  EXPECT_EQ(out, R"({"url":"https://x/101","target":"builtin","source":"ui","at":1})");

  std::deque<ConsoleLine> ring;
  // The caller keeps the counter outside the ring, so numbers go on rising when lines are dropped
  // or the ring is cleared: after 301 lines the oldest kept is number 2, and the first one after
  // clearing is 302. A reader can thus ask for what came after a number it has seen.
  std::uint64_t counter = 0;
  for (int i = 0; i < 301; ++i) push_console(ring, counter, "log", "m", std::nullopt, std::nullopt, 1);
  EXPECT_EQ(ring.size(), 300u);
  EXPECT_EQ(ring.front().seq, 2u);
  ring.clear();
  std::string long_text;
  // Each é takes two bytes, so this is 10000 bytes of text. What is kept is 8000 bytes, 4000 whole
  // letters.
  for (int i = 0; i < 5000; ++i) long_text += "é";
  push_console(ring, counter, "warn", long_text, std::string_view(""), std::nullopt, 1);
  EXPECT_EQ(ring.back().seq, 302u);
  EXPECT_EQ(ring.back().text.size(), 8000u);
  // An empty source is stored as no source, the same as when none is given.
  EXPECT_FALSE(ring.back().source);

  auto line = [](std::uint64_t seq, const char* level, const char* text) {
    ConsoleLine l;
    l.seq = seq;
    l.level = level;
    l.text = text;
    return l;
  };
  // The first member is the last number already seen and is itself excluded: 10 does not pass and
  // 11 does.
  EXPECT_FALSE((ConsoleFilter{10, {}, {}}).passes(line(10, "log", "x")));
  EXPECT_TRUE((ConsoleFilter{10, {}, {}}).passes(line(11, "log", "x")));
  // A list of levels that is there but empty lets nothing through, while a missing list, as in the
  // checks above, lets every level through.
  EXPECT_FALSE((ConsoleFilter{{}, std::vector<std::string>{}, {}}).passes(line(1, "log", "x")));
  EXPECT_TRUE((ConsoleFilter{{}, std::vector<std::string>{"warn", "error"}, {}}).passes(line(1, "error", "x")));
  EXPECT_TRUE((ConsoleFilter{{}, {}, "boom"}).passes(line(1, "log", "Big BOOM here")));
  // Only the line is lowered, so a search text with capitals cannot match. A caller that wants to
  // ignore case has to lower the search text first.
  EXPECT_FALSE((ConsoleFilter{{}, {}, "BOOM"}).passes(line(1, "log", "Big BOOM here")));
  // The line is lowered by the Unicode tables, whatever its script; the search is taken as given.
  EXPECT_TRUE((ConsoleFilter{{}, {}, "échec à"}).passes(line(1, "log", "ÉCHEC À la ligne")));
  EXPECT_TRUE((ConsoleFilter{{}, {}, "ошибка"}).passes(line(1, "error", "ОШИБКА: Ä")));
  EXPECT_TRUE((ConsoleFilter{{}, {}, "ä"}).passes(line(1, "error", "ОШИБКА: Ä")));
  EXPECT_FALSE((ConsoleFilter{{}, {}, "Ä"}).passes(line(1, "error", "ОШИБКА: Ä")));

  // The future becomes ready when the count reaches zero. It is taken before the first call to
  // done, and waiting for zero seconds just looks at its state, so the test does not depend on
  // timing.
  Countdown three(3);
  auto fired = three.future();
  three.done();
  three.done();
  // Two of three are done, so it must not be ready yet; the third call below is the one that fires
  // it.
  EXPECT_EQ(fired.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  three.done();
  EXPECT_EQ(fired.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  three.send();  // a second firing does nothing
}

}  // namespace
}  // namespace kivo::browser
