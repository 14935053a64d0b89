// The memory report of the tabs, its loop, and the memory saver's pass over the tabs.
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "browser/browser.hpp"
#include "browser/sleep.hpp"
#include "browser/webkit/probe.hpp"
#include "browser/webkit/views.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace kivo::browser {
namespace {

using json = nlohmann::json;

// The loop's pace: faster while a memory panel watches or under critical pressure.
constexpr std::chrono::milliseconds kIdlePace{5000};
constexpr std::chrono::milliseconds kWatchedPace{2000};
constexpr std::chrono::milliseconds kCriticalPace{3000};
// Changed tabs are saved at most once a minute, each at most every five minutes.
constexpr std::uint64_t kSavePass = 60'000;
constexpr std::uint64_t kSaveGap = 299'999;
// The saver's notices come at most once an hour.
constexpr std::uint64_t kNoticeGap = 3'600'000;
// This platform reads neither the installed memory nor the memory pressure: the report and
// the memory saver take the memory as 0 alike, which gives the fixed automatic budget.
constexpr std::uint64_t kInstalledRam = 0;

// Whether the media words of the record changed with the probe; updates them if so.
bool media_update(model::TabInfo& info, const host::Probe& p) {
  auto word = [](int s) -> std::optional<std::string> {
    if (s == 1) return std::string("on");
    if (s == 2) return std::string("muted");
    return std::nullopt;
  };
  auto camera = word(p.camera), microphone = word(p.microphone);
  if (camera == info.camera && microphone == info.microphone && p.audio == info.audible) return false;
  info.camera = camera;
  info.microphone = microphone;
  info.audible = p.audio;
  return true;
}

}  // namespace

