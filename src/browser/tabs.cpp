// Opening, showing and closing browser tabs: the record in the browser state, and the
// tab's view on the main thread.
#include "browser/tabs.hpp"
#include "browser/sleep.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "browser/devtools/devtools.hpp"
#include "browser/external.hpp"
#include "browser/frames/frames.hpp"
#include "browser/guard/guard.hpp"
#include "browser/page_tools.hpp"
#include "browser/pages.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/probe.hpp"
#include "browser/webkit/views.hpp"
#include "browser/permissions.hpp"
#include "browser/windows.hpp"
#include "platform/crypto/random.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/places.hpp"
#include "platform/startup.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser {
namespace {

using shell::Invocation;
using shell::Reply;

std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
WebAppHooks& webapp_hooks() {
  static WebAppHooks h;
  return h;
}
// A copy, so the lock is not held while a hook runs.
WebAppHooks hooks() {
  std::lock_guard lock(hooks_mutex());
  return webapp_hooks();
}

constexpr const char* kRefusedLoad = "kivo does not open this address in its browser";
constexpr const char* kOfflineLoad =
    "offline: this tab emulates no network (browser.emulate {offline: false}, or the Offline badge in its address bar)";
// Titles are shown in tab strips and lists; longer ones only cost memory.
constexpr std::size_t kMaxTitle = 300;
// How long a change kept back during a load waits when the load goes on.

// The invocation whose arguments are the object under the one key `args`, so the readers
// name its keys.
Result<Invocation> inner_args(const Invocation& call) {
  auto it = call.args.is_object() ? call.args.find("args") : call.args.end();
  if (!call.args.is_object() || it == call.args.end()) return fail(args::missing(call, "args"));
  if (auto repeat = args::repeat_in(call, "args")) return fail(std::move(*repeat));
  if (!it->is_object()) return fail(args::invalid(call.name, "args", args::invalid_type(*it, "struct")));
  Invocation sub;
  sub.name = call.name;
  sub.args = *it;
  sub.window = call.window;
  sub.app = call.app;
  return sub;
}

// The template a typed search goes to, from the two settings read for it: the user's engine,
// or "google" when none is chosen, the chosen one is unknown, or the user's own template is
// not a web address with "%s".
std::string search_template(const std::optional<std::string>& id, const std::optional<std::string>& custom) {
  const std::string fallback = guard::engine("google") ? guard::engine("google")->url : std::string();
  if (!id) return fallback;
  if (*id == "custom") {
    if (!custom || custom->find("%s") == std::string::npos) return fallback;
    auto sample = *custom;
    for (auto at = sample.find("%s"); at != std::string::npos; at = sample.find("%s", at + 1)) sample.replace(at, 2, "q");
    auto parsed = url::parse(sample);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return fallback;
    return *custom;
  }
  const guard::SearchEngine* engine = guard::engine(*id);
  return engine ? engine->url : fallback;
}

Result<std::string> resolve_typed(shell::App& app, const std::string& text) {
  // The engine, its template and the keywords are read afresh for every text, whatever it
  // turns out to be, so a settings change applies to the very next one.
  auto engine = settings_str(app, "browser", "searchEngine");
  auto custom = settings_str(app, "browser", "searchCustom");
  auto tmpl = search_template(engine, custom);
  if (auto expanded = guard::expand_keyword(text, search_keywords(app))) return *expanded;
  auto typed = guard::classify_input(text);
  if (auto* u = std::get_if<guard::Url>(&typed)) return u->url;
  if (auto* r = std::get_if<guard::Refused>(&typed)) return fail(r->message);
  return guard::search_url(tmpl, std::get<guard::Search>(typed).query);
}

void title_visit(shell::App& app, const std::string& id) {
  bool changed = false;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    auto it = in.tabs.find(id);
    if (it == in.tabs.end()) return;
    const auto& rec = it->second;
    if (rec.info.session.kind != model::SessionSpec::Kind::Profile) return;
    if (rec.title_url.empty() || rec.title_url != rec.info.url || in.browser_dir.empty()) return;
    auto title = std::string(text::first_chars(text::trim_unicode(rec.info.title), kMaxTitle));
    auto profile = rec.info.session.value;
    auto url = rec.title_url;
    auto& store = in.history.store(in.browser_dir / "history", profile, now_ms());
    auto entry = store.entries().find(url);
    if (title.empty() || entry == store.entries().end() || entry->second.title == title) return;
    entry->second.title = title;
    in.history.mark(profile);
    changed = true;
  }
  if (changed) save_history_soon(app);
}

// A page's dialog message as the tab record keeps it: the page decides its length.
constexpr std::size_t kMaxDialogMessage = 4000;

// Which load a failure ends: the one the engine started last, or one the view refused before
// the engine started it, which begins and ends there.
enum class Failed { EngineLoad, Refused };

// A load the engine began that ended without a page: the tab stops loading, keeps the reason
// and releases its waiters.
void fail_load(shell::App& app, const std::string& id, const std::string& message) {
  update_tab(app, id, [&](TabRec& rec) {
    auto load = rec.engine_load;
    rec.info.loading = false;
    rec.info.load_error = message;
    rec.load_failure = message;
    on_load_ended(state(app).inner(), rec, load);
    if (load >= rec.failed_load) {
      rec.failed_reason = message;
      rec.failed_load = load;
    }
  });
}

void end_failed_load(shell::App& app, const std::string& id, std::string text, Failed which);

// A tab emulating no network loads nothing over http or https, whatever case or leading spaces
// the address has; its own load (a reload, a typed address) ends with the reason. Other schemes
// ("data:", "about:") still load. A reload asks for the page the view shows; the engine may
// already name a typed address as the view's while it is being decided, so both count as the
// tab's own load, and its waiters must hear that it ended.
bool refused_offline(shell::App& app, const std::string& id, const std::string& uri) {
  auto info = tab_info(app, id);
  if (!info || !info->emulation || !info->emulation->offline) return false;
  auto start = uri.find_first_not_of(" \t\n\r\f\v");
  auto address = text::ascii_lower(start == std::string::npos ? std::string_view{} : std::string_view(uri).substr(start));
  if (!address.starts_with("http://") && !address.starts_with("https://")) return false;
  auto view = host::view_state(id);
  if (info->url == uri || (view && view->uri == uri)) end_failed_load(app, id, kOfflineLoad, Failed::Refused);
  return true;
}

