/*
 * Turns the text of a page and of its web manifest into an install proposal, and holds the
 * catalogue of known services. parse_head, or error_page_meta when only an address is at hand,
 * gives a PageMeta, and parse_manifest gives a Manifest. candidate merges the two, preferring the
 * manifest, and has rank_icons order their icons. Nothing is fetched here: callers pass in text
 * and addresses, and unusable fields are skipped.
 */
#include "platform/json/json.hpp"
#include "webapps/manifest.hpp"

#include <algorithm>

#include <glib.h>

#include "platform/glib.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "webapps/login.hpp"

namespace kivo::webapps::manifest {

namespace {

bool is_ip(std::string_view s) {
  auto h = std::string(s);
  if (h.find(':') != std::string::npos) return g_hostname_is_ip_address(h.c_str());
  return g_hostname_is_ip_address(h.c_str());
}

std::string_view drop_www(std::string_view h) {
  while (h.starts_with("www.")) h.remove_prefix(4);
  return h;
}

}  // namespace

std::string name_from_host(std::string_view host) {
  auto rest = drop_www(host);
  // Numeric addresses and one-label hosts such as "localhost" have no registrable site to shorten
  // to, so they are returned without capitalising.
  if (rest.empty() || is_ip(rest) || rest.find('.') == std::string_view::npos) return std::string(rest);
  auto site = login::site_of(rest);
  auto label = std::string_view(site).substr(0, site.find('.'));
  if (label.empty()) return std::string(rest);
  std::size_t i = 0;
  text::next_char(label, i);
  // Upper case by the Unicode rules, which may give more than one character ("ß" gives "SS");
  // a character without one stays as it is.
  auto first = std::string(label.substr(0, i));
  glib::Str up(g_utf8_strup(first.data(), static_cast<gssize>(first.size())));
  std::string out = up ? std::string(up.get()) : first;
  out.append(label.substr(i));
  return out;
}

nlohmann::ordered_json CatalogEntry::to_ordered() const {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = id;
  o["name"] = name;
  o["startUrl"] = start_url;
  o["scope"] = scope;
  o["color"] = color;
  o["category"] = category;
  if (!extra_scopes.empty()) o["extraScopes"] = extra_scopes;
  if (site_label) o["siteLabel"] = *site_label;
  if (site_hint) o["siteHint"] = *site_hint;
  return o;
}

// Each service's public web-application host, as the service documents it for its web
// client; the customer hosts are Atlassian Cloud's "{site}.atlassian.net" and Sentry's
// "{org}.sentry.io".
std::vector<CatalogEntry> catalog() {
  // The parameters put color and category before start and scope, but CatalogEntry declares them
  // after. The return statement fills members by position, so it must follow any change in the
  // struct's order.
  auto e = [](const char* id, const char* name, const char* color, const char* category, const char* start,
              const char* scope, std::vector<std::string> extras = {}, std::optional<std::string> label = {},
              std::optional<std::string> hint = {}) {
    return CatalogEntry{id, name, start, scope, color, category, std::move(extras), std::move(label), std::move(hint)};
  };
  // An entry with "{site}" or "{org}" in its addresses has to go through fill_site first. Extra
  // scopes may be wildcard patterns, with "*." after the scheme.
  return {
      e("linear", "Linear", "#5e6ad2", "Work", "https://linear.app/", "https://linear.app/"),
      e("jira", "Jira", "#0c66e4", "Work", "https://{site}.atlassian.net/jira", "https://{site}.atlassian.net/", {},
        "Atlassian site", "your-team"),
      e("confluence", "Confluence", "#1868db", "Work", "https://{site}.atlassian.net/wiki",
        "https://{site}.atlassian.net/", {}, "Atlassian site", "your-team"),
      e("notion", "Notion", "#191919", "Work", "https://www.notion.so/", "https://www.notion.so/",
        {"https://notion.so/", "https://www.notion.com/"}),
      e("github", "GitHub", "#1f2328", "Code", "https://github.com/", "https://github.com/"),
      e("gitlab", "GitLab", "#fc6d26", "Code", "https://gitlab.com/dashboard/projects", "https://gitlab.com/"),
      e("figma", "Figma", "#a259ff", "Design", "https://www.figma.com/files", "https://www.figma.com/"),
      e("slack", "Slack", "#4a154b", "Chat", "https://app.slack.com/client", "https://app.slack.com/"),
      e("teams", "Microsoft Teams", "#5b5fc7", "Chat", "https://teams.microsoft.com/v2/",
        "https://teams.microsoft.com/", {"https://teams.live.com/", "https://*.live.com/"}),
      e("discord", "Discord", "#5865f2", "Chat", "https://discord.com/app", "https://discord.com/"),
      e("whatsapp", "WhatsApp", "#25d366", "Chat", "https://web.whatsapp.com/", "https://web.whatsapp.com/"),
      e("gmail", "Gmail", "#ea4335", "Mail & calendar", "https://mail.google.com/mail/", "https://mail.google.com/"),
      e("gcal", "Google Calendar", "#1a73e8", "Mail & calendar", "https://calendar.google.com/calendar/",
        "https://calendar.google.com/"),
      e("outlook", "Outlook", "#0078d4", "Mail & calendar", "https://outlook.office.com/mail/",
        "https://outlook.office.com/",
        {"https://outlook.live.com/", "https://*.live.com/", "https://outlook.office365.com/"}),
      e("chatgpt", "ChatGPT", "#10a37f", "AI", "https://chatgpt.com/", "https://chatgpt.com/"),
      e("claude", "Claude", "#d97757", "AI", "https://claude.ai/", "https://claude.ai/"),
      e("sentry", "Sentry", "#362d59", "Code", "https://{org}.sentry.io/issues/", "https://{org}.sentry.io/",
        {"https://sentry.io/auth/"}, "Sentry organization", "your-org"),
      e("vercel", "Vercel", "#000000", "Code", "https://vercel.com/", "https://vercel.com/"),
      e("todoist", "Todoist", "#e44332", "Work", "https://app.todoist.com/app/", "https://app.todoist.com/"),
  };
}

// Takes a bare name or a pasted address: "Acme.atlassian.net/jira" is lowered and cut to "acme". A
// template without placeholders is returned unchanged whatever site holds; with one, a missing
// site reads as empty and fails.
Result<std::string> fill_site(std::string_view tmpl, const std::optional<std::string>& site) {
  if (tmpl.find("{site}") == std::string_view::npos && tmpl.find("{org}") == std::string_view::npos)
    return std::string(tmpl);
  auto v = text::ascii_lower(text::trim_unicode(site ? std::string_view(*site) : std::string_view()));
  std::string_view r = v;
  while (r.starts_with("https://")) r.remove_prefix(8);
  while (r.starts_with("http://")) r.remove_prefix(7);
  r = r.substr(0, r.find_first_of("./"));
  auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; };
  // The name becomes one DNS label, hence at most 63 characters and no dash at either end. Braces
  // are refused, so it can't bring in another placeholder.
  if (r.empty() || r.size() > 63 || r.front() == '-' || r.back() == '-' || !std::all_of(r.begin(), r.end(), ok))
    return fail("enter the site name (letters, digits and dashes)");
  std::string out(tmpl);
  for (const char* ph : {"{site}", "{org}"}) {
    std::string_view p = ph;
    for (std::size_t at = 0; (at = out.find(p, at)) != std::string::npos; at += r.size()) out.replace(at, p.size(), r);
  }
  return out;
}

