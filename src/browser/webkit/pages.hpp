#pragma once
// What the browser does to a tab's page on the GTK main thread: loading, history moves,
// the web inspector, the page's main document, and the keys pressed in a page.
// Every function here runs on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace kivo::browser::host {

// A key press as pages name it: the physical key's `code` ("KeyT", "Digit1", "Tab") and
// the modifiers held.
struct Chord {
  std::string code;
  bool ctrl = false, alt = false, shift = false, meta = false;
};

// Connects what the browser watches on a new tab view: history and document changes,
// keys, and the inspector's state. Called once per view, right after it is built.
// `browser_tab`: false for a web app's tab, whose page keeps the tab keys.
void attach_page(shell::App& app, WebKitWebView* view, const std::string& id, bool browser_tab);
void detach_page(const std::string& id);

Status load(const std::string& id, const std::string& url);
// "back", "forward", "reload", "hardReload" (the same plain reload) or "stop".
Status go(const std::string& id, const std::string& what);
// Opens, closes or (without `open`) toggles the inspector; answers whether it is open now.
Result<bool> devtools(const std::string& id, std::optional<bool> open);
// Whether the web inspector of the tab's view is open; false without a view.
bool inspector_open(const std::string& id);
// Reads the tab's main document as the engine received it; `done` runs once on the main
// thread with (content type, bytes) or a failure.
void main_document(const std::string& id, std::function<void(Result<std::pair<std::string, std::string>>)> done);

// The DOM `code` of a key, from the key's unshifted symbol; empty for keys no table names.
std::string code_of_keyval(unsigned keyval);

}  // namespace kivo::browser::host