host::Events tab_events(shell::App& app, const std::string& id, std::vector<std::string> own_origins) {
  host::Events ev;
  ev.load = [&app, id](bool finished, const std::string& uri) {
    // The record of a load that starts or ends goes to the pages now: a typed address's wait
    // ends when the page hears it, and the loop may hold other work ready before its turn.
    shell::ImmediateEvents now;
    auto view = host::view_state(id);
    // The frames numbered in the old document are gone with it. The frame registry's lock is
    // taken alone, before the browser state's.
    if (!finished) frames::forget_entries(id);
    bool failed = false;
    update_tab(app, id, [&](TabRec& rec) {
      auto& in = state(app).inner();  // the lock is held by update_tab
      // A failed load ends with the view back on what it showed before, or on nothing: the
      // tab keeps the address it could not open and why, and shows that failure rather than
      // the page before, until the next load starts. The failure itself has already ended
      // the load.
      bool failed_here = finished && rec.info.load_error && !rec.info.loading;
      // A cancelled or refused load (the page's own window.stop(), a navigation kivo turned
      // away) that leaves the view on a page names that page, which is live; any other failure
      // keeps the address it could not open.
      if (failed_here && rec.failure_cancelled && !uri.empty() && uri != "about:blank") failed_here = false;
      if (!finished) {
        rec.stopping = false;
        on_document_start(in, rec, uri, now_ms());
      } else if (!failed_here && !rec.stopping) on_load_ended(in, rec, rec.engine_load);
      rec.info.loading = !finished;
      failed = failed_here;
      if (failed_here) return;
      if (!uri.empty()) rec.info.url = uri;
      rec.info.can_go_back = view && view->back;
      rec.info.can_go_forward = view && view->forward;
      rec.info.crashed = false;
      rec.info.load_error.reset();
      // A passkey notice belongs to its origin: a load elsewhere ends it, and so does one whose
      // reported address says nothing of where it goes.
      if (rec.info.passkey) {
        auto parsed = url::parse(uri);
        auto origin = rec.info.passkey->value("origin", std::string());
        if (!parsed || parsed->origin() != origin) rec.info.passkey.reset();
      }
      // A finished load clears the type; the page's watcher reports its document's own type
      // right after this (it hears the same end, later).
      if (finished) {
        rec.info.waking = false;
        rec.info.content_type.reset();
      }
    });
    // A finished load is a visit when the history rules allow it; deciding reads the
    // settings file, which the main thread must not wait for. A failed load visited nothing:
    // the tab names an address it never showed, under the title of the page before.
    if (finished && !failed) runtime::spawn_blocking([&app, id, job = state(app).job()] { record_visit(app, id); });
  };
  ev.title = [&app, id](const std::string& title) {
    set_tab_title(app, id, title);
    // A title that comes after the visit was recorded names the history entry too; reading
    // the profile's history may touch the disk, which the main thread does not wait for.
    runtime::spawn_blocking([&app, id, job = state(app).job()] { title_visit(app, id); });
  };
  ev.icon = [&app, id](const std::string& icon) {
    update_tab(app, id, [&](TabRec& rec) {
      // The engine's picture, or none of its own any more: a page's own icon address stays.
      if (!icon.empty()) rec.info.favicon = icon;
      else if (rec.info.favicon && rec.info.favicon->starts_with("data:")) rec.info.favicon.reset();
    });
  };
  ev.failed = [&app, id](const std::string&, const std::string& message, bool cancelled) {
    // The engine's own "cancelled" of a stop the tab asked for: the stop ends the load.
    {
      auto& st = state(app);
      auto lock = st.lock();
      auto it = st.inner().tabs.find(id);
      if (it != st.inner().tabs.end() && it->second.stopping) return;
      if (it != st.inner().tabs.end()) it->second.failure_cancelled = cancelled;
    }
    fail_load(app, id, message);
  };
  ev.crashed = [&app, id] {
    diag::warn("browser: the web process of tab {} crashed", id);
    update_tab(app, id, [&](TabRec& rec) { on_page_crashed(state(app).inner(), rec); });
  };
  ev.message = [&app, id](const std::string& address, const std::string& body) {
    on_page_message(app, id, address, body);
  };
  ev.dialog_open = [&app, id](const std::string& kind, const std::string& message) {
    update_tab(app, id, [&](TabRec& rec) {
      rec.dialogs += 1;
      rec.engine_dialog = TabRec::EngineDialog{kind, std::string(text::first_chars(message, kMaxDialogMessage))};
      on_dialog_opened(state(app).inner(), id, kind);  // the lock is held by update_tab
    });
  };
  ev.dialog_closed = [&app, id] {
    update_tab(app, id, [](TabRec& rec) { rec.engine_dialog.reset(); });
  };
  ev.new_window = [&app, id](const std::string& uri, const host::WindowFeatures& features) {
    return route_tab_window_open(app, id, uri, features);
  };
  ev.permission = [&app, id](const std::string& kind) { return on_permission_request(app, id, kind); };
  // What keeps the tab awake while it lasts.
  ev.fullscreen = [&app, id](bool on) { update_tab(app, id, [&](TabRec& rec) { rec.fullscreen = on; }); };
  ev.inspector = [&app, id](bool open) { update_tab(app, id, [&](TabRec& rec) { rec.inspector_open = open; }); };
  ev.popups = [&app, id](std::size_t open) { update_tab(app, id, [&](TabRec& rec) { rec.popups = open; }); };
  ev.plain_window = [&app, id](const std::string& uri, bool front) { on_window_open(app, id, uri, front); };
  // A browser tab's pop-up may stay on the opener's own site; elsewhere it goes the way a
  // window the page asked for would.
  ev.popup_opener = [&app, id] {
    host::PopupOpener o;
    auto info = tab_info(app, id);
    o.agent_driven = info && info->agent.active;
    auto opener = url::parse(info ? info->url : "");
    std::string origin = opener && opener->scheme.starts_with("http") ? opener->origin() : "";
    o.in_scope = [origin](const std::string& uri) {
      auto u = url::parse(uri);
      return !origin.empty() && u && u->origin() == origin;
    };
    o.leave = [&app, id](const std::string& uri) { on_window_open(app, id, uri); };
    return o;
  };
  // A redirect to an address no tab loads fails the load that was sent there; a download or
  // a link handed to another application stops a load the same way and is no failure.
  ev.interrupted = [&app, id, origins = own_origins](const std::string& uri) {
    if (guard::allowed_navigation(uri, origins)) return;
    auto scheme = uri.substr(0, uri.find(':'));
    const auto& refused = external::refused_schemes();
    if (std::find(refused.begin(), refused.end(), text::ascii_lower(scheme)) == refused.end()) return;
    if (auto info = tab_info(app, id); info && info->loading) {
      // A refusal, not a page that could not be reached: a page the view still shows stays.
      update_tab(app, id, [](TabRec& rec) { rec.failure_cancelled = true; });
      fail_load(app, id, kRefusedLoad);
    }
  };
  ev.navigate = [&app, id, origins = std::move(own_origins)](const std::string& uri) {
    if (guard::allowed_navigation(uri, origins)) return !refused_offline(app, id, uri);
    // The tab's own load of a refused address ends with the reason, whatever happens to the
    // address next.
    auto info = tab_info(app, id);
    if (info && info->loading && info->url == uri) end_failed_load(app, id, kRefusedLoad, Failed::Refused);
    // A link to another application is asked about or launched, never loaded.
    if (external::on_blocked(app, id, uri)) return false;
    // The address leaves without a password, whatever else it carries.
    nlohmann::ordered_json blocked;
    blocked["tab"] = id;
    blocked["url"] = guard::without_password(uri).value_or(uri);
    blocked["tooLong"] = uri.size() > 8192;
    app.emit_ordered("browser:blocked", blocked);
    return false;
  };
  return ev;
}

// What a show or a counted hide notes on the tab, for the memory saver and the tab's record.
void note_visibility(TabRec& rec, bool visible, std::uint64_t now) {
  if (!visible && !rec.visible) return;  // a hide of a hidden tab changes nothing
  rec.visible = visible;
  rec.shown_at = now;
  if (visible) rec.hidden_since.reset();
  else rec.hidden_since = now;
}

}  // namespace

OpenRequest OpenRequest::make(std::string url, model::SessionSpec session, std::optional<std::string> window,
                              std::string opener) {
  OpenRequest r;
  r.url = std::move(url);
  r.session = std::move(session);
  r.window = window.value_or("");
  r.opened_by = std::move(opener);
  return r;
}

WebAppHooks webapp_hooks_now() { return hooks(); }

