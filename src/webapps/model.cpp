/*
 * Turns the stored list of web apps into cleaned records and back, and decides which addresses,
 * notifications and page titles count for an app. Text goes through AppsFile::load to from_value,
 * where an entry passes read_app for its types and then sanitized for its content; an entry that
 * fails either is dropped, and write puts the remaining ones out again. Address questions share
 * one set of helpers: contains tries the scope first and then the extra patterns, and sanitized
 * applies that same test to shortcuts and the last address. State lives in the objects alone: the
 * window, count and tags of NotifyLimiter, and the list and load flags of AppsFile. Those flags
 * are requests to the caller, since no method here acts on them.
 */
#include "webapps/model.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <glib.h>

#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"
#include "webapps/manifest.hpp"
#include "platform/glib.hpp"

namespace kivo::webapps::model {

namespace {

// Spelled out as ASCII ranges so that the result does not depend on the locale, as std::isalnum
// would.
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool ident(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), id_char);
}
// Covers the C0 range, DEL and the C1 range, so newline and tab count as control characters too.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// An absent address and an unusable one both come out as none, so a bad optional address costs the
// field and not the record.
std::optional<std::string> opt_web(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return web_url(*s);
}

}  // namespace

// --- Record ---------------------------------------------------------------------------------

std::string WebApp::label() const { return account ? name + " \u00B7 " + *account : name; }

// The id is written for a profile session alone, which is also the one kind for which read_session
// demands it.
nlohmann::json session_json(const AppSession& s) {
  auto o = nlohmann::json::object();
  o["kind"] = s.own ? "own" : "profile";
  if (!s.own) o["id"] = s.profile_id;
  return o;
}

namespace {

// The single source of the written form: to_ordered, to_text and write all use it, so a new field
// is added here and in read_app together. Keys come out in the order of the assignments. Most
// absent optionals are written as null, while the last two keys are left out altogether.
nlohmann::ordered_json ordered(const WebApp& a) {
  auto opt = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  };
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = a.id;
  o["name"] = a.name;
  o["startUrl"] = a.start_url;
  o["scope"] = a.scope;
  o["extraScopes"] = a.extra_scopes;
  o["icon"] = opt(a.icon);
  o["themeColor"] = opt(a.theme_color);
  o["backgroundColor"] = opt(a.background_color);
  o["manifestUrl"] = opt(a.manifest_url);
  auto sc = nlohmann::ordered_json::array();
  for (const auto& s : a.shortcuts) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["name"] = s.name;
    e["url"] = s.url;
    sc.push_back(std::move(e));
  }
  o["shortcuts"] = std::move(sc);
  o["account"] = opt(a.account);
  o["catalog"] = opt(a.catalog);
  o["lastUrl"] = opt(a.last_url);
  o["restoreLast"] = a.restore_last;
  o["notifications"] = a.notifications;
  o["background"] = a.background;
  o["zoom"] = a.zoom;
  o["installedAt"] = a.installed_at;
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  s["kind"] = a.session.own ? "own" : "profile";
  if (!a.session.own) s["id"] = a.session.profile_id;
  o["session"] = std::move(s);
  // Site is the default in WebApp, so leaving the key out reads back as the same value.
  if (a.name_source == NameSource::User) o["nameSource"] = "user";
  if (a.restart_above_mb) o["restartAboveMb"] = *a.restart_above_mb;
  return o;
}

}  // namespace

