// Changing installed apps: updates, the site's own name and icon, clearing, uninstalling
// and the sign-in import this platform refuses.
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "browser/browser.hpp"
#include "platform/json/fields.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "webapps/inspect.hpp"
#include "webapps/login.hpp"
#include "webapps/running.hpp"
#include "webapps/webapps.hpp"

namespace kivo::webapps {

namespace {

// The functions that edit the app list follow one pattern: take the state's mutex, stop if the
// list is read-only, change the record, call save_now while still holding the lock, and call
// changed once it is released. update_app and uninstall_app put the old record back when the write
// fails, so memory and disk keep the same list. Browser calls such as closing a tab or clearing a
// session are made outside the lock.
constexpr const char* kUnavailable = "web apps are not available";

}  // namespace

// A key that is missing or null leaves its field unset, and update_app takes that as no change; a
// value of the wrong type fails the whole patch. name_from_site is not read from the JSON, only
// set by update_live.
Result<Patch> Patch::read(const nlohmann::json& v) {
  if (!v.is_object()) return fail(fields::invalid_type(v, "struct Patch"));
  Patch p;
  auto str = [&](const char* key, std::optional<std::string>& out) -> Status {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return {};
    if (!it->is_string()) return fail(fields::invalid_type(*it, "a string"));
    out = it->get<std::string>();
    return {};
  };
  auto flag = [&](const char* key, std::optional<bool>& out) -> Status {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return {};
    if (!it->is_boolean()) return fail(fields::invalid_type(*it, "a boolean"));
    out = it->get<bool>();
    return {};
  };
  TRY_VOID(str("name", p.name));
  TRY_VOID(str("startUrl", p.start_url));
  TRY_VOID(str("scope", p.scope));
  TRY_VOID(str("icon", p.icon));
  TRY_VOID(str("themeColor", p.theme_color));
  TRY_VOID(str("account", p.account));
  TRY_VOID(flag("notifications", p.notifications));
  TRY_VOID(flag("background", p.background));
  TRY_VOID(flag("restoreLast", p.restore_last));
  if (auto it = v.find("zoom"); it != v.end() && !it->is_null()) {
    if (!it->is_number()) return fail(fields::invalid_type(*it, "f64"));
    p.zoom = it->get<double>();
  }
  if (auto it = v.find("session"); it != v.end() && !it->is_null()) p.session = TRY(model::read_session(*it));
  TRY_VOID(flag("refresh", p.refresh));
  // Null is kept here, unlike for the other keys, because it means dropping the app's own ceiling
  // while a missing key means leaving it alone. The raw value is checked later, in update_app.
  if (auto it = v.find("restartAboveMb"); it != v.end()) p.restart_above_mb = *it;
  return p;
}

// Leaves the tabs entry in place, so callers can still find the running tab through live_tab
// afterwards.
void forget_page_state(shell::App& app, const std::string& id) {
  auto st = app.try_state<WebAppsState>();
  if (!st) return;
  {
    std::lock_guard lock(st->mutex);
    // refresh_badge stays silent when the stored badge equals the new one. If a 3 were left here,
    // the null sent below would hide the badge and a page still showing 3 would not bring it back.
    st->inner.badges.erase(id);
    st->inner.live_themes.erase(id);
    st->inner.notify_limits.erase(id);
    st->inner.page_badges.erase(id);
  }
  app.emit("webapps:badge", {{"app", id}, {"count", nullptr}});
  app.emit("webapps:theme", {{"app", id}, {"color", nullptr}});
}

Result<SiteIdentity> identity_of(const manifest::Candidate& c, std::string_view address) {
  std::string host;
  if (auto u = url::parse(address); u && u->host) host = u->hostname();
  auto host_name = manifest::name_from_host(host);
  auto name = model::clean_name(c.name);
  // Without a manifest, a name equal to the one made from the host says nothing about the site, so
  // it is dropped. The same name is kept when the site has a manifest.
  if (name && (model::bad_site_name(*name) || (*name == host_name && !c.has_manifest))) name.reset();
  if (!name && !c.icon) return fail(fmt::format("{} gave no name or icon (is the site reachable?)", host));
  return SiteIdentity{name, c.icon, c.has_manifest};
}

Result<SiteIdentity> site_identity(shell::App& app, std::string_view address) {
  auto c = TRY(inspect(app, address, std::nullopt));
  return identity_of(c, address);
}

// Works on a copy of the record, so a field refused halfway leaves the stored app as it was.
Result<model::WebApp> update_app(shell::App& app, const std::string& id, const Patch& p) {
  if (p.session) TRY_VOID(check_session(app, *p.session));
  TRY_VOID(ensure_loaded(app));
  auto st = app.try_state<WebAppsState>();
  if (!st) return fail(kUnavailable);
  model::WebApp stored;
  {
    std::lock_guard lock(st->mutex);
    auto& in = st->inner;
    if (in.read_only) return fail(*in.read_only);
    auto it = std::find_if(in.file.apps.begin(), in.file.apps.end(), [&](const model::WebApp& a) { return a.id == id; });
    if (it == in.file.apps.end()) return fail("no such web app");
    model::WebApp a = *it;
    if (p.name) {
      auto n = model::clean_name(*p.name);
      if (!n) return fail("a web app needs a name");
      a.name = *n;
      a.name_source = p.name_from_site ? model::NameSource::Site : model::NameSource::User;
    }
    if (p.start_url) {
      a.start_url = TRY(install_url(*p.start_url));
      // A start address outside the current scope takes a new default scope with it. This comes
      // before the patch's own scope, which is therefore checked against the new start address.
      if (!model::in_scope(a.start_url, a.scope)) a.scope = model::default_scope(a.start_url, false);
    }
    if (p.scope) {
      auto s = model::web_url(*p.scope);
      if (!s) return fail("the scope must be an http(s) address");
      if (!model::in_scope(a.start_url, *s)) return fail("the scope must contain the start address");
      a.scope = *s;
    }
    if (p.icon) {
      // An empty string removes the icon. The size limit applies to the whole data URL as text,
      // not to the decoded image.
      if (p.icon->empty()) a.icon.reset();
      else if (p.icon->size() <= model::kMaxIconBytes && p.icon->starts_with("data:image/") &&
               p.icon->find(";base64,") != std::string::npos)
        a.icon = *p.icon;
      else
        return fail("the icon must be an image under 256 kB");
    }
    if (p.theme_color) a.theme_color = model::clean_color(*p.theme_color);
    // A value that clean_name rejects clears the account, whereas a rejected name fails the
    // update.
    if (p.account) a.account = model::clean_name(*p.account);
    if (p.notifications) a.notifications = *p.notifications;
    if (p.background) a.background = *p.background;
    if (p.restore_last) a.restore_last = *p.restore_last;
    if (p.restart_above_mb) {
      const auto& r = *p.restart_above_mb;
      if (r.is_null()) a.restart_above_mb.reset();
      else if (r.is_number_unsigned() || (r.is_number_integer() && r.get<std::int64_t>() >= 0)) {
        auto n = r.get<std::uint64_t>();
        // 0 stays 0 and means never; 100 is raised to 256, and 2048 is kept.
        a.restart_above_mb = n == 0 ? 0 : std::max<std::uint64_t>(n, 256);
      } else {
        return fail("restartAboveMb is a number of MB (0: never, else at least 256) or null");
      }
    }
    // NaN is handled first because clamp would hand it back unchanged. A zoom of 0.1 becomes 0.25
    // and 9 becomes 5.
    if (p.zoom) a.zoom = std::isnan(*p.zoom) ? 1.0 : std::clamp(*p.zoom, 0.25, 5.0);
    if (p.session) {
      // The last page was reached under the old session, so the app begins at its start address in
      // the new one.
      if (!(*p.session == a.session)) a.last_url.reset();
      a.session = *p.session;
    }
    auto clean = a.sanitized();
    if (!clean) return fail("invalid web app");
    auto before = *it;
    *it = *clean;
    stored = *clean;
    if (auto saved = save_now(in); !saved) {
      *it = std::move(before);
      return fail(saved.error());
    }
  }
  changed(app);
  return stored;
}

Result<model::WebApp> update_live(shell::App& app, std::string_view key, Patch p) {
  auto old = TRY(get_app(app, key));
  if (p.refresh.value_or(false)) {
    // The site is asked before update_app takes the mutex, and a failure here ends the update with
    // nothing stored. A name or icon given in the patch wins over the site's.
    auto id = TRY(site_identity(app, old.start_url));
    if (!p.name) {
      p.name = id.name;
      p.name_from_site = id.name.has_value();
    }
    if (!p.icon && id.icon) p.icon = id.icon;
  }
  auto updated = TRY(update_app(app, old.id, p));
  if (!(updated.session == old.session)) {
    // Closing the tab clears only the badges, through on_tab_closed; the live theme and the
    // notification limits are dropped here.
    forget_page_state(app, old.id);
    // A running page keeps the cookies and storage of the session it was opened in: it
    // closes, and its view opens the app again in the new session. The old session's data
    // stays where it is.
    if (auto tab = live_tab(app, old.id)) (void)browser::close_tab(app, *tab);
  }
  return updated;
}

// Returns at once; the work runs on two detached threads, one asking the site and one waiting for
// it with a time limit.
void refresh_repaired(shell::App& app, std::string start, std::string id, std::string repaired) {
  std::thread([&app, start = std::move(start), id = std::move(id), repaired = std::move(repaired)] {
    // Shared ownership keeps the promise alive for an answer that comes after the waiting thread
    // has given up.
    auto result = std::make_shared<std::promise<std::optional<SiteIdentity>>>();
    auto future = result->get_future();
    std::thread([&app, start, result] {
      auto got = site_identity(app, start);
      result->set_value(got ? std::optional<SiteIdentity>(std::move(*got)) : std::nullopt);
    }).detach();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return;
    auto identity = future.get();
    if (!identity || !ensure_loaded(app)) return;
    auto st = app.try_state<WebAppsState>();
    if (!st) return;
    {
      std::lock_guard lock(st->mutex);
      auto& in = st->inner;
      if (in.read_only) return;
      auto* a = in.file.find(id);
      if (!a || a->id != id) return;
      // The app may have been renamed while the site was being asked, so it is changed only if it
      // still has the repaired name and the user did not choose it. A new name also needs a
      // manifest; an icon does not.
      if (a->name_source != model::NameSource::User && a->name == repaired) {
        if (identity->name && identity->has_manifest) a->name = *identity->name;
        if (identity->icon) a->icon = identity->icon;
      }
      (void)save_now(in);
    }
    changed(app);
  }).detach();
}

// Only an app with its own session can be cleared, since a profile's sign-ins are not the app's
// alone.
Status clear_app(shell::App& app, std::string_view key) {
  auto a = TRY(get_app(app, key));
  if (!a.session.own) {
    auto name = browser::profile_name(app, a.session.profile_id).value_or(a.session.profile_id);
    return fail(fmt::format(
        "{} uses the sign-ins of browser profile \u201C{}\u201D \u2014 sign out on the site, or clear that profile in "
        "Settings \u203A Browser",
        a.label(), name));
  }
  auto spec = browser::model::SessionSpec::app(a.id);
  forget_page_state(app, a.id);
  // Its sign-in windows hold the session being cleared: they go first.
  if (auto tab = live_tab(app, a.id)) close_popups_of(*tab);
  // With a tab running, the session is cleared through the browser; otherwise its stored data is
  // removed directly.
  if (live_tab(app, a.id)) {
    TRY(browser::clear_session(app, spec));
  } else {
    TRY_VOID(browser::remove_session_data(app, spec));
  }
  // The data is already gone by now, so a list that cannot be loaded or written does not fail the
  // call.
  if (ensure_loaded(app)) {
    if (auto st = app.try_state<WebAppsState>()) {
      bool saved = false;
      {
        std::lock_guard lock(st->mutex);
        auto& in = st->inner;
        if (!in.read_only) {
          for (auto& r : in.file.apps)
            if (r.id == a.id) {
              // Otherwise open_app_in could reopen the app on a page from before the clearing.
              r.last_url.reset();
              break;
            }
          (void)save_now(in);
          saved = true;
        }
      }
      if (saved) changed(app);
    }
  }
  return {};
}

Status uninstall_app(shell::App& app, std::string_view key) {
  auto a = TRY(get_app(app, key));
  // The tab goes first, so nothing holds the app's data open while it is removed; a tab
  // that is gone already is no reason to keep the app.
  if (auto tab = live_tab(app, a.id)) (void)browser::close_tab(app, *tab);
  TRY_VOID(ensure_loaded(app));
  auto st = app.try_state<WebAppsState>();
  if (!st) return fail(kUnavailable);
  {
    std::lock_guard lock(st->mutex);
    auto& in = st->inner;
    if (in.read_only) return fail(*in.read_only);
    auto it = std::find_if(in.file.apps.begin(), in.file.apps.end(), [&](const model::WebApp& r) { return r.id == a.id; });
    if (it == in.file.apps.end()) return fail("no such web app");
    // An index is kept because erase invalidates the iterator; a failed write then puts the app
    // back at its old place in the list.
    auto pos = it - in.file.apps.begin();
    auto removed = std::move(*it);
    in.file.apps.erase(it);
    if (auto saved = save_now(in); !saved) {
      in.file.apps.insert(in.file.apps.begin() + pos, std::move(removed));
      return fail(saved.error());
    }
  }
  changed(app);
  {
    // The page state goes only after the write succeeded, so a failed uninstall does not lose it.
    std::lock_guard lock(st->mutex);
    st->inner.tabs.erase(a.id);
    st->inner.page_badges.erase(a.id);
    st->inner.badges.erase(a.id);
    st->inner.live_themes.erase(a.id);
    st->inner.notify_limits.erase(a.id);
  }
  // This names the app's own store even when the app used a browser profile, so the profile's data
  // stays. An error here is returned although the app has already left the list.
  return browser::remove_session_data(app, browser::model::SessionSpec::app(a.id));
}

// Fails on every path and does not read the source; the checks before the last line only choose a
// more exact message.
Status import_login(shell::App& app, std::string_view key, const login::Source&) {
  auto a = TRY(get_app(app, key));
  if (!a.session.own) return fail(fmt::format("{} already uses a browser profile's sign-ins", a.label()));
  return fail("copying a sign-in is not available on Linux in this version of kivo");
}

// The tabs map can name a tab the browser no longer has, so the browser is asked as well, after
// the lock is released. The tab may still close once this returns, so callers must cope with later
// calls on it failing.
std::optional<std::string> live_tab(shell::App& app, const std::string& id) {
  auto st = app.try_state<WebAppsState>();
  if (!st) return std::nullopt;
  std::string tab;
  {
    std::lock_guard lock(st->mutex);
    auto it = st->inner.tabs.find(id);
    if (it == st->inner.tabs.end()) return std::nullopt;
    tab = it->second;
  }
  if (!browser::tab_info(app, tab)) return std::nullopt;
  return tab;
}

}  // namespace kivo::webapps