host::NewTab new_view_for(shell::App& app, const Inner& in, const TabRec& rec, std::optional<model::TabMode> mode) {
  std::string scope_json;
  if (rec.info.scope) rec.info.scope->write(scope_json);
  // A web app's page is no browser tab: its helper leaves the tab keys to the page.
  auto scripts = page_scripts(rec.nonce, scope_json, !mode.has_value(), rec.container.starts_with("clean:"));
  host::NewTab tab{rec.info.id,
                   rec.info.window,
                   rec.info.url,
                   rec.nonce,
                   rec.container_rec.value_or(model::Container{}),
                   tab_events(app, rec.info.id, in.own_origins),
                   {std::move(scripts.helper), std::move(scripts.frames), std::move(scripts.pageworld),
                    std::move(scripts.pwguard)}};
  with_mode(app, tab, std::move(mode));
  // A tab that emulates a user agent keeps it in a new view (one woken from sleep).
  if (rec.info.emulation) tab.user_agent = rec.info.emulation->ua_string();
  return tab;
}

std::optional<model::TabMode> tab_mode_of(shell::App& app, const model::SessionSpec& session) {
  if (session.kind != model::SessionSpec::Kind::App) return std::nullopt;
  auto hook = hooks().tab_mode;
  return hook ? hook(app, session) : std::nullopt;
}

void with_mode(shell::App& app, host::NewTab& tab, std::optional<model::TabMode> mode) {
  tab.tab_mode = std::move(mode);
  if (!tab.tab_mode) return;
  auto h = hooks();
  if (h.app_script) std::tie(tab.scripts.app, tab.scripts.apppage) = h.app_script(*tab.tab_mode, tab.nonce);
  if (!h.route_window_open) return;
  // The web-app runtime answers the tab's window requests; a window that turns out to be a
  // plain one loads in the tab itself.
  tab.events.new_window = [&app, id = tab.id, mode = *tab.tab_mode, route = h.route_window_open](
                              const std::string& uri, const host::WindowFeatures&) { return route(app, id, mode, uri); };
  // A web app keeps its links in its own tab too, whatever keys the click came with.
  tab.events.plain_window = [&app, id = tab.id](const std::string& uri, bool) {
    runtime::spawn_blocking([&app, id, uri, job = state(app).job()] { (void)navigate(app, id, uri); });
  };
  // The app's pop-ups are the app's windows: titled after it, kept on its scopes and sign-in
  // pages, and what leaves them goes out of the app as its other outside links do.
  tab.events.popup_opener = [&app, id = tab.id, mode = *tab.tab_mode, h] {
    host::PopupOpener o;
    o.name = mode.label;
    auto info = tab_info(app, id);
    o.agent_driven = info && info->agent.active;
    if (h.in_scopes) o.in_scope = [scopes = mode.scopes, in = h.in_scopes](const std::string& uri) { return in(uri, scopes); };
    if (h.open_external)
      o.leave = [&app, id, label = mode.label, out = h.open_external](const std::string& uri) { out(app, id, label, uri); };
    return o;
  };
}

void set_webapp_hooks(WebAppHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  webapp_hooks() = std::move(hooks);
}

namespace {
std::mutex& window_profile_mutex() {
  static std::mutex m;
  return m;
}
std::function<std::optional<std::string>(shell::App&, const std::string&)>& window_profile_hook() {
  static std::function<std::optional<std::string>(shell::App&, const std::string&)> f;
  return f;
}
}  // namespace

void set_window_profile(std::function<std::optional<std::string>(shell::App&, const std::string&)> of) {
  std::lock_guard lock(window_profile_mutex());
  window_profile_hook() = std::move(of);
}

namespace {
// A known open tab is handed back as it is, wherever it stands; one that sleeps is woken
// first unless the request itself wants it asleep.
Result<model::TabInfo> hand_back(shell::App& app, const OpenRequest& req, const model::TabInfo& open) {
  if (!open.asleep || req.asleep) return open;
  TRY_VOID(sleep::wake_tab(app, open.id));
  return tab_info(app, open.id).value_or(open);
}
}  // namespace

