#pragma once
// Browser tab views over the interface: each tab is a web view of its own, a child of the
// window's overlay placed over the part of the interface that shows the page. Every
// function here runs on the GTK main thread; other threads reach them through on_main.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/model/container.hpp"
#include "platform/expected.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/shell.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace kivo::browser::host {

// A placement rectangle in logical pixels.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// What the engine reports about a tab's page, passed to the tab's owner as it happens.
struct Events {
  std::function<void(bool finished, const std::string& uri)> load;
  std::function<void(const std::string& title)> title;
  std::function<void(const std::string& uri, const std::string& message)> failed;
  // Whether a navigation to the address may go ahead.
  std::function<bool(const std::string& uri)> navigate;
};

// Everything a tab's view is built from.
struct NewTab {
  std::string id;
  std::string window;
  std::string url;
  std::string nonce;
  model::Container container;
  Events events;
};

inline constexpr const char* kNoReparent = "moving a tab between windows is not supported on Linux yet";

Status create(shell::App& app, NewTab tab);
void close_view(const std::string& id);
Status show_clipped(shell::App& app, const std::string& id, const std::string& window, std::optional<Rect> rect,
                    std::optional<Rect> clip, bool visible, bool focus);
void set_hidden(shell::App& app, const std::vector<std::string>& ids, const std::string& window, bool hidden);
Status set_user_zoom(const std::string& id, double factor);
// Loads `url` in the tab's view.
Status load_uri(const std::string& id, const std::string& url);
Status reparent(shell::App& app, const std::string& id, const std::string& window);
std::optional<std::string> window_of(const std::string& id);
// The word shown for a camera or microphone in the engine's capture state.
std::optional<std::string> capture_word(int state);
// The zoom level a requested factor gives: clamped to 0.05 … 10, 1 for anything unusable.
double zoom_level(double factor);
// The initial size of a new view, from the window's last tab area and its own size.
Rect initial_size(std::optional<Rect> stored, std::optional<Rect> window);

// Runs `work` on the main thread and answers its result, or "main thread dropped the
// request" when the main loop ended first.
template <typename F>
auto on_main(F&& work) {
  return shell::try_call_on_main(std::forward<F>(work));
}

}  // namespace kivo::browser::host
