// Redaction of logged requests: credentials in addresses, headers and bodies are replaced
// by fixed markers before the network log keeps anything.
#include <algorithm>
#include <array>

#include "browser/devlog/devlog.hpp"
#include "platform/json/json.hpp"
#include "platform/secret_words.hpp"
#include "platform/text.hpp"

namespace kivo::browser::devlog {
namespace {

// The brackets are percent-encoded so that the mark can stand inside an address or a form body as
// it is.
constexpr std::string_view kQueryMark = "%28redacted%29";
constexpr std::size_t kMaxHeaders = 60;
constexpr std::size_t kMaxHeaderName = 100;
constexpr std::size_t kMaxHeaderValue = 1000;
// JSON nested deeper than this is kept as it is: a page cannot make the log walk for ever.
constexpr unsigned kMaxDepth = 9;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decoded for the comparison alone: "pass%77ord" has to be recognised as "password", while the log
// keeps the name as written. An incomplete or invalid escape stays literal.
std::string decode_name(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else out += s[i];
  }
  return out;
}

// Bodies are read into the plain JSON value, which keeps an object's members in ascending
// byte order of their names: the logged copy is written back in that order, whatever order
// the page sent.
std::optional<Json> parse_json(std::string_view s) {
  try {
    return kivo::json::parse_text<Json>(s);
  } catch (const std::exception&) {
    // Text that is not JSON is an ordinary case here; the empty result sends the caller on to its
    // next reading.
    return std::nullopt;
  }
}

}  // namespace

// The words must be in lower case, as only the text is lowered.
bool lower_has(std::string_view text, const std::vector<std::string_view>& words) {
  auto low = ascii_lower(text);
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return low.find(w) != std::string::npos; });
}

bool secret_field(std::string_view name, bool url_flavour) {
  if (name.empty()) return false;
  // Short names have to match whole, because as parts they would hit ordinary words: "pass" is in
  // "compass" and "pin" in "spinner". The longer words further down match anywhere, so
  // "access_token" is caught by "token".
  static const std::array<std::string_view, 7> exact = {"pw", "pwd", "otp", "sid", "jwt", "pass", "passwd"};
  // In addresses these often carry sign-in values, but in bodies they are everyday field names, so
  // they count only with `url_flavour`.
  static const std::array<std::string_view, 4> url_exact = {"key", "pin", "state", "code"};
  static const std::vector<std::string_view> words = {
      "passw", "passcode", "passphrase", "secret", "token", "api_key", "api-key", "apikey", "session",
      "csrf", "xsrf", "auth", "credential", "signature", "private_key", "private-key", "cookie"};
  auto low = ascii_lower(name);
  if (std::find(exact.begin(), exact.end(), low) != exact.end()) return true;
  if (url_flavour && std::find(url_exact.begin(), url_exact.end(), low) != url_exact.end()) return true;
  return lower_has(low, words);
}

// Order, separators and names stay as they were and only values are replaced: "a=1&token=x&b"
// becomes "a=1&token=%28redacted%29&b".
std::string redact_query(std::string_view query, bool url_flavour) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    auto amp = query.find('&', start);
    auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && secret_field(decode_name(piece.substr(0, eq)), url_flavour)) {
      out.append(piece.substr(0, eq));
      out += '=';
      out.append(kQueryMark);
    } else {
      out.append(piece);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

std::string redact_url(std::string_view url) {
  // The fragment is split off first, because a '?' after the '#' belongs to it and does not start
  // a query. It is redacted separately and put back at the end.
  auto hash = url.find('#');
  std::string_view before = url.substr(0, hash);
  std::string rebuilt;
  if (auto q = before.find('?'); q != std::string_view::npos) {
    rebuilt = std::string(before.substr(0, q + 1)) + redact_query(before.substr(q + 1), true);
  } else {
    rebuilt = std::string(before);
  }
  if (auto sep = rebuilt.find("://"); sep != std::string::npos) {
    auto a = sep + 3;
    auto slash = rebuilt.find('/', a);
    // This is a view into `rebuilt`, so it must not be used once `rebuilt` has been assigned
    // again.
    auto authority = std::string_view(rebuilt).substr(a, slash == std::string::npos ? std::string::npos : slash - a);
    // The last '@' ends the user part, since a password may contain one itself; the first ':'
    // before it ends the user name. "me:pw@host" becomes "me:redacted@host", and the port in
    // "host:8080" is not taken for a password.
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      auto colon = authority.substr(0, at).find(':');
      if (colon != std::string_view::npos)
        rebuilt = rebuilt.substr(0, a) + std::string(authority.substr(0, colon)) + ":redacted" + rebuilt.substr(a + at);
    }
  }
  if (hash != std::string_view::npos) {
    auto frag = url.substr(hash + 1);
    rebuilt += '#';
    // Some sign-in flows return their tokens in the fragment, written like a query. One without
    // '=' is a plain anchor and is kept.
    rebuilt += frag.find('=') != std::string_view::npos ? redact_query(frag, true) : std::string(frag);
  }
  return rebuilt;
}