Result<model::TabInfo> open_tab(shell::App& app, const OpenRequest& req) {
  TRY_VOID(ensure_loaded(app));
  if (req.reuse_id)
    if (auto open = tab_info(app, *req.reuse_id)) return hand_back(app, req, *open);
  auto url = TRY(resolve_typed(app, req.url));
  auto now = now_ms();

  auto saved_id = req.restore_from ? req.restore_from : req.reuse_id;
  bool reads_saved = saved_id && req.session && req.session->kind != model::SessionSpec::Kind::Clean;
  // The open waits for the main thread once: an awake tab that names no window has it chosen
  // in the main thread's turn that makes its view; an asleep one makes no view, so that one
  // turn chooses its window.
  std::string window = req.window;
  if (window.empty() && req.asleep) {
    // At quit the main loop may be gone: the request then fails as any main-thread step does.
    window = TRY(host::on_main([&] { return default_window(app); })).value_or("");
    if (window.empty()) return fail("no kivo window");
  }
  // With no window to put the tab in, that is the open's failure, whatever else failed: a
  // step that fails before the window is chosen asks the main thread for it then, as the
  // open's one wait.
  auto fail_before_window = [&](const std::string& why) -> Result<model::TabInfo> {
    if (window.empty())
      if (auto chosen = host::on_main([&] { return default_window(app); }); chosen && !*chosen)
        return fail("no kivo window");
    return fail(why);
  };

  std::optional<tabstate::Meta> saved;
  if (reads_saved) {
    auto base = base_dir(app);
    if (!base) return fail_before_window(base.error());
    saved = tabstate::read_meta(*base / "tabstate", *saved_id);
  }
  // A duplicate starts with its source's session state, when there is one, and its
  // description.
  std::optional<std::string> history_copy;
  if (req.duplicate_of) {
    auto dup = duplicate_state(app, *req.duplicate_of);
    if (!dup) return fail_before_window(dup.error());
    saved = std::move(dup->meta);
    history_copy = std::move(dup->state);
  }

  // Asked before the browser's lock is taken: the web-app store and the workspaces take
  // their own locks, and those always come first.
  std::optional<model::SessionSpec> store;
  if (req.session) {
    store = *req.session;
    if (auto hook = hooks().store_session) store = hook(app, *req.session);
  }
  auto nonce = crypto::random_hex(16);
  std::optional<model::TabMode> mode;
  if (req.session) mode = tab_mode_of(app, *req.session);

  host::NewTab tab;
  model::TabInfo info;
  // The tab another open registered under the reused id since the look above (a wake of a
  // sleeping tab and a restore batch both asking for it, say): this request registers
  // nothing and hands that tab back, as it would have had it been there at the look.
  std::optional<model::TabInfo> taken;
  // Registers the tab in the given window; where no window was asked for, this runs on the
  // main thread together with the choice of the window and the view's creation, so the open
  // waits for the main thread once.
  auto register_tab = [&](const std::string& window) -> Status {
    std::optional<std::string> window_profile;
    if (!req.session) {
      std::function<std::optional<std::string>(shell::App&, const std::string&)> of;
      {
        std::lock_guard lock(window_profile_mutex());
        of = window_profile_hook();
      }
      if (of) window_profile = of(app, window);
    }
    {
      auto& st = state(app);
      auto lock = st.lock();
      auto& in = st.inner();
      if (req.reuse_id)
        if (auto it = in.tabs.find(*req.reuse_id); it != in.tabs.end()) {
          taken = it->second.info;
          return {};
        }
      model::SessionSpec session = req.session ? *req.session
                                               : model::SessionSpec::profile(model::profile_or_default(in.profiles, window_profile));
      model::SessionSpec data = store ? *store : session;
      if (data.kind == model::SessionSpec::Kind::Window && !in.window_runs.count(data.value))
        in.window_runs[data.value] = crypto::random_hex(4);
      in.clean_seq++;
      auto container = TRY(model::container_for(data, in.profiles, in.env(), in.window_runs, in.clean_seq));
      // The container lists follow the container: kept data is listed, a temporary container is
      // marked for deletion at the next start, a lasting one is no longer stale.
      auto& stores = in.profiles.stores;
      auto& stale = in.profiles.stale_containers;
      bool changed = false;
      if (!container.ephemeral && std::find(stores.begin(), stores.end(), container.key) == stores.end()) {
        stores.push_back(container.key);
        changed = true;
      }
      if (container.temporary && !container.ephemeral &&
          std::find(stale.begin(), stale.end(), container.key) == stale.end()) {
        stale.push_back(container.key);
        changed = true;
      }
      if (!container.temporary && std::find(stale.begin(), stale.end(), container.key) != stale.end()) {
        std::erase(stale, container.key);
        changed = true;
      }
      if (changed) save_profiles_of(in);

      std::string id;
      if (req.reuse_id && tabstate::valid_id(*req.reuse_id) && !in.tabs.count(*req.reuse_id)) {
        id = *req.reuse_id;
      } else {
        do id = "bt" + crypto::random_hex(7);
        while (in.tabs.count(id));
      }
      info.id = id;
      info.window = window;
      info.session = session;
      // The view loads the address as given; the record, its answer and its events keep it
      // without the password.
      info.url = guard::without_password(url).value_or(url);
      info.title = saved ? saved->title : "";
      if (saved) info.favicon = saved->favicon;
      info.loading = !req.asleep;
      info.opened_by = req.opened_by;
      info.scope = req.scope;
      info.chromeless = req.chromeless;
      info.asleep = req.asleep;
      auto rec = TabRec::make(info, nonce, container.key, now);
      rec.container_rec = container;
      // The first load of a tab the user or a link opened is the user's, and so is a download
      // it turns into: the address bar of a view without a tab opens one at the typed address.
      if (info.opened_by == "user" || info.opened_by == "link") rec.user_load_at = rec.user_load_mark = now;
      if (info.opened_by == "link" || req.user_activated) rec.user_nav_at = now;
      if (req.user_gesture) rec.user_load_mark = now;
      if (req.typed) rec.typed_at = now;
      if (req.asleep) rec.asleep_at = now;
      if (req.reuse_id || req.restore_from || req.duplicate_of) {
        // A tab taken up again, or a copy of one, shows a page whose visit is in the history
        // already: its first load is no new visit.
        rec.title_url = info.url;
        if (saved && saved->agent) {
          rec.agent_opened = true;
          rec.user_load_at = rec.user_load_mark = 0;
        }
      }
      in.tabs.insert_or_assign(id, std::move(rec));
      in.order.push_back(id);
      std::string scope_json;
      if (req.scope) req.scope->write(scope_json);
      auto scripts = page_scripts(nonce, scope_json, !mode.has_value(), container.key.starts_with("clean:"));
      tab = host::NewTab{id, window, url, nonce, container, tab_events(app, id, in.own_origins),
                         {std::move(scripts.helper), std::move(scripts.frames), std::move(scripts.pageworld),
                          std::move(scripts.pwguard)}};
    }
    with_mode(app, tab, std::move(mode));
    tab.session_state = std::move(history_copy);
    return {};
  };

  if (!window.empty()) TRY_VOID(register_tab(window));
  if (taken) return hand_back(app, req, *taken);
  if (req.asleep) {
    auto now_info = tab_info(app, info.id).value_or(info);
    emit_tab(app, now_info);
    return now_info;
  }
  bool registered = !window.empty();
  auto made = host::on_main([&]() -> Status {
    if (!registered) {
      auto chosen = default_window(app).value_or("");
      if (chosen.empty()) return fail("no kivo window");
      TRY_VOID(register_tab(chosen));
      if (taken) return {};
      registered = true;
    }
    return host::create(app, std::move(tab));
  });
  // Woken, when it sleeps, off the main thread: the wake waits for it.
  if (made && taken) return hand_back(app, req, *taken);
  auto id = info.id;
  if (!made) {
    if (registered) (void)forget_tab_as(app, id, {});
    return fail(made.error());
  }
  // The record as it was opened is both the announcement and the answer; what the view has
  // reported since follows in announcements of its own.
  emit_tab(app, info);
  return info;
}

namespace {

// A move and a media change each fall into a look at the record, a step of the view that
// only the main thread may take, and the record's update: the commands run the first and the
// last on the task pool and hand the view's step alone to the main thread, which nobody waits
// for; the operations below run the three in a row for callers that wait.

// The record of a tab that moves without a view: a sleeping tab's record alone moves, to
// whatever window it is given (true); false for a tab whose view must move.
bool move_record_only(shell::App& app, const std::string& id, const std::string& window) {
  auto info = tab_info(app, id);
  if (!info || !info->asleep) return false;
  // Published once, also when the tab was there already.
  publish_tab(app, id, [&](TabRec& rec) { rec.info.window = window; });
  return true;
}

// The view's part of a move, on the main thread.
Status move_view(shell::App& app, const std::string& id, const std::string& window) {
  TRY_VOID(host::reparent(app, id, window));
  // The moved view stays hidden there until the interface shows it.
  return host::show_clipped(app, id, window, std::nullopt, std::nullopt, false, false);
}

// The record of a tab whose view has moved.
void moved(shell::App& app, const std::string& id, const std::string& window) {
  publish_tab(app, id, [&](TabRec& rec) { rec.info.window = window; });
  window_keys::push_tab(app, id);
}

struct MediaChange {
  std::string id;
  std::optional<bool> audio, camera, microphone;
};

// The checks of a media change, in their order, on the tab's record; the record when they pass.
Result<model::TabInfo> media_checks(shell::App& app, const MediaChange& m) {
  auto info = tab_info(app, m.id);
  if (!info) return fail("no tab " + m.id + " — list them with browser.tabs");
  if (!m.audio && !m.camera && !m.microphone) return fail("pass audio, camera or microphone (true: mute, false: unmute)");
  if (m.camera && (info->asleep || !info->camera)) return fail("the page does not use the camera now — nothing to mute");
  if (m.microphone && (info->asleep || !info->microphone))
    return fail("the page does not use the microphone now — nothing to mute");
  return *info;
}

// The record's part of a media change, once the view (when the tab has one) took it: the
// record as read again.
Result<model::TabInfo> media_record(shell::App& app, const MediaChange& m) {
  // Published also when it was so already: whoever asked sees the record the answer gives.
  publish_tab(app, m.id, [&](TabRec& rec) {
    if (m.audio) rec.info.muted = *m.audio;
    if (m.camera) rec.info.camera = *m.camera ? "muted" : "on";
    if (m.microphone) rec.info.microphone = *m.microphone ? "muted" : "on";
  });
  auto now = tab_info(app, m.id);
  if (!now) return fail("no tab " + m.id);
  return *now;
}

// A command answered by the task pool after a step of the main thread that no thread waits
// for. When the main loop has ended and drops the step, the call is answered "main thread
// dropped the request".
class AfterMain {
 public:
  explicit AfterMain(const shell::Invocation& call) {
    call_.name = call.name;
    call_.window = call.window;
    call_.app = call.app;
    call_.responder = call.responder;
    call_.hold = call.hold;
  }
  ~AfterMain() {
    if (!answered_ && call_.responder) call_.responder->reject(shell::kMainDropped);
  }
  AfterMain(const AfterMain&) = delete;
  AfterMain& operator=(const AfterMain&) = delete;
  shell::App& app() { return *call_.app; }
  void give(Result<Reply> outcome) {
    answered_ = true;
    shell::answer(call_, std::move(outcome));
  }

