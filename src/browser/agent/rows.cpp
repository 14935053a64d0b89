// Tab, state and profile reports for agents.
#include "browser/devtools/devtools.hpp"
#include "browser/agent/rows.hpp"

#include <map>

#include <fmt/format.h>

#include <cmath>
#include <thread>

#include "browser/agent/policy.hpp"
#include "browser/page_dialog.hpp"
#include "browser/pages.hpp"
#include "platform/json/json.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;

// Builds the JSON that agents get about tabs and profiles. For the tab list, tab_rows takes a
// snapshot, the sharing rules and the last memory report, then sends each tab through tab_row,
// which hides what an unshared session must not show, and with_memory, which adds the measured
// figures. tab_state describes one tab and also asks the page what has the focus, under this time
// limit. A tab that is gone still gets an answer, while an unknown profile is a failure.
constexpr auto kFocusedLimit = std::chrono::seconds(5);

std::string passkey_note(const std::string& op) {
  auto what = op == "create" ? "to add a passkey" : "to sign in with a passkey or security key";
  return fmt::format(
      "the page asked {}; this kivo build cannot use passkeys or security keys (the browser engine on Linux does not "
      "carry out passkey requests). Choose another sign-in method on the page, or hand the step to the user "
      "(browser.handoff)",
      what);
}

}  // namespace

// A zoom of 1.1 times 100 is 110.00000000000001 in floating point, and rounding makes it 110. JSON
// has no infinity or NaN, hence the null.
json zoom_percent(double zoom) {
  double p = zoom * 100;
  if (!std::isfinite(p)) return nullptr;
  return std::round(p);
}

// Flags such as asleep, audible and muted are written only when true, so a missing key means no.
// With shared false the load error and the passkey origin are left out and a dialog shrinks to its
// kind; a new field that carries page content needs the same test.
json tab_row(const model::TabInfo& t, bool shared, const std::vector<Popup>& popups) {
  auto shown = [&](const std::string& s) { return shared ? json(s) : json(kHiddenFromAgents); };
  json row = json::object();
  row["id"] = t.id;
  row["url"] = shown(t.url);
  row["title"] = shown(t.title);
  row["session"] = t.session.to_json();
  row["window"] = t.window;
  row["loading"] = t.loading;
  row["zoomPercent"] = zoom_percent(t.zoom);
  row["agentPaused"] = t.agent.paused;
  row["popups"] = json(popup_rows(popups, t.id, shared));
  if (t.asleep) row["asleep"] = true;
  if (shared && t.load_error) row["loadError"] = *t.load_error;
  if (t.audible) row["audible"] = true;
  if (t.muted) row["muted"] = true;
  if (t.camera) row["camera"] = *t.camera;
  if (t.microphone) row["microphone"] = *t.microphone;
  if (t.emulation && !t.emulation->is_default()) row["emulation"] = json(t.emulation->describe());
  if (t.dialog) {
    if (shared) row["dialog"] = page_dialog::summary(*t.dialog);
    else row["dialog"] = json{{"kind", page_dialog::kind_name(t.dialog->kind)}};
  }
  if (t.passkey) {
    auto op = t.passkey->value("op", std::string());
    json p = {{"note", passkey_note(op)}, {"op", op}};
    if (shared) p["origin"] = t.passkey->value("origin", std::string());
    row["passkey"] = std::move(p);
  }
  return row;
}

// The rows are copied, so the caller can use the map after the lock is released, even when a newer
// report has replaced this one.
std::map<std::string, memory::TabRow, std::less<>> memory_of_tabs(shell::App& app) {
  std::map<std::string, memory::TabRow, std::less<>> out;
  auto& st = state(app);
  auto lock = st.lock();
  if (st.inner().last_report)
    for (const auto& r : st.inner().last_report->tabs) out.insert_or_assign(r.id, r);
  return out;
}

