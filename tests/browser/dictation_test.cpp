// Dictation into pages, against the real browser state: which shortcuts pages may be given,
// when the document pages receive changes, which key reports reach the window, and what the
// caret question's answers become.
#include "browser/dictation.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "browser/pages.hpp"

namespace kivo::browser::dictation {
namespace {

using nlohmann::json;

// Builds the shortcut most tests use: alt held and escape left out unless asked for. ctrl, shift
// and meta keep the defaults of DictationKey, which the pushed document further down shows as
// false.
DictationKey key(std::string kind, std::string code, bool alt = true, bool esc = false) {
  DictationKey k;
  k.kind = std::move(kind);
  k.code = std::move(code);
  k.alt = alt;
  k.esc = esc;
  return k;
}

// The code is bounded at 32 characters: 32 pass and 33 fail. A chord is the reverse of the other
// kinds, since its code must be empty, and the kind is compared with its case, so "Key" is
// refused.
TEST(Dictation, WhichShortcutsAreValid) {
  struct Case {
    DictationKey k;
    bool valid;
  } cases[] = {
      {key("key", "KeyZ"), true},          {key("lone", "AltRight"), true},
      {key("chord", ""), true},            {key("chord", "Space"), false},
      {key("key", "Key-Z"), false},        {key("key", std::string(33, 'K')), false},
      {key("key", std::string(32, 'K')), true}, {key("key", ""), false},
      {key("Key", "KeyZ"), false},         {key("lone", "Alt Right"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.k.valid(), c.valid) << c.k.kind << " " << c.k.code;
}

// read_key gives either a key or an error text. In the object form `esc` may be left out and reads
// as false, and unknown members are skipped, while a missing `meta` is an error that names the
// field.
TEST(Dictation, ReadingAShortcutNamesWhatIsWrong) {
  auto full = json{{"kind", "key"}, {"code", "KeyZ"}, {"ctrl", false}, {"alt", true}, {"shift", false}, {"meta", false}};
  auto read = read_key(full);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->alt);
  EXPECT_FALSE(read->esc);
  // `full` is changed in place, so the copies taken below also carry `esc` and `extra`. Each copy
  // then has one fault of its own, and the refusal can come from nothing else.
  full["esc"] = true;
  full["extra"] = "ignored";
  EXPECT_TRUE(read_key(full)->esc);
  auto no_meta = full;
  no_meta.erase("meta");
  EXPECT_EQ(read_key(no_meta).error(), "missing field `meta`");
  auto wrong = full;
  wrong["alt"] = "yes";
  EXPECT_FALSE(read_key(wrong).has_value());
  EXPECT_FALSE(read_key(json::array()).has_value());
  // The same shortcut as values in field order: six, or seven with `esc`.
  auto six = read_key(json::array({"lone", "AltRight", false, true, false, false}));
  // ASSERT rather than EXPECT, because the lines after it dereference the result, which must hold
  // a value.
  ASSERT_TRUE(six.has_value()) << six.error();
  EXPECT_EQ(six->kind, "lone");
  EXPECT_EQ(six->code, "AltRight");
  EXPECT_TRUE(six->alt);
  EXPECT_FALSE(six->esc);
  // The positions are kind, code, ctrl, alt, shift, meta, esc. Here the fifth value sets shift and
  // the seventh sets esc, so a reader that swapped two neighbours would fail one of the checks.
  auto seven = read_key(json::array({"chord", "", true, false, true, false, true}));
  ASSERT_TRUE(seven.has_value()) << seven.error();
  EXPECT_TRUE(seven->esc);
  EXPECT_TRUE(seven->shift);
  // Five values are too few and eight too many. The last array has the right length but holds a
  // string in the place of alt.
  for (const auto& bad : {json::array({"key", "KeyZ", false, false, false}),
                          json::array({"key", "KeyZ", false, false, false, false, false, 1}),
                          json::array({"key", "KeyZ", false, "no", false, false})})
    EXPECT_FALSE(read_key(bad).has_value()) << bad.dump();
}

// set and release return the new document when it differs from the one pages already have, and an
// empty optional when there is nothing to push. The steps share one Book, so their order matters.
TEST(Dictation, TheBookPushesOnlyWhenThePagesDocumentChanges) {
  Book b;
  auto first = b.set("w1", key("key", "KeyZ"));
  ASSERT_TRUE(first.has_value());
  // Pages receive the members in this order.
  EXPECT_EQ(first->dump(), R"({"kind":"key","code":"KeyZ","ctrl":false,"alt":true,"shift":false,"meta":false,"esc":false})");
  EXPECT_FALSE(b.set("w1", key("key", "KeyZ")).has_value());  // the same key twice: one push
  // One window's running dictation keeps Escape for every page until it ends or the window goes.
  EXPECT_TRUE(b.set("w1", key("key", "KeyZ", true, true)).has_value());
  // w2 asks for the same shortcut without Escape, but w1 still holds it. The combined document
  // stays at esc true, so there is no change to push.
  EXPECT_FALSE(b.set("w2", key("key", "KeyZ", true, false)).has_value());
  EXPECT_TRUE(b.current()["esc"].get<bool>());
  // w2 holds no Escape, so letting it go changes nothing. Releasing w1 next drops esc to false and
  // leaves the shortcut itself in place.
  EXPECT_FALSE(b.release("w2").has_value());
  auto released = b.release("w1");
  ASSERT_TRUE(released.has_value());
  EXPECT_FALSE((*released)["esc"].get<bool>());
  // Null from any window turns dictation off for every page.
  b.set("w1", key("key", "KeyZ", true, true));
  auto off = b.set("w2", std::nullopt);
  ASSERT_TRUE(off.has_value());
  // A null document inside a filled optional means "push null". It must not be confused with the
  // empty optional, which means "push nothing".
  EXPECT_TRUE(off->is_null());
  EXPECT_TRUE(b.current().is_null());
}

// Pages are handed the shortcut document by one script under the tab's nonce and call id 0,
// null included; whatever the nonce holds stays inside its string literal.
TEST(Dictation, TheScriptThatHandsAPageTheShortcut) {
  Book book;
  book.set("w1", key("key", "KeyD"));
  // `doc` is an ordered_json because the script text is compared byte by byte, and a plain json
  // would dump its members sorted by name. In the third case the nonce holds a real quote and a
  // real line break, while the expected script holds them as the two-character escapes \" and \n.
  const struct {
    std::string nonce;
    nlohmann::ordered_json doc;
    std::string script;
  } cases[] = {
      {"00112233445566778899aabbccddeeff", book.current(),
       R"(window.__kivoagent && window.__kivoagent("00112233445566778899aabbccddeeff", 0, 'dictationKey', )"
       R"({"kind":"key","code":"KeyD","ctrl":false,"alt":true,"shift":false,"meta":false,"esc":false}))"},
      {"ab", nullptr, R"(window.__kivoagent && window.__kivoagent("ab", 0, 'dictationKey', null))"},
      {"a\"); evil('\n", nullptr,
       R"(window.__kivoagent && window.__kivoagent("a\"); evil('\n", 0, 'dictationKey', null))"},
  };
  for (const auto& c : cases) EXPECT_EQ(push_script(c.nonce, c.doc), c.script) << c.nonce;
}

// Only a boolean true in `editable` yields a target. `prev` is cut to its first character, not its
// first byte: "ab" gives "a" and "é!" gives the whole two-byte "é". A member that is absent or of
// the wrong type falls back to "" or false instead of voiding the answer.
TEST(Dictation, TheCaretAnswerOfAPage) {
  struct Case {
    json answer;
    std::optional<std::pair<std::string, bool>> want;
  } cases[] = {
      {json{{"editable", "yes"}}, std::nullopt},
      {json{{"editable", false}}, std::nullopt},
      {json(nullptr), std::nullopt},
      {json{{"editable", true}, {"prev", "ab"}}, std::pair<std::string, bool>{"a", false}},
      {json{{"editable", true}}, std::pair<std::string, bool>{"", false}},
      {json{{"editable", true}, {"prev", "é!"}, {"frame", true}}, std::pair<std::string, bool>{"é", true}},
      {json{{"editable", true}, {"prev", 5}, {"frame", "x"}}, std::pair<std::string, bool>{"", false}},
  };
  for (const auto& c : cases) {
    auto got = target_of(c.answer);
    // Both sides must agree on having a value before either is dereferenced. When both are empty,
    // the case ends here.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.answer;
    if (got) {
      EXPECT_EQ(got->prev, c.want->first) << c.answer;
      EXPECT_EQ(got->frame, c.want->second) << c.answer;
    }
  }
}

// Loads a BrowserState over a temporary home and gives it one tab, in window w7. Tests feed raw
// page messages in through report() and read what was sent to windows through relayed().
class DictationKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables are set before the state loads, so the paths it takes from them lie in the
    // temporary home.
    vars.set("XDG_DATA_HOME", (home / "data").string());
    vars.set("XDG_CONFIG_HOME", (home / "config").string());
    vars.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    ASSERT_TRUE(ensure_loaded(app).has_value());
    model::TabInfo info;
    info.id = kTab;
    info.window = "w7";
    info.session = model::SessionSpec::profile("default");
    info.url = "https://example.com/";
    auto lock = state(app).lock();
    // The nonce stored here is the one report() writes into its messages, so the two must stay the
    // same constant.
    state(app).inner().tabs.insert_or_assign(kTab, TabRec::make(info, kNonce, "profile:default", now_ms()));
    state(app).inner().order.push_back(kTab);
  }
  // The state's background work (started by loading it) ends before the application goes.
  void TearDown() override {
    // Jobs may need the main loop to finish, so it is drained on each round instead of just
    // sleeping. The ten-second limit turns a stuck job into a failure at the assertion below, not
    // a hang.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state(app).jobs() != 0 && std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(state(app).jobs(), 0);
  }
  // The lock is dropped on return, so it is not held while a later report is handled.
  void turn_on() {
    auto lock = state(app).lock();
    state(app).inner().dictation.set("w7", key("key", "KeyZ"));
  }
  // `fields` is a run of JSON members without braces. For example, "e":"blur" becomes
  // {"n":"0011…","t":"dictation","e":"blur"}.
  void report(const std::string& fields, const std::string& tab = kTab) {
    on_page_message(app, tab, "https://example.com/", R"({"n":")" + kNonce + R"(","t":"dictation",)" + fields + "}");
  }
  // Copies the matching events in the order they were sent and leaves them in the application. A
  // later call therefore returns the earlier ones again, and a count covers the whole test so far.
  std::vector<json> relayed() {
    std::lock_guard lock(app.events_mutex);
    std::vector<json> out;
    for (const auto& e : app.to_windows)
      if (e.event == "browser:dictation-key") out.push_back(json{{"window", e.window}, {"payload", e.payload}});
    return out;
  }