nlohmann::ordered_json WebApp::to_ordered() const { return ordered(*this); }
std::string WebApp::to_text() const {
  // The replace handler puts U+FFFD where a string is not valid UTF-8; the default handler would
  // throw instead.
  return ordered(*this).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The kind decides what else is needed: "own" ignores an id that happens to be present, while
// "profile" without a string id is an error.
Result<AppSession> read_session(const nlohmann::json& v) {
  if (!v.is_object()) return fail(fields::invalid_type(v, "internally tagged enum AppSession"));
  auto k = v.find("kind");
  if (k == v.end()) return fail(fields::missing_field("kind"));
  if (!k->is_string()) return fail(fields::invalid_type(*k, "a string"));
  auto kind = k->get<std::string>();
  if (kind == "own") return AppSession::own_store();
  if (kind == "profile") {
    auto id = v.find("id");
    if (id == v.end()) return fail(fields::missing_field("id"));
    if (!id->is_string()) return fail(fields::invalid_type(*id, "a string"));
    return AppSession::profile(id->get<std::string>());
  }
  return fail(fields::unknown_variant(kind, "`own`, `profile`"));
}

Result<std::vector<Shortcut>> read_shortcuts(const nlohmann::json& v) {
  if (!v.is_array()) return fail(fields::invalid_type(v, "a sequence"));
  std::vector<Shortcut> out;
  for (const auto& e : v) {
    auto m = TRY(fields::Members::of(e, "struct Shortcut", {"name", "url"}, 2));
    Shortcut s;
    s.name = TRY(m.req_str(0));
    s.url = TRY(m.req_str(1));
    out.push_back(std::move(s));
  }
  return out;
}

// The numbers passed to m are positions in this name list, so the two must stay in step: "scope"
// is position 3, "zoom" is 16. A name inserted in the middle would shift every later read; add new
// ones at the end. The first failure ends the read, so no half-filled record gets out.
Result<WebApp> read_app(const nlohmann::json& v) {
  auto m = TRY(fields::Members::of(v, "struct WebApp",
                                   {"id", "name", "startUrl", "scope", "extraScopes", "icon", "themeColor",
                                    "backgroundColor", "manifestUrl", "shortcuts", "account", "catalog", "lastUrl",
                                    "restoreLast", "notifications", "background", "zoom", "installedAt", "session",
                                    "nameSource", "restartAboveMb"},
                                   3));
  WebApp a;
  a.id = TRY(m.req_str(0));
  a.name = TRY(m.req_str(1));
  a.start_url = TRY(m.req_str(2));
  // A missing scope stays empty here and is settled later by sanitized(), which knows the cleaned
  // start address.
  if (auto s = m.at(3)) {
    if (!s->is_string()) return fail(fields::invalid_type(*s, "a string"));
    a.scope = s->get<std::string>();
  }
  a.extra_scopes = TRY(m.opt_strings(4));
  a.icon = TRY(m.opt_str(5));
  a.theme_color = TRY(m.opt_str(6));
  a.background_color = TRY(m.opt_str(7));
  a.manifest_url = TRY(m.opt_str(8));
  if (auto s = m.at(9)) a.shortcuts = TRY(read_shortcuts(*s));
  a.account = TRY(m.opt_str(10));
  a.catalog = TRY(m.opt_str(11));
  a.last_url = TRY(m.opt_str(12));
  a.restore_last = TRY(m.opt_bool(13, true));
  a.notifications = TRY(m.opt_bool(14, true));
  a.background = TRY(m.opt_bool(15, false));
  if (auto z = m.at(16)) {
    if (!z->is_number()) return fail(fields::invalid_type(*z, "f64"));
    a.zoom = z->get<double>();
  }
  if (auto t = m.at(17)) {
    // The JSON parser stores whole numbers from zero up as unsigned, so -1 or 5.0 refuses the
    // record here.
    if (t->is_number_unsigned()) a.installed_at = t->get<std::uint64_t>();
    else return fail(fields::invalid_type(*t, "u64"));
  }
  if (auto s = m.at(18)) a.session = TRY(read_session(*s));
  if (auto n = m.at(19)) {
    if (!n->is_string()) return fail(fields::invalid_type(*n, "a string"));
    auto t = n->get<std::string>();
    if (t == "site") a.name_source = NameSource::Site;
    else if (t == "user") a.name_source = NameSource::User;
    else return fail(fields::unknown_variant(t, "`site`, `user`"));
  }
  // Null means the same as a missing key here, which leaves the limit unset.
  if (auto r = m.at(20); r && !r->is_null()) {
    if (!r->is_number_unsigned()) return fail(fields::invalid_type(*r, "u64"));
    a.restart_above_mb = r->get<std::uint64_t>();
  }
  return a;
}

// --- Cleaning ---------------------------------------------------------------------------------

std::optional<std::string> clean_name(std::string_view s) {
  // The limit is 60 characters as next_char decodes them, not 60 bytes, so a multi-byte character
  // is not cut in half. Dropped control characters do not count towards it.
  auto t = text::trim_unicode(s);
  if (t.empty()) return std::nullopt;
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < t.size() && kept < 60;) {
    std::size_t start = i;
    char32_t c = text::next_char(t, i);
    if (control(c)) continue;
    out.append(t.substr(start, i - start));
    ++kept;
  }
  // Trimmed again because dropping a control character or cutting at 60 can bare a space at either
  // end: a control character followed by " Mail" passes the first trim, becomes " Mail" in the
  // loop and "Mail" here.
  auto r = text::trim_unicode(out);
  if (r.empty()) return std::nullopt;
  return std::string(r);
}

// Accepts "#" with 3, 4, 6 or 8 hex digits and lower-cases the result: "#FFF" gives "#fff", while
// "#12345" has size 6 and is refused. Short forms are not expanded.
std::optional<std::string> clean_color(std::string_view s) {
  auto t = text::trim_unicode(s);
  if (t.empty() || t[0] != '#') return std::nullopt;
  if (t.size() != 4 && t.size() != 5 && t.size() != 7 && t.size() != 9) return std::nullopt;
  for (char c : t.substr(1))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return text::ascii_lower(t);
}

