/*
 * Lets agents list, install, configure and drive the web apps installed in kivo. schema describes
 * the actions and dispatch carries them out: some are handled here, and the rest are translated
 * through kBrowserActions and passed to the browser agent, aimed at the app's tab. Page details of
 * an app that is not open to agents are blanked before list and state answer. The installed apps
 * and unread badges live in WebAppsState and are read under its mutex, in short scopes. Errors
 * travel back as Result values, and their texts are written for the agent to act on.
 */
#include "platform/json/json.hpp"
#include "webapps/agent.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "browser/agent.hpp"
#include "browser/browser.hpp"
#include "browser/pages.hpp"
#include "platform/text.hpp"
#include "webapps/inspect.hpp"
#include "webapps/manifest.hpp"
#include "webapps/running.hpp"
#include "webapps/webapps.hpp"

namespace kivo::webapps::agent {
namespace {

using json = nlohmann::json;
using browser::model::SessionSpec;

// Stands in for a url or title that exists but is withheld. A plain null in those fields means
// that no page is known.
constexpr const char* kHidden = "(hidden: the user does not share this signed-in session with agents)";
constexpr const char* kNeedsApp = "\"app\" (id or name) is required";
constexpr const char* kNeedsAppShort = "\"app\" is required";

// The page actions taken over from the browser, in catalogue order.
constexpr std::array<const char*, 30> kPageActions = {
    "readText", "click",   "hover",   "type",  "press",   "selectOption", "fill",    "check",
    "scroll",   "drag",    "upload",  "drop",  "wait",    "find",         "findInPage", "inspect",
    "frames",   "eval",    "screenshot", "console", "network", "har",     "pdf",     "perf",
    "storage",  "cookies", "accessibility", "audit", "links", "release"};

// Each web-app action that the browser carries out, with the browser's action.
constexpr std::array<std::pair<const char*, const char*>, 39> kBrowserActions = {{
    {"read", "snapshot"},   {"snapshot", "snapshot"}, {"click", "click"},       {"hover", "hover"},
    {"type", "type"},       {"press", "press"},       {"selectOption", "selectOption"}, {"check", "check"},
    {"scroll", "scroll"},   {"wait", "wait"},         {"eval", "eval"},         {"screenshot", "screenshot"},
    {"console", "console"}, {"links", "links"},       {"back", "back"},         {"forward", "forward"},
    {"reload", "reload"},   {"navigate", "navigate"}, {"home", "navigate"},     {"release", "release"},
    {"dialog", "dialog"},   {"find", "find"},         {"findInPage", "findInPage"}, {"inspect", "inspect"},
    {"frames", "frames"},   {"handoff", "handoff"},   {"readText", "read"},     {"fill", "fill"},
    {"drag", "drag"},       {"upload", "upload"},     {"drop", "drop"},         {"network", "network"},
    {"har", "har"},         {"pdf", "pdf"},           {"perf", "perf"},         {"storage", "storage"},
    {"cookies", "cookies"}, {"accessibility", "accessibility"}, {"audit", "audit"},
}};

// Gives the browser's name for a web-app action, or null when the browser does not carry it out.
// The two can differ: "read" becomes "snapshot", "readText" becomes "read" and "home" becomes
// "navigate". dispatch relies on the null to refuse unknown names.
const char* browser_action_of(std::string_view name) {
  for (const auto& [web, browser] : kBrowserActions)
    if (name == web) return browser;
  return nullptr;
}

json action_entry(std::string_view action, std::string_view description, json properties,
                  const std::vector<std::string>& required) {
  // These views point into the strings of `required`, which stay alive until the call returns.
  return browser::agent::action_record(action, description, std::move(properties),
                                       std::vector<std::string_view>(required.begin(), required.end()));
}

json typed(const char* type) { return json{{"type", type}}; }
json described(const char* type, const char* description) { return json{{"type", type}, {"description", description}}; }

// A missing key, a value of another type and a blank string all read as not given. Trimming is
// only for that test: " Linear " comes back with its spaces. Where an empty string has a meaning
// of its own, raw_text is used instead.
std::optional<std::string> str_field(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (text::trim_unicode(s).empty()) return std::nullopt;
  return s;
}

std::uint64_t now_ms() {
  auto t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return t.count() < 0 ? 0 : static_cast<std::uint64_t>(t.count());
}

// Adds nothing when the page loaded. `with_error` adds a full sentence with the address, for
// answers to actions that were meant to show the page; state passes false and gives the bare
// loadError.
void with_load_error(json& out, const browser::model::TabInfo& tab, bool with_error) {
  if (!tab.load_error) return;
  out["loadError"] = *tab.load_error;
  if (with_error) out["error"] = fmt::format("could not load {}: {}", tab.url, *tab.load_error);
}

// Describes the tab as it is now. If the tab has closed in the meantime, url, title and loading
// keep their nulls and the answer still has its usual keys.
json page(shell::App& app, const std::string& id, const std::string& tab) {
  json out = {{"app", id}, {"tab", tab}, {"url", nullptr}, {"title", nullptr}, {"loading", nullptr}};
  if (auto info = browser::tab_info(app, tab)) {
    out["url"] = info->url;
    out["title"] = info->title;
    out["loading"] = info->loading;
    with_load_error(out, *info, true);
  }
  return out;
}

// The browser's dialog summary says how to answer in terms of the browser's own action. An agent
// working through web apps has to be pointed to webapps.dialog instead.
json webapps_dialog(json v) {
  if (v.is_object() && v.contains("answer")) v["answer"] = "webapps.dialog {accept, …}";
  return v;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Blanks what tells about the page and leaves the app's settings in place. It has to run after the
// fields are filled in, since it edits what is there. Nulls stay null, so the reader can still see
// that no page is known.
void hide_page(json& m) {
  for (const char* key : {"url", "title"})
    if (auto it = m.find(key); it != m.end() && !it->is_null()) *it = kHidden;
  m.erase("loadError");
  // The error sentence contains the page's address, so it goes along with loadError.
  m.erase("error");
  if (auto it = m.find("dialog"); it != m.end()) {
    // Only the kind of dialog survives, so an agent learns that the page is waiting but not what
    // it says. The kind is copied out first because the next statement overwrites the object it
    // comes from.
    json kind = it->is_object() && it->contains("kind") ? (*it)["kind"] : json(nullptr);
    *it = json{{"kind", kind}};
  }
  m["shared"] = false;
}

// The app's page: its running tab, or one opened now (announced to the windows).
Result<std::string> tab_or_open(shell::App& app, const model::WebApp& a, const std::string& by) {
  // A running app is used as it is: no event is sent and no load is waited for.
  if (auto tab = live_tab(app, a.id)) return *tab;
  auto opened = TRY(open_app_in(app, std::nullopt, a.id, false));
  // Sent before the wait, so the windows hear of the tab while it is still loading. The result of
  // the wait is not looked at: after 30 s the tab is returned even if the page has not finished.
  app.emit("webapps:open", json{{"app", a.id}, {"tab", opened.id}, {"reveal", true}, {"by", by}});
  browser::wait_load_after(app, opened.id, 0, std::chrono::seconds(30));
  return opened.id;
}

// The gate for the actions that call the browser directly, which are stop and hard reload;
// forwarded actions go through the browser agent's own dispatch. A takeover by the user is tested
// first, so its message wins over the one about consent.
Status may_drive(shell::App& app, const std::string& tab) {
  if (auto info = browser::tab_info(app, tab); info && info->agent.paused)
    return fail("the user took over this app — ask them to hand it back (“Let agent continue”)");
  return browser::agent::consent(app, tab);
}

// Empty both when the web-app state does not exist and when the app has no badge. It takes the
// state's mutex, so it must not be called with that mutex already held.
std::optional<std::uint32_t> unread_of(shell::App& app, const std::string& id) {
  auto st = app.try_state<WebAppsState>();
  if (!st) return std::nullopt;
  std::lock_guard lock(st->mutex);
  auto it = st->inner.badges.find(id);
  return it == st->inner.badges.end() ? std::nullopt : it->second;
}

Result<json> do_list(shell::App& app) {
  TRY_VOID(ensure_loaded(app));
  auto st = app.try_state<WebAppsState>();
  if (!st) return fail("web apps are not available");
  std::vector<model::WebApp> apps;
  {
    // The list is copied and the mutex released before the loop, because unread_of locks the same
    // mutex for each app and the tab lookups need not run under it.
    std::lock_guard lock(st->mutex);
    apps = st->inner.file.apps;
  }
  json rows = json::array();
  for (const auto& a : apps) {
    json row = settings(a);
    row["id"] = a.id;
    auto tab = live_tab(app, a.id);
    auto info = tab ? browser::tab_info(app, *tab) : std::nullopt;
    // A tab that closes between the two looks still counts as running; its page is unknown.
    row["running"] = tab.has_value();
    row["url"] = info ? json(info->url) : json(nullptr);
    row["title"] = info ? json(info->title) : json(nullptr);
    auto unread = unread_of(app, a.id);
    row["unread"] = unread ? json(*unread) : json(nullptr);
    // Done last, once url and title are in the row. Settings, running state and unread count stay
    // visible for an app that is not shared.
    if (!browser::agent::app_open_to_agents(app, a.id)) hide_page(row);
    rows.push_back(std::move(row));
  }
  return json{{"apps", std::move(rows)}};
}

Result<json> do_state(shell::App& app, const model::WebApp& a) {
  auto tab = live_tab(app, a.id);
  auto info = tab ? browser::tab_info(app, *tab) : std::nullopt;
  json out = settings(a);
  out["app"] = a.id;
  // Here an app counts as running only if its tab could also be described, so running never stands
  // beside an unknown page. In the list the tab alone is enough.
  out["running"] = info.has_value();
  out["url"] = info ? json(info->url) : json(nullptr);
  out["title"] = info ? json(info->title) : json(nullptr);
  // Null, not false, when no page is open: there is no address to compare with the scope.
  out["inScope"] = info ? json(a.contains(info->url)) : json(nullptr);
  if (info) with_load_error(out, *info, false);
  auto unread = unread_of(app, a.id);
  out["unread"] = unread ? json(*unread) : json(nullptr);
  if (info && info->dialog) out["dialog"] = webapps_dialog(browser::page_dialog::summary(*info->dialog));
  json shortcuts = json::array();
  for (const auto& s : a.shortcuts) shortcuts.push_back({{"name", s.name}, {"url", s.url}});
  out["shortcuts"] = std::move(shortcuts);
  // Comes after the dialog and loadError were added, so that both are reduced or removed for an
  // app that is not shared.
  if (!browser::agent::app_open_to_agents(app, a.id)) hide_page(out);
  return out;
}

Result<json> do_open(shell::App& app, const model::WebApp& a, const std::string& by) {
  // Asked before the tab is opened, so a refusal neither starts the app nor sends an event to the
  // windows.
  if (!browser::agent::consent_for(app, SessionSpec::app(a.id)))
    return fail(fmt::format(
        "the user does not share the web app “{}” with agents — ask them to share it in Settings › Browser › Agents",
        consent_of(app, a.id).second));
  auto opened = TRY(open_app_in(app, std::nullopt, a.id, false));
  app.emit("webapps:open", json{{"app", a.id}, {"tab", opened.id}, {"reveal", true}, {"by", by}});
  if (opened.loading) browser::wait_load_after(app, opened.id, 0, std::chrono::seconds(30));
  // The answer names the page: wait a moment for its title.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  auto info = browser::tab_info(app, opened.id);
  // Looks again every 50 ms, for at most 1.5 s. A title, a load error or a closed tab ends the
  // wait early, and running out of time is no failure: the answer then carries an empty title.
  while (info && info->title.empty() && !info->load_error && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    info = browser::tab_info(app, opened.id);
  }
  json out = {{"app", a.id}, {"tab", opened.id}, {"url", info ? json(info->url) : json(nullptr)},
              {"title", info ? json(info->title) : json(nullptr)}};
  if (info) with_load_error(out, *info, true);
  return out;
}

// A page action: the browser agent's action on the app's page.
Result<json> page_action(shell::App& app, const json& action, const std::string& name, const char* browser_name,
                         const std::string& by, const std::vector<std::string>& agreed_files) {
  // The app's id or name is resolved to an installed app, and that to a tab, because the browser
  // agent knows only tabs. An app that is not running is opened on the way.
  auto key = str_field(action, "app");
  if (!key) return fail(kNeedsApp);
  auto a = TRY(get_app(app, *key));
  // No consent is asked here: the browser action on the page asks it, with the same text for
  // an app the user does not share.
  auto tab = TRY(tab_or_open(app, a, by));
  // The caller's arguments are passed on as a copy, with "app" replaced by "tab" and the name by
  // the browser's. "hard" is removed because the hard reload is handled in dispatch.
  json forwarded = action;
  forwarded.erase("app");
  forwarded.erase("hard");
  forwarded["action"] = browser_name;
  forwarded["tab"] = tab;
  // "home" travels as "navigate", so it needs an address. The app's start address overwrites any
  // url the caller passed along.
  if (name == "home") forwarded["url"] = a.start_url;
  auto answer = browser::agent::dispatch(app, forwarded, by, agreed_files);
  if (!answer) {
    // The browser's messages may tell the agent to use browser.dialog; the name is swapped for the
    // action that works on web apps.
    return fail(replace_all(answer.error(), "browser.dialog", "webapps.dialog"));
  }
  // An answer wrapped as {"result": X} is opened up to X and any other answer is taken whole, so
  // the reply below holds the result at a single level.
  json result = answer->is_object() && answer->contains("result") ? (*answer)["result"] : *answer;
  if (result.is_object())
    if (auto it = result.find("dialog"); it != result.end()) *it = webapps_dialog(std::move(*it));
  return json{{"app", a.id}, {"result", std::move(result)}, {"tab", tab}};
}

constexpr const char* kProfileLogin =
    "loginFrom copies a sign-in into the app's own environment, but this app uses a browser profile's sign-ins "
    "already — pass session {\"kind\":\"own\"} to switch it first";

// The names `update` knows, in the order its refusal lists them.
constexpr std::array<const char*, 13> kUpdateKeys = {"name",        "account",    "icon",        "startUrl", "scope",
                                                     "notifications", "background", "restoreLast", "zoomPercent",
                                                     "session",     "loginFrom",  "refresh",     "restartAboveMb"};

// Any JSON string, an empty one included.
std::optional<std::string> raw_text(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Anything but a JSON boolean reads as not given. Numbers and strings such as 1 or "true" are not
// converted.
std::optional<bool> switch_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// "app" when the copied sign-in signs the app itself in; this runtime reports no provider
// sign-ins apart.
void copied_login(json& out) { out["signedIn"] = "app"; }

}  // namespace

// Has three outcomes: an empty optional when the key is missing or null, the session when it is
// well formed, and an error otherwise. Only the shape is checked here; session_checked also looks
// up whether the profile exists.
Result<std::optional<model::AppSession>> session_arg(const json& args) {
  auto it = args.find("session");
  if (it == args.end() || it->is_null()) return std::optional<model::AppSession>();
  auto s = model::read_session(*it);
  if (!s) return fail(R"(session: must be {"kind":"own"} or {"kind":"profile","id":"<browser profile id from browser.profiles>"})");
  return std::optional<model::AppSession>(*s);
}

Result<std::optional<model::AppSession>> session_checked(shell::App& app, const json& args) {
  auto s = TRY(session_arg(args));
  // The app's own environment needs no lookup; only a profile id can name something that does not
  // exist.
  if (s && !s->own && !browser::profile_name(app, s->profile_id))
    return fail(fmt::format("session: no browser profile “{}” — browser.profiles lists them", s->profile_id));
  return s;
}

// Takes exactly one of "tab" and "profile". With both or neither, with blank ids, or with a value
// that is not an object, it falls through to the refusal at the end. Missing or null means that no
// sign-in is to be copied.
Result<std::optional<login::Source>> login_arg(shell::App& app, const json& args) {
  auto it = args.find("loginFrom");
  if (it == args.end() || it->is_null()) return std::optional<login::Source>();
  const json& v = *it;
  auto tab = v.is_object() ? str_field(v, "tab") : std::nullopt;
  auto profile = v.is_object() ? str_field(v, "profile") : std::nullopt;
  if (tab && !profile) {
    if (!browser::tab_info(app, *tab)) return fail(fmt::format("loginFrom: no browser tab “{}” — browser.tabs lists them", *tab));
    return std::optional<login::Source>(login::Source{*tab, std::nullopt});
  }
  if (profile && !tab) {
    if (!browser::profile_name(app, *profile))
      return fail(fmt::format("loginFrom: no browser profile “{}” — browser.profiles lists them", *profile));
    // The profile is put into the form of a session and read by login::Source itself, so its own
    // checks apply as well.
    auto source = TRY(login::Source::read(json{{"session", {{"kind", "profile"}, {"id", *profile}}}}));
    return std::optional<login::Source>(std::move(source));
  }
  return fail(R"(loginFrom: must be {"tab":"<id from browser.tabs>"} or {"profile":"<id from browser.profiles>"})");
}

// Returns the address as model::web_url gives it, not as typed. The start address has to lie
// inside the scope, otherwise the app would begin outside its own bounds.
Result<std::string> checked_scope(std::string_view scope, std::string_view start) {
  auto s = model::web_url(scope);
  if (!s) return fail("scope: an http(s) address is expected");
  if (!model::in_scope(start, *s)) return fail(fmt::format("scope: must contain the start address ({})", start));
  return *s;
}

// Collects the requested changes without applying them, so one bad value refuses the whole call
// before anything is changed. Fields that were not given stay empty in the patch.
Result<Patch> patch_arg(const json& args) {
  Patch p;
  if (auto it = args.find("zoomPercent"); it != args.end() && !it->is_null()) {
    // A value that is not a number becomes NaN, and every comparison with NaN is false. The
    // negated range test therefore refuses it along with numbers out of range, which `z < 25 || z
    // > 500` would not do. 150 is stored as 1.5.
    double z = it->is_number() ? it->get<double>() : std::nan("");
    if (!(z >= 25 && z <= 500)) return fail("zoomPercent: a number from 25 to 500 is expected");
    p.zoom = z / 100;
  }
  // An empty string gets through here too, because update uses it to ask for a letter icon.
  if (auto icon = raw_text(args, "icon")) p.icon = TRY(icon_input(*icon));
  p.name = raw_text(args, "name");
  p.start_url = raw_text(args, "startUrl");
  p.scope = raw_text(args, "scope");
  p.account = raw_text(args, "account");
  p.notifications = switch_arg(args, "notifications");
  p.background = switch_arg(args, "background");
  p.restore_last = switch_arg(args, "restoreLast");
  p.session = TRY(session_arg(args));
  p.refresh = switch_arg(args, "refresh");
  // Three cases must stay apart: no value leaves the field empty, a number is kept as it is, and
  // "auto" is stored as a JSON null. Merging the first and last would make it impossible to go
  // back to automatic.
  if (auto it = args.find("restartAboveMb"); it != args.end() && !it->is_null()) {
    if (it->is_number()) p.restart_above_mb = *it;
    else if (*it == "auto") p.restart_above_mb = json(nullptr);
    else return fail(R"(restartAboveMb: MB (0: never) or "auto")");
  }
  return p;
}

// Reads the site at `address` and fills the gaps in `record`. A name, scope, icon or start address
// from the caller wins over what the site says; colours, manifest address and shortcuts are taken
// from the site.
Result<InstallArgs> read_site(shell::App& app, InstallArgs record, const std::optional<std::string>& start_url,
                              std::string_view address) {
  auto site = TRY(inspect(app, address, std::nullopt));
  std::string start = start_url ? *start_url : site.start_url;
  // The scope can be judged only now, because the start address may have come from the site. A
  // caller's scope that does not contain it is an error, while the site's own is then just left
  // out.
  if (record.scope) record.scope = TRY(checked_scope(*record.scope, start));
  else if (!site.scope.empty() && model::in_scope(start, site.scope)) record.scope = site.scope;
  if (!record.name && !text::trim_unicode(site.name).empty()) record.name = site.name;
  if (!record.icon && site.icon) record.icon = site.icon;
  record.start_url = start;
  record.theme_color = site.theme_color;
  record.background_color = site.background_color;
  record.manifest_url = site.manifest_url;
  record.shortcuts = site.shortcuts;
  return record;
}

namespace {

// Checks the arguments, completes the record from the site or the catalogue, installs, and copies
// the sign-in last, because that needs the id of the installed app. Every refusal before
// install_app leaves nothing installed.
Result<json> do_install(shell::App& app, const json& action) {
  auto session = TRY(session_checked(app, action));
  auto source = TRY(login_arg(app, action));
  // Refused before anything is read from the network or stored.
  if (source && session && !session->own) return fail(kProfileLogin);
  std::optional<std::string> icon;
  if (auto text = raw_text(action, "icon")) {
    auto read = TRY(icon_input(*text));
    // An empty icon counts as none, so the site's own icon can fill the gap.
    if (!read.empty()) icon = std::move(read);
  }
  std::optional<std::string> start;
  if (auto given = str_field(action, "startUrl")) start = TRY(install_url(*given));
  auto address = str_field(action, "url");
  // With only startUrl given, that address is also the one to read. With both, the site is read at
  // "url" and the app starts at "startUrl".
  if (!address) address = start;

  InstallArgs record;
  record.name = str_field(action, "name");
  record.start_url = address;
  record.scope = str_field(action, "scope");
  record.icon = icon;
  record.account = str_field(action, "account");
  record.catalog = str_field(action, "catalog");
  record.site = str_field(action, "site");
  record.session = session;

  // An address without a catalog id is read from the network. With neither, a sign-in taken from a
  // tab supplies that tab's address. A catalogue install skips the reading, and only a scope given
  // by the caller needs checking beforehand.
  if (address && !record.catalog) {
    record = TRY(read_site(app, std::move(record), start, *address));
  } else if (!address && !record.catalog && source && source->tab) {
    auto tab = browser::tab_info(app, *source->tab);
    if (!tab) return fail("loginFrom: the browser tab is gone — browser.tabs lists them");
    record = TRY(read_site(app, std::move(record), std::nullopt, tab->url));
  } else if (record.catalog && record.scope) {
    std::optional<manifest::CatalogEntry> entry;
    for (auto& e : manifest::catalog())
      if (e.id == *record.catalog) entry = std::move(e);
    if (entry) {
      // The scope is compared with the start address the app will have: the given address if there
      // is one, otherwise the catalogue entry's address completed with `site`.
      std::string entry_start = address ? TRY(install_url(*address)) : TRY(manifest::fill_site(entry->start_url, record.site));
      record.scope = TRY(checked_scope(*record.scope, entry_start));
    }
  }

  auto made = TRY(install_app(app, std::move(record)));
  json out = settings(made);
  out["installed"] = made.id;
  // The prefixed form of the id: an app with id "mail" is reported as "web:mail".
  out["app"] = "web:" + made.id;
  if (source) {
    // The install stands whatever the copy does; the answer says how it went.
    if (auto copied = import_login(app, made.id, *source)) copied_login(out);
    else {
      out["signedIn"] = "failed";
      out["loginError"] = copied.error();
    }
  }
  return out;
}

// Validates all arguments before the first change. The settings are applied first and the sign-in
// is copied afterwards, since the same call may switch the app to its own environment, which the
// copy requires.
Result<json> do_update(shell::App& app, const model::WebApp& a, const json& action) {
  // Two flags, because a call with only loginFrom is valid but has no settings to apply:
  // update_live is then skipped. Presence alone counts, so a key with a null value also passes as
  // a change.
  bool any = false, besides_login = false;
  for (const char* key : kUpdateKeys)
    if (action.contains(key)) {
      any = true;
      if (std::string_view(key) != "loginFrom") besides_login = true;
    }
  if (!any) {
    std::string names;
    for (const char* key : kUpdateKeys) names += (names.empty() ? "" : ", ") + std::string(key);
    return fail(fmt::format("nothing to change — pass one of {}", names));
  }
  auto session = TRY(session_checked(app, action));
  auto patch = TRY(patch_arg(action));
  auto source = TRY(login_arg(app, action));
  // Judged by the session the app will have after this call. An app on a browser profile may
  // therefore pass {"kind":"own"} together with loginFrom, while loginFrom alone is refused.
  const auto& will_have = session ? *session : a.session;
  if (source && !will_have.own) return fail(kProfileLogin);
  // Worked out before the update, while the old session and the old tab can still be seen. It is
  // true only if the session really differs and the app is running.
  bool reopened = session && !(*session == a.session) && live_tab(app, a.id).has_value();
  model::WebApp updated = a;
  if (besides_login) updated = TRY(update_live(app, a.id, std::move(patch)));
  // Unlike in do_install, a failed copy makes the whole call fail.
  if (source) TRY_VOID(import_login(app, updated.id, *source));
  json out = settings(updated);
  out["app"] = updated.id;
  // Looked up again, because the tab from before the update may have been replaced.
  auto tab = live_tab(app, updated.id);
  out["tab"] = tab ? json(*tab) : json(nullptr);
  if (reopened) out["reopened"] = true;
  if (source) copied_login(out);
  return out;
}

}  // namespace

// The settings part shared by the answers of list, state, install and update, which add their own
// fields to it. Unset values get a form the reader can tell apart: a missing account is null and
// an unset memory limit is "auto".
json settings(const model::WebApp& a) {
  // Rounded because the product is seldom exact: 1.1 * 100 is slightly above 110 as a double.
  // Converting NaN or a value out of range to an integer is undefined in C++, so those cases are
  // settled before the cast.
  double z = std::round(a.zoom * 100);
  // 2^63 is exact as a double: anything at or past it saturates, anything below converts.
  constexpr double kTwo63 = 9223372036854775808.0;
  std::int64_t percent = std::isnan(z) ? 0
                         : z >= kTwo63 ? std::numeric_limits<std::int64_t>::max()
                         : z < -kTwo63 ? std::numeric_limits<std::int64_t>::min()
                                       : static_cast<std::int64_t>(z);
  return json{{"account", a.account ? json(*a.account) : json(nullptr)},
              {"background", a.background},
              {"hasIcon", a.icon.has_value()},
              {"name", a.label()},
              {"notifications", a.notifications},
              {"restartAboveMb", a.restart_above_mb ? json(*a.restart_above_mb) : json("auto")},
              {"restoreLast", a.restore_last},
              {"scope", a.scope},
              {"session", model::session_json(a.session)},
              {"startUrl", a.start_url},
              {"zoomPercent", percent}};
}

// Builds the catalogue in two parts: entries written out here, and page actions copied from the
// browser's catalogue and adapted. The copies follow the browser's descriptions and parameters
// without being repeated here.
json schema() {
  const json app = described("string", "Web app id or name (from `list`)");
  const json session = described("object", R"({"kind":"own"} or {"kind":"profile","id":"<browser profile id>"})");
  const json login_from = described("object", R"({"tab":"<browser tab id>"} or {"profile":"<browser profile id>"})");

  json adapted = json::array();
  const json browser_catalog = browser::agent::schema();
  for (const char* name : kPageActions) {
    const char* carried = browser_action_of(name);
    // A name is skipped when it has no counterpart or the browser lists no input schema for it, so
    // the catalogue shrinks instead of offering an entry without parameters.
    if (!carried || !browser_catalog.is_array()) continue;
    const json* found = nullptr;
    for (const auto& e : browser_catalog)
      if (e.is_object() && e.contains("action") && e["action"].is_string() && e["action"] == carried) {
        found = &e;
        break;
      }
    if (!found || !found->contains("inputSchema")) continue;
    // A copy, since the browser's entry is only borrowed. It gets the web-app name, which may
    // differ from the browser's.
    json entry = *found;
    entry["action"] = name;
    auto& input = entry["inputSchema"];
    if (input.contains("properties") && input["properties"].is_object()) {
      // The agent names an app where the browser wants a tab; page_action makes the reverse
      // exchange when the action is called.
      input["properties"].erase("tab");
      input["properties"]["app"] = app;
    }
    // Rebuilt with "app" in front and "tab" left out: ["tab", "ref"] becomes ["app", "ref"]. An
    // entry without a list of its own still requires "app".
    json required = json::array({"app"});
    if (input.contains("required") && input["required"].is_array())
      for (const auto& r : input["required"])
        if (r != "tab") required.push_back(r);
    input["required"] = std::move(required);
    adapted.push_back(std::move(entry));
  }

  json out = json::array();
  auto only_app = json{{"app", app}};
  out.push_back(action_entry("list", "List the web apps installed in kivo (Linear, Jira, …) with their state and unread counts.", json::object(), {}));
  out.push_back(action_entry("catalog", "Popular services that install in one click.", json::object(), {}));
  out.push_back(action_entry(
      "install",
      "Install a website as a kivo app (by url, or a catalog id with `site` for team URLs). `startUrl` / `scope` / `icon` "
      "override what the site says; `session` picks where it keeps its sign-in; `loginFrom` copies the sign-in of a "
      "browser tab or profile into it.",
      json{{"url", typed("string")}, {"catalog", typed("string")}, {"site", typed("string")}, {"name", typed("string")},
           {"account", described("string", "Label for a second account of the same service")},
           {"startUrl", typed("string")}, {"scope", typed("string")},
           {"icon", described("string", "http(s) image address or data:image/…;base64 URL")}, {"session", session},
           {"loginFrom", login_from}},
      {}));
  out.push_back(action_entry(
      "update",
      "Change an installed app's settings: name, account label, icon, start address, scope, notifications, background, "
      "open where left off, zoom, sign-in (session / loginFrom); refresh reads the name and icon from the site again.",
      json{{"app", app}, {"name", typed("string")}, {"account", typed("string")},
           {"icon", described("string", "http(s) image address, data:image/…;base64 URL, or \"\" for a letter icon")},
           {"startUrl", typed("string")}, {"scope", typed("string")}, {"notifications", typed("boolean")},
           {"background", typed("boolean")}, {"restoreLast", typed("boolean")},
           {"zoomPercent", json{{"type", "number"}, {"minimum", 25}, {"maximum", 500}}}, {"session", session},
           {"loginFrom", login_from},
           {"refresh", described("boolean", "true: read the name and icon from the site again (a name / icon in the same call wins)")},
           {"restartAboveMb", json{{"description", "Start the hidden page again in a fresh process (still signed in) when it uses more than this many MB (0: never; \"auto\": 1 GB on 16 GB computers, else 1.5 GB; at least 256)"}}}},
      {"app"}));
  out.push_back(action_entry("clearData", "Sign out: delete the app's cookies, storage and cache (it stays installed).", only_app, {"app"}));
  out.push_back(action_entry("open", "Open a web app (the user sees it) and wait for it to load.", only_app, {"app"}));
  out.push_back(action_entry("close", "Close a running web app.", only_app, {"app"}));
  out.push_back(action_entry("state",
                             "URL, title, unread count, whether the page is inside the app's scope, loadError when its page "
                             "could not load, the app's settings and its manifest shortcuts.",
                             only_app, {"app"}));
  out.push_back(action_entry("navigate", "Load a URL in the web app.", json{{"app", app}, {"url", typed("string")}}, {"app", "url"}));
  out.push_back(action_entry("back", "History back.", only_app, {"app"}));
  out.push_back(action_entry("forward", "History forward.", only_app, {"app"}));
  out.push_back(action_entry("reload", "Reload the page; hard=true bypasses the cache.", json{{"app", app}, {"hard", typed("boolean")}}, {"app"}));
  out.push_back(action_entry("stop", "Stop loading the page.", only_app, {"app"}));
  out.push_back(action_entry("home", "Go to the app's start address.", only_app, {"app"}));
  out.push_back(action_entry("read", "Read the page: outline of headings, text and interactive elements with refs.",
                             json{{"app", app}, {"maxChars", typed("integer")}}, {"app"}));
  out.push_back(action_entry("handoff", "Ask the user to do a step in the app (sign in, MFA): a banner with Done; waits for their answer.",
                             json{{"app", app}, {"message", typed("string")}, {"timeoutMs", typed("integer")}}, {"app", "message"}));
  out.push_back(action_entry(
      "dialog",
      "Answer what the page waits on (`state` shows it as `dialog`): alert / confirm / prompt (text), an HTTP sign-in "
      "(username, password — never a password: web apps are signed-in sessions), a file chooser (files: absolute paths). "
      "accept=false cancels.",
      json{{"app", app}, {"accept", typed("boolean")}, {"text", typed("string")}, {"username", typed("string")},
           {"password", typed("string")}, {"files", json{{"type", "array"}, {"items", typed("string")}}},
           {"mute", typed("boolean")}},
      {"app", "accept"}));
  // Moved to the end, after the entries written out above, in the order of kPageActions.
  for (auto& e : adapted) out.push_back(std::move(e));
  return out;
}

// Tries the actions handled here first and the table of browser actions last. The order matters
// for "reload", which is in the table too: the hard variant has to be caught before it would be
// forwarded as an ordinary one.
Result<json> dispatch(shell::App& app, const json& action, const std::string& by_in,
                      const std::vector<std::string>& agreed_files) {
  if (!action.is_object()) return fail("bad action: expected an object");
  auto name = str_field(action, "action");
  if (!name) return fail("bad action: missing \"action\"");
  // The name shown for whoever acts; an empty one becomes "Agent" before it reaches events and the
  // browser.
  std::string by = by_in.empty() ? "Agent" : by_in;
  const auto& n = *name;
  // Finds the installed app the action names. The caller supplies the text for a missing "app",
  // while an unknown app gets the error of get_app.
  auto resolve = [&](const char* missing) -> Result<model::WebApp> {
    auto key = str_field(action, "app");
    if (!key) return fail(missing);
    return get_app(app, *key);
  };

  if (n == "list") return do_list(app);
  if (n == "catalog") {
    json cat = json::array();
    for (const auto& e : manifest::catalog()) cat.push_back(json(e.to_ordered()));
    return json{{"catalog", std::move(cat)}};
  }
  if (n == "clearData") {
    auto a = TRY(resolve(kNeedsApp));
    TRY_VOID(clear_app(app, a.id));
    return json{{"app", a.id}, {"name", a.label()}, {"cleared", true}};
  }
  if (n == "open") return do_open(app, TRY(resolve(kNeedsApp)), by);
  if (n == "close") {
    auto a = TRY(resolve(kNeedsAppShort));
    // The windows are told before the app is closed, so they get the event even if close_app then
    // fails.
    app.emit("webapps:close", json{{"app", a.id}, {"by", by}});
    TRY_VOID(close_app(app, a.id));
    return json{{"closed", a.id}};
  }
  if (n == "state") return do_state(app, TRY(resolve(kNeedsAppShort)));
  if (n == "stop") {
    auto a = TRY(resolve(kNeedsApp));
    auto tab = live_tab(app, a.id);
    // Stopping does not start an app that is not running. It succeeds with "stopped" false, where
    // the forwarded actions would open the app first.
    if (!tab) return json{{"app", a.id}, {"running", false}, {"stopped", false}};
    TRY_VOID(may_drive(app, *tab));
    TRY_VOID(browser::go(app, *tab, "stop"));
    auto out = page(app, a.id, *tab);
    out["stopped"] = true;
    return out;
  }
  // Only a JSON true selects this path. With false, another type or no value, the call goes on to
  // the browser's plain reload.
  if (n == "reload" && action.contains("hard") && action["hard"] == true) {
    auto a = TRY(resolve(kNeedsApp));
    auto tab = TRY(tab_or_open(app, a, by));
    TRY_VOID(may_drive(app, tab));
    // Taken before the reload starts, so the wait below is for a load that comes after this point
    // and not for the one already finished. Taken later, it could miss a page that reloads
    // quickly.
    auto mark = browser::load_mark(app, tab);
    TRY_VOID(browser::go(app, tab, "hardReload"));
    browser::wait_load_after(app, tab, mark, std::chrono::seconds(15));
    auto out = page(app, a.id, tab);
    out["hard"] = true;
    return out;
  }
  if (n == "install") return do_install(app, action);
  if (n == "update") return do_update(app, TRY(resolve(kNeedsApp)), action);
  // A null from the table means that no one handles the name, and the call ends in the refusal
  // below.
  if (const char* carried = browser_action_of(n)) return page_action(app, action, n, carried, by, agreed_files);
  (void)now_ms;
  return fail(fmt::format("unknown web app action “{}” — see webapps_agent_schema", n));
}

}  // namespace kivo::webapps::agent