 private:
  shell::Invocation call_;
  bool answered_ = false;
};

// Runs `view` on the main thread, then `then` with its outcome as a task of the pool. Once the
// main loop has ended the step cannot even be queued, and the call says so with the reason,
// rather than as a request the main thread took and dropped.
void view_then(std::shared_ptr<AfterMain> run, std::function<Status(shell::App&)> view,
               std::function<void(std::shared_ptr<AfterMain>, Status)> then) {
  auto kept = run;
  bool posted = shell::post([run = std::move(run), view = std::move(view), then = std::move(then)]() mutable {
    auto viewed = view(run->app());
    runtime::spawn([run = std::move(run), viewed = std::move(viewed), then = std::move(then)]() mutable {
      then(std::move(run), std::move(viewed));
    });
  });
  if (!posted) kept->give(fail("main thread unavailable: " + std::string(shell::kMainLoopEnded)));
}

// Moves the tabs from `next` on, each before the next; the first failure is the answer.
void move_from(std::shared_ptr<AfterMain> run, std::shared_ptr<const std::vector<std::string>> ids, std::size_t next,
               std::string window) {
  for (; next < ids->size(); ++next) {
    const auto& id = (*ids)[next];
    if (move_record_only(run->app(), id, window)) continue;
    view_then(std::move(run), [id, window](shell::App& app) { return move_view(app, id, window); },
              [ids, next, id, window](std::shared_ptr<AfterMain> run, Status viewed) {
                if (!viewed) return run->give(fail(viewed.error()));
                moved(run->app(), id, window);
                move_from(std::move(run), ids, next + 1, window);
              });
    return;
  }
  run->give(nlohmann::json(nullptr));
}

}  // namespace

Status move_tab(shell::App& app, const std::string& id, const std::string& window) {
  if (move_record_only(app, id, window)) return {};
  TRY_VOID(host::on_main([&] { return move_view(app, id, window); }));
  moved(app, id, window);
  return {};
}

