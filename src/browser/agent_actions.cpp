// The browser's agent actions: "headless.memory" for a copy of the application that runs
// headless (the memory report of the tabs and one round of their lifecycle).
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "base/agent_actions.hpp"
#include "browser/browser.hpp"
#include "browser/sleep.hpp"

namespace kivo::browser {
namespace {

namespace aa = agent_actions;
using json = nlohmann::json;

// The report as a headless driver reads it: every tab row names its app, null for a tab of
// the browser.
json driver_report(json report) {
  if (auto tabs = report.find("tabs"); tabs != report.end() && tabs->is_array())
    for (auto& row : *tabs)
      if (row.is_object() && !row.contains("app")) row["app"] = nullptr;
  return report;
}

// Whether the two test stand-ins "advance" and "footprint" answer. They move the memory
// saver's clock and invent a tab's footprint, which no agent has any business doing, so
// they exist only for a process that the test harness started with
// KIVO_TEST_MEMORY_OPS=1; everyone else gets the ordinary refusal of an unknown op.
// Decided once, like headless mode itself.
bool test_ops_enabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("KIVO_TEST_MEMORY_OPS");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  return enabled;
}

aa::Answer headless_memory(const aa::Call& call) {
  std::string op = "status";
  if (call.args.is_object())
    if (auto it = call.args.find("op"); it != call.args.end() && it->is_string()) op = it->get<std::string>();
  if (auto loaded = ensure_loaded(call.app); !loaded) return aa::failed(loaded.error());
  if (op == "status") {
    auto report = memory::refresh(call.app);
    if (!report) return aa::failed(report.error());
    return driver_report(std::move(*report));
  }
  if (op == "tick") {
    auto first = memory::refresh(call.app);
    if (!first) return aa::failed(first.error());
    std::string pressure = first->value("pressure", "");
    int level = (pressure == "warn" || pressure == "warning") ? 1 : pressure == "critical" ? 2 : 0;
    lifecycle::tick(call.app, level);
    auto second = memory::refresh(call.app);
    if (!second) return aa::failed(second.error());
    return driver_report(std::move(*second));
  }
  if (op == "advance" && test_ops_enabled()) {
    // Moves the memory saver's clock on, so a test sees "hidden a minute" at once.
    auto ms = call.args.is_object() ? call.args.value("ms", 0ull) : 0ull;
    sleep::advance_clock(ms);
    return json{{"advanced", ms}};
  }
  if (op == "footprint" && test_ops_enabled()) {
    // Stands in for the engine's per-tab figure, which this platform does not give: the
    // memory saver then judges the tab as if it used that much.
    auto tab = call.args.is_object() ? call.args.value("tab", std::string()) : std::string();
    auto bytes = call.args.is_object() ? call.args.value("bytes", 0ull) : 0ull;
    if (!tab_info(call.app, tab)) return aa::failed("no tab " + tab);
    auto& st = state(call.app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(tab); it != st.inner().tabs.end()) it->second.footprint = bytes;
    return json{{"tab", tab}, {"footprint", bytes}};
  }
  if (op == "pressure") return aa::failed("a fake memory pressure exists only in debug builds");
  return aa::failed(fmt::format("unknown op {} (status | tick | pressure)", op));
}

}  // namespace

void register_agent_actions() {
  aa::add({.id = "headless.memory", .headless_only = true, .body = headless_memory});
}

}  // namespace kivo::browser
