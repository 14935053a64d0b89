// The frame every browser agent action runs in: entry, the tab-less switch, the tab path
// and the answer completion.
#include "browser/agent/dispatch.hpp"

#include <fmt/format.h>

#include <set>

#include "browser/agent/labels.hpp"
#include "browser/agent/policy.hpp"
#include "browser/agent/rows.hpp"
#include "browser/guard/guard.hpp"
#include "browser/links.hpp"
#include "browser/page_dialog.hpp"
#include "browser/pages.hpp"
#include "browser/sleep.hpp"
#include "browser/tabs.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;

constexpr const char* kStorageSaveRefused =
    "storageState save is refused: kivo never exports a site's cookies or storage as a sign-in session (a hard limit) "
    "— work in the session the user shares with agents, or load a state you made yourself into a clean tab";
// No engine here takes a picture of a page: every screenshot is refused before anything else,
// whatever it asks for and whether or not a tab is open.
constexpr const char* kScreenshotRefused =
    "page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an "
    "outline with element refs) instead";
constexpr const char* kTakenOver =
    "the user took over this tab — ask them to hand it back (“Let agent continue”), or open a new tab";

// The action object without `action` and `tab`: what reaches the page script. Whether a
// password may be typed is the dispatcher's to say, never the agent's.
json op_args(const json& action) {
  json out = json::object();
  if (!action.is_object()) return out;
  for (const auto& [k, v] : action.items())
    if (k != "action" && k != "tab" && k != "passwordOk") out[k] = v;
  return out;
}

// The actions answered without choosing a tab.
bool tabless_action(std::string_view name) {
  static const std::set<std::string, std::less<>> names = {
      "tabs",          "memory",         "profiles",        "open",           "downloads",     "downloadKeep",
      "downloadCancel", "downloadResume", "downloadsClear",  "downloadWait",   "clearData",     "profileAdd",
      "profileUpdate", "profileRemove",  "sitePermissions", "sitePermissionsReset", "openLink", "recentLinks",
      "history",       "historyDelete",  "blocking",        "blockingSite"};
  return names.count(name) > 0;
}

std::string not_available(std::string_view name) {
  return fmt::format("browser.{} is not available in this version of kivo yet — list the tabs with browser.tabs or "
                     "read a page with browser.state",
                     name);
}

// The completion of a branch's finished value: {tab, result}, the open dialog's summary
// added to an object; a failure noted on the tab.
Result<json> complete(Context& c, Result<json> v) {
  if (!v) {
    note_failure(c.app, c.tab, v.error());
    return v;
  }
  if (v->is_object() && !v->contains("dialog"))
    if (auto d = dialog_of(c.app, c.tab)) (*v)["dialog"] = page_dialog::summary(*d);
  return json{{"tab", c.label}, {"result", std::move(*v)}};
}

// Whether the tab shows a page dialog that blocks the page's scripts: alert, confirm or
// prompt, of the page the request targets (the tab's own, or its pop-up).
std::optional<std::string> blocked_by_dialog(shell::App& app, const std::string& tab, bool in_popup) {
  using page_dialog::DialogKind;
  auto d = dialog_of(app, tab);
  if (!d || (d->kind != DialogKind::Alert && d->kind != DialogKind::Confirm && d->kind != DialogKind::Prompt))
    return std::nullopt;
  if (d->popup != in_popup) return std::nullopt;
  return page_dialog::blocked(*d);
}

std::string popup_only(const std::string& tab, std::uint64_t popup) {
  return fmt::format("pop-up {} takes page actions only (snapshot, click, hover, type, press, selectOption, "
                     "check, scroll, wait for selector / text, eval, links, close) — pass its tab {} for the rest",
                     popup_id(tab, popup), tab);
}