namespace memory {

Result<Sample> sample(shell::App&) {
  return host::on_main([] { return Sample{host::probe_all(), {}}; });
}

Report refresh_report(shell::App& app) {
  auto now = sleep::clock_now();
  auto& st = state(app);
  // Every view is probed; a probe that cannot run leaves the tabs without new probe data.
  std::map<std::string, host::Probe> probes;
  std::vector<std::pair<std::string, std::optional<std::int32_t>>> owners;
  if (auto got = sample(app))
    for (auto& [id, p] : got->probes) {
      owners.emplace_back(id, p.pid);
      probes[id] = p;
    }
  auto browser = browser_settings(app);
  auto prefs = AwakePrefs::of(browser);
  // The usage of each process the probes name: the engine names none on this platform, so
  // the map stays empty and no tab gets a share of any usage.
  std::map<std::int32_t, Usage> usage;
  auto shares = split(owners, usage);
  Report r;
  r.at = now;
  r.ram = kInstalledRam;
  // The platform's own reading, on the way; this platform has none and it reads normal.
  if (auto level = lifecycle::pressure(app); level == 1) r.pressure = "warn";
  else if (level != 0) r.pressure = "critical";
  r.budget = lifecycle::policy(browser, r.ram).budget_bytes;
  std::vector<model::TabInfo> changed;
  {
    auto lock = st.lock();
    auto& in = st.inner();
    for (const auto& id : in.order) {
      auto it = in.tabs.find(id);
      if (it == in.tabs.end()) continue;
      auto& rec = it->second;
      if (auto p = probes.find(id); p != probes.end()) {
        rec.probe = p->second;
        if (rec.probe.audio) rec.audio_at = now;
      } else if (rec.info.asleep) {
        rec.probe = {};
      }
      if (media_update(rec.info, rec.probe)) changed.push_back(rec.info);
      TabRow row;
      row.id = id;
      row.window = rec.info.window;
      row.state = rec.info.asleep ? TabState::Asleep : rec.visible ? TabState::Active : TabState::Background;
      bool app_tab = rec.info.session.kind == model::SessionSpec::Kind::App;
      if (app_tab) row.app = rec.info.session.value;
      if (auto s = shares.find(id); s != shares.end()) {
        rec.footprint = s->second.footprint;
        (app_tab ? r.apps : r.browser) += s->second.footprint;
        row.footprint = s->second.footprint;
        row.shared = s->second.shared;
      }
      if (rec.info.asleep) {
        r.asleep++;
        r.freed += rec.freed;
        if (rec.freed) row.freed = rec.freed;
      } else {
        auto p = protect::protection(protect_signals(in, rec, now, prefs));
        if (p.cls != 2) {
          row.why = protect::kReasonText[p.reason];
          row.tier = p.cls == 1 ? "soft" : "hard";
        }
      }
      r.tabs.push_back(std::move(row));
    }
  }
  for (const auto& info : changed) emit_tab(app, info);
  bool publish = false;
  {
    auto lock = st.lock();
    publish = significant(st.inner().last_report, r);
    st.inner().last_report = r;
  }
  if (publish) app.emit_ordered("browser:memory", r.to_json());
  return r;
}

Result<json> refresh(shell::App& app) {
  TRY_VOID(ensure_loaded(app));
  return json(refresh_report(app).to_json());
}

namespace {

struct Loop {
  std::uint64_t saved_pass = 0;
  int level = 0;
  // The rounds end with the application that started them: once its browser state is gone,
  // the application is too (a test's, or at exit), and its address may belong to another.
  std::weak_ptr<BrowserState> owner;
};

void round(shell::App& app, Loop& loop) {
  auto& st = state(app);
  {
    auto lock = st.lock();
    if (st.inner().tabs.empty()) return;
  }
  auto report = refresh_report(app);
  loop.level = lifecycle::level_of(report.pressure);
  lifecycle::tick(app, loop.level);
  auto now = now_ms();
  if (now - std::min(now, loop.saved_pass) < kSavePass) return;
  loop.saved_pass = now;
  std::vector<std::string> due;
  {
    auto lock = st.lock();
    for (const auto& [id, rec] : st.inner().tabs) {
      if (rec.info.asleep) continue;
      bool changed = rec.info.url != rec.saved_url || rec.visible || rec.shown_at > rec.saved_at;
      if (changed && now - std::min(now, rec.saved_at) > kSaveGap) due.push_back(id);
    }
  }
  for (const auto& id : due) save_state_blocking(app, id);
}

// The next round after the pace the last one left; the work itself runs on the blocking
// pool, since it waits for the main thread.
void schedule(shell::App& app, std::shared_ptr<Loop> loop) {
  std::uint64_t watchers = 0;
  {
    auto& st = state(app);
    auto lock = st.lock();
    watchers = st.inner().memory_watchers;
  }
  auto pace = loop->level == 2 ? kCriticalPace : watchers > 0 ? kWatchedPace : kIdlePace;
  runtime::after(pace, [&app, loop] {
    if (loop->owner.expired()) return;
    runtime::spawn_blocking([&app, loop] {
      auto alive = loop->owner.lock();
      if (!alive) return;
      round(app, *loop);
      schedule(app, loop);
    });
  });
}

}  // namespace

void start(shell::App& app) {
  auto loop = std::make_shared<Loop>();
  loop->saved_pass = now_ms();
  loop->owner = app.try_state<BrowserState>();
  schedule(app, loop);
}

}  // namespace memory