  // Static, because report() uses it as a default argument, which a non-static member cannot be.
  static inline const std::string kTab = "bt000000000000d1";
  static inline const std::string kNonce = "00112233445566778899aabbccddeeff";
  // Members are destroyed in reverse order: the application goes first, while its folder still
  // exists.
  testing::TempDir home;
  testing::EnvGuard vars;
  testing::WindowlessApp app;
};

TEST_F(DictationKeys, OnlyValidReportsWhileDictationIsOnReachTheTabsWindow) {
  // A report made while dictation is off is dropped, not queued: the list is still empty after
  // turn_on().
  report(R"("e":"down","code":"KeyZ","alt":true)");
  EXPECT_TRUE(relayed().empty()) << "dictation is off";
  turn_on();
  // In turn: a `key` of several characters, an empty `e`, an overlong code, a "down" with no code,
  // and an `e` of an unknown kind.
  for (const char* bad : {R"("e":"down","code":"KeyZ","key":"Tab")", R"("e":"","code":"KeyZ")",
                          R"("e":"down","code":"KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK")", R"("e":"down","key":"z")",
                          R"("e":"press","code":"KeyZ")"})
    report(bad);
  EXPECT_TRUE(relayed().empty());
  report(R"("e":"down","code":"KeyZ","alt":true)", "bt000000000000ff");  // no such tab
  EXPECT_TRUE(relayed().empty());
  report(R"("e":"down","code":"KeyZ","alt":true)");
  // Unlike "down", a "blur" is accepted without a code, which then reaches the window as an empty
  // string.
  report(R"("e":"blur")");
  auto got = relayed();
  // Exactly two, which also shows that none of the refused reports above arrived late.
  ASSERT_EQ(got.size(), 2u);
  // The page sent just e, code and alt. The relay fills the other members with "" or false, adds
  // the tab id, and takes the window from the tab's record.
  EXPECT_EQ(got[0], (json{{"window", "w7"},
                          {"payload",
                           {{"tab", kTab},
                            {"key",
                             {{"e", "down"}, {"code", "KeyZ"}, {"key", ""}, {"letter", false}, {"ctrl", false},
                              {"alt", true}, {"shift", false}, {"meta", false}, {"repeat", false}}}}}}));
  EXPECT_EQ(got[1]["payload"]["key"]["e"], "blur");
  EXPECT_EQ(got[1]["payload"]["key"]["code"], "");
}

}  // namespace
}  // namespace kivo::browser::dictation