// A storage state is only ever loaded: any other `op` is refused before a tab is chosen.
std::optional<std::string> storage_state_refusal(const json& action) {
  auto it = action.is_object() ? action.find("op") : action.end();
  auto op = action.is_object() && it != action.end() && it->is_string() ? it->get<std::string>() : std::string();
  if (op == "save") return kStorageSaveRefused;
  if (op != "load") return fmt::format("op is save or load (got “{}”)", op);
  return std::nullopt;
}

Result<json> run_tab_path(Context& c) {
  auto target = TRY(resolve_target(c.app, c.typed.tab() ? std::optional<std::string>(*c.typed.tab()) : std::nullopt));
  c.tab = target.tab;
  c.popup = target.popup;
  if (c.popup && !c.typed.works_in_popup()) return fail(popup_only(c.tab, *c.popup));
  c.label = c.popup ? popup_id(c.tab, *c.popup) : c.tab;
  if (c.name == "release") {
    update_tab(c.app, c.tab, [](TabRec& rec) {
      rec.info.agent.active = false;
      rec.info.agent.last = "Handed back to you";
    });
    return json{{"released", c.tab}};
  }
  if (c.typed.drives())
    if (auto info = tab_info(c.app, c.tab); info && info->agent.paused) return fail(kTakenOver);
  TRY_VOID(consent(c.app, c.tab));
  if (c.typed.runs_page_script()) {
    if (auto blocked = blocked_by_dialog(c.app, c.tab, c.popup.has_value())) return fail(*blocked);
    // The engine's own alert, confirm or prompt stops the tab's page until the user answers
    // it: a call into that page could only run out its time, so it is refused at once with
    // what holds the page. A pop-up's page is not held by its opener's dialog.
    if (!c.popup)
      if (auto behind = behind_engine_dialog(c.app, c.tab)) return fail(*behind);
  }
  // An action whose branch is not built yet leaves no mark on the tab.
  const auto& table = branches().tab;
  auto branch = table.find(c.name);
  if (branch == table.end()) return fail(not_available(c.name));
  c.description = describe(c.name, c.action, c.typed.finds_in_page());
  if (!c.description.empty()) announce(c, c.tab, c.description);
  // A sleeping tab comes back before an action that needs its page.
  if (branch->second.wakes) {
    if (auto woke = sleep::ensure_awake(c.app, c.tab); !woke) {
      note_failure(c.app, c.tab, woke.error());
      return fail(woke.error());
    }
  }
  if (c.typed.drives()) {
    auto& st = state(c.app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(c.tab); it != st.inner().tabs.end()) {
      it->second.acted_at = now_ms();
      it->second.net_mark = it->second.net.last_id;
    }
  }
  auto out = branch->second.run(c);
  // A direct answer goes back as the branch made it, a refusal included: no failure note.
  if (out.direct) return std::move(out.value);
  return complete(c, std::move(out.value));
}

// The tab an action would act on, for the interface's question (no message passed on).
std::optional<std::string> would_act_on(shell::App& app, const Action& a) {
  auto t = resolve_target(app, a.tab() ? std::optional<std::string>(*a.tab()) : std::nullopt);
  if (!t) return std::nullopt;
  return t->tab;
}

}  // namespace