// Tests size, prefix and the base64 marker, and returns the text unchanged. The lower bound of 11
// is the length of "data:image/".
std::optional<std::string> clean_icon(std::string_view s) {
  if (s.size() < 11 || s.size() > kMaxIconBytes) return std::nullopt;
  if (!s.starts_with("data:image/")) return std::nullopt;
  if (s.find(";base64,") == std::string_view::npos) return std::nullopt;
  return std::string(s);
}

// Id, name and start address are essential and refuse the record; a bad value elsewhere is dropped
// or replaced by a default. The order matters: the scope is judged against the cleaned start
// address, and the last address and the shortcuts are judged by contains(), which reads the scope
// and extra scopes already cleaned on this copy.
std::optional<WebApp> WebApp::sanitized() const {
  WebApp a = *this;
  // An id is "w" followed by 1 to 39 letters, digits, "-" or "_", so "w1" passes and "w" alone
  // does not.
  if (a.id.size() < 2 || a.id[0] != 'w' || !ident(a.id, 2, 40)) return std::nullopt;
  auto n = clean_name(a.name);
  if (!n) return std::nullopt;
  a.name = *n;
  auto start = web_url(a.start_url);
  if (!start) return std::nullopt;
  a.start_url = *start;
  auto sc = web_url(a.scope);
  if (sc && in_scope(a.start_url, *sc)) a.scope = *sc;
  else a.scope = default_scope(a.start_url, false);
  std::vector<std::string> extras;
  for (auto& p : a.extra_scopes)
    if (valid_pattern(p)) extras.push_back(p);
  // Cut after the filter, so that invalid patterns do not use up places.
  if (extras.size() > kMaxExtraScopes) extras.resize(kMaxExtraScopes);
  a.extra_scopes = std::move(extras);
  if (a.icon) a.icon = clean_icon(*a.icon);
  if (a.theme_color) a.theme_color = clean_color(*a.theme_color);
  if (a.background_color) a.background_color = clean_color(*a.background_color);
  a.manifest_url = opt_web(a.manifest_url);
  if (a.account) a.account = clean_name(*a.account);
  // A last address that the app no longer contains, for instance after its scope was replaced
  // above, is forgotten.
  if (a.last_url) {
    auto l = web_url(*a.last_url);
    a.last_url = l && a.contains(*l) ? l : std::nullopt;
  }
  std::vector<Shortcut> shortcuts;
  for (auto& s : a.shortcuts) {
    if (!clean_name(s.name)) continue;
    auto u = web_url(s.url);
    if (!u || !a.contains(*u)) continue;
    shortcuts.push_back(s);
  }
  // Counted after unusable entries are gone, so the first 10 usable shortcuts stay.
  if (shortcuts.size() > kMaxShortcuts) shortcuts.resize(kMaxShortcuts);
  a.shortcuts = std::move(shortcuts);
  // Written as a negated range because NaN fails every comparison: this way it falls back to 1.0
  // as well, where "zoom < 0.25 || zoom > 5.0" would let it through.
  if (!(a.zoom >= 0.25 && a.zoom <= 5.0)) a.zoom = 1.0;
  // A profile id that cannot be used falls back to the app's own store instead of refusing the
  // record.
  if (!a.session.own && !ident(a.session.profile_id, 1, 40)) a.session = AppSession::own_store();
  return a;
}

// --- Addresses --------------------------------------------------------------------------------

namespace {

std::optional<url::Url> parse(std::string_view s) {
  auto u = url::parse(s);
  if (!u) return std::nullopt;
  return std::move(*u);
}

std::optional<std::uint16_t> effective_port(const url::Url& u) {
  if (u.port) return u.port;
  return url::default_port(u.scheme);
}

bool tuple_origin(const url::Url& u) {
  return u.scheme == "http" || u.scheme == "https" || u.scheme == "ws" || u.scheme == "wss" || u.scheme == "ftp";
}

// Addresses of other schemes, such as data: or file:, match nothing here, not even themselves.
bool same_origin(const url::Url& a, const url::Url& b) {
  if (!tuple_origin(a) || !tuple_origin(b)) return false;
  return a.scheme == b.scheme && a.hostname() == b.hostname() && effective_port(a) == effective_port(b);
}

std::string rewrite_wildcard(std::string_view p) {
  std::string out(p);
  for (std::size_t at = 0; (at = out.find("://*.", at)) != std::string::npos;) {
    out.replace(at, 5, "://wildcard.");
    at += 12;
  }
  return out;
}

// Undoes rewrite_wildcard on a parsed host, 9 being the length of "wildcard.":
// "wildcard.example.com" gives "example.com".
std::string base_domain(std::string host) {
  while (host.starts_with("wildcard.")) host.erase(0, 9);
  return host;
}

}  // namespace