namespace {

// How long a navigation waits for a new view's own first load to start.
constexpr auto kFirstLoadWait = std::chrono::seconds(5);

// A new view's first load waits for the engine to start the view's web process. A second load
// given to the view in that time can be lost by the engine together with the first: the view
// starts one load, never asks for the page and never ends it, and the tab stays loading. A
// navigation of such a tab first waits, on its own thread and a few seconds at most, for the
// first load to start; the new load then replaces it as any navigation during a load does.
void wait_first_load(shell::App& app, const std::string& id) {
  if (shell::on_main_thread()) return;  // the start is told on this thread: nothing to wait for here
  auto until = std::chrono::steady_clock::now() + kFirstLoadWait;
  for (;;) {
    {
      auto& st = state(app);
      auto lock = st.lock();
      auto it = st.inner().tabs.find(id);
      if (it == st.inner().tabs.end()) return;
      const auto& rec = it->second;
      if (rec.load_started_at != 0 || rec.loads_ended != 0 || !rec.info.loading || rec.info.asleep || rec.info.crashed)
        return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Result<std::string> navigate(shell::App& app, const std::string& id, const std::string& text) {
  auto url = TRY(resolve_typed(app, text));
  auto info = tab_info(app, id);
  if (!info) return fail("no tab " + id);
  // A sleeping tab has no view to load into: it wakes first, whoever sends it somewhere.
  if (info->asleep) TRY_VOID(sleep::wake_tab(app, id));
  wait_first_load(app, id);
  // The failure the tab shows stays until the engine starts the new load (or a refusal of it
  // says what the tab shows then): the interface draws no failure while the tab loads.
  update_tab(app, id, [&](TabRec& rec) {
    rec.shown_before_load = TabRec::Shown{rec.info.url, rec.info.load_error};
    rec.info.url = guard::without_password(url).value_or(url);
    rec.info.loading = true;
    // Who sent the tab here is not known at this level: the user's own loads are marked by
    // the command that takes them, never by an agent's, a link's or a web app's navigation.
  });
  // A load the view refuses ends here: the tab keeps the new address but no longer loads.
  auto started = host::on_main([&] {
    // With the trace on, the moment the engine is asked to load: the typed-address benchmark
    // lines it up with the engine's own load events.
    startup::note("browser load called");
    return host::load_uri(id, url);
  });
  if (!started) {
    update_tab(app, id, [](TabRec& rec) { rec.info.loading = false; });
    return fail(started.error());
  }
  return url;
}

namespace {

Result<Reply> browser_tab_open(const Invocation& call) {
  auto sub = TRY(inner_args(call));
  // The argument object is one record: whatever is wrong inside it is an error of `args`,
  // in the reader's words.
  const auto& a = sub.args;
  auto wrong = [&](std::string reason) { return fail(args::invalid(call.name, "args", reason)); };
  auto text = [&](const char* key) -> Result<std::optional<std::string>> {
    auto it = a.find(key);
    if (it == a.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return wrong(args::invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
  };
  OpenRequest req;
  if (!a.contains("url")) return wrong("missing field `url`");
  if (!a["url"].is_string()) return wrong(args::invalid_type(a["url"], "a string"));
  req.url = a["url"].get<std::string>();
  if (auto it = a.find("session"); it != a.end() && !it->is_null()) {
    auto spec = model::SessionSpec::read(*it);
    if (!spec) return wrong(spec.error());
    req.session = std::move(*spec);
  }
  if (auto it = a.find("scope"); it != a.end() && !it->is_null()) {
    auto scope = model::read_scope(*it);
    if (!scope) return wrong(scope.error());
    req.scope = std::move(*scope);
  }
  if (auto it = a.find("chromeless"); it != a.end() && !it->is_null()) {
    if (!it->is_boolean()) return wrong(args::invalid_type(*it, "a boolean"));
    req.chromeless = it->get<bool>();
  }
  // The address bar of a view without a tab marks its open as typed. The mark is no key of the
  // command's own: a value that is not a boolean is passed over like any other unknown key.
  if (auto it = a.find("typed"); it != a.end() && it->is_boolean()) req.typed = it->get<bool>();
  req.reuse_id = TRY(text("reuseId"));
  req.restore_from = TRY(text("restoreFrom"));
  req.duplicate_of = TRY(text("duplicateOf"));
  req.opened_by = TRY(text("openedBy")).value_or("user");
  req.window = call.window;
  auto& app = *call.app;
  auto info = TRY(open_tab(app, req));
  // A closed tab reopened under a new id leaves the list of closed tabs.
  if (req.restore_from && *req.restore_from != info.id && !tab_info(app, *req.restore_from)) {
    if (auto base = base_dir(app)) {
      runtime::spawn_blocking([dir = *base / "tabstate", from = *req.restore_from, job = state(app).job()] {
        auto meta = tabstate::read_meta(dir, from);
        if (meta && meta->closed_at) tabstate::remove(dir, from);
      });
    }
  }
  return shell::JsonText{info.text()};
}

Result<std::optional<host::Rect>> read_rect(const Invocation& call, const nlohmann::json& v, std::string_view key) {
  if (v.is_null()) return std::optional<host::Rect>{};
  if (!v.is_array() || v.size() != 4)
    return fail(args::invalid(call.name, key, "invalid length " + std::to_string(v.is_array() ? v.size() : 0) +
                                                  ", expected an array of 4 numbers"));
  for (const auto& n : v)
    if (!n.is_number()) return fail(args::invalid(call.name, key, args::invalid_type(n, "f64")));
  return std::optional<host::Rect>(host::Rect{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()});
}

// Rectangles the interface measures for other systems' page surfaces, each of `N` figures:
// read (a wrong shape is refused) and carried with the show; none when absent or null.
template <std::size_t N>
Result<std::optional<std::vector<std::array<double, N>>>> read_rect_list(const Invocation& call, const nlohmann::json& v,
                                                                         std::string_view key) {
  using List = std::vector<std::array<double, N>>;
  if (v.is_null()) return std::optional<List>{};
  if (!v.is_array()) return fail(args::invalid(call.name, key, args::invalid_type(v, "a sequence")));
  List out;
  out.reserve(v.size());
  for (const auto& r : v) {
    if (!r.is_array() || r.size() != N)
      return fail(args::invalid(call.name, key,
                                fmt::format("invalid length {}, expected an array of {} numbers", r.is_array() ? r.size() : 0, N)));
    std::array<double, N> figures{};
    for (std::size_t i = 0; i < N; ++i) {
      if (!r[i].is_number()) return fail(args::invalid(call.name, key, args::invalid_type(r[i], "f64")));
      figures[i] = r[i].get<double>();
    }
    out.push_back(figures);
  }
  return std::optional<List>(std::move(out));
}

// The show arguments may come as their values in order instead of an object; the first six
// are required.
Result<Invocation> show_args(const Invocation& call) {
  auto it = call.args.is_object() ? call.args.find("args") : call.args.end();
  if (it == call.args.end() || !it->is_array()) return inner_args(call);
  if (auto repeat = args::repeat_in(call, "args")) return fail(std::move(*repeat));
  static constexpr const char* kOrder[] = {"id", "x", "y", "w", "h", "visible", "focus", "clip", "pass", "holes", "reason"};
  if (it->size() < 6 || it->size() > std::size(kOrder))
    return fail(args::invalid(call.name, "args",
                              fmt::format("invalid length {}, expected struct ShowArgs with 6 to 11 elements", it->size())));
  auto named = nlohmann::json::object();
  for (std::size_t i = 0; i < it->size(); ++i) named[kOrder[i]] = (*it)[i];
  Invocation sub;
  sub.name = call.name;
  sub.args = std::move(named);
  sub.window = call.window;
  sub.app = call.app;
  return sub;
}

Result<Reply> browser_tab_show(const Invocation& call) {
  auto sub = TRY(show_args(call));
  // The show arguments are one record: whatever is wrong inside it is an error of `args`, in
  // the reader's words.
  const auto& a = sub.args;
  auto wrong = [&](std::string reason) { return fail(args::invalid(call.name, "args", reason)); };
  auto value = [&](const char* key) {
    auto it = a.find(key);
    return it == a.end() ? nlohmann::json() : *it;
  };
  // A wrong value is reported before a missing field, as the reader meets the values first.
  auto text = [&](const char* key, bool nullable) -> Result<std::optional<std::string>> {
    auto it = a.find(key);
    if (it == a.end() || (nullable && it->is_null())) return std::optional<std::string>{};
    if (!it->is_string()) return wrong(args::invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
  };
  // Neither `visible` nor `focus` may be null.
  auto flag = [&](const char* key) -> Result<std::optional<bool>> {
    auto it = a.find(key);
    if (it == a.end()) return std::optional<bool>{};
    if (!it->is_boolean()) return wrong(args::invalid_type(*it, "a boolean"));
    return std::optional<bool>(it->get<bool>());
  };
  auto number = [&](const char* key) -> Result<std::optional<double>> {
    auto it = a.find(key);
    if (it == a.end() || it->is_null()) return std::optional<double>{};
    if (!it->is_number()) return wrong(args::invalid_type(*it, "f64"));
    return std::optional<double>(it->get<double>());
  };
  auto given_id = TRY(text("id", false));
  auto x = TRY(number("x"));
  auto y = TRY(number("y"));
  auto w = TRY(number("w"));
  auto h = TRY(number("h"));
  auto given_visible = TRY(flag("visible"));
  auto focus = TRY(flag("focus")).value_or(false);
  auto clip = TRY(read_rect(call, value("clip"), "args"));
  auto pass = TRY(read_rect_list<4>(call, value("pass"), "args"));
  auto holes = TRY(read_rect_list<5>(call, value("holes"), "args")).value_or(std::vector<Hole>{});
  auto reason = TRY(text("reason", true));
  if (!given_id) return wrong("missing field `id`");
  if (!given_visible) return wrong("missing field `visible`");
  const std::string id = *given_id;
  const bool visible = *given_visible;
  std::optional<host::Rect> bounds;
  if (x && y && w && h) bounds = host::Rect{*x, *y, *w, *h};
  auto& app = *call.app;
  auto info = tab_info(app, id);
  // Hiding a tab that is no longer open has nothing to do; showing one is an error.
  if (!info) {
    if (!visible) return nlohmann::json(nullptr);
    return fail("no tab " + id);
  }
  auto window = call.window;
  // A web app's tab living in another window is never pulled into this one by a show.
  if (visible && info->window != window && info->session.kind == model::SessionSpec::Kind::App)
    return nlohmann::json(nullptr);
  // A page covered by the interface is still on screen in all but pixels: not a hide.
  bool counted = visible || reason.value_or("") != "covered";
  // A sleeping tab keeps the request and wakes when it is to be seen.
  auto quad = [](const std::optional<host::Rect>& r) -> std::optional<std::array<double, 4>> {
    if (!r) return std::nullopt;
    return std::array<double, 4>{r->x, r->y, r->width, r->height};
  };
  PendingShow request{window, quad(bounds), quad(clip), visible, focus, holes, pass};
  if (sleep::show_while_asleep(app, id, request, !visible && counted)) return nlohmann::json(nullptr);
  // The view's step is the main thread's, which nobody waits for; the record follows it here.
  view_then(std::make_shared<AfterMain>(call),
            [id, bounds, clip, request = std::move(request)](shell::App& app) {
              return host::show_clipped(app, id, request.window, bounds, clip, request.holes, request.visible,
                                        request.focus, request.pass);
            },
            [id, window, visible, focus, counted](std::shared_ptr<AfterMain> run, Status placed) {
              if (!placed) return run->give(fail(placed.error()));
              auto& app = run->app();
              // A show from another window has moved the view into the calling one: the record follows it.
              std::optional<model::TabInfo> moved;
              {
                auto& st = state(app);
                auto lock = st.lock();
                auto it = st.inner().tabs.find(id);
                if (it != st.inner().tabs.end() && counted) note_visibility(it->second, visible, now_ms());
                // The tab the user looks at: an agent naming no tab works there when its own is gone.
                if (visible && focus && it != st.inner().tabs.end()) st.inner().shown_tab = id;
                if (visible && it != st.inner().tabs.end() && it->second.info.window != window) {
                  it->second.info.window = window;
                  moved = it->second.info;
                }
              }
              // Its page now answers to this window's keys, and the interfaces learn where it is.
              if (moved) {
                window_keys::push_tab(app, id);
                emit_tab(app, *moved);
              }
              // A real hide saves the tab's state later, when it stays hidden.
              if (!visible && counted) save_soon(app, id);
              run->give(nlohmann::json(nullptr));
            });
  return shell::Deferred{};
}

Result<Reply> browser_pages_set_hidden(const Invocation& call) {
  auto ids = TRY(args::required<std::vector<std::string>>(call, "ids"));
  auto hidden = TRY(args::required<bool>(call, "hidden"));
  auto window = call.window;
  auto list = std::make_shared<const std::vector<std::string>>(std::move(ids));
  // The views are the main thread's, which nobody waits for; the records follow here.
  view_then(std::make_shared<AfterMain>(call),
            [list, window, hidden](shell::App& app) -> Status {
              host::set_hidden(app, *list, window, hidden);
              return {};
            },
            [list, window, hidden](std::shared_ptr<AfterMain> run, Status) {
              auto& app = run->app();
              {
                auto& st = state(app);
                auto lock = st.lock();
                auto now = now_ms();
                for (const auto& id : *list)
                  if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end() && it->second.info.window == window)
                    note_visibility(it->second, !hidden, now);
              }
              if (hidden)
                for (const auto& id : *list) save_soon(app, id);
              run->give(nlohmann::json(nullptr));
            });
  return shell::Deferred{};
}

}  // namespace

Result<std::string> resolve_input(shell::App& app, const std::string& text) { return resolve_typed(app, text); }

namespace {

// A load that ended without a page, told a moment later: by then the view shows what it
// shows after the failure, and a page it still shows wins over the failure's text.
void end_failed_load(shell::App& app, const std::string& id, std::string text, Failed which) {
  runtime::spawn_blocking([&app, id, text = std::move(text), which, job = state(app).job()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    auto view = host::on_main([&]() -> Result<host::ViewState> { return host::view_state(id); });
    // A view that cannot be asked ends nothing: its waiters' own limits end their waits.
    // The stop it may have ended is over all the same; nothing the tab shows changed, so
    // no tab record goes out.
    if (!view) {
      auto& st = state(app);
      auto lock = st.lock();
      if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end()) it->second.stopping = false;
      return;
    }
    const auto& shown = view->uri;
    bool page = !shown.empty() && shown != "about:blank";
    std::optional<std::string> show;
    if (!page && text != kLoadStopped) show = text;
    auto& st = state(app);
    std::optional<model::TabInfo> copy;
    {
      auto lock = st.lock();
      if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end()) {
        auto& info = it->second.info;
        info.loading = false;
        if (!show && !shown.empty()) {
          info.url = shown;
          info.load_error.reset();
        } else {
          info.load_error = show;
        }
        if (auto clean = guard::without_password(info.url)) info.url = *clean;
        copy = info;
      }
    }
    if (copy) emit_tab(app, *copy);
    auto lock = st.lock();
    auto& in = st.inner();
    if (auto it = in.tabs.find(id); it != in.tabs.end()) {
      auto& rec = it->second;
      rec.stopping = false;
      rec.load_failure = text;
      if (which == Failed::Refused) {
        // A load refused before the engine began it is numbered here, where it begins and
        // ends: whoever took a mark before the navigation learns that it failed, and why.
        auto load = ++rec.loads_begun;
        on_load_ended(in, rec, load);
        rec.failed_reason = text;
        rec.failed_load = load;
        release_load_waiters(in, id);
      } else {
        on_load_ended(in, rec);
      }
    } else {
      // A tab that has gone still lets go of whoever waited on it.
      release_load_waiters(in, id);
    }
  });
}

}  // namespace

void on_load_failed(shell::App& app, const std::string& id, std::string text) {
  end_failed_load(app, id, std::move(text), Failed::EngineLoad);
}

void note_user_load(shell::App& app, const std::string& id) {
  auto& st = state(app);
  auto lock = st.lock();
  if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end()) it->second.user_load_at = it->second.user_load_mark = now_ms();
}

Status stop_load(shell::App& app, const std::string& id) {
  {
    // The engine's own report that the running load was cancelled is this stop's to tell.
    auto& st = state(app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end() && it->second.info.loading)
      it->second.stopping = true;
  }
  auto stopped = host::on_main([&] { return host::go(id, "stop"); });
  if (!stopped) {
    update_tab(app, id, [](TabRec& rec) { rec.stopping = false; });
    return stopped;
  }
  // Every stop the page took ends the tab's load, and whoever waited on one hears it: the
  // record may not know yet of a load the view has started.
  on_load_failed(app, id, kLoadStopped);
  return {};
}

void set_tab_title(shell::App& app, const std::string& id, std::string_view title) {
  update_tab(app, id, [&](TabRec& rec) {
    // The engine empties the title of a page whose process died: that is no title of the
    // page, and the crash panel names the page by the title it had.
    if (title.empty() && rec.info.crashed) return;
    if (title.empty() && !rec.info.title.empty()) rec.title_emptied = rec.info.title;
    rec.info.title = std::string(text::first_chars(title, kMaxTitle));
  });
}

void update_tab(shell::App& app, const std::string& id, const std::function<void(TabRec&)>& change) {
  std::optional<model::TabInfo> copy;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(id);
    if (it == st.inner().tabs.end()) return;
    change(it->second);
    if (auto clean = guard::without_password(it->second.info.url)) it->second.info.url = *clean;
    copy = it->second.info;
  }
  emit_tab(app, *copy);
}

void publish_tab(shell::App& app, const std::string& id, const std::function<void(TabRec&)>& change) {
  std::optional<model::TabInfo> copy;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(id);
    if (it == st.inner().tabs.end()) return;
    change(it->second);
    if (auto clean = guard::without_password(it->second.info.url)) it->second.info.url = *clean;
    copy = it->second.info;
  }
  emit_tab(app, *copy);
}

std::optional<TabRec> forget_tab_as(shell::App& app, const std::string& id, const tabstate::Closing& closing) {
  std::optional<TabRec> taken;
  std::vector<downloads::DownloadItem> canceled;
  std::filesystem::path dir;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    std::erase(in.order, id);
    if (in.page_focus == id) in.page_focus.reset();
    if (in.agent_tab == id) in.agent_tab.reset();
    // Calls waiting on the tab fail now rather than at their time limit.
    answer_pending(in, id, [](const PendingCall&) -> Result<std::string> { return fail(kTabClosed); });
    in.load_waiters.erase(id);  // their waits end as the signals go
    // The tab's staged downloads nobody kept go with it: a finished one's file at once, one
    // still running leaves its file to its own end.
    for (auto& [download, next] : in.staged.discard_tab(id)) {
      if (auto* d = std::get_if<downloads::Delete>(&next)) downloads::delete_staged(d->path);
      if (auto* row = in.downloads.find(download)) {
        row->state = "canceled";
        canceled.push_back(*row);
      }
    }
    in.perm_hints.erase(id);
    if (auto it = in.tabs.find(id); it != in.tabs.end()) {
      taken = std::move(it->second);
      in.tabs.erase(it);
    }
    dir = in.browser_dir / "tabstate";
  }
  if (taken && taken->info.session.kind != model::SessionSpec::Kind::Clean && !dir.empty()) {
    auto now = now_ms();
    bool agent = taken->agents_tab();
    // The closing record says where the tab stood as whoever closed it saw it; whether it was
    // pinned is the tab's own mark, which an agent's close without a place does not carry.
    auto closed = closing;
    closed.pinned = taken->info.pinned;
    runtime::spawn_blocking([dir, id, now, agent, closed, job = state(app).job()] {
      auto meta = tabstate::read_meta(dir, id);
      if (!meta) return;
      meta->closed_at = now;
      meta->agent = agent;
      meta->closing = closed;
      (void)tabstate::write(dir, *meta, std::nullopt, std::nullopt);
    });
  }
  for (const auto& row : canceled) app.emit_text("browser:download-item", row.text());
  return taken;
}

