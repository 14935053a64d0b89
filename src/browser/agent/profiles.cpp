// The agents' profile actions and clearing a session's data. Changing or clearing a
// signed-in profile is work inside it, so the user's sharing of that profile applies.
#include <fmt/format.h>

#include "browser/agent/dispatch.hpp"
#include "browser/agent/policy.hpp"
#include "browser/agent/rows.hpp"
#include "browser/permissions.hpp"
#include "browser/profile_cmds.hpp"
#include "platform/text.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;

// The row is looked up by the new profile's id, so the agent gets the same shape as from
// profileUpdate.
Result<json> profile_add(Context& c) {
  const auto& a = *c.typed.get<Action::ProfileAdd>();
  auto made = TRY(browser_profile_add(c.app, a.name, a.color));
  return profile_row(c.app, made.id);
}

Result<json> profile_update(Context& c) {
  const auto& a = *c.typed.get<Action::ProfileUpdate>();
  // The row itself is dropped; the call is there to stop on an id that has none, before consent is
  // asked.
  TRY_VOID(profile_row(c.app, a.id));
  TRY_VOID(consent_for(c.app, model::SessionSpec::profile(a.id)));
  // A default of false asks for nothing: alone it fails here, and beside a name or color it is
  // ignored.
  if (!a.name && !a.color && a.make_default != true)
    return fail("pass name, color (#rrggbb) or default: true (to stop being the default, make another profile the default)");
  // The color is checked before the first change, so a malformed one does not leave the profile
  // already renamed.
  if (a.color && !model::valid_color(*a.color)) return fail("a profile color is #rrggbb");
  if (a.name) TRY_VOID(browser_profile_rename(c.app, a.id, *a.name));
  if (a.color) TRY_VOID(browser_profile_color(c.app, a.id, *a.color));
  if (a.make_default == true) TRY_VOID(browser_profile_default(c.app, a.id));
  return profile_row(c.app, a.id);
}

Result<json> profile_remove(Context& c) {
  const auto& a = *c.typed.get<Action::ProfileRemove>();
  TRY_VOID(profile_row(c.app, a.id));
  // Consent has to be asked before the removal, because consent_for finds the profile by its id
  // and fails once it is gone.
  TRY_VOID(consent_for(c.app, model::SessionSpec::profile(a.id)));
  TRY_VOID(browser_profile_remove(c.app, a.id));
  // Taken after the removal, so the list and the default are those that remain.
  auto snap = snapshot_state(c.app);
  json profiles = json::array();
  for (const auto& p : snap.profiles) profiles.push_back(json{{"id", p.id}, {"name", p.name}, {"color", p.color}});
  return json{{"removed", a.id}, {"profiles", std::move(profiles)}, {"default", snap.default_profile}};
}

Result<json> clear_data(Context& c) {
  const auto& a = *c.typed.get<Action::ClearData>();
  if (a.session.kind == model::SessionSpec::Kind::App)
    return fail("a web app's data is cleared with webapps.clearData {app}");
  // Only a profile session needs these checks, as web apps were turned away above and consent_for
  // passes the other kinds.
  if (a.session.kind == model::SessionSpec::Kind::Profile) {
    TRY_VOID(profile_row(c.app, a.session.value));
    TRY_VOID(consent_for(c.app, a.session));
  }
  auto reloaded = TRY(clear_session(c.app, a.session));
  return json{{"cleared", true}, {"session", a.session.to_json()}, {"reloadedTabs", reloaded}};
}

// A profile session's profile must exist; the user's sharing with agents applies to a profile's
// and to a web app's session alike (the permissions a web app was given are its own).
Status session_reachable(Context& c, const model::SessionSpec& session) {
  if (session.kind == model::SessionSpec::Kind::Profile) TRY_VOID(profile_row(c.app, session.value));
  return consent_for(c.app, session);
}

Result<json> site_permissions(Context& c) {
  const auto& a = *c.typed.get<Action::SitePermissions>();
  TRY_VOID(session_reachable(c, a.session));
  return json{{"permissions", TRY(permission_rows(c.app, a.session))}};
}

Result<json> site_permissions_reset(Context& c) {
  const auto& a = *c.typed.get<Action::SitePermissionsReset>();
  TRY_VOID(session_reachable(c, a.session));
  std::size_t count = 0;
  if (a.origin) {
    // White space goes first, since a trailing blank would hide the slashes from the loop; an
    // origin ending in "// " loses the blank and then both slashes.
    auto origin = std::string(text::trim_white(*a.origin));
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    count = TRY(forget_origin_permissions(c.app, a.session, origin));
  } else {
    // The rows are counted before they are forgotten, as forget_permissions is not asked for a
    // number. With an origin, the count comes from the call that forgets.
    count = TRY(permission_rows(c.app, a.session)).size();
    TRY_VOID(forget_permissions(c.app, a.session));
  }
  // The rows are read again, so the answer shows what is left after the reset.
  return json{{"reset", count}, {"permissions", TRY(permission_rows(c.app, a.session))}};
}

}  // namespace

// These go in the tabless table because the handlers work from the app and the typed action alone
// and read no tab from the context.
void profile_branches(Branches& b) {
  b.tabless.emplace("profileAdd", profile_add);
  b.tabless.emplace("profileUpdate", profile_update);
  b.tabless.emplace("profileRemove", profile_remove);
  b.tabless.emplace("clearData", clear_data);
  b.tabless.emplace("sitePermissions", site_permissions);
  b.tabless.emplace("sitePermissionsReset", site_permissions_reset);
}

}  // namespace kivo::browser::agent