namespace lifecycle {

int pressure(shell::App& app) {
  auto& st = state(app);
  auto lock = st.lock();
  st.inner().lifecycle.pressure = 0;
  return 0;
}

void tick(shell::App& app, int level) {
  auto now = sleep::clock_now();
  auto browser = browser_settings(app);
  // The budget and the web apps' default ceilings are those of an unknown memory size.
  auto ram = kInstalledRam;
  auto pol = policy(browser, ram);
  auto prefs = AwakePrefs::of(browser);
  auto& st = state(app);
  // The awake web-app tabs and their apps' memory ceilings, asked of the web-app runtime
  // without the browser's lock (its own lock comes first).
  std::vector<std::pair<std::string, std::string>> app_tabs;
  {
    auto lock = st.lock();
    for (const auto& [id, rec] : st.inner().tabs)
      if (rec.info.session.kind == model::SessionSpec::Kind::App && !rec.info.asleep)
        app_tabs.emplace_back(id, rec.info.session.value);
  }
  std::map<std::string, std::optional<std::uint64_t>> ceilings;  // known ceilings: bytes, or off (none)
  // Every tab the ceiling was asked for, an unknown one too: a ceiling that cannot be read for
  // a moment does not cost its tab the time of its last restart.
  std::set<std::string> asked;
  if (auto ceiling = webapp_hooks_now().restart_ceiling)
    for (const auto& [tab, app_id] : app_tabs) {
      asked.insert(tab);
      if (auto c = ceiling(app, app_id, ram)) ceilings[tab] = *c == 0 ? std::nullopt : std::optional(*c);
    }
  Decision d;
  std::optional<std::string> restart;
  std::vector<std::pair<std::string, std::string>> kept_reasons;  // (id, reason) of protected awake tabs
  std::size_t kept = 0;
  {
    auto lock = st.lock();
    auto& in = st.inner();
    // A web app above its ceiling starts again in a fresh page; only its being a web app,
    // which keeps it from sleeping, does not hold it back.
    std::vector<AppCand> restarts;
    for (const auto& [tab, ceiling] : ceilings) {
      auto it = in.tabs.find(tab);
      if (it == in.tabs.end() || it->second.info.asleep || it->second.info.waking) continue;
      const auto& rec = it->second;
      auto facts = protect_signals(in, rec, now, prefs);
      facts.web_app = false;
      auto held = protect::protection(facts);
      AppCand c;
      c.id = tab;
      c.ceiling = ceiling;
      c.bytes = rec.footprint;
      c.hidden_since = rec.visible ? std::nullopt : std::optional<std::uint64_t>(rec.hidden_since.value_or(rec.created_at));
      auto r = in.lifecycle.restarted.find(tab);
      c.restarted_at = r == in.lifecycle.restarted.end() ? 0 : r->second;
      c.held = held.cls == 0;
      restarts.push_back(std::move(c));
    }
    restart = recycle(restarts, level, now);
    if (restart) in.lifecycle.restarted[*restart] = now;
    std::erase_if(in.lifecycle.restarted, [&](const auto& e) { return !asked.count(e.first); });
    std::vector<Cand> cands;
    for (const auto& id : in.order) {
      auto it = in.tabs.find(id);
      if (it == in.tabs.end()) continue;
      const auto& rec = it->second;
      Cand c;
      c.id = id;
      c.hidden_since = rec.visible ? std::nullopt : std::optional<std::uint64_t>(rec.hidden_since.value_or(rec.created_at));
      c.bytes = rec.footprint;
      c.shown_at = rec.shown_at;
      c.woken_at = rec.woke_at;
      c.skip = rec.info.asleep || rec.info.waking || rec.discarding;
      c.prot = protect::protection(protect_signals(in, rec, now, prefs));
      if (!c.skip) {
        kept++;
        if (c.prot.cls != 2) kept_reasons.emplace_back(id, protect::kReasonText[c.prot.reason]);
      }
      cands.push_back(std::move(c));
    }
    d = decide(cands, level, pol, now, in.lifecycle.rates);
  }
  if (restart) (void)sleep::recycle_tab(app, *restart);
  std::uint64_t slept = 0, freed = 0;
  for (const auto& [id, trigger] : d.acts) {
    auto got = sleep::discard_tab(app, id);
    if (got && (trigger == Trigger::Pressure || trigger == Trigger::Critical)) {
      slept++;
      freed += *got;
    }
  }
  if (!d.acts.empty()) (void)memory::refresh_report(app);
  const char* names[] = {"normal", "warn", "critical"};
  auto level_name = names[level == 1 ? 1 : level == 0 ? 0 : 2];
  std::optional<json> acted, stuck;
  {
    auto lock = st.lock();
    auto& in = st.inner();
    if (slept > 0 && now - std::min(now, in.lifecycle.acted_at) >= kNoticeGap) {
      in.lifecycle.acted_at = now;
      acted = json{{"freed", freed}, {"pressure", level_name}, {"slept", slept}};
    }
    if (d.stuck && now - std::min(now, in.lifecycle.stuck_at) >= kNoticeGap) {
      in.lifecycle.stuck_at = now;
      std::set<std::string> reasons;
      for (const auto& [id, why] : kept_reasons) reasons.insert(why);
      stuck = json{{"kept", kept}, {"reasons", json(std::vector<std::string>(reasons.begin(), reasons.end()))}};
    }
  }
  if (acted || stuck) {
    auto window = host::on_main([&] { return default_window(app); });
    if (window && *window) {
      if (acted) app.emit_to(**window, "browser:memory-acted", *acted);
      if (stuck) app.emit_to(**window, "browser:memory-stuck", *stuck);
    }
  }
}

}  // namespace lifecycle
}  // namespace kivo::browser
