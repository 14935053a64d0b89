#include "control/core/masking.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "platform/secret_words.hpp"

namespace kivo::control {
namespace {

using json = nlohmann::json;

// Length in bytes of the UTF-8 sequence starting at `i` (1 for a malformed lead byte).
std::size_t seq_len(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

std::uint32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
  }
}

bool unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Bytes of the white-space character at `i`, or 0 when it is not white space.
std::size_t space_at(std::string_view s, std::size_t i) {
  std::size_t n = seq_len(s, i);
  return unicode_space(decode(s, i, n)) ? n : 0;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view trim_chars(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string_view last_slash_part(std::string_view s) {
  auto p = s.rfind('/');
  return p == std::string_view::npos ? s : s.substr(p + 1);
}

bool is_sep(char c) { return c == '&' || c == ';' || c == '|'; }

// "name:(redacted)" plus the trailing separators when the text holds a colon.
std::string userinfo_mask(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return std::string(s);
  return fmt::format("{}:{}{}", s.substr(0, colon), kRedacted, trailing_separator(s));
}

constexpr std::array<std::string_view, 8> kNameFragments = {"TOKEN", "SECRET", "PASS", "KEY",
                                                            "AUTH", "CREDENTIAL", "SESSION", "COOKIE"};
constexpr std::array<std::string_view, 6> kDbPrograms = {"mysql", "mariadb", "sshpass", "mysqldump", "mysqladmin",
                                                          "mariadb-dump"};

bool secret_follows(std::string_view lowered) {
  static constexpr std::array<std::string_view, 8> words = {"basic",    "token",   "--pass",   "bearer",
                                                            "--token",  "\"bearer", "--secret", "--password"};
  for (auto w : words)
    if (lowered == w) return true;
  // The other spellings of a secret's option, with one dash or two ("--api-key k1", "-password
  // x"), which the window's own masking hides too: the log kept their values in the clear.
  static constexpr std::array<std::string_view, 8> options = {"password", "passwd", "pass",   "token",
                                                              "secret",   "api-key", "apikey", "auth"};
  if (lowered.starts_with('-')) {
    std::string_view name = lowered.substr(lowered.starts_with("--") ? 2 : 1);
    for (auto o : options)
      if (name == o) return true;
  }
  return lowered.size() >= 14 && lowered.ends_with("authorization:");
}

// Bytes of the white-space character that ends just before `end`, or 0 when there is none.
std::size_t space_before(std::string_view s, std::size_t end) {
  std::size_t lead = end - 1;
  while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
  if (seq_len(s, lead) != end - lead) lead = end - 1;
  return space_at(s, lead) == end - lead ? end - lead : 0;
}

// The last word already written (the output split at white space, empty pieces skipped), for
// the "sshpass -p" and header rules. The output's white space is copied input, so a no-break
// or other Unicode space separates words here as it does in the input.
std::string_view last_output_word(std::string_view out) {
  std::size_t end = out.size();
  while (end > 0) {
    std::size_t w = space_before(out, end);
    if (!w) break;
    end -= w;
  }
  std::size_t start = end;
  while (start > 0 && !space_before(out, start)) {
    std::size_t back = start - 1;
    while (back > 0 && start - back < 4 && (static_cast<unsigned char>(out[back]) & 0xC0) == 0x80) --back;
    start = seq_len(out, back) == start - back ? back : start - 1;
  }
  return out.substr(start, end - start);
}

std::string count_text(std::size_t n, std::string_view unit) { return fmt::format("({} {})", n, unit); }

// Every string inside `value` becomes its character count, so what an agent typed into a
// form or a setting never reaches the log, whatever the field is called.
void count_strings(json& value) {
  if (value.is_string()) value = count_text(char_count(value.get_ref<const std::string&>()), "characters");
  else if (value.is_array() || value.is_object())
    for (auto& element : value) count_strings(element);
}

// Actions that type into page forms, pick options or change settings carry their typed
// values under these members.
constexpr std::array<std::string_view, 5> kValueMembers = {"value", "values", "fields", "option", "options"};

bool types_values(std::string_view action) {
  return action.ends_with(".fill") || action.ends_with(".selectOption") || action.ends_with(".select") ||
         action == "settings.set";
}

// Members that hold a secret in the actions that carry them, whatever the member is called:
// a browser storage state holds a site's cookies and tokens, route headers carry
// authorization, a cookie's value is the cookie, a page dialog's password is one. Objects
// keep their member names and lose every value.
struct SecretMember {
  std::string_view action_suffix;
  std::string_view member;
};
constexpr std::array<SecretMember, 4> kSecretMembers = {{
    {".storageState", "state"},
    {".route", "headers"},
    {".cookies", "value"},
    {".dialog", "password"},
}};

void redact_values(json& value) {
  if (value.is_object()) {
    for (auto& member : value) member = std::string(kRedacted);
  } else if (!value.is_null()) {
    value = std::string(kRedacted);
  }
}

}  // namespace

std::string_view trailing_separator(std::string_view word) {
  std::size_t k = word.size();
  while (k > 0 && is_sep(word[k - 1])) --k;
  if (k == 0) return word;
  if (word[k - 1] == '\\') return {};
  return word.substr(k);
}

std::string mask_url_secrets(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto hit = text.find("://", pos);
    if (hit == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    if (hit == pos || !alnum(text[hit - 1])) {
      out.append(text.substr(pos, hit + 3 - pos));
      pos = hit + 3;
      continue;
    }
    out.append(text.substr(pos, hit + 3 - pos));
    std::size_t start = hit + 3, end = start;
    while (end < text.size()) {
      char c = text[end];
      if (c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || space_at(text, end)) break;
      end += seq_len(text, end);
    }
    std::string_view url = text.substr(start, end - start);
    std::size_t auth_end = url.find_first_of("/?#");
    if (auth_end == std::string_view::npos) auth_end = url.size();
    std::string_view authority = url.substr(0, auth_end);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) {
      out.append(authority);
    } else {
      std::string_view info = authority.substr(0, at);
      auto colon = info.find(':');
      if (colon != std::string_view::npos) out.append(info.substr(0, colon)).append(":").append(kRedacted);
      else out.append(kRedacted);
      out.append(authority.substr(at));
    }
    std::string_view rest = url.substr(auth_end);
    std::size_t q = rest.find_first_of("?#");
    if (q == std::string_view::npos) q = rest.size();
    out.append(rest.substr(0, q));
    bool in_value = false;
    for (char c : rest.substr(q)) {
      if (c == '?' || c == '#' || c == '&' || c == ';') {
        out.push_back(c);
        in_value = false;
      } else if (c == '=' && !in_value) {
        out.append("=").append(kRedacted);
        in_value = true;
      } else if (!in_value) {
        out.push_back(c);
      }
    }
    pos = end;
    if (pos == text.size()) break;
  }
  return out;
}

std::string mask_token_words(std::string_view text) { return secret_words::mask_tokens(text); }

namespace {

// Where the shell word goes on after a closing quote at `i - 1`: text glued to the quote
// ("a b"c, "a b"'c d') belongs to the same value, up to white space or a separator.
std::size_t glued_end(std::string_view line, std::size_t i) {
  while (i < line.size() && !space_at(line, i) && !is_sep(line[i])) {
    if (line[i] == '"' || line[i] == '\'') {
      auto close = line.find(line[i], i + 1);
      if (close == std::string_view::npos) return line.size();
      i = close + 1;
    } else {
      i += seq_len(line, i);
    }
  }
  return i;
}

// A quoted secret that white space split: moves `i` past the closing `quote` and what is glued
// to it (or to the end of the line when none follows), so that no part of the secret is
// written. Answers whether the closing quote was found.
bool skip_quoted(std::string_view line, std::size_t& i, char quote) {
  auto close = line.find(quote, i);
  if (close == std::string_view::npos) {
    i = line.size();
    return false;
  }
  i = glued_end(line, close + 1);
  return true;
}

// The rest of a quoted secret once its first word is masked: skipped to its closing quote, and
// a closing double quote written back, as a quoted secret that white space did not split keeps it.
void skip_secret_rest(std::string& out, std::string_view line, std::size_t& i, char quote) {
  if (skip_quoted(line, i, quote) && quote == '"') out.push_back('"');
}

// The quote a word opens and does not close itself (the `'` of `'bob:my` in `'bob:my pw'`), or 0.
char open_quote(std::string_view word) {
  auto q = word.find_first_of("\"'");
  if (q == std::string_view::npos || word.find(word[q], q + 1) != std::string_view::npos) return 0;
  return word[q];
}

// Where a word ends once a quote it opens is followed to its closing quote and what is glued to
// it (or to the end of the line when none follows): `end` itself for a word that opens none.
std::size_t quoted_end(std::string_view line, std::size_t end, std::string_view word) {
  if (char q = open_quote(word)) skip_quoted(line, end, q);
  return end;
}

// A header argument whose name holds a secret word ("X-Api-Key:", "Cookie:", "Authorization:"),
// as curl's -H and git's http.extraheader= take it: answers where the header's value starts in
// the word (the word's size when the value is the next word), or npos for any other word.
std::size_t secret_header_value(std::string_view word, std::string_view previous) {
  std::size_t from = 0;
  if (previous != "-H" && lower(previous) != "--header") {
    auto eq = word.find('=');
    if (eq == std::string_view::npos || !lower(word.substr(0, eq)).ends_with("header")) return std::string_view::npos;
    from = eq + 1;
  }
  from = word.find_first_not_of("\"'", from);
  if (from == std::string_view::npos) return std::string_view::npos;
  auto colon = word.find(':', from);
  if (colon == std::string_view::npos || colon == from) return std::string_view::npos;
  std::string_view name = word.substr(from, colon - from);
  for (char c : name)
    if (!alnum(c) && c != '-' && c != '_') return std::string_view::npos;
  std::string up = upper(name);
  for (auto f : kNameFragments)
    if (up.find(f) != std::string::npos) return colon + 1;
  return std::string_view::npos;
}

}  // namespace

std::string mask_command_secrets(std::string_view line) {
  std::string out;
  bool next_secret = false, next_user = false, database = false;
  // The quote that the words before a secret opened and left open ("Authorization: Bearer a b"),
  // so that the secret runs to it.
  char secret_quote = 0;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size()) {
      std::size_t w = space_at(line, i);
      if (!w) break;
      out.append(line.substr(i, w));
      i += w;
    }
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !space_at(line, i)) i += seq_len(line, i);
    std::string_view word = line.substr(start, i - start);
    std::string lowered = lower(word);

    std::string_view program = last_slash_part(trim_chars(lowered, "'\""));
    for (auto p : kDbPrograms)
      if (program == p) database = true;

    std::string_view seps = trailing_separator(word);
    std::string_view body = word.substr(0, word.size() - seps.size());
    if (!next_secret) secret_quote = 0;
    std::size_t header_value = std::string_view::npos;

    if (next_secret) {
      std::string scheme = lower(trim_chars(word, "\""));
      if (scheme == "basic" || scheme == "token" || scheme == "bearer") {
        out.append(word);
        if (word.find(secret_quote) != std::string_view::npos) secret_quote = 0;
      } else {
        out.append(kRedacted);
        // --password "a b": a quoted secret goes on to its closing quote, past the white space.
        const char open = word.front();
        if (secret_quote && word.find(secret_quote) == std::string_view::npos) {
          // "Authorization: Bearer a b": the secret runs to the quote the header opened.
          // Separators the word ends with lie inside the quotes: they are part of the secret.
          skip_secret_rest(out, line, i, secret_quote);
        } else {
          if ((open == '"' || open == '\'') && (body.size() < 2 || body.back() != open)) {
            skip_secret_rest(out, line, i, open);
          } else if (!body.empty() && body.back() == '"') {
            out.push_back('"');
          }
          out.append(seps);
        }
        next_secret = false;
      }
    } else if (next_user) {
      // -u 'bob:my pw': a quoted user and password run to the closing quote.
      std::size_t end = quoted_end(line, i, word);
      out.append(userinfo_mask(line.substr(start, end - start)));
      i = end;
      next_user = false;
    } else if (header_value = secret_header_value(word, last_output_word(out));
               header_value != std::string_view::npos) {
      // -H "X-Api-Key: abc": the header's value is a secret, glued to its name or in the next word.
      if (header_value >= body.size() || (header_value + 1 == body.size() && body.back() == word.front())) {
        out.append(word);
        next_secret = header_value >= body.size();
        secret_quote = open_quote(word);
      } else {
        out.append(word.substr(0, header_value)).append(kRedacted);
        if (char q = open_quote(word)) {
          skip_secret_rest(out, line, i, q);
        } else {
          if (body.back() == '"') out.push_back('"');
          out.append(seps);
        }
        next_secret = false;
      }
      next_user = false;
    } else if (auto eq = word.find('='); eq != std::string_view::npos &&
                                          [&] {
                                            std::size_t q = word.find_first_not_of("\"'`");
                                            if (q == std::string_view::npos || q >= eq) return false;
                                            for (char c : word.substr(q, eq - q))
                                              if (!alnum(c) && c != '-' && c != '_') return false;
                                            return true;
                                          }()) {
      std::size_t q = word.find_first_not_of("\"'`");
      std::string_view quotes = word.substr(0, q), name = word.substr(q, eq - q);
      std::string_view stripped = name.substr(std::min(name.find_first_not_of('-'), name.size()));
      std::string up = upper(stripped);
      bool secret = false;
      for (auto f : kNameFragments)
        if (up.find(f) != std::string::npos) secret = true;
      if (secret) {
        out.append(quotes).append(name).append("=").append(kRedacted);
        std::string_view value = body.substr(std::min(eq + 1, body.size()));
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
          // TOKEN="a b": the value goes on to its closing quote, past the white space.
          if (value.size() < 2 || value.back() != value.front()) skip_quoted(line, i, value.front());
          out.append(seps);
        } else if (!quotes.empty()) {
          if (quotes.size() < body.size() && body.back() == word.front()) out.push_back(word.front());
          else if (skip_quoted(line, i, word.front())) out.push_back(word.front());
          out.append(seps);
        } else {
          out.append(seps);
        }
      } else if (stripped == "user") {
        std::size_t end = quoted_end(line, i, word);
        out.append(quotes).append(name).append("=").append(userinfo_mask(line.substr(start + eq + 1, end - start - eq - 1)));
        i = end;
      } else {
        out.append(mask_url_secrets(word));
      }
      next_secret = next_user = false;
    } else if (word.size() == 1) {
      out.append(mask_url_secrets(word));
      next_secret = false;
    } else if (lowered == "-u" || lowered == "--user") {
      out.append(word);
      next_user = true;
      next_secret = false;
    } else if (std::size_t end = quoted_end(line, i, word);
               lowered.starts_with("-u") && word.size() > 2 &&
               line.substr(start, end - start).find(':') != std::string_view::npos) {
      out.append(word.substr(0, 2)).append(userinfo_mask(line.substr(start + 2, end - start - 2)));
      i = end;
      next_secret = next_user = false;
    } else if (word == "-p" && last_slash_part(last_output_word(out)) == "sshpass") {
      out.append("-p");
      next_secret = true;
    } else if (database && word.size() > 2 && word.starts_with("-p")) {
      out.append("-p").append(kRedacted);
      // -p'a b': a quoted password runs to its closing quote.
      if (open_quote(word)) i = quoted_end(line, i, word);
      else out.append(seps);
      next_secret = next_user = false;
    } else {
      next_secret = secret_follows(lowered);
      if (next_secret) secret_quote = open_quote(word);
      out.append(mask_url_secrets(word));
    }
    if (is_sep(word.back())) database = false;
  }
  return out;
}

