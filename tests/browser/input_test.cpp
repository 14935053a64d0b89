// The native input vocabulary and the checks around agent input, as tables: modifier and
// button names, chords and strokes on the US layout, wheel steps, typing modes and plans,
// which keys type text, the input choice, read-back comparison, file checks and payloads,
// and which paths an agent may hand a page.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../support/temp_dir.hpp"
#include "browser/agent_input.hpp"
#include "browser/input.hpp"

namespace kivo::test {
namespace {

namespace in = browser::input;
namespace ai = browser::agent_input;
using Json = nlohmann::json;

// Modifier names match whatever their case and after trimming, and symbols such as ⌥ count as
// names too. Button names must match exactly.
TEST(InputVocabulary, ModifiersAndButtons) {
  auto m = in::Mods::from_names({" SHIFT ", "cmd", "⌥"});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (in::Mods{.meta = true, .ctrl = false, .alt = true, .shift = true}));
  // An empty list is a valid answer, no modifiers held, and not an error.
  EXPECT_EQ(in::Mods::from_names({}).value(), in::Mods{});
  // Wide Unicode spaces around a name are trimmed as ASCII ones are.
  EXPECT_EQ(in::Mods::from_names({"\u00a0ctrl\u1680", "\u2007⇧"}).value(), (in::Mods{.meta = false, .ctrl = true, .alt = false, .shift = true}));
  // The error quotes the name as the caller wrote it, so the message shows which entry of the list
  // failed.
  EXPECT_EQ(in::Mods::from_names({"Win"}).error(), "unknown modifier “Win” (use Meta, Control, Alt, Shift)");
  // No button given means the left one; only a name that is present can be refused.
  EXPECT_EQ(in::parse_button(std::nullopt).value(), in::Button::Left);
  EXPECT_EQ(in::parse_button("middle").value(), in::Button::Middle);
  EXPECT_EQ(in::parse_button("Left").error(), "button must be left, right or middle (got “Left”)");
}

// The plus sign is both the separator and a key, so the first rows pin down how a chord is cut.
// "Shift++" is Shift with "+", and "++" alone is still the "+" key. An empty part between
// modifiers is skipped: "Control++Shift+a" gives Control and Shift with "a".
TEST(InputVocabulary, ChordsGiveStrokes) {
  struct Case {
    const char* chord;
    const char* key;
    const char* text;
    // The text the same key gives without Shift: "=" for "+", and "a" for "A".
    const char* base;
    std::uint16_t code;
    // Shift is added when the layout needs it, so plain "+" and "A" carry kShift though the chord
    // never names it. Arrow keys carry 0xA00000 even with no modifier held, so their flags never
    // equal the modifiers alone.
    std::uint64_t flags;
    // What the stroke does to an editable field. It stays empty for chords with no editing action
    // in this table, such as Meta+1 or Alt+Enter.
    in::StrokeEdit edit;
  };
  using K = in::StrokeEdit::Kind;
  // With Control or Meta held, the key and text fall back to the unshifted character while the
  // Shift flag stays. "Control++" therefore reports "=" with kShift, and "Meta+Z" reports "z" with
  // kShift, which is what turns undo into redo.
  const Case cases[] = {
      {"Shift++", "+", "+", "=", 24, in::kShift, {K::Insert, "+"}},
      {"+", "+", "+", "=", 24, in::kShift, {K::Insert, "+"}},
      {"++", "+", "+", "=", 24, in::kShift, {K::Insert, "+"}},
      {"Control++", "=", "=", "=", 24, in::kControl | in::kShift, {}},
      {"Meta+Z", "z", "z", "z", 6, in::kMeta | in::kShift, {K::Command, "redo:"}},
      {"Meta+z", "z", "z", "z", 6, in::kMeta, {K::Command, "undo:"}},
      {"Meta+Shift+a", "a", "a", "a", 0, in::kMeta | in::kShift, {}},
      {"Meta+1", "1", "1", "1", 18, in::kMeta, {}},
      {"Enter", "Enter", "\r", "\r", 36, 0, {K::LineBreak, "insertNewline:"}},
      {"Shift+Enter", "Enter", "\r", "\r", 36, in::kShift, {K::LineBreak, "insertLineBreak:"}},
      {"Meta+Enter", "Enter", "\r", "\r", 36, in::kMeta, {}},
      {"return", "Enter", "\r", "\r", 36, 0, {K::LineBreak, "insertNewline:"}},
      {"⏎", "Enter", "\r", "\r", 36, 0, {K::LineBreak, "insertNewline:"}},
      {"Alt+Enter", "Enter", "\r", "\r", 36, in::kAlt, {}},
      {"\u2009Meta+Shift+ArrowUp\u205f", "ArrowUp", "\uF700", "\uF700", 126, 0xA00000 | in::kMeta | in::kShift,
       {K::Command, "moveToBeginningOfDocumentAndModifySelection:"}},
      {"Space", " ", " ", " ", 49, 0, {K::Insert, " "}},
      {" ", " ", " ", " ", 49, 0, {K::Insert, " "}},
      {"Control+Alt+Delete", "Delete", "\uF728", "\uF728", 117, 0x8C0000, {}},
      {"ArrowUp", "ArrowUp", "\uF700", "\uF700", 126, 0xA00000, {K::Command, "moveUp:"}},
      {"Alt+Backspace", "Backspace", "\x7f", "\x7f", 51, in::kAlt, {K::Command, "deleteWordBackward:"}},
      {"Shift+ArrowLeft", "ArrowLeft", "\uF702", "\uF702", 123, 0xA00000 | in::kShift, {K::Command, "moveLeftAndModifySelection:"}},
      {"Control++Shift+a", "a", "a", "a", 0, in::kControl | in::kShift, {}},
      {"A", "A", "A", "a", 0, in::kShift, {K::Insert, "A"}},
  };
  for (const auto& c : cases) {
    // A lone space has to go straight to stroke(), because chord() trims its input and refuses
    // blank text with "no key". Building a std::string makes this a comparison of contents and not
    // of pointers.
    auto s = c.chord == std::string(" ") ? in::stroke(" ", {}) : in::chord(c.chord);
    // The message after << is evaluated only when the assertion fails, so error() is not read from
    // a result that holds a value. The assertion also has to stop the run before s is dereferenced
    // below.
    ASSERT_TRUE(s.has_value()) << c.chord << ": " << s.error();
    EXPECT_EQ(s->key, c.key) << c.chord;
    EXPECT_EQ(s->text, c.text) << c.chord;
    EXPECT_EQ(s->base_text, c.base) << c.chord;
    EXPECT_EQ(s->key_code, c.code) << c.chord;
    EXPECT_EQ(s->flags, c.flags) << c.chord;
    EXPECT_EQ(s->edit, c.edit) << c.chord;
    // A cloned stroke must keep its edit, or the copy would press the key without its editing
    // action.
    EXPECT_EQ(s->clone().edit, c.edit);
  }
  // Trimming covers the ends of the chord and the modifier names, but not the key: "Control + a"
  // looks for a key called " a". The last part is taken as the key, so "Ctrl" alone is an unknown
  // key and not a modifier. One character off the layout, such as "é", gets a different message
  // from an unknown name such as "ab", because it can still go in as text.
  const std::pair<const char*, const char*> refused[] = {
      {"", "no key"},
      {"   ", "no key"},
      {"Control+", "unknown key “” — use a character or Enter, Tab, Escape, Backspace, Delete, Space, ArrowLeft/Right/Up/Down, "
                   "Home, End, PageUp, PageDown, F1–F12"},
      {"Control + a", "unknown key “ a” — use a character or Enter, Tab, Escape, Backspace, Delete, Space, "
                      "ArrowLeft/Right/Up/Down, Home, End, PageUp, PageDown, F1–F12"},
      {"f5", "unknown key “f5” — use a character or Enter, Tab, Escape, Backspace, Delete, Space, ArrowLeft/Right/Up/Down, "
             "Home, End, PageUp, PageDown, F1–F12"},
      {"é", "“é” is not on the US keyboard — type it with browser.type (it goes in as text)"},
      {"Hyper+a", "unknown modifier “Hyper” in “Hyper+a” (use Meta, Control, Alt, Shift)"},
      {"Ctrl", "unknown key “Ctrl” — use a character or Enter, Tab, Escape, Backspace, Delete, Space, ArrowLeft/Right/Up/Down, "
               "Home, End, PageUp, PageDown, F1–F12"},
      {"ab", "unknown key “ab” — use a character or Enter, Tab, Escape, Backspace, Delete, Space, ArrowLeft/Right/Up/Down, "
             "Home, End, PageUp, PageDown, F1–F12"},
      {"€", "“€” is not on the US keyboard — type it with browser.type (it goes in as text)"},
  };
  for (const auto& [chord, error] : refused) {
    auto s = in::chord(chord);
    // The result must hold an error before error() is read on the next line.
    ASSERT_FALSE(s.has_value()) << chord;
    EXPECT_EQ(s.error(), error) << chord;
  }
  // Function keys need their capital: "F5" resolves here, while "f5" is in the refused table
  // above.
  EXPECT_EQ(in::chord("F5")->key_code, 96);
}

TEST(InputVocabulary, KeyReportsAndWheelSteps) {
  // Only a real boolean counts, so "yes" for "taken" reads as false and does not disturb the
  // fields next to it.
  auto k = in::KeySeen::from_json(Json{{"seen", true}, {"taken", "yes"}, {"singleLine", true}});
  EXPECT_TRUE(k.seen);
  EXPECT_FALSE(k.taken);
  EXPECT_TRUE(k.single_line);
  // A report that is not an object reads as a key that was never seen, and does not throw.
  EXPECT_FALSE(in::KeySeen::from_json("text").seen);
  using Steps = std::vector<std::pair<std::int32_t, std::int32_t>>;
  EXPECT_EQ(in::wheel_steps(0, 0, 400), Steps{});
  // Distances are rounded to whole units before any step is made: 0.4 becomes 0 and yields an
  // empty list, while 0.5 becomes 1 and yields one step.
  EXPECT_EQ(in::wheel_steps(0, 0.4, 400), Steps{});
  EXPECT_EQ(in::wheel_steps(0, 0.5, 400), (Steps{{0, 1}}));
  EXPECT_EQ(in::wheel_steps(0, -100, 400), (Steps{{0, -100}}));
  // The results fit one step per 400 units, rounded up, with at most 50 steps. 30000 / 400 would
  // be 75 steps, so the distance is spread over 50 steps of 600, each longer than 400.
  EXPECT_EQ(in::wheel_steps(0, 30000, 400), Steps(50, {0, 600}));
  // 1000 / 400 is 2.5, so 3 steps. Each axis is divided by 3 and rounded, giving 3 and 333, so the
  // steps add up to 9 and 999 and the small remainder is not sent.
  EXPECT_EQ(in::wheel_steps(10, 1000, 400), Steps(3, {3, 333}));
}

// Covers how a typing mode is picked, how text is turned into strokes and text pieces, and how it
// is cut into chunks.
TEST(TextPlanning, ModesPlansAndChunks) {
  const std::string refusal = in::kNativeRefused;
  struct Case {
    std::optional<std::string> mode;
    std::string text;
    // The three facts that steer "auto". Without native input it is Dom. With it, a frame gives
    // Insert even for one character in a combobox, and a combobox gives Keys even for long text.
    // Otherwise the length decides.
    bool combobox, frame, native;
    // Either the mode expected or the exact error text; which alternative is held decides the
    // branch taken in the loop.
    std::variant<in::TypeMode, std::string> want;
  };
  // Forty characters is the longest text "auto" sends as keys: this string gives Keys, and one
  // more "b" gives Insert.
  const std::string forty(40, 'a');
  // Forty characters that take more than 40 bytes in UTF-8. They still give Keys, so the limit
  // must be counted in characters and not in bytes.
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "é";
  const Case cases[] = {
      {std::nullopt, "x", false, false, false, in::TypeMode::Dom},
      {"auto", "x", false, false, false, in::TypeMode::Dom},
      {"dom", "x", false, false, true, in::TypeMode::Dom},
      {"keys", "x", false, false, false, refusal},
      {"insert", "x", false, false, false, refusal},
      {"typing", "x", false, false, false, "mode must be auto, keys, insert, paste or dom (got “typing”)"},
      {"Auto", "x", false, false, true, "mode must be auto, keys, insert, paste or dom (got “Auto”)"},
      {"", "x", false, false, true, "mode must be auto, keys, insert, paste or dom (got “”)"},
      {"auto", forty, false, false, true, in::TypeMode::Keys},
      {"auto", forty + "b", false, false, true, in::TypeMode::Insert},
      {"auto", accented, false, false, true, in::TypeMode::Keys},
      {"auto", forty + "b", true, false, true, in::TypeMode::Keys},
      {"auto", "x", true, true, true, in::TypeMode::Insert},
      {"paste", "x", false, false, true, in::TypeMode::Paste},
  };
  // Mode names match exactly, so "Auto" and the empty string are errors, and an empty string is
  // not the same as no mode at all. The name is checked before native input is: "typing" gets the
  // list of modes although native input is off.
  for (const auto& c : cases) {
    auto got = in::choose_mode(c.mode, c.text, c.combobox, c.frame, c.native);
    if (auto* m = std::get_if<in::TypeMode>(&c.want)) {
      ASSERT_TRUE(got.has_value()) << c.mode.value_or("(none)");
      EXPECT_EQ(*got, *m) << c.mode.value_or("(none)");
    } else {
      ASSERT_FALSE(got.has_value()) << c.mode.value_or("(none)");
      EXPECT_EQ(got.error(), std::get<std::string>(c.want));
    }
  }
  // Flattens a plan into tagged strings, so that the order and kind of its pieces can be compared
  // in one go.
  auto shape = [](std::string_view text) {
    std::vector<std::string> out;
    for (const auto& p : in::plan_text(text))
      out.push_back(p.is_text() ? "text:" + std::get<std::string>(p.v) : "key:" + std::get<in::Stroke>(p.v).key);
    return out;
  };
  EXPECT_EQ(shape("Hi\n"), (std::vector<std::string>{"key:H", "key:i", "key:Enter"}));
  // A Windows line ending is one line break; counting both characters would press Enter twice.
  EXPECT_EQ(shape("\r\n"), (std::vector<std::string>{"key:Enter"}));
  // The tab goes in as text and not as a Tab stroke, which a page would normally take as a move to
  // the next field.
  EXPECT_EQ(shape("a\tb"), (std::vector<std::string>{"key:a", "text:\t", "key:b"}));
  // A character that is not on the US layout becomes text, and the ones around it stay keystrokes
  // in their original order.
  EXPECT_EQ(shape("naïve"), (std::vector<std::string>{"key:n", "key:a", "text:ï", "key:v", "key:e"}));
  // Neighbouring characters that are off the layout are gathered into one piece, not sent one by
  // one.
  EXPECT_EQ(shape("日本語"), (std::vector<std::string>{"text:日本語"}));
  EXPECT_TRUE(shape("").empty());
  // Carriage returns are removed before the cut, so "ab\r\ncd" is cut as "ab\ncd": "ab", "\nc",
  // "d". The newline counts towards the size.
  EXPECT_EQ(in::chunks("ab\r\ncd", 2), (std::vector<std::string>{"ab", "\nc", "d"}));
  // A size of 0 is treated as 1; a step of zero could never get through the text.
  EXPECT_EQ(in::chunks("abc", 0), (std::vector<std::string>{"a", "b", "c"}));
  // Carriage returns are dropped and not turned into newlines, so text made only of them leaves no
  // chunk at all.
  EXPECT_TRUE(in::chunks("\r\r", 3).empty());
}

TEST(AgentInputRules, WhichKeysTypeTextAndThePasswordRefusal) {
  // Meta+v counts as typing because a paste puts text into the field just as keys do. The
  // modifier's other names, its symbol and spaces around it have to be recognised too, or a paste
  // spelled another way would not be counted.
  for (const char* yes : {"a", "Shift+A", "Alt+e", "Space", "+", "Shift++", "Meta+v", "cmd+V", "Command+v", "Super+v", "⌘+v", " Meta +v"})
    EXPECT_TRUE(ai::types_text(yes)) << yes;
  // Enter and Tab act on a field without putting characters into it. Here "Shift + a" names the
  // key " a", which is no key, and a blank part between pluses keeps "Meta+ +v" from counting as a
  // paste.
  for (const char* no : {"Enter", "Tab", "Control+a", "Control+v", "Meta+a", "Meta+Space", "Meta+Shift+v", "Shift+", "",
                         "Shift + a", "Meta+ +v", "Meta+  +V"})
    EXPECT_FALSE(ai::types_text(no)) << no;
  const Json report = {{"password", true}, {"target", "textbox “Password” [e2]"}};
  // One key that types text is enough to refuse the whole list, even after a harmless Enter.
  EXPECT_EQ(ai::refuse_password(report, {"Enter", "a"}).error(),
            "textbox “Password” [e2] is a password field: kivo does not let agents type passwords (only in clean sessions, "
            "for testing) — ask the user to sign in with browser.handoff {message: \"Sign in, then press Done\"}");
  // Keys that type nothing still go through, so an agent can submit a form or leave a password
  // field.
  EXPECT_TRUE(ai::refuse_password(report, {"Enter", "Tab"}).has_value());
  // Only the boolean true marks a password field; the string "true" does not.
  EXPECT_TRUE(ai::refuse_password(Json{{"password", "true"}}, {"a"}).has_value());
  // Without a "target" in the report, the message falls back to a general name for the field.
  EXPECT_NE(ai::refuse_password(Json{{"password", true}}, {"a"}).error().find("the focused field is a password field"),
            std::string::npos);
}

TEST(AgentInputRules, TheInputChoiceAndPageAnswerHelpers) {
  // No choice, "auto" and "dom" all come out as false; "native" is a known name that is refused
  // with the shared text, while misspelled names get the list of choices.
  EXPECT_EQ(ai::use_native(std::nullopt).value(), false);
  EXPECT_EQ(ai::use_native("auto").value(), false);
  EXPECT_EQ(ai::use_native("dom").value(), false);
  EXPECT_EQ(ai::use_native("native").error(), in::kNativeRefused);
  for (const char* bad : {"Native", "DOM", ""})
    EXPECT_EQ(ai::use_native(bad).error(), std::string("input must be auto, native or dom (got “") + bad + "”)");
  // The second object wins where both have the same key, and its new keys are added.
  EXPECT_EQ(ai::with(Json{{"a", 1}}, Json{{"a", 2}, {"b", 3}}), (Json{{"a", 2}, {"b", 3}}));
  // An addition that is not an object is ignored, and the base comes back unchanged.
  EXPECT_EQ(ai::with(Json{{"a", 1}}, Json(5)), (Json{{"a", 1}}));
  EXPECT_EQ(ai::xy(Json{{"x", 10}, {"y", 20.5}}).value(), (std::pair<double, double>{10, 20.5}));
  // Coordinates must be JSON numbers, whole or fractional; a string of digits is treated as no
  // point.
  EXPECT_EQ(ai::xy(Json{{"x", "10"}, {"y", 1}}).error(), "the page gave no point for the element");
  // With the last argument false the wanted text may be only a part of what was read back: "world"
  // is found in "Hello  world".
  EXPECT_TRUE(ai::holds("Hello  world", "world", false));
  EXPECT_FALSE(ai::holds("hello", "Hello", true));
  // A no-break space equals a plain one. Editable page content often holds no-break spaces where
  // plain ones were typed, so a strict comparison would report a mismatch.
  EXPECT_TRUE(ai::holds("a\u00a0b", "a b", true));
  EXPECT_TRUE(ai::holds("", "", true));
  EXPECT_FALSE(ai::holds("ab", "abc", false));
  auto record = [](Json pressed) { return Json{{"ok", true}, {"pressed", std::move(pressed)}}; };
  // The one combination that counts as a missed click: one down, one up, no click, and "same"
  // false. The checks below change one condition at a time, and each change is enough to turn the
  // answer to false.
  const Json missed = {{"down", 1}, {"up", 1}, {"click", 0}, {"same", false}};
  EXPECT_TRUE(ai::missed_click(in::Button::Left, 1, record(missed)));
  for (auto [k, v] : std::vector<std::pair<const char*, Json>>{{"same", true}, {"click", 1}, {"down", 0}}) {
    // Each round starts from a fresh copy, so only one field differs from the missed record.
    auto changed = missed;
    changed[k] = v;
    EXPECT_FALSE(ai::missed_click(in::Button::Left, 1, record(changed))) << k;
  }
  // An absent "same" is not read as false: without that fact no miss is reported.
  auto no_same = missed;
  no_same.erase("same");
  EXPECT_FALSE(ai::missed_click(in::Button::Left, 1, record(no_same)));
  EXPECT_FALSE(ai::missed_click(in::Button::Right, 1, record(missed)));
  EXPECT_FALSE(ai::missed_click(in::Button::Left, 2, record(missed)));
  // A default Site leaves refs as they are, with nothing put in front.
  auto top = ai::Site{};
  EXPECT_EQ(top.prefixed(Json{{"ref", "e1"}}), (Json{{"ref", "e1"}}));
}

// check_files looks at the paths and file_payload at what they hold. A folder passes the first and
// is refused by the second, since folders can still go through a file chooser.
TEST(AgentInputRules, FilesAreCheckedSizedAndReadIntoPayloads) {
  kivo::testing::TempDir dir;
  auto file = [&](const std::string& name, std::size_t size) {
    auto p = dir.path() / name;
    // The temporary stream is closed at the end of this statement, so the whole content is written
    // before the path is used.
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p.string();
  };
  auto a = file("REPORT.PDF", 3);
  EXPECT_EQ(ai::check_files({}).error(), "pass files: [absolute paths]");
  EXPECT_EQ(ai::check_files({"rel/a.txt"}).error(), "rel/a.txt is not an absolute path");
  // The message begins with the path itself, here an empty one, hence the leading space. One good
  // path in the list does not hide a bad one after it.
  EXPECT_EQ(ai::check_files({a, ""}).error(), " is not an absolute path");
  EXPECT_EQ(ai::check_files({"/no/such"}).error(), "no such file /no/such");
  EXPECT_TRUE(ai::check_files({a, dir.path().string()}).has_value());
  auto folder = ai::file_payload({a, dir.path().string()});
  EXPECT_EQ(folder.error(), dir.path().string() + " is a folder: only a file chooser takes folders — click the control that opens it");
  auto p = ai::file_payload({a});
  ASSERT_TRUE(p.has_value());
  // The name keeps its case while the type is found without regard to it. The three bytes "xxx"
  // become the four base64 characters "eHh4".
  EXPECT_EQ((*p)[0]["name"], "REPORT.PDF");
  EXPECT_EQ((*p)[0]["type"], "application/pdf");
  EXPECT_EQ((*p)[0]["b64"], "eHh4");
  EXPECT_GT((*p)[0]["modified"].get<std::uint64_t>(), 0u);
  // Each of these two files fits alone; together they are 55,000,000 bytes against a limit of
  // 52,428,800, so the sum has to be checked.
  auto big = file("big.bin", 30000000);
  auto big2 = file("big2.bin", 25000000);
  EXPECT_EQ(ai::file_payload({big, big2}).error(),
            "the files are over 50 MB together: hand them through the page's file chooser (click the control that opens it)");
  // 50 × 1,048,576 bytes, exactly the limit, which is still allowed.
  auto exact = file("exact.bin", 52428800);
  EXPECT_TRUE(ai::file_payload({exact}).has_value());
  // A system file reports a size that is not what it holds (here none): the whole of it travels.
  auto system = ai::file_payload({"/proc/self/status"});
  ASSERT_TRUE(system.has_value()) << system.error();
  EXPECT_FALSE((*system)[0]["b64"].get<std::string>().empty());
  // An empty file adds nothing to the total and travels as an empty text.
  auto empty = file("empty.txt", 0);
  auto with_empty = ai::file_payload({empty, exact});
  ASSERT_TRUE(with_empty.has_value()) << with_empty.error();
  EXPECT_EQ((*with_empty)[0]["b64"], "");
  EXPECT_EQ((*with_empty)[0]["type"], "text/plain");
  // A time before the epoch reads as no time at all.
  auto old = file("old.txt", 1);
  // One day before the epoch, for both the access and the modification time.
  struct timespec before_epoch[2] = {{-86400, 0}, {-86400, 0}};
  struct stat st {};
  // Not every file system stores negative times, so the check runs only when reading the time back
  // shows that it was kept.
  if (::utimensat(AT_FDCWD, old.c_str(), before_epoch, 0) == 0 && ::stat(old.c_str(), &st) == 0 && st.st_mtim.tv_sec < 0)
    EXPECT_EQ((*ai::file_payload({old}))[0]["modified"], 0u);
  // Only the part after the last dot counts, in any case, and an unlisted ending gives an empty
  // type. ".md" is treated as an ending, unlike std::filesystem's extension(), which sees a name
  // without one.
  for (auto [name, type] : std::vector<std::pair<const char*, const char*>>{
           {"notes.MD", "text/markdown"}, {"archive.tar.gz", ""}, {"Makefile", ""}, {"end.", ""}, {".md", "text/markdown"}})
    EXPECT_EQ(ai::mime_of(name), type) << name;
}

// A path must lie inside an open project once its links and ".." parts are resolved, and must not
// run through a hidden folder.
TEST(AgentInputRules, OnlyFilesOfAnOpenProjectOutsideHiddenFoldersMayBeHandedOver) {
  kivo::testing::TempDir dir;
  auto root = dir.path() / "project";
  std::filesystem::create_directories(root / ".git");
  std::filesystem::create_directories(root / "docs");
  std::ofstream(root / "docs" / "a.txt") << "a";
  std::ofstream(root / ".git" / "config") << "c";
  std::ofstream(dir.path() / "loose.txt") << "l";
  const std::vector<std::string> roots = {root.string()};
  EXPECT_TRUE(ai::may_hand_over((root / "docs" / "a.txt").string(), roots, {}).has_value());
  // Being inside an open project does not help a hidden file.
  EXPECT_EQ(ai::may_hand_over((root / ".git" / "config").string(), roots, {}).error(),
            (root / ".git" / "config").string() +
                " is hidden or in a hidden folder — agents never hand a page hidden files; ask the user to upload it themselves");
  EXPECT_NE(ai::may_hand_over((dir.path() / "loose.txt").string(), roots, {}).error().find("is outside every open project"),
            std::string::npos);
  // As plain text this path starts with the project's root, but it resolves to loose.txt beside
  // the project. Comparing the unresolved strings would let it through.
  EXPECT_NE(ai::may_hand_over((root / "docs" / ".." / ".." / "loose.txt").string(), roots, {}).error().find("outside"),
            std::string::npos);
  // A link inside the project to a file outside it hands over what it points at: refused.
  std::filesystem::create_symlink(dir.path() / "loose.txt", root / "docs" / "link.txt");
  EXPECT_NE(ai::may_hand_over((root / "docs" / "link.txt").string(), roots, {}).error().find("is outside every open project"),
            std::string::npos);
  // The root covers this path and .ssh is a hidden folder as well, yet the answer is the one about
  // secret stores, so that rule is decided before the other two.
  auto ssh = ai::may_hand_over("/home/someone/.ssh/id_ed25519", {"/home/someone"}, {});
  ASSERT_FALSE(ssh.has_value());
  EXPECT_NE(ssh.error().find("secret stores are a hard limit"), std::string::npos) << ssh.error();
}

// The fourth argument of may_hand_over lists the paths the user agreed to, and needing_agreement
// works out which ones to ask about. One path that would fail anyway empties the whole list of
// questions, even when another file in the call does need agreement.
TEST(AgentInputRules, FilesOutsideTheProjectsGoOnlyWithTheUsersAgreementAndNeverHiddenOnes) {
  kivo::testing::TempDir dir;
  auto root = dir.path() / "project";
  std::filesystem::create_directories(root / "docs");
  std::filesystem::create_directories(dir.path() / "elsewhere" / ".cache");
  std::filesystem::create_directories(dir.path() / "folder");
  std::ofstream(root / "docs" / "a.txt") << "a";
  // Paths come back resolved, so the expected string must be resolved as well, or a temporary
  // folder reached through a link would not compare equal. The weak form is needed because the
  // file is created only on the next line.
  auto loose = std::filesystem::weakly_canonical(dir.path() / "elsewhere" / "loose.txt");
  std::ofstream(loose) << "l";
  std::ofstream(dir.path() / "elsewhere" / ".cache" / "c.txt") << "c";
  std::filesystem::create_symlink(loose, root / "docs" / "link.txt");
  const std::vector<std::string> roots = {root.string()};
  const auto inside = (root / "docs" / "a.txt").string();
  const auto link = (root / "docs" / "link.txt").string();
  const auto hidden = (dir.path() / "elsewhere" / ".cache" / "c.txt").string();

  // Only the files outside every project are put to the user, by the path they really have.
  EXPECT_EQ(ai::needing_agreement({inside}, roots, {}), std::vector<std::string>{});
  // The link and the loose file resolve to the same path, so the user is asked once; the file
  // inside the project needs no question.
  EXPECT_EQ(ai::needing_agreement({inside, loose.string(), link}, roots, {}), std::vector<std::string>{loose.string()});
  // Nothing is asked when the call fails anyway: a hidden file, a credential store, a folder, a missing or relative path.
  for (const auto& bad : std::vector<std::string>{hidden, "/home/someone/.ssh/id_ed25519", (dir.path() / "folder").string(),
                                                  (dir.path() / "missing.txt").string(), "relative.txt"})
    EXPECT_EQ(ai::needing_agreement({loose.string(), bad}, roots, {}), std::vector<std::string>{}) << bad;

  // The agreement covers the real path it was given for, through a link too, and nothing else.
  EXPECT_TRUE(ai::may_hand_over(loose.string(), roots, {}, {loose.string()}).has_value());
  EXPECT_TRUE(ai::may_hand_over(link, roots, {}, {loose.string()}).has_value());
  // Agreement to one path does not open another: only "inside" was agreed to here.
  EXPECT_NE(ai::may_hand_over(loose.string(), roots, {}, {inside}).error().find("is outside every open project"),
            std::string::npos);
  // A folder outside the projects is not put to the user, and what answers it is the files'
  // reading: only a file chooser takes folders.
  const auto folder = (dir.path() / "folder").string();
  EXPECT_TRUE(ai::may_hand_over(folder, roots, {}).has_value());
  EXPECT_EQ(ai::file_payload({inside, folder}).error(),
            folder + " is a folder: only a file chooser takes folders — click the control that opens it");
  // A hidden folder is already refused at this step, unlike the ordinary folder above, which gets
  // as far as file_payload.
  EXPECT_EQ(ai::may_hand_over((dir.path() / "elsewhere" / ".cache").string(), roots, {}).error(),
            (dir.path() / "elsewhere" / ".cache").string() +
                " is hidden or in a hidden folder — agents never hand a page hidden files; ask the user to upload it themselves");
  // A hidden file outside the projects is refused even when agreed to: no question can lift it.
  EXPECT_EQ(ai::may_hand_over(hidden, roots, {}, {hidden}).error(),
            hidden + " is hidden or in a hidden folder — agents never hand a page hidden files; ask the user to upload it themselves");
  // Agreement does not lift the rule on secret stores either.
  auto ssh = ai::may_hand_over("/home/someone/.ssh/id_ed25519", roots, {}, {"/home/someone/.ssh/id_ed25519"});
  ASSERT_FALSE(ssh.has_value());
  EXPECT_NE(ssh.error().find("secret stores are a hard limit"), std::string::npos) << ssh.error();
}

}  // namespace
}  // namespace kivo::test
