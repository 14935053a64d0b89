// Installed apps at work: each runs in a chromeless browser tab of its own, opened with the
// app's own session. The runtime follows its tabs through the browser's tab events, keeps
// each app's live tab and the last page the user was on inside the app, and works out the
// badge a tab's title shows.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "browser/browser.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "webapps/bridge.hpp"
#include "webapps/inspect.hpp"
#include "webapps/running.hpp"
#include "webapps/webapps.hpp"

namespace kivo::webapps {
namespace {

constexpr const char* kUnavailable = "web apps are not available";
// A live tab answers its head at once; one busy longer than this is read over the network.
constexpr auto kHeadWait = std::chrono::seconds(5);
// The most of a live page's head that is read, in characters.
constexpr std::size_t kMaxHead = 400'000;

// Writes the list now, on the blocking pool, so no file is flushed on the window thread that
// reported the page. A write already queued and not yet started takes the newer state along.
void save_off_thread(shell::App& app) {
  auto st = app.try_state<WebAppsState>();
  if (!st) return;
  {
    std::lock_guard lock(st->mutex);
    if (st->inner.save_pending) return;
    st->inner.save_pending = true;
  }
  runtime::spawn_blocking([&app] {
    auto st = app.try_state<WebAppsState>();
    if (!st) return;
    std::lock_guard lock(st->mutex);
    if (!st->inner.save_pending) return;  // written already, at quit
    st->inner.save_pending = false;
    (void)save_now(st->inner);
  });
}

void on_tab(shell::App& app, const nlohmann::json& payload) {
  auto info = browser::model::TabInfo::read(payload);
  if (!info || info->session.kind != browser::model::SessionSpec::Kind::App) return;
  const auto& id = info->session.value;
  auto st = app.try_state<WebAppsState>();
  if (!st) return;
  bool dirty = false;
  {
    std::lock_guard lock(st->mutex);
    auto& in = st->inner;
    in.tabs[id] = info->id;
    // Only a list already read is looked at: this runs on the window thread, which must
    // not wait for the disk. A list that cannot be written still keeps the address in
    // memory, so the app reopens where it was during this run; only the write is skipped.
    if (in.loaded) {
      for (auto& a : in.file.apps) {
        if (a.id != id) continue;
        if (a.contains(info->url) && a.last_url != info->url && model::web_url(info->url)) {
          a.last_url = info->url;
          dirty = !in.read_only;
        }
        break;
      }
    }
  }
  if (dirty) save_off_thread(app);
  refresh_badge(app, id, *info);
}

void on_tab_closed(shell::App& app, const nlohmann::json& payload) {
  if (!payload.is_object()) return;
  auto it = payload.find("id");
  if (it == payload.end() || !it->is_string()) return;
  auto tab = it->get<std::string>();
  auto st = app.try_state<WebAppsState>();
  if (!st) return;
  std::vector<std::string> apps;
  {
    std::lock_guard lock(st->mutex);
    auto& in = st->inner;
    for (auto t = in.tabs.begin(); t != in.tabs.end();) {
      if (t->second == tab) {
        apps.push_back(t->first);
        // What the closed page reported is no guide to the next one: a reopened app shows
        // its title's count until its own page reports again.
        in.page_badges.erase(t->first);
        in.badges.erase(t->first);
        t = in.tabs.erase(t);
      } else {
        ++t;
      }
    }
  }
  if (apps.empty()) return;
  close_popups_of(tab);
  for (const auto& a : apps) app.emit("webapps:badge", {{"app", a}, {"count", nullptr}});
}

// Whether a page's host is this machine or the local network: then the site's manifest and
// icons may be fetched from there too.
bool local_host(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  unsigned char bytes[16];
  bool numeric = inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
  return numeric && private_address(host);
}

}  // namespace

void save_pending_blocking(shell::App& app) {
  auto st = app.try_state<WebAppsState>();
  if (!st) return;
  std::lock_guard lock(st->mutex);
  if (!st->inner.save_pending) return;
  st->inner.save_pending = false;
  (void)save_now(st->inner);
}

browser::model::SessionSpec store_session(shell::App& app, const browser::model::SessionSpec& session) {
  if (session.kind != browser::model::SessionSpec::Kind::App) return session;
  if (!ensure_loaded(app)) return session;
  auto st = app.try_state<WebAppsState>();
  if (!st) return session;
  std::lock_guard lock(st->mutex);
  for (const auto& a : st->inner.file.apps) {
    if (a.id != session.value) continue;
    if (a.session.own) return browser::model::SessionSpec::app(a.id);
    return browser::model::SessionSpec::profile(a.session.profile_id);
  }
  return session;
}

TabMode mode_of(const model::WebApp& a) {
  return TabMode{a.id, a.label(), a.scopes(), a.notifications, a.notifications || a.background};
}

std::optional<TabMode> tab_mode(shell::App& app, const browser::model::SessionSpec& session) {
  if (session.kind != browser::model::SessionSpec::Kind::App) return std::nullopt;
  if (!ensure_loaded(app)) return std::nullopt;
  auto st = app.try_state<WebAppsState>();
  if (!st) return std::nullopt;
  std::lock_guard lock(st->mutex);
  for (const auto& a : st->inner.file.apps)
    if (a.id == session.value) return mode_of(a);
  return std::nullopt;
}

RestartCeiling ceiling_of(const std::optional<std::uint64_t>& restart_above_mb, std::uint64_t ram) {
  constexpr std::uint64_t kMiB = 1'048'576, kFloorMb = 256, kLargeRam = 17'179'869'184ull;
  if (restart_above_mb) {
    if (*restart_above_mb == 0) return {true, std::nullopt};
    // Past this many MiB the bytes would not fit: such a ceiling is never reached anyway.
    if (*restart_above_mb > UINT64_MAX / kMiB) return {true, UINT64_MAX};
    return {true, std::max(*restart_above_mb, kFloorMb) * kMiB};
  }
  // A machine whose memory could not be read (0) gets the larger ceiling: a page is not
  // restarted on a guess.
  return {true, ram == 0 || ram > kLargeRam ? 1536 * kMiB : 1024 * kMiB};
}

RestartCeiling restart_ceiling(shell::App& app, const std::string& id, std::uint64_t ram) {
  if (!ensure_loaded(app)) return {};
  auto st = app.try_state<WebAppsState>();
  if (!st) return {};
  std::optional<std::uint64_t> mb;
  {
    std::lock_guard lock(st->mutex);
    auto& apps = st->inner.file.apps;
    auto it = std::find_if(apps.begin(), apps.end(), [&](const model::WebApp& a) { return a.id == id; });
    if (it == apps.end()) return {};
    mb = it->restart_above_mb;
  }
  return ceiling_of(mb, ram);
}

// A copy of the stored app with this id, or none (also when the apps cannot be read).
static std::optional<model::WebApp> stored_app(shell::App& app, const std::string& id) {
  if (!ensure_loaded(app)) return std::nullopt;
  auto st = app.try_state<WebAppsState>();
  if (!st) return std::nullopt;
  std::lock_guard lock(st->mutex);
  for (const auto& a : st->inner.file.apps)
    if (a.id == id) return a;
  return std::nullopt;
}

// Whose sharing decides whether agents may work in the app's session, and the name shown.
std::pair<std::string, std::string> consent_of(shell::App& app, const std::string& id) {
  std::pair<std::string, std::string> own{"app:" + id, id};
  auto found = stored_app(app, id);
  if (!found) return own;
  if (found->session.own) return {"app:" + id, found->label()};
  // An app on a browser profile follows that profile's sharing, and says so in its name.
  const auto& profile = found->session.profile_id;
  auto name = browser::profile_name(app, profile).value_or(profile);
  return {profile, fmt::format("{} (browser profile {})", found->label(), name)};
}

bool keeps_link(shell::App& app, const browser::model::TabInfo& tab, const std::string& address) {
  if (tab.session.kind != browser::model::SessionSpec::Kind::App) return false;
  auto found = stored_app(app, tab.session.value);
  if (!found) return false;
  return found->contains(address) || model::is_identity_url(address);
}

Result<browser::model::TabInfo> open_app_in(shell::App& app, const std::optional<std::string>& window,
                                            std::string_view key, bool take) {
  auto a = TRY(get_app(app, key));
  auto st = app.try_state<WebAppsState>();
  if (!st) return fail(kUnavailable);
  // One opening at a time, across its waits: a second opening of the same app finds the
  // tab the first one opened instead of opening another.
  std::lock_guard opening(st->open_lock);
  if (auto ok = check_session(app, a.session); !ok) return fail(fmt::format("{}: {}", a.label(), ok.error()));
  if (auto tab = live_tab(app, a.id)) {
    if (auto info = browser::tab_info(app, *tab)) {
      if (!window || !take || info->window == *window) return *info;
      TRY_VOID(browser::move_tab(app, *tab, *window));
      if (auto moved = browser::tab_info(app, *tab)) return *moved;
      return fail("the app's page closed");
    }
  }
  std::string start = a.start_url;
  if (a.last_url && a.restore_last && a.contains(*a.last_url)) start = *a.last_url;
  auto request = browser::OpenRequest::make(start, browser::model::SessionSpec::app(a.id), window, "user");
  request.scope = model::nav_scope(a);
  request.chromeless = true;
  auto info = TRY(browser::open_tab(app, request));
  {
    std::lock_guard lock(st->mutex);
    st->inner.tabs[a.id] = info.id;
  }
  return info;
}

Status close_app(shell::App& app, std::string_view key) {
  auto a = TRY(get_app(app, key));
  auto tab = live_tab(app, a.id);
  if (!tab) return {};
  return browser::close_tab(app, *tab);
}

Result<std::string> navigate_app(shell::App& app, const std::optional<std::string>& window, const std::string& key,
                                 const std::string& address) {
  auto tab = live_tab(app, key);
  if (!tab) tab = TRY(open_app_in(app, window, key, false)).id;
  auto url = TRY(install_url(address));
  return browser::navigate(app, *tab, url);
}

Result<browser::find::FindResult> find_in_app(shell::App& app, const std::string& key, const std::string& query,
                                              bool backwards) {
  auto tab = live_tab(app, key);
  if (!tab) return fail("the app is not open");
  return browser::find::find(app, *tab, query, backwards);
}

void refresh_badge(shell::App& app, const std::string& id, const browser::model::TabInfo& tab) {
  auto st = app.try_state<WebAppsState>();
  if (!st) return;
  std::optional<std::uint32_t> badge;
  {
    std::lock_guard lock(st->mutex);
    auto& in = st->inner;
    const model::WebApp* a = nullptr;
    for (const auto& r : in.file.apps)
      if (r.id == id) a = &r;
    // A badge the page reported wins over its title, and a cleared one hides the title's
    // count, until the page's next document; a page outside the app shows none.
    if (a && a->contains(tab.url)) {
      auto reported = in.page_badges.find(id);
      if (reported == in.page_badges.end()) badge = model::title_badge(tab.title);
      else if (reported->second.kind == PageBadge::Kind::Count) badge = reported->second.count;
      else if (reported->second.kind == PageBadge::Kind::Flag) badge = 0;
    }
    if (auto it = in.badges.find(id); it != in.badges.end() && it->second == badge) return;
    in.badges[id] = badge;
  }
  app.emit("webapps:badge", {{"app", id}, {"count", badge ? nlohmann::json(*badge) : nlohmann::json(nullptr)}});
}

std::optional<LiveHead> head_of_tab(shell::App& app, const std::string& tab) {
  static const std::string script =
      "[location.href, document.head ? document.head.outerHTML.slice(0, " + std::to_string(kMaxHead) + ") : '']";
  auto text = browser::evaluate_in_tab(app, tab, script, kHeadWait);
  if (!text) return std::nullopt;
  auto v = kivo::json::parse_or_discarded(*text);
  if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) return std::nullopt;
  LiveHead head;
  head.url = v[0].get<std::string>();
  // Whatever the page did to its own world, no more than the cap is read.
  head.html = std::string(text::first_chars(v[1].get<std::string>(), kMaxHead));
  if (auto u = url::parse(head.url); u && u->host) head.local = local_host(u->hostname());
  return head;
}

