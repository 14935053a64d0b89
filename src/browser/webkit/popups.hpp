#pragma once
// Pop-up windows a tab's page opens (sign-in windows, sized windows): a GTK window of its
// own holding a view related to the opener's, so the page keeps its opener and its session.
// The open ones are kept in one registry on the GTK main thread, by an id that only grows;
// a sweep every 400 ms, while any are open, forgets those whose window or page went and
// closes those that waited too long for a decision.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "browser/webkit/views.hpp"

namespace kivo::browser::host {

// What one window request of a tab's page asks of the builder.
struct PopupRequest {
  WebKitWebView* opener_view = nullptr;  // the view whose page asked; the pop-up's view is related to it
  std::string owner;                // the tab the pop-up belongs to
  std::string window_label;         // the workspace window showing that tab
  std::string url;                  // the address the page asked for (possibly empty)
  WindowAnswer mode = WindowAnswer::Popup;
  // The request sends a form's body (a form posted into a new window): only a window of its
  // own keeps it, so it is never turned into a plain navigation of the tab.
  bool posts = false;
  PopupOpener opener_facts;
  // Further window requests made inside the pop-up, answered as if the opener made them.
  std::function<WindowAnswer(const std::string&, const WindowFeatures&)> route;
  // Whether a navigation may go ahead at all (the opener's navigation rules).
  std::function<bool(const std::string&)> allowed;
  // What runs instead of the pop-up when an `UnlessPlain` request proves a plain window, or
  // when such a pop-up is given up undecided; it gets the address the page asked for.
  std::function<void(const std::string&)> plain;
  // Hears how many pop-ups the owner has open whenever that changes.
  std::function<void(std::size_t)> count;
};

// Whether the request the page opens a window with sends a body (a posted form).
bool posts_body(WebKitURIRequest* request);

// The pop-up's view for the engine's "create" answer, or null (no window opens).
GtkWidget* open_popup(shell::App& app, PopupRequest request);

// Whether a pop-up of the tab is still waiting, hidden, for its decision: a blank window
// asked for without a gesture is refused meanwhile.
bool popup_waiting(const std::string& owner);

// The ids of the tab's open pop-ups, ascending.
std::vector<std::uint64_t> popups_of(const std::string& owner);

// The views of the tab's open pop-ups, ascending by id, and whether each one's window is the
// active window.
struct PopupView {
  WebKitWebView* view = nullptr;
  bool active = false;
};
std::vector<PopupView> popup_views_of(const std::string& owner);

// What a pop-up that could not be opened tells on standard error, with the reason.
inline constexpr const char* kPopupNotOpened = "[webapps] sign-in popup not opened: {}\n";
inline constexpr const char* kOpenerGone = "the opener tab is gone";
// How long a page that asked to close its pop-up has to finish before its window goes.
inline constexpr std::chrono::milliseconds kPopupCloseDelay{150};

// Forgets the pop-ups whose window was destroyed or whose page closed itself, and closes those
// still undecided at `now`; a given-up pop-up's fallback runs after it is gone. Answers whether
// pop-ups remain. The registry's tick calls it with the monotonic clock's time.
bool sweep_popups(std::chrono::steady_clock::time_point now);

// The default size and the clamps of a pop-up window.
inline constexpr int kPopupWidth = 520, kPopupHeight = 680;
// How long a hidden pop-up waits for its page's decision before it is given up.
inline constexpr std::chrono::milliseconds kPopupDecisionWait{30'000};
// The sweep's period while pop-ups are open.
inline constexpr unsigned kPopupTickMs = 400;
int popup_width(double requested);
int popup_height(double requested);
// The pop-up window's title: "{host} — {opener}" ("Sign in — {opener}" without a host), the
// opener being the web app's name, or for a browser tab its page's host or "Browser".
std::string popup_title(const std::string& url, const std::string& opener);

}  // namespace kivo::browser::host
