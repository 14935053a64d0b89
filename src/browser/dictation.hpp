#pragma once
// Dictation into browser pages. A page that has the keyboard sees the dictation shortcut
// itself, so the window never does: every page is given the shortcut, keeps its presses
// from the page and reports them, and the report goes on to the window showing the tab.
// The dictated text itself never reaches page script.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/shell/command_table.hpp"

namespace kivo::shell {
class App;
}  // namespace kivo::shell

namespace kivo::browser::dictation {

// The shortcut as the interface sends it and pages receive it.
struct DictationKey {
  std::string kind;  // "key", "lone" or "chord"
  std::string code;  // the physical key ("KeyZ", "AltRight"); empty for a chord
  bool ctrl = false, alt = false, shift = false, meta = false;
  bool esc = false;  // the sending window has a dictation running
  bool valid() const;
};
// Reads a shortcut: kind, code and the four modifiers are required, esc may be absent,
// other keys are ignored. The failure names what is wrong.
Result<DictationKey> read_key(const nlohmann::json& v);

// One application-wide book, kept in the browser state and touched only under its lock.
struct Book {
  std::optional<DictationKey> key;
  nlohmann::ordered_json sent = nullptr;      // the shortcut document pages last received
  std::set<std::string> esc_windows;  // windows whose last shortcut carried esc

  // Records the window's shortcut (none = dictation off); the new document when it changed.
  std::optional<nlohmann::ordered_json> set(const std::string& window, std::optional<DictationKey> k);
  // Recomputes the document; it when it differs from `sent` (which then holds it).
  std::optional<nlohmann::ordered_json> update();
  nlohmann::ordered_json current() const { return sent; }
  // Forgets a window's running dictation; the changed document, if any.
  std::optional<nlohmann::ordered_json> release(const std::string& window);
};

// A key report from a page; never a typed character.
struct PageKey {
  std::string e;  // "down", "up" or "blur"
  std::string code;
  std::string key;
  bool letter = false, ctrl = false, alt = false, shift = false, meta = false, repeat = false;
  nlohmann::json to_json() const;
};
// Reads the report from a page message's fields (already checked for their types).
std::optional<PageKey> read_page_key(const nlohmann::json& fields);
// Whether a report may go on to the window: its kind, code and key name are ones a page
// may send.
bool relayable(const PageKey& k);

// What stands before the caret of the page's focused field.
struct Target {
  std::string prev;  // at most one character
  bool frame = false;
};
std::optional<Target> target_of(const nlohmann::json& answer);

// The script that hands a page the shortcut document through its helper, under the tab's
// nonce and call id 0: the nonce written in as a JSON string, the document as compact JSON.
std::string push_script(const std::string& nonce, const nlohmann::ordered_json& doc);
// Sends the shortcut document to the given (tab, nonce) pages, on the main thread.
void push(shell::App& app, std::vector<std::pair<std::string, std::string>> tabs, nlohmann::ordered_json doc);
void push_all(shell::App& app, nlohmann::ordered_json doc);
// A document of the tab started, or came back from the back-forward cache: it gets the current
// shortcut, null included. `popup`: the document is the tab's sign-in pop-up, not its page.
void on_hello(shell::App& app, const std::string& tab, bool popup);
// A page's key report: a valid one, while dictation is on, goes to the tab's window.
void on_key(shell::App& app, const std::string& tab, const PageKey& key);
// A window went: its running dictation no longer keeps Escape for the pages.
void release_window(shell::App& app, const std::string& label);

void commands(shell::CommandTable& table);

}  // namespace kivo::browser::dictation
