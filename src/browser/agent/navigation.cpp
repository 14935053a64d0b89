// Moving a tab's page and changing its zoom for an agent.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "browser/agent/dispatch.hpp"
#include "browser/guard/guard.hpp"
#include "browser/agent/labels.hpp"
#include "platform/text.hpp"
#include "browser/agent/policy.hpp"
#include "browser/agent/rows.hpp"
#include "browser/page_tools.hpp"
#include "browser/pages.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/pages.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;

constexpr auto kNavigateLimit = std::chrono::seconds(30);
constexpr auto kHistoryLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(2);

// A load that did not end because the engine's dialog holds the page: no success, since
// nothing loads until the user answers it.
std::optional<std::string> held_by_dialog(Context& c, std::uint64_t mark, const std::string& url) {
  if (load_ended_after(c.app, c.tab, mark)) return std::nullopt;
  auto behind = behind_engine_dialog(c.app, c.tab);
  if (!behind) return std::nullopt;
  return fmt::format("{} is not loaded: {}", url, *behind);
}

Outcome navigate(Context& c) {
  const auto& url = c.typed.get<Action::Navigate>()->url;
  if (!password_allowed(c.app, c.tab))
    if (auto refused = signs_in(c.app, url)) return direct(fail(*refused));
  auto mark = load_mark(c.app, c.tab);
  auto began = now_ms();
  auto before = tab_info(c.app, c.tab);
  auto loading = browser::navigate(c.app, c.tab, url);
  if (!loading) return direct(fail(loading.error()));
  // The address as the answer may carry it: a password in it (a clean session may load one)
  // goes no further than the engine.
  const std::string shown = guard::without_password(*loading).value_or(*loading);
  wait_load_after(c.app, c.tab, mark, kNavigateLimit);
  if (auto e = load_error_after(c.app, c.tab, mark))
    return direct(fail(fmt::format("could not load {}: {}", shown, *e)));
  // An address that turned into a download leaves the page as it was: the answer is the
  // download. Otherwise the same wait has let the title settle.
  if (auto d = settle_load(c.app, c.tab, mark, began, before && before->url != shown ? before->url : std::string(), true))
    return direct(json{{"download", std::move(*d)}, {"url", shown}});
  if (auto held = held_by_dialog(c, mark, shown)) return direct(fail(*held));
  return completed(page_state(c.app, c.tab, shown));
}

Outcome history_move(Context& c, std::string op) {
  if (auto info = tab_info(c.app, c.tab))
    if (auto refused = no_history(op, info->can_go_back, info->can_go_forward)) return direct(fail(*refused));
  auto mark = load_mark(c.app, c.tab);
  // The browser's own move: a reload of a view that shows no page or an error loads the tab's
  // address afresh, as the user's reload does.
  if (auto moved = browser::go(c.app, c.tab, op); !moved) return direct(fail(moved.error()));
  wait_load_after(c.app, c.tab, mark, kHistoryLimit);
  if (auto e = load_error_after(c.app, c.tab, mark)) {
    auto info = tab_info(c.app, c.tab);
    return direct(fail(fmt::format("could not load {}: {}", info ? info->url : std::string(), *e)));
  }
  if (auto info = tab_info(c.app, c.tab))
    if (auto held = held_by_dialog(c, mark, info->url)) return direct(fail(*held));
  settle_title(c.app, c.tab);
  return completed(page_state(c.app, c.tab, std::nullopt));
}

Outcome stop(Context& c) {
  auto mark = load_mark(c.app, c.tab);
  if (auto stopped = go(c.app, c.tab, "stop"); !stopped) return direct(fail(stopped.error()));
  wait_load_after(c.app, c.tab, mark, kStopLimit);
  return completed(page_state(c.app, c.tab, std::nullopt));
}

// Sets the tab's zoom factor, in its view unless it sleeps, and records it.
Status set_zoom(shell::App& app, const std::string& tab, double factor) {
  auto info = tab_info(app, tab);
  if (!info) return fail("no tab " + tab + " — list them with browser.tabs");
  return zoom_tab(app, tab, factor);
}

Outcome viewport(Context& c) {
  if (auto z = c.typed.get<Action::Viewport>()->zoom_percent) {
    if (!(*z >= 25 && *z <= 500)) return direct(fail(fmt::format("zoomPercent must be 25–500 (got {})", text::plain_decimal(*z))));
    if (auto set = set_zoom(c.app, c.tab, *z / 100); !set) return direct(fail(set.error()));
  }
  auto info = tab_info(c.app, c.tab);
  return completed(json{{"zoomPercent", info ? zoom_percent(info->zoom) : json(100.0)}});
}

}  // namespace

void navigation_branches(Branches& b) {
  b.tab.emplace("navigate", TabBranch{navigate});
  b.tab.emplace("back", TabBranch{[](Context& c) { return history_move(c, "back"); }});
  b.tab.emplace("forward", TabBranch{[](Context& c) { return history_move(c, "forward"); }});
  b.tab.emplace("reload", TabBranch{[](Context& c) {
                  auto hard = c.typed.get<Action::Reload>()->hard;
                  return history_move(c, hard && *hard ? "hardReload" : "reload");
                }});
  b.tab.emplace("stop", TabBranch{stop});
  b.tab.emplace("viewport", TabBranch{viewport});
}

}  // namespace kivo::browser::agent
