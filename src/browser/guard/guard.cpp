/*
 * Sorts typed text into an address, a search or a refusal, and answers whether a given address may
 * be loaded, opened or shown. classify_input tries a full address first, then a bare host, and
 * falls back to a search; search_url puts a query into an engine's or keyword's template. The
 * address checks each parse their string anew and keep no state, so they can be called in any
 * order. The only shared state is the two search tables, built on first use and read-only
 * afterwards.
 */
#include "browser/guard/guard.hpp"

#include <glib.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser::guard {
namespace {

// The included text stands between the equals sign and the semicolon, so it has to be an
// expression that converts to a string_view. It is parsed as JSON on first use.
constexpr std::string_view kEnginesText =
#include "browser/search_engines.inc"
    ;
constexpr std::string_view kKeywordsText =
#include "browser/search_keywords.inc"
    ;

// The interface's own hosts and the http forms of the two local schemes: no tab loads them.
constexpr std::string_view kReservedHosts[] = {"ipc.localhost", "kivo-app.localhost", "kivoasset.localhost",
                                              "kivoproto.localhost"};

bool is_ipv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + (s[i++] - '0');
    // An empty group, as in "1..2" or an empty text, ends here. Three digits at most keep the
    // value under 1000, so it cannot overflow.
    if (i == start || value > 255) return false;
    ++parts;
    if (i == s.size()) break;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

// Takes the address without brackets and lets the URL parser judge it inside them, as in "::1".
bool is_ipv6(std::string_view s) {
  if (s.find(':') == std::string_view::npos) return false;
  auto u = url::parse("http://[" + std::string(s) + "]/");
  return u.has_value();
}

std::string_view before_path(std::string_view s) { return s.substr(0, s.find_first_of("#/?")); }

}  // namespace

// Built once, on the first call, and thread-safe as a local static. An entry lacking "id" or "url"
// throws from at(); "suggest" may be absent.
const std::vector<SearchEngine>& search_engines() {
  static const std::vector<SearchEngine> table = [] {
    std::vector<SearchEngine> out;
    for (const auto& e : kivo::json::parse_text(kEnginesText)) {
      SearchEngine s{e.at("id").get<std::string>(), e.at("url").get<std::string>(), std::nullopt};
      if (e.contains("suggest")) s.suggest = e["suggest"].get<std::string>();
      out.push_back(std::move(s));
    }
    return out;
  }();
  return table;
}

const std::vector<Keyword>& default_keywords() {
  static const std::vector<Keyword> table = [] {
    std::vector<Keyword> out;
    for (const auto& k : kivo::json::parse_text(kKeywordsText))
      out.push_back({k.at("keyword").get<std::string>(), k.at("name").get<std::string>(), k.at("url").get<std::string>()});
    return out;
  }();
  return table;
}

// The pointer leads into the static table, so it stays valid for the life of the process. Ids are
// compared exactly, case included; an unknown one gives null.
const SearchEngine* engine(std::string_view id) {
  for (const auto& e : search_engines())
    if (e.id == id) return &e;
  return nullptr;
}

// Judges only the part before the path, less its port: "localhost:3000/x" is cut to
// "localhost:3000", then to "localhost", and passes.
bool looks_like_host(std::string_view text) {
  auto head = before_path(text);
  if (auto colon = head.rfind(':'); colon != std::string_view::npos) {
    auto port = head.substr(colon + 1);
    // An empty port counts as all digits, so "localhost:" loses its colon too. Other text after
    // the colon stays and has to pass the tests below.
    if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      head = head.substr(0, colon);
  }
  if (head.size() == 9 && text::ascii_lower(head) == "localhost") return true;
  if (is_ipv4(head) || is_ipv6(head)) return true;
  if (head.empty()) return false;
  // A bracketed address is accepted unread here; classify_input still has the URL parser judge it.
  if (head.front() == '[') return true;
  // The inner dot tells a host from a plain word: "weather" and "hello." become searches.
  if (head.find('.') == std::string_view::npos || head.front() == '.' || head.back() == '.') return false;
  // next_char moves i on. Letters of every script count, so international names pass, while an
  // underscore or a colon does not.
  for (std::size_t i = 0; i < head.size();) {
    char32_t c = text::next_char(head, i);
    if (c == '-' || c == '.') continue;
    if (!g_unichar_isalnum(static_cast<gunichar>(c))) return false;
  }
  return true;
}

