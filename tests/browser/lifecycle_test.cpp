// The memory saver's decisions: what keeps a tab awake, the policy read from the settings,
// which hidden tabs sleep and which web app restarts, and when a memory report is news.
#include <gtest/gtest.h>

#include "browser/model/lifecycle.hpp"
#include "browser/sleep.hpp"

namespace kivo::browser {
namespace {

using nlohmann::json;
using protect::Signals;

// A fixed time in milliseconds, so every age below is exact. It is far larger than any age
// subtracted from it, so the unsigned subtractions cannot wrap.
constexpr std::uint64_t kNow = 10'000'000'000;
constexpr std::uint64_t kMiB = 1'048'576;

// The facts gathered from the browser state: unsent text in a frame, the tab's downloads and
// staged files, its site among the kept ones and a dev-server address.
TEST(Protection, SignalsReadTheTabAndTheBrowserState) {
  Inner in;
  TabRec rec;
  rec.info.id = "bt00000000000001";
  rec.info.url = "http://shop.test:8080/cart";
  // The site is written with capitals and a slash so that matching has to normalise it. The second
  // value is the setting that keeps dev servers awake.
  AwakePrefs prefs{{"Example.COM/"}, true};
  // Reads the state by reference and gathers the signals anew on each call, so every change below
  // shows up in the next call.
  auto facts = [&] { return protect_signals(in, rec, kNow, prefs); };
  EXPECT_FALSE(facts().unsent);
  EXPECT_FALSE(facts().downloading);
  EXPECT_FALSE(facts().kept_site);
  EXPECT_TRUE(facts().dev_server);
  EXPECT_TRUE(facts().dev_servers_awake);

  rec.frame_edits.insert("https://pay.example/ f2");
  EXPECT_TRUE(facts().unsent);

  downloads::DownloadItem done;
  done.id = "d1";
  done.tab = rec.info.id;
  done.state = "done";
  in.downloads.rows.push_back(done);
  // A running download of another tab must not hold this one awake.
  auto other = done;
  other.id = "d2";
  other.tab = "bt00000000000002";
  other.state = "downloading";
  in.downloads.rows.push_back(other);
  EXPECT_FALSE(facts().downloading);
  // A download waiting for confirmation counts as under way, not only one that is receiving data.
  // The row in the list is changed because push_back stored a copy of done.
  in.downloads.rows.front().state = "confirm";
  EXPECT_TRUE(facts().downloading);
  // Put back so that the staged files below are the only thing that can set the signal.
  in.downloads.rows.front().state = "done";

  // With the last flag set, the staged file does not hold the tab; the second record leaves the
  // flags at their defaults and does.
  in.staged.records["s1"] = downloads::Staged{rec.info.id, "https://a.example/f", "/tmp/f", false, false, true};
  EXPECT_FALSE(facts().downloading);
  in.staged.records["s2"] = downloads::Staged{rec.info.id, "https://a.example/g", "/tmp/g"};
  EXPECT_TRUE(facts().downloading);

  // A subdomain with a trailing dot still matches the kept "Example.COM/".
  rec.info.url = "https://mail.example.com./inbox";
  EXPECT_TRUE(facts().kept_site);
  EXPECT_FALSE(facts().dev_server);
  // An address that cannot be parsed matches no kept site.
  rec.info.url = "not an address";
  EXPECT_FALSE(facts().kept_site);

  // Capture: the camera, the microphone, and a shared screen alike.
  EXPECT_FALSE(facts().capturing);
  rec.probe.display = true;
  EXPECT_TRUE(facts().capturing);
  rec.probe.display = false;
  rec.probe.microphone = 2;
  EXPECT_TRUE(facts().capturing);
  rec.probe.microphone = 0;

  // A dialog is the one the tab's record holds, or the engine's own alert the view shows.
  EXPECT_FALSE(facts().dialog);
  rec.engine_dialog = TabRec::EngineDialog{"alert", "hi"};
  EXPECT_TRUE(facts().dialog);
  rec.engine_dialog.reset();
  EXPECT_FALSE(facts().dialog);
  rec.info.dialog = page_dialog::PageDialog{1, page_dialog::DialogKind::Prompt, "Name?", "https://a.example"};
  EXPECT_TRUE(facts().dialog);
}

// Class 0 is the strongest hold, 1 a weaker one and 2 none at all. When several signals are set,
// one reason is reported, by a fixed priority.
TEST(Protection, FirstReasonInOrderWithItsClass) {
  struct Case {
    const char* name;
    std::function<void(Signals&)> set;
    std::uint8_t cls, reason;
  };
  // The reason numbers are not the priority: a pinned dev server gives 21 although a dev server
  // alone gives 17. Age changes the class too: a tab shown 30 s ago is in class 0, one shown 5 min
  // ago in class 1. In the last row, an unsigned now minus a later time would wrap to a huge age,
  // so a future time has to count as age zero.
  const Case cases[] = {
      {"nothing", [](Signals&) {}, 2, 0},
      {"on screen beats audio", [](Signals& s) { s.visible = s.playing_audio = true; }, 0, 0},
      {"shown 30 s ago beats audio", [](Signals& s) { s.shown_at = kNow - 30'000; s.playing_audio = true; }, 0, 1},
      {"audio heard 50 s ago", [](Signals& s) { s.audio_at = kNow - 50'000; }, 0, 3},
      {"audio heard 70 s ago is over", [](Signals& s) { s.audio_at = kNow - 70'000; }, 2, 0},
      {"kept awake", [](Signals& s) { s.keep_awake = true; }, 0, 13},
      {"kept site", [](Signals& s) { s.kept_site = true; }, 0, 14},
      {"web app", [](Signals& s) { s.web_app = true; }, 0, 15},
      {"pinned with a leave question", [](Signals& s) { s.pinned = s.before_unload = true; }, 1, 16},
      {"dev server kept awake is hard", [](Signals& s) { s.dev_server = s.dev_servers_awake = true; }, 0, 17},
      {"pinned dev server", [](Signals& s) { s.dev_server = s.pinned = true; }, 1, 21},
      {"dev server", [](Signals& s) { s.dev_server = true; }, 1, 17},
      {"shown 5 min ago", [](Signals& s) { s.shown_at = kNow - 300'000; }, 1, 18},
      {"clean", [](Signals& s) { s.clean = true; }, 1, 19},
      {"three returns", [](Signals& s) { s.returns = 3; }, 1, 20},
      {"a time in the future counts as now", [](Signals& s) { s.user_load_at = kNow + 5'000; }, 0, 2},
  };
  for (const auto& c : cases) {
    Signals s;
    s.now = kNow;
    c.set(s);
    auto p = protect::protection(s);
    EXPECT_EQ(p.cls, c.cls) << c.name;
    // Class 2 means nothing holds the tab, so its reason number carries no meaning and is not
    // compared.
    if (c.cls != 2) EXPECT_EQ(p.reason, c.reason) << c.name;
  }
  EXPECT_STREQ(protect::kReasonText[13], "you keep it awake");
  // Not every class 0 reason refuses a request: 3 (audio heard lately) does, while 1 (shown a
  // moment ago) does not.
  EXPECT_TRUE(protect::refuses_request(3));
  EXPECT_FALSE(protect::refuses_request(1));
  EXPECT_FALSE(protect::refuses_request(6));
}

TEST(Protection, KeptSitesAndDevServers) {
  // A plain entry covers the host and its subdomains, "*." covers only the subdomains, and a full
  // address is cut down to its host.
  std::vector<std::string> sites = {"Example.COM/", "*.wild.org", "https://docs.example.net/path"};
  EXPECT_TRUE(protect::site_kept("example.com", sites));
  EXPECT_TRUE(protect::site_kept("mail.example.com.", sites));
  // The match must begin at a dot, so a name that merely ends in the same letters is not covered.
  EXPECT_FALSE(protect::site_kept("notexample.com", sites));
  EXPECT_TRUE(protect::site_kept("a.wild.org", sites));
  EXPECT_FALSE(protect::site_kept("wild.org", sites));
  EXPECT_TRUE(protect::site_kept("docs.example.net", sites));
  EXPECT_FALSE(protect::site_kept("example.net", sites));
  for (const char* yes : {"http://app.localhost:3000/", "https://localhost/", "http://shop.test/x", "http://127.0.0.2:8/", "http://[::1]:9/"})
    EXPECT_TRUE(protect::dev_server(yes)) << yes;
  for (const char* no : {"http://localhost.example/", "file:///tmp/a.html", "https://example.com/"})
    EXPECT_FALSE(protect::dev_server(no)) << no;
  // Ages of 1, 3 and 119 minutes count and 121 does not, which fits a window of two hours.
  EXPECT_EQ(protect::returns_within({kNow - 60'000, kNow - 180'000, kNow - 119 * 60'000, kNow - 121 * 60'000}, kNow), 3u);
}

// Values that are missing or out of range fall back to defaults, and mode names match exactly:
// "Maximum" leaves the normal mode 1.
TEST(Policy, ReadFromTheSettings) {
  struct Case {
    json browser;
    // Installed memory in bytes, from which the default budget comes. The figures fit 15% of it,
    // kept between 1.5 and 6 GiB: 16 GiB gives 2.4 GiB, 8 GiB is raised to 1.5 and 64 GiB is cut
    // to 6. Zero gives the same budget as 16 GiB.
    std::uint64_t ram;
    // Whether tabs sleep by time at all. A missing value or 0 keeps the default, while null, a
    // fraction, a negative number or a string turns the timer off.
    bool timed;
    // Four hours by default, one hour under "maximum". Minutes are multiplied by 60,000, and a
    // product too large for 64 bits stops at UINT64_MAX and does not wrap. "maximum" also takes
    // 6/10 of the budget: 268,435,456 becomes 161,061,273. A budget setting of 255 MB is ignored,
    // 256 is accepted.
    std::uint64_t sleep_after, budget;
    std::uint8_t mode;
  };
  const Case cases[] = {
      {json::object(), 0, true, 14'400'000, 2'576'980'377ull, 1},
      {nullptr, 0, true, 14'400'000, 2'576'980'377ull, 1},
      {{{"sleepAfterMin", 0}}, 0, true, 14'400'000, 2'576'980'377ull, 1},
      {{{"sleepAfterMin", 0}, {"memorySaver", "maximum"}}, 0, true, 3'600'000, 2'576'980'377ull * 6 / 10, 2},
      {{{"sleepAfterMin", 30}}, 0, true, 1'800'000, 2'576'980'377ull, 1},
      {{{"sleepAfterMin", nullptr}}, 0, false, 14'400'000, 2'576'980'377ull, 1},
      {{{"sleepAfterMin", 1.5}}, 0, false, 14'400'000, 2'576'980'377ull, 1},
      {{{"sleepAfterMin", UINT64_MAX / 1000}}, 0, true, UINT64_MAX, 2'576'980'377ull, 1},
      {{{"sleepAfterMin", -1}}, 0, false, 14'400'000, 2'576'980'377ull, 1},
      {{{"sleepAfterMin", "30"}}, 0, false, 14'400'000, 2'576'980'377ull, 1},
      {{{"tabBudgetMb", 255}}, 0, true, 14'400'000, 2'576'980'377ull, 1},
      {{{"tabBudgetMb", 256}}, 0, true, 14'400'000, 268'435'456, 1},
      {{{"tabBudgetMb", 256}, {"memorySaver", "maximum"}}, 0, true, 3'600'000, 161'061'273, 2},
      {{{"memorySaver", "Maximum"}}, 8ull << 30, true, 14'400'000, 1'610'612'736, 1},
      {{{"memorySaver", "off"}}, 64ull << 30, true, 14'400'000, 6'442'450'944ull, 0},
      {json::object(), 16ull << 30, true, 14'400'000, 2'576'980'377ull, 1},
  };
  for (const auto& c : cases) {
    auto p = lifecycle::policy(c.browser, c.ram);
    EXPECT_EQ(p.timed, c.timed) << c.browser.dump();
    EXPECT_EQ(p.sleep_after_ms, c.sleep_after) << c.browser.dump();
    EXPECT_EQ(p.budget_bytes, c.budget) << c.browser.dump();
    EXPECT_EQ(p.mode, c.mode) << c.browser.dump();
  }
}

// Builds a tab last seen and hidden at the same moment, with nothing holding it awake unless a
// class is given.
lifecycle::Cand hidden(std::string id, std::uint64_t mb, std::uint64_t shown_ago, std::uint8_t cls = 2, std::uint8_t reason = 0) {
  lifecycle::Cand c;
  c.id = std::move(id);
  c.bytes = mb * kMiB;
  c.shown_at = kNow - shown_ago;
  c.hidden_since = kNow - shown_ago;
  c.prot = {cls, reason};
  return c;
}

TEST(Decide, BudgetSleepsDownToEightyPercentAndWaitsItsTurn) {
  lifecycle::Policy p;
  p.budget_bytes = 1000 * kMiB;
  p.timed = false;
  // Sorted by when they were last seen; the fourth is held by "shown a moment ago" but counts.
  std::vector<lifecycle::Cand> cands = {hidden("a", 500, 4'000'000), hidden("b", 300, 3'000'000), hidden("c", 200, 2'000'000),
                                        hidden("d", 200, 30'000, 0, 1)};
  lifecycle::Rates rates;
  // The four tabs add up to 1200 MiB against a budget of 1000. Sleeping "a" leaves 700, under the
  // 800 target, so "b" stays. Without the protected "d" the sum would be exactly 1000 and not over
  // budget.
  auto d = lifecycle::decide(cands, 0, p, kNow, rates);
  ASSERT_EQ(d.acts.size(), 1u);
  EXPECT_EQ(d.acts[0].first, "a");
  EXPECT_EQ(d.acts[0].second, lifecycle::Trigger::Budget);
  // 20 s later the budget trigger does not act again.
  auto again = lifecycle::decide({hidden("b", 900, 3'000'000), hidden("c", 300, 2'000'000)}, 0, p, kNow + 20'000, rates);
  // These two tabs hold 1200 MiB, again over budget. Only the earlier action, remembered in the
  // same rates object, holds this call back.
  EXPECT_TRUE(again.acts.empty());
}

TEST(Decide, PressureTimedAndRecentWakes) {
  lifecycle::Policy off;
  off.mode = 0;
  // Hidden for about 83 minutes but woken 5 minutes ago: old enough for the timer, yet shielded
  // from it by the recent wake.
  auto woke = hidden("w", 10, 5'000'000);
  woke.woken_at = kNow - 300'000;
  lifecycle::Rates rates;
  // Critical pressure acts even with the saver off, and ignores a recent wake.
  auto d = lifecycle::decide({woke}, 2, off, kNow, rates);
  ASSERT_EQ(d.acts.size(), 1u);
  EXPECT_EQ(d.acts[0].second, lifecycle::Trigger::Critical);
  // With the saver off nothing else acts: not the budget, a heavy tab or the timer.
  {
    // Limits so low that the budget and the timer would both apply if the saver were on, so an
    // empty result comes from the mode.
    lifecycle::Policy idle = off;
    idle.budget_bytes = kMiB;
    idle.sleep_after_ms = 1;
    lifecycle::Rates none;
    EXPECT_TRUE(lifecycle::decide({hidden("big", 5000, 5'000'000)}, 0, idle, kNow, none).acts.empty());
    // Pressure level 1 does not override the off switch; only level 2 does.
    EXPECT_TRUE(lifecycle::decide({hidden("big", 5000, 5'000'000)}, 1, idle, kNow, none).acts.empty());
  }
  // Nothing choosable under critical pressure: stuck.
  lifecycle::Rates fresh;
  EXPECT_TRUE(lifecycle::decide({hidden("h", 10, 10, 0, 0)}, 2, off, kNow, fresh).stuck);
  // Timed sleep skips the recently woken tab and takes the one hidden long enough.
  lifecycle::Policy timed;
  // 1 TiB, so the budget cannot be what puts a tab to sleep here.
  timed.budget_bytes = 1ull << 40;
  timed.sleep_after_ms = 3'600'000;
  lifecycle::Rates r2;
  // At one hour (3,600,000 ms), "old" has been hidden 4,000,000 ms and qualifies, while "new" with
  // 100,000 ms does not.
  auto t = lifecycle::decide({woke, hidden("old", 10, 4'000'000), hidden("new", 10, 100'000)}, 0, timed, kNow, r2);
  ASSERT_EQ(t.acts.size(), 1u);
  EXPECT_EQ(t.acts[0].first, "old");
  EXPECT_EQ(t.acts[0].second, lifecycle::Trigger::Timed);
}

// At most one web app is picked per call. It must be above its own ceiling, not held, and hidden
// for long enough.
TEST(Recycle, LargestAboveItsCeilingLaterOnATie) {
  auto app = [](std::string id, std::uint64_t mb, bool held = false) {
    lifecycle::AppCand c;
    c.id = std::move(id);
    c.bytes = mb * kMiB;
    c.ceiling = 100 * kMiB;
    c.hidden_since = kNow - 1'000'000;
    c.held = held;
    return c;
  };
  EXPECT_EQ(lifecycle::recycle({app("a", 300), app("b", 300)}, 0, kNow), "b");
  // "a" is above its ceiling but held, and "b" is below its own, so nothing is restarted.
  EXPECT_EQ(lifecycle::recycle({app("a", 300, true), app("b", 50)}, 0, kNow), std::nullopt);
  auto fresh = app("c", 500);
  fresh.hidden_since = kNow - 60'000;
  EXPECT_EQ(lifecycle::recycle({fresh}, 0, kNow), std::nullopt);
  // Hidden for only a minute, the app is left alone at normal pressure, but pressure level 2
  // waives the wait.
  EXPECT_EQ(lifecycle::recycle({fresh}, 2, kNow), "c");
}

memory::Report report_with(std::vector<memory::TabRow> rows) {
  memory::Report r;
  r.tabs = std::move(rows);
  return r;
}

// A report is news when there was none before, or when a tab's state or its reason for staying
// awake changes; a drift of 3 MiB is not.
TEST(MemoryReport, SignificanceAndTheSplitOfAProcess) {
  memory::TabRow a{.id = "a", .window = "main", .state = memory::TabState::Background};
  auto first = report_with({a});
  EXPECT_TRUE(memory::significant(std::nullopt, first));
  EXPECT_FALSE(memory::significant(first, first));
  auto active = a;
  active.state = memory::TabState::Active;
  EXPECT_TRUE(memory::significant(first, report_with({active})));
  auto why = a;
  why.why = "playing audio";
  EXPECT_TRUE(memory::significant(first, report_with({why})));
  auto drift = report_with({a});
  drift.browser = 3 * kMiB;
  EXPECT_FALSE(memory::significant(first, drift));

  // "x" and "y" live in process 7, so its footprint of 100 is divided between them, 50 each, and
  // both are marked as shared. "z" has no process and gets no entry.
  auto shares = memory::split({{"x", 7}, {"y", 7}, {"z", std::nullopt}}, {{7, memory::Usage{100, 10}}});
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares["x"].footprint, 50u);
  EXPECT_TRUE(shares["y"].shared);

  auto j = first.to_json();
  // The exact text fixes the order of the keys as well, which is not alphabetical, so a default
  // nlohmann::json object, which sorts its keys, would not match. An unknown footprint is written
  // as null, while an empty "why" is left out.
  EXPECT_EQ(j.dump(), R"({"tabs":[{"id":"a","window":"main","state":"background","footprint":null,"cpu":0.0}],)"
                      R"("browser":0,"apps":0,"kivo":0,"asleep":0,"freed":0,"pressure":"normal","budget":0,"ram":0,"at":0})");
}

}  // namespace
}  // namespace kivo::browser
