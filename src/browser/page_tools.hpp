#pragma once
// Working a tab's page: typed navigation, history moves, zoom, find, the inspector, the
// console, the page's document, the window keys that pages pass on, and the local
// development servers the start page lists.
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.hpp"
#include "browser/webkit/pages.hpp"

namespace kivo::browser {

void page_commands(shell::CommandTable& table);

// Main thread: the view's history or document changed.
void on_page_state(shell::App& app, const std::string& id, bool back, bool forward,
                   std::optional<std::string> content_type);
// Main thread: a key pressed while the tab's page has the keyboard. True when the key is
// the browser's or the window's and the page must not see it.
bool on_page_key(shell::App& app, const std::string& id, const host::Chord& chord);

// Main thread: the tab's page took the keyboard; its window hears "browser:focus".
void on_page_focus(shell::App& app, const std::string& id);

namespace window_keys {

struct WinKey {
  std::string code;
  bool ctrl = false, alt = false, shift = false, meta = false;
  std::string k;
  bool soft = false;
  bool valid() const;
  bool operator==(const WinKey&) const = default;
};

// The name a fixed browser key has in a page ("new-tab", "find" …), or none.
std::optional<std::string> browser_key(const host::Chord& chord);
// The window's key for a chord pressed before the page sees it (soft keys excluded).
std::optional<std::string> match(const std::vector<WinKey>& table, const host::Chord& chord);

}  // namespace window_keys

// The ports common development tools listen on, and the ones that answer on loopback.
struct DevServer {
  std::string url;
  std::string title;
};
std::vector<DevServer> dev_servers(int own_port, int limit_ms);

}  // namespace kivo::browser