bool window_run_ended(const Inner& in, std::string_view key) {
  auto first = key.find(':');
  if (first == std::string_view::npos) return false;
  auto second = key.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  if (key.substr(0, first) != "window") return false;
  auto label = std::string(key.substr(first + 1, second - first - 1));
  auto run = key.substr(second + 1);
  auto it = in.window_runs.find(label);
  return it == in.window_runs.end() || it->second != run;
}

Status close_tab_as(shell::App& app, const std::string& id, const tabstate::Closing& closing) {
  bool save = false;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(id);
    // A tab going to sleep is saved by its sleep.
    save = it != st.inner().tabs.end() && !it->second.info.asleep && !it->second.discarding &&
           it->second.info.session.kind != model::SessionSpec::Kind::Clean;
  }
  if (save) save_state_blocking(app, id);
  auto rec = forget_tab_as(app, id, closing.sanitized());
  if (!rec) return fail("no tab " + id);
  TRY_VOID(host::on_main([&] {
    host::close_popups_of(id);
    host::close_view(id);
  }));
  // The container goes with its last tab: its data too when it belonged to a window's guest
  // run that is over, else only its web context.
  bool used = false, ended = false;
  {
    auto& st = state(app);
    auto lock = st.lock();
    for (const auto& [other, r] : st.inner().tabs)
      if (r.container == rec->container) used = true;
    ended = window_run_ended(st.inner(), rec->container);
  }
  if (!used && ended) retire_container(app, rec->container);
  else if (!used) (void)host::on_main([&] { webkit::drop_context(rec->container); });
  app.emit("browser:tab-closed", nlohmann::json{{"id", id}});
  return {};
}

