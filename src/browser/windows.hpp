#pragma once
// Windows a page in a tab asks for (links with a target, window.open, forms sent to a new
// window): the user's gesture tells wanted windows from unwanted pop-ups; wanted ones become
// tabs or pop-up windows, unwanted ones are blocked, remembered for a minute and reported.
#include <cstdint>
#include <string>
#include <vector>

#include "browser/browser.hpp"

namespace kivo::browser {

// A window opened this soon after the user's last gesture in the tab is wanted.
inline constexpr std::uint64_t kGestureWindowMs = 10'000;
inline constexpr std::size_t kBlockedPerTab = 8;
inline constexpr std::uint64_t kBlockedLifeMs = 60'000;

enum class WindowMode : std::uint8_t { Blocked = 0, Popup = 1, Tab = 2, BlankPopup = 3 };

WindowMode tab_new_window(const std::string& url, bool sized, bool gesture, bool identity);
// Whether the gesture at `at` is recent at `now`: 0 < at ≤ now and now − at ≤ 10,000 ms.
bool gesture_recent(std::uint64_t at, std::uint64_t now);
bool recent_gesture(shell::App& app, const std::string& tab);
// Remembers a blocked window (state lock taken here), ageing every tab's records first.
void note_blocked_window(Inner& in, const std::string& tab, const std::string& url, std::uint64_t now);
std::vector<std::string> blocked_windows_since(shell::App& app, const std::string& tab, std::uint64_t since);
// The web view's answer to a window request of the tab's page, given the features it asked
// for (none named: no size). Main thread.
host::WindowAnswer route_tab_window_open(shell::App& app, const std::string& tab, const std::string& url,
                                         const host::WindowFeatures& features = {});
// Opens what the page asked for, or a link the user clicked with Ctrl or the middle button,
// as a tab (in the tab's scope) or as a link; the new tab stays behind the page unless
// `front`. Main thread; the opening runs later on the blocking pool.
void on_window_open(shell::App& app, const std::string& tab, const std::string& url, bool front = true);

}  // namespace kivo::browser
