#include "browser/sleep.hpp"

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "browser/guard/guard.hpp"
#include "browser/pages.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/probe.hpp"
#include "browser/webkit/views.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser {

protect::Signals protect_signals(const Inner& in, const TabRec& rec, std::uint64_t now, const AwakePrefs& prefs) {
  protect::Signals s;
  const auto& info = rec.info;
  s.now = now;
  s.shown_at = rec.shown_at;
  s.user_load_at = rec.user_load_at;
  s.audio_at = rec.audio_at;
  s.agent_used_at = rec.agent_used_at;
  s.returns = protect::returns_within(rec.recent_wakes, now);
  s.visible = rec.visible;
  s.playing_audio = rec.probe.audio;
  s.capturing = rec.probe.camera != 0 || rec.probe.microphone != 0 || rec.probe.display;
  s.fullscreen = rec.fullscreen;
  s.inspector_open = rec.inspector_open;
  s.signin_popup = rec.popups > 0;
  s.unsent = rec.edits || !rec.frame_edits.empty();
  s.post_result = rec.posted;
  for (const auto& row : in.downloads.rows)
    if (row.tab == info.id && (row.state == "confirm" || row.state == "downloading")) {
      s.downloading = true;
      break;
    }
  if (!s.downloading) s.downloading = in.staged.undecided(info.id) > 0;
  // A page waiting on the engine's own alert, confirm or prompt (the form page dialogs take in this
  // engine) is waiting for the user's answer just as one whose record holds a dialog: sleeping it
  // would throw the question away unanswered.
  s.dialog = info.dialog.has_value() || rec.engine_dialog.has_value();
  s.keep_awake = info.keep_awake;
  if (auto u = url::parse(info.url); u && u->host && !prefs.keep_awake_sites.empty())
    s.kept_site = protect::site_kept(u->hostname(), prefs.keep_awake_sites);
  s.web_app = info.session.kind == model::SessionSpec::Kind::App;
  s.before_unload = rec.unload_guard;
  s.dev_server = protect::dev_server(info.url);
  s.dev_servers_awake = prefs.dev_servers_awake;
  s.clean = info.session.kind == model::SessionSpec::Kind::Clean;
  s.pinned = info.pinned;
  return s;
}

namespace sleep {
namespace {

using shell::Invocation;
using shell::Reply;
using json = nlohmann::json;

// A tab just shown, hidden or scripted settles this long before its view goes.
constexpr std::chrono::milliseconds kSettle{1500};
// A woken view that has no address by then is sent to the tab's address.
constexpr std::chrono::milliseconds kSettleWake{2500};
// A wake waits this long for the page before an action goes on anyway.
constexpr std::chrono::milliseconds kWakeLoad{30'000};
constexpr std::size_t kRecentWakes = 16;
constexpr const char* kWakingUp = "the tab is waking up — try again in a moment";
constexpr const char* kWentToSleep = "the tab went to sleep (memory) — the next action wakes it";

std::atomic<std::uint64_t> clock_offset{0};

std::string no_tab_listed(const std::string& id) { return fmt::format("no tab {} — list them with browser.tabs", id); }

void release_discard(shell::App& app, const std::string& id) {
  auto& st = state(app);
  auto lock = st.lock();
  if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end()) it->second.discarding = false;
}

}  // namespace

std::uint64_t clock_now() { return now_ms() + clock_offset.load(); }
void advance_clock(std::uint64_t ms) { clock_offset.fetch_add(ms); }

std::optional<std::string> sleep_refusal(shell::App& app, const std::string& id, Asker asker) {
  auto& st = state(app);
  auto lock = st.lock();
  auto& in = st.inner();
  auto it = in.tabs.find(id);
  if (it == in.tabs.end()) return no_tab_listed(id);
  if (it->second.info.asleep) return std::nullopt;
  // The preferences are read in the same hold as the tab: a site the user began to keep awake
  // while this request waited for the lock counts. Reading the settings file takes no lock
  // of its own, so none is nested inside the browser's.
  auto prefs = AwakePrefs::of(browser_settings(app));
  auto signals = protect_signals(in, it->second, clock_now(), prefs);
  // An agent's request goes past the reasons a request may override (the agent's own use, a
  // tab shown or loaded a moment ago): those would otherwise hide a later reason that refuses
  // it, such as the user keeping the tab awake.
  if (asker == Asker::Agent) {
    signals.agent_used_at = 0;
    signals.shown_at = 0;
    signals.user_load_at = 0;
  }
  auto p = protect::protection(signals);
  if (p.cls == 0 && protect::refuses_request(p.reason)) return std::string(protect::kReasonText[p.reason]);
  return std::nullopt;
}

Result<json> sleep_now(shell::App& app, const std::string& id, Asker asker) {
  if (auto reason = sleep_refusal(app, id, asker)) return fail(kStaysAwake + *reason);
  std::uint64_t deadline = 0;
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end())
      deadline = std::max(it->second.shown_at, it->second.last_call_at) + kSettle.count();
  }
  auto now = now_ms();
  if (deadline > now)
    std::this_thread::sleep_for(std::min(kSettle, std::chrono::milliseconds(deadline - now)));
  auto freed = TRY(discard_tab(app, id));
  (void)memory::refresh(app);
  return json{{"asleep", id}, {"freed", freed}};
}

