// The branches of the agent actions that read a page without driving it (snapshot, find,
// inspect, read, links, frames, the accessibility tree), evaluate an expression, wait for
// something to hold, or hand one step to the user.
#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "browser/agent/dispatch.hpp"
#include "browser/agent/labels.hpp"
#include "browser/agent/page.hpp"
#include "browser/agent/policy.hpp"
#include "browser/agent/rows.hpp"
#include "browser/devtools/devtools.hpp"
#include "browser/downloads.hpp"
#include "browser/page_dialog.hpp"
#include "browser/pages.hpp"
#include "browser/tabs.hpp"
#include "platform/json/json.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A wait's default limit, and the longest one an agent may ask for.
constexpr std::uint64_t kWaitDefaultMs = 10000;
constexpr std::uint64_t kWaitMaxMs = 60000;
constexpr auto kEventPoll = 100ms;
// A driving action this recent lets a request wait see the requests it started.
constexpr std::uint64_t kActedWindowMs = 30000;
// Hand-offs: the user is given at least a second and at most a quarter of an hour.
constexpr std::uint64_t kHandoffDefaultMs = 120000;
constexpr std::uint64_t kHandoffMinMs = 1000;
constexpr std::uint64_t kHandoffMaxMs = 900000;
constexpr std::size_t kHandoffMessage = 300;
constexpr auto kHandoffPoll = 200ms;
constexpr auto kEvalLimit = 20s;

Page page_of(Context& c) {
  std::optional<std::uint32_t> popup;
  if (c.popup) popup = static_cast<std::uint32_t>(*c.popup);
  return Page{c.app, c.tab, popup};
}

Outcome page_op(Context& c, const char* name, json args, std::chrono::seconds limit) {
  return completed(op(page_of(c), name, std::move(args), limit));
}

Result<json> wait_request(std::chrono::milliseconds limit, shell::App& app, const std::string& tab,
                          const std::string& pattern) {
  std::uint64_t since = 0;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(tab);
    if (it == st.inner().tabs.end()) return fail("tab gone");
    auto& rec = it->second;
    auto now = now_ms();
    auto age = now > rec.acted_at ? now - rec.acted_at : 0;
    since = rec.acted_at != 0 && age <= kActedWindowMs ? rec.net_mark : rec.net.last_id;
  }
  auto deadline = Clock::now() + limit;
  for (;;) {
    {
      auto& st = state(app);
      auto lock = st.lock();
      auto it = st.inner().tabs.find(tab);
      if (it == st.inner().tabs.end()) return fail("tab gone");
      if (auto* e = it->second.net.take_finished(since, pattern)) return json{{"ok", true}, {"request", devlog::summary(*e)}};
    }
    if (Clock::now() >= deadline)
      return fail(fmt::format("timed out waiting for a request to “{}” after {} ms", pattern, limit.count()));
    std::this_thread::sleep_for(kEventPoll);
  }
}

// The ids of the downloads started from the tab, in list order.
std::vector<std::string> download_ids_of(shell::App& app, const std::string& tab) {
  std::vector<std::string> ids;
  auto& st = state(app);
  auto lock = st.lock();
  for (const auto& d : st.inner().downloads.all())
    if (d.tab == tab) ids.push_back(d.id);
  return ids;
}

Result<json> wait_event(std::chrono::milliseconds limit, shell::App& app, const std::string& tab, bool popup, bool dialog,
                        bool download) {
  // Pop-ups opened by pages are separate windows that agents are not handed, so only a
  // dialog or a new download can end the wait before its limit.
  std::vector<std::string> kinds;
  if (popup) kinds.push_back("a pop-up");
  if (dialog) kinds.push_back("a dialog");
  if (download) kinds.push_back("a download");
  std::vector<std::string> known;
  if (download) known = download_ids_of(app, tab);
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (dialog) {
      if (auto d = dialog_of(app, tab)) return json{{"ok", true}, {"dialog", page_dialog::summary(*d)}};
      // The engine's own dialog (alert, confirm, prompt) is a dialog open on the tab too: the
      // wait ends with it rather than telling the agent that none came.
      if (auto engine = engine_dialog_summary(app, tab)) return json{{"ok", true}, {"dialog", std::move(*engine)}};
    }
    if (download) {
      for (const auto& id : download_ids_of(app, tab)) {
        if (std::find(known.begin(), known.end(), id) != known.end()) continue;
        // The row as browser.downloads shows it: masked unless its session is shared.
        json row = nullptr;
        for (const auto& r : download_rows(app)) {
          if (r.id != id) continue;
          auto session = download_session(app, r);
          row = download_row(r, session && session_open_to_agents(app, *session));
        }
        return json{{"ok", true}, {"download", std::move(row)}};
      }
    }
    if (Clock::now() >= deadline)
      return fail(fmt::format("timed out waiting for {} after {} ms", fmt::join(kinds, " or "), limit.count()));
    std::this_thread::sleep_for(kEventPoll);
  }
}

