/*
 * Builds the glossary prompt from a vocabulary list and cleans up raw transcripts. The clean-up
 * removes annotations first, then walks the words to drop fillers and collapse whitespace, and
 * only on the rejoined text looks for invented phrases and an echo of the prompt. Several helpers
 * return views into the text they are given, so that text must outlive the result. The filler and
 * phrase lists hold lowercase entries, so whatever is looked up in them goes through the same
 * lowercasing first.
 */
#include "voice/text.hpp"
#include "platform/glib.hpp"

#include <glib.h>

#include <array>
#include <unordered_set>

namespace kivo::voice::text {
namespace {

constexpr size_t PROMPT_BUDGET = 700;

// ASCII whitespace only. No byte of a multi-byte UTF-8 character matches, so trimming or splitting
// here cannot cut a character in half; a no-break space stays part of its word.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Lowercase by Unicode rules (the filler and phrase lists hold Cyrillic too).
std::string lower(std::string_view s) {
  // When the conversion yields nothing, the text is used with its case unchanged.
  return glib::utf8_down(s).value_or(std::string(s));
}

const std::unordered_set<std::string>& fillers() {
  static const std::unordered_set<std::string> f = {
      "um", "uh", "mm", "umm", "uhh", "erm", "hmm",
      "э",  "ээ", "эм", "мм",  "гм",  "эээ", "ммм",
  };
  return f;
}

// Phrases recognisers produce from silence or noise, compared with the whole lowercased text.
const std::unordered_set<std::string>& known_phrases() {
  static const std::unordered_set<std::string> p = {
      "you",
      "bye.",
      "thank you",
      "thank you.",
      "thanks for watching!",
      "thanks for watching.",
      "thank you for watching.",
      "thank you for watching!",
      "продолжение следует",
      "продолжение следует...",
      "спасибо за просмотр!",
      "untertitel der amara.org-community",
      "sous-titres réalisés par la communauté d'amara.org",
      "субтитры сделал dimatorzok",
      "субтитры создавал dimatorzok",
      "редактор субтитров а.синецкая корректор а.егорова",
  };
  return p;
}

// Strips ",", "-", "." and "…" from both ends of a word.
std::string_view strip_marks(std::string_view w) {
  static constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
  // Marks can be mixed, so each side loops until nothing matches: "…um,-" becomes "um". A word
  // made only of marks ends up empty.
  for (;;) {
    if (!w.empty() && (w.front() == ',' || w.front() == '-' || w.front() == '.')) {
      w.remove_prefix(1);
    } else if (w.starts_with(ELLIPSIS)) {
      w.remove_prefix(ELLIPSIS.size());
    } else {
      break;
    }
  }
  for (;;) {
    if (!w.empty() && (w.back() == ',' || w.back() == '-' || w.back() == '.')) {
      w.remove_suffix(1);
    } else if (w.ends_with(ELLIPSIS)) {
      w.remove_suffix(ELLIPSIS.size());
    } else {
      break;
    }
  }
  return w;
}

std::string_view without_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// Drops bracketed annotations; "(" and "*" open one only when the whole text is wrapped in
// them. An unclosed span gives the text back unchanged.
std::string drop_annotations(std::string_view in) {
  std::string_view t = trim(in);
  bool wrapped = !t.empty() && ((t.front() == '(' && t.back() == ')') ||
                                (t.front() == '*' && t.back() == '*'));
  std::string out;
  out.reserve(in.size());
  // The closing character being waited for, or 0 outside a span. Spans do not nest: "[a [b] c]"
  // leaves " c]".
  char awaited = 0;
  for (char c : in) {
    if (awaited) {
      if (c == awaited) awaited = 0;
      continue;
    }
    if (c == '[') {
      awaited = ']';
    } else if (wrapped && c == '(') {
      awaited = ')';
    } else if (wrapped && c == '*') {
      awaited = '*';
    } else {
      out.push_back(c);
    }
  }
  // A lone "*" counts as wrapped, opens a span and never closes it, so it comes back as "*".
  if (awaited) return std::string(in);
  return out;
}

}  // namespace

std::string build_prompt(const std::vector<std::string>& vocabulary) {
  std::unordered_set<std::string> seen;
  std::string terms;
  size_t total = 0;
  for (const std::string& entry : vocabulary) {
    std::string_view term = trim(entry);
    if (term.empty() || term.front() == '#') continue;
    if (!seen.insert(lower(term)).second) continue;
    // Each term is charged two bytes for a separator, the first one included. With total at 690, a
    // term of 8 bytes still fits (700) and one of 9 does not (701). The first misfit ends the
    // list, so later, shorter terms are not tried.
    if (total + term.size() + 2 > PROMPT_BUDGET) break;
    if (!terms.empty()) terms += ", ";
    terms += term;
    total += term.size() + 2;
  }
  if (terms.empty()) return {};
  return "Glossary: " + terms + ".";
}

std::string clean(std::string_view raw, std::string_view prompt, bool drop_fillers,
                  bool little_speech) {
  std::string text = drop_annotations(raw);
  std::string joined;
  std::string_view rest = text;
  while (!rest.empty()) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && !is_space(rest[n])) ++n;
    if (n == 0) break;
    std::string_view word = rest.substr(0, n);
    rest.remove_prefix(n);
    if (drop_fillers) {
      std::string_view core = strip_marks(word);
      // The bare word is compared but the whole word is dropped, so "Um," goes together with its
      // comma. A word of marks alone has an empty core and is kept.
      if (!core.empty() && fillers().contains(lower(core))) continue;
    }
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (little_speech && known_phrases().contains(lower(joined))) return {};
  if (!prompt.empty() && without_trailing_dots(joined) == without_trailing_dots(prompt)) return {};
  // Dropping a filler can leave its punctuation in front: "um , hello" is joined as ", hello" and
  // returned as "hello".
  size_t lead = 0;
  while (lead < joined.size() && (joined[lead] == ',' || joined[lead] == ' ')) ++lead;
  return joined.substr(lead);
}

}  // namespace kivo::voice::text
