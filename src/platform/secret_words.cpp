// Token-like words.
#include "platform/secret_words.hpp"

namespace kivo::secret_words {
namespace {

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool all_token_chars(std::string_view s) {
  for (char c : s)
    if (!token_char(c)) return false;
  return true;
}

}  // namespace

bool signed_token(std::string_view s) {
  if (s.size() >= 7 && s.substr(0, 7) == "Bearer ") s.remove_prefix(7);
  auto a = s.find('.');
  if (a == std::string_view::npos) return false;
  auto b = s.find('.', a + 1);
  if (b == std::string_view::npos || s.find('.', b + 1) != std::string_view::npos) return false;
  auto p1 = s.substr(0, a), p2 = s.substr(a + 1, b - a - 1), p3 = s.substr(b + 1);
  if (p1.size() < 10 || p2.size() < 10) return false;
  if (!all_token_chars(p1) || !all_token_chars(p2) || !all_token_chars(p3)) return false;
  return s.substr(0, 3) == "eyJ" || p3.size() >= 16;
}

std::string mask_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    if (space(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && !space(text[j])) ++j;
    std::string_view word = text.substr(i, j - i);
    // A word may carry punctuation around the token (quotes, brackets, "=" of a pair).
    std::size_t s = 0, e = word.size();
    while (s < e && !token_char(word[s])) ++s;
    while (e > s && !token_char(word[e - 1])) --e;
    std::string_view core = word.substr(s, e - s);
    if (auto eq = core.rfind('='); eq != std::string_view::npos) {
      s += eq + 1;
      core = word.substr(s, e - s);
    } else if (auto colon = core.rfind(':'); colon != std::string_view::npos) {
      s += colon + 1;
      core = word.substr(s, e - s);
    }
    if (signed_token(core)) {
      out.append(word.substr(0, s));
      out += kRedacted;
      out.append(word.substr(e));
    } else {
      out.append(word);
    }
    i = j;
  }
  return out;
}

}  // namespace kivo::secret_words