Outcome wait_branch(Context& c) {
  const auto* w = c.typed.get<Action::Wait>();
  if (!w) return completed(fail("bad action: wait"));
  auto limit = std::chrono::milliseconds(std::min(w->timeout_ms.value_or(kWaitDefaultMs), kWaitMaxMs));
  if (w->url || w->network_idle) {
    std::optional<std::int64_t> quiet;
    if (w->network_idle) quiet = static_cast<std::int64_t>(std::min<std::uint64_t>(*w->network_idle, 1u << 30));
    return completed(wait_tab(c.app, c.tab, quiet, limit, w->url));
  }
  if (w->request) return completed(wait_request(limit, c.app, c.tab, *w->request));
  bool popup = c.arg("popup") != nullptr, dialog = c.arg("dialog") != nullptr, download = c.arg("download") != nullptr;
  if (!popup && !dialog && !download) return completed(wait(page_of(c), c.page_args, limit, w->frames.value_or(false)));
  return completed(wait_event(limit, c.app, c.tab, popup, dialog, download));
}

Outcome eval_branch(Context& c) {
  const auto* e = c.typed.get<Action::Eval>();
  if (!e) return completed(fail("bad action: eval"));
  if (e->world && *e->world != "page" && *e->world != "isolated")
    return completed(fail(fmt::format("world is page or isolated (got “{}”)", *e->world)));
  if (e->world == "isolated") {
    if (e->frame) return completed(fail("world: \"isolated\" runs in the main frame only — use world: \"page\" with frame"));
    if (c.popup) return direct(fail("world: \"isolated\" runs in tabs only — use world: \"page\" in a pop-up"));
    return completed(devtools::eval_isolated(std::chrono::duration_cast<Limit>(kEvalLimit), c.app, c.tab,
                                             e->expression, !password_allowed(c.app, c.tab)));
  }
  bool guard = !password_allowed(c.app, c.tab);
  if (e->frame) return completed(eval_in(page_of(c), *e->frame, e->expression, guard));
  if (c.popup) {
    // A pop-up's page answers the evaluation itself; a page whose helper does not know it
    // gets the expression through the agent page script instead.
    browser::Target target{CallTarget::AgentPopup, static_cast<std::uint32_t>(*c.popup)};
    auto answer = page_call_in(c.app, target, c.tab, "eval", json{{"expression", e->expression}, {"guard", guard}},
                               std::chrono::duration_cast<Limit>(kEvalLimit));
    if (!answer && answer.error().rfind("unknown action", 0) == 0)
      return completed(eval_main(page_of(c), e->expression, guard));
    if (!answer) return completed(fail(answer.error()));
    auto value = kivo::json::parse_or_discarded(*answer);
    if (value.is_discarded()) return completed(fail("the page answered something that is not JSON"));
    return completed(std::move(value));
  }
  // The page's own eval first, so statements run as the page would run them; only a page whose
  // content policy refuses eval gets the expression compiled as part of the call instead.
  auto value = page_call_in(c.app, browser::Target{}, c.tab, browser::kEval,
                            json{{"expression", e->expression}, {"guard", guard}}, std::chrono::duration_cast<Limit>(kEvalLimit));
  if (value) value = browser::eval_answer_text(*value);
  if (!value && csp_blocked_eval(value.error())) {
    auto direct_value = page_eval_expression(c.app, c.tab, e->expression, guard, std::chrono::duration_cast<Limit>(kEvalLimit));
    if (direct_value) return completed(json{{"result", *direct_value}});
    if (direct_value.error().find(" is a password field: ") != std::string::npos) return completed(fail(direct_value.error()));
    return completed(fail(fmt::format(
        "this page's Content-Security-Policy blocks eval, and the expression could not run directly ({}). On such pages "
        "pass one expression — wrap statements as (() => {{ …; return x }})()",
        direct_value.error())));
  }
  if (!value) return completed(fail(value.error()));
  return completed(json{{"result", *value}});
}

