/*
 * Grades how strongly a tab is kept awake, picks the hidden tabs to put to sleep or the web app to
 * restart, and shapes the memory figures for publishing. protection() turns Signals into a class
 * and a reason number, which decide() reads from each candidate along with the limits from
 * policy(). The current time is always handed in. What lasts between passes is the Rates object
 * that decide() updates, so the caller must hand the same one to each pass. For reports, split()
 * shares process usage among tabs and significant() compares two results.
 */
#include "browser/model/lifecycle.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser::protect {

// The position is the reason number. protection(), refuses_request() and decide() use these
// numbers as literals, so a new reason goes at the end; one put in the middle would shift the
// meaning of those after it.
const std::array<const char*, kReasons> kReasonText = {
    "on screen",
    "shown a moment ago",
    "loading a page you opened",
    "playing audio",
    "using the camera, microphone or screen",
    "full screen",
    "an agent is using it",
    "unsent text",
    "the result of a form",
    "Web Inspector open",
    "downloading",
    "waiting for your answer",
    "a sign-in window is open",
    "you keep it awake",
    "a site you keep awake",
    "a web app (Quit it to free its memory)",
    "the page asks before it is left",
    "a dev server",
    "used in the last 10 minutes",
    "a clean tab",
    "you keep coming back to it",
    "pinned",
};

namespace {

// A tab counts as just shown, just loaded, just heard or just driven for these spans.
constexpr std::uint64_t kShownMoment = 60'000;
constexpr std::uint64_t kUserLoad = 30'000;
constexpr std::uint64_t kAudioLinger = 60'000;
constexpr std::uint64_t kAgentUse = 900'000;
// Ten minutes, as the words of reason 18 say; the two must change together.
constexpr std::uint64_t kRecentUse = 600'000;
// Three wakes within two hours make a tab one the user keeps coming back to.
constexpr std::uint64_t kReturnWindow = 7'200'000;
constexpr std::uint64_t kReturnsKept = 3;

// Zero means never, and a time ahead of `now` counts as this very moment. The span's end is
// excluded: with a span of 60000, 59999 ms ago is within and 60000 is not.
bool within(std::uint64_t now, std::uint64_t at, std::uint64_t span) {
  if (at == 0) return false;
  std::uint64_t ago = now > at ? now - at : 0;
  return ago < span;
}

// A host may be written with a closing dot ("example.com."); without this it would not equal the
// plain form.
std::string strip_dots(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// The first match wins, so the order decides which reason a tab shows: a pinned tab that is
// playing audio reports 3, not 21.
Protection protection(const Signals& s) {
  // Each position is also the reason number returned, so this order must stay that of the first
  // sixteen texts.
  const bool hard[16] = {
      s.visible,
      within(s.now, s.shown_at, kShownMoment),
      within(s.now, s.user_load_at, kUserLoad),
      s.playing_audio || within(s.now, s.audio_at, kAudioLinger),
      s.capturing,
      s.fullscreen,
      within(s.now, s.agent_used_at, kAgentUse),
      s.unsent,
      s.post_result,
      s.inspector_open,
      s.downloading,
      s.dialog,
      s.signin_popup,
      s.keep_awake,
      s.kept_site,
      s.web_app,
  };
  for (std::uint8_t i = 0; i < 16; i++)
    if (hard[i]) return {0, i};
  // Reason 17 comes with either class: held when the setting keeps dev servers awake, soft further
  // down when it does not.
  if (s.dev_server && s.dev_servers_awake) return {0, 17};
  if (s.before_unload) return {1, 16};
  if (s.pinned) return {1, 21};
  if (s.dev_server) return {1, 17};
  // A tab shown less than a minute ago has already returned as held with reason 1, so this covers
  // one minute up to ten.
  if (within(s.now, s.shown_at, kRecentUse)) return {1, 18};
  if (s.clean) return {1, 19};
  if (s.returns >= kReturnsKept) return {1, 20};
  // The 0 is a filler that is also the number of "on screen"; look at the class before using the
  // reason.
  return {2, 0};
}

// Of the sixteen hard reasons, 1, 2 and 6 are left out: they lapse with time and do not stand
// against a request. A free tab carries reason 0, which answers true here, so its class has to be
// checked first.
bool refuses_request(std::uint8_t reason) {
  switch (reason) {
    case 0: case 3: case 4: case 5: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
      return true;
    default:
      return false;
  }
}

bool site_kept(std::string_view host_in, const std::vector<std::string>& sites) {
  auto host = strip_dots(text::ascii_lower(host_in));
  if (host.empty()) return false;
  for (const auto& raw : sites) {
    auto entry = text::ascii_lower(text::trim(raw));
    if (auto u = url::parse(entry); u && u->host && !u->hostname().empty()) entry = u->hostname();
    while (!entry.empty() && entry.back() == '/') entry.pop_back();
    entry = strip_dots(entry);
    if (entry.empty()) continue;
    if (entry.size() > 1 && entry.starts_with("*.")) {
      // Dropping the star leaves ".example.com", which "a.example.com" ends with and "example.com"
      // itself does not.
      if (host.ends_with(entry.substr(1))) return true;
      continue;
    }
    // The added dot keeps "notexample.com" from matching the entry "example.com".
    if (host == entry || host.ends_with("." + entry)) return true;
  }
  return false;
}

bool dev_server(std::string_view address) {
  auto u = url::parse(address);
  if (!u || (u->scheme != "http" && u->scheme != "https") || !u->host) return false;
  auto host = strip_dots(text::ascii_lower(u->hostname()));
  if (host == "[::1]") return true;
  if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".test")) return true;
  // The parser writes an IPv4 host as four decimal numbers.
  if (host.starts_with("127.")) {
    int dots = 0;
    for (char c : host) {
      if (c == '.') dots++;
      else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
  }
  return false;
}

// A wake exactly two hours old no longer counts; one dated after `now` does.
std::uint64_t returns_within(const std::vector<std::uint64_t>& wakes, std::uint64_t now) {
  std::uint64_t n = 0;
  for (auto t : wakes)
    if ((now > t ? now - t : 0) < kReturnWindow) n++;
  return n;
}

}  // namespace kivo::browser::protect