// Adding 524,288, half a mebibyte, before the shift does the rounding: 1,572,864 bytes (1.5 MiB)
// give 2, one byte less gives 1.
json with_memory(json row, const std::optional<memory::TabRow>& measured) {
  // A sleeping tab's figures went with its page.
  if (auto it = row.find("asleep"); it != row.end() && *it == true) return row;
  if (!measured) return row;
  // Bytes as whole mebibytes, halves rounded up; a figure the report lacks is left out.
  if (measured->footprint) row["memoryMb"] = (*measured->footprint + 524'288) >> 20;
  if (measured->why) row["keptAwake"] = *measured->why;
  return row;
}

json tab_rows(shell::App& app) {
  auto snap = snapshot_state(app);
  auto sharing = Sharing::read(app);
  // Pop-ups are not tracked on this platform: every tab lists none.
  std::vector<Popup> popups;
  auto measured = memory_of_tabs(app);
  json rows = json::array();
  for (const auto& t : snap.tabs) {
    auto m = measured.find(t.id);
    // A tab that the last report does not list passes nullopt, and its row goes out without
    // figures.
    rows.push_back(with_memory(tab_row(t, session_open(app, sharing, t.session), popups),
                               m == measured.end() ? std::nullopt : std::optional<memory::TabRow>(m->second)));
  }
  return rows;
}

json tab_state(shell::App& app, const std::string& tab) {
  // Read once, before the page call, so the address, title and loading flag can be older than the
  // dialog, which is asked for near the end.
  auto info = tab_info(app, tab);
  json focused = nullptr;
  // Behind the engine's own alert, confirm or prompt the page cannot answer: no call is made,
  // so the state comes at once instead of after the call's time limit.
  if (info && !info->asleep && !behind_engine_dialog(app, tab))
    // The agent page script knows the focused element and gives it its ref.
    if (auto got = page_call_in(app, {}, tab, "agent", json{{"op", "focused"}, {"args", json::object()}}, kFocusedLimit))
      focused = kivo::json::parse_or_discarded(*got);
  // Text that is not valid JSON parses to a discarded value, which must not go into the answer;
  // null says that no focus is known.
  if (focused.is_discarded()) focused = nullptr;
  json out = json::object();
  // Keeps these keys in the answer when the tab is gone, with null as their value; the zoom below
  // falls back to 100 instead.
  auto or_null = [&](auto f) { return info ? json(f(*info)) : json(nullptr); };
  out["url"] = or_null([](const model::TabInfo& t) { return t.url; });
  out["title"] = or_null([](const model::TabInfo& t) { return t.title; });
  out["loading"] = or_null([](const model::TabInfo& t) { return t.loading; });
  out["canGoBack"] = or_null([](const model::TabInfo& t) { return t.can_go_back; });
  out["canGoForward"] = or_null([](const model::TabInfo& t) { return t.can_go_forward; });
  out["zoomPercent"] = info ? zoom_percent(info->zoom) : json(100.0);
  out["focused"] = focused;
  out["popups"] = json::array();
  // Downloads of this tab that still need the user or are still running; a closed tab's
  // downloads still count, since they still are.
  std::vector<downloads::DownloadItem> items;
  {
    // The list is copied in a block of its own so that the lock is released before the counting
    // and before dialog_of is called.
    auto& st = state(app);
    auto lock = st.lock();
    items = st.inner().downloads.all();
  }
  std::uint64_t pending = 0;
  for (const auto& d : items)
    if (d.tab == tab && (d.state == "confirm" || d.state == "downloading")) ++pending;
  out["pendingDownloads"] = pending;
  out["agent"] = info ? json{{"active", info->agent.active},
                             {"handoff", info->agent.handoff ? json(*info->agent.handoff) : json(nullptr)},
                             {"paused", info->agent.paused}}
                      : json(nullptr);
  out["capabilities"] = capabilities();
  // Asked now, after the page call: a dialog may have opened or closed while it ran.
  if (auto open = dialog_of(app, tab)) out["dialog"] = page_dialog::summary(*open);
  if (info && info->load_error) out["loadError"] = *info->load_error;
  return out;
}

// The fallback replaces the address alone: title and loading are null for a tab that is gone.
// While the tab exists its own address is used, even an empty one.
json page_state(shell::App& app, const std::string& tab, const std::optional<std::string>& fallback) {
  auto info = tab_info(app, tab);
  json url = info ? json(info->url) : fallback ? json(*fallback) : json(nullptr);
  return {{"url", url},
          {"title", info ? json(info->title) : json(nullptr)},
          {"loading", info ? json(info->loading) : json(nullptr)}};
}

// Gives the refusal text, or nullopt when nothing stands in the way; an op other than back and
// forward passes.
std::optional<std::string> no_history(std::string_view op, bool can_go_back, bool can_go_forward) {
  if (op == "back" && !can_go_back) return "no page to go back to in this tab";
  if (op == "forward" && !can_go_forward) return "no page to go forward to in this tab";
  return std::nullopt;
}

json capabilities() {
  // Pages' pop-up windows are not handed to agents here: browser.tabs lists none for any tab.
  return {{"frames", false}, {"isolatedWorld", false}, {"nativeInput", false}, {"popups", false}, {"screenshot", false}};
}

// Blocks the calling thread for up to a second (20 times 50 ms) and reports nothing, so the caller
// must cope with a title that is still empty.
void settle_title(shell::App& app, const std::string& tab) {
  for (int i = 0; i < 20; i++) {
    auto info = tab_info(app, tab);
    if (!info || !info->title.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<json> profile_row(shell::App& app, const std::string& id) {
  auto& st = state(app);
  auto lock = st.lock();
  const auto& file = st.inner().profiles;
  for (const auto& p : file.profiles)
    if (p.id == id)
      return json{{"id", p.id}, {"name", p.name}, {"color", p.color}, {"default", p.id == file.default_profile}};
  return fail(fmt::format("no browser profile “{}” — list them with browser.profiles", id));
}

Result<std::string> history_profile_of(shell::App& app, const std::optional<std::string>& id) {
  if (id && !id->empty()) {
    // Called only to check that the profile exists. It takes and releases the state lock itself,
    // and the lock below belongs to the other path, so the two never nest.
    TRY_VOID(profile_row(app, *id));
    return *id;
  }
  auto& st = state(app);
  auto lock = st.lock();
  return st.inner().profiles.default_profile;
}

// Unlike those of profile_row, these rows carry no default flag: the default profile is named
// once, beside the list.
json profiles_answer(shell::App& app) {
  auto snap = snapshot_state(app);
  json list = json::array();
  for (const auto& p : snap.profiles) list.push_back({{"id", p.id}, {"name", p.name}, {"color", p.color}});
  return {{"profiles", list}, {"default", snap.default_profile}, {"sessions", {"profile", "project", "window", "clean"}}};
}

}  // namespace kivo::browser::agent