const json* Context::arg(const char* key) const {
  if (!action.is_object()) return nullptr;
  auto it = action.find(key);
  if (it == action.end() || it->is_null()) return nullptr;
  return &*it;
}
std::optional<std::string> Context::text(const char* key) const {
  auto* v = arg(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}
std::optional<bool> Context::flag(const char* key) const {
  auto* v = arg(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}
std::optional<double> Context::number(const char* key) const {
  auto* v = arg(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

const Branches& branches() {
  static const Branches b = [] {
    Branches b;
    tab_listing_branches(b);
    navigation_branches(b);
    tab_care_branches(b);
    history_branches(b);
    reading_branches(b);
    input_branches(b);
    download_branches(b);
    sleep_branches(b);
    profile_branches(b);
    blocking_branches(b);
    devtools_branches(b);
    return b;
  }();
  return b;
}

void note_failure(shell::App& app, const std::string& tab, const std::string& error) {
  std::optional<model::TabInfo> copy;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(tab);
    if (it == st.inner().tabs.end()) return;
    it->second.info.agent.record("", "✕ " + error);
    if (auto clean = guard::without_password(it->second.info.url)) it->second.info.url = *clean;
    copy = it->second.info;
  }
  emit_tab(app, *copy);
}

std::optional<std::string> load_error_after(shell::App& app, const std::string& tab, std::uint64_t mark) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(tab);
  // Only loads begun after the mark count: the view's cancel of a load begun before it, as a
  // navigation replaces that load, is no failure of the navigation.
  if (it == st.inner().tabs.end() || it->second.ended_load <= mark) return std::nullopt;
  // A failure of such a load is the answer even when the view went on to a blank document
  // (which clears the tab's current failure).
  if (it->second.failed_load > mark) return it->second.failed_reason;
  return it->second.load_failure;
}

void announce(const Context& c, const std::string& tab, const std::string& label) {
  if (!c.by_user) announce(c.app, tab, c.actor, label);
}

Result<json> dispatch(shell::App& app, const json& action, const std::string& by,
                      const std::vector<std::string>& agreed_files, bool by_user) {
  TRY_VOID(ensure_loaded(app));
  auto page_args = op_args(action);
  auto typed = Action::deserialize(action);
  if (!typed) return fail("bad action: " + typed.error());
  Context c{.app = app,
            .typed = *typed,
            .name = std::string(typed->name()),
            .action = action,
            .page_args = std::move(page_args),
            .actor = by.empty() ? std::string("Agent") : by,
            .agreed_files = agreed_files,
            .by_user = by_user};
  if (auto it = branches().tabless.find(c.name); it != branches().tabless.end()) return it->second(c);
  if (tabless_action(c.name)) return fail(not_available(c.name));
  if (c.name == "screenshot") return fail(kScreenshotRefused);
  if (c.name == "storageState")
    if (auto refused = storage_state_refusal(action)) return fail(*refused);
  return run_tab_path(c);
}

Result<nlohmann::ordered_json> target_session(shell::App& app, const json& action) {
  TRY_VOID(ensure_loaded(app));
  auto a = Action::deserialize(action);
  if (!a) return fail("bad action: " + a.error());
  std::string default_profile;
  {
    auto& st = state(app);
    auto lock = st.lock();
    default_profile = st.inner().profiles.default_profile;
  }
  auto arg = [&](const char* key) -> const json* {
    if (!action.is_object()) return nullptr;
    auto it = action.find(key);
    return it == action.end() || it->is_null() ? nullptr : &*it;
  };
  auto profile_arg = [&]() -> std::string {
    auto* p = arg("profile");
    return p && p->is_string() ? p->get<std::string>() : default_profile;
  };
  auto session_arg = [&]() -> std::optional<model::SessionSpec> {
    auto* s = arg("session");
    if (!s) return std::nullopt;
    auto read = model::SessionSpec::read(*s, true);
    if (!read) return std::nullopt;
    return *read;
  };
  std::optional<std::string> tab;
  std::optional<model::SessionSpec> session;
  auto name = std::string(a->name());
  static const std::set<std::string, std::less<>> kNone = {
      "tabs",         "profiles",      "downloads",   "downloadKeep", "downloadCancel", "downloadResume", "downloadsClear",
      "profileAdd",   "profileUpdate", "profileRemove", "recentLinks", "blocking",      "blockingSite"};
  if (kNone.count(name)) {
  } else if (name == "clearData" || name == "sitePermissions" || name == "sitePermissionsReset") {
    session = session_arg();
  } else if (name == "history" || name == "historyDelete") {
    session = model::SessionSpec::profile(profile_arg());
  } else if (name == "open") {
    session = session_arg();
    if (!session) session = model::SessionSpec::profile(profile_arg());
  } else if (name == "openLink") {
    // A link that opens in kivo's own browser uses the default profile; one for the system
    // browser uses no session of kivo's.
    auto* url = arg("url");
    auto* target = arg("target");
    auto where = resolve_link_target(app, url && url->is_string() ? url->get<std::string>() : std::string(),
                                     target && target->is_string() ? target->get<std::string>() : "default");
    if (where == "builtin") session = model::SessionSpec::profile(default_profile);
  } else {
    tab = would_act_on(app, *a);
    if (tab)
      if (auto info = tab_info(app, *tab)) session = info->session;
  }
  // The five keys in their (sorted) order; the session's kind first as in a tab's record.
  nlohmann::ordered_json spec = nullptr;
  if (session) {
    spec = {{"kind", session->word()}};
    if (session->kind != model::SessionSpec::Kind::Clean) spec[std::string(session->field())] = session->value;
  }
  bool needs = false;
  nlohmann::ordered_json profile = nullptr, name_of = nullptr;
  if (session && session->kind == model::SessionSpec::Kind::Profile) {
    profile = session->value;
    needs = !shared_with_agents(app, session->value);
    if (auto n = profile_name(app, session->value)) name_of = *n;
  } else if (session && session->kind == model::SessionSpec::Kind::App) {
    auto [key, label] = app_consent_of(app, session->value);
    profile = key;
    name_of = label;
    needs = !shared_with_agents(app, key);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["needsConsent"] = needs;
  out["profile"] = std::move(profile);
  out["profileName"] = std::move(name_of);
  out["session"] = std::move(spec);
  out["tab"] = tab ? nlohmann::ordered_json(*tab) : nlohmann::ordered_json(nullptr);
  return out;
}

std::optional<std::string> refusal_before_branch(shell::App& app, const json& action) {
  if (auto loaded = ensure_loaded(app); !loaded) return loaded.error();
  auto a = Action::deserialize(action);
  if (!a) return "bad action: " + a.error();
  auto name = std::string(a->name());
  // The same steps, in the same order, as the dispatcher takes before an action's branch runs.
  if (branches().tabless.count(name)) return std::nullopt;
  if (tabless_action(name)) return not_available(name);
  if (name == "screenshot") return std::string(kScreenshotRefused);
  if (name == "storageState")
    if (auto refused = storage_state_refusal(action)) return refused;
  auto target = resolve_target(app, a->tab() ? std::optional<std::string>(*a->tab()) : std::nullopt);
  if (!target) return target.error();
  if (target->popup && !a->works_in_popup()) return popup_only(target->tab, *target->popup);
  if (name == "release") return std::nullopt;
  if (a->drives())
    if (auto info = tab_info(app, target->tab); info && info->agent.paused) return std::string(kTakenOver);
  if (auto shared = consent(app, target->tab); !shared) return shared.error();
  if (a->runs_page_script()) {
    if (auto blocked = blocked_by_dialog(app, target->tab, target->popup.has_value())) return blocked;
    if (!target->popup)
      if (auto behind = behind_engine_dialog(app, target->tab)) return behind;
  }
  if (!branches().tab.count(name)) return not_available(name);
  return std::nullopt;
}

Status browser_agent_handoff(shell::App& app, const std::string& tab, bool done) {
  auto info = tab_info(app, tab);
  if (!info || !info->agent.handoff) return fail(fmt::format("no hand-off is waiting on tab {}", tab));
  // The answer is kept beside the record, so the record itself may not change: it is announced
  // all the same, as every answer from the banner is.
  publish_tab(app, tab, [&](TabRec& rec) { rec.handoff_answer = done; });
  return {};
}

Status browser_agent_takeover(shell::App& app, const std::string& tab, bool paused) {
  if (!tab_info(app, tab)) return fail(fmt::format("no tab {}", tab));
  publish_tab(app, tab, [&](TabRec& rec) {
    rec.info.agent.paused = paused;
    if (paused) {
      rec.info.agent.active = false;
      rec.info.agent.last = "You took over";
    } else {
      rec.info.agent.last = "Agent may continue";
    }
  });
  return {};
}

}  // namespace kivo::browser::agent
