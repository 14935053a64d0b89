// Token-like words.
#include "platform/secret_words.hpp"

#include <array>

namespace kivo::secret_words {
namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool token_char(char c) { return alnum(c) || c == '-' || c == '_'; }

// True for an empty string, which lets signed_token accept an empty third part.
bool all_token_chars(std::string_view s) {
  for (char c : s)
    if (!token_char(c)) return false;
  return true;
}

struct TokenShape {
  std::string_view prefix;
  std::size_t least;
};
// Published prefixes of widely used API tokens, with how many letters and digits must
// follow before a word counts as a token rather than a mention of the prefix.
constexpr std::array<TokenShape, 21> kTokenShapes = {{
    {"github_pat_", 8}, {"ghp_", 8},     {"gho_", 8},     {"ghu_", 8},     {"ghs_", 8},    {"ghr_", 8},
    {"glpat-", 8},      {"gsk_", 8},     {"sk-", 16},     {"sk_live_", 8}, {"sk_test_", 8}, {"rk_live_", 8},
    {"xoxb-", 8},       {"xoxp-", 8},    {"xapp-", 8},    {"xoxs-", 8},    {"AKIA", 12},   {"AIza", 16},
    {"hf_", 16},        {"npm_", 16},    {"pypi-", 16},
}};

}  // namespace

bool known_token(std::string_view word) {
  for (const auto& shape : kTokenShapes) {
    if (!word.starts_with(shape.prefix)) continue;
    // Only letters and digits count, so "ghp_ab-cd_ef" has 6 of the 8 needed and stays a plain
    // word.
    std::size_t n = 0;
    for (char c : word.substr(shape.prefix.size()))
      if (alnum(c)) ++n;
    if (n >= shape.least) return true;
  }
  return false;
}

bool signed_token(std::string_view s) {
  if (s.size() >= 7 && s.substr(0, 7) == "Bearer ") s.remove_prefix(7);
  auto a = s.find('.');
  if (a == std::string_view::npos) return false;
  auto b = s.find('.', a + 1);
  // Exactly two dots are required; a third one rules the text out.
  if (b == std::string_view::npos || s.find('.', b + 1) != std::string_view::npos) return false;
  auto p1 = s.substr(0, a), p2 = s.substr(a + 1, b - a - 1), p3 = s.substr(b + 1);
  if (p1.size() < 10 || p2.size() < 10) return false;
  if (!all_token_chars(p1) || !all_token_chars(p2) || !all_token_chars(p3)) return false;
  // With the "eyJ" start the third part may have any length; otherwise it needs 16 characters. So
  // "configuration.development.json" passes the length checks above (13 and 11) but is no token,
  // as "json" has only 4.
  return s.substr(0, 3) == "eyJ" || p3.size() >= 16;
}

std::string mask_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A space or a leading dot is copied as it is. A run therefore starts with a token character
    // and never includes "Bearer ", which stays in the output.
    if (!token_char(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    // A run of token characters and dots: a signed token whole, else each dotted piece.
    std::size_t j = i;
    while (j < text.size() && (token_char(text[j]) || text[j] == '.')) ++j;
    std::string_view run = text.substr(i, j - i);
    // Dots that end a sentence are held back, as one more dot would make signed_token refuse the
    // run. They are put back after the core.
    std::size_t trailing = 0;
    while (trailing < run.size() && run[run.size() - 1 - trailing] == '.') ++trailing;
    std::string_view core = run.substr(0, run.size() - trailing);
    if (signed_token(core)) {
      out += kRedacted;
    } else {
      // Each piece is judged alone and the dots are kept: "key.ghp_12345678.x" becomes
      // "key.(redacted).x".
      std::size_t start = 0;
      for (;;) {
        auto dot = core.find('.', start);
        auto piece = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (known_token(piece)) out += kRedacted;
        else out.append(piece);
        if (dot == std::string_view::npos) break;
        out += '.';
        start = dot + 1;
      }
    }
    out.append(run.substr(core.size()));
    i = j;
  }
  return out;
}

}  // namespace kivo::secret_words