// Returns the parser's normalised form, not the input, so stored addresses share one spelling.
// Other schemes, an empty host and embedded credentials give none.
std::optional<std::string> web_url(std::string_view text) {
  auto u = parse(text::trim_unicode(text));
  if (!u) return std::nullopt;
  if (u->scheme != "http" && u->scheme != "https") return std::nullopt;
  if (!u->host || u->host->empty()) return std::nullopt;
  if (!u->username.empty() || !u->password.empty()) return std::nullopt;
  return u->href();
}

std::string default_scope(std::string_view start, bool keep_directory) {
  auto u = parse(start);
  if (!u) return std::string(start);
  u->query.reset();
  u->fragment.reset();
  // An opaque path, as in mailto:, has no segments to shorten.
  if (u->opaque_path) return u->href();
  if (!keep_directory || u->path.empty()) {
    u->path = {""};
  } else {
    u->path.back() = "";  // keeps every segment up to the last "/"
  }
  return u->href();
}

// The path test is a plain text prefix after the origins agree: scope path "/mail" also takes in
// "/mailbox", while "/mail/" does not. An address that fails to parse is in no scope.
bool in_scope(std::string_view address, std::string_view scope) {
  auto a = parse(address), s = parse(scope);
  if (!a || !s) return false;
  if (!same_origin(*a, *s)) return false;
  return a->pathname().starts_with(s->pathname());
}

bool pattern_match(std::string_view address, std::string_view pattern) {
  // Must look at the pattern as given, because the star is gone once it is rewritten for parsing.
  bool wildcard = pattern.find("://*.") != std::string_view::npos;
  auto a = parse(address), p = parse(rewrite_wildcard(pattern));
  if (!a || !p || !a->host || !p->host) return false;
  auto ah = a->hostname(), ph = p->hostname();
  if (wildcard) {
    auto base = base_domain(ph);
    if (!(ah == base || (ah.size() > base.size() && ah.ends_with("." + base)))) return false;
  } else if (ah != ph) {
    return false;
  }
  if (a->scheme != p->scheme) return false;
  if (effective_port(*a) != effective_port(*p)) return false;
  return a->pathname().starts_with(p->pathname());
}

bool valid_pattern(std::string_view pattern) {
  auto p = parse(rewrite_wildcard(pattern));
  if (!p) return false;
  if (p->scheme != "https" && p->scheme != "http") return false;
  if (!p->username.empty()) return false;
  if (pattern.find("://*.") != std::string_view::npos) {
    if (base_domain(p->hostname()).find('.') == std::string::npos) return false;
  }
  return true;
}

std::optional<std::string> origin_of(std::string_view text) {
  auto u = parse(text);
  if (!u) return std::nullopt;
  return u->origin();
}

std::vector<std::string> WebApp::extras() const {
  // Built anew at each call from the current scope, so it follows a change of scope. The app's own
  // patterns come first, and a service pattern already among them is not added twice.
  std::vector<std::string> out = extra_scopes;
  for (auto& p : manifest::service_extras(scope))
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  return out;
}

std::vector<std::string> WebApp::scopes() const {
  std::vector<std::string> out{scope};
  for (auto& e : extras()) out.push_back(std::move(e));
  return out;
}

bool WebApp::contains(std::string_view address) const {
  // The scope is tried first, which spares building the list of extras for the addresses it
  // covers.
  if (in_scope(address, scope)) return true;
  for (const auto& p : extras())
    if (pattern_match(address, p)) return true;
  return false;
}

// --- Identity providers -----------------------------------------------------------------------