void install(shell::App& app) {
  browser::set_webapp_hooks({.store_session = [](shell::App& a, const browser::model::SessionSpec& s) {
                                return store_session(a, s);
                              },
                              .consent_of = [](shell::App& a, const std::string& id) { return consent_of(a, id); },
                              .is_identity = [](std::string_view address) { return model::is_identity_url(address); },
                              .tab_mode = [](shell::App& a, const browser::model::SessionSpec& s) {
                                return tab_mode(a, s);
                              },
                              .app_script = [](const TabMode& mode,
                                               const std::string& nonce) { return app_script(mode, nonce); },
                              .route_window_open = [](shell::App& a, const std::string& tab, const TabMode& mode,
                                                      const std::string& url) {
                                return route_window_open(a, tab, mode, url);
                              },
                              .restart_ceiling = [](shell::App& a, const std::string& id,
                                                    std::uint64_t ram) -> std::optional<std::uint64_t> {
                                auto c = restart_ceiling(a, id, ram);
                                if (!c.known) return std::nullopt;
                                return c.bytes.value_or(0);
                              },
                              .page_message = [](shell::App& a, const std::string& tab,
                                                 std::string_view body) { return on_page_message(a, tab, body); },
                              .in_scopes = [](const std::string& url, const std::vector<std::string>& scopes) {
                                return in_scopes(url, scopes);
                              },
                              .open_external = [](shell::App& a, const std::string& tab, const std::string& label,
                                                  const std::string& url) { open_external(a, tab, label, url); },
                              .window_blocked = [](shell::App& a, const browser::model::TabInfo& tab,
                                                   const std::string& url) { on_window_blocked(a, tab, url); },
                              .keeps_link = [](shell::App& a, const browser::model::TabInfo& tab,
                                               const std::string& url) { return keeps_link(a, tab, url); },
                              .allow_open = [](shell::App& a, const std::string& key) { return allow_open(a, key); }});
  app.listen("browser:tab", [&app](const nlohmann::json& payload) { on_tab(app, payload); });
  app.listen("browser:tab-closed", [&app](const nlohmann::json& payload) { on_tab_closed(app, payload); });
}

}  // namespace kivo::webapps