Typed classify_input(std::string_view raw) {
  auto t = text::trim_unicode(raw);
  // Settled before the parser, whose "about" scheme would otherwise lead to the refusal below.
  if (t.size() == 11 && text::ascii_lower(t) == "about:blank") return Url{"about:blank"};
  if (t.empty()) return Refused{"empty address"};
  if (auto u = url::parse(t)) {
    if (u->scheme == "http" || u->scheme == "https") return Url{u->href()};
    // A host with a port can parse as a scheme and its rest: "localhost:3000" has the scheme
    // "localhost". Such text goes on to the host rules instead of being refused.
    if (!looks_like_host(t)) return Refused{fmt::format("{}: links are not opened in the built-in browser", u->scheme)};
  }
  if (t.find(' ') != std::string_view::npos) return Search{std::string(t)};
  if (!looks_like_host(t)) return Search{std::string(t)};
  auto host_part = before_path(t);
  // Cuts the port. In a bracketed address without one the cut falls inside the brackets, which
  // does no harm because only the opening bracket is tested below.
  if (auto colon = host_part.rfind(':'); colon != std::string_view::npos) host_part = host_part.substr(0, colon);
  auto host = text::ascii_lower(host_part);
  // Local names and bare IP addresses get http and other hosts https, so "localhost:3000" is not
  // sent to a secure port it may lack.
  bool plain = host == "localhost" || host.ends_with(".localhost") || host.ends_with(".test") ||
               host.ends_with(".local") || is_ipv4(host) || is_ipv6(host) || host.starts_with("[");
  auto joined = fmt::format("{}://{}", plain ? "http" : "https", t);
  auto u = url::parse(joined);
  if (!u) return Refused{u.error()};
  return Url{u->href()};
}

// Fills the first placeholder only. A template without one comes back unchanged and the query is
// dropped.
std::string search_url(std::string_view tmpl, std::string_view query) {
  auto at = tmpl.find("%s");
  if (at == std::string_view::npos) return std::string(tmpl);
  std::string out(tmpl.substr(0, at));
  out += url::form_urlencode(query);
  out += tmpl.substr(at + 2);
  return out;
}

// A keyword has 1 to 32 characters after trimming and no inner white space, since expand_keyword
// compares it with the text before the first space.
bool valid_keyword(const Keyword& k) {
  auto word = text::trim_unicode(k.keyword);
  if (word.empty() || text::char_count(word) > 32) return false;
  for (std::size_t i = 0; i < word.size();)
    if (text::is_unicode_space(text::next_char(word, i))) return false;
  if (k.url.find("%s") == std::string::npos) return false;
  std::string filled = k.url;
  // Fills every placeholder so the parser sees an address as it would be used. The search resumes
  // at + 1, just past the one-letter filling.
  for (auto at = filled.find("%s"); at != std::string::npos; at = filled.find("%s", at + 1)) filled.replace(at, 2, "q");
  auto u = url::parse(filled);
  return u && (u->scheme == "http" || u->scheme == "https");
}

std::vector<Keyword> read_keywords(const nlohmann::json& list) {
  std::vector<Keyword> out;
  if (!list.is_array()) return out;
  for (const auto& k : list) {
    // These point into `list` whichever form the element has, so the type check and the copy below
    // are written once.
    const nlohmann::json *word = nullptr, *name = nullptr, *url = nullptr;
    if (k.is_object()) {
      auto w = k.find("keyword"), n = k.find("name"), u = k.find("url");
      if (w == k.end() || n == k.end() || u == k.end()) continue;
      word = &*w, name = &*n, url = &*u;
    } else if (k.is_array() && k.size() == 3) {
      word = &k[0], name = &k[1], url = &k[2];
    } else {
      continue;
    }
    if (!word->is_string() || !name->is_string() || !url->is_string()) continue;
    Keyword kw{word->get<std::string>(), name->get<std::string>(), url->get<std::string>()};
    if (valid_keyword(kw)) out.push_back(std::move(kw));
  }
  return out;
}

bool keyword_form(std::string_view raw) {
  auto t = text::trim_unicode(raw);
  auto space = t.find(' ');
  return space != std::string_view::npos && !text::trim_unicode(t.substr(space + 1)).empty();
}