namespace {

// The nav flag decides whether nav_scope() lists the host; is_identity_url() matches an entry
// whatever its flag.
struct ExactHost {
  const char* host;
  bool nav;
};
// Sign-in hosts of the large identity providers, from their own documentation of the
// addresses a sign-in passes through.
constexpr ExactHost kExactHosts[] = {
    {"accounts.google.com", true},           // Google Account
    {"accounts.youtube.com", true},          // YouTube's account hop
    {"login.microsoftonline.com", true},     // Entra ID, global cloud
    {"login.microsoft.com", true},           // Entra ID, short host
    {"login.live.com", true},                // Microsoft account
    {"login.windows.net", true},             // Entra ID, older host
    {"login.microsoftonline.us", true},      // Entra ID, US Government
    {"login.partner.microsoftonline.cn", true},  // Entra ID, China (21Vianet)
    {"autologon.microsoftazuread-sso.com", true},  // seamless single sign-on
    {"account.live.com", true},              // Microsoft account management
    {"signup.live.com", true},               // Microsoft account sign-up
    {"id.atlassian.com", true},              // Atlassian account
    {"auth.atlassian.com", true},            // Atlassian authentication
    {"appleid.apple.com", true},             // Apple ID
    {"idmsa.apple.com", true},               // Apple ID authentication service
    {"login.chinacloudapi.cn", false},       // Entra ID, older China host
};
constexpr const char* kSuffixDomains[] = {
    "login.microsoftonline.com",  // tenant-named hosts below the global sign-in host
    "okta.com",          "oktapreview.com", "okta-emea.com", "auth0.com",   "onelogin.com",
    "duosecurity.com",   "pingidentity.com", "pingone.com",  "b2clogin.com", "jumpcloud.com",
    "workos.com",        "accounts.dev",  // Clerk's development instances
};

bool below(std::string_view host, std::string_view domain) {
  // The size test has to come first: it demands at least one character before the dot and keeps
  // the index from wrapping below zero.
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool is_identity_url(std::string_view address) {
  auto u = parse(address);
  if (!u || !u->host || u->host->empty()) return false;
  auto host = text::ascii_lower(u->hostname());
  auto path = u->pathname();
  for (const auto& e : kExactHosts)
    if (host == e.host) return true;
  for (const auto* d : kSuffixDomains)
    if (below(host, d)) return true;
  // These hosts also serve ordinary pages, so the host alone proves nothing and the path must be a
  // sign-in path: github.com/login counts, github.com/explore does not.
  if (host == "github.com") return path.starts_with("/login") || path.starts_with("/session");
  if (host == "gitlab.com") return path.starts_with("/oauth") || path.starts_with("/users/sign_in");
  if (host == "slack.com" || below(host, "slack.com"))
    return path.starts_with("/oauth") || path.starts_with("/openid") || path.starts_with("/signin");
  if (host == "www.facebook.com") return path.find("/dialog/oauth") != std::string::npos;
  return false;
}

browser::model::NavScope nav_scope(const WebApp& app) {
  browser::model::NavScope s;
  if (auto u = parse(app.scope)) {
    s.origin = u->origin();
    auto p = u->pathname();
    // The prefix stays unset for "/", as every path on the origin starts with that.
    if (p != "/") s.path_prefix = p;
  }
  std::vector<std::string> also;
  for (const auto& p : app.extras()) {
    // A wildcard pattern names no single origin, so it has no place in this list. From the others
    // the origin is taken and the path dropped.
    if (p.find("://*.") != std::string::npos) continue;
    if (auto o = origin_of(p)) also.push_back(*o);
  }
  for (const auto& e : kExactHosts)
    if (e.nav) also.push_back(std::string("https://") + e.host);
  // Drops a repeat that directly follows its equal, so two neighbouring patterns on one origin
  // give one entry; the order is kept.
  for (auto& a : also)
    if (s.also.empty() || s.also.back() != a) s.also.push_back(std::move(a));
  return s;
}

// --- Notifications, badges, error titles -------------------------------------------------------

namespace {

// Cuts by characters as clean_name does, but with a limit chosen by the caller and without
// trimming. A newline that is kept counts towards the limit.
std::string keep_chars(std::string_view s, std::size_t max, bool keep_newline) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.size() && kept < max;) {
    std::size_t start = i;
    char32_t c = text::next_char(s, i);
    if (control(c) && !(keep_newline && c == '\n')) continue;
    out.append(s.substr(start, i - start));
    ++kept;
  }
  return out;
}

}  // namespace

std::optional<AdmittedNotice> NotifyLimiter::admit(std::uint64_t now, std::string_view title, std::string_view body,
                                                   std::string_view tag) {
  constexpr std::uint64_t kWindow = 60'000;
  constexpr std::uint32_t kLimit = 20;
  // If the clock steps back, the elapsed time is taken as 0: the window and its count stay, and
  // the unsigned subtraction cannot wrap to a huge value that would open a new window.
  std::uint64_t since = now >= window_start_ ? now - window_start_ : 0;
  // The window is fixed, not sliding. With a start at 100,000 and 20 notices counted, one at
  // 159,999 is refused, and one at 160,000 opens a new window with the count at 0.
  if (since >= kWindow) {
    window_start_ = now;
    count_ = 0;
  }
  // A tag is remembered for one window length after its last use. After that the same tag counts
  // as new, and the map does not grow with old tags.
  std::erase_if(tags_, [&](const auto& e) { return e.second + kWindow <= now; });
  AdmittedNotice n;
  n.tag = keep_chars(tag, 100, false);
  // A notification that replaces one of the same tag is shown again all the same: it counts
  // like a new one, or a page could show any number by reusing one tag.
  if (count_ >= kLimit) return std::nullopt;
  ++count_;
  if (!n.tag.empty()) {
    // insert_or_assign reports false when the key was already there, which is what makes this
    // notice a replacement. It also renews the tag's time.
    auto [it, added] = tags_.insert_or_assign(n.tag, now);
    n.replaces = !added;
  }
  n.title = keep_chars(title, 120, true);
  // Tested on the cleaned title, so one made up of control characters and spaces is refused as
  // well. It has been counted by then and uses up one of the 20.
  if (text::trim_unicode(n.title).empty()) return std::nullopt;
  n.body = keep_chars(body, 300, true);
  return n;
}