namespace kivo::browser::lifecycle {
namespace {

constexpr std::uint64_t kDefaultSleep = 14'400'000;   // 4 hours hidden
constexpr std::uint64_t kMaximumSleep = 3'600'000;    // 1 hour under "maximum"
// These two bounds apply to the budget worked out from RAM, not to one set by the user.
constexpr std::uint64_t kMinBudget = 1'610'612'736;   // 1.5 GiB
constexpr std::uint64_t kMaxBudget = 6'442'450'944;   // 6 GiB
constexpr std::uint64_t kMinBudgetMb = 256;           // smaller budgets would sleep everything
// One less than 600000 because it is compared with <=: at exactly ten minutes the tab may be
// chosen again. kHeavyHidden and kAppRestartGap are written the same way for their comparisons.
constexpr std::uint64_t kWokeRecently = 599'999;      // a tab woken within 10 minutes is left alone
constexpr std::uint64_t kHeavyHidden = 599'999;
constexpr std::uint64_t kHeavyFloor = 1'073'741'824;  // 1 GiB
constexpr std::uint64_t kAppHidden = 900'000;         // a web app hidden 15 minutes may restart
constexpr std::uint64_t kAppRestartGap = 7'199'999;   // at most one restart per app in two hours
// Each trigger acts at most once per window.
constexpr std::uint64_t kPressureGap = 10'000;
constexpr std::uint64_t kCriticalGap = 3'000;
constexpr std::uint64_t kBudgetGap = 30'000;
constexpr std::uint64_t kHeavyGap = 60'000;
constexpr std::uint64_t kTimedGap = 60'000;

// A whole non-negative number written without a decimal point or exponent.
std::optional<std::uint64_t> whole(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Parsed text already holds non-negative integers as unsigned; this accepts a signed value that
  // code put into the document.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Unsigned subtraction would wrap to a huge age if the clock had been set back, so such a time
// counts as zero ago.
std::uint64_t ago(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

}  // namespace

// A trigger with no mark has never acted and is free to. If the clock falls behind the mark, the
// trigger stays blocked until the window after the mark has passed.
bool Rates::acted_within(Trigger t, std::uint64_t now, std::uint64_t window) const {
  auto it = at.find(t);
  if (it == at.end()) return false;
  return ago(now, it->second) < window;
}

Policy policy(const nlohmann::json& browser, std::uint64_t ram) {
  Policy p;
  std::uint64_t default_sleep = kDefaultSleep;
  std::optional<std::uint64_t> budget_mb;
  if (browser.is_object()) {
    if (auto it = browser.find("memorySaver"); it != browser.end() && it->is_string()) {
      if (*it == "off") p.mode = 0;
      else if (*it == "maximum") {
        p.mode = 2;
        default_sleep = kMaximumSleep;
      }
    }
    p.sleep_after_ms = default_sleep;
    // Missing or 0 gives the mode's default, 30 gives 1800000 ms, and anything else that is not a
    // whole number (null, "never", -1, 1.5) turns timed sleep off.
    if (auto it = browser.find("sleepAfterMin"); it != browser.end()) {
      if (auto n = whole(*it))
        // So many minutes that the product would overflow never come: the idle time stays the longest.
        p.sleep_after_ms = *n == 0 ? default_sleep : *n > UINT64_MAX / 60'000 ? UINT64_MAX : *n * 60'000;
      else p.timed = false;
    }
    if (auto it = browser.find("tabBudgetMb"); it != browser.end())
      if (auto m = whole(*it); m && *m >= kMinBudgetMb) budget_mb = *m;
  }
  if (budget_mb) {
    // Under "maximum" the budget is 60 %: 6291456 is six MiB, divided by ten last to keep
    // precision. A setting of 1000 gives 629145600 bytes, which is 600 MiB.
    p.budget_bytes = p.mode == 2 ? *budget_mb * 6'291'456 / 10 : *budget_mb * 1'048'576;
  } else {
    // 16 GiB of RAM gives 2.4 GiB, 8 GiB is raised from 1.2 to 1.5, and 64 GiB is cut from 9.6 to
    // 6.
    std::uint64_t b = ram == 0 ? kUnknownRamBudget : std::clamp(ram * 15 / 100, kMinBudget, kMaxBudget);
    // Taken after the clamp, so "maximum" can go below kMinBudget: 8 GiB of RAM ends at 0.9 GiB.
    if (p.mode == 2) b = b * 6 / 10;
    p.budget_bytes = b;
  }
  return p;
}

// Runs the triggers in turn, pressure first, then budget, heavy and timed. `chosen` keeps a tab
// picked by one from being picked again by the next, so one pass may return several acts, each tab
// once.
Decision decide(const std::vector<Cand>& cands, int level, const Policy& policy, std::uint64_t now, Rates& rates) {
  Decision d;
  std::set<std::string> chosen;
  // Lists the tabs that may sleep, best choice first. `soft` lets class 1 in, `ignore_wake` drops
  // the ten-minute rest after a wake; class 0 never gets in. The pointers lead into `cands`.
  auto select = [&](bool soft, bool ignore_wake) {
    std::vector<const Cand*> out;
    for (const auto& c : cands) {
      if (chosen.count(c.id) || c.skip || !c.hidden_since) continue;
      if (!(c.prot.cls == 2 || (soft && c.prot.cls == 1))) continue;
      if (!ignore_wake && c.woken_at != 0 && ago(now, c.woken_at) <= kWokeRecently) continue;
      out.push_back(&c);
    }
    // Free tabs go before soft ones, then the longest unseen, then the largest; full ties keep the
    // caller's order.
    std::stable_sort(out.begin(), out.end(), [](const Cand* a, const Cand* b) {
      if ((a->prot.cls == 2) != (b->prot.cls == 2)) return a->prot.cls == 2;
      if (a->shown_at != b->shown_at) return a->shown_at < b->shown_at;
      return a->bytes > b->bytes;
    });
    return out;
  };
  auto choose = [&](const Cand* c, Trigger t) {
    chosen.insert(c->id);
    d.acts.emplace_back(c->id, t);
    rates.mark(t, now);
  };
  // With the saver off, raised pressure does nothing, but the critical branch does not look at the
  // mode and still acts.
  if (level == 1 && policy.mode != 0 && !rates.acted_within(Trigger::Pressure, now, kPressureGap)) {
    if (auto s = select(false, false); !s.empty()) choose(s.front(), Trigger::Pressure);
  } else if (level != 0 && level != 1 && !rates.acted_within(Trigger::Critical, now, kCriticalGap)) {
    auto s = select(true, true);
    // Stuck means that some tab is awake yet none could be chosen. Nothing is marked then, so the
    // next pass tries again without waiting.
    if (!s.empty()) choose(s.front(), Trigger::Critical);
    else d.stuck = std::any_of(cands.begin(), cands.end(), [](const Cand& c) { return !c.skip; });
  }
  if (policy.mode == 0) return d;

  // Sums the hidden tabs that are free or whose protection soon lapses. Tabs held for lasting
  // reasons are left out, since their bytes could keep the sum over budget with nothing to put to
  // sleep.
  std::uint64_t used = 0;
  for (const auto& c : cands) {
    if (chosen.count(c.id) || c.skip || !c.hidden_since) continue;
    bool passing = c.prot.cls == 0 && (c.prot.reason == 1 || c.prot.reason == 2 || c.prot.reason == 6);
    bool recent = c.prot.cls == 1 && c.prot.reason == 18;
    if (c.prot.cls == 2 || passing || recent) used += c.bytes;
  }
  if (policy.budget_bytes < used && !rates.acted_within(Trigger::Budget, now, kBudgetGap)) {
    auto s = select(false, false);
    // Going down to 80 % leaves room before the budget is passed again. With a budget of 1000 and
    // free tabs of 500, 400 and 300, sleeping the first brings 1200 to 700, under the target of
    // 800, and the loop stops.
    std::uint64_t target = policy.budget_bytes * 80 / 100;
    for (std::size_t i = 0; i < s.size(); i++) {
      if (i > 0 && used <= target) break;
      choose(s[i], Trigger::Budget);
      used = used > s[i]->bytes ? used - s[i]->bytes : 0;
    }
  }
  if (!rates.acted_within(Trigger::Heavy, now, kHeavyGap)) {
    // A quarter of the budget, but at least 1 GiB: a 6 GiB budget gives 1.5 GiB, a 2.4 GiB one
    // gives 1 GiB.
    std::uint64_t heavy = std::max(policy.budget_bytes / 4, kHeavyFloor);
    // Takes the longest unseen tab over the limit, which need not be the largest.
    for (const auto* c : select(false, false))
      if (c->bytes > heavy && ago(now, *c->hidden_since) > kHeavyHidden) {
        choose(c, Trigger::Heavy);
        break;
      }
  }
  if (policy.timed && !rates.acted_within(Trigger::Timed, now, kTimedGap)) {
    // One tab per pass, so a crowd of idle tabs falls asleep about a minute apart at the fastest.
    for (const auto* c : select(false, false))
      if (ago(now, *c->hidden_since) >= policy.sleep_after_ms) {
        choose(c, Trigger::Timed);
        break;
      }
  }
  return d;
}

// Picks the largest web app above its own ceiling; an app without one is passed over. The choice
// is not recorded here, so the two-hour gap holds only if the caller keeps `restarted_at` current.
std::optional<std::string> recycle(const std::vector<AppCand>& cands, int level, std::uint64_t now) {
  const AppCand* best = nullptr;
  for (const auto& c : cands) {
    if (c.held || !c.ceiling || c.bytes <= *c.ceiling || !c.hidden_since) continue;
    // Critical pressure waives the fifteen hidden minutes, but not the gap between restarts.
    if (level != 2 && ago(now, *c.hidden_since) < kAppHidden) continue;
    if (c.restarted_at != 0 && ago(now, c.restarted_at) <= kAppRestartGap) continue;
    if (!best || c.bytes >= best->bytes) best = &c;
  }
  if (!best) return std::nullopt;
  return best->id;
}

// Every other word, "normal" included, is level 0.
int level_of(std::string_view pressure) {
  if (pressure == "warn" || pressure == "warning") return 1;
  if (pressure == "critical") return 2;
  return 0;
}

}  // namespace kivo::browser::lifecycle

namespace kivo::browser::memory {
namespace {

// Figures this close are the same for publishing: 4 MiB or 5 % of the larger.
constexpr std::uint64_t kCloseBytes = 4'194'304;
constexpr float kCpuMoved = 5.0f;

bool close(std::uint64_t a, std::uint64_t b) {
  auto diff = a > b ? a - b : b - a;
  auto larger = std::max(a, b);
  // Multiplied out to avoid rounding. In MiB, 1000 and 1050 are close (5000 against 5250), 1000
  // and 1060 are not (6000 against 5300).
  return diff <= kCloseBytes || diff * 100 <= larger * 5;
}

}  // namespace

std::string_view word(TabState s) {
  switch (s) {
    case TabState::Active: return "active";
    case TabState::Background: return "background";
    case TabState::Asleep: return "asleep";
  }
  return "background";
}

// ordered_json keeps insertion order, so the order of these statements is the published order.
nlohmann::ordered_json Report::to_json() const {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& r : tabs) {
    nlohmann::ordered_json o;
    o["id"] = r.id;
    o["window"] = r.window;
    if (r.app) o["app"] = *r.app;
    o["state"] = word(r.state);
    // An unknown footprint is written as null, whereas the other optional members are left out
    // when unset.
    o["footprint"] = r.footprint ? nlohmann::ordered_json(*r.footprint) : nlohmann::ordered_json(nullptr);
    o["cpu"] = r.cpu;
    if (r.shared) o["shared"] = true;
    if (r.why) o["why"] = *r.why;
    if (r.tier) o["tier"] = *r.tier;
    if (r.freed) o["freed"] = *r.freed;
    rows.push_back(std::move(o));
  }
  nlohmann::ordered_json out;
  out["tabs"] = std::move(rows);
  out["browser"] = browser;
  out["apps"] = apps;
  out["kivo"] = kivo;
  out["asleep"] = asleep;
  out["freed"] = freed;
  out["pressure"] = pressure;
  out["budget"] = budget;
  out["ram"] = ram;
  out["at"] = at;
  return out;
}

// A change in `freed`, `ram`, `at` or a row's `app`, `tier` or `shared` alone does not count.
// `before` should be the last published report: measured against each latest reading, a slow drift
// would never add up.
bool significant(const std::optional<Report>& before, const Report& now) {
  if (!before) return true;
  const auto& b = *before;
  if (b.pressure != now.pressure || b.budget != now.budget || b.tabs.size() != now.tabs.size() ||
      b.asleep != now.asleep)
    return true;
  if (!close(b.browser, now.browser) || !close(b.apps, now.apps) || !close(b.kivo, now.kivo)) return true;
  // The row counts are equal by now, so with unique ids finding each new row among the old ones
  // also shows that no tab has gone.
  for (const auto& row : now.tabs) {
    auto it = std::find_if(b.tabs.begin(), b.tabs.end(), [&](const TabRow& r) { return r.id == row.id; });
    if (it == b.tabs.end()) return true;
    if (it->state != row.state || it->why != row.why || it->window != row.window) return true;
    // Also guards the next line, which reads both footprints.
    if (it->footprint.has_value() != row.footprint.has_value()) return true;
    if (row.footprint && !close(*it->footprint, *row.footprint)) return true;
    if (std::fabs(it->cpu - row.cpu) > kCpuMoved) return true;
  }
  return false;
}

// A process's usage is divided evenly among its tabs: 300 over three tabs is 100 each, marked
// shared. Division drops remainders, so the parts can add up to slightly less than the whole. Tabs
// without a process or a usage figure are absent from the result.
std::map<std::string, Share> split(const std::vector<std::pair<std::string, std::optional<std::int32_t>>>& tabs,
                                   const std::map<std::int32_t, Usage>& usage) {
  std::map<std::int32_t, std::uint64_t> count;
  for (const auto& [id, pid] : tabs)
    if (pid) count[*pid]++;
  std::map<std::string, Share> out;
  for (const auto& [id, pid] : tabs) {
    if (!pid) continue;
    auto u = usage.find(*pid);
    if (u == usage.end()) continue;
    // At least 1, because the first loop counted this very tab.
    auto n = count[*pid];
    out[id] = Share{u->second.footprint / n, u->second.cpu / n, n > 1};
  }
  return out;
}

}  // namespace kivo::browser::memory