Result<std::uint64_t> discard_tab(shell::App& app, const std::string& id, bool restarting) {
  auto& st = state(app);
  {
    auto lock = st.lock();
    auto it = st.inner().tabs.find(id);
    if (it == st.inner().tabs.end()) return fail("no tab " + id);
    if (it->second.info.asleep) return std::uint64_t{0};
    // A tab whose new view has not settled yet stays as it is: put back to sleep at once, a
    // wake the user or an agent just asked for would be undone before its page came back. A
    // discard already under way is refused the same way, so two never save and drop one page.
    if (it->second.info.waking || it->second.discarding) return fail(kWakingUp);
    it->second.discarding = true;
  }
  std::optional<std::string> captured;
  if (auto got = host::on_main([&] { return host::capture_state(id); })) captured = *got;
  auto now = now_ms();
  tabstate::Meta meta;
  std::optional<std::string> session_state, picture;
  bool clean = false;
  std::filesystem::path dir;
  {
    auto lock = st.lock();
    auto& in = st.inner();
    auto it = in.tabs.find(id);
    if (it == in.tabs.end()) return fail("no tab " + id);
    auto& rec = it->second;
    if (captured) rec.saved_state = captured;
    rec.saved_url = rec.info.url;
    rec.saved_at = now;
    if (rec.picture_new && rec.picture) picture = rec.picture;
    rec.picture_new = false;
    meta = rec.meta(now);
    session_state = rec.saved_state;
    clean = rec.info.session.kind == model::SessionSpec::Kind::Clean;
    dir = in.browser_dir / "tabstate";
  }
  if (!clean) {
    if (auto written = tabstate::write(dir, meta, session_state, picture); !written) {
      release_discard(app, id);
      return fail(fmt::format("the tab's state could not be saved, so it stays awake ({})", written.error()));
    }
  }
  {
    auto lock = st.lock();
    auto it = st.inner().tabs.find(id);
    if (it != st.inner().tabs.end() && it->second.visible && !restarting) {
      it->second.discarding = false;
      return fail(std::string(kStaysAwake) + protect::kReasonText[0]);
    }
  }
  // A restarted tab on screen comes back where it stood, without waiting for the interface.
  std::optional<host::Rect> place;
  if (auto closed = host::on_main([&] {
        if (restarting) place = host::shown_rect(id);
        host::close_view(id);
      });
      !closed) {
    release_discard(app, id);
    return fail(closed.error());
  }
  model::TabInfo copy;
  std::uint64_t freed = 0;
  {
    auto lock = st.lock();
    auto& in = st.inner();
    auto it = in.tabs.find(id);
    if (it == in.tabs.end()) return fail("no tab " + id);
    auto& rec = it->second;
    rec.discarding = false;
    rec.info.asleep = true;
    rec.info.waking = false;
    rec.info.loading = false;
    rec.info.crashed = false;
    rec.info.dialog.reset();
    rec.engine_dialog.reset();
    rec.asleep_at = now;
    rec.freed = rec.footprint;
    rec.footprint = 0;
    rec.pending_show.reset();
    if (place && rec.visible) {
      rec.pending_show = PendingShow{rec.info.window, std::array<double, 4>{place->x, place->y, place->width, place->height},
                                     std::nullopt, true, false};
    } else {
      rec.visible = false;
      if (!rec.hidden_since) rec.hidden_since = now;
    }
    rec.probe = {};
    rec.fullscreen = false;
    rec.inspector_open = false;
    copy = rec.info;
    freed = rec.freed;
    answer_pending(in, id, [](const PendingCall&) -> Result<std::string> { return fail(kWentToSleep); });
    release_load_waiters(in, id);
  }
  emit_tab(app, copy);
  return freed;
}

