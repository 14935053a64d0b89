#include "webapps/manifest.hpp"

#include <algorithm>

#include <glib.h>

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
  if (rest.empty() || is_ip(rest) || rest.find('.') == std::string_view::npos) return std::string(rest);
  auto site = login::site_of(rest);
  auto label = std::string_view(site).substr(0, site.find('.'));
  if (label.empty()) return std::string(rest);
  std::size_t i = 0;
  char32_t first = text::next_char(label, i);
  std::string out;
  // Title case by the Unicode rules; a character without one stays as it is.
  gunichar up = g_unichar_totitle(static_cast<gunichar>(first));
  char buf[8];
  auto n = g_unichar_to_utf8(up, buf);
  out.append(buf, static_cast<std::size_t>(n));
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
  auto e = [](const char* id, const char* name, const char* color, const char* category, const char* start,
              const char* scope, std::vector<std::string> extras = {}, std::optional<std::string> label = {},
              std::optional<std::string> hint = {}) {
    return CatalogEntry{id, name, start, scope, color, category, std::move(extras), std::move(label), std::move(hint)};
  };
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

Result<std::string> fill_site(std::string_view tmpl, const std::optional<std::string>& site) {
  if (tmpl.find("{site}") == std::string_view::npos && tmpl.find("{org}") == std::string_view::npos)
    return std::string(tmpl);
  auto v = text::ascii_lower(text::trim_unicode(site ? std::string_view(*site) : std::string_view()));
  std::string_view r = v;
  while (r.starts_with("https://")) r.remove_prefix(8);
  while (r.starts_with("http://")) r.remove_prefix(7);
  r = r.substr(0, r.find_first_of("./"));
  auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; };
  if (r.empty() || r.size() > 63 || r.front() == '-' || r.back() == '-' || !std::all_of(r.begin(), r.end(), ok))
    return fail("enter the site name (letters, digits and dashes)");
  std::string out(tmpl);
  for (const char* ph : {"{site}", "{org}"}) {
    std::string_view p = ph;
    for (std::size_t at = 0; (at = out.find(p, at)) != std::string::npos; at += r.size()) out.replace(at, p.size(), r);
  }
  return out;
}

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
      if (a.find("://*.") != std::string::npos) return false;
      auto p = url::parse(a);
      return p && p->origin() == origin;
    });
    if (!match) continue;
    for (const auto& a : addresses)
      if (a != scope && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

}  // namespace kivo::webapps::manifest
