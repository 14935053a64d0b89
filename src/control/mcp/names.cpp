// Tool names, action searches and the small selections the server and the command line use
// to cut the application's answers down before an agent reads them.
#include <algorithm>

#include <fmt/format.h>

#include "control/mcp/mcp.hpp"
#include "platform/glib.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

namespace kivo::control::mcp {
namespace {

// Missing members, members that are not texts and values that are not objects all read as an empty
// text, so a search never fails on an odd descriptor.
std::string text_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Decodes one UTF-8 sequence at `i`; invalid bytes count as one replacement character.
char32_t decode(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits tell how many continuation bytes follow: 0x41 none, 0xC3 one, 0xE2
  // two, 0xF0 three. A stray continuation byte such as 0xA9 gives -1.
  int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
  // The negative case must be tested first, because the cast would turn -1 into a huge number. The
  // second test catches a sequence cut off by the end of the text.
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k <= extra; ++k) {
    unsigned char n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((n & 0xC0) != 0x80) {
      // Only the lead byte is used up, so the byte that broke the sequence is decoded on its own
      // next time.
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9, "é".
    cp = (cp << 6) | (n & 0x3F);
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}


// Lower case by Unicode's rules, so a search for "ärger" finds "Ärger" and one for "ǆ" finds
// "Ǆ"; ASCII text, as action texts mostly are, without a detour.
std::string lower_unicode(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) {
      // Text that is not valid UTF-8 leaves the loop and gets plain ASCII lowering instead of
      // going to GLib.
      if (!utf8::valid(s)) break;
      return glib::utf8_down(s).value_or(text::ascii_lower(s));
    }
  return text::ascii_lower(s);
}

}  // namespace

std::string lower_text(std::string_view text) { return lower_unicode(text); }

// Writes one output byte per character, so "terminal.read" becomes "terminal_read" and a two-byte
// "é" a single "_". Different ids can give the same name ("a.b" and "a_b"), so the id cannot be
// worked out from the name.
std::string tool_name(std::string_view action_id) {
  std::string out;
  for (std::size_t i = 0; i < action_id.size();) {
    unsigned char c = static_cast<unsigned char>(action_id[i]);
    std::size_t before = i;
    decode(action_id, i);
    // One byte used up means ASCII or an invalid byte; the latter fails the ranges and becomes "_"
    // too.
    const bool keep = i == before + 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                          (c >= '0' && c <= '9') || c == '-' || c == '_');
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  // Everything in `out` is ASCII by now, so cutting at a byte cannot split a character.
  if (out.size() > kMaxToolNameBytes) out.resize(kMaxToolNameBytes);
  return out;
}

std::vector<std::string> query_words(std::string_view query) {
  // Words end at any Unicode white space: a no-break or ideographic space between two words
  // typed or pasted into a query separates them as a blank does.
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i < query.size();) {
    // `next_char` moves `i` past the character, so `at` keeps where a separator begins. In "git
    // pr" the blank at 3 closes bytes 0 to 2 and the next word starts at 4. Two blanks in a row
    // give `at == start` and no empty word.
    const std::size_t at = i;
    if (!text::is_unicode_space(text::next_char(query, i))) continue;
    if (at > start) words.push_back(lower_unicode(query.substr(start, at - start)));
    start = i;
  }
  if (query.size() > start) words.push_back(lower_unicode(query.substr(start)));
  return words;
}

// The words must already be lower-cased, as `query_words` returns them, because only the action's
// text is lowered here. The result points into `actions`, which must outlive it unchanged.
std::vector<const json*> search_actions(const std::vector<json>& actions, const std::vector<std::string>& words,
                                        SearchFields fields) {
  std::vector<const json*> out;
  for (const auto& action : actions) {
    if (words.empty()) {
      out.push_back(&action);
      continue;
    }
    // The blanks between the fields keep a word from matching across the end of the id and the
    // start of the title.
    std::string text = fmt::format("{} {} {}", text_member(action, "id"), text_member(action, "title"),
                                   text_member(action, "description"));
    if (fields == SearchFields::tool) text += " " + text_member(action, "group");
    const std::string hay = lower_unicode(text);
    bool all = true;
    for (const auto& w : words)
      if (hay.find(w) == std::string::npos) {
        all = false;
        break;
      }
    if (all) out.push_back(&action);
  }
  return out;
}

json listing_rows(const std::vector<const json*>& actions, bool full) {
  json rows = json::array();
  for (const json* a : actions) {
    if (full) {
      rows.push_back(*a);
      continue;
    }
    json row = json::object();
    for (const char* key : {"available", "confirm", "id", "title"}) {
      // Every short row has all four keys, with null for what the descriptor lacks, so readers
      // need not test for presence.
      auto it = a->is_object() ? a->find(key) : a->end();
      row[key] = (a->is_object() && it != a->end()) ? *it : json(nullptr);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::pair<std::string, json>> select_keys(const json& object, const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, json>> out;
  if (!object.is_object()) return out;
  for (const auto& k : keys)
    if (auto it = object.find(k); it != object.end() && !it->is_null()) out.emplace_back(k, *it);
  return out;
}

std::vector<std::string> text_parts(const json& object, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  if (!object.is_object()) return out;
  for (const auto& k : keys)
    if (auto it = object.find(k); it != object.end() && it->is_string()) out.push_back(it->get<std::string>());
  return out;
}

std::vector<std::string> window_labels(const json& windows) {
  std::vector<std::string> out;
  if (!windows.is_array()) return out;
  for (const auto& w : windows)
    if (w.is_object())
      if (auto it = w.find("label"); it != w.end() && it->is_string()) out.push_back(it->get<std::string>());
  return out;
}

// Only the outermost array is cut, and the note is an extra element: five entries with `limit` 2
// give two reduced entries and "… 3 more". Values that are not objects pass through whole.
json pick(const json& value, const std::vector<std::string>& fields, std::size_t limit) {
  auto one = [&](const json& v) -> json {
    if (!v.is_object()) return v;
    json o = json::object();
    for (auto& [k, member] : select_keys(v, fields)) o[k] = std::move(member);
    return o;
  };
  if (value.is_array()) {
    json out = json::array();
    const std::size_t n = std::min(value.size(), limit);
    for (std::size_t i = 0; i < n; ++i) out.push_back(one(value[i]));
    if (value.size() > limit) out.push_back(fmt::format("\u2026 {} more", value.size() - limit));
    return out;
  }
  return one(value);
}

std::string tail(std::string text) {
  if (text.size() <= kTailBytes) return text;
  // Moving forward to the start of a character keeps slightly less than the limit rather than half
  // a character. The note gives the bytes really cut, and its own length comes on top of the
  // limit.
  std::size_t cut = text.size() - kTailBytes;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  return fmt::format("(\u2026 {} earlier bytes cut)\n", cut) + text.substr(cut);
}

// "/" and "%" are outside the allowed set, so an id stays one plain segment of a URI. Single dots
// and colons are allowed, two dots in a row are not.
bool safe_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxResourceIdBytes) return false;
  if (id.find("..") != std::string_view::npos) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kivo::control::mcp