bool secret_member_name(std::string_view name) {
  std::string n;
  for (char c : name)
    if (alnum(c)) n.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  static constexpr std::array<std::string_view, 11> parts = {
      "password", "passwd", "passphrase",    "secret", "token",     "credential",
      "cookie",   "authorization", "apikey", "privatekey", "accesskey"};
  for (auto p : parts)
    if (n.find(p) != std::string::npos) return true;
  if (n == "pwd" || n == "otp" || n == "auth" || n == "pass") return true;
  return n.size() >= 4 && n.ends_with("key");
}

void scrub(json& value) {
  if (value.is_string()) {
    value = mask_token_words(mask_url_secrets(value.get_ref<const std::string&>()));
  } else if (value.is_array()) {
    for (auto& element : value) scrub(element);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "__proto__") {
        it.value() = std::string(kRemoved);
      } else if (secret_member_name(it.key()) && (it->is_boolean() || it->is_number() || it->is_string())) {
        it.value() = std::string(kRedacted);
      } else {
        scrub(it.value());
      }
    }
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += seq_len(text, i)) ++n;
  return n;
}

std::string bound_chars(std::string_view text, std::size_t max) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < max) {
    i += seq_len(text, i);
    ++n;
  }
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "\u2026";
}

json summarize_args(std::string_view action, const json& args) {
  json copy = args;
  if (copy.is_object()) {
    for (const char* key : {"content", "prompt", "text", "expression"}) {
      auto it = copy.find(key);
      if (it != copy.end() && it->is_string()) *it = count_text(char_count(it->get_ref<const std::string&>()), "characters");
    }
    if (action.size() >= 5 && action.ends_with(".type")) {
      auto it = copy.find("value");
      if (it != copy.end() && it->is_string()) *it = count_text(char_count(it->get_ref<const std::string&>()), "characters");
    } else if (action == "terminal.keys") {
      auto it = copy.find("keys");
      if (it != copy.end() && it->is_array()) *it = count_text(it->size(), "keys");
    } else if (action == "terminal.run" || action == "terminal.create") {
      auto it = copy.find("command");
      if (it != copy.end() && it->is_string()) *it = mask_command_secrets(it->get_ref<const std::string&>());
    } else if (types_values(action)) {
      for (auto key : kValueMembers) {
        auto it = copy.find(std::string(key));
        if (it != copy.end()) count_strings(*it);
      }
    }
    for (const auto& secret : kSecretMembers) {
      if (!action.ends_with(secret.action_suffix)) continue;
      auto it = copy.find(std::string(secret.member));
      if (it != copy.end()) redact_values(*it);
    }
  }
  scrub(copy);
  return copy;
}

namespace activity {

std::string redact_text(std::string_view text) {
  return bound_chars(mask_token_words(mask_command_secrets(mask_url_secrets(text))));
}

namespace {

bool hidden(std::uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

}  // namespace

std::string plain_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = seq_len(text, i);
    std::uint32_t c = decode(text, i, n);
    if (unicode_space(c)) {
      gap = !out.empty();
    } else if (!hidden(c)) {
      if (gap) out += ' ';
      gap = false;
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace activity
}  // namespace kivo::control