// With a keyword "g", "G  cats" splits into "G" and "cats" and fills that keyword's template. Case
// is ignored for ASCII letters only, and the first match wins among duplicates.
std::optional<std::string> expand_keyword(std::string_view raw, const std::vector<Keyword>& keywords) {
  if (keywords.empty() || !keyword_form(raw)) return std::nullopt;
  auto t = text::trim_unicode(raw);
  auto space = t.find(' ');
  auto first = t.substr(0, space);
  auto rest = text::trim_unicode(t.substr(space + 1));
  auto lowered = text::ascii_lower(first);
  for (const auto& k : keywords)
    if (valid_keyword(k) && text::ascii_lower(text::trim_unicode(k.keyword)) == lowered) return search_url(k.url, rest);
  return std::nullopt;
}

// Expects an array whose second element lists the suggestions: ["ca", ["cat", 7, "car"]] with a
// count of 2 gives "cat" and "car". Skipped elements do not use up the count; a malformed body
// gives an empty list.
std::vector<std::string> parse_suggestions(std::string_view body, std::size_t count) {
  std::vector<std::string> out;
  if (count == 0) return out;
  auto doc = kivo::json::parse_or_discarded(body);
  if (doc.is_discarded() || !doc.is_array() || doc.size() < 2 || !doc[1].is_array()) return out;
  for (const auto& s : doc[1]) {
    if (!s.is_string()) continue;
    auto text = std::string(text::first_chars(text::trim_unicode(s.get_ref<const std::string&>()), 200));
    if (text.empty()) continue;
    out.push_back(std::move(text));
    if (out.size() == count) break;
  }
  return out;
}

bool allowed_navigation(std::string_view address, const std::vector<std::string>& own_origins) {
  auto u = url::parse(address);
  if (!u) return false;
  if (u->scheme == "http" || u->scheme == "https") {
    if (u->host) {
      auto host = text::ascii_lower(*u->host);
      for (auto r : kReservedHosts)
        if (host == r) return false;
    }
    auto origin = u->origin();
    // An origin carries no trailing slash, so those of the configured ones are cut before
    // comparing. Scheme, host and port all count: another port on the same host is a different
    // origin.
    for (std::string_view own : own_origins) {
      while (!own.empty() && own.back() == '/') own.remove_suffix(1);
      if (own == origin) return false;
    }
    return true;
  }
  if (u->scheme == "about") {
    // The parser keeps the path's case; "ABOUT:BLANK" is the same blank page.
    auto path = text::ascii_lower(u->pathname());
    return path == "blank" || path == "srcdoc";
  }
  // blob: and data: documents run in an opaque origin of their own, never the interface's.
  return u->scheme == "blob" || u->scheme == "data";
}

bool system_openable(std::string_view address) {
  auto u = url::parse(address);
  return u && (u->scheme == "http" || u->scheme == "https" || u->scheme == "mailto");
}

// A password can only stand before an "@", so most addresses are answered without parsing. A user
// name alone, or an empty password, does not count.
bool has_password(std::string_view address) {
  if (address.find('@') == std::string_view::npos) return false;
  auto u = url::parse(address);
  if (!u || (u->scheme != "http" && u->scheme != "https" && u->scheme != "ftp")) return false;
  return !u->password.empty();
}

// No value means there was nothing to remove, so the caller keeps its own text. The user name
// stays, and the rest is written out anew by the parser.
std::optional<std::string> without_password(std::string_view address) {
  if (!has_password(address)) return std::nullopt;
  auto u = url::parse(address);
  if (!u) return std::nullopt;
  u->password.clear();
  return u->href();
}

// No value means no objection, also for text that does not parse. The message names the host
// alone, so the password is not repeated in it.
std::optional<std::string> agent_url_refusal(std::string_view raw) {
  auto t = text::trim_unicode(raw);
  auto u = url::parse(t);
  if (!u || !has_password(t)) return std::nullopt;
  auto phrase = fmt::format("the sign-in in this address ({})", u->hostname());
  return fmt::format(
      "{} is a password field: kivo does not let agents type passwords (only in clean sessions, for testing) — ask "
      "the user to sign in with browser.handoff {{message: \"Sign in, then press Done\"}}",
      phrase);
}

}  // namespace kivo::browser::guard
