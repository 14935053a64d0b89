// Native input vocabulary: modifier and button names, key strokes on the US layout, the
// page's key report, wheel steps and the planning of typed text.
#include "browser/input.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include "platform/utf8.hpp"

namespace kivo::browser::input {
namespace {

// Bytes outside A to Z stay as they are, so symbols such as "⌘" and "⏎" come through unharmed and
// can be compared afterwards.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Unicode white space at either end: the ASCII spaces and every wider one Unicode names.
std::string_view trim(std::string_view s) {
  // Gives the byte length of the wide space at the chosen end, or 0 for none, which the callers
  // below also use as their false. Whole UTF-8 sequences are compared, so a cut does not split a
  // character.
  auto wide = [](std::string_view t, bool front) -> std::size_t {
    static const std::array<std::string_view, 19> spaces = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    for (auto sp : spaces)
      if (front ? t.starts_with(sp) : t.ends_with(sp)) return sp.size();
    return 0;
  };
  // One space goes per turn, so ASCII and wide spaces may stand mixed in any order. An empty text
  // matches neither test and ends the loop.
  for (;;) {
    if (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    else if (auto n = wide(s, true)) s.remove_prefix(n);
    else break;
  }
  for (;;) {
    if (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    else if (auto n = wide(s, false)) s.remove_suffix(n);
    else break;
  }
  return s;
}

// The number of Unicode scalar values: UTF-8 lead bytes.
std::size_t chars_of(std::string_view s) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: "é" is two bytes and counts once.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string utf8(char32_t cp) {
  std::string out;
  kivo::utf8::append(out, cp);
  return out;
}

// A key known by name. `cp` becomes both texts of its stroke and `code` its key code; `function`
// and `pad` each add a flag.
struct Named {
  std::string_view name;
  char32_t cp;
  std::uint16_t code;
  bool function, pad;
};
constexpr std::array<Named, 26> kNamed = {{
    {"Enter", 0x0D, 36, false, false},      {"Tab", 0x09, 48, false, false},
    {"Space", 0x20, 49, false, false},      {"Backspace", 0x7F, 51, false, false},
    {"Escape", 0x1B, 53, false, false},     {"Delete", 0xF728, 117, true, false},
    {"Home", 0xF729, 115, true, false},     {"End", 0xF72B, 119, true, false},
    {"PageUp", 0xF72C, 116, true, false},   {"PageDown", 0xF72D, 121, true, false},
    {"ArrowLeft", 0xF702, 123, true, true}, {"ArrowRight", 0xF703, 124, true, true},
    {"ArrowDown", 0xF701, 125, true, true}, {"ArrowUp", 0xF700, 126, true, true},
    {"F1", 0xF704, 122, true, false},       {"F2", 0xF705, 120, true, false},
    {"F3", 0xF706, 99, true, false},        {"F4", 0xF707, 118, true, false},
    {"F5", 0xF708, 96, true, false},        {"F6", 0xF709, 97, true, false},
    {"F7", 0xF70A, 98, true, false},        {"F8", 0xF70B, 100, true, false},
    {"F9", 0xF70C, 101, true, false},       {"F10", 0xF70D, 109, true, false},
    {"F11", 0xF70E, 103, true, false},      {"F12", 0xF70F, 111, true, false},
}};

// Spellings have to be in lower case here, because stroke() lowers the given key before comparing.
struct Alias {
  std::string_view spelling, name;
};
// The last row is blank filler for the fixed size; stroke() skips it by its empty spelling.
constexpr std::array<Alias, 26> kAliases = {{
    {"enter", "Enter"},         {"return", "Enter"},       {"⏎", "Enter"},          {"tab", "Tab"},
    {"space", "Space"},         {"spacebar", "Space"},     {"backspace", "Backspace"}, {"⌫", "Backspace"},
    {"esc", "Escape"},          {"escape", "Escape"},      {"delete", "Delete"},     {"del", "Delete"},
    {"⌦", "Delete"},            {"home", "Home"},          {"end", "End"},           {"pageup", "PageUp"},
    {"pagedown", "PageDown"},   {"arrowleft", "ArrowLeft"}, {"left", "ArrowLeft"},   {"arrowright", "ArrowRight"},
    {"right", "ArrowRight"},    {"arrowup", "ArrowUp"},    {"up", "ArrowUp"},        {"arrowdown", "ArrowDown"},
    {"down", "ArrowDown"},      {"", ""},
}};

// One key of the US layout: its code and the characters it gives without and with Shift.
struct Row {
  std::uint16_t code;
  char plain, shifted;
};
constexpr std::array<Row, 48> kLayout = {{
    {0, 'a', 'A'},   {1, 's', 'S'},   {2, 'd', 'D'},   {3, 'f', 'F'},   {4, 'h', 'H'},   {5, 'g', 'G'},
    {6, 'z', 'Z'},   {7, 'x', 'X'},   {8, 'c', 'C'},   {9, 'v', 'V'},   {11, 'b', 'B'},  {12, 'q', 'Q'},
    {13, 'w', 'W'},  {14, 'e', 'E'},  {15, 'r', 'R'},  {16, 'y', 'Y'},  {17, 't', 'T'},  {18, '1', '!'},
    {19, '2', '@'},  {20, '3', '#'},  {21, '4', '$'},  {22, '6', '^'},  {23, '5', '%'},  {24, '=', '+'},
    {25, '9', '('},  {26, '7', '&'},  {27, '-', '_'},  {28, '8', '*'},  {29, '0', ')'},  {30, ']', '}'},
    {31, 'o', 'O'},  {32, 'u', 'U'},  {33, '[', '{'},  {34, 'i', 'I'},  {35, 'p', 'P'},  {37, 'l', 'L'},
    {38, 'j', 'J'},  {39, '\'', '"'}, {40, 'k', 'K'},  {41, ';', ':'},  {42, '\\', '|'}, {43, ',', '<'},
    {44, '/', '?'},  {45, 'n', 'N'},  {46, 'm', 'M'},  {47, '.', '>'},  {49, ' ', ' '},  {50, '`', '~'},
}};

std::string unknown_key(std::string_view key) {
  return fmt::format(
      "unknown key “{}” — use a character or Enter, Tab, Escape, Backspace, Delete, Space, ArrowLeft/Right/Up/Down, Home, "
      "End, PageUp, PageDown, F1–F12",
      key);
}

StrokeEdit command(std::string_view name) { return {StrokeEdit::Kind::Command, std::string(name)}; }

// The edit a named key makes under the given modifiers. A default StrokeEdit means the stroke
// carries no edit, as with every Control combination.
StrokeEdit named_edit(std::string_view key, const Mods& m) {
  if (m.ctrl) return {};
  bool s = m.shift;
  auto pick = [&](std::string_view plain, std::string_view shifted) { return command(s ? shifted : plain); };
  if (key == "Enter") {
    if (m.meta || m.alt) return {};
    // Shift changes the command but not the kind, so both still count as a line break.
    return {StrokeEdit::Kind::LineBreak, s ? "insertLineBreak:" : "insertNewline:"};
  }
  if (key == "Space") return m.meta || m.alt ? StrokeEdit{} : StrokeEdit{StrokeEdit::Kind::Insert, " "};
  // From here on at most one of Meta and Alt is set, so the order in which they are tested below
  // does not matter.
  if (m.meta && m.alt) return {};
  // The deletions ignore Shift: with or without it, Alt and Backspace delete a word.
  if (key == "Backspace") return command(m.meta ? "deleteToBeginningOfLine:" : m.alt ? "deleteWordBackward:" : "deleteBackward:");
  if (key == "Delete") return command(m.meta ? "deleteToEndOfLine:" : m.alt ? "deleteWordForward:" : "deleteForward:");
  // For the arrows Meta and Alt choose the distance and Shift extends the selection: Alt, Shift
  // and ArrowLeft give "moveWordLeftAndModifySelection:".
  if (key == "ArrowLeft") {
    if (m.meta) return pick("moveToLeftEndOfLine:", "moveToLeftEndOfLineAndModifySelection:");
    if (m.alt) return pick("moveWordLeft:", "moveWordLeftAndModifySelection:");
    return pick("moveLeft:", "moveLeftAndModifySelection:");
  }
  if (key == "ArrowRight") {
    if (m.meta) return pick("moveToRightEndOfLine:", "moveToRightEndOfLineAndModifySelection:");
    if (m.alt) return pick("moveWordRight:", "moveWordRightAndModifySelection:");
    return pick("moveRight:", "moveRightAndModifySelection:");
  }
  if (key == "ArrowUp") {
    if (m.meta) return pick("moveToBeginningOfDocument:", "moveToBeginningOfDocumentAndModifySelection:");
    // Up and down have no word-sized move, so Alt leaves them without an edit.
    if (m.alt) return {};
    return pick("moveUp:", "moveUpAndModifySelection:");
  }
  if (key == "ArrowDown") {
    if (m.meta) return pick("moveToEndOfDocument:", "moveToEndOfDocumentAndModifySelection:");
    if (m.alt) return {};
    return pick("moveDown:", "moveDownAndModifySelection:");
  }
  // Home and End act bare or with Shift. The named keys not handled above, such as Tab, Escape and
  // F1, reach the empty edit at the end.
  if (m.meta || m.alt) return {};
  if (key == "Home") return pick("moveToBeginningOfLine:", "moveToBeginningOfLineAndModifySelection:");
  if (key == "End") return pick("moveToEndOfLine:", "moveToEndOfLineAndModifySelection:");
  return {};
}

// Shift is passed apart from the modifiers because a character can need it unasked: "?" does, even
// when no modifier is given.
std::uint64_t flags_of(const Mods& m, bool shift) {
  std::uint64_t f = 0;
  if (m.meta) f |= kMeta;
  if (m.ctrl) f |= kControl;
  if (m.alt) f |= kAlt;
  if (shift) f |= kShift;
  return f;
}

}  // namespace

// Only ever adds a modifier, so repeats do no harm and several calls build up one set. An unknown
// name gives false and leaves `mods` unchanged.
bool Mods::set(Mods& mods, std::string_view name) {
  auto n = lower_ascii(trim(name));
  if (n == "meta" || n == "super" || n == "command" || n == "cmd" || n == "⌘") mods.meta = true;
  else if (n == "ctrl" || n == "control" || n == "⌃") mods.ctrl = true;
  else if (n == "alt" || n == "opt" || n == "option" || n == "⌥") mods.alt = true;
  else if (n == "shift" || n == "⇧") mods.shift = true;
  else return false;
  return true;
}

// Stops at the first unknown name; an empty list gives no modifiers.
Result<Mods> Mods::from_names(const std::vector<std::string>& names) {
  Mods m;
  for (const auto& n : names)
    if (!set(m, n)) return fail(fmt::format("unknown modifier “{}” (use Meta, Control, Alt, Shift)", n));
  return m;
}

// No name means the left button. Names are compared exactly, case included.
Result<Button> parse_button(const std::optional<std::string>& name) {
  if (!name || *name == "left") return Button::Left;
  if (*name == "right") return Button::Right;
  if (*name == "middle") return Button::Middle;
  return fail(fmt::format("button must be left, right or middle (got “{}”)", *name));
}

std::string_view button_name(Button b) {
  switch (b) {
    case Button::Left: return "left";
    case Button::Right: return "right";
    case Button::Middle: return "middle";
  }
  // Reached only by a value outside the enumeration, which the switch lets through.
  return "left";
}

KeySeen KeySeen::from_json(const nlohmann::json& a) {
  KeySeen k;
  if (!a.is_object()) return k;
  // A key that is missing or not a boolean counts as false, so a malformed report from the page
  // reads as nothing seen and does not throw.
  auto t = [&](const char* key) {
    auto it = a.find(key);
    return it != a.end() && it->is_boolean() && it->get<bool>();
  };
  k.seen = t("seen");
  k.taken = t("taken");
  k.edited = t("edited");
  k.single_line = t("singleLine");
  return k;
}

// Resolves a key in three steps: aliases to a name, the name in the table of named keys, then a
// single character on the US layout.
Result<Stroke> stroke(std::string_view key, Mods mods) {
  if (key.empty()) return fail(unknown_key(key));
  // Starts as the key itself, so an exact name such as "F5" works without an alias, while "ENTER"
  // becomes "Enter" through one.
  std::string name(key);
  auto low = lower_ascii(key);
  for (const auto& a : kAliases)
    if (!a.spelling.empty() && low == a.spelling) name = std::string(a.name);
  for (const auto& n : kNamed) {
    if (name != n.name) continue;
    Stroke s;
    // Space goes by its character here, the other named keys by their name.
    s.key = name == "Space" ? " " : name;
    s.text = s.base_text = utf8(n.cp);
    s.key_code = n.code;
    s.flags = flags_of(mods, mods.shift) | (n.function ? kFunction : 0) | (n.pad ? kNumericPad : 0);
    s.edit = named_edit(name, mods);
    return s;
  }
  // A longer text can only be a misspelt name. One character goes on, and gets a different error
  // if the layout lacks it, pointing to typing it as text.
  if (chars_of(key) != 1) return fail(unknown_key(key));
  const Row* row = nullptr;
  bool matched_shifted = false;
  // Layout characters are single bytes, so "é", with two, skips the search.
  if (key.size() == 1)
    for (const auto& r : kLayout) {
      if (r.plain == key[0]) {
        row = &r;
        break;
      }
      if (r.shifted == key[0]) {
        row = &r;
        matched_shifted = true;
        break;
      }
    }
  if (!row) return fail(fmt::format("“{}” is not on the US keyboard — type it with browser.type (it goes in as text)", key));
  // "A" alone implies Shift, and so does "a" with Shift given; both end with the text "A", the
  // base text "a" and the Shift flag.
  bool shifted = mods.shift || matched_shifted;
  Stroke s;
  // Under Meta or Control the text stays unshifted: Meta, Shift and z give "z", and Shift shows
  // only in the flags and the chosen edit.
  s.text = std::string(1, shifted && !mods.meta && !mods.ctrl ? row->shifted : row->plain);
  s.key = s.text;
  s.base_text = std::string(1, row->plain);
  s.key_code = row->code;
  s.flags = flags_of(mods, shifted);
  // Menu-like commands need Meta without Control or Alt. Shift turns undo into redo and leaves the
  // other letters without an edit.
  if (mods.meta && !mods.ctrl && !mods.alt) {
    char p = row->plain;
    if (p == 'z') s.edit = command(shifted ? "redo:" : "undo:");
    else if (!shifted && p == 'a') s.edit = command("selectAll:");
    else if (!shifted && p == 'c') s.edit = command("copy:");
    else if (!shifted && p == 'v') s.edit = command("paste:");
    else if (!shifted && p == 'x') s.edit = command("cut:");
  } else if (!mods.meta && !mods.ctrl && !mods.alt) {
    // Only plain or shifted keys insert their text; with Alt or Control the edit stays empty.
    s.edit = {StrokeEdit::Kind::Insert, s.text};
  }
  return s;
}

// Splits at the last plus sign: "Meta+Shift+k" gives the modifiers "Meta+Shift" and the key "k".
Result<Stroke> chord(std::string_view text) {
  auto t = trim(text);
  if (t.empty()) return fail("no key");
  std::string_view key, modpart;
  // The plus sign is also a key, so it is looked for before the split: "+" stands alone, and
  // "Meta++" loses its last two characters to leave "Meta".
  if (t == "+") {
    key = "+";
  } else if (t.size() >= 2 && t.ends_with("++")) {
    key = "+";
    modpart = t.substr(0, t.size() - 2);
  } else if (auto i = t.rfind('+'); i != std::string_view::npos) {
    modpart = t.substr(0, i);
    // Text ending in one plus, such as "Meta+", leaves an empty key, which stroke() refuses.
    key = t.substr(i + 1);
  } else {
    key = t;
  }
  Mods m;
  std::size_t start = 0;
  // With no modifiers this runs once on an empty piece. Empty pieces are skipped, so doubled
  // separators are harmless.
  while (start <= modpart.size()) {
    auto end = modpart.find('+', start);
    if (end == std::string_view::npos) end = modpart.size();
    auto piece = modpart.substr(start, end - start);
    if (!piece.empty() && !Mods::set(m, piece))
      return fail(fmt::format("unknown modifier “{}” in “{}” (use Meta, Control, Alt, Shift)", piece, t));
    start = end + 1;
  }
  return stroke(key, m);
}

// Splits a scroll into equal steps of about `step` at most. With dy 250 and step 100 the count is
// ceil(2.5) = 3, each step rounds 83.3 to 83, and the total is 249: rounding may shift the sum
// slightly.
std::vector<std::pair<std::int32_t, std::int32_t>> wheel_steps(double dx, double dy, double step) {
  // A distance that is not a number is left out of the size, and part() turns it into 0.
  double m;
  if (std::isnan(dx) && std::isnan(dy)) m = std::nan("");
  else if (std::isnan(dx)) m = std::fabs(dy);
  else if (std::isnan(dy)) m = std::fabs(dx);
  else m = std::max(std::fabs(dx), std::fabs(dy));
  double q = std::ceil(m / step);
  std::uint64_t n;
  // The bounds come before the cast, because converting a double outside the integer's range is
  // undefined. A step of zero with a real distance gives infinity, thus the largest count, which
  // is then cut to 50.
  if (std::isnan(q) || q < 1) n = 1;
  else if (q >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) n = std::numeric_limits<std::uint64_t>::max();
  else n = static_cast<std::uint64_t>(q);
  // The largest count is 50: past it, each step grows instead.
  n = std::min<std::uint64_t>(n, 50);
  // Each step is clamped to 32 bits before its cast. A distance of 10000 with step 100 would need
  // 100 steps, so it goes as 50 of 200.
  auto part = [&](double d) -> std::int32_t {
    if (std::isnan(d)) return 0;
    double r = std::round(d / static_cast<double>(n));
    if (r > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (r < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
  };
  auto sx = part(dx), sy = part(dy);
  // A distance that rounds to nothing, such as 0.4 in one step, gives no steps at all.
  if (sx == 0 && sy == 0) return {};
  return std::vector<std::pair<std::int32_t, std::int32_t>>(n, {sx, sy});
}

std::string_view mode_name(TypeMode m) {
  switch (m) {
    case TypeMode::Keys: return "keys";
    case TypeMode::Insert: return "insert";
    case TypeMode::Paste: return "paste";
    case TypeMode::Dom: return "dom";
  }
  return "dom";
}

// Typing into the document works without native input, so "dom" is accepted first; the other named
// modes are refused without it, not replaced.
Result<TypeMode> choose_mode(const std::optional<std::string>& mode, std::string_view text, bool combobox, bool frame,
                             bool native) {
  std::string m = mode.value_or("auto");
  if (m == "dom") return TypeMode::Dom;
  if (m == "keys" || m == "insert" || m == "paste") {
    if (!native) return fail(kNativeRefused);
    return m == "keys" ? TypeMode::Keys : m == "insert" ? TypeMode::Insert : TypeMode::Paste;
  }
  if (m == "auto") {
    // The order decides: a frame gets insertion even for a combobox, and a combobox gets keys
    // however long the text. Otherwise 40 characters still go as keys and 41 are inserted.
    if (!native) return TypeMode::Dom;
    if (frame) return TypeMode::Insert;
    if (combobox) return TypeMode::Keys;
    return chars_of(text) > 40 ? TypeMode::Insert : TypeMode::Keys;
  }
  return fail(fmt::format("mode must be auto, keys, insert, paste or dom (got “{}”)", m));
}

// Turns text into key strokes where the keyboard has them and text pieces elsewhere: "a\r\né"
// becomes the stroke a, the stroke Enter and the text "é".
std::vector<Piece> plan_text(std::string_view text) {
  std::vector<Piece> out;
  // Joins neighbouring characters into one piece, so a run of "éü" is entered once; a stroke
  // between them starts a new piece.
  auto as_text = [&](std::string_view ch) {
    if (!out.empty() && out.back().is_text()) std::get<std::string>(out.back().v) += ch;
    else out.push_back(Piece{std::string(ch)});
  };
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the UTF-8 sequence; a stray byte is taken alone. The cut
    // on the next line keeps a sequence broken off at the end inside the text.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    len = std::min(len, text.size() - i);
    auto ch = text.substr(i, len);
    i += len;
    // Dropped so that "\r\n" makes one Enter and not two.
    if (ch == "\r") continue;
    // Other control characters go as text: a tab is entered as a character and not pressed as the
    // Tab key.
    if (ch == "\n" || (len == 1 && c >= 0x20 && c <= 0x7E)) {
      auto s = ch == "\n" ? stroke("Enter", Mods{}) : stroke(ch, Mods{});
      if (s) {
        out.push_back(Piece{std::move(*s)});
        continue;
      }
    }
    as_text(ch);
  }
  return out;
}

// Cuts by characters, not bytes: "abcde" with size 2 gives "ab", "cd" and "e". Carriage returns
// are dropped and not counted.
std::vector<std::string> chunks(std::string_view text, std::size_t size) {
  // The count is raised before it is compared, so it would never equal zero and the text would
  // stay in one chunk.
  if (size == 0) size = 1;
  std::vector<std::string> out;
  std::string cur;
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    len = std::min(len, text.size() - i);
    auto ch = text.substr(i, len);
    i += len;
    if (ch == "\r") continue;
    cur += ch;
    if (++n == size) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next chunk is
      // gathered.
      cur.clear();
      n = 0;
    }
  }
  // The rest shorter than `size`; a text that divides evenly adds no empty chunk.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace kivo::browser::input
