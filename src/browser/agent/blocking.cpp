// The agents' view of tracker blocking: its status and the per-site switch.
#include <fmt/format.h>

#include "browser/agent/dispatch.hpp"
#include "browser/agent/policy.hpp"
#include "browser/blocking/blocking.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;

// Without a tab the general status goes back as it is. With one, the tab is looked up first, so an
// unknown id fails before any status is built.
Result<json> blocking_status(Context& c) {
  const auto& a = *c.typed.get<Action::Blocking>();
  if (!a.tab) return blocking::status(c.app, std::nullopt);
  auto info = tab_info(c.app, *a.tab);
  if (!info) return fail(fmt::format("no tab {} — list them with browser.tabs", *a.tab));
  auto out = blocking::status(c.app, *a.tab);
  // The hidden notice stands in for the address and site even where the report left them out.
  if (!session_open_to_agents(c.app, info->session) && out.is_object()) {
    out["tab"]["url"] = kHiddenFromAgents;
    out["tab"]["site"] = kHiddenFromAgents;
  }
  return out;
}

Result<json> blocking_site(Context& c) {
  const auto& a = *c.typed.get<Action::BlockingSite>();
  // Equal has_value() results mean both or neither were given. Past this line exactly one is set,
  // which is why the else branch may dereference a.tab unchecked.
  if (a.site.has_value() == a.tab.has_value()) return fail("pass site (a host like example.com) or tab, not both");
  std::string site;
  if (a.site) {
    site = TRY(blocking::site_arg(*a.site));
  } else {
    auto info = tab_info(c.app, *a.tab);
    if (!info) return fail(fmt::format("no tab {} — list them with browser.tabs", *a.tab));
    // This has to come before the address is used: the answer carries `site`, which would tell the
    // agent what an unshared tab is showing.
    if (!session_open_to_agents(c.app, info->session))
      return fail("the user does not share this tab's signed-in session with agents — pass the site instead");
    auto key = blocking::site_of(info->url);
    if (!key) return fail(fmt::format("tab {} shows no web page", *a.tab));
    site = *key;
  }
  auto reloaded = TRY(blocking::set_site(c.app, site, a.on, std::nullopt, a.reload == true));
  // Read after set_site, so offSites already reflects the change. blockTrackers reports the
  // general switch, which is separate from this site's `on`.
  auto now = blocking::status(c.app, std::nullopt);
  return json{{"site", site}, {"on", a.on}, {"reloadedTabs", reloaded}, {"offSites", now["offSites"]}, {"blockTrackers", now["on"]}};
}

}  // namespace

// The keys equal the action names of the catalogue's records.
void blocking_branches(Branches& b) {
  b.tabless.emplace("blocking", blocking_status);
  b.tabless.emplace("blockingSite", blocking_site);
}

}  // namespace kivo::browser::agent
