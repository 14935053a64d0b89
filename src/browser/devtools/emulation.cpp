// A tab's emulation of another environment applied to the tab: its record, its page and its view.
#include <fmt/format.h>

#include <chrono>

#include "browser/devtools/devtools.hpp"
#include "browser/guard/guard.hpp"
#include "browser/pages.hpp"
#include "browser/webkit/devtools.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/pages.hpp"
#include "browser/webkit/views.hpp"
#include "platform/json/json.hpp"

namespace kivo::browser::devtools {
namespace {

using namespace std::chrono_literals;
using OJson = nlohmann::ordered_json;

constexpr auto kPageStep = 10s;    // the page helper answers at once; a busy page gets a while
constexpr auto kReloadWait = 15s;  // the reloaded page's load, long enough for a slow site
}  // namespace

// A call into a new document whose answer nobody awaits (call id 0); posted to the main
// loop, never run inside the page message's own handler. Failures are dropped: the next
// document's hello sends it again.
void push_op(const std::string& tab, const std::string& nonce, const char* op, Json args) {
  push_op_text(tab, nonce, op, args.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The nonce goes in as a JSON string and the arguments as the JSON text they are: JSON text is
// a literal the script reads as the same value, so nothing of either can end the call early.
std::string push_script(const std::string& nonce, std::string_view op, std::string_view args) {
  return fmt::format("window.__kivoagent && window.__kivoagent({}, 0, '{}', {})",
                     Json(nonce).dump(-1, ' ', true, Json::error_handler_t::replace), op, args);
}

void push_op_text(const std::string& tab, const std::string& nonce, const char* op, std::string args) {
  shell::post([tab, script = push_script(nonce, op, args)] {
    if (!webkit::view_of(tab)) return;
    (void)host::call_function(tab, true, script, Json::object(), nullptr);
  });
}

Emulation emulation_of(shell::App& app, const std::string& tab) {
  auto info = tab_info(app, tab);
  if (!info || !info->emulation) return {};
  return *info->emulation;
}

Result<OJson> set_emulation(shell::App& app, const std::string& tab, const EmulationChange& change, bool reset,
                            bool reload) {
  auto current = emulation_of(app, tab);
  Emulation next = reset ? Emulation{} : TRY(current.changed(change));
  OJson out;
  out["emulation"] = next.describe();
  if (next == current) return out;
  std::optional<model::TabInfo> copy;
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(tab); it != st.inner().tabs.end()) {
      auto& info = it->second.info;
      if (next.is_default()) info.emulation.reset();
      else info.emulation = next;
      if (auto clean = guard::without_password(info.url)) info.url = *clean;
      copy = info;
    }
  }
  if (copy) emit_tab(app, *copy);
  // The view takes the user agent now, so that the reload below already asks with it.
  auto agent = next.ua_string();
  bool agent_changed = agent != current.ua_string();
  auto native = host::on_main([&]() -> Status {
    if (!webkit::view_of(tab)) return fail("no tab " + tab);
    if (agent_changed) host::set_user_agent(tab, agent);
    return {};
  });
  if (native) {
    auto page = page_call_in(app, Target{}, tab, "emulate", next.page_args(),
                             std::chrono::duration_cast<Limit>(kPageStep));
    if (!page) out["pending"] = "applies from the next page load: " + page.error();
  } else {
    out["pending"] = "applies from the next page load: " + native.error();
  }
  if (!agent_changed) return out;
  auto info = tab_info(app, tab);
  std::string url = info ? info->url : "";
  bool unsent = false, posted = false;
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(tab); it != st.inner().tabs.end()) {
      unsent = it->second.edits || !it->second.frame_edits.empty();
      posted = it->second.posted;
    }
  }
  if (!url.starts_with("http://") && !url.starts_with("https://")) return out;
  if (!reload || posted) {
    out["pending"] = "the user agent applies from the next page load";
    return out;
  }
  if (unsent) {
    out["pending"] =
        "the page has unsent text, so it was not reloaded: the user agent applies from the next page load (sending "
        "the form, a link, or a reload)";
    out["unsent"] = true;
    return out;
  }
  auto mark = load_mark(app, tab);
  // The tab's reload: a view that shows no page, or an error, loads the tab's address afresh.
  TRY_VOID(go(app, tab, "reload"));
  wait_load_after(app, tab, mark, std::chrono::duration_cast<Limit>(kReloadWait));
  out["reloaded"] = true;
  return out;
}

void push_tab(shell::App& app, const std::string& tab) {
  std::string nonce;
  Emulation e;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(tab);
    if (it == st.inner().tabs.end() || !it->second.info.emulation) return;
    if (it->second.info.emulation->is_default()) return;
    e = *it->second.info.emulation;
    nonce = it->second.nonce;
  }
  push_op(tab, nonce, "emulate", e.page_args());
}

}  // namespace kivo::browser::devtools