// `secret_list`: the value is a list held under a secret name; its own scalars are that
// secret's values ({"tokens": ["…", "…"]}) and are replaced rather than logged as written.
void redact_value(Json& value, unsigned depth, bool secret_list) {
  if (depth >= kMaxDepth) return;
  const auto scalar = [](const Json& v) { return v.is_boolean() || v.is_number() || v.is_string(); };
  if (value.is_array()) {
    for (auto& v : value) {
      // The secret mark passes through lists inside lists, so {"tokens": [["x"]]} loses its value
      // too. An object in the list is judged by the names of its own members.
      if (secret_list && scalar(v)) v = secret_words::kRedacted;
      else redact_value(v, depth + 1, secret_list && v.is_array());
    }
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto& v = it.value();
      const bool secret = secret_field(it.key(), false);
      // A null under a secret name stays null. An object under one is walked, and its members are
      // judged by their own names.
      if (secret && scalar(v))
        v = secret_words::kRedacted;
      else
        redact_value(v, depth + 1, secret && v.is_array());
    }
  } else if (value.is_string()) {
    auto text = text::trim_unicode(value.get_ref<const std::string&>());
    if (text.size() > 1 && (text.front() == '{' || text.front() == '[')) {
      // A string may hold a whole JSON document. It is redacted the same way and stored as a
      // string again. The depth goes on counting, so documents packed in strings inside each other
      // cannot start it afresh.
      if (auto inner = parse_json(text)) {
        redact_value(*inner, depth + 1);
        value = inner->dump();
      }
      return;
    }
    // A value shaped like a signed token is replaced whatever its field is called.
    if (secret_words::signed_token(text)) value = secret_words::kRedacted;
  }
}

// Three readings are tried in turn: JSON, form fields, then free text. JSON comes back compact,
// without the page's own spacing.
std::string redact_body(std::string_view body) {
  auto t = text::trim_unicode(body);
  if (!t.empty() && (t.front() == '{' || t.front() == '[')) {
    if (auto v = parse_json(t)) {
      redact_value(*v, 0);
      return v->dump();
    }
  }
  // A form has no ASCII whitespace and an '=' in every piece: "a=1&b=2" is one, "a=1&b" and
  // "hello" are not.
  bool form = !t.empty();
  for (char c : t)
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) form = false;
  if (form) {
    std::size_t start = 0;
    for (;;) {
      auto amp = t.find('&', start);
      auto piece = t.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      if (piece.find('=') == std::string_view::npos) {
        form = false;
        break;
      }
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  if (form) return redact_query(t, false);
  // Text the log cannot read as JSON or a form (multipart, plain text, JSON followed by
  // other bytes) still loses its token-like words.
  return secret_words::mask_tokens(body);
}

std::optional<Json> clean_headers(const std::optional<Json>& headers) {
  if (!headers) return std::nullopt;
  static const std::vector<std::string_view> words = {"auth", "token", "secret", "session", "csrf", "xsrf",
                                                      "cookie", "passw", "api-key", "api_key", "apikey", "signature"};
  Json out = Json::object();
  // Headers given in another shape yield an empty object, while no headers at all yield nothing.
  if (!headers->is_object()) return out;
  std::size_t n = 0;
  for (auto it = headers->begin(); it != headers->end() && n < kMaxHeaders; ++it, ++n) {
    // Names are stored in lower case, so two that differ only in case share one key and the later
    // one wins.
    auto key = cap(ascii_lower(it.key()), kMaxHeaderName);
    if (lower_has(key, words)) out[key] = secret_words::kRedacted;
    else out[key] = cap(it.value().is_string() ? it.value().get<std::string>() : it.value().dump(), kMaxHeaderValue);
  }
  return out;
}

// Counts characters, not bytes, and cuts between them, so valid UTF-8 stays valid. "abcdef" cut to
// 3 gives "abc…": the mark comes on top of the limit. Text of exactly the limit is returned
// without a mark.
std::string cap(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0, i = 0;
  while (i < text.size()) {
    if (chars == max_chars) return std::string(text.substr(0, i)) + "…";
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how long the character is. On text that ends in the middle of one, `i`
    // passes the end and the loop stops without cutting.
    i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    ++chars;
  }
  return std::string(text);
}

}  // namespace kivo::browser::devlog
