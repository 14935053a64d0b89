#pragma once
// Pop-up windows a tab's page opens (sign-in windows, sized windows): a GTK window of its
// own holding a view related to the opener's, so the page keeps its opener and its session.
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "browser/webkit/views.hpp"

namespace kivo::browser::host {

// The pop-up's view for the engine's "create" answer, or null. `route` answers further window
// requests made inside the pop-up as if the opener had made them; `plain` runs (with the
// address) instead of a pop-up when an `UnlessPlain` request asked for no pop-up features.
// The pop-up belongs to the tab `owner`; `count` hears how many of the owner's pop-ups are
// open whenever that changes. Its title names `name` (the opener's host when empty).
GtkWidget* open_popup(shell::App& app, WebKitWebView* opener, const std::string& owner, const std::string& name,
                      const std::string& window_label, const std::string& url, WindowAnswer mode,
                      std::function<WindowAnswer(const std::string&)> route,
                      std::function<void(const std::string&)> plain, std::function<void(std::size_t)> count);

// Whether a pop-up of the tab is still waiting for its page to be ready to show: a blank
// window asked for without a gesture is refused meanwhile.
bool popup_waiting(const std::string& owner);

// The default size and the clamps of a pop-up window.
inline constexpr int kPopupWidth = 520, kPopupHeight = 680;
int popup_width(double requested);
int popup_height(double requested);
// "{host} — {name}", or "Sign in — {name}" for an address without a host.
std::string popup_title(const std::string& url, const std::string& name);

}  // namespace kivo::browser::host