namespace {

// Hands the outcome of a wake to the callers that joined it.
void answer_waiters(std::vector<std::shared_ptr<std::promise<Status>>>& waiters, const Status& outcome) {
  for (auto& w : waiters) {
    try {
      w->set_value(outcome);
    } catch (const std::future_error&) {
    }
  }
}

void settle(shell::App& app, const std::string& id, const std::string& created_with) {
  runtime::after(kSettleWake, [&app, id, created_with, job = state(app).job()] {
    runtime::spawn_blocking([&app, id, created_with, job] {
      auto now = host::on_main([&] { return host::view_url(id); });
      if (now && *now && now->value().empty() && !created_with.empty() && created_with != "about:blank")
        (void)navigate(app, id, created_with);
      update_tab(app, id, [](TabRec& rec) { rec.info.waking = false; });
    });
  });
}

}  // namespace

Status wake_tab(shell::App& app, const std::string& id) {
  auto& st = state(app);
  // The web-app mode is asked for before the lock: the web-app runtime's lock comes first.
  std::optional<model::TabMode> mode;
  if (auto info = tab_info(app, id)) mode = tab_mode_of(app, info->session);
  host::NewTab tab;
  bool read_file = false;
  double zoom = 1.0;
  std::filesystem::path dir;
  {
    auto lock = st.lock();
    auto& in = st.inner();
    auto it = in.tabs.find(id);
    if (it == in.tabs.end()) return fail(no_tab_listed(id));
    auto& rec = it->second;
    if (!rec.info.asleep) return {};
    if (rec.info.waking) {
      auto waiter = std::make_shared<std::promise<Status>>();
      auto outcome = waiter->get_future();
      rec.wake_waiters.push_back(waiter);
      waiter.reset();
      lock.unlock();
      try {
        return outcome.get();
      } catch (const std::future_error&) {
        return fail("the wake was cancelled");
      }
    }
    if (!rec.container_rec) return fail(fmt::format("tab {} cannot wake (no store)", id));
    rec.info.waking = true;
    tab = new_view_for(app, in, rec, std::move(mode));
    tab.session_state = rec.saved_state;
    read_file = !rec.saved_state && rec.info.session.kind != model::SessionSpec::Kind::Clean;
    zoom = rec.info.zoom;
    dir = in.browser_dir / "tabstate";
  }
  if (read_file) tab.session_state = tabstate::read_state(dir, id);
  auto created_with = tab.url;
  // The step's own failure ("no kivo window", the view's creation) is the wake's answer as
  // it stands, as is the main loop's ending before the step ran.
  Result<std::string> created = host::on_main([&app, &tab]() -> Result<std::string> {
    if (!app.window(tab.window)) {
      auto other = default_window(app);
      if (!other) return fail("no kivo window");
      tab.window = *other;
    }
    auto window = tab.window;
    TRY_VOID(host::create(app, std::move(tab)));
    return window;
  });
  auto now = now_ms();
  std::vector<std::shared_ptr<std::promise<Status>>> waiters;
  std::optional<PendingShow> show;
  model::TabInfo copy;
  {
    auto lock = st.lock();
    auto it = st.inner().tabs.find(id);
    if (it == st.inner().tabs.end()) {
      lock.unlock();
      if (created) (void)host::on_main([&] { host::close_view(id); });
      return fail("no tab " + id);
    }
    auto& rec = it->second;
    waiters = std::move(rec.wake_waiters);
    rec.wake_waiters.clear();
    if (created) {
      rec.info.asleep = false;
      rec.info.loading = true;
      rec.info.window = *created;
      rec.woke_at = now;
      rec.load_started_at = now;
      rec.recent_wakes.push_back(now);
      if (rec.recent_wakes.size() > kRecentWakes) rec.recent_wakes.erase(rec.recent_wakes.begin());
      rec.freed = 0;
      show = std::move(rec.pending_show);
      rec.pending_show.reset();
    } else {
      rec.info.waking = false;
    }
    copy = rec.info;
  }
  Status outcome = created ? Status{} : Status(fail(created.error()));
  answer_waiters(waiters, outcome);
  emit_tab(app, copy);
  if (!created) return fail(created.error());
  if (std::fabs(zoom - 1.0) > std::numeric_limits<double>::epsilon())
    (void)host::on_main([&] { return host::set_user_zoom(id, zoom); });
  if (show) {
    auto rect = [](const std::optional<std::array<double, 4>>& q) -> std::optional<host::Rect> {
      if (!q) return std::nullopt;
      return host::Rect{(*q)[0], (*q)[1], (*q)[2], (*q)[3]};
    };
    (void)host::on_main([&] {
      return host::show_clipped(app, id, show->window, rect(show->rect), rect(show->clip), show->holes, show->visible,
                                show->focus, show->pass);
    });
  }
  settle(app, id, created_with);
  return {};
}

