// The five questions the dispatcher asks a decoded action before it runs: each a test of the
// variant and of at most a few of its arguments, without allocation.
#include <type_traits>

#include "browser/agent/action.hpp"

namespace kivo::browser::agent {
namespace {

using A = Action;

template <class T, class... Ts>
constexpr bool one_of = (std::is_same_v<T, Ts> || ...);

// Presence alone counts, so an empty string is given but not non_empty: `find` with an empty role
// is no find-bar search, while one with only an empty query is.
bool given(const std::optional<std::string>& s) { return s.has_value(); }
bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }
bool is_true(const std::optional<bool>& b) { return b && *b; }

// `find` is a find-bar search when it asks to step (backwards given), or when it has
// nothing to look for among elements: no query text and no role.
bool find_bar(const A::Find& f) { return f.backwards.has_value() || (!non_empty(f.query) && !given(f.role)); }

// A `wait` that waits in the page (for an element, text or a condition) rather than for the
// browser's own signals.
bool wait_native(const A::Wait& w, bool dialog_counts) {
  // True when a browser signal is asked for; being present is enough, so `popup: false` counts
  // too. A dialog counts only for runs_page_script: a wait for a dialog works in a popup, yet runs
  // no page script.
  return given(w.url) || w.network_idle.has_value() || given(w.request) || w.popup.has_value() ||
         w.download.has_value() || (dialog_counts && w.dialog.has_value());
}

bool emulate_drives(const A::Emulate& e) {
  // Being present makes a change, even `offline: false`, since that sets a state. `reset` must be
  // true, as `reset: false` asks for nothing.
  if (given(e.color_scheme) || given(e.reduced_motion) || e.offline.has_value() || given(e.media) ||
      given(e.user_agent) || e.device_scale_factor.has_value())
    return true;
  return is_true(e.reset);
}

// No op means reading. An unknown op counts as a write, so it is treated as driving the tab.
bool op_reads(const std::optional<std::string>& op) { return !op || *op == "get" || *op == "list"; }

}  // namespace

// The view points into this action's own string, so it must not outlive the action.
std::optional<std::string_view> Action::tab() const {
  return std::visit(
      [](const auto& a) -> std::optional<std::string_view> {
        using T = std::decay_t<decltype(a)>;
        // Tested ahead of the member check, so these two never name a tab here. The `requires`
        // test lets types without a `tab` member compile and answer nothing.
        if constexpr (one_of<T, Blocking, BlockingSite>) {
          return std::nullopt;
        } else if constexpr (requires { a.tab; }) {
          if (a.tab) return std::string_view(*a.tab);
          return std::nullopt;
        } else {
          return std::nullopt;
        }
      },
      value);
}

bool Action::finds_in_page() const {
  if (is<FindInPage>()) return true;
  if (auto f = get<Find>()) return find_bar(*f);
  return false;
}

bool Action::works_in_popup() const {
  return std::visit(
      [](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Find>) {
          // The exact opposite of find_bar: {query: "x"} works in a popup, {query: "x", backwards:
          // false} does not.
          return !a.backwards.has_value() && (non_empty(a.query) || given(a.role));
        } else if constexpr (std::is_same_v<T, Wait>) {
          return !wait_native(a, false);
        } else {
          return one_of<T, Close, Snapshot, Click, Hover, Type, Press, SelectOption, Fill, Check, Scroll, Drag, Upload,
                        Drop, Eval, Inspect, Read, Frames, Handoff, Audit, Links, Release, Dialog>;
        }
      },
      value);
}

bool Action::runs_page_script() const {
  return std::visit(
      [this](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Find>) {
          return !find_bar(a);
        } else if constexpr (std::is_same_v<T, Wait>) {
          return !wait_native(a, true);
        } else if constexpr (std::is_same_v<T, Screenshot>) {
          // A plain screenshot needs no script; an element, a region, the full page or annotations
          // do.
          return given(a.ref) || given(a.selector) || a.region.has_value() || is_true(a.full_page) ||
                 is_true(a.annotate);
        } else if constexpr (std::is_same_v<T, Emulate>) {
          // Emulation runs a script exactly when it changes something, so both answers come from
          // emulate_drives and cannot drift apart.
          return drives();
        } else if constexpr (std::is_same_v<T, SavePage>) {
          // Without a format the page is saved as a web archive, which counts as running no
          // script.
          return a.format && *a.format == "html";
        } else {
          return one_of<T, Snapshot, Click, Hover, Type, Press, SelectOption, Fill, Check, Scroll, Drag, Upload, Drop,
                        Eval, Inspect, Read, Frames, Perf, Storage, Route, Unroute, Accessibility, Audit, Source, Links>;
        }
      },
      value);
}

bool Action::drives() const {
  return std::visit(
      [](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Find>) {
          return find_bar(a);
        } else if constexpr (std::is_same_v<T, Viewport>) {
          // A viewport action without a zoom does not count as driving.
          return a.zoom_percent.has_value();
        } else if constexpr (std::is_same_v<T, Perf>) {
          return is_true(a.reload);
        } else if constexpr (one_of<T, Storage, Cookies>) {
          return !op_reads(a.op);
        } else if constexpr (std::is_same_v<T, Emulate>) {
          return emulate_drives(a);
        } else {
          // A list of exceptions: a new action type counts as driving until it is named here,
          // whereas in runs_page_script and works_in_popup it counts as false until it is added.
          return !one_of<T, Tabs, Memory, Profiles, Snapshot, Wait, Inspect, Read, State, Frames, Handoff, Screenshot,
                         Console, Har, Pdf, Accessibility, Audit, SavePage, Source, Network, Downloads, DownloadWait,
                         Links, RecentLinks, Release, KeepAwake, History, Duplicate>;
        }
      },
      value);
}

}  // namespace kivo::browser::agent