Status close_tab(shell::App& app, const std::string& id) { return close_tab_as(app, id, {}); }

namespace {

Result<Reply> browser_tab_close(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto place = TRY(args::optional<nlohmann::json>(call, "place"));
  tabstate::Closing closing;
  if (place && !place->is_null()) {
    if (place->is_array()) {
      // The array form lists the fields in their order; missing trailing ones take defaults.
      static const char* keys[] = {"pinned", "view", "index", "group", "closedBy"};
      if (place->size() > 5)
        return fail(args::invalid(call.name, "place", "invalid length " + std::to_string(place->size()) +
                                                           ", expected struct Closing with 5 elements"));
      nlohmann::json o = nlohmann::json::object();
      for (std::size_t i = 0; i < place->size(); i++) o[keys[i]] = (*place)[i];
      *place = o;
    }
    auto read = tabstate::Closing::read(*place);
    if (!read) return fail(args::invalid(call.name, "place", read.error()));
    closing = *read;
  }
  // The interface's close is the user's, whatever the placement says.
  closing.closed_by = "user";
  // A group is one of that view's groups: a placement whose view is not kept keeps no group.
  if (!closing.sanitized().view) closing.group.reset();
  TRY_VOID(close_tab_as(*call.app, id, closing));
  return nlohmann::json(nullptr);
}

// Mutes or unmutes the page's sound, camera and microphone; the engine silences them too.
Result<Reply> browser_tab_mute(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto audio = TRY(args::optional<bool>(call, "audio"));
  auto camera = TRY(args::optional<bool>(call, "camera"));
  auto microphone = TRY(args::optional<bool>(call, "microphone"));
  MediaChange m{id, audio, camera, microphone};
  auto info = TRY(media_checks(*call.app, m));
  // A sleeping tab has no view: its record alone changes.
  if (info.asleep) return shell::JsonText{TRY(media_record(*call.app, m)).text()};
  view_then(std::make_shared<AfterMain>(call),
            [m](shell::App&) { return host::set_media(m.id, m.audio, m.camera, m.microphone); },
            [m](std::shared_ptr<AfterMain> run, Status viewed) {
              if (!viewed) return run->give(fail(viewed.error()));
              auto now = media_record(run->app(), m);
              if (!now) return run->give(fail(now.error()));
              run->give(shell::JsonText{now->text()});
            });
  return shell::Deferred{};
}

// Gives tabs to a window: a sleeping tab's record moves; a live view cannot change windows on
// Linux, so its move is refused, also into the window it is in, and the tab stays where it was.
Result<Reply> browser_tabs_move(const Invocation& call) {
  auto ids = TRY(args::required<std::vector<std::string>>(call, "ids"));
  auto window = TRY(args::required<std::string>(call, "window"));
  move_from(std::make_shared<AfterMain>(call), std::make_shared<const std::vector<std::string>>(std::move(ids)), 0,
            window);
  return shell::Deferred{};
}

Result<Reply> browser_console(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto clear = TRY(args::optional<bool>(call, "clear")).value_or(false);
  std::deque<ConsoleLine> lines;
  {
    auto& st = state(*call.app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(id);
    if (it == st.inner().tabs.end()) return fail("no tab " + id);
    lines = it->second.console;
    if (clear) it->second.console.clear();
  }
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); i++) {
    if (i) out.push_back(',');
    lines[i].write(out);
  }
  out.push_back(']');
  return shell::JsonText{std::move(out)};
}

// Clears a session's cookies and site data and reloads its open tabs; answers how many.
Result<Reply> browser_clear(const Invocation& call) {
  auto session = TRY(session_arg(call));
  auto reloaded = TRY(clear_session(*call.app, session));
  return nlohmann::json(reloaded);
}

// Gives the keyboard back to the calling window's interface; answers without waiting.
Result<Reply> browser_focus_chrome(const Invocation& call) {
  shell::post([app = call.app, window = call.window] { host::focus_interface(*app, window); });
  return nlohmann::json(nullptr);
}

}  // namespace

Result<model::TabInfo> set_tab_media(shell::App& app, const std::string& id, std::optional<bool> audio,
                                     std::optional<bool> camera, std::optional<bool> microphone) {
  MediaChange m{id, audio, camera, microphone};
  auto info = TRY(media_checks(app, m));
  if (!info.asleep) TRY_VOID(host::on_main([&] { return host::set_media(id, audio, camera, microphone); }));
  return media_record(app, m);
}

void tab_commands(shell::CommandTable& t) {
  t.insert({"browser_tab_open", {browser_tab_open, shell::Place::Blocking}});
  t.insert({"browser_tab_close", {browser_tab_close, shell::Place::Blocking}});
  // Showing, hiding, muting and moving are tasks that hand their view steps alone to the main
  // thread; the console copies its lines under the lock and touches no view; the keyboard's
  // return to the interface is posted and not waited for. Clearing a session stays on the
  // blocking pool: it waits for the engine to clear the data and writes the permissions.
  t.insert({"browser_tab_show", {browser_tab_show, shell::Place::Task}});
  t.insert({"browser_pages_set_hidden", {browser_pages_set_hidden, shell::Place::Task}});
  t.insert({"browser_tab_mute", {browser_tab_mute, shell::Place::Task}});
  t.insert({"browser_tabs_move", {browser_tabs_move, shell::Place::Task}});
  t.insert({"browser_console", {browser_console, shell::Place::Task}});
  t.insert({"browser_clear", {browser_clear, shell::Place::Blocking}});
  t.insert({"browser_focus_chrome", {browser_focus_chrome, shell::Place::Task}});
}

}  // namespace kivo::browser
