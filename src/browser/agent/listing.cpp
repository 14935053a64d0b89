// The tab-less listing actions (tabs, memory, profiles) and opening a tab for an agent.
#include <cmath>

#include <fmt/format.h>

#include "browser/agent/dispatch.hpp"
#include "browser/guard/guard.hpp"
#include "browser/agent/labels.hpp"
#include "browser/agent/policy.hpp"
#include "browser/agent/rows.hpp"
#include "browser/pages.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;

constexpr auto kOpenLoadLimit = std::chrono::seconds(30);

Result<json> tabs(Context& c) { return json{{"tabs", tab_rows(c.app)}}; }

// Bytes as whole mebibytes, halves rounded up.
std::uint64_t mib(std::uint64_t bytes) { return (bytes + 524'288) >> 20; }

// A size as the summary line shows it: "512 MB", "1.5 GB".
std::string size_text(std::uint64_t bytes) {
  double m = double(bytes) / 1'048'576.0;
  if (m >= 1024) return fmt::format("{:.1f} GB", m / 1024);
  return fmt::format("{} MB", static_cast<std::uint64_t>(std::llround(m)));
}

}  // namespace

json memory_json(shell::App& app, const memory::Report& report) {
  json rows = json::array();
  for (const auto& r : report.tabs) {
    auto info = tab_info(app, r.id);
    bool shared = info && session_open_to_agents(app, info->session);
    json row = {{"id", r.id},
                {"url", shared ? json(info->url) : json(kHiddenFromAgents)},
                {"title", shared ? json(info->title) : json(kHiddenFromAgents)},
                {"state", memory::word(r.state)},
                {"memoryMb", r.footprint ? json(mib(*r.footprint)) : json(nullptr)}};
    float tenth = std::round(r.cpu * 10.0f) / 10.0f;
    row["cpuPercent"] = std::isfinite(tenth) ? json(std::round(double(tenth) * 10.0) / 10.0) : json(nullptr);
    if (r.app) row["app"] = *r.app;
    if (r.shared) row["sharedProcess"] = true;
    if (r.why) row["keptAwake"] = *r.why;
    if (r.freed) row["freedMb"] = mib(*r.freed);
    rows.push_back(std::move(row));
  }
  return json{{"asleep", report.asleep},
              {"browserMb", mib(report.browser)},
              {"budgetMb", mib(report.budget)},
              {"freedMb", mib(report.freed)},
              {"kivoMb", mib(report.kivo)},
              {"pressure", report.pressure},
              {"ramMb", mib(report.ram)},
              {"summary", fmt::format("browser {} · web apps {} · {} asleep", size_text(report.browser),
                                      size_text(report.apps), report.asleep)},
              {"tabs", std::move(rows)},
              {"webAppsMb", mib(report.apps)}};
}

namespace {

Result<json> memory(Context& c) { return memory_json(c.app, memory::refresh_report(c.app)); }

Result<json> profiles(Context& c) { return profiles_answer(c.app); }

// The session an agent's new tab gets: the one it names, else the named profile, else the
// default profile.
model::SessionSpec open_session(Context& c, const Action::Open& a) {
  if (a.session) return *a.session;
  if (a.profile) return model::SessionSpec::profile(*a.profile);
  auto& st = state(c.app);
  auto lock = st.lock();
  return model::SessionSpec::profile(st.inner().profiles.default_profile);
}

Result<json> open(Context& c) {
  const auto& a = *c.typed.get<Action::Open>();
  auto session = open_session(c, a);
  if (session.kind != model::SessionSpec::Kind::Clean)
    if (auto refused = signs_in(c.app, a.url)) return fail(*refused);
  TRY_VOID(consent_for(c.app, session));
  auto request = OpenRequest::make(a.url, session, std::nullopt, "agent");
  auto began = now_ms();
  auto info = TRY(open_tab(c.app, request));
  auto id = info.id;
  // What the agent's log, the answer and its error texts show of the address: never its
  // password (a clean session may open one).
  const std::string shown = guard::without_password(a.url).value_or(a.url);
  announce(c, id, "Open " + shown);
  wait_load_after(c.app, id, 0, kOpenLoadLimit);
  auto error = load_error_after(c.app, id, 0);
  // One wait lets the title settle, a download's title included, and finds the download the
  // load became, a failed load's too: the answer may carry both.
  auto download = settle_load(c.app, id, 0, began, std::string(), false);
  // The engine's own alert, confirm or prompt stopped the first load: the page stays unloaded
  // until the user answers it, and the answer says so, as a navigation's does, beside the tab.
  std::optional<std::string> held;
  if (!error && !download && !load_ended_after(c.app, id, 0))
    if (auto behind = behind_engine_dialog(c.app, id)) held = fmt::format("{} is not loaded: {}", shown, *behind);
  auto now = tab_info(c.app, id);
  json out = {{"tab", id},
              {"url", now ? json(now->url) : json(nullptr)},
              {"title", now ? json(now->title) : json(nullptr)}};
  if (error) out["error"] = fmt::format("could not load {}: {}", shown, *error);
  else if (held) out["error"] = *held;
  if (download) out["download"] = std::move(*download);
  if (now && now->dialog) out["dialog"] = page_dialog::summary(*now->dialog);
  return out;
}

}  // namespace

void tab_listing_branches(Branches& b) {
  b.tabless.emplace("tabs", tabs);
  b.tabless.emplace("memory", memory);
  b.tabless.emplace("profiles", profiles);
  b.tabless.emplace("open", open);
}

}  // namespace kivo::browser::agent