Outcome handoff_branch(Context& c) {
  const auto* h = c.typed.get<Action::Handoff>();
  if (!h) return completed(fail("bad action: handoff"));
  auto message = clip(h->message, kHandoffMessage);
  if (message.empty())
    return completed(fail("message: say what the user should do (e.g. “Sign in with your security key, then press Done”)"));
  auto limit_ms = std::clamp(h->timeout_ms.value_or(kHandoffDefaultMs), kHandoffMinMs, kHandoffMaxMs);
  auto info = tab_info(c.app, c.tab);
  bool paused_at_start = info && info->agent.paused;
  update_tab(c.app, c.tab, [&](TabRec& rec) {
    rec.info.agent.active = true;
    if (!c.actor.empty()) rec.info.agent.by = c.actor;
    rec.info.agent.handoff = message;
    rec.handoff_answer.reset();
  });
  auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  bool done = false;
  std::string reason;
  for (;;) {
    std::optional<bool> answer;
    bool found = false, paused = false, waiting = false;
    {
      auto& st = state(c.app);
      auto lock = st.lock();
      if (auto it = st.inner().tabs.find(c.tab); it != st.inner().tabs.end()) {
        found = true;
        answer = it->second.handoff_answer;
        paused = it->second.info.agent.paused;
        waiting = it->second.info.agent.handoff.has_value();
      }
    }
    if (!found) {
      reason = "the tab was closed";
      break;
    }
    if (answer) {
      done = *answer;
      reason = done ? "the user pressed Done" : "the user dismissed it";
      break;
    }
    if (paused && !paused_at_start) {
      reason = "the user took over the tab";
      break;
    }
    if (!waiting) {
      reason = "the request was withdrawn";
      break;
    }
    if (Clock::now() >= deadline) {
      reason = fmt::format("no answer within {} s", limit_ms / 1000);
      break;
    }
    std::this_thread::sleep_for(kHandoffPoll);
  }
  update_tab(c.app, c.tab, [&](TabRec& rec) {
    rec.info.agent.handoff.reset();
    rec.handoff_answer.reset();
    rec.info.agent.last = done ? "You finished the step" : "Hand-off ended";
  });
  json out = {{"done", done}, {"reason", reason}};
  if (auto now = tab_info(c.app, c.tab)) out["page"] = {{"url", now->url}, {"title", now->title}};
  return completed(std::move(out));
}

// The find bar's search: the next or previous match selected, and how many there are.
Outcome find_bar(Context& c, const std::string& query, bool backwards) {
  // The search runs in the page, which cannot answer behind the engine's own alert, confirm or
  // prompt: instead of running out its time it says at once what holds the page.
  if (auto behind = behind_engine_dialog(c.app, c.tab)) return direct(fail(*behind));
  auto r = find::find(c.app, c.tab, query, backwards);
  if (!r) return completed(fail(r.error()));
  return completed(r->to_json());
}

Outcome find_branch(Context& c) {
  if (c.typed.finds_in_page()) {
    const auto* f = c.typed.get<Action::Find>();
    return find_bar(c, f && f->query ? *f->query : "", f && f->backwards.value_or(false));
  }
  return completed(find(page_of(c), c.page_args));
}

Outcome find_in_page_branch(Context& c) {
  const auto* f = c.typed.get<Action::FindInPage>();
  if (!f) return direct(fail("bad action: findInPage"));
  return find_bar(c, f->query, f->backwards.value_or(false));
}

}  // namespace

void reading_branches(Branches& b) {
  b.tab.emplace("snapshot", TabBranch{[](Context& c) { return completed(snapshot(page_of(c), c.page_args)); }});
  b.tab.emplace("inspect", TabBranch{[](Context& c) { return page_op(c, "inspect", c.page_args, 10s); }});
  b.tab.emplace("read", TabBranch{[](Context& c) { return page_op(c, "read", c.page_args, 20s); }});
  b.tab.emplace("links", TabBranch{[](Context& c) { return page_op(c, "links", json::object(), 10s); }});
  b.tab.emplace("frames", TabBranch{[](Context& c) { return completed(frames(page_of(c))); }});
  b.tab.emplace("find", TabBranch{find_branch});
  b.tab.emplace("findInPage", TabBranch{find_in_page_branch});
  b.tab.emplace("accessibility", TabBranch{[](Context& c) {
    json args = {{"ref", c.page_args.value("ref", json())}, {"selector", c.page_args.value("selector", json())},
                 {"maxNodes", c.page_args.value("maxNodes", json())}, {"all", c.page_args.value("all", json())}};
    return page_op(c, "accessibility", std::move(args), 20s);
  }});
  b.tab.emplace("audit", TabBranch{[](Context& c) -> Outcome {
    if (auto impact = c.text("impact")) {
      std::string low = *impact;
      for (auto& ch : low)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (low != "minor" && low != "moderate" && low != "serious" && low != "critical")
        return direct(fail(fmt::format("impact is minor, moderate, serious or critical (got “{}”)", *impact)));
    }
    return completed(audit(page_of(c), c.page_args));
  }});
  b.tab.emplace("wait", TabBranch{wait_branch});
  b.tab.emplace("eval", TabBranch{eval_branch});
  b.tab.emplace("handoff", TabBranch{handoff_branch});
}

}  // namespace kivo::browser::agent
