// Cookie and storage-state writes for agents: the site of a tab, the checks of one HttpOnly
// cookie, and the reading of a storage-state document. The engine's cookie store is not
// reachable here, so the native steps answer their refusal after every check has run.
#include <arpa/inet.h>

#include <fmt/format.h>

#include <cmath>

#include "browser/devtools/devtools.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"
#include "platform/text.hpp"
#include "platform/url/site.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser::devtools {
namespace {

constexpr std::size_t kMaxCookieValue = 4096;   // what every engine stores for one cookie
constexpr std::size_t kMaxStateItems = 3000;    // a test fixture's state, not a profile's
constexpr const char* kSecureNeedsHttps = "a Secure cookie (SameSite=None, __Secure- / __Host- names) needs an https page";

bool control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A ';' would end the value in a cookie header and let the rest read as attributes.
bool clean_value(std::string_view v) {
  for (std::size_t i = 0; i < v.size();) {
    auto c = text::next_char(v, i);
    if (control_char(c) || c == ';') return false;
  }
  return true;
}

// With `leading`, ".Shop.test." becomes "shop.test"; without it, only the dots at the end go.
std::string strip_dots(std::string_view s, bool leading) {
  while (leading && !s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return text::ascii_lower(s);
}

bool is_ip(const std::string& h) {
  // Sixteen bytes hold either kind of address, the longer being IPv6. An IPv6 address must come
  // without its brackets.
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

bool ends_with_label(const std::string& h, const std::string& d) {
  // The dot in front of the match is required, so "a.shop.test" lies under "shop.test" but
  // "myshop.test" does not. The length test keeps the index in range.
  return h == d || (h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.');
}

// A missing member, one of another type and an `o` that is no object all give "", which callers
// treat as not given.
std::string text_member(const Json& o, const char* key) {
  if (!o.is_object()) return "";
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::optional<std::string> site_host(std::string_view address) {
  auto u = url::parse(address);
  if (!u || (u->scheme != "http" && u->scheme != "https") || !u->host || u->host->empty()) return std::nullopt;
  auto h = *u->host;
  // The brackets of an IPv6 host are taken off: "[::1]" becomes "::1".
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

// An empty name passes, so callers test for that themselves.
bool cookie_token_ok(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    auto c = text::next_char(name, i);
    if (control_char(c) || c == ';' || c == ',' || c == '=' || text::is_unicode_space(c)) return false;
  }
  return true;
}

// Two levels of result: the outer one fails on an unknown word, while an empty inner one means
// None. Callers must not read the empty value as "not given", because that case comes back as
// "lax".
Result<std::optional<std::string>> same_site_of(const std::optional<std::string>& given) {
  if (!given) return std::optional<std::string>("lax");
  auto v = text::ascii_lower(text::trim_unicode(*given));
  if (v == "lax" || v == "strict") return std::optional<std::string>(v);
  if (v == "none") return std::optional<std::string>();
  return fail(fmt::format("sameSite is Lax, Strict or None (got “{}”)", v));
}

bool cookie_of_site(std::string_view host, std::string_view domain) {
  auto h = strip_dots(host, false);
  auto d = strip_dots(text::trim_unicode(domain), true);
  if (d.empty() || h.empty()) return false;
  auto site = url::site_of(h);
  // The domain must cover the host and must not be wider than the site. With host "a.shop.test"
  // and site "shop.test", both of those names pass, "test" is too wide and "b.shop.test" does not
  // cover the host. An IP address has no parent domains, so it must match exactly.
  return ends_with_label(h, d) && ends_with_label(d, site) && (h == d || !is_ip(h));
}

// Checks the arguments and builds the cookie, storing nothing. The first rule that is broken gives
// the error.
Result<StoreCookie> plan_http_only(const HttpOnlyArgs& a) {
  if (a.name.empty() || !cookie_token_ok(a.name))
    return fail(fmt::format("“{}” is not a cookie name (no spaces, =, ; or control characters)", a.name));
  if (!clean_value(a.value) || a.value.size() > kMaxCookieValue)
    return fail("a cookie value has no ; or control characters and at most 4096 bytes");
  StoreCookie c;
  c.http_only = true;
  c.name = a.name;
  c.value = a.value;
  auto h = strip_dots(a.host, false);
  std::string d = a.domain ? strip_dots(text::trim_unicode(*a.domain), true) : "";
  // Without a domain the cookie carries the bare host; with one it carries the domain behind a
  // dot. A domain of dots only is empty after stripping and takes the first way.
  if (d.empty()) c.domain = h;
  else if (cookie_of_site(h, d)) c.domain = "." + d;
  else
    return fail(fmt::format("{} is not this tab's site ({}): kivo writes cookies only for the tab's own site (a hard "
                            "limit) — open a page of {} and write them there",
                            d, h, d));
  std::string path = a.path ? std::string(text::trim_unicode(*a.path)) : "";
  if (path.empty()) path = "/";
  if (!path.starts_with("/") || !clean_value(path)) return fail(fmt::format("path {} must start with /", path));
  c.path = path;
  c.same_site = TRY(same_site_of(a.same_site));
  bool prefixed = a.name.starts_with("__Secure-") || a.name.starts_with("__Host-");
  // SameSite=None requires Secure whatever the caller asked for. Otherwise the caller's choice
  // counts, and without one the page's scheme decides.
  bool required = !c.same_site ? true : a.secure ? *a.secure : a.page_https;
  if (required) {
    if (!a.page_https) return fail(kSecureNeedsHttps);
    c.secure = true;
  } else if (prefixed) {
    if (!a.page_https) return fail(kSecureNeedsHttps);
    c.secure = true;
  }
  // Any domain given, even one of dots only, is a domain a __Host- cookie may not carry.
  bool domain_given = a.domain && !text::trim_unicode(*a.domain).empty();
  if (a.name.starts_with("__Host-") && (path != "/" || domain_given)) return fail("a __Host- cookie has no domain and path /");
  if (a.max_age) {
    if (!std::isfinite(*a.max_age)) return fail("maxAge is a number of seconds");
    // A negative maxAge counts as 0, so the cookie expires at once. Without maxAge the expiry
    // stays unset.
    c.expires = a.now + std::max(0.0, *a.max_age);
  }
  return c;
}

// One malformed cookie fails the whole load, so no partial plan comes back. Items that are well
// formed but belong elsewhere are skipped and listed for the caller.
Result<StatePlan> plan_storage_state(const Json& given, const std::string& origin, bool own_site_only) {
  std::string tab_host;
  if (auto u = url::parse(origin); u && u->host) tab_host = u->hostname();
  Json state = given;
  // The state may come as an object or as the JSON text of one; both go through the same checks
  // from here on.
  if (given.is_string()) {
    try {
      state = kivo::json::parse_text(given.get<std::string>());
    } catch (const Json::exception& e) {
      // The reader's own failures, a number too large for a double among them (1e999), worded
      // without the library's "[json.exception…]" tag as the other reading errors are.
      return fail(fmt::format("state is not JSON ({})", args::detail::conversion_reason(e)));
    }
  }
  if (!state.is_object()) return fail("pass state: {cookies: [...], origins: [...]} (Playwright's storage state)");
  StatePlan plan;
  if (auto it = state.find("cookies"); it != state.end() && it->is_array()) {
    for (std::size_t i = 0; i < it->size(); i++) {
      const auto& c = (*it)[i];
      auto name = text_member(c, "name"), value = text_member(c, "value");
      auto domain = std::string(text::trim_unicode(text_member(c, "domain")));
      while (!domain.empty() && domain.back() == '.') domain.pop_back();
      domain = text::ascii_lower(domain);
      // An item that is no object has given empty texts above and fails here. The last test
      // refuses an empty domain and one made of dots. A leading dot is kept in the stored domain.
      if (name.empty() || !cookie_token_ok(name) || !clean_value(value) || domain.find_first_not_of('.') == std::string::npos)
        return fail(fmt::format("cookies[{}] needs a name, a value and a domain (no ; or control characters)", i));
      StoreCookie cookie;
      cookie.name = name;
      cookie.value = value;
      cookie.domain = domain;
      auto path = text_member(c, "path");
      // An unusable path falls back to "/" here, whereas `plan_http_only` refuses it.
      cookie.path = path.starts_with("/") ? path : "/";
      // Playwright writes -1 for a session cookie; like 0 and a missing value, that leaves the
      // expiry unset.
      if (c.is_object())
        if (auto e = c.find("expires"); e != c.end() && e->is_number() && e->get<double>() > 0) cookie.expires = e->get<double>();
      std::optional<std::string> same;
      if (c.is_object())
        if (auto s = c.find("sameSite"); s != c.end() && s->is_string()) same = s->get<std::string>();
      auto ss = same_site_of(same);
      if (!ss) return fail(fmt::format("cookies[{}]: {}", i, ss.error()));
      cookie.same_site = *ss;
      // This comes after the checks, so a malformed cookie of another site still fails the load.
      if (own_site_only && !cookie_of_site(tab_host, domain)) {
        plan.skipped_cookies.push_back(fmt::format("{} ({})", name, domain));
        continue;
      }
      // Only a JSON true counts; 1 or "true" does not. An empty `same_site` means None, which
      // forces Secure.
      cookie.secure = (c.is_object() && c.value("secure", Json()) == true) || !cookie.same_site;
      cookie.http_only = c.is_object() && c.value("httpOnly", Json()) == true;
      plan.cookies.push_back(std::move(cookie));
    }
  }
  // Slashes at the end are removed from both sides before comparing, so the same origin written
  // with and without one matches.
  std::string own = origin;
  while (!own.empty() && own.back() == '/') own.pop_back();
  if (auto it = state.find("origins"); it != state.end() && it->is_array()) {
    for (const auto& o : *it) {
      if (!o.is_object()) continue;
      auto ls = o.find("localStorage");
      // An origin without stored entries has nothing to lose, so it is passed over without being
      // listed as skipped.
      if (ls == o.end() || !ls->is_array() || ls->empty()) continue;
      auto name = text_member(o, "origin");
      while (!name.empty() && name.back() == '/') name.pop_back();
      if (name.empty()) continue;
      // Local storage belongs to one exact origin, so entries of other origins are reported, not
      // planned, even when `own_site_only` is off.
      if (name != own) {
        plan.skipped_origins.push_back(name);
        continue;
      }
      for (const auto& e : *ls) {
        auto key = text_member(e, "name");
        // An entry without a name is dropped silently; a value that is no string becomes "".
        if (key.empty()) continue;
        plan.entries.emplace_back(key, text_member(e, "value"));
      }
    }
  }
  // The limit counts what would be written; skipped cookies and origins do not use it up.
  if (plan.cookies.size() + plan.entries.size() > kMaxStateItems) return fail("at most 3000 cookies and storage entries in one load");
  return plan;
}

Result<Json> cookies(shell::App& app, const std::string& tab) {
  auto info = tab_info(app, tab);
  // An unknown tab gives an empty address, which then fails the website check below.
  std::string address = info ? info->url : "";
  if (!site_host(address)) return fail(fmt::format("{} is not a website (cookies belong to http(s) sites)", address));
  return fail(
      "reading cookies is not available on Linux in this version of kivo — browser.eval {expression: \"document.cookie\"} shows the ones the page "
      "can read");
}

Status store_set(shell::App&, const std::string&, const std::vector<StoreCookie>&) {
  return fail("writing HttpOnly cookies is not available on Linux in this version of kivo");
}

Result<std::uint64_t> store_delete(shell::App&, const std::string&, const std::string&, const std::string&,
                                   const std::optional<std::string>&, const std::optional<std::string>&) {
  return fail("deleting HttpOnly cookies is not available on Linux in this version of kivo");
}

Result<Json> eval_isolated(std::chrono::milliseconds, shell::App&, const std::string&, const std::string&, bool) {
  return fail("world: \"isolated\" is not available on Linux in this version of kivo — use world: \"page\"");
}

}  // namespace kivo::browser::devtools