namespace {

// Decoding first lets bracket_count() measure positions in characters instead of bytes.
std::vector<char32_t> chars_of(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) out.push_back(text::next_char(s, i));
  return out;
}

// Tries each opening bracket in turn and returns the first that holds a believable count. Between
// the brackets may stand digits and commas, then one "+": "Inbox (1,234)" gives 1234 and "(99+)
// Chat" gives 99. Whatever fails a test moves on to the next bracket, so "(0) x (5)" gives 5.
std::optional<std::uint32_t> bracket_count(const std::vector<char32_t>& t, char32_t open, char32_t close) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != open) continue;
    std::size_t j = i + 1;
    std::string digits;
    bool comma = false, plus = false, ended = false;
    while (j < t.size()) {
      if (t[j] >= '0' && t[j] <= '9') digits.push_back(static_cast<char>(t[j]));
      else if (t[j] == ',') comma = true;
      else {
        ended = true;
        break;
      }
      ++j;
    }
    // The title ran out before a closing character, so t[j] below would be past the end.
    if (!ended) continue;
    // At most five digits, which also keeps stoul and the 32-bit result from overflowing.
    if (digits.empty() || digits.size() > 5) continue;
    if (t[j] == '+') {
      plus = true;
      ++j;
      if (j >= t.size()) continue;
    }
    if (t[j] != close) continue;
    // The bracket must open within the first 13 characters or close the title; a number in the
    // middle of a long title is taken as part of the text.
    if (!(i <= 12 || j == t.size() - 1)) continue;
    auto value = static_cast<std::uint32_t>(std::stoul(digits));
    // Four bare digits may be a year. "Report (2024)" is passed over, while "(2024) Inbox" counts
    // because the bracket opens the title. A comma or plus marks a count, so "Inbox (1,999)" gives
    // 1999.
    if (digits.size() == 4 && !comma && !plus) {
      if (value == 0) continue;
      if (value >= 1900 && value <= 2100 && i != 0) continue;
      return value;
    }
    if (value >= 1 && value <= 99'999) return value;
  }
  return std::nullopt;
}