// Matching works from any fixed address of an entry, not just its main scope: a scope on
// outlook.live.com brings back the outlook.office.com one and the remaining extras.
std::vector<std::string> service_extras(std::string_view scope) {
  static const std::vector<CatalogEntry> CATALOG = catalog();
  std::vector<std::string> out;
  auto u = url::parse(scope);
  if (!u) return out;
  auto origin = u->origin();
  for (const auto& e : CATALOG) {
    if (e.scope.find('{') != std::string::npos) continue;
    std::vector<std::string> addresses{e.scope};
    addresses.insert(addresses.end(), e.extra_scopes.begin(), e.extra_scopes.end());
    bool match = std::any_of(addresses.begin(), addresses.end(), [&](const std::string& a) {
      // Wildcard patterns are not compared as origins, but are still returned once another address
      // of the entry matches.
      if (a.find("://*.") != std::string::npos) return false;
      auto p = url::parse(a);
      return p && p->origin() == origin;
    });
    if (!match) continue;
    // Compared as text, so a narrower scope on the same origin gets the entry's own wider scope
    // back.
    for (const auto& a : addresses)
      if (a != scope && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

}  // namespace kivo::webapps::manifest

namespace kivo::webapps::manifest {

namespace {

constexpr std::size_t kHeadBytes = 524'288;
constexpr std::size_t kBodyBytes = 2'097'152;

// Reports through len how many bytes the character at i takes, so callers can step over multi-byte
// spaces. They check i against the end first.
bool space_at(std::string_view s, std::size_t i, std::size_t* len = nullptr) {
  std::size_t j = i;
  char32_t c = text::next_char(s, j);
  if (len) *len = j - i;
  return text::is_unicode_space(c);
}

// Backs a byte limit up to the start of a character.
std::size_t boundary(std::string_view s, std::size_t at) {
  // UTF-8 continuation bytes have 10 as their top two bits. In "aß" with a limit of 2, byte 2 is
  // the second half of "ß", so the result is 1.
  if (at >= s.size()) return s.size();
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Gives lower-case names and decoded values in source order: rel=icon href='/a.png' hidden yields
// rel "icon", href "/a.png" and hidden with an empty value.
Attrs split_attrs(std::string_view a) {
  Attrs out;
  std::size_t i = 0;
  auto skip_space = [&] {
    std::size_t len;
    while (i < a.size() && space_at(a, i, &len)) i += len;
  };
  while (i < a.size()) {
    std::size_t len;
    while (i < a.size() && (a[i] == '/' || space_at(a, i, &len))) i += a[i] == '/' ? 1 : len;
    if (i >= a.size()) break;
    std::size_t start = i;
    while (i < a.size() && a[i] != '/' && a[i] != '=' && !space_at(a, i, &len)) ++i;
    auto name = text::ascii_lower(a.substr(start, i - start));
    skip_space();
    std::string value;
    if (i < a.size() && a[i] == '=') {
      ++i;
      skip_space();
      if (i < a.size() && (a[i] == '"' || a[i] == '\'')) {
        char q = a[i++];
        auto end = a.find(q, i);
        if (end == std::string_view::npos) end = a.size();
        value = std::string(a.substr(i, end - i));
        i = end < a.size() ? end + 1 : end;
      } else {
        // An unquoted value ends only at a space, so the slashes in href=/icons/a.png stay in it.
        std::size_t vs = i;
        while (i < a.size() && !space_at(a, i, &len)) ++i;
        value = std::string(a.substr(vs, i - vs));
      }
    }
    // Decoding comes after the split, so an encoded quote can't end a value early. A value without
    // a name is dropped.
    if (!name.empty()) out.emplace_back(std::move(name), decode_entities(value));
    if (i == start) ++i;  // a lone "=" or quote: move on
  }
  return out;
}

// The first of repeated attributes wins. The pointer leads into the list and lasts no longer than
// it; null means absent, not empty.
const std::string* attr(const Attrs& a, std::string_view name) {
  for (const auto& [k, v] : a)
    if (k == name) return &v;
  return nullptr;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    if (space_at(s, i, &len)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
      i += len;
    } else {
      cur += s[i++];
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// "16x16 48x48" gives 48. Entries size_of can't read, such as "any", are skipped, and 0 means no
// size is known.
std::uint32_t largest_size(std::string_view sizes) {
  std::uint32_t best = 0;
  for (const auto& t : words(sizes))
    if (auto n = size_of(t)) best = std::max(best, *n);
  return best;
}

std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so the 64-bit total can't overflow: 4294967295 passes and
    // 4294967296 is refused.
    if (v > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

nlohmann::ordered_json IconRef::to_ordered() const {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["url"] = url;
  o["size"] = size;
  o["kind"] = kind;
  o["mime"] = mime ? nlohmann::ordered_json(*mime) : nlohmann::ordered_json();
  return o;
}

std::string decode_entities(std::string_view text) {
  std::string s(text);
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t i = 0;;) {
      auto at = s.find(from, i);
      if (at == std::string::npos) {
        out.append(s, i);
        break;
      }
      out.append(s, i, at - i);
      out.append(to);
      i = at + from.size();
    }
    s = std::move(out);
  };
  replace("&amp;", "&");
  replace("&quot;", "\"");
  replace("&#39;", "'");
  replace("&#x27;", "'");
  replace("&lt;", "<");
  replace("&gt;", ">");
  return s;
}

// Finds opening tags by plain scanning. The search runs on a lower-case copy and attributes are
// cut from the original at the same offsets, so lowering must not change the length.
std::vector<Attrs> tags(std::string_view text, std::string_view name) {
  std::vector<Attrs> out;
  auto lower = text::ascii_lower(text);
  std::string needle = "<" + std::string(name);
  for (std::size_t p = 0;;) {
    auto at = lower.find(needle, p);
    if (at == std::string::npos) break;
    std::size_t q = at + needle.size();
    if (q >= text.size()) break;
    // The name must end here, or a search for "base" would also take "<basefont".
    if (!(text[q] == '/' || text[q] == '>' || space_at(text, q))) {
      p = q;
      continue;
    }
    std::size_t i = q;
    char quote = 0;
    // A ">" inside a quoted value doesn't end the tag.
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (i >= text.size()) break;
    out.push_back(split_attrs(text.substr(q, i - q)));
    p = i;
  }
  return out;
}

// Makes a reference absolute and refuses schemes other than http, https and data, the last of
// which carries an icon inline.
std::optional<std::string> resolve(const url::Url& base, std::string_view ref) {
  auto u = url::parse(text::trim_unicode(ref), &base);
  if (!u) return std::nullopt;
  if (u->scheme != "http" && u->scheme != "https" && u->scheme != "data") return std::nullopt;
  return u->href();
}

// "48x96" gives 96, the larger side. "any" has no x and "1x2x3" leaves "2x3" as the second number,
// so both give nullopt.
std::optional<std::uint32_t> size_of(std::string_view token) {
  auto t = text::ascii_lower(token);
  auto x = t.find('x');
  if (x == std::string::npos) return std::nullopt;
  auto a = read_u32(std::string_view(t).substr(0, x)), b = read_u32(std::string_view(t).substr(x + 1));
  if (!a || !b) return std::nullopt;
  return std::max(*a, *b);
}

// Appends icons in page order and sets the manifest address only while it is empty, so the first
// usable one wins. A link marked as a manifest is not also taken as an icon.
void read_links(const std::vector<Attrs>& links, const url::Url& base, std::vector<IconRef>& icons,
                std::optional<std::string>& manifest) {
  for (const auto& l : links) {
    auto* rel = attr(l, "rel");
    auto rels = words(rel ? text::ascii_lower(*rel) : std::string());
    auto* href = attr(l, "href");
    if (!href) continue;
    auto address = resolve(base, *href);
    if (!address) continue;
    if (std::find(rels.begin(), rels.end(), "manifest") != rels.end()) {
      if (!manifest) manifest = address;
      continue;
    }
    std::string kind;
    // The prefix also takes "apple-touch-icon-precomposed". Plain icons are matched by whole word,
    // so "shortcut icon" counts and "mask-icon" does not.
    if (std::any_of(rels.begin(), rels.end(), [](const std::string& w) { return w.starts_with("apple-touch-icon"); }))
      kind = "apple-touch-icon";
    else if (std::find(rels.begin(), rels.end(), "icon") != rels.end())
      kind = "icon";
    else
      continue;
    auto* sizes = attr(l, "sizes");
    std::uint32_t size = sizes ? largest_size(*sizes) : 0;
    // Left at 0, the icon would fall into the worst size band of rank_icons.
    if (kind == "apple-touch-icon" && size == 0) size = 180;
    std::optional<std::string> mime;
    if (auto* t = attr(l, "type")) mime = *t;
    icons.push_back({*address, size, kind, mime});
  }
}

PageMeta parse_head(std::string_view text, std::string_view page_url) {
  PageMeta m;
  auto page = url::parse(page_url);
  if (!page) return m;
  auto lower = text::ascii_lower(text.substr(0, std::min(text.size(), kBodyBytes)));
  // Without a closing head tag, find gives npos, the largest value, and the minimum falls to the
  // text length or the head limit.
  auto head_end = std::min({lower.find("</head"), text.size(), kHeadBytes});
  head_end = boundary(text, head_end);
  auto head = text.substr(0, head_end);
  auto lhead = std::string_view(lower).substr(0, head_end);
  url::Url base = *page;
  if (auto bases = tags(head, "base"); !bases.empty())
    if (auto* h = attr(bases[0], "href"))
      // Only a web address is a base: icons and the manifest are fetched over http(s), and a
      // base of another scheme would make the favicon's address one the fetch never takes.
      if (auto b = url::parse(*h, &*page); b && (b->scheme == "http" || b->scheme == "https")) base = std::move(*b);
  if (auto t = lhead.find("<title"); t != std::string_view::npos) {
    auto gt = lhead.find('>', t);
    if (gt != std::string_view::npos) {
      auto close = lhead.find("</title", gt);
      // Positions come from the lower-case view and the slice from the original, so the title
      // keeps its case. Without a closing tag it reads as empty.
      auto inner = close == std::string_view::npos ? std::string_view() : head.substr(gt + 1, close - gt - 1);
      m.title = model::clean_name(decode_entities(inner));
    }
  }
  for (const auto& meta : tags(head, "meta")) {
    auto* n = attr(meta, "name");
    auto name = n ? text::ascii_lower(*n) : std::string();
    auto* c = attr(meta, "content");
    std::string content = c ? *c : std::string();
    // These names and og:site_name below share one slot, filled by the first usable value in page
    // order. One that clean_name turns down leaves it open for a later tag.
    if ((name == "apple-mobile-web-app-title" || name == "application-name") && !m.app_name)
      m.app_name = model::clean_name(content);
    if (name == "theme-color" && !m.theme_color) {
      auto* media = attr(meta, "media");
      if (!(media && media->find("dark") != std::string::npos)) m.theme_color = model::clean_color(content);
    }
    if (auto* p = attr(meta, "property"); p && text::ascii_lower(*p) == "og:site_name" && !m.app_name)
      m.app_name = model::clean_name(content);
  }
  read_links(tags(head, "link"), base, m.icons, m.manifest_url);
  // The body is searched only when the head lacked a manifest or icons, and fills just what is
  // missing: icons from the two parts are not mixed.
  if ((!m.manifest_url || m.icons.empty()) && text.size() > head_end) {
    auto end = boundary(text, std::min(text.size(), kBodyBytes));
    std::vector<IconRef> body_icons;
    std::optional<std::string> body_manifest;
    read_links(tags(text.substr(head_end, end - head_end), "link"), base, body_icons, body_manifest);
    if (!m.manifest_url) m.manifest_url = body_manifest;
    if (m.icons.empty()) m.icons = std::move(body_icons);
  }
  // Must come after the body search, because with this guess in the list m.icons would not be
  // empty and body icons would be ignored. If the page also links this address as an icon,
  // rank_icons keeps the better-scored entry.
  if (auto f = url::parse("/favicon.ico", &base)) m.icons.push_back({f->href(), 32, "favicon", "image/x-icon"});
  return m;
}

// Guesses two conventional icon locations at the root of the page's host. No title or name is set,
// so candidate uses the host unless a manifest names the site.
PageMeta error_page_meta(std::string_view page_url) {
  PageMeta m;
  auto page = url::parse(page_url);
  if (!page) return m;
  if (auto a = url::parse("/apple-touch-icon.png", &*page))
    m.icons.push_back({a->href(), 180, "apple-touch-icon", "image/png"});
  if (auto f = url::parse("/favicon.ico", &*page)) m.icons.push_back({f->href(), 32, "favicon", "image/x-icon"});
  return m;
}

// Relative addresses resolve against the manifest's own URL, while start_url and scope must share
// the page's origin. Bad JSON, a non-object or an unparsable URL gives nullopt.
std::optional<Manifest> parse_manifest(std::string_view text, std::string_view manifest_url,
                                       std::string_view page_url) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto doc = kivo::json::parse_or_discarded(text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto murl = url::parse(manifest_url), purl = url::parse(page_url);
  if (!murl || !purl) return std::nullopt;
  auto str = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Manifest m;
  if (auto v = str("name")) m.name = model::clean_name(*v);
  if (auto v = str("short_name")) m.short_name = model::clean_name(*v);
  if (auto v = str("theme_color")) m.theme_color = model::clean_color(*v);
  if (auto v = str("background_color")) m.background_color = model::clean_color(*v);
  auto origin = purl->origin();
  // Opaque origins are written as "null" and would compare equal to one another, so that value is
  // refused. Without a usable start, the page's address is used.
  std::optional<std::string> start;
  if (auto v = str("start_url"))
    if (auto u = url::parse(*v, &*murl); u && u->origin() == origin && origin != "null") start = u->href();
  m.start_url = start ? *start : purl->href();
  // Needs the start address settled above: a declared scope that doesn't contain it is dropped in
  // favour of default_scope.
  std::optional<std::string> scope;
  if (auto v = str("scope"))
    if (auto u = url::parse(*v, &*murl); u && u->origin() == origin && model::in_scope(*m.start_url, u->href()))
      scope = u->href();
  m.scope = scope ? *scope : model::default_scope(*m.start_url, true);
  if (auto it = doc.find("icons"); it != doc.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      auto src = e.find("src");
      if (src == e.end() || !src->is_string()) continue;
      auto address = resolve(*murl, src->get<std::string>());
      if (!address) continue;
      auto pur = e.find("purpose");
      // A missing purpose means "any". "maskable any" becomes manifest-any because that word is
      // tested first, and an icon that is only "monochrome" is skipped.
      std::string purpose = pur != e.end() && pur->is_string() ? text::ascii_lower(pur->get<std::string>()) : "any";
      auto ws = words(purpose);
      std::string kind;
      if (std::find(ws.begin(), ws.end(), "any") != ws.end()) kind = "manifest-any";
      else if (purpose.find("maskable") != std::string::npos) kind = "manifest-maskable";
      else continue;
      auto sz = e.find("sizes");
      std::uint32_t size = sz != e.end() && sz->is_string() ? largest_size(sz->get<std::string>()) : 0;
      std::optional<std::string> mime;
      if (auto t = e.find("type"); t != e.end() && t->is_string()) mime = t->get<std::string>();
      m.icons.push_back({*address, size, kind, mime});
    }
  }
  if (auto it = doc.find("shortcuts"); it != doc.end() && it->is_array()) {
    // Only the first ten entries are examined, and unusable ones among them use up their place.
    for (std::size_t i = 0; i < it->size() && i < 10; ++i) {
      const auto& e = (*it)[i];
      if (!e.is_object()) continue;
      auto n = e.find("name"), u = e.find("url");
      if (n == e.end() || !n->is_string() || u == e.end() || !u->is_string()) continue;
      auto name = model::clean_name(n->get<std::string>());
      if (!name) continue;
      auto address = url::parse(u->get<std::string>(), &*murl);
      if (!address || !model::in_scope(address->href(), *m.scope)) continue;
      m.shortcuts.push_back({*name, address->href()});
    }
  }
  return m;
}

// Scores each icon, lowest best, from a size band, a bonus for its kind and its distance from 192.
// A 192 manifest-any icon gets -1000 - 500 + 0 = -1500, a 512 one -1480, a 180 apple-touch-icon
// -1400 and a 32 favicon 0 + 0 + 10 = 10.
std::vector<IconRef> rank_icons(std::vector<IconRef> icons) {
  auto key = [](const IconRef& i) {
    auto lower = text::ascii_lower(i.url);
    auto path = std::string_view(lower).substr(0, lower.find('?'));
    // A vector image scales, so it counts as 256 whatever size is declared. The query was cut so
    // that "logo.svg?v=2" is recognised.
    std::int64_t eff = (i.mime && *i.mime == "image/svg+xml") || path.ends_with(".svg") ? 256 : i.size;
    // 128 to 512 is best, then larger, then 64 to 127. An unknown size of 0 gets no credit.
    std::int64_t band = eff < 64 ? 0 : eff < 128 ? -600 : eff <= 512 ? -1000 : -800;
    std::int64_t bonus = i.kind == "manifest-any"        ? -500
                         : i.kind == "apple-touch-icon"  ? -400
                         : i.kind == "manifest-maskable" ? -300
                         : i.kind == "icon"              ? -200
                                                         : 0;
    // Sizes past 1024 count as 1024: a huge icon is no further from 192 than that.
    std::int64_t dist = std::llabs(192 - std::min<std::int64_t>(eff, 1024)) / 16;
    return band + bonus + dist;
  };
  std::vector<std::pair<std::int64_t, IconRef>> keyed;
  // std::move is only a cast, so key(i) has read the icon before emplace_back moves it.
  for (auto& i : icons) keyed.emplace_back(key(i), std::move(i));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<IconRef> out;
  // After the sort, the first entry with a given address is its best-scored one, so later repeats
  // can go.
  for (auto& [k, i] : keyed)
    if (std::none_of(out.begin(), out.end(), [&](const IconRef& o) { return o.url == i.url; })) out.push_back(std::move(i));
  return out;
}

nlohmann::ordered_json Candidate::to_ordered() const {
  // Unset values are written as null, whereas CatalogEntry leaves their keys out.
  auto opt = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  };
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["name"] = name;
  o["startUrl"] = start_url;
  o["scope"] = scope;
  o["themeColor"] = opt(theme_color);
  o["backgroundColor"] = opt(background_color);
  o["manifestUrl"] = opt(manifest_url);
  o["hasManifest"] = has_manifest;
  auto sc = nlohmann::ordered_json::array();
  for (const auto& s : shortcuts) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["name"] = s.name;
    e["url"] = s.url;
    sc.push_back(std::move(e));
  }
  o["shortcuts"] = std::move(sc);
  auto ic = nlohmann::ordered_json::array();
  for (const auto& i : icons) ic.push_back(i.to_ordered());
  o["icons"] = std::move(ic);
  o["icon"] = opt(icon);
  return o;
}

// The name comes from the first source that fits: a short name of at most 14 characters, the
// manifest's name, the page's application name, its title, then the host. The icon field is left
// unset here.
Candidate candidate(std::string_view page_url, const PageMeta& meta, const std::optional<Manifest>& manifest,
                    const std::optional<std::string>& manifest_url) {
  Candidate c;
  std::string host;
  if (auto u = url::parse(page_url); u && u->host) host = std::string(drop_www(u->hostname()));
  if (manifest && manifest->short_name && text::char_count(*manifest->short_name) <= 14) c.name = *manifest->short_name;
  else if (manifest && manifest->name) c.name = *manifest->name;
  else if (meta.app_name) c.name = *meta.app_name;
  else if (meta.title) {
    // "Inbox (3) - Acme Mail" gives "Acme Mail". Separators are tried in this order, not by
    // position, so "Board | Acme - Beta" gives "Acme - Beta". An empty tail or one over 24
    // characters moves on to the next separator.
    for (std::string_view sep : {" | ", " \u00B7 ", " \u2013 ", " \u2014 ", " - "}) {
      auto at = meta.title->rfind(sep);
      if (at == std::string::npos) continue;
      auto part = text::trim_unicode(std::string_view(*meta.title).substr(at + sep.size()));
      auto n = text::char_count(part);
      if (n >= 1 && n <= 24) {
        c.name = std::string(part);
        break;
      }
    }
    if (c.name.empty()) c.name = std::string(text::first_chars(*meta.title, 40));
  } else {
    c.name = name_from_host(host);
  }
  c.start_url = manifest && manifest->start_url ? *manifest->start_url : std::string(page_url);
  c.scope = manifest && manifest->scope ? *manifest->scope : model::default_scope(page_url, manifest.has_value());
  c.theme_color = manifest && manifest->theme_color ? manifest->theme_color : meta.theme_color;
  if (manifest) c.background_color = manifest->background_color;
  if (manifest) c.shortcuts = manifest->shortcuts;
  std::vector<IconRef> all;
  if (manifest) all = manifest->icons;
  all.insert(all.end(), meta.icons.begin(), meta.icons.end());
  c.icons = rank_icons(std::move(all));
  c.has_manifest = manifest.has_value();
  // Kept only when a manifest was read, so a link to an unusable one doesn't appear in the
  // proposal.
  if (manifest) c.manifest_url = manifest_url;
  return c;
}

}  // namespace kivo::webapps::manifest