Status ensure_awake(shell::App& app, const std::string& id) {
  auto info = tab_info(app, id);
  if (!info || (!info->asleep && !info->waking)) return {};
  // A tab woken already may be on the load it wakes with.
  auto mark = running_load_mark(app, id);
  TRY_VOID(wake_tab(app, id));
  if (info->asleep || info->loading) wait_load_after(app, id, mark, kWakeLoad);
  return {};
}

bool show_while_asleep(shell::App& app, const std::string& id, PendingShow show, bool leaves_screen) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(id);
  if (it == st.inner().tabs.end() || !it->second.info.asleep) return false;
  auto& rec = it->second;
  auto now = now_ms();
  if (show.visible) {
    rec.visible = true;
    rec.hidden_since.reset();
    rec.shown_at = now;
    if (show.window != rec.info.window) rec.info.window = show.window;
  } else if (leaves_screen && rec.visible) {
    rec.visible = false;
    rec.hidden_since = now;
    rec.shown_at = now;
  }
  bool wake = show.visible && !rec.info.waking;
  rec.pending_show = std::move(show);
  if (wake) runtime::spawn_blocking([&app, id, job = st.job()] { (void)wake_tab(app, id); });
  return true;
}

Result<std::uint64_t> recycle_tab(shell::App& app, const std::string& id) {
  auto freed = TRY(discard_tab(app, id, true));
  TRY_VOID(wake_tab(app, id));
  return freed;
}

namespace {

Result<Reply> browser_tab_sleep(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  // No load first: before the browser loads no tab is open, which the refusal names.
  return TRY(sleep_now(*call.app, id));
}

Result<Reply> browser_tab_wake(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  TRY_VOID(wake_tab(*call.app, id));
  return json(nullptr);
}

Result<Reply> browser_tab_restart(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  return json(TRY(recycle_tab(*call.app, id)));
}

// Pinning and keeping awake set a mark on the tab's record and nothing else.
Result<Reply> set_mark(const Invocation& call, bool pin) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto on = TRY(args::required<bool>(call, "on"));
  auto& app = *call.app;
  if (!tab_info(app, id)) return fail("no tab " + id);
  // Told even when the mark was already so: the window that asked learns the record either way.
  std::optional<model::TabInfo> copy;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(id);
    if (it == st.inner().tabs.end()) return json(nullptr);
    auto& info = it->second.info;
    (pin ? info.pinned : info.keep_awake) = on;
    if (auto clean = guard::without_password(info.url)) info.url = *clean;
    copy = info;
  }
  emit_tab(app, *copy);
  return json(nullptr);
}

Result<Reply> browser_tab_pin(const Invocation& call) { return set_mark(call, true); }
Result<Reply> browser_tab_keep_awake(const Invocation& call) { return set_mark(call, false); }

Result<Reply> browser_memory(const Invocation& call) {
  TRY_VOID(ensure_loaded(*call.app));
  auto report = memory::refresh_report(*call.app);
  return shell::JsonText{report.to_json().dump()};
}

Result<Reply> browser_memory_watch(const Invocation& call) {
  auto on = TRY(args::required<bool>(call, "on"));
  auto& st = state(*call.app);
  auto lock = st.lock();
  auto& n = st.inner().memory_watchers;
  if (on) n++;
  else if (n > 0) n--;
  return json(nullptr);
}

}  // namespace

void commands(shell::CommandTable& t) {
  // The marks and the watcher count answer before the call is handed back: each is a short
  // change under the state's lock, with no pool thread to wait for.
  t.insert({"browser_tab_sleep", {browser_tab_sleep, shell::Place::Blocking}});
  t.insert({"browser_tab_wake", {browser_tab_wake, shell::Place::Blocking}});
  t.insert({"browser_tab_restart", {browser_tab_restart, shell::Place::Blocking}});
  t.insert({"browser_tab_pin", {browser_tab_pin, shell::Place::AtOnce}});
  t.insert({"browser_tab_keep_awake", {browser_tab_keep_awake, shell::Place::AtOnce}});
  t.insert({"browser_memory", {browser_memory, shell::Place::Blocking}});
  t.insert({"browser_memory_watch", {browser_memory_watch, shell::Place::AtOnce}});
}

}  // namespace sleep
}  // namespace kivo::browser