// Expects lower-case text. A code from 400 to 599 must stand alone or be followed by a separator
// and then nothing more or a known error word: "404 not found" is a status, "500 startups" is not.
bool status_text(std::string_view s) {
  if (s.size() < 3) return false;
  if ((s[0] != '4' && s[0] != '5') || !std::isdigit(static_cast<unsigned char>(s[1])) ||
      !std::isdigit(static_cast<unsigned char>(s[2])))
    return false;
  if (s.size() == 3) return true;
  if (s[3] != ' ' && s[3] != '-' && s[3] != ':') return false;
  std::string_view rest = s.substr(4);
  while (!rest.empty()) {
    if (rest[0] == ' ' || rest[0] == '-' || rest[0] == ':') rest.remove_prefix(1);
    else if (rest.starts_with("\u2013")) rest.remove_prefix(3);
    else break;
  }
  rest = text::trim_unicode(rest);
  if (rest.empty()) return true;
  if (rest.size() > 40) return false;
  // The added space lets an entry that ends in one, such as "not ", also match at the very end of
  // the text.
  std::string padded = std::string(rest) + " ";
  static constexpr const char* kWords[] = {"not ",    "forbidden", "error",   "unavailable",       "denied",
                                           "gateway", "timeout",   "unauthorized", "too many requests", "gone",
                                           "bad request", "unprocessable"};
  for (const auto* w : kWords)
    if (padded.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::optional<std::uint32_t> title_badge(std::string_view title) {
  auto t = chars_of(text::trim_unicode(title));
  // The flag is tested before the counts, so "* Chat (3)" gives 0 and not 3.
  if (t.size() >= 2 && (t[0] == '!' || t[0] == '*' || t[0] == 0x2022) && t[1] == ' ') return 0;
  // Round brackets win over square ones wherever they stand: "[2] Chat (3)" gives 3.
  if (auto n = bracket_count(t, '(', ')')) return n;
  if (auto n = bracket_count(t, '[', ']')) return n;
  return std::nullopt;
}

bool bad_site_name(std::string_view name) {
  // Works from loose to strict on a lower-cased copy: a status in closing brackets, a status at
  // the start, a refusal phrase anywhere, and last an error phrase that must be the whole title.
  // An empty name counts as bad.
  auto trimmed = text::trim_unicode(name);
  if (trimmed.empty()) return true;
  auto t = text::ascii_lower(trimmed);
  if (t.ends_with(")")) {
    auto open = t.rfind('(');
    // Takes the text between the last "(" and the final ")", so "My Site (404)" is tested as
    // "404".
    if (open != std::string::npos && status_text(std::string_view(t).substr(open + 1, t.size() - open - 2)))
      return true;
  }
  std::string_view rest = t;
  // One prefix at most is removed, and "http error " must come before "http ": otherwise "http
  // error 404" would leave "error 404", which status_text() does not accept.
  for (const char* p : {"error ", "http error ", "http "}) {
    if (rest.starts_with(p)) {
      rest.remove_prefix(std::string_view(p).size());
      break;
    }
  }
  if (status_text(rest)) return true;
  static constexpr const char* kRefusals[] = {
      "browser is not supported", "browser isn't supported", "browser is no longer supported",
      "unsupported browser",      "browser not supported",   "upgrade your browser",
      "update your browser",      "enable javascript and cookies"};
  for (const auto* r : kRefusals)
    if (t.find(r) != std::string::npos) return true;
  std::string_view core = t;
  // Strips trailing spaces, dots and ellipses so that "Just a moment..." equals its entry below.
  // The comparison is with the whole text, which leaves a name like "Forbidden Planet" alone.
  while (!core.empty()) {
    if (core.back() == ' ' || core.back() == '.') core.remove_suffix(1);
    else if (core.ends_with("\u2026")) core.remove_suffix(3);
    else break;
  }
  if (core.empty()) return false;
  static constexpr const char* kErrors[] = {"forbidden",         "not found",       "bad gateway",
                                            "access denied",     "just a moment",   "page not found",
                                            "not acceptable",    "gateway timeout", "service unavailable",
                                            "internal server error", "attention required! | cloudflare"};
  for (const auto* e : kErrors)
    if (core == e) return true;
  return false;
}

// --- The list ---------------------------------------------------------------------------------

namespace {


std::string unicode_lower(std::string_view s);

}  // namespace

std::string damaged_notice(std::string_view kept_as) {
  return fmt::format("The web apps list was damaged \u2014 a copy was kept as {}", kept_as);
}

AppsFile AppsFile::parse(std::string_view text) {
  // Text that is not JSON gives an empty list with no flags set; load() is the entry that tells
  // damage apart from an empty list.
  auto v = kivo::json::parse_or_discarded(text);
  if (v.is_discarded()) return {};
  return from_value(std::move(v));
}

// Takes either an object with an "apps" array or a bare array whose entries may name their address
// "url". Each entry stands alone: a bad one is skipped and the others are kept. Any other shape
// gives an empty list.
AppsFile AppsFile::from_value(nlohmann::json v) {
  AppsFile f;
  nlohmann::json elements = nlohmann::json::array();
  if (v.is_object()) {
    auto it = v.find("apps");
    if (it != v.end() && it->is_array()) elements = std::move(*it);
  } else if (v.is_array()) {
    for (auto& e : v) {
      // Makes sure the key edits below work on an object.
      if (!e.is_object()) e = nlohmann::json::object();
      auto u = e.find("url");
      if (u != e.end()) {
        // Copied before the erase, which destroys the element that u points to.
        auto value = *u;
        e.erase(u);
        // Keys already present win over what "url" would supply. A derived scope is the whole
        // origin of that address.
        if (!e.contains("startUrl")) e["startUrl"] = value;
        if (value.is_string() && !e.contains("scope")) e["scope"] = default_scope(value.get<std::string>(), false);
      }
      elements.push_back(std::move(e));
    }
  }
  for (const auto& e : elements) {
    // Counts accepted records, so skipped entries do not use up the 64 places.
    if (f.apps.size() >= kMaxApps) break;
    auto a = read_app(e);
    if (!a) continue;
    auto c = a->sanitized();
    if (!c) continue;
    // Compared after cleaning; the first record with an id wins and later ones are dropped.
    if (std::any_of(f.apps.begin(), f.apps.end(), [&](const WebApp& x) { return x.id == c->id; })) continue;
    f.apps.push_back(std::move(*c));
  }
  return f;
}

AppsFile AppsFile::load(const Input& in) {
  // The flag is recorded here, but add(), reorder(), repair_names() and write() do not look at it:
  // holding back the save is up to the caller.
  if (in.kind == Input::ReadFailure) {
    AppsFile f;
    f.read_only = fmt::format("The web apps list can't be read ({}) \u2014 changes are not saved", in.text);
    return f;
  }
  // A blank file is treated like a missing one: an empty list with no notice and no backup.
  if (in.kind == Input::NoFile || text::trim(in.text).empty()) return {};
  auto v = kivo::json::parse_or_discarded(in.text);
  // Starts from an empty list and asks for a backup, because the next save would otherwise replace
  // the text that could not be read.
  if (v.is_discarded()) {
    AppsFile f;
    f.notice = std::string(kDamagedNotice);
    f.back_up = true;
    return f;
  }
  // Stays empty for a bare array and for a version that is not a whole number from zero up; both
  // then take the migration path at the end.
  std::optional<std::uint64_t> version;
  if (v.is_object()) {
    auto it = v.find("version");
    if (it != v.end() && it->is_number_unsigned()) version = it->get<std::uint64_t>();
    else if (it != v.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
      version = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  // The version has to be read before this, since v is moved from here.
  AppsFile f = from_value(std::move(v));
  if (version && *version == 2) return f;
  // The apps that could be read are still listed, but saving in this format could lose what the
  // newer one holds, so the list is marked read-only.
  if (version && *version >= 3) {
    f.read_only = fmt::format(
        "The web apps list was written by a newer kivo (format {}) \u2014 update kivo; changes are not saved meanwhile",
        *version);
    return f;
  }
  // Reached with version 0, 1 or none: the caller is asked to keep a copy and write the list in
  // the current format.
  f.back_up = true;
  f.rewrite = true;
  // An empty list has no sign-ins to repeat, so it is converted without a notice.
  if (!f.apps.empty()) {
    f.migrated = true;
    f.notice = "Web apps were moved to per-install storage: sign in to each app once more";
  }
  return f;
}

// Returns the record as stored, which can differ from the one passed in, so callers should go on
// with the result. Unlike from_value(), a full list or a repeated id is reported as an error.
Result<WebApp> AppsFile::add(WebApp app) {
  if (apps.size() >= kMaxApps) return fail("at most 64 web apps");
  auto c = app.sanitized();
  if (!c) return fail("invalid web app (needs a name and an http(s) address)");
  for (const auto& a : apps)
    if (a.id == c->id) return fail("duplicate web app id");
  apps.push_back(*c);
  return std::move(*c);
}

// Separate passes give a fixed precedence over the whole list: exact id, then label, then name,
// then an id behind "web:". An app whose id matches therefore wins over an earlier one with a
// matching label. Labels and names ignore case, ids do not. The pointer leads into apps, so adding
// or reordering can invalidate it.
const WebApp* AppsFile::find(std::string_view query) const {
  auto key = text::trim_unicode(query);
  for (const auto& a : apps)
    if (a.id == key) return &a;
  auto lower = unicode_lower(key);
  for (const auto& a : apps)
    if (unicode_lower(a.label()) == lower) return &a;
  for (const auto& a : apps)
    if (unicode_lower(a.name) == lower) return &a;
  if (key.size() >= 4 && key.starts_with("web:")) {
    auto rest = key.substr(4);
    for (const auto& a : apps)
      if (a.id == rest) return &a;
  }
  return nullptr;
}

WebApp* AppsFile::find(std::string_view query) {
  // Casting const away is valid because this overload is called on a non-const object.
  return const_cast<WebApp*>(static_cast<const AppsFile*>(this)->find(query));
}

// With apps w1, w2, w3 and ids {w3, w1} the result is w3, w1, w2. Unknown ids are ignored, and
// apps not named follow in their former order, so an incomplete list loses none.
void AppsFile::reorder(const std::vector<std::string>& ids) {
  std::vector<WebApp> placed;
  std::vector<bool> taken(apps.size(), false);
  for (const auto& id : ids) {
    for (std::size_t i = 0; i < apps.size(); ++i) {
      // The taken flag is tested first because an app already placed has been moved from and its
      // id can no longer be relied on. It also makes a repeated id place its app once.
      if (!taken[i] && apps[i].id == id) {
        taken[i] = true;
        placed.push_back(std::move(apps[i]));
        break;
      }
    }
  }
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (!taken[i]) placed.push_back(std::move(apps[i]));
  apps = std::move(placed);
}

// Replaces names that bad_site_name() rejects with one made from the start address's host, and
// returns the ids changed so that the caller can tell whether a save is due. Names set by the user
// are left alone.
std::vector<std::string> AppsFile::repair_names() {
  std::vector<std::string> out;
  for (auto& a : apps) {
    if (a.name_source != NameSource::Site || !bad_site_name(a.name)) continue;
    std::string host;
    // Qualified on purpose: inside AppsFile a plain parse would be the list reader.
    if (auto u = url::parse(a.start_url); u && u->host) host = u->hostname();
    auto n = clean_name(manifest::name_from_host(host));
    if (!n) continue;
    a.name = *n;
    out.push_back(a.id);
  }
  return out;
}

std::string AppsFile::write() const {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  // Always the current format's number, which load() takes without migrating. The load flags and
  // notices are not part of the written form.
  o["version"] = 2;
  auto list = nlohmann::ordered_json::array();
  for (const auto& a : apps) list.push_back(ordered(a));
  o["apps"] = std::move(list);
  return o.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {
std::string unicode_lower(std::string_view s) {
  // Text that cannot be lower-cased gives an empty string in place of an error.
  return glib::utf8_down(s).value_or("");
}
}  // namespace

}  // namespace kivo::webapps::model
